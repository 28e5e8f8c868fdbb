#include "shell/VideoPlayerView.h"

#include <QMediaPlayer>
#include <QPainter>
#include <QVideoSink>

VideoPlayerView::VideoPlayerView(QWidget* parent) : ui::View(parent), sink_(new QVideoSink(this))
{
    setBackgroundColor(Qt::black);
    connect(sink_, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame& f) {
        frame_ = f.toImage();
        update();
    });
}

QMediaPlayer* VideoPlayerView::player() const { return player_; }

void VideoPlayerView::setPlayer(QMediaPlayer* player)
{
    if (player_ && player_ != player && player_->videoSink() == sink_)
        player_->setVideoSink(nullptr);
    player_ = player;
    frame_ = QImage();
    if (player)
        player->setVideoSink(sink_);
    update();
}

void VideoPlayerView::setVideoFillMode(const QString& mode)
{
    if (mode == QLatin1String("AVLayerVideoGravityResizeAspectFill"))
        mode_ = ui::ContentMode::ScaleAspectFill;
    else if (mode == QLatin1String("AVLayerVideoGravityResize"))
        mode_ = ui::ContentMode::ScaleToFill;
    else
        mode_ = ui::ContentMode::ScaleAspectFit;
    update();
}

void VideoPlayerView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paintBackground(p);
    ui::drawImage(p, rect(), frame_, mode_);
}
