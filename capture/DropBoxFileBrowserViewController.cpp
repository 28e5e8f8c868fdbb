/*
 * Lists found files, each a map with fileName and urlStr, for the user to tick and download, with
 * a search bar that filters them by name. initWithList puts the list into both the full and the
 * shown list and gives every item an unticked mark; filteredIndex_ maps each shown row back to its
 * item's place in the full list, so a tick stays with its item when the filter changes. Start
 * Download gathers the ticked items still shown and posts SINGLE_FILE_EVENT with the item's map
 * for one, or GROUP_FILE_EVENT with lsFiles for several, then closes the popover if one is set.
 */
#include "capture/DropBoxFileBrowserViewController.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Resources.h"
#include "platform/ui/BarItems.h"
#include "platform/ui/Control.h"
#include "platform/ui/Popover.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/View.h"

DropBoxFileBrowserViewController* DropBoxFileBrowserViewController::initWithList(const QVariantList& list)
{
    auto* vc = new DropBoxFileBrowserViewController;
    vc->listFiles_ = list;
    vc->listFilteredFiles_ = list;
    // Marks are indexed by full-list position, never by shown row.
    vc->marks_ = QVector<bool>(list.size(), false);
    // With no filter yet, shown row i is item i.
    for (int i = 0; i < list.size(); ++i)
        vc->filteredIndex_ << i;
    return vc;
}

void DropBoxFileBrowserViewController::loadView()
{
    ui::ViewController::loadView();
    myTableView_ = new ui::TableView(ui::TableViewStyle::Plain, view());
    myTableView_->setGeometry(view()->rect());
    // The popover sizes the view after it is loaded; the list follows.
    ui::setAutoresizingMask(myTableView_, ui::FlexibleWidth | ui::FlexibleHeight);
    myTableView_->setSeparatorStyle(ui::SeparatorStyle::SingleLine);
    myTableView_->setDataSource(this);
    myTableView_->setDelegate(this);
    searchBar_ = new ui::SearchBar;
    searchBar_->resize(300, 45);
    searchBar_->setDelegate(this);
    navigationItem()->setTitleView(searchBar_);
    done_button_ = ui::BarButtonItem::initWithTitle_style_target_action(
        QStringLiteral("Start Download"), ui::BarButtonItemStyle::Plain, this, [this](ui::BarButtonItem*) { didSelect(); });
    navigationItem()->setRightBarButtonItem(done_button_);
}

void DropBoxFileBrowserViewController::viewWillAppear(bool)
{
    if (myTableView_) {
        // Clears any selection left from before and refreshes the ticks.
        myTableView_->deselectRowAtIndexPath_animated(myTableView_->indexPathForSelectedRow(), false);
        myTableView_->reloadData();
    }
}

// Only the tick circle ticks a row; a click on the row itself changes nothing.
void DropBoxFileBrowserViewController::tableView_didSelectRowAtIndexPath(ui::TableView* tv, const ui::IndexPath& ip)
{
    tv->deselectRowAtIndexPath_animated(ip, false);
}

int DropBoxFileBrowserViewController::indexInList(int filteredRow) const
{
    // A row past the shown list gives -1, and marks_.value(-1) reads false, so such a row shows
    // unticked.
    return filteredIndex_.value(filteredRow, -1);
}

ui::TableViewCell* DropBoxFileBrowserViewController::tableView_cellForRowAtIndexPath(ui::TableView* tv,
                                                                                    const ui::IndexPath& ip)
{
    auto* cell = tv->dequeueReusableCellWithIdentifier("reuse_cell");
    if (!cell)
        cell = ui::TableViewCell::initWithStyle_reuseIdentifier(ui::CellStyle::Subtitle, "reuse_cell");
    const QVariantMap item = listFilteredFiles_.value(ip.row).toMap();
    cell->imageView()->setImage(fnd::resourceImage(getLogoFile(item.value("fileName").toString())));
    cell->textLabel()->setText(item.value("fileName").toString());
    cell->detailTextLabel()->setText(item.value("urlStr").toString());
    cell->setSelectionStyle(ui::CellSelectionStyle::None);
    // The tick button is made anew for each cell; if the unticked image is missing it falls back
    // to 24x24.
    const QImage off = fnd::resourceImage("DropBoxBrowser.bundle/images/file-uncheck");
    auto* check = ui::Button::buttonWithType(ui::ButtonType::Custom);
    check->resize(off.isNull() ? QSize(24, 24) : off.size());
    check->setImage_forState(off, ui::StateNormal);
    const QImage on = fnd::resourceImage("DropBoxBrowser.bundle/images/file-check");
    check->setImage_forState(on, ui::StateHighlighted);
    check->setImage_forState(on, ui::StateSelected);
    check->setSelected(marks_.value(indexInList(ip.row)));
    // The closure keeps the shown row, and the item is looked up from filteredIndex_ only at tap
    // time.
    const int row = ip.row;
    check->addTarget_action_forControlEvents(this, [this, row](ui::Control*) { tapCheck(row); }, ui::TouchUpInside);
    cell->setAccessoryView(check);
    return cell;
}

void DropBoxFileBrowserViewController::tapCheck(int row)
{
    const int i = indexInList(row);
    // A negative index means the row is no longer shown; the tap is ignored.
    if (i < 0)
        return;
    marks_[i] = !marks_[i];
    // Reloading rebuilds the cell so its button shows the new mark.
    if (myTableView_ && myTableView_->isVisible())
        myTableView_->reloadData();
}

QVariantList DropBoxFileBrowserViewController::buildSelectedFiles() const
{
    QVariantList out;
    // Only rows the filter still shows count: tick "a.pdf", then search "zip", and a.pdf is not
    // sent.
    for (int row = 0; row < listFilteredFiles_.size(); ++row)
        if (marks_.value(indexInList(row)))
            out << listFilteredFiles_[row];
    return out;
}

void DropBoxFileBrowserViewController::didSelect()
{
    const QVariantList chosen = buildSelectedFiles();
    // With nothing ticked nothing is posted, but the popover still closes.
    if (chosen.size() == 1)
        fnd::NotificationCenter::defaultCenter().post("SINGLE_FILE_EVENT", {}, chosen.first().toMap());
    else if (chosen.size() > 1)
        fnd::NotificationCenter::defaultCenter().post("GROUP_FILE_EVENT", {}, QVariantMap{{"lsFiles", chosen}});
    if (popover_)
        popover_->dismissPopoverAnimated(true);
}

QString DropBoxFileBrowserViewController::getLogoFile(const QString& fileName)
{
    // The name is lowered before matching and the first ending found wins, so "Report.PDF" gets
    // file-pdf; an ending not listed gets file-unknown.
    static const QList<QPair<QStringList, QString>> table = {
        {{".zip"}, "file-zip"},
        {{".rar"}, "file-rar"},
        {{".html"}, "file-html"},
        {{".jpg", ".png", ".gif", ".jpeg", ".bmp", ".svg"}, "file-image"},
        {{".pdf"}, "file-pdf"},
        {{".ppt", ".pptx"}, "file-ppt"},
        {{".xls", ".xlsx"}, "file-xls"},
        {{".doc", ".docx"}, "file-doc"},
        {{".numbers"}, "file-numbers"},
        {{".pages"}, "file-pages"},
        {{".keynote"}, "file-keynote"},
    };
    const QString lower = fileName.toLower();
    for (const auto& [ends, image] : table)
        for (const QString& e : ends)
            if (lower.endsWith(e))
                return "DropBoxBrowser.bundle/images/" + image;
    return "DropBoxBrowser.bundle/images/file-unknown";
}

// Each space-separated word must occur somewhere in the name, in any order: "an rep" matches
// "annual report.pdf". Empty or blank text matches every name. The match is case-sensitive, so
// both inputs should already be lowered.
bool DropBoxFileBrowserViewController::isContains_byString(const QString& text, const QString& lowerName)
{
    for (const QString& word : text.split(' ', Qt::SkipEmptyParts))
        if (!lowerName.contains(word))
            return false;
    return true;
}

// Returns the items of list whose lowered fileName holds every word of lowerText; the shown list
// and filteredIndex_ are left as they are.
QVariantList DropBoxFileBrowserViewController::filterByString_withArray(const QString& lowerText,
                                                                         const QVariantList& list)
{
    QVariantList out;
    for (const QVariant& v : list)
        if (isContains_byString(lowerText, v.toMap().value("fileName").toString().toLower()))
            out << v;
    return out;
}

void DropBoxFileBrowserViewController::searchBar_textDidChange(ui::SearchBar*, const QString& text)
{
    const QString lower = text.toLower();
    // Both lists are rebuilt together from the full list so shown row i and filteredIndex_[i]
    // always name the same item; marks are kept.
    listFilteredFiles_.clear();
    filteredIndex_.clear();
    for (int i = 0; i < listFiles_.size(); ++i)
        if (isContains_byString(lower, listFiles_[i].toMap().value("fileName").toString().toLower())) {
            listFilteredFiles_ << listFiles_[i];
            filteredIndex_ << i;
        }
    if (myTableView_)
        myTableView_->reloadData();
}

void DropBoxFileBrowserViewController::searchBarTextDidBeginEditing(ui::SearchBar* bar)
{
    // The cancel button is kept hidden while typing too.
    bar->setShowsCancelButton_animated(false, true);
}

void DropBoxFileBrowserViewController::searchBarSearchButtonClicked(ui::SearchBar* bar)
{
    bar->setShowsCancelButton_animated(false, true);
    bar->textField()->resignFirstResponder();
}

void DropBoxFileBrowserViewController::searchBarCancelButtonClicked(ui::SearchBar* bar)
{
    // Cancel keeps the text and the filter; like Search it only hides the cancel button and the
    // keyboard.
    searchBarSearchButtonClicked(bar);
}

void DropBoxFileBrowserViewController::resetMarkArray()
{
    // Unticks every item while keeping one mark per item of the full list.
    marks_.fill(false);
}
