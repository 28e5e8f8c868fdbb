/*
 * Image filters for camera frames. Each one takes a QImage, brings it to 32-bit pixels with
 * prepared(), and returns a new image of the same size and format, leaving the input untouched.
 * Rows are split into blocks of eight and handed to fnd::parallelFor through forRows, with the
 * caller's width passed on unchanged. Edge filters share sobelRows, which builds each block's
 * plane rows on the fly in thread-local buffers. The blur, lookup and 3 x 3 paths use float or
 * fixed-point passes. applyFilter maps a filter index to one of these, and lookupImage builds the
 * colour tables once for the whole program.
 */
#include "platform/capture/CameraFilters.h"

#include "platform/foundation/WorkPool.h"

#include <QHash>
#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace cap {

namespace {

constexpr float kInv255 = 1.0f / 255.0f;

// Maps a 0..1 value to a rounded 8-bit level, clamped at both ends: 0.5 gives 128.0, which
// truncates to 128; values below 0 give 0 and values above 1 give 255.
inline int to8(float v)
{
    v = v * 255.0f + 0.5f;
    return v <= 0.0f ? 0 : v >= 255.0f ? 255 : int(v);
}
// Packs channels as 0xAARRGGBB, the word layout the helpers below read back; each argument must
// already be in 0..255.
inline uint32_t pack(int a, int r, int g, int b)
{
    return (uint32_t(a) << 24) | (uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b);
}
inline int R(uint32_t p) { return (p >> 16) & 255; }
inline int G(uint32_t p) { return (p >> 8) & 255; }
inline int B(uint32_t p) { return p & 255; }
inline int A(uint32_t p) { return p >> 24; }

// Only RGB32 and ARGB32 pass through as they are; any other format is converted to ARGB32. The
// filters can then read every pixel as one 32-bit word and write their output in the same format.
QImage prepared(const QImage& in)
{
    if (in.format() == QImage::Format_RGB32 || in.format() == QImage::Format_ARGB32)
        return in;
    return in.convertToFormat(QImage::Format_ARGB32);
}

// Rows are handed out in blocks so that a worker keeps its cache lines.
template <class F>
void forRows(int h, int width, F&& f)
{
    // Each parallel task gets eight consecutive rows; the last block is cut at h, so h = 20 gives
    // blocks 0..7, 8..15 and 16..19.
    constexpr int block = 8;
    const size_t n = size_t((h + block - 1) / block);
    fnd::parallelFor(
        n,
        [&](size_t b) {
            const int y1 = std::min(h, int(b) * block + block);
            for (int y = int(b) * block; y < y1; ++y)
                f(y);
        },
        {}, width);
}

// The const overload reads through constScanLine, so the source image is never asked for writable
// memory; the other overload writes through scanLine.
inline const uint32_t* row(const QImage& img, int y) { return reinterpret_cast<const uint32_t*>(img.constScanLine(y)); }
inline uint32_t* row(QImage& img, int y) { return reinterpret_cast<uint32_t*>(img.scanLine(y)); }

// A per-pixel map over every row.
template <class F>
QImage mapPixels(const QImage& src, int width, F&& f)
{
    // The output is a fresh image of the prepared size and format, so every pixel must be written
    // by f; rows run in parallel, so f must not depend on shared mutable state.
    const QImage in = prepared(src);
    QImage out(in.size(), in.format());
    const int w = in.width();
    forRows(in.height(), width, [&](int y) {
        const uint32_t* s = row(in, y);
        uint32_t* d = row(out, y);
        for (int x = 0; x < w; ++x)
            d[x] = f(s[x]);
    });
    return out;
}

// Sobel magnitude of a float plane (clamped at the borders), handed over a row at a time:
// out(y, magnitudes of row y). The plane is never held whole: plane(y, row) fills row y,
// and each block of rows makes its own rows and the one above and below it.
template <class Plane, class Out>
void sobelRows(int w, int h, int width, Plane&& plane, Out&& out)
{
    // Eight rows per task, as in forRows; each task recomputes its own border rows rather than
    // sharing them with its neighbours.
    constexpr int block = 8;
    const size_t blocks = size_t((h + block - 1) / block);
    fnd::parallelFor(
        blocks,
        [&](size_t b) {
            const int y0 = int(b) * block, y1 = std::min(h, y0 + block);
            // These buffers are thread-local, so each worker reuses its own allocation across
            // blocks and calls; they hold block + 2 rows of w floats.
            thread_local std::vector<float> rows, magRow;
            rows.resize(size_t(block + 2) * size_t(w));
            magRow.resize(size_t(w));
            // rows holds plane rows y0 - 1 .. y1 (clamped to the picture).
            for (int y = y0 - 1; y <= y1; ++y)
                plane(std::clamp(y, 0, h - 1), rows.data() + size_t(y - y0 + 1) * w);
            float* __restrict mag = magRow.data();
            for (int y = y0; y < y1; ++y) {
                const float* mid = rows.data() + size_t(y - y0 + 1) * w;
                // At the top and bottom rows the missing neighbour is replaced by the row itself,
                // which is the same as clamping the plane at the border.
                const float* up = y > 0 ? mid - w : mid;
                const float* dn = y + 1 < h ? mid + w : mid;
                // Combines the difference between the rows below and above with the difference
                // between the right and left columns, each weighted 1-2-1, into one gradient
                // length.
                const auto at = [&](int x, int xl, int xr) {
                    const float hgrad = -up[xl] - 2.0f * up[x] - up[xr] + dn[xl] + 2.0f * dn[x] + dn[xr];
                    const float vgrad = -dn[xl] - 2.0f * mid[xl] - up[xl] + dn[xr] + 2.0f * mid[xr] + up[xr];
                    return std::sqrt(hgrad * hgrad + vgrad * vgrad);
                };
                // The inner columns without clamping, in one loop the compiler vectorises.
                const int n = w;
                for (int x = 1; x < n - 1; ++x)
                    mag[x] = at(x, x - 1, x + 1);
                // The first and last columns clamp their outer neighbour to themselves; with w ==
                // 1 both neighbours are column 0 and only this call runs.
                mag[0] = at(0, 0, std::min(1, w - 1));
                if (w > 1)
                    mag[w - 1] = at(w - 1, w - 2, w - 1);
                out(y, static_cast<const float*>(mag));
            }
        },
        {}, width);
}

// Builds a normalised 1-D Gaussian kernel of 2 * radius + 1 taps. Sigma 2 gives a raw radius of 5,
// raised to 6, so 13 taps; sigma 5 gives radius 12, so 25 taps. Any sigma below 1 yields a single
// tap of weight 1, so the blur leaves the image unchanged.
std::vector<float> gaussianKernel(float sigma)
{
    // Taps down to a weight of 1/256 of the curve's peak area, as a shader would sample.
    const float minWeight = 1.0f / 256.0f;
    int radius = 0;
    if (sigma >= 1.0f) {
        radius = int(std::floor(std::sqrt(-2.0 * sigma * sigma * std::log(minWeight * std::sqrt(2.0 * M_PI * sigma * sigma)))));
        radius += radius % 2;   // even, as the paired linear samples of a shader
    }
    std::vector<float> k(size_t(2 * radius + 1));
    double sum = 0;
    for (int i = -radius; i <= radius; ++i) {
        const double v = sigma > 0 ? std::exp(-(double(i) * i) / (2.0 * sigma * sigma)) : 1.0;
        k[size_t(i + radius)] = float(v);
        sum += v;
    }
    // The taps are divided by their sum, so the kernel adds up to 1 and a flat area keeps its
    // level.
    for (float& v : k)
        v = float(v / sum);
    return k;
}

} // namespace

// Returns the display name of a filter index, or an empty string for an index outside
// 0..FilterCount-1.
QString filterName(int index)
{
    static const char* names[FilterCount] = {"Normal",  "Sketch", "Invert", "Toon",   "Grade A",  "Grade B",
                                             "Elegance", "Sepia", "Grey",   "Emboss", "Pixellate", "Polka"};
    return index >= 0 && index < FilterCount ? QString::fromLatin1(names[index]) : QString();
}

QImage colorInvert(const QImage& in, int width)
{
    // Inverts the low 24 bits and keeps alpha: 0xFF102030 becomes 0xFFEFDFCF.
    return mapPixels(in, width, [](uint32_t p) { return (p & 0xff000000u) | (~p & 0x00ffffffu); });
}

QImage grayscale(const QImage& in, int width)
{
    return mapPixels(in, width, [](uint32_t p) {
        // The luminance weights add up to 1, so white stays 255; pure red 255 gives 0.2125 * 255 +
        // 0.5 = 54.7, so level 54.
        const int l = to8((0.2125f * R(p) + 0.7154f * G(p) + 0.0721f * B(p)) * kInv255);
        return pack(A(p), l, l, l);
    });
}

// Applies a 4 x 4 matrix to (r, g, b, a). Rows 0 to 3 give red, green, blue and alpha, and the
// result is mixed with the input by intensity. At intensity 0 the folded matrix is the identity,
// so the output equals the input.
QImage colorMatrix(const QImage& src, const float m[4][4], float intensity, int width)
{
    // The mix with the input folded into the matrix, and the scale to levels and back
    // cancelled: each output level is e . (r, g, b, a) + 0.5, cut to 0..255. Plain float
    // rows of plain locals, so that the compiler keeps four pixels in each register.
    float e[4][4];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            e[i][j] = intensity * m[i][j] + (i == j ? 1.0f - intensity : 0.0f);
    const float e00 = e[0][0], e01 = e[0][1], e02 = e[0][2], e03 = e[0][3];
    const float e10 = e[1][0], e11 = e[1][1], e12 = e[1][2], e13 = e[1][3];
    const float e20 = e[2][0], e21 = e[2][1], e22 = e[2][2], e23 = e[2][3];
    const float e30 = e[3][0], e31 = e[3][1], e32 = e[3][2], e33 = e[3][3];
    const QImage in = prepared(src);
    QImage out(in.size(), in.format());
    const int w = in.width();
    // Rounds half up and clamps to 0..255; negative sums become 0.
    const auto level = [](float v) { return uint32_t(int(std::min(255.0f, std::max(0.0f, v + 0.5f)))); };
    forRows(in.height(), width, [&](int y) {
        const uint32_t* __restrict s = row(in, y);
        uint32_t* __restrict d = row(out, y);
        const int n = w;   // a local bound: the stores cannot change it
        for (int x = 0; x < n; ++x) {
            const uint32_t p = s[x];
            const float r = float((p >> 16) & 255), g = float((p >> 8) & 255), b = float(p & 255), a = float(p >> 24);
            d[x] = (level(e30 * r + e31 * g + e32 * b + e33 * a) << 24) | (level(e00 * r + e01 * g + e02 * b + e03 * a) << 16)
                 | (level(e10 * r + e11 * g + e12 * b + e13 * a) << 8) | level(e20 * r + e21 * g + e22 * b + e23 * a);
        }
    });
    return out;
}

// A white pixel gives red 1.2 * 255 (cut to 255), green 1.0 * 255 = 255 and blue 0.8 * 255 = 204.
// Alpha passes through unchanged.
QImage sepia(const QImage& in, int width)
{
    static const float m[4][4] = {{0.3588f, 0.7044f, 0.1368f, 0.0f},
                                  {0.2990f, 0.5870f, 0.1140f, 0.0f},
                                  {0.2392f, 0.4696f, 0.0912f, 0.0f},
                                  {0.0f, 0.0f, 0.0f, 1.0f}};
    return colorMatrix(in, m, 1.0f, width);
}

// Draws a white sketch with dark edges. Each output level is (1 - edge magnitude * edgeStrength) *
// 255, clamped, so a flat area stays 255 and a magnitude of 1 / edgeStrength or more turns black.
// Alpha is kept from the source.
QImage sketch(const QImage& src, float edgeStrength, int width)
{
    const QImage in = prepared(src);
    const int w = in.width(), h = in.height();
    QImage out(in.size(), in.format());
    // An empty image returns at once: sobelRows would otherwise clamp rows to 0..h-1 with h == 0.
    if (w == 0 || h == 0)
        return out;
    const auto luminance = [&](int y, float* __restrict d) {
        const uint32_t* __restrict s = row(in, y);
        const int n = w;
        for (int x = 0; x < n; ++x)
            d[x] = (0.2125f * R(s[x]) + 0.7154f * G(s[x]) + 0.0721f * B(s[x])) * kInv255;
    };
    sobelRows(w, h, width, luminance, [&](int y, const float* __restrict mag) {
        const uint32_t* __restrict s = row(in, y);
        uint32_t* __restrict d = row(out, y);
        const int n = w;
        const float strength = edgeStrength;
        for (int x = 0; x < n; ++x) {
            const float v = (1.0f - mag[x] * strength) * 255.0f + 0.5f;
            const uint32_t l = uint32_t(int(std::min(255.0f, std::max(0.0f, v))));
            // Multiplying by 0x010101 copies the level into the red, green and blue bytes.
            d[x] = (s[x] & 0xff000000u) | (l * 0x010101u);
        }
    });
    return out;
}

// Separable blur with `radius` used as the Gaussian sigma. All four bytes of each pixel are
// blurred, alpha included. Edges repeat the border pixels in both directions.
QImage gaussianBlur(const QImage& src, float radius, int width)
{
    const QImage in = prepared(src);
    const int w = in.width(), h = in.height();
    const std::vector<float> k = gaussianKernel(radius);
    const int r = int(k.size() / 2);
    QImage out(in.size(), in.format());
    if (w == 0 || h == 0)
        return out;
    // n counts bytes per row (four per pixel), so both passes treat every channel as an
    // independent float lane.
    const int n = w * 4;
    // Vertical pass into floats (contiguous inner loops the compiler vectorises), then
    // the horizontal pass over a row padded by its edge pixels.
    std::vector<float> mid(size_t(n) * h);
    forRows(h, width, [&](int y) {
        float* acc = mid.data() + size_t(y) * n;
        std::fill(acc, acc + n, 0.0f);
        for (int t = -r; t <= r; ++t) {
            const uchar* s = in.constScanLine(std::clamp(y + t, 0, h - 1));
            const float wt = k[size_t(t + r)];
            for (int i = 0; i < n; ++i)
                acc[i] += wt * float(s[i]);
        }
    });
    forRows(h, width, [&](int y) {
        thread_local std::vector<float> pad;
        // The padded row has r pixels (4 * r floats) on each side, copied from the first and last
        // pixel, so tap t reads from pad + 4 * t without bounds checks.
        pad.resize(size_t(n + 8 * r));
        const float* m = mid.data() + size_t(y) * n;
        for (int i = 0; i < r; ++i) {
            std::copy(m, m + 4, pad.data() + i * 4);
            std::copy(m + n - 4, m + n, pad.data() + 4 * r + n + i * 4);
        }
        std::copy(m, m + n, pad.data() + 4 * r);
        thread_local std::vector<float> acc;
        acc.assign(size_t(n), 0.0f);
        for (int t = 0; t <= 2 * r; ++t) {
            const float wt = k[size_t(t)];
            const float* p = pad.data() + 4 * t;
            for (int i = 0; i < n; ++i)
                acc[size_t(i)] += wt * p[i];
        }
        uchar* d = out.scanLine(y);
        for (int i = 0; i < n; ++i)
            d[i] = uchar(std::min(255.0f, acc[size_t(i)] + 0.5f));
    });
    return out;
}

// Cartoon look. Edges are found on the red channel alone with sobelRows, and pixels whose
// magnitude reaches threshold become black with their alpha kept. Every other pixel has each
// colour posterised to `levels` steps.
QImage toon(const QImage& src, float threshold, float levels, int width)
{
    const QImage in = prepared(src);
    const int w = in.width(), h = in.height();
    QImage out(in.size(), in.format());
    if (w == 0 || h == 0)
        return out;
    const auto red = [&](int y, float* __restrict d) {
        const uint32_t* __restrict s = row(in, y);
        const int n = w;
        for (int x = 0; x < n; ++x)
            d[x] = R(s[x]) * kInv255;
    };
    // Posterised values of the 256 levels, computed once.
    std::array<uchar, 256> post;
    for (int v = 0; v < 256; ++v)
        post[size_t(v)] = uchar(to8(std::floor(v * kInv255 * levels + 0.5f) / levels));
    sobelRows(w, h, width, red, [&](int y, const float* mag) {
        const uint32_t* s = row(in, y);
        uint32_t* d = row(out, y);
        for (int x = 0; x < w; ++x) {
            const uint32_t p = s[x];
            d[x] = mag[x] >= threshold ? pack(A(p), 0, 0, 0) : pack(A(p), post[R(p)], post[G(p)], post[B(p)]);
        }
    });
    return out;
}

QImage smoothToon(const QImage& in, int width)
{
    // Blurs first with sigma 2 (13 taps) so that noise does not produce edges, then draws edges at
    // magnitude 0.2 with 10 colour levels.
    return toon(gaussianBlur(in, 2.0f, width), 0.2f, 10.0f, width);
}

// Maps colours through a 512 x 512 lookup table: an 8 x 8 grid of 64 x 64 squares, where the
// square picks blue and x, y inside it pick red and green. Red and green are interpolated
// bilinearly inside a square, then the two nearest blue squares are mixed. A table of any other
// size returns an unchanged copy of the prepared source.
QImage lookup(const QImage& src, const QImage& tableIn, float intensity, int width)
{
    const QImage table = prepared(tableIn);
    if (table.width() != 512 || table.height() != 512)
        return prepared(src).copy();
    // Each 64 x 64 square stored contiguously, so the four texels of a bilinear sample
    // lie 256 bytes apart rather than a whole table row.
    thread_local QImage cachedFor;
    thread_local std::vector<uint32_t> cube;
    // The reordered cube is per thread and rebuilt only when the table's cacheKey changes. Keeping
    // a copy of the table in cachedFor keeps that key stable between calls.
    if (cachedFor.cacheKey() != table.cacheKey() || cube.empty()) {
        cube.resize(64 * 64 * 64);
        for (int q = 0; q < 64; ++q)
            for (int y = 0; y < 64; ++y) {
                const uint32_t* s = row(table, (q / 8) * 64 + y) + (q % 8) * 64;
                std::copy(s, s + 64, cube.data() + (size_t(q) * 64 + size_t(y)) * 64);
            }
        cachedFor = table;
    }
    // For each 8-bit level: the texel below it and the weight of the one above (of 256).
    struct Tap { int i0; int f; };
    std::array<Tap, 256> taps;
    std::array<Tap, 256> blues;
    for (int v = 0; v < 256; ++v) {
        // Example for v = 128: u = 63 * 128 / 255 = 31.62, so i0 = 31 and the weight of texel 32
        // is lround(0.62 * 256) = 160. For v = 255, red and green use i0 = 62 with weight 256, so
        // that i0 + 1 never passes 63.
        const float u = 63.0f * v * kInv255;
        const int i0 = std::min(62, int(std::floor(u)));
        taps[size_t(v)] = {i0, int(std::lround((u - float(i0)) * 256.0f))};
        // Blue is not capped at 62: v = 255 gives q = 63 with weight 0, and the second square is
        // then skipped by the tb.f test.
        const int q = int(std::floor(u));
        blues[size_t(v)] = {q, int(std::lround((u - float(q)) * 256.0f))};
    }
    const uint32_t* c = cube.data();
    // The mix weight in 256ths: intensity 1 gives 256 (the looked-up value as it is), 0.5 gives
    // 128 (halfway to the input); values outside 0..1 are clamped first.
    const int mixIn = int(std::lround(std::clamp(intensity, 0.0f, 1.0f) * 256.0f));
    // Result in 1/65536ths of a level per channel (bilinear weights of 256 each).
    auto sample = [c](int quad, const Tap& tx, const Tap& ty, int out[3]) {
        const uint32_t* r0 = c + (size_t(quad) * 64 + size_t(ty.i0)) * 64 + tx.i0;
        const uint32_t* r1 = r0 + 64;
        const int w00 = (256 - tx.f) * (256 - ty.f), w10 = tx.f * (256 - ty.f), w01 = (256 - tx.f) * ty.f,
                  w11 = tx.f * ty.f;
        const uint32_t a = r0[0], b = r0[1], cc = r1[0], d = r1[1];
        out[0] = w00 * R(a) + w10 * R(b) + w01 * R(cc) + w11 * R(d);
        out[1] = w00 * G(a) + w10 * G(b) + w01 * G(cc) + w11 * G(d);
        out[2] = w00 * B(a) + w10 * B(b) + w01 * B(cc) + w11 * B(d);
    };
    return mapPixels(src, width, [&](uint32_t p) {
        const Tap& tb = blues[size_t(B(p))];
        const Tap& tx = taps[size_t(R(p))];
        const Tap& ty = taps[size_t(G(p))];
        int c1[3], c2[3];
        sample(tb.i0, tx, ty, c1);
        if (tb.f) {
            sample(tb.i0 + 1, tx, ty, c2);
            for (int i = 0; i < 3; ++i)
                c1[i] = int((int64_t(c1[i]) * (256 - tb.f) + int64_t(c2[i]) * tb.f) >> 8);
        }
        const int in[3] = {R(p), G(p), B(p)};
        int o[3];
        for (int i = 0; i < 3; ++i) {
            const int looked = (c1[i] + 32768) >> 16;
            o[i] = mixIn == 256 ? looked : in[i] + (((looked - in[i]) * mixIn + 128) >> 8);
        }
        return pack(A(p), o[0], o[1], o[2]);
    });
}

// Soft glow look. It applies table C, mixes in a blurred copy, then applies table D. The blur is
// built at half size and scaled back bilinearly before the mix.
QImage softElegance(const QImage& in, int width)
{
    const QImage first = lookup(in, lookupImage(LookupTable::C), 1.0f, width);
    // The blur is mixed in at 14 %: made at half size with half the radius and scaled
    // back, it stays within a level of the full-size blur at a quarter of the work.
    const int fw = first.width(), fh = first.height();
    // Each half-size pixel averages a 2 x 2 block with rounding; on an odd width or height the
    // last block reuses the edge row or column, and a 1-pixel image still gives one half-size
    // pixel.
    const int hw = std::max(1, fw / 2), hh = std::max(1, fh / 2);
    QImage half(hw, hh, first.format());
    forRows(hh, width, [&](int y) {
        const uchar* a = first.constScanLine(std::min(2 * y, fh - 1));
        const uchar* b = first.constScanLine(std::min(2 * y + 1, fh - 1));
        uchar* d = half.scanLine(y);
        for (int x = 0; x < hw; ++x) {
            const int x0 = std::min(2 * x, fw - 1) * 4, x1 = std::min(2 * x + 1, fw - 1) * 4;
            for (int c = 0; c < 4; ++c)
                d[x * 4 + c] = uchar((a[x0 + c] + a[x1 + c] + b[x0 + c] + b[x1 + c] + 2) >> 2);
        }
    });
    const QImage small = gaussianBlur(half, 5.0f, width);
    // Back to full size with bilinear sampling at the half-size pixel centres.
    QImage blurred(first.size(), first.format());
    std::vector<int> xi(static_cast<size_t>(fw));
    std::vector<int> xf(static_cast<size_t>(fw));
    for (int x = 0; x < fw; ++x) {
        // Full-size pixel x maps to half-size position (x + 0.5) / 2 - 0.5, clamped. For example x
        // = 3 gives 1.25, so xi = 1 with weight 64 of 256 on pixel 2, and x = 0 clamps to 0.
        const float u = std::clamp((x + 0.5f) * 0.5f - 0.5f, 0.0f, float(hw - 1));
        // xi is capped at hw - 2 so that xi + 1 stays inside the row; the last pixel then gets
        // weight 256 on xi + 1. With hw == 1 both index and weight are 0.
        xi[size_t(x)] = std::min(int(u), hw - 2 < 0 ? 0 : hw - 2);
        xf[size_t(x)] = hw > 1 ? int(std::lround((u - float(xi[size_t(x)])) * 256.0f)) : 0;
    }
    forRows(fh, width, [&](int y) {
        const float v = std::clamp((y + 0.5f) * 0.5f - 0.5f, 0.0f, float(hh - 1));
        const int y0 = std::min(int(v), std::max(0, hh - 2));
        const int fy = hh > 1 ? int(std::lround((v - float(y0)) * 256.0f)) : 0;
        const uchar* r0 = small.constScanLine(y0);
        const uchar* r1 = small.constScanLine(std::min(y0 + 1, hh - 1));
        uchar* d = blurred.scanLine(y);
        for (int x = 0; x < fw; ++x) {
            const int i0 = xi[size_t(x)] * 4, i1 = std::min(xi[size_t(x)] + 1, hw - 1) * 4, f = xf[size_t(x)];
            for (int c = 0; c < 4; ++c) {
                const int top = r0[i0 + c] * (256 - f) + r0[i1 + c] * f;
                const int bot = r1[i0 + c] * (256 - f) + r1[i1 + c] * f;
                // The bilinear weights multiply to 65536, so + 32768 and >> 16 round back to a
                // byte.
                d[x * 4 + c] = uchar((top * (256 - fy) + bot * fy + 32768) >> 16);
            }
        }
    });
    QImage mixed(first.size(), first.format());
    forRows(first.height(), width, [&](int y) {
        const uint32_t* a = row(first, y);
        const uint32_t* b = row(blurred, y);
        uint32_t* d = row(mixed, y);
        for (int x = 0; x < first.width(); ++x) {
            // The blend weight is the blurred pixel's alpha times 0.14, so an opaque blur
            // contributes 14 % and a transparent one nothing.
            const float m = A(b[x]) * kInv255 * 0.14f;
            const auto mix = [&](int u, int v) { return to8((u + (v - u) * m) * kInv255); };
            d[x] = pack(A(a[x]), mix(R(a[x]), R(b[x])), mix(G(a[x]), G(b[x])), mix(B(a[x]), B(b[x])));
        }
    });
    return lookup(mixed, lookupImage(LookupTable::D), 1.0f, width);
}

namespace {

// 3 x 3 convolution with whole-number weights on the bytes of the rows themselves (no
// padded copies): colour bytes get the weighted sum cut to 0..255, alpha is kept.
void convolveWhole(const QImage& in, QImage& out, const int k[3][3], int width)
{
    const int w = in.width(), h = in.height();
    // The taps that count: row (0 above, 1 the pixel's, 2 below), pixel offset, weight.
    struct Tap { int row, dx, weight; };
    Tap taps[9];
    int count = 0;
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i)
            if (k[j][i] != 0)
                taps[count++] = {j, i - 1, k[j][i]};
    forRows(h, width, [&](int y) {
        const uchar* rows[3] = {in.constScanLine(std::max(y - 1, 0)), in.constScanLine(y),
                                in.constScanLine(std::min(y + 1, h - 1))};
        uchar* o = out.scanLine(y);
        // One pixel, its neighbours clamped to the picture.
        const auto pixel = [&](int x) {
            for (int c = 0; c < 3; ++c) {
                int v = 0;
                for (int t = 0; t < count; ++t)
                    v += taps[t].weight * rows[taps[t].row][std::clamp(x + taps[t].dx, 0, w - 1) * 4 + c];
                o[x * 4 + c] = uchar(std::clamp(v, 0, 255));
            }
            o[x * 4 + 3] = rows[1][x * 4 + 3];
        };
        // Pixel 0 goes through the scalar path, because its left taps would read before the row
        // start.
        pixel(0);
        int x = 1;
#if defined(__SSE2__)
        // Four inner pixels at a time: the bytes widened to 16 bits (sums of at most 128
        // times 255 fit), packed back with saturation, alpha taken from the pixel itself.
        __m128i weights[9];
        for (int t = 0; t < count; ++t)
            weights[t] = _mm_set1_epi16(int16_t(taps[t].weight));
        const __m128i zero = _mm_setzero_si128();
        const __m128i alpha = _mm_set1_epi32(int(0xff000000u));
        // The loop stops at w - 1, so a tap with dx = +1 reads at most pixel w - 1 and never past
        // the row end; the last pixel and any remainder go to the scalar path.
        for (; x + 4 <= w - 1; x += 4) {
            __m128i lo = zero, hi = zero;
            for (int t = 0; t < count; ++t) {
                const __m128i v =
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[taps[t].row] + (x + taps[t].dx) * 4));
                lo = _mm_add_epi16(lo, _mm_mullo_epi16(_mm_unpacklo_epi8(v, zero), weights[t]));
                hi = _mm_add_epi16(hi, _mm_mullo_epi16(_mm_unpackhi_epi8(v, zero), weights[t]));
            }
            const __m128i self = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[1] + x * 4));
            // The saturating pack clamps to 0..255 as the scalar path does; the alpha byte of the
            // sum is discarded and the pixel's own alpha is put back.
            const __m128i res = _mm_or_si128(_mm_andnot_si128(alpha, _mm_packus_epi16(lo, hi)), _mm_and_si128(alpha, self));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + x * 4), res);
        }
#endif
        for (; x < w; ++x)
            pixel(x);
    });
}

} // namespace

// Applies a 3 x 3 kernel to the colour channels with clamped borders and keeps alpha. Kernels of
// whole numbers with absolute weights summing to at most 128 take the integer path; any other
// kernel, such as emboss at intensity 0.5, takes the float path.
QImage convolution3x3(const QImage& src, const float k[3][3], int width)
{
    const QImage in = prepared(src);
    const int w = in.width(), h = in.height();
    QImage out(in.size(), in.format());
    if (w == 0 || h == 0)
        return out;
    const int n = w * 4;
    // A kernel of whole numbers (emboss at intensity 1 is one) whose sums fit 16 bits runs
    // on integers: every sum is exact, so the levels are those of the float path.
    int ik[3][3];
    bool whole = true;
    int magnitude = 0;
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) {
            ik[j][i] = int(std::lround(k[j][i]));
            whole = whole && float(ik[j][i]) == k[j][i];
            magnitude += std::abs(ik[j][i]);
        }
    // A total of 128 keeps every sum within 128 * 255 = 32640, which fits a signed 16-bit lane of
    // the SSE2 loop.
    if (whole && magnitude <= 128) {
        convolveWhole(in, out, ik, width);
        return out;
    }
    forRows(h, width, [&](int y) {
        // Three rows padded by their edge pixels, as floats; every byte (alpha too) is
        // convolved in one flat loop the compiler vectorises, then alpha is put back.
        thread_local std::vector<float> pad;
        // Each of the three rows holds one extra pixel (four floats) on each side, copied from its
        // edge pixel, so i - 4 and i + 4 stay in range.
        pad.resize(size_t(3 * (n + 8)));
        for (int j = 0; j < 3; ++j) {
            const uchar* s = in.constScanLine(std::clamp(y + j - 1, 0, h - 1));
            float* p = pad.data() + size_t(j) * (n + 8);
            for (int i = 0; i < 4; ++i) {
                p[i] = s[i];
                p[n + 4 + i] = s[n - 4 + i];
            }
            for (int i = 0; i < n; ++i)
                p[4 + i] = s[i];
        }
        const float* u = pad.data() + 4;
        const float* m = u + (n + 8);
        const float* d = m + (n + 8);
        uchar* o = out.scanLine(y);
        for (int i = 0; i < n; ++i) {
            const float v = k[0][0] * u[i - 4] + k[0][1] * u[i] + k[0][2] * u[i + 4] + k[1][0] * m[i - 4] + k[1][1] * m[i]
                          + k[1][2] * m[i + 4] + k[2][0] * d[i - 4] + k[2][1] * d[i] + k[2][2] * d[i + 4] + 0.5f;
            o[i] = uchar(v <= 0.0f ? 0.0f : v >= 255.0f ? 255.0f : v);
        }
        const uchar* s = in.constScanLine(y);
        for (int x = 0; x < w; ++x)
            o[x * 4 + 3] = s[x * 4 + 3];
    });
    return out;
}

QImage emboss(const QImage& in, float i, int width)
{
    // Weights rise from top-left to bottom-right around a centre of 1; at i = 1 the kernel is
    // whole with magnitude 9, so it runs on integers.
    const float k[3][3] = {{-2 * i, -i, 0}, {-i, 1, i}, {0, i, 2 * i}};
    return convolution3x3(in, k, width);
}

namespace {
// The cells of pixellate and polka dot: square cells `fractionalWidth` of the width wide.
struct Cells {
    // Cell side in pixels, taken from the width alone and used on both axes, so cells are square.
    float cell;
    int w, h;
    int centre(int v, int limit) const
    {
        // Finds the start of the cell holding v and returns its middle pixel, clamped to the
        // picture. With cell 32, v = 40 lies in the cell from 32 and maps to 48.
        const float start = std::floor((v + 0.5f) / cell) * cell;
        return std::clamp(int(std::floor(start + cell * 0.5f)), 0, limit - 1);
    }
    // Unclamped float centre of the cell; polka dot measures each pixel's distance from it.
    float centreF(int v) const { return std::floor((v + 0.5f) / cell) * cell + cell * 0.5f; }
};
} // namespace

QImage pixellate(const QImage& src, float fw, int width)
{
    const QImage in = prepared(src);
    const int w = in.width(), h = in.height();
    QImage out(in.size(), in.format());
    // The cell is fw of the width but at least one pixel: 0.05 on a 640-wide frame gives 32-pixel
    // cells.
    const Cells cells{std::max(1.0f, fw * w), w, h};
    std::vector<int> cx(static_cast<size_t>(w));
    for (int x = 0; x < w; ++x)
        cx[size_t(x)] = cells.centre(x, w);
    forRows(h, width, [&](int y) {
        const uint32_t* s = row(in, cells.centre(y, h));
        uint32_t* d = row(out, y);
        for (int x = 0; x < w; ++x)
            d[x] = s[cx[size_t(x)]];
    });
    return out;
}

QImage polkaDot(const QImage& src, float fw, float dotScaling, int width)
{
    const QImage in = prepared(src);
    const int w = in.width(), h = in.height();
    QImage out(in.size(), in.format());
    const Cells cells{std::max(1.0f, fw * w), w, h};
    // The dot's radius is half the cell times dotScaling; 0.9 leaves a gap between neighbouring
    // dots.
    const float radius = cells.cell * 0.5f * dotScaling;
    forRows(h, width, [&](int y) {
        const uint32_t* s = row(in, cells.centre(y, h));
        uint32_t* d = row(out, y);
        const float dy = (y + 0.5f) - cells.centreF(y);
        for (int x = 0; x < w; ++x) {
            const float dx = (x + 0.5f) - cells.centreF(x);
            const uint32_t p = s[cells.centre(x, w)];
            // A pixel within the radius takes the colour of its cell's centre; any other pixel
            // becomes black with its alpha kept.
            d[x] = std::sqrt(dx * dx + dy * dy) <= radius ? p : (p & 0xff000000u);
        }
    });
    return out;
}

// Runs the filter for an index with its fixed settings. The Normal index, or any unknown one,
// returns the input itself, not a prepared copy.
QImage applyFilter(int index, const QImage& in, int width)
{
    switch (index) {
    case FilterSketch: return sketch(in, 1.0f, width);
    case FilterColorInvert: return colorInvert(in, width);
    case FilterSmoothToon: return smoothToon(in, width);
    case FilterLookupA: return lookup(in, lookupImage(LookupTable::A), 1.0f, width);
    case FilterLookupB: return lookup(in, lookupImage(LookupTable::B), 1.0f, width);
    case FilterSoftElegance: return softElegance(in, width);
    case FilterSepia: return sepia(in, width);
    case FilterGrayscale: return grayscale(in, width);
    case FilterEmboss: return emboss(in, 1.0f, width);
    case FilterPixellate: return pixellate(in, 0.05f, width);
    case FilterPolkaDot: return polkaDot(in, 0.05f, 0.9f, width);
    default: return in;
    }
}

// Builds a table in the layout lookup() expects. Square q sits at column q % 8 and row q / 8 of
// the grid; inside it x gives red and y gives green, and q gives blue, each on a scale of 63. The
// Identity table leaves each colour as its own grid level.
QImage makeLookupImage(LookupTable which)
{
    QImage img(512, 512, QImage::Format_RGB32);
    for (int q = 0; q < 64; ++q) {
        const int qx = (q % 8) * 64, qy = (q / 8) * 64;
        for (int gy = 0; gy < 64; ++gy) {
            uint32_t* d = reinterpret_cast<uint32_t*>(img.scanLine(qy + gy)) + qx;
            for (int rx = 0; rx < 64; ++rx) {
                float r = rx / 63.0f, g = gy / 63.0f, b = q / 63.0f;
                const float l = 0.2125f * r + 0.7154f * g + 0.0721f * b;
                switch (which) {
                case LookupTable::Identity: break;
                case LookupTable::A:   // warm: reds up, blues down, a little contrast
                    r = 1.08f * r + 0.03f;
                    b = 0.88f * b;
                    g = 0.5f + 1.06f * (g - 0.5f);
                    break;
                case LookupTable::B:   // cool and faded: blues up, blacks lifted
                    r = 0.06f + 0.90f * r;
                    g = 0.05f + 0.93f * g;
                    b = 0.10f + 0.95f * b;
                    break;
                case LookupTable::C:   // softened: saturation down towards the luminance
                    r = l + 0.8f * (r - l) + 0.02f;
                    g = l + 0.8f * (g - l) + 0.02f;
                    b = l + 0.8f * (b - l) + 0.03f;
                    break;
                case LookupTable::D:   // gentle rose and a soft shoulder in the highlights
                    r = std::pow(r, 0.92f) + 0.02f;
                    g = std::pow(g, 0.97f);
                    b = std::pow(b, 0.95f) + 0.01f;
                    break;
                }
                // Each adjusted value is clamped to 0..1 before conversion, so every table entry
                // is opaque and in range.
                d[rx] = pack(255, to8(std::clamp(r, 0.0f, 1.0f)), to8(std::clamp(g, 0.0f, 1.0f)),
                             to8(std::clamp(b, 0.0f, 1.0f)));
            }
        }
    }
    return img;
}

// All five tables are built on the first call, once, even with concurrent callers
// (std::call_once). The returned reference points into a function static and stays valid while the
// program's statics live.
const QImage& lookupImage(LookupTable which)
{
    static std::once_flag once;
    static std::array<QImage, 5> tables;
    std::call_once(once, [] {
        for (int i = 0; i < 5; ++i)
            tables[size_t(i)] = makeLookupImage(LookupTable(i));
    });
    return tables[size_t(which)];
}

} // namespace cap
