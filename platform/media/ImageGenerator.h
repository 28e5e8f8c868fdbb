#pragma once
#include "platform/foundation/Job.h"
#include "platform/media/Asset.h"

#include <QImage>
#include <QSize>
#include <functional>
#include <memory>
#include <vector>

namespace media {

// Still frames of an asset's first video track.
//
// Tolerances: the frame returned is displayed at a time within [t - before, t + after] of
// the requested t, the one closest to t. Zero tolerances give the frame displayed at t
// exactly. The default (infinite) tolerances give the key frame at or before t when it
// lies less than a second before t (no decoding past it), else the frame at t: fast,
// and never far off even in files with key frames many seconds apart.
class ImageGenerator {
public:
    enum class Result { Succeeded, Failed, Cancelled };
    // Called once per requested time, in ascending order of the times.
    using Handler = std::function<void(const Time& requested, const QImage& image, const Time& actual,
                                       Result result, const fnd::ErrorRef& error)>;

    explicit ImageGenerator(AssetRef asset);
    ~ImageGenerator();

    AssetRef asset() const { return asset_; }
    // Rotate the picture by the track's preferred transform (a portrait clip comes out
    // upright). Off by default.
    void setAppliesPreferredTrackTransform(bool on) { applyTransform_ = on; }
    bool appliesPreferredTrackTransform() const { return applyTransform_; }
    void setRequestedTimeToleranceBefore(const Time& t) { tolBefore_ = t; }
    void setRequestedTimeToleranceAfter(const Time& t) { tolAfter_ = t; }
    Time requestedTimeToleranceBefore() const { return tolBefore_; }
    Time requestedTimeToleranceAfter() const { return tolAfter_; }
    // Bounding box the image is scaled down into (keeping the aspect); empty = full size.
    void setMaximumSize(const QSize& size) { maxSize_ = size; }
    QSize maximumSize() const { return maxSize_; }

    // Decoder threads per batch (0: as many as the machine has); batches run side by side
    // do better with one each.
    void setThreadCount(int n) { threads_ = n; }
    // Presentation times of the video track's key frames, ascending, from the container's
    // index (empty when it has none): batches that split a strip between them decode no
    // frame twice.
    std::vector<Time> keyFrameTimes() const;

    // One frame (Format_RGB32), or a null image with the error. `actual` receives the
    // chosen frame's presentation time.
    QImage copyImage(const Time& requested, Time* actual = nullptr, fnd::ErrorRef* error = nullptr) const;

    // Several frames over times sorted ascending (a film strip): one forward decoding
    // pass that seeks ahead only when a later key frame lies before the next time.
    // Runs on the calling thread; the handler runs there too. Once `token` is cancelled
    // the remaining times complete with Cancelled.
    void generateImages(const std::vector<Time>& times, const Handler& handler,
                        const fnd::CancelToken& token = {}) const;
    // The same as a task of the shared pool; the handler runs on that task's thread.
    void generateImagesAsynchronously(const std::vector<Time>& times, Handler handler);
    // Stops the batches asked for so far: their remaining times complete with Cancelled.
    // Later batches run normally.
    void cancelAllImageGeneration();
    // Waits until the asynchronous batches have finished.
    void waitForAll();

private:
    AssetRef asset_;
    bool applyTransform_ = false;
    Time tolBefore_ = Time::positiveInfinity();
    Time tolAfter_ = Time::positiveInfinity();
    QSize maxSize_;
    int threads_ = 0;
    struct Batches;
    std::shared_ptr<Batches> batches_;
};

} // namespace media
