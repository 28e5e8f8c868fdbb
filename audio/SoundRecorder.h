#pragma once
#include "platform/media/AudioRecorder.h"
#include "platform/media/AudioSession.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

// Records the microphone while the browser records a page, into the temporary folder's
// "sound.m4a" (each recording replaces the last). No interface of its own.
class SoundRecorder : public QObject, public media::AudioRecorderDelegate {
    Q_OBJECT
public:
    explicit SoundRecorder(QObject* parent = nullptr);
    ~SoundRecorder() override;

    // The running recorder; null before startRecord and after stopRecord.
    media::AudioRecorder* recorder() const { return recorder_.get(); }
    // Where the sound is written (set by startRecord).
    QString soundPath() const { return soundPath_; }

    // Starts recording at once. False when it cannot (no microphone, no folder): nothing
    // is then at soundPath, and the caller goes on without sound.
    bool startRecord();
    // Why the last startRecord could not record (empty after a start that worked).
    QString startError() const { return startError_; }
    // Stops, makes the audio session inactive and finishes the file. The completion runs
    // on the main thread once the file at soundPath is whole (true) or when there is none
    // (false: nothing was recording, or the take could not be finished). A take that its
    // recorder stopped already (the application's end) is reported as it ended.
    void stopRecord(std::function<void(bool finished)> completion = {});
    // Removes the sound file, when one is there: a take laid under its movie is spent, and
    // one that a run left when it ended before laying it under (a crash, a kill) is read by
    // nobody. Not while a take is recorded or laid under.
    static void removeSound();

    void audioRecorderDidFinishRecording_successfully(media::AudioRecorder* recorder, bool successfully) override;

private:
    static QString soundFile();

    std::unique_ptr<media::AudioRecorder> recorder_;
    std::unique_ptr<media::AudioRecorder> finishing_;
    std::function<void(bool)> completion_;
    QString soundPath_;
    QString startError_;
    bool endedOnItsOwn_ = false;   // the last take was stopped by its recorder and is whole
    media::AudioSession::State savedSession_;
    bool sessionSaved_ = false;
};
