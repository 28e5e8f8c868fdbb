#pragma once
#include "platform/media/AffineTransform.h"
#include "platform/media/MediaTypes.h"
#include "platform/media/TimeRange.h"

#include <QSizeF>
#include <QString>
#include <memory>

namespace media {

class Asset;

// One track of an asset: a value object describing a stream of the file. It keeps its
// asset alive, so a track can be handed to a composition on its own.
class AssetTrack {
public:
    AssetTrack() = default;

    bool isNull() const { return !asset_; }
    std::shared_ptr<const Asset> asset() const { return asset_; }
    int trackID() const { return trackID_; }            // 1-based, in file order
    int streamIndex() const { return trackID_ - 1; }    // the demuxer's stream index
    MediaType mediaType() const { return mediaType_; }
    QString codecName() const { return codec_; }

    // Video: coded size and the display matrix as the platform's transform (an identity
    // when the file has none; quarter turns compare exactly).
    QSizeF naturalSize() const { return naturalSize_; }
    AffineTransform preferredTransform() const { return transform_; }
    // Size after the preferred transform (what a viewer shows), absolute width and height.
    QSizeF displaySize() const;
    float nominalFrameRate() const { return frameRate_; }

    // Audio.
    int sampleRate() const { return sampleRate_; }
    int channelCount() const { return channels_; }

    // Where the track lies on the asset's timeline.
    TimeRange timeRange() const { return range_; }
    int32_t naturalTimeScale() const { return timescale_; }
    int64_t estimatedDataRate() const { return bitRate_; }   // bits per second, 0 when unknown

private:
    friend class Asset;
    std::shared_ptr<const Asset> asset_;
    int trackID_ = 0;
    MediaType mediaType_ = MediaType::Other;
    QString codec_;
    QSizeF naturalSize_;
    AffineTransform transform_;
    float frameRate_ = 0;
    int sampleRate_ = 0;
    int channels_ = 0;
    TimeRange range_;
    int32_t timescale_ = 0;
    int64_t bitRate_ = 0;
};

} // namespace media
