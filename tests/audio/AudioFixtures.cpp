/*
 * Builds audio test fixtures by running ffmpeg or Python to synthesize stepped tones,
 * level-stepped sweeps, raw PCM WAVs and short videos, each generator returning the path on
 * success or an empty string on failure. The measuring helpers decode channel 0 through ffmpeg and
 * turn RMS into sine peak amplitude. secondSteps inverts the stepped-tone encoding, so a file made
 * with a given first step reads back first, first+1, and so on. Stream metadata comes from ffprobe
 * JSON.
 */
#include "tests/audio/AudioFixtures.h"

#include "tests/support/TestSupport.h"
#include "platform/media/Asset.h"
#include "tests/support/MediaDecode.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace audiofix {

QString steppedTone(const QString& path, double seconds, int first, const QString& codec, int rate, int channels)
{
    // Second k has amplitude kStep*(first+1+k); with first=2, second 0 is 3*kStep, which
    // secondSteps reads back as 2.
    const QString expr = QStringLiteral("%1*(%2+floor(t))*sin(2*PI*440*t)").arg(kStep).arg(1 + first);
    QString exprs = expr;
    // Each extra channel repeats the same expression, joined by the aevalsrc channel separator
    // '|'.
    for (int c = 1; c < channels; ++c)
        exprs += "|" + expr;
    const auto r = testsupport::ffmpeg({"-f", "lavfi", "-i",
                                        QStringLiteral("aevalsrc=%1:s=%2:d=%3").arg(exprs).arg(rate).arg(seconds),
                                        "-c:a", codec, path});
    return r.ok() ? path : QString();
}

QString levelledSweep(const QString& path, double seconds, const std::vector<double>& changes,
                      const std::vector<double>& levels, double fromHz)
{
    // levels needs changes.size()+1 entries, or at() throws. Each gte term adds one step: levels
    // {0.2,0.5} with changes {1} give 0.2 before t=1 and 0.2+0.3=0.5 after.
    QString level = QString::number(levels.at(0));
    for (size_t k = 0; k < changes.size(); ++k)
        level += QStringLiteral("+%1*gte(t\\,%2)").arg(levels.at(k + 1) - levels.at(k)).arg(changes[k]);
    // Phase fromHz*t+100*t*t gives an instantaneous frequency of fromHz+200*t Hz.
    const QString expr = QStringLiteral("(%1)*sin(2*PI*(%2*t+100*t*t))").arg(level).arg(fromHz);
    const auto r = testsupport::ffmpeg({"-f", "lavfi", "-i",
                                        QStringLiteral("aevalsrc=%1|%1:s=44100:d=%2").arg(expr).arg(seconds), "-c:a",
                                        "pcm_s16le", path});
    return r.ok() ? path : QString();
}

QString pcmWav(const QString& path, int rate, int channels, const std::vector<Segment>& segments)
{
    QString spec;
    for (const Segment& s : segments) {
        QStringList mags;
        for (int m : s.magnitude)
            mags << QString::number(m);
        // Each segment becomes "frames:m1,m2,...;", which the Python script splits apart again.
        spec += QStringLiteral("%1:%2;").arg(s.frames).arg(mags.join(','));
    }
    // Frames alternate +m and -m as 16-bit little-endian samples, with the positive side clamped
    // to 32767. An odd count such as 5 writes two pairs and one final positive frame.
    const auto r = testsupport::python(R"(
import sys, wave, struct
path, rate, channels, spec = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
w = wave.open(path, 'wb')
w.setnchannels(channels); w.setsampwidth(2); w.setframerate(rate)
for seg in filter(None, spec.split(';')):
    n, mags = seg.split(':')
    mags = [int(m) for m in mags.split(',')]
    frame_pos = struct.pack('<' + 'h' * channels, *[min(m, 32767) for m in mags])
    frame_neg = struct.pack('<' + 'h' * channels, *[-m for m in mags])
    pair = frame_pos + frame_neg
    n = int(n)
    w.writeframes(pair * (n // 2) + (frame_pos if n % 2 else b''))
w.close()
)",
                                       {path, QString::number(rate), QString::number(channels), spec});
    return r.ok() ? path : QString();
}

QString video(const QString& path, double seconds, bool withAudio)
{
    // With audio, the track is a stereo stepped tone whose first second is at step 0.
    QStringList args{"-f", "lavfi", "-i", QStringLiteral("testsrc2=size=160x120:rate=25:duration=%1").arg(seconds)};
    if (withAudio)
        args << "-f" << "lavfi" << "-i"
             << QStringLiteral("aevalsrc=%1*(1+floor(t))*sin(2*PI*440*t)|%1*(1+floor(t))*sin(2*PI*440*t):s=44100:d=%2").arg(kStep).arg(seconds)
             << "-c:a" << "aac";
    args << "-c:v" << "libx264" << "-pix_fmt" << "yuv420p" << path;
    return testsupport::ffmpeg(args).ok() ? path : QString();
}

std::vector<int> secondSteps(const QString& path)
{
    std::vector<int> steps;
    for (double amplitude : secondAmplitudes(path))
        steps.push_back(amplitude < kStep / 4 ? -1 : int(std::lround(amplitude / kStep)) - 1);
    return steps;
}

std::vector<double> secondAmplitudes(const QString& path)
{
    std::vector<double> steps;
    int rate = 0;
    // Decoded by ffmpeg, not by the engine under test.
    const std::vector<float> mono = testsupport::ffmpegAudioChannel(path, 0, &rate);
    if (rate <= 0)
        return steps;
    // A last second short by a few samples (codec padding trimmed) still counts.
    const size_t seconds = (mono.size() + size_t(rate) / 4) / size_t(rate);
    for (size_t k = 0; k < seconds; ++k) {
        double sum = 0;
        // Only the middle half of each second is measured, away from step transitions.
        const size_t from = k * rate + rate / 4, to = k * rate + 3 * rate / 4;
        for (size_t i = from; i < to; ++i)
            sum += double(mono[i]) * mono[i];
        const double rms = std::sqrt(sum / double(to - from));
        // For a sine, RMS times √2 equals its peak amplitude.
        steps.push_back(rms * std::sqrt(2.0));
    }
    return steps;
}

double amplitudeBetween(const QString& path, double from, double to)
{
    int rate = 0;
    const std::vector<float> mono = testsupport::ffmpegAudioChannel(path, 0, &rate);
    // Times in seconds become sample indices. A bad rate, an empty range or one past the end
    // returns -1.
    const size_t a = size_t(from * rate), b = size_t(to * rate);
    if (rate <= 0 || b > mono.size() || b <= a)
        return -1;
    double sum = 0;
    for (size_t i = a; i < b; ++i)
        sum += double(mono[i]) * mono[i];
    return std::sqrt(sum / double(b - a)) * std::sqrt(2.0);
}

static QJsonObject firstAudioStream(const QString& path)
{
    // Returns the first stream whose codec_type is audio, or an empty object if there is none.
    const QJsonObject o = QJsonDocument::fromJson(testsupport::ffprobeJson(path)).object();
    for (const auto& s : o.value("streams").toArray())
        if (s.toObject().value("codec_type").toString() == "audio")
            return s.toObject();
    return {};
}

double probeAudioDuration(const QString& path)
{
    const QJsonObject s = firstAudioStream(path);
    // ffprobe reports duration as a string. -1 means no audio stream was found.
    return s.isEmpty() ? -1 : s.value("duration").toString().toDouble();
}

QString probeAudioCodec(const QString& path)
{
    // An empty string means no audio stream was found.
    return firstAudioStream(path).value("codec_name").toString();
}

} // namespace audiofix
