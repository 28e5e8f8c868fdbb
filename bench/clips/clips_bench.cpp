// Runs one clip operation of the video maker the way the screens do and prints its time.
//   clips_bench import IN OUT.mp4      square crop fitted into 640x480
//   clips_bench copy IN OUT.mp4 A B    copy of [A, B) as marked
//   clips_bench cut IN A B             cut of [A, B]; prints the output path
//   clips_bench strip IN OUT.png [W]   film strip for a screen W points wide (375)
//   clips_bench make OUT.mp4 TALK A B C
//                                      the video maker's export: A, B, C joined by codes 19
//                                      and 7 (2 s wished), the commentary TALK from 0
//   clips_bench preview TALK A B C     the same composition played to its end at real
//                                      time through the preview screen; prints late frames
// Built twice: clips_bench with every operation, and clips_ops (CLIPS_OPS_ONLY) with import,
// copy, cut and strip alone, linked without the screens.
#include "platform/media/Asset.h"
#include "platform/media/ExportSession.h"
#ifndef CLIPS_OPS_ONLY
#include "platform/media/Player.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Window.h"
#include "video-maker/PlayerViewController.h"
#include "video-maker/SimpleEditor.h"
#endif
#include "video-maker/VideoObject.h"
#include "video-maker/VideoUtils.h"

#include <QDir>
#include <QFileInfo>
#include <QApplication>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

namespace {

struct Wait {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    bool ok = false;
    QString path;
};

VideoUtils::ClipCompletion into(Wait& w)
{
    return [&w](bool ok, const VideoObjectRef& clip) {
        std::lock_guard l(w.m);
        w.ok = ok;
        w.path = clip ? clip->sVideoAssertUrl().toLocalFile() : QString();
        w.done = true;
        w.cv.notify_all();
    };
}

void await(Wait& w)
{
    std::unique_lock l(w.m);
    w.cv.wait(l, [&] { return w.done; });
}

#ifndef CLIPS_OPS_ONLY
// The builder filled as the video maker fills it: whole clips, 2 s wished transitions,
// the clips' codes, and a commentary from 0.
std::shared_ptr<SimpleEditor> editorFor(const QString& talk, const QStringList& paths)
{
    const std::vector<int32_t> codes{19, 7, 0};
    auto e = SimpleEditor::init();
    std::vector<media::AssetRef> clips;
    std::vector<media::TimeRange> ranges;
    for (const QString& p : paths) {
        clips.push_back(media::Asset::open(p));
        const double d = clips.back()->duration().seconds();
        ranges.push_back(media::TimeRange(media::Time::fromSeconds(0, 600), media::Time::fromSeconds(d, 600)));
    }
    e->setClips(clips);
    e->setClipTimeRanges(ranges);
    e->setTransitionDuration(media::Time::fromSeconds(2.0, 600));
    e->setClipTransitionType(std::vector<int32_t>(codes.begin(), codes.begin() + std::min<size_t>(3, paths.size())));
    e->setCommentary(media::Asset::open(talk));
    e->setCommentaryStartTime(media::Time::fromSeconds(0, 600));
    return e;
}
#endif

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s import|copy|cut|strip|make|preview ...\n", argv[0]);
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("REELBOX_AUDIO_OUTPUT", "null");
    QApplication app(argc, argv);
    const QString op = QString::fromLocal8Bit(argv[1]);
    const QString in = QFileInfo(QString::fromLocal8Bit(argv[2])).absoluteFilePath();
    const auto t0 = std::chrono::steady_clock::now();
    bool ok = false;
    QString produced;
    if (op == "import") {
        auto s = VideoUtils::importVideoFromLibrary_fileName(QUrl::fromLocalFile(in), QFileInfo(argv[3]).fileName());
        s->job();
        s->waitUntilFinished();
        ok = s->status() == media::ExportSession::Status::Completed;
        produced = s->outputURL();
    } else if (op == "copy" && argc >= 6) {
        Wait w;
        VideoUtils::copyVideo_name_start_end_withBlock(QUrl::fromLocalFile(in), QFileInfo(argv[3]).fileName(),
                                                       std::atof(argv[4]), std::atof(argv[5]), into(w));
        await(w);
        ok = w.ok;
        produced = w.path;
    } else if (op == "cut" && argc >= 5) {
        auto clip = VideoObject::initVideoWithURL_duration(QUrl::fromLocalFile(in), 0);
        clip->setISelectStyle(1);
        clip->setLeftSelect(float(std::atof(argv[3])));
        clip->setRightSelect(float(std::atof(argv[4])));
        Wait w;
        VideoUtils::cutVideo_withBlock(clip, into(w));
        await(w);
        ok = w.ok;
        produced = w.path;
#ifndef CLIPS_OPS_ONLY
    } else if (op == "make" && argc >= 7) {
        auto editor = editorFor(QFileInfo(argv[3]).absoluteFilePath(),
                                {QFileInfo(argv[4]).absoluteFilePath(), QFileInfo(argv[5]).absoluteFilePath(),
                                 QFileInfo(argv[6]).absoluteFilePath()});
        editor->buildCompositionObjectsForPlayback(false);
        auto session = editor->assetExportSessionWithPreset(media::PresetHighestQuality);
        session->setOutputURL(in);
        session->setOutputFileType(media::FileTypeMPEG4);
        session->setShouldOptimizeForNetworkUse(true);
        session->job();
        session->waitUntilFinished();
        ok = session->status() == media::ExportSession::Status::Completed;
        if (!ok && session->error())
            std::fprintf(stderr, "%s\n", qPrintable(session->error()->description));
        produced = in;
    } else if (op == "preview" && argc >= 6) {
        auto editor = editorFor(in, {QFileInfo(argv[3]).absoluteFilePath(), QFileInfo(argv[4]).absoluteFilePath(),
                                     QFileInfo(argv[5]).absoluteFilePath()});
        ui::Window window;
        auto* nav = new ui::NavigationController(new ui::ViewController);
        window.setRootViewController(nav);
        window.makeKeyAndVisible();
        auto* screen = PlayerViewController::initWithEditor(editor);
        nav->pushViewController_animated(screen, false);
        media::Player* player = screen->player();
        // The screen stops at the end and goes back to the start: the run is over when
        // playback stops after it came near the end.
        double latest = 0;
        player->addPeriodicTimeObserverForInterval(media::Time(1, 10), [&](media::Time t) {
            if (t.isNumeric())
                latest = std::max(latest, t.seconds());
        });
        QObject::connect(player, &media::Player::rateChanged, &app, [&](double rate) {
            const double d = player->duration().isNumeric() ? player->duration().seconds() : 0;
            if (rate != 0 || d <= 0 || latest < d - 0.5)
                return;
            const auto st = player->statistics();
            // Late: not shown, whether made and dropped or skipped before it was made.
            const int64_t late = st.lateFrames + st.skippedFrames;
            const int64_t total = st.presentedFrames + late;
            std::printf("played %.3f s: %lld frames shown, %lld late (%.2f%%), max skew %.1f ms\n", d,
                        (long long)st.presentedFrames, (long long)late,
                        total ? 100.0 * double(late) / double(total) : 0.0, st.maxPresentationSkew * 1000);
            ok = total > 0;
            app.quit();
        });
        QObject::connect(player, &media::Player::statusChanged, &app, [&](media::Player::Status st) {
            if (st == media::Player::Status::Failed)
                app.quit();
        });
        app.exec();
        produced = QStringLiteral("(preview)");
#endif
    } else if (op == "strip") {
        const float width = argc >= 5 ? float(std::atof(argv[4])) : 375.0f;
        const QImage strip = VideoObject::renderFilmStrip(media::Asset::open(in), width, 1.0);
        ok = !strip.isNull() && strip.save(QString::fromLocal8Bit(argv[3]));
        produced = QString::fromLocal8Bit(argv[3]);
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%s %s %.3f\n", ok ? "ok" : "FAILED", produced.toLocal8Bit().constData(), s);
    return ok ? 0 : 1;
}
