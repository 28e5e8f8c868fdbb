/*
 * Exercises the shared NotificationManager hub, which owns the current player screen. startHub
 * registers the hub and starts a list. The cases then post what the platform would post: media
 * keys reposted as didReceiveRemoteControllEvent, audio session interruptions and route changes.
 * They check the player's playing flag and its rate. One case drives the player through MPRIS over
 * a private D-Bus session. Each case builds playfix::Tabs first, because the hub lays its player
 * over the tab bar and the Tabs destructor stops the hub's player.
 */
#include "media-library/NotificationManager.h"
#include "media-library/VideoHistoryDAO.h"
#include "media-library/VideoPlayerViewController.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/media/AudioSession.h"
#include "platform/system/RemoteControl.h"

#include "tests/media-library/PlaybackFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>

using namespace testsupport;
using playfix::movie;
using playfix::waitPlaying;

namespace {

// What the launch does with a media key: repost it for the hub.
void mediaKey(int subtype)
{
    // The event is boxed in a QVariant under "event". The notification name, odd spelling
    // included, must be the one the hub responds to.
    fnd::NotificationCenter::defaultCenter().post(
        "didReceiveRemoteControllEvent", QVariant(),
        {{"event", QVariant::fromValue(sys::RemoteControlEvent{sys::RemoteControlSubtype(subtype)})}});
}

void interruption(int type)
{
    // Carries only the interruption's type, began or ended, under the session's type key.
    fnd::NotificationCenter::defaultCenter().post(media::AudioSession::InterruptionNotification, QVariant(),
                                                  {{media::AudioSession::InterruptionTypeKey, type}});
}

// The hub playing a two-item list of long movies from the first.
VideoPlayerViewController* startHub(const QVariantList& list)
{
    auto* hub = NotificationManager::sharedIntance();
    // Registering before playing means the hub is already listening when the cases post keys and
    // interruptions.
    hub->registerNotification();
    hub->playVideo_inList_repeatAll(0, list, false);
    VideoPlayerViewController* p = hub->currentVideoController();
    EXPECT_TRUE(p);
    // A null controller is noted by EXPECT but still returned, so callers ASSERT on it. The wait
    // is skipped in that case so null is never dereferenced.
    if (p && !waitPlaying(p))
        ADD_FAILURE() << "the first item did not start";
    return p;
}

void setPlaying(VideoPlayerViewController* p, bool playing)
{
    // playDidTouch toggles, so it is pressed only when the state differs; an unconditional press
    // would undo a state that was already right.
    if (p->isPlaying() != playing)
        p->playDidTouch();
    ASSERT_EQ(p->isPlaying(), playing);
}

} // namespace

TEST(PlaybackHub, PlaysOverTheTabsRecordsLocalItemsAndReusesThePlayer)
{
    // History is cleared in memory so that the first play must record exactly list[0].
    VideoHistoryDAO::list().clear();
    playfix::Tabs host;
    auto* hub = NotificationManager::sharedIntance();
    const QVariantList list{movie("/Video/a.mp4", 8), movie("/Video/b.mp4", 8)};
    VideoPlayerViewController* p = startHub(list);
    ASSERT_TRUE(p);
    ui::View* over = host.tabs->view();
    // The player's view is laid into the tab bar controller's view and fills its whole rect.
    EXPECT_EQ(p->view()->parentWidget(), over);
    EXPECT_EQ(p->view()->geometry(), over->rect());
    EXPECT_EQ(hub->currentPlayingList(), list);
    // Only the item started is recorded, not the rest of the list.
    EXPECT_EQ(VideoHistoryDAO::list(), QVariantList{list[0]});

    // A remote item is never recorded; a known one is not recorded twice.
    const QVariantMap remote{{"videoId", "r.mp4"}, {"src", 98}, {"url", "http://127.0.0.1:9/r.mp4"}};
    // The src 98 item plays but is not recorded. Index 1 then adds b.mp4, and replaying a.mp4
    // leaves it where it was, giving a then b.
    hub->playVideo_inList_repeatAll(0, {remote}, false);
    hub->playVideo_inList_repeatAll(1, list, false);
    hub->playVideo_inList_repeatAll(0, list, false);
    EXPECT_EQ(VideoHistoryDAO::list(), (QVariantList{list[0], list[1]}));

    // The same player, its mode kept, brought back to the front after something covered it.
    while (p->playmode() != 1)
        p->modeDidTouch();
    // A raised sibling covers the player. The replay that follows must put the player's view back
    // as the last, topmost child.
    auto* cover = new ui::View(over);
    cover->show();
    cover->raise();
    // repeatAll is true here, yet the mode set above survives, which shows the existing player is
    // reused rather than rebuilt.
    hub->playVideo_inList_repeatAll(1, list, true);
    EXPECT_EQ(hub->currentVideoController(), p);
    EXPECT_EQ(p->playmode(), 1);
    EXPECT_EQ(hub->currentPlayingIndex(), 1);
    EXPECT_EQ(over->children().last(), p->view());
    p->forwardDidTouch();
    EXPECT_EQ(hub->currentPlayingIndex(), 0);   // follows the player
    p->doneDidTouch();
}

// Media keys: play and pause say what they want, the toggle toggles, next and previous move.
TEST(PlaybackHub, MediaKeys)
{
    playfix::Tabs host;
    VideoPlayerViewController* p = startHub({movie("/a.mp4", 10), movie("/b.mp4", 10)});
    ASSERT_TRUE(p);
    // Each row gives the state before the key, the key, and the playing state expected after it.
    // Stop leaves the state as it was.
    const struct {
        bool playing;
        sys::RemoteControlSubtype key;
        bool after;
    } cases[] = {
        {true, sys::RemoteControlSubtype::Play, true},   {false, sys::RemoteControlSubtype::Play, true},
        {true, sys::RemoteControlSubtype::Pause, false}, {false, sys::RemoteControlSubtype::Pause, false},
        {true, sys::RemoteControlSubtype::TogglePlayPause, false},
        {false, sys::RemoteControlSubtype::TogglePlayPause, true},
        {true, sys::RemoteControlSubtype::Stop, true},   {false, sys::RemoteControlSubtype::Stop, false},
    };
    for (const auto& c : cases) {
        setPlaying(p, c.playing);
        mediaKey(int(c.key));
        EXPECT_EQ(p->isPlaying(), c.after) << "playing " << c.playing << " key " << int(c.key);
        EXPECT_EQ(p->player()->rate() > 0, c.after) << "playing " << c.playing << " key " << int(c.key);
    }
    // These raw subtypes are expected to be ignored: playback goes on and the index stays at 0.
    for (int ignored : {1, 106, 107, 108, 109, 42}) {
        setPlaying(p, true);
        mediaKey(ignored);
        EXPECT_TRUE(p->isPlaying()) << ignored;
        EXPECT_EQ(p->startIndex(), 0) << ignored;
    }
    mediaKey(int(sys::RemoteControlSubtype::NextTrack));
    EXPECT_EQ(p->startIndex(), 1);
    // In a two-item list, next from index 1 wraps to 0, and previous from 0 wraps to 1.
    mediaKey(int(sys::RemoteControlSubtype::NextTrack));
    EXPECT_EQ(p->startIndex(), 0);
    mediaKey(int(sys::RemoteControlSubtype::PreviousTrack));
    EXPECT_EQ(p->startIndex(), 1);
    p->doneDidTouch();
}

// Interruptions pause what played and resume it once; route changes keep the state.
TEST(PlaybackHub, InterruptionsAndRouteChanges)
{
    playfix::Tabs host;
    auto* hub = NotificationManager::sharedIntance();
    VideoPlayerViewController* p = startHub({movie("/a.mp4", 10)});
    ASSERT_TRUE(p);
    constexpr int began = media::AudioSession::InterruptionBegan, ended = media::AudioSession::InterruptionEnded;

    // A beginning while playing pauses and sets the interrupted-during-playing mark; only that
    // mark lets the end resume.
    interruption(began);
    EXPECT_FALSE(p->isPlaying());
    EXPECT_TRUE(hub->isInterruptedDuringPlaying());
    interruption(ended);
    EXPECT_TRUE(p->isPlaying());
    // A second end without a new beginning does nothing, even after the user paused.
    p->playDidTouch();
    // The first end used the mark up, so this end leaves the user's pause in place.
    interruption(ended);
    EXPECT_FALSE(p->isPlaying());

    // Beginning while paused: its end does not start playback.
    interruption(began);
    // A beginning while paused leaves the mark unset, so the end that follows has nothing to
    // resume.
    EXPECT_FALSE(hub->isInterruptedDuringPlaying());
    interruption(ended);
    EXPECT_FALSE(p->isPlaying());

    // A route change leaves a playing player playing and a paused one paused.
    fnd::NotificationCenter::defaultCenter().post(media::AudioSession::RouteChangeNotification);
    EXPECT_FALSE(p->isPlaying());
    p->playDidTouch();
    fnd::NotificationCenter::defaultCenter().post(media::AudioSession::RouteChangeNotification);
    EXPECT_TRUE(p->isPlaying());
    // A rate above zero shows the media player itself runs, not only the screen's flag.
    EXPECT_GT(p->player()->rate(), 0);
    p->doneDidTouch();
}

// The desktop's media controls reach the player over a private session bus, and read what
// plays. Runs under dbus-run-session (ctest's MprisBus.UnderPrivateBus).
TEST(MprisBus, ControlsAndNowPlayingOverTheSessionBus)
{
    // The case runs only where REELBOX_PRIVATE_BUS is set; elsewhere it is skipped, so it never
    // talks to another session bus.
    if (!qEnvironmentVariableIsSet("REELBOX_PRIVATE_BUS"))
        GTEST_SKIP() << "runs under its own session bus only";
    auto& rc = sys::RemoteControl::shared();
    // Bus events are reposted under the same name mediaKey uses, so the hub handles them exactly
    // as media keys.
    ASSERT_TRUE(rc.beginReceivingRemoteControlEvents([](const sys::RemoteControlEvent& e) {
        fnd::NotificationCenter::defaultCenter().post("didReceiveRemoteControllEvent", QVariant(),
                                                      {{"event", QVariant::fromValue(e)}});
    }));
    playfix::Tabs host;
    VideoPlayerViewController* p = startHub({movie("/Video/first.mp4", 10), movie("/Video/second.mp4", 10)});
    ASSERT_TRUE(p);
    // The bus name ends with this process's id, so it is built at run time.
    const QString service = QString("org.mpris.MediaPlayer2.reelbox.instance%1").arg(QCoreApplication::applicationPid());
    // dbus-send waits for our answer, so the event loop runs meanwhile.
    auto send = [&](const QStringList& args) {
        QProcess proc;
        proc.start("dbus-send", QStringList{"--session", "--print-reply", "--dest=" + service, "/org/mpris/MediaPlayer2"} + args);
        runUntil([&] { return proc.state() == QProcess::NotRunning; }, std::chrono::seconds(10));
        // A nonzero exit fails with dbus-send's stderr. stdout is returned so property reads can
        // be inspected.
        EXPECT_EQ(proc.exitCode(), 0) << proc.readAllStandardError().toStdString();
        return QString::fromUtf8(proc.readAllStandardOutput());
    };
    const QString player = "org.mpris.MediaPlayer2.Player.";

    send({player + "Pause"});
    EXPECT_FALSE(p->isPlaying());
    // A second Pause still leaves playback paused, so Pause is not a toggle.
    send({player + "Pause"});
    EXPECT_FALSE(p->isPlaying());
    send({player + "Play"});
    EXPECT_TRUE(p->isPlaying());
    send({player + "PlayPause"});
    EXPECT_FALSE(p->isPlaying());
    send({player + "PlayPause"});
    EXPECT_TRUE(p->isPlaying());
    // Stop leaves playback running, as the Stop media key did in the MediaKeys case.
    send({player + "Stop"});
    EXPECT_TRUE(p->isPlaying());
    send({player + "Next"});
    EXPECT_EQ(p->startIndex(), 1);
    ASSERT_TRUE(waitPlaying(p));
    // The new item's now-playing info arrives later, so the test waits until both its title and
    // its artwork are present.
    ASSERT_TRUE(runUntil([&] { return rc.nowPlayingInfo().value("title") == "second.mp4" &&
                                      rc.nowPlayingInfo().contains("artwork"); }));
    const QString meta = send({"org.freedesktop.DBus.Properties.Get", "string:org.mpris.MediaPlayer2.Player",
                               "string:Metadata"});
    EXPECT_TRUE(meta.contains("second.mp4")) << meta.toStdString();
    EXPECT_TRUE(meta.contains("mpris:length")) << meta.toStdString();
    // Captures the int64 printed after mpris:length. MPRIS gives lengths in microseconds, so
    // dividing by 1e6 should give about the movie's 10 s.
    const QRegularExpressionMatch length = QRegularExpression("mpris:length\"\\s*variant\\s*int64 (\\d+)").match(meta);
    ASSERT_TRUE(length.hasMatch()) << meta.toStdString();
    EXPECT_NEAR(length.captured(1).toLongLong() / 1e6, 10.0, 0.1);
    // The artwork is reported as a file URL into the caches folder.
    EXPECT_TRUE(meta.contains("file://" + fnd::cachesPath())) << meta.toStdString();
    send({player + "Previous"});
    EXPECT_EQ(p->startIndex(), 0);
    p->doneDidTouch();
    // Ends event delivery so the shared remote control keeps no callback into this case.
    rc.endReceivingRemoteControlEvents();
}
