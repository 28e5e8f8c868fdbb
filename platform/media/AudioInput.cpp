/*
 * Reads sound from a microphone through a QAudioSource, or from a sine tone or a decoded file that
 * stand in for it. Each input is used as open, then start with a sink and an end handler, then
 * stop; format() reports what open settled. The microphone, and a tone paced in real time or held
 * until stop, deliver on the main thread. The fast tone and the file loop on a pool worker that
 * shares a RunState flag with the input, so stop() only sets that flag and the worker may finish
 * after the input is gone.
 */
#include "platform/media/AudioInput.h"

#include "platform/foundation/Queues.h"
#include "platform/foundation/WorkPool.h"
#include "platform/media/AssetReader.h"
#include "platform/media/FFUtil.h"
#include "platform/media/MediaTypes.h"

#include <QAudioSource>
#include <QElapsedTimer>
#include <QMediaDevices>
#include <QPointer>
#include <QTimer>

#include <atomic>
#include <cmath>
#include <vector>

namespace media {

namespace {

fnd::ErrorRef noDevice(const QString& why)
{
    return fnd::makeError(ErrorDomain, ErrorNoInputDevice, why);
}

// ---- the microphone -------------------------------------------------------------------

class MicrophoneInput final : public AudioInput {
public:
    explicit MicrophoneInput(QAudioDevice device) : device_(std::move(device)) {}
    ~MicrophoneInput() override { stop(); }

    // Tries float at the wanted rate and channels, then 16-bit, then whatever the device prefers.
    // With the preferred format the rate and channel count can differ from `wanted`, so fmt_ is
    // built from the format actually taken.
    bool open(const PcmFormat& wanted, fnd::ErrorRef* error) override
    {
        // Each failure drops the source, so a later start() finds no source_ and does nothing.
        auto refuse = [&](const QString& why) {
            if (error)
                *error = noDevice(why);
            source_.reset();
            return false;
        };
        if (device_.isNull())
            return refuse(QStringLiteral("No microphone was found."));
        QAudioFormat f;
        f.setSampleRate(wanted.sampleRate);
        f.setChannelCount(wanted.channels);
        f.setSampleFormat(QAudioFormat::Float);
        if (!device_.isFormatSupported(f)) {
            f.setSampleFormat(QAudioFormat::Int16);
            if (!device_.isFormatSupported(f))
                f = device_.preferredFormat();
        }
        if (!f.isValid())
            return refuse(QStringLiteral("The microphone offers no usable format."));
        in_ = f;
        // The writer takes float or 16-bit; anything else is turned into float here.
        fmt_ = {f.sampleRate(), f.channelCount(), f.sampleFormat() != QAudioFormat::Int16};
        source_ = std::make_unique<QAudioSource>(device_, f);
        // What arrives before start() waits in the device's buffer.
        io_ = source_->start();
        if (!io_ || source_->error() != QAudio::NoError)
            return refuse(QStringLiteral("The microphone could not be opened."));
        return true;
    }

    // Does nothing without an open source, after stop() or after a failure. Both connections use
    // source_ as context, so they end when the source is destroyed.
    void start(Sink sink, EndHandler onEnd) override
    {
        if (!source_ || stopped_)
            return;
        sink_ = std::move(sink);
        onEnd_ = std::move(onEnd);
        QObject::connect(io_, &QIODevice::readyRead, source_.get(), [this] { drain(); });
        QObject::connect(source_.get(), &QAudioSource::stateChanged, source_.get(), [this](QAudio::State s) {
            // Only a stop caused by an error counts. stopped_ is set before reporting, so the end
            // is reported once and a later stop() returns at once.
            if (s == QAudio::StoppedState && !stopped_ && source_->error() != QAudio::NoError) {
                stopped_ = true;
                if (onEnd_)
                    onEnd_(noDevice(QStringLiteral("The microphone stopped working.")));
            }
        });
    }

    void stop() override
    {
        if (stopped_)
            return;
        // What the device holds and has not yet signalled belongs to the take: without it
        // a take shorter than one signal would be empty.
        if (sink_)
            drain();
        // Set only after the final drain, because drain returns early once stopped_ is set.
        stopped_ = true;
        if (source_) {
            // Disconnected before stopping, so the state change caused by source_->stop() and any
            // late readyRead no longer reach the lambdas.
            source_->disconnect();
            if (io_)
                io_->disconnect();
            source_->stop();
        }
    }

    PcmFormat format() const override { return fmt_; }

private:
    // Hands over only whole frames and keeps a partial frame in pending_ for the next call.
    // Example: stereo float is 8 bytes a frame, so 20 pending bytes give 2 frames and leave 4
    // bytes.
    void drain()
    {
        if (stopped_ || !io_)
            return;
        pending_ += io_->readAll();
        const int inBytes = in_.bytesPerFrame();
        const int frames = inBytes > 0 ? int(pending_.size() / inBytes) : 0;
        if (frames <= 0)
            return;
        // Float and 16-bit go out as they arrive. Any other format is turned sample by sample into
        // floats in -1..1, which is why open marked it as float.
        if (in_.sampleFormat() == QAudioFormat::Float || in_.sampleFormat() == QAudioFormat::Int16) {
            sink_(pending_.constData(), frames);
        } else {
            const int n = frames * in_.channelCount();
            floats_.resize(size_t(n));
            const char* p = pending_.constData();
            for (int i = 0; i < n; ++i, p += in_.bytesPerSample())
                floats_[size_t(i)] = in_.normalizedSampleValue(p);
            sink_(floats_.data(), frames);
        }
        pending_.remove(0, frames * inBytes);
    }

    QAudioDevice device_;
    QAudioFormat in_;
    PcmFormat fmt_;
    std::unique_ptr<QAudioSource> source_;
    QPointer<QIODevice> io_;
    QByteArray pending_;
    std::vector<float> floats_;
    Sink sink_;
    EndHandler onEnd_;
    bool stopped_ = false;
};

// ---- stand-ins -------------------------------------------------------------------------

// Shared between an input and the work it started, which may outlive it.
struct RunState {
    std::atomic_bool stopped{false};
};

// Frames handed to the sink per call, by the fast tone and by deliverDue.
constexpr int kChunkFrames = 4096;

// Calls onEnd on the main thread unless the input was stopped first.
void endOnMain(const std::shared_ptr<RunState>& state, const AudioInput::EndHandler& onEnd, fnd::ErrorRef error)
{
    fnd::mainAsync([state, onEnd, error] {
        // The exchange fires the end at most once, and not at all once stop() has raised the flag,
        // even if the work that posted it is still running.
        if (!state->stopped.exchange(true) && onEnd)
            onEnd(error);
    });
}

class ToneInput final : public AudioInput {
public:
    ToneInput(double frequency, double amplitude, double seconds, Pacing pacing)
        : frequency_(frequency), amplitude_(amplitude), seconds_(seconds), pacing_(pacing)
    {
    }
    ~ToneInput() override { stop(); }

    // Never fails: a missing rate or channel count falls back to 44100 Hz and two channels, always
    // as float.
    bool open(const PcmFormat& wanted, fnd::ErrorRef*) override
    {
        fmt_ = {wanted.sampleRate > 0 ? wanted.sampleRate : 44100, wanted.channels > 0 ? wanted.channels : 2, true};
        return true;
    }

    void start(Sink sink, EndHandler onEnd) override
    {
        // The tone's length in frames, or -1 for no end; 1.5 s at 48000 Hz gives 72000.
        const qint64 total = seconds_ > 0 ? qint64(std::llround(seconds_ * fmt_.sampleRate)) : -1;
        auto gen = std::make_shared<Generator>(Generator{frequency_, amplitude_, fmt_, 0, {}});
        if (pacing_ == Pacing::AsFastAsPossible) {
            auto state = state_;
            // The worker holds its own copies of the state, generator, sink and handler, so it
            // needs nothing from this object.
            fnd::WorkPool::shared().async([state, gen, total, sink, onEnd] {
                while (!state->stopped) {
                    int n = kChunkFrames;
                    // The last chunk is cut to what remains: 72000 frames go out as 17 chunks of
                    // 4096 and one of 2368.
                    if (total >= 0)
                        n = int(std::min<qint64>(n, total - gen->produced));
                    if (n <= 0)
                        break;
                    sink(gen->next(n), n);
                }
                // Also reached after stop(); endOnMain then finds the flag already set and calls
                // nothing.
                endOnMain(state, onEnd, nullptr);
            });
            return;
        }
        gen_ = gen;
        total_ = total;
        sink_ = std::move(sink);
        clock_.start();
        // Held pacing only starts the clock; stop() hands over what the clock has passed.
        if (pacing_ == Pacing::HeldUntilStop)
            return;
        timer_ = std::make_unique<QTimer>();
        // Every 20 ms the frames the clock has passed go out; once the whole tone is out, the
        // timer stops and the end is reported.
        timer_->setInterval(20);
        QObject::connect(timer_.get(), &QTimer::timeout, timer_.get(), [this, onEnd] {
            deliverDue();
            if (total_ >= 0 && gen_->produced >= total_) {
                timer_->stop();
                endOnMain(state_, onEnd, nullptr);
            }
        });
        timer_->start();
    }

    void stop() override
    {
        // As a microphone's buffer: what the clock has passed since the last delivery is
        // still handed over, so a take shorter than one delivery is not empty.
        if ((timer_ && timer_->isActive()) || (pacing_ == Pacing::HeldUntilStop && sink_))
            deliverDue();
        // Raised only after the last delivery, because deliverDue stops as soon as it sees the
        // flag.
        state_->stopped = true;
        if (timer_)
            timer_->stop();
    }

    PcmFormat format() const override { return fmt_; }

private:
    struct Generator {
        double frequency, amplitude;
        PcmFormat fmt;
        qint64 produced;
        std::vector<float> buf;
        // Returns a buffer that the next call reuses. w is the phase step per frame: 440 Hz at
        // 44100 Hz gives about 0.0627 rad.
        const float* next(int frames)
        {
            buf.resize(size_t(frames) * size_t(fmt.channels));
            const double w = 2.0 * M_PI * frequency / fmt.sampleRate;
            float* p = buf.data();
            for (int i = 0; i < frames; ++i) {
                // The phase from the frame index, so a long run does not drift.
                const float v = float(amplitude * std::sin(w * double(produced + i)));
                for (int c = 0; c < fmt.channels; ++c)
                    *p++ = v;
            }
            produced += frames;
            return buf.data();
        }
    };

    // Real-time pacing: the frames the clock has passed, up to the tone's length.
    void deliverDue()
    {
        // 50 ms elapsed at 44100 Hz makes 2205 frames due.
        qint64 due = clock_.nsecsElapsed() * fmt_.sampleRate / 1000000000;
        if (total_ >= 0)
            due = std::min(due, total_);
        while (!state_->stopped && gen_->produced < due) {
            const int n = int(std::min<qint64>(kChunkFrames, due - gen_->produced));
            sink_(gen_->next(n), n);
        }
    }

    double frequency_, amplitude_, seconds_;
    Pacing pacing_;
    PcmFormat fmt_;
    std::shared_ptr<RunState> state_ = std::make_shared<RunState>();
    std::shared_ptr<Generator> gen_;
    qint64 total_ = -1;
    Sink sink_;
    std::unique_ptr<QTimer> timer_;
    QElapsedTimer clock_;
};

class FileInput final : public AudioInput {
public:
    explicit FileInput(QString path) : path_(std::move(path)) {}
    ~FileInput() override { stop(); }

    // The reader converts to float at exactly the wanted rate and channel count, so format()
    // repeats `wanted`.
    bool open(const PcmFormat& wanted, fnd::ErrorRef* error) override
    {
        auto asset = Asset::open(path_);
        const AssetTrack track = asset->firstTrack(MediaType::Audio);
        fnd::ErrorRef e;
        std::shared_ptr<AssetReader> reader;
        if (track.isNull())
            e = ff::makeError(ErrorFailedToLoadMedia, QStringLiteral("No sound in %1").arg(path_));
        else
            reader = AssetReader::create(asset, &e);
        AssetReaderTrackOutput* out = nullptr;
        if (reader) {
            ReaderOutputSettings s = ReaderOutputSettings::pcmFloat();
            s.sampleRate = wanted.sampleRate;
            s.channels = wanted.channels;
            out = reader->addOutput(track, s);
            if (!out || !reader->startReading()) {
                // A reader error is preferred over the generic message; either is returned only
                // when no output could be started.
                e = reader->error() ? reader->error()
                                    : ff::makeError(ErrorFailedToLoadMedia, QStringLiteral("Cannot read %1").arg(path_));
                out = nullptr;
            }
        }
        if (!out) {
            if (error)
                *error = e;
            return false;
        }
        fmt_ = {wanted.sampleRate, wanted.channels, true};
        reader_ = std::move(reader);
        out_ = out;
        return true;
    }

    void start(Sink sink, EndHandler onEnd) override
    {
        if (!reader_)
            return;
        auto state = state_;
        // The reader is captured by shared_ptr, so it stays alive while the worker reads.
        fnd::WorkPool::shared().async([state, reader = reader_, out = out_, sink, onEnd] {
            while (!state->stopped) {
                auto buf = out->copyNextSampleBuffer();
                // A null buffer ends the stream; empty buffers are skipped without a sink call.
                if (!buf)
                    break;
                if (buf->frameCount > 0)
                    sink(buf->pcm.constData(), buf->frameCount);
            }
            // Only a reader left in the Failed state makes the end an error; running out is a
            // plain end.
            endOnMain(state, onEnd, reader->status() == AssetReader::Status::Failed ? reader->error() : nullptr);
        });
    }

    // Only raises the flag, which the worker checks before each buffer.
    void stop() override { state_->stopped = true; }
    PcmFormat format() const override { return fmt_; }

private:
    QString path_;
    PcmFormat fmt_;
    std::shared_ptr<AssetReader> reader_;
    AssetReaderTrackOutput* out_ = nullptr;
    std::shared_ptr<RunState> state_ = std::make_shared<RunState>();
};

} // namespace

std::unique_ptr<AudioInput> AudioInput::microphone()
{
    // The default device may be null; open then fails with the no-microphone error.
    return std::make_unique<MicrophoneInput>(QMediaDevices::defaultAudioInput());
}

std::unique_ptr<AudioInput> AudioInput::microphone(const QAudioDevice& device)
{
    return std::make_unique<MicrophoneInput>(device);
}

std::unique_ptr<AudioInput> AudioInput::tone(double frequency, double amplitude, double seconds, Pacing pacing)
{
    return std::make_unique<ToneInput>(frequency, amplitude, seconds, pacing);
}

std::unique_ptr<AudioInput> AudioInput::file(const QString& path)
{
    return std::make_unique<FileInput>(path);
}

} // namespace media
