#include "platform/ui/VideoSurface.h"

#include <QPainter>

namespace ui {

VideoSurface::VideoSurface(QWidget* parent) : View(parent) { setBackgroundColor(Qt::black); }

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

void VideoSurface::presentPicture(const QImage& picture, const media::Time& time)
{
    image_ = picture;
    image_.setDevicePixelRatio(1.0);
    imageTime_ = time;
    update();
}

void VideoSurface::clearPicture()
{
    image_ = QImage();
    imageTime_ = media::Time::invalid();
    update();
}

void VideoSurface::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paintBackground(p);
    drawImage(p, rect(), image_, mode_);
}

} // namespace ui
