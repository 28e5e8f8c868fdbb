// Camera benchmarks.
//   camera_bench filters <frames.bgra> <count> [loops] [runs]
//                                                time per 720x720 frame of each filter (2 workers):
//                                                the median of `runs` passes, each over the
//                                                frames `loops` times
//   camera_bench pipeline <seconds> <out.mp4>    synthetic source -> crop -> soft elegance ->
//                                                preview + writer in real time
#include "platform/capture/CameraDevice.h"
#include "platform/capture/CameraFilters.h"
#include "platform/capture/LiveMovieWriter.h"
#include "platform/capture/PreviewView.h"
#include "platform/capture/VideoCamera.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

// Reads the resident set size from the VmRSS line of /proc/self/status; std::stol skips the spaces
// after the six-character prefix and stops at the " kB" unit, so the result is in kilobytes, and
// it is 0 when the file cannot be read or has no such line.
long rssKb()
{
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

// Returns 2 when the frame file cannot be opened, otherwise 0 after printing one line per timed
// filter.
int filters(const char* path, int count, int loops, int runs)
{
    QFile f(QString::fromLocal8Bit(path));
    if (!f.open(QIODevice::ReadOnly))
        return 2;
    const QByteArray all = f.readAll();
    const int side = 720, bytes = side * side * 4;
    std::vector<QImage> frames;
    // Each frame is 720 * 720 * 4 = 2,073,600 bytes packed back to back, so loading stops at
    // `count` or at the last whole frame; a 5,000,000-byte file yields 2 frames, and .copy() gives
    // every image its own pixels instead of pointing into `all`.
    for (int i = 0; i < count && (i + 1) * bytes <= all.size(); ++i)
        frames.push_back(QImage(reinterpret_cast<const uchar*>(all.constData()) + i * bytes, side, side, side * 4,
                                QImage::Format_RGB32)
                             .copy());
    cap::lookupImage(cap::LookupTable::A);   // the tables are made once, before timing
    // Filters are timed from index 1 up to FilterCount - 1, each with 2 workers.
    for (int index = 1; index < cap::FilterCount; ++index) {
        cap::applyFilter(index, frames[0], 2);   // warm-up
        std::vector<double> passes;
        // A `runs` or `loops` of zero or less still does one pass over one loop.
        for (int r = 0; r < std::max(1, runs); ++r) {
            QElapsedTimer t;
            t.start();
            for (int l = 0; l < std::max(1, loops); ++l)
                for (const QImage& img : frames)
                    cap::applyFilter(index, img, 2);
            // Each pass is turned into milliseconds per frame: with 10 frames, 3 loops and
            // 600,000,000 ns elapsed, that is 600 ms / 30 = 20 ms.
            passes.push_back(double(t.nsecsElapsed()) / 1e6 / double(frames.size() * size_t(std::max(1, loops))));
        }
        std::sort(passes.begin(), passes.end());
        // The median is the middle of the sorted passes, or the upper of the two middle ones for
        // an even count: 4 passes give index 2.
        const double ms = passes[passes.size() / 2];
        // Spaces in the name become underscores so every line splits into exactly three fields.
        std::printf("%d %s %.2f\n", index, qPrintable(cap::filterName(index).replace(' ', '_')), ms);
    }
    return 0;
}

int pipeline(int app_argc, char** app_argv, int seconds, const char* out)
{
    QApplication app(app_argc, app_argv);
    auto& device = cap::CameraDevice::shared();
    device.useSynthetic();
    auto camera = cap::VideoCamera::initWithSessionPreset(cap::SessionPreset::P1280x720);
    auto crop = std::make_shared<cap::CropFilter>();
    auto filter = std::make_shared<cap::FilterNode>(cap::FilterSoftElegance, 2);
    cap::PreviewView preview;
    preview.resize(375, 375);
    preview.show();
    // The old output is deleted first so the writer starts on an empty path.
    QFile::remove(QString::fromLocal8Bit(out));
    auto writer = cap::LiveMovieWriter::initWithMovieURL_size(QString::fromLocal8Bit(out), QSize(720, 720));
    writer->setHasAudioTrack(true);
    camera->addTarget(crop);
    crop->addTarget(filter);
    filter->addTarget(preview.target());
    filter->addTarget(writer);
    // Audio bypasses the crop and filter chain and goes straight from the camera to the writer.
    camera->setAudioEncodingTarget(writer);
    // The run ends with 1 before capture starts if the writer cannot record.
    if (!writer->startRecording()) {
        std::fprintf(stderr, "writer: %s\n", qPrintable(writer->errorString()));
        return 1;
    }
    camera->startCameraCapture();
    std::vector<long> rss;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] { rss.push_back(rssKb()); });
    sampler.start(5000);
    // After `seconds`, capture stops first and the writer is finished; the quit is posted through
    // invokeMethod on `app` so it runs in the application's thread, whichever thread the
    // completion handler fires on.
    QTimer::singleShot(seconds * 1000, [&] {
        camera->stopCameraCapture();
        writer->finishRecordingWithCompletionHandler([&] { QMetaObject::invokeMethod(&app, [&] { app.quit(); }); });
    });
    app.exec();
    auto lat = writer->frameLatenciesMs();
    auto arr = writer->arrivalLatenciesMs();
    std::sort(lat.begin(), lat.end());
    std::sort(arr.begin(), arr.end());
    // Picks a percentile from a sorted vector at index floor(p * (n - 1)): with 101 samples p =
    // 0.99 gives index 99, p = 1.0 gives the maximum, and an empty vector gives 0.
    const auto pctOf = [](const std::vector<float>& v, double p) {
        return v.empty() ? 0.0 : double(v[size_t(p * double(v.size() - 1))]);
    };
    const auto pct = [&](double p) { return pctOf(lat, p); };
    // The expected count assumes 30 frames per second.
    const int64_t expected = int64_t(seconds) * 30;
    std::printf("frames_expected %lld\n", (long long)expected);
    std::printf("frames_at_writer %lld\n", (long long)writer->framesReceived());
    std::printf("frames_written %lld\n", (long long)writer->framesWritten());
    std::printf("frames_skipped_at_source %lld\n", (long long)device.skippedFrames());
    std::printf("frames_painted %lld\n", (long long)preview.paintedFrames());
    std::printf("latency_ms source->writer p50 %.1f p99 %.1f max %.1f\n", pctOf(arr, 0.5), pctOf(arr, 0.99),
                pctOf(arr, 1.0));
    std::printf("latency_ms source->encoded p50 %.1f p99 %.1f max %.1f\n", pct(0.5), pct(0.99), pct(1.0));
    // The first line of /proc/loadavg keeps its own newline, which is why the format has none; the
    // buffer is static so the returned pointer outlives the lambda, and it stays empty if the file
    // cannot be read.
    std::printf("load_average %s", [] {
        static char buf[128] = {0};
        if (FILE* f = std::fopen("/proc/loadavg", "r")) {
            if (!std::fgets(buf, sizeof buf, f))
                buf[0] = 0;
            std::fclose(f);
        }
        return buf;
    }());
    std::printf("rss_kb");
    for (long r : rss)
        std::printf(" %ld", r);
    std::printf("\nwriter_ok %d duration %.3f\n", int(writer->succeeded()), writer->duration());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "filters" && argc > 3)
        return filters(argv[2], std::atoi(argv[3]), argc > 4 ? std::atoi(argv[4]) : 1, argc > 5 ? std::atoi(argv[5]) : 1);
    if (mode == "pipeline" && argc > 3)
        return pipeline(argc, argv, std::atoi(argv[2]), argv[3]);
    std::fprintf(stderr, "usage: camera_bench filters <frames.bgra> <count> [loops] [runs] | pipeline <seconds> <out.mp4>\n");
    return 2;
}
