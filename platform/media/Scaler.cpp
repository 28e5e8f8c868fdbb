/*
 * Converts decoded frames between pixel formats and sizes through one cached swscale context:
 * convert goes frame to frame, toImage goes frame to a padded RGB32 QImage, and fromImage goes
 * QImage to frame. All three set that context up through prepare. ensureFrame keeps output buffers
 * across calls while their format and size match and nobody else holds them. fitPicture
 * letterboxes a picture into a black YUV 4:2:0 box by way of convert. stillImage builds a turned,
 * size-limited preview through toImage.
 */
#include "platform/media/Scaler.h"

#include <algorithm>
#include <cmath>

namespace media::ff {

bool ensureFrame(AVFrame* f, AVPixelFormat fmt, int w, int h)
{
    // Reused when nobody else holds it; otherwise replaced (not copied: it is overwritten).
    if (f->format == fmt && f->width == w && f->height == h && f->buf[0] && av_frame_is_writable(f))
        return true;
    // av_frame_unref resets every field, so the tags a caller put on the frame beforehand are
    // saved here and restored. convert and fitPicture set color_range before the call and expect
    // it to survive the reallocation.
    auto space = f->colorspace;
    auto range = f->color_range;
    av_frame_unref(f);
    f->format = fmt;
    f->width = w;
    f->height = h;
    f->colorspace = space;
    f->color_range = range;
    return av_frame_get_buffer(f, 0) >= 0;
}

// Gray formats have one component and RGB formats carry the RGB flag, so neither counts as YUV;
// the range code in this file treats them as full range.
static bool isYuv(AVPixelFormat f)
{
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(f);
    return d && !(d->flags & AV_PIX_FMT_FLAG_RGB) && d->nb_components >= 3;
}

// Unspecified or unknown matrices fall back to BT.601.
static int swsSpace(int avSpace)
{
    switch (avSpace) {
    case AVCOL_SPC_BT709: return SWS_CS_ITU709;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL: return SWS_CS_BT2020;
    case AVCOL_SPC_SMPTE240M: return SWS_CS_SMPTE240M;
    case AVCOL_SPC_FCC: return SWS_CS_FCC;
    default: return SWS_CS_ITU601;
    }
}

bool Scaler::prepare(AVPixelFormat sf, int sw, int sh, int srcSpace, int srcRange,
                     AVPixelFormat df, int dw, int dh, int dstSpace, int dstRange)
{
    // At an unchanged size nothing is resampled, only the format changes, so point sampling is
    // exact and cheapest.
    int flags = (sw == dw && sh == dh) ? SWS_POINT : forScreen_ ? SWS_BILINEAR : SWS_BICUBIC;
    // Exact rounding and full chroma only from RGB towards YUV (a composed picture that gets
    // encoded): towards RGB, or from YUV to YUV, they make every frame several times dearer
    // for a difference of a level or two.
    if (isYuv(df) && !isYuv(sf))
        flags |= SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT;
    // sws_getCachedContext takes the old context: it returns it as it is when the parameters
    // match, or replaces it. release() hands it over so the unique pointer does not free it a
    // second time. If it fails, ctx_ ends up empty.
    SwsContext* c = sws_getCachedContext(ctx_.release(), sw, sh, sf, dw, dh, df, flags, nullptr, nullptr, nullptr);
    ctx_.reset(c);
    if (!c)
        return false;
    const int* srcCoef = sws_getCoefficients(swsSpace(srcSpace));
    const int* dstCoef = sws_getCoefficients(swsSpace(dstSpace));
    // The matrix and range are not part of what the cache compares, so they are set on every call.
    // Brightness 0 and contrast and saturation 1 << 16 (1.0 in 16.16 fixed point) leave the
    // picture unchanged.
    sws_setColorspaceDetails(c, srcCoef, srcRange, dstCoef, dstRange, 0, 1 << 16, 1 << 16);
    return true;
}

bool Scaler::convert(const AVFrame* src, AVFrame* dst, AVPixelFormat dstFormat, int dstW, int dstH)
{
    AVPixelFormat sf = AVPixelFormat(src->format);
    // Full range when the frame is tagged JPEG, when the yuvj420p format implies it, or when the
    // format is RGB or gray.
    int srcRange = src->color_range == AVCOL_RANGE_JPEG || sf == AV_PIX_FMT_YUVJ420P || !isYuv(sf) ? 1 : 0;
    // The destination range is whatever the caller put on dst->color_range before the call; RGB
    // outputs are always full range.
    int dstRange = isYuv(dstFormat) ? (dst->color_range == AVCOL_RANGE_JPEG ? 1 : 0) : 1;
    int space = src->colorspace;
    // The same matrix is used on both sides, so only format, size and range change.
    if (!prepare(sf, src->width, src->height, space, srcRange, dstFormat, dstW, dstH, space, dstRange))
        return false;
    if (!ensureFrame(dst, dstFormat, dstW, dstH))
        return false;
    sws_scale(ctx_.get(), src->data, src->linesize, 0, src->height, dst->data, dst->linesize);
    // The tags written on the output match the range the conversion just used.
    if (isYuv(dstFormat)) {
        dst->colorspace = src->colorspace;
        dst->color_range = dstRange ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    }
    return true;
}

// swscale's vector code writes whole blocks of pixels: past the end of a row whose width
// is not a multiple of 16, and past the last row. Its pictures get rows padded to 64
// bytes and a spare row, as libav* frames have.
static qsizetype paddedStride(int w) { return (qsizetype(w) * 4 + 63) & ~qsizetype(63); }

// The picture gets h + 1 rows plus 64 spare bytes. For w = 100 the stride is 400 rounded up to 448
// bytes. The QImage frees the memory with av_free once its last copy is gone.
static QImage paddedImage(int w, int h)
{
    const qsizetype bpl = paddedStride(w);
    auto* mem = static_cast<uchar*>(av_malloc(size_t(bpl) * size_t(h + 1) + 64));
    if (!mem)
        return {};
    return QImage(mem, w, h, bpl, QImage::Format_RGB32, [](void* p) { av_free(p); }, mem);
}

bool Scaler::toImage(const AVFrame* src, QImage* image, int dstW, int dstH)
{
    if (dstW <= 0 || dstH <= 0) {
        dstW = src->width;
        dstH = src->height;
    }
    // A shared image (not detached) would see this write through its other copies. An image with
    // unpadded rows would let swscale write past its rows. Either one is replaced.
    if (image->width() != dstW || image->height() != dstH || image->format() != QImage::Format_RGB32
        || image->isDetached() == false || image->bytesPerLine() != paddedStride(dstW))
        *image = paddedImage(dstW, dstH);
    if (image->isNull())
        return false;
    AVPixelFormat sf = AVPixelFormat(src->format);
    int srcRange = src->color_range == AVCOL_RANGE_JPEG || sf == AV_PIX_FMT_YUVJ420P || !isYuv(sf) ? 1 : 0;
    // BGRA is the memory order used here for Format_RGB32, and it is written at full range.
    if (!prepare(sf, src->width, src->height, src->colorspace, srcRange, AV_PIX_FMT_BGRA, dstW, dstH,
                 src->colorspace, 1))
        return false;
    uint8_t* data[4] = {image->bits(), nullptr, nullptr, nullptr};
    int lines[4] = {int(image->bytesPerLine()), 0, 0, 0};
    sws_scale(ctx_.get(), src->data, src->linesize, 0, src->height, data, lines);
    return true;
}

bool Scaler::fromImage(const QImage& image, AVFrame* dst, AVPixelFormat dstFormat, int dstW, int dstH)
{
    // The three accepted formats share the 4-byte layout that is read below as BGRA; any other
    // format is converted first.
    QImage img = image;
    if (img.format() != QImage::Format_RGB32 && img.format() != QImage::Format_ARGB32
        && img.format() != QImage::Format_ARGB32_Premultiplied)
        img = img.convertToFormat(QImage::Format_RGB32);
    int dstRange = dst->color_range == AVCOL_RANGE_JPEG ? 1 : 0;
    int space = dst->colorspace;
    // Image pixels are full-range RGB, and the destination's own matrix is used on both sides.
    if (!prepare(AV_PIX_FMT_BGRA, img.width(), img.height(), space, 1, dstFormat, dstW, dstH, space, dstRange))
        return false;
    auto keepSpace = dst->colorspace;
    auto keepRange = dst->color_range;
    if (!ensureFrame(dst, dstFormat, dstW, dstH))
        return false;
    dst->colorspace = keepSpace;
    dst->color_range = keepRange;
    const uint8_t* data[4] = {img.constBits(), nullptr, nullptr, nullptr};
    int lines[4] = {int(img.bytesPerLine()), 0, 0, 0};
    sws_scale(ctx_.get(), data, lines, 0, img.height(), dst->data, dst->linesize);
    return true;
}

bool fitPicture(const AVFrame* src, AVFrame* dst, int w, int h, AVRational sar, Scaler& scaler, AVFrame* scaled)
{
    // 4:2:0 needs even sizes of at least 2.
    if (src->width <= 0 || src->height <= 0 || w < 2 || h < 2)
        return false;
    const double boxAspect = sar.num > 0 && sar.den > 0 ? av_q2d(sar) : 1.0;
    // The picture's shown size in the box's pixels, the largest that fits, even for chroma.
    const double shownWidth = src->width * pixelAspect(src) / boxAspect;
    const double k = std::min(w / shownWidth, double(h) / src->height);
    // Halving, rounding and doubling makes the size even; w & ~1 keeps an odd box from being
    // overrun.
    const int fw = std::clamp(int(std::lround(shownWidth * k / 2)) * 2, 2, w & ~1);
    const int fh = std::clamp(int(std::lround(src->height * k / 2)) * 2, 2, h & ~1);
    // Offsets stay even so that the chroma offsets x / 2 and y / 2 are exact. When w - fw = 6, x =
    // 2, so the left bar is 2 pixels and the right bar 4.
    const int x = (w - fw) / 4 * 2, y = (h - fh) / 4 * 2;
    // Black differs between ranges (16 or 0 for luma), so the scaled picture, the fill and the
    // output all use the source's range.
    const AVColorRange range = src->color_range == AVCOL_RANGE_JPEG ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    scaled->color_range = range;
    if (!scaler.convert(src, scaled, AV_PIX_FMT_YUV420P, fw, fh))
        return false;
    // Unreferencing first makes ensureFrame allocate fresh buffers, never ones still shared with a
    // frame handed out before.
    av_frame_unref(dst);
    if (!ensureFrame(dst, AV_PIX_FMT_YUV420P, w, h))
        return false;
    // av_image_fill_black takes ptrdiff_t line sizes, so the int ones are copied.
    ptrdiff_t lines[4] = {dst->linesize[0], dst->linesize[1], dst->linesize[2], 0};
    if (av_image_fill_black(dst->data, lines, AV_PIX_FMT_YUV420P, range, w, h) < 0)
        return false;
    uint8_t* inner[4] = {dst->data[0] + ptrdiff_t(y) * dst->linesize[0] + x,
                         dst->data[1] + ptrdiff_t(y / 2) * dst->linesize[1] + x / 2,
                         dst->data[2] + ptrdiff_t(y / 2) * dst->linesize[2] + x / 2, nullptr};
    av_image_copy(inner, dst->linesize, const_cast<const uint8_t**>(scaled->data), scaled->linesize, AV_PIX_FMT_YUV420P,
                  fw, fh);
    // av_frame_copy_props also brings the source's aspect, range and matrix, so those are set
    // again afterwards.
    av_frame_copy_props(dst, src);
    dst->sample_aspect_ratio = sar;
    dst->color_range = range;
    dst->colorspace = src->colorspace;
    return true;
}

double pixelAspect(const AVFrame* f)
{
    const AVRational sar = f->sample_aspect_ratio;
    // A zero or negative ratio (unknown) counts as square.
    return sar.num > 0 && sar.den > 0 ? av_q2d(sar) : 1.0;
}

QImage stillImage(const AVFrame* f, Scaler& scaler, const AffineTransform& turn, const QSize& maxSize)
{
    AffineTransform t = turn;
    // Only the linear part decides the turn.
    t.tx = t.ty = 0;
    const QTransform q = t.toQTransform();
    // A zero diagonal means a quarter turn, so width and height trade places.
    const bool swap = std::abs(q.m11()) < 1e-6 && std::abs(q.m22()) < 1e-6;
    // The picture is brought to its final size as it is converted: a small still then
    // costs a small conversion, not a full-size one and a second scaling pass.
    // Anamorphic pixels are shown at their aspect: the width follows it.
    const int w = std::max(1, int(std::lround(f->width * pixelAspect(f))));
    // A 1920x1080 frame turned 90 degrees with maxSize 320x320 shows as 1080x1920 and fits as
    // 180x320. It is scaled to 320x180 before being turned, since turning comes after conversion.
    const QSize shown = swap ? QSize(f->height, w) : QSize(w, f->height);
    QSize fit = shown;
    if (maxSize.isValid() && !maxSize.isEmpty() && (shown.width() > maxSize.width() || shown.height() > maxSize.height()))
        fit = shown.scaled(maxSize, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
    QImage img;
    if (!scaler.toImage(f, &img, swap ? fit.height() : fit.width(), swap ? fit.width() : fit.height()))
        return {};
    if (!turn.isIdentity())
        img = img.transformed(q, Qt::SmoothTransformation);
    return img;
}

} // namespace media::ff
