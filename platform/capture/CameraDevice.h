#pragma once
#include "platform/capture/Pipeline.h"

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QCamera;
class QCameraDevice;
class QMediaCaptureSession;
class QVideoSink;
class QVideoFrame;
class QTimer;
namespace fnd { class SerialQueue; }
namespace media { class AudioInput; }

namespace cap {

enum class SessionPreset { P640x480, P1280x720, P1920x1080 };
QSize presetSize(SessionPreset p);   // landscape, as a camera reports it

// Time of the synthetic source. Tests inject a clock they move by hand.
class Clock {
public:
    virtual ~Clock() = default;
    virtual int64_t nowUs() const = 0;
};
class SteadyClock : public Clock {
public:
    int64_t nowUs() const override;
};
class ManualClock : public Clock {
public:
    int64_t nowUs() const override { return now_.load(); }
    void advanceUs(int64_t us) { now_ += us; }
    void setUs(int64_t us) { now_ = us; }

private:
    std::atomic<int64_t> now_{0};
};

// What the synthetic source offers, as a camera would.
struct SyntheticCamera {
    // Frame sizes it lists (landscape); the session's preset picks among them.
    QList<QSize> sizes{{640, 480}, {1280, 720}, {1920, 1080}};
    // Its own tone, locked to the frames (exact on a manual clock); false: the sound comes
    // from the microphone, as with a real camera.
    bool tone = true;
};

// Who receives the device's frames and sound (on the pipeline thread).
class CameraSubscriber {
public:
    virtual ~CameraSubscriber() = default;
    virtual void cameraFrame(const Frame& frame) = 0;
    virtual void cameraAudio(const AudioChunk& chunk) { Q_UNUSED(chunk); }
};

// The one camera of the program, shared by every screen that shows it: it runs while at
// least one subscriber is active, so a second screen never opens the device again. Frames
// come from QCamera through a QVideoSink; with no camera there are none (hasCamera() is
// false and the screens say so). Only the setting or a test picks the synthetic source:
// a moving pattern with the frame counter, in portrait at the size its preset picks, with
// a tone for a microphone. A real camera's sound comes from the microphone, open while a
// subscriber records.
class CameraDevice : public QObject {
    Q_OBJECT
public:
    static CameraDevice& shared();
    // User-defaults key that picks the synthetic source instead of the machine's cameras.
    static constexpr const char* SyntheticSettingKey = "cameraSynthetic";

    // The machine's cameras; tests inject a list so that they do not depend on the
    // machine. An empty function goes back to QMediaDevices.
    using CameraLister = std::function<QList<QCameraDevice>()>;
    void setCameraLister(CameraLister lister);
    // Picks the source as a program start does: the synthetic one when the setting asks
    // for it, else the machine's cameras (maybe none).
    void useSettingSource();

    // Tests and benchmarks: the synthetic source on this clock. With a manual clock the
    // device delivers only from pump(), on the calling thread.
    void useSynthetic(std::shared_ptr<Clock> clock = nullptr, SyntheticCamera camera = {});
    bool isSynthetic() const { return synthetic_; }
    // Whether any camera (real or synthetic) can deliver.
    bool hasCamera() const;

    // Where the sound of a source without its own comes from; tests inject a stand-in. An
    // empty function goes back to the system's microphone.
    using MicrophoneFactory = std::function<std::unique_ptr<media::AudioInput>()>;
    void setMicrophoneFactory(MicrophoneFactory factory);
    // A subscriber that records asks for sound; the microphone is open while one does and
    // the device runs. Main thread.
    void setWantsSound(const CameraSubscriber* s, bool on);
    // Whether frames come with sound now: the synthetic tone, or a microphone that opened.
    bool hasMicrophone() const { return (synthetic_ && syntheticTone_) || micOpen_.load(); }
    QStringList cameraNames() const;
    int cameraIndex() const { return cameraIndex_; }
    // Walks to the next camera of the list; returns its index.
    int selectNextCamera();

    // Asks the camera for the offered size nearest the preset's (see nearestSize).
    void setPreset(SessionPreset p);
    SessionPreset preset() const { return preset_; }
    int frameRate() const { return 30; }
    // Frame size the synthetic source delivers (portrait).
    QSize syntheticFrameSize() const;
    // Index of the offered size to use for `wanted` (orientation aside): the wanted size,
    // else the largest that fits inside it, else the smallest larger one; -1 when none.
    static int nearestSize(const QList<QSize>& offered, const QSize& wanted);

    // Held weakly: a subscriber that goes away while a frame is on its way is skipped.
    void subscribe(const std::shared_ptr<CameraSubscriber>& s);
    void unsubscribe(const CameraSubscriber* s);
    bool isRunning() const;
    int subscriberCount() const;

    // Manual clock: makes every frame due by the clock now, on the calling thread.
    // Returns how many frames were delivered.
    int pump();
    // Makes and delivers the next synthetic frame at once, whatever the clock says.
    void deliverNextFrame();
    // The real-time driver's step, on the pipeline thread: the newest frame due by the
    // clock, leaving out those the pipeline had no time for; nothing when none is due.
    void deliverLatestFrame();

    // The application's end: no source delivers any more, and a frame on its way has left
    // the filters, whose tables go with the program's statics. Runs as the application
    // object goes; main thread.
    void stopAtEnd();

    // Frames the real-time driver skipped because the pipeline was still busy.
    int64_t skippedFrames() const { return skipped_.load(); }

    // The synthetic picture n (deterministic) and its counter read back from it.
    static QImage syntheticImage(const QSize& size, int64_t n, bool front);
    static int64_t readCounter(const QImage& image);

private:
    CameraDevice();
    ~CameraDevice() override;
    void startOrStop();
    void startOrStopSource();
    void tick();
    void deliver(const Frame& f, const AudioChunk* a);
    void onVideoFrame(const QVideoFrame& frame);
    QList<QCameraDevice> videoInputs() const;
    void closeRealCamera();
    void applyCameraFormat();
    void updateMicrophone();
    void closeMicrophone();
    std::vector<std::shared_ptr<CameraSubscriber>> subscribers() const;

    mutable std::mutex m_;
    std::vector<std::weak_ptr<CameraSubscriber>> subs_;
    std::vector<const CameraSubscriber*> subIds_;
    std::vector<const CameraSubscriber*> soundIds_;
    bool synthetic_ = false;
    bool syntheticTone_ = true;
    QList<QSize> syntheticSizes_;
    QSize syntheticSize_{1280, 720};   // picked by the preset; guarded by m_
    bool manual_ = false;
    std::shared_ptr<Clock> clock_;
    CameraLister lister_;
    SessionPreset preset_ = SessionPreset::P1280x720;
    int cameraIndex_ = 0;
    int64_t next_ = 0;          // the synthetic source's next frame number
    int64_t toneNext_ = 0;      // its tone's next sample
    std::atomic<int64_t> startUs_{0};   // the clock's time of frame 0
    std::atomic<bool> busy_{false};
    std::atomic<int64_t> skipped_{0};
    std::unique_ptr<fnd::SerialQueue> pipeline_;
    QTimer* timer_ = nullptr;
    QCamera* camera_ = nullptr;
    QMediaCaptureSession* session_ = nullptr;
    QVideoSink* sink_ = nullptr;
    MicrophoneFactory micFactory_;
    std::unique_ptr<media::AudioInput> mic_;
    std::atomic<bool> micOpen_{false};
    bool micFailed_ = false;   // not tried again until no one wants sound
    int micRuns_ = 0;          // tells a late end report of an earlier opening apart
};

} // namespace cap
