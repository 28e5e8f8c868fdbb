#pragma once
#include "platform/foundation/Error.h"
#include "platform/foundation/Job.h"
#include "platform/media/OverlayExport.h"

#include <QPointF>
#include <QRectF>
#include <QString>
#include <QTransform>
#include <QVariantMap>

#include <cstdint>

// Lays an animated GIF over a stretch of a video: the sticker's frames, fitted into its
// bounds and placed on the video's canvas, become the layer of an overlay export.
class GifOverlay {
public:
    // Where the sticker sits, in points of a canvas of the video's natural size divided
    // by the screen scale: its bounds (the size counts), its centre and its transform
    // about the centre (a rotation).
    struct Placement {
        QRectF bounds;
        QPointF center;
        QTransform transform;
        // From {"bounds", "center", "transform"}; a missing transform is the identity.
        static Placement fromAttributes(const QVariantMap& attributes);
    };

    // How GIF frames follow video frames: each GIF frame stays for `repeat` video frames
    // and the GIF starts over after its last frame, counted from the video's first frame.
    struct Timing {
        int gifRate = 1;     // GIF frames per second, truncated, at least 1
        int videoRate = 1;   // the video's frame rate, rounded, at least 1
        int repeat = 1;
        int frameCount = 0;  // GIF frames
        static Timing make(int gifFrames, double totalDelaySeconds, double nominalVideoRate);
    };

    using Options = media::OverlayExport::Options;

    // Writes `output` (which must not exist; written under a scratch name and published
    // whole). from <= t <= to selects the frames that get the sticker. Progress in frames
    // through ctx; a cancel stops it and leaves nothing.
    static fnd::ErrorRef render(const QString& gifPath, const QString& video, double from, double to,
                                const Placement& placement, const QString& output, const Options& options,
                                fnd::JobContext& ctx);
};
