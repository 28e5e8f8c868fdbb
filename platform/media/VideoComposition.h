#pragma once
#include "platform/media/Composition.h"
#include "platform/media/VideoCompositionInstruction.h"

#include <QPainter>
#include <QSizeF>
#include <functional>
#include <memory>
#include <vector>

namespace media {

// How a composition's video tracks become one picture per frame: frame rate, render
// size and instructions that tile the timeline. Our compositor paints each frame with
// QPainter; a frame showing one untransformed, opaque, full-size layer with no overlay
// is passed on as decoded.
class VideoComposition {
public:
    // Draws over the composed frame: painter in render coordinates (y down, render size),
    // the frame's time on the composition's timeline. Runs on the rendering thread.
    using Overlay = std::function<void(QPainter& painter, const Time& time, const QSizeF& renderSize)>;

    static std::shared_ptr<VideoComposition> create() { return std::make_shared<VideoComposition>(); }
    // What a composition shows without one of the caller's: the first video track's frame
    // rate and natural size, one instruction over the whole composition with every video
    // track as an untransformed layer (first on top). The renderer then carries the first
    // track's preferred transform on the output as metadata instead of turning pixels.
    static std::shared_ptr<VideoComposition> forComposition(const Composition& composition);

    Time frameDuration() const { return frameDuration_; }
    void setFrameDuration(const Time& t) { frameDuration_ = t; }
    QSizeF renderSize() const { return renderSize_; }
    void setRenderSize(const QSizeF& s) { renderSize_ = s; }
    // A preview draws at this scale (an export ignores it and always renders full size).
    float renderScale() const { return renderScale_; }
    void setRenderScale(float s) { renderScale_ = s; }

    const std::vector<VideoCompositionInstruction>& instructions() const { return instructions_; }
    void setInstructions(std::vector<VideoCompositionInstruction> list) { instructions_ = std::move(list); }
    void appendInstruction(const VideoCompositionInstruction& i) { instructions_.push_back(i); }
    // The instruction whose range holds t, or null.
    const VideoCompositionInstruction* instructionAt(const Time& t) const;

    void setOverlay(Overlay overlay) { overlay_ = std::move(overlay); }
    const Overlay& overlay() const { return overlay_; }

    // Empty when usable with the composition, else what is wrong (instructions overlap
    // or leave gaps, zero frame duration or render size, a layer names no track).
    QString validate(const Composition& composition) const;

private:
    Time frameDuration_ = Time(1, 30);
    QSizeF renderSize_;
    float renderScale_ = 1.0f;
    std::vector<VideoCompositionInstruction> instructions_;
    Overlay overlay_;
};

using VideoCompositionRef = std::shared_ptr<const VideoComposition>;

} // namespace media
