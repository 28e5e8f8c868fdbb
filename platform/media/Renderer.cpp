#include "platform/media/Renderer.h"
#include "platform/media/AudioDecoder.h"
#include "platform/media/FFUtil.h"
#include "platform/media/Scaler.h"
#include "platform/media/VideoDecoder.h"

#include <QPainter>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <optional>

namespace media {

namespace {

// A layer's transform places the picture at its shown size: anamorphic pixels are
// widened first.
QTransform pixels(const AVFrame* f) { return QTransform::fromScale(ff::pixelAspect(f), 1.0); }

// Source time of composition time t inside a segment.
Time sourceTimeFor(const CompositionTrackSegment& seg, const Time& t)
{
    Time offset = t - seg.targetRange.start();
    if (seg.sourceRange.duration() != seg.targetRange.duration() && seg.targetRange.duration() > Time::zero()) {
        double f = seg.sourceRange.duration().seconds() / seg.targetRange.duration().seconds();
        offset = Time::fromSeconds(offset.seconds() * f, 90000);
    }
    return seg.sourceRange.start() + offset;
}


// Copies one plane of `s` into `d` (w x h) turned and mirrored as an axis-aligned
// transform asks: without `swap` d(x, y) = s(x', y') with x, y each mirrored by its flag;
// with `swap` the rows of d come from the columns of s. Tiled for the cache.
void placePlane(const uint8_t* s, int sls, uint8_t* d, int dls, int w, int h, bool swap, bool flipA, bool flipB)
{
    constexpr int kTile = 32;
    for (int ty = 0; ty < h; ty += kTile)
        for (int tx = 0; tx < w; tx += kTile) {
            const int ey = std::min(h, ty + kTile), ex = std::min(w, tx + kTile);
            for (int y = ty; y < ey; ++y) {
                uint8_t* row = d + ptrdiff_t(y) * dls;
                if (!swap) {
                    const uint8_t* src = s + ptrdiff_t(flipB ? h - 1 - y : y) * sls;
                    for (int x = tx; x < ex; ++x)
                        row[x] = src[flipA ? w - 1 - x : x];
                } else {
                    const int col = flipA ? h - 1 - y : y;
                    for (int x = tx; x < ex; ++x)
                        row[x] = s[ptrdiff_t(flipB ? w - 1 - x : x) * sls + col];
                }
            }
        }
}

// A single opaque layer whose transform only scales, turns by quarter turns, mirrors and
// moves, and whose picture covers the whole output, is drawn in YUV: the covered part of
// the decoded picture is scaled straight to its size on the output, then turned. No RGB
// round trip, and only the pixels that show are converted. False when the layer does not
// fit that shape (the caller composes it).
bool placeAxisAligned(const AVFrame* f, const QTransform& m, QSize outSize, ff::Scaler& scaler, AVFrame* window,
                      AVFrame* scaled, AVFrame* out)
{
    const AVPixelFormat sf = AVPixelFormat(f->format);
    if (sf != AV_PIX_FMT_YUV420P && sf != AV_PIX_FMT_YUVJ420P)
        return false;
    constexpr double eps = 1e-6;
    const bool straight = std::abs(m.m12()) < eps && std::abs(m.m21()) < eps;
    const bool swap = std::abs(m.m11()) < eps && std::abs(m.m22()) < eps;
    if (!straight && !swap)
        return false;
    bool invertible = false;
    const QTransform inv = m.inverted(&invertible);
    if (!invertible)
        return false;
    const int W = outSize.width(), H = outSize.height();
    const QRectF r = inv.mapRect(QRectF(0, 0, W, H));
    // Whole source pixels on even positions (4:2:0 chroma), inside the picture.
    const double edges[4] = {r.left(), r.top(), r.right(), r.bottom()};
    int e[4];
    for (int i = 0; i < 4; ++i) {
        e[i] = int(std::lround(edges[i]));
        if (std::abs(edges[i] - e[i]) > 0.01)
            return false;
    }
    if (e[0] < 0 || e[1] < 0 || e[2] > f->width || e[3] > f->height || (e[0] & 1) || (e[1] & 1) || e[2] - e[0] < 2
        || e[3] - e[1] < 2)
        return false;
    AVFrame view{};
    view.format = f->format;
    view.width = e[2] - e[0];
    view.height = e[3] - e[1];
    view.colorspace = f->colorspace;
    view.color_range = f->color_range;
    view.data[0] = f->data[0] + ptrdiff_t(e[1]) * f->linesize[0] + e[0];
    view.data[1] = f->data[1] + ptrdiff_t(e[1] / 2) * f->linesize[1] + e[0] / 2;
    view.data[2] = f->data[2] + ptrdiff_t(e[1] / 2) * f->linesize[2] + e[0] / 2;
    for (int i = 0; i < 3; ++i)
        view.linesize[i] = f->linesize[i];
    // The decoder wrote the picture on another thread some frames ago, so it is no longer
    // in this core's cache, and the scaler's horizontal pass reads it by scattered loads
    // that wait on each miss. A straight copy of the covered part (streamed, prefetched)
    // first makes the scale read warm memory: the two together cost far less than the
    // scale from the cold picture. The same pixels go in, so the result is unchanged.
    const AVFrame* src = &view;
    const int scaledW = swap ? H : W, scaledH = swap ? W : H;
    if (view.width != scaledW || view.height != scaledH) {
        if (!ff::ensureFrame(window, sf, view.width, view.height))
            return false;
        av_image_copy(window->data, window->linesize, const_cast<const uint8_t**>(view.data), view.linesize, sf,
                      view.width, view.height);
        window->colorspace = view.colorspace;
        window->color_range = view.color_range;
        src = window;
    }
    const bool flipA = swap ? m.m12() < 0 : m.m11() < 0;
    const bool flipB = swap ? m.m21() < 0 : m.m22() < 0;
    out->colorspace = f->colorspace;
    out->color_range = AVCOL_RANGE_MPEG;
    if (straight && !flipA && !flipB)
        return scaler.convert(src, out, AV_PIX_FMT_YUV420P, W, H);
    scaled->color_range = AVCOL_RANGE_MPEG;
    if (!scaler.convert(src, scaled, AV_PIX_FMT_YUV420P, scaledW, scaledH))
        return false;
    if (!ff::ensureFrame(out, AV_PIX_FMT_YUV420P, W, H))
        return false;
    for (int p = 0; p < 3; ++p) {
        const int pw = p ? W / 2 : W, ph = p ? H / 2 : H;
        placePlane(scaled->data[p], scaled->linesize[p], out->data[p], out->linesize[p], pw, ph, swap, flipA, flipB);
    }
    out->colorspace = f->colorspace;
    out->color_range = AVCOL_RANGE_MPEG;
    return true;
}

// One video track of the composition: the picture shown at a time, decoded forward with
// as few seeks as the key frames allow.
struct VideoSource : ff::FrameWindow {
    CompositionTrack track{MediaType::Video, 0};
    int threads = 0;
    ff::VideoDecoder dec;
    QString openPath;
    int openStream = -1;
    ff::Scaler scaler;
    QImage image;             // BGRA copy of the current picture, when composing
    const AVFrame* imageOf = nullptr;
    Time imageTime;
    fnd::ErrorRef error;

    void reset()
    {
        hasHeld = hasAhead = false;
        av_frame_unref(held.get());
        av_frame_unref(ahead.get());
        ++changes;
        imageOf = nullptr;
    }

    const AVFrame* frameAt(const Time& t)
    {
        const CompositionTrackSegment* seg = track.segmentForTime(t);
        if (!seg || seg->empty || seg->source.isNull())
            return nullptr;
        const QString path = seg->source.asset()->path();
        if (!dec.isOpen() || path != openPath || seg->source.streamIndex() != openStream) {
            dec = ff::VideoDecoder();
            reset();
            openPath = path;
            openStream = seg->source.streamIndex();
            if (!dec.open(path, openStream, threads, &error))
                return nullptr;
            dec.seek(sourceTimeFor(*seg, t));
        }
        Time s = sourceTimeFor(*seg, t);
        Time position = hasAhead ? aheadTime : (hasHeld ? heldTime : Time::invalid());
        Time kf = dec.keyFrameAtOrBefore(s);
        bool backwards = hasHeld && s < heldTime;
        bool jump = position.isNumeric() && kf.isNumeric() && kf > position;
        if (backwards || jump) {
            dec.seek(s);
            reset();
        }
        // Times only move forward until the next seek: a picture hidden at s never shows.
        dec.setSkipsHiddenBefore(s);
        // A frame without a time follows the one held.
        const bool more = advanceTo(dec, s, [this](const AVFrame* f) {
            Time ft = dec.frameTime(f);
            if (!ft.isNumeric())
                ft = hasHeld ? heldTime + dec.frameDuration(f) : Time::zero();
            return ft;
        });
        if (!more && dec.error())
            error = dec.error();
        if (hasHeld)
            return held.get();
        return hasAhead ? ahead.get() : nullptr;
    }

    const QImage& imageFor(const AVFrame* f)
    {
        if (f != imageOf || dec.frameTime(f) != imageTime) {
            scaler.toImage(f, &image);
            imageOf = f;
            imageTime = dec.frameTime(f);
        }
        return image;
    }
};

// One audio track: 44.1 kHz stereo float on the composition's sample clock.
struct AudioSource {
    CompositionTrack track{MediaType::Audio, 0};
    AudioMixInputParameters params;
    bool hasParams = false;
    int threads = 0;
    ff::AudioDecoder dec;
    QString openPath;
    int openStream = -1;
    int64_t decoderAt = -1;     // composition sample the decoder delivers next
    int64_t decoderSegment = -1; // start sample of the segment it is reading
    bool exhausted = false;     // the source ended inside its segment
    bool anySound = false;      // the decoder gave some sound
    bool unread = false;        // the source's file goes on past what could be read
    fnd::ErrorRef error;

    // Fills n samples starting at composition sample `at`.
    void read(float* dst, int n, int64_t at)
    {
        int done = 0;
        while (done < n) {
            int64_t pos = at + done;
            const CompositionTrackSegment* seg = nullptr;
            int64_t segStart = 0, segEnd = 0, nextStart = INT64_MAX;
            for (auto& s : track.segments()) {
                int64_t a = Renderer::mixSampleAt(s.targetRange.start()), b = Renderer::mixSampleAt(s.targetRange.end());
                if (pos >= a && pos < b) {
                    seg = &s;
                    segStart = a;
                    segEnd = b;
                    break;
                }
                if (a > pos)
                    nextStart = std::min(nextStart, a);
            }
            if (!seg || seg->empty || seg->source.isNull()) {
                int64_t until = seg ? Renderer::mixSampleAt(seg->targetRange.end()) : nextStart;
                int k = int(std::min<int64_t>(n - done, until - pos));
                std::fill(dst + 2 * done, dst + 2 * (done + k), 0.0f);
                done += k;
                continue;
            }
            const QString path = seg->source.asset()->path();
            if (!dec.isOpen() || path != openPath || seg->source.streamIndex() != openStream) {
                dec = ff::AudioDecoder();
                openPath = path;
                openStream = seg->source.streamIndex();
                decoderAt = -1;
                if (!dec.open(path, openStream, threads, Renderer::kMixSampleRate, Renderer::kMixChannels,
                              AV_SAMPLE_FMT_FLT, &error)) {
                    dec = ff::AudioDecoder();
                    int k = int(std::min<int64_t>(n - done, segEnd - pos));
                    std::fill(dst + 2 * done, dst + 2 * (done + k), 0.0f);
                    done += k;
                    continue;
                }
            }
            if (decoderAt != pos || decoderSegment != segStart) {
                Time src = seg->sourceRange.start() + Time(pos - segStart, Renderer::kMixSampleRate);
                dec.seek(src, true);
                decoderAt = pos;
                decoderSegment = segStart;
                exhausted = false;
            }
            int k = int(std::min<int64_t>(n - done, segEnd - pos));
            int got = 0;
            // A read may stop short of k (the silence before a late source comes on its
            // own): only a read of nothing is the source's end.
            while (!exhausted && got < k) {
                const int n = dec.read(reinterpret_cast<uint8_t*>(dst + 2 * (done + got)), k - got);
                if (n < 0)
                    error = dec.error();
                // Not damage to pass over with silence: the rest of the file was not read.
                unread = unread || (n < 0 && dec.stoppedShort());
                if (n <= 0)
                    exhausted = true;   // the source is shorter than its segment: silence
                else
                    got += n;
                anySound = anySound || n > 0;
            }
            std::fill(dst + 2 * (done + got), dst + 2 * (done + k), 0.0f);
            done += k;
            decoderAt = pos + k;
        }
    }
};

// A picture under a frame, as its layer instruction places it.
struct Layer {
    VideoSource* src;
    const AVFrame* frame;
    AffineTransform transform;
    float opacity;
};

} // namespace

struct Renderer::Impl {
    Composition composition;
    VideoComposition vc;
    bool defaultVC = false;
    bool opened = false;
    QSize outSize;
    std::vector<std::unique_ptr<VideoSource>> videos;
    std::map<int, VideoSource*> videoByTrack;
    std::vector<std::unique_ptr<AudioSource>> audios;
    // Video position.
    int64_t nextFrame = 0;
    int64_t frameCount = 0;
    Time frameDuration;
    QImage canvas;
    ff::Scaler outScaler;
    ff::FramePtr out = ff::makeFrame();
    ff::Scaler placeScaler;
    ff::FramePtr placed = ff::makeFrame();   // scaled, before it is turned
    ff::FramePtr window = ff::makeFrame();   // the covered part of the picture, copied for the scaler
    // Audio position (composition samples).
    int64_t audioStart = 0, audioEnd = 0, audioPos = 0;
    std::vector<float> tmp;
    std::mutex errorMutex;
    std::atomic_bool anyPicture{false};
    // What the frame given last showed, when one picture alone made it (passed through or
    // placed): its source's window as it stood, and how it was placed.
    struct Shown {
        const VideoSource* source = nullptr;
        const AVFrame* frame = nullptr;
        uint64_t changes = 0;
        bool placed = false;
        AffineTransform transform;
        bool operator==(const Shown&) const = default;
    };
    std::optional<Shown> lastShown;

    // The steps of a frame: the layers shown at t, then the first way of drawing them
    // that serves (as decoded, placed in YUV, composed on a canvas).
    bool layersAt(const VideoCompositionInstruction* ins, const Time& t, std::vector<Layer>* layers,
                  fnd::ErrorRef* error);
    bool passThrough(const std::vector<Layer>& layers, Frame* frame) const;
    bool placeAlone(const std::vector<Layer>& layers, Frame* frame);
    bool compose(const std::vector<Layer>& layers, const VideoCompositionInstruction* ins, const Time& t, bool overlay);

    // From the render size to the output's pixels.
    QTransform toOutput() const
    {
        const QSizeF rs = vc.renderSize();
        return QTransform::fromScale(outSize.width() / rs.width(), outSize.height() / rs.height());
    }
};

// The pictures under a frame at t, top first; false when a source failed (*error).
bool Renderer::Impl::layersAt(const VideoCompositionInstruction* ins, const Time& t, std::vector<Layer>* layers,
                              fnd::ErrorRef* error)
{
    if (!ins)
        return true;
    for (auto& li : ins->layerInstructions()) {
        auto it = videoByTrack.find(li.trackID());
        if (it == videoByTrack.end())
            continue;
        const AVFrame* f = it->second->frameAt(t);
        if (f)
            anyPicture = true;
        if (it->second->error) {
            *error = it->second->error;
            return false;
        }
        if (!f)
            continue;
        float op = std::clamp(li.opacityAt(t), 0.0f, 1.0f);
        if (op <= 0.0f)
            continue;
        // A layer squeezed to (nearly) nothing covers no pixel: it is not drawn.
        const AffineTransform tr = li.transformAt(t);
        if (std::abs(tr.determinant()) * double(f->width) * double(f->height) < 1.0)
            continue;
        layers->push_back({it->second, f, tr, op});
    }
    return true;
}

// A picture that needs no compositing goes out as decoded.
bool Renderer::Impl::passThrough(const std::vector<Layer>& layers, Frame* frame) const
{
    const QSizeF rs = vc.renderSize();
    const bool unscaled = outSize == QSize(int(std::lround(rs.width())), int(std::lround(rs.height())));
    if (!unscaled || layers.empty())
        return false;
    const Layer& top = layers.front();
    const bool asDecoded = top.opacity >= 1.0f && top.transform.isIdentity() && ff::pixelAspect(top.frame) == 1.0
        && top.frame->width == outSize.width() && top.frame->height == outSize.height();
    if (!asDecoded)
        return false;
    frame->frame = top.frame;
    frame->composed = false;
    return true;
}

// One opaque layer turned and scaled on the axes only: placed in YUV.
bool Renderer::Impl::placeAlone(const std::vector<Layer>& layers, Frame* frame)
{
    if (!(layers.size() == 1 && layers.front().opacity >= 1.0f))
        return false;
    const Layer& only = layers.front();
    if (!placeAxisAligned(only.frame, pixels(only.frame) * only.transform.toQTransform() * toOutput(), outSize,
                          placeScaler, window.get(), placed.get(), out.get()))
        return false;
    frame->frame = out.get();
    frame->composed = true;
    return true;
}

// The layers painted bottom first over the background, the overlay on top, into `out`;
// false when the canvas cannot be converted.
bool Renderer::Impl::compose(const std::vector<Layer>& layers, const VideoCompositionInstruction* ins, const Time& t,
                             bool overlay)
{
    const QSizeF rs = vc.renderSize();
    const QTransform scale = toOutput();
    if (canvas.size() != outSize)
        canvas = QImage(outSize, QImage::Format_RGB32);
    canvas.fill(ins ? ins->backgroundColor() : QColor(Qt::black));
    QPainter p(&canvas);
    int space = AVCOL_SPC_UNSPECIFIED;
    for (auto it = layers.rbegin(); it != layers.rend(); ++it) {
        const QImage& img = it->src->imageFor(it->frame);
        QTransform tr = pixels(it->frame) * it->transform.toQTransform() * scale;
        bool plain = tr.type() <= QTransform::TxTranslate && tr.dx() == std::floor(tr.dx()) && tr.dy() == std::floor(tr.dy());
        p.setRenderHint(QPainter::SmoothPixmapTransform, !plain);
        p.setTransform(tr);
        p.setOpacity(it->opacity);
        p.drawImage(0, 0, img);
        space = it->frame->colorspace;
    }
    if (overlay) {
        p.setOpacity(1.0);
        p.setTransform(scale);
        p.setRenderHint(QPainter::Antialiasing);
        vc.overlay()(p, t, rs);
    }
    p.end();
    out->colorspace = AVColorSpace(space);
    out->color_range = AVCOL_RANGE_MPEG;
    return outScaler.fromImage(canvas, out.get(), AV_PIX_FMT_YUV420P, outSize.width(), outSize.height());
}

Renderer::Renderer(CompositionRef composition, VideoCompositionRef videoComposition, AudioMixRef audioMix)
    : d_(std::make_unique<Impl>()), composition_(std::move(composition)), videoComposition_(std::move(videoComposition)),
      audioMix_(std::move(audioMix))
{
}

Renderer::~Renderer() = default;

bool Renderer::open(fnd::ErrorRef* error)
{
    auto fail = [&](const QString& text) {
        error_ = ff::makeError(ErrorExportFailed, text);
        if (error)
            *error = error_;
        return false;
    };
    if (!composition_)
        return fail(QStringLiteral("Nothing to render"));
    Impl& d = *d_;
    d.composition = *composition_;   // a snapshot: the caller may go on editing
    Time duration = d.composition.duration();
    if (!range_.isValid() || !range_.duration().isNumeric())
        range_ = TimeRange(Time::zero(), duration);
    range_ = range_.intersection(TimeRange(Time::zero(), duration));

    auto videoTracks = d.composition.tracks(MediaType::Video);
    bool anyVideo = std::any_of(videoTracks.begin(), videoTracks.end(), [](auto* t) { return !t->isEmpty(); });
    if (videoEnabled_ && anyVideo) {
        if (videoComposition_) {
            d.vc = *videoComposition_;
        } else {
            d.vc = *VideoComposition::forComposition(d.composition);
            d.defaultVC = true;
        }
        QString why = d.vc.validate(d.composition);
        if (!why.isEmpty())
            return fail(why);
        QSizeF rs = d.vc.renderSize();
        if (previewScale_ && d.vc.renderScale() > 0)
            rs *= d.vc.renderScale();
        QSize o = outputSize_.isValid() && !outputSize_.isEmpty() ? outputSize_ : QSize(int(std::lround(rs.width())), int(std::lround(rs.height())));
        d.outSize = QSize(std::max(2, o.width() & ~1), std::max(2, o.height() & ~1));
        for (auto* t : videoTracks) {
            auto src = std::make_unique<VideoSource>();
            src->track = *t;
            src->threads = threads_;
            d.videoByTrack[t->trackID()] = src.get();
            d.videos.push_back(std::move(src));
        }
        d.frameDuration = d.vc.frameDuration();
        // Frames whose start lies inside the range.
        double n = range_.duration().seconds() / d.frameDuration.seconds();
        d.frameCount = int64_t(std::ceil(n - 1e-9));
    }
    if (audioEnabled_) {
        for (auto* t : d.composition.tracks(MediaType::Audio)) {
            if (t->isEmpty())
                continue;
            auto src = std::make_unique<AudioSource>();
            src->track = *t;
            src->threads = threads_;
            if (audioMix_)
                if (auto* p = audioMix_->parametersFor(t->trackID())) {
                    src->params = *p;
                    src->hasParams = true;
                }
            d.audios.push_back(std::move(src));
        }
        d.audioStart = Renderer::mixSampleAt(range_.start());
        d.audioEnd = Renderer::mixSampleAt(range_.end());
        d.audioPos = d.audioStart;
    }
    d.opened = true;
    if (error)
        *error = nullptr;
    return true;
}

void Renderer::setVideoDecoderThreads(int n)
{
    for (auto& v : d_->videos)
        v->threads = n;
}

bool Renderer::hasVideo() const { return !d_->videos.empty(); }
bool Renderer::anyPictureDecoded() const { return d_->anyPicture; }
bool Renderer::hasAudio() const { return !d_->audios.empty(); }
bool Renderer::anySoundDecoded() const
{
    return std::any_of(d_->audios.begin(), d_->audios.end(), [](const auto& a) { return a->anySound; });
}
QSize Renderer::outputSize() const { return d_->outSize; }
Time Renderer::frameDuration() const { return d_->frameDuration; }
int64_t Renderer::frameCount() const { return d_->frameCount; }
int64_t Renderer::audioFrameCount() const { return d_->audioEnd - d_->audioStart; }
const VideoComposition& Renderer::videoComposition() const { return d_->vc; }

AffineTransform Renderer::outputTransform() const
{
    if (!d_->defaultVC)
        return {};
    for (auto* t : d_->composition.tracks(MediaType::Video))
        if (!t->isEmpty())
            return t->preferredTransform();
    return {};
}

QImage Renderer::Frame::toImage() const
{
    if (!frame)
        return {};
    ff::Scaler s;
    QImage img;
    s.toImage(frame, &img);
    return img;
}

bool Renderer::nextVideoFrame(Frame* out)
{
    Impl& d = *d_;
    if (!d.opened || d.videos.empty() || d.nextFrame >= d.frameCount)
        return false;
    const int64_t k = d.nextFrame++;
    const Time t = range_.start() + d.frameDuration * k;
    const VideoCompositionInstruction* ins = d.vc.instructionAt(t);
    std::vector<Layer> layers;
    fnd::ErrorRef failure;
    if (!d.layersAt(ins, t, &layers, &failure)) {
        std::lock_guard l(d.errorMutex);
        error_ = failure;
        return false;
    }
    out->time = t;
    out->index = k;
    const bool overlay = d.vc.overlay() && (!ins || ins->enablePostProcessing());
    const bool passed = !overlay && d.passThrough(layers, out);
    if (passed || (!overlay && d.placeAlone(layers, out))) {
        const Layer& top = layers.front();
        const Impl::Shown shown{top.src, top.frame, top.src->changes, !passed, passed ? AffineTransform() : top.transform};
        out->repeated = d.lastShown == shown;
        d.lastShown = shown;
        return true;
    }
    d.lastShown.reset();
    out->repeated = false;
    if (!d.compose(layers, ins, t, overlay)) {
        error_ = ff::makeError(ErrorExportFailed, QStringLiteral("Cannot convert a composed frame"));
        return false;
    }
    out->frame = d.out.get();
    out->composed = true;
    return true;
}

int64_t Renderer::nextFrameIndex() const { return d_->nextFrame; }

int Renderer::readAudio(float* dst, int frames)
{
    Impl& d = *d_;
    if (!d.opened)
        return -1;
    int n = int(std::min<int64_t>(frames, d.audioEnd - d.audioPos));
    if (n <= 0)
        return 0;
    std::fill(dst, dst + 2 * n, 0.0f);
    d.tmp.resize(size_t(2 * n));
    for (auto& src : d.audios) {
        src->read(d.tmp.data(), n, d.audioPos);
        if (src->error && (!src->dec.isOpen() || src->unread)) {
            std::lock_guard l(d.errorMutex);
            error_ = src->error;
            return -1;
        }
        float base = src->track.preferredVolume();
        if (!src->hasParams || src->params.isConstant()) {
            float g = base * (src->hasParams ? src->params.volumeAtSeconds(0) : 1.0f);
            if (g == 1.0f)
                for (int i = 0; i < 2 * n; ++i)
                    dst[i] += d.tmp[size_t(i)];
            else
                for (int i = 0; i < 2 * n; ++i)
                    dst[i] += g * d.tmp[size_t(i)];
        } else {
            for (int i = 0; i < n; ++i) {
                double sec = double(d.audioPos + i) / kMixSampleRate;
                float g = base * src->params.volumeAtSeconds(sec);
                dst[2 * i] += g * d.tmp[size_t(2 * i)];
                dst[2 * i + 1] += g * d.tmp[size_t(2 * i + 1)];
            }
        }
    }
    for (int i = 0; i < 2 * n; ++i)
        dst[i] = std::clamp(dst[i], -1.0f, 1.0f);
    d.audioPos += n;
    return n;
}

void Renderer::seek(const Time& t)
{
    Impl& d = *d_;
    Time c = Time::maximum(range_.start(), Time::minimum(t, range_.end()));
    if (d.frameDuration.isNumeric() && d.frameDuration > Time::zero())
        d.nextFrame = int64_t(std::floor((c - range_.start()).seconds() / d.frameDuration.seconds() + 1e-9));
    d.audioPos = std::clamp(Renderer::mixSampleAt(c), d.audioStart, d.audioEnd);
    for (auto& a : d.audios)
        a->decoderAt = -1;
}

QImage Renderer::imageAt(const Time& t)
{
    seek(t);
    Frame f;
    if (!nextVideoFrame(&f))
        return {};
    return f.toImage();
}

int64_t Renderer::mixSampleAt(const Time& t) { return av_rescale(t.value(), kMixSampleRate, t.timescale()); }

} // namespace media
