/*
 * Declares the controller behind the suggestion popover and the delegate it reports to. The
 * controller is its own table data source and table delegate. The row count is the size of
 * lsSuggest_, each row is 40 points high, and a tap sends that row's address to
 * didSelectAutocomplete.
 */
#pragma once
#include "platform/ui/Popover.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

#include <QPointer>
#include <QVariantList>

namespace ui {
class Popover;
}

class DropBoxAutoCompleteDelegate {
public:
    virtual ~DropBoxAutoCompleteDelegate() = default;
    // The default body ignores the address, so a delegate overrides it only when it wants to act
    // on the choice.
    virtual void didSelectAutocomplete(const QString& url) { Q_UNUSED(url); }
};

// History entries matching what is typed in the address field.
class DropBoxAutoCompleteViewController : public ui::ViewController,
                                          public ui::TableViewDataSource,
                                          public ui::TableViewDelegate {
    Q_OBJECT
public:
    explicit DropBoxAutoCompleteViewController(QObject* parent = nullptr) : ui::ViewController(parent) {}

    void setQuery(const QString& text);
    void reloadTable();
    const QVariantList& lsSuggest() const { return lsSuggest_; }
    DropBoxAutoCompleteDelegate* delegate() const { return delegate_; }
    void setDelegate(DropBoxAutoCompleteDelegate* d) { delegate_ = d; }
    ui::Popover* popOver() const { return popOver_; }
    void setPopOver(ui::Popover* p) { popOver_ = p; }
    ui::TableView* myTableView() const { return myTableView_; }

    void viewDidLoad() override;
    int tableView_numberOfRowsInSection(ui::TableView*, int) override { return int(lsSuggest_.size()); }
    ui::TableViewCell* tableView_cellForRowAtIndexPath(ui::TableView* tv, const ui::IndexPath& ip) override;
    double tableView_heightForRowAtIndexPath(ui::TableView*, const ui::IndexPath&) override { return 40; }
    void tableView_didSelectRowAtIndexPath(ui::TableView*, const ui::IndexPath& ip) override;

private:
    // Null until viewDidLoad creates it; reloadTable returns early while it is null.
    ui::TableView* myTableView_ = nullptr;
    DropBoxAutoCompleteDelegate* delegate_ = nullptr;
    QVariantList lsSuggest_;
    // A QPointer becomes null when the popover object is deleted, so popOver() then returns null
    // rather than a dangling pointer.
    QPointer<ui::Popover> popOver_;
};
