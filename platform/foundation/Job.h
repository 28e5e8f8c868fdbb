#pragma once
#include "platform/foundation/Error.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <any>
#include <utility>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace fnd {

// Shared between whoever may cancel and the work that must notice. Copies share one state.
// Work that waits (on a queue, a device, a transfer) registers a callback that wakes it;
// a child token is cancelled with its parent or on its own.
class CancelToken {
    struct State;

public:
    // Removes its callback when it goes; once the destructor returned the callback is not
    // running on another thread and never will run.
    class Registration {
    public:
        Registration() = default;
        Registration(Registration&& o) noexcept : state_(std::move(o.state_)), id_(o.id_) { o.id_ = 0; }
        Registration& operator=(Registration&& o) noexcept;
        ~Registration() { reset(); }
        void reset();

    private:
        friend class CancelToken;
        Registration(std::shared_ptr<State> s, uint64_t id) : state_(std::move(s)), id_(id) {}
        std::shared_ptr<State> state_;
        uint64_t id_ = 0;
    };

    CancelToken();
    // Runs the registered callbacks once, on the calling thread.
    void cancel() const;
    bool isCancelled() const { return state_->flag.load(); }
    // For code that takes a plain flag.
    const std::atomic_bool& flag() const { return state_->flag; }
    // fn runs once when the token is cancelled, on the cancelling thread; at once, on this
    // thread, when it already is. fn must not wait for the work that registered it.
    [[nodiscard]] Registration onCancel(std::function<void()> fn) const;
    // A token cancelled when this one is; cancelling it leaves this one alone.
    CancelToken child() const;
    // The token of the job whose blocking work runs on this thread, for code far below it
    // that may block (opening a file); null outside such work.
    static const CancelToken* current();

private:
    struct State {
        std::atomic_bool flag{false};
        std::mutex m;
        std::condition_variable cv;
        std::map<uint64_t, std::function<void()>> callbacks;
        uint64_t nextId = 1;
        uint64_t running = 0;         // the callback being called now
        std::thread::id runner;       // the thread calling it
        Registration parentLink;      // a child's callback on its parent
    };
    static void cancelState(const std::shared_ptr<State>& s);
    std::shared_ptr<State> state_;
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
    // True once cancelled; a work that saw it here and returns success is taken to have
    // stopped early (the job ends Cancelled). Work that hands the token down returns the
    // error its callee gave.
    bool isCancelled() const;
    void setTotal(qint64 total);
    void setDone(qint64 done);
    void addDone(qint64 delta);
    // Adapts to code that reports (done, total) and asks whether to go on.
    std::function<bool(qint64, qint64)> reporter();
    // The job's typed result, read by its end observers (Job::result).
    void setResult(std::any value);
    // Ends an event-driven job (Job::createEventDriven) once, from any thread, with null on
    // success; nothing of the context may be used after it. Ignored for a blocking job,
    // which ends when its work returns.
    void finish(ErrorRef error = nullptr);

private:
    friend class Job;
    JobContext(Job* job, CancelToken token) : job_(job), token_(std::move(token)) {}
    Job* job_;
    CancelToken token_;
    mutable std::atomic_bool sawCancel_{false};
};

// One long operation: started once, cancellable, reporting progress as done/total, ending
// with one result (an error or none, and a typed value). Observers get progress (throttled,
// the last value always delivered) and the end, once, on the main queue; an observer tied
// to a QObject context is skipped once that object is gone. Holding the job is optional: it
// keeps itself alive until its end is delivered, so an owner may release it from its own
// completion.
//
// Every running job is known to the process: endAll() (the application's end) cancels them
// all, and a job started after it is cancelled before it runs, except the ones that finish
// what the user made (setFinishesAtEnd).
class Job : public std::enable_shared_from_this<Job> {
public:
    enum class State { Idle, Running, Succeeded, Failed, Cancelled };
    // Blocking work, run on a thread: returns null on success. A work that succeeded ends
    // Succeeded even when a cancel came late; one that failed or stopped early on the
    // cancel ends Cancelled.
    using Work = std::function<ErrorRef(JobContext&)>;
    // Event-driven work: starts something (a transfer, a device feed) and returns; the job
    // ends when that calls ctx.finish(). The token's callbacks are its way to hear a cancel.
    using EventWork = std::function<void(JobContext&)>;
    using ProgressObserver = std::function<void(const JobProgress&)>;
    using EndObserver = std::function<void(const Job&)>;

    static std::shared_ptr<Job> create(QString unit, Work work, CancelToken token = {});
    static std::shared_ptr<Job> createEventDriven(QString unit, EventWork work, CancelToken token = {});
    ~Job();
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    // What the job does, for the line that says what is still finishing at the end.
    void setName(QString name) { name_ = std::move(name); }
    const QString& name() const { return name_; }
    // Work that completes what the user already made and ends by itself within moments
    // (laying a recording's sound under its movie): the application's end lets it run,
    // started before the end or during it, instead of cancelling it. The end's grace period
    // still bounds it. Before start.
    void setFinishesAtEnd() { finishesAtEnd_ = true; }

    // Runs a blocking work on the shared CPU pool (default) or on a thread the caller gives
    // through `runner` (for example a serial queue of its own). An event-driven work starts
    // on the calling thread.
    void start();
    void start(const std::function<void(std::function<void()>)>& runner);
    void cancel() const { token_.cancel(); }

    // Any thread.
    State state() const { return state_.load(); }
    bool isFinished() const;
    JobProgress progress() const;
    ErrorRef error() const;
    const CancelToken& token() const { return token_; }
    // The typed result the work set (null when none of that type was set); after the end.
    template <typename T>
    const T* result() const
    {
        return std::any_cast<T>(&result_);
    }
    // The typed result, or `fallback` when none of that type was set.
    template <typename T>
    T resultOr(T fallback = T()) const
    {
        const T* r = result<T>();
        return r ? *r : std::move(fallback);
    }

    // Main thread, before or after start; an end observer added after the end runs at the
    // next turn.
    void onProgress(QObject* context, ProgressObserver fn);
    void onEnd(QObject* context, EndObserver fn);
    // Smallest gap between two progress deliveries.
    void setProgressInterval(int ms) { intervalMs_ = ms; }

    // The application's end: cancels every running job and every one started later (but
    // those that finish at the end).
    static void endAll();
    static bool isEnding();
    // Names of the jobs started and not yet ended (unnamed ones by their unit).
    static QStringList running();
    // Tests: called on the worker before each blocking work of `unit` begins, so a test can
    // hold that work until it has acted (it must return once the job's token is cancelled).
    // Empty unit clears it.
    using BeforeWork = std::function<void(const Job&)>;
    static void setBeforeWork(QString unit, BeforeWork hook);

private:
    friend class JobContext;
    Job(QString unit, Work work, EventWork eventWork, CancelToken token);
    void run();
    void complete(ErrorRef err);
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
    EventWork eventWork_;
    CancelToken token_;
    QString unit_;
    const bool eventDriven_;
    QString name_;
    bool finishesAtEnd_ = false;
    std::unique_ptr<JobContext> ctx_;
    std::atomic<State> state_{State::Idle};
    std::atomic<qint64> done_{0}, total_{0};
    std::atomic_bool progressQueued_{false};
    std::atomic_bool completed_{false};
    std::atomic<qint64> lastDeliveryMs_{0};
    int intervalMs_ = 50;
    mutable std::mutex m_;
    ErrorRef error_;
    std::any result_;                   // set by the work, read after the end
    std::vector<Observer> observers_;   // main thread only
    bool endDelivered_ = false;         // main thread only
    std::shared_ptr<Job> keepAlive_;
};

} // namespace fnd
