/*
 * Maps each transition code to its display name, turns the random code into a drawn one, and
 * describes each code's effect as transform and opacity ramps for the outgoing and incoming
 * layers. The random source can be replaced, and a mutex guards it. applyRamps computes the ramps
 * with rampsFor and writes them onto two layer instructions, composing each transform after that
 * layer's base.
 */
#include "video-maker/Transitions.h"

#include "platform/media/VideoCompositionLayerInstruction.h"

#include <QRandomGenerator>

#include <mutex>

using media::AffineTransform;

namespace Transitions {

namespace {

std::mutex& sourceMutex()
{
    static std::mutex m;
    return m;
}

RandomSource& source()
{
    // Function-local statics are built on first use. The source starts as an empty function, which
    // means "use the system generator".
    static RandomSource s;
    return s;
}

} // namespace

const std::vector<Entry>& table()
{
    // The picker's order: code 0 "Random" first, then 1 to 20, then -1 "None".
    static const std::vector<Entry> entries{
        {0, QStringLiteral("Random")},        {1, QStringLiteral("Fade Zoom In")},
        {2, QStringLiteral("Fade Zoom Out")}, {3, QStringLiteral("Slide Left")},
        {4, QStringLiteral("Slide Right")},   {5, QStringLiteral("Slide Top")},
        {6, QStringLiteral("Slide Bottom")},  {7, QStringLiteral("Push Left")},
        {8, QStringLiteral("Push Right")},    {9, QStringLiteral("Push Top")},
        {10, QStringLiteral("Push Bottom")},  {11, QStringLiteral("Wipe Mix")},
        {12, QStringLiteral("Wipe Top")},     {13, QStringLiteral("Wipe Left")},
        {14, QStringLiteral("Rotate X")},     {15, QStringLiteral("Rotate Y")},
        {16, QStringLiteral("Flip X")},       {17, QStringLiteral("Flip Y")},
        {18, QStringLiteral("Diagonal Fade")}, {19, QStringLiteral("Cross Fade")},
        {20, QStringLiteral("Zoom Corner")},  {-1, QStringLiteral("None")},
    };
    return entries;
}

QString nameForCode(int32_t code)
{
    // Linear search; any code not in the table, not only -1, reads as "None".
    for (const Entry& e : table())
        if (e.code == code)
            return e.name;
    return QStringLiteral("None");
}

void setRandomSource(RandomSource s)
{
    std::lock_guard l(sourceMutex());
    // The swap happens under the same lock that resolve holds while drawing, so a draw uses either
    // the old source or the new one, never a mix.
    source() = std::move(s);
}

int32_t resolve(int32_t code)
{
    if (code != kRandom)
        return code;
    uint32_t r;
    {
        std::lock_guard l(sourceMutex());
        // The custom source is called with the lock held, so it must not call resolve or
        // setRandomSource itself.
        r = source() ? source()() : QRandomGenerator::system()->generate();
    }
    // Maps any draw into 1 to 19, e.g. r = 38 gives 1 and r = 18 gives 19. Random therefore never
    // yields 20 "Zoom Corner", 0 or -1.
    return int32_t(r % 19u) + 1;
}

Ramps rampsFor(int32_t code, const QSizeF& size)
{
    const double w = size.width(), h = size.height();
    const AffineTransform I;
    Ramps r;
    auto out = [&](const AffineTransform& to) {
        r.outTransform = true;
        r.outFrom = I;
        r.outTo = to;
    };
    auto in = [&](const AffineTransform& from) {
        r.inTransform = true;
        r.inFrom = from;
        r.inTo = I;
    };
    // The outgoing layer fades from full opacity down to `to`; the incoming layer, via inFade,
    // always rises from 0 to 1.
    auto outFade = [&](float to) {
        r.outOpacity = true;
        r.outOpacityFrom = 1;
        r.outOpacityTo = to;
    };
    auto inFade = [&] {
        r.inOpacity = true;
        r.inOpacityFrom = 0;
        r.inOpacityTo = 1;
    };
    switch (code) {
    // Each translation keeps the scaled picture centred. For case 1, 0.45·w + 0.1·w/2 = 0.5·w; for
    // case 2, -0.5·w + 2·w/2 = 0.5·w.
    case 1: out({0.1, 0, 0, 0.1, 0.45 * w, 0.45 * h}); outFade(0); break;
    case 2: out({2, 0, 0, 2, -0.5 * w, -0.5 * h}); outFade(0); break;
    // The slides move only the outgoing layer, a full width or height off the render, while it
    // fades, revealing the incoming layer unchanged.
    case 3: out(AffineTransform::translation(-w, 0)); outFade(0); break;
    case 4: out(AffineTransform::translation(w, 0)); outFade(0); break;
    case 5: out(AffineTransform::translation(0, -h)); outFade(0); break;
    case 6: out(AffineTransform::translation(0, h)); outFade(0); break;
    // The pushes move both layers the same way: the incoming layer starts one full width or height
    // on the opposite side and ends at rest.
    case 7: out(AffineTransform::translation(-w, 0)); in(AffineTransform::translation(w, 0)); break;
    case 8: out(AffineTransform::translation(w, 0)); in(AffineTransform::translation(-w, 0)); break;
    case 9: out(AffineTransform::translation(0, -h)); in(AffineTransform::translation(0, h)); break;
    case 10: out(AffineTransform::translation(0, h)); in(AffineTransform::translation(0, -h)); break;
    // A zero scale in one axis flattens the picture along that axis, so each wipe collapses a
    // layer onto an edge.
    case 11: out({1, 0, 0, 0, 0, 0}); outFade(0); in({0, 0, 0, 1, 0, 0}); inFade(); break;
    case 12: out({1, 0, 0, 0, 0, 0}); outFade(0); inFade(); break;
    case 13: out({0, 0, 0, 1, 0, 0}); outFade(0); inFade(); break;
    // Half scale with one axis mirrored, centred again (0.25·w + 0.5·w/2 = 0.5·w, 0.75·h - 0.5·h/2
    // = 0.5·h), fading only down to 0.2.
    case 14: out({0.5, 0, 0, -0.5, 0.25 * w, 0.75 * h}); outFade(0.2f); break;
    case 15: out({-0.5, 0, 0, 0.5, 0.75 * w, 0.25 * h}); outFade(0.2f); break;
    case 16: {
        // A near-zero (0.001) height keeps the line centred: 0.5·0.999·h + 0.001·h/2 = 0.5·h. The
        // outgoing layer closes onto this line and the incoming layer opens from it.
        const AffineTransform line{1, 0, 0, 0.001, 0, 0.5 * 0.999 * h};
        out(line); outFade(0); in(line); inFade();
        break;
    }
    case 17: {
        const AffineTransform line{0.001, 0, 0, 1, 0.5 * 0.999 * w, 0};
        out(line); outFade(0); in(line); inFade();
        break;
    }
    case 18: out({0, 0, 1, 1, 0, 0}); outFade(0); inFade(); break;
    // Only the outgoing layer fades; the incoming layer under it stays at full opacity throughout.
    case 19: outFade(0); break;
    case 20: out({0, 0, 1, 0, 0, 0}); outFade(0); inFade(); break;
    default: break;   // "None" and unknown codes: a plain cut at the overlap's end
    }
    return r;
}

void applyRamps(int32_t code, media::VideoCompositionLayerInstruction& outgoing, const AffineTransform& outgoingBase,
                media::VideoCompositionLayerInstruction& incoming, const AffineTransform& incomingBase,
                const media::TimeRange& range, const QSizeF& size)
{
    const Ramps r = rampsFor(code, size);
    // The base fits the clip into the render; the ramp then moves the fitted picture.
    if (r.outTransform)
        outgoing.setTransformRamp(outgoingBase.concat(r.outFrom), outgoingBase.concat(r.outTo), range);
    else
        outgoing.setTransform(outgoingBase, range.start());
    if (r.inTransform)
        incoming.setTransformRamp(incomingBase.concat(r.inFrom), incomingBase.concat(r.inTo), range);
    else
        incoming.setTransform(incomingBase, range.start());
    // Opacity is touched only for chosen ramps; otherwise this function sets none.
    if (r.outOpacity)
        outgoing.setOpacityRamp(r.outOpacityFrom, r.outOpacityTo, range);
    if (r.inOpacity)
        incoming.setOpacityRamp(r.inOpacityFrom, r.inOpacityTo, range);
}

} // namespace Transitions
