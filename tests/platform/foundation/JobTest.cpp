#include "platform/foundation/Job.h"
#include "platform/foundation/Queues.h"
#include "platform/foundation/ScratchFile.h"
#include "platform/foundation/WorkPool.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <future>
#include <thread>

using namespace std::chrono_literals;
using testsupport::runUntil;

TEST(Job, ProgressAndEndArriveOnTheMainThreadWithTheLastValue)
{
    std::vector<fnd::JobProgress> seen;
    bool endOnMain = false, progressOnMain = true;
    fnd::Job::State endState = fnd::Job::State::Idle;
    auto job = fnd::Job::create("items", [](fnd::JobContext& ctx) -> fnd::ErrorRef {
        ctx.setTotal(1000);
        for (int i = 0; i < 1000; ++i)
            ctx.addDone(1);
        return nullptr;
    });
    job->onProgress(nullptr, [&](const fnd::JobProgress& p) {
        progressOnMain = progressOnMain && fnd::isMainThread();
        seen.push_back(p);
    });
    job->onEnd(nullptr, [&](const fnd::Job& j) {
        endOnMain = fnd::isMainThread();
        endState = j.state();
    });
    job->start();
    ASSERT_TRUE(runUntil([&] { return endState != fnd::Job::State::Idle; }));
    EXPECT_TRUE(endOnMain);
    EXPECT_TRUE(progressOnMain);
    EXPECT_EQ(endState, fnd::Job::State::Succeeded);
    ASSERT_FALSE(seen.empty());
    EXPECT_LT(seen.size(), 100u);   // throttled, not one per step
    EXPECT_EQ(seen.back().done, 1000);
    EXPECT_EQ(seen.back().unit, "items");
    EXPECT_DOUBLE_EQ(seen.back().fraction(), 1.0);
}

TEST(Job, CancelReachesRunningWorkAndEndsCancelledEvenWhenTheWorkSaysSuccess)
{
    std::atomic_bool started{false};
    auto job = fnd::Job::create("steps", [&](fnd::JobContext& ctx) -> fnd::ErrorRef {
        started = true;
        while (!ctx.isCancelled())
            std::this_thread::sleep_for(1ms);
        return nullptr;
    });
    std::optional<fnd::Job::State> end;
    job->onEnd(nullptr, [&](const fnd::Job& j) { end = j.state(); });
    job->start();
    ASSERT_TRUE(runUntil([&] { return started.load(); }));
    job->cancel();
    ASSERT_TRUE(runUntil([&] { return end.has_value(); }));
    EXPECT_EQ(*end, fnd::Job::State::Cancelled);
}

TEST(Job, FailureCarriesTheErrorAndTheOwnerMayReleaseItFromItsEnd)
{
    struct Owner {
        std::shared_ptr<fnd::Job> job;
    } owner;
    std::weak_ptr<fnd::Job> weak;
    QString domain;
    owner.job = fnd::Job::create("bytes", [](fnd::JobContext&) { return fnd::makeError("Test", 7, "broken"); });
    weak = owner.job;
    owner.job->onEnd(nullptr, [&](const fnd::Job& j) {
        domain = j.error() ? j.error()->domain : QString();
        EXPECT_EQ(j.state(), fnd::Job::State::Failed);
        owner.job.reset();   // the last outside reference goes inside the completion
        EXPECT_EQ(j.error()->code, 7);   // still valid: the job keeps itself until the end returns
    });
    owner.job->start();
    ASSERT_TRUE(runUntil([&] { return !domain.isEmpty(); }));
    EXPECT_EQ(domain, "Test");
    EXPECT_TRUE(runUntil([&] { return weak.expired(); }));
}

TEST(Job, ObserverTiedToAGoneObjectIsSkipped)
{
    auto* context = new QObject;
    bool called = false, done = false;
    auto job = fnd::Job::create("x", [](fnd::JobContext&) { return fnd::ErrorRef(); });
    job->onEnd(context, [&](const fnd::Job&) { called = true; });
    job->onEnd(nullptr, [&](const fnd::Job&) { done = true; });
    delete context;
    job->start();
    ASSERT_TRUE(runUntil([&] { return done; }));
    EXPECT_FALSE(called);
}

TEST(WorkPool, NeverRunsMoreThanItsSizeAndNestedParallelForCompletes)
{
    fnd::WorkPool pool(3);
    std::atomic<int> running{0}, peak{0}, total{0};
    auto body = [&](size_t) {
        const int now = ++running;
        int p = peak.load();
        while (now > p && !peak.compare_exchange_weak(p, now)) {}
        std::this_thread::sleep_for(200us);
        ++total;
        --running;
    };
    // Each pool task fans out again: the callers take part, so nothing waits on a busy pool.
    for (int t = 0; t < 8; ++t)
        pool.async([&] { fnd::parallelFor(50, body, {}, 0, pool); });
    pool.waitUntilIdle();
    EXPECT_EQ(total.load(), 8 * 50);
    EXPECT_LE(peak.load(), 3);
}

TEST(WorkPool, ParallelForStopsHandingOutWorkOnceCancelled)
{
    fnd::CancelToken token;
    std::atomic<int> calls{0};
    const bool finished = fnd::parallelFor(100000, [&](size_t i) {
        ++calls;
        if (i == 10)
            token.cancel();
    }, token, 4);
    EXPECT_FALSE(finished);
    EXPECT_LT(calls.load(), 1000);
}

TEST(SideTask, RunsOnAFreeWorkerOrIsTakenBackFromABusyPool)
{
    fnd::WorkPool pool(1);
    std::atomic<bool> ran{false};
    std::thread::id where;
    {
        fnd::SideTask t;
        ASSERT_TRUE(t.start([&] {
            std::this_thread::sleep_for(30ms);
            where = std::this_thread::get_id();
            ran = true;
        }, pool));
        t.end();   // waits for the body
        EXPECT_TRUE(ran);
        EXPECT_NE(where, std::this_thread::get_id());
    }
    // The only worker is busy: the owner gets the body back, and no worker runs it later.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    pool.async([released] { released.wait(); });
    std::atomic<int> calls{0};
    fnd::SideTask t;
    EXPECT_FALSE(t.start([&] { ++calls; }, pool));
    release.set_value();
    pool.waitUntilIdle();
    t.end();
    EXPECT_EQ(calls.load(), 0);
}

TEST(BoundedQueue, ProducerBlocksWhenFullAndCloseEndsTheConsumerAfterDraining)
{
    fnd::BoundedQueue<int> q(2);
    std::atomic<int> pushed{0};
    std::thread producer([&] {
        for (int i = 0; i < 5; ++i) {
            if (!q.push(i))
                break;
            ++pushed;
        }
        q.close();
    });
    // Two go in however late the producer runs; the third then waits for room.
    for (int i = 0; i < 60000 && pushed.load() < 2; ++i)
        std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(pushed.load(), 2);   // blocked on the third
    std::vector<int> got;
    while (auto v = q.pop())
        got.push_back(*v);
    producer.join();
    EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 3, 4}));

    fnd::BoundedQueue<int> c(1);
    ASSERT_TRUE(c.push(1));
    std::thread blocked([&] { EXPECT_FALSE(c.push(2)); });
    std::this_thread::sleep_for(20ms);
    c.cancel();
    blocked.join();
    EXPECT_FALSE(c.pop().has_value());   // cancel drops what was queued
}

TEST(ScratchFile, HiddenUntilPublishedNeverReplacesAndStaleOnesAreSwept)
{
    const QString dir = testsupport::makeTempDir("scratch");
    fnd::ErrorRef err;
    auto a = fnd::ScratchFile::createFor(dir + "/out.mp4", &err);
    ASSERT_TRUE(a) << (err ? err->description.toStdString() : "");
    auto b = fnd::ScratchFile::createFor(dir + "/out.mp4", &err);
    ASSERT_TRUE(b);
    EXPECT_NE(a->path(), b->path());
    EXPECT_TRUE(a->path().endsWith(".mp4"));
    EXPECT_TRUE(fnd::ScratchFile::isScratchName(QFileInfo(a->path()).fileName()));
    for (const char* plain : {"out.mp4", ".hidden", ".rbx-notes.txt", "x.part"})
        EXPECT_FALSE(fnd::ScratchFile::isScratchName(plain)) << plain;

    EXPECT_FALSE(a->publish(dir + "/out.mp4"));   // null error: published
    EXPECT_TRUE(b->publish(dir + "/out.mp4"));    // the name is taken: refused, scratch kept
    const QString bPath = b->path();
    EXPECT_TRUE(QFile::exists(bPath));
    b.reset();
    EXPECT_FALSE(QFile::exists(bPath));
    EXPECT_TRUE(QFile::exists(dir + "/out.mp4"));

    // A file left by a process that died is swept; one a live writer holds is not.
    QFile left(dir + "/.rbx-0123456789abcdef0123456789abcdef.part.zip");
    ASSERT_TRUE(left.open(QIODevice::WriteOnly));
    left.close();
    auto held = fnd::ScratchFile::create(dir, "zip", &err);
    ASSERT_TRUE(held);
    EXPECT_EQ(fnd::ScratchFile::removeStale({dir}), 1);
    EXPECT_FALSE(left.exists());
    EXPECT_TRUE(QFile::exists(held->path()));
    const QString heldPath = held->path();
    held.reset();
    EXPECT_FALSE(QFile::exists(heldPath));   // dropped unpublished: removed
}
