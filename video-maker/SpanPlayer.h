#pragma once
#include "platform/media/Player.h"
#include "platform/ui/View.h"
#include "video-maker/VideoObject.h"

#include <QPointer>
#include <QTimer>
#include <QVariantMap>

#include <functional>

class VideoPlayerView;
namespace ui {
class Button;
class ImageView;
class ScrollView;
}

// The player panel of the clip list: a square movie surface with a play-again button, the
// clip's film strip under it with a red play head in the middle, and "Cancel". It plays
// one span of a clip; while it plays, the strip scrolls under the play head, driven by a
// display-rate timer that reads the player's clock. Main thread only.
class SpanPlayer : public ui::View {
    Q_OBJECT
public:
    // side: the movie surface's side s in points; the panel is (s + 10) x (s + 170).
    explicit SpanPlayer(float side, QWidget* parent = nullptr);
    ~SpanPlayer() override;

    float videoPreviewSize() const { return side_; }
    VideoPlayerView* avPlayerView() const { return avPlayerView_; }
    ui::Button* btnPlayVideo() const { return btnPlayVideo_; }
    ui::Button* btnCancel() const { return btnCancel_; }
    ui::ScrollView* progressHolder() const { return progressHolder_; }
    ui::View* playHead() const { return playHead_; }
    media::Player* avPlayer() const { return avPlayer_; }
    const QVariantMap& videoPlayInfo() const { return videoPlayInfo_; }
    float offsetXforProgress() const { return offsetXforProgress_; }
    // The strip's scroll offset in points (the scroll view keeps whole points).
    double stripOffset() const { return stripOffset_; }
    bool isFollowing() const { return follow_.isActive(); }
    bool hasTimeObservers() const { return boundaryObserver_ != 0; }

    // Fills the strip for a span of a clip and notes what to play.
    void showSpan(const VideoObject& clip, float start, float end);
    // Plays the noted span from its start with a new player.
    void playVideoWithInfo();
    // Stops at the span's end: strip back at its start, play button shown, paused.
    void resetPlayer();
    void touchPlayVideo();
    // "Cancel" and the end of the file: stop, drop the player and close.
    void cancelPlayer();
    void itemDidFinishPlaying();

    // Called when the panel is to be closed.
    void setCloseHandler(std::function<void()> f) { onClose_ = std::move(f); }

private:
    void setStripOffset(double x);
    void followClock();
    void closePlayback();

    float side_;
    double pointsPerSecond_;
    VideoPlayerView* avPlayerView_ = nullptr;
    ui::Button* btnPlayVideo_ = nullptr;
    ui::Button* btnCancel_ = nullptr;
    ui::ScrollView* progressHolder_ = nullptr;
    ui::View* playHead_ = nullptr;
    QPointer<media::Player> avPlayer_;
    media::Player::TimeObserver boundaryObserver_ = 0;
    QVariantMap videoPlayInfo_;
    float offsetXforProgress_ = 0;
    double stripOffset_ = 0;
    double endTime_ = 0;
    QTimer follow_;
    std::function<void()> onClose_;
};
