/*
 * Maps the natural-size rectangle through the preferred transform, so a quarter-turned 1920×1080
 * track reports 1080×1920.
 */
#include "platform/media/AssetTrack.h"

#include <cmath>

namespace media {

QSizeF AssetTrack::displaySize() const
{
    QRectF r = transform_.mapRect(QRectF(QPointF(0, 0), naturalSize_));
    return QSizeF(std::fabs(r.width()), std::fabs(r.height()));
}

} // namespace media
