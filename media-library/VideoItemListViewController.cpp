/*
 * Runs the table behind the history and bookmark screens. Subclasses supply the store's array, its
 * save and the row text, and this code turns them into rows, deletions, playback and the
 * "show_action" notification. Rows are read from storeList() each time the table asks. Edits
 * change that array in place and storeSave() writes it; leaving the screen saves too. When a
 * popover shows the screen, each displayed cell refits the popover's height to the row count.
 */
#include "media-library/VideoItemListViewController.h"

#include "media-library/NotificationManager.h"

#include "platform/foundation/Localization.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/TableViewCell.h"

namespace {
// Cap, in points, on the popover's content height.
constexpr int kMaxPopoverHeight = 465;

} // namespace

// An empty title falls back to "videoId"; a map with neither gives empty text.
QString videoItemTitleOrId(const QVariantMap& item)
{
    const QString t = item.value(QStringLiteral("title")).toString();
    return t.isEmpty() ? item.value(QStringLiteral("videoId")).toString() : t;
}

void VideoItemListViewController::loadView()
{
    auto* root = new ui::View;
    root->setBackgroundColor(Qt::white);
    root->resize(contentSizeForViewInPopover());
    setView(root);
    // table_ is a QPointer, so the checks elsewhere see null before loadView runs and after the
    // table is destroyed.
    table_ = new ui::TableView(ui::TableViewStyle::Plain, root);
    table_->setGeometry(root->rect());
    table_->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);
    table_->setSeparatorStyle(ui::SeparatorStyle::SingleLine);
    table_->setDataSource(this);
    table_->setDelegate(this);
}

void VideoItemListViewController::viewWillAppear(bool animated)
{
    ui::ViewController::viewWillAppear(animated);
    if (!table_)
        return;
    // Clears a selection left from the last visit, then reloads because the store's array may have
    // changed while the screen was hidden.
    const ui::IndexPath sel = table_->indexPathForSelectedRow();
    if (sel.isValid())
        table_->deselectRowAtIndexPath_animated(sel, false);
    table_->reloadData();
}

void VideoItemListViewController::viewWillDisappear(bool animated)
{
    ui::ViewController::viewWillDisappear(animated);
    // Writes any in-memory changes to the store's array when the screen leaves.
    storeSave();
}

void VideoItemListViewController::bookmarkClicked(int row)
{
    const QVariantList& l = storeList();
    // An out-of-range row posts nothing.
    if (row < 0 || row >= l.size())
        return;
    fnd::NotificationCenter::defaultCenter().post(QStringLiteral("show_action"), QVariant::fromValue<QObject*>(this),
                                                  l[row].toMap());
}

ui::TableViewCell* VideoItemListViewController::tableView_cellForRowAtIndexPath(ui::TableView* tableView,
                                                                               const ui::IndexPath& ip)
{
    ui::TableViewCell* cell = nullptr;
    // An empty identifier skips dequeuing, so such subclasses build a fresh cell for every row.
    if (!reuseIdentifier().isEmpty())
        cell = tableView->dequeueReusableCellWithIdentifier(reuseIdentifier());
    if (!cell)
        cell = new ui::TableViewCell(ui::CellStyle::Default, reuseIdentifier());
    // Runs on every pass, so a reused cell gets the same style as a new one.
    styleCell(cell);
    // value() gives an empty map past the end, so a stale row shows empty text instead of failing.
    cell->textLabel()->setText(rowText(storeList().value(ip.row).toMap()));
    cell->setAccessoryType(ui::AccessoryType::DetailDisclosureButton);
    return cell;
}

void VideoItemListViewController::tableView_commitEditingStyle_forRowAtIndexPath(ui::TableView* tableView,
                                                                                 ui::EditingStyle style,
                                                                                 const ui::IndexPath& ip)
{
    QVariantList& l = storeList();
    if (style != ui::EditingStyle::Delete || ip.row < 0 || ip.row >= l.size())
        return;
    // The array shrinks before the table deletes the row, so the count the table reads back is
    // already one less and matches the deletion.
    l.removeAt(ip.row);
    tableView->deleteRowsAtIndexPaths_withRowAnimation({ip}, ui::RowAnimation::Right);
    // Saved at once, unlike removals made through the store's remove().
    storeSave();
    tableView->reloadData();
}

void VideoItemListViewController::tableView_didSelectRowAtIndexPath(ui::TableView* tableView, const ui::IndexPath& ip)
{
    // A copy by value, so later changes to the store's array do not alter the list handed to the
    // hub.
    const QVariantList copy = storeList();
    // Playback starts from the tapped row with repeat-all off; the popover closes afterwards if
    // there is one.
    NotificationManager::sharedIntance()->playVideo_inList_repeatAll(ip.row, copy, false);
    tableView->reloadData();
    if (popover_)
        popover_->dismissPopoverAnimated(true);
}

void VideoItemListViewController::tableView_willDisplayCell_forRowAtIndexPath(ui::TableView*, ui::TableViewCell*,
                                                                             const ui::IndexPath&)
{
    // Each displayed cell reruns the fit, so the popover follows the current row count.
    fitPopover();
}

void VideoItemListViewController::fitPopover()
{
    if (!popover_ || !table_)
        return;
    // Example: 3 rows give 3*60+44 = 224; 8 rows give 524, which is over the cap, so the height
    // becomes 465.
    const int h = int(storeList().size()) * 60 + 44;
    const int current = popover_->popoverContentSize().height();
    // The popover is resized only when the height differs, and always to width 320.
    if (h > kMaxPopoverHeight) {
        if (current != kMaxPopoverHeight)
            popover_->setPopoverContentSize_animated(QSize(320, kMaxPopoverHeight), false);
        return;
    }
    if (h != current)
        popover_->setPopoverContentSize_animated(QSize(320, h), false);
}
