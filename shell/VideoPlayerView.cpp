/*
 * Maps the phone's video gravity names onto the surface's content modes. Any name it does not
 * recognise, the plain aspect one included, gives aspect fit.
 */
#include "shell/VideoPlayerView.h"

VideoPlayerView::VideoPlayerView(QWidget* parent) : ui::VideoSurface(parent) {}

void VideoPlayerView::setVideoFillMode(const QString& mode)
{
    if (mode == QLatin1String("AVLayerVideoGravityResizeAspectFill"))
        setContentMode(ui::ContentMode::ScaleAspectFill);
    else if (mode == QLatin1String("AVLayerVideoGravityResize"))
        setContentMode(ui::ContentMode::ScaleToFill);
    else
        setContentMode(ui::ContentMode::ScaleAspectFit);
}
