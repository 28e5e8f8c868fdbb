/*
 * Shows one grid of items and turns taps into changes to the picker's list of chosen URLs. The
 * items are either the .mov/.mp4 files under Documents, when no album is set, or an album's assets
 * under the picker's filter. updateAssets lists paths and URLs in a job; its completion installs
 * them, fills the footer and reloads the grid. A second job then reads durations, started when
 * every visible cell has its thumbnail or one second after the listing, whichever comes first.
 * durationsStarted_ and the generation counter stop duplicate or stale runs, and each listing
 * replaces the cancel token that both jobs use. Selection honours the picker's minimum and
 * maximum, and with a maximum of one a new choice replaces the previous one.
 */
#include "media-library/VistaLocalVideoViewController.h"

#include "media-library/VistaImagePickerController.h"
#include "media-library/ScanJob.h"

#include "platform/foundation/Container.h"
#include "platform/foundation/FileOps.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/Queues.h"
#include "platform/foundation/WorkPool.h"
#include "platform/library/ThumbnailService.h"
#include "platform/media/Asset.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/BarItems.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/View.h"

#include <QFileInfo>
#include <QPainter>

#include <cmath>
#include <sys/stat.h>

namespace {

// A thumbnail with its duration badge; the image comes from the thumbnail service.
class AssetCell : public ui::CollectionViewCell {
public:
    explicit AssetCell(const QString& id) : ui::CollectionViewCell(id) {}
    // Called only when a requested thumbnail arrives later, not on a cache hit. The grid uses it
    // to decide when to start reading durations.
    std::function<void()> onImage;
    void configure(const QString& path, const QString& time, int side)
    {
        // A reused cell no longer wants the picture it waited for.
        if (path_ != path && image_.isNull() && !path_.isEmpty())
            lib::ThumbnailService::shared().cancelPending(this);
        path_ = path;
        time_ = time;
        // Reset first so the old picture is not painted for the new path.
        image_ = QImage();
        // A pixel of the picture for each of the screen's (twice as many at twice the density).
        const QSize sz = QSize(side, side) * devicePixelRatioF();
        image_ = lib::ThumbnailService::shared().cached(path, sz);
        if (image_.isNull()) {
            QPointer<AssetCell> self(this);
            lib::ThumbnailService::shared().request(path, sz, this, [self, path](const QImage& img) {
                // Drops an image for a path the cell has moved away from since the request.
                if (self && self->path_ == path) {
                    self->image_ = img;
                    self->update();
                    if (self->onImage)
                        self->onImage();
                }
            });
        }
        update();
    }
    void setTime(const QString& t)
    {
        time_ = t;
        update();
    }
    QImage image() const { return image_; }
    QString time() const { return time_; }

protected:
    void paintEvent(QPaintEvent* e) override
    {
        {
            // Scoped so this painter has finished before the base class paints the same widget.
            QPainter p(this);
            p.fillRect(rect(), QColor(239, 239, 244));
            if (!image_.isNull()) {
                ui::drawImage(p, rect(), image_, ui::ContentMode::ScaleAspectFill);
            }
            // An 18-px translucent strip along the bottom, with the time right-aligned 4 px from
            // the edge.
            const QRect badge(0, height() - 18, width(), 18);
            p.fillRect(badge, QColor(0, 0, 0, 140));
            p.setPen(Qt::white);
            p.drawText(badge.adjusted(4, 0, -4, 0), Qt::AlignRight | Qt::AlignVCenter, time_);
        }
        ui::CollectionViewCell::paintEvent(e);
    }

private:
    QString path_, time_;
    QImage image_;
};

} // namespace

VistaLocalVideoViewController::VistaLocalVideoViewController(QObject* parent) : ui::ViewController(parent)
{
    doneButton_ = ui::BarButtonItem::initWithBarButtonSystemItem_target_action(
        ui::BarButtonSystemItem::Done, this, [this](ui::BarButtonItem*) { done(); });
    ui::BarButtonItem* info = nullptr;
    setToolbarItems(VistaImagePickerController::selectionToolbarItems(this, &info));
    infoItem_ = info;
}

VistaLocalVideoViewController::~VistaLocalVideoViewController()
{
    // The token is shared by the listing and duration jobs, so both stop getting their
    // completions.
    cancel_.cancel();
    lib::ThumbnailService::shared().cancelPending(this);
}

QStringList VistaLocalVideoViewController::localVideoPaths(const QString& root)
{
    QStringList out;
    // Returning true descends into a directory and false does not. Names starting with a dot are
    // skipped, and so is everything under such a directory. The extension test ignores case, so
    // "clip.MOV" is listed.
    fnd::files::walk(root, [&](const QString& path, const struct stat& st) {
        const QString name = QFileInfo(path).fileName();
        if (name.startsWith(QLatin1Char('.')))
            return false;
        if (S_ISDIR(st.st_mode))
            return true;
        const QString lower = name.toLower();
        if (S_ISREG(st.st_mode) && (lower.endsWith(QLatin1String(".mov")) || lower.endsWith(QLatin1String(".mp4"))))
            out << path;
        return false;
    });
    return out;
}

QString VistaLocalVideoViewController::durationText(double seconds)
{
    // The negated test also turns NaN into 0, not just negative values.
    if (!(seconds > 0))
        seconds = 0;
    const long minutes = long(seconds / 60);
    // Seconds are rounded up: 125.3 gives 2 minutes and ceil(5.3) = 6, so "02:06".
    const long secs = long(std::ceil(seconds - 60.0 * minutes));
    return QString::asprintf("%02ld:%02ld", minutes, secs);
}

double VistaLocalVideoViewController::itemSide(double width, int columns)
{
    // There are columns+1 gaps of 2 px, counting the insets. A width of 320 in 4 columns gives
    // (320 − 10) / 4 = 77.5, which the caller floors to 77.
    return columns > 0 ? (width - 2.0 * (columns + 1)) / columns : 0;
}

QString VistaLocalVideoViewController::durationTextAt(int i) const
{
    const double d = durationAt(i);
    // A negative duration means not yet read, so the badge stays empty.
    return d < 0 ? QString() : durationText(d);
}

void VistaLocalVideoViewController::setAssetsGroup(const std::optional<lib::PhotoAlbum>& album)
{
    album_ = album;
    updateAssets();
}

void VistaLocalVideoViewController::updateAssets()
{
    // Stays true until this listing's completion runs.
    loading_ = true;
    const int generation = ++generation_;
    // The old token is cancelled so earlier listing and duration jobs are dropped. The fresh
    // token, copied here, is what this listing's jobs are tied to.
    cancel_.cancel();
    cancel_ = fnd::CancelToken();
    const fnd::CancelToken token = cancel_;
    QPointer<VistaLocalVideoViewController> self(this);
    const auto album = album_;
    const lib::AssetFilter filter = picker_ ? picker_->assetFilter() : lib::AssetFilter::Videos;
    const QString docs = fnd::documentsPath();
    struct Listing {
        QStringList paths;
        QList<QUrl> urls;
        fnd::ErrorRef unreachable;   // Documents out of reach: no videos is no answer
    };
    medialib::startScan<Listing>(this, listing_, [album, filter, docs](fnd::JobContext&) {
        Listing l;
        auto& [paths, urls, unreachable] = l;
        if (!album) {
            // Checked only for the Documents listing; an album listing never sets it.
            unreachable = fnd::documentsUnreachable(docs);
            paths = localVideoPaths(docs);
            for (const QString& p : paths)
                urls << QUrl::fromLocalFile(p);
        } else {
            for (const auto& a : lib::PhotoLibrary::assets(*album, filter)) {
                paths << a.filePath;
                urls << a.url;
            }
        }
        return l;
    }, [self, generation](const Listing* l) {
        // The list first, so the grid shows at once.
        if (!l || !self || generation != self->generation_)
            return;
        const auto& [paths, urls, unreachable] = *l;
        if (unreachable)
            ui::AlertView::initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles(
                fnd::L(QStringLiteral("Error")), unreachable->description, nullptr, fnd::L(QStringLiteral("OK")), {})
                ->show();
        self->paths_ = paths;
        self->assets_ = urls;
        // Every duration starts at -1 (unknown), so badges are empty until the duration job
        // reports.
        self->durations_ = QList<double>(paths.size(), -1.0);
        self->loading_ = false;
        // Lets this listing start its own duration job.
        self->durationsStarted_ = false;
        // Automatic deselection mark: the first chosen URL, when listed.
        if (self->picker_ && self->isAutoDeselectEnabled() && !self->picker_->selectedAssetURLs().isEmpty()) {
            // Restores the mark for the already chosen URL, so the next pick can deselect its
            // cell.
            const int i = urls.indexOf(self->picker_->selectedAssetURLs().first());
            if (i >= 0)
                self->lastSelected_ = ui::IndexPath{0, i};
        }
        if (self->footer_)
            self->footer_->setText(self->footerText());
        if (self->grid_) {
            self->grid_->reloadData();
            // Scrolls to the bottom only once.
            self->scrollToBottomIfPushed();
        }
        emit self->assetsListed();
        // The durations follow the first screen of thumbnails, or a second at most.
        self->thumbnailArrived();
        // The one-second fallback; startDurations ignores it if durations already started or a
        // newer listing exists.
        fnd::mainAfter(1000, [self, generation] {
            if (self)
                self->startDurations(generation);
        });
    }, token);
}

void VistaLocalVideoViewController::thumbnailArrived()
{
    // Starts only after the listing, and only when every visible cell has its image.
    if (!durationsStarted_ && !loading_ && visibleThumbnailsShown() >= visibleItemCount())
        startDurations(generation_);
}

void VistaLocalVideoViewController::startDurations(int generation)
{
    // At most one duration job per generation, whichever trigger comes first.
    if (durationsStarted_ || generation != generation_)
        return;
    durationsStarted_ = true;
    const fnd::CancelToken token = cancel_;
    QPointer<VistaLocalVideoViewController> self(this);
    const QStringList paths = paths_;
    medialib::startScan<QList<double>>(this, durationsJob_, [paths](fnd::JobContext& ctx) {
        // Every entry defaults to 0.0, so empty paths, non-video extensions and unreadable files
        // get a badge of "00:00".
        QList<double> durations(paths.size(), 0.0);
        fnd::parallelFor(size_t(paths.size()), [&](size_t i) {
            if (paths[int(i)].isEmpty())
                return;
            static const QStringList videoExts{"mp4", "mov", "m4v", "3gp", "avi", "mkv", "webm"};
            if (!videoExts.contains(QFileInfo(paths[int(i)]).suffix().toLower()))
                return;
            auto asset = media::Asset::open(paths[int(i)]);
            durations[int(i)] = asset && asset->isReadable() ? asset->duration().seconds() : 0.0;
        }, ctx.token(), 2);
        return durations;
    }, [this, generation](const QList<double>* durations) {
        if (!durations || generation != generation_)
            return;
        durations_ = *durations;
        if (grid_)
            for (auto* c : grid_->visibleCells())
                static_cast<AssetCell*>(c)->setTime(durationTextAt(grid_->indexPathForCell(c).row));
        emit durationsKnown();
    }, token);
}

bool VistaLocalVideoViewController::isLandscape() const
{
    auto* v = const_cast<VistaLocalVideoViewController*>(this)->view();
    return v->width() > v->height();
}

void VistaLocalVideoViewController::loadView()
{
    auto* root = new ui::View;
    root->setBackgroundColor(Qt::white);
    setView(root);
    ui::FlowLayout layout;
    layout.minimumInteritemSpacing = 2;
    layout.minimumLineSpacing = 2;
    layout.sectionInset = {2, 2, 2, 2};
    grid_ = new ui::CollectionView(layout, root);
    constexpr int kFooterHeight = 44;
    // The grid leaves the bottom 44 px for the footer.
    grid_->setGeometry(root->rect().adjusted(0, 0, 0, -kFooterHeight));
    grid_->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);
    // The count of the listed items, under the grid.
    footer_ = new ui::Label(root);
    footer_->setGeometry(0, root->height() - kFooterHeight, root->width(), kFooterHeight);
    footer_->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleTopMargin);
    footer_->setTextAlignment(ui::TextAlignment::Center);
    footer_->setTextColor(Qt::black);
    // setAssetsGroup may have finished listing before the view existed. generation_ > 0 shows that
    // a listing was started, and !loading_ shows that it completed.
    if (generation_ > 0 && !loading_)
        footer_->setText(footerText());
    grid_->registerClass_forCellWithReuseIdentifier([](const QString& id) { return new AssetCell(id); },
                                                    QStringLiteral("AssetCell"));
    grid_->setDataSource(this);
    grid_->setDelegate(this);
}

void VistaLocalVideoViewController::viewWillAppear(bool animated)
{
    ui::ViewController::viewWillAppear(animated);
    // An album other than saved photos shows its own name, saved photos shows "Camera Roll", and
    // the local files show no title.
    setTitle(album_ && album_->type != lib::PhotoAlbum::Type::SavedPhotos ? album_->name
             : album_                                                     ? QStringLiteral("Camera Roll")
                                                                          : QString());
    if (picker_) {
        grid_->setAllowsMultipleSelection(picker_->allowsMultipleSelection());
    }
    navigationItem()->setRightBarButtonItem(picker_ && picker_->allowsMultipleSelection() ? doneButton_.data() : nullptr);
    updateDoneButtonState();
    updateSelectionInfo();
    // Covers the case where the listing completed before the view appeared.
    scrollToBottomIfPushed();
}

void VistaLocalVideoViewController::scrollToBottomIfPushed()
{
    // Once, when the grid is first shown with items; not again after a covering screen.
    if (scrolledOnce_ || disableScrollToBottom_ || assets_.isEmpty() || !grid_)
        return;
    scrolledOnce_ = true;
    // The last item, which is the newest one when the list is ordered oldest first.
    grid_->scrollToItemAtIndexPath_animated({0, int(assets_.size()) - 1}, false);
}

void VistaLocalVideoViewController::viewDidAppear(bool animated)
{
    ui::ViewController::viewDidAppear(animated);
    disableScrollToBottom_ = false;
}

void VistaLocalVideoViewController::viewWillDisappear(bool animated)
{
    ui::ViewController::viewWillDisappear(animated);
    disableScrollToBottom_ = true;
}

QSize VistaLocalVideoViewController::collectionView_layout_sizeForItemAtIndexPath(ui::CollectionView*, const ui::IndexPath&)
{
    // Without a picker, 4 columns; with one, 4 in portrait or 7 when the view is wider than it is
    // tall.
    const int c = picker_ ? (isLandscape() ? picker_->numberOfColumnsInLandscape() : picker_->numberOfColumnsInPortrait())
                          : 4;
    const int side = int(std::floor(itemSide(view()->width(), c)));
    return QSize(side, side);
}

ui::CollectionViewCell* VistaLocalVideoViewController::collectionView_cellForItemAtIndexPath(ui::CollectionView* cv,
                                                                                           const ui::IndexPath& ip)
{
    auto* cell = static_cast<AssetCell*>(cv->dequeueReusableCellWithReuseIdentifier_forIndexPath("AssetCell", ip));
    const QSize sz = collectionView_layout_sizeForItemAtIndexPath(cv, ip);
    QPointer<VistaLocalVideoViewController> self(this);
    cell->onImage = [self] {
        if (self)
            self->thumbnailArrived();
    };
    // value() gives an empty path or URL for a row outside the lists.
    cell->configure(paths_.value(ip.row), durationTextAt(ip.row), sz.width());
    // The chosen list lives on the picker, so items chosen earlier show as selected when their
    // cells are made again.
    if (picker_ && picker_->selectedAssetURLs().contains(assets_.value(ip.row)))
        cell->setSelected(true);
    return cell;
}

bool VistaLocalVideoViewController::isAutoDeselectEnabled() const
{
    // True only for a maximum of exactly 1 with a minimum of at most 1.
    return picker_ && picker_->maximumNumberOfSelection() == 1 &&
           picker_->maximumNumberOfSelection() >= picker_->minimumNumberOfSelection();
}

bool VistaLocalVideoViewController::isMinimumSelectionLimitFulfilled() const
{
    return picker_ && picker_->isMinimumSelectionLimitFulfilled();
}

bool VistaLocalVideoViewController::isMaximumSelectionLimitReached() const
{
    if (!picker_)
        return false;
    // A minimum of 0 or less counts as 1. When that exceeds the maximum, for example a maximum of
    // 0 meaning no limit, the limit is never reached. With a maximum of 3 and 3 chosen, it is
    // reached.
    const int m = picker_->minimumNumberOfSelection() > 0 ? picker_->minimumNumberOfSelection() : 1;
    if (m > picker_->maximumNumberOfSelection())
        return false;
    return picker_->selectedAssetURLs().size() >= picker_->maximumNumberOfSelection();
}

bool VistaLocalVideoViewController::collectionView_shouldSelectItemAtIndexPath(ui::CollectionView*, const ui::IndexPath& ip)
{
    // A delegate that returns an answer overrides the limits; no answer falls through to them.
    if (picker_ && picker_->delegate())
        if (auto answer = picker_->delegate()->vista_imagePickerController_shouldSelectAsset(picker_, assets_.value(ip.row)))
            return *answer;
    // With automatic deselection, a new choice replaces the old one, so the limit does not block
    // it.
    return isAutoDeselectEnabled() || !isMaximumSelectionLimitReached();
}

void VistaLocalVideoViewController::collectionView_didSelectItemAtIndexPath(ui::CollectionView* cv, const ui::IndexPath& ip)
{
    if (!picker_)
        return;
    const QUrl u = assets_.value(ip.row);
    // With single selection, the URL is reported at once and the chosen list is not touched.
    if (!picker_->allowsMultipleSelection()) {
        if (auto* d = picker_->delegate(); d && d->answersDidSelectURL())
            d->vista_imagePickerController_didSelectURL(picker_, u);
        return;
    }
    auto& chosen = picker_->selectedAssetURLs();
    if (isAutoDeselectEnabled() && !chosen.isEmpty()) {
        // Drops the previous choice, the only one when the maximum is 1, and deselects its cell
        // when it is known.
        chosen.removeFirst();
        if (lastSelected_)
            cv->deselectItemAtIndexPath_animated(*lastSelected_, false);
    }
    chosen.append(u);
    // Remembered so a later automatic deselection can clear this cell.
    lastSelected_ = ip;
    updateDoneButtonState();
    if (picker_->showsNumberOfSelectedAssets()) {
        updateSelectionInfo();
        // The toolbar appears when the first URL is chosen and hides again when the list empties.
        if (chosen.size() == 1)
            if (auto* nav = navigationController())
                nav->setToolbarHidden_animated(false, true);
    }
}

void VistaLocalVideoViewController::collectionView_didDeselectItemAtIndexPath(ui::CollectionView*, const ui::IndexPath& ip)
{
    if (!picker_ || !picker_->allowsMultipleSelection())
        return;
    // removeAll also removes any duplicate entries of the URL.
    picker_->selectedAssetURLs().removeAll(assets_.value(ip.row));
    lastSelected_.reset();
    updateDoneButtonState();
    if (picker_->showsNumberOfSelectedAssets()) {
        updateSelectionInfo();
        if (picker_->selectedAssetURLs().isEmpty())
            if (auto* nav = navigationController())
                nav->setToolbarHidden_animated(true, true);
    }
}

void VistaLocalVideoViewController::done()
{
    if (picker_)
        picker_->done();
}

void VistaLocalVideoViewController::updateDoneButtonState()
{
    if (doneButton_)
        doneButton_->setEnabled(picker_ && picker_->isMinimumSelectionLimitFulfilled());
}

void VistaLocalVideoViewController::updateSelectionInfo()
{
    if (infoItem_)
        infoItem_->setTitle(picker_ ? picker_->selectionInfo() : QString());
}

QString VistaLocalVideoViewController::footerText() const
{
    // Without a picker, the footer counts videos.
    const int filter = picker_ ? picker_->filterType() : 2;
    qint64 v = 0, p = 0;
    if (album_) {
        // For an album, the extension decides video or photo; every local file counts as a video.
        for (const QString& path : paths_) {
            const QString ext = QFileInfo(path).suffix().toLower();
            (QStringList{"mp4", "mov", "m4v", "3gp", "avi", "mkv", "webm"}.contains(ext) ? v : p)++;
        }
    } else {
        v = paths_.size();
    }
    auto L = VistaImagePickerController::localized;
    switch (filter) {
    case 2: return L(v == 1 ? "format_video" : "format_videos").arg(v);
    case 1: return L(p == 1 ? "format_photo" : "format_photos").arg(p);
    case 0:
        // For example, 1 photo and 3 videos pick "format_photo_and_videos", giving "1 Photo, 3
        // Videos".
        return L(p == 1 ? (v == 1 ? "format_photo_and_video" : "format_photo_and_videos")
                        : (v == 1 ? "format_photos_and_video" : "format_photos_and_videos"))
            .arg(p)
            .arg(v);
    // Any other filter value leaves the footer empty.
    default: return QString();
    }
}

int VistaLocalVideoViewController::visibleItemCount() const { return grid_ ? int(grid_->visibleCells().size()) : 0; }

int VistaLocalVideoViewController::visibleThumbnailsShown() const
{
    int n = 0;
    if (grid_)
        for (auto* c : grid_->visibleCells())
            n += !static_cast<AssetCell*>(c)->image().isNull();
    return n;
}
