#include "platform/foundation/Queues.h"
#include "platform/media/Asset.h"
#include "platform/media/AssetWriter.h"
#include "shell/Utils.h"
#include "tests/support/MediaDecode.h"
#include "tests/support/TestSupport.h"
#include "video-maker/MovieMaker.h"
#include "video-maker/ScreenMovieMaker.h"
#include "video-maker/ScreenVideoMaker.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>

#include <future>
#include <thread>

using namespace testsupport;

namespace {

const media::Time kQuarter(250000, 1000000);

QImage solid(QSize size, QColor color)
{
    QImage img(size, QImage::Format_ARGB32_Premultiplied);
    img.fill(color);
    return img;
}

// Presentation times of the video frames as ffprobe decodes them.
std::vector<double> frameTimes(const QString& path)
{
    std::vector<double> times;
    auto r = run("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "frame=pts_time",
                             "-of", "csv=p=0", path});
    for (const QByteArray& line : r.out.split('\n')) {
        const QByteArray field = line.split(',').value(0).trimmed();   // side data may follow
        if (!field.isEmpty())
            times.push_back(field.toDouble());
    }
    return times;
}

QJsonObject videoStream(const QString& path)
{
    const QJsonObject o = QJsonDocument::fromJson(ffprobeJson(path)).object();
    for (const auto& s : o.value("streams").toArray())
        if (s.toObject().value("codec_type").toString() == "video")
            return s.toObject();
    return {};
}

// Frames as ffmpeg decodes them, with the times ffprobe reports.
std::vector<std::pair<double, QImage>> decodedFrames(const QString& path)
{
    std::vector<std::pair<double, QImage>> frames;
    const std::vector<double> times = frameTimes(path);
    const std::vector<QImage> images = ffmpegVideoFrames(path);
    if (times.size() != images.size())
        return frames;
    for (size_t i = 0; i < images.size(); ++i)
        frames.emplace_back(times[i], images[i]);
    return frames;
}

bool near(QColor a, QColor b, int tolerance = 24)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

// Runs finishAddingImage and waits for its completion on the main queue.
template <class Maker>
std::pair<bool, fnd::ErrorRef> finish(Maker& maker)
{
    bool done = false, onMain = false;
    fnd::ErrorRef error;
    maker.finishAddingImage([&](fnd::ErrorRef e) {
        done = true;
        onMain = fnd::isMainThread();
        error = e;
    });
    EXPECT_TRUE(runUntil([&] { return done; }, std::chrono::seconds(60)));
    EXPECT_TRUE(onMain);
    return {done, error};
}

} // namespace

TEST(MovieWriters, SettingsAreH264WithTruncatedSize)
{
    const QVariantMap s = ScreenMovieMaker::videoSettingsWithCodec_withWidth_andHeight("jpeg", 320.9, 480.2);
    EXPECT_EQ(s.value(StampedMovieMaker::AVVideoCodecKey).toString(), "avc1");
    EXPECT_EQ(s.value(StampedMovieMaker::AVVideoWidthKey).toInt(), 320);
    EXPECT_EQ(s.value(StampedMovieMaker::AVVideoHeightKey).toInt(), 480);
    EXPECT_EQ(s.value(StampedMovieMaker::AVVideoScalingModeKey).toString(), "AVVideoScalingModeResizeAspectFill");
    EXPECT_EQ(ScreenVideoMaker::videoSettingsWithCodec_withWidth_andHeight("avc1", 320.9, 480.2), s);
}

// Three images of a quarter second each: the slideshow stamps them at the start of their
// slots, the page recording at the end.
TEST(MovieWriters, StampingPolicies)
{
    const QString dir = makeTempDir();
    const QSize size(160, 96);
    const QVariantMap settings = ScreenMovieMaker::videoSettingsWithCodec_withWidth_andHeight("", 160, 96);
    const QColor colors[] = {Qt::red, Qt::green, Qt::blue};

    auto slideshow = ScreenVideoMaker::initWithSettings_andFilePath(settings, dir + "/slides.mp4");
    auto recording = ScreenMovieMaker::initWithSettings_andFilePath(settings, dir + "/page.mp4");
    for (StampedMovieMaker* m : {static_cast<StampedMovieMaker*>(slideshow.get()), static_cast<StampedMovieMaker*>(recording.get())}) {
        ASSERT_TRUE(m->startAddingImage());
        for (const QColor& c : colors)
            ASSERT_TRUE(m->addImage_duration(solid(size, c), kQuarter));
        EXPECT_EQ(m->frameTime(), media::Time(750000, 1000000));
    }
    EXPECT_FALSE(finish(*slideshow).second);
    EXPECT_FALSE(finish(*recording).second);
    EXPECT_EQ(slideshow->assetWriter(), nullptr);   // dropped once complete

    struct Case {
        QString path;
        std::vector<double> times;
    } cases[] = {{dir + "/slides.mp4", {0.0, 0.25, 0.5}}, {dir + "/page.mp4", {0.25, 0.5, 0.75}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const QJsonObject v = videoStream(c.path);
        EXPECT_EQ(v.value("codec_name").toString(), "h264");
        EXPECT_EQ(v.value("width").toInt(), 160);
        EXPECT_EQ(v.value("height").toInt(), 96);
        const auto times = frameTimes(c.path);
        ASSERT_EQ(times.size(), 3u);
        for (size_t i = 0; i < 3; ++i)
            EXPECT_NEAR(times[i], c.times[i], 0.002);
        const auto frames = decodedFrames(c.path);
        ASSERT_EQ(frames.size(), 3u);
        for (size_t i = 0; i < 3; ++i)
            EXPECT_TRUE(near(frames[i].second.pixelColor(80, 48), colors[i])) << i;
    }
    // Each slide stands for its own quarter second; the last recorded frame for as long as
    // the one before it.
    EXPECT_NEAR(probeDuration(dir + "/slides.mp4"), 0.75, 0.03);
    EXPECT_NEAR(probeDuration(dir + "/page.mp4"), 1.0, 0.03);
}

// An image that gives no frame is skipped and the next image takes its slot.
TEST(MovieWriters, SkippedImageKeepsTheRunningTime)
{
    const QString dir = makeTempDir();
    auto m = ScreenVideoMaker::initWithSettings_andFilePath(
        ScreenVideoMaker::videoSettingsWithCodec_withWidth_andHeight("", 64, 64), dir + "/s.mp4");
    ASSERT_TRUE(m->startAddingImage());
    EXPECT_TRUE(m->addImage_duration(solid({64, 64}, Qt::red), kQuarter));
    EXPECT_TRUE(m->addImage_duration(QImage(), kQuarter));
    EXPECT_EQ(m->frameTime(), kQuarter);
    EXPECT_TRUE(m->addImage_duration(solid({64, 64}, Qt::blue), kQuarter));
    EXPECT_FALSE(finish(*m).second);
    const auto times = frameTimes(dir + "/s.mp4");
    ASSERT_EQ(times.size(), 2u);
    EXPECT_NEAR(times[1], 0.25, 0.002);
}

// Images are drawn unscaled from the lower-left corner: a larger one shows its lower-left
// part, a smaller one leaves black (never leftover memory) above and to the right.
TEST(MovieWriters, FramesFromImagesOfOtherSizes)
{
    const QString dir = makeTempDir();
    auto m = ScreenMovieMaker::initWithSettings_andFilePath(
        ScreenMovieMaker::videoSettingsWithCodec_withWidth_andHeight("", 64, 48), dir + "/f.mp4");

    QImage big(128, 96, QImage::Format_RGB32);
    {
        QPainter p(&big);
        p.fillRect(0, 0, 64, 48, Qt::red);       // top left
        p.fillRect(64, 0, 64, 48, Qt::green);    // top right
        p.fillRect(0, 48, 64, 48, Qt::blue);     // bottom left
        p.fillRect(64, 48, 64, 48, Qt::white);   // bottom right
    }
    QImage exact = solid({64, 48}, Qt::yellow);
    QImage small = solid({16, 8}, Qt::magenta);
    QImage translucent(64, 48, QImage::Format_ARGB32);
    translucent.fill(QColor(255, 255, 255, 0));

    const QImage fBig = m->newPixelBufferFromCGImage(big);
    ASSERT_EQ(fBig.size(), QSize(64, 48));
    EXPECT_EQ(fBig.pixelColor(0, 0).rgb(), QColor(Qt::blue).rgb());
    EXPECT_EQ(fBig.pixelColor(63, 47).rgb(), QColor(Qt::blue).rgb());
    EXPECT_EQ(m->newPixelBufferFromCGImage(exact).pixelColor(10, 10).rgb(), QColor(Qt::yellow).rgb());
    const QImage fSmall = m->newPixelBufferFromCGImage(small);
    EXPECT_EQ(fSmall.pixelColor(0, 47).rgb(), QColor(Qt::magenta).rgb());
    EXPECT_EQ(fSmall.pixelColor(15, 40).rgb(), QColor(Qt::magenta).rgb());
    EXPECT_EQ(fSmall.pixelColor(16, 47).rgb(), QColor(Qt::black).rgb());
    EXPECT_EQ(fSmall.pixelColor(0, 39).rgb(), QColor(Qt::black).rgb());
    EXPECT_EQ(m->newPixelBufferFromCGImage(translucent).pixelColor(5, 5).rgb(), QColor(Qt::black).rgb());
    EXPECT_TRUE(m->newPixelBufferFromCGImage(QImage()).isNull());

    // The same through the encoder.
    ASSERT_TRUE(m->startAddingImage());
    for (const QImage& img : {big, small})
        ASSERT_TRUE(m->addImage_duration(img, kQuarter));
    EXPECT_FALSE(finish(*m).second);
    const auto frames = decodedFrames(dir + "/f.mp4");
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_TRUE(near(frames[0].second.pixelColor(32, 24), Qt::blue));
    EXPECT_TRUE(near(frames[1].second.pixelColor(4, 44), Qt::magenta));
    EXPECT_TRUE(near(frames[1].second.pixelColor(48, 10), Qt::black));
}

// A file that cannot be created, or settings the encoder refuses, end every wait: images
// are refused at once and the completion says why. An existing file is left alone.
TEST(MovieWriters, FailuresAreReportedNotWaitedOn)
{
    const QString dir = makeTempDir();
    const QString taken = writeFile(dir + "/taken.mp4", "the user's file");
    struct Case {
        QString name;
        QString path;
        QSize size;
    } cases[] = {
        {"existing file", taken, {64, 64}},
        {"missing folder", dir + "/no/such/folder/x.mp4", {64, 64}},
        {"empty frame", dir + "/empty.mp4", {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        for (int kind = 0; kind < 2; ++kind) {
            const QVariantMap s = StampedMovieMaker::videoSettingsWithCodec_withWidth_andHeight("", c.size.width(), c.size.height());
            std::unique_ptr<StampedMovieMaker> m;
            if (kind == 0)
                m = ScreenMovieMaker::initWithSettings_andFilePath(s, c.path);
            else
                m = ScreenVideoMaker::initWithSettings_andFilePath(s, c.path);
            EXPECT_FALSE(m->startAddingImage());
            EXPECT_FALSE(m->addImage_duration(solid({64, 64}, Qt::red), kQuarter));
            auto [done, error] = finish(*m);
            EXPECT_TRUE(done);
            EXPECT_TRUE(error);
        }
    }
    EXPECT_EQ(readFile(taken), "the user's file");
    EXPECT_FALSE(QFileInfo::exists(dir + "/empty.mp4"));
}

// A frame the encoder refuses (here: the file was cancelled under the writer) fails the
// writer: later images are refused at once and the completion carries the error.
TEST(MovieWriters, RefusedFrameEndsTheWriting)
{
    const QString dir = makeTempDir();
    auto m = ScreenMovieMaker::initWithSettings_andFilePath(
        ScreenMovieMaker::videoSettingsWithCodec_withWidth_andHeight("", 64, 64), dir + "/x.mp4");
    ASSERT_TRUE(m->startAddingImage());
    ASSERT_TRUE(m->addImage_duration(solid({64, 64}, Qt::red), kQuarter));
    ASSERT_TRUE(runUntil([&] { return m->backlog() == 0; }));
    m->assetWriter()->cancelWriting();
    bool refused = false;
    for (int i = 0; i < 50 && !refused; ++i) {
        refused = !m->addImage_duration(solid({64, 64}, Qt::blue), kQuarter);
        if (!refused)
            runUntil([&] { return m->backlog() == 0; });
    }
    EXPECT_TRUE(refused);
    EXPECT_TRUE(m->error());
    auto [done, error] = finish(*m);
    EXPECT_TRUE(done);
    EXPECT_TRUE(error);
    EXPECT_FALSE(QFileInfo::exists(dir + "/x.mp4"));
}

// The page recording hands frames to an encoder thread through a short queue: adding never
// waits on a timer, the backlog stays bounded and every frame reaches the file at the end
// of its slot, the slots being as uneven as a timer's ticks.
TEST(MovieWriters, PageRecordingQueuesFramesToTheEncoder)
{
    const QString dir = makeTempDir();
    auto m = ScreenMovieMaker::initWithSettings_andFilePath(
        ScreenMovieMaker::videoSettingsWithCodec_withWidth_andHeight("", 640, 368), dir + "/rec.mp4");
    ASSERT_TRUE(m->startAddingImage());
    size_t maxBacklog = 0;
    std::vector<double> expected;
    int64_t micros = 0;
    for (int i = 0; i < 96; ++i) {
        QImage frame = solid({640, 368}, QColor::fromHsv((i * 7) % 360, 200, 200));
        const int64_t d = 28000 + (i * 7919) % 7000;
        micros += d;
        expected.push_back(micros / 1e6);
        ASSERT_TRUE(m->addImage_duration(frame, media::Time(d, 1000000)));
        maxBacklog = std::max(maxBacklog, m->backlog());
    }
    EXPECT_LE(maxBacklog, 8u);
    EXPECT_FALSE(finish(*m).second);
    const auto times = frameTimes(dir + "/rec.mp4");
    ASSERT_EQ(times.size(), expected.size());
    for (size_t i = 0; i < times.size(); ++i)
        ASSERT_NEAR(times[i], expected[i], 0.002) << i;
}

// A maker dropped without finishing stops its encoder and leaves no partial file.
TEST(MovieWriters, DroppedMakerLeavesNoFile)
{
    const QString dir = makeTempDir();
    {
        auto m = ScreenMovieMaker::initWithSettings_andFilePath(
            ScreenMovieMaker::videoSettingsWithCodec_withWidth_andHeight("", 64, 64), dir + "/gone.mp4");
        ASSERT_TRUE(m->startAddingImage());
        for (int i = 0; i < 10; ++i)
            m->addImage_duration(solid({64, 64}, Qt::red), kQuarter);
    }
    EXPECT_FALSE(QFileInfo::exists(dir + "/gone.mp4"));
}

namespace {

struct MovieResult {
    QUrl url;
    fnd::ErrorRef error;
    bool onMain = true;
};

MovieResult makeMovie(MovieMaker& maker, const QVariantList& items, const MovieMaker::Extractor& extractor)
{
    auto promise = std::make_shared<std::promise<MovieResult>>();
    maker.createMovieFromSource_extractor_withCompletion(items, extractor,
                                                         [promise](const QUrl& url, fnd::ErrorRef error) {
                                                             promise->set_value({url, error, fnd::isMainThread()});
                                                         });
    auto f = promise->get_future();
    if (f.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
        return {QUrl(), fnd::makeError("test", 1, "timed out"), true};
    return f.get();
}

} // namespace

// Frames at k / rate, the movie n / rate long, skipped items keeping their slot; written
// as a QuickTime movie among our caches, never over Documents/export.mov.
TEST(MovieWriters, MovieMakerSpacesFramesEvenly)
{
    const QString userFile = writeFile(Utils::documentPath() + "/export.mov", "the user's own movie");
    auto maker = MovieMaker::initWithSettings_fps(QSizeF(96.9, 64.2), 30.0f);
    EXPECT_EQ(maker->frameTime(), media::Time(1, 30));
    EXPECT_EQ(maker->fileURL().toLocalFile(), Utils::videoCachePath() + "/export.mov");

    const QVariantList items{QColor(Qt::red), QColor(), QColor(Qt::blue), QColor(Qt::green)};
    const MovieResult r = makeMovie(*maker, items, [](const QVariant& v) {
        const QColor c = v.value<QColor>();
        return c.isValid() ? solid({96, 64}, c) : QImage();
    });
    ASSERT_FALSE(r.error) << r.error->description.toStdString();
    EXPECT_FALSE(r.onMain);
    const QString path = r.url.toLocalFile();
    EXPECT_EQ(path, Utils::videoCachePath() + "/export.mov");
    const QJsonObject format = QJsonDocument::fromJson(ffprobeJson(path)).object().value("format").toObject();
    EXPECT_EQ(format.value("tags").toObject().value("major_brand").toString().trimmed(), "qt");
    const QJsonObject v = videoStream(path);
    EXPECT_EQ(v.value("width").toInt(), 96);
    EXPECT_EQ(v.value("height").toInt(), 64);
    const auto times = frameTimes(path);
    ASSERT_EQ(times.size(), 3u);
    EXPECT_NEAR(times[0], 0.0, 0.001);
    EXPECT_NEAR(times[1], 2.0 / 30, 0.001);
    EXPECT_NEAR(times[2], 3.0 / 30, 0.001);
    EXPECT_NEAR(probeDuration(path), 4.0 / 30, 0.01);
    EXPECT_EQ(readFile(userFile), "the user's own movie");

    // A second writer replaces our scratch movie.
    auto next = MovieMaker::initWithSettings_fps(QSizeF(96, 64), 29.5f);
    EXPECT_EQ(next->frameTime(), media::Time(1, 29));
    EXPECT_FALSE(QFileInfo::exists(path));
    QList<QImage> images{solid({96, 64}, Qt::red), solid({96, 64}, Qt::blue)};
    auto promise = std::make_shared<std::promise<fnd::ErrorRef>>();
    next->createMovieFromImages_withCompletion(images, [promise](const QUrl&, fnd::ErrorRef e) { promise->set_value(e); });
    EXPECT_FALSE(promise->get_future().get());
    EXPECT_EQ(frameTimes(path).size(), 2u);
}

TEST(MovieWriters, MovieMakerReportsWhatItCannotWrite)
{
    // A rate below one frame a second has no frame time.
    auto slow = MovieMaker::initWithSettings_fps(QSizeF(64, 64), 0.5f);
    const MovieResult r = makeMovie(*slow, {QColor(Qt::red)}, [](const QVariant&) { return solid({64, 64}, Qt::red); });
    EXPECT_TRUE(r.error);

    // An empty list still finishes and calls back with the movie's URL, but a movie of no
    // frames is not a movie: the completion says so and no file is left under the name.
    // A list whose items all give no image is the same.
    for (const QVariantList& items : {QVariantList{}, QVariantList{QColor(), QColor()}}) {
        SCOPED_TRACE(items.size());
        auto empty = MovieMaker::initWithSettings_fps(QSizeF(64, 64), 25.0f);
        const MovieResult e = makeMovie(*empty, items, [](const QVariant&) { return QImage(); });
        EXPECT_EQ(e.url, empty->fileURL());
        ASSERT_TRUE(e.error);
        EXPECT_NE(e.error->description, "timed out");
        EXPECT_FALSE(QFileInfo::exists(empty->fileURL().toLocalFile()));
    }
}
