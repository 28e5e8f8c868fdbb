#include "platform/foundation/Device.h"
#include "platform/foundation/Job.h"
#include "platform/media/Asset.h"
#include "shell/TimeRulerView.h"
#include "tests/support/TestSupport.h"
#include "tests/video-maker/ClipFixtures.h"
#include "video-maker/VideoObject.h"
#include "video-maker/VideoUtils.h"

#include <gtest/gtest.h>

#include <QUrl>

#include <cmath>
#include <thread>

using namespace testsupport;

TEST(VideoObject, StripSampleTimesOnPhoneWidths)
{
    struct Case {
        float width;
        float p, W;
        int n;
        std::vector<int64_t> times;
    };
    const Case cases[] = {
        {375, 37.5f, 450, 8, {0, 2, 3, 5, 6, 8, 9, 11}},
        {320, 32, 384, 7, {0, 2, 4, 6, 7, 9, 11}},
    };
    for (const Case& c : cases) {
        const auto l = VideoObject::stripLayout(12.0f, c.width);
        EXPECT_FLOAT_EQ(l.pointsPerSecond, c.p) << c.width;
        EXPECT_FLOAT_EQ(l.width, c.W) << c.width;
        EXPECT_FLOAT_EQ(l.frameWidth, 70) << c.width;
        EXPECT_EQ(l.frameCount, c.n) << c.width;
        EXPECT_EQ(l.times, c.times) << c.width;
    }
    // A tablet's screen holds ten seconds too: one second is 76.8 points.
    EXPECT_FLOAT_EQ(VideoObject::stripLayout(12.0f, 768).width, std::ceil(76.8f * 12.0f));
}

TEST(VideoObject, DefaultMarksAndInitialisers)
{
    struct Case {
        float d, right, single;
    };
    for (const Case& c : {Case{10.0f, 5.0f, 2.5f}, Case{9.5f, 9.5f, 4.75f}, Case{NAN, 5.0f, 2.5f}}) {
        auto v = VideoObject::initVideoWithURL_duration(QUrl::fromLocalFile("/nowhere/a.mp4"), c.d);
        EXPECT_EQ(v->leftSelect(), 0);
        EXPECT_EQ(v->startSelect(), 0);
        EXPECT_FLOAT_EQ(v->rightSelect(), c.right) << c.d;
        EXPECT_FLOAT_EQ(v->endSelect(), c.right);
        EXPECT_FLOAT_EQ(v->rightX(), c.right);
        EXPECT_FLOAT_EQ(v->endX(), c.right);
        EXPECT_FLOAT_EQ(v->singleSelect(), c.single);
        EXPECT_FLOAT_EQ(v->singleX(), c.single);
        EXPECT_EQ(v->iSelectStyle(), 2);
        EXPECT_EQ(v->offsetX(), 0);
        EXPECT_EQ(v->iTransitionType(), 0);
        EXPECT_TRUE(v->imgVideoThumb().isNull());
        EXPECT_TRUE(v->colorVideo().isValid());
    }
    // A camera take reads its length from the file and keeps a still.
    const QString dir = makeTempDir("vo");
    const QString take = clipfix::solid(dir + "/take.m4v", "green", 96, 96, 3);
    ASSERT_FALSE(take.isEmpty());
    auto cam = VideoObject::initWithVideoUrl(QUrl::fromLocalFile(take));
    EXPECT_NEAR(cam->duration(), 3.0, 0.05);
    EXPECT_EQ(cam->iTransitionType(), 19);
    EXPECT_FALSE(cam->imgVideoThumb().isNull());
    EXPECT_FLOAT_EQ(cam->rightSelect(), cam->duration());
    // Records of one second share the identity text.
    auto a = VideoObject::initVideoWithURL_duration(QUrl(), 1), b = VideoObject::initVideoWithURL_duration(QUrl(), 1);
    if (a->sVideoId() != b->sVideoId())   // a second boundary fell between them
        b = VideoObject::initVideoWithURL_duration(QUrl(), 1), a = VideoObject::initVideoWithURL_duration(QUrl(), 1);
    EXPECT_EQ(a->sVideoId(), b->sVideoId());
}

// The copy takes each mark and each slider position into its own field, even for a
// record whose positions differ from its marks.
TEST(VideoObject, CopyInitialiserKeepsEveryField)
{
    auto src = VideoObject::initVideoWithURL_duration(QUrl::fromLocalFile("/x/clip.mp4"), 8.5f);
    src->setImgVideoThumb(QImage(4, 4, QImage::Format_RGB32));
    src->setITransitionType(7);
    src->setLeftSelect(1.1f), src->setRightSelect(2.2f), src->setStartSelect(3.3f), src->setEndSelect(4.4f);
    src->setSingleSelect(5.5f), src->setLeftX(0.1f), src->setRightX(0.2f), src->setStartX(0.3f);
    src->setEndX(0.4f), src->setSingleX(0.5f), src->setOffsetX(42), src->setISelectStyle(1);
    auto c = VideoObject::initVideoWithVideo(*src);
    EXPECT_EQ(c->sVideoId(), src->sVideoId());
    EXPECT_EQ(c->sVideoAssertUrl(), src->sVideoAssertUrl());
    EXPECT_EQ(c->imgVideoThumb().size(), src->imgVideoThumb().size());
    EXPECT_EQ(c->colorVideo(), src->colorVideo());
    EXPECT_EQ(c->iTransitionType(), 7);
    EXPECT_EQ(c->duration(), 8.5f);
    EXPECT_EQ(c->leftSelect(), 1.1f);
    EXPECT_EQ(c->rightSelect(), 2.2f);
    EXPECT_EQ(c->startSelect(), 3.3f);
    EXPECT_EQ(c->endSelect(), 4.4f);
    EXPECT_EQ(c->singleSelect(), 5.5f);
    EXPECT_EQ(c->leftX(), 0.1f);
    EXPECT_EQ(c->rightX(), 0.2f);
    EXPECT_EQ(c->startX(), 0.3f);
    EXPECT_EQ(c->endX(), 0.4f);
    EXPECT_EQ(c->singleX(), 0.5f);
    EXPECT_EQ(c->offsetX(), 42);
    EXPECT_EQ(c->iSelectStyle(), 1);
}

// A 12 s clip whose grey level grows with time: each visible slot shows the frame of its
// whole second, and the ruler is drawn below; made on a worker thread.
TEST(VideoObject, FilmStripShowsTheSampledSecondsOverARuler)
{
    const QString dir = makeTempDir("strip");
    const QString clip = clipfix::lumaRamp(dir + "/ramp.mp4", 64, 12, 10, 2);
    ASSERT_FALSE(clip.isEmpty());
    fnd::Device::setScreenScale(1);
    auto v = VideoObject::initVideoWithURL_duration(QUrl::fromLocalFile(clip), 12);
    QImage strip;
    int calls = 0;
    std::thread worker([&] {
        v->makeImageVideoThumbWithBlock([&](const QImage& img) {
            strip = img;
            ++calls;
        });
    });
    worker.join();
    EXPECT_EQ(calls, 1);
    ASSERT_EQ(strip.size(), QSize(450, 100));
    const std::vector<int64_t> times{0, 2, 3, 5, 6, 8, 9};
    for (size_t i = 0; i < times.size(); ++i) {
        const QColor c = strip.pixelColor(int(70 * i + 15), 35);
        // Luma 2 per frame at 10 fps, seen through full-range RGB.
        const double want = (std::min(times[i] * 20.0, 235.0) - 16) * 255.0 / 219.0;
        EXPECT_NEAR(c.green(), std::max(0.0, want), 10) << "slot " << i << " second " << times[i];
    }
    int white = 0;
    for (int x = 0; x < strip.width(); ++x)
        for (int y = 70; y < 100; ++y)
            white += strip.pixelColor(x, y).lightness() > 200;
    EXPECT_GT(white, 50);   // ticks and labels
    // Nothing readable: a null image, still handed over once.
    auto missing = VideoObject::initVideoWithURL_duration(QUrl::fromLocalFile(dir + "/none.mp4"), 3);
    calls = 0;
    missing->makeImageVideoThumbWithBlock([&](const QImage& img) {
        EXPECT_TRUE(img.isNull());
        ++calls;
    });
    EXPECT_EQ(calls, 1);
}

namespace {

// Where the bright part of a picture lies, 0 to 1 across and down.
QPointF brightCentre(const QImage& image)
{
    double sx = 0, sy = 0, n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y).lightness() > 128) {
                sx += x + 0.5;
                sy += y + 0.5;
                ++n;
            }
    return n > 0 ? QPointF(sx / n / image.width(), sy / n / image.height()) : QPointF(-1, -1);
}

} // namespace

// A clip turned by its display matrix (a quarter turn either way, or a half turn): each
// picture of its strip stands as ffmpeg shows the clip when it turns it itself.
TEST(VideoObject, FilmStripOfATurnedClipStandsAsFfmpegShowsIt)
{
    const QString dir = makeTempDir("turned");
    fnd::Device::setScreenScale(1);
    // Stored picture: black, with a white block in its top-left corner.
    const QString plain = dir + "/plain.mp4";
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "color=black:s=96x64:r=10:d=2", "-vf",
                        "drawbox=x=0:y=0:w=32:h=24:color=white:t=fill", "-c:v", "libx264", "-pix_fmt", "yuv420p", plain})
                    .ok());
    for (const char* rotate : {"90", "270", "180"}) {
        SCOPED_TRACE(rotate);
        const QString turned = dir + "/turned" + rotate + ".mp4";
        ASSERT_TRUE(ffmpeg({"-i", plain, "-c", "copy", "-metadata:s:v:0", QString("rotate=") + rotate, turned}).ok());
        const QString still = dir + "/still" + rotate + ".png";
        ASSERT_TRUE(ffmpeg({"-i", turned, "-frames:v", "1", still}).ok());
        const QImage theirs(still);
        ASSERT_FALSE(theirs.isNull());

        auto v = VideoObject::initVideoWithURL_duration(QUrl::fromLocalFile(turned), 2);
        QImage drawn;
        v->makeImageVideoThumbWithBlock([&](const QImage& img) { drawn = img; });
        // A copy of the clip keeps its matrix; its strip is drawn from its export's pictures.
        VideoObjectRef copy;
        bool ended = false;
        auto job = VideoUtils::copyVideoJob(QUrl::fromLocalFile(turned), QString("copy%1.mp4").arg(rotate), 0, 2);
        job->onEnd(nullptr, [&](const fnd::Job& j) {
            if (const VideoObjectRef* c = j.result<VideoObjectRef>())
                copy = *c;
            ended = true;
        });
        job->start();
        ASSERT_TRUE(runUntil([&] { return ended; }, std::chrono::seconds(60)));
        ASSERT_TRUE(copy);
        for (const QImage& strip : {drawn, copy->imgVideoThumb()}) {
            ASSERT_FALSE(strip.isNull());
            // The first slot's picture, fitted into its 70 x 70 box on black.
            const QSize fitted = theirs.size().scaled(70, 70, Qt::KeepAspectRatio);
            const QImage ours =
                strip.copy((70 - fitted.width()) / 2, (70 - fitted.height()) / 2, fitted.width(), fitted.height());
            const QPointF a = brightCentre(ours), b = brightCentre(theirs);
            EXPECT_NEAR(a.x(), b.x(), 0.1) << "ours " << a.x() << "," << a.y() << " ffmpeg " << b.x() << "," << b.y();
            EXPECT_NEAR(a.y(), b.y(), 0.1) << "ours " << a.x() << "," << a.y() << " ffmpeg " << b.x() << "," << b.y();
        }
    }
}

// An hour of film at 37.5 points a second would be a strip of 270,000 x 200 pixels and
// nearly 2,000 decoded pictures: it is drawn squeezed into the cap, its pictures still
// spread over the whole hour (red for the first half, blue for the second).
TEST(VideoObject, FilmStripOfHoursStaysWithinTheCapAndCoversTheWholeClip)
{
    const QString dir = makeTempDir();
    const QString path = dir + "/hour.mp4";
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "color=red:s=32x32:r=1/60:d=1800", "-f", "lavfi", "-i",
                        "color=blue:s=32x32:r=1/60:d=1800", "-filter_complex", "[0][1]concat=n=2:v=1", "-c:v",
                        "libx264", "-g", "1", "-pix_fmt", "yuv420p", path})
                    .ok());
    auto asset = media::Asset::open(path);
    ASSERT_TRUE(asset->isReadable());
    ASSERT_NEAR(asset->duration().seconds(), 3600, 1);
    const QImage strip = VideoObject::renderFilmStrip(asset, 375, 2.0);
    ASSERT_FALSE(strip.isNull());
    EXPECT_LE(strip.width(), TimeRulerView::kMaxStripPixels);
    EXPECT_GE(strip.width(), TimeRulerView::kMaxStripPixels - 2);
    EXPECT_EQ(strip.height(), 200);
    // Slots of 140 pixels; the middle row of pictures.
    const int w = strip.width();
    auto colourAt = [&](int x) { return strip.pixelColor(x / 140 * 140 + 70, 70); };
    for (int x : {0, w / 4, w / 2 - 300}) {
        const QColor c = colourAt(x);
        EXPECT_TRUE(c.red() > 150 && c.blue() < 100) << x << " " << c.name().toStdString();
    }
    for (int x : {w / 2 + 300, 3 * w / 4, w - 141}) {
        const QColor c = colourAt(x);
        EXPECT_TRUE(c.blue() > 150 && c.red() < 100) << x << " " << c.name().toStdString();
    }
}
