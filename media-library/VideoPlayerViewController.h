#pragma once
#include "platform/media/Player.h"
#include "platform/ui/ViewController.h"

#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>

class MyPlayerView;
class QTimer;
namespace media {
class Player;
}
namespace ui {
class Button;
class ImageView;
class Label;
class Slider;
class View;
}

// The full-screen player: plays a list of video items one at a time, with play and pause,
// previous and next, a repeat or shuffle mode, a 30-second step back, a scrubber with the
// elapsed and total time, now-playing data for the desktop's media controls, and an action
// button that opens the item's action menu. The playback hub makes the one instance and
// lays its view over the whole tab bar interface. Music items show a music picture over
// the empty video area. Main thread only.
class VideoPlayerViewController : public ui::ViewController {
    Q_OBJECT
public:
    // Repeat modes: none, one item, the whole list, a random item.
    enum PlayMode { NoRepeat = 0, RepeatOne = 1, RepeatAll = 2, Shuffle = 3 };

    // Plays list[index] once the view loads; repeat-all only with two or more items.
    static VideoPlayerViewController* initWithVideoList_startIndex_repeatAll(const QVariantList& list, qint64 index,
                                                                             bool repeatAll);
    ~VideoPlayerViewController() override;

    const QVariantList& videoLs() const { return videoLs_; }
    void setVideoLs(const QVariantList& list) { videoLs_ = list; }
    qint64 startIndex() const { return startIndex_; }
    void setStartIndex(qint64 index) { startIndex_ = index; }
    // Plays videoLs[startIndex] (nothing without a list; nothing for an item this screen
    // cannot place: an unknown "src", or a Documents path that leads outside Documents).
    void startPlaying();

    bool isPlaying() const { return isPlaying_; }
    int playmode() const { return playmode_; }
    bool isHiddenHUD() const { return isHiddenHUD_; }
    bool isFullScreenMode() const { return isFullScreenMode_; }
    QString videoName() const { return videoName_; }
    QString videoUrl() const { return videoUrl_; }
    // The address whose media was last loaded (empty after Done or a failed load).
    QString playingVideoURL() const { return playingVideoURL_; }
    // Where a video item's media is: an http(s) address or a full path; empty when the
    // item names nothing playable (an unknown "src", a path out of Documents).
    static QString locationOfItem(const QVariantMap& item);

    // The random pick of the shuffle mode: an index below `count`. Tests replace it.
    void setShuffleGenerator(std::function<qint64(qint64 count)> generator) { shuffle_ = std::move(generator); }

    // Lays the screen over the whole of `host`, in front, holding the keyboard (Escape is
    // its Done); the keyboard goes back where it was when the screen leaves.
    void showOver(ui::View* host);

    // Controls (what their buttons send on touch-up-inside; the hub sends the first three
    // for media keys and audio interruptions).
    void playDidTouch();
    void forwardDidTouch();
    void rewindDidTouch();
    void modeDidTouch();
    void back30sDidTouch();
    void actionDidTouch();
    void doneDidTouch();
    void hideDidTouch();
    void fullScreenDidTouch();
    void beginScrubbing();
    void scrub();
    void endScrubbing();
    // A tap on the picture: one toggles the controls, two switch between fit and fill.
    void handleTap(int numberOfTaps);
    void showHUD(bool show);
    void applicationDidEnterBackground();
    void playerItemDidReachEnd();

    // The clock: refreshes the time texts and the slider.
    void updateTime();
    void updateButtonState();
    // The clock's text of whole seconds: "mm:ss" under an hour, else "h:mm:ss".
    static QString timeText(qint64 seconds);
    // Where the 30-second step back lands from a time: whole seconds less 30, at least 0.
    static qint64 back30Target(double seconds);
    // Period of the clock in milliseconds (0 when stopped).
    int clockInterval() const;

    // The parts, for the hub and tests.
    media::Player* player() const { return player_; }
    MyPlayerView* playerView() const { return playerView_; }
    ui::Slider* progress() const { return progress_; }
    ui::Label* currentTimeLabel() const { return currentTimeLabel_; }
    ui::Label* totalTimeLabel() const { return totalTimeLabel_; }
    ui::Button* doneButton() const { return doneButton_; }
    ui::Button* playButton() const { return playButton_; }
    ui::Button* modeButton() const { return modeButton_; }
    ui::Button* fullScreenButton() const { return fullScreenButton_; }
    ui::View* bottomPanel() const { return panel_; }
    ui::ImageView* musicIcon() const { return musicIcon_; }
    // The bottom row's buttons in order: back 30 s, mode, previous, play, next, action, hide.
    QList<ui::Button*> panelButtons() const { return panelButtons_; }
    bool isLoading() const { return loading_; }
    // Now-playing pictures still being made on the pool.
    int lockScreenJobs() const { return *lockScreenJobs_; }
    // The image name the mode button shows for a mode.
    static QString modeImageName(int mode);

    void loadView() override;
    void viewDidLoad() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    VideoPlayerViewController() = default;
    void directPlay();
    // Says why the current item is not played: a failure there is never silent.
    void tellNotPlayed(const QString& why);
    void loadAssetFromURL(const QString& url);
    // Drops the item loaded (or loading): the screen and the clock show nothing of it, and
    // the same file is opened afresh next time.
    void dropItem();
    void syncUI();
    void playNext();
    void playPrevious();
    // After next/previous: the item's media was already loaded (a one-item list, a shuffle
    // onto the same item), so it starts again from 0.
    void restartIfNotReloaded(const QString& before);
    void startClock(int ms);
    void stopClock();
    void updateTimeLabel();
    void updateLockScreen();
    void updateIdle();
    void layoutPanel();
    // Done and hide: the screen goes, and gives the keyboard back.
    void leaveScreen();
    QVariantMap currentItem() const;
    qint64 randomIndex(qint64 count);

    QVariantList videoLs_;
    qint64 startIndex_ = 0;
    int playmode_ = NoRepeat;
    bool isPlaying_ = false;
    bool isHiddenHUD_ = false;
    bool isFullScreenMode_ = false;
    bool isServerStarted_ = false;
    bool loading_ = false;
    QString videoName_, videoUrl_, playingVideoURL_;
    std::function<qint64(qint64)> shuffle_;

    QPointer<media::Player> player_;
    QPointer<QWidget> focusBefore_;
    MyPlayerView* playerView_ = nullptr;
    QTimer* timer_ = nullptr;
    QTimer* singleTap_ = nullptr;
    bool secondTap_ = false;   // the press under way is a double tap's second
    ui::View* panel_ = nullptr;
    ui::Slider* progress_ = nullptr;
    ui::Label* currentTimeLabel_ = nullptr;
    ui::Label* totalTimeLabel_ = nullptr;
    ui::Label* bufferedLabel_ = nullptr;
    ui::Button* doneButton_ = nullptr;
    ui::Button* playButton_ = nullptr;
    ui::Button* modeButton_ = nullptr;
    ui::Button* fullScreenButton_ = nullptr;
    QList<ui::Button*> panelButtons_;
    ui::ImageView* musicIcon_ = nullptr;
    quint64 lockScreenRequest_ = 0;
    // Cleared when the screen goes: work it left on the pool stops early.
    std::shared_ptr<std::atomic_bool> alive_ = std::make_shared<std::atomic_bool>(true);
    std::shared_ptr<std::atomic_int> lockScreenJobs_ = std::make_shared<std::atomic_int>(0);
};
