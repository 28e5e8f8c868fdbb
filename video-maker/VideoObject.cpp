/*
 * Builds clip records and draws their film strips. The factories go through makeRecord, which sets
 * a timestamp id, a random palette colour, the transition and the duration, and then through
 * setDefaultMarks. stripLayout turns a duration and screen width into slot geometry and
 * whole-second sample times. renderFilmStrip uses that layout: it fills slots from already known
 * stills, decodes the rest in parallel runs split at key-frame group boundaries, then paints the
 * pictures over a time ruler. makeImageVideoThumbWithBlock opens the record's file and passes the
 * strip to its block.
 */
#include "video-maker/VideoObject.h"

#include "platform/foundation/Device.h"
#include "platform/foundation/WorkPool.h"
#include "platform/media/Asset.h"
#include "platform/media/ImageGenerator.h"
#include "shell/TimeRulerView.h"
#include "shell/Utils.h"

#include <QPainter>
#include <QRandomGenerator>

#include <algorithm>
#include <array>
#include <cmath>

namespace {

// The flat palette the timeline colours are drawn from.
constexpr std::array<quint32, 14> kFlatPalette{
    0x1abc9c, 0x2ecc71, 0x3498db, 0x9b59b6, 0x34495e, 0x16a085, 0x27ae60,
    0x2980b9, 0x8e44ad, 0xf1c40f, 0xe67e22, 0xe74c3c, 0xd35400, 0xc0392b,
};

constexpr float kFrameHeight = 70.0f;
constexpr float kRulerHeight = 30.0f;
constexpr float kMaxFrameWidth = 70.0f;

// bounded(14) yields 0 to 13, so each palette entry is equally likely.
QColor randomFlatColor()
{
    return Utils::colorWithRGBHex(kFlatPalette[QRandomGenerator::global()->bounded(int(kFlatPalette.size()))]);
}

VideoObjectRef makeRecord(const QUrl& url, float duration, int32_t transition)
{
    auto v = std::make_shared<VideoObject>();
    v->setSVideoId(Utils::getTimestamp());
    v->setSVideoAssertUrl(url);
    v->setColorVideo(randomFlatColor());
    v->setITransitionType(transition);
    v->setDuration(duration);
    return v;
}

} // namespace

float VideoObject::defaultRightMark(float duration)
{
    // For example, 4 s gives 4 and 12 s gives 5.
    return duration < 10.0f ? duration : 5.0f;   // not a number also gives 5 s
}

void VideoObject::setDefaultMarks()
{
    const float right = defaultRightMark(duration_);
    // With style 2 the copy and cut code reads startSelect and endSelect. A 4 s clip ends up with
    // marks 0 to 4 and the single mark at 2.
    leftSelect_ = startSelect_ = leftX_ = startX_ = 0;
    rightSelect_ = endSelect_ = rightX_ = endX_ = right;
    singleSelect_ = singleX_ = right / 2.0f;
    iSelectStyle_ = 2;
    offsetX_ = 0;
}

VideoObjectRef VideoObject::initWithVideoUrl(const QUrl& url)
{
    auto asset = media::Asset::open(url);
    float duration = 0;
    // An unreadable file keeps duration 0, so its right marks are 0 too.
    if (asset && asset->isReadable())
        duration = float(asset->duration().seconds());
    VideoObjectRef v = makeRecord(url, duration, 19);
    if (asset && asset->isReadable())
        v->setImgVideoThumb(Utils::getThumbFromAsset(asset));
    v->setDefaultMarks();
    return v;
}

VideoObjectRef VideoObject::initVideoWithURL_duration(const QUrl& url, float duration)
{
    VideoObjectRef v = makeRecord(url, duration, 0);
    v->setDefaultMarks();
    return v;
}

VideoObjectRef VideoObject::initVideoWithVideo(const VideoObject& video)
{
    return std::make_shared<VideoObject>(video);
}

VideoObject::StripLayout VideoObject::stripLayout(float duration, float screenWidth, qreal scale)
{
    StripLayout l;
    // For a NaN or negative duration d is 0, giving width 0, one slot and times {0}.
    const float d = std::isfinite(duration) && duration > 0 ? duration : 0.0f;
    l.pointsPerSecond = screenWidth / 10.0f;
    // For example, screen 375 and 12 s give p 37.5 and W 450. The frame width is min(112.5, 70) =
    // 70, so n = ceil(6.43)+1 = 8. The times are ceil(1.5·i): 0,2,3,5,6,8,9,11. Slot 7 starts at
    // 490, past 450.
    l.width = std::ceil(l.pointsPerSecond * d);
    // The default scale 0 skips the squeeze, so drawnWidth equals W.
    l.drawnWidth = scale > 0 ? float(TimeRulerView::stripDrawnWidth(l.width, scale)) : l.width;
    l.frameWidth = std::min(3.0f * l.pointsPerSecond, kMaxFrameWidth);
    // A screen width of 0 or less leaves n at 0 and avoids dividing by zero below.
    if (l.frameWidth <= 0)
        return l;
    l.frameCount = int(std::ceil(l.drawnWidth / l.frameWidth) + 1.0f);
    for (int i = 0; i < l.frameCount; ++i)
        l.times.push_back(int64_t(std::ceil(d / float(l.frameCount) * float(i))));
    return l;
}

QSize VideoObject::stripFrameBox(float screenWidth, qreal scale)
{
    // The frame width does not depend on duration, so 0 is passed. At scale 2 the box is 140×140
    // pixels, and it is never smaller than 1×1.
    const StripLayout l = stripLayout(0, screenWidth);
    return QSize(std::max(1, int(std::lround(l.frameWidth * scale))), std::max(1, int(std::lround(kFrameHeight * scale))));
}

QImage VideoObject::renderFilmStrip(const std::shared_ptr<const media::Asset>& asset, float screenWidth, qreal scale,
                                    const KnownStills& known)
{
    if (!asset || !asset->isReadable())
        return {};
    const double fileSeconds = asset->duration().seconds();
    // Hours of film would make an image of gigabytes: past the cap the strip is drawn
    // squeezed (its viewers stretch it back) and sampled more sparsely.
    const StripLayout l = stripLayout(float(fileSeconds), screenWidth, scale);
    // A clip of no length has drawnWidth 0 and therefore no image.
    if (l.drawnWidth <= 0 || l.frameCount <= 0)
        return {};

    const QSize box = stripFrameBox(screenWidth, scale);
    // A file without a video track is neither decoded nor looked up. Its strip is black with only
    // the ruler.
    const bool hasVideo = !asset->firstTrack(media::MediaType::Video).isNull();
    std::vector<QImage> frames(size_t(l.frameCount));
    // Only the slotIds that start inside the strip show; the last one never does. Those
    // whose picture is at hand are not decoded.
    std::vector<int> shown;
    for (int i = 0; i < l.frameCount; ++i) {
        if (!(l.frameWidth * float(i) < l.drawnWidth))
            continue;
        // Known stills are asked for only before the file's end, so later slots always fall to the
        // decoder, which shows the last frame.
        if (known && hasVideo && double(l.times[size_t(i)]) < fileSeconds)
            frames[size_t(i)] = known(l.times[size_t(i)]);
        if (frames[size_t(i)].isNull())
            shown.push_back(i);
    }
    if (hasVideo && !shown.empty()) {
        // The slotIds are cut into runs that decode side by side, each run one forward pass
        // with a decoder of its own. Runs are cut only between groups of pictures, so no
        // frame is decoded by two runs.
        const int width = fnd::WorkPool::shared().size();
        // The run count is capped both by the number of slots to decode and by the pool size, and
        // is at least 1.
        const int wanted = std::max(1, std::min<int>(int(shown.size()), width));
        const std::vector<media::Time> keys = media::ImageGenerator(asset).keyFrameTimes();
        // groupOf is the count of key frames at or before the slot's time, which identifies its
        // group of pictures. Without a key-frame index each slot counts as its own group.
        auto groupOf = [&](int slot) -> ptrdiff_t {
            if (keys.empty())
                return slot;   // no index: any cut will do
            const media::Time t(l.times[size_t(slot)], 1);
            return std::upper_bound(keys.begin(), keys.end(), t) - keys.begin();
        };
        std::vector<size_t> cuts{0};
        for (int run = 1; run < wanted; ++run) {
            // Each cut aims at an even share, at least one past the previous cut, then moves
            // forward while it would split a group. With 8 slots and 4 runs the targets are 2, 4
            // and 6.
            size_t at = std::max(cuts.back() + 1, shown.size() * size_t(run) / size_t(wanted));
            while (at < shown.size() && groupOf(shown[at]) == groupOf(shown[at - 1]))
                ++at;
            // When no group boundary remains there are fewer runs than wanted.
            if (at >= shown.size())
                break;
            cuts.push_back(at);
        }
        cuts.push_back(shown.size());
        const size_t runs = cuts.size() - 1;
        // The pool is shared among the runs: 8 workers and 3 runs give 2 threads each.
        const int threadsEach = std::max(1, width / int(runs));
        fnd::parallelFor(runs, [&](size_t run) {
            const size_t from = cuts[run];
            const size_t to = cuts[run + 1];
            if (from >= to)
                return;
            media::ImageGenerator gen(asset);
            gen.setThreadCount(threadsEach);
            gen.setAppliesPreferredTrackTransform(true);
            // Zero tolerance on both sides asks for the exact requested times rather than nearby
            // key frames.
            gen.setRequestedTimeToleranceBefore(media::Time::zero());
            gen.setRequestedTimeToleranceAfter(media::Time::zero());
            gen.setMaximumSize(box);
            std::vector<media::Time> times;
            std::vector<int> slotIds;
            for (size_t k = from; k < to; ++k) {
                const int slot = shown[k];
                // A whole second at or past the end shows the last frame.
                double t = double(l.times[size_t(slot)]);
                media::Time at = t < fileSeconds ? media::Time(l.times[size_t(slot)], 1)
                                                 : media::Time::fromSeconds(std::max(0.0, fileSeconds - 0.05), 600);
                // Times are kept non-decreasing for the forward pass. With a 10.02 s file, slot 10
                // s stays 10, and slot 11 s, clamped to 9.97, is raised to 10.
                if (!times.empty() && at <= times.back())
                    at = times.back();
                times.push_back(at);
                slotIds.push_back(slot);
            }
            size_t next = 0;
            // next pairs each callback with the slot at the same position and also counts
            // failures, so later pictures keep their slots.
            gen.generateImages(times, [&](const media::Time&, const QImage& image, const media::Time&,
                                          media::ImageGenerator::Result result, const fnd::ErrorRef&) {
                if (next < slotIds.size() && result == media::ImageGenerator::Result::Succeeded)
                    frames[size_t(slotIds[next])] = image;
                ++next;
            });
        });
    }

    // The image is in pixels: 450 points at scale 2 gives 900×200. The device pixel ratio lets the
    // painting below use points.
    QImage strip(QSize(int(std::ceil(l.drawnWidth * scale)), int(std::ceil((kFrameHeight + kRulerHeight) * scale))),
                 QImage::Format_RGB32);
    strip.setDevicePixelRatio(scale);
    strip.fill(Qt::black);
    QPainter p(&strip);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    for (int slot = 0; slot < l.frameCount; ++slot) {
        const QImage& img = frames[size_t(slot)];
        if (img.isNull())
            continue;
        // Aspect fit inside the slot, on black.
        QSizeF fitted = QSizeF(img.size()).scaled(QSizeF(l.frameWidth, kFrameHeight), Qt::KeepAspectRatio);
        const QRectF target(l.frameWidth * float(slot) + (l.frameWidth - fitted.width()) / 2.0,
                            (kFrameHeight - fitted.height()) / 2.0, fitted.width(), fitted.height());
        p.drawImage(target, img);
    }
    // The ruler spans y 70 to 100 and gets the full W and p for its labels, even when the strip is
    // squeezed into drawnWidth.
    TimeRulerView::drawStripRuler(p, QRectF(0, kFrameHeight, l.drawnWidth, kRulerHeight), l.width, l.pointsPerSecond,
                                  Qt::white, Qt::black, scale);
    p.end();
    return strip;
}

void VideoObject::makeImageVideoThumbWithBlock(const std::function<void(const QImage&)>& block,
                                               const KnownStills& known) const
{
    // With the export's own pictures at hand, the file it just wrote needs no probing.
    media::AssetOptions options;
    // The header alone is trusted only when the caller supplies pictures.
    options.headerSuffices = bool(known);
    auto asset = media::Asset::open(sVideoAssertUrl_, options);
    const QImage strip =
        renderFilmStrip(asset, float(fnd::Device::screenSize().width()), fnd::Device::screenScale(), known);
    // The block also receives a null image when the file could not be drawn.
    if (block)
        block(strip);
}
