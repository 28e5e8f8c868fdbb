#pragma once
#include "platform/foundation/Job.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <limits>
#include <memory>
#include <thread>

namespace testsupport {

// Holds every blocking work of jobs of `unit` before it begins, until the job is cancelled,
// the test lets it go (in the order the works arrived) or this goes, so a test can act
// while the work is surely under way.
class HoldWork {
public:
    explicit HoldWork(const QString& unit) : state_(std::make_shared<State>())
    {
        fnd::Job::setBeforeWork(unit, [state = state_](const fnd::Job& job) {
            const size_t mine = state->arrived++;
            while (!job.token().isCancelled() && state->opened.load() <= mine)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        });
    }
    ~HoldWork() { release(); }
    HoldWork(const HoldWork&) = delete;
    HoldWork& operator=(const HoldWork&) = delete;

    // How many works have reached the hold.
    size_t arrived() const { return state_->arrived.load(); }
    // Lets the first n works that arrived run.
    void open(size_t n) { state_->opened.store(n); }
    // Lets every work run, and holds no more.
    void release()
    {
        open(std::numeric_limits<size_t>::max());
        fnd::Job::setBeforeWork({}, {});
    }

private:
    struct State {
        std::atomic<size_t> arrived{0};
        std::atomic<size_t> opened{0};
    };
    std::shared_ptr<State> state_;
};

} // namespace testsupport
