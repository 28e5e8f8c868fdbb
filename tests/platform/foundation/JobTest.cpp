#include "platform/foundation/FileOps.h"
#include "platform/foundation/Job.h"
#include "platform/foundation/Queues.h"
#include "platform/foundation/ScratchFile.h"
#include "platform/foundation/WorkPool.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <future>
#include <sys/file.h>
#include <unistd.h>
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

// A cancel that lands after the work has done what it was for (a file written and
// published) must not be reported as "cancelled"; a work that stopped early on the cancel,
// or failed because of it, is.
TEST(Job, ACancelAfterTheWorkSucceededLeavesItSucceeded)
{
    struct Case {
        const char* what;
        std::function<fnd::ErrorRef(fnd::JobContext&)> end;   // runs after the cancel
        fnd::Job::State want;
    };
    const Case cases[] = {
        {"finished, never looked again", [](fnd::JobContext&) { return fnd::ErrorRef(); }, fnd::Job::State::Succeeded},
        {"saw the cancel and stopped",
         [](fnd::JobContext& ctx) { return ctx.isCancelled() ? fnd::ErrorRef() : fnd::ErrorRef(); },
         fnd::Job::State::Cancelled},
        {"the callee failed on the cancel",
         [](fnd::JobContext&) { return fnd::makeError("Test", 1, "stopped"); }, fnd::Job::State::Cancelled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::promise<void> cancelled;
        auto seen = cancelled.get_future().share();
        std::atomic_bool running{false};
        auto job = fnd::Job::create("files", [&, seen](fnd::JobContext& ctx) {
            running = true;
            seen.wait();   // the cancel comes while the work is at its last step
            return c.end(ctx);
        });
        std::optional<fnd::Job::State> end;
        job->onEnd(nullptr, [&](const fnd::Job& j) { end = j.state(); });
        job->start();
        ASSERT_TRUE(runUntil([&] { return running.load(); }));
        job->cancel();
        cancelled.set_value();
        ASSERT_TRUE(runUntil([&] { return end.has_value(); }));
        EXPECT_EQ(*end, c.want);
    }
}

// A typed result reaches the end observer once, on the main thread; an event-driven job
// (nothing blocks a thread while it waits) ends when its source says so, from any thread.
TEST(Job, EventDrivenWorkEndsOnceWithItsTypedResult)
{
    std::thread source;
    auto job = fnd::Job::createEventDriven("bytes", [&](fnd::JobContext& ctx) {
        source = std::thread([&ctx] {
            ctx.setTotal(3);
            ctx.setDone(3);
            ctx.setResult(QStringLiteral("payload"));
            ctx.finish();
        });
    });
    int ends = 0;
    QString got;
    bool onMain = false;
    job->onEnd(nullptr, [&](const fnd::Job& j) {
        ++ends;
        onMain = fnd::isMainThread();
        if (const QString* r = j.result<QString>())
            got = *r;
        EXPECT_EQ(j.result<int>(), nullptr);
        EXPECT_EQ(j.state(), fnd::Job::State::Succeeded);
    });
    job->start();
    ASSERT_TRUE(runUntil([&] { return ends > 0; }));
    source.join();
    QCoreApplication::processEvents();   // a second end would have been posted by now
    EXPECT_EQ(ends, 1);
    EXPECT_TRUE(onMain);
    EXPECT_EQ(got, "payload");
    EXPECT_EQ(job->progress().done, 3);
}

// A cancel wakes what waits on the token: a registered callback, a child token, a queue
// pop or push blocked on it; a registration dropped before the cancel never runs.
TEST(CancelToken, WakesWhatWaitsOnItAndChildrenFollowTheirParent)
{
    fnd::CancelToken parent;
    fnd::CancelToken child = parent.child();
    fnd::CancelToken grandchild = child.child();
    fnd::CancelToken alone = parent.child();
    alone.cancel();
    EXPECT_FALSE(parent.isCancelled());   // a child's cancel leaves its parent alone

    int calls = 0, dropped = 0;
    auto reg = child.onCancel([&] { ++calls; });
    {
        auto gone = child.onCancel([&] { ++dropped; });
    }
    fnd::BoundedQueue<int> empty(2), full(1);
    ASSERT_TRUE(full.push(1));
    std::atomic_bool popped{false}, pushed{false};
    std::optional<int> popResult = 7;
    bool pushResult = true;
    std::thread popper([&] {
        popResult = empty.pop(grandchild);
        popped = true;
    });
    std::thread pusher([&] {
        pushResult = full.push(2, grandchild);
        pushed = true;
    });
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(popped.load());
    EXPECT_FALSE(pushed.load());
    parent.cancel();
    popper.join();
    pusher.join();
    EXPECT_FALSE(popResult.has_value());
    EXPECT_FALSE(pushResult);
    EXPECT_TRUE(grandchild.isCancelled());
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(dropped, 0);
    parent.cancel();
    EXPECT_EQ(calls, 1);   // once
    // Registering on a cancelled token runs the callback at once.
    auto late = parent.onCancel([&] { ++calls; });
    EXPECT_EQ(calls, 2);
}

// The application's end reaches every running job, and one started after it never runs
// its work; work that finishes what the user made runs through it, started before or
// after. The end is for good, so it is tried in a process of its own.
bool endAllStopsRunningJobsAndLaterOnes()
{
    // Runs until it is let go, and ends Cancelled if it hears a cancel first.
    std::atomic_bool letGo{false};
    auto finishing = [&letGo](std::optional<fnd::Job::State>& end) {
        auto job = fnd::Job::create("steps", [&letGo](fnd::JobContext& ctx) -> fnd::ErrorRef {
            while (!letGo && !ctx.isCancelled())
                std::this_thread::sleep_for(1ms);
            return ctx.isCancelled() ? fnd::makeError("Test", 1, "cancelled") : nullptr;
        });
        job->setFinishesAtEnd();
        job->onEnd(nullptr, [&end](const fnd::Job& j) { end = j.state(); });
        return job;
    };
    std::optional<fnd::Job::State> before, after;
    auto finishingBefore = finishing(before);
    finishingBefore->start();
    std::atomic_bool started{false};
    auto running = fnd::Job::create("steps", [&](fnd::JobContext& ctx) -> fnd::ErrorRef {
        started = true;
        while (!ctx.isCancelled())
            std::this_thread::sleep_for(1ms);
        return nullptr;
    });
    running->setName("long work");
    std::optional<fnd::Job::State> end;
    running->onEnd(nullptr, [&](const fnd::Job& j) { end = j.state(); });
    running->start();
    if (!runUntil([&] { return started.load(); }) || !fnd::Job::running().contains("long work"))
        return false;
    fnd::Job::endAll();
    if (!runUntil([&] { return end.has_value(); }) || *end != fnd::Job::State::Cancelled
        || fnd::Job::running().contains("long work"))
        return false;

    std::atomic_bool ran{false};
    auto later = fnd::Job::create("steps", [&](fnd::JobContext&) {
        ran = true;
        return fnd::ErrorRef();
    });
    std::optional<fnd::Job::State> laterEnd;
    later->onEnd(nullptr, [&](const fnd::Job& j) { laterEnd = j.state(); });
    later->start();
    if (!runUntil([&] { return laterEnd.has_value(); }) || *laterEnd != fnd::Job::State::Cancelled || ran)
        return false;

    auto finishingAfter = finishing(after);
    finishingAfter->start();
    if (before || after || finishingBefore->token().isCancelled() || finishingAfter->token().isCancelled())
        return false;
    letGo = true;
    return runUntil([&] { return before && after; }) && *before == fnd::Job::State::Succeeded
           && *after == fnd::Job::State::Succeeded;
}

TEST(JobDeathTest, EndAllStopsRunningJobsAndLaterOnes)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(endAllStopsRunningJobsAndLaterOnes() ? 0 : 1), ::testing::ExitedWithCode(0), "");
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
        // Later items wait for the cancel, so that a thread held up before it by the
        // scheduler cannot let the others run on.
        while (i > 10 && !token.isCancelled())
            std::this_thread::yield();
    }, token, 4);
    EXPECT_FALSE(finished);
    // Items 0-10, and at most one more on each of the other three threads.
    EXPECT_LE(calls.load(), 11 + 3);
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

// A folder of Documents may be a link to another disk (a USB disk without unnamed files,
// where every scratch file has a name): what a killed writer left there is swept too, and
// links that lead back up or to the folder itself end the sweep instead of looping.
TEST(ScratchFile, StaleOnesBehindALinkedFolderAreSwept)
{
    const QString docs = testsupport::makeTempDir("Documents");
    const QString usb = testsupport::makeTempDir("usb");
    ASSERT_TRUE(QFile::link(usb, docs + "/USB"));
    ASSERT_TRUE(QFile::link(".", usb + "/self"));
    ASSERT_TRUE(QFile::link(docs, usb + "/Documents"));
    const QString left = testsupport::writeFile(usb + "/films/.rbx-0123456789abcdef0123456789abcdef.part.mp4", "half");
    fnd::ErrorRef err;
    const auto held = fnd::ScratchFile::create(usb + "/films", "mp4", &err);
    ASSERT_TRUE(held);
    EXPECT_EQ(fnd::ScratchFile::removeStale({docs}), 1);
    EXPECT_FALSE(QFile::exists(left));
    EXPECT_TRUE(QFile::exists(held->path()));
}

// A folder copy left by a kill is swept whole; a folder another program made under a name
// like a scratch name, with the user's files in it, is not.
TEST(ScratchFile, OnlyFoldersACopyLeftAreSweptWhole)
{
    const QString docs = testsupport::makeTempDir("Documents");
    const QString own = docs + "/.rbx-00000000000000000000000000000001.part";
    testsupport::writeFile(own + "/notes.txt", "the user's");
    const QString ownDir = docs + "/.rbx-00000000000000000000000000000002.part.photos";
    testsupport::writeFile(ownDir + "/IMG_1.JPG", "a photo");
    // As a kill leaves a copy: marked by a file of its own name, half filled.
    const QString left = docs + "/Photos/.rbx-00000000000000000000000000000003.part";
    testsupport::writeFile(left + "/.rbx-00000000000000000000000000000003.part", "");
    testsupport::writeFile(left + "/IMG_1.JPG", "half");
    // As a kill right after it was made leaves one: empty.
    ASSERT_TRUE(QDir().mkpath(docs + "/.rbx-00000000000000000000000000000004.part"));

    fnd::ScratchFile::removeStale({docs});
    EXPECT_EQ(testsupport::readFile(own + "/notes.txt"), "the user's");
    EXPECT_EQ(testsupport::readFile(ownDir + "/IMG_1.JPG"), "a photo");
    EXPECT_FALSE(QFileInfo::exists(left));
    EXPECT_TRUE(QFileInfo::exists(docs + "/Photos"));
    EXPECT_FALSE(QFileInfo::exists(docs + "/.rbx-00000000000000000000000000000004.part"));
}

// A folder copy that stopped (a process killed while it copied) leaves a hidden scratch
// folder with what it had copied: the start takes it whole, even behind a link to another
// disk, but never one a running copy holds. A copy stopped by its token leaves nothing.
TEST(ScratchFile, StaleFolderCopiesAreSweptWhole)
{
    const QString docs = testsupport::makeTempDir("Documents");
    const QString usb = testsupport::makeTempDir("usb");
    ASSERT_TRUE(QFile::link(usb, docs + "/USB"));
    const QString left = usb + "/Photos/.rbx-0123456789abcdef0123456789abcdef.part";
    // Each marked as a folder copy marks them, by a file of the folder's own name.
    testsupport::writeFile(left + "/.rbx-0123456789abcdef0123456789abcdef.part", "");
    testsupport::writeFile(left + "/IMG_1.JPG", "half");
    testsupport::writeFile(left + "/Sub/IMG_2.JPG", "half");
    const QString running = docs + "/.rbx-fedcba9876543210fedcba9876543210.part";
    testsupport::writeFile(running + "/.rbx-fedcba9876543210fedcba9876543210.part", "");
    testsupport::writeFile(running + "/IMG_1.JPG", "being copied");
    const int held = ::open(QFile::encodeName(running).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(fnd::ScratchFile::removeStale({docs}), 1);
    EXPECT_FALSE(QFileInfo::exists(left));
    EXPECT_TRUE(QFileInfo::exists(usb + "/Photos"));
    EXPECT_TRUE(QFileInfo::exists(running + "/IMG_1.JPG"));
    ::close(held);
    EXPECT_EQ(fnd::ScratchFile::removeStale({docs}), 1);
    EXPECT_FALSE(QFileInfo::exists(running));

    testsupport::writeFile(docs + "/Photos/a.txt", "a");
    fnd::CancelToken token;
    token.cancel();
    const fnd::ErrorRef e = fnd::files::copyItem(docs + "/Photos", usb + "/Photos copy", token);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code, ECANCELED);
    EXPECT_EQ(QDir(usb).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).join(" ").toStdString(), "Photos");
}
