/*
 * Plays a GIF with a single-shot timer: schedule arms it for the current frame's delay, and
 * advance steps the index in a loop, repaints, emits frameChanged and re-arms it. playing_ gates
 * schedule, so a new image keeps the play state. Painting draws currentFrame through the content
 * mode.
 */
#include "video-maker/AnimatedGifView.h"

#include <QPainter>

AnimatedGifView::AnimatedGifView(QWidget* parent) : ui::View(parent)
{
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &AnimatedGifView::advance);
}

void AnimatedGifView::setAnimatedImage(GifImageRef gif)
{
    gif_ = std::move(gif);
    index_ = 0;
    timer_.stop();
    schedule();
    update();
    emit frameChanged();
}

void AnimatedGifView::startAnimating()
{
    playing_ = true;
    schedule();
}

void AnimatedGifView::stopAnimating()
{
    playing_ = false;
    timer_.stop();
}

QImage AnimatedGifView::currentFrame() const
{
    if (!gif_ || !gif_->isValid())
        return {};
    // Clamped so the index never reads past the last frame.
    return gif_->frame(std::min(index_, gif_->frameCount() - 1));
}

void AnimatedGifView::setContentMode(ui::ContentMode m)
{
    mode_ = m;
    update();
}

void AnimatedGifView::schedule()
{
    // An active timer is left running, so startAnimating while playing does not restart the
    // current frame's wait.
    if (!playing_ || !gif_ || gif_->frameCount() < 2 || timer_.isActive())
        return;
    // The delay is in seconds: 0.1 becomes a 100 ms wait.
    timer_.start(int(gif_->delay(index_) * 1000));
}

void AnimatedGifView::advance()
{
    if (!gif_ || gif_->frameCount() == 0)
        return;
    // Wraps to 0 after the last frame: with 4 frames, 3 goes to 0.
    index_ = (index_ + 1) % gif_->frameCount();
    update();
    emit frameChanged();
    schedule();
}

void AnimatedGifView::paintEvent(QPaintEvent* e)
{
    ui::View::paintEvent(e);
    const QImage img = currentFrame();
    if (img.isNull())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    ui::drawImage(p, rect(), img, mode_);
}
