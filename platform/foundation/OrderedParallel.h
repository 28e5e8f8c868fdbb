#pragma once
#include "platform/foundation/Job.h"
#include "platform/foundation/WorkPool.h"

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace fnd {

// Items made in parallel and taken in order: make(i) runs for i in [0, count) on the
// calling thread and at most `width` - 1 pool workers (0: the pool's size); take(i, value)
// runs on the calling thread only, one item at a time, in index order. At most `width`
// items are made ahead of the one being taken, so memory stays bounded however slow one
// item is. Stops making and taking once the token is cancelled or a take returns false
// (made items not yet taken are dropped); returns false then. As parallelFor, a pool task
// may call it: helpers that never started are not waited for.
template <typename T>
bool parallelMapInOrder(size_t count, const std::function<T(size_t)>& make,
                        const std::function<bool(size_t, T&)>& take, const CancelToken& token = {},
                        int width = 0, WorkPool& pool = WorkPool::shared())
{
    if (count == 0)
        return !token.isCancelled();
    const size_t threads = std::min<size_t>(count, size_t(width > 0 ? width : pool.size()));
    struct Shared {
        std::mutex m;
        std::condition_variable changed;
        std::vector<std::optional<T>> held;   // item i waits in slot i % window
        size_t window = 1;
        size_t issued = 0;   // items handed out to be made
        size_t taken = 0;    // items handed to take (or to be handed, for the one at hand)
        bool stop = false;   // cancelled, refused, or the caller has left
        int active = 0;      // helpers that started
        const std::function<T(size_t)>* make = nullptr;   // valid while a helper is active
        CancelToken token;
        bool ended() const { return stop || token.isCancelled(); }
        bool canIssue() const { return issued < held.size() + taken && issued < total; }
        size_t total = 0;
        // Makes one item if there is one to make; the lock is held on entry and on return.
        bool makeOne(std::unique_lock<std::mutex>& lk)
        {
            if (ended() || !canIssue())
                return false;
            const size_t i = issued++;
            lk.unlock();
            T value = (*make)(i);
            lk.lock();
            held[i % window] = std::move(value);
            changed.notify_all();
            return true;
        }
    };
    auto shared = std::make_shared<Shared>();
    shared->window = threads;
    shared->held.resize(threads);
    shared->total = count;
    shared->make = &make;
    shared->token = token;
    CancelToken::Registration wake = token.onCancel([shared] {
        std::lock_guard lk(shared->m);
        shared->changed.notify_all();
    });

    for (size_t h = 1; h < threads; ++h) {
        pool.async([shared] {
            std::unique_lock lk(shared->m);
            if (shared->stop)
                return;
            ++shared->active;
            for (;;) {
                shared->changed.wait(lk, [&] { return shared->ended() || shared->canIssue()
                                                      || shared->issued == shared->total; });
                if (!shared->makeOne(lk))
                    break;
            }
            if (--shared->active == 0)
                shared->changed.notify_all();
        });
    }

    bool completed = false;
    {
        std::unique_lock lk(shared->m);
        for (;;) {
            if (shared->ended())
                break;
            if (shared->taken == count) {
                completed = true;
                break;
            }
            std::optional<T>& slot = shared->held[shared->taken % shared->window];
            if (slot) {
                // Taken before the take runs, so the helpers go on making into the freed slot.
                T value = std::move(*slot);
                slot.reset();
                const size_t i = shared->taken++;
                shared->changed.notify_all();
                lk.unlock();
                const bool go = take(i, value);
                lk.lock();
                if (!go) {
                    shared->stop = true;
                    break;
                }
                continue;
            }
            // The next item is a helper's: make a later one meanwhile, or wait for it.
            if (!shared->makeOne(lk))
                shared->changed.wait(lk);
        }
        shared->stop = true;   // late helpers return at once
        shared->changed.notify_all();
        shared->changed.wait(lk, [&] { return shared->active == 0; });
        for (auto& s : shared->held)
            s.reset();
    }
    return completed;
}

} // namespace fnd
