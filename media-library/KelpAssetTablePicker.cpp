/*
 * Shows the screenshots of one album as rows of thumbnails and keeps a numbered choice of them. A
 * scan job in preparePhotos finds the screenshots off the main thread, and runs again on each
 * library-change notification; takeScan merges its result into kelpAssets_, keeping existing
 * wrappers so choices survive. A tap on a thumbnail calls KelpAsset::setSelected, which asks the
 * grid first and then reports back to it; the grid draws numbers from the picker's selectionOrder
 * and repaints only the rows it touched. Done, or each tap in immediate-return mode, passes the
 * chosen items to the picker as maps of media type and reference URL.
 */
#include "media-library/KelpAssetTablePicker.h"

#include "media-library/KelpImagePickerController.h"
#include "media-library/ScanJob.h"

#include "platform/foundation/Device.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Queues.h"
#include "platform/foundation/WorkPool.h"
#include "platform/library/PhotoLibraryWatcher.h"
#include "platform/library/ThumbnailService.h"
#include "platform/ui/View.h"

#include <QFileInfo>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <set>
#include <unordered_map>

namespace {

// Thumbnail side and gap between thumbnails. The row height of 79 is one thumbnail plus one gap,
// with each thumbnail placed 2 below the row's top.
constexpr int kThumb = 75;
constexpr int kGap = 4;

// One thumbnail with its order number; a tap chooses or un-chooses it.
class KelpAssetView : public ui::View {
public:
    explicit KelpAssetView(QWidget* parent) : ui::View(parent) { setFixedSize(kThumb, kThumb); }
    void setItem(const KelpAssetRef& item)
    {
        item_ = item;
        // Cleared first so a reused view never shows the previous item's picture while the new one
        // loads.
        image_ = QImage();
        // Assistive tools (and tests that click like a user) know a picture by its file name.
        setAccessibleName(item ? QFileInfo(item->asset().filePath).fileName() : QString());
        if (!item)
            return;
        const QString path = item->asset().filePath;
        // Requested in device pixels, e.g. 150 by 150 at a pixel ratio of 2.
        const QSize px = QSize(kThumb, kThumb) * devicePixelRatioF();
        image_ = lib::ThumbnailService::shared().cached(path, px, 0);
        if (image_.isNull()) {
            QPointer<KelpAssetView> self(this);
            lib::ThumbnailService::shared().request(path, px, this, [self, path](const QImage& img) {
                // The view may have been reused for another item, or destroyed, before the
                // thumbnail arrives; a picture is drawn only if the path still matches.
                if (self && self->item_ && self->item_->asset().filePath == path) {
                    self->image_ = img;
                    self->update();
                }
            }, 0);
        }
        update();
    }
    KelpAssetRef item() const { return item_; }

protected:
    void mousePressEvent(QMouseEvent*) override
    {
        // The item may refuse the change (the picker's limit, or immediate return refusing
        // deselection); the view repaints either way.
        if (item_)
            item_->setSelected(!item_->selected());
        update();
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), QColor(230, 230, 230));
        if (!image_.isNull()) {
            ui::drawImage(p, rect(), image_, ui::ContentMode::ScaleAspectFill);
        }
        // A chosen item gets a light wash and a blue 22-point badge, 4 in from the top right
        // corner, showing its order number.
        if (item_ && item_->selected()) {
            p.fillRect(rect(), QColor(255, 255, 255, 90));
            p.setRenderHint(QPainter::Antialiasing);
            p.setBrush(QColor(0, 122, 255));
            p.setPen(Qt::white);
            const QRect badge(width() - 26, 4, 22, 22);
            p.drawEllipse(badge);
            p.drawText(badge, Qt::AlignCenter, QString::number(item_->order()));
        }
    }

private:
    KelpAssetRef item_;
    QImage image_;
};

// A row of thumbnails, centred, 2 points below the row's top.
class KelpAssetCell : public ui::TableViewCell {
public:
    explicit KelpAssetCell(const QString& id) : ui::TableViewCell(ui::CellStyle::Default, id)
    {
        setSelectionStyle(ui::CellSelectionStyle::None);
    }
    void setAssets(const std::vector<KelpAssetRef>& items, int columns)
    {
        // Views only ever grow to the column count. Surplus views get no item and are hidden,
        // which also drops their item references.
        while (int(views_.size()) < columns)
            views_.push_back(new KelpAssetView(contentView()));
        for (size_t i = 0; i < views_.size(); ++i) {
            views_[i]->setItem(i < items.size() ? items[i] : nullptr);
            views_[i]->setVisible(i < items.size());
        }
        count_ = int(items.size());
        layoutSubviews();
    }
    KelpAssetView* viewAt(int i) const { return i < int(views_.size()) ? views_[i] : nullptr; }

protected:
    void layoutSubviews() override
    {
        ui::TableViewCell::layoutSubviews();
        // Only the shown items are centred, so a short last row is centred too. Four items take
        // 4*75 + 3*4 = 312, leaving x = 4 on a 320-wide row; three items take 233.
        const int total = count_ * kThumb + std::max(0, count_ - 1) * kGap;
        int x = (contentView()->width() - total) / 2;
        for (int i = 0; i < count_; ++i, x += kThumb + kGap)
            views_[i]->move(x, 2);
    }

private:
    std::vector<KelpAssetView*> views_;
    int count_ = 0;
};

} // namespace

void KelpAsset::setSelected(bool selected)
{
    // A wrapper without a grid cannot change: one fresh from a scan that is not yet taken, or one
    // whose grid is gone.
    if (selected == selected_ || !parent_)
        return;
    if (selected) {
        if (!parent_->shouldSelectAsset(this))
            return;
        // The flag is set before assetSelected runs, so that method's count includes this item;
        // the first choice made without a picker gets order 1.
        selected_ = true;
        parent_->assetSelected(this);
    } else {
        if (!parent_->shouldDeselectAsset(this))
            return;
        selected_ = false;
        parent_->assetDeselected(this);
    }
}

KelpAssetTablePicker::KelpAssetTablePicker(const lib::PhotoAlbum& album, QObject* parent)
    : ui::ViewController(parent), album_(album), columns_(defaultColumns())
{
}

KelpAssetTablePicker::~KelpAssetTablePicker()
{
    fnd::NotificationCenter::defaultCenter().removeObserver(this);
    if (scan_)
        scan_->cancel();
}

int KelpAssetTablePicker::defaultColumns() { return fnd::Device::isTablet() ? 8 : 4; }

std::vector<lib::PhotoAsset> KelpAssetTablePicker::screenshotsOf(const lib::PhotoAlbum& album)
{
    std::vector<lib::PhotoAsset> all = lib::PhotoLibrary::assets(album, lib::AssetFilter::Photos);
    // char rather than bool, because vector<bool> packs bits and parallel writes to neighbouring
    // entries would touch the same byte; char entries are separate memory locations.
    std::vector<char> keep(all.size(), 0);
    // Headers only; a malformed file reads as no metadata and is left out.
    fnd::parallelFor(all.size(), [&](size_t i) {
        const QVariantMap m = lib::PhotoLibrary::metadata(all[i]);
        // A picture is kept when its metadata has a PNG dictionary and no TIFF dictionary.
        keep[i] = !m.contains(QStringLiteral("{TIFF}")) && m.contains(QStringLiteral("{PNG}"));
    });
    std::vector<lib::PhotoAsset> out;
    // The compaction keeps the library's order.
    for (size_t i = 0; i < all.size(); ++i)
        if (keep[i])
            out.push_back(std::move(all[i]));
    return out;
}

void KelpAssetTablePicker::loadView()
{
    columns_ = defaultColumns();
    // In immediate-return mode each tap hands its item back at once, so there is no Done button or
    // searching title.
    if (!immediateReturn_) {
        navigationItem()->setRightBarButtonItem(ui::BarButtonItem::initWithBarButtonSystemItem_target_action(
            ui::BarButtonSystemItem::Done, this, [this](ui::BarButtonItem*) { doneAction(); }));
        setTitle(fnd::localizedString(QStringLiteral("Searching screenshot")));
    }
    auto* root = new ui::View;
    root->setBackgroundColor(Qt::white);
    setView(root);
    table_ = new ui::TableView(ui::TableViewStyle::Plain, root);
    table_->setGeometry(root->rect());
    table_->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);
    table_->setSeparatorStyle(ui::SeparatorStyle::None);
    // Row selection is off; taps reach the thumbnail views directly.
    table_->setAllowsSelection(false);
    table_->setDataSource(this);
    table_->setDelegate(this);
    // Cleared so a reloaded view starts from an empty list, and every wrapper in the first scan
    // gets this grid.
    kelpAssets_.clear();
    preparePhotos();
    observing_ = true;
    lib::PhotoLibraryWatcher::shared();
    QPointer<KelpAssetTablePicker> self(this);
    fnd::NotificationCenter::defaultCenter().addObserver(this, lib::kPhotoLibraryChangedNotification,
                                                         [self](const auto&...) {
        // May come from any thread; the scan itself always starts off the main thread.
        fnd::mainAsync([self] {
            // viewWillDisappear clears observing_, so a notification already queued by then does
            // nothing.
            if (self && self->observing_)
                self->preparePhotos();
        });
    });
}

void KelpAssetTablePicker::preparePhotos()
{
    loading_ = true;
    // Each scan gets a number, and only the newest one's result is taken.
    const int generation = ++scanGeneration_;
    // The album and filter are copied so the job reads no member of the grid; the grid pointer is
    // only handed to the filter delegate.
    const lib::PhotoAlbum album = album_;
    std::weak_ptr<KelpAssetPickerFilterDelegate> filter = filter_;
    KelpAssetTablePicker* grid = this;
    // A newer scan (the library changed) replaces this one, which is stopped.
    medialib::startScan<std::vector<KelpAssetRef>>(this, scan_, [grid, album, filter](fnd::JobContext& ctx) {
        // Built apart from the list the table reads; handed to the main queue without
        // waiting for it.
        std::vector<KelpAssetRef> found;
        const auto f = filter.lock();
        for (auto& a : screenshotsOf(album)) {
            if (ctx.isCancelled())
                break;
            // No parent yet: a weak pointer to the grid is only made on its own thread.
            auto item = std::make_shared<KelpAsset>(std::move(a), nullptr);
            // The delegate is locked once per scan; if it has gone, nothing is filtered out.
            if (f && f->assetTablePicker_isAssetFilteredOut(grid, item.get()))
                continue;
            found.push_back(std::move(item));
        }
        return found;
    }, [this, generation](const std::vector<KelpAssetRef>* found) {
        // A null result, or one from an older generation, is dropped and the current list stays in
        // place.
        if (found && generation == scanGeneration_)
            takeScan(*found);
    });
}

void KelpAssetTablePicker::takeScan(std::vector<KelpAssetRef> found)
{
    // Existing wrappers are keyed by file path. A new item with a known path takes the old
    // wrapper, keeping its choice and number.
    std::unordered_map<QString, KelpAssetRef> before;
    for (const auto& a : kelpAssets_)
        before.emplace(a->asset().filePath, a);
    for (auto& item : found) {
        auto it = before.find(item->asset().filePath);
        if (it != before.end()) {
            item = it->second;
            before.erase(it);
        } else {
            // Only new wrappers get the grid here, on the main thread.
            item->setParentGrid(this);
        }
    }
    // Chosen items that are gone: the numbers after theirs close up.
    std::vector<int> goneOrders;
    // Whatever is left in before has left the album.
    for (const auto& [path, a] : before)
        if (a->selected())
            goneOrders.push_back(a->order());
    if (!goneOrders.empty()) {
        // Each chosen item drops by the count of gone numbers below its own. With 1, 2, 3, 4
        // chosen and 2 and 3 gone, 4 becomes 2.
        for (auto& a : found)
            if (a->selected())
                a->setOrder(a->order() - int(std::count_if(goneOrders.begin(), goneOrders.end(),
                                                           [&](int o) { return o < a->order(); })));
        // One number goes back to the picker's counter for each chosen item that is gone.
        if (parent_)
            for (size_t i = 0; i < goneOrders.size(); ++i)
                parent_->selectionOrder().release();
    }
    kelpAssets_ = std::move(found);
    loading_ = false;
    if (table_) {
        table_->reloadData();
        // The table is scrolled to its last row without animation.
        const int rows = tableView_numberOfRowsInSection(table_, 0);
        if (rows > 0)
            table_->scrollToRowAtIndexPath_atScrollPosition_animated({0, rows - 1}, ui::ScrollPosition::Bottom, false);
    }
    setTitle(fnd::localizedString(QStringLiteral("Screens")));
}

void KelpAssetTablePicker::viewWillDisappear(bool animated)
{
    ui::ViewController::viewWillDisappear(animated);
    // Leaving the grid resets the picker's numbering and stops rescans on library changes.
    if (parent_)
        parent_->selectionOrder().clear();
    observing_ = false;
    fnd::NotificationCenter::defaultCenter().removeObserver(this);
}

void KelpAssetTablePicker::didRotateFromInterfaceOrientation()
{
    // The rows are rebuilt so the cells re-centre for the new width; columns_ is kept.
    if (table_)
        table_->reloadData();
}

int KelpAssetTablePicker::tableView_numberOfRowsInSection(ui::TableView*, int)
{
    // A column count below 1 (from setColumns) falls back to the default rather than dividing by
    // zero.
    if (columns_ < 1)
        columns_ = defaultColumns();
    // Rounded up: 10 items in 4 columns make 3 rows, the last holding 2.
    return int(std::ceil(float(kelpAssets_.size()) / float(columns_)));
}

std::vector<KelpAssetRef> KelpAssetTablePicker::assetsForIndexPath(const ui::IndexPath& ip) const
{
    std::vector<KelpAssetRef> out;
    // Row 2 with 4 columns and 10 items yields items 8 and 9.
    const size_t from = size_t(ip.row) * size_t(columns_);
    for (size_t i = from; i < kelpAssets_.size() && i < from + size_t(columns_); ++i)
        out.push_back(kelpAssets_[i]);
    return out;
}

ui::TableViewCell* KelpAssetTablePicker::tableView_cellForRowAtIndexPath(ui::TableView* tableView, const ui::IndexPath& ip)
{
    // The cast relies on only KelpAssetCell ever being queued under this identifier.
    auto* cell = static_cast<KelpAssetCell*>(tableView->dequeueReusableCellWithIdentifier("Cell"));
    if (!cell)
        cell = new KelpAssetCell("Cell");
    cell->setAssets(assetsForIndexPath(ip), columns_);
    return cell;
}

bool KelpAssetTablePicker::shouldSelectAsset(KelpAsset*)
{
    // The item is not yet flagged, so this is the count before it.
    const int chosen = totalSelectedAssets();
    return parent_ ? parent_->shouldSelectAsset_previousCount(chosen) : true;
}

void KelpAssetTablePicker::assetSelected(KelpAsset* item)
{
    std::vector<KelpAsset*> changed{item};
    // In single selection, the other chosen items are cleared without being asked. The picker's
    // counter is reset so the new item starts the numbering again.
    if (singleSelection_) {
        for (auto& a : kelpAssets_)
            if (a.get() != item && a->selected()) {
                a->clearSelection();
                changed.push_back(a.get());
            }
        if (parent_)
            parent_->selectionOrder().clear();
    }
    // Without a picker, the number is the count of chosen items including this one.
    item->setOrder(parent_ ? parent_->selectionOrder().take() : totalSelectedAssets());
    reloadRowsOf(changed);
    if (immediateReturn_)
        handOverLater(item);
}

// In immediate-return mode a choice cannot be undone from the grid.
bool KelpAssetTablePicker::shouldDeselectAsset(KelpAsset*) { return !immediateReturn_; }

void KelpAssetTablePicker::assetDeselected(KelpAsset* item)
{
    std::vector<KelpAsset*> changed{item};
    if (singleSelection_) {
        for (auto& a : kelpAssets_)
            if (a.get() != item && a->selected()) {
                a->clearSelection();
                changed.push_back(a.get());
            }
    }
    if (immediateReturn_)
        handOverLater(item);
    // Close the gap in the numbers.
    const int gone = item->order();
    for (auto& a : kelpAssets_) {
        if (a->selected() && a->order() > gone) {
            a->setOrder(a->order() - 1);
            changed.push_back(a.get());
        }
    }
    item->setOrder(0);
    if (parent_)
        parent_->selectionOrder().release();
    reloadRowsOf(changed);
}

void KelpAssetTablePicker::reloadRowsOf(const std::vector<KelpAsset*>& items)
{
    if (!table_)
        return;
    std::set<int> rows;
    for (size_t i = 0; i < kelpAssets_.size(); ++i)
        if (std::find(items.begin(), items.end(), kelpAssets_[i].get()) != items.end())
            rows.insert(int(i) / columns_);
    QList<ui::IndexPath> ips;
    for (int r : rows)
        ips << ui::IndexPath{0, r};
    table_->reloadRowsAtIndexPaths_withRowAnimation(ips, ui::RowAnimation::None);
}

int KelpAssetTablePicker::totalSelectedAssets() const
{
    return int(std::count_if(kelpAssets_.begin(), kelpAssets_.end(), [](const KelpAssetRef& a) { return a->selected(); }));
}

void KelpAssetTablePicker::doneAction()
{
    std::vector<KelpAsset*> chosen;
    for (auto& a : kelpAssets_)
        if (a->selected())
            chosen.push_back(a.get());
    // Sorted by number when the picker orders its choice or there is no picker. The sort is
    // stable, so grid order breaks ties.
    if (!parent_ || parent_->selectionOrder().isOrderingEnabled())
        std::stable_sort(chosen.begin(), chosen.end(), [](KelpAsset* x, KelpAsset* y) { return x->order() < y->order(); });
    handOver(chosen);
}

void KelpAssetTablePicker::handOverLater(KelpAsset* item)
{
    // The wrapper is kept alive by the call: a rescan may replace the list before then.
    KelpAssetRef keep;
    for (const auto& a : kelpAssets_)
        if (a.get() == item)
            keep = a;
    // An item not in the current list is not handed over.
    if (!keep)
        return;
    // Runs on the next turn of the event loop with the grid as context, so the call is dropped if
    // the grid is destroyed first.
    QTimer::singleShot(0, this, [this, keep] { handOver({keep.get()}); });
}

void KelpAssetTablePicker::handOver(const std::vector<KelpAsset*>& items)
{
    QVariantList info;
    // One map per item, holding the photo media type and the asset URL, in the given order;
    // nothing is sent without a picker.
    for (KelpAsset* a : items)
        info << QVariantMap{{kPickerMediaType, kPickerMediaTypePhoto}, {kPickerReferenceURL, a->asset().url}};
    if (parent_)
        parent_->selectedAssets(info);
}
