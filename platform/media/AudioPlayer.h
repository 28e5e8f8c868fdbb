#pragma once
#include "platform/foundation/Error.h"
#include "platform/media/Player.h"

#include <QObject>
#include <functional>
#include <memory>

namespace media {

// A sound-file player for the recorders, in the shape of the phone's audio player, over
// Player. Main thread; callbacks on the main thread.
class AudioPlayer : public QObject {
    Q_OBJECT
public:
    // Probes the file now (a local file: quick), so that the duration is known at once.
    // Null with *error when the file holds no sound that can be read.
    static std::unique_ptr<AudioPlayer> initWithContentsOfURL(const QString& path, fnd::ErrorRef* error = nullptr);

    QString url() const { return path_; }
    bool prepareToPlay() { return true; }
    // Plays from the current time (from the start again after the end).
    bool play();
    void pause();
    // Pauses; the current time stays (as the phone's player does).
    void stop() { pause(); }
    bool isPlaying() const { return player_.rate() > 0; }

    double duration() const { return duration_; }
    double currentTime() const;
    void setCurrentTime(double seconds);
    float volume() const { return player_.volume(); }
    void setVolume(float v) { player_.setVolume(v); }

    bool isMeteringEnabled() const { return metering_; }
    void setMeteringEnabled(bool on) { metering_ = on; }
    // Takes the levels of what is playing now; the power getters answer from the last
    // update, in dBFS (-160 silence).
    void updateMeters();
    float averagePowerForChannel(int channel) const;
    float peakPowerForChannel(int channel) const;

    // Called when playback reached the end (true) or stopped on a decode error (false).
    void setFinishedCallback(std::function<void(bool successfully)> cb) { finished_ = std::move(cb); }
    void setDecodeErrorCallback(std::function<void(fnd::ErrorRef)> cb) { decodeError_ = std::move(cb); }

    Player& player() { return player_; }

private:
    AudioPlayer(const QString& path, AssetRef asset);
    QString path_;
    double duration_ = 0;
    Player player_;
    bool metering_ = false;
    float avg_[2] = {-160, -160}, peak_[2] = {-160, -160};
    std::function<void(bool)> finished_;
    std::function<void(fnd::ErrorRef)> decodeError_;
};

} // namespace media
