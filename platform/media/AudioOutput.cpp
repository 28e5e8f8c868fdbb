#include "platform/media/AudioOutput.h"

#include "platform/foundation/Log.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QIODevice>
#include <QMediaDevices>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

namespace media {

namespace {

float toDb(double meanSquare)
{
    if (meanSquare <= 1e-16)
        return -160.0f;
    return std::max(-160.0f, float(10.0 * std::log10(meanSquare)));
}

} // namespace

AudioFeed::AudioFeed(int64_t startSample, size_t capacityChunks)
    : chunks_(capacityChunks + 1), capacity_(capacityChunks), produced_(startSample), stageStart_(startSample)
{
    for (int c = 0; c < kChannels; ++c) {
        avg_[c] = -160.0f;
        peak_[c] = -160.0f;
    }
}

namespace {
std::mutex g_beforePushM;
AudioFeed::BeforePush g_beforePush;
} // namespace

void AudioFeed::setBeforePush(BeforePush hook)
{
    std::lock_guard lk(g_beforePushM);
    g_beforePush = std::move(hook);
}

bool AudioFeed::push(std::vector<float> interleaved)
{
    BeforePush before;
    {
        std::lock_guard lk(g_beforePushM);
        before = g_beforePush;
    }
    if (before)
        before(*this);
    const int64_t frames = int64_t(interleaved.size() / kChannels);
    Chunk c{produced_.load(), std::move(interleaved)};
    if (!chunks_.tryPush(std::move(c)))
        return false;
    produced_ += frames;
    return true;
}

bool AudioFeed::fill(size_t frames)
{
    while (stage_.size() / kChannels < frames) {
        auto c = chunks_.tryPop();
        if (!c)
            return false;
        // A chunk the position already passed (the clock ran ahead of the producer) is
        // trimmed to what is still to come.
        const int64_t expected = stageStart_ + int64_t(stage_.size() / kChannels);
        const int64_t n = int64_t(c->samples.size() / kChannels);
        int64_t skip = std::clamp<int64_t>(expected - c->start, 0, n);
        stage_.insert(stage_.end(), c->samples.begin() + skip * kChannels, c->samples.end());
    }
    return true;
}

void AudioFeed::measure(const float* s, size_t frames)
{
    if (frames == 0)
        return;
    const double g = gain_.load();
    for (int c = 0; c < kChannels; ++c) {
        double sum = 0, pk = 0;
        for (size_t i = 0; i < frames; ++i) {
            double v = s[i * kChannels + c];
            sum += v * v;
            pk = std::max(pk, std::abs(v));
        }
        avg_[c] = toDb(sum / double(frames) * g * g);
        peak_[c] = toDb(pk * pk * g * g);
    }
}

int AudioFeed::read(float* dst, int frames, double rate)
{
    std::lock_guard lk(m_);
    int i = 0;
    for (; i < frames; ++i) {
        const size_t idx = size_t(stagePos_);
        const double frac = stagePos_ - double(idx);
        if (!fill(idx + (frac > 0 ? 2 : 1)))
            break;
        for (int c = 0; c < kChannels; ++c) {
            float a = stage_[idx * kChannels + c];
            dst[i * kChannels + c] = frac > 0 ? float(a + (stage_[(idx + 1) * kChannels + c] - a) * frac) : a;
        }
        stagePos_ += rate;
    }
    const size_t drop = std::min(size_t(stagePos_), stage_.size() / kChannels);
    stage_.erase(stage_.begin(), stage_.begin() + drop * kChannels);
    stageStart_ += int64_t(drop);
    stagePos_ -= double(drop);
    measure(dst, size_t(i));
    if (i < frames && !finished_)
        ++shortReads_;
    return i;
}

void AudioFeed::discardUntil(int64_t sample)
{
    std::lock_guard lk(m_);
    const double target = double(sample - stageStart_);
    if (target <= stagePos_)
        return;
    fill(size_t(std::ceil(target)));
    const size_t staged = stage_.size() / kChannels;
    const size_t from = std::min(size_t(stagePos_), staged);
    const size_t to = std::min(size_t(target), staged);
    measure(stage_.data() + from * kChannels, to - from);
    // Whatever was not there yet is skipped when it comes (fill trims it).
    stage_.erase(stage_.begin(), stage_.begin() + to * kChannels);
    stageStart_ += int64_t(to);
    if (to < size_t(target)) {
        stage_.clear();
        stageStart_ = sample;
    }
    stagePos_ = 0;
}

double AudioFeed::position() const
{
    std::lock_guard lk(m_);
    return double(stageStart_) + stagePos_;
}

bool AudioFeed::drained() const
{
    std::lock_guard lk(m_);
    return finished_ && chunks_.size() == 0 && stagePos_ >= double(stage_.size() / kChannels);
}

float AudioFeed::averagePower(int channel) const { return avg_[std::clamp(channel, 0, kChannels - 1)]; }
float AudioFeed::peakPower(int channel) const { return peak_[std::clamp(channel, 0, kChannels - 1)]; }

namespace {

std::function<double()>& nullClock()
{
    static std::function<double()> clock;
    return clock;
}

double nullClockNow()
{
    if (const auto& c = nullClock())
        return c();
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Runs a monotonic clock and drops the sound it passes.
class NullOutput : public AudioOutput {
public:
    bool isDevice() const override { return false; }
    void attach(std::shared_ptr<AudioFeed> feed, int64_t at) override
    {
        feed_ = std::move(feed);
        if (feed_)
            feed_->setGain(volume_);
        base_ = double(at);
        since_ = nullClockNow();
        running_ = false;   // until the new position is ready to play
    }
    void rebase(int64_t at) override
    {
        if (!running_)
            base_ = double(at);
    }
    void setRunning(bool running, double rate) override
    {
        base_ = position();
        since_ = nullClockNow();
        running_ = running;
        rate_ = rate;
    }
    double position() override
    {
        double pos = base_;
        if (running_)
            pos += (nullClockNow() - since_) * rate_ * AudioFeed::kRate;
        if (feed_)
            feed_->discardUntil(int64_t(pos));
        return pos;
    }
    void setVolume(float v) override
    {
        volume_ = v;
        if (feed_)
            feed_->setGain(v);
    }

private:
    std::shared_ptr<AudioFeed> feed_;
    double base_ = 0;
    double since_ = nullClockNow();
    bool running_ = false;
    double rate_ = 1.0;
    float volume_ = 1.0f;
};

// What the device pulls: the feed at the playback rate, scaled by the volume, in the
// device's sample format. Runs on the thread the sink lives on.
class PullDevice : public QIODevice {
public:
    explicit PullDevice(QAudioFormat::SampleFormat format) : format_(format) {}
    void setFeed(std::shared_ptr<AudioFeed> feed)
    {
        std::lock_guard lk(m_);
        feed_ = std::move(feed);
    }
    std::atomic<double> rate{1.0};
    std::atomic<float> volume{1.0f};
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return 1 << 16; }

protected:
    qint64 readData(char* data, qint64 maxlen) override
    {
        std::lock_guard lk(m_);
        if (!feed_)
            return 0;
        const int bytesPerSample = format_ == QAudioFormat::Float ? 4 : 2;
        const int frames = int(maxlen / (AudioFeed::kChannels * bytesPerSample));
        tmp_.resize(size_t(frames) * AudioFeed::kChannels);
        int n = feed_->read(tmp_.data(), frames, rate.load());
        // Sound still on its way is waited for with silence: a sink that is handed nothing
        // goes idle and, pulling no more, never takes the sound when it comes (the clock,
        // which counts only the feed's sound, stood still for good after a seek to a start
        // that took a while to decode). The feed's end is handed over as it is.
        if (n < frames && !feed_->finished()) {
            std::fill(tmp_.begin() + ptrdiff_t(n) * AudioFeed::kChannels, tmp_.end(), 0.0f);
            n = frames;
        }
        const float v = volume.load();
        const size_t count = size_t(n) * AudioFeed::kChannels;
        if (format_ == QAudioFormat::Float) {
            auto* out = reinterpret_cast<float*>(data);
            for (size_t i = 0; i < count; ++i)
                out[i] = tmp_[i] * v;
        } else {
            auto* out = reinterpret_cast<int16_t*>(data);
            for (size_t i = 0; i < count; ++i)
                out[i] = int16_t(std::lrint(std::clamp(tmp_[i] * v, -1.0f, 1.0f) * 32767.0f));
        }
        return qint64(count) * bytesPerSample;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QAudioFormat::SampleFormat format_;
    std::mutex m_;
    std::shared_ptr<AudioFeed> feed_;
    std::vector<float> tmp_;
};

// The default device through a QAudioSink in pull mode. The clock is the sound taken
// from the feed less what still waits in the device's buffer.
class DeviceOutput : public AudioOutput {
public:
    DeviceOutput(const QAudioDevice& device, const QAudioFormat& format)
        : format_(format), pull_(format.sampleFormat()), sink_(device, format)
    {
    }
    ~DeviceOutput() override { sink_.stop(); }
    bool isDevice() const override { return true; }
    void attach(std::shared_ptr<AudioFeed> feed, int64_t at) override
    {
        if (started_)
            sink_.stop();
        started_ = false;
        pull_.close();
        feed_ = std::move(feed);
        if (feed_)
            feed_->setGain(pull_.volume.load());
        pull_.setFeed(feed_);
        base_ = double(at);
        running_ = false;
    }
    void setRunning(bool running, double rate) override
    {
        pull_.rate = rate;
        if (running && feed_) {
            if (!started_) {
                pull_.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
                // Asked for anew at each start (a seek starts the sink again): the sink keeps
                // the size its last stream was given, often less than asked, so a few seeks
                // shrank it below what the server needs before it plays at all, and the
                // clock stood for good.
                sink_.setBufferSize(format_.bytesForDuration(100000));   // 100 ms
                sink_.start(&pull_);
                started_ = true;
            } else if (sink_.state() == QAudio::SuspendedState) {
                sink_.resume();
            }
        } else if (started_ && sink_.state() != QAudio::SuspendedState) {
            sink_.suspend();
        }
        running_ = running && feed_;
        rate_ = rate;
    }
    double position() override
    {
        if (!feed_)
            return base_;
        double pos = feed_->position();
        if (started_) {
            const qint64 pending = std::max<qint64>(0, sink_.bufferSize() - sink_.bytesFree());
            pos -= double(format_.framesForBytes(pending)) * rate_;
        }
        return std::max(base_, pos);
    }
    void setVolume(float v) override
    {
        pull_.volume = v;
        if (feed_)
            feed_->setGain(v);
    }

private:
    QAudioFormat format_;
    PullDevice pull_;
    QAudioSink sink_;
    std::shared_ptr<AudioFeed> feed_;
    double base_ = 0;
    double rate_ = 1.0;
    bool started_ = false;
    bool running_ = false;
};

} // namespace

std::unique_ptr<AudioOutput> AudioOutput::createNull() { return std::make_unique<NullOutput>(); }

void AudioOutput::setNullClock(std::function<double()> now) { nullClock() = std::move(now); }

std::unique_ptr<AudioOutput> AudioOutput::create()
{
    if (qEnvironmentVariable("REELBOX_AUDIO_OUTPUT") == QLatin1String("null"))
        return createNull();
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull())
        return createNull();
    QAudioFormat f;
    f.setSampleRate(AudioFeed::kRate);
    f.setChannelCount(AudioFeed::kChannels);
    f.setSampleFormat(QAudioFormat::Float);
    if (!device.isFormatSupported(f))
        f.setSampleFormat(QAudioFormat::Int16);
    if (!device.isFormatSupported(f)) {
        static std::once_flag once;
        std::call_once(once, [] { fnd::log(QStringLiteral("audio device takes no 44.1 kHz stereo; playing silently")); });
        return createNull();
    }
    return std::make_unique<DeviceOutput>(device, f);
}

} // namespace media
