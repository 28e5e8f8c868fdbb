/*
 * Screen that names a pending bookmark and adds it to the stored list. setBookmark_url must come
 * before the view loads for the name field to be filled. The list is loaded in viewDidLoad and
 * written back on every save. Cancel only asks the delegate to dismiss.
 */
#include "capture/DropBoxAddBookmarkViewController.h"

#include "capture/DropBoxBrowserViewController.h"
#include "platform/ui/BarItems.h"
#include "platform/ui/TableViewCell.h"

void DropBoxAddBookmarkViewController::viewDidLoad()
{
    tableView_ = new ui::TableView(ui::TableViewStyle::Grouped, view());
    tableView_->setGeometry(view()->rect());
    tableView_->setDataSource(this);
    setTitle(QStringLiteral("Add Bookmark"));
    navigationItem()->setLeftBarButtonItem(ui::BarButtonItem::initWithBarButtonSystemItem_target_action(
        ui::BarButtonSystemItem::Cancel, this, [this](ui::BarButtonItem*) { cancelAction(); }));
    navigationItem()->setRightBarButtonItem(ui::BarButtonItem::initWithBarButtonSystemItem_target_action(
        ui::BarButtonSystemItem::Save, this, [this](ui::BarButtonItem*) { saveAction(); }));
    bookmarksArray_ = DropBoxBookmarkObject::loadBookmarks();
    nameTextField_ = new ui::TextField;
    nameTextField_->setGeometry(20, 10, 280, 30);
    nameTextField_->setTextColor(QColor(50, 79, 133));
    nameTextField_->setDelegate(this);
    if (bookmark_)
        nameTextField_->setText(bookmark_->name());
}

void DropBoxAddBookmarkViewController::setBookmark_url(const QString& name, const QUrl& url)
{
    bookmark_ = DropBoxBookmarkObject::initWithName_andURL(name, url);
}

// Builds a new cell on each call. Row 0 takes the single name field by reparenting it, and any
// other row shows the bookmark's address in grey.
ui::TableViewCell* DropBoxAddBookmarkViewController::tableView_cellForRowAtIndexPath(ui::TableView*,
                                                                                    const ui::IndexPath& ip)
{
    auto* cell = ui::TableViewCell::initWithStyle_reuseIdentifier(ui::CellStyle::Default,
                                                                  ip.row == 0 ? "textFieldCell" : "urlCell");
    cell->setSelectionStyle(ui::CellSelectionStyle::None);
    if (ip.row == 0) {
        nameTextField_->setParent(cell);
        nameTextField_->show();
    } else if (bookmark_) {
        cell->textLabel()->setText(bookmark_->url().toString());
        cell->textLabel()->setTextColor(QColor(165, 165, 165));
    }
    return cell;
}

bool DropBoxAddBookmarkViewController::textFieldShouldReturn(ui::TextField* f)
{
    f->resignFirstResponder();
    return true;
}

void DropBoxAddBookmarkViewController::textFieldDidEndEditing(ui::TextField*)
{
    saveAction();
}

// Returns true only when the bookmark was added. The URL must pass isAllowedURL and must not
// already be stored, compared as strings. The typed name is applied only then. The list is saved
// and the delegate dismisses the screen even when nothing was added.
bool DropBoxAddBookmarkViewController::saveAction()
{
    // Giving up the keyboard ends the editing, which asks for a save again: one is enough.
    if (saving_ || saved_)
        return false;
    // saving_ blocks the nested call that textFieldDidEndEditing makes while the field resigns.
    // saved_ blocks any later call, so the screen saves at most once.
    saving_ = true;
    if (nameTextField_)
        nameTextField_->resignFirstResponder();
    saving_ = false;
    saved_ = true;
    bool added = false;
    if (bookmark_ && DropBoxBrowserViewController::isAllowedURL(bookmark_->url())) {
        bool known = false;
        for (const auto& b : bookmarksArray_)
            known = known || b->url().toString() == bookmark_->url().toString();
        if (!known) {
            if (nameTextField_)
                bookmark_->setName(nameTextField_->text());
            bookmarksArray_ << bookmark_;
            added = true;
            if (tableView_)
                tableView_->reloadData();
        }
    }
    saveBookmarks();
    if (delegate_)
        delegate_->dismissAddBookmMarkViewController(this);
    return added;
}

void DropBoxAddBookmarkViewController::cancelAction()
{
    if (delegate_)
        delegate_->dismissAddBookmMarkViewController(this);
}

void DropBoxAddBookmarkViewController::saveBookmarks()
{
    DropBoxBookmarkObject::saveBookmarks(bookmarksArray_);
}
