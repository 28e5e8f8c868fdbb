// Benchmark driver: times one operation of the audio subsystem or the page-recording
// writer and prints machine-readable lines ("key value").
//   audio_bench import <file>      import into Caches/Audio as M4A; prints seconds
//   audio_bench strip <file>       waveform strip of the file; prints seconds
//   audio_bench record <seconds>   1280x720 frames at 32 fps into the page-recording writer
//   audio_bench recorder <seconds> [out.m4a]  a stereo tone of that length injected into the audio
//                                  recorder as fast as it takes it; prints CPU seconds and
//                                  resident memory over the run
#include "audio/AudioObject.h"
#include "audio/AudioUtils.h"
#include "platform/foundation/Container.h"
#include "platform/media/AudioRecorder.h"
#include "platform/media/ExportSession.h"
#include "video-maker/ScreenMovieMaker.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <QGuiApplication>
#include <QPainter>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Times the whole import, both the session's job and the wait for it to finish. Returns 1 when no
// session can be made or the export does not reach Completed, and prints only on success.
int importFile(const QString& path)
{
    QElapsedTimer t;
    t.start();
    auto session = AudioUtils::importAudioFromLibrary_fileName(QUrl::fromLocalFile(path), "bench.m4a");
    if (!session)
        return 1;
    session->job();
    session->waitUntilFinished();
    // The elapsed time is read before the status check, so it also covers an export that failed.
    // Only a completed one is printed.
    const double s = t.nsecsElapsed() / 1e9;
    if (session->status() != media::ExportSession::Status::Completed)
        return 1;
    std::printf("seconds %.3f\noutput %s\n", s, qPrintable(session->outputURL()));
    return 0;
}

// Times only the thumbnail call, because the clip is built before the timer starts. The result
// counts only if the block has already run when the call returns. Otherwise image stays null and
// the run returns 1.
int strip(const QString& path)
{
    auto clip = AudioObject::initAudioWithURL_duration(QUrl::fromLocalFile(path), 0);
    QElapsedTimer t;
    t.start();
    QImage image;
    clip->makeImageAudioThumbWithBlock([&](const QImage& i) { image = i; });
    const double s = t.nsecsElapsed() / 1e9;
    if (image.isNull())
        return 1;
    std::printf("seconds %.3f\nwidth %d\n", s, image.width());
    return 0;
}

// A tall page of text-like lines and boxes; each frame is a window of it scrolled a little
// further, as a recorded web page looks.
QImage makePage()
{
    // 4000 rows leave 3280 possible 720-row windows for record to scroll through.
    QImage page(1280, 4000, QImage::Format_RGB32);
    page.fill(Qt::white);
    QPainter p(&page);
    QFont f = p.font();
    f.setPixelSize(16);
    p.setFont(f);
    for (int y = 0; y < page.height(); y += 24) {
        if ((y / 24) % 17 == 0)
            p.fillRect(40, y, 600, 180, QColor::fromHsv((y / 3) % 360, 120, 230));
        p.setPen(QColor(20, 20, 20));
        // The second number changes from line to line so that no two lines are alike. For example,
        // y = 24 gives 190056 % 100000 = 90056.
        p.drawText(60, y + 18, QStringLiteral("Line %1 of the recorded page, with words that change from line to line %2")
                                   .arg(y / 24)
                                   .arg(y * 7919 % 100000));
    }
    return page;
}

int record(double seconds)
{
    // The folder is cleared and recreated so that output from an earlier run is never measured or
    // reported.
    const QString dir = QDir::tempPath() + "/reelbox-bench-record";
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    const QString path = dir + "/WebRec.mp4";
    auto maker = ScreenMovieMaker::initWithSettings_andFilePath(
        ScreenMovieMaker::videoSettingsWithCodec_withWidth_andHeight("avc1", 1280, 720), path);
    if (!maker->startAddingImage())
        return 1;
    const QImage page = makePage();
    // 32 frames per simulated second, so 10 seconds gives 320 frames.
    const int frames = int(seconds * 32);
    const auto tick = std::chrono::microseconds(31250);
    std::vector<double> acceptMs;
    std::vector<size_t> backlog;
    // Each sleep waits for an absolute deadline that advances by exactly 31250 µs (1/32 s). A slow
    // frame therefore does not push back the ones after it.
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) {
        std::this_thread::sleep_until(next);
        next += tick;
        // The snapshot (taken before the clock starts: it is the recorder's, not the writer's).
        const QImage frame = page.copy(0, (i * 4) % (page.height() - 720), 1280, 720);
        QElapsedTimer t;
        t.start();
        // Each frame's duration, 31250/1000000 s, matches the pacing tick, so the movie's timeline
        // agrees with the wall-clock schedule.
        if (!maker->addImage_duration(frame, media::Time(31250, 1000000)))
            return 1;
        // Only the writer's acceptance time is recorded. The backlog is sampled right after each
        // frame is handed over.
        acceptMs.push_back(t.nsecsElapsed() / 1e6);
        backlog.push_back(maker->backlog());
    }
    QElapsedTimer drain;
    drain.start();
    bool done = false;
    fnd::ErrorRef error;
    maker->finishAddingImage([&](fnd::ErrorRef e) {
        error = e;
        done = true;
    });
    // The finish callback is awaited by pumping events for at most 10 ms at a time, so a
    // completion delivered through the event loop can arrive.
    while (!done) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const double drainMs = drain.nsecsElapsed() / 1e6;
    if (error)
        return 1;
    std::vector<double> sorted = acceptMs;
    std::sort(sorted.begin(), sorted.end());
    // Takes the sorted entry at index min(n - 1, q * n). With n = 320, q = 0.5 gives index 160 and
    // q = 0.99 gives 316.
    auto pct = [&](double q) { return sorted[std::min(sorted.size() - 1, size_t(q * sorted.size()))]; };
    auto meanBacklog = [&](size_t from, size_t to) {
        double s = 0;
        for (size_t i = from; i < to; ++i)
            s += double(backlog[i]);
        // The max with 1 avoids a division by zero when a range is empty, as it is for fewer than
        // four frames.
        return s / double(std::max<size_t>(1, to - from));
    };
    // A quarter of the frames, so 320 frames compare the mean backlog of the first 80 with that of
    // the last 80.
    const size_t fifth = backlog.size() / 4;
    std::printf("frames %d\np50_ms %.3f\np99_ms %.3f\nmax_ms %.3f\n", frames, pct(0.5), pct(0.99), sorted.back());
    std::printf("backlog_first_quarter %.2f\nbacklog_last_quarter %.2f\nbacklog_max %zu\ndrain_ms %.1f\noutput %s\n",
                meanBacklog(0, fifth), meanBacklog(backlog.size() - fifth, backlog.size()),
                *std::max_element(backlog.begin(), backlog.end()), drainMs, qPrintable(path));
    return 0;
}

} // namespace

// The process's user and system CPU time together, in seconds.
double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

// The second field of /proc/self/statm is the resident page count, converted to MiB with the
// system page size. Returns 0 when the file cannot be read or has too few fields.
double residentMB()
{
    QFile f("/proc/self/statm");
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> parts = f.readAll().split(' ');
    return parts.size() > 1 ? parts[1].toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0) : 0;
}

// Turns the recorder's finish callback into the end of a local event loop. loop must be set before
// recording starts.
struct FinishWaiter : media::AudioRecorderDelegate {
    QEventLoop* loop = nullptr;
    bool ok = false;
    void audioRecorderDidFinishRecording_successfully(media::AudioRecorder*, bool s) override
    {
        ok = s;
        loop->quit();
    }
};

// Returns 1 if the recorder cannot be made, recording does not start, or the finish reports
// failure.
int recorder(double seconds, const QString& path)
{
    fnd::ErrorRef e;
    auto r = media::AudioRecorder::initWithURL_settings_error(path, {}, &e);
    if (!r)
        return 1;
    r->setInput(media::AudioInput::tone(440, 0.5, seconds));
    QEventLoop loop;
    FinishWaiter waiter;
    waiter.loop = &loop;
    r->setDelegate(&waiter);
    // Resident memory sampled by how far the recording is: first and last quarter.
    double firstQuarter = 0, lastQuarter = 0;
    QTimer sampler;
    sampler.setInterval(50);
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        // Progress is the fraction of the requested length recorded so far. For 60 s, 9 s gives
        // 0.15, which lands in the first-quarter window. Samples between 0.25 and 0.75 are
        // ignored.
        const double done = r->currentTime() / seconds;
        const double rss = residentMB();
        if (done > 0.05 && done <= 0.25)
            firstQuarter = std::max(firstQuarter, rss);
        else if (done >= 0.75)
            lastQuarter = std::max(lastQuarter, rss);
        // The sampler also ends the run. Stopping once the requested length is reached leads to
        // the finish callback, which quits the loop.
        if (r->isRecording() && r->currentTime() >= seconds)
            r->stop();
    });
    const double cpu0 = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    if (!r->record())
        return 1;
    sampler.start();
    // Blocks until FinishWaiter quits the loop.
    loop.exec();
    const double cpu = cpuSeconds() - cpu0;
    if (!waiter.ok)
        return 1;
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    std::printf("cpu_seconds %.3f\nwall_seconds %.3f\nrss_first_quarter_mb %.1f\nrss_last_quarter_mb %.1f\n"
                "peak_rss_mb %.1f\noutput %s\n",
                cpu, wall.nsecsElapsed() / 1e9, firstQuarter, lastQuarter, u.ru_maxrss / 1024.0, qPrintable(path));
    return 0;
}

int main(int argc, char** argv)
{
    // Defaults to the offscreen platform so the benchmark runs without a display, while an
    // explicit setting is kept.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // A fresh home folder for each run. QTemporaryDir deletes it when main returns, together with
    // the default recorder output placed in it.
    QTemporaryDir home(QDir::tempPath() + "/reelbox-bench-XXXXXX");
    qputenv("REELBOX_HOME", home.path().toLocal8Bit());
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Exit code 2 means usage (too few arguments or an unknown mode), 1 means the measured
    // operation failed, and 0 means success.
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: audio_bench import|strip <file> | record <seconds> | recorder <seconds>\n");
        return 2;
    }
    if (args[1] == "import")
        return importFile(args[2]);
    if (args[1] == "strip")
        return strip(args[2]);
    if (args[1] == "record")
        return record(args[2].toDouble());
    if (args[1] == "recorder")
        return recorder(args[2].toDouble(), args.value(3, QString::fromLocal8Bit(qgetenv("REELBOX_HOME")) + "/bench.m4a"));
    return 2;
}
