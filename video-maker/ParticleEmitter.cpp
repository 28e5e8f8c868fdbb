/*
 * Paints the particle sprites and animates falling or rising particles with QPainter, with no
 * state kept between frames. imageNamesForType maps an effect number to three sprite names, and
 * particleImage draws each sprite from its name. The constructor turns those sprites into three
 * cells, each with a white shadow copy. draw works out, from the time alone, every particle still
 * alive in each cell, using hashed pseudo-random values, so the same time always gives the same
 * picture.
 */
#include "video-maker/ParticleEmitter.h"

#include <QPainterPath>

#include <cmath>
#include <cstdint>

namespace {

// A stable pseudo-random number in [0, 1) for (cell, particle, which).
double unit(uint64_t cell, uint64_t index, uint64_t which)
{
    // Each input is offset by one so that zero still contributes, spread by its own odd
    // multiplier, and combined by xor. The three xor-shift and multiply rounds below then mix the
    // bits.
    uint64_t x = (cell + 1) * 0x9E3779B97F4A7C15ull ^ (index + 1) * 0xC2B2AE3D27D4EB4Full ^ (which + 1) * 0x165667B19E3779F9ull;
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ull;
    x ^= x >> 33;
    // The top 53 bits divided by 2^53 fill a double's mantissa exactly, so the largest value is
    // just under 1.
    return double(x >> 11) / double(1ull << 53);
}

QImage canvas(int side)
{
    // Premultiplied and transparent, so only the painted shape appears when drawn over a frame.
    QImage img(side, side, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    return img;
}

QPainterPath star(QPointF c, double outer, double inner, int points)
{
    QPainterPath path;
    for (int i = 0; i < 2 * points; ++i) {
        // Vertex 0 points straight up in y-down coordinates. Vertices then alternate between outer
        // and inner radius every π/points: a 5-point star has 10 vertices 36° apart.
        const double a = -M_PI / 2 + i * M_PI / points;
        const double r = i % 2 ? inner : outer;
        const QPointF p(c.x() + r * std::cos(a), c.y() + r * std::sin(a));
        if (i == 0)
            path.moveTo(p);
        else
            path.lineTo(p);
    }
    path.closeSubpath();
    return path;
}

} // namespace

std::vector<QString> ParticleEmitter::imageNamesForType(int effectType)
{
    static const char* bases[] = {"butterfly", "flake", "heart", "luckyClover", "maple", "snow", "starLight"};
    // Types 1 to 7 index bases; any other type gives no names.
    if (effectType < 1 || effectType > 7)
        return {};
    std::vector<QString> names;
    for (int i = 1; i <= 3; ++i)
        names.push_back(QString::fromLatin1(bases[effectType - 1]) + QString::number(i));
    return names;
}

QImage ParticleEmitter::particleImage(const QString& name)
{
    // The last character is the variant and the rest is the base name: "snow2" gives base "snow"
    // and variant 2.
    if (name.isEmpty() || !name.back().isDigit())
        return {};
    const int variant = name.back().digitValue();
    const QString base = name.chopped(1);
    if (variant < 1 || variant > 3)
        return {};
    // The side is 22, 28 or 34 pixels for variants 1 to 3, and r leaves a one-pixel border.
    const int side = 16 + 6 * variant;
    const QPointF c(side / 2.0, side / 2.0);
    const double r = side / 2.0 - 1;
    QImage img = canvas(side);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    static const QColor tints[] = {QColor(0xe7, 0x4c, 0x3c), QColor(0x34, 0x98, 0xdb), QColor(0xf1, 0xc4, 0x0f)};
    // Only the butterfly uses these tints; the other shapes vary by lightening a fixed colour.
    const QColor tint = tints[variant - 1];
    if (base == QLatin1String("butterfly")) {
        p.setBrush(tint);
        p.drawEllipse(QRectF(c.x() - r, c.y() - r, r, r * 1.2));
        p.drawEllipse(QRectF(c.x(), c.y() - r, r, r * 1.2));
        p.setBrush(tint.lighter(130));
        p.drawEllipse(QRectF(c.x() - r * 0.8, c.y(), r * 0.8, r * 0.8));
        p.drawEllipse(QRectF(c.x(), c.y(), r * 0.8, r * 0.8));
        p.setBrush(Qt::black);
        p.drawRect(QRectF(c.x() - 1, c.y() - r * 0.8, 2, r * 1.6));
    } else if (base == QLatin1String("flake") || base == QLatin1String("snow")) {
        if (base == QLatin1String("snow")) {
            // Snow is a white disc that fades to transparent at its rim; a flake is six spokes 60°
            // apart.
            QRadialGradient g(c, r);
            g.setColorAt(0, Qt::white);
            g.setColorAt(1, QColor(255, 255, 255, 0));
            p.setBrush(g);
            p.drawEllipse(c, r, r);
        } else {
            p.setPen(QPen(QColor(220, 240, 255), 1.5));
            for (int i = 0; i < 6; ++i) {
                const double a = i * M_PI / 3;
                p.drawLine(c, c + QPointF(r * std::cos(a), r * std::sin(a)));
            }
        }
    } else if (base == QLatin1String("heart")) {
        QPainterPath path;
        path.moveTo(c.x(), c.y() + r);
        path.cubicTo(c.x() - 2 * r, c.y() - r * 0.2, c.x() - r * 0.6, c.y() - 1.6 * r, c.x(), c.y() - r * 0.4);
        path.cubicTo(c.x() + r * 0.6, c.y() - 1.6 * r, c.x() + 2 * r, c.y() - r * 0.2, c.x(), c.y() + r);
        // The lightening factor is 105, 120 or 135 for variants 1 to 3.
        p.setBrush(QColor(0xe9, 0x1e, 0x63).lighter(90 + 15 * variant));
        p.drawPath(path);
    } else if (base == QLatin1String("luckyClover")) {
        p.setBrush(QColor(0x27, 0xae, 0x60).lighter(90 + 10 * variant));
        for (int i = 0; i < 4; ++i) {
            const double a = M_PI / 4 + i * M_PI / 2;
            p.drawEllipse(c + QPointF(r * 0.45 * std::cos(a), r * 0.45 * std::sin(a)), r * 0.45, r * 0.45);
        }
    } else if (base == QLatin1String("maple")) {
        p.setBrush(QColor(0xd3, 0x54, 0x00).lighter(90 + 15 * variant));
        p.drawPath(star(c, r, r * 0.5, 5));
    } else if (base == QLatin1String("starLight")) {
        p.setBrush(QColor(0xff, 0xe0, 0x66).lighter(100 + 5 * variant));
        p.drawPath(star(c, r, r * 0.4, 5));
    } else {
        // An unknown base name gives a null image, not an empty canvas, so no cell is filled with
        // an invisible sprite.
        p.end();
        return {};
    }
    p.end();
    return img;
}

ParticleEmitter::ParticleEmitter(const QSizeF& size, int effectType, bool forPlayback)
    : size_(size), playback_(forPlayback)
{
    // Playback starts 30 above the top. Export starts at the full height, which draw flips to y0 =
    // 0, so both start at the top edge.
    position_ = forPlayback ? QPointF(size.width() / 2, -30) : QPointF(size.width() / 2, size.height());
    const std::vector<QString> names = imageNamesForType(effectType);
    for (int i = 0; i < 3; ++i) {
        Cell cell;
        cell.velocity = forPlayback ? -10.0f : 100.0f;
        // An effect type outside 1 to 7 leaves every cell without contents, so draw skips it.
        if (size_t(i) < names.size())
            cell.contents = particleImage(names[size_t(i)]);
        cells_.push_back(cell);
        // The white shadow, one point below each particle.
        QImage shadow = cell.contents;
        if (!shadow.isNull()) {
            QPainter sp(&shadow);
            // SourceIn keeps each pixel's alpha and replaces its colour with white, giving a
            // silhouette.
            sp.setCompositionMode(QPainter::CompositionMode_SourceIn);
            sp.fillRect(shadow.rect(), Qt::white);
        }
        shadows_.push_back(shadow);
    }
}

bool ParticleEmitter::drawsNothing() const
{
    for (const Cell& c : cells_)
        if (!c.contents.isNull() && c.birthRate > 0)
            return false;
    return true;
}

void ParticleEmitter::draw(QPainter& painter, double seconds) const
{
    if (seconds < 0 || drawsNothing())
        return;
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Back to front: older particles first.
    for (size_t ci = 0; ci < cells_.size(); ++ci) {
        const Cell& cell = cells_[ci];
        if (cell.contents.isNull() || cell.birthRate <= 0)
            continue;
        // Particle k is born at phase + k·period. The phase is drawn per cell, so the cells do not
        // emit in step.
        const double period = 1.0 / cell.birthRate;
        const double phase = unit(ci, 0, 99) * period;
        // With birthRate 2 (period 0.5), phase 0.1, lifetime 1.2 and seconds 3: last = floor(2.9 /
        // 0.5) = 5 and first = ceil(1.7 / 0.5) = 4. That draws k = 4 at age 0.9 and k = 5 at age
        // 0.4.
        const int64_t last = int64_t(std::floor((seconds - phase) / period));
        const int64_t first = std::max<int64_t>(0, int64_t(std::ceil((seconds - phase - cell.lifetime) / period)));
        for (int64_t k = first; k <= last; ++k) {
            const double age = seconds - (phase + double(k) * period);
            // Guards the two ends of the range against rounding in floor and ceil.
            if (age < 0 || age >= cell.lifetime)
                continue;
            // Each particle takes four independent draws (which = 1 to 4): its place along the
            // emitter, its angle, its speed and its spin. Each draw is centred on zero.
            const double along = (unit(ci, uint64_t(k), 1) - 0.5) * emitterSize().width();
            const double angle = (unit(ci, uint64_t(k), 2) - 0.5) * cell.emissionRange;
            const double speed = cell.velocity + (unit(ci, uint64_t(k), 3) - 0.5) * 2 * cell.velocityRange;
            const double spin = (unit(ci, uint64_t(k), 4) - 0.5) * 2 * cell.spinRange;
            // Drawn in the render's y-down frame: the export's layer grows upward, so its
            // position and vertical speed turn over; the y acceleration pulls down on both.
            const double y0 = playback_ ? position_.y() : size_.height() - position_.y();
            const double vy = (playback_ ? 1.0 : -1.0) * speed * std::sin(angle);
            const double x = position_.x() + along + speed * std::cos(angle) * age;
            const double y = y0 + vy * age + 0.5 * cell.yAcceleration * age * age;
            const QSizeF s = cell.contents.size();
            // Particles more than one sprite size outside the frame are skipped.
            if (x < -s.width() || x > size_.width() + s.width() || y < -s.height() || y > size_.height() + s.height())
                continue;
            painter.save();
            painter.translate(x, y);
            // The spin is in radians per second; rotate takes degrees.
            painter.rotate(spin * age * 180.0 / M_PI);
            const QPointF corner(-s.width() / 2, -s.height() / 2);
            // The shadow goes first, one pixel lower, so the sprite covers all of it except a thin
            // white lower edge.
            painter.drawImage(corner + QPointF(0, 1), shadows_[ci]);
            painter.drawImage(corner, cell.contents);
            painter.restore();
        }
    }
    painter.restore();
}
