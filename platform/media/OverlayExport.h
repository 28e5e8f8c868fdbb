#pragma once
#include "platform/foundation/Error.h"
#include "platform/foundation/Job.h"
#include "platform/media/Asset.h"

#include <QImage>
#include <QRectF>
#include <QString>
#include <QTransform>

#include <cstdint>
#include <vector>

namespace media {

// Lays a sequence of pictures over a stretch of a video in one pass: each frame is
// decoded, the layer's picture is painted over it while the frame's time lies in the
// stretch, and the frame is encoded at once with its own timestamp; the source's sound
// is copied as stored. Only the frame being worked on is held, so memory does not grow
// with the video.
class OverlayExport {
public:
    struct Layer {
        // Premultiplied ARGB. Picture k shows on frames [k, k + 1) * framesPerPicture and
        // the sequence starts over after the last, counted from the video's first frame.
        std::vector<QImage> pictures;
        int framesPerPicture = 1;
        // Where a picture is drawn (stretched to it), mapped by `transform` into the shown
        // picture's pixels (anamorphic pixels widened).
        QRectF rect;
        QTransform transform;
        // Seconds from the video's first frame; frames with from <= t <= to get the layer.
        double from = 0;
        double to = 0;
        // The picture shown on video frame i (0-based in the whole video).
        int pictureFor(int64_t i) const;
    };

    struct Options {
        int crf = 18;                     // as the highest-quality export
        QString preset = QStringLiteral("fast");
        int threads = 0;                  // encoder threads; 0: automatic
        int decoderThreads = 0;           // 0: automatic
    };

    // Writes `output` (which must not exist; written under a scratch name and published
    // whole) at the video's shown size, keeping its frame times. Progress in frames
    // through ctx; a cancel stops it and leaves nothing.
    static fnd::ErrorRef run(const AssetRef& video, const Layer& layer, const QString& output, const Options& options,
                             fnd::JobContext& ctx);
};

} // namespace media
