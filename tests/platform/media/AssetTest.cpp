// Assets, still frames, readers, writers, GIF frames and composition editing, checked
// against files made by ffmpeg and read back with ffprobe.
#include "platform/media/Asset.h"
#include "platform/media/AssetReader.h"
#include "platform/media/AssetWriter.h"
#include "platform/media/Composition.h"
#include "platform/media/GifImage.h"
#include "platform/media/ImageGenerator.h"
#include "platform/media/VideoDecoder.h"
#include "tests/platform/media/MediaFixtures.h"
#include "platform/media/PixelBufferAdaptor.h"

#include "tests/support/MediaDecode.h"
#include "tests/support/OddMedia.h"
#include "tests/support/TestSupport.h"

#include "platform/foundation/Job.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <gtest/gtest.h>
#include <atomic>
#include <future>
#include <chrono>
#include <cmath>
#include <map>
#include <thread>

using namespace media;
using namespace mediafixtures;
using namespace testsupport;

namespace {

int luma(const QImage& img, int x = 32, int y = 32)
{
    QRgb c = img.pixel(x, y);
    return int(std::lround(0.299 * qRed(c) + 0.587 * qGreen(c) + 0.114 * qBlue(c)));
}

// Frame number of a frame of numberedFrames() from its grey level (luma 16 + 2n, shown
// in full-range RGB after the limited-range expansion).
int frameNumber(const QImage& img)
{
    double y = (luma(img) / 255.0) * 219.0 + 16.0;
    return int(std::lround((y - 16.0) / 2.0));
}

} // namespace

TEST(Asset, TracksDurationAndPreferredTransform)
{
    auto clip = Asset::open(colourClip("red", 3));
    ASSERT_TRUE(clip->isReadable());
    auto v = clip->tracks(MediaType::Video);
    auto a = clip->tracks(MediaType::Audio);
    ASSERT_EQ(v.size(), 1u);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(v[0].trackID(), 1);
    EXPECT_EQ(a[0].trackID(), 2);
    EXPECT_EQ(v[0].naturalSize(), QSizeF(320, 240));
    EXPECT_FLOAT_EQ(v[0].nominalFrameRate(), 30.0f);
    EXPECT_TRUE(v[0].preferredTransform().isIdentity());
    EXPECT_EQ(a[0].sampleRate(), 44100);
    EXPECT_EQ(a[0].channelCount(), 1);
    EXPECT_NEAR(clip->duration().seconds(), 3.0, 0.05);
    EXPECT_EQ(v[0].timeRange().duration(), Time(3, 1));
    EXPECT_EQ(v[0].asset().get(), clip.get());

    auto tone = Asset::open(toneSteps());
    EXPECT_EQ(tone->duration().timescale(), 44100);   // sample frames as its value
    EXPECT_NEAR(tone->duration().seconds(), 6.0, 0.03);
    EXPECT_TRUE(tone->tracks(MediaType::Video).empty());

    auto rotated = Asset::open(rotatedClip());
    ASSERT_NEAR(probeRotation(rotatedClip()), 90, 0.01) << "fixture lacks its display matrix";
    AssetTrack rv = rotated->firstTrack(MediaType::Video);
    EXPECT_EQ(rv.preferredTransform(), AffineTransform(0, -1, 1, 0, 0, 0));   // the file's matrix, exactly
    EXPECT_EQ(rv.displaySize(), QSizeF(240, 320));
}

TEST(Asset, MissingAndUnreadableFiles)
{
    auto missing = Asset::open(makeTempDir() + "/nothing.mp4");
    EXPECT_FALSE(missing->isReadable());
    ASSERT_TRUE(missing->error());
    EXPECT_EQ(missing->error()->code, ErrorFailedToLoadMedia);
    EXPECT_TRUE(missing->tracks().empty());
    EXPECT_EQ(missing->duration(), Time::zero());

    QString junk = writeFile(makeTempDir() + "/junk.mp4", QByteArray(4096, 'x'));
    auto bad = Asset::open(junk);
    EXPECT_FALSE(bad->isReadable());
    EXPECT_TRUE(bad->error());
    EXPECT_FALSE(AssetReader::create(bad));
    ImageGenerator gen(bad);
    fnd::ErrorRef e;
    EXPECT_TRUE(gen.copyImage(Time(1, 1), nullptr, &e).isNull());
    EXPECT_TRUE(e);
}

TEST(ImageGenerator, ExactAndTolerantFrames)
{
    auto asset = Asset::open(numberedFrames());
    ImageGenerator gen(asset);
    gen.setRequestedTimeToleranceBefore(Time::zero());
    gen.setRequestedTimeToleranceAfter(Time::zero());
    struct Case {
        Time t;
        int frame;
    } cases[] = {{Time(0, 1), 0}, {Time(1, 2), 15}, {Time(1001, 1000), 30}, {Time(59, 30), 59}, {Time(2999, 1000), 89}};
    for (auto& c : cases) {
        Time actual;
        QImage img = gen.copyImage(c.t, &actual);
        ASSERT_FALSE(img.isNull());
        EXPECT_EQ(frameNumber(img), c.frame) << c.t.seconds();
        EXPECT_EQ(actual, Time(c.frame, 30)) << c.t.seconds();
    }
    // Default tolerance: a key frame at or before the time (every 30th frame here).
    ImageGenerator fast(asset);
    Time actual;
    QImage img = fast.copyImage(Time(17, 10), &actual);
    EXPECT_EQ(frameNumber(img), 30);
    EXPECT_EQ(actual, Time(1, 1));
    // ... but never a key frame a second or more away, also where the container has no
    // index and the key frame is only found by reading from the start.
    for (const char* container : {"mp4", "ts", "mkv"}) {
        SCOPED_TRACE(container);
        ImageGenerator sparse(Asset::open(numberedFramesOneKey(container)));
        EXPECT_EQ(frameNumber(sparse.copyImage(Time(1, 2), &actual)), 0);
        EXPECT_EQ(frameNumber(sparse.copyImage(Time(5, 2), &actual)), 75);
        EXPECT_EQ(actual, Time(5, 2));
    }
}

// Pictures nothing refers to are left undecoded when another picture already read shows
// later but still before the target: every requested time still gets the picture on
// screen then, with one decoding thread or several, on and between frame times, in H.264
// and in HEVC.
// MP4's index holds decoding times, and a key frame followed by B pictures decodes before
// it shows. The time found for a key frame at or before t is that of one shown by then
// (a seek there lands on it, not on one a second back), and the key frame of t's own
// second soon after it shows: a jump forward that lands behind where it began would decode
// from far back.
TEST(VideoDecoder, TheKeyFrameForATimeIsOneShownByThen)
{
    for (const bool hevc : {false, true}) {
        const QString path = numberedFramesWithKeyEverySecond(hevc);
        const AssetTrack track = Asset::open(path)->firstTrack(MediaType::Video);
        ASSERT_FALSE(track.isNull());
        ff::VideoDecoder dec;
        ASSERT_TRUE(dec.open(path, track.streamIndex(), 1, nullptr));
        for (int f = 0; f < 90; ++f) {
            const std::string at = "frame " + std::to_string(f) + (hevc ? " HEVC" : " H.264");
            const Time t(f, 30);
            const Time kf = dec.keyFrameAtOrBefore(t);
            if (!kf.isNumeric()) {
                EXPECT_LT(t.seconds(), 0.2) << at;
                continue;
            }
            EXPECT_LE(kf, t) << at;
            EXPECT_GE(kf.seconds(), std::floor(std::max(0.0, t.seconds() - 0.2))) << at << ": " << kf.seconds();
            ff::VideoDecoder jump;
            ASSERT_TRUE(jump.open(path, track.streamIndex(), 1, nullptr));
            ASSERT_TRUE(jump.seek(kf));
            const Time landed = jump.soughtKeyFrame();
            EXPECT_TRUE(landed <= kf && (kf - landed).seconds() < 0.2)
                << at << ": found " << kf.seconds() << ", a seek there lands on " << landed.seconds();
        }
    }
}

TEST(ImageGenerator, ExactFramesAmongUnreferencedPictures)
{
    const std::vector<Time> times{Time(0, 1),     Time(1, 30),    Time(7, 20),    Time(2, 5),     Time(13, 30),
                                  Time(7, 10),    Time(21, 20),   Time(11, 10),   Time(7, 5),     Time(46, 30),
                                  Time(47, 30),   Time(21, 10),   Time(49, 20),   Time(14, 5),    Time(89, 30)};
    std::vector<int> expected;
    for (const Time& t : times)
        expected.push_back(int(std::floor(t.seconds() * 30 + 1e-9)));
    for (const QString& path : {numberedFramesWithBPictures(), numberedFramesHevcWithBPictures()}) {
        for (int threads : {1, 0}) {
            auto asset = Asset::open(path);
            ImageGenerator gen(asset);
            gen.setThreadCount(threads);
            gen.setRequestedTimeToleranceBefore(Time::zero());
            gen.setRequestedTimeToleranceAfter(Time::zero());
            std::vector<int> frames;
            gen.generateImages(times, [&](const Time&, const QImage& img, const Time& act, ImageGenerator::Result r,
                                          const fnd::ErrorRef&) {
                EXPECT_EQ(r, ImageGenerator::Result::Succeeded);
                frames.push_back(img.isNull() ? -1 : frameNumber(img));
                EXPECT_EQ(act, Time(frames.back(), 30));
            });
            EXPECT_EQ(frames, expected) << path.toStdString() << ", " << threads << " threads";
        }
    }
}

// A cancel stops the batches asked for before it, mid-way, and only those: a batch asked
// for afterwards runs in full.
TEST(ImageGenerator, CancelStopsEarlierBatchesOnly)
{
    ImageGenerator gen(Asset::open(numberedFrames()));
    std::vector<Time> times;
    for (int i = 0; i < 10; ++i)
        times.push_back(Time(i, 4));
    std::promise<void> cancelled;
    std::shared_future<void> cancelledF = cancelled.get_future().share();
    std::vector<ImageGenerator::Result> first, second;
    gen.generateImagesAsynchronously(times, [&, cancelledF](const Time&, const QImage&, const Time&, ImageGenerator::Result r,
                                                            const fnd::ErrorRef&) {
        if (first.empty())
            cancelledF.wait();   // the cancel and the next batch come while this one runs
        first.push_back(r);
    });
    gen.cancelAllImageGeneration();
    gen.generateImagesAsynchronously(times, [&](const Time&, const QImage&, const Time&, ImageGenerator::Result r,
                                                const fnd::ErrorRef&) { second.push_back(r); });
    cancelled.set_value();
    gen.waitForAll();
    ASSERT_EQ(first.size(), times.size());
    EXPECT_EQ(std::count(first.begin() + 1, first.end(), ImageGenerator::Result::Cancelled), long(times.size() - 1));
    EXPECT_EQ(second, std::vector<ImageGenerator::Result>(times.size(), ImageGenerator::Result::Succeeded));
}

TEST(ImageGenerator, StripInOneForwardPassAndPreferredTransform)
{
    auto asset = Asset::open(numberedFrames());
    ImageGenerator gen(asset);
    gen.setRequestedTimeToleranceBefore(Time::zero());
    gen.setRequestedTimeToleranceAfter(Time::zero());
    std::vector<Time> times;
    for (int i = 0; i < 12; ++i)
        times.push_back(Time(i, 4));   // every 0.25 s
    std::vector<int> frames;
    gen.generateImagesAsynchronously(times, [&](const Time& req, const QImage& img, const Time& act, ImageGenerator::Result r, const fnd::ErrorRef&) {
        EXPECT_EQ(r, ImageGenerator::Result::Succeeded);
        EXPECT_LE(act, req);
        frames.push_back(img.isNull() ? -1 : frameNumber(img));
    });
    gen.waitForAll();
    std::vector<int> expected;
    for (auto& t : times)
        expected.push_back(int(std::floor(t.seconds() * 30 + 1e-9)));
    EXPECT_EQ(frames, expected);

    ImageGenerator rot(Asset::open(rotatedClip()));
    EXPECT_EQ(rot.copyImage(Time(1, 1)).size(), QSize(320, 240));
    rot.setAppliesPreferredTrackTransform(true);
    rot.setMaximumSize(QSize(120, 120));
    EXPECT_EQ(rot.copyImage(Time(1, 1)).size(), QSize(90, 120));
}

TEST(AssetReader, PcmLevelsPerSecondAndVideoFrames)
{
    auto asset = Asset::open(toneSteps());
    for (bool asFloat : {false, true}) {
        auto reader = AssetReader::create(asset);
        ASSERT_TRUE(reader);
        auto* out = reader->addOutput(asset->firstTrack(MediaType::Audio),
                                      asFloat ? ReaderOutputSettings::pcmFloat() : ReaderOutputSettings::pcm16());
        ASSERT_TRUE(out);
        ASSERT_TRUE(reader->startReading());
        std::vector<double> peak(7, 0.0);
        int64_t frames = 0;
        while (auto b = out->copyNextSampleBuffer()) {
            EXPECT_EQ(b->channels, 2);
            EXPECT_EQ(b->sampleRate, 44100);
            for (int i = 0; i < b->frameCount; ++i) {
                double v = asFloat ? b->floatData()[2 * i] : b->int16Data()[2 * i] / 32768.0;
                size_t sec = size_t((frames + i) / 44100);
                if (sec < peak.size())
                    peak[sec] = std::max(peak[sec], std::fabs(v));
            }
            frames += b->frameCount;
        }
        EXPECT_EQ(reader->status(), AssetReader::Status::Completed);
        EXPECT_NEAR(frames, 6 * 44100, 1024);
        for (int s = 0; s < 6; ++s)
            EXPECT_NEAR(peak[size_t(s)], 0.1 * (s + 1), 0.02) << "second " << s << (asFloat ? " float" : " s16");
    }

    // A time range: seconds 2 to 4 only, starting exactly at 2 s.
    auto reader = AssetReader::create(asset);
    auto* out = reader->addOutput(asset->firstTrack(MediaType::Audio), ReaderOutputSettings::pcm16());
    reader->setTimeRange(TimeRange(Time(2, 1), Time(2, 1)));
    ASSERT_TRUE(reader->startReading());
    auto first = out->copyNextSampleBuffer();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->presentationTime, Time(2, 1));
    int64_t n = first->frameCount;
    while (auto b = out->copyNextSampleBuffer())
        n += b->frameCount;
    EXPECT_EQ(n, 2 * 44100);

    auto video = Asset::open(numberedFrames());
    auto vr = AssetReader::create(video);
    auto* vo = vr->addOutput(video->firstTrack(MediaType::Video), ReaderOutputSettings::videoBGRA());
    ASSERT_TRUE(vr->startReading());
    int count = 0;
    Time last = Time::negativeInfinity();
    while (auto b = vo->copyNextSampleBuffer()) {
        EXPECT_GT(b->presentationTime, last);
        last = b->presentationTime;
        EXPECT_EQ(frameNumber(b->image), count);
        ++count;
    }
    EXPECT_EQ(count, 90);
    // Wrong kind of output for a track.
    auto vr2 = AssetReader::create(video);
    EXPECT_FALSE(vr2->addOutput(video->firstTrack(MediaType::Video), ReaderOutputSettings::pcm16()));
}

TEST(AssetReader, CancelStopsOutputs)
{
    auto asset = Asset::open(toneSteps());
    auto reader = AssetReader::create(asset);
    auto* out = reader->addOutput(asset->firstTrack(MediaType::Audio), ReaderOutputSettings::pcm16());
    ASSERT_TRUE(reader->startReading());
    EXPECT_TRUE(out->copyNextSampleBuffer());
    reader->cancelReading();
    EXPECT_EQ(reader->status(), AssetReader::Status::Cancelled);
    EXPECT_FALSE(out->copyNextSampleBuffer());
}

// Pictures of another size are padded by the one rule the movie writers use: unscaled,
// lower-left on lower-left, black elsewhere; the encoded frames (decoded by ffmpeg) show
// the same, and a larger picture keeps its lower-left part.
TEST(AssetWriter, AdaptorPadsOtherSizesFromTheLowerLeft)
{
    QImage small(32, 16, QImage::Format_ARGB32);
    small.fill(Qt::red);
    QImage big(192, 128, QImage::Format_RGB32);
    big.fill(Qt::white);
    QPainter(&big).fillRect(0, 128 - 64, 64, 64, Qt::blue);   // its lower-left corner

    const QImage padded = padToFrame(small, QSize(64, 48));
    ASSERT_EQ(padded.size(), QSize(64, 48));
    EXPECT_EQ(padded.pixelColor(0, 47), QColor(Qt::red));
    EXPECT_EQ(padded.pixelColor(31, 32), QColor(Qt::red));
    EXPECT_EQ(padded.pixelColor(0, 31), QColor(Qt::black));
    EXPECT_EQ(padded.pixelColor(32, 47), QColor(Qt::black));
    EXPECT_EQ(padToFrame(big, QSize(64, 48)).pixelColor(63, 0), QColor(Qt::blue));
    EXPECT_TRUE(padToFrame(QImage(), QSize(64, 48)).isNull());

    const QString path = makeTempDir() + "/padded.mp4";
    auto w = AssetWriter::create(path);
    ASSERT_TRUE(w);
    VideoSettings vs;
    vs.width = 64;
    vs.height = 48;
    auto vin = AssetWriterInput::videoInput(vs);
    w->addInput(vin);
    PixelBufferAdaptor adaptor(vin);
    ASSERT_TRUE(w->startWriting());
    w->startSessionAtSourceTime(Time::zero());
    ASSERT_TRUE(adaptor.appendPixelBuffer(small, Time(0, 10)));
    ASSERT_TRUE(adaptor.appendPixelBuffer(big, Time(1, 10)));
    ASSERT_TRUE(adaptor.appendPixelBuffer(big, Time(2, 10)));   // the last sample has no length
    ASSERT_TRUE(w->finishWritingAndWait());
    const auto frames = ffmpegVideoFrames(path);
    ASSERT_GE(frames.size(), 2u);
    auto near = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40 && std::abs(a.blue() - b.blue()) < 40;
    };
    EXPECT_TRUE(near(frames[0].pixelColor(8, 44), Qt::red));
    EXPECT_TRUE(near(frames[0].pixelColor(8, 8), Qt::black));
    EXPECT_TRUE(near(frames[0].pixelColor(56, 44), Qt::black));
    EXPECT_TRUE(near(frames[1].pixelColor(32, 24), Qt::blue));
}

TEST(AssetWriter, ImagesAndSoundIntoPlayableFiles)
{
    for (QString ext : {"mp4", "mov", "m4v"}) {
        QString path = makeTempDir() + "/out." + ext;
        fnd::ErrorRef e;
        auto w = AssetWriter::create(path, FileTypeMPEG4, &e);
        ASSERT_TRUE(w) << (e ? e->description.toStdString() : "");
        VideoSettings vs;
        vs.width = 160;
        vs.height = 96;
        auto vin = AssetWriterInput::videoInput(vs);
        auto ain = AssetWriterInput::audioInput(AudioSettings{});
        w->addInput(vin);
        w->addInput(ain);
        PixelBufferAdaptor adaptor(vin);
        ASSERT_TRUE(w->startWriting());
        w->startSessionAtSourceTime(Time::zero());
        const uchar* bits = nullptr;
        for (int i = 0; i < 30; ++i) {
            ASSERT_TRUE(vin->isReadyForMoreMediaData());
            QImage& buf = adaptor.pixelBuffer();
            if (bits)
                EXPECT_EQ(buf.constBits(), bits);   // one buffer for every frame
            bits = buf.constBits();
            buf.fill(QColor(i * 8, 0, 255 - i * 8));
            ASSERT_TRUE(adaptor.appendPixelBuffer(buf, Time(i, 30)));
        }
        std::vector<int16_t> pcm(44100 * 2);
        for (int i = 0; i < 44100; ++i)
            pcm[size_t(2 * i)] = pcm[size_t(2 * i + 1)] = int16_t(8000 * std::sin(2 * M_PI * 440 * i / 44100.0));
        ASSERT_TRUE(ain->appendPCM(pcm.data(), 44100, 2, 44100, false, Time::zero()));
        ASSERT_TRUE(w->finishWritingAndWait()) << (w->error() ? w->error()->description.toStdString() : "");
        EXPECT_EQ(w->status(), AssetWriter::Status::Completed);
        EXPECT_EQ(probeCodecs(path), QStringList({"h264", "aac"})) << ext.toStdString();
        EXPECT_EQ(probeFrameCount(path), 30);
        EXPECT_NEAR(probeDuration(path), 1.0, 0.05);
    }
}

// finishWriting's pool task: the writer's owner may release it from the completion (on
// that task's thread), and a writer released on another thread waits for the task first.
TEST(AssetWriter, FinishingOnThePoolOutlivesNoWriterAndWaitsForNone)
{
    auto started = [](const QString& path) {
        auto w = AssetWriter::create(path);
        VideoSettings vs;
        vs.width = 64;
        vs.height = 48;
        auto vin = AssetWriterInput::videoInput(vs);
        w->addInput(vin);
        PixelBufferAdaptor adaptor(vin);
        EXPECT_TRUE(w->startWriting());
        w->startSessionAtSourceTime(Time::zero());
        for (int i = 0; i < 5; ++i) {
            adaptor.pixelBuffer().fill(Qt::gray);
            EXPECT_TRUE(adaptor.appendPixelBuffer(adaptor.pixelBuffer(), Time(i, 10)));
        }
        return w;
    };
    const QString dir = makeTempDir();
    {
        // Released from its own completion: nothing waits for itself.
        AssetWriter* w = started(dir + "/released.mp4").release();
        std::promise<AssetWriter::Status> ended;
        auto status = ended.get_future();
        w->finishWriting([w, &ended] {
            const AssetWriter::Status s = w->status();
            delete w;
            ended.set_value(s);
        });
        ASSERT_EQ(status.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        EXPECT_EQ(status.get(), AssetWriter::Status::Completed);
        EXPECT_EQ(probeFrameCount(dir + "/released.mp4"), 4);   // the last sample has no length
    }
    {
        // Released here while the completion runs: the release waits for it.
        auto w = started(dir + "/waited.mp4");
        std::promise<void> go;
        std::shared_future<void> goF = go.get_future().share();
        std::promise<void> inCompletion;
        std::atomic_bool returned{false};
        w->finishWriting([goF, &inCompletion, &returned] {
            inCompletion.set_value();
            goF.wait();
            returned = true;
        });
        ASSERT_EQ(inCompletion.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
        std::thread release([&go] { go.set_value(); });
        w.reset();
        EXPECT_TRUE(returned.load());
        release.join();
        EXPECT_EQ(probeFrameCount(dir + "/waited.mp4"), 4);
    }
}

TEST(AssetWriter, FailsFast)
{
    QString dir = makeTempDir();
    QString taken = writeFile(dir + "/taken.mp4", "keep me");
    fnd::ErrorRef e;
    EXPECT_FALSE(AssetWriter::create(taken, FileTypeMPEG4, &e));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code, ErrorFileAlreadyExists);
    EXPECT_EQ(readFile(taken), QByteArray("keep me"));
    EXPECT_FALSE(AssetWriter::create(dir + "/no/such/folder.mp4", FileTypeMPEG4, &e));
    EXPECT_FALSE(AssetWriter::create(dir + "/x.avi", FileTypeMPEG4, &e));

    // Settings the encoder refuses end at startWriting, leaving no file.
    auto start = std::chrono::steady_clock::now();
    auto w = AssetWriter::create(dir + "/bad.mp4");
    ASSERT_TRUE(w);
    VideoSettings vs;
    vs.width = 0;
    vs.height = 480;
    auto vin = AssetWriterInput::videoInput(vs);
    w->addInput(vin);
    EXPECT_FALSE(w->startWriting());
    EXPECT_EQ(w->status(), AssetWriter::Status::Failed);
    EXPECT_TRUE(w->error());
    EXPECT_FALSE(vin->isReadyForMoreMediaData());
    EXPECT_FALSE(PixelBufferAdaptor(vin).appendPixelBuffer(QImage(16, 16, QImage::Format_RGB32), Time::zero()));
    EXPECT_FALSE(QFile::exists(dir + "/bad.mp4"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));

    // An audio-only container refuses a video input.
    auto m4a = AssetWriter::create(dir + "/a.m4a", FileTypeAppleM4A);
    EXPECT_FALSE(m4a->canAddInput(AssetWriterInput::videoInput(VideoSettings{})));
}

TEST(GifImage, FramesDelaysAndRates)
{
    GifImage g = GifImage::load(gif10());
    ASSERT_TRUE(g.isValid());
    EXPECT_EQ(g.frameCount(), 10);
    EXPECT_EQ(g.size(), QSize(64, 48));
    for (double d : g.delays())
        EXPECT_NEAR(d, 0.1, 1e-9);
    EXPECT_NEAR(g.frameRate(), 10, 1e-6);
    EXPECT_EQ(g.frameIndexAt(0.35), 3);
    EXPECT_EQ(g.frameIndexAt(1.05), 0);   // loops

    // 0.02 s stands; 0.01 s is stretched to 0.1 s.
    for (auto [path, delay] : {std::pair{gifFast(), 0.02}, std::pair{gifBlink(), 0.1}}) {
        SCOPED_TRACE(path.toStdString());
        GifImage fast = GifImage::load(path);
        ASSERT_GT(fast.frameCount(), 1);
        for (double d : fast.delays())
            EXPECT_NEAR(d, delay, 1e-9);
        EXPECT_NEAR(fast.frameRate(), 1 / delay, 1e-6);
    }

    GifImage slow = GifImage::load(gifSlow());
    ASSERT_GT(slow.frameCount(), 1);
    EXPECT_NEAR(slow.delay(0), 2.0, 1e-9);
    EXPECT_EQ(slow.frameRate(), 1.0);   // 0.5 frames a second is clamped to 1

    EXPECT_FALSE(GifImage::fromData("not a gif").isValid());
}

TEST(Composition, InsertSplitsShiftsRemovesAndLeavesGaps)
{
    auto red = Asset::open(colourClip("red", 3));
    auto blue = Asset::open(colourClip("blue", 2));
    auto comp = Composition::create();
    CompositionTrack* v = comp->addTrack(MediaType::Video);
    ASSERT_TRUE(v);
    EXPECT_FALSE(comp->addTrack(MediaType::Audio, v->trackID()));   // the id is taken
    AssetTrack r = red->firstTrack(MediaType::Video), b = blue->firstTrack(MediaType::Video);
    ASSERT_TRUE(v->insertTimeRange(TimeRange(Time(0, 1), Time(3, 1)), r, Time(0, 1)));
    // Blue 0-1 s into the middle of red: red 0-1, blue, red 1-3.
    ASSERT_TRUE(v->insertTimeRange(TimeRange(Time(0, 1), Time(1, 1)), b, Time(1, 1)));
    // Past the end: a gap from 4 to 5 s.
    ASSERT_TRUE(v->insertTimeRange(TimeRange(Time(1, 1), Time(1, 1)), b, Time(5, 1)));
    struct Seg {
        bool empty;
        double srcStart, tgtStart, dur;
    } expected[] = {{false, 0, 0, 1}, {false, 0, 1, 1}, {false, 1, 2, 2}, {true, 4, 4, 1}, {false, 1, 5, 1}};
    auto& segs = v->segments();
    ASSERT_EQ(segs.size(), std::size(expected));
    for (size_t i = 0; i < segs.size(); ++i) {
        EXPECT_EQ(segs[i].empty, expected[i].empty) << i;
        if (!segs[i].empty)
            EXPECT_DOUBLE_EQ(segs[i].sourceRange.start().seconds(), expected[i].srcStart) << i;
        EXPECT_DOUBLE_EQ(segs[i].targetRange.start().seconds(), expected[i].tgtStart) << i;
        EXPECT_DOUBLE_EQ(segs[i].targetRange.duration().seconds(), expected[i].dur) << i;
    }
    EXPECT_EQ(comp->duration(), Time(6, 1));
    EXPECT_EQ(v->segmentForTime(Time(3, 2))->source.asset().get(), blue.get());
    // Removing 1.5-4.5 s closes the hole.
    v->removeTimeRange(TimeRange(Time(3, 2), Time(3, 1)));
    EXPECT_EQ(comp->duration(), Time(3, 1));
    EXPECT_EQ(v->segmentForTime(Time(1, 1))->source.asset().get(), blue.get());
    EXPECT_TRUE(v->segmentForTime(Time(7, 4))->empty);
    // Wrong kind and broken ranges are refused.
    fnd::ErrorRef e;
    EXPECT_FALSE(v->insertTimeRange(TimeRange(Time(0, 1), Time(1, 1)), red->firstTrack(MediaType::Audio), Time(0, 1), &e));
    EXPECT_TRUE(e);
    EXPECT_FALSE(v->insertTimeRange(TimeRange(Time(2, 1), Time(-1, 1)), r, Time(0, 1)));
    // A copy is independent of its original.
    Composition snapshot = *comp;
    v->removeTimeRange(TimeRange(Time(0, 1), Time(1, 1)));
    EXPECT_EQ(snapshot.duration(), Time(3, 1));
}

TEST(AssetWriter, DisplayMatrixRoundTrip)
{
    // A phone's portrait clip: a quarter turn clockwise, moved back into view.
    QString path = makeTempDir() + "/portrait.mp4";
    auto w = AssetWriter::create(path);
    VideoSettings vs;
    vs.width = 64;
    vs.height = 48;
    auto vin = AssetWriterInput::videoInput(vs);
    vin->setTransform(AffineTransform(0, 1, -1, 0, 48, 0));
    w->addInput(vin);
    PixelBufferAdaptor adaptor(vin);
    ASSERT_TRUE(w->startWriting());
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(adaptor.appendPixelBuffer(adaptor.pixelBuffer(), Time(i, 10)));
    ASSERT_TRUE(w->finishWritingAndWait());
    EXPECT_NEAR(probeRotation(path), -90, 0.01);
    auto a = Asset::open(path);
    EXPECT_EQ(a->firstTrack(MediaType::Video).preferredTransform(), AffineTransform(0, 1, -1, 0, 48, 0));
    ImageGenerator gen(a);
    gen.setAppliesPreferredTrackTransform(true);
    EXPECT_EQ(gen.copyImage(Time::zero()).size(), QSize(48, 64));
}

// Precise timing of containers without an exact header takes each stream's end from the
// file's last packets (an AVI's from its index) rather than reading the file whole; the
// lengths are those a full reading of the packets gives.
TEST(Asset, PreciseTimingReadsTheEndOnly)
{
    struct Case {
        const char* ext;
        QStringList codecs;
    };
    const Case cases[] = {
        {"ts", {"-c:v", "libx264", "-preset", "ultrafast", "-qp", "0", "-c:a", "aac"}},
        {"mpg", {"-c:v", "mpeg2video", "-q:v", "1", "-g", "1", "-c:a", "mp2"}},
        {"flv", {"-c:v", "libx264", "-preset", "ultrafast", "-qp", "0", "-c:a", "aac"}},
        {"avi", {"-c:v", "mpeg4", "-q:v", "1", "-g", "1", "-c:a", "libmp3lame"}},
    };
    const QString dir = makeTempDir();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ext);
        const QString path = dir + "/long." + c.ext;
        // The sound stops 3 s before the picture, so its end is not in the last packets.
        ASSERT_TRUE(ffmpeg(QStringList{"-f", "lavfi", "-i", "testsrc=s=64x36:r=25:d=200", "-f", "lavfi", "-i",
                                       "sine=d=197:sample_rate=8000"}
                           + c.codecs + QStringList{"-b:a", "32k", path})
                        .ok());
        const qint64 size = QFileInfo(path).size();
        ASSERT_GT(size, 3 << 20) << "the fixture must be larger than what the end's reading takes";

        AssetOptions options;
        options.preferPreciseDurationAndTiming = true;
        const qint64 before = bytesReadByProcess();
        const AssetRef asset = Asset::open(path, options);
        const qint64 read = bytesReadByProcess() - before;
        ASSERT_TRUE(asset->isReadable());
        EXPECT_LT(read, size / 2) << "read " << read << " of " << size;

        const std::map<int, double> lengths = streamLengthsByPackets(path);
        ASSERT_EQ(lengths.size(), 2u);
        ASSERT_EQ(asset->tracks().size(), 2u);
        for (const AssetTrack& t : asset->tracks()) {
            const auto it = lengths.find(t.trackID() - 1);
            ASSERT_NE(it, lengths.end());
            EXPECT_NEAR(t.timeRange().duration().seconds(), it->second, 0.03) << "track " << t.trackID();
        }
    }
}

// Ogg files last as long as ffmpeg decodes them: a chained one (two streams joined, whose
// first link's header tells of 2 s) with all its links, and single Opus and Vorbis streams
// read packet by packet without the samples their last packet drops taken off twice (nor,
// for Vorbis, the first packet's, which decodes to nothing, counted), nor, for a Vorbis
// sound of a few packets, more dropped than its last packet holds.
TEST(Asset, OggLastsWhatItDecodesTo)
{
    const QString dir = makeTempDir();
    const QString single = dir + "/single.opus", vorbis = dir + "/single.ogg";
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "sine=duration=2.3", "-c:a", "libopus", single}).ok());
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "sine=duration=2.3", "-c:a", "libvorbis", vorbis}).ok());
    const QString click = oggChain(dir + "/click.ogg", {{"libvorbis", 44100, 2, 0.01, 0.1}}).path;
    struct Case {
        QString path;
        bool precise;
    };
    const QString chained = chainedOpus(dir + "/chained.opus");
    for (const Case& c : {Case{chained, false}, Case{chained, true}, Case{single, true}, Case{vorbis, true}, Case{click, true}}) {
        SCOPED_TRACE((QFileInfo(c.path).fileName() + (c.precise ? " precise" : "")).toStdString());
        const double decoded = ffmpegDecodedSeconds(c.path);
        ASSERT_GT(decoded, 0);
        AssetOptions options;
        options.preferPreciseDurationAndTiming = c.precise;
        const AssetRef asset = Asset::open(c.path, options);
        ASSERT_TRUE(asset->isReadable());
        EXPECT_NEAR(asset->duration().seconds(), decoded, 0.001);
        EXPECT_NEAR(asset->firstTrack(MediaType::Audio).timeRange().duration().seconds(), decoded, 0.001);
    }
}

// Chained Ogg files made by joining separate encodes: links that change the rate, the
// channels, both or the codec, a last link cut off, links of one packet. Each lasts what
// its links hold (ffmpeg's decode of each link's bytes on their own) and reads every link
// whole and in order, converted to one output format.
TEST(Asset, ChainedOggLastsWhatItsLinksHoldAndReadsThemInOrder)
{
    struct Case {
        const char* name;
        std::vector<OggLink> links;
        double keepOfLast = 1;
    };
    const Case cases[] = {
        {"rate", {{"libvorbis", 44100, 2, 1.5, 0.03}, {"libvorbis", 22050, 2, 1.5, 0.3}}},
        {"channels", {{"libvorbis", 44100, 2, 1.5, 0.03}, {"libvorbis", 44100, 1, 1.5, 0.3}}},
        {"rate and channels", {{"libvorbis", 44100, 2, 1, 0.03}, {"libvorbis", 22050, 1, 1, 0.3}}},
        {"three links",
         {{"libvorbis", 44100, 2, 2, 0.03}, {"libvorbis", 22050, 1, 2, 0.3}, {"libvorbis", 48000, 2, 2, 0.1}}},
        {"codec", {{"libvorbis", 44100, 2, 1, 0.03}, {"libopus", 48000, 1, 1, 0.3}}},
        {"cut last link", {{"libvorbis", 44100, 2, 2, 0.03}, {"libvorbis", 44100, 2, 2, 0.3}}, 0.75},
        {"one-packet links", {{"libopus", 48000, 1, 0.01, 0.1}, {"libopus", 48000, 1, 0.01, 0.1}, {"libopus", 48000, 1, 1, 0.3}}},
        {"a thousand one-packet links", std::vector<OggLink>(1000, OggLink{"libopus", 48000, 1, 0.01, 0.1})},
        {"a first link of a few packets", {{"libvorbis", 44100, 2, 0.01, 0.1}, {"libvorbis", 22050, 1, 1.5, 0.3}}},
        {"serial number of the link before",
         {{"libvorbis", 44100, 2, 1.5, 0.03}, {"libvorbis", 22050, 1, 1.5, 0.3, 1, true}, {"libvorbis", 44100, 2, 1, 0.1, 1, true}}},
        {"a link cut off inside its sound, then another",
         {{"libvorbis", 44100, 2, 3, 0.03, 0.5}, {"libvorbis", 22050, 1, 1.5, 0.3}}},
    };
    const QString dir = makeTempDir();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const OggChain chain = oggChain(dir + "/" + c.name + ".ogg", c.links, c.keepOfLast);
        ASSERT_GT(chain.total(), 0.5);
        for (bool precise : {false, true}) {
            AssetOptions options;
            options.preferPreciseDurationAndTiming = precise;
            const AssetRef asset = Asset::open(chain.path, options);
            ASSERT_TRUE(asset->isReadable());
            EXPECT_NEAR(asset->duration().seconds(), chain.total(), 0.001) << (precise ? "precise" : "");
        }
        const AssetRef asset = Asset::open(chain.path);
        auto reader = AssetReader::create(asset);
        ASSERT_TRUE(reader);
        auto* out = reader->addOutput(asset->firstTrack(MediaType::Audio), {ReaderOutputSettings::Kind::Audio, {}, true, 44100, 2});
        ASSERT_TRUE(reader->startReading());
        std::vector<float> left;
        int64_t firstSample = -1;
        while (auto b = out->copyNextSampleBuffer()) {
            if (firstSample < 0)
                firstSample = b->presentationTime.convertScale(44100).value();
            for (int i = 0; i < b->frameCount; ++i)
                left.push_back(b->floatData()[2 * i]);
        }
        ASSERT_EQ(reader->status(), AssetReader::Status::Completed);
        EXPECT_NEAR(double(left.size()) / 44100, chain.total(), 0.001);
        for (size_t k = 0; k < c.links.size(); ++k) {
            const auto [from, to] = chain.span(k);
            if (to - from < 0.3)
                continue;
            const auto a = size_t(std::max<int64_t>(0, int64_t((from + 0.1) * 44100) - firstSample));
            const auto b = std::min(left.size(), size_t(int64_t((to - 0.1) * 44100) - firstSample));
            ASSERT_LT(a, b) << "link " << k;
            double sum = 0;
            for (size_t i = a; i < b; ++i)
                sum += double(left[i]) * left[i];
            // A mono link is spread over both sides, each a little quieter.
            const double level = std::sqrt(2 * sum / double(b - a));
            EXPECT_GT(level, c.links[k].amplitude * 0.6) << "link " << k;
            EXPECT_LT(level, c.links[k].amplitude * 1.4) << "link " << k;
        }
    }
}

// Chained Ogg files torn in one page keep every page that is whole. A page whose header
// claims the largest size a page has (its checksum then wrong), running into the next link
// or past the file's end, is passed over as ffmpeg passes it over: the pages of its link
// before and after it are read, and so is the next link. A link whose first page was
// written twice is read as well, and so is the rest of a link after a run of zeros between
// its pages or torn by one. Each gives the sound ffmpeg decodes of the file without the damage, each
// link's where it belongs; the second a torn page held stays on the timeline, as a gap.
TEST(Asset, ADamagedChainKeepsEveryWholePage)
{
    const OggLink soft{"libopus", 48000, 1, 3, 0.03}, longLoud{"libopus", 48000, 1, 7, 0.3},
        loud{"libopus", 48000, 1, 2, 0.3}, vorbisSoft{"libvorbis", 44100, 1, 2, 0.03},
        vorbisLoud{"libvorbis", 44100, 1, 2, 0.3};
    struct Case {
        const char* name;
        std::vector<OggLink> links;
        int link, page;   // the damaged page (the first two pages of an Opus link are its headers)
        OggDamage damage;
    };
    const Case cases[] = {
        {"the first link's second second runs into the next link", {soft, longLoud}, 0, 3, OggDamage::ClaimsTheLargestSize},
        {"the first link's second second runs past the file's end", {soft, loud}, 0, 3, OggDamage::ClaimsTheLargestSize},
        {"the second link's first page written twice", {vorbisSoft, vorbisLoud}, 1, 0, OggDamage::WrittenTwice},
        {"zeros before the first link's second second", {soft, loud}, 0, 3, OggDamage::ZerosBefore},
        {"zeros tearing the first link's second second", {soft, loud}, 0, 3, OggDamage::ZerosInside},
    };
    const QString dir = makeTempDir();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const OggChain chain = oggChain(dir + "/" + c.name + ".ogg", c.links);
        const QString damaged = damagedOgg(chain.path, dir + "/" + c.name + " damaged.ogg", c.link, c.page, c.damage);
        const QString whole = c.damage == OggDamage::WrittenTwice || c.damage == OggDamage::ZerosBefore
            ? chain.path
            : damagedOgg(chain.path, dir + "/" + c.name + " whole.ogg", c.link, c.page, OggDamage::LeftOut);
        const double expected = ffmpegDecodedSeconds(whole);
        ASSERT_GT(expected, chain.seconds.back() + 0.5);
        AssetOptions options;
        options.preferPreciseDurationAndTiming = true;
        const AssetRef asset = Asset::open(damaged, options);
        ASSERT_TRUE(asset->isReadable());
        EXPECT_GT(asset->duration().seconds(), expected - 0.03);
        const bool torn = c.damage == OggDamage::ClaimsTheLargestSize || c.damage == OggDamage::ZerosInside;
        EXPECT_LT(asset->duration().seconds(), expected + (torn ? 1.05 : 0.03));
        auto reader = AssetReader::create(asset);
        ASSERT_TRUE(reader);
        auto* out = reader->addOutput(asset->firstTrack(MediaType::Audio), {ReaderOutputSettings::Kind::Audio, {}, true, 44100, 1});
        ASSERT_TRUE(reader->startReading());
        std::vector<float> sound;
        while (auto b = out->copyNextSampleBuffer())
            sound.insert(sound.end(), b->floatData(), b->floatData() + b->frameCount);
        ASSERT_EQ(reader->status(), AssetReader::Status::Completed);
        EXPECT_NEAR(double(sound.size()) / 44100, expected, 0.03);
        // The first link's first second, and the last link's sound at the end.
        auto level = [&](double from, double to) {
            double sum = 0;
            const auto a = size_t(from * 44100), b = std::min(sound.size(), size_t(to * 44100));
            for (size_t i = a; i < b; ++i)
                sum += double(sound[i]) * sound[i];
            return b > a ? std::sqrt(2 * sum / double(b - a)) : -1.0;
        };
        EXPECT_NEAR(level(0.1, 0.8), c.links.front().amplitude, c.links.front().amplitude * 0.4);
        const double end = double(sound.size()) / 44100;
        EXPECT_NEAR(level(end - 1.5, end - 0.2), c.links.back().amplitude, c.links.back().amplitude * 0.4);
    }
}

// A video track whose index lists no sample holds nothing: it is known from the index,
// not by decoding the file in search of a picture. A fragmented file, whose samples the
// index learns from its fragments, keeps its tracks.
TEST(Asset, ATrackWhoseIndexListsNoSampleIsNoTrack)
{
    const QString dir = makeTempDir();
    const QString empty = mp4WithEmptyVideoTrack(dir + "/empty.mp4", 3);
    const QJsonArray streams = QJsonDocument::fromJson(run("ffprobe", {"-v", "error", "-count_packets", "-show_streams",
                                                                       "-of", "json", empty}).out)["streams"].toArray();
    ASSERT_EQ(streams.size(), 2);
    for (const auto& s : streams)
        if (s.toObject()["codec_type"] == "video")
            ASSERT_EQ(s.toObject()["nb_read_packets"].toString("0"), "0");

    const AssetRef asset = Asset::open(empty);
    ASSERT_TRUE(asset->isReadable());
    EXPECT_TRUE(asset->tracks(MediaType::Video).empty());
    ASSERT_EQ(asset->tracks(MediaType::Audio).size(), 1u);
    EXPECT_NEAR(asset->duration().seconds(), 3.0, 0.05);

    const QString fragmented = dir + "/fragmented.mp4";
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "color=s=64x48:d=2", "-f", "lavfi", "-i", "sine=duration=2", "-c:v", "libx264",
                        "-preset", "ultrafast", "-c:a", "aac", "-movflags", "frag_keyframe+empty_moov", fragmented})
                    .ok());
    const AssetRef whole = Asset::open(fragmented);
    ASSERT_TRUE(whole->isReadable());
    EXPECT_EQ(whole->tracks(MediaType::Video).size(), 1u);
    EXPECT_EQ(whole->tracks(MediaType::Audio).size(), 1u);
}

// A named pipe under a media file's name is refused at once, with the reason, rather than
// waiting for a writer that never comes; a link to a real file opens as that file.
TEST(Asset, APipeNamedLikeMediaIsRefusedAtOnce)
{
    const QString dir = makeTempDir();
    std::future<AssetRef> opening;   // outlives the pipe, which lets a waiting reader go
    NamedPipe pipe(dir + "/x.m4a");
    ASSERT_TRUE(pipe.ok());
    opening = std::async(std::launch::async, [&]() -> AssetRef { return Asset::open(pipe.path()); });
    ASSERT_TRUE(runUntil([&] { return opening.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                         std::chrono::seconds(30)));
    const AssetRef asset = opening.get();
    EXPECT_FALSE(asset->isReadable());
    ASSERT_TRUE(asset->error());
    EXPECT_TRUE(asset->error()->description.contains("not a regular file")) << asset->error()->description.toStdString();

    ASSERT_TRUE(QFile::link(toneSteps(), dir + "/link.m4a"));
    EXPECT_TRUE(Asset::open(dir + "/link.m4a")->isReadable());
}

// An opening that waits on the network ends when the job that made it is cancelled,
// instead of holding its worker until the network gives up.
TEST(Asset, CancellingTheJobEndsAnOpeningThatWaits)
{
    QTcpServer server;   // takes the connection and never answers
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    std::atomic<int> code{0};
    auto job = fnd::Job::create("files", [&](fnd::JobContext&) -> fnd::ErrorRef {
        const AssetRef asset = Asset::open(QString("http://127.0.0.1:%1/song.m4a").arg(server.serverPort()));
        code = asset->error() ? asset->error()->code : 1;
        return asset->error();
    });
    job->start();
    ASSERT_TRUE(runUntil([&] { return server.hasPendingConnections(); }));
    std::unique_ptr<QTcpSocket> held(server.nextPendingConnection());
    job->cancel();
    ASSERT_TRUE(runUntil([&] { return job->isFinished(); }, std::chrono::seconds(60)));
    EXPECT_EQ(code.load(), ErrorOperationCancelled);
}
