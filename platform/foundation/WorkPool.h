#pragma once
#include "platform/foundation/Job.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace fnd {

// One bounded pool for CPU work, sized to the machine. Tasks never start threads of their
// own; work that fans out uses parallelFor, which runs on the caller plus idle pool
// workers, so a pool task may call it without deadlock or extra threads.
class WorkPool {
public:
    explicit WorkPool(int size);
    ~WorkPool();   // runs what is queued, then stops
    WorkPool(const WorkPool&) = delete;
    WorkPool& operator=(const WorkPool&) = delete;

    // The shared CPU pool (QThread::idealThreadCount() workers).
    static WorkPool& shared();

    void async(std::function<void()> task);
    int size() const { return int(workers_.size()); }
    // Tasks queued or running.
    size_t pending() const;
    void waitUntilIdle();
    // True on one of this pool's workers.
    bool isWorkerThread() const;

private:
    void loop();
    mutable std::mutex m_;
    std::condition_variable cv_, idle_;
    std::deque<std::function<void()>> q_;
    size_t running_ = 0;
    bool stop_ = false;
    std::vector<std::thread> workers_;
};

// Calls body(i) for i in [0, count) on the calling thread and at most `width` - 1 pool
// workers (0: the pool's size). Stops handing out indices once the token is cancelled;
// returns false when cancelled.
bool parallelFor(size_t count, const std::function<void(size_t)>& body, const CancelToken& token = {},
                 int width = 0, WorkPool& pool = WorkPool::shared());

// Work an owner hands to the pool but may do itself. start() queues the body and waits
// until a worker has begun it, or, when the pool has more queued than it has workers,
// takes it back: then it returns false and the body is the owner's to run. end() keeps a
// worker from beginning it later and waits until one that began it has returned; the
// destructor ends it too, so a body may use the owner's locals.
class SideTask {
public:
    SideTask() = default;
    ~SideTask() { end(); }
    SideTask(const SideTask&) = delete;
    SideTask& operator=(const SideTask&) = delete;

    bool start(std::function<void()> body, WorkPool& pool = WorkPool::shared());
    void end();

private:
    struct State {
        std::atomic<int> state{0};   // 0 waiting, 1 running, 2 taken back, 3 ended
        std::mutex m;
        std::condition_variable ended;
    };
    std::shared_ptr<State> s_ = std::make_shared<State>();
};

// A bounded queue between producers and consumers: push blocks while full, pop blocks while
// empty. close() lets consumers drain what is queued and then end; cancel() drops what is
// queued and wakes everyone at once.
template <typename T>
class BoundedQueue {
public:
    explicit BoundedQueue(size_t capacity) : capacity_(capacity ? capacity : 1) {}

    // False when the queue was closed or cancelled (the item is dropped).
    bool push(T item)
    {
        std::unique_lock lk(m_);
        notFull_.wait(lk, [&] { return closed_ || q_.size() < capacity_; });
        if (closed_)
            return false;
        q_.push_back(std::move(item));
        notEmpty_.notify_one();
        return true;
    }
    // Like push, but never waits: false when full.
    bool tryPush(T item)
    {
        std::lock_guard lk(m_);
        if (closed_ || q_.size() >= capacity_)
            return false;
        q_.push_back(std::move(item));
        notEmpty_.notify_one();
        return true;
    }
    // Empty once the queue is closed and drained, or cancelled.
    std::optional<T> pop()
    {
        std::unique_lock lk(m_);
        notEmpty_.wait(lk, [&] { return closed_ || !q_.empty(); });
        if (q_.empty())
            return std::nullopt;
        T item = std::move(q_.front());
        q_.pop_front();
        notFull_.notify_one();
        return item;
    }
    // Like pop, but never waits: empty when nothing is queued.
    std::optional<T> tryPop()
    {
        std::lock_guard lk(m_);
        if (q_.empty())
            return std::nullopt;
        T item = std::move(q_.front());
        q_.pop_front();
        notFull_.notify_one();
        return item;
    }
    void close()
    {
        std::lock_guard lk(m_);
        closed_ = true;
        notEmpty_.notify_all();
        notFull_.notify_all();
    }
    void cancel()
    {
        std::lock_guard lk(m_);
        closed_ = true;
        q_.clear();
        notEmpty_.notify_all();
        notFull_.notify_all();
    }
    size_t size() const
    {
        std::lock_guard lk(m_);
        return q_.size();
    }
    // The last queued item, under the lock (for merging into it); false when empty.
    template <typename F>
    bool withBack(F&& f)
    {
        std::lock_guard lk(m_);
        if (q_.empty())
            return false;
        f(q_.back());
        return true;
    }

private:
    mutable std::mutex m_;
    std::condition_variable notFull_, notEmpty_;
    std::deque<T> q_;
    size_t capacity_;
    bool closed_ = false;
};

} // namespace fnd
