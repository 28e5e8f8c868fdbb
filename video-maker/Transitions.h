#pragma once
#include "platform/media/AffineTransform.h"
#include "platform/media/TimeRange.h"

#include <QSizeF>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

namespace media {
class VideoCompositionLayerInstruction;
}

// The transition that plays in the overlap of two consecutive clips: its code, its name,
// and the transform and opacity ramps it puts on the two layers of the overlap.
namespace Transitions {

constexpr int32_t kRandom = 0;
constexpr int32_t kCrossFade = 19;
constexpr int32_t kLast = 20;
constexpr int32_t kNone = -1;

struct Entry {
    int32_t code;
    QString name;
};

// Every code with its name, in the order the picker lists them ("None" last).
const std::vector<Entry>& table();
// The name of a code; "None" for -1 and every code outside the table.
QString nameForCode(int32_t code);

// Draws a fresh code for "Random": 1 to 19, each about equally likely. The default source
// is the system's; tests set their own (null restores the default). Any thread.
using RandomSource = std::function<uint32_t()>;
void setRandomSource(RandomSource source);
// Code 0 becomes a drawn code; every other code stays as it is.
int32_t resolve(int32_t code);

// Sets the ramps of `code` over `range` on the outgoing (on top) and incoming layers of an
// overlap in a render of `size`. Each layer first gets its base transform (what fits the
// clip into the render); the ramp's transforms apply after it. A layer without a ramp
// stays at its base transform and full opacity.
void applyRamps(int32_t code, media::VideoCompositionLayerInstruction& outgoing,
                const media::AffineTransform& outgoingBase, media::VideoCompositionLayerInstruction& incoming,
                const media::AffineTransform& incomingBase, const media::TimeRange& range, const QSizeF& size);

// The ramps of a code as plain values (what applyRamps sets), for callers that draw them.
struct Ramps {
    bool outTransform = false, outOpacity = false, inTransform = false, inOpacity = false;
    media::AffineTransform outFrom, outTo, inFrom, inTo;
    float outOpacityFrom = 1, outOpacityTo = 1, inOpacityFrom = 1, inOpacityTo = 1;
};
Ramps rampsFor(int32_t code, const QSizeF& size);

} // namespace Transitions
