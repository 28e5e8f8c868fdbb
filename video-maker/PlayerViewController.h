#pragma once
#include "platform/media/Player.h"
#include "platform/ui/ViewController.h"

#include <QPointer>

#include <memory>

class SimpleEditor;
class ParticleEmitter;
namespace ui {
class BarButtonItem;
class Label;
class Slider;
class Toolbar;
class VideoSurface;
class View;
}

// The "Preview Video" screen: plays the video maker's composition, with its transitions
// and its effect layer, full screen under a bottom tool bar of a play/pause button, a
// scrubber and the elapsed time. It builds the preview itself when its view loads (once
// per screen); a commentary an earlier make left in the builder is not played. Main
// thread only.
class PlayerViewController : public ui::ViewController {
    Q_OBJECT
public:
    static PlayerViewController* initWithEditor(std::shared_ptr<SimpleEditor> editor);
    ~PlayerViewController() override;

    media::Player* player() const { return player_; }
    const std::shared_ptr<SimpleEditor>& editor() const { return editor_; }

    // Actions (what the bar items, a tap on the picture and the scrubber's drag send).
    void togglePlayPause();
    void toggleControlsHidden();
    void onBack();
    // Escape is the back control.
    bool dismissWithEscape() override
    {
        onBack();
        return true;
    }
    void beginScrubbing();
    void scrub();
    void endScrubbing();
    // A tap that reached `touched`: only a tap on the picture itself toggles the controls.
    void tapOnView(QWidget* touched);

    // What the screen shows, for its owner and tests.
    bool isPlaying() const { return playing_; }
    bool controlsHidden() const { return controlsHidden_; }
    double lastControlsAnimationSeconds() const { return controlsAnimationSeconds_; }
    ui::Slider* scrubber() const { return scrubber_; }
    ui::Label* currentTimeLabel() const { return currentTimeLabel_; }
    ui::Toolbar* toolbar() const { return toolbar_; }
    ui::BarButtonItem* playPauseButton() const { return playPauseButton_; }
    ui::BarButtonItem* scrubberSpacer() const { return scrubberSpacer_; }
    ui::VideoSurface* videoSurface() const { return surface_; }
    ui::View* syncContainer() const { return syncContainer_; }
    std::shared_ptr<ParticleEmitter> synchronizedLayer() const { return syncLayer_; }
    bool hasTimeObserver() const { return timeObserver_ != 0; }
    // Seconds between the scrubber's and the label's updates while playing.
    double timeObserverInterval() const { return observerInterval_; }
    float playRateToRestore() const { return playRateToRestore_; }

    // "m:ss" of a time: rounded to whole seconds (halves away from zero), minutes unbounded.
    static QString timeLabelText(double seconds);

    void loadView() override;
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;

    bool eventFilter(QObject* watched, QEvent* event) override;

    void updateSyncLayerPositionAndTransform();
    void addTimeObserverToPlayer();
    void removeTimeObserverFromPlayer();
    void updatePlayPauseButton();
    void syncTimeLabel();
    void syncScrubber();

private:
    explicit PlayerViewController(std::shared_ptr<SimpleEditor> editor);
    double durationSeconds() const;   // NaN until the item is loaded
    double scrubberWidth() const;
    void layoutControls();

    std::shared_ptr<SimpleEditor> editor_;
    QPointer<media::Player> player_;
    ui::VideoSurface* surface_ = nullptr;
    ui::View* syncContainer_ = nullptr;
    std::shared_ptr<ParticleEmitter> syncLayer_;
    ui::Toolbar* toolbar_ = nullptr;
    ui::BarButtonItem* playPauseButton_ = nullptr;
    ui::BarButtonItem* scrubberSpacer_ = nullptr;
    ui::BarButtonItem* scrubberItem_ = nullptr;
    ui::Slider* scrubber_ = nullptr;
    ui::Label* currentTimeLabel_ = nullptr;
    bool playing_ = false;
    bool controlsHidden_ = false;
    double controlsAnimationSeconds_ = 0;
    float playRateToRestore_ = 0;
    media::Player::TimeObserver timeObserver_ = 0;
    double observerInterval_ = 0;
};
