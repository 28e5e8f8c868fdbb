/*
 * An editable timeline that owns its tracks through unique_ptr and hands out raw pointers, which
 * stay valid until that track is removed or the composition is assigned over. Copying rebuilds
 * every track, so a snapshot shares no track with the original. Whole-timeline edits are passed to
 * each track in turn. Insertion from an asset pairs the asset's nth video or audio track with the
 * composition's nth track of the same kind. fromAsset builds a fresh composition whose timeline
 * zero is the asset's start time.
 */
#include "platform/media/Composition.h"

#include <algorithm>

namespace media {

// Copy construction reuses assignment; tracks_ starts out empty here.
Composition::Composition(const Composition& o) { *this = o; }

Composition& Composition::operator=(const Composition& o)
{
    // Without this guard, tracks_.clear() would destroy the source's tracks before they were
    // copied.
    if (this == &o)
        return *this;
    tracks_.clear();
    for (auto& t : o.tracks_)
        tracks_.push_back(std::make_unique<CompositionTrack>(*t));
    naturalSize_ = o.naturalSize_;
    sourceError_ = o.sourceError_;
    return *this;
}

CompositionTrack* Composition::addTrack(MediaType type, int trackID)
{
    // The automatic id is one past the highest in use. For example, ids 1 and 5 give 6, and an
    // empty composition gives 1.
    if (trackID == kInvalidTrackID) {
        trackID = 1;
        for (auto& t : tracks_)
            trackID = std::max(trackID, t->trackID() + 1);
    } else if (track(trackID)) {
        // A taken id adds nothing and returns null; fromAsset relies on this to fall back to a
        // free id.
        return nullptr;
    }
    tracks_.push_back(std::make_unique<CompositionTrack>(type, trackID));
    return tracks_.back().get();
}

void Composition::removeTrack(CompositionTrack* track)
{
    // A pointer not owned here leaves the list unchanged. Removing a track destroys it, so any
    // pointer still held to it dangles.
    tracks_.erase(std::remove_if(tracks_.begin(), tracks_.end(), [&](auto& t) { return t.get() == track; }), tracks_.end());
}

std::vector<CompositionTrack*> Composition::tracks() const
{
    std::vector<CompositionTrack*> out;
    for (auto& t : tracks_)
        out.push_back(t.get());
    return out;
}

std::vector<CompositionTrack*> Composition::tracks(MediaType type) const
{
    std::vector<CompositionTrack*> out;
    for (auto& t : tracks_)
        if (t->mediaType() == type)
            out.push_back(t.get());
    return out;
}

CompositionTrack* Composition::track(int trackID) const
{
    for (auto& t : tracks_)
        if (t->trackID() == trackID)
            return t.get();
    return nullptr;
}

bool Composition::insertTimeRange(const TimeRange& range, const AssetRef& asset, const Time& at, fnd::ErrorRef* error)
{
    if (!asset || !asset->isReadable()) {
        if (error)
            *error = asset && asset->error() ? asset->error()
                                              : fnd::makeError(ErrorDomain, ErrorFailedToLoadMedia, QStringLiteral("The asset cannot be read"));
        return false;
    }
    for (MediaType type : {MediaType::Video, MediaType::Audio}) {
        auto mine = tracks(type);
        auto theirs = asset->tracks(type);
        for (size_t i = 0; i < theirs.size(); ++i) {
            // Tracks are paired by position within each kind. An asset with more tracks of a kind
            // than the composition gets the extra ones created, each under the next free id.
            CompositionTrack* t = i < mine.size() ? mine[i] : addTrack(type);
            if (!t->insertTimeRange(range, theirs[i], at, error))
                return false;
        }
    }
    return true;
}

void Composition::insertEmptyTimeRange(const TimeRange& range)
{
    for (auto& t : tracks_)
        t->insertEmptyTimeRange(range);
}

void Composition::removeTimeRange(const TimeRange& range)
{
    for (auto& t : tracks_)
        t->removeTimeRange(range);
}

Time Composition::duration() const
{
    Time d = Time::zero();
    for (auto& t : tracks_)
        d = Time::maximum(d, t->duration());
    return d;
}

QSizeF Composition::naturalSize() const
{
    // An explicitly set size wins. Otherwise the first video track with a non-empty natural size
    // is used, and an empty size is returned when there is none.
    if (!naturalSize_.isEmpty())
        return naturalSize_;
    for (auto& t : tracks_)
        if (t->mediaType() == MediaType::Video && !t->naturalSize().isEmpty())
            return t->naturalSize();
    return {};
}

std::shared_ptr<Composition> Composition::fromAsset(const AssetRef& asset)
{
    auto c = create();
    // An unreadable asset still yields an empty composition, but one that records why. A null
    // asset yields an empty composition whose sourceError is null.
    if (asset && !asset->isReadable())
        c->sourceError_ = asset->error();
    if (!asset || !asset->isReadable())
        return c;
    // Times are taken relative to the asset's start, so `start` maps to timeline zero and `end` is
    // the asset's last instant.
    const Time start = asset->startTime(), end = start + asset->duration();
    for (const AssetTrack& src : asset->tracks()) {
        if (src.mediaType() == MediaType::Other)
            continue;
        CompositionTrack* t = c->addTrack(src.mediaType(), src.trackID());
        // The asset's track ID may already be taken, for example when two source tracks share one,
        // so the track falls back to the next free id.
        if (!t)
            t = c->addTrack(src.mediaType());
        TimeRange r = src.timeRange();
        if (src.mediaType() == MediaType::Video) {
            // A picture that ends before the sound stays on screen until the sound ends, as
            // players show it (a song with one still picture, slides that stop before the talk).
            if (r.end() < end)
                r = TimeRange::fromTimeToTime(r.start(), end);
            // One that starts less than a frame after the sound (a WebM's sound stamped a few
            // milliseconds ahead) shows from the start, not a black first frame.
            const float fps = src.nominalFrameRate();
            // For example, with the sound at 0 and the picture at 0.004 s at 30 fps: 0.004 × 30 =
            // 0.12 frames, which is under one, so the picture is pulled back to 0. The last clause
            // holds only when start is not negative. That keeps the widened range within what
            // CompositionTrack::insertTimeRange accepts, since it refuses ranges that begin before
            // min(0, the track's own start).
            if (r.start() > start && fps > 0 && (r.start() - start).seconds() * fps < 1
                && start >= Time::minimum(Time::zero(), r.start()))
                r = TimeRange::fromTimeToTime(start, r.end());
        }
        // The placement point is shifted by the asset start. For example, asset start 10 s and
        // track start 10.5 s give a placement at 0.5 s. The result is not checked, so a refused
        // insert leaves the track present but empty.
        t->insertTimeRange(r, src, r.start() - start);
        t->setPreferredTransform(src.preferredTransform());
    }
    return c;
}

} // namespace media
