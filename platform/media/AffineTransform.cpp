/*
 * Implements the transform operations that need more than an inline body: exact quarter-turn
 * rotations, composition, inversion, the bounding box of a mapped rect, interpolation, tolerant
 * comparison and a printable form.
 */
#include "platform/media/AffineTransform.h"

#include <algorithm>
#include <cmath>

namespace media {

AffineTransform AffineTransform::rotation(double radians)
{
    // Quarter turns are exact so that orientation tests compare with ==.
    double turns = radians / (M_PI / 2);
    double r = std::round(turns);
    // Only angles within 1e-12 of a quarter turn take the exact table; others use cos and sin.
    if (std::fabs(turns - r) < 1e-12) {
        // Folds negative turns into 0..3: r = -1 gives (-1 % 4 + 4) % 4 = 3, so cos 0 and sin -1.
        int q = ((int(r) % 4) + 4) % 4;
        static const double cs[4][2] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
        return {cs[q][0], cs[q][1], -cs[q][1], cs[q][0], 0, 0};
    }
    double c = std::cos(radians), s = std::sin(radians);
    return {c, s, -s, c, 0, 0};
}

AffineTransform AffineTransform::concat(const AffineTransform& t) const
{
    // This transform is applied first, then t: translation(5, 0) concat scale(2, 2) gives tx = 10.
    return {a * t.a + b * t.c,  a * t.b + b * t.d,
            c * t.a + d * t.c,  c * t.b + d * t.d,
            tx * t.a + ty * t.c + t.tx, tx * t.b + ty * t.d + t.ty};
}

AffineTransform AffineTransform::inverted() const
{
    double det = determinant();
    // A singular or non-finite matrix comes back as itself; callers check determinant() to tell.
    if (det == 0 || !std::isfinite(det))
        return *this;
    return {d / det, -b / det, -c / det, a / det, (c * ty - d * tx) / det, (b * tx - a * ty) / det};
}

QRectF AffineTransform::mapRect(const QRectF& r) const
{
    // All four corners are mapped, since a rotation or shear can carry any of them to an extreme.
    QPointF p[4] = {map(r.topLeft()), map(r.topRight()), map(r.bottomLeft()), map(r.bottomRight())};
    double x0 = p[0].x(), x1 = x0, y0 = p[0].y(), y1 = y0;
    for (const auto& q : p) {
        x0 = std::min(x0, q.x());
        x1 = std::max(x1, q.x());
        y0 = std::min(y0, q.y());
        y1 = std::max(y1, q.y());
    }
    return QRectF(QPointF(x0, y0), QPointF(x1, y1));
}

AffineTransform AffineTransform::lerp(const AffineTransform& f, const AffineTransform& t, double x)
{
    // x is not clamped: values outside [0, 1] extrapolate.
    auto l = [x](double p, double q) { return p + (q - p) * x; };
    return {l(f.a, t.a), l(f.b, t.b), l(f.c, t.c), l(f.d, t.d), l(f.tx, t.tx), l(f.ty, t.ty)};
}

bool AffineTransform::fuzzyEquals(const AffineTransform& o, double eps) const
{
    return std::fabs(a - o.a) <= eps && std::fabs(b - o.b) <= eps && std::fabs(c - o.c) <= eps
        && std::fabs(d - o.d) <= eps && std::fabs(tx - o.tx) <= eps && std::fabs(ty - o.ty) <= eps;
}

QString AffineTransform::description() const
{
    return QStringLiteral("{%1, %2, %3, %4, %5, %6}").arg(a).arg(b).arg(c).arg(d).arg(tx).arg(ty);
}

} // namespace media
