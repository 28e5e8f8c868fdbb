#pragma once
#include "platform/media/AffineTransform.h"
#include "platform/media/TimeRange.h"

#include <vector>

namespace media {

class CompositionTrack;

// How one track's picture is placed during an instruction: transform and opacity, each
// set at a time or ramped over a range. Before the first setting a layer is at identity
// and full opacity; after a ramp it keeps the ramp's end value until the next setting.
// The transform maps the track's natural frame (pixels, y down) into the render frame.
class VideoCompositionLayerInstruction {
public:
    VideoCompositionLayerInstruction() = default;
    explicit VideoCompositionLayerInstruction(int trackID) : trackID_(trackID) {}
    static VideoCompositionLayerInstruction forTrack(const CompositionTrack* track);

    int trackID() const { return trackID_; }
    void setTrackID(int id) { trackID_ = id; }

    void setTransform(const AffineTransform& t, const Time& at);
    void setTransformRamp(const AffineTransform& from, const AffineTransform& to, const TimeRange& range);
    void setOpacity(float opacity, const Time& at);
    void setOpacityRamp(float from, float to, const TimeRange& range);

    AffineTransform transformAt(const Time& t) const;
    float opacityAt(const Time& t) const;
    // The ramp covering t (or the setting in force) as start/end values and range; false
    // when none covers t.
    bool transformRampFor(const Time& t, AffineTransform* from, AffineTransform* to, TimeRange* range) const;
    bool opacityRampFor(const Time& t, float* from, float* to, TimeRange* range) const;

private:
    template <typename V>
    struct Step {
        TimeRange range;   // zero duration: a setting at range.start
        V from;
        V to;
    };
    int trackID_ = 0;
    std::vector<Step<AffineTransform>> transforms_;
    std::vector<Step<float>> opacities_;
    template <typename V>
    static void insertStep(std::vector<Step<V>>& steps, Step<V> s);
    template <typename V>
    static const Step<V>* stepFor(const std::vector<Step<V>>& steps, const Time& t);
};

} // namespace media
