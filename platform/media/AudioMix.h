/*
 * Holds per-track volume parameters in the order they were set or appended; the mixer takes them
 * through AudioMixRef, a shared pointer to a const mix.
 */
#pragma once
#include "platform/media/AudioMixInputParameters.h"

#include <memory>
#include <vector>

namespace media {

// Per-track volume settings for the mixer (tracks without parameters play at 1.0).
class AudioMix {
public:
    static std::shared_ptr<AudioMix> create() { return std::make_shared<AudioMix>(); }
    const std::vector<AudioMixInputParameters>& inputParameters() const { return params_; }
    void setInputParameters(std::vector<AudioMixInputParameters> p) { params_ = std::move(p); }
    // Does not replace an earlier entry for the same track; parametersFor keeps returning that
    // earlier one.
    void appendInputParameters(const AudioMixInputParameters& p) { params_.push_back(p); }
    const AudioMixInputParameters* parametersFor(int trackID) const;

private:
    std::vector<AudioMixInputParameters> params_;
};

using AudioMixRef = std::shared_ptr<const AudioMix>;

} // namespace media
