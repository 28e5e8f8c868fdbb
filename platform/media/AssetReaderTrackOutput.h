#pragma once
#include "platform/media/AssetTrack.h"
#include "platform/media/SampleBuffer.h"

#include <QSize>
#include <optional>

namespace media {

class AssetReader;

// What an output of an AssetReader hands out.
struct ReaderOutputSettings {
    enum class Kind { Video, Audio };
    Kind kind = Kind::Video;
    // Video: BGRA frames, scaled to `size` when given (else the coded size).
    QSize size;
    // Audio: interleaved PCM at the source's rate and channel count unless given.
    bool floatSamples = false;   // false: signed 16-bit little-endian
    int sampleRate = 0;          // 0: the source's
    int channels = 0;            // 0: the source's

    static ReaderOutputSettings videoBGRA(QSize size = {}) { return {Kind::Video, size, false, 0, 0}; }
    static ReaderOutputSettings pcm16() { return {Kind::Audio, {}, false, 0, 0}; }
    static ReaderOutputSettings pcmFloat() { return {Kind::Audio, {}, true, 0, 0}; }
};

// One track's decoded output from a reader. Created by AssetReader::addOutput and owned
// by the reader.
class AssetReaderTrackOutput {
public:
    virtual ~AssetReaderTrackOutput() = default;
    virtual AssetTrack track() const = 0;
    virtual ReaderOutputSettings outputSettings() const = 0;
    // The next buffer in presentation order, or nullopt at the end, after an error
    // (the reader's status turns Failed) or after cancelReading.
    virtual std::optional<SampleBuffer> copyNextSampleBuffer() = 0;
};

} // namespace media
