/*
 * Builds a default video composition from a composition's tracks, finds the instruction in force
 * at a time, and checks a composition for settings the renderer cannot use.
 */
#include "platform/media/VideoComposition.h"

#include <cmath>

namespace media {

std::shared_ptr<VideoComposition> VideoComposition::forComposition(const Composition& composition)
{
    auto vc = create();
    auto videos = composition.tracks(MediaType::Video);
    float fps = 0;
    for (auto* t : videos)
        if (t->nominalFrameRate() > 0) {
            fps = t->nominalFrameRate();
            break;
        }
    // Example: 29.97 gives r = round(30.0) = 30; 30000/1001 ≈ 29.970 is close and not whole, so
    // the duration is 1001/30000. 30 gives 1/30. 12.5 gives r = 13, whose 12.987 misses, so it
    // falls back to fromSeconds(0.08, 90000) = 7200/90000.
    if (fps > 0) {
        // Common rates (29.97...) keep their exact NTSC form.
        double r = std::round(fps * 1001.0 / 1000.0);
        if (std::fabs(r * 1000.0 / 1001.0 - fps) < 0.01 && std::fabs(std::round(fps) - fps) > 0.001)
            vc->setFrameDuration(Time(1001, int32_t(r * 1000)));
        else if (std::fabs(std::round(fps) - fps) < 0.001)
            vc->setFrameDuration(Time(1, int32_t(std::round(fps))));
        else
            vc->setFrameDuration(Time::fromSeconds(1.0 / fps, 90000));
    }
    vc->setRenderSize(composition.naturalSize());
    VideoCompositionInstruction ins(TimeRange(Time::zero(), composition.duration()));
    for (auto* t : videos)
        ins.appendLayerInstruction(VideoCompositionLayerInstruction(t->trackID()));
    vc->appendInstruction(ins);
    return vc;
}

const VideoCompositionInstruction* VideoComposition::instructionAt(const Time& t) const
{
    // The first match wins. Ranges are half-open, so at a shared boundary the instruction starting
    // there is returned.
    for (auto& i : instructions_)
        if (i.timeRange().containsTime(t))
            return &i;
    return nullptr;
}

QString VideoComposition::validate(const Composition& composition) const
{
    // Checks run in order and report only the first problem found.
    if (!frameDuration_.isNumeric() || frameDuration_ <= Time::zero())
        return QStringLiteral("The frame duration is not positive");
    if (renderSize_.width() < 1 || renderSize_.height() < 1)
        return QStringLiteral("The render size is empty");
    for (size_t i = 0; i < instructions_.size(); ++i) {
        const auto& a = instructions_[i];
        if (!a.timeRange().isValid())
            return QStringLiteral("Instruction %1 has an invalid time range").arg(i);
        for (size_t j = i + 1; j < instructions_.size(); ++j) {
            // Touching ranges such as [0,2) and [2,4) intersect in a zero-duration range, which
            // does not count as an overlap.
            TimeRange x = a.timeRange().intersection(instructions_[j].timeRange());
            if (x.isValid() && x.duration() > Time::zero())
                return QStringLiteral("Instructions %1 and %2 overlap").arg(i).arg(j);
        }
        for (auto& l : a.layerInstructions())
            if (!composition.track(l.trackID()))
                return QStringLiteral("Instruction %1 names track %2, which the composition lacks").arg(i).arg(l.trackID());
    }
    return {};
}

} // namespace media
