#pragma once
#include <QImage>
#include <QSize>
#include <QString>
#include <vector>

class QImageReader;

namespace media {

// An animated GIF read with Qt's GIF reader: every frame composed to the full canvas, and
// its delay. A delay of 0 or 0.01 s counts as 0.1 s, as browsers do; longer ones stand.
class GifImage {
public:
    static GifImage load(const QString& path);
    static GifImage fromData(const QByteArray& data);

    bool isValid() const { return !frames_.empty(); }
    int frameCount() const { return int(frames_.size()); }
    QSize size() const { return size_; }
    const QImage& frame(int i) const { return frames_.at(size_t(i)); }   // Format_ARGB32_Premultiplied
    double delay(int i) const { return delays_.at(size_t(i)); }          // seconds, > 0.01
    const std::vector<double>& delays() const { return delays_; }
    double totalDuration() const;
    // Frames per second over the whole animation, at least 1.
    double frameRate() const;
    // The frame shown `seconds` into the animation (looping).
    int frameIndexAt(double seconds) const;
    int loopCount() const { return loops_; }   // -1 forever

private:
    static GifImage read(QImageReader& reader);
    std::vector<QImage> frames_;
    std::vector<double> delays_;
    QSize size_;
    int loops_ = -1;
};

} // namespace media
