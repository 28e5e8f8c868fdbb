#pragma once
// Clips joined with cross-fades of at most `wish` (never longer than half of any clip), the
// way the video maker lays them out: alternating A/B tracks, the outgoing clip fading out
// on top. Shared by the composition and player benches so both measure the same timeline.
#include "platform/media/Asset.h"
#include "platform/media/Composition.h"
#include "platform/media/VideoComposition.h"

#include <QSizeF>

#include <memory>
#include <vector>

namespace bench {

struct CrossFade {
    std::shared_ptr<media::Composition> comp;
    std::shared_ptr<media::VideoComposition> vc;
    media::Time T;
};

inline CrossFade crossFade(const std::vector<media::AssetRef>& clips, media::Time wish)
{
    using namespace media;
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
    return {comp, vc, T};
}

} // namespace bench
