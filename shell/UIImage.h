#pragma once
#include <QColor>
#include <QImage>

// Operations on the platform's image type.
namespace UIImage {

// The image filled with the colour in its own shape: every pixel takes the colour and
// keeps the image's alpha. Size and scale are the image's.
QImage imageWithOverlayColor(const QImage& image, const QColor& color);

} // namespace UIImage
