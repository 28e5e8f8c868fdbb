/*
 * Shows the saved bookmarks below a fixed "History" row, so table row r is bookmarksArray_[r-1].
 * The bars switch between a normal state (showNormalBars) and an editing state (editButtonAction),
 * with a different layout on tablet and phone. Taps open a bookmark, push its editor while
 * editing, or push the history list, which shares this delegate. Deletions stay in memory until
 * Done, a move or an open calls saveBookmarks, and closing always goes through the delegate.
 */
#include "capture/DropBoxViewBookmarkViewController.h"

#include "capture/DropBoxEditBookmarkViewController.h"
#include "capture/DropBoxHistoryViewController.h"
#include "platform/foundation/Resources.h"
#include "platform/ui/BarItems.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/View.h"
#include "shell/DeviceDetector.h"

ui::BarButtonItem* DropBoxViewBookmarkViewController::barItem(ui::BarButtonSystemItem kind, Action action)
{
    // The action is a pointer to a member, so a virtual action calls the subclass override. A null
    // action, as used for flexible space, makes a button that does nothing.
    return ui::BarButtonItem::initWithBarButtonSystemItem_target_action(kind, this, [this, action](ui::BarButtonItem*) {
        if (action)
            (this->*action)();
    });
}

// A tablet keeps Edit on the right; a phone has Done there and Edit in the toolbar.
void DropBoxViewBookmarkViewController::showNormalBars()
{
    if (DeviceDetector::isIpad()) {
        navigationItem()->setRightBarButtonItem(barItem(ui::BarButtonSystemItem::Edit,
                                                        &DropBoxViewBookmarkViewController::editButtonAction));
        return;
    }
    navigationItem()->setRightBarButtonItem(doneButtonItem_);
    setToolbarItems({barItem(ui::BarButtonSystemItem::Edit, &DropBoxViewBookmarkViewController::editButtonAction),
                     barItem(ui::BarButtonSystemItem::FlexibleSpace, nullptr)});
}

void DropBoxViewBookmarkViewController::viewDidLoad()
{
    // The 320 by 400 size is only the preferred content size the popover is asked for; the table
    // then fills whatever view it gets.
    setPreferredContentSize(QSize(320, 400));
    tableView_ = new ui::TableView(ui::TableViewStyle::Plain, view());
    tableView_->setGeometry(view()->rect());
    // The popover sizes the view after it is loaded; the list follows.
    ui::setAutoresizingMask(tableView_, ui::FlexibleWidth | ui::FlexibleHeight);
    tableView_->setDataSource(this);
    tableView_->setDelegate(this);
    // Selection must work while editing, because a tap then opens the bookmark's editor in
    // tableView_didSelectRowAtIndexPath.
    tableView_->setAllowsSelectionDuringEditing(true);
    setTitle(QStringLiteral("Bookmarks"));
    if (!DeviceDetector::isIpad())
        doneButtonItem_ = barItem(ui::BarButtonSystemItem::Done, &DropBoxViewBookmarkViewController::doneButtonAction);
    showNormalBars();
    bookmarksArray_ = DropBoxBookmarkObject::loadBookmarks();
}

void DropBoxViewBookmarkViewController::viewWillAppear(bool)
{
    if (auto* nav = navigationController()) {
        // Shows the bars again, because a screen shown before this one may have hidden them. The
        // phone's toolbar holds Edit.
        nav->setNavigationBarHidden_animated(false, true);
        if (!DeviceDetector::isIpad())
            nav->setToolbarHidden_animated(false, false);
    }
    if (tableView_)
        tableView_->reloadData();
}

int DropBoxViewBookmarkViewController::tableView_numberOfRowsInSection(ui::TableView*, int)
{
    // The extra row is the fixed "History" entry at row 0.
    return int(bookmarksArray_.size()) + 1;
}

ui::TableViewCell* DropBoxViewBookmarkViewController::tableView_cellForRowAtIndexPath(ui::TableView* tv,
                                                                                    const ui::IndexPath& ip)
{
    auto* cell = ui::TableViewCell::initWithStyle_reuseIdentifier(ui::CellStyle::Subtitle, "LabelCell");
    if (tv->isEditing())
        cell->setAccessoryType(ui::AccessoryType::DisclosureIndicator);
    if (ip.row == 0) {
        cell->textLabel()->setText(QStringLiteral("History"));
        cell->imageView()->setImage(fnd::resourceImage("DropBoxBrowser.bundle/images/HistoryFolder"));
        return cell;
    }
    // Row r shows bookmark r-1. A row past the end gets a null reference from value() and is left
    // as a blank cell.
    const auto& b = bookmarksArray_.value(ip.row - 1);
    if (!b)
        return cell;
    cell->textLabel()->setText(b->name());
    cell->detailTextLabel()->setText(b->url().toString());
    cell->imageView()->setImage(fnd::resourceImage("DropBoxBrowser.bundle/images/Bookmark"));
    cell->imageView()->setHighlightedImage(fnd::resourceImage("DropBoxBrowser.bundle/images/BookmarkSelected"));
    return cell;
}

void DropBoxViewBookmarkViewController::tableView_didSelectRowAtIndexPath(ui::TableView* tv, const ui::IndexPath& ip)
{
    auto* nav = navigationController();
    if (ip.row == 0) {
        auto* history = new DropBoxHistoryViewController;
        // The history list gets the same delegate, so its taps and closing reach the same browser.
        history->setDelegate(delegate_);
        if (nav)
            nav->pushViewController_animated(history, true);
        return;
    }
    const auto b = bookmarksArray_.value(ip.row - 1);
    if (!b)
        return;
    if (tv->isEditing()) {
        auto* edit = new DropBoxEditBookmarkViewController;
        edit->setBookmark(b);
        if (nav)
            nav->pushViewController_animated(edit, true);
        return;
    }
    if (delegate_)
        delegate_->openThisURL(b->url());
    // Saves before closing, because deletions made during this visit are otherwise kept only in
    // memory.
    saveBookmarks();
    closeList();
}

void DropBoxViewBookmarkViewController::closeList()
{
    // The delegate's answer is ignored. With no delegate, the list stays open.
    if (delegate_)
        delegate_->dismissViewBookmMarkViewController(this);
}

void DropBoxViewBookmarkViewController::editButtonAction()
{
    tableView_->setEditing_animated(true, true);
    auto* done = barItem(ui::BarButtonSystemItem::Done, &DropBoxViewBookmarkViewController::doneEditingButtonAction);
    if (DeviceDetector::isIpad()) {
        navigationItem()->setRightBarButtonItem(done);
        return;
    }
    // On a phone, the right-hand Done that closes the list is removed while editing, leaving only
    // the toolbar's Done, which ends editing.
    navigationItem()->setRightBarButtonItem(nullptr);
    setToolbarItems({done, barItem(ui::BarButtonSystemItem::FlexibleSpace, nullptr)});
}

void DropBoxViewBookmarkViewController::doneEditingButtonAction()
{
    tableView_->setEditing_animated(false, true);
    // showNormalBars rebuilds the base layout only, so any extra items a subclass added in
    // viewDidLoad are not restored.
    showNormalBars();
}

void DropBoxViewBookmarkViewController::doneButtonAction()
{
    saveBookmarks();
    closeList();
}

void DropBoxViewBookmarkViewController::saveBookmarks()
{
    // Writes the whole array as it stands, including any unsaved deletions.
    DropBoxBookmarkObject::saveBookmarks(bookmarksArray_);
}

void DropBoxViewBookmarkViewController::setBookmark_url(const QString& name, const QUrl& url)
{
    // Only sets bookmark_; the list itself is not changed.
    bookmark_ = DropBoxBookmarkObject::initWithName_andURL(name, url);
}

void DropBoxViewBookmarkViewController::tableView_commitEditingStyle_forRowAtIndexPath(ui::TableView* tv,
                                                                                      ui::EditingStyle style,
                                                                                      const ui::IndexPath& ip)
{
    // Valid rows run from 1 to size, because row 0 is "History". For example, with 3 bookmarks
    // only rows 1 to 3 can be deleted.
    if (style != ui::EditingStyle::Delete || ip.row < 1 || ip.row > bookmarksArray_.size())
        return;
    bookmarksArray_.removeAt(ip.row - 1);
    tv->deleteRowsAtIndexPaths_withRowAnimation({ip}, ui::RowAnimation::Fade);
}

void DropBoxViewBookmarkViewController::tableView_moveRowAtIndexPath_toIndexPath(ui::TableView*,
                                                                                const ui::IndexPath& from,
                                                                                const ui::IndexPath& to)
{
    // Nothing moves above the "History" row.
    const int r = from.row - 1, s = std::max(1, to.row) - 1;
    if (r < 0 || r >= bookmarksArray_.size() || s >= bookmarksArray_.size())
        return;
    bookmarksArray_.move(r, s);
    // A move is saved at once, which also saves any deletions still pending.
    saveBookmarks();
}
