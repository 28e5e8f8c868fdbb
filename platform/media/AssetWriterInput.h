#pragma once
#include "platform/media/AffineTransform.h"
#include "platform/media/MediaTypes.h"
#include "platform/media/SampleBuffer.h"

#include <QSize>
#include <QString>
#include <memory>

struct AVFrame;

namespace media {

class AssetWriter;

// Encoder settings of one writer input.
struct VideoSettings {
    QString codec = QStringLiteral("avc1");   // H.264 (libx264); the only codec
    int width = 0;
    int height = 0;
    // x264 quality: constant rate factor and preset. A bit rate > 0 replaces the CRF.
    int crf = 20;
    QString preset = QStringLiteral("fast");
    int64_t bitRate = 0;
    int maxKeyFrameInterval = 0;   // 0: the encoder's default
    // Time base of the encoded stream (units per second).
    int timescale = 90000;
    // Expected frame rate (rate control hint); 0: unknown.
    double frameRate = 0;
    int threads = 0;               // 0: automatic
    // False: pictures are coded in the order they come (no B-frames), so that a track of
    // irregularly timed pictures lasts, by its samples, to its last picture.
    bool allowFrameReordering = true;
};

struct AudioSettings {
    QString codec = QStringLiteral("aac");   // the only codec
    int sampleRate = 44100;
    int channels = 2;
    int64_t bitRate = 128000;
};

// One track of an AssetWriter. Appends run on the caller's thread and encode at once;
// an input is ready for more data while its writer is writing and it is not finished.
class AssetWriterInput {
public:
    static std::shared_ptr<AssetWriterInput> videoInput(const VideoSettings& settings);
    static std::shared_ptr<AssetWriterInput> audioInput(const AudioSettings& settings);
    ~AssetWriterInput();

    MediaType mediaType() const { return type_; }
    const VideoSettings& videoSettings() const { return video_; }
    const AudioSettings& audioSettings() const { return audio_; }
    // Display matrix written for the track (before the writer starts).
    void setTransform(const AffineTransform& t) { transform_ = t; }
    AffineTransform transform() const { return transform_; }
    void setExpectsMediaDataInRealTime(bool on) { realTime_ = on; }

    bool isReadyForMoreMediaData() const;
    // Video: the buffer's image at its presentation time. Audio: its PCM (16-bit or float,
    // any rate and channel count: resampled to the settings); buffers follow each other
    // without gaps, the first one's time placing the track. False when not accepted
    // (writer not writing, input finished, encoder error: the writer then fails).
    bool appendSampleBuffer(const SampleBuffer& buffer);
    // Interleaved PCM without a SampleBuffer around it.
    bool appendPCM(const void* data, int frames, int channels, int sampleRate, bool isFloat, const Time& time);
    void markAsFinished();
    bool isFinished() const;

    // Engine-internal: a decoded picture in any pixel format at any size (converted only
    // when it differs from the encoder's), at `pts` in the settings' timescale.
    bool appendFrame(const AVFrame* frame, int64_t pts);

private:
    AssetWriterInput() = default;
    friend class AssetWriter;
    friend class PixelBufferAdaptor;
    MediaType type_ = MediaType::Video;
    VideoSettings video_;
    AudioSettings audio_;
    AffineTransform transform_;
    bool realTime_ = false;
    AssetWriter* writer_ = nullptr;
    struct Impl;
    std::unique_ptr<Impl> d_;
};

} // namespace media
