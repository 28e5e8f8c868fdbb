#pragma once
#include "platform/ui/Popover.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

#include <QPointer>
#include <QVariantList>

// What a row names: the typed title, else the file's id (items built by the file
// manager carry no title).
QString videoItemTitleOrId(const QVariantMap& item);

// The body shared by the played-history and the bookmark screens: one store's items as rows
// that play the store's list from that row, open the item's action menu from their detail
// button ("show_action"), and can be deleted; a popover that shows the screen follows the
// list's height plus 44 points, up to 465. Main thread.
class VideoItemListViewController : public ui::ViewController,
                                    public ui::TableViewDataSource,
                                    public ui::TableViewDelegate {
    Q_OBJECT
public:
    void setPopover(ui::Popover* popover) { popover_ = popover; }
    ui::Popover* popover() const { return popover_; }
    QSize contentSizeForViewInPopover() const { return QSize(320, 400); }

    void loadView() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    // A row's detail button: posts "show_action" with the row's item.
    void bookmarkClicked(int row);

    int tableView_numberOfRowsInSection(ui::TableView*, int) override { return int(storeList().size()); }
    ui::TableViewCell* tableView_cellForRowAtIndexPath(ui::TableView* tableView, const ui::IndexPath& ip) override;
    double tableView_heightForRowAtIndexPath(ui::TableView*, const ui::IndexPath&) override { return 60; }
    bool tableView_canEditRowAtIndexPath(ui::TableView*, const ui::IndexPath&) override { return true; }
    void tableView_commitEditingStyle_forRowAtIndexPath(ui::TableView* tableView, ui::EditingStyle style,
                                                        const ui::IndexPath& ip) override;
    void tableView_didSelectRowAtIndexPath(ui::TableView* tableView, const ui::IndexPath& ip) override;
    void tableView_willDisplayCell_forRowAtIndexPath(ui::TableView*, ui::TableViewCell*, const ui::IndexPath&) override;
    void tableView_accessoryButtonTappedForRowWithIndexPath(ui::TableView*, const ui::IndexPath& ip) override
    {
        bookmarkClicked(ip.row);
    }

    // The popover height the rows ask for (content height + 44, at most 465).
    void fitPopover();
    ui::TableView* myTableView() const { return table_; }

protected:
    explicit VideoItemListViewController(QObject* parent) : ui::ViewController(parent) {}
    virtual QVariantList& storeList() const = 0;
    virtual void storeSave() const = 0;
    // What a row reads for its item.
    virtual QString rowText(const QVariantMap& item) const = 0;
    virtual void styleCell(ui::TableViewCell*) const {}
    virtual QString reuseIdentifier() const { return QString(); }

private:
    QPointer<ui::Popover> popover_;
    QPointer<ui::TableView> table_;
};
