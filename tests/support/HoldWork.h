#pragma once
#include "platform/foundation/Job.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace testsupport {

// Holds every blocking work of jobs of `unit` before it begins, until the job is cancelled
// or this goes, so a test can act while the work is surely under way.
class HoldWork {
public:
    explicit HoldWork(const QString& unit) : released_(std::make_shared<std::atomic_bool>(false))
    {
        fnd::Job::setBeforeWork(unit, [released = released_](const fnd::Job& job) {
            while (!job.token().isCancelled() && !released->load())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        });
    }
    ~HoldWork() { release(); }
    HoldWork(const HoldWork&) = delete;
    HoldWork& operator=(const HoldWork&) = delete;
    void release()
    {
        released_->store(true);
        fnd::Job::setBeforeWork({}, {});
    }

private:
    std::shared_ptr<std::atomic_bool> released_;
};

} // namespace testsupport
