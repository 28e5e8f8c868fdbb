/*
 * Lists the library's albums with the number of screenshots in each, and opens an album's
 * screenshot grid on a tap. Reading the albums and counting their screenshots runs as a scan job
 * that reload starts from both loadView and viewWillAppear. The job's result replaces albums_ and
 * counts_ on the main thread and reloads the table. The table reads its rows from those two
 * vectors by index.
 */
#include "media-library/KelpAlbumPickerController.h"

#include "media-library/KelpAssetTablePicker.h"
#include "media-library/KelpImagePickerController.h"
#include "media-library/ScanJob.h"

#include "platform/foundation/Localization.h"

KelpAlbumPickerController::KelpAlbumPickerController(QObject* parent) : ui::ViewController(parent)
{
    setTitle(fnd::localizedString(QStringLiteral("Searching screenshot...")));
    navigationItem()->setRightBarButtonItem(ui::BarButtonItem::initWithBarButtonSystemItem_target_action(
        ui::BarButtonSystemItem::Cancel, this, [this](ui::BarButtonItem*) {
            if (parent_)
                parent_->cancelImagePicker();
        }));
}

KelpAlbumPickerController::~KelpAlbumPickerController()
{
    // Stops a scan that is still running when the screen goes.
    if (scan_)
        scan_->cancel();
}

namespace {
struct AlbumScan {
    std::vector<lib::PhotoAlbum> albums;
    std::vector<int> counts;
};
} // namespace

void KelpAlbumPickerController::loadView()
{
    auto* root = new ui::View;
    root->setBackgroundColor(Qt::white);
    setView(root);
    table_ = new ui::TableView(ui::TableViewStyle::Plain, root);
    table_->setGeometry(root->rect());
    table_->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);
    table_->setDataSource(this);
    table_->setDelegate(this);
    reload();
}

void KelpAlbumPickerController::viewWillAppear(bool animated)
{
    ui::ViewController::viewWillAppear(animated);
    reload();
}

void KelpAlbumPickerController::reload()
{
    // Listing and counting read every picture's header: in a job, never on this thread.
    ++loading_;
    medialib::startScan<AlbumScan>(this, scan_, [](fnd::JobContext& ctx) {
        AlbumScan s;
        s.albums = lib::PhotoLibrary::albums();
        for (const auto& a : s.albums) {
            // A cancelled scan stops counting early.
            if (ctx.isCancelled())
                break;
            s.counts.push_back(int(KelpAssetTablePicker::screenshotsOf(a).size()));
        }
        return s;
    }, [this](const AlbumScan* s) {
        // Decremented for every callback, including the null one of a replaced scan. On first
        // show, loadView and viewWillAppear each start a scan, so loading_ goes 1, 2, 1, 0 and
        // isLoading stays true until both have answered.
        --loading_;
        if (!s)
            return;   // replaced by a newer scan
        setTitle(fnd::localizedString(QStringLiteral("Select screenshot")));
        albums_ = s->albums;
        counts_ = s->counts;
        if (table_)
            table_->reloadData();
    });
}

ui::TableViewCell* KelpAlbumPickerController::tableView_cellForRowAtIndexPath(ui::TableView* tableView,
                                                                             const ui::IndexPath& ip)
{
    auto* cell = tableView->dequeueReusableCellWithIdentifier("Album");
    if (!cell)
        cell = new ui::TableViewCell(ui::CellStyle::Default, "Album");
    const auto& album = albums_.at(ip.row);
    // Row text is the name and count, e.g. "Camera Roll (12)"; both vectors are indexed by the
    // same row.
    cell->textLabel()->setText(QStringLiteral("%1 (%2)").arg(album.name).arg(counts_.at(ip.row)));
    cell->setAccessoryType(ui::AccessoryType::DisclosureIndicator);
    return cell;
}

void KelpAlbumPickerController::tableView_didSelectRowAtIndexPath(ui::TableView* tableView, const ui::IndexPath& ip)
{
    tableView->deselectRowAtIndexPath_animated(ip, true);
    // The grid gets the album itself and scans its screenshots again. The filter delegate is
    // locked here and passed on, and is null if it has gone.
    auto* grid = new KelpAssetTablePicker(albums_.at(ip.row));
    grid->setParentPicker(parent_);
    grid->setAssetPickerFilterDelegate(assetPickerFilterDelegate_.lock());
    if (auto* nav = navigationController())
        nav->pushViewController_animated(grid, true);
}
