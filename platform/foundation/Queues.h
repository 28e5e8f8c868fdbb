#pragma once
#include "platform/foundation/Job.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// The main queue is the Qt GUI thread; the global queue is the one WorkPool.
namespace fnd {

using Task = std::function<void()>;

bool isMainThread();
// Runs fn on the main thread at its next turn.
void mainAsync(Task fn);
// Runs fn on the main thread and waits until it returned (inline when already there).
void mainSync(const Task& fn);
// Runs fn on the main thread after ms milliseconds (0: the next run-loop turn).
void mainAfter(int ms, Task fn);

// A serial queue: tasks run one after another on one worker thread of its own.
class SerialQueue {
public:
    explicit SerialQueue(QString label);
    ~SerialQueue();                  // runs what is queued, then stops
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void async(Task fn);
    void sync(const Task& fn);       // waits for fn (and everything queued before it)
    void waitUntilEmpty();
    size_t pending() const;
    const QString& label() const { return label_; }

private:
    void loop();
    QString label_;
    mutable std::mutex m_;
    std::condition_variable cv_, idle_;
    std::deque<Task> q_;
    bool running_ = false;
    bool stop_ = false;
    std::thread worker_;
};

} // namespace fnd
