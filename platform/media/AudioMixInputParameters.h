#pragma once
#include "platform/media/TimeRange.h"

#include <vector>

namespace media {

// Volume of one audio track over time: 1.0 before the first setting; a ramp runs
// linearly over its range (which may start before 0) and its end value holds until the
// next setting.
class AudioMixInputParameters {
public:
    AudioMixInputParameters() = default;
    explicit AudioMixInputParameters(int trackID) : trackID_(trackID) {}

    int trackID() const { return trackID_; }
    void setTrackID(int id) { trackID_ = id; }
    void setVolume(float volume, const Time& at);
    void setVolumeRamp(float from, float to, const TimeRange& range);
    float volumeAt(const Time& t) const;
    float volumeAtSeconds(double seconds) const;   // the mixer's per-sample form
    bool isConstant() const { return steps_.empty(); }

private:
    struct Step {
        double start, end;   // seconds; start == end for a setting
        float from, to;
    };
    int trackID_ = 0;
    std::vector<Step> steps_;
};

} // namespace media
