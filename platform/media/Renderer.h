#pragma once
#include "platform/media/AudioMix.h"
#include "platform/media/Composition.h"
#include "platform/media/VideoComposition.h"

#include <QImage>
#include <QSize>
#include <memory>

struct AVFrame;

namespace media {

// Turns a composition into frames and mixed sound; the one renderer behind export and
// preview. Video comes out on the frame grid of the video composition (frame k at
// range start + k * frameDuration), audio as 44.1 kHz stereo float, both pulled in order
// from the start of the time range (or of the last seek). Source decoders are opened
// per segment as the timeline reaches it, so memory stays flat.
//
// Audio: each track is decoded, resampled to 44.1 kHz stereo float, multiplied by its
// volume from the audio mix (per sample, ramps included), summed and clipped to [-1, 1].
class Renderer {
public:
    static constexpr int kMixSampleRate = 44100;
    static constexpr int kMixChannels = 2;
    // The mix sample at time t.
    static int64_t mixSampleAt(const Time& t);

    // One output picture: YUV 4:2:0 (or, for a frame passed through, the source's own
    // format at the output size). The frame is the renderer's until the next call.
    struct Frame {
        Time time;                  // on the composition's timeline
        int64_t index = 0;          // k on the frame grid from the range start
        const AVFrame* frame = nullptr;
        bool composed = false;      // false: the decoded picture passed through
        // The same picture as the frame given before it (one held past its source's end, or
        // between a slow source's frames): nothing new was decoded, and it was placed alike.
        bool repeated = false;
        QImage toImage() const;     // Format_RGB32 copy (for previews and tests)
    };

    // A null video composition means the default one (VideoComposition::forComposition);
    // a null mix means every track at 1.0.
    Renderer(CompositionRef composition, VideoCompositionRef videoComposition, AudioMixRef audioMix);
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // Before open(): the part of the timeline to render (default: all of it), the size
    // frames come out at (default: the render size, scaled by renderScale when
    // `usePreviewScale`), and decoder threads (0: automatic).
    void setTimeRange(const TimeRange& range) { range_ = range; }
    void setOutputSize(const QSize& size) { outputSize_ = size; }
    void setUsePreviewScale(bool on) { previewScale_ = on; }
    void setThreadCount(int n) { threads_ = n; }
    void setVideoEnabled(bool on) { videoEnabled_ = on; }
    void setAudioEnabled(bool on) { audioEnabled_ = on; }

    bool open(fnd::ErrorRef* error = nullptr);
    // After open(): threads of each video decoder opened from now on (0: automatic).
    void setVideoDecoderThreads(int n);

    bool hasVideo() const;
    // Whether any frame rendered so far drew a decoded picture (not only the background).
    bool anyPictureDecoded() const;
    bool hasAudio() const;
    // Whether any sound read so far came from a decoder (not only the silence of a track
    // whose file holds none of what its header tells).
    bool anySoundDecoded() const;
    QSize outputSize() const;
    Time frameDuration() const;
    TimeRange timeRange() const { return range_; }
    int64_t frameCount() const;               // frames on the grid within the range
    int64_t audioFrameCount() const;          // sample frames within the range
    const VideoComposition& videoComposition() const;
    // Display matrix to carry on an output that has no video composition of the caller's
    // (a single rotated clip keeps its rotation as metadata, not in its pixels).
    AffineTransform outputTransform() const;

    // The next frame on the grid; false at the end of the range or on an error.
    bool nextVideoFrame(Frame* out);
    // k of the frame nextVideoFrame gives next.
    int64_t nextFrameIndex() const;
    // Up to `frames` sample frames of interleaved stereo float; returns how many were
    // written (fewer only at the end of the range), -1 on an error.
    int readAudio(float* dst, int frames);
    // Both positions jump to t (clamped into the range).
    void seek(const Time& t);
    // One picture at t (preview, scrubbing); null on an error.
    QImage imageAt(const Time& t);

    fnd::ErrorRef error() const { return error_; }

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
    CompositionRef composition_;
    VideoCompositionRef videoComposition_;
    AudioMixRef audioMix_;
    TimeRange range_;
    QSize outputSize_;
    bool previewScale_ = false;
    int threads_ = 0;
    bool videoEnabled_ = true;
    bool audioEnabled_ = true;
    fnd::ErrorRef error_;
};

} // namespace media
