/*
 * Looks a track's volume parameters up by a linear scan; with duplicate track IDs the first
 * appended wins, and no match gives null.
 */
#include "platform/media/AudioMix.h"

namespace media {

const AudioMixInputParameters* AudioMix::parametersFor(int trackID) const
{
    for (auto& p : params_)
        if (p.trackID() == trackID)
            return &p;
    return nullptr;
}

} // namespace media
