/*
 * Runs the playlists popover and the screen for one playlist. The list screen has two sections:
 * the hub's current list and the stored playlist records ({"title", "list"}). Tapping a record
 * pushes a detail screen that finds its items by title through the playlist DAO on each table
 * call. Both screens read rows fresh from the hub or the DAO whenever the table asks, and they
 * share the popover pointer so a tap that starts playback can close it. showInPopover() builds the
 * whole chain: list screen, navigation controller, popover.
 */
#include "media-library/VideoPlayListViewController.h"

#include "media-library/NotificationManager.h"
#include "media-library/VideoItemListViewController.h"
#include "media-library/VideoPlaylistDAO.h"

#include "shell/FileUtils.h"

#include "platform/foundation/Localization.h"
#include "platform/foundation/Resources.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Popover.h"

namespace {

// Keys of a playlist record.
const QString kTitle = QStringLiteral("title");
const QString kList = QStringLiteral("list");

// A negative or out-of-range index gives an empty map, so a cell for a stale row shows nothing
// instead of failing.
QVariantMap itemAt(const QVariantList& l, int i) { return i >= 0 && i < l.size() ? l[i].toMap() : QVariantMap(); }

// Builds a white 320 by 400 root and a plain table that fills the root and resizes with it, wired
// to the given source and delegate; the caller stores the returned table.
ui::TableView* makeTable(ui::ViewController* vc, ui::TableViewDataSource* ds, ui::TableViewDelegate* d)
{
    auto* root = new ui::View;
    root->setBackgroundColor(Qt::white);
    root->resize(320, 400);
    vc->setView(root);
    auto* table = new ui::TableView(ui::TableViewStyle::Plain, root);
    table->setGeometry(root->rect());
    table->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);
    table->setSeparatorStyle(ui::SeparatorStyle::SingleLine);
    table->setDataSource(ds);
    table->setDelegate(d);
    return table;
}

// Tolerates a missing popover, as when the screen is not shown in one.
void closePopover(ui::Popover* p)
{
    if (p)
        p->dismissPopoverAnimated(true);
}

} // namespace

VideoPlayListViewController::VideoPlayListViewController(QObject* parent) : ui::ViewController(parent)
{
    setPreferredContentSize(contentSizeForViewInPopover());
    // The "+" button opens the name prompt.
    navigationItem()->setRightBarButtonItem(ui::BarButtonItem::initWithBarButtonSystemItem_target_action(
        ui::BarButtonSystemItem::Add, this, [this](ui::BarButtonItem*) { addPlaylist(); }));
}

void VideoPlayListViewController::showInPopover(QObject* owner, QPointer<ui::Popover>& slot, ui::BarButtonItem* sender)
{
    // Dismisses the visible popover and releases the old one before building the new one, so the
    // slot never holds two.
    if (slot && slot->isPopoverVisible())
        slot->dismissPopoverAnimated(true);
    if (slot)
        slot->deleteLater();
    auto* list = new VideoPlayListViewController;
    auto* nav = ui::NavigationController::initWithRootViewController(list);
    // Writes into the caller's slot, so the next call finds this popover to replace.
    slot = ui::Popover::initWithContentViewController(nav);
    // Parented to owner, so it lives as long as owner unless it is replaced.
    slot->setParent(owner);
    // The screen keeps the popover so it can close it after a tap starts playback.
    list->setPopover(slot);
    slot->presentPopoverFromBarButtonItem_permittedArrowDirections_animated(sender, ui::ArrowAny, true);
}

void VideoPlayListViewController::loadView() { table_ = makeTable(this, this, this); }

void VideoPlayListViewController::viewWillAppear(bool animated)
{
    ui::ViewController::viewWillAppear(animated);
    if (!table_)
        return;
    const ui::IndexPath sel = table_->indexPathForSelectedRow();
    if (sel.isValid())
        table_->deselectRowAtIndexPath_animated(sel, false);
    table_->reloadData();
}

void VideoPlayListViewController::addPlaylist()
{
    // Opens a text-input prompt; this object receives the button callback.
    auto* alert = ui::AlertView::initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles(
        fnd::L("Create Playlist"), fnd::L("Enter Playlist name"), this, fnd::L("Cancel"), {QStringLiteral("OK")});
    alert->setAlertViewStyle(ui::AlertViewStyle::PlainTextInput);
    alert->show();
}

void VideoPlayListViewController::alertView_clickedButtonAtIndex(ui::AlertView* alert, int index)
{
    // Index 0 is Cancel and 1 is OK; any other index, or a missing text field, does nothing.
    if (index != 1 || !alert->textFieldAtIndex(0))
        return;
    const QString name = alert->textFieldAtIndex(0)->text();
    // A name of blanks would be a row that shows nothing: it is no name either.
    if (name.trimmed().isEmpty()) {
        // This alert has no delegate and only informs; the prompt is not shown again.
        ui::AlertView::initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles(
            fnd::L(QStringLiteral("Alert")), fnd::L(QStringLiteral("Please enter a playlist name")), nullptr, QString(),
            {fnd::L(QStringLiteral("OK"))})
            ->show();
        return;
    }
    // Adds a new record with the typed name, untrimmed, and no items.
    VideoPlaylistDAO::add({{kTitle, name}, {kList, QVariantList()}});
    // Reloads so the new record appears as a row.
    if (table_)
        table_->reloadData();
}

void VideoPlayListViewController::closeWindow()
{
    // Dismisses only a screen that was presented modally.
    if (presentingViewController())
        dismissViewControllerAnimated_completion(true);
}

int VideoPlayListViewController::tableView_numberOfRowsInSection(ui::TableView*, int section)
{
    // Section 0 counts the hub's current list, section 1 the stored playlists.
    return section == 0 ? int(NotificationManager::sharedIntance()->currentPlayingList().size())
                        : int(VideoPlaylistDAO::list().size());
}

QString VideoPlayListViewController::tableView_titleForHeaderInSection(ui::TableView*, int section)
{
    if (section == 0)
        return NotificationManager::sharedIntance()->currentPlayingList().isEmpty() ? QString()
                                                                                     : QStringLiteral("Now Playing...");
    return fnd::L("Playlist");
}

ui::TableViewCell* VideoPlayListViewController::tableView_cellForRowAtIndexPath(ui::TableView*, const ui::IndexPath& ip)
{
    // No reuse: every call builds a new cell.
    auto* cell = new ui::TableViewCell(ui::CellStyle::Default);
    if (ip.section == 0) {
        auto* hub = NotificationManager::sharedIntance();
        const QVariantMap item = itemAt(hub->currentPlayingList(), ip.row);
        // Now-playing rows show the item's id and its logo, not its title.
        const QString id = item.value(QStringLiteral("videoId")).toString();
        cell->imageView()->setImage(FileUtils::getLogoFile(id));
        cell->textLabel()->setText(id);
        // The row at the hub's current index gets a blue label.
        if (ip.row == hub->currentIndex())
            cell->textLabel()->setTextColor(QColor::fromRgbF(0, 122 / 255.0, 1, 1));
    } else {
        const QVariantMap record = itemAt(VideoPlaylistDAO::list(), ip.row);
        // Playlist rows show the record's title beside a fixed music-note image.
        cell->imageView()->setImage(fnd::resourceImage(QStringLiteral("1019-music-note-2")));
        cell->textLabel()->setText(record.value(kTitle).toString());
        cell->setAccessoryType(ui::AccessoryType::None);
    }
    return cell;
}

void VideoPlayListViewController::tableView_commitEditingStyle_forRowAtIndexPath(ui::TableView* tableView,
                                                                                 ui::EditingStyle style,
                                                                                 const ui::IndexPath& ip)
{
    // Only playlist records in section 1 can be deleted; now-playing rows are left alone.
    if (style != ui::EditingStyle::Delete || ip.section != 1)
        return;
    QVariantList& list = VideoPlaylistDAO::list();
    if (ip.row < 0 || ip.row >= list.size())
        return;
    // Changes the array first, then deletes the row, then saves and reloads, in the same order as
    // the item list.
    list.removeAt(ip.row);
    tableView->deleteRowsAtIndexPaths_withRowAnimation({ip}, ui::RowAnimation::Right);
    VideoPlaylistDAO::save();
    tableView->reloadData();
}

void VideoPlayListViewController::tableView_didSelectRowAtIndexPath(ui::TableView*, const ui::IndexPath& ip)
{
    if (ip.section == 0) {
        auto* hub = NotificationManager::sharedIntance();
        // Held by value, so the argument passed to the hub does not refer to the hub's own list.
        const QVariantList list = hub->currentPlayingList();
        hub->playVideo_inList_repeatAll(ip.row, list, false);
        closePopover(popover_);
        return;
    }
    // Section 1 opens the record's detail by title and passes on the popover, so a tap there can
    // close it too.
    const QVariantMap record = itemAt(VideoPlaylistDAO::list(), ip.row);
    auto* detail = new VideoPlaylistDetailViewController;
    detail->setPopover(popover_);
    detail->setPlaylist(record.value(kTitle).toString());
    // Without a navigation controller, the detail screen is not shown.
    if (auto* nav = navigationController())
        nav->pushViewController_animated(detail, true);
}

// ---------------------------------------------------------------------------------------

VideoPlaylistDetailViewController::VideoPlaylistDetailViewController(QObject* parent) : ui::ViewController(parent)
{
    // The "Edit" button switches the table into editing mode.
    setPreferredContentSize(contentSizeForViewInPopover());
    navigationItem()->setRightBarButtonItem(ui::BarButtonItem::initWithBarButtonSystemItem_target_action(
        ui::BarButtonSystemItem::Edit, this, [this](ui::BarButtonItem*) { willEdit(); }));
}

void VideoPlaylistDetailViewController::setPlaylist(const QString& title)
{
    // The title is the key that every row read uses, and it also becomes the screen's title.
    playlist_ = title;
    setTitle(title);
}

void VideoPlaylistDetailViewController::loadView() { table_ = makeTable(this, this, this); }

void VideoPlaylistDetailViewController::viewWillAppear(bool animated)
{
    ui::ViewController::viewWillAppear(animated);
    if (!table_)
        return;
    const ui::IndexPath sel = table_->indexPathForSelectedRow();
    if (sel.isValid())
        table_->deselectRowAtIndexPath_animated(sel, false);
    table_->reloadData();
}

void VideoPlaylistDetailViewController::willEdit()
{
    // Turns editing on and changes the button to Done.
    if (table_)
        table_->setEditing_animated(true, true);
    navigationItem()->setRightBarButtonItem(ui::BarButtonItem::initWithBarButtonSystemItem_target_action(
        ui::BarButtonSystemItem::Done, this, [this](ui::BarButtonItem*) { didEdit(); }));
}

void VideoPlaylistDetailViewController::didEdit()
{
    // Ends editing mode, restores the Edit button, and asks the DAO to write the playlists.
    if (table_)
        table_->setEditing_animated(false, true);
    navigationItem()->setRightBarButtonItem(ui::BarButtonItem::initWithBarButtonSystemItem_target_action(
        ui::BarButtonSystemItem::Edit, this, [this](ui::BarButtonItem*) { willEdit(); }));
    VideoPlaylistDAO::save();
}

int VideoPlaylistDetailViewController::tableView_numberOfRowsInSection(ui::TableView*, int)
{
    // The count is looked up by playlist_ on each call, so it follows the DAO's current contents.
    return int(VideoPlaylistDAO::playlistForName(playlist_).size());
}

ui::TableViewCell* VideoPlaylistDetailViewController::tableView_cellForRowAtIndexPath(ui::TableView* tableView,
                                                                                     const ui::IndexPath& ip)
{
    // Cells are reused under a fixed identifier, and every field they show is reset below.
    auto* cell = tableView->dequeueReusableCellWithIdentifier(QStringLiteral("_playlistcellReuseIdentifier"));
    if (!cell)
        cell = new ui::TableViewCell(ui::CellStyle::Default, QStringLiteral("_playlistcellReuseIdentifier"));
    const QVariantMap item = itemAt(VideoPlaylistDAO::playlistForName(playlist_), ip.row);
    cell->setAccessoryType(ui::AccessoryType::None);
    cell->textLabel()->setText(videoItemTitleOrId(item));
    cell->imageView()->setImage(FileUtils::getLogoFile(item.value(QStringLiteral("videoId")).toString()));
    return cell;
}

void VideoPlaylistDetailViewController::tableView_commitEditingStyle_forRowAtIndexPath(ui::TableView* tableView,
                                                                                       ui::EditingStyle style,
                                                                                       const ui::IndexPath& ip)
{
    if (style != ui::EditingStyle::Delete)
        return;
    // Works on a copy: removes the row, hands the whole list back under the same name, then
    // deletes the row from the table.
    QVariantList items = VideoPlaylistDAO::playlistForName(playlist_);
    if (ip.row < 0 || ip.row >= items.size())
        return;
    items.removeAt(ip.row);
    VideoPlaylistDAO::setPlaylist_forName(items, playlist_);
    tableView->deleteRowsAtIndexPaths_withRowAnimation({ip}, ui::RowAnimation::Right);
}

void VideoPlaylistDetailViewController::tableView_moveRowAtIndexPath_toIndexPath(ui::TableView*, const ui::IndexPath& from,
                                                                                 const ui::IndexPath& to)
{
    QVariantList items = VideoPlaylistDAO::playlistForName(playlist_);
    // If either index is out of range, the playlist is left as it was.
    if (from.row < 0 || from.row >= items.size() || to.row < 0 || to.row >= items.size())
        return;
    // Example: moving [a, b, c] from 0 to 2, takeAt gives a and leaves [b, c], then inserting at 2
    // gives [b, c, a].
    const QVariant moved = items.takeAt(from.row);
    items.insert(to.row, moved);
    VideoPlaylistDAO::setPlaylist_forName(items, playlist_);
}

void VideoPlaylistDetailViewController::tableView_didSelectRowAtIndexPath(ui::TableView*, const ui::IndexPath& ip)
{
    // Plays the named playlist from the tapped row with repeat-all off, then closes the popover if
    // there is one.
    NotificationManager::sharedIntance()->playVideo_inList_repeatAll(ip.row, VideoPlaylistDAO::playlistForName(playlist_),
                                                                     false);
    closePopover(popover_);
}
