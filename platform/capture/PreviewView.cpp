/*
 * Hands frames from the pipeline thread to a widget. PreviewTarget keeps only the newest frame
 * under a lock and posts at most one refresh at a time. The widget then takes that frame and
 * paints it aspect-filled over black. The destructor detaches the target, so later frames post
 * nothing.
 */
#include "platform/capture/PreviewView.h"

#include <QPainter>

namespace cap {

void PreviewTarget::newFrame(const Frame& frame)
{
    std::lock_guard lk(m_);
    // An unshown older frame is overwritten: the preview drops frames rather than queueing them.
    latest_ = frame;
    ++received_;
    // Posted to the widget itself: a post still queued when it is deleted is dropped with it.
    if (view_ && !pending_.exchange(true))
        QMetaObject::invokeMethod(view_, [v = view_] { v->refresh(); }, Qt::QueuedConnection);
}

void PreviewTarget::detach()
{
    std::lock_guard lk(m_);
    view_ = nullptr;
}

Frame PreviewTarget::takeLatest()
{
    // Cleared before the read, so a frame arriving after this point posts a new refresh instead of
    // being missed.
    pending_ = false;
    std::lock_guard lk(m_);
    return latest_;
}

PreviewView::PreviewView(QWidget* parent) : QWidget(parent), target_(std::make_shared<PreviewTarget>(this))
{
    setAttribute(Qt::WA_OpaquePaintEvent);
}

PreviewView::~PreviewView() { target_->detach(); }

void PreviewView::refresh()
{
    Frame f = target_->takeLatest();
    if (!f.image.isNull()) {
        current_ = std::move(f);
        ++painted_;
        update();
    }
}

QRectF PreviewView::aspectFillRect(const QSize& image, const QSize& bounds)
{
    if (image.isEmpty() || bounds.isEmpty())
        return QRectF(QPointF(0, 0), bounds);
    // The larger ratio covers both sides; 640x480 in 300x300 gives 0.625, so 400x300 is drawn at x
    // = -50.
    const double scale = std::max(double(bounds.width()) / image.width(), double(bounds.height()) / image.height());
    const double w = image.width() * scale, h = image.height() * scale;
    return QRectF((bounds.width() - w) / 2, (bounds.height() - h) / 2, w, h);
}

void PreviewView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    if (current_.image.isNull())
        return;
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(aspectFillRect(current_.image.size(), size()), current_.image);
}

} // namespace cap
