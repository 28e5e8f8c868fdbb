#include "tests/support/MediaDecode.h"
#include "tests/support/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstring>

namespace testsupport {
namespace {

QJsonObject firstStream(const QString& path, const QString& type)
{
    const QJsonObject o = QJsonDocument::fromJson(ffprobeJson(path)).object();
    for (const auto& s : o.value("streams").toArray())
        if (s.toObject().value("codec_type").toString() == type)
            return s.toObject();
    return {};
}

} // namespace

std::vector<QImage> ffmpegVideoFrames(const QString& path)
{
    std::vector<QImage> frames;
    const QJsonObject v = firstStream(path, "video");
    const int w = v.value("width").toInt(), h = v.value("height").toInt();
    if (w <= 0 || h <= 0)
        return frames;
    // -autorotate 0 and passthrough timing: the frames as stored, one per sample.
    const auto r = run("ffmpeg", {"-nostdin", "-v", "error", "-autorotate", "0", "-i", path, "-map", "0:v:0",
                                  "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "bgra", "-"},
                       {}, 300);
    if (!r.ok())
        return frames;
    const qsizetype frameBytes = qsizetype(w) * h * 4;
    for (qsizetype at = 0; at + frameBytes <= r.out.size(); at += frameBytes) {
        QImage img(w, h, QImage::Format_RGB32);
        for (int y = 0; y < h; ++y)
            std::memcpy(img.scanLine(y), r.out.constData() + at + qsizetype(y) * w * 4, size_t(w) * 4);
        frames.push_back(img);
    }
    return frames;
}

std::vector<float> ffmpegAudioChannel(const QString& path, int channel, int* rate)
{
    std::vector<float> samples;
    const QJsonObject a = firstStream(path, "audio");
    const int sr = a.value("sample_rate").toString().toInt();
    if (sr <= 0)
        return samples;
    const auto r = run("ffmpeg", {"-nostdin", "-v", "error", "-i", path, "-map", "0:a:0", "-af",
                                  QStringLiteral("pan=mono|c0=c%1").arg(channel), "-f", "f32le", "-c:a", "pcm_f32le", "-"},
                       {}, 300);
    if (!r.ok())
        return samples;
    samples.resize(size_t(r.out.size()) / sizeof(float));
    std::memcpy(samples.data(), r.out.constData(), samples.size() * sizeof(float));
    if (rate)
        *rate = sr;
    return samples;
}

} // namespace testsupport
