#pragma once
#include "platform/foundation/Error.h"
#include "platform/media/Asset.h"
#include "platform/media/AudioMix.h"
#include "platform/media/Composition.h"
#include "platform/media/VideoComposition.h"

#include <QElapsedTimer>
#include <QImage>
#include <QObject>
#include <QSize>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace media {

class AudioOutput;

// What a player plays: a file or http(s) URL, an asset, or a composition with its video
// composition and audio mix. A URL or asset is played as the composition of all its
// tracks, keeping the asset's track IDs (so an audio mix made for the asset applies).
class PlayerItem {
public:
    PlayerItem() = default;
    static PlayerItem withURL(const QString& pathOrUrl);
    static PlayerItem withAsset(AssetRef asset);
    static PlayerItem withComposition(CompositionRef composition, VideoCompositionRef videoComposition = {},
                                      AudioMixRef audioMix = {});

    bool isNull() const { return url_.isEmpty() && !asset_ && !composition_; }
    QString url() const { return url_; }
    AssetRef asset() const { return asset_; }
    CompositionRef composition() const { return composition_; }
    VideoCompositionRef videoComposition() const { return videoComposition_; }
    void setVideoComposition(VideoCompositionRef vc) { videoComposition_ = std::move(vc); }
    AudioMixRef audioMix() const { return audioMix_; }
    void setAudioMix(AudioMixRef mix) { audioMix_ = std::move(mix); }

private:
    QString url_;
    AssetRef asset_;
    CompositionRef composition_;
    VideoCompositionRef videoComposition_;
    AudioMixRef audioMix_;
};

// Where a player shows its pictures (a painted surface widget, or nothing at all). Main
// thread.
class VideoOutput {
public:
    virtual ~VideoOutput() = default;
    // The box in pixels each picture is scaled into, keeping its shape: fitted inside, or
    // covering it when `cover`. The player scales off the GUI thread. An empty box asks
    // for no pictures: frames are then only timed (a null surface).
    struct Request {
        QSize box;
        bool cover = false;
    };
    virtual Request pictureRequest() const = 0;
    // The picture of the frame at `time` (display transform applied), when its time comes.
    virtual void presentPicture(const QImage& picture, const Time& time) = 0;
    virtual void clearPicture() {}
};

// Plays an item through the same renderer as export. The sound's clock is the master:
// sound goes to the audio device (or, without one, to a null sink on a monotonic clock),
// and each video frame goes to the output when the clock reaches its time; a frame whose
// successor is ready and due as well is dropped and counted late, and a late one with none
// newer ready is shown. Behind the clock, the frames it has passed are not made into
// pictures at all (counted skipped), so the picture keeps moving on a machine that cannot
// make every one. Decoding and scaling run as short tasks on the shared work pool; the GUI
// thread never waits for them. Every operation and every callback is on the main thread.
class Player : public QObject {
    Q_OBJECT
public:
    enum class Status { Unknown, ReadyToPlay, Failed };
    Q_ENUM(Status)
    using TimeObserver = quint64;   // 0 is no observer

    explicit Player(QObject* parent = nullptr);
    explicit Player(const PlayerItem& item, QObject* parent = nullptr);
    ~Player() override;

    // Replaces what is played (a null item empties the player). Loading (probing a URL,
    // opening decoders) runs off the GUI thread; status() says when it is ready. Time
    // observers stay.
    void replaceCurrentItem(const PlayerItem& item);
    const PlayerItem& currentItem() const { return item_; }

    Status status() const { return status_; }
    fnd::ErrorRef error() const { return error_; }
    // Duration of the item: invalid until loaded.
    Time duration() const { return duration_; }
    // Size of the pictures as shown (render size with the display transform applied).
    QSize presentationSize() const { return presentationSize_; }
    bool hasVideo() const { return hasVideo_; }
    bool hasAudio() const { return hasAudio_; }

    void play() { setRate(1.0); }
    void pause() { setRate(0.0); }
    // 0 pauses; other positive rates play faster or slower (the sound's pitch follows).
    double rate() const { return rate_; }
    void setRate(double rate);

    Time currentTime() const;
    // Exact seek: the frame then shown is the one at t (and sound starts at t). The
    // completion (may be empty) runs with true once there, with false when a later seek
    // or item replaced this one first.
    void seekToTime(const Time& t, std::function<void(bool finished)> completion = {});
    // A seek that may land anywhere in [t - before, t + after]: when the item is one file
    // and a key frame lies in [t - before, t], it lands on that key frame, which decodes
    // less (scrubbing); zero tolerances are the exact seek.
    void seekToTime(const Time& t, const Time& toleranceBefore, const Time& toleranceAfter,
                    std::function<void(bool finished)> completion = {});

    float volume() const { return volume_; }
    void setVolume(float v);
    bool isMuted() const { return muted_; }
    void setMuted(bool m);

    // Called with the current time every `interval` of playback, when time jumps (a
    // seek) and when playback starts or stops. Intervals below the display rate are
    // served at the display rate (about 60 Hz).
    TimeObserver addPeriodicTimeObserverForInterval(const Time& interval, std::function<void(Time)> block);
    // Called when playback crosses one of the times going forward; the current time reads
    // that time during the call, so a pause there stops right at it.
    TimeObserver addBoundaryTimeObserverForTimes(const std::vector<Time>& times, std::function<void()> block);
    void removeTimeObserver(TimeObserver token);

    // Where pictures go (one output at a time; null: nowhere, frames are still timed).
    void setVideoOutput(VideoOutput* output);
    VideoOutput* videoOutput() const { return output_; }
    // The last picture presented (null before the first, or with no output asking).
    QImage currentPicture() const { return picture_; }

    // Sound levels of what is being played, dBFS (-160 silence), per channel.
    float averagePowerForChannel(int channel) const;
    float peakPowerForChannel(int channel) const;
    bool usesAudioDevice() const;

    struct Statistics {
        int64_t presentedFrames = 0;
        int64_t lateFrames = 0;        // made, and dropped: a later one was due as well
        int64_t skippedFrames = 0;     // never made: the clock had passed them first
        double maxPresentationSkew = 0; // seconds between a shown frame's time and the clock
    };
    Statistics statistics() const;
    // Called after each presented frame with its time and the clock's time then (tests).
    void setPresentationProbe(std::function<void(const Time& frame, const Time& clock)> probe)
    {
        probe_ = std::move(probe);
    }

    // Tests: called on the video task before the picture of the frame at `frame` is made,
    // so that a test can make each picture cost what it would on a slower machine. Empty
    // clears it.
    static void setBeforePicture(std::function<void(const Time& frame)> hook);

    // The notification posted (object: this player) when the item played to its end.
    static inline const QString DidPlayToEndTimeNotification =
        QStringLiteral("AVPlayerItemDidPlayToEndTimeNotification");

signals:
    void statusChanged(media::Player::Status status);
    void rateChanged(double rate);
    void didPlayToEndTime();

private:
    struct Engine;
    struct Generation;
    struct Picture;
    struct Periodic {
        double interval;
        double next;
        std::function<void(Time)> block;
    };
    struct Boundary {
        std::vector<double> times;
        std::function<void()> block;
    };

    void loaded(const std::shared_ptr<Engine>& engine, fnd::ErrorRef error);
    void fail(fnd::ErrorRef error);
    void startGeneration(const Time& target, std::function<void(bool)> completion);
    void generationReady(quint64 gen);
    void tick();
    void presentDue(double t);
    void scheduleTick(double clock);
    double clockSeconds() const;
    void setRunning(bool running);
    void finishAtEnd();
    // Fires the observers that are due at t; `force` fires all (a jump, a start or stop).
    void firePeriodic(double t, bool force);
    bool fireBoundaries(double from, double to);
    void present(Picture& p, double clock);
    void publishPictureRequest();
    void kickVideo();
    void kickAudio();

    PlayerItem item_;
    std::shared_ptr<Engine> engine_;
    std::shared_ptr<Generation> gen_;
    std::unique_ptr<AudioOutput> audio_;
    Status status_ = Status::Unknown;
    fnd::ErrorRef error_;
    Time duration_ = Time::invalid();
    QSize presentationSize_;
    bool hasVideo_ = false, hasAudio_ = false;
    double frameSeconds_ = 0;
    double durationSeconds_ = 0;
    double rate_ = 0;
    float volume_ = 1.0f;
    bool muted_ = false;
    bool loaded_ = false;        // the renderers are open
    bool seeking_ = false;       // a generation started and has not shown its first frame
    bool running_ = false;       // the clock runs
    bool atEnd_ = false;
    double position_ = 0;        // seconds, while stopped or seeking
    Time exactPosition_ = Time::zero();
    Time tolerance_ = Time::zero();   // of the seek being started
    bool positionExact_ = true;  // position_ is exactPosition_ (after a seek, before playing)
    double lastTick_ = 0;
    double boundaryTime_ = -1;
    double stallClock_ = -1;     // a device clock that stopped moving, and since when
    QElapsedTimer stallTimer_;   // the clock reads this while boundary observers run
    std::function<void(bool)> seekCompletion_;
    std::unique_ptr<Picture> next_;
    QImage picture_;
    VideoOutput* output_ = nullptr;
    std::map<TimeObserver, Periodic> periodic_;
    std::map<TimeObserver, Boundary> boundary_;
    TimeObserver nextToken_ = 1;
    Statistics stats_;
    std::function<void(const Time&, const Time&)> probe_;
    QTimer timer_;
};

} // namespace media
