// Exports clips joined with cross-fades of T seconds at the highest quality, the way the
// video maker lays them out: alternating A/B tracks, the outgoing clip fading out on top.
//   composition_bench OUT.mp4 T CLIP...
#include "platform/media/Asset.h"
#include "platform/media/Composition.h"
#include "platform/media/ExportSession.h"
#include "platform/media/VideoComposition.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <chrono>
#include <cstdio>

using namespace media;

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s OUT.mp4 SECONDS CLIP...\n", argv[0]);
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QString out = QString::fromLocal8Bit(argv[1]);
    Time wish = Time::fromSeconds(std::atof(argv[2]), 600);
    std::vector<AssetRef> clips;
    for (int i = 3; i < argc; ++i) {
        clips.push_back(Asset::open(QString::fromLocal8Bit(argv[i])));
        if (!clips.back()->isReadable()) {
            std::fprintf(stderr, "cannot read %s\n", argv[i]);
            return 1;
        }
    }
    // No transition longer than half of any clip.
    Time T = wish;
    for (auto& c : clips)
        T = Time::minimum(T, c->duration().multiplyByRatio(1, 2));

    auto comp = Composition::create();
    CompositionTrack* v[2] = {comp->addTrack(MediaType::Video), comp->addTrack(MediaType::Video)};
    CompositionTrack* a[2] = {comp->addTrack(MediaType::Audio), comp->addTrack(MediaType::Audio)};
    QSizeF size;
    for (auto& c : clips)
        size = size.expandedTo(c->naturalSize());
    auto vc = VideoComposition::create();
    vc->setFrameDuration(Time(1, 30));
    vc->setRenderSize(size);
    Time cursor = Time::zero();
    for (size_t i = 0; i < clips.size(); ++i) {
        Time d = clips[i]->duration();
        v[i % 2]->insertTimeRange(TimeRange(Time::zero(), d), clips[i]->firstTrack(MediaType::Video), cursor);
        a[i % 2]->insertTimeRange(TimeRange(Time::zero(), d), clips[i]->firstTrack(MediaType::Audio), cursor);
        Time ps = cursor, pd = d;
        if (i > 0) {
            ps = ps + T;
            pd = pd - T;
        }
        if (i + 1 < clips.size())
            pd = pd - T;
        VideoCompositionInstruction pass(TimeRange(ps, pd));
        pass.appendLayerInstruction(VideoCompositionLayerInstruction::forTrack(v[i % 2]));
        vc->appendInstruction(pass);
        cursor = cursor + d - T;
        if (i + 1 < clips.size()) {
            TimeRange tr(cursor, T);
            VideoCompositionInstruction trans(tr);
            auto outgoing = VideoCompositionLayerInstruction::forTrack(v[i % 2]);
            outgoing.setOpacityRamp(1, 0, tr);
            trans.setLayerInstructions({outgoing, VideoCompositionLayerInstruction::forTrack(v[(i + 1) % 2])});
            vc->appendInstruction(trans);
        }
    }
    auto s = ExportSession::create(comp, PresetHighestQuality);
    s->setVideoComposition(vc);
    s->setOutputURL(out);
    s->setOutputFileType(FileTypeMPEG4);
    s->setShouldOptimizeForNetworkUse(true);
    auto t0 = std::chrono::steady_clock::now();
    s->exportAsynchronously(nullptr);
    s->waitUntilFinished();
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (s->status() != ExportSession::Status::Completed) {
        std::fprintf(stderr, "export failed: %s\n", s->error() ? qPrintable(s->error()->description) : "?");
        return 1;
    }
    std::printf("exported %.3f s of video in %.3f s (T = %.2f s)\n", comp->duration().seconds(), secs, T.seconds());
    return 0;
}
