// Runs one entry point a user reaches on one file, as the screens do, and prints one line:
// "ok <what it made>" or "error <message>".
//   media_bench player IN               the player's item: "ok <duration s>"
//   media_bench still IN OUT.png        the picture at the middle, exactly
//   media_bench thumb IN OUT.png        the thumbnail service's picture (160 x 160 box, 1 s)
//   media_bench import IN OUT.mp4       the video maker's import (square crop in 640x480)
//   media_bench audio IN OUT.m4a        the audio editor's import
//   media_bench gif IN GIF OUT.mp4      the GIF sticker over the whole video
#include "audio/AudioUtils.h"
#include "platform/foundation/Job.h"
#include "platform/library/ThumbnailService.h"
#include "platform/media/Asset.h"
#include "platform/media/ExportSession.h"
#include "platform/media/ImageGenerator.h"
#include "platform/media/Player.h"
#include "video-maker/GifOverlay.h"
#include "video-maker/VideoUtils.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>

#include <cstdio>
#include <cstdlib>

namespace {

// The answer ends the process, as the program's own quit does: work still running on the
// pool (a player's next frame) must not meet the library's teardown.
[[noreturn]] int say(bool ok, const QString& what)
{
    std::printf("%s %s\n", ok ? "ok" : "error", qPrintable(QString(what).replace('\n', ' ')));
    std::fflush(stdout);
    std::_Exit(ok ? 0 : 1);
}

QString why(const fnd::ErrorRef& e) { return e && !e->description.isEmpty() ? e->description : QStringLiteral("(no message)"); }

// Runs an export to its end; the error's text or empty.
QString runExport(const std::shared_ptr<media::ExportSession>& s)
{
    s->job();
    s->waitUntilFinished();
    return s->status() == media::ExportSession::Status::Completed ? QString() : why(s->error());
}

// Runs the event loop until `done` or the limit (seconds).
bool loopUntil(const std::function<bool()>& done, int seconds)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < seconds * 1000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList a = app.arguments().mid(1);
    if (a.size() < 2)
        return say(false, QStringLiteral("usage: media_bench player|still|thumb|import|audio|gif IN [...]"));
    const QString what = a[0], in = a[1];
    if (what == QLatin1String("player")) {
        media::Player player;
        player.replaceCurrentItem(media::PlayerItem::withURL(in));
        loopUntil([&] { return player.status() != media::Player::Status::Unknown; }, 20);
        if (player.status() != media::Player::Status::ReadyToPlay)
            return say(false, player.status() == media::Player::Status::Failed ? why(player.error()) : QStringLiteral("still loading after 20 s"));
        return say(true, QString::number(player.duration().seconds(), 'f', 3));
    }
    if (what == QLatin1String("still") && a.size() >= 3) {
        auto asset = media::Asset::open(in);
        media::ImageGenerator gen(asset);
        gen.setRequestedTimeToleranceBefore(media::Time::zero());
        gen.setRequestedTimeToleranceAfter(media::Time::zero());
        fnd::ErrorRef e;
        const double at = asset->duration().seconds() / 2;
        const QImage img = gen.copyImage(media::Time::fromSeconds(at, 90000), nullptr, &e);
        if (img.isNull())
            return say(false, why(e));
        img.save(a[2]);
        return say(true, QString::number(at, 'f', 3));
    }
    if (what == QLatin1String("thumb") && a.size() >= 3) {
        const QImage img = lib::ThumbnailService::make(in, QSize(160, 160), 1.0);
        if (img.isNull())
            return say(false, QStringLiteral("no thumbnail"));
        img.save(a[2]);
        return say(true, a[2]);
    }
    if (what == QLatin1String("import") && a.size() >= 3) {
        auto s = VideoUtils::importVideoFromLibrary_fileName(QUrl::fromLocalFile(in), QFileInfo(a[2]).fileName());
        if (!s)
            return say(false, QStringLiteral("no import session"));
        const QString e = runExport(s);
        if (!e.isEmpty())
            return say(false, e);
        return say(true, s->outputURL());
    }
    if (what == QLatin1String("audio") && a.size() >= 3) {
        QString reason;
        auto s = AudioUtils::importAudioFromLibrary_fileName(QUrl::fromLocalFile(in), QFileInfo(a[2]).fileName(), &reason);
        if (!s)
            return say(false, reason.isEmpty() ? QStringLiteral("(no message)") : reason);
        const QString e = runExport(s);
        if (!e.isEmpty())
            return say(false, e);
        return say(true, s->outputURL());
    }
    if (what == QLatin1String("gif") && a.size() >= 4) {
        auto asset = media::Asset::open(in);
        const QSizeF size = asset->naturalSize();
        GifOverlay::Placement p;
        p.bounds = QRectF(0, 0, std::max(2.0, size.width() / 3), std::max(2.0, size.height() / 3));
        p.center = QPointF(size.width() / 2, size.height() / 2);
        fnd::ErrorRef result;
        bool ended = false;
        auto job = fnd::Job::create(QStringLiteral("frames"), [&](fnd::JobContext& ctx) {
            result = GifOverlay::render(a[2], in, 0, std::max(0.0, asset->duration().seconds()), p, a[3], {}, ctx);
            return result;
        });
        job->onEnd(nullptr, [&](const fnd::Job&) { ended = true; });
        job->start();
        loopUntil([&] { return ended; }, 600);
        if (result)
            return say(false, why(result));
        return say(true, a[3]);
    }
    return say(false, QStringLiteral("unknown entry point %1").arg(what));
}
