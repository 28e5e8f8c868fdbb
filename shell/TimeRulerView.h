#pragma once
#include <QColor>
#include <QFont>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <memory>
#include <vector>

class QPainter;

// A painted time scale: a short tick for every second and a long, labelled tick every
// fifth second, at the bottom edge. The clip records snapshot it under their strips. It
// neither scrolls nor takes touches; changing a property does not redraw it.
class TimeRulerView : public QWidget {
    Q_OBJECT
public:
    // One second of the scale, in the ruler's coordinates.
    struct Tick {
        long second = 0;
        double x = 0;      // where the tick is centred
        QRectF rect;       // the tick itself
        bool isLong = false;
        QString label;     // long ticks only
        QRectF labelRect;  // the label's box (text advance by line height)
    };

    TimeRulerView(const QRectF& frame, double widthPerSecond, const QColor& themeColor,
                  const QColor& backgroundColor, QWidget* parent = nullptr);

    static std::unique_ptr<TimeRulerView> initWithFrame_widthPerSecond_themeColor_backgroundColor(
        const QRectF& frame, double widthPerSecond, const QColor& themeColor, const QColor& backgroundColor);

    double widthPerSecond() const { return widthPerSecond_; }
    void setWidthPerSecond(double v) { widthPerSecond_ = v; }
    QColor themeColor() const { return themeColor_; }
    void setThemeColor(const QColor& c) { themeColor_ = c; }
    // The ruler's own fill colour; the widget keeps no background of its own.
    QColor backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(const QColor& c) { backgroundColor_ = c; }

    // The label font: the system font at 9 points.
    static QFont labelFont();
    // "mm:ss" with the minutes not wrapped at an hour (6000 s is "100:00").
    static QString labelText(long second);
    // The ticks a ruler of this size draws; scale is the screen's points-to-pixels factor.
    // A width below 0 draws no ticks, nor does a distance between ticks of 0 or less.
    static std::vector<Tick> tickLayout(double width, double height, double widthPerSecond, double scale,
                                        const QFont& font = labelFont());
    // The ticks of this ruler as it paints them.
    std::vector<Tick> ticks() const;
    // Draws a ruler of the given size with the painter: what paintEvent does, without a
    // widget, so that a strip can be drawn straight into an image on any thread.
    static void drawRuler(QPainter& painter, const QRectF& dirty, const QSizeF& size, double widthPerSecond,
                          const QColor& themeColor, const QColor& backgroundColor, double scale);

    // Strips (film strips, waveforms) are drawn into at most this many pixels across: a
    // longer one is drawn squeezed and its viewers stretch it back to its width, so a
    // file of hours costs no more memory than one of minutes.
    static constexpr int kMaxStripPixels = 32768;
    // The width in points a strip `width` points wide is drawn into at `scale`.
    static double stripDrawnWidth(double width, double scale);
    // drawRuler for a strip `width` points wide drawn into `rect` (squeezed when narrower).
    static void drawStripRuler(QPainter& painter, const QRectF& rect, double width, double widthPerSecond,
                               const QColor& themeColor, const QColor& backgroundColor, double scale);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double widthPerSecond_;
    QColor themeColor_;
    QColor backgroundColor_;
};
