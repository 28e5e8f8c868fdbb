#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/WorkPool.h"
#include "platform/media/Asset.h"
#include "platform/media/AudioOutput.h"
#include "platform/media/AudioPlayer.h"
#include "platform/media/Composition.h"
#include "platform/media/Player.h"

#include "tests/platform/media/MediaFixtures.h"
#include "tests/platform/media/PlayerClock.h"
#include "tests/support/OddMedia.h"
#include "tests/support/Python.h"
#include "tests/support/RangeServer.h"
#include "tests/support/SoundServer.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <future>
#include <thread>

using namespace media;
using namespace testsupport;
using mediatest::RecordingOutput;
using mediatest::StepClock;

namespace {

bool waitReady(Player& p)
{
    return runUntil([&] { return p.status() != Player::Status::Unknown; }) && p.status() == Player::Status::ReadyToPlay;
}

QColor centre(const QImage& img) { return img.isNull() ? QColor() : QColor(img.pixel(img.width() / 2, img.height() / 2)); }

// The frame number of the numbered fixture (luma 16 + 2n, full-range RGB out).
int frameNumber(const QImage& img)
{
    const double y = qGray(img.pixel(img.width() / 2, img.height() / 2)) * 219.0 / 255.0;
    return int(std::lround(y / 2.0));
}

CompositionRef redThenBlue()
{
    auto red = Asset::open(mediafixtures::colourClip("red", 1));
    auto blue = Asset::open(mediafixtures::colourClip("blue", 1));
    auto c = Composition::create();
    c->insertTimeRange(TimeRange(Time::zero(), red->duration()), red, Time::zero());
    c->insertTimeRange(TimeRange(Time::zero(), blue->duration()), blue, red->duration());
    return c;
}

// Pause, a seek somewhere, play, over and over, as the scrubber and the play button do it:
// play comes before the seek has settled, in its completion, or after it. Each time the
// clock and the pictures must move on from the new place, and stand while paused. Waits
// generously: a loaded machine only makes it slower. Returns what went wrong, or nothing.
std::string pauseSeekPlayRounds(Player& player, RecordingOutput& out, int rounds)
{
    const double length = player.duration().seconds();
    const auto fail = [&](int round, const char* what, double target) {
        return QString("round %1, seek to %2: %3 (rate %4, clock %5, pictures after the seek %6, last at %7)")
            .arg(round)
            .arg(target, 0, 'f', 3)
            .arg(what)
            .arg(player.rate())
            .arg(player.currentTime().seconds(), 0, 'f', 3)
            .arg(out.shown.size())
            .arg(out.shown.empty() ? -1.0 : out.shown.back().first, 0, 'f', 3)
            .toStdString();
    };
    player.play();
    if (!runUntil([&] { return player.currentTime().seconds() > 0.2; }, std::chrono::seconds(60)))
        return fail(-1, "the first play did not run", 0);
    for (int i = 0; i < rounds; ++i) {
        // All over the item, off the frame grid too, never within its last second.
        const double target = std::fmod(i * 2.37 + 0.013 * i, length - 1.5);
        player.pause();
        const Time paused = player.currentTime();
        settle();
        if (player.rate() != 0 || player.currentTime() != paused)
            return fail(i, "the clock ran on after the pause", target);
        const int how = i % 3;
        bool settled = false;
        player.seekToTime(Time::fromSeconds(target, 600), [&, how](bool finished) {
            settled = true;
            if (how == 1 && finished)
                player.play();
        });
        out.shown.clear();
        if (how == 0)
            player.play();
        else if (how == 2 && runUntil([&] { return settled; }, std::chrono::seconds(60)))
            player.play();
        const bool moved = runUntil(
            [&] {
                return player.rate() > 0 && player.currentTime().seconds() > target + 0.25 && !out.shown.empty()
                       && out.shown.back().first > target + 0.2;
            },
            std::chrono::seconds(60));
        if (!moved)
            return fail(i, how == 0 ? "stood still (play before the seek settled)"
                           : how == 1 ? "stood still (play in the seek's completion)"
                                      : "stood still (play after the seek settled)",
                        target);
        // The first is the frame on screen at the target (its time at or before it).
        if (out.shown.front().first < target - 1.0 / 30 - 1e-3)
            return fail(i, "a picture from before the seek came after it", target);
    }
    return {};
}

} // namespace

TEST(Player, TwoClipCompositionPlaysToItsEndInRealTime)
{
    auto comp = redThenBlue();
    Player player(PlayerItem::withComposition(comp));
    RecordingOutput out;
    player.setVideoOutput(&out);
    int ended = 0, posted = 0;
    QObject::connect(&player, &Player::didPlayToEndTime, [&] { ++ended; });
    fnd::NotificationCenter::defaultCenter().addObserver(&player, Player::DidPlayToEndTimeNotification,
                                                         [&](const fnd::Notification& n) {
                                                             posted += n.object.value<QObject*>() == &player;
                                                         });
    ASSERT_TRUE(waitReady(player));
    ASSERT_FALSE(player.usesAudioDevice());   // no device here: the null sink keeps time
    EXPECT_TRUE(player.hasVideo() && player.hasAudio());
    EXPECT_NEAR(player.duration().seconds(), comp->duration().seconds(), 1e-6);
    StepClock clock(player);
    float loudest = -160;
    player.play();
    ASSERT_TRUE(clock.runTo(0.1, &out));
    const double t0 = player.currentTime().seconds(), c0 = clock.now();
    for (double t = t0; ended == 0 && t < 10; t += 0.1) {
        ASSERT_TRUE(clock.runTo(t + 0.1, &out));
        loudest = std::max(loudest, player.averagePowerForChannel(0));
    }
    ASSERT_TRUE(runUntil([&] { return ended > 0; }, std::chrono::seconds(60)));
    const double took = clock.now() - c0 + t0;
    fnd::NotificationCenter::defaultCenter().removeObserver(&player);
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(posted, 1);
    // On the sound's clock, not as fast as decoding goes: the end comes with the step
    // that reaches it.
    EXPECT_GE(took, comp->duration().seconds() - 1e-3);
    EXPECT_LT(took, comp->duration().seconds() + 0.02);
    EXPECT_EQ(player.rate(), 0.0);
    EXPECT_EQ(player.currentTime(), player.duration());
    EXPECT_GT(loudest, -30.0f);   // the tone went through the sink

    // Every frame is shown or, when its time had passed, counted as late or skipped (how
    // many is the benchmark's business).
    const auto st = player.statistics();
    const int frames = int(std::lround(comp->duration().seconds() * 30));
    EXPECT_EQ(st.presentedFrames + st.lateFrames + st.skippedFrames, frames);
    EXPECT_GT(st.presentedFrames, 0);
    // Red pictures for the first second, blue ones after it.
    ASSERT_FALSE(out.shown.empty());
    for (auto& [t, img] : out.shown) {
        QColor c = centre(img);
        if (t < 0.99)
            EXPECT_GT(c.red(), 200) << t;
        else if (t > 1.01)
            EXPECT_GT(c.blue(), 200) << t;
    }
}

TEST(Player, PeriodicObserversKeepTheirIntervalAndABoundaryStopsAtItsTime)
{
    Player player(PlayerItem::withURL(mediafixtures::colourClip("lime", 3)));
    RecordingOutput out;
    player.setVideoOutput(&out);
    ASSERT_TRUE(waitReady(player));
    ASSERT_FALSE(player.usesAudioDevice());
    StepClock clock(player);
    std::vector<double> quarter;
    int fine = 0;
    auto q = player.addPeriodicTimeObserverForInterval(Time(1, 4), [&](Time t) { quarter.push_back(t.seconds()); });
    auto f = player.addPeriodicTimeObserverForInterval(Time(1, 6000), [&](Time) { ++fine; });
    bool stopped = false;
    double stoppedAt = -1;
    player.addBoundaryTimeObserverForTimes({Time(3, 2)}, [&] {
        player.pause();
        stopped = true;
        stoppedAt = player.currentTime().seconds();
    });
    player.play();
    ASSERT_TRUE(clock.runTo(3.0, &out));
    ASSERT_TRUE(stopped);
    const double playedFor = stoppedAt;
    // At the boundary (within one frame), and it stays there.
    EXPECT_GE(stoppedAt, 1.5);
    EXPECT_LT(stoppedAt, 1.5 + 1.0 / 30);
    ASSERT_FALSE(out.shown.empty());
    EXPECT_GT(out.shown.back().first, 1.5 - 1.0 / 30 - 1e-6);
    EXPECT_LE(out.shown.back().first, 1.5 + 1e-6);
    // The sink's clock runs on; the paused player's does not.
    clock.pass(0.2);
    settle();
    EXPECT_EQ(player.rate(), 0.0);
    EXPECT_NEAR(player.currentTime().seconds(), stoppedAt, 1e-3);

    // First call when playback starts, then one per quarter second at each quarter mark
    // (never before it; late only as much as the GUI thread was busy), then one when it
    // stops.
    ASSERT_EQ(quarter.size(), 7u) << ::testing::PrintToString(quarter);   // 0, the marks 0.25 to 1.25, the stop at 1.5
    EXPECT_NEAR(quarter.front(), 0.0, 1e-6);
    for (size_t i = 1; i + 1 < quarter.size(); ++i) {
        EXPECT_GE(quarter[i], 0.25 * double(i) - 1e-3) << i;
        EXPECT_LT(quarter[i], 0.25 * double(i + 1)) << i;
    }
    EXPECT_NEAR(quarter.back(), stoppedAt, 1e-3);
    // Every 1/6000 s is served at the display rate at most.
    EXPECT_GT(fine, int(playedFor * 20));
    EXPECT_LE(fine, int(playedFor * 62) + 3);

    player.removeTimeObserver(q);
    player.removeTimeObserver(f);
    const size_t before = quarter.size();
    player.play();
    ASSERT_TRUE(clock.runTo(stoppedAt + 0.4, &out));
    EXPECT_GE(player.currentTime().seconds(), stoppedAt + 0.4 - 1e-6);
    EXPECT_EQ(quarter.size(), before);
}

TEST(Player, ExactSeekShowsTheFrameAtThatTime)
{
    // Frame n of the fixture has luma 16 + 2n at 30 fps, key frames every second.
    Player player(PlayerItem::withURL(mediafixtures::numberedFrames()));
    RecordingOutput out;
    player.setVideoOutput(&out);
    ASSERT_TRUE(waitReady(player));
    struct Case {
        Time at;
        int frame;
    } cases[] = {
        {Time(15, 30), 15}, {Time(51, 30), 51}, {Time(60, 30), 60}, {Time(59, 30), 59},
        {Time(999, 1000), 29}, {Time(1001, 1000), 30}, {Time(0, 1), 0}, {Time(89, 30), 89},
    };
    for (const Case& c : cases) {
        bool done = false, finished = false;
        player.seekToTime(c.at, [&](bool f) {
            done = true;
            finished = f;
        });
        ASSERT_TRUE(runUntil([&] { return done; }));
        EXPECT_TRUE(finished);
        EXPECT_EQ(player.currentTime(), c.at);
        EXPECT_EQ(frameNumber(out.last()), c.frame) << c.at.seconds();
        EXPECT_EQ(frameNumber(player.currentPicture()), c.frame);
    }
    // A seek overtaken by another one reports that it did not finish.
    std::vector<bool> results;
    player.seekToTime(Time(10, 30), [&](bool f) { results.push_back(f); });
    player.seekToTime(Time(20, 30), [&](bool f) { results.push_back(f); });
    ASSERT_TRUE(runUntil([&] { return results.size() == 2; }));
    EXPECT_EQ(results, (std::vector<bool>{false, true}));
    EXPECT_EQ(frameNumber(out.last()), 20);

    // A tolerant seek lands on the key frame before the target when the tolerance reaches
    // it (key frames at 0, 1, 2 s), else exactly.
    struct Tolerant {
        Time at, before;
        int frame;
    } tolerant[] = {{Time(45, 30), Time(1, 1), 30}, {Time(45, 30), Time(1, 10), 45}, {Time(75, 30), Time(1, 2), 60}};
    for (const Tolerant& c : tolerant) {
        bool done = false;
        player.seekToTime(c.at, c.before, Time(1, 1), [&](bool) { done = true; });
        ASSERT_TRUE(runUntil([&] { return done; }));
        EXPECT_EQ(frameNumber(out.last()), c.frame) << c.at.seconds() << " " << c.before.seconds();
        EXPECT_NEAR(player.currentTime().seconds(), c.frame / 30.0, 1e-6);
    }

    // In a composition the seek lands in the right clip.
    Player comp(PlayerItem::withComposition(redThenBlue()));
    RecordingOutput cout;
    comp.setVideoOutput(&cout);
    ASSERT_TRUE(waitReady(comp));
    for (auto [at, blue] : {std::pair{Time(29, 30), false}, std::pair{Time(1, 1), true}, std::pair{Time(3, 2), true}}) {
        bool done = false;
        comp.seekToTime(at, [&](bool) { done = true; });
        ASSERT_TRUE(runUntil([&] { return done; }));
        EXPECT_EQ(centre(cout.last()).blue() > 200, blue) << at.seconds();
        EXPECT_EQ(centre(cout.last()).red() > 200, !blue) << at.seconds();
    }
}

TEST(Player, FramesFollowTheSoundClock)
{
    Player player(PlayerItem::withURL(mediafixtures::colourClip("red", 3)));
    RecordingOutput out;
    player.setVideoOutput(&out);
    double worst = 0;
    int probes = 0;
    player.setPresentationProbe([&](const Time& frame, const Time& clock) {
        worst = std::max(worst, std::abs(frame.seconds() - clock.seconds()));
        ++probes;
    });
    ASSERT_TRUE(waitReady(player));
    ASSERT_TRUE(player.hasAudio());
    ASSERT_FALSE(player.usesAudioDevice());
    StepClock clock(player);
    player.play();
    ASSERT_TRUE(clock.runTo(0.2, &out));
    // The clock runs at the speed of the sound (here the sink's clock).
    double t0 = player.currentTime().seconds(), c0 = clock.now();
    ASSERT_TRUE(clock.runTo(t0 + 1.0, &out));
    EXPECT_NEAR(player.currentTime().seconds() - t0, clock.now() - c0, 1e-3);
    // Twice as fast at rate 2.
    t0 = player.currentTime().seconds();
    c0 = clock.now();
    player.setRate(2.0);
    ASSERT_TRUE(clock.runTo(t0 + 1.0, &out));
    EXPECT_NEAR(player.currentTime().seconds() - t0, 2.0 * (clock.now() - c0), 1e-3);
    player.pause();
    EXPECT_GT(probes, 10);
    EXPECT_LE(worst, 0.040);
    EXPECT_LE(player.statistics().maxPresentationSkew, 0.040);
    // A seek while playing: the clock stands while the frame there is made (here the
    // completion keeps the GUI thread busy for 100 ms) and runs on from the target.
    player.setRate(1.0);
    double after = -1;
    player.seekToTime(Time(1, 2), [&](bool) {
        clock.pass(0.1);   // the completion takes a tenth of a second
        QTimer::singleShot(0, [&] { after = player.currentTime().seconds(); });
    });
    ASSERT_TRUE(runUntil([&] { return after >= 0; }));
    EXPECT_NEAR(after, 0.5, 1e-3);
    player.pause();
    // Paused: the clock stands still and no frame comes.
    const Time paused = player.currentTime();
    const size_t shown = out.shown.size();
    clock.pass(0.2);
    settle();
    EXPECT_EQ(player.currentTime(), paused);
    EXPECT_EQ(out.shown.size(), shown);
}

TEST(Player, FileThatCannotBePlayedFails)
{
    const QString dir = makeTempDir();
    const QString junk = writeFile(dir + "/junk.mp4", QByteArray(4096, 'x'));
    const QString textOnly = writeFile(dir + "/notes.txt", "just text\n");
    for (const QString& path : {junk, textOnly, dir + "/missing.mp4"}) {
        Player player(PlayerItem::withURL(path));
        int changes = 0;
        QObject::connect(&player, &Player::statusChanged, [&] { ++changes; });
        bool seekResult = true, seekDone = false;
        player.seekToTime(Time(1, 1), [&](bool f) {
            seekResult = f;
            seekDone = true;
        });
        ASSERT_TRUE(runUntil([&] { return player.status() != Player::Status::Unknown; })) << path.toStdString();
        EXPECT_EQ(player.status(), Player::Status::Failed) << path.toStdString();
        ASSERT_TRUE(player.error()) << path.toStdString();
        EXPECT_FALSE(player.error()->description.isEmpty());
        EXPECT_EQ(changes, 1);
        EXPECT_TRUE(seekDone && !seekResult);
        player.play();   // nothing happens, nothing crashes
        settle();
        EXPECT_EQ(player.statistics().presentedFrames, 0);
    }
}

TEST(Player, PlaysAnHttpUrl)
{
    const QString dir = makeTempDir("www");
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "color=c=blue:s=160x120:r=30:d=1", "-f", "lavfi", "-i",
                        "sine=f=440:sample_rate=44100:d=1", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                        "yuv420p", "-c:a", "aac", "-shortest", "-movflags", "+faststart", dir + "/clip.mp4"})
                    .ok());
    QProcess server;
    server.setWorkingDirectory(dir);
    server.start(testsupport::python3Program(), {"-u", "-m", "http.server", "--bind", "127.0.0.1", "0"});
    ASSERT_TRUE(server.waitForStarted());
    QByteArray banner;
    ASSERT_TRUE(runUntil([&] {
        banner += server.readAllStandardOutput();
        return banner.contains("port ");
    }));
    const auto m = QRegularExpression("port (\\d+)").match(QString::fromUtf8(banner));
    ASSERT_TRUE(m.hasMatch());
    const QString url = QString("http://127.0.0.1:%1/clip.mp4").arg(m.captured(1));

    Player player(PlayerItem::withURL(url));
    RecordingOutput out;
    player.setVideoOutput(&out);
    ASSERT_TRUE(waitReady(player)) << (player.error() ? player.error()->description.toStdString() : "");
    EXPECT_NEAR(player.duration().seconds(), 1.0, 0.05);
    bool ended = false;
    QObject::connect(&player, &Player::didPlayToEndTime, [&] { ended = true; });
    player.play();
    EXPECT_TRUE(runUntil([&] { return ended; }, std::chrono::seconds(60)));
    const auto st = player.statistics();
    EXPECT_EQ(st.presentedFrames + st.lateFrames + st.skippedFrames, 30);
    EXPECT_GT(centre(out.last()).blue(), 200);
    server.kill();
    server.waitForFinished();
}

// Behind the clock over the network, the picture keeps moving on what the player has open:
// once it plays, a server that stops taking new requests holds no picture.
TEST(Player, BehindTheClockOverHttpThePictureMovesWithoutNewRequests)
{
    RangeServer server;
    ASSERT_TRUE(server.ok());
    // One key frame, so that the decoder never has one to jump to.
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=320x240:r=30:d=8", "-f", "lavfi", "-i",
                        "sine=f=440:sample_rate=44100:d=8", "-c:v", "libx264", "-preset", "ultrafast", "-g", "1000",
                        "-c:a", "aac", "-shortest", "-movflags", "+faststart", server.root() + "/one-key.mp4"})
                    .ok());
    const QString gate = server.root() + "/gate";
    const std::shared_ptr<void> open(nullptr, [gate](void*) { QFile::remove(gate); });
    // Each picture costs more than its frame.
    Player::setBeforePicture([](const Time&) { std::this_thread::sleep_for(std::chrono::milliseconds(50)); });
    const std::shared_ptr<void> restore(nullptr, [](void*) { Player::setBeforePicture({}); });

    Player player(PlayerItem::withURL(server.url("/m/x/one-key.mp4?gate=gate")));
    RecordingOutput out;
    player.setVideoOutput(&out);
    ASSERT_TRUE(waitReady(player)) << (player.error() ? player.error()->description.toStdString() : "");
    ASSERT_TRUE(QFile(gate).open(QIODevice::WriteOnly));
    double last = 0, still = 0;
    player.setPresentationProbe([&](const Time&, const Time& clock) {
        still = std::max(still, clock.seconds() - last);
        last = clock.seconds();
    });
    player.play();
    ASSERT_TRUE(runUntil([&] { return player.currentTime().seconds() >= 4; }, std::chrono::seconds(60)));
    still = std::max(still, player.currentTime().seconds() - last);
    EXPECT_GT(player.statistics().skippedFrames, 0) << "never behind";
    EXPECT_LT(still, 1.0) << "the picture stood still for " << still << " s";
}

TEST(AudioPlayer, PlaysSeeksMetersAndReportsTheEnd)
{
    fnd::ErrorRef error;
    EXPECT_EQ(AudioPlayer::initWithContentsOfURL(makeTempDir() + "/none.m4a", &error), nullptr);
    EXPECT_TRUE(error);

    // Second s of the fixture is a tone of amplitude 0.1 * (s + 1).
    auto player = AudioPlayer::initWithContentsOfURL(mediafixtures::toneSteps(), &error);
    ASSERT_TRUE(player);
    EXPECT_FALSE(error);
    EXPECT_NEAR(player->duration(), 6.0, 0.05);
    int finished = 0;
    player->setFinishedCallback([&](bool ok) { finished += ok ? 1 : 100; });
    player->setMeteringEnabled(true);
    ASSERT_FALSE(player->player().usesAudioDevice());
    StepClock clock(player->player());
    // The meters read the sound the clock has passed once it was made: the clock moves on
    // in small steps until they have it (staying in the same second of the fixture).
    const auto metersRead = [&](double db) {
        return runUntil([&] {
            player->updateMeters();
            if (std::abs(player->averagePowerForChannel(0) - db) < 1.0)
                return true;
            if (player->currentTime() < 4.8)
                clock.pass(0.005);
            return false;
        }, std::chrono::seconds(60));
    };
    player->setCurrentTime(4.05);
    EXPECT_NEAR(player->currentTime(), 4.05, 1e-3);
    ASSERT_TRUE(player->play());
    EXPECT_TRUE(player->isPlaying());
    ASSERT_TRUE(clock.runTo(4.2));
    EXPECT_TRUE(metersRead(-9.03));
    // Amplitude 0.5: RMS 0.354, -9.0 dBFS; peak -6.0 dBFS.
    EXPECT_NEAR(player->averagePowerForChannel(0), -9.03, 1.0);
    EXPECT_NEAR(player->peakPowerForChannel(1), -6.02, 1.0);
    EXPECT_LT(player->currentTime(), 4.9);
    // Half the volume: 6 dB less on the meters (they read what goes out).
    player->setVolume(0.5f);
    EXPECT_TRUE(metersRead(-9.03 - 6.02));
    EXPECT_NEAR(player->averagePowerForChannel(0), -9.03 - 6.02, 1.0);
    player->pause();
    EXPECT_FALSE(player->isPlaying());
    const double at = player->currentTime();
    clock.pass(0.1);
    settle();
    EXPECT_DOUBLE_EQ(player->currentTime(), at);
    player->setCurrentTime(5.7);
    player->play();
    ASSERT_TRUE(clock.runTo(6.0));
    ASSERT_TRUE(runUntil([&] { return finished > 0; }, std::chrono::seconds(30)));
    EXPECT_EQ(finished, 1);
    EXPECT_FALSE(player->isPlaying());
    EXPECT_EQ(player->currentTime(), 0.0);   // rewound, as the phone's player does
    // And it plays again from the start.
    player->play();
    ASSERT_TRUE(clock.runTo(0.25));
    EXPECT_GT(player->currentTime(), 0.2);
    EXPECT_TRUE(player->isPlaying());
}

TEST(Player, FramesThatComeTooLateAreDroppedAndCounted)
{
    Player player(PlayerItem::withURL(mediafixtures::numberedFrames()));
    RecordingOutput out;
    player.setVideoOutput(&out);
    double worst = 0;
    player.setPresentationProbe([&](const Time& frame, const Time& clock) {
        worst = std::max(worst, std::abs(frame.seconds() - clock.seconds()));
    });
    ASSERT_TRUE(waitReady(player));
    ASSERT_FALSE(player.usesAudioDevice());
    StepClock clock(player);
    // The GUI thread stalls for 200 ms once (a slow observer stands in for a busy window):
    // the clock goes on meanwhile.
    bool stalled = false;
    player.addBoundaryTimeObserverForTimes({Time(1, 2)}, [&] {
        stalled = true;
        clock.pass(0.2);
    });
    bool ended = false;
    QObject::connect(&player, &Player::didPlayToEndTime, [&] { ended = true; });
    player.play();
    ASSERT_TRUE(clock.runTo(10, &out));
    ASSERT_TRUE(runUntil([&] { return ended; }));
    EXPECT_TRUE(stalled);
    const auto st = player.statistics();
    // The frames whose time passed during the stall are dropped, not shown in a burst.
    EXPECT_GE(st.lateFrames, 4);
    EXPECT_EQ(st.presentedFrames + st.lateFrames + st.skippedFrames, 90);
    EXPECT_LE(worst, 0.040);
    // The frames shown keep their order.
    for (size_t i = 1; i < out.shown.size(); ++i)
        EXPECT_LT(out.shown[i - 1].first, out.shown[i].first);
}

// The clock reaches the end while every worker is busy, so the decoder still owes the last
// pictures: the end waits a moment for them, and the picture left showing is the last one.
// A decoder held for longer does not hold the end.
TEST(Player, TheEndWaitsAMomentForTheLastPicture)
{
    Player player(PlayerItem::withURL(mediafixtures::numberedFrames()));
    RecordingOutput out;
    player.setVideoOutput(&out);
    ASSERT_TRUE(waitReady(player));
    ASSERT_FALSE(player.usesAudioDevice());
    StepClock clock(player);
    double seen = 0;
    const auto observer = player.addPeriodicTimeObserverForInterval(Time(1, 30), [&](Time t) { seen = t.seconds(); });
    int shownAtEnd = -1;
    QObject::connect(&player, &Player::didPlayToEndTime, [&] { shownAtEnd = frameNumber(player.currentPicture()); });

    struct Hold {
        std::atomic<int> held{0};
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
    };
    fnd::WorkPool& pool = fnd::WorkPool::shared();
    for (const double past : {0.1, 1.0}) {
        SCOPED_TRACE(past);
        bool done = false;
        player.seekToTime(Time(2, 1), [&](bool) { done = true; });
        ASSERT_TRUE(runUntil([&] { return done; }));
        // Every worker held from here; let go on any way out.
        const auto hold = std::make_shared<Hold>();
        std::shared_ptr<void> letGo(nullptr, [hold](void*) { hold->release.set_value(); });
        for (int i = 0; i < pool.size(); ++i)
            pool.async([hold, released = hold->released] {
                ++hold->held;
                released.wait();
            });
        ASSERT_TRUE(runUntil([&] { return hold->held == pool.size(); }));

        seen = 0;
        shownAtEnd = -1;
        player.play();
        clock.pass(1 + past);
        // A tick has read the clock at the end while nothing could be decoded.
        ASSERT_TRUE(runUntil([&] { return seen >= player.duration().seconds() - 1e-3; }));
        if (past < 0.5) {
            EXPECT_EQ(shownAtEnd, -1) << "the end came before the last picture";
            letGo.reset();
            ASSERT_TRUE(runUntil([&] { return shownAtEnd >= 0; }));
            EXPECT_EQ(shownAtEnd, 89);
            EXPECT_EQ(frameNumber(out.last()), 89);
        } else {
            EXPECT_GE(shownAtEnd, 0) << "the end waited on a decoder held past the moment";
        }
        EXPECT_EQ(player.rate(), 0);
    }
    player.removeTimeObserver(observer);
}

// A file whose picture ends before its sound keeps its last picture on screen until the
// sound ends: after a seek there, while playing on, and at the end.
TEST(Player, APictureThatEndsFirstStaysUntilTheSoundEnds)
{
    const auto lime = [](const QImage& img) {
        const QColor c = centre(img);
        return c.isValid() && c.green() > 200 && c.red() < 60 && c.blue() < 60;
    };
    for (const PictureEndsFirst& file : picturesEndingFirst(makeTempDir())) {
        SCOPED_TRACE(file.path.toStdString());
        ASSERT_LT(file.pictureEnd, file.soundEnd - 0.03);
        Player player(PlayerItem::withURL(file.path));
        RecordingOutput out;
        player.setVideoOutput(&out);
        ASSERT_TRUE(waitReady(player));
        EXPECT_NEAR(player.duration().seconds(), file.soundEnd, 0.03);
        const double from = std::max(file.pictureEnd - 0.1, 0.0);
        bool done = false;
        player.seekToTime(Time::fromSeconds(from, 1000), [&](bool) { done = true; });
        ASSERT_TRUE(runUntil([&] { return done; }));
        bool ended = false;
        QObject::connect(&player, &Player::didPlayToEndTime, [&] { ended = true; });
        player.play();
        ASSERT_TRUE(runUntil([&] { return ended; }));
        ASSERT_FALSE(out.shown.empty());
        const auto other = std::find_if(out.shown.begin(), out.shown.end(), [&](const auto& p) { return !lime(p.second); });
        EXPECT_TRUE(other == out.shown.end()) << "the picture at " << other->first << " s is "
                                              << centre(other->second).name().toStdString();
        EXPECT_GE(out.shown.back().first, file.pictureEnd);
        EXPECT_TRUE(lime(player.currentPicture()));

        done = false;
        player.seekToTime(Time::fromSeconds((file.pictureEnd + file.soundEnd) / 2, 1000), [&](bool) { done = true; });
        ASSERT_TRUE(runUntil([&] { return done; }));
        EXPECT_TRUE(lime(out.last()));
    }
}

// A picture held past its own end until the sound's (slides that stop before the talk) is
// made for its box once, not again for each frame of the clock nor for each seek onto it
// while paused; a new box has it made once more, at that size.
TEST(Player, AHeldPictureIsMadeOnceForItsBox)
{
    const QString path = makeTempDir() + "/slides.mp4";
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "testsrc=s=160x120:r=30:d=1", "-f", "lavfi", "-i", "sine=d=2", "-c:v",
                        "libx264", "-c:a", "aac", path})
                    .ok());
    constexpr int kPictures = 30;   // the file's own, a second of them
    std::atomic<int> made{0};
    Player::setBeforePicture([&](const Time&) { ++made; });
    const std::shared_ptr<void> restore(nullptr, [](void*) { Player::setBeforePicture({}); });
    Player player(PlayerItem::withURL(path));
    RecordingOutput out;
    out.box = QSize(64, 48);
    player.setVideoOutput(&out);
    ASSERT_TRUE(waitReady(player));
    ASSERT_FALSE(player.usesAudioDevice());
    StepClock clock(player);
    player.play();
    ASSERT_TRUE(clock.runTo(1.5, &out));
    EXPECT_LE(made.load(), kPictures);
    EXPECT_EQ(out.last().size(), QSize(64, 48));

    player.pause();
    const int paused = made;
    for (const double at : {1.8, 1.9, 1.2}) {
        bool done = false;
        player.seekToTime(Time::fromSeconds(at, 1000), [&](bool) { done = true; });
        ASSERT_TRUE(runUntil([&] { return done; }));
        EXPECT_EQ(player.currentPicture().size(), QSize(64, 48));
    }
    EXPECT_EQ(made.load(), paused) << "seeks onto the held picture made it again";

    out.box = QSize(80, 60);
    bool ended = false;
    QObject::connect(&player, &Player::didPlayToEndTime, [&] { ended = true; });
    player.play();
    ASSERT_TRUE(clock.runTo(player.duration().seconds(), &out));
    ASSERT_TRUE(runUntil([&] { return ended; }));
    EXPECT_EQ(made.load(), paused + 1);
    EXPECT_EQ(out.last().size(), QSize(80, 60));
}

// What a device pulls: the feed in order at the playback rate, never waiting.
TEST(AudioFeed, ReadsAtTheRateAndSkipsWhatTheClockPassed)
{
    // A ramp: sample frame n holds n on both channels, from timeline sample 1000.
    auto ramp = [](int64_t from, int n) {
        std::vector<float> v(size_t(n) * 2);
        for (int i = 0; i < n; ++i)
            v[size_t(2 * i)] = v[size_t(2 * i + 1)] = float(from + i);
        return v;
    };
    struct Case {
        double rate;
        int frames;
        double step;
    } cases[] = {{1.0, 3000, 1.0}, {2.0, 1500, 2.0}, {0.5, 3000, 0.5}};
    for (const Case& c : cases) {
        AudioFeed feed(1000, 4);
        int64_t next = 1000;
        while (!feed.full()) {
            ASSERT_TRUE(feed.push(ramp(next, AudioFeed::kChunkFrames)));
            next += AudioFeed::kChunkFrames;
        }
        std::vector<float> out(size_t(c.frames) * 2);
        ASSERT_EQ(feed.read(out.data(), c.frames, c.rate), c.frames) << c.rate;
        for (int i = 0; i < c.frames; i += 97) {
            EXPECT_FLOAT_EQ(out[size_t(2 * i)], float(1000 + i * c.step)) << c.rate << " " << i;
            EXPECT_FLOAT_EQ(out[size_t(2 * i + 1)], out[size_t(2 * i)]);
        }
        EXPECT_NEAR(feed.position(), 1000 + c.frames * c.step, 1e-9) << c.rate;
    }

    // Underrun: a read takes what there is and does not wait; a clock that ran ahead
    // skips what it passed, also in chunks that come later.
    AudioFeed feed(0, 8);
    ASSERT_TRUE(feed.push(ramp(0, 100)));
    std::vector<float> out(400);
    EXPECT_EQ(feed.read(out.data(), 200, 1.0), 100);
    feed.discardUntil(150);
    EXPECT_DOUBLE_EQ(feed.position(), 150);
    ASSERT_TRUE(feed.push(ramp(100, 100)));
    EXPECT_EQ(feed.read(out.data(), 10, 1.0), 10);
    EXPECT_FLOAT_EQ(out[0], 150.0f);
    feed.finish();
    EXPECT_FALSE(feed.drained());
    EXPECT_EQ(feed.read(out.data(), 200, 1.0), 40);
    EXPECT_TRUE(feed.drained());
}

TEST(Player, ReplacingTheItemPlaysTheNewOneAndEmptyingStops)
{
    Player player(PlayerItem::withURL(mediafixtures::colourClip("red", 3)));
    RecordingOutput out;
    player.setVideoOutput(&out);
    ASSERT_TRUE(waitReady(player));
    player.play();
    ASSERT_TRUE(runUntil([&] { return player.currentTime().seconds() > 0.3; }));
    std::vector<Player::Status> statuses;
    QObject::connect(&player, &Player::statusChanged, [&](Player::Status s) { statuses.push_back(s); });
    player.replaceCurrentItem(PlayerItem::withURL(mediafixtures::colourClip("blue", 1)));
    EXPECT_EQ(player.status(), Player::Status::Unknown);
    EXPECT_EQ(player.currentTime(), Time::zero());
    ASSERT_TRUE(runUntil([&] { return player.currentTime().seconds() > 0.2; }));   // still playing
    EXPECT_GT(centre(out.last()).blue(), 200);
    EXPECT_EQ(statuses, (std::vector<Player::Status>{Player::Status::Unknown, Player::Status::ReadyToPlay}));

    player.replaceCurrentItem({});
    EXPECT_TRUE(player.currentItem().isNull());
    EXPECT_TRUE(player.currentPicture().isNull());
    const size_t shown = out.shown.size();
    spin(std::chrono::milliseconds(200));
    EXPECT_EQ(out.shown.size(), shown);
    EXPECT_EQ(player.status(), Player::Status::Unknown);

    // Players dropped while loading or playing leave nothing running behind them.
    for (int i = 0; i < 3; ++i) {
        auto p = std::make_unique<Player>(PlayerItem::withURL(mediafixtures::colourClip("red", 3)));
        if (i > 0) {
            p->play();
            runUntil([&] { return p->currentTime().seconds() > 0.1 * i; });
        }
    }
    spin(std::chrono::milliseconds(200));
}

// Pause, seek, play many times over (see pauseSeekPlayRounds), on the clock without a device.
TEST(Player, PlaysOnAfterEveryPauseSeekAndPlay)
{
    Player player(PlayerItem::withURL(mediafixtures::colourClip("lime", 8)));
    RecordingOutput out;
    player.setVideoOutput(&out);
    ASSERT_TRUE(waitReady(player));
    ASSERT_TRUE(player.hasAudio() && player.hasVideo());
    ASSERT_FALSE(player.usesAudioDevice());
    const std::string failure = pauseSeekPlayRounds(player, out, 50);
    EXPECT_EQ(failure, "");
}

// The same on a sound device: a private sound server with a null sink, which takes the
// sound in real time as a card does.
TEST(Player, PlaysOnAfterEveryPauseSeekAndPlayOnASoundDevice)
{
    if (testsupport::SoundServer::inChild()) {
        Player player(PlayerItem::withURL(mediafixtures::colourClip("lime", 8)));
        RecordingOutput out;
        player.setVideoOutput(&out);
        ASSERT_TRUE(waitReady(player));
        ASSERT_TRUE(player.usesAudioDevice());
        const std::string failure = pauseSeekPlayRounds(player, out, 50);
        EXPECT_EQ(failure, "");
        return;
    }
    testsupport::SoundServer server;
    const QString started = server.start();
    ASSERT_TRUE(started.isEmpty()) << started.toStdString();
    const QString failed = server.runInChild("Player.PlaysOnAfterEveryPauseSeekAndPlayOnASoundDevice");
    EXPECT_TRUE(failed.isEmpty()) << failed.toStdString();
}

// The same where the sound of each new position comes only after the device has asked for
// it and found none (a decoder slowed on purpose, as a loaded machine slows it after a
// seek): the device must go on asking, so the sound is heard and the clock moves on after
// the first play and after every pause, seek and play.
TEST(Player, PlaysOnWhenTheSoundComesAfterTheDeviceAskedForItOnASoundDevice)
{
    if (testsupport::SoundServer::inChild()) {
        struct LateSound {
            std::shared_ptr<std::atomic<bool>> over = std::make_shared<std::atomic<bool>>(false);
            // Positions whose sound was held until the device had asked for it.
            std::shared_ptr<std::atomic<int>> held = std::make_shared<std::atomic<int>>(0);
            LateSound()
            {
                AudioFeed::setBeforePush([over = over, held = held](const AudioFeed& feed) {
                    if (feed.shortReads() > 0)
                        return;
                    holdUntil([&] { return feed.shortReads() > 0 || feed.cancelled() || *over; });
                    if (feed.shortReads() > 0)
                        ++*held;
                });
            }
            ~LateSound()
            {
                *over = true;
                AudioFeed::setBeforePush({});
            }
        } late;
        Player player(PlayerItem::withURL(mediafixtures::colourClip("lime", 8)));
        RecordingOutput out;
        player.setVideoOutput(&out);
        ASSERT_TRUE(waitReady(player));
        ASSERT_TRUE(player.usesAudioDevice());
        const std::string failure = pauseSeekPlayRounds(player, out, 6);
        EXPECT_EQ(failure, "") << "sound held until the device asked for it at " << *late.held << " positions";
        // Most positions' sound must have come late for the rounds to show anything; on a
        // loaded machine a seek may replace a position before the device asks for it.
        EXPECT_GE(*late.held, 4) << "the sound came late at too few positions";
        return;
    }
    testsupport::SoundServer server;
    const QString started = server.start();
    ASSERT_TRUE(started.isEmpty()) << started.toStdString();
    const QString failed = server.runInChild("Player.PlaysOnWhenTheSoundComesAfterTheDeviceAskedForItOnASoundDevice");
    EXPECT_TRUE(failed.isEmpty()) << failed.toStdString();
}
