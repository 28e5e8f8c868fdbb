/*
 * The shared camera device feeds subscribers video frames and sound from one of two sources: a
 * real camera through Qt's capture session and video sink, or a synthetic source that draws
 * numbered test images and can add a tone. The synthetic source is paced by a timer, or by pump
 * when a manual clock is given. subscribe, unsubscribe and setWantsSound change their lists under
 * m_ and then call startOrStop, which moves to the device's thread to open or close the camera,
 * the timer and the microphone. Frame and sound work runs on the serial pipeline queue, and busy_
 * lets only one frame wait there at a time, so late frames are skipped and counted in skipped_.
 */
#include "platform/capture/CameraDevice.h"

#include "platform/foundation/Queues.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/media/AudioInput.h"

#include <QCamera>
#include <QCoreApplication>
#include <QDebug>
#include <QCameraDevice>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QThread>
#include <QTimer>
#include <QVideoFrame>
#include <QVideoSink>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

namespace cap {

namespace {
// Sample rate of the synthetic tone, in Hz.
constexpr int kToneRate = 44100;
// Number of counter blocks drawn and read back, so a frame number shows modulo 65536.
constexpr int kBits = 16;

// Puts the longer side first, so 720x1280 and 1280x720 compare equal; square sizes pass unchanged.
QSize landscape(const QSize& s) { return s.width() < s.height() ? s.transposed() : s; }
} // namespace

int64_t SteadyClock::nowUs() const { return steadyNs() / 1000; }

// Any preset other than the two listed gives 1280x720.
QSize presetSize(SessionPreset p)
{
    switch (p) {
    case SessionPreset::P640x480: return {640, 480};
    case SessionPreset::P1920x1080: return {1920, 1080};
    default: return {1280, 720};
    }
}

CameraDevice& CameraDevice::shared()
{
    static CameraDevice* device = new CameraDevice;   // lives as long as the program
    return *device;
}

CameraDevice::CameraDevice()
    : pipeline_(std::make_unique<fnd::SerialQueue>(QStringLiteral("camera.pipeline")))
{
    // No camera is not a reason for the test pattern: the screens say that none was found.
    synthetic_ = fnd::UserDefaults::standard().boolForKey(QString::fromLatin1(SyntheticSettingKey));
    clock_ = std::make_shared<SteadyClock>();
    // The post routine runs while the QCoreApplication is torn down: it stops the timer and camera
    // and waits for queued pipeline work.
    qAddPostRoutine([] { CameraDevice::shared().stopAtEnd(); });
}

CameraDevice::~CameraDevice() = default;

void CameraDevice::stopAtEnd()
{
    if (timer_)
        timer_->stop();
    if (camera_)
        camera_->stop();
    pipeline_->waitUntilEmpty();
}

void CameraDevice::setCameraLister(CameraLister lister) { lister_ = std::move(lister); }

// When a lister is set, it replaces the system's list everywhere videoInputs is used: hasCamera,
// cameraNames, selectNextCamera and opening a camera.
QList<QCameraDevice> CameraDevice::videoInputs() const { return lister_ ? lister_() : QMediaDevices::videoInputs(); }

// Returns to the source the saved setting names, with a steady clock, camera 0 and numbering from
// zero; the real camera is closed, so startOrStop opens a fresh one if it is needed.
void CameraDevice::useSettingSource()
{
    synthetic_ = fnd::UserDefaults::standard().boolForKey(QString::fromLatin1(SyntheticSettingKey));
    syntheticTone_ = true;
    syntheticSizes_ = SyntheticCamera{}.sizes;
    manual_ = false;
    clock_ = std::make_shared<SteadyClock>();
    cameraIndex_ = 0;
    next_ = 0;
    toneNext_ = 0;
    startUs_ = clock_->nowUs();
    if (timer_)
        timer_->stop();
    closeRealCamera();
    // The preset is applied before startOrStop, so the synthetic size is chosen before the timer
    // resumes.
    setPreset(preset_);
    startOrStop();
}

void CameraDevice::closeRealCamera()
{
    if (!camera_)
        return;
    camera_->stop();
    // Disconnected first, so no further frame from this sink reaches onVideoFrame.
    sink_->disconnect(this);
    // Deleted later: this may run inside one of their signals.
    camera_->deleteLater();
    session_->deleteLater();
    sink_->deleteLater();
    camera_ = nullptr;
    session_ = nullptr;
    sink_ = nullptr;
}

void CameraDevice::useSynthetic(std::shared_ptr<Clock> clock, SyntheticCamera camera)
{
    synthetic_ = true;
    syntheticTone_ = camera.tone;
    syntheticSizes_ = camera.sizes;
    // Only a ManualClock sets manual_; then no timer runs and frames come only from pump. A null
    // clock falls back to the steady one.
    manual_ = clock && dynamic_cast<ManualClock*>(clock.get());
    clock_ = clock ? std::move(clock) : std::make_shared<SteadyClock>();
    cameraIndex_ = 0;
    next_ = 0;
    toneNext_ = 0;
    startUs_ = clock_->nowUs();
    setPreset(preset_);
    startOrStop();
}

bool CameraDevice::hasCamera() const { return synthetic_ || !videoInputs().isEmpty(); }

QStringList CameraDevice::cameraNames() const
{
    if (synthetic_)
        return {QStringLiteral("Synthetic back"), QStringLiteral("Synthetic front")};
    QStringList names;
    for (const QCameraDevice& d : videoInputs())
        names << d.description();
    return names;
}

int CameraDevice::selectNextCamera()
{
    const int n = int(cameraNames().size());
    // Wraps around: with two cameras, index 1 goes back to 0; with none, the index stays 0. For
    // the synthetic source, an odd index draws the front pattern.
    cameraIndex_ = n > 0 ? (cameraIndex_ + 1) % n : 0;
    if (camera_) {
        const auto inputs = videoInputs();
        if (cameraIndex_ < inputs.size()) {
            camera_->setCameraDevice(inputs[cameraIndex_]);
            applyCameraFormat();   // the other camera lists other sizes
        }
    }
    return cameraIndex_;
}

// An exact match returns at once. Otherwise sizes that fit inside the wanted one beat those that
// do not; the largest fitting size wins, and if none fits the smallest wins. Empty sizes are
// skipped, and -1 means nothing was usable. Example, wanted 1280x720 with 640x480, 1920x1080,
// 800x600 offered: index 0 fits first, 1920x1080 does not fit, 800x600 fits with a larger area, so
// the result is 2.
int CameraDevice::nearestSize(const QList<QSize>& offered, const QSize& wanted)
{
    const QSize want = landscape(wanted);
    const auto area = [](const QSize& s) { return int64_t(s.width()) * s.height(); };
    int best = -1;
    bool bestFits = false;
    for (int i = 0; i < int(offered.size()); ++i) {
        const QSize s = landscape(offered[i]);
        if (s.isEmpty())
            continue;
        if (s == want)
            return i;
        const bool fits = s.width() <= want.width() && s.height() <= want.height();
        if (best < 0 || (fits && !bestFits)) {
            best = i;
            bestFits = fits;
            continue;
        }
        const QSize b = landscape(offered[best]);
        // On equal area the earlier entry stays.
        if (fits == bestFits && (fits ? area(s) > area(b) : area(s) < area(b)))
            best = i;
    }
    return best;
}

void CameraDevice::setPreset(SessionPreset p)
{
    preset_ = p;
    if (synthetic_) {
        const int i = nearestSize(syntheticSizes_, presetSize(p));
        // Taken under m_ because syntheticFrameSize reads the size from the pipeline thread.
        std::lock_guard lk(m_);
        syntheticSize_ = i >= 0 ? landscape(syntheticSizes_[i]) : presetSize(p);
    }
    if (camera_)
        applyCameraFormat();
}

void CameraDevice::applyCameraFormat()
{
    const QList<QCameraFormat> formats = camera_->cameraDevice().videoFormats();
    QList<QSize> sizes;
    for (const QCameraFormat& f : formats)
        sizes << f.resolution();
    const int i = nearestSize(sizes, presetSize(preset_));
    if (i < 0)
        return;   // the camera lists nothing: its own choice stands
    // Of the formats at that size, one that keeps up with the frame rate, then one that
    // needs no JPEG decoding per frame.
    const auto score = [this](const QCameraFormat& f) {
        return std::pair(f.maxFrameRate() >= float(frameRate()) - 0.5f,
                         f.pixelFormat() != QVideoFrameFormat::Format_Jpeg);
    };
    QCameraFormat best = formats[i];
    for (const QCameraFormat& f : formats)
        if (f.resolution() == best.resolution() && score(f) > score(best))
            best = f;
    camera_->setCameraFormat(best);
}

QSize CameraDevice::syntheticFrameSize() const
{
    std::lock_guard lk(m_);
    // The stored size is landscape, so synthetic frames come out portrait, e.g. 720x1280 for the
    // 1280x720 preset.
    return syntheticSize_.transposed();
}

void CameraDevice::setMicrophoneFactory(MicrophoneFactory factory) { micFactory_ = std::move(factory); }

void CameraDevice::setWantsSound(const CameraSubscriber* s, bool on)
{
    {
        std::lock_guard lk(m_);
        // The pointer serves only as an identity; asking twice adds it once.
        const auto it = std::find(soundIds_.begin(), soundIds_.end(), s);
        if (on && it == soundIds_.end())
            soundIds_.push_back(s);
        else if (!on && it != soundIds_.end())
            soundIds_.erase(it);
    }
    updateMicrophone();
}

void CameraDevice::updateMicrophone()
{
    if (QThread::currentThread() != thread()) {
        // Queued, so the caller returns before the microphone changes.
        QMetaObject::invokeMethod(this, [this] { updateMicrophone(); }, Qt::QueuedConnection);
        return;
    }
    bool want;
    {
        std::lock_guard lk(m_);
        // The microphone is wanted only with at least one subscriber, at least one request for
        // sound, and no synthetic tone in its place.
        want = !subIds_.empty() && !soundIds_.empty() && !(synthetic_ && syntheticTone_);
    }
    if (!want) {
        // Clearing the failure here lets the next request for sound try to open the microphone
        // again.
        micFailed_ = false;
        closeMicrophone();
        return;
    }
    // After a failure, no retry happens until sound stops being wanted.
    if (mic_ || micFailed_)
        return;
    std::unique_ptr<media::AudioInput> in = micFactory_ ? micFactory_() : media::AudioInput::microphone();
    fnd::ErrorRef error;
    if (!in || !in->open({44100, 1, false}, &error)) {
        micFailed_ = true;
        qWarning().noquote() << "camera: recording without sound:"
                             << (error ? error->description : QStringLiteral("no microphone"));
        return;
    }
    // The format actually granted is read back and used below for conversion and timing.
    const media::PcmFormat fmt = in->format();
    // Times on the frames' clock: a run is placed where it ends now, and the next follows
    // it sample by sample unless sound was lost (a stall, an overrun): then it goes back
    // onto the clock, never backwards.
    struct Run {
        int64_t startUs = 0, samples = 0;
    };
    auto run = std::make_shared<Run>();
    auto clock = clock_;
    // micRuns_ counts openings; the stop handler acts only if no newer microphone has been opened
    // since.
    const int opened = ++micRuns_;
    in->start(
        [this, fmt, run, clock](const void* data, int frames) {
            if (frames <= 0 || fmt.sampleRate <= 0)
                return;
            AudioChunk a;
            a.frames = frames;
            a.channels = fmt.channels;
            a.sampleRate = fmt.sampleRate;
            const int n = frames * fmt.channels;
            a.pcm.resize(qsizetype(n) * 2);
            auto* out = reinterpret_cast<int16_t*>(a.pcm.data());
            // Float samples are clamped and scaled to 16 bits; other data is copied as 16-bit
            // samples, 2 bytes each.
            if (fmt.isFloat) {
                const auto* in = static_cast<const float*>(data);
                for (int i = 0; i < n; ++i)
                    out[i] = int16_t(std::lround(std::clamp(in[i], -1.0f, 1.0f) * 32767.0f));
            } else {
                std::memcpy(out, data, size_t(n) * 2);
            }
            // Example at 48000 Hz, with 480 frames arriving at clock 1,000,000 µs: the first run
            // is placed at 990,000. The next 480 frames are stamped 1,000,000 whenever they
            // arrive, unless their placed time is more than 100 ms past that, which starts a new
            // run.
            const int64_t lengthUs = int64_t(frames) * 1000000 / fmt.sampleRate;
            const int64_t placed = clock->nowUs() - lengthUs;
            const int64_t next = run->startUs + run->samples * 1000000 / fmt.sampleRate;
            if (run->samples == 0 || placed - next > 100000) {
                run->startUs = placed;
                run->samples = 0;
            }
            a.timeUs = run->startUs + run->samples * 1000000 / fmt.sampleRate;
            run->samples += frames;
            // Sound is never skipped: it queues behind the frame being worked on.
            pipeline_->async([this, a] {
                for (const auto& s : subscribers())
                    s->cameraAudio(a);
            });
        },
        [this, opened](const fnd::ErrorRef& e) {
            if (e)
                qWarning().noquote() << "camera: the microphone stopped:" << e->description;
            // Not inside the input's own signal; the rest of the take is silent.
            QMetaObject::invokeMethod(
                this, [this, opened] {
                    // A stop from an earlier microphone, or from one already closed, is ignored.
                    if (micRuns_ != opened || !mic_)
                        return;
                    micFailed_ = true;
                    closeMicrophone();
                },
                Qt::QueuedConnection);
        });
    mic_ = std::move(in);
    micOpen_ = true;
}

void CameraDevice::closeMicrophone()
{
    micOpen_ = false;
    if (mic_) {
        mic_->stop();
        mic_.reset();
    }
}

void CameraDevice::subscribe(const std::shared_ptr<CameraSubscriber>& s)
{
    {
        std::lock_guard lk(m_);
        // Subscribing twice is ignored. subs_ holds weak references and subIds_ holds raw
        // identities; the two stay parallel by index, and unsubscribe relies on that.
        for (const CameraSubscriber* id : subIds_)
            if (id == s.get())
                return;
        subs_.push_back(s);
        subIds_.push_back(s.get());
    }
    startOrStop();
}

void CameraDevice::unsubscribe(const CameraSubscriber* s)
{
    {
        std::lock_guard lk(m_);
        for (size_t i = 0; i < subIds_.size(); ++i)
            if (subIds_[i] == s) {
                subs_.erase(subs_.begin() + long(i));
                subIds_.erase(subIds_.begin() + long(i));
                break;
            }
        // The sound request goes too, so a later subscribe starts without sound.
        soundIds_.erase(std::remove(soundIds_.begin(), soundIds_.end(), s), soundIds_.end());
    }
    startOrStop();
}

int CameraDevice::subscriberCount() const
{
    std::lock_guard lk(m_);
    return int(subIds_.size());
}

bool CameraDevice::isRunning() const { return subscriberCount() > 0; }

std::vector<std::shared_ptr<CameraSubscriber>> CameraDevice::subscribers() const
{
    std::vector<std::shared_ptr<CameraSubscriber>> out;
    // The live subscribers are copied under the lock and called without it, so a callback may
    // unsubscribe without a deadlock. Expired subscribers are skipped.
    std::lock_guard lk(m_);
    for (const auto& w : subs_)
        if (auto s = w.lock())
            out.push_back(std::move(s));
    return out;
}

void CameraDevice::startOrStop()
{
    // A subscriber may go away on the pipeline thread; the device's timer and camera
    // belong to the main thread.
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, [this] { startOrStop(); }, Qt::QueuedConnection);
        return;
    }
    startOrStopSource();
    updateMicrophone();
}

void CameraDevice::startOrStopSource()
{
    const bool run = isRunning();
    if (synthetic_) {
        closeRealCamera();
        // With a manual clock the timer stays stopped, and pump drives delivery.
        if (manual_) {
            if (timer_)
                timer_->stop();
            return;
        }
        if (!timer_) {
            timer_ = new QTimer(this);
            timer_->setTimerType(Qt::PreciseTimer);
            // The timer only polls every 5 ms; tick decides when a frame is due.
            timer_->setInterval(5);
            connect(timer_, &QTimer::timeout, this, &CameraDevice::tick);
        }
        if (run && !timer_->isActive()) {
            // Moves the start back so frame next_ is due now. Example at 30 fps with next_ = 90:
            // startUs_ = now - 3,000,000, so numbers and times continue without a jump.
            startUs_ = clock_->nowUs() - next_ * 1000000 / frameRate();
            timer_->start();
        } else if (!run) {
            timer_->stop();
        }
        return;
    }
    if (timer_)
        timer_->stop();
    if (!camera_ && run) {
        // No camera: nothing opens and no frame comes; the screens show that none was found.
        const auto inputs = videoInputs();
        if (inputs.isEmpty())
            return;
        // The real camera is created lazily on the first start, at cameraIndex_ clamped to the
        // last input.
        camera_ = new QCamera(inputs[std::min<int>(cameraIndex_, int(inputs.size()) - 1)], this);
        // A camera that goes away or cannot be opened stops delivering; it is opened again
        // at the next start.
        QCamera* opened = camera_;
        // opened marks which camera failed, so a queued close leaves alone a camera reopened in
        // between.
        connect(camera_, &QCamera::errorOccurred, this, [this, opened](QCamera::Error, const QString& text) {
            qWarning().noquote() << "camera:" << text;
            QMetaObject::invokeMethod(
                this, [this, opened] {
                    if (camera_ == opened)
                        closeRealCamera();
                },
                Qt::QueuedConnection);
        });
        session_ = new QMediaCaptureSession(this);
        sink_ = new QVideoSink(this);
        session_->setCamera(camera_);
        session_->setVideoSink(sink_);
        connect(sink_, &QVideoSink::videoFrameChanged, this, &CameraDevice::onVideoFrame);
        // Applies the preset's format now that camera_ exists.
        setPreset(preset_);
    }
    // Stopping keeps the camera objects; only closeRealCamera releases them.
    if (camera_) {
        if (run)
            camera_->start();
        else
            camera_->stop();
    }
}

void CameraDevice::onVideoFrame(const QVideoFrame& vf)
{
    // The newest frame wins: while the pipeline is busy the camera's frames are skipped.
    if (busy_.exchange(true)) {
        ++skipped_;
        return;
    }
    const int64_t born = steadyNs();
    // Numbers count only the frames taken, so skipped camera frames leave no gap. The time is the
    // arrival time from steadyNs.
    const int64_t n = next_++;
    QVideoFrame copy = vf;
    pipeline_->async([this, copy, born, n]() mutable {
        Frame f;
        f.image = copy.toImage().convertToFormat(QImage::Format_RGB32);
        f.number = n;
        f.timeUs = born / 1000;
        f.bornNs = born;
        deliver(f, nullptr);
        // busy_ is cleared only after delivery, so the next frame is taken only once this one is
        // done.
        busy_ = false;
    });
}

void CameraDevice::tick()
{
    const int64_t elapsed = clock_->nowUs() - startUs_;
    // Returns until the elapsed time reaches frame next_; at 30 fps, frame 3 is due at 100,000 µs.
    if (elapsed * frameRate() / 1000000 < next_)
        return;
    if (busy_.exchange(true)) {
        return;   // the pipeline still works on the last frame; this one waits for the next tick
    }
    pipeline_->async([this] {
        deliverLatestFrame();
        busy_ = false;
    });
}

void CameraDevice::deliverLatestFrame()
{
    // Worked out again on the pipeline, since time has passed since tick; delivery jumps to the
    // newest due frame.
    const int64_t due = (clock_->nowUs() - startUs_) * frameRate() / 1000000;
    if (due < next_)
        return;
    if (due > next_)
        skipped_ += due - next_;
    // Frames left out keep their numbers and times: the counter shows the gap.
    next_ = due;
    deliverNextFrame();
}

// Delivers every due frame in order, none skipped, on the caller's thread. Example at 30 fps,
// 100,000 µs after the start with next_ = 0: frames 0 to 3 go out and 4 is returned.
int CameraDevice::pump()
{
    int count = 0;
    const int64_t now = clock_->nowUs() - startUs_;
    while (next_ * 1000000 / frameRate() <= now) {
        deliverNextFrame();
        ++count;
    }
    return count;
}

void CameraDevice::deliverNextFrame()
{
    const int64_t n = next_++;
    const int fps = frameRate();
    Frame f;
    f.bornNs = steadyNs();
    f.number = n;
    const int64_t start = startUs_;
    f.timeUs = start + n * 1000000 / fps;
    // An odd camera index draws the bars in reverse order, as the front camera.
    f.image = syntheticImage(syntheticFrameSize(), n, cameraIndex_ % 2 == 1);
    if (!syntheticTone_) {
        deliver(f, nullptr);   // the microphone's sound comes on its own
        return;
    }
    // The tone up to the end of this frame's interval, sample-exact over any number of
    // frames. A microphone goes on while frames are left out, so the sound of those
    // comes too.
    AudioChunk a;
    // Example at 30 fps: frame 0 covers samples 0 to 1469. If frames 1 to 3 were left out, frame 4
    // gets s0 = 1470 and s1 = 7350, so 5880 samples also cover the gap.
    const int64_t s1 = (n + 1) * kToneRate / fps;
    const int64_t s0 = std::min(toneNext_, n * kToneRate / fps);
    toneNext_ = s1;
    a.frames = int(s1 - s0);
    a.sampleRate = kToneRate;
    a.channels = 1;
    a.timeUs = start + s0 * 1000000 / kToneRate;
    a.pcm.resize(a.frames * 2);
    auto* pcm = reinterpret_cast<int16_t*>(a.pcm.data());
    for (int i = 0; i < a.frames; ++i)
        pcm[i] = int16_t(std::lround(8000.0 * std::sin(2.0 * M_PI * 440.0 * double(s0 + i) / kToneRate)));
    deliver(f, &a);
}

void CameraDevice::deliver(const Frame& f, const AudioChunk* a)
{
    // Each subscriber gets the sound before the frame, in subscription order.
    for (const auto& s : subscribers()) {
        if (a)
            s->cameraAudio(*a);
        s->cameraFrame(f);
    }
}

// Each column takes one of the eight table entries. Rows are scaled by a shade, a box moves 6 px
// right and 4 px down per frame and bounces, and a counter of the frame number is drawn across the
// middle.
QImage CameraDevice::syntheticImage(const QSize& size, int64_t n, bool front)
{
    static const uint32_t bars[8] = {0xffc0c0c0, 0xffc0c000, 0xff00c0c0, 0xff00c000,
                                     0xffc000c0, 0xffc00000, 0xff0000c0, 0xff202020};
    const int w = size.width(), h = size.height();
    QImage img(size, QImage::Format_RGB32);
    std::vector<uint8_t> bar(static_cast<size_t>(w));
    for (int x = 0; x < w; ++x) {
        // The bars shift 8 px per frame; std::max guards a zero width.
        const int b = int(((int64_t(x) + 8 * n) * 8 / std::max(1, w)) % 8);
        bar[size_t(x)] = uint8_t(front ? 7 - b : b);
    }
    // A box that moves diagonally, bouncing off the edges.
    const int box = std::max(8, w / 6);
    const auto bounce = [](int64_t t, int span) {
        if (span <= 0)
            return 0;
        // Goes back and forth over 0..span: with span 100, t = 130 gives 70.
        const int64_t p = t % (2 * span);
        return int(p < span ? p : 2 * span - p);
    };
    const int bx = bounce(n * 6, w - box), by = bounce(n * 4, h - box);
    // Rows differ only by their shade: each shade's row is made once and copied.
    std::vector<uint32_t> shaded(static_cast<size_t>(w));
    uint32_t lastShade = 0;
    for (int y = 0; y < h; ++y) {
        uint32_t* d = reinterpret_cast<uint32_t*>(img.scanLine(y));
        // Runs from 128 at the top to 255 at the bottom; each channel is multiplied by shade/255.
        const uint32_t shade = uint32_t(128 + 127 * y / std::max(1, h - 1));
        if (y == 0 || shade != lastShade) {
            uint32_t row[8];
            for (int i = 0; i < 8; ++i) {
                const uint32_t c = bars[i];
                row[i] = 0xff000000u | ((((c >> 16) & 255) * shade / 255) << 16)
                       | ((((c >> 8) & 255) * shade / 255) << 8) | ((c & 255) * shade / 255);
            }
            for (int x = 0; x < w; ++x)
                shaded[size_t(x)] = row[bar[size_t(x)]];
            lastShade = shade;
        }
        std::copy(shaded.begin(), shaded.end(), d);
        if (y >= by && y < by + box)
            std::fill(d + bx, d + std::min(w, bx + box), 0xffffffffu);
    }
    // The counter: 16 black or white blocks across the middle, lowest bit first.
    const int cell = std::max(2, w / 20);
    // For a width of 720: cell 36 and x0 72, with a 2 px black border around the blocks.
    const int y0 = h / 2 - cell / 2, x0 = (w - kBits * cell) / 2;
    for (int y = y0 - 2; y < y0 + cell + 2; ++y) {
        uint32_t* d = reinterpret_cast<uint32_t*>(img.scanLine(y));
        for (int x = std::max(0, x0 - 2); x < std::min(w, x0 + kBits * cell + 2); ++x) {
            const int bit = (x - x0) / cell;
            const bool inside = y >= y0 && y < y0 + cell && x >= x0 && bit < kBits;
            d[x] = inside && ((n >> bit) & 1) ? 0xffffffffu : 0xff000000u;
        }
    }
    return img;
}

int64_t CameraDevice::readCounter(const QImage& image)
{
    const int w = image.width(), h = image.height();
    // Uses the same geometry as syntheticImage, so the image must keep the drawn width. Each cell
    // is sampled at its centre on the middle row, and a gray above 128 reads as 1; for width 720,
    // bit 0 is read at x = 90.
    const int cell = std::max(2, w / 20);
    const int y = h / 2, x0 = (w - kBits * cell) / 2;
    int64_t n = 0;
    for (int bit = 0; bit < kBits; ++bit)
        if (qGray(image.pixel(x0 + bit * cell + cell / 2, y)) > 128)
            n |= int64_t(1) << bit;
    return n;
}

} // namespace cap
