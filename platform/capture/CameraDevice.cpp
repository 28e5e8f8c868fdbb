#include "platform/capture/CameraDevice.h"

#include "platform/foundation/Queues.h"
#include "platform/foundation/UserDefaults.h"

#include <QCamera>
#include <QDebug>
#include <QCameraDevice>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QThread>
#include <QTimer>
#include <QVideoFrame>
#include <QVideoSink>

#include <chrono>
#include <cmath>

namespace cap {

namespace {
int64_t steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
constexpr int kToneRate = 44100;
constexpr int kBits = 16;
} // namespace

int64_t SteadyClock::nowUs() const { return steadyNs() / 1000; }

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
}

CameraDevice::~CameraDevice() = default;

void CameraDevice::setCameraLister(CameraLister lister) { lister_ = std::move(lister); }

QList<QCameraDevice> CameraDevice::videoInputs() const { return lister_ ? lister_() : QMediaDevices::videoInputs(); }

void CameraDevice::useSettingSource()
{
    synthetic_ = fnd::UserDefaults::standard().boolForKey(QString::fromLatin1(SyntheticSettingKey));
    manual_ = false;
    clock_ = std::make_shared<SteadyClock>();
    cameraIndex_ = 0;
    next_ = 0;
    startUs_ = clock_->nowUs();
    if (timer_)
        timer_->stop();
    closeRealCamera();
    startOrStop();
}

void CameraDevice::closeRealCamera()
{
    if (!camera_)
        return;
    camera_->stop();
    sink_->disconnect(this);
    // Deleted later: this may run inside one of their signals.
    camera_->deleteLater();
    session_->deleteLater();
    sink_->deleteLater();
    camera_ = nullptr;
    session_ = nullptr;
    sink_ = nullptr;
}

void CameraDevice::useSynthetic(std::shared_ptr<Clock> clock)
{
    synthetic_ = true;
    manual_ = clock && dynamic_cast<ManualClock*>(clock.get());
    clock_ = clock ? std::move(clock) : std::make_shared<SteadyClock>();
    cameraIndex_ = 0;
    next_ = 0;
    startUs_ = clock_->nowUs();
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
    cameraIndex_ = n > 0 ? (cameraIndex_ + 1) % n : 0;
    if (camera_) {
        const auto inputs = videoInputs();
        if (cameraIndex_ < inputs.size())
            camera_->setCameraDevice(inputs[cameraIndex_]);
    }
    return cameraIndex_;
}

void CameraDevice::setPreset(SessionPreset p)
{
    preset_ = p;
    if (camera_) {
        const QSize want = presetSize(p);
        for (const QCameraFormat& f : camera_->cameraDevice().videoFormats())
            if (f.resolution() == want) {
                camera_->setCameraFormat(f);
                break;
            }
    }
}

QSize CameraDevice::syntheticFrameSize() const { return presetSize(preset_).transposed(); }

void CameraDevice::subscribe(const std::shared_ptr<CameraSubscriber>& s)
{
    {
        std::lock_guard lk(m_);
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
    const bool run = isRunning();
    if (synthetic_) {
        closeRealCamera();
        if (manual_) {
            if (timer_)
                timer_->stop();
            return;
        }
        if (!timer_) {
            timer_ = new QTimer(this);
            timer_->setTimerType(Qt::PreciseTimer);
            timer_->setInterval(5);
            connect(timer_, &QTimer::timeout, this, &CameraDevice::tick);
        }
        if (run && !timer_->isActive()) {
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
        camera_ = new QCamera(inputs[std::min<int>(cameraIndex_, int(inputs.size()) - 1)], this);
        // A camera that goes away or cannot be opened stops delivering; it is opened again
        // at the next start.
        QCamera* opened = camera_;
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
        setPreset(preset_);
    }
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
    const int64_t n = next_++;
    QVideoFrame copy = vf;
    pipeline_->async([this, copy, born, n]() mutable {
        Frame f;
        f.image = copy.toImage().convertToFormat(QImage::Format_RGB32);
        f.number = n;
        f.timeUs = born / 1000;
        f.bornNs = born;
        deliver(f, nullptr);
        busy_ = false;
    });
}

void CameraDevice::tick()
{
    const int64_t elapsed = clock_->nowUs() - startUs_;
    const int64_t due = elapsed * frameRate() / 1000000;
    if (due < next_)
        return;
    if (busy_.exchange(true)) {
        return;   // the pipeline still works on the last frame; this one waits for the next tick
    }
    if (due > next_)
        skipped_ += due - next_;
    // Frames left out keep their numbers and times: the counter shows the gap.
    next_ = due;
    pipeline_->async([this] {
        deliverNextFrame();
        busy_ = false;
    });
}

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
    f.timeUs = n * 1000000 / fps;
    f.image = syntheticImage(syntheticFrameSize(), n, cameraIndex_ % 2 == 1);
    // The tone covering this frame's interval, sample-exact over any number of frames.
    AudioChunk a;
    const int64_t s0 = n * kToneRate / fps, s1 = (n + 1) * kToneRate / fps;
    a.frames = int(s1 - s0);
    a.sampleRate = kToneRate;
    a.channels = 1;
    a.timeUs = s0 * 1000000 / kToneRate;
    a.pcm.resize(a.frames * 2);
    auto* pcm = reinterpret_cast<int16_t*>(a.pcm.data());
    for (int i = 0; i < a.frames; ++i)
        pcm[i] = int16_t(std::lround(8000.0 * std::sin(2.0 * M_PI * 440.0 * double(s0 + i) / kToneRate)));
    deliver(f, &a);
}

void CameraDevice::deliver(const Frame& f, const AudioChunk* a)
{
    for (const auto& s : subscribers()) {
        if (a)
            s->cameraAudio(*a);
        s->cameraFrame(f);
    }
}

QImage CameraDevice::syntheticImage(const QSize& size, int64_t n, bool front)
{
    static const uint32_t bars[8] = {0xffc0c0c0, 0xffc0c000, 0xff00c0c0, 0xff00c000,
                                     0xffc000c0, 0xffc00000, 0xff0000c0, 0xff202020};
    const int w = size.width(), h = size.height();
    QImage img(size, QImage::Format_RGB32);
    std::vector<uint8_t> bar(static_cast<size_t>(w));
    for (int x = 0; x < w; ++x) {
        const int b = int(((int64_t(x) + 8 * n) * 8 / std::max(1, w)) % 8);
        bar[size_t(x)] = uint8_t(front ? 7 - b : b);
    }
    // A box that moves diagonally, bouncing off the edges.
    const int box = std::max(8, w / 6);
    const auto bounce = [](int64_t t, int span) {
        if (span <= 0)
            return 0;
        const int64_t p = t % (2 * span);
        return int(p < span ? p : 2 * span - p);
    };
    const int bx = bounce(n * 6, w - box), by = bounce(n * 4, h - box);
    // Rows differ only by their shade: each shade's row is made once and copied.
    std::vector<uint32_t> shaded(static_cast<size_t>(w));
    uint32_t lastShade = 0;
    for (int y = 0; y < h; ++y) {
        uint32_t* d = reinterpret_cast<uint32_t*>(img.scanLine(y));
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
    const int cell = std::max(2, w / 20);
    const int y = h / 2, x0 = (w - kBits * cell) / 2;
    int64_t n = 0;
    for (int bit = 0; bit < kBits; ++bit)
        if (qGray(image.pixel(x0 + bit * cell + cell / 2, y)) > 128)
            n |= int64_t(1) << bit;
    return n;
}

} // namespace cap
