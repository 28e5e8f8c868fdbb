/*
 * Runs work on the Qt main thread by posting to the application object, and on each SerialQueue's
 * own worker thread, which takes tasks from a mutex-guarded deque in the order they were added.
 * waitUntilEmpty and pending read the same deque and the running_ flag, so a task being run still
 * counts as pending.
 */
#include "platform/foundation/Queues.h"


#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QTimer>
#include <algorithm>

namespace fnd {

bool isMainThread()
{
    auto* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void mainAsync(Task fn)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
}

void mainSync(const Task& fn)
{
    // Blocking on its own event loop would never return, so on the main thread fn runs inline.
    if (isMainThread()) {
        fn();
        return;
    }
    QMetaObject::invokeMethod(QCoreApplication::instance(), fn, Qt::BlockingQueuedConnection);
}

void mainAfter(int ms, Task fn)
{
    auto* app = QCoreApplication::instance();
    // Timers fire through the event loop of the thread that starts them, so from another thread
    // the start is posted to the main thread first.
    if (isMainThread()) {
        QTimer::singleShot(ms, app, std::move(fn));
        return;
    }
    QMetaObject::invokeMethod(app, [ms, app, fn = std::move(fn)]() mutable {
        QTimer::singleShot(ms, app, std::move(fn));
    }, Qt::QueuedConnection);
}

// ---- SerialQueue

SerialQueue::SerialQueue(QString label) : label_(std::move(label))
{
    worker_ = std::thread([this] { loop(); });
}

SerialQueue::~SerialQueue()
{
    {
        std::lock_guard lk(m_);
        stop_ = true;
    }
    cv_.notify_all();
    worker_.join();
}

void SerialQueue::loop()
{
    for (;;) {
        Task t;
        {
            std::unique_lock lk(m_);
            // Stopping does not end the loop while tasks remain: it returns only on an empty
            // queue, so the destructor runs everything queued first.
            cv_.wait(lk, [&] { return stop_ || !q_.empty(); });
            if (q_.empty()) {
                return;
            }
            t = std::move(q_.front());
            q_.pop_front();
            running_ = true;
        }
        t();
        {
            std::lock_guard lk(m_);
            running_ = false;
            if (q_.empty())
                idle_.notify_all();
        }
    }
}

void SerialQueue::async(Task fn)
{
    {
        std::lock_guard lk(m_);
        q_.push_back(std::move(fn));
    }
    cv_.notify_one();
}

void SerialQueue::sync(const Task& fn)
{
    // On the worker itself, waiting for a task queued behind the current one would never end.
    if (std::this_thread::get_id() == worker_.get_id()) {
        fn();
        return;
    }
    std::mutex dm;
    std::condition_variable dcv;
    bool done = false;
    async([&] {
        fn();
        std::lock_guard lk(dm);
        done = true;
        dcv.notify_all();
    });
    std::unique_lock lk(dm);
    dcv.wait(lk, [&] { return done; });
}

void SerialQueue::waitUntilEmpty()
{
    std::unique_lock lk(m_);
    idle_.wait(lk, [&] { return q_.empty() && !running_; });
}

size_t SerialQueue::pending() const
{
    std::lock_guard lk(m_);
    return q_.size() + (running_ ? 1 : 0);
}

} // namespace fnd
