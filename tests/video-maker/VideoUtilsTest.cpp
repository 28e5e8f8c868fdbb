#include "platform/foundation/Device.h"
#include "platform/foundation/Job.h"
#include "platform/media/Asset.h"
#include "platform/media/ExportSession.h"
#include "shell/Utils.h"
#include "tests/support/MediaDecode.h"
#include "tests/support/OddMedia.h"
#include "tests/support/TestSupport.h"
#include "tests/video-maker/ClipFixtures.h"
#include "video-maker/SimpleEditor.h"
#include "video-maker/VideoUtils.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <functional>

using namespace media;
using namespace testsupport;

namespace {

struct Outcome {
    std::atomic_bool done{false};
    bool success = false;
    VideoObjectRef clip;
};

VideoUtils::ClipCompletion record(const std::shared_ptr<Outcome>& o)
{
    return [o](bool ok, const VideoObjectRef& clip) {
        o->success = ok;
        o->clip = clip;
        o->done = true;
    };
}

bool finish(const std::shared_ptr<Outcome>& o)
{
    return runUntil([&] { return o->done.load(); }, std::chrono::seconds(60));
}

QString runSession(const std::shared_ptr<ExportSession>& s)
{
    if (!s)
        return "no session";
    s->job();
    s->waitUntilFinished();
    return s->status() == ExportSession::Status::Completed ? QString() : (s->error() ? s->error()->description : "failed");
}

} // namespace

TEST(VideoUtils, ImportCropOfTheWorkedSizes)
{
    const auto portrait = VideoUtils::cropFor(QSizeF(1920, 1080), 0, 1, -1, 0);
    EXPECT_TRUE(portrait.valid);
    EXPECT_EQ(portrait.width, 1072);
    EXPECT_EQ(portrait.height, 1920);
    EXPECT_EQ(portrait.side, 1072);
    EXPECT_EQ(portrait.dx, 0);
    EXPECT_EQ(portrait.dy, 424);
    EXPECT_DOUBLE_EQ(portrait.angle, M_PI / 2);
    EXPECT_EQ(portrait.tx, 1072);
    EXPECT_EQ(portrait.ty, -424);

    const auto landscape = VideoUtils::cropFor(QSizeF(1280, 720), 1, 0, 0, 1);
    EXPECT_EQ(landscape.side, 720);
    EXPECT_EQ(landscape.dx, 280);
    EXPECT_EQ(landscape.dy, 0);
    EXPECT_EQ(landscape.tx, -280);
    EXPECT_EQ(landscape.ty, 0);

    // Shorter than 16 keeps its even part rather than becoming an empty picture.
    const auto tiny = VideoUtils::cropFor(QSizeF(17, 9), 1, 0, 0, 1);
    EXPECT_TRUE(tiny.valid);
    EXPECT_EQ(tiny.width, 16);
    EXPECT_EQ(tiny.height, 8);
    EXPECT_EQ(tiny.side, 8);

    EXPECT_FALSE(VideoUtils::cropFor(QSizeF(640, 480), 0.5, 0, 0, 1).valid);
    // The exact rational rate: 29.97 stays 30000/1001.
    EXPECT_EQ(VideoUtils::frameDurationFor(30000.0f / 1001.0f), Time(1001, 30000));
    EXPECT_EQ(VideoUtils::frameDurationFor(25.0f), Time(1, 25));
}

// A portrait take (display matrix of a quarter turn) comes out upright, square and centred:
// the same picture ffmpeg gives when it turns and crops the file itself.
TEST(VideoUtils, ImportTurnsAndCropsLikeFfmpeg)
{
    const QString dir = makeTempDir("imp");
    const QString plain = dir + "/plain.mp4";
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=640x352:r=30:d=2", "-f", "lavfi", "-i",
                        "sine=f=440:sample_rate=44100:d=2", "-c:v", "libx264", "-preset", "ultrafast", "-qp", "0",
                        "-c:a", "aac", "-shortest", plain})
                    .ok());
    const QString rotated = dir + "/rotated.mp4";
    ASSERT_TRUE(ffmpeg({"-i", plain, "-c", "copy", "-metadata:s:v:0", "rotate=90", rotated}).ok());
    const AffineTransform p = Asset::open(rotated)->firstTrack(MediaType::Video).preferredTransform();
    ASSERT_TRUE((p.a == 0 && std::abs(p.b) == 1 && std::abs(p.c) == 1 && p.d == 0)) << p.description().toStdString();

    auto session = VideoUtils::importVideoFromLibrary_fileName(QUrl::fromLocalFile(rotated), "video(1).mp4");
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->videoComposition()->renderSize(), QSizeF(352, 352));
    auto job = VideoUtils::exportJob(session);
    bool ended = false;
    job->onEnd(nullptr, [&](const fnd::Job&) { ended = true; });
    job->start();
    ASSERT_TRUE(runUntil([&] { return ended; }, std::chrono::seconds(60)));
    ASSERT_EQ(job->state(), fnd::Job::State::Succeeded) << (job->error() ? job->error()->description.toStdString() : "");
    EXPECT_EQ(job->progress().done, job->progress().total);

    const QString out = Utils::getTmpVideoFilePathFromName("video(1).mp4");
    const clipfix::Probe probe = clipfix::probe(out);
    EXPECT_EQ(probe.width, 352);
    EXPECT_EQ(probe.height, 352);
    EXPECT_EQ(probe.majorBrand, "isom");   // ".mp4" is written as MPEG-4
    EXPECT_TRUE(probe.codecTypes.contains("audio"));

    const QString reference = dir + "/reference.mp4";
    ASSERT_TRUE(ffmpeg({"-i", rotated, "-vf", "crop=352:352", "-c:v", "libx264", "-preset", "ultrafast", "-qp", "0", reference}).ok());
    const clipfix::Rgb ours = clipfix::decodeFrames(out, {15});
    const clipfix::Rgb theirs = clipfix::decodeFrames(reference, {15});
    ASSERT_EQ(ours.frames.size(), 1u);
    ASSERT_EQ(theirs.frames.size(), 1u);
    double diff = 0;
    int n = 0;
    for (int y = 8; y < 344; y += 8)
        for (int x = 8; x < 344; x += 8, ++n) {
            const QColor a = ours.at(0, x, y), b = theirs.at(0, x, y);
            diff += std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
        }
    EXPECT_LT(diff / (3.0 * n), 12.0);
}

// 29.97 fps keeps its exact rate through the import.
TEST(VideoUtils, ImportKeepsAnNtscRate)
{
    const QString dir = makeTempDir("ntsc");
    const QString src = dir + "/ntsc.mp4";
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=320x240:r=30000/1001:d=2", "-c:v", "libx264", "-preset",
                        "ultrafast", src})
                    .ok());
    auto session = VideoUtils::importVideoFromLibrary_fileName(QUrl::fromLocalFile(src), "ntsc-out.mp4");
    EXPECT_EQ(session->videoComposition()->frameDuration(), Time(1001, 30000));
    ASSERT_EQ(runSession(session), QString());
    EXPECT_EQ(clipfix::probe(session->outputURL()).frameRate, "30000/1001");
    EXPECT_EQ(clipfix::probe(session->outputURL()).width, 240);
}

namespace {

constexpr int kFps = 25;
constexpr double kFrame = 1.0 / kFps;
constexpr double kAacFrame = 1024.0 / 44100;

// How many samples the sound of `made` from sample `at` on lies off the source's sound from
// sample `from` on (0: to the sample; far off: somewhere else or nowhere).
int soundOffset(const std::vector<float>& made, int64_t at, const std::vector<float>& source, int64_t from)
{
    constexpr int kAround = 1024;
    if (from < 0 || size_t(from) >= source.size())
        return INT_MAX;
    const std::vector<float> reference(source.begin() + from, source.begin() + std::min<size_t>(source.size(), from + 2048));
    std::vector<float> window;
    for (int64_t i = at - kAround; i < at + 2048 + kAround; ++i)
        window.push_back(i >= 0 && size_t(i) < made.size() ? made[size_t(i)] : 0.0f);
    return lagBehind(window, reference, kAround, reference.size()) - kAround;
}

// The source frame on screen at `seconds` (marks are floats: 4.7 is 4.6999998).
int frameAt(double seconds) { return int(std::floor(seconds * kFps + 1e-4)); }

} // namespace

// A copy or a cut keeps exactly what lies between the marks: its record says what the
// timeline shows, its file lasts that long (within a frame, within a sound frame), every
// frame is the source's frame for its place, and the sound at each join is the source's
// sound from that mark on, to the sample. The source (7.5 s at 25 fps) numbers its frames
// and sweeps its pitch, so a frame or a stretch of sound says where it came from.
TEST(VideoUtils, CopyAndCutKeepWhatIsMarked)
{
    const QString dir = makeTempDir("marks");
    const QString src = clipfix::numbered(dir + "/clip.mp4", 7.5, kFps);
    ASSERT_FALSE(src.isEmpty());
    const double D = clipfix::probe(src).duration;
    ASSERT_NEAR(D, 7.5, kAacFrame);
    int rate = 0;
    const std::vector<float> sourceSound = ffmpegAudioChannel(src, 0, &rate);
    ASSERT_EQ(rate, 44100);

    struct Case {
        const char* what;
        bool cut;
        float a, b;
    };
    const Case cases[] = {
        {"copy at fractions", false, 1.30f, 4.70f},
        {"copy of the whole clip, from 0 to the end", false, 0.0f, 7.5f},
        {"copy of one frame", false, 1.30f, 1.34f},
        {"cut at fractions", true, 1.30f, 4.70f},
        {"cut from 0", true, 0.0f, 3.01f},
        {"cut to the end", true, 4.70f, 7.5f},
        {"cut of one frame", true, 2.00f, 2.04f},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto clip = VideoObject::initVideoWithURL_duration(QUrl::fromLocalFile(src), 7.5f);
        clip->setISelectStyle(2);
        clip->setStartSelect(c.a);
        clip->setEndSelect(c.b);
        auto done = std::make_shared<Outcome>();
        if (c.cut)
            VideoUtils::cutVideo_withBlock(clip, record(done));
        else
            VideoUtils::copyVideo_name_withBlock(clip, QString("copy%1.mp4").arg(n++), record(done));
        ASSERT_TRUE(finish(done));
        EXPECT_TRUE(done->success);
        if (!done->success)
            continue;
        const double shown = c.cut ? D - (c.b - c.a) : c.b - c.a;
        EXPECT_NEAR(done->clip->duration(), shown, 1e-3);

        const QString out = done->clip->sVideoAssertUrl().toLocalFile();
        const clipfix::Probe p = clipfix::probe(out);
        EXPECT_NEAR(p.videoDuration, shown, kFrame + 1e-3);
        EXPECT_NEAR(p.audioDuration, shown, kAacFrame + 1e-3);

        // Output time t shows (and sounds) source time `from(t)`.
        auto from = [&](double t) { return !c.cut ? c.a + t : t < c.a ? t : c.b + (t - c.a); };
        const std::vector<int> frames = clipfix::frameNumbers(out);
        EXPECT_NEAR(double(frames.size()), shown * kFps, 1.0);
        for (size_t k = 0; k < frames.size(); ++k)
            if (frames[k] != frameAt(from(double(k) / kFps))) {
                ADD_FAILURE() << "output frame " << k << " is source frame " << frames[k] << ", not "
                              << frameAt(from(double(k) / kFps));
                break;
            }

        const std::vector<float> sound = ffmpegAudioChannel(out, 0, &rate);
        std::vector<double> joins{0};   // where the sound comes from a new place
        if (c.cut && c.a > 0)
            joins.push_back(c.a);
        for (double t : joins) {
            const int64_t at = std::lround(t * rate), there = std::lround(from(t) * rate);
            if (there + 2048 <= int64_t(sourceSound.size()))
                EXPECT_EQ(soundOffset(sound, at, sourceSound, there), 0) << "after " << t << " s";
            if (t > 0)   // and what comes before the join is what came before the mark
                EXPECT_EQ(soundOffset(sound, at - 2048, sourceSound, at - 2048), 0) << "before " << t << " s";
        }
    }
}

// Marks past the real end of the file (a record that says more than its file holds) stop
// at the end: the record says what the new file holds. Marks wholly past it, or reversed,
// select nothing: the edit fails and writes nothing.
TEST(VideoUtils, MarksPastTheEndStopThere)
{
    const QString dir = makeTempDir("past");
    const QString src = clipfix::numbered(dir + "/clip.mp4", 7.5, kFps);
    ASSERT_FALSE(src.isEmpty());
    const double D = clipfix::probe(src).duration;   // 7.52: 188 frames
    struct Case {
        const char* what;
        bool cut;
        float a, b;
        double kept;   // < 0: refused
    };
    const Case cases[] = {
        {"copy to past the end", false, 5.0f, 12.0f, D - 5.0},
        {"copy wholly past the end", false, 9.0f, 12.0f, -1},
        {"reversed copy", false, 4.7f, 1.3f, -1},
        {"cut to past the end", true, 5.0f, 12.0f, 5.0},
        {"cut wholly past the end", true, 9.0f, 12.0f, D},
        {"reversed cut", true, 4.7f, 1.3f, -1},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto clip = VideoObject::initVideoWithURL_duration(QUrl::fromLocalFile(src), 12.0f);
        clip->setISelectStyle(1);
        clip->setLeftSelect(c.a);
        clip->setRightSelect(c.b);
        const std::string before = QDir(Utils::videoCachePath()).entryList(QDir::Files).join(", ").toStdString();
        auto done = std::make_shared<Outcome>();
        if (c.cut)
            VideoUtils::cutVideo_withBlock(clip, record(done));
        else
            VideoUtils::copyVideo_name_withBlock(clip, QString("past%1.mp4").arg(n++), record(done));
        ASSERT_TRUE(finish(done));
        if (c.kept < 0) {
            EXPECT_FALSE(done->success);
            EXPECT_EQ(QDir(Utils::videoCachePath()).entryList(QDir::Files).join(", ").toStdString(), before);
            continue;
        }
        ASSERT_TRUE(done->success);
        EXPECT_NEAR(done->clip->duration(), c.kept, 1e-3);
        const clipfix::Probe p = clipfix::probe(done->clip->sVideoAssertUrl().toLocalFile());
        EXPECT_NEAR(p.videoDuration, c.kept, kFrame + 1e-3);
        EXPECT_NEAR(p.audioDuration, c.kept, kAacFrame + 1e-3);
    }
}

// Files as phones and other programs write them: a variable frame rate, a portrait take
// turned by its display matrix. The copy, the cut and the mixing with a song last what
// their records say, show the frame on screen at each place and stand as the source does.
TEST(VideoUtils, MarksHoldOnFilesAsPhonesWriteThem)
{
    const QString dir = makeTempDir("phones");
    const QString plain = clipfix::numbered(dir + "/plain.mp4", 7.5, kFps);
    const QString vfr = dir + "/vfr.mp4";
    // Frames 33 ms apart give or take 10 ms, as a phone's camera stamps them.
    auto vfrStamp = [](int n) { return (n * 33 + (n * 7) % 11) / 1000.0; };
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i",
                        "color=c=black:s=64x64:r=25:d=7.5,format=yuv420p,geq=lum='16+14*if(lt(X\\,32)\\,floor(N/16)\\,"
                        "mod(N\\,16))':cb=128:cr=128,settb=1/1000,setpts='N*33+mod(N*7\\,11)'",
                        "-f", "lavfi", "-i", clipfix::sweep(7.5), "-c:v", "libx264", "-preset", "ultrafast", "-qp", "0",
                        "-fps_mode", "passthrough", "-c:a", "aac", vfr})
                    .ok());
    const QString turned = dir + "/turned.mp4";
    ASSERT_TRUE(ffmpeg({"-i", plain, "-c", "copy", "-metadata:s:v:0", "rotate=90", turned}).ok());
    const QString song = dir + "/song.m4a";
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", clipfix::sweep(10), "-c:a", "aac", song}).ok());
    struct Case {
        const char* what;
        QString file;
        std::function<double(int)> stamp;   // of source frame n
        enum { Copy, Cut, Mix } op;
    };
    auto plainStamp = [](int n) { return n * kFrame; };
    int n = 0;
    for (const Case& c : {Case{"variable rate copy", vfr, vfrStamp, Case::Copy},
                          Case{"variable rate cut", vfr, vfrStamp, Case::Cut},
                          Case{"variable rate mixed", vfr, vfrStamp, Case::Mix},
                          Case{"turned copy", turned, plainStamp, Case::Copy},
                          Case{"turned cut", turned, plainStamp, Case::Cut},
                          Case{"turned mixed", turned, plainStamp, Case::Mix}}) {
        SCOPED_TRACE(c.what);
        const double D = clipfix::probe(c.file).duration;
        QString out;
        double shown = D;
        if (c.op == Case::Mix) {
            auto mixed = VideoUtils::mergeVideo_withAudio_fileName(QUrl::fromLocalFile(c.file), QUrl::fromLocalFile(song),
                                                                   QString("mixed%1.mp4").arg(n++));
            ASSERT_EQ(runSession(mixed), QString());
            out = mixed->outputURL();
        } else {
            auto clip = VideoObject::initVideoWithURL_duration(QUrl::fromLocalFile(c.file), float(D));
            clip->setISelectStyle(2);
            clip->setStartSelect(1.3f);
            clip->setEndSelect(4.7f);
            auto done = std::make_shared<Outcome>();
            if (c.op == Case::Cut)
                VideoUtils::cutVideo_withBlock(clip, record(done));
            else
                VideoUtils::copyVideo_name_withBlock(clip, QString("phone%1.mp4").arg(n++), record(done));
            ASSERT_TRUE(finish(done));
            ASSERT_TRUE(done->success);
            shown = c.op == Case::Cut ? D - 3.4 : 3.4;
            EXPECT_NEAR(done->clip->duration(), shown, 1e-3);
            out = done->clip->sVideoAssertUrl().toLocalFile();
        }
        const clipfix::Probe p = clipfix::probe(out);
        const QStringList rate = p.frameRate.split('/');
        ASSERT_EQ(rate.size(), 2);
        const double frame = rate[1].toDouble() / rate[0].toDouble();
        EXPECT_NEAR(p.videoDuration, shown, frame + 1e-3);
        EXPECT_NEAR(p.audioDuration, shown, kAacFrame + 1e-3);

        // Output frame k, at k frames in, shows the source frame on screen then.
        auto from = [&](double t) { return c.op == Case::Copy ? 1.3 + t : c.op == Case::Mix || t < 1.3 ? t : 4.7 + (t - 1.3); };
        const int last = int(clipfix::frameNumbers(c.file).size()) - 1;
        auto onScreen = [&](double x) {
            int k = 0;
            while (k < last && c.stamp(k + 1) <= x + 1e-4)
                ++k;
            return k;
        };
        const std::vector<int> frames = clipfix::frameNumbers(out);
        ASSERT_FALSE(frames.empty());
        for (size_t k = 0; k < frames.size(); ++k)
            if (frames[k] != onScreen(from(double(k) * frame))) {
                ADD_FAILURE() << "output frame " << k << " is source frame " << frames[k] << ", not "
                              << onScreen(from(double(k) * frame));
                break;
            }
        const AffineTransform t = Asset::open(out)->firstTrack(MediaType::Video).preferredTransform();
        const AffineTransform want = Asset::open(c.file)->firstTrack(MediaType::Video).preferredTransform();
        EXPECT_TRUE(t.a == want.a && t.b == want.b && t.c == want.c && t.d == want.d) << t.description().toStdString();
    }
}

// A take of 5.52 s laid over a longer song lasts as long as its picture, picture and
// sound, and its last moments sound the song's own sound at that place (the song sweeps
// its pitch, so a stretch of it says where it came from).
TEST(VideoUtils, MergeLastsAsLongAsThePicture)
{
    const QString dir = makeTempDir("mix");
    const QString take = clipfix::numbered(dir + "/take.mp4", 5.5, kFps);
    const QString song = dir + "/song.m4a";
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", clipfix::sweep(10), "-c:a", "aac", "-b:a", "192k", song}).ok());
    auto merged = VideoUtils::mergeVideo_withAudio_fileName(QUrl::fromLocalFile(take), QUrl::fromLocalFile(song), "MixTrack.mp4");
    ASSERT_EQ(runSession(merged), QString());
    const double picture = clipfix::probe(take).videoDuration;
    ASSERT_NEAR(picture, 5.52, 1e-3);   // 138 frames
    const clipfix::Probe p = clipfix::probe(merged->outputURL());
    EXPECT_NEAR(p.videoDuration, picture, 1e-3);
    EXPECT_NEAR(p.audioDuration, picture, kAacFrame + 1e-3);
    EXPECT_EQ(clipfix::frameNumbers(merged->outputURL()), clipfix::frameNumbers(take));
    int rate = 0;
    const std::vector<float> sound = ffmpegAudioChannel(merged->outputURL(), 0, &rate);
    const std::vector<float> songSound = ffmpegAudioChannel(song, 0, &rate);
    const int64_t at = std::lround(5.4 * rate);
    EXPECT_EQ(soundOffset(sound, at, songSound, at), 0);
}

// The strip a cut hands back shows the result's own pictures at its whole seconds (it is
// drawn from the pictures the export took, not from the file decoded again): each slot
// against ffmpeg's decoding of the result.
TEST(VideoUtils, CutResultStripShowsItsSeconds)
{
    const QString dir = makeTempDir("cs");
    // Luma 4 per frame at 5 fps: a frame off shows as several levels.
    const QString src = clipfix::lumaRamp(dir + "/ramp.mp4", 64, 12, 5, 4);
    ASSERT_FALSE(src.isEmpty());
    const qreal scale = fnd::Device::screenScale();
    fnd::Device::setScreenScale(1);
    auto clip = VideoObject::initVideoWithURL_duration(QUrl::fromLocalFile(src), 12);
    clip->setISelectStyle(1);
    clip->setLeftSelect(2.5f);
    clip->setRightSelect(4.5f);
    auto cut = std::make_shared<Outcome>();
    VideoUtils::cutVideo_withBlock(clip, record(cut));
    const bool finished = finish(cut);
    fnd::Device::setScreenScale(scale);
    ASSERT_TRUE(finished);
    ASSERT_TRUE(cut->success);
    const QImage strip = cut->clip->imgVideoThumb();
    const std::vector<QImage> frames = ffmpegVideoFrames(cut->clip->sVideoAssertUrl().toLocalFile());
    ASSERT_GE(frames.size(), 40u);
    // 10 s kept ([0, 2.5) and [4.5, 12)) on a 375-point screen: 375 points, whole slots of
    // 70 at seconds 0, 2, 3, 5, 6.
    ASSERT_EQ(strip.size(), QSize(375, 100));
    const std::vector<int> seconds{0, 2, 3, 5, 6};
    for (size_t i = 0; i < seconds.size(); ++i) {
        const QColor got = strip.pixelColor(int(70 * i + 35), 35);
        const QColor want = frames[size_t(seconds[i] * 5)].pixelColor(32, 32);
        EXPECT_NEAR(got.green(), want.green(), 3) << "slot " << i << " second " << seconds[i];
    }
}

// An empty selection fails at once, before the call returns.
TEST(VideoUtils, EmptySelectionsFailAtOnce)
{
    auto clip = VideoObject::initVideoWithURL_duration(QUrl::fromLocalFile("/nowhere/x.mp4"), 8);
    clip->setISelectStyle(0);
    auto a = std::make_shared<Outcome>(), b = std::make_shared<Outcome>();
    VideoUtils::copyVideo_name_withBlock(clip, "x.mp4", record(a));
    VideoUtils::cutVideo_withBlock(clip, record(b));
    EXPECT_TRUE(a->done && !a->success && !a->clip);
    EXPECT_TRUE(b->done && !b->success && !b->clip);

    // Equal nonzero marks: the copy refuses at once, the cut goes on (and fails here on
    // the missing file, later).
    clip->setISelectStyle(2);
    clip->setStartSelect(3);
    clip->setEndSelect(3);
    auto c = std::make_shared<Outcome>(), d = std::make_shared<Outcome>();
    VideoUtils::copyVideo_name_withBlock(clip, "y.mp4", record(c));
    EXPECT_TRUE(c->done && !c->success);
    VideoUtils::cutVideo_withBlock(clip, record(d));
    ASSERT_TRUE(finish(d));
    EXPECT_FALSE(d->success);
}

// A source without sound: the cut and the merge give silence, not a failure.
TEST(VideoUtils, MissingSoundIsSilence)
{
    const QString dir = makeTempDir("mute");
    const QString mute = clipfix::solid(dir + "/mute.mp4", "gray", 64, 64, 6, false);
    auto clip = VideoObject::initVideoWithURL_duration(QUrl::fromLocalFile(mute), 6);
    clip->setISelectStyle(2);
    clip->setStartSelect(1);
    clip->setEndSelect(2);
    auto cut = std::make_shared<Outcome>();
    VideoUtils::cutVideo_withBlock(clip, record(cut));
    ASSERT_TRUE(finish(cut));
    ASSERT_TRUE(cut->success);
    const clipfix::Probe p = clipfix::probe(cut->clip->sVideoAssertUrl().toLocalFile());
    EXPECT_NEAR(p.duration, 5.0, 0.15);
    EXPECT_TRUE(p.codecTypes.contains("video"));

    const QString talk = clipfix::tone(dir + "/talk.m4a", 10);
    auto merged = VideoUtils::mergeVideo_withAudio_fileName(QUrl::fromLocalFile(mute), QUrl::fromLocalFile(talk), "MixTrack.mp4");
    ASSERT_EQ(runSession(merged), QString());
    const clipfix::Probe m = clipfix::probe(merged->outputURL());
    EXPECT_NEAR(m.duration, 6.0, 0.15);
    EXPECT_TRUE(m.codecTypes.contains("audio") && m.codecTypes.contains("video"));

    auto silent = VideoUtils::mergeVideo_withAudio_fileName(QUrl::fromLocalFile(mute), QUrl::fromLocalFile(mute), "Silent.mp4");
    ASSERT_EQ(runSession(silent), QString());
    EXPECT_NEAR(clipfix::probe(silent->outputURL()).duration, 6.0, 0.15);
}

// Sound alone is no video: its import fails with a reason rather than making a clip
// with no picture.
TEST(VideoUtils, ImportOfSoundAloneFails)
{
    const QString dir = makeTempDir("song");
    const QString song = clipfix::tone(dir + "/song.m4a", 3);
    auto session = VideoUtils::importVideoFromLibrary_fileName(QUrl::fromLocalFile(song), "video(7).mp4");
    ASSERT_NE(session, nullptr);
    EXPECT_FALSE(runSession(session).isEmpty());
    EXPECT_NE(session->status(), media::ExportSession::Status::Completed);
    EXPECT_FALSE(QFile::exists(Utils::getTmpVideoFilePathFromName("video(7).mp4")));
}

// A file whose picture ends before its sound imports as a clip that keeps its last picture
// until the sound ends, never black.
TEST(VideoUtils, ImportOfAPictureThatEndsFirstHoldsItToTheEnd)
{
    int n = 0;
    for (const PictureEndsFirst& file : picturesEndingFirst(makeTempDir("short"))) {
        SCOPED_TRACE(file.path.toStdString());
        auto session = VideoUtils::importVideoFromLibrary_fileName(QUrl::fromLocalFile(file.path),
                                                                   QStringLiteral("video(%1).mp4").arg(n++));
        ASSERT_EQ(runSession(session), QString());
        const std::map<int, double> made = streamLengthsByPackets(session->outputURL());
        for (const auto& [index, length] : made)
            EXPECT_NEAR(length, file.soundEnd, 0.05) << "stream " << index;
        const std::vector<QImage> frames = ffmpegVideoFrames(session->outputURL());
        ASSERT_GT(frames.size(), size_t(file.soundEnd * 25) - 2);
        const auto centre = [](const QImage& f) { return QColor(f.pixel(f.width() / 2, f.height() / 2)); };
        const auto other = std::find_if(frames.begin(), frames.end(), [&](const QImage& f) {
            const QColor c = centre(f);
            return !(c.green() > 200 && c.red() < 60 && c.blue() < 60);
        });
        EXPECT_TRUE(other == frames.end()) << "frame " << (other - frames.begin()) << " of " << frames.size() << " is "
                                           << centre(*other).name().toStdString();
    }
}

// Names: the base up to the first '-', the time stamp, an index; names already taken get
// a counter on the stamp, so no later export replaces a file a clip still plays.
TEST(VideoUtils, NewNamesNeverRepeat)
{
    EXPECT_TRUE(VideoUtils::getNewName_number(QUrl::fromLocalFile("/x/video(1)-123.mp4"), 0).isEmpty());
    const QStringList two = VideoUtils::getNewName_number(QUrl::fromLocalFile("/x/video(1)-123.mp4"), 2);
    ASSERT_EQ(two.size(), 2);
    const QRegularExpression form("^video\\(1\\)-(\\d+)(-\\d+)?-(\\d)\\.mp4$");
    for (int i = 0; i < 2; ++i) {
        const auto m = form.match(two[i]);
        ASSERT_TRUE(m.hasMatch()) << two[i].toStdString();
        EXPECT_EQ(m.captured(3).toInt(), i);
    }
    const QStringList plain = VideoUtils::getNewName_number(QUrl::fromLocalFile("/x/clip.mp4"), 1);
    ASSERT_EQ(plain.size(), 1);
    EXPECT_TRUE(plain[0].startsWith("clip-"));

    // Asked again within the second, or with a file of that name in Caches/Video.
    const QStringList again = VideoUtils::getNewName_number(QUrl::fromLocalFile("/x/video(1)-123.mp4"), 2);
    for (const QString& n : again)
        EXPECT_FALSE(two.contains(n)) << n.toStdString();
    const QString stamp = Utils::getTimestamp();
    writeFile(QDir(Utils::videoCachePath()).filePath(QStringLiteral("other-%1-0.mp4").arg(stamp)), "x");
    const QStringList other = VideoUtils::getNewName_number(QUrl::fromLocalFile("/x/other.mp4"), 1);
    if (Utils::getTimestamp() == stamp)
        EXPECT_NE(other[0], QStringLiteral("other-%1-0.mp4").arg(stamp));
}

// Cancelling a copy ends it without a result file.
TEST(VideoUtils, CancelledCopyLeavesNothing)
{
    const QString dir = makeTempDir("cancel");
    const QString src = clipfix::solid(dir + "/long.mp4", "red", 320, 320, 20);
    auto job = VideoUtils::copyVideoJob(QUrl::fromLocalFile(src), "cancel.mp4", 0, 20);
    // Kept by the observer: it may run after an assertion left this scope.
    auto ended = std::make_shared<bool>(false), gotClip = std::make_shared<bool>(true);
    job->onEnd(nullptr, [ended, gotClip](const fnd::Job& j) {
        *gotClip = j.result<VideoObjectRef>() != nullptr;
        *ended = true;
    });
    job->start();
    job->cancel();
    ASSERT_TRUE(runUntil([&] { return *ended; }, std::chrono::seconds(60)));
    EXPECT_FALSE(*gotClip);
    EXPECT_EQ(job->state(), fnd::Job::State::Cancelled);
    EXPECT_FALSE(QFileInfo::exists(Utils::getTmpVideoFilePathFromName("cancel.mp4")));
}

// Two imported clips joined with a cross-fade under a commentary, exported as the video
// maker does, and probed by ffprobe.
TEST(VideoUtils, ImportedClipsExportWithTransitionAndCommentary)
{
    const QString dir = makeTempDir("e2e");
    const QString a = clipfix::solid(dir + "/a.mp4", "red", 320, 240, 4);
    const QString b = clipfix::solid(dir + "/b.mp4", "blue", 240, 320, 5);
    const QString talk = clipfix::tone(dir + "/talk.m4a", 30, 880);
    std::vector<VideoObjectRef> records;
    int n = 1;
    for (const QString& src : {a, b}) {
        const QString name = QStringLiteral("video(%1).mp4").arg(n++);
        auto s = VideoUtils::importVideoFromLibrary_fileName(QUrl::fromLocalFile(src), name);
        ASSERT_EQ(runSession(s), QString());
        const float d = float(Asset::open(s->outputURL())->duration().seconds());
        records.push_back(VideoObject::initVideoWithURL_duration(QUrl::fromLocalFile(s->outputURL()), d));
        EXPECT_EQ(clipfix::probe(s->outputURL()).width, 240);
    }
    records[0]->setITransitionType(19);
    auto editor = SimpleEditor::init();
    std::vector<AssetRef> clips;
    std::vector<TimeRange> ranges;
    std::vector<int32_t> codes;
    for (const auto& r : records) {
        clips.push_back(Asset::open(r->sVideoAssertUrl()));
        ranges.push_back(TimeRange(Time::fromSeconds(0, 600), Time::fromSeconds(r->duration(), 600)));
        codes.push_back(r->iTransitionType());
    }
    editor->setClips(clips);
    editor->setClipTimeRanges(ranges);
    editor->setTransitionDuration(Time::fromSeconds(2.0, 600));
    editor->setClipTransitionType(codes);
    editor->setCommentary(Asset::open(talk));
    editor->setCommentaryStartTime(Time::fromSeconds(0, 600));
    editor->buildCompositionObjectsForPlayback(false);
    auto s = editor->assetExportSessionWithPreset(PresetHighestQuality);
    s->setOutputURL(Utils::getExportTmpVideoFileUrl("Export.mp4").toLocalFile());
    s->setOutputFileType(FileTypeMPEG4);
    s->setShouldOptimizeForNetworkUse(true);
    ASSERT_EQ(runSession(s), QString());
    const clipfix::Probe p = clipfix::probe(s->outputURL());
    EXPECT_NEAR(p.duration, 4 + 5 - 2, 0.15);
    EXPECT_EQ(p.codecTypes, (QStringList{"video", "audio"}));
    EXPECT_EQ(p.codecs, (QStringList{"h264", "aac"}));
    EXPECT_EQ(p.width, 240);
    EXPECT_EQ(p.height, 240);
}
