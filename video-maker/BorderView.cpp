/*
 * Draws the sticker's grey frame over a clear background and lets clicks pass through; the static
 * drawRect can also stroke it on another painter.
 */
#include "video-maker/BorderView.h"

#include <QPainter>

BorderView* BorderView::initWithFrame(const QRect& frame, QWidget* parent)
{
    auto* v = new BorderView(parent);
    v->setFrame(frame);
    return v;
}

BorderView::BorderView(QWidget* parent) : ui::View(parent)
{
    setBackgroundColor(Qt::transparent);
    setUserInteractionEnabled(false);
}

void BorderView::drawRect(QPainter& p, const QRectF& rect)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(Qt::gray), 1.0));
    p.setBrush(Qt::NoBrush);
    // A 100×60 bounds strokes a 90×50 rectangle at (5,5).
    p.drawRect(rect.adjusted(5, 5, -5, -5));
    p.restore();
}

void BorderView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    drawRect(p, QRectF(rect()));
}
