/*
 * Implements the pipeline's fan-out nodes. Output keeps a mutex-guarded list of targets, and each
 * node reshapes a frame's image before passing a copy of the frame to those targets. CropFilter
 * cuts a region, or the centred square, and can then smoothly fill a fixed output size.
 * ScaleFilter fills its size with fast scaling, and FilterNode runs the indexed camera filter. A
 * node with no targets skips the work.
 */
#include "platform/capture/Pipeline.h"

#include "platform/capture/CameraFilters.h"

#include <algorithm>
#include <cmath>

namespace cap {

namespace {
// `image` scaled to fill `size`, aspect kept, the overflow cut off evenly.
QImage fill(const QImage& image, const QSize& size, Qt::TransformationMode mode)
{
    if (image.size() == size)
        return image;
    // Example: 640x480 into 300x300 expands to 400x300, and the copy below starts at x =
    // (400-300)/2 = 50, y = 0.
    const QSize s = image.size().scaled(size, Qt::KeepAspectRatioByExpanding);
    const QImage scaled = image.scaled(s, Qt::IgnoreAspectRatio, mode);
    if (s == size)
        return scaled;
    return scaled.copy((s.width() - size.width()) / 2, (s.height() - size.height()) / 2, size.width(),
                       size.height());
}
} // namespace

void Output::addTarget(const std::shared_ptr<Target>& t)
{
    std::lock_guard lk(m_);
    // Null or already-present targets are ignored, so each target gets a frame once.
    if (t && std::find(targets_.begin(), targets_.end(), t) == targets_.end())
        targets_.push_back(t);
}

void Output::removeTarget(const std::shared_ptr<Target>& t)
{
    std::lock_guard lk(m_);
    targets_.erase(std::remove(targets_.begin(), targets_.end(), t), targets_.end());
}

void Output::removeAllTargets()
{
    std::lock_guard lk(m_);
    targets_.clear();
}

std::vector<std::shared_ptr<Target>> Output::targets() const
{
    std::lock_guard lk(m_);
    return targets_;
}

void Output::sendToTargets(const Frame& frame) const
{
    // targets() returns a copy made under the lock, so the lock is not held while targets run and
    // may change the list.
    for (const auto& t : targets())
        t->newFrame(frame);
}

QRect CropFilter::squareOf(const QSize& size)
{
    const int side = std::min(size.width(), size.height());
    // Example: 640x480 gives side 480 and the rect (80, 0, 480, 480).
    return QRect((size.width() - side) / 2, (size.height() - side) / 2, side, side);
}

void CropFilter::newFrame(const Frame& frame)
{
    if (targets().empty())
        return;
    const QSize s = frame.image.size();
    QRect r = squareOf(s);
    if (!region_.isEmpty()) {
        // Fractions are rounded to pixels and then clipped to the frame; if nothing is left, the
        // copy is null and the fill below is skipped.
        r = QRect(int(std::lround(region_.x() * s.width())), int(std::lround(region_.y() * s.height())),
                  int(std::lround(region_.width() * s.width())), int(std::lround(region_.height() * s.height())));
        r &= QRect(QPoint(0, 0), s);
    }
    Frame out = frame;
    out.image = frame.image.copy(r);
    // A recording: smooth, as the picture is kept.
    if (!outputSize_.isEmpty() && !out.image.isNull())
        out.image = fill(out.image, outputSize_, Qt::SmoothTransformation);
    sendToTargets(out);
}

void ScaleFilter::newFrame(const Frame& frame)
{
    if (targets().empty() || size_.isEmpty())
        return;
    Frame out = frame;
    out.image = fill(frame.image, size_, Qt::FastTransformation);
    sendToTargets(out);
}

void FilterNode::newFrame(const Frame& frame)
{
    if (targets().empty())
        return;
    Frame out = frame;
    out.image = applyFilter(index_, frame.image, threads_);
    sendToTargets(out);
}

} // namespace cap
