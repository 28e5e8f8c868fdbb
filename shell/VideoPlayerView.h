#pragma once
#include "platform/ui/View.h"

#include <QPointer>
#include <QVideoFrame>

class QMediaPlayer;
class QVideoSink;

// The surface of a video player: it paints the player's frames with a fill mode. The
// fill modes keep the phone's names ("AVLayerVideoGravityResizeAspect", ...).
class VideoPlayerView : public ui::View {
    Q_OBJECT
public:
    explicit VideoPlayerView(QWidget* parent = nullptr);

    QMediaPlayer* player() const;
    void setPlayer(QMediaPlayer* player);
    void setVideoFillMode(const QString& mode);
    ui::ContentMode contentMode() const { return mode_; }
    QVideoSink* videoSink() const { return sink_; }
    // The last frame shown (null before the first).
    QImage currentFrame() const { return frame_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QPointer<QMediaPlayer> player_;
    QVideoSink* sink_;
    QImage frame_;
    ui::ContentMode mode_ = ui::ContentMode::ScaleAspectFit;
};
