#include "platform/media/Player.h"

#include "platform/foundation/Job.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Queues.h"
#include "platform/foundation/WorkPool.h"
#include "platform/media/AudioOutput.h"
#include "platform/media/FFUtil.h"
#include "platform/media/Renderer.h"
#include "platform/media/Scaler.h"
#include "platform/media/VideoDecoder.h"

#include <QPointer>
#include <QTransform>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>

namespace media {

namespace {

constexpr size_t kPictures = 8;          // frames decoded ahead
constexpr double kMaxTickGap = 0.020;    // seconds between ticks while playing
constexpr double kDisplayInterval = 1.0 / 60.0;
constexpr double kEndWait = 0.5;         // seconds of the clock past the end a slow decoder may take
constexpr double kMostLead = 0.5;        // seconds of the clock a picture may be made ahead of it when behind
constexpr double kMostDecoding = 0.25;   // seconds spent decoding towards one picture when behind
constexpr int32_t kTimescale = 1000000;

int64_t feedSampleAt(const Time& t) { return av_rescale(t.value(), AudioFeed::kRate, t.timescale()); }
Time timeAt(double seconds) { return Time::fromSeconds(seconds, kTimescale); }

std::mutex g_beforePictureM;
std::function<void(const Time&)> g_beforePicture;

quint64 packRequest(const VideoOutput::Request& r)
{
    if (r.box.isEmpty())
        return 0;
    return (quint64(std::min(r.box.width(), 0xffffff)) << 25) | (quint64(std::min(r.box.height(), 0xffffff)) << 1)
           | (r.cover ? 1 : 0);
}

} // namespace

PlayerItem PlayerItem::withURL(const QString& pathOrUrl)
{
    PlayerItem i;
    i.url_ = pathOrUrl;
    return i;
}

PlayerItem PlayerItem::withAsset(AssetRef asset)
{
    PlayerItem i;
    i.asset_ = std::move(asset);
    return i;
}

PlayerItem PlayerItem::withComposition(CompositionRef composition, VideoCompositionRef videoComposition,
                                       AudioMixRef audioMix)
{
    PlayerItem i;
    i.composition_ = std::move(composition);
    i.videoComposition_ = std::move(videoComposition);
    i.audioMix_ = std::move(audioMix);
    return i;
}

struct Player::Picture {
    Time time;
    double seconds = 0;
    QImage image;
};

// One run of the decoders from a position: a seek or a new item starts a new one, and
// whatever the old one still holds is dropped with it.
struct Player::Generation {
    quint64 id = 0;
    Time target;             // settled by the video task first when a tolerance allows
    Time toleranceBefore;    // zero: exact
    std::atomic<bool> resolved{true};
    std::shared_ptr<fnd::BoundedQueue<Picture>> pictures = std::make_shared<fnd::BoundedQueue<Picture>>(kPictures + 1);
    std::shared_ptr<AudioFeed> feed;
    std::atomic<bool> videoDone{false}, audioDone{false}, announced{false};
};

// The part of a player its pool tasks share. Each renderer is used by one task at a time
// (the busy flags); the player only swaps generations and reads queues.
struct Player::Engine {
    PlayerItem item;
    QPointer<Player> owner;   // read on the main thread only
    std::atomic<bool> dead{false};
    // Cancelled once the player lets this engine go: its opening stops where it reads.
    fnd::CancelToken token;
    void drop()
    {
        dead = true;
        token.cancel();
    }
    std::unique_ptr<Renderer> video, audio;
    QSize outSize;
    AffineTransform displayTransform;
    Time duration;
    std::atomic<bool> videoBusy{false}, audioBusy{false};
    std::atomic<quint64> currentId{0};
    std::atomic<quint64> request{0};
    // The clock as the player last read it while playing; negative while it stands.
    std::atomic<double> clock{-1};
    std::atomic<int64_t> skipped{0};   // frames whose picture was never made: the clock had passed them
    // Video task only: how far the clock moves while one picture is made, and how long the
    // frames of the timeline take to decode (decayed sums of seconds and frames passed).
    double lead = 0;
    double decodingSeconds = 0, decodingFrames = 0;
    int64_t madeIndex = -1;   // the frame of the last picture made
    quint64 videoAt = 0, audioAt = 0;   // the generation each renderer is positioned for
    ff::Scaler scaler, toScreen;
    ff::FramePtr boxed = ff::makeFrame();   // the decoded picture at the box's size
    // The pictures made, for reuse once the queue and the output let them go: as many as
    // may be held at once (queued, next, on screen), the last one made and one to make.
    std::array<QImage, kPictures + 5> pictures;
    // The last frame's picture and the box it was made for: a frame that repeats it (a
    // picture held to the sound's end) shows it again, unmade.
    QImage lastPicture;
    quint64 lastRequest = 0;
    AssetRef source;         // the file, when the item is one played as it is
    ff::VideoDecoder keys;   // its key frame index, for tolerant seeks and skipping
    bool keysTried = false;
    const ff::VideoDecoder* keyIndex();
    std::mutex m;
    std::shared_ptr<Generation> current;

    std::shared_ptr<Generation> generation()
    {
        std::lock_guard lk(m);
        return current;
    }
    void setGeneration(std::shared_ptr<Generation> g)
    {
        std::lock_guard lk(m);
        current = std::move(g);
        currentId = current ? current->id : 0;
    }

    bool load(fnd::ErrorRef* error);
    void resolve(const std::shared_ptr<Engine>& self, Generation& g);
    void videoStep(const std::shared_ptr<Engine>& self, Generation& g);
    void skipPassed(const Generation& g);
    void audioStep(const std::shared_ptr<Engine>& self, Generation& g);
    QImage picture(const AVFrame* f, quint64 req);
    static void announce(const std::shared_ptr<Engine>& e, Generation& g);
    static void report(const std::shared_ptr<Engine>& e, fnd::ErrorRef error);
    static void runVideo(std::shared_ptr<Engine> e);
    static void runAudio(std::shared_ptr<Engine> e);
};

bool Player::Engine::load(fnd::ErrorRef* error)
{
    CompositionRef comp = item.composition();
    if (!comp) {
        AssetRef asset = item.asset();
        if (!asset)
            asset = Asset::open(item.url());
        source = asset;
        if (!asset->isReadable()) {
            *error = asset->error() ? asset->error()
                                    : ff::makeError(ErrorFailedToLoadMedia, QStringLiteral("Cannot open %1").arg(asset->path()));
            return false;
        }
        comp = Composition::fromAsset(asset);
    }
    if (dead)
        return false;
    video = std::make_unique<Renderer>(comp, item.videoComposition(), item.audioMix());
    video->setAudioEnabled(false);
    video->setUsePreviewScale(true);   // a preview honours the video composition's render scale
    if (!video->open(error))
        return false;
    if (!video->hasVideo())
        video.reset();
    audio = std::make_unique<Renderer>(comp, item.videoComposition(), item.audioMix());
    audio->setVideoEnabled(false);
    if (!audio->open(error))
        return false;
    if (!audio->hasAudio())
        audio.reset();
    if (!video && !audio) {
        *error = ff::makeError(ErrorFailedToLoadMedia, QStringLiteral("Nothing playable in %1").arg(item.url()));
        return false;
    }
    duration = comp->duration();
    if (video) {
        outSize = video->outputSize();
        displayTransform = video->outputTransform();
        scaler.setForScreen(true);
        toScreen.setForScreen(true);
        // A local file's key frames are read here, while it opens: once playing, a second
        // opening would hold the pictures for as long as it takes.
        if (source && !source->path().contains(QLatin1String("://")))
            keyIndex();
    }
    return true;
}

QImage Player::Engine::picture(const AVFrame* f, quint64 req)
{
    QSize box(int((req >> 25) & 0xffffff), int((req >> 1) & 0xffffff));
    const bool cover = req & 1;
    // Quarter turns of the display matrix swap the shown width and height.
    const bool turned = std::abs(displayTransform.b) > 0.5 && std::abs(displayTransform.c) > 0.5;
    QSize shown = turned ? outSize.transposed() : outSize;
    QSize s = shown.scaled(box, cover ? Qt::KeepAspectRatioByExpanding : Qt::KeepAspectRatio);
    if (s.width() > shown.width() || s.height() > shown.height())
        s = shown;   // the painter enlarges; scaling up here would only cost
    s = s.expandedTo(QSize(1, 1));
    QSize coded = turned ? s.transposed() : s;
    // Even, for the converters that take two rows and two columns at a time.
    coded = QSize(std::max(2, coded.width() & ~1), std::max(2, coded.height() & ~1));
    // Into a picture nobody holds any longer: fresh memory for each would cost more in page
    // faults than the scale itself.
    QImage* img = &pictures[0];
    for (QImage& held : pictures)
        if (held.isNull() || held.isDetached()) {
            img = &held;
            break;
        }
    if (!img->isNull() && !img->isDetached())
        *img = QImage();
    // A 4:2:0 picture is brought to the box's size in YUV first, where half the samples
    // are a quarter's size, and then turned into RGB at that size by the converter made
    // for it: two thirds of what scaling straight into RGB costs.
    const AVFrame* src = f;
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(f->format));
    const bool yuv420 = d && !(d->flags & AV_PIX_FMT_FLAG_RGB) && d->nb_components >= 3 && d->log2_chroma_w == 1
                        && d->log2_chroma_h == 1;
    if (yuv420 && coded != QSize(f->width, f->height)) {
        const bool full = f->color_range == AVCOL_RANGE_JPEG || f->format == AV_PIX_FMT_YUVJ420P;
        boxed->color_range = full ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
        if (!scaler.convert(f, boxed.get(), AV_PIX_FMT_YUV420P, coded.width(), coded.height()))
            return {};
        src = boxed.get();
    }
    if (!toScreen.toImage(src, img, coded.width(), coded.height()))
        return {};
    if (!displayTransform.isIdentity())
        return img->transformed(QTransform(displayTransform.a, displayTransform.b, displayTransform.c, displayTransform.d, 0, 0));
    return *img;
}

void Player::Engine::announce(const std::shared_ptr<Engine>& e, Generation& g)
{
    if (g.announced.exchange(true))
        return;
    fnd::mainAsync([e, id = g.id] {
        if (e->owner && e->owner->engine_ == e)
            e->owner->generationReady(id);
    });
}

void Player::Engine::report(const std::shared_ptr<Engine>& e, fnd::ErrorRef error)
{
    fnd::mainAsync([e, error] {
        if (e->owner && e->owner->engine_ == e)
            e->owner->fail(error);
    });
}

// A tolerant seek goes to the key frame before the target when that lies within the
// tolerance (one file played as it is: its timeline is the item's), so decoding starts
// right there; sound then starts at the same place.
const ff::VideoDecoder* Player::Engine::keyIndex()
{
    if (source && !keysTried) {
        keysTried = true;
        const AssetTrack vtrack = source->firstTrack(MediaType::Video);
        if (!vtrack.isNull())
            keys.open(source->path(), vtrack.streamIndex(), 1, nullptr);
    }
    return keys.isOpen() ? &keys : nullptr;
}

void Player::Engine::resolve(const std::shared_ptr<Engine>& self, Generation& g)
{
    if (keyIndex()) {
        // The index is on the file's clock, the target on the item's (from the file's start).
        const Time origin = source->startTime();
        Time kf = keys.keyFrameAtOrBefore(g.target + origin);
        // The index may hold decoding times, before the pictures show: the key frame's own
        // time is read from its packet.
        if (kf.isNumeric() && keys.seek(g.target + origin))
            kf = keys.soughtKeyFrame();
        if (kf.isNumeric()) {
            kf = kf - origin;
            // Onto the frame grid at or after the key frame (index times may run ahead of
            // presentation times).
            const Time fd = video->frameDuration();
            const double k = std::ceil(kf.seconds() / fd.seconds() - 1e-9);
            Time snapped = Time::maximum(Time::zero(), fd * int64_t(k));
            if (snapped <= g.target && g.target - snapped <= g.toleranceBefore)
                g.target = snapped;
        }
    }
    g.resolved = true;
    if (audio && !audioBusy.exchange(true))
        fnd::WorkPool::shared().async([self] { runAudio(self); });
}

void Player::Engine::videoStep(const std::shared_ptr<Engine>& self, Generation& g)
{
    if (!g.resolved)
        resolve(self, g);
    if (videoAt != g.id) {
        // At or past the last frame's start the last frame is what shows: a seek there
        // would find no frame and leave the picture of before on screen.
        const Time last = video->timeRange().start() + video->frameDuration() * std::max<int64_t>(0, video->frameCount() - 1);
        video->seek(Time::minimum(g.target, last));
        videoAt = g.id;
        madeIndex = video->nextFrameIndex() - 1;
    }
    while (!dead && currentId == g.id && !g.videoDone && g.pictures->size() < kPictures) {
        skipPassed(g);
        const double began = clock;
        const auto decoding = std::chrono::steady_clock::now();
        Renderer::Frame f;
        const bool more = video->nextVideoFrame(&f);
        if (more) {
            decodingSeconds = 0.9 * decodingSeconds
                              + std::chrono::duration<double>(std::chrono::steady_clock::now() - decoding).count();
            decodingFrames = 0.9 * decodingFrames + double(std::max<int64_t>(1, f.index - madeIndex));
        }
        if (!more) {
            g.videoDone = true;
            if (video->error())
                report(self, video->error());
            else
                announce(self, g);   // a seek to the very end completes too
            break;
        }
        madeIndex = f.index;
        Picture p;
        p.time = f.time;
        p.seconds = f.time.seconds();
        if (!f.repeated)
            lastPicture = QImage();
        const quint64 req = request.load();
        if (req && (lastPicture.isNull() || req != lastRequest)) {
            std::function<void(const Time&)> before;
            {
                std::lock_guard lk(g_beforePictureM);
                before = g_beforePicture;
            }
            if (before)
                before(f.time);
            lastPicture = picture(f.frame, req);
            lastRequest = req;
        }
        if (req)
            p.image = lastPicture;
        const double made = clock;
        if (began >= 0 && made >= began) {
            // Never so far ahead that the queue fills with pictures waiting for their time.
            const double most = std::min(kMostLead, double(kPictures / 2) * video->frameDuration().seconds());
            lead = std::min(most, 0.75 * lead + 0.25 * (made - began));
        }
        if (!g.pictures->tryPush(std::move(p)))
            break;
        announce(self, g);
    }
}

// Behind the clock, a picture whose successor is due already would only be dropped once
// made: the renderer goes on to the frame that will be showing when a picture begun now
// is ready, decoding from the last key frame before it where that lies ahead. Where
// decoding cannot keep up, it goes no further than a moment of decoding allows, so that
// pictures still come (behind the sound) instead of none while it decodes its way to
// the clock. Nothing is passed before the generation's first picture (a seek shows the
// frame it asked for), nor after the last frame, which stays the last picture.
void Player::Engine::skipPassed(const Generation& g)
{
    const double now = clock;
    if (now < 0 || !g.announced)
        return;
    const int64_t k = video->nextFrameIndex();
    const int64_t last = video->frameCount() - 1;
    const Time start = video->timeRange().start(), step = video->frameDuration();
    const auto frameAt = [&](double t) { return int64_t(std::floor((t - start.seconds()) / step.seconds() + 1e-9)); };
    if (k >= last || frameAt(now) <= k)
        return;
    int64_t to = std::min(last, frameAt(now + lead));
    int64_t from = k;
    // Only an index at hand: opening one (a file over the network, a slow disk) would keep
    // the picture still while it opens.
    if (const ff::VideoDecoder* index = keys.isOpen() ? &keys : nullptr) {
        // The index is on the file's clock, the timeline on the item's.
        const Time origin = source->startTime();
        const Time kf = index->keyFrameAtOrBefore(start + step * to + origin);
        if (kf.isNumeric())
            from = std::max(from, int64_t(std::ceil((kf - origin - start).seconds() / step.seconds() - 1e-9)));
    }
    if (decodingSeconds > 0 && decodingFrames > 0)
        to = std::min(to, from + std::max<int64_t>(1, int64_t(kMostDecoding / (decodingSeconds / decodingFrames))));
    if (to <= k)
        return;
    video->seek(start + step * to);
    skipped += to - k;
}

void Player::Engine::audioStep(const std::shared_ptr<Engine>& self, Generation& g)
{
    if (!g.resolved)
        return;   // the video task settles the target and starts this again
    if (audioAt != g.id) {
        audio->seek(g.target);
        audioAt = g.id;
    }
    while (!dead && currentId == g.id && !g.audioDone && !g.feed->full()) {
        std::vector<float> buf(size_t(AudioFeed::kChunkFrames) * AudioFeed::kChannels);
        const int n = audio->readAudio(buf.data(), AudioFeed::kChunkFrames);
        if (n < 0) {
            g.audioDone = true;
            g.feed->finish();
            report(self, audio->error());
            return;
        }
        if (n > 0) {
            buf.resize(size_t(n) * AudioFeed::kChannels);
            g.feed->push(std::move(buf));
        }
        if (n < AudioFeed::kChunkFrames) {
            g.audioDone = true;
            g.feed->finish();
        }
        if (!video)
            announce(self, g);
    }
}

void Player::Engine::runVideo(std::shared_ptr<Engine> e)
{
    for (;;) {
        auto g = e->generation();
        if (g && !e->dead)
            e->videoStep(e, *g);
        e->videoBusy = false;
        // A seek or a consumer that came while this ran found the flag set: look again.
        auto now = e->generation();
        const bool more = !e->dead && now && !now->videoDone && (now != g || now->pictures->size() < kPictures);
        if (!more || e->videoBusy.exchange(true))
            return;
    }
}

void Player::Engine::runAudio(std::shared_ptr<Engine> e)
{
    for (;;) {
        auto g = e->generation();
        if (g && !e->dead)
            e->audioStep(e, *g);
        e->audioBusy = false;
        auto now = e->generation();
        const bool more =
            !e->dead && now && now->resolved && !now->audioDone && (now != g || !now->feed->full());
        if (!more || e->audioBusy.exchange(true))
            return;
    }
}

Player::Player(QObject* parent) : QObject(parent)
{
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &Player::tick);
}

Player::Player(const PlayerItem& item, QObject* parent) : Player(parent) { replaceCurrentItem(item); }

Player::~Player()
{
    if (engine_)
        engine_->drop();
    if (gen_) {
        gen_->pictures->cancel();
        if (gen_->feed)
            gen_->feed->cancel();
    }
}

void Player::replaceCurrentItem(const PlayerItem& item)
{
    if (engine_) {
        stats_.skippedFrames += engine_->skipped;
        engine_->drop();
        engine_->setGeneration(nullptr);
    }
    if (gen_) {
        gen_->pictures->cancel();
        if (gen_->feed)
            gen_->feed->cancel();
    }
    timer_.stop();
    engine_.reset();
    gen_.reset();
    next_.reset();
    audio_.reset();
    item_ = item;
    const Status was = status_;
    status_ = Status::Unknown;
    error_.reset();
    duration_ = Time::invalid();
    durationSeconds_ = 0;
    hasVideo_ = hasAudio_ = false;
    presentationSize_ = {};
    loaded_ = false;
    seeking_ = false;
    running_ = false;
    atEnd_ = false;
    position_ = 0;
    exactPosition_ = Time::zero();
    positionExact_ = true;
    picture_ = QImage();
    if (output_)
        output_->clearPicture();
    auto completion = std::move(seekCompletion_);
    seekCompletion_ = nullptr;
    if (!item.isNull()) {
        auto e = std::make_shared<Engine>();
        e->item = item;
        e->owner = this;
        engine_ = e;
        // A job, so that what it opens hears the cancel (and so does the application's end).
        auto job = fnd::Job::create(QStringLiteral("opening"), [e](fnd::JobContext&) {
            fnd::ErrorRef error;
            const bool ok = e->load(&error);
            if (e->dead)
                return ok ? fnd::ErrorRef() : error;
            fnd::mainAsync([e, ok, error] {
                if (e->owner && e->owner->engine_ == e)
                    e->owner->loaded(e, ok ? nullptr : error);
            });
            return fnd::ErrorRef();
        }, e->token);
        job->setName(QStringLiteral("Opening %1").arg(item.url().isEmpty() ? QStringLiteral("an item") : item.url()));
        job->start();
    }
    // Last, as these may replace the item again.
    QPointer<Player> self(this);
    if (completion)
        completion(false);
    if (self && was != Status::Unknown)
        emit statusChanged(status_);
}

void Player::loaded(const std::shared_ptr<Engine>& e, fnd::ErrorRef error)
{
    if (error) {
        fail(error);
        return;
    }
    hasVideo_ = bool(e->video);
    hasAudio_ = bool(e->audio);
    duration_ = e->duration;
    durationSeconds_ = duration_.seconds();
    frameSeconds_ = hasVideo_ ? e->video->frameDuration().seconds() : 0;
    if (hasVideo_) {
        const AffineTransform& t = e->displayTransform;
        const bool turned = std::abs(t.b) > 0.5 && std::abs(t.c) > 0.5;
        presentationSize_ = turned ? e->outSize.transposed() : e->outSize;
    }
    audio_ = hasAudio_ ? AudioOutput::create() : AudioOutput::createNull();
    audio_->setVolume(muted_ ? 0.0f : volume_);
    // Ready once the first frame (or sound) is decoded, so that play starts at once.
    loaded_ = true;
    publishPictureRequest();
    auto completion = std::move(seekCompletion_);
    seekCompletion_ = nullptr;
    startGeneration(exactPosition_, std::move(completion));
}

void Player::fail(fnd::ErrorRef error)
{
    if (status_ == Status::Failed)
        return;
    timer_.stop();
    if (engine_)
        engine_->drop();
    if (gen_) {
        gen_->pictures->cancel();
        if (gen_->feed)
            gen_->feed->cancel();
    }
    if (audio_)
        audio_->setRunning(false, 1.0);
    running_ = false;
    seeking_ = false;
    loaded_ = false;
    status_ = Status::Failed;
    error_ = error ? error : ff::makeError(ErrorUnknown, QStringLiteral("Playback failed"));
    QPointer<Player> self(this);
    if (seekCompletion_) {
        auto c = std::move(seekCompletion_);
        c(false);
    }
    if (self)
        emit statusChanged(status_);
}

void Player::startGeneration(const Time& target, std::function<void(bool)> completion)
{
    Time t = target.isNumeric() ? target : Time::zero();
    t = Time::maximum(Time::zero(), Time::minimum(t, duration_));
    auto previous = std::move(seekCompletion_);
    seekCompletion_ = std::move(completion);
    if (gen_) {
        gen_->pictures->cancel();
        if (gen_->feed)
            gen_->feed->cancel();
    }
    next_.reset();
    static std::atomic<quint64> ids{0};
    auto g = std::make_shared<Generation>();
    g->id = ++ids;
    g->target = t;
    if (hasVideo_ && tolerance_ > Time::zero()) {
        g->toleranceBefore = tolerance_;
        g->resolved = false;
    }
    if (hasAudio_)
        g->feed = std::make_shared<AudioFeed>(feedSampleAt(t));
    gen_ = g;
    engine_->clock = -1;
    engine_->setGeneration(g);
    timer_.stop();
    seeking_ = true;
    running_ = false;
    atEnd_ = false;
    position_ = t.seconds();
    exactPosition_ = t;
    positionExact_ = true;
    audio_->attach(g->feed, feedSampleAt(t));
    audio_->setVolume(muted_ ? 0.0f : volume_);
    kickVideo();
    kickAudio();
    if (previous)
        previous(false);
}

void Player::generationReady(quint64 id)
{
    if (!gen_ || gen_->id != id || !seeking_)
        return;
    seeking_ = false;
    if (gen_->target != exactPosition_) {   // a tolerant seek settled on a key frame
        exactPosition_ = gen_->target;
        position_ = exactPosition_.seconds();
    }
    QPointer<Player> self(this);
    if (status_ == Status::Unknown) {
        status_ = Status::ReadyToPlay;
        emit statusChanged(status_);
        if (!self || !gen_ || gen_->id != id || seeking_)
            return;
    }
    if (hasVideo_) {
        if (auto p = gen_->pictures->tryPop()) {
            if (p->image.isNull() && engine_->request && !running_) {
                // An output came while this frame was decoded without a picture: again.
                auto completion = std::move(seekCompletion_);
                seekCompletion_ = nullptr;
                startGeneration(gen_->target, std::move(completion));
                return;
            }
            present(*p, position_);
            kickVideo();
        }
    }
    lastTick_ = position_;
    if (seekCompletion_) {
        auto c = std::move(seekCompletion_);
        c(true);
        if (!self || !gen_ || gen_->id != id || seeking_)
            return;
    }
    firePeriodic(position_, true);
    if (!self || !gen_ || gen_->id != id || seeking_)
        return;
    setRunning(rate_ > 0);
}

void Player::setRunning(bool running)
{
    if (!audio_ || status_ != Status::ReadyToPlay || seeking_)
        return;
    if (running && atEnd_)
        running = false;
    if (running == running_) {
        if (running)
            audio_->setRunning(true, rate_);
        return;
    }
    if (!running) {
        position_ = clockSeconds();
        positionExact_ = false;
    }
    running_ = running;
    if (!running)
        engine_->clock = -1;
    audio_->setRunning(running, rate_ > 0 ? rate_ : 1.0);
    if (!running)
        audio_->rebase(feedSampleAt(timeAt(position_)));   // a pause at a boundary stops right there
    if (running) {
        lastTick_ = position_;
        scheduleTick(position_);
    } else {
        timer_.stop();
    }
}

void Player::setRate(double rate)
{
    rate = std::max(0.0, rate);
    if (rate == rate_)
        return;
    const bool started = rate_ == 0 || rate == 0;
    rate_ = rate;
    QPointer<Player> self(this);
    if (status_ == Status::ReadyToPlay && !seeking_) {
        if (rate > 0 && atEnd_) {
            // At the end nothing plays until a seek.
            rate_ = 0;
            return;
        }
        setRunning(rate > 0);
        if (started) {
            firePeriodic(position_, true);
            if (!self)
                return;
        }
    }
    emit rateChanged(rate_);
}

double Player::clockSeconds() const
{
    if (boundaryTime_ >= 0)
        return boundaryTime_;
    if (!running_ || seeking_ || !audio_)
        return position_;
    return std::min(durationSeconds_, audio_->position() / AudioFeed::kRate);
}

Time Player::currentTime() const
{
    if (!running_ && positionExact_)
        return exactPosition_;
    return timeAt(clockSeconds());
}

void Player::seekToTime(const Time& t, std::function<void(bool)> completion)
{
    if (status_ == Status::Failed || !engine_) {
        if (completion)
            completion(false);
        return;
    }
    if (!loaded_) {
        // Where loading will start.
        auto previous = std::move(seekCompletion_);
        seekCompletion_ = std::move(completion);
        exactPosition_ = t.isNumeric() ? Time::maximum(Time::zero(), t) : Time::zero();
        position_ = exactPosition_.seconds();
        if (previous)
            previous(false);
        return;
    }
    startGeneration(t, std::move(completion));
}

void Player::seekToTime(const Time& t, const Time& toleranceBefore, const Time&, std::function<void(bool)> completion)
{
    // Only a key frame before t saves decoding; after t there is nothing to gain.
    tolerance_ = toleranceBefore.isNumeric() && toleranceBefore > Time::zero() ? toleranceBefore : Time::zero();
    seekToTime(t, std::move(completion));
    tolerance_ = Time::zero();
}

void Player::setVolume(float v)
{
    volume_ = std::clamp(v, 0.0f, 1.0f);
    if (audio_)
        audio_->setVolume(muted_ ? 0.0f : volume_);
}

void Player::setMuted(bool m)
{
    muted_ = m;
    if (audio_)
        audio_->setVolume(muted_ ? 0.0f : volume_);
}

float Player::averagePowerForChannel(int channel) const
{
    return running_ && gen_ && gen_->feed ? gen_->feed->averagePower(channel) : -160.0f;
}

float Player::peakPowerForChannel(int channel) const
{
    return running_ && gen_ && gen_->feed ? gen_->feed->peakPower(channel) : -160.0f;
}

void Player::setBeforePicture(std::function<void(const Time&)> hook)
{
    std::lock_guard lk(g_beforePictureM);
    g_beforePicture = std::move(hook);
}

bool Player::usesAudioDevice() const { return audio_ && audio_->isDevice(); }

Player::Statistics Player::statistics() const
{
    Statistics st = stats_;
    if (engine_)
        st.skippedFrames += engine_->skipped;
    return st;
}

Player::TimeObserver Player::addPeriodicTimeObserverForInterval(const Time& interval, std::function<void(Time)> block)
{
    const double i = std::max(kDisplayInterval, interval.isNumeric() ? interval.seconds() : kDisplayInterval);
    TimeObserver token = nextToken_++;
    const double now = clockSeconds();
    periodic_[token] = Periodic{i, (std::floor(now / i + 1e-9) + 1) * i, std::move(block)};
    return token;
}

Player::TimeObserver Player::addBoundaryTimeObserverForTimes(const std::vector<Time>& times, std::function<void()> block)
{
    Boundary b;
    for (const Time& t : times)
        if (t.isNumeric())
            b.times.push_back(t.seconds());
    std::sort(b.times.begin(), b.times.end());
    b.block = std::move(block);
    TimeObserver token = nextToken_++;
    boundary_[token] = std::move(b);
    return token;
}

void Player::removeTimeObserver(TimeObserver token)
{
    periodic_.erase(token);
    boundary_.erase(token);
}

void Player::firePeriodic(double t, bool force)
{
    QPointer<Player> self(this);
    std::vector<TimeObserver> ids;
    for (auto& [id, o] : periodic_)
        ids.push_back(id);
    for (TimeObserver id : ids) {
        auto it = periodic_.find(id);
        if (it == periodic_.end())
            continue;
        Periodic& o = it->second;
        if (!force && t + 1e-6 < o.next)
            continue;
        o.next = (std::floor(t / o.interval + 1e-9) + 1) * o.interval;
        auto block = o.block;   // the block may remove its observer
        block(timeAt(t));
        if (!self)
            return;
    }
}

bool Player::fireBoundaries(double from, double to)
{
    QPointer<Player> self(this);
    std::vector<TimeObserver> ids;
    for (auto& [id, o] : boundary_)
        ids.push_back(id);
    for (TimeObserver id : ids) {
        auto it = boundary_.find(id);
        if (it == boundary_.end())
            continue;
        for (double b : it->second.times) {
            if (b > from && b <= to) {
                auto block = it->second.block;
                block();
                if (!self)
                    return false;
                break;
            }
        }
    }
    return true;
}

void Player::present(Picture& p, double clock)
{
    ++stats_.presentedFrames;
    stats_.maxPresentationSkew = std::max(stats_.maxPresentationSkew, std::abs(clock - p.seconds));
    if (!p.image.isNull()) {
        picture_ = p.image;
        if (output_)
            output_->presentPicture(picture_, p.time);
    }
    if (probe_)
        probe_(p.time, timeAt(clock));
}

void Player::presentDue(double t)
{
    bool took = false;
    auto due = [t](const Picture& p) { return p.seconds <= t + 1e-4; };
    for (;;) {
        if (!next_) {
            auto p = gen_->pictures->tryPop();
            if (!p)
                break;
            next_ = std::make_unique<Picture>(std::move(*p));
            took = true;
        }
        if (!due(*next_))
            break;
        // A later picture whose time has come as well replaces it; with none made yet, a
        // late picture is still newer than the one on screen.
        auto after = gen_->pictures->tryPop();
        took = took || after;
        if (after && due(*after)) {
            ++stats_.lateFrames;
            *next_ = std::move(*after);
            continue;
        }
        present(*next_, t);
        next_.reset();
        if (!after)
            break;
        next_ = std::make_unique<Picture>(std::move(*after));
    }
    if (took)
        kickVideo();
}

void Player::tick()
{
    if (status_ != Status::ReadyToPlay || seeking_ || !running_ || !gen_)
        return;
    publishPictureRequest();
    const double t = clockSeconds();
    engine_->clock = t;
    if (hasAudio_)
        kickAudio();
    QPointer<Player> self(this);
    const quint64 id = gen_->id;
    // Boundaries in time order, each seen at its own time even when this tick came late:
    // frames up to it, then its observers with the clock reading the boundary, so that a
    // pause there stops right at it.
    for (;;) {
        double b = -1;
        for (auto& [token, o] : boundary_)
            for (double x : o.times)
                if (x > lastTick_ && x <= t && (b < 0 || x < b))
                    b = x;
        if (hasVideo_)
            presentDue(b < 0 ? t : b);
        if (b < 0)
            break;
        boundaryTime_ = b;
        const bool alive = fireBoundaries(lastTick_, b);
        if (!alive)
            return;
        boundaryTime_ = -1;
        lastTick_ = b;
        if (!gen_ || gen_->id != id || !running_)
            return;
    }
    lastTick_ = t;
    firePeriodic(t, false);
    if (!self || !gen_ || gen_->id != id || !running_)
        return;
    const bool audioOver = !hasAudio_ || !audio_->isDevice() || gen_->feed->drained();
    // A device that has taken all the sound but whose clock stopped short of the end
    // (its buffer never reported empty) ends the item a moment later.
    bool stalled = false;
    if (hasAudio_ && audio_->isDevice() && audioOver) {
        if (t != stallClock_) {
            stallClock_ = t;
            stallTimer_.start();
        }
        stalled = stallTimer_.elapsed() > 500;
    }
    if ((t >= durationSeconds_ - 1e-3 || stalled) && audioOver) {
        // A busy decoder may still owe the last pictures: the end waits a moment for them,
        // so that the picture left on screen is the last one and not one from just before.
        // One already waiting past the end means none is owed; a decoder far behind (a slow
        // machine, a stalled server) holds the end no longer than the moment.
        const double past = audio_->position() / AudioFeed::kRate - durationSeconds_;
        if (hasVideo_ && !gen_->videoDone && !next_ && past < kEndWait && !stalled) {
            timer_.start(5);
            return;
        }
        if (hasVideo_)
            presentDue(t);
        finishAtEnd();
        return;
    }
    scheduleTick(t);
}

void Player::scheduleTick(double t)
{
    double due = t + kMaxTickGap;
    if (hasVideo_) {
        if (next_)
            due = std::min(due, next_->seconds);
        else if (gen_ && gen_->pictures->size() == 0 && !gen_->videoDone)
            due = std::min(due, t + 0.005);
    }
    for (auto& [id, b] : boundary_)
        for (double x : b.times)
            if (x > t) {
                due = std::min(due, x);
                break;
            }
    for (auto& [id, o] : periodic_)
        due = std::min(due, o.next);
    due = std::min(due, durationSeconds_);
    const double ms = (due - t) / std::max(rate_, 1e-3) * 1000.0;
    timer_.start(std::clamp(int(std::ceil(ms)), 1, 1000));
}

void Player::finishAtEnd()
{
    timer_.stop();
    position_ = durationSeconds_;
    positionExact_ = true;
    exactPosition_ = duration_;
    running_ = false;
    engine_->clock = -1;
    atEnd_ = true;
    audio_->setRunning(false, 1.0);
    rate_ = 0;
    QPointer<Player> self(this);
    emit rateChanged(0);
    if (!self)
        return;
    firePeriodic(position_, true);
    if (!self)
        return;
    emit didPlayToEndTime();
    if (!self)
        return;
    fnd::NotificationCenter::defaultCenter().post(DidPlayToEndTimeNotification, QVariant::fromValue<QObject*>(this));
}

void Player::setVideoOutput(VideoOutput* output)
{
    if (output == output_)
        return;
    if (output_)
        output_->clearPicture();
    output_ = output;
    publishPictureRequest();
    if (!output_)
        return;
    if (!picture_.isNull()) {
        output_->presentPicture(picture_, currentTime());
    } else if (status_ == Status::ReadyToPlay && hasVideo_ && !running_ && !seeking_) {
        // Paused with no picture made yet: make the one at the current time.
        startGeneration(currentTime(), {});
    }
}

void Player::publishPictureRequest()
{
    if (engine_)
        engine_->request = output_ ? packRequest(output_->pictureRequest()) : 0;
}

void Player::kickVideo()
{
    if (engine_ && hasVideo_ && gen_ && !engine_->videoBusy.exchange(true))
        fnd::WorkPool::shared().async([e = engine_] { Engine::runVideo(e); });
}

void Player::kickAudio()
{
    if (engine_ && hasAudio_ && gen_ && !engine_->audioBusy.exchange(true))
        fnd::WorkPool::shared().async([e = engine_] { Engine::runAudio(e); });
}

} // namespace media
