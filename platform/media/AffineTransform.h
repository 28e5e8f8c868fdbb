#pragma once
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QTransform>

namespace media {

// The platform's affine transform: a point (x, y) maps to (a*x + c*y + tx, b*x + d*y + ty).
class AffineTransform {
public:
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

    constexpr AffineTransform() = default;
    constexpr AffineTransform(double a_, double b_, double c_, double d_, double tx_, double ty_)
        : a(a_), b(b_), c(c_), d(d_), tx(tx_), ty(ty_) {}

    static constexpr AffineTransform identity() { return {}; }
    static constexpr AffineTransform translation(double x, double y) { return {1, 0, 0, 1, x, y}; }
    static constexpr AffineTransform scale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
    // Counter-clockwise in a y-up frame (clockwise on a y-down screen) by radians;
    // quarter turns give exact 0 and +-1.
    static AffineTransform rotation(double radians);

    // This transform followed by `then` (CGAffineTransformConcat(*this, then)).
    AffineTransform concat(const AffineTransform& then) const;
    // A step applied before this transform, as the platform's Translate/Scale/Rotate do.
    AffineTransform translated(double x, double y) const { return translation(x, y).concat(*this); }
    AffineTransform scaled(double sx, double sy) const { return scale(sx, sy).concat(*this); }
    AffineTransform rotated(double radians) const { return rotation(radians).concat(*this); }
    // The inverse, or this transform unchanged when it cannot be inverted.
    AffineTransform inverted() const;

    double determinant() const { return a * d - b * c; }
    bool isIdentity() const { return a == 1 && b == 0 && c == 0 && d == 1 && tx == 0 && ty == 0; }
    QPointF map(const QPointF& p) const { return {a * p.x() + c * p.y() + tx, b * p.x() + d * p.y() + ty}; }
    QRectF mapRect(const QRectF& r) const;   // bounding box of the mapped corners

    // Component-wise interpolation, f in [0, 1] (how transform ramps run).
    static AffineTransform lerp(const AffineTransform& from, const AffineTransform& to, double f);

    QTransform toQTransform() const { return QTransform(a, b, c, d, tx, ty); }
    static AffineTransform fromQTransform(const QTransform& t) { return {t.m11(), t.m12(), t.m21(), t.m22(), t.dx(), t.dy()}; }

    bool operator==(const AffineTransform& o) const
    {
        return a == o.a && b == o.b && c == o.c && d == o.d && tx == o.tx && ty == o.ty;
    }
    bool operator!=(const AffineTransform& o) const { return !(*this == o); }
    // Equal within eps on every component.
    bool fuzzyEquals(const AffineTransform& o, double eps = 1e-9) const;
    QString description() const;   // "{a, b, c, d, tx, ty}"
};

} // namespace media
