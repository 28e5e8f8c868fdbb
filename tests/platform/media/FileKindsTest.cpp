// Files as users have them: containers that start late or wrap their clock, streams whose
// seeks land between key frames, odd pixels and lengths. Each fixture is made here with
// ffmpeg at the smallest size that shows the fault; results are checked against ffmpeg's
// own decoding of the same file and ffprobe's reading of what we wrote.
#include "platform/media/Asset.h"
#include "platform/media/ExportSession.h"
#include "platform/media/ImageGenerator.h"
#include "platform/media/LocalFile.h"
#include "platform/media/Player.h"
#include "platform/media/Remux.h"

#include "tests/platform/media/PlayerClock.h"
#include "tests/support/MediaDecode.h"
#include "tests/support/OddMedia.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>

using namespace media;
using namespace testsupport;

namespace {

QString makeMedia(const QString& dir, const QString& name, const QStringList& args)
{
    const QString path = dir + "/" + name;
    const auto r = ffmpeg(args + QStringList{path});
    EXPECT_TRUE(r.ok()) << name.toStdString() << ": " << r.err.toStdString();
    return path;
}

// Mean absolute difference of the colour channels of two pictures of one size (255 when
// the sizes differ).
double difference(const QImage& a, const QImage& b)
{
    if (a.size() != b.size() || a.isNull())
        return 255;
    const QImage x = a.convertToFormat(QImage::Format_RGB32), y = b.convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    for (int r = 0; r < x.height(); ++r)
        for (int c = 0; c < x.width(); ++c) {
            const QRgb p = x.pixel(c, r), q = y.pixel(c, r);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    return sum / (3.0 * x.width() * x.height());
}

bool exportWhole(const AssetRef& asset, const QString& out, const QString& preset = PresetHighestQuality,
                 fnd::ErrorRef* error = nullptr)
{
    auto s = ExportSession::create(asset, preset);
    s->setOutputURL(out);
    s->job();
    s->waitUntilFinished();
    if (error)
        *error = s->error();
    return s->status() == ExportSession::Status::Completed;
}

QJsonObject firstStream(const QString& path, const QString& type)
{
    for (const auto& s : QJsonDocument::fromJson(ffprobeJson(path)).object().value("streams").toArray())
        if (s.toObject().value("codec_type").toString() == type)
            return s.toObject();
    return {};
}

// 64x48 at 25 fps, 3 s with a tone, key frames 2 s apart; frame n is grey with luma
// 16 + 2n, so its number can be read back from any decoding.
const QStringList kClip{"-f", "lavfi", "-i", "nullsrc=s=64x48:r=25:d=3,geq=lum='16+2*N':cb=128:cr=128", "-f", "lavfi",
                        "-i", "sine=d=3", "-pix_fmt", "yuv420p", "-g", "50"};

int frameNumber(const QImage& img)
{
    if (img.isNull())
        return -1;
    const QRgb c = img.pixel(img.width() / 2, img.height() / 2);
    const double y = (0.299 * qRed(c) + 0.587 * qGreen(c) + 0.114 * qBlue(c)) / 255.0 * 219.0 + 16.0;
    return int(std::lround((y - 16.0) / 2.0));
}

double seconds(const QJsonObject& o, const char* key) { return o.value(key).toString().toDouble(); }

// The file opened with precise timing, as the imports open it.
AssetRef openedAsImported(const QString& path)
{
    AssetOptions precise;
    precise.preferPreciseDurationAndTiming = true;
    return Asset::open(path, precise);
}

// The file opened as the player opens it, and as the imports do.
std::vector<AssetRef> openedBothWays(const QString& path) { return {Asset::open(path), openedAsImported(path)}; }

// Each track of the opened file lasts what ffprobe's reading of its packets says.
void expectTracksLast(const AssetRef& asset, const std::map<int, double>& lengths, double tolerance)
{
    ASSERT_TRUE(asset->isReadable());
    ASSERT_EQ(asset->tracks().size(), lengths.size());
    for (const AssetTrack& t : asset->tracks())
        EXPECT_NEAR(t.timeRange().duration().seconds(), lengths.at(t.trackID() - 1), tolerance) << "track " << t.trackID();
}

// The same, for the file opened both ways.
void expectTracksLast(const QString& path, const std::map<int, double>& lengths, double tolerance)
{
    for (const AssetRef& asset : openedBothWays(path))
        expectTracksLast(asset, lengths, tolerance);
}

// Whether the player, ready, plays its last half second to its end without an error.
::testing::AssertionResult playsItsEnd(Player& player)
{
    std::atomic<bool> ended{false};
    const auto connection = QObject::connect(&player, &Player::didPlayToEndTime, [&] { ended = true; });
    bool done = false;
    player.seekToTime(player.duration() - Time(1, 2), [&](bool) { done = true; });
    const bool sought = runUntil([&] { return done; });
    player.play();
    const bool over = sought && runUntil([&] { return ended.load() || player.error(); });
    QObject::disconnect(connection);
    if (player.error())
        return ::testing::AssertionFailure() << player.error()->description.toStdString();
    if (!over)
        return ::testing::AssertionFailure() << "stopped at " << player.currentTime().seconds() << " s";
    return ::testing::AssertionSuccess();
}

// A WebM as a web page's recorder writes it (as a stream): VP8 test pictures and a 440 Hz
// Opus tone.
QString recordedWebm(const QString& path, int seconds)
{
    const QString d = QString::number(seconds);
    return writtenAsStream(path,
                           {"-f", "lavfi", "-i", "testsrc=s=160x120:r=25:d=" + d, "-f", "lavfi", "-i", "sine=f=440:d=" + d,
                            "-c:v", "libvpx", "-b:v", "100k", "-c:a", "libopus"},
                           "webm");
}

// Whether the player became ready to play, with its error when it did not.
::testing::AssertionResult becameReady(Player& player)
{
    if (!runUntil([&] { return player.status() != Player::Status::Unknown; }))
        return ::testing::AssertionFailure() << "still loading";
    if (player.status() != Player::Status::ReadyToPlay)
        return ::testing::AssertionFailure() << (player.error() ? player.error()->description.toStdString() : "failed");
    return ::testing::AssertionSuccess();
}

} // namespace

// Transport and program streams start their clock late (1.4 s, 0.5 s), other files at an
// hour, and an FLV past 2^31 ms wraps it; their seeks land on any packet. Each plays,
// stills and imports from its first packet, as ffmpeg decodes it.
TEST(MediaFiles, TimeStartsAtTheFirstPacketAndSeeksStartAtKeyFrames)
{
    const QString dir = makeTempDir();
    struct Case {
        const char* name;
        QStringList args;
        bool indexedKeys = false;   // the file's index tells its key frames
    } cases[] = {
        {"clip.ts", {"-c:v", "libx264", "-c:a", "aac"}},
        {"clip.mpg", {"-c:v", "mpeg2video", "-q:v", "2", "-c:a", "mp2"}},
        {"hour.mkv", {"-c:v", "libx264", "-c:a", "aac", "-output_ts_offset", "3600"}, true},
        {"hour.mp4", {"-c:v", "libx264", "-c:a", "aac", "-output_ts_offset", "3600"}, true},
        {"wrapped.flv", {"-c:v", "libx264", "-c:a", "aac", "-output_ts_offset", "2147482.5"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = makeMedia(dir, c.name, kClip + c.args);
        ASSERT_EQ(ffmpegVideoFrames(path).size(), 75u);
        // Where the picture starts after the first packet of either stream, by ffprobe
        // (the wrapped file's clock is read before its wrap).
        const QJsonObject probe = QJsonDocument::fromJson(ffprobeJson(path)).object();
        const double lead = seconds(firstStream(path, "video"), "start_time") - seconds(probe.value("format").toObject(), "start_time");
        ASSERT_GE(lead, 0.0);
        ASSERT_LT(lead, 0.2);

        const AssetRef asset = Asset::open(path);
        ASSERT_TRUE(asset->isReadable());
        ASSERT_NEAR(asset->duration().seconds(), 3.0, 0.1);

        // Stills before, on and after the second key frame, with no tolerance.
        ImageGenerator gen(asset);
        gen.setRequestedTimeToleranceBefore(Time::zero());
        gen.setRequestedTimeToleranceAfter(Time::zero());
        for (int frame : {47, 50, 62}) {
            SCOPED_TRACE(frame);
            fnd::ErrorRef e;
            const QImage still = gen.copyImage(Time::fromSeconds((frame + 0.5) / 25 + lead, 90000), nullptr, &e);
            ASSERT_FALSE(still.isNull()) << (e ? e->description.toStdString() : "");
            EXPECT_EQ(frameNumber(still), frame);
        }

        const QString out = dir + "/" + QString(c.name).replace('.', '-') + "-import.mp4";
        fnd::ErrorRef e;
        ASSERT_TRUE(exportWhole(asset, out, PresetHighestQuality, &e)) << (e ? e->description.toStdString() : "");
        EXPECT_NEAR(probeDuration(out), 3.0, 0.1);
        const std::vector<QImage> made = ffmpegVideoFrames(out);
        ASSERT_GE(made.size(), 74u);
        // Output frame k is what shows at k / 25 s: source frame k - 25 * lead, rounded down.
        for (int k : {3, 37, 70})
            EXPECT_EQ(frameNumber(made[size_t(k)]), int(std::floor(k - lead * 25 + 1e-6))) << "frame " << k;

        // Where the index tells key frames, a seek with a second's tolerance before frame 57
        // shows the key frame before it (50), and the player's time is that of the first
        // frame of its own (1/25 s) grid to show it.
        if (!c.indexedKeys)
            continue;
        struct Surface : VideoOutput {
            Request pictureRequest() const override { return {QSize(64, 48), false}; }
            void presentPicture(const QImage&, const Time&) override {}
        } surface;
        Player player(PlayerItem::withURL(path));
        player.setVideoOutput(&surface);
        ASSERT_TRUE(runUntil([&] { return player.status() != Player::Status::Unknown; }));
        ASSERT_EQ(player.status(), Player::Status::ReadyToPlay);
        bool done = false;
        player.seekToTime(Time::fromSeconds(lead + 57.5 / 25, 90000), Time(1, 1), Time(1, 1), [&](bool) { done = true; });
        ASSERT_TRUE(runUntil([&] { return done; }));
        EXPECT_EQ(frameNumber(player.currentPicture()), 50);
        EXPECT_GE(player.currentTime().seconds(), lead + 2.0 - 1e-3);
        EXPECT_LT(player.currentTime().seconds(), lead + 2.0 + 1.0 / 25);
    }
}

// Pictures that cannot be decoded make a failed export, not a black movie of success.
TEST(MediaFiles, ExportOfUndecodablePicturesFails)
{
    const QString dir = makeTempDir();
    const QString path = makeMedia(dir, "clip.mp4", {"-f", "lavfi", "-i", "testsrc=s=64x48:r=25:d=1", "-c:v", "libx264",
                                                     "-pix_fmt", "yuv420p"});
    // Every coded byte after the header is wiped: the boxes still describe 25 pictures.
    QByteArray bytes = readFile(path);
    const qsizetype mdat = bytes.indexOf("mdat");
    ASSERT_GT(mdat, 0);
    const qsizetype end = bytes.indexOf("moov") > mdat ? bytes.indexOf("moov") - 4 : bytes.size();
    for (qsizetype i = mdat + 4; i < end; ++i)
        bytes[i] = 0;
    writeFile(path, bytes);
    const AssetRef asset = Asset::open(path);
    ASSERT_TRUE(asset->isReadable());
    fnd::ErrorRef e;
    EXPECT_FALSE(exportWhole(asset, dir + "/out.mp4", PresetHighestQuality, &e));
    ASSERT_TRUE(e);
    EXPECT_FALSE(QFile::exists(dir + "/out.mp4"));
}

// A movie of one picture keeps it: the written frame has a length, so it decodes.
TEST(MediaFiles, OnePictureMovieKeepsItsPicture)
{
    const QString dir = makeTempDir();
    const QString path = makeMedia(dir, "one.mp4", {"-f", "lavfi", "-i", "testsrc=s=64x48:r=25", "-frames:v", "1",
                                                    "-c:v", "libx264", "-pix_fmt", "yuv420p"});
    const QString out = dir + "/out.mp4";
    fnd::ErrorRef e;
    ASSERT_TRUE(exportWhole(Asset::open(path), out, PresetHighestQuality, &e)) << (e ? e->description.toStdString() : "");
    const std::vector<QImage> made = ffmpegVideoFrames(out);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_LT(difference(made[0], ffmpegVideoFrames(path).at(0)), 8.0);
    EXPECT_GT(firstStream(out, "video").value("duration").toString().toDouble(), 0.0);
}

// An MP4 whose last third was never written (a copy cut short) lasts what it holds, as
// ffmpeg decodes it, and says that its end could not be read: its player stops there, and
// its export keeps what could be read without making up picture or silence after it.
TEST(MediaFiles, Mp4CutShortLastsWhatItHolds)
{
    const QString dir = makeTempDir();
    const QString whole = makeMedia(dir, "whole.mp4", {"-f", "lavfi", "-i", "testsrc=s=160x120:r=25:d=6", "-f", "lavfi",
                                                       "-i", "sine=d=6", "-c:v", "libx264", "-c:a", "aac", "-movflags",
                                                       "+faststart"});
    EXPECT_TRUE(Asset::open(whole)->unreadEnd().isEmpty());
    const QString path = cutShortMp4(whole, dir + "/cut.mp4", 2.0 / 3);
    const std::map<int, double> held = streamLengthsByPackets(path);
    ASSERT_EQ(held.size(), 2u);
    ASSERT_LT(held.at(1), 4.5);
    expectTracksLast(path, held, 0.05);
    for (const AssetRef& asset : openedBothWays(path)) {
        EXPECT_EQ(asset->unreadEnd().toStdString(),
                  QStringLiteral("The end of the file could not be read: it holds %1 s of the 6.0 s it should.")
                      .arg(asset->duration().seconds(), 0, 'f', 1).toStdString());
    }
    const AssetRef asset = Asset::open(path);
    Player player(PlayerItem::withURL(path));
    ASSERT_TRUE(becameReady(player));
    EXPECT_EQ(player.duration(), asset->duration());

    fnd::ErrorRef e;
    ASSERT_TRUE(exportWhole(asset, dir + "/import.mp4", PresetHighestQuality, &e)) << (e ? e->description.toStdString() : "");
    for (const auto& [index, length] : streamLengthsByPackets(dir + "/import.mp4"))
        EXPECT_NEAR(length, asset->duration().seconds(), 0.05) << "stream " << index;
    ASSERT_TRUE(exportWhole(asset, dir + "/sound.m4a", PresetAppleM4A, &e)) << (e ? e->description.toStdString() : "");
    EXPECT_NEAR(ffmpegDecodedSeconds(dir + "/sound.m4a"), ffmpegDecodedSeconds(path), 0.05);
}

// An MP4 cut short anywhere (a copy stopped, as by a disk pulled out), its index before its
// media or in fragments among it (as a live recorder writes it): each cut ends inside a
// sample, of its picture or its sound, which the player leaves out and plays to where the
// file stops, instead of failing there.
TEST(MediaFiles, Mp4CutShortAnywherePlaysToWhereItStops)
{
    const QString dir = makeTempDir();
    const QStringList source{"-f", "lavfi", "-i", "testsrc=s=160x120:r=25:d=4", "-f", "lavfi", "-i", "sine=d=4",
                             "-c:v", "libx264", "-g", "25", "-c:a", "aac", "-movflags"};
    for (const auto& [name, flags] : {std::pair{"indexed.mp4", "+faststart"},
                                      std::pair{"fragmented.mp4", "frag_keyframe+empty_moov+default_base_moof"}}) {
        const QString whole = makeMedia(dir, name, source + QStringList{flags});
        for (const double keep : {0.3, 0.45, 0.6, 0.75, 0.9}) {
            SCOPED_TRACE(QStringLiteral("%1 cut at %2").arg(name).arg(keep).toStdString());
            const QString path = dir + QStringLiteral("/cut-%1-%2").arg(keep).arg(name);
            const auto r = python("import sys\nd = open(sys.argv[1], 'rb').read()\n"
                                  "open(sys.argv[2], 'wb').write(d[:int(len(d) * float(sys.argv[3]))])",
                                  {whole, path, QString::number(keep)});
            ASSERT_TRUE(r.ok()) << r.err.toStdString();
            Player player(PlayerItem::withURL(path));
            ASSERT_TRUE(becameReady(player));
            EXPECT_TRUE(playsItsEnd(player));
        }
    }
}

// A fragmented MP4 of one fragment (ffmpeg's frag_keyframe+empty_moov with a single key
// frame) stores each track's samples together, its picture's first: cut short, it keeps its
// whole picture and loses its sound's end. It lasts its picture's length, its sound what
// ffmpeg decodes of it, and it says that its sound's end could not be read.
TEST(MediaFiles, FragmentedMp4CutInItsSoundSaysWhichTrackLostItsEnd)
{
    const QString dir = makeTempDir();
    const QString whole = makeMedia(dir, "whole.mp4", {"-f", "lavfi", "-i", "testsrc=s=160x120:r=25:d=6", "-f", "lavfi",
                                                       "-i", "sine=d=6", "-c:v", "libx264", "-g", "1000", "-c:a", "aac",
                                                       "-movflags", "frag_keyframe+empty_moov"});
    const QString path = cutShortMp4(whole, dir + "/cut.mp4", 0.8);
    // Each track read alone by ffprobe: read together, its reading stops at the sound's cut.
    auto packets = [&](const char* track) {
        return run("ffprobe", {"-v", "error", "-select_streams", track, "-show_entries", "packet=pts_time,duration_time",
                               "-of", "csv=p=0", path})
            .out.trimmed()
            .split('\n');
    };
    ASSERT_EQ(packets("v").size(), 150) << "the fixture must keep its whole picture";
    const QList<QByteArray> last = packets("a").last().split(',');
    const double sound = last.value(0).toDouble() + last.value(1).toDouble();
    ASSERT_LT(sound, 5.0) << "the fixture must lose its sound's end";
    const double stated = Asset::open(whole)->firstTrack(MediaType::Audio).timeRange().duration().seconds();
    for (const AssetRef& asset : openedBothWays(path)) {
        ASSERT_TRUE(asset->isReadable());
        EXPECT_NEAR(asset->firstTrack(MediaType::Video).timeRange().duration().seconds(), 6.0, 0.05);
        const double held = asset->firstTrack(MediaType::Audio).timeRange().duration().seconds();
        EXPECT_NEAR(held, sound, 0.05);
        EXPECT_EQ(asset->unreadEnd().toStdString(),
                  QStringLiteral("The end of the file could not be read: its sound holds %1 s of the %2 s it should.")
                      .arg(held, 0, 'f', 1)
                      .arg(stated, 0, 'f', 1)
                      .toStdString());
    }
}

// Pixels 4:3 wide show the picture 4:3 wider: its size, its stills and its export.
TEST(MediaFiles, AnamorphicPixelsWidenThePicture)
{
    const QString dir = makeTempDir();
    const QString path = makeMedia(dir, "wide.mp4", {"-f", "lavfi", "-i", "testsrc=s=64x48:r=25:d=1", "-vf", "setsar=4/3",
                                                     "-c:v", "libx264", "-pix_fmt", "yuv420p"});
    const AssetRef asset = Asset::open(path);
    EXPECT_EQ(asset->naturalSize(), QSizeF(85, 48));
    const QImage still = ImageGenerator(asset).copyImage(Time::zero());
    EXPECT_EQ(still.size(), QSize(85, 48));
    const QString out = dir + "/out.mp4";
    ASSERT_TRUE(exportWhole(asset, out));
    const QJsonObject v = firstStream(out, "video");
    QStringList sar = v.value("sample_aspect_ratio").toString().split(':');
    const double pixel = sar.size() == 2 && sar[1].toDouble() > 0 ? sar[0].toDouble() / sar[1].toDouble() : 1.0;
    EXPECT_NEAR(v.value("width").toInt() * pixel / v.value("height").toInt(), 64.0 * 4 / 3 / 48, 0.05);
}

// A stream whose packets carry no times (a raw H.264 stream) is timed by its frame rate.
TEST(MediaFiles, StreamWithoutTimestampsIsTimedByItsRate)
{
    const QString dir = makeTempDir();
    const QString path = makeMedia(dir, "raw.h264", {"-f", "lavfi", "-i", "testsrc=s=64x48:r=25:d=2", "-c:v", "libx264",
                                                     "-pix_fmt", "yuv420p", "-g", "25"});
    const std::vector<QImage> frames = ffmpegVideoFrames(path);
    ASSERT_EQ(frames.size(), 50u);
    const AssetRef asset = Asset::open(path);
    ASSERT_TRUE(asset->isReadable());
    ImageGenerator gen(asset);
    gen.setRequestedTimeToleranceBefore(Time::zero());
    gen.setRequestedTimeToleranceAfter(Time::zero());
    fnd::ErrorRef e;
    const QImage still = gen.copyImage(Time(121, 100), nullptr, &e);   // frame 30
    ASSERT_FALSE(still.isNull()) << (e ? e->description.toStdString() : "");
    EXPECT_LT(difference(still, frames[30]), 8.0);
    const QString out = dir + "/out.mp4";
    ASSERT_TRUE(exportWhole(asset, out, PresetHighestQuality, &e)) << (e ? e->description.toStdString() : "");
    const std::vector<QImage> made = ffmpegVideoFrames(out);
    ASSERT_GE(made.size(), 45u);
    EXPECT_LT(difference(made[40], frames[40]), 8.0);
}

// MP3: a VBR file without a Xing header is read to its end rather than cut at the length
// its first frame's bit rate suggests; the encoder's delay a LAME tag states is dropped.
TEST(MediaFiles, Mp3LengthAndEncoderDelay)
{
    const QString dir = makeTempDir();
    struct Case {
        const char* name;
        int rate;
        QStringList args;
        bool tagged;   // a LAME tag states the delay
    } cases[] = {
        {"vbr-no-xing.mp3", 44100, {"-q:a", "6", "-write_xing", "0"}},
        {"tagged-44k.mp3", 44100, {"-q:a", "4"}, true},
        {"tagged-8k.mp3", 8000, {"-q:a", "4"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Quiet then loud, so a VBR encoder changes its rate after the first frames; the
        // tone starts at once.
        const QString path = makeMedia(
            dir, c.name,
            QStringList{"-f", "lavfi", "-i",
                        QString("aevalsrc=exprs='if(lt(t,1),0.3*sin(2*PI*440*t),0.9*sin(2*PI*440*t)*sin(2*PI*3*t)+0.05*random(0))':s=%1:d=5")
                            .arg(c.rate),
                        "-c:a", "libmp3lame"}
                + c.args);
        int rate = 0;
        const double decoded = double(ffmpegAudioChannel(path, 0, &rate).size()) / std::max(rate, 1);
        ASSERT_NEAR(decoded, 5.0, 0.1);
        const AssetRef asset = Asset::open(path);
        ASSERT_TRUE(asset->isReadable());
        EXPECT_NEAR(asset->duration().seconds(), decoded, 0.03);
        const QString out = dir + "/" + QString(c.name).section('.', 0, 0) + ".m4a";
        fnd::ErrorRef e;
        ASSERT_TRUE(exportWhole(asset, out, PresetAppleM4A, &e)) << (e ? e->description.toStdString() : "");
        const std::vector<float> sound = ffmpegAudioChannel(out, 0, &rate);
        ASSERT_GT(rate, 0);
        EXPECT_NEAR(double(sound.size()) / rate, decoded, 0.03);
        if (!c.tagged)
            continue;
        size_t onset = 0;
        while (onset < sound.size() && std::fabs(sound[onset]) < 0.05f)
            ++onset;
        EXPECT_LT(double(onset) / rate, 0.01) << "the sound starts late";
    }
}

// A picture declared larger than can be decoded is refused at once, in words.
TEST(MediaFiles, HugeDeclaredPictureIsRefusedAtOnce)
{
    const QString dir = makeTempDir();
    const QString path = makeMedia(dir, "huge.mkv", {"-f", "lavfi", "-i", "testsrc=s=64x48:r=5:d=1", "-c:v", "mjpeg"});
    QByteArray bytes = readFile(path);
    int patched = 0;
    for (qsizetype i = bytes.indexOf("\xff\xc0"); i >= 0; i = bytes.indexOf("\xff\xc0", i + 2), ++patched)
        for (int k : {5, 7}) {   // height, width
            bytes[i + k] = char(16000 >> 8);
            bytes[i + k + 1] = char(16000 & 0xff);
        }
    ASSERT_EQ(patched, 5);
    writeFile(path, bytes);
    const auto started = std::chrono::steady_clock::now();
    const AssetRef asset = Asset::open(path);
    ImageGenerator gen(asset);
    fnd::ErrorRef e;
    EXPECT_TRUE(gen.copyImage(Time::zero(), nullptr, &e).isNull());
    ASSERT_TRUE(e);
    EXPECT_FALSE(e->description.isEmpty());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));

    // The player has nothing to show: it fails in words instead of playing nothing.
    Player player(PlayerItem::withURL(path));
    ASSERT_TRUE(runUntil([&] { return player.status() != Player::Status::Unknown; }));
    EXPECT_EQ(player.status(), Player::Status::Failed);
    ASSERT_TRUE(player.error());
    EXPECT_FALSE(player.error()->description.isEmpty());
}

// Streams that start apart or whose times cannot be trusted: H.264 with reordered pictures
// starting after zero (no edit list) or before it (an edit list), a Matroska sound a second
// ahead of its picture, and an MPEG-1 program stream starting at half a second. Each imports its whole picture and sound where ffmpeg has them,
// its stills and the player show ffmpeg's pictures, and the player plays to its end.
TEST(MediaFiles, StreamsThatStartApartOrCarryNoTimesImportAndPlayWhole)
{
    // The player plays silently, on a clock the test moves.
    qputenv("REELBOX_AUDIO_OUTPUT", "null");
    const std::shared_ptr<void> deviceBack(nullptr, [](void*) { qunsetenv("REELBOX_AUDIO_OUTPUT"); });
    const QString dir = makeTempDir();
    const QStringList picture{"-f", "lavfi", "-i", "nullsrc=s=64x48:r=30:d=3,geq=lum='16+2*N':cb=128:cr=128"};
    // The same numbers inside noise, a megabyte of it: a program stream's ends are then
    // read from its last packets only.
    const QStringList noisy{"-f", "lavfi", "-i",
                            "nullsrc=s=128x96:r=30:d=3,geq=lum='if(between(X,32,95)*between(Y,24,71),16+2*N,255*random(1))'"
                            ":cb=128:cr=128"};
    const QStringList sound{"-f", "lavfi", "-i", "sine=d=3"};
    const QStringList x264{"-c:v", "libx264", "-pix_fmt", "yuv420p", "-bf", "3"};
    struct Case {
        const char* name;
        QStringList args;
    } cases[] = {
        {"late-reordered.mp4", picture + x264 + QStringList{"-use_editlist", "0"}},
        {"early-edited.mp4", QStringList{"-itsoffset", "-1"} + picture + x264},
        {"early-sound.mkv", picture + QStringList{"-itsoffset", "-1"} + sound + x264 + QStringList{"-c:a", "aac", "-avoid_negative_ts", "disabled"}},
        {"mpeg1.mpg", noisy + sound + QStringList{"-c:v", "mpeg1video", "-q:v", "2", "-c:a", "mp2"}},
        // Every picture stamped at zero (in a transport stream, each a unit after the last):
        // ffmpeg times them by their rate as they decode. The sound ends first, so that
        // the picture's end is the movie's.
        {"timeless.mkv", picture + x264 + QStringList{"-bsf:v", "setts=pts=0:dts=0"}},
        {"timeless-sound.ts", picture + QStringList{"-f", "lavfi", "-i", "sine=d=2.9"} + x264
                                  + QStringList{"-c:a", "aac", "-bsf:v", "setts=pts=0:dts=0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = makeMedia(dir, c.name, c.args);
        // ffmpeg's pictures, and where the first shows after the file's first packet.
        std::vector<int> numbers;
        for (const QImage& f : ffmpegVideoFrames(path))
            numbers.push_back(frameNumber(f));
        ASSERT_GE(numbers.size(), 60u);
        const double pictures = numbers.size() / 30.0;
        const QJsonObject probe = QJsonDocument::fromJson(ffprobeJson(path)).object();
        const double lead = seconds(firstStream(path, "video"), "start_time") - seconds(probe.value("format").toObject(), "start_time");
        ASSERT_GE(lead, 0.0);
        int rate = 0;
        const std::vector<float> tone = ffmpegAudioChannel(path, 0, &rate);
        const double heard = rate > 0 ? double(tone.size()) / rate : 0.0;

        for (const AssetRef& asset : openedBothWays(path)) {
            ASSERT_TRUE(asset->isReadable());
            const AssetTrack video = asset->firstTrack(MediaType::Video);
            EXPECT_NEAR(video.timeRange().duration().seconds(), pictures, 1.01 / 30);
            EXPECT_NEAR((video.timeRange().start() - asset->startTime()).seconds(), lead, 1.01 / 30);
            // The first and last pictures, with no tolerance.
            ImageGenerator gen(asset);
            gen.setRequestedTimeToleranceBefore(Time::zero());
            gen.setRequestedTimeToleranceAfter(Time::zero());
            for (size_t k : {size_t(0), numbers.size() / 2, numbers.size() - 1}) {
                fnd::ErrorRef e;
                const QImage still = gen.copyImage(Time::fromSeconds(lead + (k + 0.5) / 30, 90000), nullptr, &e);
                ASSERT_FALSE(still.isNull()) << k << ": " << (e ? e->description.toStdString() : "");
                EXPECT_EQ(frameNumber(still), numbers[k]) << "still " << k;
            }
        }
        const AssetRef asset = openedAsImported(path);
        if (rate > 0) {
            EXPECT_NEAR(asset->firstTrack(MediaType::Audio).timeRange().duration().seconds(), heard, 0.03);
        }

        // The video import: every picture, where it shows, and the sound from its start.
        const QString base = dir + "/" + QString(c.name).replace('.', '-');
        fnd::ErrorRef e;
        ASSERT_TRUE(exportWhole(asset, base + "-import.mp4", PresetHighestQuality, &e)) << (e ? e->description.toStdString() : "");
        EXPECT_NEAR(seconds(firstStream(base + "-import.mp4", "video"), "duration"), lead + pictures, 1.01 / 30);
        const std::vector<QImage> made = ffmpegVideoFrames(base + "-import.mp4");
        ASSERT_GE(made.size(), numbers.size());
        EXPECT_EQ(frameNumber(made[size_t(std::ceil(lead * 30 - 1e-6))]), numbers.front());
        EXPECT_EQ(frameNumber(made.back()), numbers.back());
        if (rate > 0) {
            // The sound alone, as long as ffmpeg hears it, from its first sample.
            ASSERT_TRUE(exportWhole(asset, base + "-sound.m4a", PresetAppleM4A, &e)) << (e ? e->description.toStdString() : "");
            for (const QString& out : {base + "-import.mp4", base + "-sound.m4a"}) {
                SCOPED_TRACE(out.toStdString());
                int outRate = 0;
                const std::vector<float> got = ffmpegAudioChannel(out, 0, &outRate);
                ASSERT_GT(outRate, 0);
                if (out.endsWith(".m4a")) {
                    EXPECT_NEAR(double(got.size()) / outRate, heard, 0.03);
                }
                size_t onset = 0;
                while (onset < got.size() && std::fabs(got[onset]) < 0.05f)
                    ++onset;
                EXPECT_LT(double(onset) / outRate, 0.03) << "the sound starts late: " << double(onset) / outRate;
            }
        }

        // The player shows the first and last pictures and plays to its end. Its pictures
        // are asked for at their own size: scaled ones may be a level or two off, and a
        // picture's number is two levels. Its clock moves on only once the pictures due
        // have been shown, so that a busy machine's slow decoding is not taken for the end.
        mediatest::RecordingOutput surface;
        surface.box = asset->naturalSize().toSize();
        Player player(PlayerItem::withURL(path));
        player.setVideoOutput(&surface);
        ASSERT_TRUE(runUntil([&] { return player.status() != Player::Status::Unknown; }));
        ASSERT_EQ(player.status(), Player::Status::ReadyToPlay) << (player.error() ? player.error()->description.toStdString() : "");
        ASSERT_FALSE(player.usesAudioDevice());
        mediatest::StepClock clock(player);
        EXPECT_NEAR(player.duration().seconds(), asset->duration().seconds(), 1e-3);
        bool done = false;
        player.seekToTime(Time::fromSeconds(lead + 0.5 / 30, 90000), [&](bool) { done = true; });
        ASSERT_TRUE(runUntil([&] { return done; }));
        EXPECT_EQ(frameNumber(player.currentPicture()), numbers.front());
        std::atomic<bool> ended{false};
        QObject::connect(&player, &Player::didPlayToEndTime, [&] { ended = true; });
        done = false;
        player.seekToTime(player.duration() - Time(1, 5), [&](bool) { done = true; });
        ASSERT_TRUE(runUntil([&] { return done; }));
        player.play();
        ASSERT_TRUE(clock.runTo(player.duration().seconds(), &surface));
        ASSERT_TRUE(runUntil([&] { return ended.load(); }));
        EXPECT_FALSE(player.error());
        EXPECT_EQ(frameNumber(player.currentPicture()), numbers.back());
        // Seeks from the start to the last picture's end, to the end and past it show the
        // last picture.
        for (const Time& t : {Time::fromSeconds(lead + pictures - 0.001, 90000), player.duration(),
                              player.duration() + Time(1, 1)}) {
            for (const Time& to : {Time::fromSeconds(lead + 0.5 / 30, 90000), t}) {
                done = false;
                player.seekToTime(to, [&](bool) { done = true; });
                ASSERT_TRUE(runUntil([&] { return done; }));
            }
            EXPECT_EQ(frameNumber(player.currentPicture()), numbers.back()) << "seek to " << t.seconds();
        }
    }
}

// The last half megabyte of a program stream may begin inside a picture, whose packet there
// has no time: it is no part of where the picture starts.
TEST(MediaFiles, ProgramStreamEndScanKeepsThePictureStart)
{
    const QString dir = makeTempDir();
    const QString path = makeMedia(dir, "testsrc.mpg", {"-f", "lavfi", "-i", "testsrc2=s=640x360:r=30:d=3", "-f", "lavfi", "-i",
                                                        "sine=d=3", "-c:v", "mpeg1video", "-q:v", "2", "-c:a", "mp2"});
    ASSERT_GT(QFileInfo(path).size(), 1 << 20);
    const QJsonObject probe = QJsonDocument::fromJson(ffprobeJson(path)).object();
    const double lead = seconds(firstStream(path, "video"), "start_time") - seconds(probe.value("format").toObject(), "start_time");
    const AssetRef asset = openedAsImported(path);
    ASSERT_TRUE(asset->isReadable());
    const TimeRange video = asset->firstTrack(MediaType::Video).timeRange();
    EXPECT_NEAR((video.start() - asset->startTime()).seconds(), lead, 1.01 / 30);
    EXPECT_NEAR(video.duration().seconds(), 3.0, 1.01 / 30);
    EXPECT_NEAR(asset->duration().seconds(), probeDuration(path), 1.01 / 30);
}


// Matroska and WebM files written as a stream (what a web page's recorder or a live capture
// gives: no length, no index, sizes unknown) last what their packets span, as ffprobe reads
// them, and play, import and give their sound whole.
TEST(MediaFiles, StreamWrittenMatroskaLastsWhatItsPacketsSpan)
{
    const QString dir = makeTempDir();
    const QStringList picture{"-f", "lavfi", "-i", "testsrc=s=160x120:r=25:d=5"};
    const QStringList sound{"-f", "lavfi", "-i", "sine=f=440:d=5"};
    struct Case {
        const char *name, *muxer;
        QStringList args;
    } cases[] = {
        {"opus.webm", "webm", sound + QStringList{"-c:a", "libopus"}},
        {"vp8-opus.webm", "webm", picture + sound + QStringList{"-c:v", "libvpx", "-b:v", "200k", "-c:a", "libopus"}},
        {"h264-aac.mkv", "matroska", picture + sound + QStringList{"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"}},
        // Long enough that its end is read without its start.
        {"long.mkv", "matroska",
         QStringList{"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=12", "-f", "lavfi", "-i", "sine=d=12"}
             + QStringList{"-c:v", "libx264", "-pix_fmt", "yuv420p", "-crf", "10", "-c:a", "aac"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = writtenAsStream(dir + "/" + c.name, c.args, c.muxer);
        ASSERT_LE(probeDuration(path), 0) << "the fixture must state no length";
        const std::map<int, double> lengths = streamLengthsByPackets(path);
        ASSERT_FALSE(lengths.empty());
        double longest = 0;
        for (const auto& [index, length] : lengths)
            longest = std::max(longest, length);
        ASSERT_GT(longest, 4.9);

        expectTracksLast(path, lengths, 0.03);
        const std::vector<AssetRef> opened = openedBothWays(path);
        for (const AssetRef& asset : opened)
            EXPECT_NEAR(asset->duration().seconds(), longest, 0.03);
        const AssetRef asset = opened.back();   // as the imports open it
        const bool picture = !asset->tracks(MediaType::Video).empty();

        // The player opens it, knows its length and plays to its end.
        Player player(PlayerItem::withURL(path));
        ASSERT_TRUE(becameReady(player));
        EXPECT_NEAR(player.duration().seconds(), longest, 0.03);
        EXPECT_TRUE(playsItsEnd(player));

        // Imported whole: the picture with its sound, and the sound alone.
        const QString base = dir + "/" + QString(c.name).replace('.', '-');
        fnd::ErrorRef e;
        if (picture) {
            ASSERT_TRUE(exportWhole(asset, base + "-import.mp4", PresetHighestQuality, &e)) << (e ? e->description.toStdString() : "");
            EXPECT_NEAR(seconds(firstStream(base + "-import.mp4", "video"), "duration"), asset->firstTrack(MediaType::Video).timeRange().duration().seconds(), 0.05);
        }
        ASSERT_TRUE(exportWhole(asset, base + "-sound.m4a", PresetAppleM4A, &e)) << (e ? e->description.toStdString() : "");
        EXPECT_NEAR(ffmpegDecodedSeconds(base + "-sound.m4a"), ffmpegDecodedSeconds(path), 0.05);
    }
}

// A two-hour Matroska file written as a stream: its length is read from its end alone, not
// by reading it whole.
TEST(MediaFiles, LongStreamWrittenMatroskaIsTimedFromItsEnd)
{
    const QString dir = makeTempDir();
    // Written as a stream too, so it carries no length of its own into the copy.
    const QString ten = writtenAsStream(dir + "/ten.mkv",
                                        {"-f", "lavfi", "-i", "testsrc=s=64x48:r=10:d=10", "-f", "lavfi", "-i", "sine=d=10",
                                         "-c:v", "libx264", "-g", "10", "-c:a", "aac", "-b:a", "32k"},
                                        "matroska");
    // Looped a number of times, not cut at a time: a time given to ffmpeg goes in the header.
    const QString path = writtenAsStream(dir + "/long.mkv", {"-stream_loop", "719", "-i", ten, "-c", "copy"}, "matroska");
    ASSERT_LE(probeDuration(path), 0) << "the fixture must state no length";
    const qint64 size = QFileInfo(path).size();
    ASSERT_GT(size, 32 << 20);
    const std::map<int, double> lengths = streamLengthsByPackets(path);
    const qint64 before = bytesReadByProcess();
    const AssetRef asset = Asset::open(path);
    const qint64 read = bytesReadByProcess() - before;
    ASSERT_TRUE(asset->isReadable());
    EXPECT_LT(read, size / 8) << "read " << read << " of " << size;
    ASSERT_EQ(asset->tracks().size(), 2u);
    for (const AssetTrack& t : asset->tracks())
        EXPECT_NEAR(t.timeRange().duration().seconds(), lengths.at(t.trackID() - 1), 0.05) << "track " << t.trackID();
    EXPECT_NEAR(asset->duration().seconds(), 7200, 10);
}

// A transport stream that lists a sound it does not carry (a broadcast's second language
// off the air) is timed from its last packets, as one without it is, not read whole while
// that sound's end is looked for.
TEST(MediaFiles, TransportStreamListingASoundItDoesNotCarryIsTimedFromItsEnd)
{
    const QString dir = makeTempDir();
    // A picture padded to 8 Mb/s, as a broadcast's: many bytes, quickly made.
    const QString path = makeMedia(dir, "broadcast.ts", {"-f", "lavfi", "-i", "testsrc=s=160x120:r=25:d=40", "-f", "lavfi", "-i",
                                                         "sine=d=40", "-f", "lavfi", "-i", "sine=d=1", "-map", "0:v", "-map",
                                                         "1:a", "-map", "2:a", "-c:v", "libx264", "-x264-params",
                                                         "nal-hrd=cbr:force-cfr=1", "-b:v", "8M", "-minrate", "8M", "-maxrate",
                                                         "8M", "-bufsize", "1M", "-c:a", "mp2", "-frames:a:1", "0"});
    const qint64 size = QFileInfo(path).size();
    ASSERT_GT(size, 32 << 20);
    const std::map<int, double> lengths = streamLengthsByPackets(path);
    ASSERT_EQ(lengths.size(), 2u);
    ASSERT_EQ(streamKinds(path), QStringList({"audio", "audio", "video"}));
    const qint64 before = bytesReadByProcess();
    const AssetRef asset = openedAsImported(path);
    const qint64 read = bytesReadByProcess() - before;
    ASSERT_TRUE(asset->isReadable());
    EXPECT_LT(read, size / 4) << "read " << read << " of " << size;
    for (const int stream : {0, 1})
        EXPECT_NEAR(asset->tracks().at(size_t(stream)).timeRange().duration().seconds(), lengths.at(stream), 0.05);
}

// Files whose sound stops long before their end (a live capture whose microphone was
// unplugged), of each kind whose demuxer reads the packets of a stream it is not asked for:
// their sound is timed from its own packets though the file's last bytes hold none of it,
// and the picture's packets that go on for more than the reader lets a demuxer read without
// finding anything are no bytes in which nothing can be read. Each plays, and its picture
// with its sound, its sound alone and a copy of its sound keep the second of sound ffmpeg
// decodes.
class SoundStoppingEarly : public ::testing::TestWithParam<const char*> {};

TEST_P(SoundStoppingEarly, IsKeptWhole)
{
    const QString dir = makeTempDir();
    const QString path = soundStopsEarly(dir + "/capture." + GetParam(), ff::LocalFile::kMostUnproductive + (4 << 20));
    if (path.endsWith(".mkv"))
        ASSERT_LE(probeDuration(path), 0) << "the fixture must state no length";
    const std::map<int, double> lengths = streamLengthsByPackets(path);
    ASSERT_EQ(lengths.size(), 2u);
    const double sound = ffmpegDecodedSeconds(path);
    ASSERT_NEAR(sound, 1.0, 0.05);
    const AssetRef asset = openedAsImported(path);
    expectTracksLast(asset, lengths, 0.05);

    // Played across the sound's end.
    Player player(PlayerItem::withURL(path));
    ASSERT_TRUE(becameReady(player));
    EXPECT_TRUE(player.hasAudio());
    bool done = false;
    player.seekToTime(Time(8, 10), [&](bool) { done = true; });
    ASSERT_TRUE(runUntil([&] { return done; }));
    player.play();
    ASSERT_TRUE(runUntil([&] { return player.currentTime().seconds() > 1.5 || player.error(); }));
    EXPECT_FALSE(player.error()) << player.error()->description.toStdString();

    // The video maker's import and the audio import (exports of the whole file), and the
    // song copy (its packets as stored).
    fnd::ErrorRef e;
    ASSERT_TRUE(exportWhole(asset, dir + "/import.mp4", Preset640x480, &e)) << (e ? e->description.toStdString() : "");
    const std::vector<double> levels = ffmpegAmplitudes(dir + "/import.mp4", {{0.1, 0.9}, {1.2, 1.9}});
    ASSERT_EQ(levels.size(), 2u);
    EXPECT_GT(levels[0], ffmpegAmplitudes(path, {{0.1, 0.9}}).at(0) / 2);   // the tone, put in both channels
    EXPECT_LT(levels[1], 0.001);
    ASSERT_TRUE(exportWhole(asset, dir + "/sound.m4a", PresetAppleM4A, &e)) << (e ? e->description.toStdString() : "");
    EXPECT_NEAR(ffmpegDecodedSeconds(dir + "/sound.m4a"), sound, 0.05);
    e = remux(path, dir + "/song.mka");
    ASSERT_FALSE(e) << e->description.toStdString();
    EXPECT_NEAR(ffmpegDecodedSeconds(dir + "/song.mka"), sound, 0.05);
}

// Matroska written as a stream (stating no length), FLV, MPEG transport and program
// streams, Ogg, ASF and NUT.
INSTANTIATE_TEST_SUITE_P(Kinds, SoundStoppingEarly, ::testing::Values("mkv", "flv", "ts", "mpg", "ogv", "wmv", "nut"),
                         [](const ::testing::TestParamInfo<const char*>& i) { return std::string(i.param); });

// A Matroska file whose sound track holds no packet beside more picture than the reader
// reads in search of a packet: no seek by its sound finds anything, so the file is sought by
// its picture, as players seek. Played from a point inside it and exported from there (a
// trimmed clip), it gives its picture and silence, as ffmpeg reads it, instead of calling
// the file unreadable.
TEST(MediaFiles, MatroskaWhoseSoundTrackIsEmptyPlaysAndExportsFromAnyPoint)
{
    const QString dir = makeTempDir();
    const QString path = soundTrackEmpty(dir + "/muted.mkv", ff::LocalFile::kMostUnproductive + (4 << 20));
    const std::map<int, double> lengths = streamLengthsByPackets(path);
    ASSERT_EQ(lengths.size(), 1u) << "the fixture's sound must hold no packet";
    const double picture = lengths.at(0);

    Player player(PlayerItem::withURL(path));
    ASSERT_TRUE(becameReady(player));
    const Time from(int64_t(picture * 1000) - 3000, 1000);
    bool done = false;
    player.seekToTime(from, [&](bool) { done = true; });
    ASSERT_TRUE(runUntil([&] { return done; }));
    player.play();
    ASSERT_TRUE(runUntil([&] { return player.currentTime() > from + Time(1, 1) || player.error(); }));
    EXPECT_FALSE(player.error()) << player.error()->description.toStdString();

    auto s = ExportSession::create(Asset::open(path), Preset640x480);
    s->setOutputURL(dir + "/trimmed.mp4");
    s->setTimeRange(TimeRange(from, Time(2, 1)));
    s->job();
    s->waitUntilFinished();
    ASSERT_EQ(s->status(), ExportSession::Status::Completed) << (s->error() ? s->error()->description.toStdString() : "");
    for (const auto& [index, length] : streamLengthsByPackets(dir + "/trimmed.mp4"))
        EXPECT_NEAR(length, 2.0, 0.25) << "stream " << index;
}

// A sound written as a stream whose bit rate changes (silence, then noise): the length the
// demuxer guesses from its first bit rate is wrong, and the one read from its end is not.
TEST(MediaFiles, StreamWrittenSoundOfChangingBitRateIsTimedFromItsEnd)
{
    const QString dir = makeTempDir();
    const QString path = writtenAsStream(dir + "/vbr.mka",
                                         {"-f", "lavfi", "-i", "anullsrc=r=44100:cl=stereo:d=5", "-f", "lavfi", "-i",
                                          "anoisesrc=d=5:a=0.5", "-filter_complex", "[0][1]concat=n=2:v=0:a=1", "-c:a",
                                          "libmp3lame", "-q:a", "0"},
                                         "matroska");
    const std::map<int, double> lengths = streamLengthsByPackets(path);
    ASSERT_EQ(lengths.size(), 1u);
    ASSERT_GT(probeDuration(path), lengths.at(0) + 10) << "the fixture's guessed length must be wrong";
    for (const AssetRef& asset : openedBothWays(path)) {
        ASSERT_TRUE(asset->isReadable());
        EXPECT_NEAR(asset->duration().seconds(), lengths.at(0), 0.05);
    }
}

// A WebM written as a stream and followed by more bytes than the end of the file is read
// for (a file's old bytes, or zeros a download reserved): its length is read from the last
// clusters before them, and it plays and imports whole.
TEST(MediaFiles, StreamWrittenWebmWithOtherBytesAfterItPlaysWhatItHolds)
{
    const QString dir = makeTempDir();
    const QString webm = recordedWebm(dir + "/recorded.webm", 4);
    constexpr qint64 kAfter = 20 << 20;
    const auto r = python(R"(
import os, sys
data = open(sys.argv[1], 'rb').read()
open(sys.argv[2], 'wb').write(data + os.urandom(int(sys.argv[4])))
with open(sys.argv[3], 'wb') as f:
    f.write(data)
    f.truncate(len(data) + int(sys.argv[4]))
)",
                          {webm, dir + "/other.webm", dir + "/zeros.webm", QString::number(kAfter)});
    ASSERT_TRUE(r.ok()) << r.err.toStdString();
    const std::map<int, double> lengths = streamLengthsByPackets(webm);
    ASSERT_EQ(lengths.size(), 2u);
    for (const char* name : {"other.webm", "zeros.webm"}) {
        SCOPED_TRACE(name);
        const QString path = dir + "/" + name;
        EXPECT_EQ(streamLengthsByPackets(path), lengths);
        expectTracksLast(path, lengths, 0.03);
        const AssetRef asset = Asset::open(path);

        Player player(PlayerItem::withURL(path));
        ASSERT_TRUE(becameReady(player));
        EXPECT_TRUE(playsItsEnd(player));

        fnd::ErrorRef e;
        const QString base = dir + "/" + QString(name).replace('.', '-');
        ASSERT_TRUE(exportWhole(asset, base + ".mp4", Preset640x480, &e)) << (e ? e->description.toStdString() : "");
        for (const auto& [index, length] : streamLengthsByPackets(base + ".mp4"))
            EXPECT_NEAR(length, asset->duration().seconds(), 0.05) << "stream " << index;
        ASSERT_TRUE(exportWhole(asset, base + ".m4a", PresetAppleM4A, &e)) << (e ? e->description.toStdString() : "");
        EXPECT_NEAR(ffmpegDecodedSeconds(base + ".m4a"), ffmpegDecodedSeconds(webm), 0.05);
    }
}

// An FLV with a run of zeros between two of its tags, longer than the reader reads in
// search of a packet (the room a download took before its bytes came): it plays and
// imports what ffmpeg reads of it, both sides of the run, without reading the run.
TEST(MediaFiles, FlvWithARunOfZerosBetweenTagsPlaysAndImports)
{
    const QString dir = makeTempDir();
    const QString whole = makeMedia(dir, "whole.flv", {"-f", "lavfi", "-i", "testsrc=s=160x120:r=25:d=4", "-f", "lavfi", "-i",
                                                       "sine=d=4", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "25", "-c:a", "aac"});
    // Cut at the tag that begins nearest the middle of the file.
    const auto cut = python(R"(
import sys
d = open(sys.argv[1], 'rb').read()
pos, tags = 13, []
while pos + 11 <= len(d):
    tags.append(pos)
    pos += 11 + int.from_bytes(d[pos + 1:pos + 4], 'big') + 4
mid = min(tags, key=lambda t: abs(t - len(d) // 2))
open(sys.argv[2], 'wb').write(d[:mid])
open(sys.argv[3], 'wb').write(d[mid:])
)", {whole, dir + "/a.part", dir + "/b.part"});
    ASSERT_TRUE(cut.ok()) << cut.err.toStdString();
    constexpr qint64 kZeros = qint64(129) << 20;
    const QString path = withZeroRuns(dir + "/zeros.flv", {dir + "/a.part", dir + "/b.part"}, kZeros);
    const std::map<int, double> lengths = streamLengthsByPackets(path);
    ASSERT_EQ(lengths.size(), 2u);
    const double decoded = ffmpegDecodedSeconds(path);   // ffmpeg reads the run: before the count

    const qint64 read = bytesReadByProcess();
    const AssetRef asset = Asset::open(path);
    ASSERT_TRUE(asset->isReadable()) << (asset->error() ? asset->error()->description.toStdString() : "");
    for (const AssetTrack& t : asset->tracks())
        EXPECT_NEAR(t.timeRange().duration().seconds(), lengths.at(t.trackID() - 1), 0.05) << "track " << t.trackID();

    Player player(PlayerItem::withURL(path));
    ASSERT_TRUE(runUntil([&] { return player.status() != Player::Status::Unknown; }));
    ASSERT_EQ(player.status(), Player::Status::ReadyToPlay) << (player.error() ? player.error()->description.toStdString() : "");
    // Played from a second before the run, over it to the end.
    bool done = false;
    player.seekToTime(Time::fromSeconds(lengths.at(0) / 2 - 1, 1000), [&](bool) { done = true; });
    ASSERT_TRUE(runUntil([&] { return done; }));
    std::atomic<bool> ended{false};
    QObject::connect(&player, &Player::didPlayToEndTime, [&] { ended = true; });
    player.play();
    ASSERT_TRUE(runUntil([&] { return ended.load(); }, std::chrono::seconds(20)))
        << player.currentTime().seconds() << " " << (player.error() ? player.error()->description.toStdString() : "")
        << " rate " << player.rate();
    EXPECT_FALSE(player.error()) << player.error()->description.toStdString();
    EXPECT_NEAR(player.currentTime().seconds(), lengths.at(0), 0.2);

    fnd::ErrorRef e;
    ASSERT_TRUE(exportWhole(asset, dir + "/import.mp4", PresetHighestQuality, &e)) << (e ? e->description.toStdString() : "");
    EXPECT_NEAR(seconds(firstStream(dir + "/import.mp4", "video"), "duration"), lengths.at(0), 0.05);
    ASSERT_TRUE(exportWhole(asset, dir + "/sound.m4a", PresetAppleM4A, &e)) << (e ? e->description.toStdString() : "");
    EXPECT_LT(bytesReadByProcess() - read, kZeros / 4);
    EXPECT_NEAR(ffmpegDecodedSeconds(dir + "/sound.m4a"), decoded, 0.05);
}

// Silence in FLV tags longer than the runs of zeros passed over between tags is sound: it
// is read whole.
TEST(MediaFiles, FlvSilenceInLongTagsIsRead)
{
    const QString dir = makeTempDir();
    const QString path = makeMedia(dir, "silence.flv", {"-f", "lavfi", "-i", "anullsrc=r=44100:cl=stereo:nb_samples=32768", "-t",
                                                        "6", "-c:a", "pcm_s16le"});
    const double decoded = ffmpegDecodedSeconds(path);
    ASSERT_GT(decoded, 5.5);
    const AssetRef asset = Asset::open(path);
    ASSERT_TRUE(asset->isReadable());
    fnd::ErrorRef e;
    ASSERT_TRUE(exportWhole(asset, dir + "/sound.m4a", PresetAppleM4A, &e)) << (e ? e->description.toStdString() : "");
    EXPECT_NEAR(ffmpegDecodedSeconds(dir + "/sound.m4a"), decoded, 0.05);
}

// A stream-written WebM whose header states another rate for its Opus sound than the 48 kHz
// every Opus decoder gives (a writer's input rate, or a damaged byte) lasts what its sound
// decodes to: the end read from its last clusters is timed as the sound is decoded.
TEST(MediaFiles, StreamWrittenOpusWithAnotherStatedRateLastsWhatItDecodes)
{
    const QString dir = makeTempDir();
    const QString made = recordedWebm(dir + "/made.webm", 5);
    QFile f(made);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray whole = f.readAll();
    // The sound track's SamplingFrequency element: an 8-byte float of 48000.
    const QByteArray rate = QByteArray::fromHex("b58840e7700000000000");
    ASSERT_EQ(whole.count(rate), 1);
    const struct {
        const char* name;
        QByteArray stated;
    } cases[] = {{"8000.webm", QByteArray::fromHex("b58840bf400000000000")},
                 {"6.webm", QByteArray::fromHex("b5884018700000000000")}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = writeFile(dir + "/" + c.name, QByteArray(whole).replace(rate, c.stated));
        const double decoded = ffmpegDecodedSeconds(path);
        ASSERT_NEAR(decoded, 5.0, 0.05);
        for (const AssetRef& asset : openedBothWays(path)) {
            ASSERT_TRUE(asset->isReadable());
            EXPECT_NEAR(asset->firstTrack(MediaType::Audio).timeRange().duration().seconds(), decoded, 0.03);
            EXPECT_NEAR(asset->duration().seconds(), 5.0, 0.05);
        }
    }
}
