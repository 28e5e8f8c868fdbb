/*
 * Filters the shared browser history into the suggestion list as the user types, shows each match
 * as a title row over its address, and passes a tapped row's address to the delegate. setQuery
 * rebuilds the list and then reloads the table. The table exists only after viewDidLoad, so a
 * query set earlier only fills the list.
 */
#include "capture/DropBoxAutoCompleteViewController.h"

#include "capture/DropBoxBrowserHistory.h"
#include "platform/ui/TableViewCell.h"
#include "shell/DeviceDetector.h"

void DropBoxAutoCompleteViewController::viewDidLoad()
{
    // The table is 328 points high on a tablet, 308 on an iPhone 5 and 220 on other phones.
    int h = 328;
    if (!DeviceDetector::isIpad())
        h = DeviceDetector::isIphone5() ? 308 : 220;
    myTableView_ = new ui::TableView(ui::TableViewStyle::Plain, view());
    myTableView_->setGeometry(0, 0, view()->width(), h);
    myTableView_->setSeparatorStyle(ui::SeparatorStyle::SingleLine);
    myTableView_->setDataSource(this);
    myTableView_->setDelegate(this);
}

void DropBoxAutoCompleteViewController::setQuery(const QString& text)
{
    const QString q = text.toLower();
    lsSuggest_.clear();
    for (const QVariant& v : DropBoxBrowserHistory::list()) {
        const QVariantMap e = v.toMap();
        // An empty query keeps every entry. Otherwise the match is a case-insensitive substring of
        // the title or the address, so "tub" matches a title of "YouTube".
        if (q.isEmpty() || e.value("title").toString().toLower().contains(q)
            || e.value("url").toString().toLower().contains(q))
            lsSuggest_ << v;
    }
    reloadTable();
}

void DropBoxAutoCompleteViewController::reloadTable()
{
    if (!myTableView_)
        return;
    myTableView_->reloadData();
    myTableView_->scrollRectToVisible_animated(QRect(0, 0, 1, 1), true);
}

ui::TableViewCell* DropBoxAutoCompleteViewController::tableView_cellForRowAtIndexPath(ui::TableView*,
                                                                                     const ui::IndexPath& ip)
{
    auto* cell = ui::TableViewCell::initWithStyle_reuseIdentifier(ui::CellStyle::Subtitle, "suggest_table");
    // value() gives an empty variant for a row past the end, so a stale row shows blank text
    // instead of reading out of range.
    const QVariantMap e = lsSuggest_.value(ip.row).toMap();
    cell->textLabel()->setText(e.value("title").toString());
    cell->detailTextLabel()->setText(e.value("url").toString());
    return cell;
}

void DropBoxAutoCompleteViewController::tableView_didSelectRowAtIndexPath(ui::TableView*, const ui::IndexPath& ip)
{
    if (delegate_)
        delegate_->didSelectAutocomplete(lsSuggest_.value(ip.row).toMap().value("url").toString());
}
