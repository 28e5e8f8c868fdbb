/*
 * Shows one album as a grid built from table rows. reloadData fetches the album's assets for the
 * filter into assets_, and assetsPerRow and margin derive the grid's shape from the view width.
 * The cell factory then cuts assets_ into one vector per row for AssetTableViewCell. The choice
 * lives in selected_, matched by file path: cells report taps through the delegate callbacks,
 * which map a cell index back to an album index, and the header row toggles the whole album. Copy
 * and archive turn selected_ into FileItems for other screens, and copying_ ties the move screen's
 * finish callback to a pop to the root.
 */
#include "media-library/AssetCollectionViewController.h"

#include "files/CreateArchiveViewController.h"
#include "files/LocalFileDataSource.h"
#include "files/MoveFileViewController.h"

#include "platform/foundation/Container.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/Resources.h"
#include "platform/ui/NavigationController.h"

#include <QGraphicsDropShadowEffect>

#include <algorithm>
#include <cmath>

namespace {

// These three numbers match the 3 that numberOfSectionsInTableView returns. The header and
// separator sections have rows only under the conditions tested in
// tableView_numberOfRowsInSection.
constexpr int kHeaderSection = 0;
constexpr int kSeparatorSection = 1;
constexpr int kAssetSection = 2;

} // namespace

AssetCollectionViewController::AssetCollectionViewController(QObject* parent) : HUDTableViewController(parent)
{
    // The only screen that makes this one asks for several choices; a screen made
    // without it behaves the same.
    multiple_ = true;
}

void AssetCollectionViewController::loadView()
{
    // Clearing here makes a freshly loaded view start with no assets and no choice until
    // viewDidLoad calls reloadData.
    setArrTable({});
    selected_.clear();
    assets_.clear();
    imageSize_ = QSizeF(100, 100);
    navigationItem()->setRightBarButtonItem(ui::BarButtonItem::initWithTitle_style_target_action(
        fnd::L("Copy"), ui::BarButtonItemStyle::Bordered, this, [this](ui::BarButtonItem*) { showCopyAction(); }));
    HUDTableViewController::loadView();
    // The rows are a grid: lines between them would cut through it.
    tableView()->setSeparatorStyle(ui::SeparatorStyle::None);
}

void AssetCollectionViewController::viewDidLoad()
{
    ui::ViewController::viewDidLoad();
    reloadData();
    if (fullScreenLayout_) {
        if (auto* nav = navigationController())
            nav->navigationBar()->setTranslucent(true);
        // The emulated system is past 7.0: the table starts right at the top.
        ui::EdgeInsets inset = tableView()->contentInset();
        inset.top = 0;
        tableView()->setContentInset(inset);
    }
    // Opens on the last row of the grid without animation. An empty album has 0 rows and is not
    // scrolled.
    const int rows = tableView_numberOfRowsInSection(tableView(), kAssetSection);
    if (rows > 0)
        tableView()->scrollToRowAtIndexPath_atScrollPosition_animated({kAssetSection, rows - 1}, ui::ScrollPosition::Top,
                                                                     false);
}

void AssetCollectionViewController::viewWillDisappear(bool animated)
{
    HUDTableViewController::viewWillDisappear(animated);
    // The popup menu is hidden so it is not left on screen after this one goes.
    if (menuDown_)
        menuDown_->hide();
}

void AssetCollectionViewController::reloadData()
{
    // A filterType_ of 1 means photos and 2 means videos (the default); any other value means all
    // assets.
    const lib::AssetFilter f =
        filterType_ == 1 ? lib::AssetFilter::Photos : filterType_ == 2 ? lib::AssetFilter::Videos : lib::AssetFilter::All;
    assets_ = lib::PhotoLibrary::assets(album_, f);
    QVariantList rows;
    for (const auto& a : assets_)
        rows << a.filePath;
    setArrTable(rows);
    // Before the view loads there is no table to refresh, but the assets are still stored.
    if (tableView())
        tableView()->reloadData();
}

int AssetCollectionViewController::assetsPerRow() const
{
    // view() is not const, hence the cast.
    const int w = const_cast<AssetCollectionViewController*>(this)->view()->width();
    // Counts the whole thumbnails that fit. A width of 320 with 100-wide images gives floor(3.2) =
    // 3. A zero image width gives 0 instead of dividing.
    return imageSize_.width() > 0 ? int(std::floor(w / imageSize_.width())) : 0;
}

double AssetCollectionViewController::margin() const
{
    const int n = assetsPerRow();
    const int w = const_cast<AssetCollectionViewController*>(this)->view()->width();
    // Splits the leftover width into n + 1 equal gaps, one before each thumbnail and one after the
    // last: (320 - 300) / 4 = 5.
    return (w - n * imageSize_.width()) / (n + 1);
}

bool AssetCollectionViewController::isChosen(const lib::PhotoAsset& a) const
{
    // The match is on file path, so two PhotoAsset values for the same file count as one. The
    // search is linear over selected_.
    return std::any_of(selected_.begin(), selected_.end(),
                       [&](const lib::PhotoAsset& x) { return x.filePath == a.filePath; });
}

bool AssetCollectionViewController::isSelectionComplete() const
{
    // An empty album is never complete, so its header would read "Select All".
    return !assets_.empty() && std::all_of(assets_.begin(), assets_.end(), [this](const lib::PhotoAsset& a) {
        return isChosen(a);
    });
}

int AssetCollectionViewController::tableView_numberOfRowsInSection(ui::TableView*, int section)
{
    if (section == kHeaderSection || section == kSeparatorSection)
        return multiple_ && !limitsMaximum_ && showsHeaderButton_ ? 1 : 0;
    const int n = assetsPerRow();
    // Ceiling division: 7 assets at 3 per row give (7 + 2) / 3 = 3 rows, the last holding one
    // asset.
    return n > 0 ? int((assets_.size() + n - 1) / n) : 0;
}

double AssetCollectionViewController::tableView_heightForRowAtIndexPath(ui::TableView*, const ui::IndexPath& ip)
{
    if (ip.section == kHeaderSection)
        return 44;
    if (ip.section == kSeparatorSection)
        return 1;
    // The cell puts each thumbnail margin points below its top, so the row is the rounded margin
    // plus the image height: 5 + 100 = 105.
    return std::round(margin()) + imageSize_.height();
}

ui::TableViewCell* AssetCollectionViewController::tableView_cellForRowAtIndexPath(ui::TableView* tableView,
                                                                                 const ui::IndexPath& ip)
{
    if (ip.section == kHeaderSection) {
        auto* cell = tableView->dequeueReusableCellWithIdentifier(QStringLiteral("HeaderCell"));
        if (!cell)
            cell = new ui::TableViewCell(ui::CellStyle::Default, QStringLiteral("HeaderCell"));
        cell->setSelectionStyle(ui::CellSelectionStyle::Blue);
        const bool complete = isSelectionComplete();
        cell->textLabel()->setText(complete ? fnd::L("Deselect All") : fnd::L("Select All"));
        // A fresh accessory image view is built on every call, whether the cell is new or reused.
        auto* mark = new ui::ImageView(fnd::resourceImage(complete ? QStringLiteral("VistaImagePickerController.bundle/minus")
                                                                   : QStringLiteral("VistaImagePickerController.bundle/plus")));
        mark->setObjectName(complete ? QStringLiteral("minus") : QStringLiteral("plus"));
        mark->setContentMode(ui::ContentMode::ScaleAspectFit);
        mark->resize(23, 23);
        auto* shadow = new QGraphicsDropShadowEffect(mark);
        // The shadow is black at 70% opacity, 1.4 points down, with a blur radius of 4.
        shadow->setColor(QColor(0, 0, 0, int(0.7 * 255)));
        shadow->setOffset(0, 1.4);
        shadow->setBlurRadius(2 * 2);
        mark->setGraphicsEffect(shadow);
        cell->setAccessoryView(mark);
        return cell;
    }
    if (ip.section == kSeparatorSection) {
        auto* cell = tableView->dequeueReusableCellWithIdentifier(QStringLiteral("SeparatorCell"));
        if (!cell) {
            cell = new ui::TableViewCell(ui::CellStyle::Default, QStringLiteral("SeparatorCell"));
            cell->setSelectionStyle(ui::CellSelectionStyle::None);
            // The line is created only for a new cell; on reuse it is found again by its object
            // name.
            auto* line = new ui::View(cell);
            line->setObjectName(QStringLiteral("line"));
            line->setBackgroundColor(QColor::fromRgbF(0.878, 0.878, 0.878));
            line->lower();
        }
        // The width is set on every use so the line follows the view's current width.
        if (auto* line = cell->findChild<ui::View*>(QStringLiteral("line"), Qt::FindDirectChildrenOnly))
            line->setGeometry(0, 0, view()->width(), 1);
        return cell;
    }
    const int n = assetsPerRow();
    const double m = std::round(margin());
    // The cast holds because cells under "AssetCell" are only ever made as AssetTableViewCell
    // below.
    auto* cell = static_cast<AssetTableViewCell*>(tableView->dequeueReusableCellWithIdentifier(QStringLiteral("AssetCell")));
    if (!cell) {
        // A new cell takes the current shape and this controller as delegate. Multiple choice is
        // set only here, at creation.
        cell = new AssetTableViewCell(QStringLiteral("AssetCell"), imageSize_, n, m);
        cell->setSelectionStyle(ui::CellSelectionStyle::None);
        cell->setDelegate(this);
        cell->setAllowsMultipleSelection(multiple_);
    } else {
        // Reused after the view changed width: the row takes the new shape.
        cell->setImageSize(imageSize_);
        cell->setNumberOfAssets(n);
        cell->setMargin(m);
    }
    // The delegate callback falls back to this row when the table cannot place the cell.
    cell->row = ip.row;
    std::vector<lib::PhotoAsset> row;
    // Row r takes indices r*n up to (r+1)*n, clipped at the end. With 7 assets and n = 3, row 2
    // gets only index 6.
    for (int i = ip.row * n; i < int(assets_.size()) && i < (ip.row + 1) * n; ++i)
        row.push_back(assets_[i]);
    // setAssets clears every overlay, so the loop after it restores them from selected_.
    cell->setAssets(row);
    for (int i = 0; i < int(row.size()); ++i)
        isChosen(row[i]) ? cell->selectAssetAtIndex(i) : cell->deselectAssetAtIndex(i);
    return cell;
}

void AssetCollectionViewController::tableView_didSelectRowAtIndexPath(ui::TableView* tableView, const ui::IndexPath& ip)
{
    if (ip.section == kHeaderSection) {
        // A header tap toggles: a complete choice is cleared, otherwise the missing assets are
        // appended.
        if (isSelectionComplete()) {
            selected_.clear();
        } else {
            // An ordered set: what was chosen keeps its place, the rest follows in album order.
            for (const auto& a : assets_)
                if (!isChosen(a))
                    selected_.push_back(a);
        }
        // The thumbnails in sight show the new choice too.
        tableView->reloadSections_withRowAnimation({kAssetSection}, ui::RowAnimation::None);
        if (showsHeaderButton_)
            tableView->reloadSections_withRowAnimation({kHeaderSection}, ui::RowAnimation::Fade);
    }
    // Every tapped row is deselected at once so its highlight does not stay.
    tableView->deselectRowAtIndexPath_animated(ip, true);
}

bool AssetCollectionViewController::assetCell_canSelectAssetAtIndex(AssetTableViewCell*, int)
{
    // With a maximum, a new pick is refused once selected_ holds maximum_ items, so a maximum of 0
    // refuses every pick. The cell asks only before selecting, so unpicking is never blocked.
    if (multiple_ && limitsMaximum_)
        return quint64(selected_.size()) < maximum_;
    return true;
}

void AssetCollectionViewController::assetCell_didChangeAssetSelectionState_atIndex(AssetTableViewCell* cell, bool selected,
                                                                                   int index)
{
    // In single-choice mode selected_ is left untouched; only the cell's overlay changes.
    if (!multiple_)
        return;
    // The table's current index path is preferred. cell->row is used when the table does not hold
    // the cell.
    const ui::IndexPath where = tableView() ? tableView()->indexPathForCell(cell) : ui::IndexPath{};
    const int row = where.isValid() ? where.row : cell->row;
    // Album index from row and column: index 1 in row 2 with 3 per row gives 7.
    const int i = index + row * assetsPerRow();
    if (i < 0 || i >= int(assets_.size()))
        return;
    // Read before the change so the header reloads only when completeness actually flips.
    const bool wasComplete = isSelectionComplete();
    const lib::PhotoAsset& a = assets_[i];
    auto it = std::find_if(selected_.begin(), selected_.end(), [&](const lib::PhotoAsset& x) { return x.filePath == a.filePath; });
    // Adding only when absent and erasing only when present keeps selected_ free of duplicates and
    // in the order of choice.
    if (selected && it == selected_.end())
        selected_.push_back(a);
    else if (!selected && it != selected_.end())
        selected_.erase(it);
    if (showsHeaderButton_ && wasComplete != isSelectionComplete() && tableView())
        tableView()->reloadSections_withRowAnimation({kHeaderSection}, ui::RowAnimation::Fade);
}

QList<FileItem> AssetCollectionViewController::chosenItems() const
{
    QList<FileItem> files;
    // The FileItems keep the order of selected_.
    for (const auto& a : selected_)
        files << FileItem::fromAsset(a);
    return files;
}

void AssetCollectionViewController::showCopyAction()
{
    if (selected_.empty()) {
        showMessage(fnd::L("Please select at least one file"));
        return;
    }
    const QString root = fnd::documentsPath();
    // The move screen gets the chosen items, an empty folder list, and a data source rooted at
    // Documents.
    auto* move = MoveFileViewController::initWithRoot_lsFiles_lsFolders(root, chosenItems(), {});
    move->setDelegate(this);
    move->setDataSource(LocalFileDataSource::initWithRoot_withOnlyDir(root, true));
    auto* nav = ui::NavigationController::initWithRootViewController(move);
    // Set before presenting so makeSomethingDidFinishReloadData can tell this flow's finish apart.
    copying_ = true;
    presentViewController_animated_completion(nav, true);
}

void AssetCollectionViewController::makeSomethingDidFinishReloadData()
{
    // The zip form tells its holder the same way; only the file-move screen's close
    // returns to the root.
    if (!copying_)
        return;
    // Reset so a later finish callback does nothing.
    copying_ = false;
    if (auto* nav = navigationController())
        nav->popToRootViewControllerAnimated(true);
}

void AssetCollectionViewController::showArchiveAction()
{
    if (selected_.empty()) {
        showMessage(fnd::L("Please select at least one file"));
        return;
    }
    auto* archive = CreateArchiveViewController::initWithRootDir_withListFile(fnd::documentsPath(), chosenItems());
    archive->setDelegate(this);
    // With no navigation controller nothing would show the archive screen, so it is deleted at
    // once.
    if (auto* nav = navigationController())
        nav->pushViewController_animated(archive, true);
    else
        delete archive;
}

// After a successful zip nothing more happens on this screen.
void AssetCollectionViewController::createArchiveSuccess(const QString&) {}

void AssetCollectionViewController::showMoreAction(ui::BarButtonItem* sender)
{
    // Without a menu supplied from outside, this does nothing.
    if (!menuDown_)
        return;
    if (menuDown_->isPopped())
        menuDown_->hide();
    else
        menuDown_->popInBarButtonItem(sender);
}

void AssetCollectionViewController::MLPPopupMenuDidSelected(int)
{
    // Any menu choice only closes the menu.
    if (menuDown_)
        menuDown_->hide();
}
