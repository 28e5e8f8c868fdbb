#pragma once
#include <QByteArray>
#include <QImage>
#include <QRectF>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace cap {

// Capture times, on the steady clock.
inline int64_t steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// One picture of the camera on its way through the pipeline.
struct Frame {
    QImage image;              // Format_RGB32
    int64_t number = 0;        // counter of the source
    int64_t timeUs = 0;        // presentation time on the source's clock
    int64_t bornNs = 0;        // steady-clock time the source made it (latency)
};

// A run of the microphone's interleaved 16-bit PCM.
struct AudioChunk {
    QByteArray pcm;
    int frames = 0;
    int channels = 1;
    int sampleRate = 44100;
    int64_t timeUs = 0;
};

// Something frames are sent to. Called on the pipeline thread.
class Target {
public:
    virtual ~Target() = default;
    virtual void newFrame(const Frame& frame) = 0;
};

class AudioTarget {
public:
    virtual ~AudioTarget() = default;
    virtual void newAudio(const AudioChunk& chunk) = 0;
};

// A node that sends its output to the targets added to it. The list changes on the main
// thread while frames pass on the pipeline thread; a frame already on its way may still
// reach a target removed meanwhile, so targets take a late frame calmly.
class Output {
public:
    virtual ~Output() = default;
    void addTarget(const std::shared_ptr<Target>& t);
    void removeTarget(const std::shared_ptr<Target>& t);
    void removeAllTargets();
    std::vector<std::shared_ptr<Target>> targets() const;

protected:
    void sendToTargets(const Frame& frame) const;

private:
    mutable std::mutex m_;
    std::vector<std::shared_ptr<Target>> targets_;
};

// Cuts a region (fractions of the frame) out of each frame; with no region set, the
// centred square of whatever the source delivers. With an output size the cut is scaled
// to fill it, so that a writer of fixed size gets whole pictures from any camera.
class CropFilter : public Target, public Output {
public:
    CropFilter() = default;
    explicit CropFilter(const QRectF& region, const QSize& outputSize = {})
        : region_(region), outputSize_(outputSize)
    {
    }
    QRectF cropRegion() const { return region_; }
    QSize outputSize() const { return outputSize_; }
    void newFrame(const Frame& frame) override;
    static QRect squareOf(const QSize& size);

private:
    QRectF region_;
    QSize outputSize_;
};

// Scales each frame down to fill `size` (aspect kept, the overflow cut off), so that
// small previews filter small pictures.
class ScaleFilter : public Target, public Output {
public:
    explicit ScaleFilter(const QSize& size) : size_(size) {}
    QSize outputSize() const { return size_; }
    void newFrame(const Frame& frame) override;

private:
    QSize size_;
};

// One row of the filter table as a node; `threads` is the width of its parallel rows.
class FilterNode : public Target, public Output {
public:
    explicit FilterNode(int index, int threads = 2) : index_(index), threads_(threads) {}
    int filterIndex() const { return index_; }
    void newFrame(const Frame& frame) override;

private:
    int index_;
    int threads_;
};

} // namespace cap
