/*
 * Draws a 7 x 7 red dot centred in the view, one pixel below the centre, and toggles it every 500
 * ms while the blink timer runs. Starting the timer first discards any running one. Stopping it
 * leaves the dot hidden, so a view that is not blinking shows nothing.
 */
#include "capture/Blink.h"

#include <QPainter>
#include <QTimer>

Blink::Blink(QWidget* parent) : ui::View(parent) {}

void Blink::awakeFromNib()
{
    setBackgroundColor(Qt::transparent);
    dotHidden_ = true;
    update();
}

QRectF Blink::dotRect() const { return QRectF((width() - 7) * 0.5, (height() - 7) * 0.5 + 1, 7, 7); }

void Blink::starBlink() { startBlinkTimer(); }

void Blink::stopBlink()
{
    stopBlinkTimer();
    dotHidden_ = true;
    update();
}

void Blink::startBlinkTimer()
{
    stopBlinkTimer();
    blinkTimer_ = new QTimer(this);
    blinkTimer_->setInterval(500);
    connect(blinkTimer_, &QTimer::timeout, this, &Blink::blink);
    blinkTimer_->start();
}

void Blink::stopBlinkTimer()
{
    if (blinkTimer_) {
        blinkTimer_->stop();
        // deleteLater rather than delete, because blink() may be called from this timer's own
        // timeout.
        blinkTimer_->deleteLater();
        blinkTimer_ = nullptr;
    }
}

bool Blink::isBlinking() const { return blinkTimer_ != nullptr; }

void Blink::blink()
{
    dotHidden_ = !dotHidden_;
    update();
}

void Blink::paintEvent(QPaintEvent*)
{
    if (dotHidden_)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 0, 0));
    p.drawEllipse(dotRect());
}
