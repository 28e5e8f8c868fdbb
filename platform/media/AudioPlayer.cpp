/*
 * Plays one sound file through a Player built on an asset probed once at creation, which refuses
 * files without a readable audio track. The end of playback rewinds to zero before reporting
 * success. A failed status reports the decode error first and then an unsuccessful finish. Times
 * are clamped to the probed duration, and levels are sampled only when updateMeters is called.
 */
#include "platform/media/AudioPlayer.h"

#include "platform/media/FFUtil.h"

#include <QPointer>
#include <algorithm>

namespace media {

std::unique_ptr<AudioPlayer> AudioPlayer::initWithContentsOfURL(const QString& path, fnd::ErrorRef* error)
{
    auto asset = Asset::open(path);
    if (!asset->isReadable() || asset->tracks(MediaType::Audio).empty()) {
        // The asset's own error is preferred; the generic one covers a readable file with no audio
        // track.
        if (error)
            *error = asset->error() ? asset->error()
                                    : ff::makeError(ErrorFailedToLoadMedia, QStringLiteral("No sound in %1").arg(path));
        return nullptr;
    }
    if (error)
        *error = nullptr;
    return std::unique_ptr<AudioPlayer>(new AudioPlayer(path, asset));
}

AudioPlayer::AudioPlayer(const QString& path, AssetRef asset) : path_(path), duration_(asset->duration().seconds())
{
    player_.replaceCurrentItem(PlayerItem::withAsset(asset));
    connect(&player_, &Player::didPlayToEndTime, this, [this] {
        // At the end the phone's player rewinds and reports.
        player_.seekToTime(Time::zero());
        if (finished_)
            finished_(true);
    });
    connect(&player_, &Player::statusChanged, this, [this](Player::Status s) {
        if (s != Player::Status::Failed)
            return;
        // The decode-error callback may delete this player, so the finish callback runs only if it
        // still exists.
        QPointer<AudioPlayer> self(this);
        if (decodeError_)
            decodeError_(player_.error());
        if (self && finished_)
            finished_(false);
    });
}

bool AudioPlayer::play()
{
    if (player_.status() == Player::Status::Failed)
        return false;
    player_.play();
    return true;
}

void AudioPlayer::pause() { player_.pause(); }

double AudioPlayer::currentTime() const { return std::clamp(player_.currentTime().seconds(), 0.0, duration_); }

void AudioPlayer::setCurrentTime(double seconds)
{
    player_.seekToTime(Time::fromSeconds(std::clamp(seconds, 0.0, duration_), 44100));
}

void AudioPlayer::updateMeters()
{
    for (int c = 0; c < 2; ++c) {
        // With metering off, each update resets the levels to silence.
        avg_[c] = metering_ ? player_.averagePowerForChannel(c) : -160.0f;
        peak_[c] = metering_ ? player_.peakPowerForChannel(c) : -160.0f;
    }
}

// Any index out of range reads the nearest channel, so 5 reads channel 1 and -1 reads channel 0.
float AudioPlayer::averagePowerForChannel(int channel) const { return avg_[std::clamp(channel, 0, 1)]; }
float AudioPlayer::peakPowerForChannel(int channel) const { return peak_[std::clamp(channel, 0, 1)]; }

} // namespace media
