#pragma once
#include "platform/media/AffineTransform.h"
#include "platform/media/AssetTrack.h"
#include "platform/foundation/Error.h"
#include "platform/media/MediaTypes.h"
#include "platform/media/TimeRange.h"

#include <QSizeF>
#include <vector>

namespace media {

// One piece of a composition track: a range of a source track placed on the track's
// timeline, or an empty stretch (black or silence).
struct CompositionTrackSegment {
    bool empty = true;
    AssetTrack source;          // null for an empty segment
    TimeRange sourceRange;      // in the source track's time
    TimeRange targetRange;      // on the composition's timeline
};

// A track of a Composition: segments that tile [0, end) without overlap.
class CompositionTrack {
public:
    CompositionTrack(MediaType type, int trackID) : type_(type), trackID_(trackID) {}

    int trackID() const { return trackID_; }
    MediaType mediaType() const { return type_; }

    // Inserts `range` of a source track at `at`: what lay at or after `at` moves later by
    // the range's length (a segment across `at` is split); past the end a gap is left
    // empty. Refused (false, *error) for a null or wrong-kind track or an invalid range.
    // A range reaching past the source's end holds its last picture, or leaves silence.
    bool insertTimeRange(const TimeRange& range, const AssetTrack& track, const Time& at,
                         fnd::ErrorRef* error = nullptr);
    // Inserts an empty stretch (moves what follows).
    void insertEmptyTimeRange(const TimeRange& range);
    // Removes a stretch, closing the hole.
    void removeTimeRange(const TimeRange& range);

    const std::vector<CompositionTrackSegment>& segments() const { return segments_; }
    // The segment covering t, or null.
    const CompositionTrackSegment* segmentForTime(const Time& t) const;
    Time duration() const;   // end of the last segment
    TimeRange timeRange() const { return TimeRange(Time::zero(), duration()); }
    bool isEmpty() const;    // no source material

    // Taken from the first inserted source track unless set.
    QSizeF naturalSize() const { return naturalSize_; }
    void setNaturalSize(const QSizeF& s) { naturalSize_ = s; }
    AffineTransform preferredTransform() const { return transform_; }
    void setPreferredTransform(const AffineTransform& t) { transform_ = t; }
    float preferredVolume() const { return volume_; }
    void setPreferredVolume(float v) { volume_ = v; }
    float nominalFrameRate() const { return frameRate_; }

private:
    void splitAt(const Time& t);
    void coalesceEmpty();
    MediaType type_;
    int trackID_;
    std::vector<CompositionTrackSegment> segments_;
    QSizeF naturalSize_;
    AffineTransform transform_;
    float volume_ = 1.0f;
    float frameRate_ = 0;
    bool sizeSet_ = false;
};

} // namespace media
