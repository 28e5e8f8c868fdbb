// Exports clips joined with cross-fades of T seconds at the highest quality, the way the
// video maker lays them out: alternating A/B tracks, the outgoing clip fading out on top.
//   composition_bench OUT.mp4 T CLIP...
#include "bench/composition/CrossFade.h"
#include "platform/media/ExportSession.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <chrono>
#include <cstdio>

using namespace media;

// argv[1] is the output, argv[2] the wished fade in seconds, and the rest are clips; the first
// unreadable clip stops the run with 1.
int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s OUT.mp4 SECONDS CLIP...\n", argv[0]);
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QString out = QString::fromLocal8Bit(argv[1]);
    // Timescale 600 holds 1.5 s exactly as 900/600.
    Time wish = Time::fromSeconds(std::atof(argv[2]), 600);
    std::vector<AssetRef> clips;
    for (int i = 3; i < argc; ++i) {
        clips.push_back(Asset::open(QString::fromLocal8Bit(argv[i])));
        if (!clips.back()->isReadable()) {
            std::fprintf(stderr, "cannot read %s\n", argv[i]);
            return 1;
        }
    }
    // T may come back shorter than wished, capped at half of the shortest clip.
    const bench::CrossFade joined = bench::crossFade(clips, wish);
    const auto& comp = joined.comp;
    const auto& vc = joined.vc;
    const Time T = joined.T;
    auto s = ExportSession::create(comp, PresetHighestQuality);
    s->setVideoComposition(vc);
    s->setOutputURL(out);
    s->setOutputFileType(FileTypeMPEG4);
    s->setShouldOptimizeForNetworkUse(true);
    // Only the export is timed, not opening the clips or building the timeline.
    auto t0 = std::chrono::steady_clock::now();
    s->job();
    s->waitUntilFinished();
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (s->status() != ExportSession::Status::Completed) {
        std::fprintf(stderr, "export failed: %s\n", s->error() ? qPrintable(s->error()->description) : "?");
        return 1;
    }
    // Each join overlaps by T, so three 10 s clips with T = 2 s give 26 s of video.
    std::printf("exported %.3f s of video in %.3f s (T = %.2f s)\n", comp->duration().seconds(), secs, T.seconds());
    return 0;
}
