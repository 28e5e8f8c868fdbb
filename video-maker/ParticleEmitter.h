#pragma once
#include <QImage>
#include <QPainter>
#include <QPointF>
#include <QSizeF>
#include <QString>

#include <memory>
#include <vector>

// The particle effect laid over a composition: three cells whose particles are born along
// a line at the top edge and drift for their lifetime. Every particle's path is a function
// of time alone (seeded per particle), so a preview and an export draw the same picture at
// the same time. Drawing is read-only and may run on any thread.
class ParticleEmitter {
public:
    struct Cell {
        QImage contents;        // null: the cell draws nothing
        float birthRate = 0.5f; // per second
        float lifetime = 120.0f;
        float velocity = 0;
        float velocityRange = 10;
        float yAcceleration = 2;
        float emissionRange = float(M_PI / 2);
        float spinRange = float(M_PI / 2);
    };

    // The emitter of an effect type for a render of `size`: for a preview the layer's
    // coordinates grow downward (position (W/2, -30), velocity -10), for an export upward
    // (position (W/2, H), velocity 100); both are the top edge.
    ParticleEmitter(const QSizeF& size, int effectType, bool forPlayback);

    // The images of a type ("snow1", "snow2", "snow3" for 6...); empty for 0 and unknown types.
    static std::vector<QString> imageNamesForType(int effectType);
    // A particle picture by name; null for an unknown name.
    static QImage particleImage(const QString& name);

    bool drawsNothing() const;
    QSizeF size() const { return size_; }
    QPointF emitterPosition() const { return position_; }
    QSizeF emitterSize() const { return QSizeF(2 * size_.width(), 0); }
    bool isFlipped() const { return !playback_; }   // layer coordinates grow upward
    const std::vector<Cell>& cells() const { return cells_; }

    // Draws the particles alive at `seconds` with a painter whose coordinates are the
    // render's (y down, render size).
    void draw(QPainter& painter, double seconds) const;

private:
    QSizeF size_;
    QPointF position_;
    bool playback_;
    std::vector<Cell> cells_;
    std::vector<QImage> shadows_;
};
