#pragma once
#include "platform/foundation/Error.h"
#include "platform/foundation/Job.h"

#include <QPointF>
#include <QRectF>
#include <QString>
#include <QTransform>
#include <QVariantMap>

#include <cstdint>

// Lays an animated GIF over a stretch of a video in one pass: each frame is decoded, the
// sticker is painted over it with QPainter while the frame's time lies in the stretch,
// and the frame is encoded at once with its own timestamp; the source's sound is copied
// as stored. Only the frame being worked on is held, so memory does not grow with the
// video.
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
    // and the GIF starts over every `cycle` frames, counted from the video's first frame.
    struct Timing {
        int gifRate = 1;     // GIF frames per second, truncated, at least 1
        int videoRate = 1;   // the video's frame rate, rounded, at least 1
        int repeat = 1;
        int frameCount = 0;  // GIF frames
        int64_t cycle() const { return int64_t(repeat) * frameCount; }
        // The GIF frame shown on video frame i (0-based in the whole video).
        int gifFrameFor(int64_t i) const;
        static Timing make(int gifFrames, double totalDelaySeconds, double nominalVideoRate);
    };

    struct Options {
        int crf = 18;                     // as the highest-quality export
        QString preset = QStringLiteral("fast");
        int threads = 0;                  // encoder threads; 0: automatic
        int decoderThreads = 0;           // 0: automatic
    };

    // Writes `output` (which must not exist; written under a scratch name and published
    // whole). from <= t <= to selects the frames that get the sticker. Progress in frames
    // through ctx; a cancel stops it and leaves nothing.
    static fnd::ErrorRef render(const QString& gifPath, const QString& video, double from, double to,
                                const Placement& placement, const QString& output, const Options& options,
                                fnd::JobContext& ctx);
};
