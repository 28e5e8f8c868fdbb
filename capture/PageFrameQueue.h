#pragma once
#include <QImage>

#include <condition_variable>
#include <deque>
#include <mutex>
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
    explicit PageFrameQueue(size_t limit) : limit_(limit) {}

    void push(QImage image, double seconds)
    {
        {
            std::lock_guard lk(m_);
            if (frames_.size() >= limit_ && !frames_.empty()) {
                frames_.back().seconds += seconds;
                ++dropped_;
            } else {
                frames_.push_back({std::move(image), seconds});
                maxQueued_ = std::max(maxQueued_, frames_.size());
            }
        }
        cv_.notify_one();
    }
    std::optional<Frame> pop()
    {
        std::unique_lock lk(m_);
        cv_.wait(lk, [this] { return !frames_.empty() || closed_; });
        if (frames_.empty())
            return std::nullopt;
        Frame f = std::move(frames_.front());
        frames_.pop_front();
        return f;
    }
    void close()
    {
        {
            std::lock_guard lk(m_);
            closed_ = true;
        }
        cv_.notify_all();
    }
    size_t maxQueued() const
    {
        std::lock_guard lk(m_);
        return maxQueued_;
    }
    size_t dropped() const
    {
        std::lock_guard lk(m_);
        return dropped_;
    }

private:
    const size_t limit_;
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::deque<Frame> frames_;
    bool closed_ = false;
    size_t maxQueued_ = 0, dropped_ = 0;
};
