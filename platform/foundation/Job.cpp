#include "platform/foundation/Job.h"

#include "platform/foundation/Queues.h"
#include "platform/foundation/WorkPool.h"

#include <QDateTime>
#include <QTimer>

namespace fnd {

namespace {
qint64 nowMs() { return QDateTime::currentMSecsSinceEpoch(); }
} // namespace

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
    return [this](qint64 done, qint64 total) {
        job_->total_.store(total);
        job_->done_.store(done);
        job_->progressChanged();
        return !isCancelled();
    };
}

std::shared_ptr<Job> Job::create(QString unit, Work work, CancelToken token)
{
    return std::shared_ptr<Job>(new Job(std::move(unit), std::move(work), std::move(token)));
}

Job::Job(QString unit, Work work, CancelToken token)
    : work_(std::move(work)), token_(std::move(token)), unit_(std::move(unit))
{
}

void Job::start()
{
    start([](std::function<void()> fn) { WorkPool::shared().async(std::move(fn)); });
}

void Job::start(const std::function<void(std::function<void()>)>& runner)
{
    State expected = State::Idle;
    if (!state_.compare_exchange_strong(expected, State::Running))
        return;
    keepAlive_ = shared_from_this();
    runner([self = keepAlive_] { self->run(); });
}

void Job::run()
{
    JobContext ctx(this, token_);
    ErrorRef err;
    if (!token_.isCancelled())
        err = work_(ctx);
    {
        std::lock_guard lk(m_);
        error_ = err;
    }
    work_ = nullptr;   // releases what the work captured, on the worker
    state_.store(token_.isCancelled() ? State::Cancelled : err ? State::Failed : State::Succeeded);
    auto self = shared_from_this();
    mainAsync([self] {
        self->deliverProgress();
        self->deliverEnd();
    });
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
    const qint64 wait = std::max<qint64>(0, lastDeliveryMs_.load() + intervalMs_ - nowMs());
    auto self = shared_from_this();
    mainAfter(int(wait), [self] { self->deliverProgress(); });
}

void Job::deliverProgress()
{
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
    auto observers = std::move(observers_);
    observers_.clear();
    // Keep the job alive through the observers, which may drop the last outside reference.
    auto self = std::move(keepAlive_);
    for (const auto& o : observers)
        if (o.end && o.alive())
            o.end(*this);
    for (auto& o : observers)
        if (!o.end)
            observers_.push_back(std::move(o));   // progress observers stay for a late delivery
}

} // namespace fnd
