/*
 * Runs CPU tasks on a fixed set of threads that pull std::function objects from one mutex-guarded
 * deque. running_ counts tasks taken but not finished, so pending(), asyncIfFree() and the idle
 * waits share one view of what is busy. Each worker records its pool in a thread_local, which
 * isWorkerThread() compares. parallelFor hands out indices from a shared atomic counter to the
 * caller and helper tasks. SideTask queues its body with asyncIfFree, and a compare-exchange on a
 * shared state decides whether a worker or the owner runs it.
 */
#include "platform/foundation/WorkPool.h"

#include <QThread>

#include <algorithm>
#include <chrono>

namespace fnd {

namespace {
thread_local const WorkPool* t_pool = nullptr;
}

WorkPool::WorkPool(int size)
{
    // A size of 0 or below still gets one worker, so queued tasks always run.
    size = std::max(1, size);
    workers_.reserve(size_t(size));
    for (int i = 0; i < size; ++i)
        workers_.emplace_back([this] {
            t_pool = this;
            loop();
        });
}

WorkPool::~WorkPool()
{
    {
        std::lock_guard lk(m_);
        // Set under the lock so a worker between its predicate check and its wait cannot miss the
        // wake-up.
        stop_ = true;
    }
    cv_.notify_all();
    for (auto& t : workers_)
        t.join();
}

WorkPool& WorkPool::shared()
{
    // Lives for the whole process: workers must outlive every static that queues work.
    static WorkPool* pool = new WorkPool(std::max(2, QThread::idealThreadCount()));
    return *pool;
}

void WorkPool::async(std::function<void()> task)
{
    {
        std::lock_guard lk(m_);
        q_.push_back(std::move(task));
    }
    cv_.notify_one();
}

bool WorkPool::asyncIfFree(std::function<void()> task)
{
    {
        std::lock_guard lk(m_);
        // Workers not running a task take what is queued from the front: one more task than
        // is queued still finds a free worker.
        if (running_ + q_.size() >= workers_.size())
            return false;
        // Queued at the front so a free worker takes it next; with 4 workers, 2 running and 1
        // queued, 3 < 4 and the task is accepted.
        q_.push_front(std::move(task));
    }
    cv_.notify_one();
    return true;
}

size_t WorkPool::pending() const
{
    std::lock_guard lk(m_);
    return q_.size() + running_;
}

void WorkPool::waitUntilIdle()
{
    std::unique_lock lk(m_);
    idle_.wait(lk, [&] { return q_.empty() && running_ == 0; });
}

bool WorkPool::waitUntilIdleFor(int ms)
{
    std::unique_lock lk(m_);
    return idle_.wait_for(lk, std::chrono::milliseconds(ms), [&] { return q_.empty() && running_ == 0; });
}

bool WorkPool::isWorkerThread() const { return t_pool == this; }

void WorkPool::loop()
{
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lk(m_);
            // On stop the worker keeps taking tasks until the queue is empty, so the destructor
            // runs everything already queued before the joins return.
            cv_.wait(lk, [&] { return stop_ || !q_.empty(); });
            if (q_.empty())
                return;
            task = std::move(q_.front());
            q_.pop_front();
            ++running_;
        }
        task();
        // The task and its captures are destroyed before running_ drops, so anyone woken by idle_
        // never sees captured state still alive.
        task = nullptr;
        {
            std::lock_guard lk(m_);
            --running_;
            if (q_.empty() && running_ == 0)
                idle_.notify_all();
        }
    }
}

bool parallelFor(size_t count, const std::function<void(size_t)>& body, const CancelToken& token, int width,
                 WorkPool& pool)
{
    // With nothing to do the result still reports a cancellation made beforehand.
    if (count == 0)
        return !token.isCancelled();
    struct Shared {
        std::atomic<size_t> next{0};
        std::atomic<int> active{0};
        std::mutex m;
        std::condition_variable done;
    };
    auto shared = std::make_shared<Shared>();
    auto drain = [shared, count, &body, token] {
        for (;;) {
            if (token.isCancelled())
                return;
            // fetch_add gives each index to exactly one thread.
            const size_t i = shared->next.fetch_add(1);
            if (i >= count)
                return;
            body(i);
        }
    };
    // Helpers beyond the caller: count 3 with width 0 on an 8-worker pool gives min(3, 8) - 1 = 2;
    // count 1 gives none.
    const int helpers = int(std::min<size_t>(count, size_t(width > 0 ? width : pool.size()))) - 1;
    // Helpers that have not started when the caller finishes just find nothing to do; the
    // caller waits only for helpers that did start, so nested use never deadlocks.
    for (int h = 0; h < helpers; ++h) {
        pool.async([shared, drain] {
            {
                std::lock_guard lk(shared->m);
                // Checked under shared->m, the same mutex the caller holds while storing the
                // sentinel, so each helper either counts itself active before that store or sees
                // the sentinel and returns.
                if (shared->next.load() >= SIZE_MAX / 2)
                    return;
                ++shared->active;
            }
            drain();
            std::lock_guard lk(shared->m);
            if (--shared->active == 0)
                shared->done.notify_all();
        });
    }
    drain();
    std::unique_lock lk(shared->m);
    shared->next.store(SIZE_MAX / 2 + count);   // late helpers return at once
    shared->done.wait(lk, [&] { return shared->active.load() == 0; });
    return !token.isCancelled();
}

bool SideTask::start(std::function<void()> body, WorkPool& pool)
{
    // The body runs on a worker only if its compare-exchange of state from 0 to 1 succeeds;
    // handedOver records whether asyncIfFree queued it.
    s_->handedOver = pool.asyncIfFree([s = s_, body = std::move(body)] {
        int waiting = 0;
        if (!s->state.compare_exchange_strong(waiting, 1))
            return;
        body();
        std::lock_guard lk(s->m);
        // Set under the mutex so end(), waiting under it, cannot miss the change to 3.
        s->state = 3;
        s->ended.notify_all();
    });
    return s_->handedOver;
}

void SideTask::end()
{
    std::unique_lock lk(s_->m);
    if (s_->handedOver) {
        // A queued body will run, so end() waits for it to finish.
        s_->ended.wait(lk, [&] { return s_->state.load() == 3; });
        return;
    }
    int waiting = 0;
    // Moving 0 to 2 stops a worker from beginning later; if a worker already moved it to 1, the
    // wait below lasts until that body finishes.
    s_->state.compare_exchange_strong(waiting, 2);
    s_->ended.wait(lk, [&] { return s_->state.load() != 1; });
}

} // namespace fnd
