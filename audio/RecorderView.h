#pragma once
#include "platform/media/AudioRecorder.h"
#include "platform/media/AudioSession.h"
#include "platform/ui/ViewController.h"

#include <QPointer>
#include <QUrl>

#include <memory>

class StopwatchLabel;
namespace ui {
class Button;
class ImageView;
class Label;
}

class RecorderViewDelegate {
public:
    virtual ~RecorderViewDelegate() = default;
    // Optional: a recording is complete in this file.
    virtual bool answersFinishRecordingWithFile() const { return false; }
    virtual void finishRecordingWithFile(const QUrl& file) { Q_UNUSED(file); }
};

// The voice recorder: one press of the record button records the microphone into a new
// "VoiceRecorded_<MMdd-HH-mm-ss>.m4a" in Documents, the next press stops, and once the
// file is finished the screen goes back. Leaving the screen while it records stops and
// finishes the recording too.
class RecorderView : public ui::ViewController, public media::AudioRecorderDelegate {
    Q_OBJECT
public:
    explicit RecorderView(QObject* parent = nullptr);
    ~RecorderView() override;

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    ui::ImageView* micro() const { return micro_; }
    ui::Label* lblTimeCount() const { return lblTimeCount_; }
    ui::Button* recordButton() const { return recordButton_; }
    StopwatchLabel* timerCountLabel() const { return timerCountLabel_; }
    media::AudioRecorder* recorder() const { return recorder_.get(); }
    RecorderViewDelegate* delegate() const { return delegate_; }
    void setDelegate(RecorderViewDelegate* d) { delegate_ = d; }

    // The record button's action: start or stop, by whether the stopwatch counts.
    void touchRecord();
    // The first free "Documents/VoiceRecorded_<time>[-n].m4a" for a time.
    static QString fileNameFromTime(const QDateTime& time);

    void audioRecorderDidFinishRecording_successfully(media::AudioRecorder* recorder, bool successfully) override;
    void audioRecorderEncodeErrorDidOccur_error(media::AudioRecorder* recorder, const fnd::ErrorRef& error) override;

private:
    void startRecording();
    void stopRecording();
    void showError(const QString& title, const QString& message);

    ui::ImageView* micro_ = nullptr;
    ui::Label* lblTimeCount_ = nullptr;
    ui::Button* recordButton_ = nullptr;
    StopwatchLabel* timerCountLabel_ = nullptr;
    std::unique_ptr<media::AudioRecorder> recorder_;
    media::AudioSession::State savedSession_;
    RecorderViewDelegate* delegate_ = nullptr;
    bool errorShown_ = false;   // for the take being finished
    bool diskFull_ = false;     // the take being finished ended because Documents filled
};
