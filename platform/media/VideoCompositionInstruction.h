#pragma once
#include "platform/media/TimeRange.h"
#include "platform/media/VideoCompositionLayerInstruction.h"

#include <QColor>
#include <vector>

namespace media {

// What the video shows over one time range: layers, the first on top, over the background.
class VideoCompositionInstruction {
public:
    VideoCompositionInstruction() = default;
    explicit VideoCompositionInstruction(const TimeRange& r) : range_(r) {}

    TimeRange timeRange() const { return range_; }
    void setTimeRange(const TimeRange& r) { range_ = r; }
    const std::vector<VideoCompositionLayerInstruction>& layerInstructions() const { return layers_; }
    void setLayerInstructions(std::vector<VideoCompositionLayerInstruction> layers) { layers_ = std::move(layers); }
    void appendLayerInstruction(const VideoCompositionLayerInstruction& l) { layers_.push_back(l); }
    QColor backgroundColor() const { return background_; }
    void setBackgroundColor(const QColor& c) { background_ = c; }
    // Whether the overlay hook draws over this instruction's frames.
    bool enablePostProcessing() const { return postProcessing_; }
    void setEnablePostProcessing(bool on) { postProcessing_ = on; }

private:
    TimeRange range_;
    std::vector<VideoCompositionLayerInstruction> layers_;
    QColor background_ = Qt::black;
    bool postProcessing_ = true;
};

} // namespace media
