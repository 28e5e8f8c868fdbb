#pragma once
#include "platform/ui/CollectionView.h"
#include "video-maker/GifItem.h"

// The sticker chooser's grid cell (reuse identifier "GifCellId"): the sticker playing or
// standing still, and a blue cover over the chosen one.
class GifCell : public ui::CollectionViewCell {
    Q_OBJECT
public:
    static inline const QString kReuseIdentifier = QStringLiteral("GifCellId");
    explicit GifCell(const QString& reuseIdentifier = kReuseIdentifier, QWidget* parent = nullptr);

    GifItemRef gifItem() const { return gifItem_; }
    AnimatedGifView* gifView() const { return gifView_; }
    ui::View* selectedView() const { return selectedView_; }

    void awakeFromNib();
    // Shows the item's GIF, stopped.
    void configWithFile(const GifItemRef& item);
    void check();
    void uncheck();
    void playGif();
    void pauseGif();
    void layoutSubviews() override;

private:
    GifItemRef gifItem_;
    AnimatedGifView* gifView_ = nullptr;
    ui::View* selectedView_ = nullptr;
};
