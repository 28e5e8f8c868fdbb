#pragma once
#include "platform/media/Asset.h"
#include "platform/media/CompositionTrack.h"

#include <QSizeF>
#include <memory>
#include <vector>

namespace media {

// An editable timeline: tracks of segments of source tracks. Exports and renderers take
// a snapshot (copy) when they start, so a composition may be changed afterwards.
class Composition {
public:
    static std::shared_ptr<Composition> create() { return std::make_shared<Composition>(); }
    Composition() = default;
    Composition(const Composition& other);
    Composition& operator=(const Composition& other);

    // trackID kInvalidTrackID picks the next free id. Null when the id is taken.
    CompositionTrack* addTrack(MediaType type, int trackID = kInvalidTrackID);
    void removeTrack(CompositionTrack* track);
    std::vector<CompositionTrack*> tracks() const;
    std::vector<CompositionTrack*> tracks(MediaType type) const;
    CompositionTrack* track(int trackID) const;

    // Inserts the range of every video and audio track of an asset at `at`, each into a
    // track of its kind (created when missing).
    bool insertTimeRange(const TimeRange& range, const AssetRef& asset, const Time& at, fnd::ErrorRef* error = nullptr);
    void insertEmptyTimeRange(const TimeRange& range);
    void removeTimeRange(const TimeRange& range);

    Time duration() const;   // the longest track's end
    // Set explicitly, else the first video track's natural size.
    QSizeF naturalSize() const;
    void setNaturalSize(const QSizeF& s) { naturalSize_ = s; }

    // A composition holding all of an asset's video and audio tracks over its duration,
    // each under the asset's track ID. A picture track that ends first holds its last
    // picture to the asset's end.
    static std::shared_ptr<Composition> fromAsset(const AssetRef& asset);
    // Why fromAsset found nothing in its asset (the asset could not be read), else null.
    fnd::ErrorRef sourceError() const { return sourceError_; }

private:
    std::vector<std::unique_ptr<CompositionTrack>> tracks_;
    QSizeF naturalSize_;
    fnd::ErrorRef sourceError_;
};

using CompositionRef = std::shared_ptr<const Composition>;

} // namespace media
