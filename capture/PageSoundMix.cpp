#include "capture/PageSoundMix.h"

#include "platform/foundation/Job.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/ScratchFile.h"
#include "platform/media/Asset.h"
#include "platform/media/Composition.h"
#include "platform/media/ExportSession.h"

#include <QFile>

#include <unistd.h>

void PageSoundMix::start(const QString& video, const QString& sound, QObject* context,
                                   std::function<void(bool ok)> done)
{
    auto job = fnd::Job::create(QStringLiteral("thousandths"),
                                [video, sound](fnd::JobContext& ctx) { return lay(video, sound, ctx); });
    job->setName(QStringLiteral("adding the sound to a page recording"));
    // A copy of what is already recorded, done in moments: the application's end lets it
    // finish, as the stop button would.
    job->setFinishesAtEnd();
    job->onEnd(context, [done](const fnd::Job& j) { done(j.state() == fnd::Job::State::Succeeded); });
    job->start();
}

fnd::ErrorRef PageSoundMix::lay(const QString& video, const QString& sound, fnd::JobContext& ctx)
{
    auto fail = [](const QString& text) {
        fnd::log(QStringLiteral("adding the sound failed: %1").arg(text));
        return fnd::makeError(media::ErrorDomain, media::ErrorExportFailed, text);
    };
    ctx.setTotal(1000);
    // The mix is written beside the video, so one rename on its own file system replaces
    // the silent file, wherever Documents lies; a hidden scratch name until then.
    fnd::ErrorRef made;
    const auto scratch = fnd::ScratchFile::createFor(video, &made);
    if (!scratch)
        return fail(made ? made->description : QStringLiteral("no room beside %1").arg(video));
    // The export makes its file itself and refuses an existing one: the unique name the
    // scratch file reserved is handed over to it.
    const QString out = scratch->path();
    ::unlink(QFile::encodeName(out).constData());
    auto a = media::Asset::open(sound);
    auto v = media::Asset::open(video);
    const auto at = a ? a->tracks(media::MediaType::Audio) : std::vector<media::AssetTrack>{};
    const auto vt = v ? v->tracks(media::MediaType::Video) : std::vector<media::AssetTrack>{};
    if (at.empty() || vt.empty())
        return fail(QStringLiteral("no %1 track").arg(at.empty() ? "sound" : "video"));
    auto comp = media::Composition::create();
    auto* ta = comp->addTrack(media::MediaType::Audio);
    auto* tv = comp->addTrack(media::MediaType::Video);
    // The sound never outlasts the picture.
    const media::Time len = std::min(a->duration(), v->duration());
    if (!ta->insertTimeRange(media::TimeRange(media::Time::zero(), len), at.front(), media::Time::zero())
        || !tv->insertTimeRange(media::TimeRange(media::Time::zero(), vt.front().timeRange().end()), vt.front(),
                                media::Time::zero()))
        return fail(QStringLiteral("the tracks cannot be laid together"));
    auto session = media::ExportSession::create(comp, media::PresetPassthrough);
    if (!session)
        return fail(QStringLiteral("no export"));
    session->setOutputURL(out);
    session->setOutputFileType(media::FileTypeMPEG4);
    session->setShouldOptimizeForNetworkUse(true);
    // Run on this worker: nothing waits for another pool task.
    session->exportOnThisThread([&ctx](float f) {
        ctx.setDone(qint64(f * 1000.0f));
        return !ctx.isCancelled();
    });
    // On any failure the scratch file goes with its holder and the silent video stays.
    if (session->status() != media::ExportSession::Status::Completed) {
        if (session->status() == media::ExportSession::Status::Cancelled)
            return session->error();
        return fail(session->error() ? session->error()->description : QStringLiteral("the export failed"));
    }
    // One rename puts the sound-bearing file in place of the silent one.
    if (fnd::ErrorRef e = scratch->publishReplacing(video))
        return fail(e->description);
    return nullptr;
}
