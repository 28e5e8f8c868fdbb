#pragma once
#include "platform/foundation/Error.h"

#include <QAudioDevice>
#include <QString>

#include <functional>
#include <memory>

namespace media {

// No microphone (or the one asked for cannot be opened).
constexpr int ErrorNoInputDevice = -11814;

// Interleaved PCM as an input hands it out: 32-bit float or signed 16-bit.
struct PcmFormat {
    int sampleRate = 44100;
    int channels = 2;
    bool isFloat = true;
    int bytesPerFrame() const { return channels * (isFloat ? 4 : 2); }
};

// Where a recorder's sound comes from: the microphone, or a stand-in (a tone, a file)
// that tests and benchmarks inject in its place.
class AudioInput {
public:
    enum class Pacing {
        RealTime,           // as a microphone: frames as the clock passes, on the main thread
        AsFastAsPossible,   // everything at once on a pool worker, slowed only by the sink
        // As a microphone whose buffer has not signalled yet: the frames the clock passes
        // are held, and handed over only when stop() asks for them (on the main thread).
        HeldUntilStop,
    };
    // One run of interleaved frames in format(). Calls never overlap. Real-time inputs call
    // on the main thread and the sink must not wait there; fast inputs call on a pool
    // worker, where the sink may hold them back while the consumer catches up.
    using Sink = std::function<void(const void* data, int frames)>;
    // The input ran out (error null) or broke down; main thread.
    using EndHandler = std::function<void(const fnd::ErrorRef& error)>;

    virtual ~AudioInput() = default;

    // Main thread. Settles the format, as close to `wanted` as the source allows (see
    // format()); false with *error when there is nothing to record from.
    virtual bool open(const PcmFormat& wanted, fnd::ErrorRef* error) = 0;
    // Main thread, after a successful open: starts delivering.
    virtual void start(Sink sink, EndHandler onEnd) = 0;
    // Main thread. No new call of the sink begins after this returns.
    virtual void stop() = 0;
    // What the sink receives (valid after a successful open).
    virtual PcmFormat format() const = 0;

    // The system's default microphone; with none, open fails with ErrorNoInputDevice.
    static std::unique_ptr<AudioInput> microphone();
    // A given device (a null device behaves as no microphone at all).
    static std::unique_ptr<AudioInput> microphone(const QAudioDevice& device);
    // A sine of `frequency` Hz with peak `amplitude` (0..1) on every channel, `seconds`
    // long (0 or less: until stopped).
    static std::unique_ptr<AudioInput> tone(double frequency, double amplitude, double seconds,
                                            Pacing pacing = Pacing::AsFastAsPossible);
    // The first audio track of a file (a WAV, or anything the engine decodes), as fast as
    // it decodes; an unreadable file fails open.
    static std::unique_ptr<AudioInput> file(const QString& path);
};

} // namespace media
