// KelpAssetTablePicker is the screenshot picker's grid of one album.
#pragma once
#include "platform/foundation/Job.h"
#include "platform/library/PhotoLibrary.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

#include <QPointer>

#include <memory>
#include <vector>

class KelpImagePickerController;
class KelpAssetTablePicker;

// One library picture in the grid: its chosen flag and its order number (1, 2, ... in
// the order of choice; 0 while not chosen). Choosing goes through the grid, which asks
// the picker whether one more may be chosen. Main thread.
class KelpAsset {
public:
    KelpAsset(lib::PhotoAsset asset, KelpAssetTablePicker* parent) : asset_(std::move(asset)), parent_(parent) {}
    const lib::PhotoAsset& asset() const { return asset_; }
    bool selected() const { return selected_; }
    int order() const { return order_; }
    void setOrder(int n) { order_ = n; }
    // A tap: asks the grid, then changes the flag and tells the grid.
    void setSelected(bool selected);
    // The grid it asks; wrappers made by a scan get it on the main thread.
    void setParentGrid(KelpAssetTablePicker* p) { parent_ = p; }
    // Un-chooses without asking (the grid's single selection).
    void clearSelection() { selected_ = false; order_ = 0; }

private:
    lib::PhotoAsset asset_;
    QPointer<KelpAssetTablePicker> parent_;
    bool selected_ = false;
    int order_ = 0;
};
using KelpAssetRef = std::shared_ptr<KelpAsset>;

// Leaves items out of a grid: asked once per item while the album is scanned, on the
// scanning thread.
class KelpAssetPickerFilterDelegate {
public:
    virtual ~KelpAssetPickerFilterDelegate() = default;
    virtual bool assetTablePicker_isAssetFilteredOut(KelpAssetTablePicker* picker, KelpAsset* item) = 0;
};

// The screenshots of one album (PNG pictures without EXIF data, told apart by their
// headers, never decoded), in rows of `columns` thumbnails, chosen in any number up to
// the picker's maximum and numbered in the order of choice; "Done" hands them back in
// that order. The album is scanned on the work pool; the list the table reads changes on
// the main thread only.
class KelpAssetTablePicker : public ui::ViewController,
                             public ui::TableViewDataSource,
                             public ui::TableViewDelegate {
    Q_OBJECT
public:
    explicit KelpAssetTablePicker(const lib::PhotoAlbum& album, QObject* parent = nullptr);
    ~KelpAssetTablePicker() override;
    void setParentPicker(KelpImagePickerController* p) { parent_ = p; }
    KelpImagePickerController* parentPicker() const { return parent_; }

    // The album's pictures that count as screenshots (any thread: reads headers only).
    static std::vector<lib::PhotoAsset> screenshotsOf(const lib::PhotoAlbum& album);
    // 8 on a tablet, 4 otherwise.
    static int defaultColumns();

    void loadView() override;
    void viewWillDisappear(bool animated) override;
    void didRotateFromInterfaceOrientation();

    int tableView_numberOfRowsInSection(ui::TableView*, int) override;
    ui::TableViewCell* tableView_cellForRowAtIndexPath(ui::TableView* tableView, const ui::IndexPath& ip) override;
    double tableView_heightForRowAtIndexPath(ui::TableView*, const ui::IndexPath&) override { return 79; }

    // The items of row r: from r * columns, at most `columns`.
    std::vector<KelpAssetRef> assetsForIndexPath(const ui::IndexPath& ip) const;

    // From the items.
    bool shouldSelectAsset(KelpAsset* item);
    void assetSelected(KelpAsset* item);
    bool shouldDeselectAsset(KelpAsset* item);
    void assetDeselected(KelpAsset* item);
    void doneAction();
    int totalSelectedAssets() const;

    const std::vector<KelpAssetRef>& kelpAssets() const { return kelpAssets_; }
    int columns() const { return columns_; }
    void setColumns(int n) { columns_ = n; }
    bool singleSelection() const { return singleSelection_; }
    void setSingleSelection(bool v) { singleSelection_ = v; }
    bool immediateReturn() const { return immediateReturn_; }
    void setImmediateReturn(bool v) { immediateReturn_ = v; }
    // Held weakly; read by the scan on its own thread.
    std::shared_ptr<KelpAssetPickerFilterDelegate> assetPickerFilterDelegate() const { return filter_.lock(); }
    void setAssetPickerFilterDelegate(const std::shared_ptr<KelpAssetPickerFilterDelegate>& f) { filter_ = f; }
    ui::Label* selectedAssetsLabel() const { return selectedAssetsLabel_; }
    void setSelectedAssetsLabel(ui::Label* l) { selectedAssetsLabel_ = l; }
    bool isLoading() const { return loading_; }
    ui::TableView* tableView() const { return table_; }

private:
    void preparePhotos();
    // Puts a scan's result in place; items seen before keep their wrappers (and so their
    // choice), and the numbers of chosen items that left the album are given back.
    void takeScan(std::vector<KelpAssetRef> found);
    void handOver(const std::vector<KelpAsset*>& items);
    // The one item to the picker on the next run-loop turn (immediate return).
    void handOverLater(KelpAsset* item);
    void reloadRowsOf(const std::vector<KelpAsset*>& items);
    lib::PhotoAlbum album_;
    QPointer<KelpImagePickerController> parent_;
    QPointer<ui::TableView> table_;
    std::vector<KelpAssetRef> kelpAssets_;
    int columns_ = 0;
    bool singleSelection_ = false;
    bool immediateReturn_ = false;
    bool loading_ = false;
    bool observing_ = false;
    int scanGeneration_ = 0;
    std::shared_ptr<fnd::Job> scan_;
    std::weak_ptr<KelpAssetPickerFilterDelegate> filter_;
    QPointer<ui::Label> selectedAssetsLabel_;
};
