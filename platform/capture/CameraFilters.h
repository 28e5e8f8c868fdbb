#pragma once
#include <QImage>

namespace cap {

// The live filters of the camera, as pure functions on Format_RGB32/ARGB32 images. Each
// returns a new image of the input's size; rows are shared out with fnd::parallelFor
// (`width` workers including the caller; 0: the pool's width).
enum FilterIndex {
    FilterNone = 0,
    FilterSketch = 1,
    FilterColorInvert = 2,
    FilterSmoothToon = 3,
    FilterLookupA = 4,
    FilterLookupB = 5,
    FilterSoftElegance = 6,
    FilterSepia = 7,
    FilterGrayscale = 8,
    FilterEmboss = 9,
    FilterPixellate = 10,
    FilterPolkaDot = 11,
};
constexpr int FilterCount = 12;   // 0 (none) and the eleven filters

// A caption for the chooser's tile of each index.
QString filterName(int index);

QImage applyFilter(int index, const QImage& in, int width = 0);

QImage sketch(const QImage& in, float edgeStrength = 1.0f, int width = 0);
QImage colorInvert(const QImage& in, int width = 0);
QImage gaussianBlur(const QImage& in, float radius, int width = 0);
QImage toon(const QImage& in, float threshold = 0.2f, float levels = 10.0f, int width = 0);
QImage smoothToon(const QImage& in, int width = 0);
QImage lookup(const QImage& in, const QImage& table, float intensity = 1.0f, int width = 0);
QImage softElegance(const QImage& in, int width = 0);
// rows[i] is the i-th row of the 4 x 4 matrix applied to (r, g, b, a).
QImage colorMatrix(const QImage& in, const float rows[4][4], float intensity = 1.0f, int width = 0);
QImage sepia(const QImage& in, int width = 0);
QImage grayscale(const QImage& in, int width = 0);
// 3 x 3 convolution; kernel[0] is the row above the pixel.
QImage convolution3x3(const QImage& in, const float kernel[3][3], int width = 0);
QImage emboss(const QImage& in, float intensity = 1.0f, int width = 0);
QImage pixellate(const QImage& in, float fractionalWidth = 0.05f, int width = 0);
QImage polkaDot(const QImage& in, float fractionalWidth = 0.05f, float dotScaling = 0.9f, int width = 0);

// The four colour look-up images (512 x 512, 8 x 8 squares of 64 x 64), made by us:
// the identity table bent by a colour shift each.
enum class LookupTable { Identity, A, B, C, D };
const QImage& lookupImage(LookupTable which);
QImage makeLookupImage(LookupTable which);

} // namespace cap
