#include "platform/foundation/Device.h"
#include "shell/Utils.h"
#include "tests/support/MediaDecode.h"
#include "tests/support/Python.h"
#include "tests/support/TestSupport.h"
#include "tests/video-maker/ClipFixtures.h"
#include "video-maker/GifOverlay.h"
#include "video-maker/VideoUtils.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTransform>

#include <atomic>
#include <cmath>
#include <memory>

using namespace testsupport;

namespace {

// GIF fixtures come from our build-time GIF writer, which shares nothing with the reader
// the program uses (Qt's); frame k is filled with colours[k].
QString makeGif(const QString& path, int w, int h, const std::vector<QColor>& colours, const std::vector<int>& delaysCs)
{
    QJsonArray cols, delays;
    for (const QColor& c : colours)
        cols.append(QJsonArray{c.red(), c.green(), c.blue()});
    for (int d : delaysCs)
        delays.append(d);
    const ProcessResult r = run(python3Program(), {testsupport::sourcePath("scripts/gen/gifenc.py"), path,
                                            QString::number(w), QString::number(h),
                                            QString::fromUtf8(QJsonDocument(cols).toJson(QJsonDocument::Compact)),
                                            QString::fromUtf8(QJsonDocument(delays).toJson(QJsonDocument::Compact))});
    return r.ok() ? path : QString();
}

const std::vector<QColor> kFrameColours{QColor(255, 0, 0), QColor(0, 255, 0), QColor(0, 0, 255), QColor(255, 255, 0)};

int nearestColour(const QColor& c, const std::vector<QColor>& palette, int maxDistance = 60)
{
    int best = -1, bestD = maxDistance;
    for (size_t i = 0; i < palette.size(); ++i) {
        const QColor& p = palette[i];
        const int d = std::abs(c.red() - p.red()) + std::abs(c.green() - p.green()) + std::abs(c.blue() - p.blue());
        if (d < bestD) {
            bestD = d;
            best = int(i);
        }
    }
    return best;
}

bool near(const QColor& c, const QColor& want, int tolerance = 40)
{
    return std::abs(c.red() - want.red()) + std::abs(c.green() - want.green()) + std::abs(c.blue() - want.blue()) <= tolerance;
}

struct Outcome {
    std::atomic_bool done{false};
    bool success = false;
    QUrl movie;
};

std::shared_ptr<Outcome> overlay(const QString& gif, const QString& video, float from, float to, const QVariantMap& attrs,
                                 std::shared_ptr<fnd::Job>* job = nullptr)
{
    auto o = std::make_shared<Outcome>();
    auto j = VideoUtils::addGif_toVideo_from_to_frameAttributes_withBlock(gif, QUrl::fromLocalFile(video), from, to, attrs,
                                                                         [o](bool ok, const QUrl& url) {
                                                                             o->success = ok;
                                                                             o->movie = url;
                                                                             o->done = true;
                                                                         });
    if (job)
        *job = j;
    return o;
}

bool finish(const std::shared_ptr<Outcome>& o, int seconds = 120)
{
    return runUntil([&] { return o->done.load(); }, std::chrono::seconds(seconds));
}

QVariantMap attributes(const QRectF& bounds, const QPointF& center, const QTransform& t = QTransform())
{
    return {{"bounds", bounds}, {"center", center}, {"transform", QVariant::fromValue(t)}};
}

QString packetsMd5(const QString& path, const QString& map)
{
    const ProcessResult r = ffmpeg({"-i", path, "-map", map, "-c", "copy", "-f", "md5", "-"});
    return r.ok() ? QString::fromUtf8(r.out).trimmed() : QString();
}

QString firstSize(const QString& path)
{
    const ProcessResult r = run("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height",
                                            "-of", "csv=p=0:s=x", path});
    return QString::fromUtf8(r.out).trimmed();
}

QStringList frameTimes(const QString& path)
{
    const ProcessResult r = run("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "frame=pts_time",
                                            "-of", "csv=p=0", path});
    return QString::fromUtf8(r.out).split('\n', Qt::SkipEmptyParts);
}

class GifOverlayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        oldScale = fnd::Device::screenScale();
        fnd::Device::setScreenScale(1.0);
        dir = makeTempDir("gif");
    }
    void TearDown() override { fnd::Device::setScreenScale(oldScale); }
    QString dir;
    qreal oldScale = 1;
};

} // namespace

// Inside the stretch (both ends included) the sticker shows the GIF frame picked by the
// frame's position in the whole video: a 10 fps GIF over 30 fps shows each GIF frame on
// three video frames. Outside the stretch, and beside the sticker, the picture is the
// source's. The sound is the source's packets as stored.
TEST_F(GifOverlayTest, PixelsInsideAndOutsideTheSpanAndTheGifFramePerVideoFrame)
{
    const QString video = clipfix::solid(dir + "/grey.mp4", "0x404040", 160, 160, 3.0);
    const QString gif = makeGif(dir + "/n.gif", 20, 20, kFrameColours, {10, 10, 10, 10});
    ASSERT_FALSE(video.isEmpty());
    ASSERT_FALSE(gif.isEmpty());

    auto o = overlay(gif, video, 1.0f, 2.0f, attributes(QRectF(0, 0, 40, 40), QPointF(80, 80)));
    ASSERT_TRUE(finish(o));
    ASSERT_TRUE(o->success);
    const QString out = o->movie.toLocalFile();
    EXPECT_TRUE(out.startsWith(Utils::videoCachePath()));

    const auto frames = ffmpegVideoFrames(out);
    ASSERT_EQ(frames.size(), 90u);
    const QColor grey(0x40, 0x40, 0x40);
    for (int i = 0; i < 90; ++i) {
        const QColor centre = frames[size_t(i)].pixelColor(80, 80);
        const QColor corner = frames[size_t(i)].pixelColor(10, 10);
        const QColor beside = frames[size_t(i)].pixelColor(80 + 24, 80);
        EXPECT_TRUE(near(corner, grey)) << "frame " << i;
        EXPECT_TRUE(near(beside, grey)) << "frame " << i;
        if (i >= 30 && i <= 60) {
            EXPECT_EQ(nearestColour(centre, kFrameColours), (i % 12) / 3) << "frame " << i;
            // The sticker covers its 40x40 bounds.
            EXPECT_TRUE(near(frames[size_t(i)].pixelColor(62, 62), centre, 60)) << "frame " << i;
        } else {
            EXPECT_TRUE(near(centre, grey)) << "frame " << i;
        }
    }
    const clipfix::Probe p = clipfix::probe(out);
    EXPECT_EQ(p.codecTypes, (QStringList{"video", "audio"}));
    EXPECT_NEAR(p.duration, 3.0, 0.1);
    EXPECT_EQ(packetsMd5(out, "0:a"), packetsMd5(video, "0:a"));
}

// Delays of 0 and 0.01 s count as a tenth of a second (10 GIF frames per second: three
// video frames each at 30 fps), while 0.04 s stands (25 fps: one video frame each); frames
// longer than a second give a GIF rate below 1, which counts as 1 (each GIF frame on 30
// video frames) instead of dividing by zero.
TEST_F(GifOverlayTest, GifDelaysOfZeroShortAndOverOneSecond)
{
    const QString video = clipfix::solid(dir + "/grey.mp4", "0x404040", 64, 64, 2.0, false);
    ASSERT_FALSE(video.isEmpty());
    struct Case {
        const char* name;
        std::vector<int> delays;
        int repeat;
    };
    const Case cases[] = {{"zero delays", {0, 0, 0, 0}, 3},
                          {"0.01 s delays", {1, 1, 1, 1}, 3},
                          {"0.04 s delays", {4, 4, 4, 4}, 1},
                          {"1.5 s delays", {150, 150, 150, 150}, 30}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString gif = makeGif(dir + "/" + QString::number(c.delays[0]) + ".gif", 8, 8, kFrameColours, c.delays);
        ASSERT_FALSE(gif.isEmpty());
        auto o = overlay(gif, video, 0.0f, 2.0f, attributes(QRectF(0, 0, 32, 32), QPointF(32, 32)));
        ASSERT_TRUE(finish(o));
        ASSERT_TRUE(o->success);
        const auto frames = ffmpegVideoFrames(o->movie.toLocalFile());
        ASSERT_EQ(frames.size(), 60u);
        for (int i = 0; i < 60; ++i)
            EXPECT_EQ(nearestColour(frames[size_t(i)].pixelColor(32, 32), kFrameColours), (i / c.repeat) % 4)
                << "frame " << i;
        // A silent source gives a silent movie.
        EXPECT_EQ(clipfix::probe(o->movie.toLocalFile()).codecTypes, QStringList{"video"});
    }
}

// The placement is in canvas points (natural size / screen scale): the bounds give the
// size, the centre the place, the transform turns the sticker about its centre.
TEST_F(GifOverlayTest, PlacementScaleAndRotation)
{
    const QString video = clipfix::solid(dir + "/grey.mp4", "0x404040", 200, 200, 0.5, false);
    // A wide red sticker: 3:1.
    const QString gif = makeGif(dir + "/wide.gif", 30, 10, {QColor(255, 0, 0)}, {10});
    ASSERT_FALSE(video.isEmpty());
    ASSERT_FALSE(gif.isEmpty());
    const QColor red(255, 0, 0);
    const QColor grey(0x40, 0x40, 0x40);

    // Drawn at screen scale 2: canvas 100x100 points, the sticker 30x10 points at (50, 50)
    // is 60x20 pixels at (100, 100); a quarter turn makes it 20 wide and 60 high.
    fnd::Device::setScreenScale(2.0);
    QTransform quarter;
    quarter.rotate(90);
    auto o = overlay(gif, video, 0.0f, 1.0f, attributes(QRectF(0, 0, 30, 10), QPointF(50, 50), quarter));
    ASSERT_TRUE(finish(o));
    ASSERT_TRUE(o->success);
    const auto frames = ffmpegVideoFrames(o->movie.toLocalFile());
    ASSERT_FALSE(frames.empty());
    const QImage& f = frames.front();
    EXPECT_TRUE(near(f.pixelColor(100, 100), red, 80));
    EXPECT_TRUE(near(f.pixelColor(100, 125), red, 80));   // along the turned long side
    EXPECT_TRUE(near(f.pixelColor(100, 75), red, 80));
    EXPECT_TRUE(near(f.pixelColor(125, 100), grey));      // where the unturned one would be
    EXPECT_TRUE(near(f.pixelColor(75, 100), grey));
    EXPECT_TRUE(near(f.pixelColor(100, 140), grey));      // past its end

    // A missing transform is the identity.
    auto plain = overlay(gif, video, 0.0f, 1.0f, {{"bounds", QRectF(0, 0, 30, 10)}, {"center", QPointF(50, 50)}});
    ASSERT_TRUE(finish(plain));
    ASSERT_TRUE(plain->success);
    const QImage g = ffmpegVideoFrames(plain->movie.toLocalFile()).front();
    EXPECT_TRUE(near(g.pixelColor(125, 100), red, 80));
    EXPECT_TRUE(near(g.pixelColor(100, 125), grey));
}

// The movie keeps the picture's shown size: an odd size whole, anamorphic pixels
// widened; the sticker lands where it was placed on the shown picture.
TEST_F(GifOverlayTest, OddSizesAndAnamorphicPixelsKeepTheShownSize)
{
    const QString gif = makeGif(dir + "/red.gif", 8, 8, {QColor(255, 0, 0)}, {10});
    ASSERT_FALSE(gif.isEmpty());
    struct Case {
        const char* name;
        const char* size;
        const char* filter;
        QSize shown;
        QPointF sticker;   // its centre, in shown pixels
    } cases[] = {
        {"odd.mp4", "17x9", "format=yuv444p", QSize(17, 9), QPointF(4, 4)},
        {"wide.mp4", "48x32", "format=yuv444p,setsar=2/1", QSize(96, 32), QPointF(72, 16)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString video = dir + "/" + c.name;
        ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", QString("color=c=0x404040:s=%1:r=10:d=0.5,%2").arg(c.size, c.filter),
                            "-c:v", "libx264", video})
                        .ok());
        ASSERT_EQ(firstSize(video), QString(c.size));
        auto o = overlay(gif, video, 0.0f, 1.0f, attributes(QRectF(0, 0, 6, 6), c.sticker));
        ASSERT_TRUE(finish(o));
        ASSERT_TRUE(o->success);
        const auto frames = ffmpegVideoFrames(o->movie.toLocalFile());
        ASSERT_FALSE(frames.empty());
        const QImage& f = frames.front();
        EXPECT_EQ(f.size(), c.shown);
        EXPECT_TRUE(near(f.pixelColor(c.sticker.toPoint()), QColor(255, 0, 0), 90));
        EXPECT_TRUE(near(f.pixelColor(c.shown.width() - 1 - c.sticker.toPoint().x() / 4, c.shown.height() - 1), QColor(0x40, 0x40, 0x40), 50));
    }
}

// Frames keep their own times (a clip with a gap keeps the gap), and two runs at once
// each get a movie of their own.
TEST_F(GifOverlayTest, SourceTimesKeptAndRunsDoNotShareFiles)
{
    const QString video = dir + "/gap.mp4";
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "color=c=0x404040:s=64x64:r=30:d=2", "-vf",
                        "setpts='(N+if(gte(N\\,30)\\,15\\,0))/30/TB'", "-fps_mode", "passthrough", "-c:v", "libx264",
                        "-preset", "ultrafast", "-pix_fmt", "yuv420p", video})
                    .ok());
    const QString gif = makeGif(dir + "/n.gif", 8, 8, kFrameColours, {10, 10, 10, 10});
    auto a = overlay(gif, video, 0.5f, 1.5f, attributes(QRectF(0, 0, 20, 20), QPointF(32, 32)));
    auto b = overlay(gif, video, 0.5f, 1.5f, attributes(QRectF(0, 0, 20, 20), QPointF(32, 32)));
    ASSERT_TRUE(finish(a));
    ASSERT_TRUE(finish(b));
    ASSERT_TRUE(a->success);
    ASSERT_TRUE(b->success);
    EXPECT_NE(a->movie, b->movie);
    const QStringList source = frameTimes(video);
    ASSERT_EQ(source.size(), 60);
    EXPECT_EQ(frameTimes(a->movie.toLocalFile()), source);
    EXPECT_EQ(frameTimes(b->movie.toLocalFile()), source);
}

// Movies whose pictures are stored out of order (B-frames) keep their last picture: it
// must keep a frame's time in the output, or players drop it.
TEST_F(GifOverlayTest, EveryPictureOfReorderedMoviesWithSound)
{
    const QString gif = makeGif(dir + "/n.gif", 8, 8, kFrameColours, {10, 10, 10, 10});
    for (const char* container : {"mp4", "mkv"}) {
        SCOPED_TRACE(container);
        const QString video = dir + "/reordered." + container;
        ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=64x64:r=30:d=1", "-f", "lavfi", "-i", "sine=d=1", "-c:v",
                            "libx264", "-preset", "medium", "-bf", "2", "-pix_fmt", "yuv420p", "-c:a", "aac", video})
                        .ok());
        ASSERT_EQ(ffmpegVideoFrames(video).size(), 30u);
        auto a = overlay(gif, video, 0.0f, 1.0f, attributes(QRectF(0, 0, 20, 20), QPointF(32, 32)));
        ASSERT_TRUE(finish(a));
        ASSERT_TRUE(a->success);
        EXPECT_EQ(ffmpegVideoFrames(a->movie.toLocalFile()).size(), 30u);
    }
}

// A sound the output cannot carry as stored (FLAC, which MP4 takes only as experimental)
// is left out: the sticker's movie is still made.
TEST_F(GifOverlayTest, SoundTheOutputCannotCarryIsLeftOut)
{
    const QString video = dir + "/flac.mkv";
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "color=c=0x404040:s=64x64:r=30:d=1", "-f", "lavfi", "-i",
                        "sine=d=1:sample_rate=8000", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                        "-c:a", "flac", video})
                    .ok());
    const QString gif = makeGif(dir + "/n.gif", 8, 8, kFrameColours, {10, 10, 10, 10});
    auto a = overlay(gif, video, 0.0f, 1.0f, attributes(QRectF(0, 0, 20, 20), QPointF(32, 32)));
    ASSERT_TRUE(finish(a));
    ASSERT_TRUE(a->success);
    EXPECT_FALSE(frameTimes(a->movie.toLocalFile()).isEmpty());
    const ProcessResult sound = run("ffprobe", {"-v", "error", "-select_streams", "a", "-show_entries", "stream=codec_name",
                                                "-of", "csv=p=0", a->movie.toLocalFile()});
    EXPECT_TRUE(sound.out.trimmed().isEmpty());
}

// A file that is not a GIF, a video without picture and a cancel all end in failure,
// leaving no movie behind.
TEST_F(GifOverlayTest, FailuresAndCancelLeaveNothing)
{
    const QString video = clipfix::solid(dir + "/grey.mp4", "0x404040", 320, 320, 20.0, false);
    const QString gif = makeGif(dir + "/n.gif", 8, 8, kFrameColours, {10, 10, 10, 10});
    const QString notGif = writeFile(dir + "/not.gif", "GIF89a but not really");
    const QString song = clipfix::tone(dir + "/song.m4a", 1.0);
    const auto attrs = attributes(QRectF(0, 0, 20, 20), QPointF(32, 32));
    const QDir caches(Utils::videoCachePath());
    auto movies = [&] { return caches.entryList(QDir::Files | QDir::Hidden | QDir::System); };

    for (const auto& [g, v] : {std::pair{notGif, video}, std::pair{gif, song}}) {
        auto o = overlay(g, v, 0, 1, attrs);
        ASSERT_TRUE(finish(o));
        EXPECT_FALSE(o->success);
        EXPECT_TRUE(o->movie.isEmpty());
    }
    std::shared_ptr<fnd::Job> job;
    auto o = overlay(gif, video, 0, 20, attrs, &job);
    ASSERT_TRUE(runUntil([&] { return o->done || job->progress().done > 5; }, std::chrono::seconds(60)));
    job->cancel();
    ASSERT_TRUE(finish(o));
    EXPECT_FALSE(o->success);
    EXPECT_TRUE(runUntil([&] { return job->isFinished(); }));
    EXPECT_EQ(movies(), QStringList());
}

// Only the frame being drawn is held: a minute of 480x480 frames (1800 of them, 1.6 GB as
// BGRA) raises the peak resident size by far less than even a tenth of that.
TEST_F(GifOverlayTest, MemoryOfAMinuteStaysFlat)
{
    const QString video = clipfix::solid(dir + "/long.mp4", "0x404040", 480, 480, 60.0);
    const QString gif = makeGif(dir + "/n.gif", 40, 40, kFrameColours, {10, 10, 10, 10});
    ASSERT_FALSE(video.isEmpty());
    auto peakKb = [] {
        QFile f("/proc/self/status");
        f.open(QIODevice::ReadOnly);
        for (const QByteArray& line : f.readAll().split('\n'))
            if (line.startsWith("VmHWM:"))
                return line.mid(6).trimmed().split(' ').first().toLongLong();
        return -1LL;
    };
    // Reset the peak to the current size, so the figure is this run's.
    {
        QFile clear("/proc/self/clear_refs");
        if (clear.open(QIODevice::WriteOnly))
            clear.write("5");
    }
    const qint64 before = peakKb();
    auto o = overlay(gif, video, 2.0f, 58.0f, attributes(QRectF(0, 0, 120, 120), QPointF(240, 240)));
    ASSERT_TRUE(finish(o, 300));
    ASSERT_TRUE(o->success);
    const qint64 grown = peakKb() - before;
    EXPECT_LT(grown, 150 * 1024) << "peak grew by " << grown << " kB";
    EXPECT_NEAR(clipfix::probe(o->movie.toLocalFile()).duration, 60.0, 0.2);
}
