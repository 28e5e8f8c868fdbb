#pragma once
#include "platform/foundation/Job.h"

#include <atomic>
#include <functional>
#include <memory>

namespace media {
class ExportSession;
}

// A clip operation of the editors as one job: `make` builds the export when the job runs
// (opening its sources there, never on the GUI thread), the export runs on the job's worker
// with its progress in thousandths and the job's cancel, and `made` turns the finished file
// into the result. The block is called once, on the worker: (true, result) or (false, null),
// also when the job is cancelled before its work ran. An export cancelled or failed leaves
// nothing under its output name.
namespace clipjob {

// Runs an export to its end on the calling (pool) thread, moving the job's counters and
// passing its cancel on. Null on success.
fnd::ErrorRef runExport(const std::shared_ptr<media::ExportSession>& session, fnd::JobContext& ctx);

template <typename Ref>
class Reporter {
public:
    using Block = std::function<void(bool, const Ref&)>;
    explicit Reporter(Block block) : block_(std::move(block)) {}
    ~Reporter() { report(false, Ref{}); }
    void report(bool ok, const Ref& result)
    {
        if (!done_.exchange(true) && block_)
            block_(ok, result);
    }

private:
    Block block_;
    std::atomic_bool done_{false};
};

// An export already made, run as a job of its own: when it completes, `made` turns the
// finished export into the job's typed result (Job::result<Ref>) on the worker; an export
// that fails or is cancelled ends the job with its error and no result.
template <typename Ref>
std::shared_ptr<fnd::Job> exportThen(std::shared_ptr<media::ExportSession> session,
                                     std::function<Ref(const media::ExportSession& done)> made)
{
    return fnd::Job::create(QStringLiteral("thousandths"),
                            [session = std::move(session), made = std::move(made)](fnd::JobContext& ctx) -> fnd::ErrorRef {
                                if (fnd::ErrorRef err = runExport(session, ctx))
                                    return err;
                                ctx.setResult(made(*session));
                                return nullptr;
                            });
}

template <typename Ref>
std::shared_ptr<fnd::Job> create(std::function<std::shared_ptr<media::ExportSession>()> make,
                                 std::function<Ref(const media::ExportSession& done)> made,
                                 std::function<void(bool, const Ref&)> block)
{
    auto reporter = std::make_shared<Reporter<Ref>>(std::move(block));
    return fnd::Job::create(QStringLiteral("thousandths"), [make = std::move(make), made = std::move(made),
                                                             reporter](fnd::JobContext& ctx) -> fnd::ErrorRef {
        auto session = make();
        fnd::ErrorRef err = runExport(session, ctx);
        if (err || ctx.isCancelled()) {
            reporter->report(false, Ref{});
            return err;
        }
        reporter->report(true, made(*session));
        return nullptr;
    });
}

} // namespace clipjob
