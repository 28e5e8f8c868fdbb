#include "platform/media/ExportSession.h"
#include "platform/foundation/FileOps.h"
#include "platform/foundation/ScratchFile.h"
#include "platform/foundation/WorkPool.h"
#include "platform/media/AssetWriter.h"
#include "platform/media/FFUtil.h"
#include "platform/media/Renderer.h"
#include "platform/media/Scaler.h"
#include "platform/media/StreamCopy.h"

extern "C" {
#include <libavutil/cpu.h>
}

#include <QFileInfo>
#include <cmath>
#include <optional>

namespace media {

QImage ExportSession::SecondStills::at(int64_t s) const
{
    if (images.empty() || s < 0)
        return {};
    auto it = images.find(s);
    if (it != images.end())
        return it->second;
    // Past the last frame the last picture stays.
    return s > images.rbegin()->first ? images.rbegin()->second : QImage();
}

std::shared_ptr<ExportSession> ExportSession::create(const AssetRef& asset, const QString& preset)
{
    if (!allExportPresets().contains(preset))
        return nullptr;
    std::shared_ptr<ExportSession> s(new ExportSession);
    s->asset_ = asset;
    s->preset_ = preset;
    return s;
}

std::shared_ptr<ExportSession> ExportSession::create(const CompositionRef& composition, const QString& preset)
{
    if (!allExportPresets().contains(preset) || !composition)
        return nullptr;
    std::shared_ptr<ExportSession> s(new ExportSession);
    s->composition_ = std::make_shared<Composition>(*composition);   // a snapshot
    s->preset_ = preset;
    return s;
}

ExportSession::~ExportSession() { token_.cancel(); }

QStringList ExportSession::allExportPresets()
{
    return {PresetHighestQuality, Preset640x480, PresetPassthrough, PresetAppleM4A};
}

QStringList ExportSession::supportedFileTypes() const
{
    if (preset_ == PresetAppleM4A)
        return {FileTypeAppleM4A};
    return {FileTypeMPEG4, FileTypeQuickTimeMovie, FileTypeAppleM4V, FileTypeAppleM4A};
}

fnd::ErrorRef ExportSession::error() const
{
    std::lock_guard l(mutex_);
    return error_;
}

void ExportSession::cancelExport() { token_.cancel(); }

std::shared_ptr<fnd::Job> ExportSession::job()
{
    start(false);
    std::lock_guard l(mutex_);
    return job_;
}

void ExportSession::exportOnThisThread(std::function<bool(float)> progress)
{
    if (started_)
        return;
    progressHandler_ = std::move(progress);
    start(true);
}

void ExportSession::start(bool here)
{
    // Held before the start shows, so a waiter never finds it started and not running.
    fnd::InFlight::Ticket ticket = running_.enter();
    if (started_.exchange(true))
        return;
    runTicket_ = std::move(ticket);
    status_ = Status::Waiting;
    auto self = shared_from_this();
    // A job cancelled before its turn skips its work and tells its end observers at once,
    // so the status must be final before that: the cancel itself settles it (at once, here,
    // when it came before the start).
    cancelWaiting_ = token_.onCancel([weak = std::weak_ptr<ExportSession>(self)] {
        if (auto s = weak.lock())
            s->cancelWaiting();
    });
    auto job = fnd::Job::create(
        QStringLiteral("milliseconds"),
        [self](fnd::JobContext& ctx) -> fnd::ErrorRef {
            self->run(ctx);
            return self->status() == Status::Completed ? nullptr : self->error();
        },
        token_);
    // Run on the caller's thread, the export is a step of the caller's job, which hears the
    // application's end and stops it through `progress` (or lets it finish).
    if (here)
        job->setFinishesAtEnd();
    {
        std::lock_guard l(mutex_);
        job_ = job;
    }
    // A job cancelled before its turn skips its work: the session still ends, on the
    // same worker.
    job->start([self, here](std::function<void()> runJob) {
        auto body = [self, runJob = std::move(runJob)] {
            runJob();
            if (!self->finished_)
                self->finish(Status::Cancelled, ff::makeError(ErrorOperationCancelled, QStringLiteral("The export was cancelled")));
        };
        if (here)
            body();
        else
            fnd::WorkPool::shared().async(std::move(body));
    });
}

void ExportSession::waitUntilFinished() { running_.wait(); }

void ExportSession::setProgress(float f)
{
    progress_ = f;
    if (ctx_)
        ctx_->setDone(qint64(std::llround(double(f) * double(totalMs_))));
    if (progressHandler_ && !progressHandler_(f))
        token_.cancel();
}

void ExportSession::cancelWaiting()
{
    std::lock_guard l(mutex_);
    if (status_ != Status::Waiting)
        return;   // the work began: it ends the export itself
    error_ = ff::makeError(ErrorOperationCancelled, QStringLiteral("The export was cancelled"));
    status_ = Status::Cancelled;
}

// The work's start: false when a cancel settled the export first.
bool ExportSession::begin()
{
    std::lock_guard l(mutex_);
    if (status_ != Status::Waiting || token_.isCancelled())
        return false;
    status_ = Status::Exporting;
    return true;
}

void ExportSession::finish(Status s, fnd::ErrorRef e)
{
    finished_ = true;
    {
        std::lock_guard l(mutex_);
        error_ = std::move(e);
    }
    if (s == Status::Completed)
        setProgress(1.0f);
    ctx_ = nullptr;
    status_ = s;
    runTicket_.release();
}

void ExportSession::run(fnd::JobContext& ctx)
{
    if (!begin())
        return finish(Status::Cancelled, ff::makeError(ErrorOperationCancelled, QStringLiteral("The export was cancelled")));
    auto failNow = [&](int code, const QString& text) { finish(Status::Failed, ff::makeError(code, text)); };
    if (output_.isEmpty())
        return failNow(ErrorInvalidOutputURL, QStringLiteral("No output file"));
    QFileInfo out(output_);
    if (fnd::files::exists(output_))
        return failNow(ErrorFileAlreadyExists, QStringLiteral("The file already exists: %1").arg(output_));
    if (!QFileInfo(out.absolutePath()).isDir())
        return failNow(ErrorInvalidOutputURL, QStringLiteral("The folder does not exist: %1").arg(out.absolutePath()));
    if (ff::muxerForPath(output_).isEmpty())
        return failNow(ErrorInvalidOutputURL, QStringLiteral("Unknown container for %1").arg(output_));
    if (asset_ && !asset_->isReadable()) {
        fnd::ErrorRef e = asset_->error() ? asset_->error() : ff::makeError(ErrorFailedToLoadMedia, QStringLiteral("The asset cannot be read"));
        return finish(Status::Failed, e);
    }
    Time length = range_.isValid() && range_.duration().isNumeric()
        ? range_.duration()
        : (composition_ ? composition_->duration() : asset_->duration());
    totalMs_ = std::max<qint64>(1, length.isNumeric() ? qint64(std::llround(length.seconds() * 1000.0)) : 1);
    ctx_ = &ctx;
    ctx.setTotal(totalMs_);
    fnd::ErrorRef err;
    bool published = false;
    if (preset_ == PresetPassthrough) {
        published = runPassthrough(&err);
    } else {
        // Written beside the output as a scratch file; renamed only when complete.
        auto scratch = fnd::ScratchFile::createFor(output_, &err);
        if (scratch && runEncode(scratch->path(), &err) && !token_.isCancelled())
            err = scratch->publish(output_);
        published = scratch && scratch->isPublished();
    }
    if (published)
        return finish(Status::Completed, nullptr);
    if (token_.isCancelled())
        return finish(Status::Cancelled, ff::makeError(ErrorOperationCancelled, QStringLiteral("The export was cancelled")));
    if (err && err->domain != ErrorDomain)
        err = ff::makeError(err->code == EEXIST ? ErrorFileAlreadyExists : ErrorExportFailed, err->description);
    finish(Status::Failed, err ? err : ff::makeError(ErrorExportFailed, QStringLiteral("The export failed")));
}

namespace {

QSize fitInside(QSize s, QSize box)
{
    if (s.width() <= box.width() && s.height() <= box.height())
        return s;
    double k = std::min(double(box.width()) / s.width(), double(box.height()) / s.height());
    return QSize(std::max(2, int(std::lround(s.width() * k)) & ~1), std::max(2, int(std::lround(s.height() * k)) & ~1));
}

// Threads for each video decoder of an export. The encoder spends several times as long
// on a pixel as the decoder does: decoders given more threads than their share of the
// cores only take them from the encoder, and each frame thread holds back one more
// picture before the first comes out. Two at least: before the encoder has anything to
// do (decoding up to a range's start) the decoder has the cores to itself. `limit` caps
// the count (0: the cores there are).
int decoderThreadsFor(const Composition& c, QSize encoded, int limit)
{
    constexpr double kEncodeCostPerDecodedPixel = 6.0;   // x264 "fast" against H.264 decoding
    double decoded = 0;
    for (const CompositionTrack* t : c.tracks(MediaType::Video))
        for (const auto& s : t->segments())
            if (!s.empty && !s.source.isNull())
                decoded = std::max(decoded, s.source.naturalSize().width() * s.source.naturalSize().height());
    const int cpus = limit > 0 ? limit : av_cpu_count();
    if (decoded <= 0 || encoded.isEmpty())
        return limit;
    const double share = decoded / (decoded + kEncodeCostPerDecodedPixel * encoded.width() * encoded.height());
    return std::clamp(int(std::ceil(cpus * share)), std::min(2, cpus), cpus);
}

} // namespace

// The parts of an encoding export (named: the export's stages hold them).
namespace exportparts {

// A rendered picture and its place k on the frame grid.
struct RenderedFrame {
    ff::FramePtr frame;
    int64_t index = 0;
};

// The pictures, rendered ahead of the encoder: a pool task fills a short queue that the
// encode loop drains (it starts while the encoders are set up). With no worker free for
// it, each picture is rendered here when it is asked for.
class PicturesAhead {
public:
    PicturesAhead(Renderer& r, const fnd::CancelToken& token) : r_(r), token_(token)
    {
        alongside_ = r.hasVideo() && task_.start([this] {
            Renderer::Frame f;
            while (!token_.isCancelled() && r_.nextVideoFrame(&f)) {
                ff::FramePtr copy(av_frame_clone(f.frame));
                if (!copy || !queue_.push(RenderedFrame{std::move(copy), f.index}))
                    break;
            }
            if (r_.error())
                error_ = r_.error();
            queue_.close();
        });
    }
    ~PicturesAhead() { stop(); }

    // The next picture; none at the end, on an error or once cancelled.
    std::optional<RenderedFrame> next()
    {
        if (alongside_)
            return queue_.pop();
        Renderer::Frame f;
        if (token_.isCancelled() || !r_.nextVideoFrame(&f)) {
            error_ = r_.error();
            return std::nullopt;
        }
        ff::FramePtr copy(av_frame_clone(f.frame));
        if (!copy)
            return std::nullopt;
        return RenderedFrame{std::move(copy), f.index};
    }
    // Stops the rendering and waits until it no longer touches the frames.
    void stop()
    {
        queue_.cancel();
        task_.end();
    }
    // The renderer's failure, once stopped.
    fnd::ErrorRef error() const { return error_; }

private:
    Renderer& r_;
    const fnd::CancelToken& token_;
    fnd::BoundedQueue<RenderedFrame> queue_{6};
    fnd::ErrorRef error_;
    bool alongside_ = false;
    fnd::SideTask task_;   // ends before what it uses goes
};

// The mixed sound into its encoder. Beside the pictures it goes from a task of its own,
// at most a second ahead of them (so the muxer holds little while it interleaves); with
// no worker free for that, or with no pictures, on the encoding thread.
class SoundFeed {
public:
    SoundFeed(Renderer& r, AssetWriter& writer, AssetWriterInput* input, int64_t samples,
              const fnd::CancelToken& token, std::function<void(float)> progress)
        : r_(r), writer_(writer), input_(input), samples_(samples), token_(token), progress_(std::move(progress))
    {
    }
    ~SoundFeed()
    {
        until(samples_, true);
        task_.end();
    }

    int64_t samples() const { return samples_; }

    // The sound up to `limit` samples, on this thread; false on a failure.
    bool pushUntil(int64_t limit)
    {
        while (input_ && done_ < std::min(limit, samples_) && !token_.isCancelled()) {
            int n = r_.readAudio(pcm_.data(), int(std::min<int64_t>(4096, samples_ - done_)));
            if (n < 0) {
                writer_.fail(r_.error());
                return false;
            }
            if (n == 0)
                break;
            if (!input_->appendPCM(pcm_.data(), n, 2, Renderer::kMixSampleRate, true, Time(done_, Renderer::kMixSampleRate)))
                return false;
            done_ += n;
            if (progress_)
                progress_(float(0.99 * double(done_) / double(std::max<int64_t>(1, samples_))));
        }
        return true;
    }

    // Hands the sound to a task of its own when a worker is free for it; until() then
    // lets it go further.
    void startAlongside()
    {
        alongside_ = input_ && task_.start([this] {
            while (done_ < samples_) {
                const std::optional<int64_t> limit = limits_.pop();
                if (!limit)
                    return;   // stopped
                if (*limit <= done_)
                    continue;
                const int64_t before = done_;
                if (!pushUntil(*limit)) {
                    failed_ = true;
                    return;
                }
                if (token_.isCancelled() || done_ == before)
                    return;   // cancelled, or the mix has no more
            }
        });
    }

    // Lets the sound reach `limit` samples (here, when it has no task of its own); with
    // `stop` it goes no further. False once the sound failed.
    bool until(int64_t limit, bool stop = false)
    {
        if (!alongside_)
            return stop || pushUntil(limit);
        if (stop)
            limits_.cancel();
        else if (!limits_.withBack([&](int64_t& queued) { queued = std::max(queued, limit); }))
            limits_.tryPush(limit);   // the one producer: an empty queue has room
        return !failed_;
    }

    // Waits for the task's end; false when the sound failed in it.
    bool endAlongside()
    {
        task_.end();
        return !failed_;
    }

private:
    Renderer& r_;
    AssetWriter& writer_;
    AssetWriterInput* input_;
    const int64_t samples_;
    const fnd::CancelToken& token_;
    std::function<void(float)> progress_;
    std::vector<float> pcm_ = std::vector<float>(4096 * 2);
    int64_t done_ = 0;
    bool alongside_ = false;
    fnd::BoundedQueue<int64_t> limits_{1};   // samples the task may reach; cancelled: stop
    std::atomic_bool failed_{false};
    fnd::SideTask task_;     // ends before what it uses goes
};

// Pictures of the output at whole seconds, taken as its frames go by: the frame before
// each whole second is kept until the next frame tells whether it is the one on screen
// then.
class SecondStillTaker {
public:
    SecondStillTaker(ExportSession::SecondStills& stills, const AffineTransform& turn)
        : stills_(stills), turn_(turn), on_(stills.maxSize.isValid() && !stills.maxSize.isEmpty())
    {
        stills.images.clear();
    }
    // `frame` is on screen from t on.
    void shown(ff::FramePtr frame, const Time& t)
    {
        if (!on_)
            return;
        takeUntil(t);
        shown_ = std::move(frame);
        shownAt_ = t;
    }
    // After the last frame, which stays on screen.
    void end()
    {
        if (on_)
            takeUntil(shownAt_ + Time(1, 1) + Time(1, 1000));
    }

private:
    void takeUntil(const Time& until)   // seconds before `until` show `shown_`
    {
        if (!shown_)
            return;
        QImage img;
        for (int64_t s = int64_t(std::ceil(shownAt_.seconds() - 1e-9)); Time(s, 1) < until; ++s) {
            if (img.isNull())
                img = ff::stillImage(shown_.get(), scaler_, turn_, stills_.maxSize);
            stills_.images[s] = img;
        }
    }
    ExportSession::SecondStills& stills_;
    const AffineTransform turn_;
    const bool on_;
    ff::Scaler scaler_;
    ff::FramePtr shown_;
    Time shownAt_;
};

} // namespace exportparts

// One encoding export, in the stages of a transcoder: open the input (the renderer), set
// up the output (the writer and its encoders), the render-encode loop, flush, finish.
// Rendering, sound and encoding overlap (PicturesAhead, SoundFeed).
struct ExportSession::Encode {
    explicit Encode(ExportSession& session) : s(session) {}

    ExportSession& s;
    CompositionRef comp;
    bool audioOnly = false;
    std::unique_ptr<Renderer> renderer;
    bool writeAudio = false;
    std::unique_ptr<exportparts::PicturesAhead> pictures;
    std::unique_ptr<AssetWriter> writer;
    std::shared_ptr<AssetWriterInput> video, audio;
    std::unique_ptr<exportparts::SoundFeed> sound;

    std::unique_ptr<Renderer> makeRenderer(QSize outSize) const
    {
        auto r = std::make_unique<Renderer>(comp, audioOnly ? nullptr : s.videoComposition_, s.audioMix_);
        r->setThreadCount(s.threads_);
        r->setVideoEnabled(!audioOnly);
        if (s.range_.isValid() && s.range_.duration().isNumeric())
            r->setTimeRange(s.range_);
        r->setOutputSize(outSize);
        return r;
    }

    // The renderer of the composition at the size the preset asks for, and which streams
    // are written.
    bool openInput(fnd::ErrorRef* error)
    {
        audioOnly = s.preset_ == PresetAppleM4A || ff::muxerForPath(s.output_) == QLatin1String("ipod");
        if (s.composition_) {
            comp = s.composition_;
        } else {
            auto whole = Composition::fromAsset(s.asset_);
            // A movie's sound alone lasts as long as the sound, not the picture.
            if (audioOnly)
                for (CompositionTrack* t : whole->tracks(MediaType::Video))
                    whole->removeTrack(t);
            comp = std::move(whole);
        }
        // A source that could not be opened says why, not that it holds no picture.
        if (comp->tracks().empty() && comp->sourceError()) {
            *error = comp->sourceError();
            return false;
        }
        renderer = makeRenderer({});
        if (!renderer->open(error))
            return false;
        if (s.preset_ == Preset640x480 && renderer->hasVideo()) {
            QSize rs = renderer->outputSize();
            QSize fit = fitInside(rs, QSize(640, 480));
            if (fit != rs) {
                renderer = makeRenderer(fit);
                if (!renderer->open(error))
                    return false;
            }
        }
        Renderer& r = *renderer;
        // A video composition asks for a picture: a source without one, or a render of no
        // size, is not exported as sound alone.
        if (!audioOnly && s.videoComposition_ && (!r.hasVideo() || s.videoComposition_->renderSize().isEmpty())) {
            *error = ff::makeError(ErrorNoDataCaptured, r.hasVideo() ? QStringLiteral("The picture has no size to render")
                                                                    : QStringLiteral("The file has no picture"));
            return false;
        }
        if (r.hasVideo())
            r.setVideoDecoderThreads(decoderThreadsFor(*comp, r.outputSize(), s.threads_));
        // A picture whose composition has sound tracks keeps a sound stream even when every
        // one of them is empty: players and later edits expect the track the timeline has,
        // so it is written as silence (the renderer mixes nothing into zeros).
        const bool silentSound = !audioOnly && r.hasVideo() && !r.hasAudio() && !comp->tracks(MediaType::Audio).empty();
        writeAudio = r.hasAudio() || silentSound;
        if (!r.hasVideo() && !r.hasAudio()) {
            // A file that stops before any of what was asked for says why.
            const QString unread = s.composition_ || !s.asset_ ? QString() : s.asset_->unreadEnd();
            *error = ff::makeError(ErrorNoDataCaptured, !unread.isEmpty() ? unread
                                                       : audioOnly        ? QStringLiteral("Nothing to export: no sound")
                                                                          : QStringLiteral("Nothing to export"));
            return false;
        }
        return true;
    }

    void startRendering() { pictures = std::make_unique<exportparts::PicturesAhead>(*renderer, s.token_); }

    // The writer into the scratch file `tmp`, with an H.264 encoder for the pictures and
    // an AAC one for the sound, started.
    bool openOutput(const QString& tmp, fnd::ErrorRef* error)
    {
        Renderer& r = *renderer;
        writer = AssetWriter::createInScratch(tmp, s.fileType_.isEmpty() ? FileTypeMPEG4 : s.fileType_, error);
        if (!writer)
            return false;
        writer->setShouldOptimizeForNetworkUse(s.faststart_);
        if (r.hasVideo()) {
            const Time fd = r.frameDuration();
            VideoSettings vs;
            vs.width = r.outputSize().width();
            vs.height = r.outputSize().height();
            vs.crf = s.preset_ == PresetHighestQuality ? 18 : 23;
            vs.preset = QStringLiteral("fast");
            vs.timescale = fd.timescale();
            vs.frameRate = 1.0 / fd.seconds();
            vs.threads = s.threads_;
            video = AssetWriterInput::videoInput(vs);
            video->setTransform(r.outputTransform());
            writer->addInput(video);
        }
        if (writeAudio) {
            AudioSettings as;
            as.sampleRate = Renderer::kMixSampleRate;
            as.channels = Renderer::kMixChannels;
            as.bitRate = s.preset_ == PresetHighestQuality ? 192000 : 128000;
            audio = AssetWriterInput::audioInput(as);
            writer->addInput(audio);
        }
        if (!writer->startWriting()) {
            *error = writer->error();
            return false;
        }
        writer->startSessionAtSourceTime(Time::zero());
        std::function<void(float)> soundProgress;
        if (!video)
            soundProgress = [this](float f) { s.setProgress(f); };
        sound = std::make_unique<exportparts::SoundFeed>(r, *writer, audio.get(), writeAudio ? r.audioFrameCount() : 0, s.token_,
                                            std::move(soundProgress));
        return true;
    }

    // Each rendered picture to the encoder at its place on the frame grid, the sound
    // kept a second ahead; then the rest of the sound. False on a failure.
    bool encodePictures()
    {
        Renderer& r = *renderer;
        const Time fd = r.frameDuration();
        const int64_t frames = r.frameCount();
        sound->startAlongside();
        exportparts::SecondStillTaker stills(s.stills_, r.outputTransform());
        bool ok = true;
        int64_t done = 0;
        while (!s.token_.isCancelled()) {
            std::optional<exportparts::RenderedFrame> item = pictures->next();
            if (!item)
                break;
            const Time t = fd * item->index;
            if (!sound->until(Renderer::mixSampleAt(t + Time(1, 1)))) {
                ok = false;
                break;
            }
            if (!video->appendFrame(item->frame.get(), ff::fromTime(t, AVRational{1, fd.timescale()}))) {
                ok = false;
                break;
            }
            stills.shown(std::move(item->frame), t);
            ++done;
            s.setProgress(float(0.99 * double(done) / double(std::max<int64_t>(1, frames))));
        }
        if (!s.token_.isCancelled())
            stills.end();
        pictures->stop();
        if (fnd::ErrorRef fault = pictureFault(ok, done)) {
            writer->fail(fault);
            ok = false;
        }
        const bool stop = !ok || s.token_.isCancelled();
        ok = sound->until(sound->samples(), stop) && ok;
        return sound->endAlongside() && ok;
    }

    // What makes the pictures written a failure: the renderer's error, no frame at all, or
    // frames drawn from no decoded picture (the background only: a file whose pictures
    // cannot be decoded is a failure, not a black movie).
    fnd::ErrorRef pictureFault(bool ok, int64_t done) const
    {
        if (pictures->error())
            return pictures->error();
        if (!ok || s.token_.isCancelled())
            return nullptr;
        if (done == 0)
            return ff::makeError(ErrorNoDataCaptured, QStringLiteral("No frame was rendered"));
        if (!renderer->anyPictureDecoded())
            return ff::makeError(ErrorDecodeFailed, QStringLiteral("No picture of the source could be decoded"));
        return nullptr;
    }

    // The sound without pictures, or what the mix has left after them. Sound alone of which
    // nothing could be decoded (a file cut before its sound) is a failure, not silence.
    bool flushSound()
    {
        if (s.token_.isCancelled())
            return true;
        if (!sound->pushUntil(sound->samples()))
            return false;
        if (!video && renderer->hasAudio() && sound->samples() > 0 && !renderer->anySoundDecoded() && !renderer->error()) {
            writer->fail(ff::makeError(ErrorDecodeFailed, QStringLiteral("No sound of the source could be decoded")));
            return false;
        }
        return true;
    }

    // Closes the file when all went well, else removes it with the reason in *error.
    bool finish(bool ok, fnd::ErrorRef* error)
    {
        if (s.token_.isCancelled() || !ok) {
            fnd::ErrorRef e = writer->error();
            writer->cancelWriting();
            if (error)
                *error = e ? e : renderer->error();
            return false;
        }
        if (!writer->finishWritingAndWait()) {
            *error = writer->error();
            return false;
        }
        return true;
    }
};

bool ExportSession::runEncode(const QString& tmp, fnd::ErrorRef* error)
{
    Encode run(*this);
    if (!run.openInput(error))
        return false;
    run.startRendering();   // while the encoders are set up
    if (!run.openOutput(tmp, error))
        return false;
    bool ok = !run.video || run.encodePictures();
    ok = ok && run.flushSound();
    return run.finish(ok, error);
}

} // namespace media

namespace media {

namespace {

// One output track of a stream copy: the packets of its segments in order, moved onto
// the composition's timeline.
struct CopyTrack : ff::PacketSource {
    CompositionTrack track{MediaType::Other, 0};
    AVStream* out = nullptr;
    size_t seg = 0;
    ff::InputPtr in;
    QString inPath;
    int inStream = -1;
    bool segOpen = false;
    Time srcEnd;
    int64_t shift = 0;            // added to source timestamps (out time base)
    bool shiftKnown = false;
    Time target;
    int64_t endOut = 0;           // the segment's end on the output timeline (out time base)
    bool lastSegment = false;     // no other piece of this track follows
    bool done = false;
    int64_t lastDts = INT64_MIN;

    bool openSegment(fnd::ErrorRef* error)
    {
        const auto& segs = track.segments();
        while (seg < segs.size() && segs[seg].empty)
            ++seg;
        if (seg >= segs.size()) {
            done = true;
            return true;
        }
        const auto& s = segs[seg];
        QString path = s.source.asset()->path();
        if (!in || path != inPath) {
            in = ff::openInput(path, error);
            if (!in)
                return false;
            inPath = path;
        }
        inStream = s.source.streamIndex();
        for (unsigned i = 0; i < in->nb_streams; ++i)
            in->streams[i]->discard = int(i) == inStream ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
        AVStream* st = in->streams[inStream];
        av_seek_frame(in.get(), inStream, ff::fromTimeFloor(s.sourceRange.start(), st->time_base), AVSEEK_FLAG_BACKWARD);
        srcEnd = s.sourceRange.end();
        target = s.targetRange.start();
        endOut = ff::fromTime(s.targetRange.end(), out->time_base);
        lastSegment = true;
        for (size_t k = seg + 1; k < segs.size(); ++k)
            lastSegment = lastSegment && segs[k].empty;
        shiftKnown = false;
        segOpen = true;
        return true;
    }

    bool next(AVPacket* pending, fnd::ErrorRef* error) override
    {
        while (!done) {
            if (!segOpen && !openSegment(error))
                return false;   // with *error
            if (done)
                break;
            AVStream* st = in->streams[inStream];
            int r = ff::readPacket(in.get(), pending);
            if (r < 0) {
                segOpen = false;
                ++seg;
                continue;
            }
            if (pending->stream_index != inStream) {
                av_packet_unref(pending);
                continue;
            }
            int64_t pts = pending->pts != AV_NOPTS_VALUE ? pending->pts : pending->dts;
            const auto& s = track.segments()[seg];
            // A piece followed by another ends at the first packet shown at or after its
            // end. The track's last piece ends at the first packet decoded at or after its
            // end: packets decoded before it but shown after it stay, since frames shown
            // before the end may be predicted from them (reordered frames); they are put at
            // the end, where the track's timeline leaves them out.
            const int64_t endAt = lastSegment && pending->dts != AV_NOPTS_VALUE ? pending->dts : pts;
            if (endAt != AV_NOPTS_VALUE && ff::toTime(endAt, st->time_base) >= srcEnd) {
                av_packet_unref(pending);
                segOpen = false;
                ++seg;
                continue;
            }
            if (!shiftKnown) {
                // Audio starts at the first packet inside the range; video at the key frame
                // the seek found. A first packet before the range's start is placed at the
                // segment's start; one after it keeps its distance from the start (a track
                // whose first frame comes late keeps that gap).
                if (track.mediaType() == MediaType::Audio && pts != AV_NOPTS_VALUE
                    && ff::toTime(pts + pending->duration, st->time_base) <= s.sourceRange.start()) {
                    av_packet_unref(pending);
                    continue;
                }
                const int64_t startOut = ff::fromTime(target, out->time_base);
                const int64_t rangeStart = ff::fromTime(s.sourceRange.start(), out->time_base);
                const int64_t first = av_rescale_q(pts == AV_NOPTS_VALUE ? 0 : pts, st->time_base, out->time_base);
                shift = startOut - std::min(first, rangeStart);
                shiftKnown = true;
            }
            av_packet_rescale_ts(pending, st->time_base, out->time_base);
            if (pending->pts != AV_NOPTS_VALUE)
                pending->pts += shift;
            if (pending->dts != AV_NOPTS_VALUE)
                pending->dts += shift;
            if (pending->pts != AV_NOPTS_VALUE) {
                if (pending->pts >= endOut) {
                    // Shown after the end: moved to the end itself, of no length, where
                    // the track's timeline stops and leaves it out.
                    pending->pts = std::max(endOut, pending->dts);
                    pending->duration = 0;
                } else if (pending->duration > endOut - pending->pts) {
                    pending->duration = endOut - pending->pts;
                }
            }
            if (pending->dts != AV_NOPTS_VALUE && pending->dts <= lastDts) {
                pending->dts = lastDts + 1;
                if (pending->pts != AV_NOPTS_VALUE && pending->pts < pending->dts)
                    pending->pts = pending->dts;
            }
            if (pending->dts != AV_NOPTS_VALUE)
                lastDts = pending->dts;
            pending->stream_index = out->index;
            pending->pos = -1;
            return true;
        }
        return false;
    }
};

bool sameStream(const AVCodecParameters* a, const AVCodecParameters* b)
{
    return a->codec_id == b->codec_id && a->width == b->width && a->height == b->height && a->sample_rate == b->sample_rate
        && a->ch_layout.nb_channels == b->ch_layout.nb_channels && a->extradata_size == b->extradata_size
        && (a->extradata_size == 0 || memcmp(a->extradata, b->extradata, size_t(a->extradata_size)) == 0);
}

} // namespace

bool ExportSession::runPassthrough(fnd::ErrorRef* error)
{
    CompositionRef comp = composition_ ? composition_ : CompositionRef(Composition::fromAsset(asset_));
    Composition c = *comp;
    if (range_.isValid() && range_.duration().isNumeric()) {
        // Keep only the range, moved to 0.
        Time end = c.duration();
        if (range_.end() < end)
            c.removeTimeRange(TimeRange::fromTimeToTime(range_.end(), end));
        if (range_.start() > Time::zero())
            c.removeTimeRange(TimeRange(Time::zero(), range_.start()));
    }
    bool audioOnly = ff::muxerForPath(output_) == QLatin1String("ipod");
    std::vector<std::unique_ptr<CopyTrack>> tracks;
    for (auto* t : c.tracks()) {
        if (t->isEmpty() || t->mediaType() == MediaType::Other || (audioOnly && t->mediaType() != MediaType::Audio))
            continue;
        auto ct = std::make_unique<CopyTrack>();
        ct->track = *t;
        tracks.push_back(std::move(ct));
    }
    if (tracks.empty()) {
        *error = ff::makeError(ErrorNoDataCaptured, QStringLiteral("Nothing to export"));
        return false;
    }
    auto out = ff::CopyOutput::create(output_, av_guess_format(ff::muxerForPath(output_).toLatin1().constData(), nullptr, nullptr), error);
    if (!out)
        return false;
    // Every segment of a track must carry the same stream as its first one.
    for (auto& ct : tracks) {
        const AVCodecParameters* first = nullptr;
        for (auto& s : ct->track.segments()) {
            if (s.empty)
                continue;
            auto in = ff::openInput(s.source.asset()->path(), error);
            if (!in)
                return false;
            AVStream* st = in->streams[s.source.streamIndex()];
            if (!first) {
                ct->out = out->addStream(st, false, error);
                if (!ct->out)
                    return false;
                first = ct->out->codecpar;
            } else if (!sameStream(first, st->codecpar)) {
                *error = ff::makeError(ErrorExportFailed, QStringLiteral("The pieces differ in format and cannot be copied as they are"));
                return false;
            }
        }
    }
    if ((*error = out->begin(faststart_)))
        return false;
    std::vector<ff::PacketSource*> sources;
    for (auto& ct : tracks)
        sources.push_back(ct.get());
    const double total = std::max(1e-6, c.duration().seconds());
    if ((*error = ff::copyPackets(*out, sources, total, token_, [this](double f) { setProgress(float(f)); })))
        return false;
    if ((*error = out->end()) || (*error = out->publish()))
        return false;
    return true;
}

} // namespace media
