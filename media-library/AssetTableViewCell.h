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
    void setAllowsMultipleSelection(bool on) { multiple_ = on; }
    bool allowsMultipleSelection() const { return multiple_; }
    int numberOfAssets() const { return n_; }
    double margin() const { return margin_; }
    QSizeF imageSize() const { return size_; }

    void selectAssetAtIndex(int index);
    void deselectAssetAtIndex(int index);
    bool isAssetSelectedAtIndex(int index) const;
    // A tap on thumbnail `index`: toggles it as the asset view would.
    void tapAssetAtIndex(int index);
    QRect frameOfAssetView(int index) const;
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
