/*
 * Keeps a track's volume steps sorted by start time; a lookup takes the last step starting at or
 * before t and interpolates inside a ramp.
 */
#include "platform/media/AudioMixInputParameters.h"

#include <algorithm>

namespace media {


void AudioMixInputParameters::setVolume(float volume, const Time& at)
{
    double s = at.seconds();
    Step st{s, s, volume, volume};
    // upper_bound places a step after any with an equal start, so the newest setting is the one
    // volumeAtSeconds finds.
    auto it = std::upper_bound(steps_.begin(), steps_.end(), st, [](const Step& a, const Step& b) { return a.start < b.start; });
    steps_.insert(it, st);
}

void AudioMixInputParameters::setVolumeRamp(float from, float to, const TimeRange& range)
{
    Step st{range.start().seconds(), range.end().seconds(), from, to};
    auto it = std::upper_bound(steps_.begin(), steps_.end(), st, [](const Step& a, const Step& b) { return a.start < b.start; });
    steps_.insert(it, st);
}

float AudioMixInputParameters::volumeAtSeconds(double t) const
{
    const Step* found = nullptr;
    for (auto& s : steps_) {
        if (s.start <= t)
            found = &s;
        else
            break;
    }
    if (!found)
        return 1.0f;
    if (t >= found->end || found->end <= found->start)
        return found->to;
    // Example: a ramp from 0.0 to 1.0 over 2 to 4 s gives f = 0.5 and volume 0.5 at 3 s; the guard
    // above keeps a zero-length step from dividing by zero.
    double f = (t - found->start) / (found->end - found->start);
    return float(found->from + (found->to - found->from) * f);
}

float AudioMixInputParameters::volumeAt(const Time& t) const { return volumeAtSeconds(t.seconds()); }

} // namespace media
