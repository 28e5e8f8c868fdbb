#pragma once
#include "platform/library/PhotoLibrary.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/WeakRef.h"

#include <QSizeF>

#include <vector>

class AssetTableViewCell;

class AssetTableViewCellDelegate {
public:
    virtual ~AssetTableViewCellDelegate() = default;
    virtual bool assetCell_canSelectAssetAtIndex(AssetTableViewCell* cell, int index) = 0;
    virtual void assetCell_didChangeAssetSelectionState_atIndex(AssetTableViewCell* cell, bool selected, int index) = 0;
};

// One row of the album grid: `numberOfAssets` thumbnails `margin` apart, each selectable
// (asking the delegate first) with an overlay when chosen. Main thread.
class AssetTableViewCell : public ui::TableViewCell {
    Q_OBJECT
public:
    AssetTableViewCell(const QString& reuseIdentifier, const QSizeF& imageSize, int numberOfAssets, double margin);
    AssetTableViewCellDelegate* delegate() const { return delegate_.get(); }
    void setDelegate(AssetTableViewCellDelegate* d) { delegate_ = d; }
    void setAssets(const std::vector<lib::PhotoAsset>& assets);
    const std::vector<lib::PhotoAsset>& assets() const { return assets_; }
    void setAllowsMultipleSelection(bool on);
    bool allowsMultipleSelection() const { return multiple_; }
    // Changing the row's shape lays its asset views out again (a reused cell on a view of
    // another width).
    int numberOfAssets() const { return n_; }
    void setNumberOfAssets(int n);
    double margin() const { return margin_; }
    void setMargin(double m);
    QSizeF imageSize() const { return size_; }
    void setImageSize(const QSizeF& s);

    // These change the overlays only; the delegate hears of taps alone.
    void selectAssetAtIndex(int index);
    void deselectAssetAtIndex(int index);
    void selectAllAssets();
    void deselectAllAssets();
    bool isAssetSelectedAtIndex(int index) const;
    // A tap on thumbnail `index`: toggles it as the asset view would.
    void tapAssetAtIndex(int index);
    QRect frameOfAssetView(int index) const;
    // The row the cell was last configured for (read when the table does not hold it).
    int row = -1;

private:
    void addAssetViews();
    ui::WeakRef<AssetTableViewCellDelegate> delegate_;
    std::vector<lib::PhotoAsset> assets_;
    QSizeF size_;
    int n_ = 0;
    double margin_ = 0;
    bool multiple_ = false;
    std::vector<class AssetThumbView*> views_;
};
