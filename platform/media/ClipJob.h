#pragma once
#include "platform/foundation/Job.h"

#include <atomic>
#include <functional>
#include <memory>
#include <type_traits>

namespace media {
class ExportSession;
}

// A clip operation of the editors as one job: `make` builds the export when the job runs
// (opening its sources there, never on the GUI thread), the export runs on the job's worker
// with its progress in thousandths and the job's cancel, and `made` turns the finished file
// into the job's typed result (Job::result<Ref>), on the worker. An export that fails or is
// cancelled ends the job with its error and no result, and leaves nothing under its output
// name; a cancel that comes after the export finished does not undo it.
namespace clipjob {

// Runs an export to its end on the calling (pool) thread, moving the job's counters and
// passing its cancel on. Null on success.
fnd::ErrorRef runExport(const std::shared_ptr<media::ExportSession>& session, fnd::JobContext& ctx);

template <typename Ref>
struct Operation {
    std::function<std::shared_ptr<media::ExportSession>()> make;
    std::function<Ref(const media::ExportSession& done)> made;
    // An empty operation was refused before any file was opened.
    explicit operator bool() const { return bool(make); }
};

// For the forms that report through a block: (true, result) or (false, null), once, on the
// job's worker, also when the job is cancelled before its work ran (the work is let go on
// the worker then too).
template <typename Ref>
using Block = std::function<void(bool, const Ref&)>;

template <typename Ref>
class Reporter {
public:
    explicit Reporter(Block<Ref> block) : block_(std::move(block)) {}
    ~Reporter() { report(false, Ref{}); }
    void report(bool ok, const Ref& result)
    {
        if (!done_.exchange(true) && block_)
            block_(ok, result);
    }

private:
    Block<Ref> block_;
    std::atomic_bool done_{false};
};

// The operation as an unstarted job; with a block, the block also hears its end on the
// worker. Null for an empty operation (the block, if any, is called with failure at once).
template <typename Ref>
std::shared_ptr<fnd::Job> create(Operation<Ref> op, std::type_identity_t<Block<Ref>> block = {})
{
    std::shared_ptr<Reporter<Ref>> reporter;
    if (block)
        reporter = std::make_shared<Reporter<Ref>>(std::move(block));
    if (!op)
        return nullptr;   // the reporter's end reports the failure
    return fnd::Job::create(QStringLiteral("thousandths"),
                            [op = std::move(op), reporter](fnd::JobContext& ctx) -> fnd::ErrorRef {
                                const std::shared_ptr<media::ExportSession> session = op.make();
                                if (fnd::ErrorRef err = runExport(session, ctx))
                                    return err;   // the reporter, let go with the work, reports the failure
                                Ref result = op.made(*session);
                                ctx.setResult(result);
                                if (reporter)
                                    reporter->report(true, result);
                                return nullptr;
                            });
}

// Starts the operation's job, its end reported only to the block.
template <typename Ref>
void start(Operation<Ref> op, std::type_identity_t<Block<Ref>> block)
{
    if (auto job = create(std::move(op), std::move(block)))
        job->start();
}

// An export already made, run as a job of its own.
template <typename Ref>
std::shared_ptr<fnd::Job> exportThen(std::shared_ptr<media::ExportSession> session,
                                     std::function<Ref(const media::ExportSession& done)> made)
{
    return create(Operation<Ref>{[session = std::move(session)] { return session; }, std::move(made)});
}

} // namespace clipjob
