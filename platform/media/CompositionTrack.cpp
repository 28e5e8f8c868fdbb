/*
 * Keeps one track's segments as a list in timeline order that tiles from zero. Every edit follows
 * the same steps. First splitAt cuts the segment that straddles an edit point. Then whole segments
 * are inserted or dropped, and the target ranges after them are shifted. Last, coalesceEmpty drops
 * zero-length pieces, merges neighbouring gaps and trims gaps at the end. Source ranges stay in
 * the source track's time and target ranges on the timeline, and the two may differ in length.
 */
#include "platform/media/CompositionTrack.h"
#include "platform/media/FFUtil.h"

#include <algorithm>

namespace media {

// Only a point strictly inside a segment splits it; a point on a boundary or outside the track
// changes nothing.
void CompositionTrack::splitAt(const Time& t)
{
    for (size_t i = 0; i < segments_.size(); ++i) {
        auto& s = segments_[i];
        // Segments do not overlap, so at most one segment contains t, and the method returns after
        // splitting it.
        if (s.targetRange.start() < t && t < s.targetRange.end()) {
            CompositionTrackSegment second = s;
            Time head = t - s.targetRange.start();
            Time srcHead = head;
            // When source and target lengths differ, the source is cut proportionally. For
            // example, target 0–10 s over source 0–20 s, split at 4 s: srcHead = 4 × 20 / 10 = 8
            // s, giving source pieces 0–8 and 8–20.
            if (!s.empty && s.sourceRange.duration() != s.targetRange.duration() && s.targetRange.duration() > Time::zero())
                srcHead = Time::fromSeconds(head.seconds() * s.sourceRange.duration().seconds() / s.targetRange.duration().seconds(),
                                            s.sourceRange.duration().timescale());
            second.targetRange = TimeRange::fromTimeToTime(t, s.targetRange.end());
            second.sourceRange = TimeRange::fromTimeToTime(s.sourceRange.start() + srcHead, s.sourceRange.end());
            s.targetRange = TimeRange(s.targetRange.start(), head);
            s.sourceRange = TimeRange(s.sourceRange.start(), srcHead);
            segments_.insert(segments_.begin() + long(i) + 1, second);
            return;
        }
    }
}

void CompositionTrack::coalesceEmpty()
{
    std::vector<CompositionTrackSegment> out;
    for (auto& s : segments_) {
        // Zero-length pieces left over from splits and removals are dropped here.
        if (s.targetRange.duration() <= Time::zero())
            continue;
        if (s.empty && !out.empty() && out.back().empty) {
            // Two adjacent gaps become one, and its source range mirrors its target range, as with
            // every gap made here.
            out.back().targetRange = TimeRange::fromTimeToTime(out.back().targetRange.start(), s.targetRange.end());
            out.back().sourceRange = out.back().targetRange;
            continue;
        }
        out.push_back(s);
    }
    // Trailing gaps are removed, so duration() ends at the last real material. An empty stretch
    // inserted at the very end therefore disappears.
    while (!out.empty() && out.back().empty)
        out.pop_back();
    segments_ = std::move(out);
}

// The caller must already have set seg.targetRange to start at `at`, and must have split at `at`
// so that a boundary exists there. The function always returns true.
static bool insertSegment(std::vector<CompositionTrackSegment>& segs, CompositionTrackSegment seg, const Time& at)
{
    Time end = segs.empty() ? Time::zero() : segs.back().targetRange.end();
    // Past the current end, a gap fills the space first. For example, a track ending at 5 s with
    // an insert at 8 s gets a 5–8 s gap, then the segment.
    if (at > end) {
        CompositionTrackSegment gap;
        gap.targetRange = gap.sourceRange = TimeRange::fromTimeToTime(end, at);
        segs.push_back(gap);
        segs.push_back(seg);
        return true;
    }
    size_t idx = segs.size();
    // The first segment starting at or after `at` marks the insertion point. That segment and
    // every one after it move later by the new segment's length.
    for (size_t i = 0; i < segs.size(); ++i)
        if (segs[i].targetRange.start() >= at) {
            idx = i;
            break;
        }
    Time shift = seg.targetRange.duration();
    for (size_t i = idx; i < segs.size(); ++i)
        segs[i].targetRange.setStart(segs[i].targetRange.start() + shift);
    segs.insert(segs.begin() + long(idx), seg);
    return true;
}

bool CompositionTrack::insertTimeRange(const TimeRange& range, const AssetTrack& track, const Time& at, fnd::ErrorRef* error)
{
    auto refuse = [&](const QString& why) {
        if (error)
            *error = ff::makeError(ErrorUnknown, why);
        return false;
    };
    if (track.isNull())
        return refuse(QStringLiteral("No source track"));
    if (track.mediaType() != type_)
        return refuse(QStringLiteral("The source track is of another kind"));
    // A file's own times may begin before zero (a sound stamped ahead of its picture).
    const Time earliest = Time::minimum(Time::zero(), track.timeRange().start());
    // A negative `at` is refused. The range may start before zero only as far back as the source
    // track's own start.
    if (!range.isValid() || !at.isNumeric() || at < Time::zero() || range.start() < earliest)
        return refuse(QStringLiteral("Invalid time range %1 at %2").arg(range.description(), at.description()));
    // Accepted input clears *error, including the zero-length case just below, which changes
    // nothing.
    if (error)
        *error = nullptr;
    if (range.duration() == Time::zero())
        return true;
    // Only the first accepted video insertion copies the source's natural size and frame rate;
    // later insertions leave them as they are.
    if (!sizeSet_ && type_ == MediaType::Video) {
        naturalSize_ = track.naturalSize();
        frameRate_ = track.nominalFrameRate();
        sizeSet_ = true;
    }
    // Splitting first creates a segment boundary at `at` for insertSegment to find.
    splitAt(at);
    CompositionTrackSegment seg;
    seg.empty = false;
    seg.source = track;
    seg.sourceRange = range;
    seg.targetRange = TimeRange(at, range.duration());
    insertSegment(segments_, seg, at);
    coalesceEmpty();
    return true;
}

void CompositionTrack::insertEmptyTimeRange(const TimeRange& range)
{
    if (!range.isValid() || range.duration() == Time::zero())
        return;
    splitAt(range.start());
    CompositionTrackSegment gap;
    gap.targetRange = gap.sourceRange = range;
    insertSegment(segments_, gap, range.start());
    coalesceEmpty();
}

void CompositionTrack::removeTimeRange(const TimeRange& range)
{
    if (!range.isValid() || range.duration() == Time::zero())
        return;
    // Splitting at both ends makes the range cover whole segments. For example, segments 0–4 and
    // 4–10 with 2–6 removed become 0–2, 2–4, 4–6 and 6–10. Pieces 2–4 and 4–6 are dropped, and
    // 6–10 moves to 2–6.
    splitAt(range.start());
    splitAt(range.end());
    std::vector<CompositionTrackSegment> out;
    for (auto& s : segments_) {
        if (range.start() <= s.targetRange.start() && s.targetRange.end() <= range.end())
            continue;
        if (s.targetRange.start() >= range.end())
            s.targetRange.setStart(s.targetRange.start() - range.duration());
        out.push_back(s);
    }
    segments_ = std::move(out);
    coalesceEmpty();
}

const CompositionTrackSegment* CompositionTrack::segmentForTime(const Time& t) const
{
    for (auto& s : segments_)
        if (s.targetRange.containsTime(t))
            return &s;
    return nullptr;
}

Time CompositionTrack::duration() const
{
    // This relies on the segments staying in timeline order, so the last one ends latest.
    return segments_.empty() ? Time::zero() : segments_.back().targetRange.end();
}

bool CompositionTrack::isEmpty() const
{
    // No segments, or only gaps, count as empty.
    return std::none_of(segments_.begin(), segments_.end(), [](auto& s) { return !s.empty; });
}

} // namespace media
