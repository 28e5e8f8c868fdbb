#pragma once
// Engine-internal: converts pictures between pixel formats and sizes with swscale,
// keeping the source's colour matrix and range, and reusing its context and output.
#include "platform/media/AffineTransform.h"
#include "platform/media/FFUtil.h"

#include <QImage>

namespace media::ff {

class Scaler {
public:
    // Pictures for the screen: scaled bilinear, at about half the cost of the bicubic that
    // pictures to keep get, with no difference to see at the size they are shown.
    void setForScreen(bool on) { forScreen_ = on; }
    // Converts `src` into `dst` (allocated or reallocated when its format/size differ).
    bool convert(const AVFrame* src, AVFrame* dst, AVPixelFormat dstFormat, int dstW, int dstH);
    // Into a QImage of Format_RGB32 (BGRA in memory), reused when the size matches.
    bool toImage(const AVFrame* src, QImage* image, int dstW = 0, int dstH = 0);
    // From a Format_RGB32/ARGB32 image into a frame of the given format and size.
    bool fromImage(const QImage& image, AVFrame* dst, AVPixelFormat dstFormat, int dstW, int dstH);

private:
    bool prepare(AVPixelFormat sf, int sw, int sh, int srcSpace, int srcRange,
                 AVPixelFormat df, int dw, int dh, int dstSpace, int dstRange);
    SwsPtr ctx_;
    bool forScreen_ = false;
};

// (Re)allocates a frame's buffers for a format and size unless they already match and
// are not shared; returns false on allocation failure.
bool ensureFrame(AVFrame* f, AVPixelFormat fmt, int w, int h);

// `src` scaled into a YUV 4:2:0 picture of w x h pixels of aspect `sar` (unknown: square),
// as large as it fits there at its own shown aspect, centred, with black bars where it
// does not reach; times and properties as src's. `scaled` holds the scaled picture.
bool fitPicture(const AVFrame* src, AVFrame* dst, int w, int h, AVRational sar, Scaler& scaler, AVFrame* scaled);

// A still picture of a frame: turned by the quarter turns and mirrors of `turn` (its
// translation only brings the picture back into view) and fitted into `maxSize` keeping
// the aspect, never enlarged (an invalid size keeps the frame's). Null on failure.
QImage stillImage(const AVFrame* f, Scaler& scaler, const AffineTransform& turn, const QSize& maxSize);
// How much wider than tall a pixel of the frame is shown (1 for square pixels).
double pixelAspect(const AVFrame* f);

} // namespace media::ff
