#pragma once
// Engine-internal: the sound side of playback. The renderer's mix (44.1 kHz stereo float)
// goes into an AudioFeed on a pool task; an AudioOutput takes it out in real time, either
// a QAudioSink pulled by the device or, without a device, a null sink that drops what a
// monotonic clock has passed. Either way the output's position is the playback clock.
#include "platform/foundation/WorkPool.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace media {

// Mixed sound on its way to the output, in timeline order from a start sample. Producers
// never wait: they add chunks while the feed is not full. Consumers never wait either:
// a read takes what is there.
class AudioFeed {
public:
    static constexpr int kChannels = 2;
    static constexpr int kRate = 44100;
    static constexpr int kChunkFrames = 1024;

    explicit AudioFeed(int64_t startSample, size_t capacityChunks = 24);

    // Producer side (one producer at a time).
    bool full() const { return chunks_.size() >= capacity_; }
    bool push(std::vector<float> interleaved);
    void finish() { finished_ = true; }
    bool finished() const { return finished_; }
    int64_t producedUntil() const { return produced_; }

    // Consumer side. Reads `frames` output frames taking samples `rate` times as fast
    // (linear interpolation, so the pitch follows the rate); returns the frames written.
    int read(float* dst, int frames, double rate);
    // Drops everything before `sample` (a clock that runs without a device).
    void discardUntil(int64_t sample);
    // The timeline sample the consumer has reached.
    double position() const;
    // Finished and nothing left to hand out.
    bool drained() const;
    // Reads that found less sound than they asked for while more was still to come: the
    // output was ahead of the decoder.
    int64_t shortReads() const { return shortReads_; }
    // Ends both sides at once (a seek or a new item replaces the feed).
    void cancel()
    {
        cancelled_ = true;
        chunks_.cancel();
    }
    bool cancelled() const { return cancelled_; }

    // Levels of the sound taken most recently, in dBFS per channel (-160 for silence),
    // scaled by `gain` (the output volume).
    void setGain(float g) { gain_ = g; }
    float averagePower(int channel) const;
    float peakPower(int channel) const;

    // Tests: called on the producer's thread before each chunk goes in, so a test can hold
    // the producer as a slow decoder would (it must return once the feed is cancelled, or
    // once it has waited long enough). Empty clears it.
    using BeforePush = std::function<void(const AudioFeed&)>;
    static void setBeforePush(BeforePush hook);

private:
    struct Chunk {
        int64_t start = 0;
        std::vector<float> samples;
    };
    bool fill(size_t frames);   // consumer: staged frames from stagePos_ up, under m_
    void measure(const float* s, size_t frames);
    fnd::BoundedQueue<Chunk> chunks_;
    size_t capacity_;
    std::atomic<int64_t> produced_;
    std::atomic<bool> finished_{false}, cancelled_{false};
    mutable std::mutex m_;        // consumer state
    std::vector<float> stage_;    // frames taken from the queue, not yet fully passed
    int64_t stageStart_;          // timeline sample of stage_[0]
    double stagePos_ = 0;         // read position in stage_, in frames
    std::atomic<float> gain_{1.0f};
    std::atomic<int64_t> shortReads_{0};
    std::atomic<float> avg_[kChannels], peak_[kChannels];
};

// Where the feed's sound goes. Main thread.
class AudioOutput {
public:
    // The default audio device when there is one (and REELBOX_AUDIO_OUTPUT is not "null"),
    // else the null sink.
    static std::unique_ptr<AudioOutput> create();
    // The null sink: a monotonic clock that drops the sound it passes.
    static std::unique_ptr<AudioOutput> createNull();
    // The clock null sinks read, in seconds: the steady clock unless a test sets one of its
    // own (empty restores it). Main thread.
    static void setNullClock(std::function<double()> now);
    virtual ~AudioOutput() = default;

    virtual bool isDevice() const = 0;
    // Plays `feed` (may be null: a clock only) from timeline sample `at`, stopped until
    // setRunning(true).
    virtual void attach(std::shared_ptr<AudioFeed> feed, int64_t at) = 0;
    virtual void setRunning(bool running, double rate) = 0;
    // The timeline sample being heard now.
    virtual double position() = 0;
    // While stopped: the clock goes on from `at` (a clock without a device can go back a
    // little; a device keeps what it has taken).
    virtual void rebase(int64_t at) { (void)at; }
    virtual void setVolume(float v) = 0;
};

} // namespace media
