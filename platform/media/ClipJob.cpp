/*
 * Runs an export synchronously on the job's own thread, mapping its fractional progress onto a
 * fixed scale of 1000 steps and passing the job's cancel back into it.
 */
#include "platform/media/ClipJob.h"

#include "platform/media/ExportSession.h"
#include "platform/media/MediaTypes.h"

namespace clipjob {

namespace {
constexpr qint64 kProgressSteps = 1000;
}

fnd::ErrorRef runExport(const std::shared_ptr<media::ExportSession>& session, fnd::JobContext& ctx)
{
    using media::ExportSession;
    if (!session)
        return fnd::makeError(media::ErrorDomain, media::ErrorExportFailed, QStringLiteral("Nothing to export"));
    ctx.setTotal(kProgressSteps);
    session->exportOnThisThread([&ctx](float f) {
        // For example, progress 0.4375 becomes 437 of 1000; returning false after a cancel asks
        // the export to stop.
        ctx.setDone(qint64(f * float(kProgressSteps)));
        return !ctx.isCancelled();
    });
    if (session->status() == ExportSession::Status::Completed && !session->error()) {
        // The counter is forced to the full 1000, since the last progress report may stop short of
        // 1.0.
        ctx.setDone(kProgressSteps);
        return nullptr;
    }
    // The session's own error is preferred; the generic error covers an unfinished export that
    // reported none.
    if (session->error())
        return session->error();
    return fnd::makeError(media::ErrorDomain, media::ErrorExportFailed, QStringLiteral("The export did not complete"));
}

} // namespace clipjob
