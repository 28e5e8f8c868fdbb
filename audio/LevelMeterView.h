#pragma once
#include "platform/ui/View.h"

#include <QColor>

// The recorder's level meter: a few sine waves across the view whose height follows the
// level of the sound (0 silence, 1 full scale), drawn in a colour that tells recording
// from playing. The main wave is thicker; the others fade with their index. Main thread.
class LevelMeterView : public ui::View {
    Q_OBJECT
public:
    explicit LevelMeterView(QWidget* parent = nullptr);

    QColor waveColor() const { return waveColor_; }
    void setWaveColor(const QColor& c);
    double primaryWaveLineWidth() const { return primaryWidth_; }
    void setPrimaryWaveLineWidth(double w) { primaryWidth_ = w; update(); }
    double secondaryWaveLineWidth() const { return secondaryWidth_; }
    void setSecondaryWaveLineWidth(double w) { secondaryWidth_ = w; update(); }
    int numberOfWaves() const { return waves_; }

    // The level of the sound now, clamped to 0..1; advances the waves' phase and repaints.
    void updateWithLevel(double level);
    double level() const { return level_; }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QColor waveColor_ = Qt::white;
    double primaryWidth_ = 3;
    double secondaryWidth_ = 1;
    int waves_ = 5;
    double level_ = 0;
    double phase_ = 0;
    double idleAmplitude_ = 0.01;
    double frequency_ = 1.5;
};
