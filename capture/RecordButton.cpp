/*
 * Drives a round press-and-hold record button. A mouse press arms a 100 ms one-shot timer, and if
 * the finger is still down when it fires, the press counts as begun and startRecord darkens the
 * fill, tells the delegate and arms a one-hour timeout. Sliding outside the button's square or
 * releasing ends the take through endRecord. The Press struct holds the state shared by the mouse
 * handlers and the hold timer's callback. Every timer comes from makeTimer, so an injected factory
 * can stand in for QTimer.
 */
#include "capture/RecordButton.h"

#include "shell/Utils.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

namespace {
class QtOneShot : public RecordButtonTimer {
public:
    QtOneShot(int ms, std::function<void()> fire)
    {
        timer_.setSingleShot(true);
        // valid_ is cleared before fire() runs, so code reached from the callback already sees the
        // timer as spent.
        QObject::connect(&timer_, &QTimer::timeout, [this, fire = std::move(fire)] {
            valid_ = false;
            fire();
        });
        timer_.start(ms);
    }
    void invalidate() override
    {
        timer_.stop();
        valid_ = false;
    }
    bool isValid() const override { return valid_; }

private:
    QTimer timer_;
    bool valid_ = true;
};
// A press must last 100 ms before it counts, and a take ends by itself after an hour (3 600 000
// ms).
constexpr int kHoldMs = 100;
constexpr int kTimeoutMs = 3600 * 1000;
} // namespace

RecordButton::RecordButton(QWidget* parent) : ui::View(parent) {}

void RecordButton::awakeFromNib()
{
    setBackgroundColor(Qt::transparent);
    normalColor_ = QColor::fromRgbF(1, 0, 0);
    // The held colour is the normal red darkened by 0.3; if the helper gives no value, it stays
    // the normal red.
    selectedColor_ = Utils::darkerColorForColor_andDelta(normalColor_, 0.3f).value_or(normalColor_);
    circleSize_ = float(width());
    // With a width of 70 the inner disc is 53 across, leaving a margin of 8.5 for the ring.
    roundSize_ = circleSize_ - 17.0f;
    fill_ = normalColor_;
    enableLongPress();
    update();
}

QRectF RecordButton::roundRect() const
{
    // For circleSize_ 70 and roundSize_ 53, d is 8.5, so the disc sits centred at (8.5, 8.5).
    const double d = (circleSize_ - roundSize_) * 0.5;
    return QRectF(d, d, roundSize_, roundSize_);
}

std::unique_ptr<RecordButtonTimer> RecordButton::makeTimer(int ms, std::function<void()> fire)
{
    // An injected factory, as used by tests, takes the place of the QTimer one-shot.
    if (timers_)
        return timers_(ms, std::move(fire));
    return std::make_unique<QtOneShot>(ms, std::move(fire));
}

void RecordButton::startRecord()
{
    fill_ = selectedColor_;
    update();
    // The timeout is armed only when a delegate answers; without one, no timer runs.
    if (delegate_ && delegate_->respondsToDidBeginRecord()) {
        delegate_->didBeginRecord();
        startTimeout();
    }
}

void RecordButton::endRecord()
{
    fill_ = normalColor_;
    update();
    if (delegate_ && delegate_->respondsToDidEndRecord()) {
        delegate_->didEndRecord();
        stopTimeout();
    }
    // Resetting the press clears down and began, so the same finger's later moves and release do
    // nothing; a slide-out cannot end the take twice.
    disableLongPress();
    enableLongPress();
}

void RecordButton::cancelRecord()
{
    fill_ = normalColor_;
    update();
    if (delegate_ && delegate_->respondsToDidCancelRecord()) {
        delegate_->didCancelRecord();
        stopTimeout();
    }
}

void RecordButton::releaseWithoutNotice()
{
    fill_ = normalColor_;
    update();
    // Unlike endRecord, this stops the timeout whether or not a delegate is set.
    stopTimeout();
    disableLongPress();
    enableLongPress();
}

void RecordButton::enableLongPress()
{
    press_ = Press{};
    press_.active = true;
}

void RecordButton::disableLongPress()
{
    // The pending hold timer is invalidated before it is dropped, so it cannot start a take after
    // the press is gone.
    if (press_.hold)
        press_.hold->invalidate();
    press_ = Press{};
}

void RecordButton::startTimeout()
{
    // Re-arming drops any earlier timeout, so at most one runs.
    stopTimeout();
    timeoutRecord_ = makeTimer(kTimeoutMs, [this] { endRecord(); });
}

void RecordButton::stopTimeout()
{
    if (timeoutRecord_ && timeoutRecord_->isValid())
        timeoutRecord_->invalidate();
    timeoutRecord_.reset();
}

bool RecordButton::isTimeoutArmed() const { return timeoutRecord_ && timeoutRecord_->isValid(); }

void RecordButton::longpressHandler(PressState state, const QPointF& p)
{
    switch (state) {
    case PressState::Began: startRecord(); break;
    case PressState::Changed:
        // The bounds are the button's square in its own coordinates, not the circle.
        if (p.x() < 0 || p.x() > circleSize_ || p.y() < 0 || p.y() > circleSize_)
            endRecord();
        break;
    case PressState::Ended: endRecord(); break;
    default: break;
    }
}

void RecordButton::mousePressEvent(QMouseEvent* e)
{
    e->accept();
    // A second press while one is down, or any press while long press is off, is ignored.
    if (!press_.active || press_.down)
        return;
    press_.down = true;
    press_.hold = makeTimer(kHoldMs, [this] {
        if (press_.active && press_.down && !press_.began) {
            press_.began = true;
            longpressHandler(PressState::Began);
        }
    });
}

void RecordButton::mouseMoveEvent(QMouseEvent* e)
{
    e->accept();
    if (press_.active && press_.began)
        longpressHandler(PressState::Changed, e->position());
}

void RecordButton::mouseReleaseEvent(QMouseEvent* e)
{
    e->accept();
    if (!press_.active || !press_.down)
        return;
    // began is read before it is cleared, so that a tap released before 100 ms ends nothing.
    const bool began = press_.began;
    if (press_.hold)
        press_.hold->invalidate();
    press_.down = false;
    press_.began = false;
    if (began)
        longpressHandler(PressState::Ended, e->position());
}

void RecordButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The ring's stroke lies wholly inside the button: half of a stroke on its edge would be
    // cut off at the four sides, the more visibly the denser the screen.
    constexpr double kRing = 3.0;
    p.setPen(QPen(Qt::white, kRing));
    p.setBrush(Qt::NoBrush);
    // Insetting by half the stroke (1.5 for a stroke of 3) keeps the whole ring inside the widget.
    p.drawEllipse(QRectF(0, 0, circleSize_, circleSize_).adjusted(kRing / 2, kRing / 2, -kRing / 2, -kRing / 2));
    p.setPen(Qt::NoPen);
    p.setBrush(fill_);
    p.drawEllipse(roundRect());
}
