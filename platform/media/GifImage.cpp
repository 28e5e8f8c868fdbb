/*
 * Decodes an animated GIF into premultiplied ARGB frames and per-frame delays in seconds, from a
 * file path or from bytes in memory, through one shared reader loop. Duration, frame rate and the
 * frame shown at a given time all come from the delay list, which stays index-aligned with the
 * frames.
 */
#include "platform/media/GifImage.h"

#include "platform/foundation/ReadableFile.h"

#include <QBuffer>
#include <QImageReader>
#include <algorithm>
#include <cmath>
#include <numeric>

namespace media {

GifImage GifImage::read(QImageReader& reader)
{
    GifImage g;
    reader.setDecideFormatFromContent(true);
    g.loops_ = reader.loopCount();
    QImage img;
    while (reader.read(&img)) {
        g.frames_.push_back(img.convertToFormat(QImage::Format_ARGB32_Premultiplied));
        // Delays of 0 or 1 centisecond are stretched to 0.1 s as browsers do; any longer one
        // is kept, so a 25 fps sticker plays at 25 fps.
        const int ms = reader.nextImageDelay();
        g.delays_.push_back(ms <= 10 ? 0.1 : ms / 1000.0);
        // The canvas size is taken from the first frame read only.
        if (g.size_.isEmpty())
            g.size_ = img.size();
        if (!reader.canRead())
            break;
    }
    return g;
}

GifImage GifImage::load(const QString& path)
{
    fnd::files::PictureFile picture(path);
    return read(picture.reader);
}

GifImage GifImage::fromData(const QByteArray& data)
{
    QBuffer buf;
    buf.setData(data);
    buf.open(QIODevice::ReadOnly);
    QImageReader reader(&buf, "gif");
    return read(reader);
}

double GifImage::totalDuration() const { return std::accumulate(delays_.begin(), delays_.end(), 0.0); }

double GifImage::frameRate() const
{
    double total = totalDuration();
    if (frames_.empty() || total <= 0)
        return 1.0;
    // For example, 10 frames over 2 s give 5; 2 frames over 4 s give 0.5, which is raised to 1.
    return std::max(1.0, double(frames_.size()) / total);
}

int GifImage::frameIndexAt(double seconds) const
{
    if (frames_.empty())
        return -1;
    double total = totalDuration();
    // Negative times count as 0, then the time wraps: with delays 0.1 and 0.2, 0.45 s gives t =
    // 0.15, which lies past frame 0, so frame 1 is shown.
    double t = std::fmod(std::max(0.0, seconds), total);
    for (size_t i = 0; i < delays_.size(); ++i) {
        if (t < delays_[i])
            return int(i);
        t -= delays_[i];
    }
    return int(frames_.size()) - 1;
}

} // namespace media
