#include "platform/capture/CameraDevice.h"
#include "platform/capture/LiveMovieWriter.h"
#include "platform/capture/Pipeline.h"
#include "platform/capture/PreviewView.h"
#include "platform/capture/VideoCamera.h"
#include "tests/support/MediaDecode.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <atomic>
#include <cmath>
#include <thread>

using namespace cap;

namespace {

struct Probe {
    QString vcodec, acodec;
    int width = 0, height = 0;
    double duration = -1;
};

Probe probe(const QString& path)
{
    Probe p;
    const QJsonObject o = QJsonDocument::fromJson(testsupport::ffprobeJson(path)).object();
    for (const auto& s : o.value("streams").toArray()) {
        const QJsonObject st = s.toObject();
        if (st.value("codec_type").toString() == "video") {
            p.vcodec = st.value("codec_name").toString();
            p.width = st.value("width").toInt();
            p.height = st.value("height").toInt();
        } else if (st.value("codec_type").toString() == "audio") {
            p.acodec = st.value("codec_name").toString();
        }
    }
    p.duration = o.value("format").toObject().value("duration").toString().toDouble();
    return p;
}

// The synthetic camera on a clock the test moves; frames pass on the test's thread.
class CameraPipeline : public ::testing::Test {
protected:
    void SetUp() override
    {
        clock = std::make_shared<ManualClock>();
        CameraDevice::shared().useSynthetic(clock);
        camera = VideoCamera::initWithSessionPreset(SessionPreset::P1280x720);
        camera->startCameraCapture();
    }
    void TearDown() override { camera->stopCameraCapture(); }
    void frames(int n)
    {
        for (int i = 0; i < n; ++i)
            CameraDevice::shared().deliverNextFrame();
    }
    std::shared_ptr<ManualClock> clock;
    std::shared_ptr<VideoCamera> camera;
};

struct Collect : Target {
    std::vector<Frame> got;
    void newFrame(const Frame& f) override { got.push_back(f); }
};

} // namespace

TEST_F(CameraPipeline, SyntheticSourceIsDeterministicAtThePresetSizeAndCounts)
{
    auto c = std::make_shared<Collect>();
    camera->addTarget(c);
    clock->advanceUs(1000000);   // one second at 30 fps: frames 0..30
    EXPECT_EQ(CameraDevice::shared().pump(), 31);
    ASSERT_EQ(c->got.size(), 31u);
    EXPECT_EQ(c->got[0].image.size(), QSize(720, 1280));
    for (size_t i = 0; i < c->got.size(); ++i) {
        EXPECT_EQ(CameraDevice::readCounter(c->got[i].image), int64_t(i));
        EXPECT_EQ(c->got[i].timeUs, int64_t(i) * 1000000 / 30);
    }
    EXPECT_NE(c->got[1].image, c->got[0].image);   // it moves
    EXPECT_EQ(c->got[5].image, CameraDevice::syntheticImage({720, 1280}, 5, false));
}

// A camera rarely lists exactly the session's size: the nearest it offers is used, never
// nothing (the camera's own default, maybe 4K or 320 x 240).
TEST_F(CameraPipeline, TheSessionTakesTheOfferedSizeNearestItsPreset)
{
    struct Case {
        QList<QSize> offered;
        SessionPreset preset;
        QSize frame;   // portrait, as the source delivers it
    };
    const Case cases[] = {
        {{{640, 480}, {1280, 720}, {1920, 1080}}, SessionPreset::P1280x720, {720, 1280}},   // the wanted size
        {{{1920, 1080}, {640, 480}}, SessionPreset::P1280x720, {480, 640}},                 // the largest under it
        {{{320, 240}, {1280, 960}, {800, 600}}, SessionPreset::P1280x720, {600, 800}},      // 1280 x 960 is taller
        {{{3840, 2160}, {2560, 1440}, {1920, 1080}}, SessionPreset::P1280x720, {1080, 1920}},   // the smallest over it
        {{{480, 640}, {720, 1280}}, SessionPreset::P1920x1080, {720, 1280}},                // listed upright
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QDebug::toString(c.offered).toStdString());
        camera->stopCameraCapture();
        CameraDevice::shared().useSynthetic(clock, SyntheticCamera{c.offered, true});
        auto session = VideoCamera::initWithSessionPreset(c.preset);
        auto got = std::make_shared<Collect>();
        session->addTarget(got);
        session->startCameraCapture();
        frames(1);
        session->stopCameraCapture();
        ASSERT_EQ(got->got.size(), 1u);
        EXPECT_EQ(QDebug::toString(got->got[0].image.size()).toStdString(), QDebug::toString(c.frame).toStdString());
    }
    EXPECT_EQ(CameraDevice::nearestSize({}, {1280, 720}), -1);
}

TEST_F(CameraPipeline, CropTakesTheCentredSquareAndTheFrontCameraIsMirrored)
{
    auto crop = std::make_shared<CropFilter>();
    auto c = std::make_shared<Collect>();
    camera->addTarget(crop);
    crop->addTarget(c);
    frames(1);
    ASSERT_EQ(c->got.size(), 1u);
    const QImage full = CameraDevice::syntheticImage({720, 1280}, 0, false);
    EXPECT_EQ(c->got[0].image, full.copy(0, 280, 720, 720));
    EXPECT_EQ(CameraDevice::readCounter(c->got[0].image), 0);

    camera->rotateCamera();
    camera->setHorizontallyMirrorFrontFacingCamera(true);
    frames(1);
    ASSERT_EQ(c->got.size(), 2u);
    EXPECT_EQ(c->got[1].image, CameraDevice::syntheticImage({720, 1280}, 1, true).mirrored(true, false).copy(0, 280, 720, 720));
    camera->rotateCamera();
}

TEST_F(CameraPipeline, TwoScreensShareTheOneDevice)
{
    auto other = VideoCamera::initWithSessionPreset(SessionPreset::P640x480);
    auto a = std::make_shared<Collect>(), b = std::make_shared<Collect>();
    camera->addTarget(a);
    other->addTarget(b);
    other->startCameraCapture();
    EXPECT_EQ(CameraDevice::shared().subscriberCount(), 2);
    frames(2);
    EXPECT_EQ(a->got.size(), 2u);
    EXPECT_EQ(b->got.size(), 2u);
    other->stopCameraCapture();
    frames(1);
    EXPECT_EQ(a->got.size(), 3u);
    EXPECT_EQ(b->got.size(), 2u);
    camera->stopCameraCapture();
    EXPECT_FALSE(CameraDevice::shared().isRunning());
}

TEST_F(CameraPipeline, PreviewKeepsOnlyTheNewestFrame)
{
    PreviewView view;
    view.resize(100, 50);
    camera->addTarget(view.target());
    frames(6);   // no event loop turn in between: six frames, one repaint request
    EXPECT_EQ(view.target()->framesReceived(), 6);
    testsupport::settle();
    EXPECT_EQ(view.paintedFrames(), 1);
    EXPECT_EQ(view.currentFrameNumber(), 5);
    // Aspect fill: a 720 x 1280 picture in 100 x 50 is scaled to the width and cut.
    const QRectF r = PreviewView::aspectFillRect({720, 1280}, {100, 50});
    EXPECT_DOUBLE_EQ(r.width(), 100.0);
    EXPECT_GT(r.height(), 50.0);
    EXPECT_LT(r.top(), 0.0);
}

TEST_F(CameraPipeline, WriterRecordsH264AndAacSquareWithTheDurationOfItsSamples)
{
    auto crop = std::make_shared<CropFilter>();
    camera->addTarget(crop);
    frames(3);   // before the take: not in the file
    const QString path = QDir(testsupport::makeTempDir("takes")).filePath("take.m4v");
    auto writer = LiveMovieWriter::initWithMovieURL_size(path, QSize(720, 720));
    writer->setHasAudioTrack(true);
    ASSERT_TRUE(writer->startRecording());
    crop->addTarget(writer);
    camera->setAudioEncodingTarget(writer);
    EXPECT_FLOAT_EQ(writer->duration(), 0.0f);
    frames(46);   // 1.5 s from the first sample to the last frame
    EXPECT_FLOAT_EQ(writer->duration(), 1.5f);
    std::atomic<int> completions{0};
    writer->finishRecordingWithCompletionHandler([&] { ++completions; });
    ASSERT_TRUE(testsupport::runUntil([&] { return completions.load() == 1; }));
    EXPECT_TRUE(writer->succeeded());
    EXPECT_EQ(writer->framesWritten(), 46);
    frames(2);   // after the end nothing more is taken
    EXPECT_EQ(writer->framesReceived(), 46);
    const Probe p = probe(path);
    EXPECT_EQ(p.vcodec, "h264");
    EXPECT_EQ(p.acodec, "aac");
    EXPECT_EQ(p.width, 720);
    EXPECT_EQ(p.height, 720);
    EXPECT_NEAR(p.duration, 1.53, 0.08);
    // The first frame of the file is frame 3 of the camera.
    const QString png = QDir(testsupport::home()).filePath("first.png");
    ASSERT_TRUE(testsupport::ffmpeg({"-i", path, "-frames:v", "1", png}).ok());
    EXPECT_EQ(CameraDevice::readCounter(QImage(png)), 3);
}

TEST_F(CameraPipeline, CancelKeepsTheFileAndARefusedPathFailsAtStart)
{
    const QString dir = testsupport::makeTempDir("takes");
    auto writer = LiveMovieWriter::initWithMovieURL_size(QDir(dir).filePath("c.mov"), QSize(720, 720));
    auto crop = std::make_shared<CropFilter>();
    camera->addTarget(crop);
    crop->addTarget(writer);
    ASSERT_TRUE(writer->startRecording());
    frames(10);
    writer->cancelRecording();
    EXPECT_FALSE(writer->isRecording());
    ASSERT_TRUE(testsupport::runUntil([&] { return writer->succeeded(); }));
    EXPECT_TRUE(QFile::exists(writer->path()));
    EXPECT_EQ(probe(writer->path()).vcodec, "h264");

    auto bad = LiveMovieWriter::initWithMovieURL_size(QDir(dir).filePath("missing/x.mp4"), QSize(720, 720));
    EXPECT_FALSE(bad->startRecording());
    EXPECT_FALSE(bad->errorString().isEmpty());
}

namespace {

// Picture n of the synthetic source, 360 x 360, made now for the given time.
Frame pictureAt(int64_t n, int64_t timeUs)
{
    Frame f;
    f.image = CameraDevice::syntheticImage(QSize(360, 360), n, false);
    f.number = n;
    f.timeUs = timeUs;
    f.bornNs = steadyNs();
    return f;
}

// Seconds of each stream of a movie, as ffprobe reads them.
std::pair<double, double> pictureAndSound(const QString& path)
{
    double picture = -1, sound = -1;
    const QJsonObject o = QJsonDocument::fromJson(testsupport::ffprobeJson(path)).object();
    for (const auto& s : o.value("streams").toArray()) {
        const QJsonObject st = s.toObject();
        const double d = st.value("duration").toString().toDouble();
        (st.value("codec_type").toString() == "video" ? picture : sound) = d;
    }
    return {picture, sound};
}

// Whether each 20 ms of the sound within [from, to) seconds is loud (or each quiet).
bool everyStretch(const std::vector<float>& sound, int rate, double from, double to, bool loud)
{
    const size_t step = size_t(rate / 50);
    for (size_t at = size_t(from * rate); at + step <= size_t(to * rate) && at + step <= sound.size(); at += step) {
        double sum = 0;
        for (size_t i = at; i < at + step; ++i)
            sum += double(sound[i]) * sound[i];
        if ((std::sqrt(sum / double(step)) > 0.02) != loud)
            return false;
    }
    return to * rate <= double(sound.size());
}

} // namespace

// A take's sound lasts as long as its picture: frames the source left out while the
// pipeline was busy, and sound lost before the writer, leave no hole that shortens it.
TEST_F(CameraPipeline, TheSoundCoversThePictureWhenFramesOrSoundWereLeftOut)
{
    auto crop = std::make_shared<CropFilter>();
    camera->addTarget(crop);
    const QString dir = testsupport::makeTempDir("takes");
    using Writer = std::shared_ptr<LiveMovieWriter>;
    auto record = [&](const QString& name, const std::function<void(const Writer&)>& feed) {
        auto writer = LiveMovieWriter::initWithMovieURL_size(QDir(dir).filePath(name), QSize(360, 360));
        writer->setHasAudioTrack(true);
        EXPECT_TRUE(writer->startRecording());
        feed(writer);
        std::atomic<int> done{0};
        writer->finishRecordingWithCompletionHandler([&] { ++done; });
        EXPECT_TRUE(testsupport::runUntil([&] { return done.load() == 1; }));
        EXPECT_TRUE(writer->succeeded()) << writer->errorString().toStdString();
        return writer->path();
    };

    // The source's real-time step on a busy pipeline: whole runs of frames left out.
    const int64_t skippedBefore = CameraDevice::shared().skippedFrames();
    const QString busy = record("busy.mp4", [&](const Writer& writer) {
        crop->addTarget(writer);
        camera->setAudioEncodingTarget(writer);
        // The take starts after frames left out: its sound starts with its picture.
        clock->setUs(5 * 1000000 / 30 + 100);
        CameraDevice::shared().deliverLatestFrame();
        for (int step = 0; step < 24; ++step) {
            clock->setUs(clock->nowUs() + (step % 4 == 1 ? 6 : 1) * 1000000 / 30 + 100);
            CameraDevice::shared().deliverLatestFrame();
        }
        camera->setAudioEncodingTarget(nullptr);
        crop->removeTarget(writer);
    });
    EXPECT_EQ(CameraDevice::shared().skippedFrames() - skippedBefore, 35);

    // Sound fed to the writer with a run lost on its way: a third of a second missing.
    const QString lost = record("lost.mp4", [&](const Writer& w) {
        for (int n = 0; n < 60; ++n) {
            const Frame f = pictureAt(n, n * 1000000 / 30);
            if (n < 20 || n >= 30) {
                AudioChunk a;
                a.frames = 44100 / 30;
                a.timeUs = f.timeUs;
                a.pcm.resize(a.frames * 2);
                auto* pcm = reinterpret_cast<int16_t*>(a.pcm.data());
                for (int i = 0; i < a.frames; ++i)
                    pcm[i] = int16_t(8000 * std::sin(2 * M_PI * 440 * (n * a.frames + i) / 44100.0));
                w->newAudio(a);
            }
            w->newFrame(f);
        }
    });

    for (const QString& path : {busy, lost}) {
        const auto [picture, sound] = pictureAndSound(path);
        SCOPED_TRACE(path.toStdString());
        EXPECT_GT(picture, 1.5);
        EXPECT_NEAR(sound, picture, 2.0 / 30);
    }
    // The source's tone went on through the frames it left out; the lost run is a silence
    // in its place, and the sound after it is where it was made.
    int rate = 0;
    const std::vector<float> heard = testsupport::ffmpegAudioChannel(busy, 0, &rate);
    EXPECT_TRUE(everyStretch(heard, rate, 0.05, pictureAndSound(busy).second - 0.05, true));
    const std::vector<float> gap = testsupport::ffmpegAudioChannel(lost, 0, &rate);
    EXPECT_TRUE(everyStretch(gap, rate, 0.05, 0.62, true));
    EXPECT_TRUE(everyStretch(gap, rate, 0.71, 0.96, false));
    EXPECT_TRUE(everyStretch(gap, rate, 1.04, 1.95, true));
}

// Every picture the writer took is in the take, the last one shown for its frame: on a
// busy machine pictures come unevenly, and the stop may come while the encoder is behind
// and a picture still waits to enter its full queue.
TEST(LiveMovieWriterEnd, EveryPictureTakenIsInTheTakeToTheEndOfTheLast)
{
    const QString dir = testsupport::makeTempDir("takes");
    using Writer = std::shared_ptr<LiveMovieWriter>;
    auto writerFor = [&](const QString& name) {
        auto w = LiveMovieWriter::initWithMovieURL_size(QDir(dir).filePath(name), QSize(360, 360));
        EXPECT_TRUE(w->startRecording());
        return w;
    };
    auto finish = [](const Writer& w) {
        auto done = std::make_shared<std::atomic<int>>(0);
        w->finishRecordingWithCompletionHandler([done] { ++*done; });
        return done;
    };
    auto expectWhole = [](const Writer& w) {
        SCOPED_TRACE(w->path().toStdString());
        EXPECT_TRUE(w->succeeded()) << w->errorString().toStdString();
        EXPECT_EQ(w->framesWritten(), w->framesReceived());
        const testsupport::PictureTrack p = testsupport::probePictureTrack(w->path());
        EXPECT_EQ(p.pictures, w->framesReceived());
        EXPECT_NEAR(p.start, 0.0, 0.002);
        EXPECT_NEAR(p.end, w->duration() + 1.0 / 30, 0.002);
    };

    // Uneven pictures: a steady third of a second, then the last ones after long stalls.
    {
        const Writer w = writerFor("uneven.mp4");
        const int64_t times[] = {0,      33333,  66667,  100000, 133333, 166667, 200000, 233333,
                                 266667, 300000, 333333, 400000, 466667, 1300000};
        int64_t n = 0;
        for (const int64_t t : times)
            w->newFrame(pictureAt(n++, t));
        const auto done = finish(w);
        ASSERT_TRUE(testsupport::runUntil([&] { return done->load() == 1; }));
        expectWhole(w);
    }

    // The stop while a picture waits to enter: another take holds the writers' queue, so
    // nothing is encoded until it ends, and the pipeline's ninth picture waits for room.
    {
        const Writer holder = writerFor("holder.mp4");
        holder->newFrame(pictureAt(0, 0));
        const Writer w = writerFor("held.mp4");
        std::thread pipeline([&] {
            for (int64_t n = 0; n < 9; ++n)
                w->newFrame(pictureAt(n, n * 1000000 / 30));
        });
        EXPECT_TRUE(testsupport::runUntil([&] { return w->framesReceived() == 9; }));
        const auto done = finish(w);   // returns at once
        EXPECT_FALSE(w->isRecording());
        finish(holder);
        EXPECT_TRUE(testsupport::runUntil([&] { return done->load() == 1; }));
        pipeline.join();
        EXPECT_EQ(w->framesReceived(), 9);
        expectWhole(w);
    }
}
