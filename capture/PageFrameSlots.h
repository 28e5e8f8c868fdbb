#pragma once
#include <QtGlobal>

#include <algorithm>

// The page recording's pictures stand on a grid of 1/32 s slots of the recording's own
// clock. A picture takes the slot its tick was meant for (the one after the last taken),
// or the later slot its capture moment has already reached when the tick came late; it
// lasts whole slots up to the next picture. So the timer's jitter and the snapshot's own
// time never reach the stamps, no slot holds two pictures, and the video still lasts as
// long as the wall clock ran.
class PageFrameSlots {
public:
    static constexpr qint64 kSlotNs = 31'250'000;   // 1/32 s

    struct Take {
        qint64 slot = 0;       // index on the recording's clock
        qint64 length = 1;     // the picture's duration in slots (1 for the first)
        qint64 offsetNs = 0;   // capture moment minus the slot's start (negative: early)
    };

    // nowNs: the recording's clock at the capture, read before the picture is taken.
    Take take(qint64 nowNs)
    {
        const qint64 reached = nowNs > 0 ? nowNs / kSlotNs : 0;
        const qint64 slot = std::max(last_ + 1, reached);
        const Take t{slot, last_ < 0 ? 1 : slot - last_, nowNs - slot * kSlotNs};
        last_ = slot;
        return t;
    }
    // A picture at nowNs would have a slot of its own (the moment has passed the last
    // taken slot).
    bool isFree(qint64 nowNs) const { return last_ < 0 || nowNs / kSlotNs > last_; }
    qint64 lastSlot() const { return last_; }
    // When the next tick is due: the start of the slot after the last taken.
    qint64 nextStartNs() const { return (last_ + 1) * kSlotNs; }
    // How long the last picture stays on after its stamp when the recording stops at
    // stopNs, so the video ends at the stop (at least 1 ms, so it shows at all).
    qint64 tailNs(qint64 stopNs) const { return std::max<qint64>(stopNs - last_ * kSlotNs, 1'000'000); }

private:
    qint64 last_ = -1;
};
