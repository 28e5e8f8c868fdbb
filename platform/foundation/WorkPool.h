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
    // Queues the task only when a worker is free to begin it at once (ahead of anything
    // queued later); false, and nothing queued, when every worker is taken.
    bool asyncIfFree(std::function<void()> task);
    int size() const { return int(workers_.size()); }
    // Tasks queued or running.
    size_t pending() const;
    void waitUntilIdle();
    // False when the pool was still busy after `ms` milliseconds.
    bool waitUntilIdleFor(int ms);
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

// Work an owner hands to the pool but may do itself. start() gives the body to a worker
// that is free to begin it at once; when none is, it returns false and the body is the
// owner's to run (so nothing waits for a worker that other tasks hold). end() keeps a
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
        bool handedOver = false;      // a free worker took it: it runs, and end() waits for it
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
    // Like push, but gives up (false) once the token is cancelled.
    bool push(T item, const CancelToken& token)
    {
        auto wake = wakeOn(token);
        std::unique_lock lk(m_);
        notFull_.wait(lk, [&] { return closed_ || q_.size() < capacity_ || token.isCancelled(); });
        if (closed_ || token.isCancelled())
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
        return takeLocked();
    }
    // Like pop, but also empty, at once, when the token is cancelled (the queue keeps what
    // it holds).
    std::optional<T> pop(const CancelToken& token)
    {
        auto wake = wakeOn(token);
        std::unique_lock lk(m_);
        notEmpty_.wait(lk, [&] { return closed_ || !q_.empty() || token.isCancelled(); });
        if (token.isCancelled())
            return std::nullopt;
        return takeLocked();
    }
    // Like pop, but never waits: empty when nothing is queued.
    std::optional<T> tryPop()
    {
        std::lock_guard lk(m_);
        return takeLocked();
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
    std::optional<T> takeLocked()
    {
        if (q_.empty())
            return std::nullopt;
        T item = std::move(q_.front());
        q_.pop_front();
        notFull_.notify_one();
        return item;
    }
    CancelToken::Registration wakeOn(const CancelToken& token)
    {
        return token.onCancel([this] {
            std::lock_guard lk(m_);
            notEmpty_.notify_all();
            notFull_.notify_all();
        });
    }

    mutable std::mutex m_;
    std::condition_variable notFull_, notEmpty_;
    std::deque<T> q_;
    size_t capacity_;
    bool closed_ = false;
};

} // namespace fnd
