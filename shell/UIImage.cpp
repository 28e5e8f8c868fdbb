/*
 * Tints an image with one colour over its opaque shape. The image is first drawn onto a
 * transparent canvas, then the colour is filled with source-in, so it lands only where the image
 * has alpha, and in proportion to that alpha.
 */
#include "shell/UIImage.h"

#include <QPainter>

namespace UIImage {

QImage imageWithOverlayColor(const QImage& image, const QColor& color)
{
    if (image.isNull())
        return QImage();
    QImage out(image.size(), QImage::Format_ARGB32_Premultiplied);
    out.setDevicePixelRatio(image.devicePixelRatio());
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.drawImage(QPointF(0, 0), image);
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(QRectF(QPointF(0, 0), QSizeF(image.size()) / image.devicePixelRatio()), color);
    p.end();
    return out;
}

} // namespace UIImage
