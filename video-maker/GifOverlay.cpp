/*
 * Burns a GIF sticker into a video. render decodes the GIF, derives how many video frames each GIF
 * frame spans from the GIF's and the video's rates, and collects every frame into an export layer.
 * It places that layer with the sticker's transform, centre and screen scale, fits the frames into
 * the sticker's bounds, and hands everything to the overlay export.
 */
#include "video-maker/GifOverlay.h"

#include "platform/foundation/Device.h"
#include "platform/media/Asset.h"
#include "platform/media/GifImage.h"

#include <algorithm>
#include <cmath>

using namespace media;

namespace {

// Returns a rect centred on the origin. A 200×100 GIF in a 50×50 box scales by 0.25 to 50×25 at
// (-25,-12.5). If either size is empty, the whole box is used.
QRectF aspectFit(const QSizeF& content, const QSizeF& box)
{
    if (content.isEmpty() || box.isEmpty())
        return QRectF(-box.width() / 2, -box.height() / 2, box.width(), box.height());
    const double s = std::min(box.width() / content.width(), box.height() / content.height());
    const QSizeF sz = content * s;
    return QRectF(-sz.width() / 2, -sz.height() / 2, sz.width(), sz.height());
}

} // namespace

GifOverlay::Placement GifOverlay::Placement::fromAttributes(const QVariantMap& attributes)
{
    Placement p;
    p.bounds = attributes.value(QStringLiteral("bounds")).toRectF();
    p.center = attributes.value(QStringLiteral("center")).toPointF();
    const QVariant t = attributes.value(QStringLiteral("transform"));
    // A value that does not convert also gives the identity.
    p.transform = t.canConvert<QTransform>() ? t.value<QTransform>() : QTransform();
    return p;
}

GifOverlay::Timing GifOverlay::Timing::make(int gifFrames, double totalDelaySeconds, double nominalVideoRate)
{
    Timing t;
    t.frameCount = std::max(0, gifFrames);
    // Rates below 1 (frames longer than a second on average, no delay, no frame rate)
    // count as 1 so that the repeat factor is always defined.
    const double g = totalDelaySeconds > 0 ? std::trunc(double(gifFrames) / totalDelaySeconds) : 1.0;
    // 10 frames over a 1.0 s total delay gives gifRate 10.
    t.gifRate = int(std::clamp(g, 1.0, 1000.0));
    const double v = std::isfinite(nominalVideoRate) ? std::round(nominalVideoRate) : 1.0;
    t.videoRate = int(std::clamp(v, 1.0, 1000.0));
    // Integer division of the larger rate by the smaller: a gifRate of 10 and a videoRate of 30
    // give a repeat of 3. Rates of 25 and 24 give 1.
    t.repeat = t.gifRate > t.videoRate ? t.gifRate / t.videoRate : t.videoRate / t.gifRate;
    t.repeat = std::max(1, t.repeat);
    return t;
}

fnd::ErrorRef GifOverlay::render(const QString& gifPath, const QString& video, double from, double to,
                                 const Placement& placement, const QString& output, const Options& options,
                                 fnd::JobContext& ctx)
{
    const GifImage gif = GifImage::load(gifPath);
    if (!gif.isValid())
        return fnd::makeError(ErrorDomain, ErrorFileFormatNotRecognized,
                              QStringLiteral("%1: not a readable GIF").arg(gifPath));
    const AssetRef asset = Asset::open(video);
    // An unreadable asset or a missing video track passes a rate of 0, which make raises to 1.
    const AssetTrack track = asset->isReadable() ? asset->firstTrack(MediaType::Video) : AssetTrack();
    const Timing timing = Timing::make(gif.frameCount(), gif.totalDuration(), track.isNull() ? 0.0 : track.nominalFrameRate());

    OverlayExport::Layer layer;
    layer.pictures.reserve(size_t(gif.frameCount()));
    for (int i = 0; i < gif.frameCount(); ++i)
        layer.pictures.push_back(gif.frame(i));
    layer.framesPerPicture = timing.repeat;
    // The canvas is the natural size in points; drawn at the screen scale it is the
    // natural size in pixels.
    const double scale = std::max<qreal>(1e-6, fnd::Device::screenScale());
    // A point p maps to (p + center) × scale. With a scale of 2 and a centre of (100,50), the
    // layer's origin lands at pixel (200,100).
    QTransform toShown;
    toShown.scale(scale, scale);
    toShown.translate(placement.center.x(), placement.center.y());
    // The sticker's own transform applies first, so the rotation turns about the sticker's centre
    // before the move and the scale.
    layer.transform = placement.transform * toShown;
    layer.rect = aspectFit(gif.size(), placement.bounds.size());
    layer.from = from;
    layer.to = to;
    return OverlayExport::run(asset, layer, output, options, ctx);
}
