#include "platform/media/AudioRecorder.h"

#include "platform/foundation/FileOps.h"
#include "platform/foundation/Job.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Queues.h"
#include "platform/foundation/ScratchFile.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/WorkPool.h"
#include "platform/media/AssetWriter.h"
#include "platform/media/FFUtil.h"
#include "platform/media/MediaTypes.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSet>

#include <cmath>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <utility>
#include <sys/file.h>
#include <unistd.h>

namespace media {

namespace {

constexpr float kSilence = -160.0f;
// Runs queued ahead of the encoder before a fast input is held back (about 3 s of sound).
constexpr size_t kMaxQueuedRuns = 32;
// Room held on the disk for the end of a take (the queued runs, the encoder's tail and the
// file's index): about 16 s of sound at 128 kb/s, more as the file grows.
constexpr qint64 kRoomForEnd = 256 * 1024;

AudioRecorder::InputFactory& inputFactory()
{
    static AudioRecorder::InputFactory factory;
    return factory;
}

// Destinations of recordings not yet finished in this process: a second recorder is
// refused such a name even before the first one's file exists.
struct NameClaim {
    QString path;
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
    static QSet<QString>& claimed()
    {
        static QSet<QString> set;
        return set;
    }
    static std::shared_ptr<NameClaim> take(const QString& path)
    {
        const QString key = QFileInfo(path).absoluteFilePath();
        std::lock_guard l(mutex());
        if (claimed().contains(key))
            return nullptr;
        claimed().insert(key);
        auto c = std::make_shared<NameClaim>();
        c->path = key;
        return c;
    }
    ~NameClaim()
    {
        std::lock_guard l(mutex());
        claimed().remove(path);
    }
};

float meterDb(double linear)
{
    if (linear <= 0)
        return kSilence;
    return float(std::clamp(20.0 * std::log10(linear), double(kSilence), 0.0));
}

} // namespace

// Everything a recording needs after its recorder may be gone: the file, the encoder, the
// runs waiting for it and the levels. Runs are encoded in order on the shared pool, one
// drain at a time (a strand), so no thread of our own waits for the microphone.
struct AudioRecorder::Pipeline {
    QString finalPath;
    std::shared_ptr<void> claim;   // released once the file has its name (or is gone)
    std::unique_ptr<fnd::ScratchFile> scratch;
    std::unique_ptr<AssetWriter> writer;
    std::shared_ptr<AssetWriterInput> input;
    int lockFd = -1;
    PcmFormat fmt;
    int outChannels = 2;

    std::mutex m;
    // Hand-made: a producer facing a full queue encodes it itself when no drain runs,
    // which a BoundedQueue's blocking push cannot do, and the main thread never waits.
    std::condition_variable room;
    std::deque<QByteArray> runs;
    bool draining = false;
    bool scheduled = false;
    bool closed = false;
    std::function<void()> afterDrain;
    std::atomic<qint64> framesIn{0};
    qint64 framesWritten = 0;   // the strand only
    std::atomic_bool failed{false};
    std::atomic_bool metering{false};
    std::function<void(fnd::ErrorRef)> onEncodeError;   // main thread, set by the recorder
    std::function<void()> onDiskFull;                    // main thread, set by the recorder
    std::atomic_bool diskFull{false};   // the take ends here; what came before is kept

    std::mutex meterMutex;
    std::vector<double> sumSquares;
    std::vector<float> peaks;
    qint64 meterFrames = 0;

    ~Pipeline() { discard(); }

    void discard()
    {
        writer.reset();    // an unfinished file is removed by the writer...
        scratch.reset();   // ...and the name it had is released
        if (lockFd >= 0)
            ::close(std::exchange(lockFd, -1));
        claim.reset();
    }

    // Makes the scratch file and starts the encoder on it.
    fnd::ErrorRef open(const AudioSettings& settings)
    {
        fnd::ErrorRef e;
        scratch = fnd::ScratchFile::createFor(finalPath, &e);
        if (!scratch)
            return e;
        // The writer makes its file itself and refuses an existing one: the unique name
        // the scratch file reserved is handed over to it, and the lock taken again on the
        // writer's file, so a sweep for stale scratch files leaves it alone.
        ::unlink(QFile::encodeName(scratch->path()).constData());
        writer = AssetWriter::create(scratch->path(), FileTypeAppleM4A, &e);
        if (!writer)
            return e;
        input = AssetWriterInput::audioInput(settings);
        input->setExpectsMediaDataInRealTime(true);
        writer->addInput(input);
        writer->setRoomForEnd(kRoomForEnd, [this] {
            if (diskFull.exchange(true))
                return;
            fnd::mainAsync([cb = onDiskFull] {
                if (cb)
                    cb();
            });
        });
        if (!writer->startWriting())
            return writer->diskFilled() ? ff::makeError(ErrorDiskFull, QStringLiteral("The disk is full.")) : writer->error();
        writer->startSessionAtSourceTime(Time::zero());
        lockFd = ::open(QFile::encodeName(scratch->path()).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (lockFd >= 0)
            ::flock(lockFd, LOCK_EX | LOCK_NB);
        return nullptr;
    }

    void meter(const void* data, int frames)
    {
        const int inCh = fmt.channels;
        std::lock_guard l(meterMutex);
        if (int(sumSquares.size()) != outChannels) {
            sumSquares.assign(size_t(outChannels), 0.0);
            peaks.assign(size_t(outChannels), 0.0f);
        }
        for (int c = 0; c < outChannels; ++c) {
            const int src = std::min(c, inCh - 1);
            double sum = 0;
            float peak = 0;
            if (fmt.isFloat) {
                const float* p = static_cast<const float*>(data) + src;
                for (int i = 0; i < frames; ++i, p += inCh) {
                    sum += double(*p) * *p;
                    peak = std::max(peak, std::fabs(*p));
                }
            } else {
                const int16_t* p = static_cast<const int16_t*>(data) + src;
                for (int i = 0; i < frames; ++i, p += inCh) {
                    const float v = *p / 32768.0f;
                    sum += double(v) * v;
                    peak = std::max(peak, std::fabs(v));
                }
            }
            sumSquares[size_t(c)] += sum;
            peaks[size_t(c)] = std::max(peaks[size_t(c)], peak);
        }
        meterFrames += frames;
    }

    // Any thread (the input's). Queues a run for the encoder. A fast input off the main
    // thread is held back while the encoder is far behind, and encodes itself when no one
    // else is at it (so a pool of one worker cannot stall).
    void push(const void* data, int frames)
    {
        if (frames <= 0)
            return;
        if (metering)
            meter(data, frames);
        QByteArray run(static_cast<const char*>(data), qsizetype(frames) * fmt.bytesPerFrame());
        std::unique_lock l(m);
        if (closed || diskFull)
            return;
        framesIn += frames;
        runs.push_back(std::move(run));
        if (!draining && !scheduled)
            scheduleDrain();
        if (fnd::isMainThread())
            return;
        while (!closed && runs.size() >= kMaxQueuedRuns) {
            if (!draining) {
                l.unlock();
                drain();
                l.lock();
            } else {
                room.wait(l);
            }
        }
    }

    // Under m.
    void scheduleDrain()
    {
        scheduled = true;
        // The pool task holds the pipeline, so it outlives its recorder if need be.
        fnd::WorkPool::shared().async([self = selfRef.lock()] {
            if (!self)
                return;
            {
                std::lock_guard l(self->m);
                self->scheduled = false;
            }
            self->drain();
        });
    }

    // Encodes what is queued, in order; one drainer at a time.
    void drain()
    {
        std::unique_lock l(m);
        if (draining)
            return;
        draining = true;
        for (;;) {
            if (runs.empty()) {
                draining = false;
                room.notify_all();
                auto then = std::move(afterDrain);
                afterDrain = nullptr;
                l.unlock();
                if (then)
                    then();
                return;
            }
            QByteArray run = std::move(runs.front());
            runs.pop_front();
            room.notify_all();
            l.unlock();
            encode(run);
            l.lock();
        }
    }

    void encode(const QByteArray& run)
    {
        const int frames = int(run.size() / fmt.bytesPerFrame());
        if (!failed) {
            const Time at = Time::make(framesWritten, fmt.sampleRate);
            if (!input->appendPCM(run.constData(), frames, fmt.channels, fmt.sampleRate, fmt.isFloat, at)) {
                failed = true;
                fnd::ErrorRef e = writer->diskFilled() ? fullError() : writer->error();
                if (!e)
                    e = ff::makeError(ErrorExportFailed, QStringLiteral("The recording could not be encoded"));
                fnd::mainAsync([cb = onEncodeError, e] {
                    if (cb)
                        cb(e);
                });
            }
        }
        framesWritten += frames;
    }

    // Takes no more runs; `then` runs on the pool once everything queued is encoded.
    void close(std::function<void()> then)
    {
        std::unique_lock l(m);
        closed = true;
        room.notify_all();
        if (draining || scheduled || !runs.empty()) {
            afterDrain = std::move(then);
            if (!draining && !scheduled)
                scheduleDrain();
            return;
        }
        l.unlock();
        fnd::WorkPool::shared().async(std::move(then));
    }

    // Flushes the encoder, closes the file and gives it its name.
    fnd::ErrorRef finish()
    {
        fnd::ErrorRef e;
        if (failed || !writer->finishWritingAndWait()) {
            e = writer->diskFilled() ? fullError() : writer->error();
            if (!e)
                e = ff::makeError(ErrorExportFailed, QStringLiteral("The recording could not be finished"));
        } else {
            e = scratch->publish(finalPath);
        }
        // Once a failure is told, nothing of the take is left behind (the pipeline itself
        // may outlive the report on another thread).
        if (e)
            discard();
        return e;
    }

    static fnd::ErrorRef fullError()
    {
        return ff::makeError(ErrorDiskFull, QStringLiteral("The disk is full: the recording was not kept."));
    }

    std::weak_ptr<Pipeline> selfRef;
};

void AudioRecorder::setMeteringEnabled(bool on)
{
    metering_ = on;
    if (pipe_)
        pipe_->metering = on;
}

void AudioRecorder::setInputFactory(InputFactory factory) { inputFactory() = std::move(factory); }

std::unique_ptr<AudioInput> AudioRecorder::settingInput()
{
    // A machine without a microphone (a test run of the whole program) records a tone that
    // comes as a microphone's sound does, as the clock passes.
    if (fnd::UserDefaults::standard().boolForKey(QString::fromLatin1(SyntheticInputSettingKey)))
        return AudioInput::tone(440, 0.5, 0, AudioInput::Pacing::RealTime);
    return AudioInput::microphone();
}

std::unique_ptr<AudioRecorder> AudioRecorder::initWithURL_settings_error(const QString& path, const QVariantMap& settings,
                                                                         fnd::ErrorRef* error)
{
    auto refuse = [&](int code, const QString& text) -> std::unique_ptr<AudioRecorder> {
        if (error)
            *error = ff::makeError(code, text);
        return nullptr;
    };
    const quint32 format = settings.value(AVFormatIDKey, kAudioFormatMPEG4AAC).toUInt();
    if (format != kAudioFormatMPEG4AAC)
        return refuse(ErrorInvalidOutputURL, QStringLiteral("Only AAC can be recorded"));
    const double rate = settings.value(AVSampleRateKey, 44100.0).toDouble();
    const int channels = settings.value(AVNumberOfChannelsKey, 2).toInt();
    const qint64 bitRate = settings.value(AVEncoderBitRateKey, 128000).toLongLong();
    if (rate < 8000 || rate > 96000 || std::floor(rate) != rate)
        return refuse(ErrorInvalidOutputURL, QStringLiteral("Cannot record at %1 Hz").arg(rate));
    if (channels < 1 || channels > 2)
        return refuse(ErrorInvalidOutputURL, QStringLiteral("Cannot record %1 channels").arg(channels));
    if (path.isEmpty() || !QFileInfo(QFileInfo(path).absolutePath()).isDir())
        return refuse(ErrorInvalidOutputURL, QStringLiteral("The folder does not exist: %1").arg(QFileInfo(path).absolutePath()));
    if (fnd::files::exists(path))
        return refuse(ErrorFileAlreadyExists, QStringLiteral("The file already exists: %1").arg(path));
    auto claim = NameClaim::take(path);
    if (!claim)
        return refuse(ErrorFileAlreadyExists, QStringLiteral("Another recording is being made into %1").arg(path));
    std::unique_ptr<AudioRecorder> r(new AudioRecorder);
    r->claim_ = std::move(claim);
    r->path_ = path;
    r->rate_ = int(rate);
    r->channels_ = channels;
    r->bitRate_ = bitRate > 0 ? bitRate : 128000;
    r->average_.assign(size_t(channels), kSilence);
    r->peak_.assign(size_t(channels), kSilence);
    return r;
}

AudioRecorder::~AudioRecorder()
{
    if (recording_)
        stop();
    else if (!finishing_)
        discard();
}

void AudioRecorder::setInput(std::unique_ptr<AudioInput> input)
{
    if (!recording_)
        input_ = std::move(input);
}

bool AudioRecorder::prepareToRecord()
{
    if (recording_ || finishing_)
        return false;
    if (pipe_)
        return true;
    auto p = std::make_shared<Pipeline>();
    p->selfRef = p;
    p->finalPath = path_;
    p->claim = claim_;
    p->outChannels = channels_;
    AudioSettings s;
    s.sampleRate = rate_;
    s.channels = channels_;
    s.bitRate = bitRate_;
    if (fnd::files::exists(path_)) {
        error_ = ff::makeError(ErrorFileAlreadyExists, QStringLiteral("The file already exists: %1").arg(path_));
        return false;
    }
    if (fnd::ErrorRef e = p->open(s)) {
        error_ = e;
        return false;   // the pipeline takes its partial file with it
    }
    pipe_ = std::move(p);
    return true;
}

// Reports of the encoder and of a disk that fills reach the delegate; false (nothing is
// recorded) when the disk could not hold the room for the file's end.
bool AudioRecorder::watchPipeline()
{
    QPointer<AudioRecorder> self(this);
    pipe_->onEncodeError = [self](fnd::ErrorRef e) {
        if (self && self->delegate_)
            self->delegate_->audioRecorderEncodeErrorDidOccur_error(self, e);
    };
    // The disk filled: the take ends with what came before, which the room held for the
    // file's end lets it keep.
    pipe_->onDiskFull = [self] {
        if (!self || !self->recording_)
            return;
        self->error_ = ff::makeError(ErrorDiskFull, QStringLiteral("The disk is full: the recording stopped there."));
        if (self->delegate_)
            self->delegate_->audioRecorderEncodeErrorDidOccur_error(self, self->error_);
        if (self && self->recording_)
            self->stop();
    };
    if (pipe_->diskFull) {
        // The disk could not hold the room for the end: nothing is recorded there.
        error_ = ff::makeError(ErrorDiskFull, QStringLiteral("The disk is full."));
        discard();
        return false;
    }
    return true;
}

bool AudioRecorder::record()
{
    if (recording_)
        return true;
    if (!prepareToRecord())
        return false;
    if (!input_)
        input_ = inputFactory() ? inputFactory()() : settingInput();
    if (!input_) {
        error_ = fnd::makeError(ErrorDomain, ErrorNoInputDevice, QStringLiteral("No microphone was found."));
        discard();
        return false;
    }
    std::weak_ptr<Pipeline> weak = pipe_;
    QPointer<AudioRecorder> self(this);
    if (!watchPipeline())
        return false;
    Pipeline* p = pipe_.get();
    fnd::ErrorRef e;
    if (!input_->open({rate_, channels_, true}, &e)) {
        error_ = e ? e : fnd::makeError(ErrorDomain, ErrorNoInputDevice, QStringLiteral("No microphone was found."));
        input_.reset();
        discard();
        return false;
    }
    p->fmt = input_->format();
    p->metering = metering_;
    recording_ = true;
    error_ = nullptr;
    // From here until the file is finished the take is a job: the application's end stops
    // it as the stop button does, and waits for its file.
    auto job = fnd::Job::createEventDriven(QStringLiteral("seconds"), [self](fnd::JobContext& ctx) {
        if (self)
            self->context_ = &ctx;
        else
            ctx.finish();
    });
    job->setName(QStringLiteral("sound recording"));
    stopOnCancel_ = job->token().onCancel([self] {
        auto stop = [self] {
            if (self && self->recording_)
                self->stop();
        };
        if (fnd::isMainThread())
            stop();
        else
            fnd::mainAsync(stop);
    });
    input_->start(
        [weak](const void* data, int frames) {
            // A fast input's last call may come after its recorder is gone; the pipeline
            // is kept by its own work until it is finished.
            if (auto pipe = weak.lock())
                pipe->push(data, frames);
        },
        [self](const fnd::ErrorRef& err) {
            if (self)
                self->inputEnded(err);
        });
    // Started after the application's end began, it is stopped (and finished) at once.
    job->start();
    return true;
}

void AudioRecorder::inputEnded(const fnd::ErrorRef& error)
{
    // A stand-in that ran out simply stops delivering; a microphone that broke down ends
    // the recording with what it has.
    if (!error || !recording_)
        return;
    error_ = error;
    if (delegate_)
        delegate_->audioRecorderEncodeErrorDidOccur_error(this, error);
    stop();
}

void AudioRecorder::stop()
{
    if (!recording_) {
        if (!finishing_)
            discard();
        return;
    }
    recording_ = false;
    finishing_ = true;
    if (input_)
        input_->stop();
    std::shared_ptr<Pipeline> pipe = std::move(pipe_);
    fnd::JobContext* ctx = std::exchange(context_, nullptr);
    stopOnCancel_.reset();
    QPointer<AudioRecorder> self(this);
    // Once everything queued is encoded, the file is finished on the pool whatever comes
    // later: a cancel no longer stops it. The job ends once the file has its name.
    pipe->close([pipe, ctx, self] {
        const fnd::ErrorRef e = pipe->finish();
        fnd::mainAsync([self, e] {
            if (self)
                self->finished(!e, e);
        });
        if (ctx)
            ctx->finish(e);
    });
}

bool AudioRecorder::isFinishing() const { return finishing_; }

void AudioRecorder::finished(bool ok, const fnd::ErrorRef& error)
{
    finishing_ = false;
    if (!ok) {
        error_ = error;
        fnd::log(QStringLiteral("recording %1 failed: %2").arg(path_, error ? error->description : QString()));
    }
    if (delegate_)
        delegate_->audioRecorderDidFinishRecording_successfully(this, ok);
}

void AudioRecorder::discard()
{
    if (input_)
        input_->stop();
    pipe_.reset();
}

double AudioRecorder::currentTime() const
{
    if (!recording_ || !pipe_ || pipe_->fmt.sampleRate <= 0)
        return 0;
    return double(pipe_->framesIn.load()) / pipe_->fmt.sampleRate;
}

void AudioRecorder::updateMeters()
{
    if (!metering_ || !pipe_)
        return;
    std::lock_guard l(pipe_->meterMutex);
    if (pipe_->meterFrames <= 0)
        return;
    for (int c = 0; c < channels_ && c < int(pipe_->sumSquares.size()); ++c) {
        const double rms = std::sqrt(pipe_->sumSquares[size_t(c)] / double(pipe_->meterFrames));
        // Read against a full-scale sine (RMS 1/sqrt 2).
        average_[size_t(c)] = meterDb(rms * M_SQRT2);
        peak_[size_t(c)] = meterDb(pipe_->peaks[size_t(c)]);
        pipe_->sumSquares[size_t(c)] = 0;
        pipe_->peaks[size_t(c)] = 0;
    }
    pipe_->meterFrames = 0;
}

float AudioRecorder::averagePowerForChannel(int channel) const
{
    if (!metering_ || channel < 0 || channel >= int(average_.size()))
        return kSilence;
    return average_[size_t(channel)];
}

float AudioRecorder::peakPowerForChannel(int channel) const
{
    if (!metering_ || channel < 0 || channel >= int(peak_.size()))
        return kSilence;
    return peak_[size_t(channel)];
}

} // namespace media
