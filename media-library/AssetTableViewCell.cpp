/*
 * Draws one grid row. The cell owns n_ AssetThumbView children, placed by frameOfAssetView, each
 * loading its thumbnail asynchronously and drawing an overlay when selected. setAssets fills the
 * first views and hides the rest, and a change of size or count rebuilds the views and reapplies
 * the stored assets. A tap travels from a view to tapAssetAtIndex, which asks the delegate before
 * selecting and reports every change; the select and deselect calls only redraw.
 */
#include "media-library/AssetTableViewCell.h"

#include "platform/library/ThumbnailService.h"
#include "platform/ui/View.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

// One thumbnail; tag_ is its 1-based position in the row.
class AssetThumbView : public ui::View {
public:
    AssetThumbView(AssetTableViewCell* cell, int tag) : ui::View(cell->contentView()), cell_(cell), tag_(tag) {}
    void show(const lib::PhotoAsset& a, const QSize& size)
    {
        path_ = a.filePath;
        image_ = QImage();
        // The path is compared when the image arrives, so a late result for an asset this view no
        // longer shows is dropped. The QPointer covers a view destroyed first.
        QPointer<AssetThumbView> self(this);
        const QString path = path_;
        // Requested in device pixels: 100x100 at a ratio of 2 asks for 200x200.
        lib::ThumbnailService::shared().request(path, size * devicePixelRatioF(), this, [self, path](const QImage& img) {
            if (self && self->path_ == path) {
                self->image_ = img;
                self->update();
            }
        });
    }
    bool selected = false;
    bool allowsMultipleSelection = false;

protected:
    // tag_ is 1-based, so the cell receives a 0-based index.
    void mousePressEvent(QMouseEvent*) override { cell_->tapAssetAtIndex(tag_ - 1); }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        // The grey fill stays visible until the image has loaded.
        p.fillRect(rect(), QColor(230, 230, 230));
        if (!image_.isNull()) {
            ui::drawImage(p, rect(), image_, ui::ContentMode::ScaleAspectFill);
        }
        if (selected) {
            p.fillRect(rect(), QColor(255, 255, 255, 100));
            p.setPen(QPen(QColor(0, 122, 255), 3));
            p.drawRect(rect().adjusted(1, 1, -2, -2));
            if (allowsMultipleSelection) {
                // A check mark: the choice adds up with others.
                p.setRenderHint(QPainter::Antialiasing);
                // A 22-point circle set 4 points in from the bottom-right corner.
                const QRectF badge(width() - 26, height() - 26, 22, 22);
                p.setBrush(QColor(0, 122, 255));
                p.setPen(QPen(Qt::white, 1.5));
                p.drawEllipse(badge);
                p.setPen(QPen(Qt::white, 2));
                p.drawPolyline(QPolygonF({badge.topLeft() + QPointF(6, 11), badge.topLeft() + QPointF(10, 15),
                                          badge.topLeft() + QPointF(16, 7)}));
            }
        }
    }

private:
    AssetTableViewCell* cell_;
    int tag_;
    QString path_;
    QImage image_;
};

AssetTableViewCell::AssetTableViewCell(const QString& reuseIdentifier, const QSizeF& imageSize, int numberOfAssets,
                                       double margin)
    : ui::TableViewCell(ui::CellStyle::Default, reuseIdentifier), size_(imageSize), n_(numberOfAssets), margin_(margin)
{
    setSelectionStyle(ui::CellSelectionStyle::None);
    addAssetViews();
}

void AssetTableViewCell::addAssetViews()
{
    // Old views are deleted first; new ones take multiple_ and start unselected.
    for (auto* v : views_)
        delete v;
    views_.clear();
    for (int i = 0; i < n_; ++i) {
        auto* v = new AssetThumbView(this, i + 1);
        v->setGeometry(frameOfAssetView(i));
        v->setAutoresizingMask(ui::AutoresizingNone);
        v->allowsMultipleSelection = multiple_;
        v->setVisible(true);
        views_.push_back(v);
    }
}

QRect AssetTableViewCell::frameOfAssetView(int i) const
{
    // x = margin + i * (width + margin): with margin 5 and width 100, the views sit at x = 5, 110
    // and 215, all at y = margin.
    return QRectF(margin_ + i * (size_.width() + margin_), margin_, size_.width(), size_.height()).toRect();
}

void AssetTableViewCell::setAssets(const std::vector<lib::PhotoAsset>& assets)
{
    assets_ = assets;
    for (int i = 0; i < int(views_.size()); ++i) {
        views_[i]->selected = false;
        // Views past the end of a short last row are hidden. Overlays are reset here, and the
        // caller reapplies them.
        views_[i]->setHidden(i >= int(assets_.size()));
        if (i < int(assets_.size()))
            views_[i]->show(assets_[i], size_.toSize());
        views_[i]->update();
    }
}

void AssetTableViewCell::setNumberOfAssets(int n)
{
    if (n == n_)
        return;
    n_ = n;
    addAssetViews();
    // The stored assets are put back into the newly built views.
    setAssets(assets_);
}

void AssetTableViewCell::setMargin(double m)
{
    if (m == margin_)
        return;
    margin_ = m;
    // A margin change only moves the existing views; nothing is rebuilt.
    for (int i = 0; i < int(views_.size()); ++i)
        views_[i]->setGeometry(frameOfAssetView(i));
}

void AssetTableViewCell::setImageSize(const QSizeF& s)
{
    if (s == size_)
        return;
    size_ = s;
    addAssetViews();
    setAssets(assets_);
}

void AssetTableViewCell::setAllowsMultipleSelection(bool on)
{
    multiple_ = on;
    for (auto* v : views_) {
        v->allowsMultipleSelection = on;
        v->update();
    }
}

void AssetTableViewCell::selectAllAssets()
{
    // Hidden views, with no asset behind them, are skipped.
    for (int i = 0; i < int(views_.size()); ++i)
        if (!views_[i]->isHidden())
            selectAssetAtIndex(i);
}

void AssetTableViewCell::deselectAllAssets()
{
    for (int i = 0; i < int(views_.size()); ++i)
        if (!views_[i]->isHidden())
            deselectAssetAtIndex(i);
}

void AssetTableViewCell::selectAssetAtIndex(int index)
{
    if (index >= 0 && index < int(views_.size())) {
        views_[index]->selected = true;
        views_[index]->update();
    }
}

void AssetTableViewCell::deselectAssetAtIndex(int index)
{
    if (index >= 0 && index < int(views_.size())) {
        views_[index]->selected = false;
        views_[index]->update();
    }
}

bool AssetTableViewCell::isAssetSelectedAtIndex(int index) const
{
    return index >= 0 && index < int(views_.size()) && views_[index]->selected;
}

void AssetTableViewCell::tapAssetAtIndex(int index)
{
    // Taps past the last asset, on hidden views, are ignored.
    if (index < 0 || index >= int(assets_.size()))
        return;
    const bool now = !views_[index]->selected;
    // Only selecting asks the delegate; deselecting always goes ahead, and with no delegate
    // everything is allowed.
    if (now && delegate_.get() && !delegate_->assetCell_canSelectAssetAtIndex(this, index))
        return;
    views_[index]->selected = now;
    views_[index]->update();
    if (auto* d = delegate_.get())
        d->assetCell_didChangeAssetSelectionState_atIndex(this, now, index);
}
