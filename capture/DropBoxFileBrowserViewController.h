// DropBoxFileBrowserViewController is the found-media list of the browser's page.
#pragma once
#include "platform/ui/Controls.h"
#include "platform/ui/Popover.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

#include <QPointer>
#include <QVariantList>
#include <QVector>

namespace ui {
class BarButtonItem;
class Button;
class Popover;
}

// The checklist of the media and file links found in the page: tick (the circle), narrow
// with the search field, "Start Download" (which closes the list, ticked or not). Marks
// belong to the items, so a search never moves them. Main thread only.
class DropBoxFileBrowserViewController : public ui::ViewController,
                                         public ui::TableViewDataSource,
                                         public ui::TableViewDelegate,
                                         public ui::SearchBarDelegate {
    Q_OBJECT
public:
    static DropBoxFileBrowserViewController* initWithList(const QVariantList& list);

    ui::Popover* popover() const { return popover_; }
    void setPopover(ui::Popover* p) { popover_ = p; }
    const QVariantList& listFiles() const { return listFiles_; }
    const QVariantList& listFilteredFiles() const { return listFilteredFiles_; }
    ui::TableView* myTableView() const { return myTableView_; }
    ui::SearchBar* searchBar() const { return searchBar_; }
    ui::BarButtonItem* doneButton() const { return done_button_; }

    void didSelect();
    QVariantList buildSelectedFiles() const;
    // Ticks or unticks the item shown in the row `row` of the filtered list.
    void tapCheck(int row);
    bool isMarked(int indexInListFiles) const { return marks_.value(indexInListFiles); }
    static QString getLogoFile(const QString& fileName);   // resource name of the icon
    static QVariantList filterByString_withArray(const QString& lowerText, const QVariantList& list);
    static bool isContains_byString(const QString& text, const QString& lowerName);
    void resetMarkArray();

    void loadView() override;
    void viewWillAppear(bool animated) override;

    int tableView_numberOfRowsInSection(ui::TableView*, int) override { return int(listFilteredFiles_.size()); }
    ui::TableViewCell* tableView_cellForRowAtIndexPath(ui::TableView* tv, const ui::IndexPath& ip) override;
    void tableView_didSelectRowAtIndexPath(ui::TableView* tv, const ui::IndexPath& ip) override;
    void searchBar_textDidChange(ui::SearchBar*, const QString& text) override;
    void searchBarTextDidBeginEditing(ui::SearchBar* bar) override;
    void searchBarSearchButtonClicked(ui::SearchBar* bar) override;
    void searchBarCancelButtonClicked(ui::SearchBar* bar) override;

private:
    explicit DropBoxFileBrowserViewController(QObject* parent = nullptr) : ui::ViewController(parent) {}
    int indexInList(int filteredRow) const;

    QPointer<ui::Popover> popover_;
    QVariantList listFiles_, listFilteredFiles_;
    QVector<int> filteredIndex_;   // filtered row -> index in listFiles_
    QVector<bool> marks_;
    ui::BarButtonItem* done_button_ = nullptr;
    ui::TableView* myTableView_ = nullptr;
    ui::SearchBar* searchBar_ = nullptr;
};
