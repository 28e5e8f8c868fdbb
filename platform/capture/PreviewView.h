#pragma once
#include "platform/capture/Pipeline.h"

#include <QPointer>
#include <QWidget>

#include <atomic>

namespace cap {

class PreviewView;

// The preview's end of the pipeline: keeps only the newest frame and asks the widget
// for one repaint at a time, so nothing queues up when painting is slower than the camera.
// The pipeline may still hold the target after the widget has gone: the widget detaches
// itself first, under the same lock the pipeline posts under, so no post reaches a freed
// widget (a QPointer cannot be read safely from the pipeline thread).
class PreviewTarget : public Target {
public:
    explicit PreviewTarget(PreviewView* view) : view_(view) {}
    void newFrame(const Frame& frame) override;
    Frame takeLatest();
    void detach();
    int64_t framesReceived() const { return received_.load(); }

private:
    PreviewView* view_;   // guarded by m_
    std::mutex m_;
    Frame latest_;
    std::atomic<bool> pending_{false};
    std::atomic<int64_t> received_{0};
};

// A painted live picture that keeps its aspect ratio and fills its bounds (what lies
// outside is cut off).
class PreviewView : public QWidget {
    Q_OBJECT
public:
    explicit PreviewView(QWidget* parent = nullptr);
    ~PreviewView() override;
    std::shared_ptr<PreviewTarget> target() const { return target_; }
    // The picture last painted (or about to be), for tests.
    QImage currentImage() const { return current_.image; }
    int64_t currentFrameNumber() const { return current_.number; }
    int64_t paintedFrames() const { return painted_; }
    // Takes the newest frame now (what a repaint does).
    void refresh();
    static QRectF aspectFillRect(const QSize& image, const QSize& bounds);

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    std::shared_ptr<PreviewTarget> target_;
    Frame current_;
    int64_t painted_ = 0;
};

} // namespace cap
