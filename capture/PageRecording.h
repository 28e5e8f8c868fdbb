#pragma once
#include "capture/PageFrameSlots.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Job.h"

#include <QElapsedTimer>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class SoundRecorder;
class QTimer;
namespace ui {
class WebView;
}

// One recording of what a web view shows, with the microphone's sound when wanted, into an
// MP4 in Documents. The pictures stand on the 1/32 s grid of the recording's own clock and
// go to the writer on a thread of its own; at the stop the writer finishes there, then the
// sound is laid under the video. From the start until the file is final it is a job, so
// the application's end stops and finishes it as the stop button does. Main thread only.
class PageRecording : public QObject {
    Q_OBJECT
public:
    explicit PageRecording(ui::WebView* view, QObject* parent = nullptr);
    // A writer still running ends on its own thread and goes with its end: nobody waits
    // for the encoder's tail and trailer.
    ~PageRecording() override;

    // Opens the writer at the view's size under a free name and starts the sound (when
    // wanted) and the pictures. False, with the writer's reason in `error`, when no file
    // can be written.
    bool start(bool withSound, QString* error);
    // Takes the picture at the stop and lets the writer and the sound finish.
    void stop();

    bool isRecording() const { return stage_ == Stage::Recording; }
    // From the start until the file is final (its sound laid under it) or given up.
    bool isBusy() const { return stage_ == Stage::Recording || stage_ == Stage::Finishing; }
    QString path() const { return path_; }
    // The sound was wanted but could not start, and why; the page is then recorded silent.
    bool soundStartFailed() const { return soundStartFailed_; }
    QString soundStartError() const { return soundStartError_; }

    // Told at each tick of the picture timer, before its picture is taken.
    std::function<void()> onTick;
    // Told of each picture taken: its 1/32 s slot and how far the capture moment was from
    // the slot's start (ns, negative when a little early).
    std::function<void(qint64 slot, qint64 offsetNs)> onFrameCaptured;
    // Told once the pictures stopped (the stop button or the application's end).
    std::function<void()> onStopped;
    // Told once the writer and the sound recorder have both ended.
    std::function<void()> onWritten;
    // Told when the file is final: with the sound under it or not, and whether the sound
    // was wanted but could not be added. Not told when nothing usable was written or the
    // program is ending.
    std::function<void(bool withSound, bool soundFailed)> onSaved;

    // How long it ran on its own clock (from the first picture to the stop), and how many
    // pictures went to the writer; how many frames waited for the writer at most, and how
    // many were dropped because too many waited.
    double recordedSeconds() const { return recordedNs_ / 1e9; }
    int framesRecorded() const;
    int framesQueuedMax() const;
    int framesDropped() const;

    static QString fileNameFromTime();

private:
    class Writer;
    enum class Stage { Idle, Recording, Finishing, Ended };

    static QString freePath();
    void tick();
    void takeFrame(qint64 nowNs);
    void written(fnd::ErrorRef error);
    void soundWritten(bool finished);
    void ended();
    void finish(bool withSound, bool soundFailed);

    QPointer<ui::WebView> view_;
    Stage stage_ = Stage::Idle;
    QString path_;
    QString soundStartError_;
    bool soundStartFailed_ = false;
    bool withSound_ = false;   // sound was wanted and started
    QTimer* timer_ = nullptr;
    QElapsedTimer clock_;
    PageFrameSlots slots_;
    qint64 firstSnapNs_ = -1;
    qint64 recordedNs_ = 0;
    QImage lastShot_;
    std::shared_ptr<Writer> writer_;
    // Where the writer goes when the recording is destroyed before it is written.
    std::shared_ptr<std::shared_ptr<Writer>> writerKeeper_;
    int framesRecorded_ = 0, framesQueuedMax_ = 0, framesDropped_ = 0;   // of a writer that ended
    std::shared_ptr<fnd::Job> job_;
    fnd::JobContext* context_ = nullptr;
    fnd::CancelToken::Registration stopOnCancel_;
    std::unique_ptr<SoundRecorder> soundRecorder_;
    int pendingEnds_ = 0;
    bool soundFinished_ = false;
    fnd::ErrorRef writeError_;   // of the writer, once it ended
};
