/*
 * Shows the shared browser history on the bookmark screen's table, reading rows straight from
 * DropBoxBrowserHistory::list(), where each entry is a map with "title" and "url". A tap outside
 * editing opens the entry's address through the delegate. In editing, rows can be deleted and
 * reordered: a move is saved at once, while a delete is not saved. Trash clears and saves the
 * whole history.
 */
#include "capture/DropBoxHistoryViewController.h"

#include "capture/DropBoxBrowserHistory.h"
#include "platform/foundation/Resources.h"
#include "platform/ui/BarItems.h"
#include "platform/ui/TableViewCell.h"
#include "shell/DeviceDetector.h"

void DropBoxHistoryViewController::viewDidLoad()
{
    // The base call runs first. It builds tableView_, makes the phone's Done item and sets the
    // normal bars, which the lines below then retitle and replace.
    DropBoxViewBookmarkViewController::viewDidLoad();
    setTitle(QStringLiteral("History"));
    auto* edit = barItem(ui::BarButtonSystemItem::Edit, &DropBoxViewBookmarkViewController::editButtonAction);
    auto* trash = ui::BarButtonItem::initWithBarButtonSystemItem_target_action(
        ui::BarButtonSystemItem::Trash, this, [this](ui::BarButtonItem*) { clearButtonAction(); });
    // Trash shows only until the first editing ends.
    if (DeviceDetector::isIpad())
        navigationItem()->setRightBarButtonItems({edit, trash});
    else
        setToolbarItems({edit, barItem(ui::BarButtonSystemItem::FlexibleSpace, nullptr), trash});
}

int DropBoxHistoryViewController::tableView_numberOfRowsInSection(ui::TableView*, int)
{
    // Read from the shared history on every call, so a clear or a delete is reflected on the next
    // reload.
    return int(DropBoxBrowserHistory::list().size());
}

ui::TableViewCell* DropBoxHistoryViewController::tableView_cellForRowAtIndexPath(ui::TableView* tv,
                                                                                const ui::IndexPath& ip)
{
    auto* cell = ui::TableViewCell::initWithStyle_reuseIdentifier(ui::CellStyle::Subtitle, "LabelCell");
    // QList::value gives an empty variant past the end, so an out-of-range row gets an empty map
    // and blank labels.
    const QVariantMap e = DropBoxBrowserHistory::list().value(ip.row).toMap();
    cell->textLabel()->setText(e.value("title").toString());
    cell->detailTextLabel()->setText(e.value("url").toString());
    cell->imageView()->setImage(fnd::resourceImage("DropBoxBrowser.bundle/images/728-clock-toolbar"));
    if (tv->isEditing())
        cell->setAccessoryType(ui::AccessoryType::DisclosureIndicator);
    return cell;
}

void DropBoxHistoryViewController::tableView_didSelectRowAtIndexPath(ui::TableView* tv, const ui::IndexPath& ip)
{
    // Unlike a bookmark row, a history tap leaves the list open.
    if (tv->isEditing() || !delegate_)
        return;
    delegate_->openThisURL(QUrl(DropBoxBrowserHistory::list().value(ip.row).toMap().value("url").toString()));
}

void DropBoxHistoryViewController::tableView_commitEditingStyle_forRowAtIndexPath(ui::TableView* tv,
                                                                                 ui::EditingStyle style,
                                                                                 const ui::IndexPath& ip)
{
    // Rows map one to one onto the history entries, because this list has no "History" row to
    // skip.
    if (style != ui::EditingStyle::Delete || ip.row < 0 || ip.row >= DropBoxBrowserHistory::list().size())
        return;
    DropBoxBrowserHistory::list().removeAt(ip.row);
    tv->deleteRowsAtIndexPaths_withRowAnimation({ip}, ui::RowAnimation::Fade);
}

void DropBoxHistoryViewController::tableView_moveRowAtIndexPath_toIndexPath(ui::TableView*, const ui::IndexPath& from,
                                                                           const ui::IndexPath& to)
{
    moveFromOriginal_toNew(from.row, to.row);
}

void DropBoxHistoryViewController::moveFromOriginal_toNew(int from, int to)
{
    QVariantList& l = DropBoxBrowserHistory::list();
    // Both rows must be in range; otherwise nothing moves and nothing is saved.
    if (from < 0 || from >= l.size() || to < 0 || to >= l.size())
        return;
    l.move(from, to);
    DropBoxBrowserHistory::save();
}

void DropBoxHistoryViewController::clearButtonAction()
{
    DropBoxBrowserHistory::removeAll();
    DropBoxBrowserHistory::save();
    // tableView_ is null before the view loads; the history is still cleared and saved.
    if (tableView_)
        tableView_->reloadData();
}

void DropBoxHistoryViewController::doneButtonAction()
{
    // The phone's Done item reaches this override because barItem calls through a pointer to a
    // virtual member.
    closeList();
}
