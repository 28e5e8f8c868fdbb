/*
 * Lets the user search a list of file records given with setContentList, by typing in a search bar
 * placed in the navigation bar. Each change of text, and the search button, rebuild filtered_ from
 * contentList_ and reload the table, which draws its rows from filtered_ alone. The controller is
 * the bar's delegate and the table's delegate and data source, so loadView must run before any
 * text arrives.
 */
#include "files/SearchFileViewController.h"

#include "files/FileRecord.h"
#include "files/FileTableViewCell.h"

#include "platform/foundation/Device.h"
#include "platform/foundation/Resources.h"
#include "shell/ButtonHit.h"
#include "shell/FileUtils.h"

void SearchFileViewController::loadView()
{
    auto* root = new ui::View;
    // The root starts at the screen size and then follows its parent through the resizing mask.
    root->resize(fnd::Device::screenSize().toSize());
    root->setBackgroundColor(Qt::white);
    root->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);
    setView(root);

    searchBar_ = new ui::SearchBar;
    searchBar_->setGeometry(0, 100, root->width(), 44);
    searchBar_->setDelegate(this);
    // The cancel button is shown at once, without animation.
    searchBar_->setShowsCancelButton_animated(true, false);
    navigationItem()->setTitleView(searchBar_);

    myTableView_ = new ui::TableView(ui::TableViewStyle::Plain);
    myTableView_->setGeometry(root->rect());
    myTableView_->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);
    myTableView_->setDelegate(this);
    myTableView_->setDataSource(this);
    myTableView_->setSeparatorStyle(ui::SeparatorStyle::SingleLine);
    root->addSubview(myTableView_);
}

void SearchFileViewController::filter(const QString& text)
{
    // The old results are always cleared first, so any text, matched or not, replaces them.
    filtered_.clear();
    if (text.isEmpty())
        return;   // the empty text is never found in a name
    // Matching is a case-sensitive substring test on the record's name: "ab" finds "cab.txt" but
    // not "AB.txt".
    for (const QVariant& v : contentList_)
        if (v.toMap().value(FileRecord::name).toString().contains(text, Qt::CaseSensitive))
            filtered_ << v;
}

void SearchFileViewController::searchBar_textDidChange(ui::SearchBar*, const QString& text)
{
    filter(text);
    myTableView_->reloadData();
}

void SearchFileViewController::searchBarSearchButtonClicked(ui::SearchBar* bar)
{
    filter(bar->text());
    myTableView_->reloadData();
    // Unlike a text change, the search button also dismisses the keyboard.
    bar->textField()->resignFirstResponder();
}

int SearchFileViewController::tableView_numberOfRowsInSection(ui::TableView*, int)
{
    return int(filtered_.size());
}

void SearchFileViewController::tapCheck(ui::Control* button)
{
    // Toggling reads the button's own state, so no row or record is involved.
    button->setSelected(!button->isSelected());
}

ui::TableViewCell* SearchFileViewController::tableView_cellForRowAtIndexPath(ui::TableView*, const ui::IndexPath& ip)
{
    // A row outside filtered_ gives an empty record instead of failing.
    const QVariantMap r = filtered_.value(ip.row).toMap();
    auto* cell = new FileTableViewCell;
    const QString name = r.value(FileRecord::name).toString();
    // Folders get the folder image from the bundle; files get an icon chosen from their name.
    const QImage icon = r.value(FileRecord::isdir).toBool()
                            ? fnd::resourceImage(QStringLiteral("filetypes.bundle/file-folder"))
                            : FileUtils::getLogoFile(name);
    // The rows show the name and icon as every other file list does.
    cell->fillWithRecord(r, icon);
    return cell;
}
