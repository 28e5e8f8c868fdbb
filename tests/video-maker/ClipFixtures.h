#pragma once
#include <QByteArray>
#include <QColor>
#include <QString>
#include <QStringList>

#include <vector>

// Clips made at test time with ffmpeg's lavfi sources, and frames read back with ffmpeg.
namespace clipfix {

// A clip of one solid colour (H.264, 30 fps unless told), with a tone unless `withAudio` is false.
QString solid(const QString& path, const QString& colour, int width, int height, double seconds,
              bool withAudio = true, const QStringList& extra = {}, int fps = 30);
// A clip whose luma is `step` x the frame number (grey ramp over time) at `fps`, with a tone.
QString lumaRamp(const QString& path, int size, double seconds, int fps, int step, bool withAudio = true);
// A clip whose every frame carries its own number (see frameNumbers) at `fps`, over a
// sweep whose pitch rises all along (see sweep), so that any stretch of the sound and any
// frame says where in the clip it lies.
QString numbered(const QString& path, double seconds, int fps);
// The expression of that sweep, for ffmpeg's aevalsrc.
QString sweep(double seconds);
// The number each frame of a `numbered` clip (or of what was made of one) carries, in
// presentation order, as ffmpeg decodes them (as stored, not turned upright).
std::vector<int> frameNumbers(const QString& path);
// A sine tone alone (AAC in M4A).
QString tone(const QString& path, double seconds, int frequency = 440);

// RGB frames decoded by ffmpeg: the frames of the given indexes (in order), each at the
// stream's size.
struct Rgb {
    int width = 0, height = 0;
    std::vector<QByteArray> frames;   // rgb24
    QColor at(size_t frame, int x, int y) const;
};
Rgb decodeFrames(const QString& path, const std::vector<int>& indexes);
// The luma plane of the frames at the given indexes.
struct Gray {
    int width = 0, height = 0;
    std::vector<QByteArray> frames;
    int at(size_t frame, int x, int y) const;
};
Gray decodeLuma(const QString& path, const std::vector<int>& indexes);

// ffprobe facts.
struct Probe {
    double duration = -1;
    QStringList codecTypes;   // in stream order
    QStringList codecs;
    QString majorBrand;
    QString frameRate;        // of the first video stream ("30000/1001")
    int width = 0, height = 0;
    double videoDuration = -1, audioDuration = -1;   // of the first stream of each kind
};
Probe probe(const QString& path);

} // namespace clipfix
