// VantorInternalAudioRecorderController is the commentary recorder's screen.
#pragma once
#include "audio/VantorAudioRecorderController.h"
#include "platform/media/AudioPlayer.h"
#include "platform/media/AudioRecorder.h"
#include "platform/media/AudioSession.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/ViewController.h"

#include <QPointer>

#include <memory>

class LevelMeterView;
class QTimer;
namespace ui {
class BarButtonItem;
class Label;
class Slider;
class View;
}

namespace NSString {
// "mm:ss" below an hour, "hh:mm:ss" from an hour on, of the whole seconds.
QString timeStringForTimeInterval(double seconds);
}

// The commentary recorder's screen. Four states: empty (no take), recording, take, playing.
// Every take lives in the temporary folder under one name fixed when the screen loads; it
// is removed whenever it is not handed over (too short, unmeasurable, trashed, cancelled,
// or the screen goes away). Recorder and player errors are shown. Main thread only.
class VantorInternalAudioRecorderController : public ui::ViewController,
                                              public media::AudioRecorderDelegate,
                                              public ui::ActionSheetDelegate {
    Q_OBJECT
public:
    enum class State { Empty, Recording, Take, Playing };
    static constexpr double kMinimumLength = 5.0;

    explicit VantorInternalAudioRecorderController(QObject* parent = nullptr);
    ~VantorInternalAudioRecorderController() override;

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    // The outer controller is held through a QPointer, so it reads as null once that object is
    // destroyed rather than dangling.
    void setOuter(VantorAudioRecorderController* outer) { outer_ = outer; }
    VantorAudioRecorderControllerDelegate* delegate() const { return delegate_.get(); }
    // The delegate is kept in a ui::WeakRef, not a QPointer or an owning pointer, and delegate()
    // returns whatever that reference yields.
    void setDelegate(VantorAudioRecorderControllerDelegate* d) { delegate_ = d; }
    void setNormalTintColor(const QColor& c) { normalTintColor_ = c; }
    void setRecordingTintColor(const QColor& c) { recordingTintColor_ = c; }
    void setPlayingTintColor(const QColor& c) { playingTintColor_ = c; }
    QColor normalTint() const;
    QColor recordingTint() const { return Qt::white; }
    QColor playingTint() const { return Qt::white; }

    // No State field is stored. The value is derived from the flags and objects below each time it
    // is asked for.
    State state() const;
    bool isRecording() const { return isRecording_; }
    // True from the stop of a recording until its file has been measured.
    bool isFinishing() const { return finishing_; }
    QString recordingFilePath() const { return recordingFilePath_; }
    // The controller keeps ownership through a unique_ptr. The returned pointer is only valid
    // until the controller resets or replaces its recorder.
    media::AudioRecorder* audioRecorder() const { return audioRecorder_.get(); }
    // The same ownership rule as audioRecorder() applies: the raw pointer is only valid while
    // audioPlayer_ still holds this player.
    media::AudioPlayer* audioPlayer() const { return audioPlayer_.get(); }
    LevelMeterView* musicFlowView() const { return musicFlowView_; }
    ui::View* viewPlayerDuration() const { return viewPlayerDuration_; }
    ui::Slider* playerSlider() const { return playerSlider_; }
    ui::Label* labelCurrentTime() const { return labelCurrentTime_; }
    ui::Label* labelRemainingTime() const { return labelRemainingTime_; }
    ui::BarButtonItem* cancelButton() const { return cancelButton_; }
    ui::BarButtonItem* doneButton() const { return doneButton_; }
    ui::BarButtonItem* playButton() const { return playButton_; }
    ui::BarButtonItem* pauseButton() const { return pauseButton_; }
    ui::BarButtonItem* recordButton() const { return recordButton_; }
    ui::BarButtonItem* trashButton() const { return trashButton_; }
    bool shouldShowRemainingTime() const { return shouldShowRemainingTime_; }
    QString navigationTitle() const { return navigationTitle_; }

    // Actions.
    void recordingButtonAction();
    void playAction();
    void pauseAction();
    void deleteAction();
    void cancelAction();
    void doneAction();
    void sliderStart();
    void sliderMoved();
    void sliderEnd();
    void tapRecognizer();
    // Display-link bodies (public so a test can run one step).
    void updateMeters();
    void updatePlayProgress();

    // Called by the recorder it delegates to, once the recorder stops. The flag reports whether
    // the file was written successfully.
    void audioRecorderDidFinishRecording_successfully(media::AudioRecorder* recorder, bool successfully) override;
    void audioRecorderEncodeErrorDidOccur_error(media::AudioRecorder* recorder, const fnd::ErrorRef& error) override;
    void actionSheet_clickedButtonAtIndex(ui::ActionSheet* sheet, int index) override;

private:
    void startRecording();
    void stopRecording();
    void takeFinished(bool successfully);
    void toEmpty();
    void showNavigationButtons(bool withDone);
    void hideNavigationButtons();
    void setToolbar(bool playing);
    void showError(const QString& message);
    void removeTake();
    void stopPlayer();
    void refreshPlayerLabels();

    // Non-owning and self-clearing. Code using it must allow for null, because the outer
    // controller may go away first.
    QPointer<VantorAudioRecorderController> outer_;
    // The only owner of the current recorder. Resetting it destroys the recorder.
    std::unique_ptr<media::AudioRecorder> audioRecorder_;
    LevelMeterView* musicFlowView_ = nullptr;
    QString recordingFilePath_;
    bool isRecording_ = false;
    // The timer that drives updateMeters while recording is under way.
    QTimer* meterUpdateDisplayLink_ = nullptr;
    // The only owner of the player for the current take. Resetting it drops playback.
    std::unique_ptr<media::AudioPlayer> audioPlayer_;
    bool wasPlaying_ = false;
    ui::View* viewPlayerDuration_ = nullptr;
    ui::Slider* playerSlider_ = nullptr;
    ui::Label* labelCurrentTime_ = nullptr;
    ui::Label* labelRemainingTime_ = nullptr;
    // The timer that drives updatePlayProgress while the take is playing.
    QTimer* playProgressDisplayLink_ = nullptr;
    // The default title until something else sets navigationTitle_.
    QString navigationTitle_ = QStringLiteral("Audio Recorder");
    ui::BarButtonItem* cancelButton_ = nullptr;
    ui::BarButtonItem* doneButton_ = nullptr;
    ui::BarButtonItem* flexItem1_ = nullptr;
    ui::BarButtonItem* flexItem2_ = nullptr;
    ui::BarButtonItem* playButton_ = nullptr;
    ui::BarButtonItem* pauseButton_ = nullptr;
    ui::BarButtonItem* recordButton_ = nullptr;
    ui::BarButtonItem* trashButton_ = nullptr;
    media::AudioSession::State oldSessionCategory_;
    bool shouldShowRemainingTime_ = false;
    // Held weakly, so the controller never keeps its delegate alive.
    ui::WeakRef<VantorAudioRecorderControllerDelegate> delegate_;
    // These are filled only by the setters. recordingTint() and playingTint() return white without
    // reading the last two.
    QColor normalTintColor_, recordingTintColor_, playingTintColor_;
    // Backs isFinishing(). It is set when a recording stops and cleared once the file has been
    // measured.
    bool finishing_ = false;
    bool hasTake_ = false;
    // Marks a take that has been given away. The removal rule in the class comment covers takes
    // for which this is still false.
    bool handedOver_ = false;
};
