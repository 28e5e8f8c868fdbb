#include "media-library/AssetCollectionViewController.h"

#include "files/LocalFileDataSource.h"
#include "files/MoveFileViewController.h"

#include "platform/foundation/Container.h"
#include "platform/foundation/Localization.h"
#include "platform/ui/NavigationController.h"

#include <algorithm>
#include <cmath>

AssetCollectionViewController::AssetCollectionViewController(QObject* parent) : HUDTableViewController(parent)
{
    navigationItem()->setRightBarButtonItem(ui::BarButtonItem::initWithTitle_style_target_action(
        fnd::L("Copy"), ui::BarButtonItemStyle::Bordered, this, [this](ui::BarButtonItem*) { showCopyAction(); }));
}

void AssetCollectionViewController::loadView()
{
    HUDTableViewController::loadView();
    tableView()->setSeparatorStyle(ui::SeparatorStyle::None);
}

void AssetCollectionViewController::viewDidLoad()
{
    ui::ViewController::viewDidLoad();
    reloadData();
    const int rows = tableView_numberOfRowsInSection(tableView(), 2);
    if (rows > 0)
        tableView()->scrollToRowAtIndexPath_atScrollPosition_animated({2, rows - 1}, ui::ScrollPosition::Top, false);
}

void AssetCollectionViewController::reloadData()
{
    const lib::AssetFilter f =
        filterType_ == 1 ? lib::AssetFilter::Photos : filterType_ == 2 ? lib::AssetFilter::Videos : lib::AssetFilter::All;
    assets_ = lib::PhotoLibrary::assets(album_, f);
    QVariantList rows;
    for (const auto& a : assets_)
        rows << a.filePath;
    setArrTable(rows);
    if (tableView())
        tableView()->reloadData();
}

int AssetCollectionViewController::assetsPerRow() const
{
    const int w = const_cast<AssetCollectionViewController*>(this)->view()->width();
    return int(std::floor(w / imageSize_.width()));
}

double AssetCollectionViewController::margin() const
{
    const int n = assetsPerRow();
    const int w = const_cast<AssetCollectionViewController*>(this)->view()->width();
    return (w - n * imageSize_.width()) / (n + 1);
}

int AssetCollectionViewController::tableView_numberOfRowsInSection(ui::TableView*, int section)
{
    if (section < 2)
        return multiple_ && !limitsMaximum_ && showsHeaderButton_ ? 1 : 0;
    const int n = assetsPerRow();
    return n > 0 ? int((assets_.size() + n - 1) / n) : 0;
}

double AssetCollectionViewController::tableView_heightForRowAtIndexPath(ui::TableView*, const ui::IndexPath& ip)
{
    if (ip.section == 0)
        return 44;
    if (ip.section == 1)
        return 1;
    return std::round(margin()) + imageSize_.height();
}

ui::TableViewCell* AssetCollectionViewController::tableView_cellForRowAtIndexPath(ui::TableView* tableView,
                                                                                 const ui::IndexPath& ip)
{
    if (ip.section != 2) {
        auto* cell = new ui::TableViewCell(ui::CellStyle::Default, ip.section == 0 ? "HeaderCell" : "SeparatorCell");
        if (ip.section == 0)
            cell->textLabel()->setText(selected_.size() == assets_.size() ? fnd::L("Deselect All") : fnd::L("Select All"));
        return cell;
    }
    const int n = assetsPerRow();
    auto* cell = static_cast<AssetTableViewCell*>(tableView->dequeueReusableCellWithIdentifier(QStringLiteral("AssetCell")));
    if (!cell)
        cell = new AssetTableViewCell(QStringLiteral("AssetCell"), imageSize_, n, std::round(margin()));
    cell->setDelegate(this);
    cell->setAllowsMultipleSelection(multiple_);
    cell->row = ip.row;
    std::vector<lib::PhotoAsset> row;
    for (int i = ip.row * n; i < int(assets_.size()) && i < (ip.row + 1) * n; ++i)
        row.push_back(assets_[i]);
    cell->setAssets(row);
    for (int i = 0; i < int(row.size()); ++i) {
        const bool chosen = std::any_of(selected_.begin(), selected_.end(),
                                        [&](const lib::PhotoAsset& a) { return a.filePath == row[i].filePath; });
        chosen ? cell->selectAssetAtIndex(i) : cell->deselectAssetAtIndex(i);
    }
    return cell;
}

void AssetCollectionViewController::tableView_didSelectRowAtIndexPath(ui::TableView* tableView, const ui::IndexPath& ip)
{
    if (ip.section == 0) {
        if (selected_.size() == assets_.size())
            selected_.clear();
        else
            selected_ = assets_;
        tableView->reloadData();
    }
    tableView->deselectRowAtIndexPath_animated(ip, true);
}

bool AssetCollectionViewController::assetCell_canSelectAssetAtIndex(AssetTableViewCell*, int)
{
    if (multiple_ && limitsMaximum_)
        return int(selected_.size()) < maximum_;
    return true;
}

void AssetCollectionViewController::assetCell_didChangeAssetSelectionState_atIndex(AssetTableViewCell* cell, bool selected,
                                                                                   int index)
{
    const int i = index + cell->row * assetsPerRow();
    if (!multiple_ || i < 0 || i >= int(assets_.size()))
        return;
    const lib::PhotoAsset& a = assets_[i];
    auto it = std::find_if(selected_.begin(), selected_.end(), [&](const lib::PhotoAsset& x) { return x.filePath == a.filePath; });
    if (selected && it == selected_.end())
        selected_.push_back(a);
    else if (!selected && it != selected_.end())
        selected_.erase(it);
}

void AssetCollectionViewController::showCopyAction()
{
    if (selected_.empty()) {
        showMessage(fnd::L("Please select at least one file"));
        return;
    }
    QList<FileItem> files;
    for (const auto& a : selected_)
        files << FileItem::fromAsset(a);
    const QString root = fnd::documentsPath();
    auto* move = MoveFileViewController::initWithRoot_lsFiles_lsFolders(root, files, {});
    move->setDelegate(this);
    move->setDataSource(LocalFileDataSource::initWithRoot_withOnlyDir(root, true));
    auto* nav = ui::NavigationController::initWithRootViewController(move);
    presentViewController_animated_completion(nav, true);
}

void AssetCollectionViewController::makeSomethingDidFinishReloadData()
{
    if (auto* nav = navigationController())
        nav->popToRootViewControllerAnimated(true);
}
