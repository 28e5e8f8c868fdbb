#include "platform/ui/VideoSurface.h"

#include <QPaintEvent>
#include <QPainter>

#include <cmath>

namespace ui {

VideoSurface::VideoSurface(QWidget* parent) : View(parent)
{
    setBackgroundColor(Qt::black);
    // Every pixel it covers is painted (the picture, its bars in the background colour):
    // nothing under it is painted again with each picture.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

VideoSurface::~VideoSurface()
{
    if (player_ && player_->videoOutput() == this)
        player_->setVideoOutput(nullptr);
}

void VideoSurface::setPlayer(media::Player* player)
{
    if (player == player_)
        return;
    if (player_ && player_->videoOutput() == this)
        player_->setVideoOutput(nullptr);
    player_ = player;
    image_ = QImage();
    imageTime_ = media::Time::invalid();
    if (player_)
        player_->setVideoOutput(this);
    update();
}

void VideoSurface::setContentMode(ContentMode mode)
{
    mode_ = mode;
    update();
}

media::VideoOutput::Request VideoSurface::pictureRequest() const
{
    // A surface not laid out yet still gets pictures (at the video's own size) so that
    // it has one to show when it appears.
    QSize box = size() * devicePixelRatioF();
    if (box.width() < 16 || box.height() < 16)
        box = QSize(4096, 4096);
    Request r;
    r.box = box;
    r.cover = mode_ == ContentMode::ScaleAspectFill;
    return r;
}

QRect VideoSurface::pictureRect() const
{
    return image_.isNull() ? QRect() : imageRect(rect(), image_, mode_).toAlignedRect() & rect();
}

void VideoSurface::presentPicture(const QImage& picture, const media::Time& time)
{
    const QRect was = pictureRect();
    image_ = picture;
    image_.setDevicePixelRatio(1.0);
    imageTime_ = time;
    // A picture in the place of the last one repaints only that place: at twice the pixel
    // density the rest of the window would cost as much again to paint and to send.
    const QRect now = pictureRect();
    update(now == was ? now : rect());
}

void VideoSurface::clearPicture()
{
    image_ = QImage();
    imageTime_ = media::Time::invalid();
    update();
}

void VideoSurface::paintEvent(QPaintEvent* e)
{
    QPainter p(this);
    // The background where the picture does not cover every pixel.
    QRegion bars = e->region();
    if (!image_.isNull()) {
        const QRectF r = imageRect(rect(), image_, mode_);
        const QPoint from(int(std::ceil(r.left())), int(std::ceil(r.top())));
        bars -= QRect(from, QPoint(int(std::floor(r.right())) - 1, int(std::floor(r.bottom())) - 1));
    }
    if (!bars.isEmpty()) {
        p.setClipRegion(bars);
        paintBackground(p);
        p.setClipping(false);
    }
    drawImage(p, rect(), image_, mode_);
}

} // namespace ui
