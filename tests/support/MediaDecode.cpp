/*
 * Reads back what a media file holds by running ffprobe and ffmpeg as separate processes, plus two
 * measures that compare sample vectors. Stream metadata from ffprobeJson gives the frame size or
 * sample rate. Video frames are read from a QProcess pipe as they arrive, straight into QImage
 * buffers. Audio comes from run as raw 32-bit floats for a single channel. lagBehind finds the
 * offset that best aligns two signals by normalised correlation, and mismatch then scores what is
 * left of one span once the sound is scaled to fit the reference.
 */
#include "tests/support/MediaDecode.h"
#include "tests/support/TestSupport.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <cmath>
#include <cstring>

namespace testsupport {
namespace {

// Returns an empty object when no stream has that codec_type or the output does not parse, since a
// null document's object() is empty.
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
    // Missing width or height fields convert to 0, so a file without video returns before ffmpeg
    // is started.
    if (w <= 0 || h <= 0)
        return frames;
    // -autorotate 0 and passthrough timing: the frames as stored, one per sample. Read as
    // they come, straight into the images: collecting the whole raw output first costs
    // more than the decoding.
    QProcess p;
    p.start("ffmpeg", {"-nostdin", "-v", "error", "-autorotate", "0", "-i", path, "-map", "0:v:0", "-fps_mode",
                       "passthrough", "-f", "rawvideo", "-pix_fmt", "bgra", "-"});
    if (!p.waitForStarted(10000))
        return frames;
    p.closeWriteChannel();
    // Format_RGB32 rows are w*4 bytes with no padding, so bgra output fills bits() contiguously;
    // e.g. 160x120 gives 76800 bytes a frame.
    const qsizetype frameBytes = qsizetype(w) * h * 4;
    QImage img(w, h, QImage::Format_RGB32);
    qsizetype filled = 0;
    QElapsedTimer timer;
    timer.start();
    // The whole read is capped at 300 s; a process still running then is killed below and, having
    // crashed, loses all its frames.
    while (timer.elapsed() < 300000) {
        // A wait that times out ends the loop only once the process has stopped and its output is
        // drained; otherwise it keeps waiting.
        if (p.bytesAvailable() == 0 && !p.waitForReadyRead(1000)) {
            if (p.state() == QProcess::NotRunning && p.bytesAvailable() == 0)
                break;
            continue;
        }
        while (p.bytesAvailable() > 0) {
            // Reads only into the unfilled rest of the current frame, so a frame split across
            // several reads is completed by later ones.
            const qint64 n = p.read(reinterpret_cast<char*>(img.bits()) + filled, frameBytes - filled);
            if (n <= 0)
                break;
            filled += n;
            if (filled == frameBytes) {
                frames.push_back(img);
                img = QImage(w, h, QImage::Format_RGB32);
                filled = 0;
            }
        }
    }
    // Bytes of a trailing partial frame are dropped here, since only whole frames were stored.
    if (p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished();
    }
    // Any non-zero exit or crash discards everything, so callers see either all the frames or
    // none.
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        frames.clear();
    return frames;
}

std::vector<float> ffmpegAudioChannel(const QString& path, int channel, int* rate)
{
    std::vector<float> samples;
    const QJsonObject a = firstStream(path, "audio");
    // ffprobe gives sample_rate as a JSON string, hence the conversion through toString().
    const int sr = a.value("sample_rate").toString().toInt();
    if (sr <= 0)
        return samples;
    const auto r = run("ffmpeg", {"-nostdin", "-v", "error", "-i", path, "-map", "0:a:0", "-af",
                                  QStringLiteral("pan=mono|c0=c%1").arg(channel), "-f", "f32le", "-c:a", "pcm_f32le", "-"},
                       {}, 300);
    if (!r.ok())
        return samples;
    // Any trailing bytes short of a whole float are dropped by the integer division.
    samples.resize(size_t(r.out.size()) / sizeof(float));
    std::memcpy(samples.data(), r.out.constData(), samples.size() * sizeof(float));
    // *rate is written only on success and is left untouched when nothing decodes.
    if (rate)
        *rate = sr;
    return samples;
}

int lagBehind(const std::vector<float>& sound, const std::vector<float>& reference, int maxLag, size_t span)
{
    int best = 0;
    double bestScore = -2;
    // Each lag gets a normalised correlation in [-1, 1]; starting at -2 makes the first lag win.
    // Strict > keeps the most negative of tied lags. E.g. sound equal to reference delayed 3
    // samples gives score 1 at lag 3.
    for (int lag = -maxLag; lag <= maxLag; ++lag) {
        double dot = 0, energy = 0, refEnergy = 0;
        for (size_t i = 0; i < std::min(span, reference.size()); ++i) {
            const int64_t j = int64_t(i) + lag;
            // Indices outside `sound` count as silence; a lag whose window is all silence scores
            // -1.
            const double s = j >= 0 && size_t(j) < sound.size() ? sound[size_t(j)] : 0.0;
            dot += s * reference[i];
            energy += s * s;
            refEnergy += double(reference[i]) * reference[i];
        }
        const double score = energy > 0 && refEnergy > 0 ? dot / std::sqrt(energy * refEnergy) : -1;
        if (score > bestScore) {
            bestScore = score;
            best = lag;
        }
    }
    return best;
}

double mismatch(const std::vector<float>& sound, size_t from, size_t to, const std::vector<float>& reference,
                size_t refFrom)
{
    double dot = 0, energy = 0, refEnergy = 0;
    for (size_t i = from; i < to; ++i) {
        const double s = i < sound.size() ? sound[i] : 0.0;
        const size_t r = refFrom + (i - from);
        const double ref = r < reference.size() ? reference[r] : 0.0;
        dot += s * ref;
        energy += s * s;
        refEnergy += ref * ref;
    }
    // With a silent reference the result is 1 if the sound has energy, 0 if both are silent.
    if (refEnergy <= 0)
        return energy > 0 ? 1 : 0;
    // dot/energy is the least-squares gain. E.g. sound = 0.5*ref: energy 0.25R, dot 0.5R, gain 2,
    // giving (R - 2R + R)/R = 0. A silent sound gets gain 0, giving 1.
    const double gain = energy > 0 ? dot / energy : 0;
    // |gain * s - ref|^2 summed, over the reference's energy.
    return (gain * gain * energy - 2 * gain * dot + refEnergy) / refEnergy;
}

} // namespace testsupport
