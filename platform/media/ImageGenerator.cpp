#include "platform/media/ImageGenerator.h"
#include "platform/media/FFUtil.h"
#include "platform/media/Scaler.h"
#include "platform/media/VideoDecoder.h"

#include "platform/foundation/InFlight.h"
#include "platform/foundation/WorkPool.h"

#include <algorithm>
#include <mutex>

namespace media {

// The batches in flight: the token they are asked under, and those still running.
struct ImageGenerator::Batches {
    std::mutex m;
    fnd::CancelToken token;
    fnd::InFlight running;
};

namespace {

// A forward-only position in the video: the last frame at or before the target and the
// first one after it, kept across targets so a strip decodes each frame at most once.
struct Cursor : ff::FrameWindow {
    ff::VideoDecoder dec;
    bool started = false;

    void takeInto(AVFrame* src, ff::FramePtr& dst, Time& dstTime, bool& has)
    {
        av_frame_unref(dst.get());
        av_frame_ref(dst.get(), src);
        dstTime = dec.frameTime(src);
        has = true;
    }

    // Returns the chosen frame (owned by the cursor) or null.
    const AVFrame* frameFor(const Time& t, const Time& before, const Time& after, Time* actual)
    {
        bool anyFrame = before.isPositiveInfinity() && after.isPositiveInfinity();
        Time kf = dec.keyFrameAtOrBefore(t);
        Time position = hasAhead ? aheadTime : (hasHeld ? heldTime : Time::invalid());
        bool sought = false;
        if (!started || (kf.isNumeric() && position.isNumeric() && kf > position) || (position.isNumeric() && t < heldTime)) {
            dec.seek(t);
            hasHeld = hasAhead = false;
            started = sought = true;
            // The key frame's own time: the index's may lie after it.
            if (const Time landed = dec.soughtKeyFrame(); landed.isNumeric())
                kf = landed;
        }
        // The key frame itself is close enough unless it lies a second or more back.
        bool keyIsClose = kf.isNumeric() && t - kf < Time(1, 1);
        if (anyFrame && sought && (keyIsClose || !kf.isNumeric())) {
            dec.setSkipsHiddenBefore(Time::invalid());
            if (AVFrame* f = dec.next()) {
                takeInto(f, held, heldTime, hasHeld);
                if (actual)
                    *actual = heldTime;
                return held.get();
            }
            return nullptr;
        }
        // A picture hidden at t is never wanted: a later call for an earlier time seeks.
        dec.setSkipsHiddenBefore(t);
        advanceTo(dec, t, [this](const AVFrame* f) { return dec.frameTime(f); });
        bool useAhead = !hasHeld && hasAhead;
        if (hasHeld && hasAhead) {
            Time dHeld = t - heldTime, dAhead = aheadTime - t;
            bool heldOk = dHeld <= before || anyFrame;
            bool aheadOk = dAhead <= after;
            useAhead = aheadOk && (!heldOk || dAhead < dHeld);
            // Zero tolerance: the frame on screen at t is the held one.
        }
        if (useAhead) {
            if (actual)
                *actual = aheadTime;
            return ahead.get();
        }
        if (hasHeld) {
            if (actual)
                *actual = heldTime;
            return held.get();
        }
        return nullptr;
    }
};

} // namespace

ImageGenerator::ImageGenerator(AssetRef asset) : asset_(std::move(asset)), batches_(std::make_shared<Batches>()) {}

ImageGenerator::~ImageGenerator()
{
    cancelAllImageGeneration();
    waitForAll();
}

QImage ImageGenerator::copyImage(const Time& requested, Time* actual, fnd::ErrorRef* error) const
{
    QImage result;
    fnd::ErrorRef err;
    generateImages({requested}, [&](const Time&, const QImage& img, const Time& act, Result, const fnd::ErrorRef& e) {
        result = img;
        err = e;
        if (actual)
            *actual = act;
    });
    if (error)
        *error = err;
    return result;
}

void ImageGenerator::generateImages(const std::vector<Time>& times, const Handler& handler,
                                    const fnd::CancelToken& token) const
{
    AssetTrack track = asset_ ? asset_->firstTrack(MediaType::Video) : AssetTrack();
    fnd::ErrorRef err;
    Cursor cursor;
    if (!asset_ || !asset_->isReadable())
        err = asset_ && asset_->error() ? asset_->error()
                                         : ff::makeError(ErrorFailedToLoadMedia, QStringLiteral("The asset cannot be read"));
    else if (track.isNull())
        err = ff::makeError(ErrorDecodeFailed, QStringLiteral("%1 has no video track").arg(asset_->path()));
    else
        cursor.dec.open(asset_->path(), track.streamIndex(), threads_, &err);

    ff::Scaler scaler;
    for (const Time& t : times) {
        if (token.isCancelled()) {
            handler(t, QImage(), Time::invalid(), Result::Cancelled,
                    ff::makeError(ErrorOperationCancelled, QStringLiteral("Cancelled")));
            continue;
        }
        if (err && !cursor.dec.isOpen()) {
            handler(t, QImage(), Time::invalid(), Result::Failed, err);
            continue;
        }
        // Requests are on the asset's timeline, the decoder's frames on the file's.
        const Time origin = asset_->startTime();
        Time act;
        const AVFrame* f = t.isNumeric() ? cursor.frameFor(t + origin, tolBefore_, tolAfter_, &act) : nullptr;
        if (f)
            act = act - origin;
        QImage img = f ? ff::stillImage(f, scaler, applyTransform_ ? track.preferredTransform() : AffineTransform(), maxSize_)
                       : QImage();
        if (img.isNull()) {
            fnd::ErrorRef e = cursor.dec.error() ? cursor.dec.error()
                                                 : ff::makeError(ErrorDecodeFailed, QStringLiteral("No frame at %1 s").arg(t.seconds()));
            handler(t, QImage(), Time::invalid(), Result::Failed, e);
        } else {
            handler(t, img, act, Result::Succeeded, nullptr);
        }
    }
}

std::vector<Time> ImageGenerator::keyFrameTimes() const
{
    std::vector<Time> times;
    const AssetTrack track = asset_ && asset_->isReadable() ? asset_->firstTrack(MediaType::Video) : AssetTrack();
    if (track.isNull())
        return times;
    ff::InputPtr in = ff::openInput(asset_->path(), nullptr, true);
    if (!in || track.streamIndex() >= int(in->nb_streams))
        return times;
    AVStream* st = in->streams[track.streamIndex()];
    const int n = avformat_index_get_entries_count(st);
    for (int i = 0; i < n; ++i)
        if (const AVIndexEntry* e = avformat_index_get_entry(st, i); e && (e->flags & AVINDEX_KEYFRAME))
            times.push_back(ff::toTime(e->timestamp, st->time_base) - asset_->startTime());
    std::sort(times.begin(), times.end());
    return times;
}

void ImageGenerator::generateImagesAsynchronously(const std::vector<Time>& times, Handler handler)
{
    fnd::CancelToken token;
    {
        std::lock_guard l(batches_->m);
        token = batches_->token;
    }
    // The generator outlives its batches: its destructor cancels them and waits.
    fnd::WorkPool::shared().async([this, ticket = batches_->running.enter(), times, token, handler = std::move(handler)]() mutable {
        generateImages(times, handler, token);
        ticket.release();
    });
}

void ImageGenerator::cancelAllImageGeneration()
{
    std::lock_guard l(batches_->m);
    batches_->token.cancel();
    batches_->token = fnd::CancelToken();
}

void ImageGenerator::waitForAll() { batches_->running.wait(); }

} // namespace media
