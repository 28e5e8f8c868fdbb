/*
 * Lays out and paints a seconds ruler. tickLayout computes each tick's rectangle and label box,
 * and drawRuler fills the background and paints those ticks, so the widget's paintEvent and image
 * drawing off any widget share one path. drawStripRuler squeezes a wide ruler horizontally into a
 * narrower target by scaling the painter. stripDrawnWidth caps that target so its pixel width
 * stays within kMaxStripPixels. The widget keeps only its distance per second and two colours, and
 * reads them at each paint.
 */
#include "shell/TimeRulerView.h"

#include "platform/foundation/Device.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

TimeRulerView::TimeRulerView(const QRectF& frame, double widthPerSecond, const QColor& themeColor,
                             const QColor& backgroundColor, QWidget* parent)
    : QWidget(parent)
    , widthPerSecond_(widthPerSecond)
    , themeColor_(themeColor)
    , backgroundColor_(backgroundColor)
{
    // toRect rounds the frame to whole units, so fractional points are lost here.
    setGeometry(frame.toRect());
    setAttribute(Qt::WA_NoSystemBackground);
    setAutoFillBackground(false);
    // Mouse events go to what lies beneath, since the ruler takes no input.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

std::unique_ptr<TimeRulerView> TimeRulerView::initWithFrame_widthPerSecond_themeColor_backgroundColor(
    const QRectF& frame, double widthPerSecond, const QColor& themeColor, const QColor& backgroundColor)
{
    return std::make_unique<TimeRulerView>(frame, widthPerSecond, themeColor, backgroundColor);
}

QFont TimeRulerView::labelFont()
{
    QFont font = QGuiApplication::font();
    font.setPixelSize(9);
    return font;
}

QString TimeRulerView::labelText(long second)
{
    // Minutes are not reduced modulo 60: second 125 gives 125 / 60 = 2 and 125 % 60 = 5, so
    // "02:05".
    return QString::asprintf("%02ld:%02ld", second / 60, second % 60);
}

std::vector<TimeRulerView::Tick> TimeRulerView::tickLayout(double width, double height, double widthPerSecond,
                                                           double scale, const QFont& font)
{
    std::vector<Tick> ticks;
    // A non-positive distance would never leave the first tick: nothing is drawn then.
    if (width < 0 || !(widthPerSecond > 0))
        return ticks;
    const QFontMetricsF metrics(font);
    long i = 0;
    // Repeated addition, so a tick that should land exactly on the right edge may fall
    // just past it and be left out.
    for (double x = 0; x <= width; x += widthPerSecond, ++i) {
        Tick t;
        t.second = i;
        t.x = x;
        // Every fifth second (0, 5, 10, ...) gets a tick 10 high and one scale wide plus a label;
        // the others get one 5 high and half a scale wide, both centred on x and resting on the
        // bottom edge.
        if (i % 5 != 0) {
            t.rect = QRectF(x - scale / 4, height - 5, scale / 2, 5);
        } else {
            t.isLong = true;
            t.rect = QRectF(x - scale / 2, height - 10, scale, 10);
            t.label = labelText(i);
            const double textWidth = metrics.horizontalAdvance(t.label);
            double left = x - textWidth / 2;
            // The label is kept inside the ruler: at x = 0 a label 20 wide would start at -10 and
            // is moved to 0, and near the right edge it is pulled back until its right side meets
            // width.
            if (left < 0)
                left = 0;
            else if (left + textWidth > width)
                left = width - textWidth;
            // The label's top sits 23 above the bottom, clear of the long tick, which rises only
            // 10.
            t.labelRect = QRectF(left, height - 23, textWidth, metrics.height());
        }
        ticks.push_back(t);
    }
    return ticks;
}

std::vector<TimeRulerView::Tick> TimeRulerView::ticks() const
{
    // Uses the default label font, the same one drawRuler paints with, so these boxes match what
    // is drawn.
    return tickLayout(width(), height(), widthPerSecond_, fnd::Device::screenScale());
}

void TimeRulerView::drawRuler(QPainter& p, const QRectF& dirty, const QSizeF& size, double widthPerSecond,
                              const QColor& themeColor, const QColor& backgroundColor, double scale)
{
    // Only the dirty area is cleared, yet every tick over the full size is laid out and drawn.
    p.fillRect(dirty, backgroundColor);
    const QFont font = labelFont();
    const QFontMetricsF metrics(font);
    p.save();
    p.setFont(font);
    p.setPen(themeColor);
    for (const Tick& t : tickLayout(size.width(), size.height(), widthPerSecond, scale, font)) {
        p.fillRect(t.rect, themeColor);
        if (t.isLong)
            p.drawText(QPointF(t.labelRect.left(), t.labelRect.top() + metrics.ascent()), t.label);
    }
    p.restore();
}

double TimeRulerView::stripDrawnWidth(double width, double scale)
{
    // At scale 2 the cap is floor(32768 / 2) = 16384 points, so a 20000-point strip is drawn 16384
    // wide; a scale of 0 or less leaves the width uncapped.
    return scale > 0 ? std::min(width, std::floor(kMaxStripPixels / scale)) : width;
}

void TimeRulerView::drawStripRuler(QPainter& p, const QRectF& rect, double width, double widthPerSecond,
                                   const QColor& themeColor, const QColor& backgroundColor, double scale)
{
    if (!(width > 0))
        return;
    p.save();
    p.translate(rect.topLeft());
    // Ticks are laid out at the strip's full width and then squeezed horizontally only, by
    // rect.width() / width (16384 / 20000 = 0.8192), so labels narrow while heights stay.
    p.scale(rect.width() / width, 1.0);
    const QSizeF size(width, rect.height());
    drawRuler(p, QRectF(QPointF(0, 0), size), size, widthPerSecond, themeColor, backgroundColor, scale);
    p.restore();
}

void TimeRulerView::paintEvent(QPaintEvent* event)
{
    QPainter p(this);
    // The screen scale is read at each paint, so tick widths follow the current display factor.
    drawRuler(p, event->rect(), size(), widthPerSecond_, themeColor_, backgroundColor_, fnd::Device::screenScale());
}

// Its meta-object lives here, so a program drawing only the ruler links this file alone.
#include "moc_TimeRulerView.cpp"
