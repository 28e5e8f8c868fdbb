/*
 * Checks each camera filter in cap against a reference written out per pixel in doubles. makeImage
 * builds inputs from a function of position, gradient gives smooth input where every channel
 * varies, level turns a 0..1 value into a rounded, clamped byte, and expectNear compares a whole
 * image to a reference within a per-channel tolerance. Some tests trace exact numbers on small
 * step images instead. The last two tests check that one worker and four give the same image, and
 * that sepia, emboss and sketch hold on noise and on a one-pixel-wide picture.
 */
#include "platform/capture/CameraFilters.h"

#include <gtest/gtest.h>

#include <QImage>
#include <cmath>
#include <functional>

using namespace cap;

namespace {

QImage makeImage(int w, int h, const std::function<QRgb(int, int)>& f)
{
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixel(x, y, f(x, y));
    return img;
}

// A smooth but varied picture: every channel moves across the image.
QImage gradient(int w, int h)
{
    return makeImage(w, h, [&](int x, int y) {
        // max(1, ...) keeps a one-pixel-wide or -tall image from dividing by zero; on a width of
        // 64, x = 32 gives red 32 x 255 / 63 = 129 after integer division.
        return qRgb((x * 255) / std::max(1, w - 1), (y * 255) / std::max(1, h - 1), ((x + y) * 255) / std::max(1, w + h - 2));
    });
}

// Rounds half up and clamps: level(10 / 63.0) is floor(40.48 + 0.5) = 40, and any value above 1
// gives 255.
int level(double v) { return std::clamp(int(std::floor(v * 255.0 + 0.5)), 0, 255); }

// The sepia matrix on one pixel, in doubles.
QRgb sepiaOf(QRgb p)
{
    const double r = qRed(p) / 255.0, g = qGreen(p) / 255.0, b = qBlue(p) / 255.0;
    // The red weights sum to 1.2, so a bright pixel overshoots and only level's clamp brings it
    // back to 255.
    return qRgb(level(0.3588 * r + 0.7044 * g + 0.1368 * b), level(0.2990 * r + 0.5870 * g + 0.1140 * b),
                level(0.2392 * r + 0.4696 * g + 0.0912 * b));
}

void expectNear(const QImage& got, const std::function<QRgb(int, int)>& want, int tolerance, const char* what)
{
    ASSERT_FALSE(got.isNull()) << what;
    // Tracks the worst channel difference so far; the first pixel that pushes it past the
    // tolerance is reported with both colours and the scan stops, so each call yields at most one
    // failure. A null image fails at once.
    int worst = 0;
    for (int y = 0; y < got.height(); ++y)
        for (int x = 0; x < got.width(); ++x) {
            const QRgb a = got.pixel(x, y), b = want(x, y);
            worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                              std::abs(qBlue(a) - qBlue(b))});
            if (worst > tolerance) {
                ADD_FAILURE() << what << " at " << x << "," << y << ": got " << qRed(a) << "," << qGreen(a) << ","
                              << qBlue(a) << " want " << qRed(b) << "," << qGreen(b) << "," << qBlue(b);
                return;
            }
        }
}

} // namespace

TEST(CameraFilters, IdentityLookupReturnsItsInput)
{
    const QImage in = gradient(64, 48);
    expectNear(lookup(in, lookupImage(LookupTable::Identity)), [&](int x, int y) { return in.pixel(x, y); }, 1,
               "identity");
    // Every level of every channel, including the square boundaries of blue.
    const QImage all = makeImage(256, 3, [](int x, int y) { return qRgb(y == 0 ? x : 0, y == 1 ? x : 0, y == 2 ? x : 0); });
    expectNear(lookup(all, lookupImage(LookupTable::Identity)), [&](int x, int y) { return all.pixel(x, y); }, 1,
               "identity levels");
}

TEST(CameraFilters, LookupImagesAreMadeByUsAndDiffer)
{
    for (LookupTable t : {LookupTable::A, LookupTable::B, LookupTable::C, LookupTable::D}) {
        const QImage& img = lookupImage(t);
        // The four looks must be 512x512 like the identity table and differ from it, so none is a
        // copy of the identity.
        EXPECT_EQ(img.size(), QSize(512, 512));
        EXPECT_NE(img, lookupImage(LookupTable::Identity));
    }
    // Identity texel: square q, column r, row g hold (r, g, q) / 63.
    const QImage& id = lookupImage(LookupTable::Identity);
    // Squares are 64 pixels and eight across: x = 3 x 64 + 10 lies in square column 3, y = 2 x 64
    // + 20 in square row 2, so q = 2 x 8 + 3 = 19.
    EXPECT_EQ(id.pixel(3 * 64 + 10, 2 * 64 + 20), qRgb(level(10 / 63.0), level(20 / 63.0), level(19 / 63.0)));
}

TEST(CameraFilters, ColourMatricesUseTheirWeights)
{
    const QImage in = gradient(32, 32);
    expectNear(sepia(in), [&](int x, int y) { return sepiaOf(in.pixel(x, y)); },
               1, "sepia");
    expectNear(grayscale(in),
               [&](int x, int y) {
                   const QRgb p = in.pixel(x, y);
                   // The greyscale weights sum to 1, so white stays 255 and the result is one
                   // level put in all three channels.
                   const int l = level((0.2125 * qRed(p) + 0.7154 * qGreen(p) + 0.0721 * qBlue(p)) / 255.0);
                   return qRgb(l, l, l);
               },
               1, "greyscale");
    expectNear(colorInvert(in),
               [&](int x, int y) {
                   const QRgb p = in.pixel(x, y);
                   return qRgb(255 - qRed(p), 255 - qGreen(p), 255 - qBlue(p));
               },
               0, "invert");
}

TEST(CameraFilters, EmbossOnAStepEdge)
{
    // Flat areas keep their value (the kernel sums to 1); beside a step the kernel's
    // columns (-3, 1, 3 in sum) see different values. Rising 64 -> 128: x = 3 gives
    // -192 + 64 + 384 = 256, x = 4 gives -192 + 128 + 384 = 320: both clamp to white.
    // Falling 128 -> 64: -384 + 128 + 192 = -64 and -384 + 64 + 192 = -128: black.
    struct Case { int left, right, at3, at4; };
    // The small step 100 -> 103 stays in range: x = 3 gives -300 + 100 + 309 = 109 and x = 4 gives
    // -300 + 103 + 309 = 112.
    for (const Case& c : {Case{64, 128, 255, 255}, Case{128, 64, 0, 0}, Case{100, 103, 109, 112}}) {
        const QImage in = makeImage(8, 6, [&](int x, int) { return x < 4 ? qRgb(c.left, c.left, c.left) : qRgb(c.right, c.right, c.right); });
        const QImage out = emboss(in);
        // Columns 1 and 6 are two pixels from the step, so the whole kernel sees one value and it
        // comes back unchanged.
        EXPECT_EQ(qRed(out.pixel(1, 3)), c.left);
        EXPECT_EQ(qRed(out.pixel(6, 3)), c.right);
        EXPECT_EQ(qRed(out.pixel(3, 3)), c.at3) << c.left << "->" << c.right;
        EXPECT_EQ(qRed(out.pixel(4, 3)), c.at4) << c.left << "->" << c.right;
        EXPECT_EQ(qAlpha(out.pixel(4, 3)), 255);
    }
}

TEST(CameraFilters, PixellateAndPolkaDotShowEachCellsCentre)
{
    const QImage in = gradient(100, 60);   // cells of 0.05 x 100 = 5 pixels
    const QImage px = pixellate(in);
    // Each output pixel takes its cell's centre: x = 13 lies in the cell from 10 and reads column
    // 12.
    expectNear(px, [&](int x, int y) { return in.pixel(x / 5 * 5 + 2, y / 5 * 5 + 2); }, 0, "pixellate");
    const QImage dots = polkaDot(in);
    for (int cy = 0; cy < 60; cy += 5)
        for (int cx = 0; cx < 100; cx += 5) {
            // The four corners of each 5x5 cell must be black (alpha masked off), while the centre
            // keeps the input colour.
            for (QPoint corner : {QPoint(cx, cy), QPoint(cx + 4, cy), QPoint(cx, cy + 4), QPoint(cx + 4, cy + 4)})
                ASSERT_EQ(dots.pixel(corner) & 0xffffff, 0u) << "corner " << corner.x() << "," << corner.y();
            ASSERT_EQ(dots.pixel(cx + 2, cy + 2), in.pixel(cx + 2, cy + 2));
        }
}

TEST(CameraFilters, ToonBlacksEdgesFromTheThresholdAndPosterises)
{
    // A red step of d gives a Sobel magnitude of 4d at the step.
    const auto step = [](int high) {
        return makeImage(8, 6, [=](int x, int) { return x < 4 ? qRgb(0, 84, 0) : qRgb(high, 84, 0); });
    };
    const QImage below = toon(step(10));    // 4 * 10/255 = 0.157 < 0.2
    const QImage above = toon(step(15));    // 4 * 15/255 = 0.235 >= 0.2
    // Below the threshold the step keeps a colour; above it both columns beside the step turn
    // black, since the Sobel window spans the step from either side.
    EXPECT_NE(below.pixel(4, 3) & 0xffffff, 0u);
    EXPECT_EQ(above.pixel(4, 3) & 0xffffff, 0u);
    EXPECT_EQ(above.pixel(3, 3) & 0xffffff, 0u);
    // Away from the step: 84/255 = 0.329 -> floor(3.29 + 0.5) / 10 = 0.3.
    EXPECT_EQ(qGreen(above.pixel(0, 3)), level(0.3));
    // The red side posterises the same way: 15/255 x 10 = 0.59, floor(0.59 + 0.5) / 10 = 0.1,
    // which level turns into 26.
    EXPECT_EQ(qRed(above.pixel(7, 3)), level(std::floor(15 / 255.0 * 10 + 0.5) / 10));
}

TEST(CameraFilters, SketchDrawsDarkLinesOnWhite)
{
    const QImage flat = makeImage(10, 10, [](int, int) { return qRgb(90, 140, 30); });
    // With no change in brightness the gradient is zero and 1 - 0 gives white everywhere.
    expectNear(sketch(flat), [](int, int) { return qRgb(255, 255, 255); }, 0, "flat sketch");
    const QImage edge = makeImage(10, 10, [](int x, int) { return x < 5 ? qRgb(0, 0, 0) : qRgb(255, 255, 255); });
    const QImage out = sketch(edge);
    // Column 4 touches the black-to-white step, where the gradient's size is at least 1, so the
    // line is fully black; column 1 is flat and stays white.
    EXPECT_EQ(qRed(out.pixel(4, 5)), 0);
    EXPECT_EQ(qRed(out.pixel(1, 5)), 255);
}

TEST(CameraFilters, BlurKeepsAFlatPictureAndSoftEleganceStaysNearTheFullBlur)
{
    const QImage flat = makeImage(40, 30, [](int, int) { return qRgb(200, 20, 90); });
    // A blur of a single colour must return exactly that colour, edges included.
    expectNear(gaussianBlur(flat, 10.0f), [&](int x, int y) { return flat.pixel(x, y); }, 0, "flat blur");
    // The look made with a full-size blur of radius 10 (the reference) against ours.
    const QImage in = gradient(120, 120);
    const QImage first = lookup(in, lookupImage(LookupTable::C));
    const QImage blur = gaussianBlur(first, 10.0f);
    QImage mixed(first.size(), QImage::Format_RGB32);
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 120; ++x) {
            const QRgb a = first.pixel(x, y), b = blur.pixel(x, y);
            // Moves 14% of the way toward the blurred value: u = 100, v = 200 gives 114.
            const auto m = [](int u, int v) { return level((u + (v - u) * 0.14) / 255.0); };
            mixed.setPixel(x, y, qRgb(m(qRed(a), qRed(b)), m(qGreen(a), qGreen(b)), m(qBlue(a), qBlue(b))));
        }
    const QImage want = lookup(mixed, lookupImage(LookupTable::D));
    expectNear(softElegance(in), [&](int x, int y) { return want.pixel(x, y); }, 2, "soft elegance");
}

TEST(CameraFilters, EveryFilterKeepsTheSizeAndGivesTheSameResultOnAnyNumberOfWorkers)
{
    const QImage in = gradient(72, 72);
    for (int i = 0; i < FilterCount; ++i) {
        const QImage one = applyFilter(i, in, 1);
        const QImage four = applyFilter(i, in, 4);
        EXPECT_EQ(one.size(), in.size()) << i;
        // Splitting the work among four workers must not change a single pixel, so the comparison
        // is exact.
        EXPECT_EQ(one, four) << "filter " << i;
    }
    // FilterNone with the default arguments returns the input unchanged.
    EXPECT_EQ(applyFilter(FilterNone, in), in);
}

// Sepia, emboss and sketch against their plain formulas, per pixel in doubles, on a noisy
// picture whose odd width leaves columns outside every block of four, and on a picture
// one pixel wide.
TEST(CameraFilters, SepiaEmbossAndSketchFollowTheirFormulasOnEveryPixel)
{
    uint32_t seed = 12345;
    const auto noise = [&] {
        // A linear congruential step from a fixed seed, so every run sees the same noise; the top
        // eight bits give a channel value from 0 to 255.
        seed = seed * 1664525u + 1013904223u;
        return int(seed >> 24);
    };
    const auto at = [](const QImage& img, int x, int y) {
        // Out-of-range positions read the nearest edge pixel, which is how these references handle
        // borders.
        return img.pixel(std::clamp(x, 0, img.width() - 1), std::clamp(y, 0, img.height() - 1));
    };
    const auto lum = [](QRgb p) { return (0.2125 * qRed(p) + 0.7154 * qGreen(p) + 0.0721 * qBlue(p)) / 255.0; };
    const auto channel = [](QRgb p, int c) { return c == 0 ? qRed(p) : c == 1 ? qGreen(p) : qBlue(p); };
    // 37 = 9 x 4 + 1 leaves one column past the last block of four, and a width of 1 has no full
    // block at all.
    for (const QSize size : {QSize(37, 9), QSize(1, 5)}) {
        const QImage in = makeImage(size.width(), size.height(), [&](int, int) { return qRgb(noise(), noise(), noise()); });
        SCOPED_TRACE(size.width());
        expectNear(sepia(in, 2), [&](int x, int y) { return sepiaOf(in.pixel(x, y)); },
                   1, "sepia");
        // The weights sum to 1, so flat areas keep their value; each channel is summed in integers
        // and clamped, hence a tolerance of 0.
        const int kernel[3][3] = {{-2, -1, 0}, {-1, 1, 1}, {0, 1, 2}};
        expectNear(emboss(in, 1.0f, 2),
                   [&](int x, int y) {
                       int v[3] = {0, 0, 0};
                       for (int j = 0; j < 3; ++j)
                           for (int i = 0; i < 3; ++i)
                               for (int c = 0; c < 3; ++c)
                                   v[c] += kernel[j][i] * channel(at(in, x + i - 1, y + j - 1), c);
                       return qRgb(std::clamp(v[0], 0, 255), std::clamp(v[1], 0, 255), std::clamp(v[2], 0, 255));
                   },
                   0, "emboss");
        expectNear(sketch(in, 1.0f, 2),
                   [&](int x, int y) {
                       const auto l = [&](int dx, int dy) { return lum(at(in, x + dx, y + dy)); };
                       // h takes the row below minus the row above and v the right column minus
                       // the left, both with Sobel's 1-2-1 weights on luminance.
                       const double h = -l(-1, -1) - 2 * l(0, -1) - l(1, -1) + l(-1, 1) + 2 * l(0, 1) + l(1, 1);
                       const double v = -l(-1, 1) - 2 * l(-1, 0) - l(-1, -1) + l(1, 1) + 2 * l(1, 0) + l(1, -1);
                       // A gradient of size 1 or more clamps to black; a flat area gives 1 and
                       // stays white.
                       const int g = level(1.0 - std::sqrt(h * h + v * v));
                       return qRgb(g, g, g);
                   },
                   1, "sketch");
    }
}
