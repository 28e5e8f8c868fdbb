#pragma once
#include "platform/foundation/Error.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace fnd {

// Shared between whoever may cancel and the work that must notice. Copies share one flag.
class CancelToken {
public:
    CancelToken() : flag_(std::make_shared<std::atomic_bool>(false)) {}
    void cancel() const { flag_->store(true); }
    bool isCancelled() const { return flag_->load(); }
    // For code that takes a plain flag.
    const std::atomic_bool& flag() const { return *flag_; }

private:
    std::shared_ptr<std::atomic_bool> flag_;
};

// How far a job is: done of total in a unit ("bytes", "files", "frames", "seconds").
// total 0 means not known yet.
struct JobProgress {
    qint64 done = 0;
    qint64 total = 0;
    QString unit;
    double fraction() const { return total > 0 ? double(done) / double(total) : 0.0; }
};

class Job;

// What the work sees: its token and the counters it moves. Any thread.
class JobContext {
public:
    const CancelToken& token() const { return token_; }
    bool isCancelled() const { return token_.isCancelled(); }
    void setTotal(qint64 total);
    void setDone(qint64 done);
    void addDone(qint64 delta);
    // Adapts to code that reports (done, total) and asks whether to go on.
    std::function<bool(qint64, qint64)> reporter();

private:
    friend class Job;
    JobContext(Job* job, CancelToken token) : job_(job), token_(std::move(token)) {}
    Job* job_;
    CancelToken token_;
};

// One long operation: started once, cancellable, reporting progress as done/total, ending
// with one result (an error or none). Observers get progress (throttled, the last value
// always delivered) and the end on the main queue; an observer tied to a QObject context
// is skipped once that object is gone. Holding the job is optional: it keeps itself alive
// until its end is delivered, so an owner may release it from its own completion.
class Job : public std::enable_shared_from_this<Job> {
public:
    enum class State { Idle, Running, Succeeded, Failed, Cancelled };
    // The work returns null on success. A job whose token was cancelled ends Cancelled
    // whatever the work returns.
    using Work = std::function<ErrorRef(JobContext&)>;
    using ProgressObserver = std::function<void(const JobProgress&)>;
    using EndObserver = std::function<void(const Job&)>;

    static std::shared_ptr<Job> create(QString unit, Work work, CancelToken token = {});
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    // Runs the work on the shared CPU pool (default) or on a thread the caller gives
    // through `runner` (for example a serial queue of its own).
    void start();
    void start(const std::function<void(std::function<void()>)>& runner);
    void cancel() const { token_.cancel(); }

    // Any thread.
    State state() const { return state_.load(); }
    bool isFinished() const;
    JobProgress progress() const;
    ErrorRef error() const;
    const CancelToken& token() const { return token_; }

    // Main thread, before or after start; an end observer added after the end runs at the
    // next turn.
    void onProgress(QObject* context, ProgressObserver fn);
    void onEnd(QObject* context, EndObserver fn);
    // Smallest gap between two progress deliveries.
    void setProgressInterval(int ms) { intervalMs_ = ms; }

private:
    friend class JobContext;
    Job(QString unit, Work work, CancelToken token);
    void run();
    void progressChanged();
    void deliverProgress();
    void deliverEnd();

    struct Observer {
        QPointer<QObject> context;
        bool hasContext;
        ProgressObserver progress;
        EndObserver end;
        bool alive() const { return !hasContext || context; }
    };

    Work work_;
    CancelToken token_;
    QString unit_;
    std::atomic<State> state_{State::Idle};
    std::atomic<qint64> done_{0}, total_{0};
    std::atomic_bool progressQueued_{false};
    std::atomic<qint64> lastDeliveryMs_{0};
    int intervalMs_ = 50;
    mutable std::mutex m_;
    ErrorRef error_;
    std::vector<Observer> observers_;   // main thread only
    bool endDelivered_ = false;         // main thread only
    std::shared_ptr<Job> keepAlive_;
};

} // namespace fnd
