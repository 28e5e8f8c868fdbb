/*
 * A grid cell that stacks a GIF view and a translucent blue cover, both filling the content view.
 * configWithFile shows an item's GIF stopped. check and uncheck toggle the cover, and playGif and
 * pauseGif toggle playback.
 */
#include "video-maker/GifCell.h"

#include "shell/Utils.h"

GifCell::GifCell(const QString& reuseIdentifier, QWidget* parent) : ui::CollectionViewCell(reuseIdentifier, parent)
{
    gifView_ = new AnimatedGifView(contentView());
    selectedView_ = new ui::View(contentView());
    // Styling runs once, after both subviews exist.
    awakeFromNib();
}

void GifCell::awakeFromNib()
{
    contentView()->setBackgroundColor(Qt::darkGray);
    gifView_->setContentMode(ui::ContentMode::ScaleAspectFit);
    gifView_->setUserInteractionEnabled(false);
    selectedView_->hide();
    selectedView_->setUserInteractionEnabled(false);
    selectedView_->setBackgroundColor(Utils::colorWithRGBHex_andAlpha(0x0C9AD6, 0.4f));
}

void GifCell::layoutSubviews()
{
    ui::CollectionViewCell::layoutSubviews();
    // selectedView_ was created after gifView_, so it stacks above it.
    gifView_->setGeometry(contentView()->rect());
    selectedView_->setGeometry(contentView()->rect());
}

void GifCell::configWithFile(const GifItemRef& item)
{
    gifItem_ = item;
    gifView_->setAnimatedImage(item ? item->gifData() : nullptr);
    // setAnimatedImage keeps a playing view playing, so a reused cell would animate without this
    // stop.
    gifView_->stopAnimating();
}

void GifCell::check() { selectedView_->show(); }
void GifCell::uncheck() { selectedView_->hide(); }
void GifCell::playGif() { gifView_->startAnimating(); }
void GifCell::pauseGif() { gifView_->stopAnimating(); }
