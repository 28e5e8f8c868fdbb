/*
 * Lays a recorded sound file under a silent page video as a background job, then puts the result
 * in place of the video. start wraps lay in a job whose progress counts up to 1000 and reports
 * success to done through the job's end callback on context. lay opens both files and builds a
 * composition from the first audio track and the first video track. It exports that composition in
 * passthrough to MPEG-4 in the temp directory, then renames the export over the video.
 */
#include "capture/DropBoxBrowserSoundMix.h"

#include "platform/foundation/Container.h"
#include "platform/foundation/Job.h"
#include "platform/foundation/Log.h"
#include "platform/media/Asset.h"
#include "platform/media/Composition.h"
#include "platform/media/ExportSession.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>

void DropBoxBrowserSoundMix::start(const QString& video, const QString& sound, QObject* context,
                                   std::function<void(bool ok)> done)
{
    auto job = fnd::Job::create(QStringLiteral("thousandths"),
                                [video, sound](fnd::JobContext& ctx) { return lay(video, sound, ctx); });
    job->setName(QStringLiteral("adding the sound to a page recording"));
    // done gets true only for Succeeded, so a cancelled job and a failed job both report false.
    job->onEnd(context, [done](const fnd::Job& j) { done(j.state() == fnd::Job::State::Succeeded); });
    job->start();
}

fnd::ErrorRef DropBoxBrowserSoundMix::lay(const QString& video, const QString& sound, fnd::JobContext& ctx)
{
    auto fail = [](const QString& text) {
        fnd::log(QStringLiteral("adding the sound failed: %1").arg(text));
        return fnd::makeError(media::ErrorDomain, media::ErrorExportFailed, text);
    };
    ctx.setTotal(1000);
    // The output is named after the video without its last suffix, so "clip.mov" becomes
    // tmpPath()/clip.mp4.
    const QString out = fnd::tmpPath() + "/" + QFileInfo(video).completeBaseName() + ".mp4";
    QDir().mkpath(fnd::tmpPath());
    QFile::remove(out);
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
    // The audio runs from zero for the shorter of the two durations, so 12 s of sound under 9 s of
    // video gives 9 s of sound. The video track is inserted whole, up to the end of its own time
    // range.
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
        // The export's fraction from 0 to 1 becomes thousandths of the total set above. The
        // callback returns false once the job is cancelled, and a cancelled status is handled
        // below.
        ctx.setDone(qint64(f * 1000.0f));
        return !ctx.isCancelled();
    });
    if (session->status() != media::ExportSession::Status::Completed) {
        QFile::remove(out);
        // A cancellation returns the session's own error without going through fail, so nothing is
        // logged for it.
        if (session->status() == media::ExportSession::Status::Cancelled)
            return session->error();
        return fail(session->error() ? session->error()->description : QStringLiteral("the export failed"));
    }
    // Same file system: one rename puts the sound-bearing file in place of the silent one.
    if (std::rename(QFile::encodeName(out).constData(), QFile::encodeName(video).constData()) != 0) {
        QFile::remove(out);
        // When the rename fails, the export is deleted and errno becomes the job's error, naming
        // the video path. rename leaves the existing video unchanged when it fails.
        return fnd::posixError(errno, video);
    }
    return nullptr;
}
