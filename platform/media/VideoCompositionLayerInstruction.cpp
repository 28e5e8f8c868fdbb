/*
 * Keeps one list of steps per property, sorted by start. The setters add steps through insertStep,
 * and the queries take the last step starting at or before t through stepFor. valueOf then
 * interpolates that step's ramp, or holds its end value.
 */
#include "platform/media/VideoCompositionLayerInstruction.h"
#include "platform/media/CompositionTrack.h"

#include <algorithm>

namespace media {

VideoCompositionLayerInstruction VideoCompositionLayerInstruction::forTrack(const CompositionTrack* track)
{
    // A null track gives layer id 0.
    return VideoCompositionLayerInstruction(track ? track->trackID() : 0);
}

template <typename V>
void VideoCompositionLayerInstruction::insertStep(std::vector<Step<V>>& steps, Step<V> s)
{
    // A later setting at the same start replaces the earlier one.
    for (auto& e : steps)
        if (e.range.start() == s.range.start()) {
            e = s;
            return;
        }
    // upper_bound keeps the list in ascending start order, which stepFor depends on to stop early.
    auto it = std::upper_bound(steps.begin(), steps.end(), s,
                               [](const Step<V>& a, const Step<V>& b) { return a.range.start() < b.range.start(); });
    steps.insert(it, s);
}

template <typename V>
const VideoCompositionLayerInstruction::Step<V>* VideoCompositionLayerInstruction::stepFor(const std::vector<Step<V>>& steps, const Time& t)
{
    const Step<V>* found = nullptr;
    // The loop leaves found at the last step with start <= t, so a time before the first step gets
    // null and the query falls back to its default.
    for (auto& s : steps) {
        if (s.range.start() <= t)
            found = &s;
        else
            break;
    }
    return found;
}

template <typename V>
static V valueOf(const V& from, const V& to, const TimeRange& r, const Time& t, V (*lerp)(const V&, const V&, double))
{
    // A zero-duration setting, or a time at or past a ramp's end, gives the end value; this is how
    // a value holds until the next step.
    if (r.duration() <= Time::zero() || t >= r.end())
        return to;
    // Example: a ramp from 0 to 1 over [1s,3s) at t = 2s gives f = 1/2 = 0.5, so the value is 0.5.
    double f = (t - r.start()).seconds() / r.duration().seconds();
    return lerp(from, to, std::clamp(f, 0.0, 1.0));
}

// Copies a step's ramp into whichever outputs were asked for; false with no step.
template <typename S, typename V>
static bool copyRamp(const S* s, V* from, V* to, TimeRange* range)
{
    if (!s)
        return false;
    if (from)
        *from = s->from;
    if (to)
        *to = s->to;
    if (range)
        *range = s->range;
    return true;
}

static float lerpF(const float& a, const float& b, double f) { return float(a + (b - a) * f); }
static AffineTransform lerpT(const AffineTransform& a, const AffineTransform& b, double f) { return AffineTransform::lerp(a, b, f); }

void VideoCompositionLayerInstruction::setTransform(const AffineTransform& t, const Time& at)
{
    // A setting is stored as a zero-duration step with equal ends, so valueOf returns it at once.
    insertStep(transforms_, Step<AffineTransform>{TimeRange(at, Time::zero()), t, t});
}

void VideoCompositionLayerInstruction::setTransformRamp(const AffineTransform& from, const AffineTransform& to, const TimeRange& range)
{
    insertStep(transforms_, Step<AffineTransform>{range, from, to});
}

void VideoCompositionLayerInstruction::setOpacity(float opacity, const Time& at)
{
    insertStep(opacities_, Step<float>{TimeRange(at, Time::zero()), opacity, opacity});
}

void VideoCompositionLayerInstruction::setOpacityRamp(float from, float to, const TimeRange& range)
{
    insertStep(opacities_, Step<float>{range, from, to});
}

AffineTransform VideoCompositionLayerInstruction::transformAt(const Time& t) const
{
    auto* s = stepFor(transforms_, t);
    return s ? valueOf<AffineTransform>(s->from, s->to, s->range, t, lerpT) : AffineTransform::identity();
}

float VideoCompositionLayerInstruction::opacityAt(const Time& t) const
{
    auto* s = stepFor(opacities_, t);
    return s ? valueOf<float>(s->from, s->to, s->range, t, lerpF) : 1.0f;
}

// This returns the step in force even when t lies past that ramp's end; it is false only before
// the first step.
bool VideoCompositionLayerInstruction::transformRampFor(const Time& t, AffineTransform* from, AffineTransform* to, TimeRange* range) const
{
    return copyRamp(stepFor(transforms_, t), from, to, range);
}

bool VideoCompositionLayerInstruction::opacityRampFor(const Time& t, float* from, float* to, TimeRange* range) const
{
    return copyRamp(stepFor(opacities_, t), from, to, range);
}

} // namespace media
