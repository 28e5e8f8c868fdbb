#pragma once
#include "platform/foundation/WorkPool.h"

#include <QImage>

#include <algorithm>
#include <atomic>
#include <optional>

// The page recording's frames on their way from the GUI tick to the writer. push never
// waits: when the queue is full the new frame is dropped and its time is given to the last
// queued frame, so the video's clock still follows the wall clock. pop waits for a frame
// or for close(), after which it drains what is left and then answers nothing.
class PageFrameQueue {
public:
    struct Frame {
        QImage image;
        double seconds = 0;
    };
    explicit PageFrameQueue(size_t limit) : frames_(limit) {}

    // One producer (the GUI tick).
    void push(QImage image, double seconds)
    {
        Frame frame{std::move(image), seconds};
        bool queued = frames_.tryPush(frame);
        if (!queued) {
            if (frames_.withBack([&](Frame& last) { last.seconds += seconds; })) {
                ++dropped_;
                return;
            }
            queued = frames_.tryPush(std::move(frame));   // drained since: room again
        }
        if (queued)
            maxQueued_ = std::max(maxQueued_.load(), frames_.size());
    }
    std::optional<Frame> pop() { return frames_.pop(); }
    void close() { frames_.close(); }
    size_t maxQueued() const { return maxQueued_.load(); }
    size_t dropped() const { return dropped_.load(); }

private:
    fnd::BoundedQueue<Frame> frames_;
    std::atomic<size_t> maxQueued_{0}, dropped_{0};
};
