/*
 * Lists the library's albums that hold at least one asset of the chosen filter.
 * medialib::startScan runs the scan as a background job, and its result fills groups_, counts_ and
 * posters_, three vectors kept in step and indexed by table row. A scan error hides the table and
 * shows the access-denied panel instead. Picking a row pushes an AssetCollectionViewController set
 * up with this screen's filter and selection settings.
 */
#include "media-library/ImageGroupViewController.h"

#include "media-library/AssetCollectionViewController.h"
#include "media-library/ImageGroupTableViewCell.h"
#include "media-library/ScanJob.h"

#include "platform/foundation/Localization.h"
#include "platform/foundation/Log.h"
#include "platform/library/ThumbnailService.h"
#include "platform/ui/NavigationController.h"

ImageGroupViewController::ImageGroupViewController(QObject* parent) : HUDTableViewController(parent) {}

ImageGroupViewController::~ImageGroupViewController()
{
    // Cancelling lets the job stop at its next per-album check once the screen is gone.
    if (scan_)
        scan_->cancel();
}

namespace {
// Filled on the job's side and handed to the finish callback. The three vectors grow together, so
// index i describes one album.
struct GroupScan {
    std::vector<lib::PhotoAlbum> groups;
    std::vector<int> counts;
    std::vector<QString> posters;
    fnd::ErrorRef error;
};
} // namespace

lib::AssetFilter ImageGroupViewController::filter() const
{
    return filterType_ == 1 ? lib::AssetFilter::Photos : filterType_ == 2 ? lib::AssetFilter::Videos : lib::AssetFilter::All;
}

void ImageGroupViewController::loadView()
{
    HUDTableViewController::loadView();
    setTitle(fnd::L("Video"));
    setArrTable({});
    tableView()->setSeparatorInset({3, 3, 3, 3});
    // The panel starts 40 points below the top and stays hidden until a scan error.
    deniedView_ = new AccessDeniedView(QRect(0, 40, view()->width(), view()->height()), view());
    deniedView_->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);
    deniedView_->setHidden(true);
}

void ImageGroupViewController::viewDidLoad()
{
    ui::ViewController::viewDidLoad();
    loading_ = true;
    const lib::AssetFilter f = filter();
    // Group kinds are scanned in this order, which is also the order of the rows.
    medialib::startScan<GroupScan>(this, scan_, [f](fnd::JobContext& ctx) {
        GroupScan s;
        for (auto kind : {lib::GroupKind::SavedPhotos, lib::GroupKind::PhotoStream, lib::GroupKind::Album,
                          lib::GroupKind::Event, lib::GroupKind::Faces}) {
            for (const auto& g : lib::PhotoLibrary::groups(kind, &s.error)) {
                // Cancellation is checked before each album, and what was gathered so far is
                // returned.
                if (ctx.isCancelled())
                    return s;
                const auto assets = lib::PhotoLibrary::assets(g, f);
                if (assets.empty())
                    continue;
                s.groups.push_back(g);
                s.counts.push_back(int(assets.size()));
                // The poster is the path of the album's last asset.
                s.posters.push_back(assets.back().filePath);
            }
            // An error stops the scan of later kinds; the callback then shows only the denied
            // panel, not the albums already found.
            if (s.error)
                break;
        }
        return s;
    }, [this](const GroupScan* s) {
        loading_ = false;
        // A null result leaves the table as it is.
        if (!s)
            return;
        if (s->error) {
            tableView()->setHidden(true);
            deniedView_->setHidden(false);
            // An access-denied code is logged separately, then the description of every error.
            if (s->error->code == lib::kAccessDeniedCode)
                fnd::log(QStringLiteral("user denied access, code: %1").arg(s->error->code));
            fnd::log(QStringLiteral("Error: %1").arg(s->error->description));
            return;
        }
        groups_ = s->groups;
        counts_ = s->counts;
        posters_ = s->posters;
        QVariantList rows;
        for (const auto& g : s->groups)
            rows << g.name;
        setArrTable(rows);
        tableView()->reloadData();
    });
}

ui::TableViewCell* ImageGroupViewController::tableView_cellForRowAtIndexPath(ui::TableView* tableView, const ui::IndexPath& ip)
{
    auto* cell = static_cast<ImageGroupTableViewCell*>(tableView->dequeueReusableCellWithIdentifier(QStringLiteral("Cell")));
    if (!cell)
        cell = new ImageGroupTableViewCell(QStringLiteral("Cell"));
    cell->titleLabel()->setText(groups_.at(ip.row).name);
    cell->countLabel()->setText(QStringLiteral("(%1)").arg(counts_.at(ip.row)));
    cell->iconView()->setImage(QImage());
    QPointer<ui::ImageView> icon(cell->iconView());
    const QString poster = posters_.at(ip.row);
    // The poster is fetched at 50 points times the device ratio. The QPointer covers an image view
    // destroyed before the result arrives.
    lib::ThumbnailService::shared().request(poster, QSize(50, 50) * cell->devicePixelRatioF(), cell, [icon](const QImage& img) {
        if (icon)
            icon->setImage(img);
    });
    // Laying out now sizes the labels for the text just set.
    cell->layoutSubviews();
    return cell;
}

void ImageGroupViewController::tableView_didSelectRowAtIndexPath(ui::TableView*, const ui::IndexPath& ip)
{
    auto* assets = new AssetCollectionViewController;
    assets->setTitle(groups_.at(ip.row).name);
    assets->setAssetsGroup(groups_.at(ip.row));
    assets->setFilterType(filterType_);
    assets->setFullScreenLayoutEnabled(fullScreenLayout_);
    assets->setAllowsMultipleSelection(multiple_);
    assets->setLimitsMinimumNumberOfSelection(limitsMinimum_);
    assets->setLimitsMaximumNumberOfSelection(limitsMaximum_);
    assets->setMinimumNumberOfSelection(minimum_);
    assets->setMaximumNumberOfSelection(maximum_);
    // The album screen opens without a header row or footer text, whatever this screen's own
    // settings are.
    assets->setShowsHeaderButton(false);
    assets->setShowsFooterDescription(false);
    if (auto* nav = navigationController())
        nav->pushViewController_animated(assets, true);
}
