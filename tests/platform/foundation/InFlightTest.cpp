#include "platform/foundation/InFlight.h"
#include "platform/foundation/WorkPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

// wait() returns only once every piece has ended: a piece ends when the last copy of its
// ticket is released or gone, on whatever thread, even after the InFlight itself.
TEST(InFlight, WaitReturnsOnceTheLastCopyOfEveryTicketIsGone)
{
    fnd::InFlight inFlight;
    fnd::InFlight::Ticket a = inFlight.enter();
    fnd::InFlight::Ticket b = inFlight.enter();
    fnd::InFlight::Ticket copyOfB = b;
    EXPECT_EQ(inFlight.count(), 2u);
    std::atomic_bool allReleased{false};
    std::thread waiter([&] {
        inFlight.wait();
        EXPECT_TRUE(allReleased.load());
    });
    a.release();
    a.release();   // a second release of one copy ends nothing more
    b.release();
    EXPECT_EQ(inFlight.count(), 1u);   // its copy still holds b
    allReleased = true;
    copyOfB.release();
    waiter.join();
    EXPECT_EQ(inFlight.count(), 0u);

    // Pool tasks that capture their ticket: it goes with the task, after its body.
    std::atomic<int> ran{0};
    for (int i = 0; i < 8; ++i)
        fnd::WorkPool::shared().async([ticket = inFlight.enter(), &ran] { ++ran; });
    inFlight.wait();
    EXPECT_EQ(ran.load(), 8);

    fnd::InFlight::Ticket late;
    {
        fnd::InFlight gone;
        late = gone.enter();
    }
    late.release();
}
