/*
 * A single process-wide session created on first use, holding category, options, mode, the active
 * flag and the speaker override. Every getter and setter takes the same mutex, so reads and writes
 * from any thread are serialized. The setters only store their values and always return true.
 * saveState and restoreState move all five fields under one lock, so a feature can put the whole
 * session back at once.
 */
#include "platform/media/AudioSession.h"

namespace media {

AudioSession& AudioSession::sharedInstance()
{
    // A function-local static is built on the first call, and C++ makes that first construction
    // thread-safe.
    static AudioSession session;
    return session;
}

QString AudioSession::category() const
{
    std::lock_guard l(m_);
    return category_;
}

int AudioSession::categoryOptions() const
{
    std::lock_guard l(m_);
    return options_;
}

bool AudioSession::setCategory(const QString& category, int options)
{
    // Category and options are stored under one lock, so no reader sees a new category paired with
    // the old options.
    std::lock_guard l(m_);
    category_ = category;
    options_ = options;
    return true;
}

QString AudioSession::mode() const
{
    std::lock_guard l(m_);
    return mode_;
}

bool AudioSession::setMode(const QString& mode)
{
    std::lock_guard l(m_);
    mode_ = mode;
    return true;
}

bool AudioSession::isActive() const
{
    std::lock_guard l(m_);
    return active_;
}

bool AudioSession::setActive(bool active)
{
    std::lock_guard l(m_);
    active_ = active;
    return true;
}

bool AudioSession::overrideCategoryDefaultToSpeaker() const
{
    std::lock_guard l(m_);
    return defaultToSpeaker_;
}

bool AudioSession::setOverrideCategoryDefaultToSpeaker(bool on)
{
    std::lock_guard l(m_);
    defaultToSpeaker_ = on;
    return true;
}

AudioSession::State AudioSession::saveState() const
{
    // One lock for all five fields makes the snapshot consistent even while other threads call
    // setters.
    std::lock_guard l(m_);
    return {category_, options_, mode_, active_, defaultToSpeaker_};
}

void AudioSession::restoreState(const State& state)
{
    std::lock_guard l(m_);
    category_ = state.category;
    options_ = state.options;
    mode_ = state.mode;
    active_ = state.active;
    defaultToSpeaker_ = state.defaultToSpeaker;
}

} // namespace media
