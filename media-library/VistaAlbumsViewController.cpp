/*
 * Drives the picker's first screen: a two-section table with one "Local Videos" row above one row
 * per library album. reload() gives medialib::startScan a job that gathers the local video paths
 * and, for each album, its asset count under the filter and the paths of its last three assets.
 * The completion applies a result only if no newer reload has started, then reloads the table and
 * emits reloaded(). Cells fetch their thumbnails asynchronously and keep a row key, so a cell that
 * has been reused drops images that arrive late. Selecting a row pushes a grid controller for the
 * local files or for the chosen album.
 */
#include "media-library/VistaAlbumsViewController.h"

#include "media-library/VistaImagePickerController.h"
#include "media-library/VistaLocalVideoViewController.h"
#include "media-library/ScanJob.h"

#include "platform/foundation/Container.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Queues.h"
#include "platform/library/PhotoLibraryWatcher.h"
#include "platform/library/ThumbnailService.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/View.h"

namespace {

constexpr int kThumb = 68;

// Three stacked thumbnails (front, middle, back), a title and a count.
class AlbumCell : public ui::TableViewCell {
public:
    AlbumCell() : ui::TableViewCell(ui::CellStyle::Subtitle, QStringLiteral("AlbumCell"))
    {
        // Created from back to front, so each higher index is shifted 2 px right and 2 px up: view
        // 0 sits at (8,10) and view 2 at (12,6).
        for (int i = 2; i >= 0; --i) {
            views[i] = new ui::ImageView(contentView());
            views[i]->setGeometry(8 + 2 * i, 10 - 2 * i, kThumb, kThumb);
            views[i]->setContentMode(ui::ContentMode::ScaleAspectFill);
        }
        setAccessoryType(ui::AccessoryType::DisclosureIndicator);
    }
    void layoutSubviews() override
    {
        ui::TableViewCell::layoutSubviews();
        // The labels start past the thumbnail stack: 68 + 24 = 92 px from the left.
        textLabel()->move(kThumb + 24, textLabel()->y());
        detailTextLabel()->move(kThumb + 24, detailTextLabel()->y());
    }
    // Shows the image in view i while the cell still shows `row`.
    void load(int i, const QString& path, int row)
    {
        QPointer<AlbumCell> self(this);
        // The request is in device pixels: at a ratio of 2 it asks for 136×136.
        const QSize px = QSize(kThumb, kThumb) * devicePixelRatioF();
        const QImage hit = lib::ThumbnailService::shared().cached(path, px);
        // A cache hit is shown at once and no request is made.
        if (!hit.isNull()) {
            views[i]->setImage(hit);
            views[i]->setHidden(false);
            return;
        }
        lib::ThumbnailService::shared().request(path, px, this, [self, i, row](const QImage& img) {
            // self is null once the cell is destroyed. The row test drops an image that arrives
            // after the cell was given another row.
            if (self && self->row == row) {
                self->views[i]->setImage(img);
                self->views[i]->setHidden(false);
            }
        });
    }
    ui::ImageView* views[3];
    // The section*100000+row key set in cellForRow; -1 until then.
    int row = -1;
};

} // namespace

VistaAlbumsViewController::VistaAlbumsViewController(QObject* parent) : ui::ViewController(parent)
{
    navigationItem()->setLeftBarButtonItem(ui::BarButtonItem::initWithBarButtonSystemItem_target_action(
        ui::BarButtonSystemItem::Cancel, this, [this](ui::BarButtonItem*) { cancel(); }));
    doneButton_ = ui::BarButtonItem::initWithBarButtonSystemItem_target_action(
        ui::BarButtonSystemItem::Done, this, [this](ui::BarButtonItem*) { done(); });
    ui::BarButtonItem* info = nullptr;
    // The toolbar's middle item carries the selection text, and it is kept so updateSelectionInfo
    // can change its title.
    setToolbarItems(VistaImagePickerController::selectionToolbarItems(this, &info));
    infoItem_ = info;
}

VistaAlbumsViewController::~VistaAlbumsViewController()
{
    // Observers, pending thumbnail requests owned by this controller, and any scan still running
    // are all stopped here, because their callbacks capture this.
    fnd::NotificationCenter::defaultCenter().removeObserver(this);
    lib::ThumbnailService::shared().cancelPending(this);
    if (scan_)
        scan_->cancel();
}

namespace {
// What the scan job hands to the completion: the local paths and the album rows.
struct AlbumsScan {
    QStringList local;
    std::vector<VistaAlbumsViewController::AlbumRow> rows;
};
} // namespace

void VistaAlbumsViewController::loadView()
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
    // Called only for its side effect; the returned watcher is not used.
    lib::PhotoLibraryWatcher::shared();
    QPointer<VistaAlbumsViewController> self(this);
    // The notification may arrive off the main thread, so the reload is queued on the main queue
    // and skipped if the controller is gone by then.
    fnd::NotificationCenter::defaultCenter().addObserver(this, lib::kPhotoLibraryChangedNotification, [self](const auto&) {
        fnd::mainAsync([self] {
            if (self)
                self->reload();
        });
    });
}

void VistaAlbumsViewController::viewWillAppear(bool animated)
{
    ui::ViewController::viewWillAppear(animated);
    setTitle(VistaImagePickerController::localized(QStringLiteral("title")));
    navigationItem()->setRightBarButtonItem(picker_ && picker_->allowsMultipleSelection() ? doneButton_.data() : nullptr);
    updateControlState();
    updateSelectionInfo();
}

void VistaAlbumsViewController::reload()
{
    // Counts scans whose completion has not run yet; isLoading() reads it. The completion
    // decrements it even for stale or empty results, so it returns to zero.
    ++pendingLoads_;
    // Each reload bumps the generation, and a completion whose generation is older than the
    // current one is ignored.
    const int generation = ++generation_;
    // Without a picker, only videos in the saved-photos group are scanned.
    const lib::AssetFilter filter = picker_ ? picker_->assetFilter() : lib::AssetFilter::Videos;
    const auto kinds = picker_ ? picker_->groupTypes() : std::vector<lib::GroupKind>{lib::GroupKind::SavedPhotos};
    const QString docs = fnd::documentsPath();
    // A newer scan (the library changed) replaces this one, which is stopped.
    medialib::startScan<AlbumsScan>(this, scan_, [filter, kinds, docs](fnd::JobContext& ctx) {
        AlbumsScan s;
        s.local = VistaLocalVideoViewController::localVideoPaths(docs);
        for (lib::GroupKind kind : kinds) {
            fnd::ErrorRef error;
            for (const auto& album : lib::PhotoLibrary::groups(kind, &error)) {
                // A cancelled scan returns what it has gathered so far.
                if (ctx.isCancelled())
                    return s;
                const auto assets = lib::PhotoLibrary::assets(album, filter);
                AlbumRow r{album, int(assets.size()), {}};
                // Starts three from the end: with 10 assets, i runs from 7 to 9; with 2, it runs
                // from 0 to 1.
                for (size_t i = assets.size() > 3 ? assets.size() - 3 : 0; i < assets.size(); ++i)
                    r.lastPaths << assets[i].filePath;
                s.rows.push_back(r);
            }
            // An error from any group kind clears every row gathered so far, including rows from
            // earlier kinds, and stops the walk, so only "Local Videos" remains.
            if (error) {
                fnd::log(QStringLiteral("Error: %1").arg(error->description));
                s.rows.clear();
                break;
            }
        }
        return s;
    }, [this, generation](const AlbumsScan* s) {
        --pendingLoads_;
        // A null result or an outdated generation leaves the current rows as they are.
        if (!s || generation != generation_)
            return;
        localCount_ = int(s->local.size());
        firstLocal_ = s->local.value(0);
        groups_ = s->rows;
        if (table_)
            table_->reloadData();
        emit reloaded();
    });
}

int VistaAlbumsViewController::tableView_numberOfRowsInSection(ui::TableView*, int section)
{
    // Section 0 always has its single "Local Videos" row.
    return section == 1 ? int(groups_.size()) : 1;
}

ui::TableViewCell* VistaAlbumsViewController::tableView_cellForRowAtIndexPath(ui::TableView* tableView, const ui::IndexPath& ip)
{
    auto* cell = static_cast<AlbumCell*>(tableView->dequeueReusableCellWithIdentifier(QStringLiteral("AlbumCell")));
    if (!cell)
        cell = new AlbumCell;
    // Section 1, row 5 gives 100005, and section 0, row 0 gives 0. The keys stay distinct while a
    // section has fewer than 100000 rows.
    cell->row = ip.section * 100000 + ip.row;
    const QImage placeholder = VistaImagePickerController::placeholderImageWithSize(QSize(kThumb, kThumb));
    auto showPlaceholder = [&] {
        for (auto* v : cell->views) {
            v->setImage(placeholder);
            v->setHidden(false);
        }
    };
    if (ip.section == 0) {
        cell->textLabel()->setText(QStringLiteral("Local Videos"));
        cell->detailTextLabel()->setText(QString::number(localCount_));
        // With no local files, all three views show the placeholder.
        if (localCount_ == 0) {
            showPlaceholder();
        } else {
            cell->views[1]->setHidden(true);
            cell->views[2]->setHidden(true);
            // Cleared so that a reused cell does not keep another row's frame while the first
            // local video's frame loads.
            cell->views[0]->setImage(QImage());
            cell->load(0, firstLocal_, cell->row);
        }
        return cell;
    }
    const AlbumRow& r = groups_.at(ip.row);
    cell->textLabel()->setText(r.album.name);
    cell->detailTextLabel()->setText(QString::number(r.count));
    if (r.lastPaths.isEmpty()) {
        showPlaceholder();
    } else {
        for (auto* v : cell->views) {
            v->setHidden(true);
            v->setImage(QImage());
        }
        // The newest in front, the one before it in the middle, the third at the back.
        const int n = int(r.lastPaths.size());
        // The oldest path goes furthest back. With three paths, paths[0] goes to view 2, paths[1]
        // to view 1 and paths[2] to view 0. With two paths, views 1 and 0 are filled and view 2
        // stays hidden.
        for (int k = 0; k < n; ++k)
            cell->load(n - 1 - k, r.lastPaths[k], cell->row);
    }
    return cell;
}

void VistaAlbumsViewController::tableView_didSelectRowAtIndexPath(ui::TableView*, const ui::IndexPath& ip)
{
    // The row is stored for both sections, but it is read only for the album segue.
    selectedRow_ = ip.row;
    performSegueWithIdentifier_sender(ip.section == 0 ? QStringLiteral("embedLocalVideo") : QStringLiteral("embedCameraRoll"),
                                      this);
}

void VistaAlbumsViewController::performSegueWithIdentifier_sender(const QString& identifier, QObject*)
{
    std::optional<lib::PhotoAlbum> album;
    if (identifier == QLatin1String("embedCameraRoll")) {
        // Checked against the current groups_, because a reload may have replaced the rows since
        // the tap.
        if (selectedRow_ < 0 || selectedRow_ >= int(groups_.size()))
            return;
        album = groups_[selectedRow_].album;
    } else if (identifier != QLatin1String("embedLocalVideo")) {
        return;
    }
    auto* grid = new VistaLocalVideoViewController;
    grid->setImagePickerController(picker_);
    // An empty optional tells the grid to list the local files.
    grid->setAssetsGroup(album);
    // The grid is pushed only when this controller is inside a navigation controller.
    if (auto* nav = navigationController())
        nav->pushViewController_animated(grid, true);
}

void VistaAlbumsViewController::cancel()
{
    if (picker_)
        picker_->cancel();
}

void VistaAlbumsViewController::done()
{
    if (picker_)
        picker_->done();
}

void VistaAlbumsViewController::updateSelectionInfo()
{
    // The cached text is empty when there is no picker.
    selectionInfo_ = picker_ ? picker_->selectionInfo() : QString();
    if (infoItem_)
        infoItem_->setTitle(selectionInfo_);
}

void VistaAlbumsViewController::updateControlState()
{
    // Disabled when there is no picker.
    if (doneButton_)
        doneButton_->setEnabled(picker_ && picker_->isMinimumSelectionLimitFulfilled());
}
