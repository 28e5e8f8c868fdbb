#pragma once
#include "platform/foundation/Job.h"

#include <QObject>
#include <functional>
#include <memory>

namespace medialib {

// A scan of the library for a screen: a blocking job on the pool whose typed result reaches
// `done` on the main queue while `owner` lives (null when the scan was cancelled). The
// screen keeps the job in `slot`: a new scan cancels the one it replaces, and the screen
// cancels the last when it goes. The scan checks ctx.isCancelled() between its steps.
template <typename T>
void startScan(QObject* owner, std::shared_ptr<fnd::Job>& slot, std::function<T(fnd::JobContext&)> scan,
               std::function<void(const T*)> done, fnd::CancelToken token = {})
{
    if (slot)
        slot->cancel();
    auto job = fnd::Job::create(
        QStringLiteral("albums"),
        [scan = std::move(scan)](fnd::JobContext& ctx) -> fnd::ErrorRef {
            T result = scan(ctx);
            if (!ctx.isCancelled())
                ctx.setResult(std::move(result));
            return nullptr;
        },
        std::move(token));
    job->setName(QStringLiteral("the album scan"));
    job->onEnd(owner, [done = std::move(done)](const fnd::Job& j) {
        done(j.state() == fnd::Job::State::Succeeded ? j.result<T>() : nullptr);
    });
    slot = job;
    job->start();
}

} // namespace medialib
