#pragma once
#include "platform/ui/VideoSurface.h"

// The surface of a video player: it paints the player's pictures with a fill mode. The
// fill modes keep the phone's names ("AVLayerVideoGravityResizeAspect", ...).
class VideoPlayerView : public ui::VideoSurface {
    Q_OBJECT
public:
    explicit VideoPlayerView(QWidget* parent = nullptr);

    void setVideoFillMode(const QString& mode);
    // The last picture shown (null before the first).
    QImage currentFrame() const { return currentImage(); }
};
