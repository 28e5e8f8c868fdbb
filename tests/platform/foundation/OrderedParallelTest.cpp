#include "platform/foundation/OrderedParallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Waits for pred, yielding, for at most `limit`; true when it held.
template <typename F>
bool waitFor(F pred, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::yield();
    }
    return true;
}

} // namespace

// Items made out of order on several threads are taken in order on the caller, and no more
// than `width` of them are ever made ahead of the one being taken, however slow one is.
TEST(ParallelMapInOrder, TakesInOrderOnTheCallerWithBoundedLookahead)
{
    for (int width : {1, 2, 5}) {
        SCOPED_TRACE(width);
        fnd::WorkPool pool(width > 1 ? width - 1 : 1);
        constexpr size_t kCount = 60;
        std::atomic<int> makesStarted{0}, takesStarted{0}, peakAhead{0};
        std::vector<std::atomic<int>> made(kCount);
        std::atomic_bool oneMadeWhileZeroWas{false};
        std::vector<size_t> order;
        bool allOnCaller = true;
        const auto caller = std::this_thread::get_id();
        const bool finished = fnd::parallelMapInOrder<size_t>(
            kCount,
            [&](size_t i) {
                const int ahead = ++makesStarted - takesStarted.load();
                int p = peakAhead.load();
                while (ahead > p && !peakAhead.compare_exchange_weak(p, ahead)) {}
                if (i == 0 && width > 1) {
                    // Item 1 is made by another thread meanwhile; the rest would run ahead
                    // without a bound (they get a short while to show it).
                    oneMadeWhileZeroWas = waitFor([&] { return made[1].load() > 0; }, 30s);
                    waitFor([&] { return makesStarted.load() > 3 * width; }, 300ms);
                }
                ++made[i];
                return i * 10;
            },
            [&](size_t i, size_t& value) {
                ++takesStarted;
                allOnCaller = allOnCaller && std::this_thread::get_id() == caller;
                EXPECT_EQ(value, i * 10);
                order.push_back(i);
                return true;
            },
            {}, width, pool);
        EXPECT_TRUE(finished);
        ASSERT_EQ(order.size(), kCount);
        for (size_t i = 0; i < kCount; ++i) {
            EXPECT_EQ(order[i], i);
            EXPECT_EQ(made[i].load(), 1) << i;
        }
        EXPECT_TRUE(allOnCaller);
        if (width > 1) {
            EXPECT_TRUE(oneMadeWhileZeroWas);
        }
        // One more than the width: a helper may begin the next item just before the take
        // it made room with counts itself.
        EXPECT_LE(peakAhead.load(), width + 1);
    }
}

// A cancel or a refused take stops both sides: the takes are exactly the items before the
// stop, only the few items already handed out are made after it, and the call says so.
TEST(ParallelMapInOrder, StopsOnCancelOrRefusal)
{
    constexpr size_t kCount = 1000, kStopAt = 10;
    constexpr int kWidth = 4;
    for (bool cancel : {true, false}) {
        SCOPED_TRACE(cancel ? "cancel" : "refusal");
        fnd::CancelToken token;
        std::atomic<size_t> highestMade{0};
        std::vector<size_t> taken;
        const bool finished = fnd::parallelMapInOrder<int>(
            kCount,
            [&](size_t i) {
                size_t h = highestMade.load();
                while (i > h && !highestMade.compare_exchange_weak(h, i)) {}
                return int(i);
            },
            [&](size_t i, int&) {
                taken.push_back(i);
                if (i == kStopAt) {
                    if (!cancel)
                        return false;
                    token.cancel();
                }
                return true;
            },
            token, kWidth);
        EXPECT_FALSE(finished);
        ASSERT_EQ(taken.size(), kStopAt + 1);
        EXPECT_EQ(taken.back(), kStopAt);
        EXPECT_LE(highestMade.load(), kStopAt + kWidth);
    }
    // Nothing to do, and a token cancelled before the start.
    int calls = 0;
    auto count = [&](size_t) { return ++calls; };
    auto takeAll = [&](size_t, int&) { ++calls; return true; };
    EXPECT_TRUE(fnd::parallelMapInOrder<int>(0, count, takeAll));
    fnd::CancelToken cancelled;
    cancelled.cancel();
    EXPECT_FALSE(fnd::parallelMapInOrder<int>(50, count, takeAll, cancelled));
    EXPECT_EQ(calls, 0);
}

// Pool tasks may fan out in order again: the callers make items themselves, so nothing
// waits for a helper that a busy pool never starts.
TEST(ParallelMapInOrder, NestedInPoolTasksCompletes)
{
    fnd::WorkPool pool(2);
    std::atomic<int> done{0};
    std::mutex m;
    bool ordered = true;
    for (int t = 0; t < 6; ++t)
        pool.async([&] {
            size_t next = 0;
            bool inOrder = true;
            const bool ok = fnd::parallelMapInOrder<size_t>(
                40, [](size_t i) { std::this_thread::sleep_for(100us); return i; },
                [&](size_t i, size_t& v) { inOrder = inOrder && i == next && v == next; ++next; return true; },
                {}, 0, pool);
            std::lock_guard lk(m);
            ordered = ordered && inOrder && ok && next == 40;
            ++done;
        });
    pool.waitUntilIdle();
    EXPECT_EQ(done.load(), 6);
    EXPECT_TRUE(ordered);
}
