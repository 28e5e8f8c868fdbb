/*
 * Declares the bookmark list controller: the table's data source and delegate, the bar buttons
 * built by barItem, and the bookmark array loaded in viewDidLoad. Subclasses override the virtual
 * button actions and the table callbacks to reuse the same screen for other lists. The delegate is
 * stored as a raw pointer and nothing here deletes it.
 */
#pragma once
#include "capture/DropBoxBookmarkObject.h"
#include "capture/DropBoxViewBookmarkDelegate.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

#include "platform/ui/BarItems.h"

// The bookmarks: a "History" row, then one row per bookmark. Deleting keeps the change in
// memory until Done, an open or a move saves the list.
class DropBoxViewBookmarkViewController : public ui::ViewController,
                                          public ui::TableViewDataSource,
                                          public ui::TableViewDelegate {
    Q_OBJECT
public:
    explicit DropBoxViewBookmarkViewController(QObject* parent = nullptr) : ui::ViewController(parent) {}

    DropBoxViewBookmarkDelegate* delegate() const { return delegate_; }
    void setDelegate(DropBoxViewBookmarkDelegate* d) { delegate_ = d; }
    DropBoxBookmarkObject::List& bookmarksArray() { return bookmarksArray_; }
    ui::TableView* tableView() const { return tableView_; }

    virtual void editButtonAction();
    virtual void doneEditingButtonAction();
    virtual void doneButtonAction();
    void saveBookmarks();
    void setBookmark_url(const QString& name, const QUrl& url);

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    int tableView_numberOfRowsInSection(ui::TableView*, int) override;
    ui::TableViewCell* tableView_cellForRowAtIndexPath(ui::TableView*, const ui::IndexPath&) override;
    void tableView_didSelectRowAtIndexPath(ui::TableView*, const ui::IndexPath&) override;
    // Row 0, the "History" entry, can be neither deleted nor moved.
    bool tableView_canEditRowAtIndexPath(ui::TableView*, const ui::IndexPath& ip) override { return ip.row > 0; }
    bool tableView_canMoveRowAtIndexPath(ui::TableView*, const ui::IndexPath& ip) override { return ip.row > 0; }
    void tableView_commitEditingStyle_forRowAtIndexPath(ui::TableView*, ui::EditingStyle, const ui::IndexPath&) override;
    void tableView_moveRowAtIndexPath_toIndexPath(ui::TableView*, const ui::IndexPath&, const ui::IndexPath&) override;

protected:
    // Asks the delegate to dismiss this list; it does nothing when no delegate is set.
    void closeList();
    using Action = void (DropBoxViewBookmarkViewController::*)();
    // Makes a system bar button that runs the given member action on this controller.
    ui::BarButtonItem* barItem(ui::BarButtonSystemItem kind, Action action);
    void showNormalBars();
    DropBoxViewBookmarkDelegate* delegate_ = nullptr;
    ui::TableView* tableView_ = nullptr;
    // Null on a tablet, where the list has no Done button.
    ui::BarButtonItem* doneButtonItem_ = nullptr;
    // Entry i appears at table row i+1.
    DropBoxBookmarkObject::List bookmarksArray_;
    DropBoxBookmarkRef bookmark_;
};
