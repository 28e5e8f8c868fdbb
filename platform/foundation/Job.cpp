/*
 * Implements cancellation tokens and jobs. A token's shared State holds a flag and callbacks keyed
 * by rising id, which cancelState runs on the cancelling thread. A Job goes from Idle to Running
 * in start(), joins the process-wide g_running list that endAll() cancels, and runs its work
 * through a runner. complete() then records the end state and posts progress and end delivery to
 * the main queue. Progress counters are atomics that are read when a delivery runs, so throttled
 * deliveries always show the newest values.
 */
#include "platform/foundation/Job.h"

#include "platform/foundation/Queues.h"
#include "platform/foundation/WorkPool.h"

#include <QDateTime>
#include <QTimer>

#include <algorithm>

namespace fnd {

namespace {
qint64 nowMs() { return QDateTime::currentMSecsSinceEpoch(); }
} // namespace

namespace {
std::mutex g_runningM;
std::vector<Job*> g_running;   // started, not yet completed
// Set by endAll and never cleared; from then on start() cancels each new job not marked to finish
// at the end.
std::atomic_bool g_ending{false};
std::mutex g_beforeM;
QString g_beforeUnit;
Job::BeforeWork g_before;
// run() saves and restores the outer value, so work run inline inside other work does not leave it
// pointing at a finished token.
thread_local const CancelToken* t_currentToken = nullptr;
} // namespace

// ---- CancelToken

CancelToken::CancelToken() : state_(std::make_shared<State>()) {}

CancelToken::Registration& CancelToken::Registration::operator=(Registration&& o) noexcept
{
    // The self-move guard keeps reset() from dropping the very callback being moved; otherwise the
    // old callback goes before the other's is taken.
    if (this != &o) {
        reset();
        state_ = std::move(o.state_);
        id_ = o.id_;
        o.id_ = 0;
    }
    return *this;
}

void CancelToken::Registration::reset()
{
    if (!state_)
        return;
    {
        std::unique_lock lk(state_->m);
        // Erasing first keeps cancelState from picking the callback up later. If it is already
        // running on another thread, this waits for it to return. From inside the callback itself
        // the wait is skipped, since it would never end.
        state_->callbacks.erase(id_);
        // A callback running on another thread may still use what it captured.
        if (state_->running == id_ && state_->runner != std::this_thread::get_id())
            state_->cv.wait(lk, [&] { return state_->running != id_; });
    }
    state_.reset();
    id_ = 0;
}

void CancelToken::cancel() const { cancelState(state_); }

void CancelToken::cancelState(const std::shared_ptr<State>& s)
{
    // Only the first cancel runs the callbacks; later calls return at once, even while the first
    // is still running them.
    if (s->flag.exchange(true))
        return;
    std::unique_lock lk(s->m);
    // Once the flag is set, onCancel calls fn directly, so this map only shrinks here. Each
    // callback runs without the lock, so it may register, reset or cancel other tokens.
    while (!s->callbacks.empty()) {
        auto it = s->callbacks.begin();
        s->running = it->first;
        s->runner = std::this_thread::get_id();
        std::function<void()> fn = std::move(it->second);
        s->callbacks.erase(it);
        lk.unlock();
        fn();
        // The function and its captures are destroyed before running is cleared, so a waiting
        // reset() returns only after they are gone.
        fn = nullptr;
        lk.lock();
        s->running = 0;
        s->cv.notify_all();
    }
    s->runner = {};
}

CancelToken::Registration CancelToken::onCancel(std::function<void()> fn) const
{
    {
        std::lock_guard lk(state_->m);
        // The flag is checked under the same lock cancelState drains with, so fn either lands in
        // the map before the drain or runs here.
        if (!state_->flag.load()) {
            const uint64_t id = state_->nextId++;
            state_->callbacks.emplace(id, std::move(fn));
            return Registration(state_, id);
        }
    }
    fn();
    return {};
}

CancelToken CancelToken::child() const
{
    CancelToken c;
    // Weak, so the parent's callback does not keep the child alive. The child's State owns that
    // registration, so dropping the child's last copy removes it from the parent.
    std::weak_ptr<State> weak = c.state_;
    c.state_->parentLink = onCancel([weak] {
        if (auto s = weak.lock())
            cancelState(s);
    });
    return c;
}

const CancelToken* CancelToken::current() { return t_currentToken; }

// ---- JobContext

bool JobContext::isCancelled() const
{
    if (!token_.isCancelled())
        return false;
    // Recorded for complete(): a success returned after seeing the cancel counts as stopped early.
    sawCancel_.store(true);
    return true;
}

void JobContext::setTotal(qint64 total)
{
    job_->total_.store(total);
    job_->progressChanged();
}

void JobContext::setDone(qint64 done)
{
    job_->done_.store(done);
    job_->progressChanged();
}

void JobContext::addDone(qint64 delta)
{
    job_->done_.fetch_add(delta);
    job_->progressChanged();
}

std::function<bool(qint64, qint64)> JobContext::reporter()
{
    // Captures this context, which lives as long as its Job.
    return [this](qint64 done, qint64 total) {
        job_->total_.store(total);
        job_->done_.store(done);
        job_->progressChanged();
        return !isCancelled();
    };
}

void JobContext::setResult(std::any value)
{
    std::lock_guard lk(job_->m_);
    job_->result_ = std::move(value);
}

void JobContext::finish(ErrorRef error)
{
    if (job_->eventDriven_)
        job_->complete(std::move(error));
}

// ---- Job

std::shared_ptr<Job> Job::create(QString unit, Work work, CancelToken token)
{
    return std::shared_ptr<Job>(new Job(std::move(unit), std::move(work), nullptr, std::move(token)));
}

std::shared_ptr<Job> Job::createEventDriven(QString unit, EventWork work, CancelToken token)
{
    return std::shared_ptr<Job>(new Job(std::move(unit), nullptr, std::move(work), std::move(token)));
}

Job::Job(QString unit, Work work, EventWork eventWork, CancelToken token)
    : work_(std::move(work))
    , eventWork_(std::move(eventWork))
    , token_(std::move(token))
    , unit_(std::move(unit))
    , eventDriven_(bool(eventWork_))
{
    ctx_.reset(new JobContext(this, token_));
}

Job::~Job() = default;

void Job::start()
{
    if (eventWork_)
        start([](std::function<void()> fn) { fn(); });
    else
        start([](std::function<void()> fn) { WorkPool::shared().async(std::move(fn)); });
}

void Job::start(const std::function<void(std::function<void()>)>& runner)
{
    State expected = State::Idle;
    // Only the first start proceeds; later calls do nothing.
    if (!state_.compare_exchange_strong(expected, State::Running))
        return;
    // Self-reference that keeps the job alive without outside owners; deliverEnd releases it.
    keepAlive_ = shared_from_this();
    {
        std::lock_guard lk(g_runningM);
        g_running.push_back(this);
    }
    // The job is listed before this check, so a job started while endAll runs is cancelled either
    // here or by endAll's sweep.
    if (g_ending.load() && !finishesAtEnd_)
        token_.cancel();
    runner([self = keepAlive_] { self->run(); });
}

void Job::run()
{
    if (token_.isCancelled()) {
        // Cancelled before its turn: the work never runs.
        ctx_->sawCancel_.store(true);
        work_ = nullptr;
        eventWork_ = nullptr;
        complete(nullptr);
        return;
    }
    if (eventWork_) {
        eventWork_(*ctx_);
        return;   // ctx.finish() completes it
    }
    // The hook is copied out under the lock and called outside it, because it may block until the
    // token is cancelled.
    Job::BeforeWork before;
    {
        std::lock_guard lk(g_beforeM);
        if (g_before && g_beforeUnit == unit_)
            before = g_before;
    }
    if (before)
        before(*this);
    ErrorRef err;
    {
        const CancelToken* outer = t_currentToken;
        t_currentToken = &token_;
        err = work_(*ctx_);
        t_currentToken = outer;
    }
    work_ = nullptr;   // releases what the work captured, on the worker
    complete(std::move(err));
}

void Job::complete(ErrorRef err)
{
    // Only the first completion counts, for example if finish() is called twice.
    if (completed_.exchange(true))
        return;
    {
        std::lock_guard lk(m_);
        error_ = err;
    }
    {
        std::lock_guard lk(g_runningM);
        g_running.erase(std::remove(g_running.begin(), g_running.end(), this), g_running.end());
    }
    // A cancel that came after the work succeeded does not undo its result.
    const bool stopped = token_.isCancelled() && (err || ctx_->sawCancel_.load());
    // Cancelled token and null return without asking isCancelled gives Succeeded; null after
    // isCancelled said true gives Cancelled; an error when not cancelled gives Failed.
    state_.store(stopped ? State::Cancelled : err ? State::Failed : State::Succeeded);
    auto self = shared_from_this();
    // Progress is delivered before the end, so observers see the final counters first.
    mainAsync([self] {
        self->eventWork_ = nullptr;   // on the main thread, where it was made
        self->deliverProgress();
        self->deliverEnd();
    });
}

void Job::endAll()
{
    g_ending.store(true);
    // Tokens are copied so their callbacks run after g_runningM is released: a callback may end an
    // event-driven job, whose complete() takes that lock.
    std::vector<CancelToken> tokens;
    {
        std::lock_guard lk(g_runningM);
        for (Job* j : g_running)
            if (!j->finishesAtEnd_)
                tokens.push_back(j->token_);
    }
    for (const CancelToken& t : tokens)
        t.cancel();
}

bool Job::isEnding() { return g_ending.load(); }

void Job::setBeforeWork(QString unit, BeforeWork hook)
{
    std::lock_guard lk(g_beforeM);
    g_beforeUnit = std::move(unit);
    g_before = g_beforeUnit.isEmpty() ? nullptr : std::move(hook);
}

QStringList Job::running()
{
    QStringList names;
    std::lock_guard lk(g_runningM);
    for (Job* j : g_running)
        names << (j->name_.isEmpty() ? j->unit_ : j->name_);
    return names;
}

bool Job::isFinished() const
{
    const State s = state_.load();
    return s == State::Succeeded || s == State::Failed || s == State::Cancelled;
}

JobProgress Job::progress() const
{
    return JobProgress{done_.load(), total_.load(), unit_};
}

ErrorRef Job::error() const
{
    std::lock_guard lk(m_);
    return error_;
}

void Job::onProgress(QObject* context, ProgressObserver fn)
{
    observers_.push_back(Observer{context, context != nullptr, std::move(fn), nullptr});
}

void Job::onEnd(QObject* context, EndObserver fn)
{
    observers_.push_back(Observer{context, context != nullptr, nullptr, std::move(fn)});
    // Observers from the first delivery were already cleared, so only those added since run; the
    // captured self keeps the job alive until then.
    if (endDelivered_) {
        endDelivered_ = false;
        auto self = shared_from_this();
        mainAsync([self] { self->deliverEnd(); });
    }
}

void Job::progressChanged()
{
    // One delivery in flight at a time, spaced by the interval; the delivery reads the
    // newest counters, so the last value is never lost.
    if (progressQueued_.exchange(true))
        return;
    // If the last delivery was at 1000 ms with a 50 ms interval, a change at 1020 waits 30 ms and
    // one at 1100 waits 0.
    const qint64 wait = std::max<qint64>(0, lastDeliveryMs_.load() + intervalMs_ - nowMs());
    auto self = shared_from_this();
    mainAfter(int(wait), [self] { self->deliverProgress(); });
}

void Job::deliverProgress()
{
    // The flag is cleared before the counters are read, so a change after the read queues a fresh
    // delivery.
    progressQueued_.store(false);
    lastDeliveryMs_.store(nowMs());
    const JobProgress p = progress();
    const auto observers = observers_;   // an observer may add others
    for (const auto& o : observers)
        if (o.progress && o.alive())
            o.progress(p);
}

void Job::deliverEnd()
{
    if (endDelivered_)
        return;
    endDelivered_ = true;
    // endDelivered_ is set first and the list is emptied, so an onEnd called from an observer
    // posts a new delivery for its own entry only.
    auto observers = std::move(observers_);
    observers_.clear();
    // Keep the job alive through the observers, which may drop the last outside reference.
    auto self = std::move(keepAlive_);
    for (const auto& o : observers)
        if (o.end && o.alive())
            o.end(*this);
    // The end came with the last progress: a throttled delivery still on its way finds no
    // observer, so nothing reaches an owner that went with the end.
}

} // namespace fnd
