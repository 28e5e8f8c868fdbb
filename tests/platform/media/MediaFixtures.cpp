/*
 * Builds test media with ffmpeg's lavfi generators in one temporary directory shared by the whole
 * process, and reads facts back from files with ffprobe. Every fixture goes through make(), which
 * runs ffmpeg only when its file name is not already present, so each file is encoded once and
 * later calls just return its path. A failed encode is recorded as a non-fatal test failure, and
 * the path is still returned. The probe functions parse ffprobe's JSON or CSV output.
 */
#include "tests/platform/media/MediaFixtures.h"

#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace testsupport;

namespace mediafixtures {

static QString dir()
{
    // A function-local static, so the directory is created on the first call and removed when the
    // program ends; ffmpeg-made files accumulate in it for the whole run.
    static QTemporaryDir d(QDir::tempPath() + "/reelbox-media-fixtures-XXXXXX");
    return d.path();
}

static QString make(const QString& name, const QStringList& args)
{
    QString path = dir() + "/" + name;
    // The file name is the only cache key: a second call with the same name but different
    // arguments gets the first file back.
    if (!QFileInfo::exists(path)) {
        // The output path goes last, after all options, as ffmpeg expects.
        auto r = ffmpeg(args + QStringList{path});
        if (!r.ok())
            ADD_FAILURE() << "ffmpeg failed for " << name.toStdString() << ": " << r.err.toStdString();
    }
    return path;
}

QString toneSteps()
{
    // floor(t)+1 steps the amplitude once per second: 0.1 for t in [0,1), and so on up to 0.6 in
    // the sixth second; at t = 4.05 it is 0.5. "%1|%1" gives both channels the same expression.
    QString e = "0.1*(floor(t)+1)*sin(2*PI*440*t)";
    return make("tone-steps.m4a", {"-f", "lavfi", "-i", QString("aevalsrc=exprs=%1|%1:s=44100:d=6").arg(e), "-c:a", "aac",
                                   "-b:a", "192k"});
}

QString colourClip(const QString& colour, double seconds)
{
    // QString::number drops a trailing ".0", so ("red", 1) names "red-1.mp4" and ("red", 0.5)
    // names "red-0.5.mp4", one file per colour and length.
    QString d = QString::number(seconds);
    return make(QString("%1-%2.mp4").arg(colour, d),
                {"-f", "lavfi", "-i", QString("color=c=%1:s=320x240:r=30:d=%2").arg(colour, d), "-f", "lavfi", "-i",
                 QString("sine=f=440:sample_rate=44100:d=%1").arg(d), "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                 "yuv420p", "-c:a", "aac", "-shortest"});
}

QString numberedFrames()
{
    // With qp 0 the luma 16 + 2N survives exactly (frame 89 gives 194), and -g 30 puts key frames
    // at frames 0, 30 and 60.
    return make("numbered.mp4", {"-f", "lavfi", "-i", "nullsrc=s=64x64:r=30:d=3,geq=lum='16+2*N':cb=128:cr=128", "-c:v",
                                 "libx264", "-preset", "ultrafast", "-qp", "0", "-pix_fmt", "yuv420p", "-g", "30"});
}

QString numberedFramesOneKey(const QString& container)
{
    // A GOP of 300 is longer than the 90 frames, so only frame 0 is a key frame; ffmpeg picks the
    // container from the extension.
    return make("numbered-one-key." + container, {"-f", "lavfi", "-i", "nullsrc=s=64x64:r=30:d=3,geq=lum='16+2*N':cb=128:cr=128",
                                         "-c:v", "libx264", "-preset", "ultrafast", "-qp", "0", "-pix_fmt", "yuv420p", "-g", "300"});
}

QString numberedFramesWithBPictures()
{
    return make("numbered-b.mp4", {"-f", "lavfi", "-i", "nullsrc=s=64x64:r=30:d=3,geq=lum='16+2*N':cb=128:cr=128",
                                   "-c:v", "libx264", "-preset", "medium", "-qp", "4", "-pix_fmt", "yuv420p", "-g", "300",
                                   "-x264-params", "bframes=3:b-pyramid=normal:b-adapt=0"});
}

QString numberedFramesHevcWithBPictures()
{
    return make("numbered-hevc-b.mp4", {"-f", "lavfi", "-i", "nullsrc=s=64x64:r=30:d=3,geq=lum='16+2*N':cb=128:cr=128",
                                        "-c:v", "libx265", "-preset", "medium", "-pix_fmt", "yuv420p", "-x265-params",
                                        "qp=4:keyint=300:bframes=3:b-pyramid=1:b-adapt=0:log-level=error"});
}

QString numberedFramesWithKeyEverySecond(bool hevc)
{
    const QString frames = QStringLiteral("nullsrc=s=64x64:r=30:d=3,geq=lum='16+2*N':cb=128:cr=128");
    // With keyint = min-keyint = 30 and scenecut off, key frames fall exactly on frames 0, 30 and
    // 60. The HEVC branch also sets the hvc1 sample tag.
    return hevc ? make("numbered-key-1s-hevc.mp4",
                       {"-f", "lavfi", "-i", frames, "-c:v", "libx265", "-preset", "medium", "-pix_fmt", "yuv420p", "-tag:v",
                        "hvc1", "-x265-params",
                        "qp=4:keyint=30:min-keyint=30:scenecut=0:bframes=3:b-pyramid=1:b-adapt=0:log-level=error"})
                : make("numbered-key-1s.mp4",
                       {"-f", "lavfi", "-i", frames, "-c:v", "libx264", "-preset", "medium", "-qp", "4", "-pix_fmt",
                        "yuv420p", "-x264-params", "keyint=30:min-keyint=30:scenecut=0:bframes=3:b-pyramid=normal:b-adapt=0"});
}

QString lateReorderedFrames()
{
    // -output_ts_offset shifts every timestamp by 0.1 s, so the first frame is at 0.1 s.
    return make("late-reordered.mp4", {"-f", "lavfi", "-i", "testsrc=s=64x64:r=30:d=1", "-c:v", "libx264", "-preset",
                                       "veryfast", "-bf", "2", "-g", "30", "-pix_fmt", "yuv420p", "-output_ts_offset", "0.1"});
}

QString rotatedClip()
{
    // 5.1 turns the rotate tag into a display matrix when the stream is copied.
    QString plain = make("rotated-plain.mp4", {"-f", "lavfi", "-i", "testsrc=s=320x240:r=30:d=2", "-c:v", "libx264",
                                               "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
    // Copies the packets of the plain clip without re-encoding and only adds the rotate metadata
    // to the video stream.
    return make("rotated.mp4", {"-i", plain, "-c", "copy", "-metadata:s:v:0", "rotate=90"});
}

QString wideClip()
{
    return make("wide.mp4", {"-f", "lavfi", "-i", "testsrc=s=1280x720:r=30:d=2", "-f", "lavfi", "-i",
                             "sine=f=440:sample_rate=48000:d=2", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                             "yuv420p", "-c:a", "aac", "-shortest"});
}

// A GIF's frame delay follows the generator's rate: r=10 gives 0.1 s, r=50 gives 0.02 s, r=100
// gives 0.01 s, r=0.5 gives 2 s.
QString gif10() { return make("ten.gif", {"-f", "lavfi", "-i", "testsrc=s=64x48:r=10:d=1"}); }
QString gifFast() { return make("fast.gif", {"-f", "lavfi", "-i", "testsrc=s=64x48:r=50:d=0.2"}); }
QString gifBlink() { return make("blink.gif", {"-f", "lavfi", "-i", "testsrc=s=64x48:r=100:d=0.05"}); }
QString gifSlow() { return make("slow.gif", {"-f", "lavfi", "-i", "testsrc=s=64x48:r=0.5:d=6"}); }

int probeFrameCount(const QString& path)
{
    // -count_frames decodes the whole stream to count its frames.
    auto r = run("ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                             "stream=nb_read_frames", "-of", "json", path});
    auto streams = QJsonDocument::fromJson(r.out).object().value("streams").toArray();
    if (streams.isEmpty())
        return -1;
    bool ok = false;
    // ffprobe writes nb_read_frames as a JSON string, hence toString() before toInt().
    int n = streams.first().toObject().value("nb_read_frames").toString().toInt(&ok);
    return ok ? n : -1;
}

QStringList probeCodecs(const QString& path)
{
    QStringList out;
    auto streams = QJsonDocument::fromJson(ffprobeJson(path)).object().value("streams").toArray();
    for (const auto& s : streams)
        out << s.toObject().value("codec_name").toString();
    return out;
}

double probeRotation(const QString& path)
{
    auto r = run("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream_side_data=rotation", "-of",
                             "csv=p=0", path});
    return QString::fromUtf8(r.out).trimmed().toDouble();
}

} // namespace mediafixtures
