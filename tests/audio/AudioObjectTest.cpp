#include "tests/audio/AudioFixtures.h"
#include "audio/AudioObject.h"
#include "platform/foundation/Device.h"
#include "shell/TimeRulerView.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <cmath>
#include <limits>
#include <thread>

using namespace testsupport;

namespace {

QImage stripOf(const QString& path, const QColor& color = QColor(255, 0, 0), int* calls = nullptr)
{
    auto clip = AudioObject::initAudioWithURL_duration(QUrl::fromLocalFile(path), 0);
    clip->setColorAudio(color);
    QImage out;
    int n = 0;
    clip->makeImageAudioThumbWithBlock([&](const QImage& img) {
        out = img;
        ++n;
    });
    if (calls)
        *calls = n;
    return out;
}

// Rows of a pixel column of the waveform band (the top 70 points) painted mostly red.
int redRows(const QImage& strip, int x)
{
    const int band = int(70 * strip.devicePixelRatio());
    int n = 0;
    for (int y = 0; y < band; ++y) {
        const QColor c = strip.pixelColor(x, y);
        if (c.red() > 200 && c.green() < 120)
            ++n;
    }
    return n;
}

} // namespace

TEST(AudioObject, NewClipMarksFollowTheDuration)
{
    struct Case {
        float duration, right, single;
    } cases[] = {
        {20.0f, 20.0f, 10.0f},
        {29.9f, 29.9f, 14.95f},
        {30.0f, 15.0f, 7.5f},
        {600.0f, 15.0f, 7.5f},
        {std::numeric_limits<float>::quiet_NaN(), 15.0f, 7.5f},
    };
    for (const Case& c : cases) {
        auto a = AudioObject::initAudioWithURL_duration(QUrl::fromLocalFile("/x/a.m4a"), c.duration);
        SCOPED_TRACE(c.duration);
        EXPECT_FLOAT_EQ(a->rightSelect(), c.right);
        EXPECT_FLOAT_EQ(a->endSelect(), c.right);
        EXPECT_FLOAT_EQ(a->rightX(), c.right);
        EXPECT_FLOAT_EQ(a->endX(), c.right);
        EXPECT_FLOAT_EQ(a->singleSelect(), c.single);
        EXPECT_FLOAT_EQ(a->singleX(), c.single);
        EXPECT_EQ(a->leftSelect(), 0.0f);
        EXPECT_EQ(a->startSelect(), 0.0f);
        EXPECT_EQ(a->offsetX(), 0.0f);
        EXPECT_EQ(a->iSelectStyle(), 2);
        EXPECT_EQ(a->volume(), 1.0f);
        EXPECT_TRUE(a->sAudioName().isEmpty());
        EXPECT_TRUE(a->imgAudioThumb().isNull());
        EXPECT_TRUE(a->colorAudio().isValid());
        EXPECT_FALSE(a->sAudioId().isEmpty());
    }
    EXPECT_FALSE(QFile::exists("/x/a.m4a"));
}

// A 60 s clip on a 375-point screen at scale 2: 12.5 points a second, a strip 750 points
// wide, 1500 x 200 pixels; each column averages a 1500th of the frames, in dB.
TEST(AudioObject, StripGeometryAndLevels)
{
    const QString dir = makeTempDir();
    const int rate = 8000;
    // 30 s at full scale, 15 s at -25 dB, 15 s of silence.
    const int minus25 = int(std::lround(32767 * std::pow(10.0, -25.0 / 20.0)));
    const QString wav = audiofix::pcmWav(dir + "/levels.wav", rate, 1,
                                         {{30 * rate, {32768}}, {15 * rate, {minus25}}, {15 * rate, {0}}});
    ASSERT_FALSE(wav.isEmpty());
    const QImage strip = stripOf(wav);
    ASSERT_FALSE(strip.isNull());
    EXPECT_EQ(strip.width(), 1500);
    EXPECT_EQ(strip.height(), 200);
    EXPECT_EQ(strip.devicePixelRatio(), 2.0);

    // Full scale (+-32768 included) fills the 140-pixel band; -25 dB half of it; silence nothing.
    for (int x : {10, 400, 700}) {
        SCOPED_TRACE(x);
        EXPECT_NEAR(redRows(strip, x), 140, 2);
    }
    for (int x : {760, 900, 1100})
        EXPECT_NEAR(redRows(strip, x), 70, 2) << x;
    for (int x : {1130, 1300, 1499})
        EXPECT_EQ(redRows(strip, x), 0) << x;
    // The step falls exactly on a column boundary: column 749 still full, 751 already half.
    EXPECT_NEAR(redRows(strip, 748), 140, 2);
    EXPECT_NEAR(redRows(strip, 752), 70, 2);

    // Grey background, and the ruler's black ticks in the bottom 30 points.
    EXPECT_EQ(strip.pixelColor(1300, 10).rgb(), QColor(0xda, 0xda, 0xda).rgb());
    int black = 0;
    for (int y = 140; y < 200; ++y)
        for (int x = 0; x < 1500; ++x)
            black += strip.pixelColor(x, y).value() < 40;
    EXPECT_GT(black, 100);
}

// An hour of sound would make a strip of 90,000 x 200 pixels: it is drawn squeezed into
// the cap, its columns still spread over the whole hour (silence, then full scale).
TEST(AudioObject, StripOfHoursStaysWithinTheCapAndCoversTheWholeTrack)
{
    const QString dir = makeTempDir();
    const int rate = 1000;
    const QString wav = audiofix::pcmWav(dir + "/hour.wav", rate, 1, {{1800 * rate, {0}}, {1800 * rate, {32767}}});
    ASSERT_FALSE(wav.isEmpty());
    const QImage strip = stripOf(wav);
    ASSERT_FALSE(strip.isNull());
    EXPECT_LE(strip.width(), TimeRulerView::kMaxStripPixels);
    EXPECT_GE(strip.width(), TimeRulerView::kMaxStripPixels - 2);
    EXPECT_EQ(strip.height(), 200);
    // Whole frames per column leave the step a little right of the middle.
    const int w = strip.width();
    for (int x : {0, w / 4, w / 2 - w / 50})
        EXPECT_EQ(redRows(strip, x), 0) << x;
    for (int x : {w / 2 + w / 50, 3 * w / 4, w - 1})
        EXPECT_NEAR(redRows(strip, x), 140, 2) << x;
}

TEST(AudioObject, StereoIsMeasuredOnItsFirstChannel)
{
    const QString dir = makeTempDir();
    const int rate = 8000;
    const QString leftLoud = audiofix::pcmWav(dir + "/l.wav", rate, 2, {{4 * rate, {32767, 0}}});
    const QString rightLoud = audiofix::pcmWav(dir + "/r.wav", rate, 2, {{4 * rate, {0, 32767}}});
    const QImage a = stripOf(leftLoud), b = stripOf(rightLoud);
    ASSERT_FALSE(a.isNull());
    ASSERT_FALSE(b.isNull());
    EXPECT_NEAR(redRows(a, a.width() / 2), 140, 2);
    EXPECT_EQ(redRows(b, b.width() / 2), 0);
}

// Columns are cut from the frames actually decoded, whatever timescale the container's
// duration is kept in: in a movie the loud first half of the sound fills the first half.
TEST(AudioObject, StripOfAMovieSpreadsItsSoundOverTheStrip)
{
    const QString dir = makeTempDir();
    const QString mp4 = dir + "/half.mp4";
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=8", "-f", "lavfi", "-i",
                        "aevalsrc=if(lt(t\\,4)\\,0.9*sin(2*PI*440*t)\\,0):s=44100:d=8", "-c:v", "libx264",
                        "-pix_fmt", "yuv420p", "-c:a", "aac", "-video_track_timescale", "600", mp4})
                    .ok());
    const QImage strip = stripOf(mp4);
    ASSERT_FALSE(strip.isNull());
    EXPECT_EQ(strip.width(), 200);   // 8 s x 12.5 points x 2
    EXPECT_GT(redRows(strip, 40), 100);
    EXPECT_GT(redRows(strip, 90), 100);
    EXPECT_EQ(redRows(strip, 110), 0);
    EXPECT_EQ(redRows(strip, 190), 0);
}

TEST(AudioObject, MovieWithoutSoundGivesGreyStripWithRuler)
{
    const QString dir = makeTempDir();
    const QString mp4 = audiofix::video(dir + "/silent.mp4", 4, false);
    ASSERT_FALSE(mp4.isEmpty());
    const QImage strip = stripOf(mp4);
    ASSERT_FALSE(strip.isNull());
    EXPECT_EQ(strip.width(), 100);
    for (int x = 0; x < strip.width(); ++x)
        ASSERT_EQ(redRows(strip, x), 0);
    EXPECT_EQ(strip.pixelColor(50, 50).rgb(), QColor(0xda, 0xda, 0xda).rgb());
}

TEST(AudioObject, UnreadableOrEmptyFilesGiveNullStrip)
{
    const QString dir = makeTempDir();
    const QString empty = writeFile(dir + "/empty.m4a", {});
    const QString garbage = writeFile(dir + "/garbage.m4a", QByteArray(4096, 'x'));
    const QString zeroLength = audiofix::pcmWav(dir + "/zero.wav", 8000, 1, {});
    for (const QString& path : {empty, garbage, zeroLength, dir + "/missing.m4a"}) {
        SCOPED_TRACE(path.toStdString());
        int calls = 0;
        EXPECT_TRUE(stripOf(path, Qt::red, &calls).isNull());
        EXPECT_EQ(calls, 1);
    }
}

TEST(AudioObject, StripRendersOffTheGuiThread)
{
    const QString dir = makeTempDir();
    const QString tone = audiofix::steppedTone(dir + "/tone.m4a", 6);
    ASSERT_FALSE(tone.isEmpty());
    QImage fromThread;
    std::thread t([&] { fromThread = stripOf(tone); });
    t.join();
    const QImage fromMain = stripOf(tone);
    ASSERT_FALSE(fromThread.isNull());
    EXPECT_EQ(fromThread.size(), QSize(150, 200));
    EXPECT_EQ(fromThread, fromMain);
    // The tone grows louder every second: later columns are taller.
    EXPECT_LT(redRows(fromThread, 10), redRows(fromThread, 140));
}
