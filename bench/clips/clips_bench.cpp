// Runs one clip operation of the video maker the way the screens do and prints its time.
//   clips_bench import IN OUT.mp4      square crop fitted into 640x480
//   clips_bench copy IN OUT.mp4 A B    copy of [A, B] (whole seconds)
//   clips_bench cut IN A B             cut of [A, B]; prints the output path
//   clips_bench strip IN OUT.png [W]   film strip for a screen W points wide (375)
#include "platform/media/Asset.h"
#include "platform/media/ExportSession.h"
#include "video-maker/VideoObject.h"
#include "video-maker/VideoUtils.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>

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

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s import|copy|cut|strip ...\n", argv[0]);
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString op = QString::fromLocal8Bit(argv[1]);
    const QString in = QFileInfo(QString::fromLocal8Bit(argv[2])).absoluteFilePath();
    const auto t0 = std::chrono::steady_clock::now();
    bool ok = false;
    QString produced;
    if (op == "import") {
        auto s = VideoUtils::importVideoFromLibrary_fileName(QUrl::fromLocalFile(in), QFileInfo(argv[3]).fileName());
        s->exportAsynchronously(nullptr);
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
