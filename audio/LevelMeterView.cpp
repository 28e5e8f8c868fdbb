/*
 * Keeps a clamped level and a phase, and paints the waves from them. Each updateWithLevel call
 * shifts the phase by a quarter radian, so repeated updates make the curves travel even at a
 * steady level. paintEvent draws every wave as a sine sampled every two pixels, whose height is
 * scaled by a parabola that is zero at both edges.
 */
#include "audio/LevelMeterView.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

LevelMeterView::LevelMeterView(QWidget* parent) : ui::View(parent) {}

void LevelMeterView::setWaveColor(const QColor& c)
{
    waveColor_ = c;
    update();
}

void LevelMeterView::updateWithLevel(double level)
{
    // A NaN or infinite level counts as silence before the clamp.
    level_ = std::clamp(std::isfinite(level) ? level : 0.0, 0.0, 1.0);
    phase_ -= 0.25;
    update();
}

void LevelMeterView::paintEvent(QPaintEvent* e)
{
    ui::View::paintEvent(e);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double w = width(), h = height(), mid = h / 2.0;
    const double maxAmplitude = mid - 4.0;
    // At silence the idle amplitude still draws a faint, nearly flat line.
    const double amplitude = std::max(level_, idleAmplitude_);
    for (int i = 0; i < waves_; ++i) {
        // The first wave is the main one; each further one is flatter and fainter.
        const double progress = 1.0 - double(i) / waves_;
        // With 5 waves, wave 0 gets the full amplitude, and wave 4 (progress 0.2) gets -0.2 times
        // it, so it is drawn inverted. Its alpha factor is 0.2/3*2+1/3, about 0.47.
        const double normed = (1.5 * progress - 0.5) * amplitude;
        QColor c = waveColor_;
        c.setAlphaF(c.alphaF() * (i == 0 ? 1.0 : progress / 3.0 * 2.0 + 1.0 / 3.0));
        p.setPen(QPen(c, i == 0 ? primaryWidth_ : secondaryWidth_));
        QPainterPath path;
        for (double x = 0; x <= w; x += 2) {
            // Zero at both edges, largest in the middle.
            const double scaling = -std::pow(x / (w / 2.0) - 1.0, 2) + 1.0;
            const double y = scaling * maxAmplitude * normed * std::sin(2 * M_PI * (x / w) * frequency_ + phase_) + mid;
            if (x == 0)
                path.moveTo(x, y);
            else
                path.lineTo(x, y);
        }
        p.drawPath(path);
    }
}
