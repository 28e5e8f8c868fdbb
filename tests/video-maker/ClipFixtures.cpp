/*
 * Makes test clips by handing lavfi-source argument lists to ffmpeg, and reads clips back through
 * ffmpeg's raw-video output and ffprobe's JSON. Each maker returns the path when the ffmpeg run
 * reports ok, and an empty string otherwise. The frame readers call probe first for the stream's
 * size, then cut the raw byte stream into equal frames of that size. numbered and frameNumbers
 * form a pair: the first draws each frame's number in two halves, and the second decodes those
 * halves back into the number.
 */
#include "tests/video-maker/ClipFixtures.h"

#include "tests/support/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

using namespace testsupport;

namespace clipfix {

QString solid(const QString& path, const QString& colour, int width, int height, double seconds, bool withAudio,
              const QStringList& extra, int fps)
{
    QStringList args{"-f", "lavfi", "-i",
                     QStringLiteral("color=c=%1:s=%2x%3:r=%4:d=%5").arg(colour).arg(width).arg(height).arg(fps).arg(seconds)};
    if (withAudio)
        args << "-f" << "lavfi" << "-i" << QStringLiteral("sine=f=330:sample_rate=44100:d=%1").arg(seconds);
    args << "-c:v" << "libx264" << "-preset" << "ultrafast" << "-pix_fmt" << "yuv420p";
    // -shortest ends the output with the shorter of the picture and the tone.
    if (withAudio)
        args << "-c:a" << "aac" << "-shortest";
    args << extra << path;
    return ffmpeg(args).ok() ? path : QString();
}

QString lumaRamp(const QString& path, int size, double seconds, int fps, int step, bool withAudio)
{
    // Luma is step times the frame index, capped at 235: with step 10, frame 5 reads 50, and frame
    // 30 and later read 235.
    QStringList args{"-f", "lavfi", "-i",
                     QStringLiteral("color=c=black:s=%1x%1:r=%2:d=%3,format=yuv420p,geq=lum='min(N*%4\\,235)':cb=128:cr=128")
                         .arg(size).arg(fps).arg(seconds).arg(step)};
    if (withAudio)
        args << "-f" << "lavfi" << "-i" << QStringLiteral("sine=f=440:sample_rate=44100:d=%1").arg(seconds);
    // -qp 0 encodes losslessly, so decoded luma matches the drawn values.
    args << "-c:v" << "libx264" << "-preset" << "ultrafast" << "-qp" << "0" << "-pix_fmt" << "yuv420p";
    if (withAudio)
        args << "-c:a" << "aac";
    args << path;
    return ffmpeg(args).ok() ? path : QString();
}

// Frame n shows n / 16 in its left half and n % 16 in its right half, 14 luma levels a
// step, so a re-encoded frame still reads back exactly.
QString numbered(const QString& path, double seconds, int fps)
{
    // Frame 136 draws 136/16 = 8 on the left and 136 mod 16 = 8 on the right, so both halves have
    // luma 16 + 14 × 8 = 128.
    const QString picture = QStringLiteral("color=c=black:s=64x64:r=%1:d=%2,format=yuv420p,"
                                           "geq=lum='16+14*if(lt(X\\,32)\\,floor(N/16)\\,mod(N\\,16))':cb=128:cr=128")
                                .arg(fps)
                                .arg(seconds);
    return ffmpeg({"-f", "lavfi", "-i", picture, "-f", "lavfi", "-i", sweep(seconds), "-c:v", "libx264", "-preset",
                   "ultrafast", "-qp", "0", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "192k", path})
                   .ok()
               ? path
               : QString();
}

QString sweep(double seconds)
{
    // The phase 200t + 150t² gives a pitch of 200 + 300t Hz, so the pitch at t = 2 s is 800 Hz.
    return QStringLiteral("aevalsrc=0.5*sin(2*PI*(200*t+150*t*t)):s=44100:d=%1").arg(seconds);
}

std::vector<int> frameNumbers(const QString& path)
{
    const Probe p = probe(path);
    std::vector<int> numbers;
    // As stored: a turned clip's halves stay left and right.
    auto r = run("ffmpeg", {"-v", "error", "-noautorotate", "-i", path, "-vsync", "0", "-f", "rawvideo", "-pix_fmt", "gray", "-"});
    const int size = p.width * p.height;
    // Gray is full range: luma Y reads as (Y - 16) x 255 / 219.
    auto level = [](uchar g) { return int(std::lround(g * 219.0 / 255.0 / 14.0)); };
    // The size > 0 test stops the loop when probe found no video stream. A trailing partial frame
    // is dropped.
    for (int o = 0; size > 0 && o + size <= r.out.size(); o += size) {
        const uchar* f = reinterpret_cast<const uchar*>(r.out.constData()) + o;
        const int y = p.height / 2;
        // Samples the middle row at a quarter and at three quarters of the width, one point in
        // each half.
        numbers.push_back(level(f[y * p.width + p.width / 4]) * 16 + level(f[y * p.width + 3 * p.width / 4]));
    }
    return numbers;
}

QString tone(const QString& path, double seconds, int frequency)
{
    return ffmpeg({"-f", "lavfi", "-i", QStringLiteral("sine=f=%1:sample_rate=44100:d=%2").arg(frequency).arg(seconds),
                   "-c:a", "aac", path})
                   .ok()
               ? path
               : QString();
}

namespace {

QString selectExpr(const std::vector<int>& indexes)
{
    QStringList parts;
    for (int i : indexes)
        parts << QStringLiteral("eq(n\\,%1)").arg(i);
    return QStringLiteral("select='%1'").arg(parts.join('+'));
}

QByteArray decodeRaw(const QString& path, const std::vector<int>& indexes, const QString& pixFmt, int* w, int* h)
{
    const Probe p = probe(path);
    *w = p.width;
    *h = p.height;
    // -vsync 0 passes the selected frames through without duplicating or dropping any to fit a
    // rate.
    auto r = run("ffmpeg", {"-v", "error", "-i", path, "-vf", selectExpr(indexes), "-vsync", "0", "-f", "rawvideo",
                            "-pix_fmt", pixFmt, "-"});
    return r.out;
}

} // namespace

QColor Rgb::at(size_t frame, int x, int y) const
{
    const QByteArray& f = frames.at(frame);
    // rgb24 stores three bytes per pixel, row by row. At width 64, pixel (10, 2) starts at byte
    // (128 + 10) × 3 = 414.
    const int o = (y * width + x) * 3;
    return QColor(uchar(f[o]), uchar(f[o + 1]), uchar(f[o + 2]));
}

Rgb decodeFrames(const QString& path, const std::vector<int>& indexes)
{
    Rgb out;
    const QByteArray raw = decodeRaw(path, indexes, "rgb24", &out.width, &out.height);
    const int size = out.width * out.height * 3;
    for (int o = 0; size > 0 && o + size <= raw.size(); o += size)
        out.frames.push_back(raw.mid(o, size));
    return out;
}

int Gray::at(size_t frame, int x, int y) const
{
    return uchar(frames.at(frame)[y * width + x]);
}

Gray decodeLuma(const QString& path, const std::vector<int>& indexes)
{
    Gray out;
    const QByteArray raw = decodeRaw(path, indexes, "gray", &out.width, &out.height);
    const int size = out.width * out.height;
    for (int o = 0; size > 0 && o + size <= raw.size(); o += size)
        out.frames.push_back(raw.mid(o, size));
    return out;
}

Probe probe(const QString& path)
{
    Probe p;
    const QJsonObject o = QJsonDocument::fromJson(ffprobeJson(path)).object();
    // ffprobe gives durations as strings, and a missing one reads as "-1", so it stays -1.
    p.duration = o.value("format").toObject().value("duration").toString("-1").toDouble();
    p.majorBrand = o.value("format").toObject().value("tags").toObject().value("major_brand").toString().trimmed();
    for (const auto& v : o.value("streams").toArray()) {
        const QJsonObject s = v.toObject();
        p.codecTypes << s.value("codec_type").toString();
        p.codecs << s.value("codec_name").toString();
        // The width == 0 test keeps the size and rate of the first video stream only.
        if (s.value("codec_type").toString() == "video" && p.width == 0) {
            p.width = s.value("width").toInt();
            p.height = s.value("height").toInt();
            p.frameRate = s.value("r_frame_rate").toString();
        }
        // Other stream kinds bind to audioDuration, but the test below keeps them from writing it.
        // The < 0 test keeps the first stream's duration for each kind.
        double& duration = s.value("codec_type").toString() == "video" ? p.videoDuration : p.audioDuration;
        if (duration < 0 && (s.value("codec_type").toString() == "video" || s.value("codec_type").toString() == "audio"))
            duration = s.value("duration").toString("-1").toDouble();
    }
    return p;
}

} // namespace clipfix
