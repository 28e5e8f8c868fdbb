#include "media-library/MyPlayerView.h"
#include "media-library/NotificationManager.h"
#include "audio/AudioEditorViewController.h"
#include "media-library/VideoPlayerViewController.h"

#include "platform/foundation/Container.h"
#include "platform/foundation/Device.h"
#include "platform/foundation/Job.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Resources.h"
#include "platform/media/AudioOutput.h"
#include "platform/system/IdleInhibitor.h"
#include "platform/system/RemoteControl.h"
#include "platform/ui/Application.h"
#include "platform/ui/Controls.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/ProgressHUD.h"

#include "tests/media-library/PlaybackFixtures.h"
#include "tests/support/Journey.h"
#include "tests/support/OddMedia.h"
#include "tests/support/RangeServer.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <atomic>
#include <cmath>
#include <mutex>

using namespace testsupport;
using playfix::movie;
using playfix::ready;
using playfix::waitPlaying;

namespace {

using Screen = std::unique_ptr<VideoPlayerViewController, playfix::ScreenDeleter>;

Screen open(const QVariantList& list, int index, bool repeatAll = false)
{
    Screen vc(VideoPlayerViewController::initWithVideoList_startIndex_repeatAll(list, index, repeatAll));
    vc->view();
    return vc;
}

QString imageName(ui::Button* b) { return b->property("imageName").toString(); }

double now(VideoPlayerViewController* vc) { return vc->player()->currentTime().seconds(); }

// Waits until the item stops at its end; the furthest time its clock reached (-1: it never stopped).
double furthestUntilStopped(VideoPlayerViewController* vc)
{
    double furthest = 0;
    const bool stopped = runUntil(
        [&] {
            furthest = std::max(furthest, now(vc));
            return !vc->isPlaying();
        },
        std::chrono::seconds(60));
    return stopped ? furthest : -1;
}

} // namespace

TEST(PlayerScreen, ClockTextsAndTheThirtySecondStepBack)
{
    const struct {
        qint64 seconds;
        const char* text;
    } texts[] = {{0, "00:00"}, {59, "00:59"}, {600, "10:00"}, {3599, "59:59"}, {3600, "1:00:00"}, {3725, "1:02:05"},
                 {36000, "10:00:00"}};
    for (const auto& t : texts)
        EXPECT_EQ(VideoPlayerViewController::timeText(t.seconds), t.text) << t.seconds;

    const struct {
        double from;
        qint64 to;
    } steps[] = {{12.9, 0}, {30.0, 0}, {31.99, 1}, {95.4, 65}, {0, 0}};
    for (const auto& s : steps)
        EXPECT_EQ(VideoPlayerViewController::back30Target(s.from), s.to) << s.from;
}

TEST(PlayerScreen, LayoutAndTheModeButtonCycle)
{
    Screen vc = open({}, 0);
    const QList<ui::Button*> b = vc->panelButtons();
    ASSERT_EQ(b.size(), 7);
    const int p = vc->bottomPanel()->width();
    const int offsets[] = {-145, -105, -65, -20, 25, 65, 105};
    const char* images[] = {"01-refresh", "repeat", "playback_prev", "playback_play", "playback_next", "212-action2",
                            "10-arrows-in"};
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(b[i]->geometry(), QRect(p / 2 + offsets[i], 50, 40, 40)) << i;
        EXPECT_EQ(imageName(b[i]), images[i]) << i;
        EXPECT_FALSE(b[i]->imageForState(ui::StateNormal).isNull()) << images[i];
    }
    EXPECT_EQ(vc->doneButton()->geometry(), QRect(0, 4, 80, 30));
    EXPECT_EQ(vc->bottomPanel()->geometry().height(), 85);

    const char* modes[] = {"repeat-once", "repeat-highlighted", "shuffle-highlighted", "repeat"};
    for (int i = 0; i < 4; ++i) {
        vc->modeButton()->tap();
        EXPECT_EQ(vc->playmode(), (i + 1) % 4);
        EXPECT_EQ(imageName(vc->modeButton()), modes[i]);
    }
    // Repeat-all from the start needs two items.
    EXPECT_EQ(open({QVariantMap{{"videoId", "a"}, {"src", 5}}}, 0, true)->playmode(), 0);
    EXPECT_EQ(open({QVariantMap{{"videoId", "a"}, {"src", 5}}, QVariantMap{{"videoId", "b"}, {"src", 5}}}, 0, true)
                  ->playmode(),
              2);
}

// A real movie plays to its end and stops there with the controls shown; the clock shows
// its length; the desktop gets its title, length and a picture.
TEST(PlayerScreen, PlaysAMovieToItsEndAndPublishesItsNowPlayingData)
{
    const QVariantMap clip = movie("/Video/clip.mp4", 1.5);
    Screen vc = open({clip}, 0);
    ASSERT_TRUE(waitPlaying(vc.get()));
    EXPECT_FALSE(vc->musicIcon()->isVisibleTo(vc->view()));
    EXPECT_EQ(vc->clockInterval(), 200);
    EXPECT_TRUE(sys::IdleInhibitor::shared().isIdleTimerDisabled());
    vc->showHUD(false);
    ASSERT_TRUE(runUntil([&] { return !vc->isPlaying(); }, std::chrono::seconds(60)));
    EXPECT_FALSE(vc->isHiddenHUD());
    EXPECT_EQ(imageName(vc->playButton()), "playback_play");
    EXPECT_GT(vc->player()->statistics().presentedFrames, 20);
    EXPECT_FALSE(vc->playerView()->currentImage().isNull());
    runUntil([&] { return now(vc.get()) < 0.1; });
    EXPECT_LT(now(vc.get()), 0.1);   // back at the start
    vc->updateTime();
    EXPECT_EQ(vc->totalTimeLabel()->text(), "00:01");
    EXPECT_EQ(vc->currentTimeLabel()->text(), "00:00");
    EXPECT_FALSE(sys::IdleInhibitor::shared().isIdleTimerDisabled());

    ASSERT_TRUE(runUntil([] { return sys::RemoteControl::shared().nowPlayingInfo().contains("artwork"); }));
    const QVariantMap info = sys::RemoteControl::shared().nowPlayingInfo();
    EXPECT_EQ(info.value("title").toString(), "clip.mp4");
    EXPECT_NEAR(info.value("duration").toDouble(), 1.5, 0.1);
    const QString art = info.value("artwork").toString();
    EXPECT_TRUE(art.startsWith(fnd::cachesPath() + "/"));
    const QJsonObject s = QJsonDocument::fromJson(ffprobeJson(art)).object();
    EXPECT_EQ(s["streams"].toArray()[0].toObject()["codec_name"].toString(), "png");
    EXPECT_EQ(s["streams"].toArray()[0].toObject()["width"].toInt(), 96);
}

TEST(PlayerScreen, PlaysAnHttpItemFromALoopbackServer)
{
    RangeServer server;
    ASSERT_TRUE(server.ok());
    movie("/clip.mp4", 1.0);
    ASSERT_TRUE(QFile::copy(fnd::documentsPath() + "/clip.mp4", server.root() + "/clip.mp4"));
    const QVariantMap remote{{"videoId", "clip.mp4"}, {"src", 98}, {"url", server.url("/m//clip.mp4")}};
    Screen vc = open({remote}, 0);
    ASSERT_TRUE(waitPlaying(vc.get()));
    EXPECT_EQ(vc->playingVideoURL(), server.url("/m//clip.mp4"));
    ASSERT_TRUE(runUntil([&] { return !vc->isPlaying(); }, std::chrono::seconds(60)));
    EXPECT_GT(vc->player()->statistics().presentedFrames, 10);
    EXPECT_FALSE(server.requests().isEmpty());
}

// Next and previous wrap around the list; a song shows the music picture.
TEST(PlayerScreen, NextAndPreviousWrapAndEndOfItemFollowsTheMode)
{
    const QVariantList list{movie("/a.mp4", 3), movie("/b.mp4", 3), playfix::song("/c.m4a", 3)};
    Screen vc = open(list, 0);
    ASSERT_TRUE(waitPlaying(vc.get()));

    // Previous on the first goes to the last in modes 0 to 2; next on the last to the first.
    for (int mode = 0; mode < 3; ++mode) {
        while (vc->playmode() != mode)
            vc->modeDidTouch();
        vc->setStartIndex(0);
        vc->rewindDidTouch();
        EXPECT_EQ(vc->startIndex(), 2) << mode;
        vc->forwardDidTouch();
        EXPECT_EQ(vc->startIndex(), 0) << mode;
    }
    ASSERT_TRUE(waitPlaying(vc.get()));

    // The end of an item, by mode.
    while (vc->playmode() != 0)
        vc->modeDidTouch();
    vc->playerItemDidReachEnd();
    EXPECT_FALSE(vc->isPlaying());
    EXPECT_EQ(vc->startIndex(), 0);
    EXPECT_EQ(imageName(vc->playButton()), "playback_play");

    vc->modeDidTouch();   // 1: the same item again
    vc->playDidTouch();
    vc->playerItemDidReachEnd();
    EXPECT_TRUE(vc->isPlaying());
    EXPECT_EQ(vc->startIndex(), 0);
    EXPECT_GT(vc->player()->rate(), 0);

    vc->modeDidTouch();   // 2: the next one
    vc->playerItemDidReachEnd();
    EXPECT_EQ(vc->startIndex(), 1);
    ASSERT_TRUE(waitPlaying(vc.get()));
    vc->setStartIndex(2);
    vc->playerItemDidReachEnd();
    EXPECT_EQ(vc->startIndex(), 0);

    vc->modeDidTouch();   // 3: what the generator picks
    QList<qint64> asked;
    vc->setShuffleGenerator([&](qint64 n) {
        asked << n;
        return qint64(2);
    });
    vc->playerItemDidReachEnd();
    EXPECT_EQ(vc->startIndex(), 2);
    EXPECT_EQ(asked, QList<qint64>{3});
    ASSERT_TRUE(waitPlaying(vc.get()));
    EXPECT_TRUE(vc->musicIcon()->isVisibleTo(vc->view()));
    vc->rewindDidTouch();   // shuffle picks for previous too
    EXPECT_EQ(asked.size(), 2);
}

// Coming back to the item already loaded (repeat-all of one item, a shuffle onto the same
// item) starts it again from 0 and plays, instead of sitting paused at its start.
TEST(PlayerScreen, RepeatAllOfOneItemAndShuffleOntoTheSameItemRestartFromZero)
{
    const QVariantMap clip = movie("/one.mp4", 3);
    for (int mode : {2, 3}) {
        Screen vc = open({clip}, 0);
        ASSERT_TRUE(waitPlaying(vc.get()));
        while (vc->playmode() != mode)
            vc->modeDidTouch();
        vc->setShuffleGenerator([](qint64) { return qint64(0); });
        vc->player()->seekToTime(media::Time(5, 2));
        ASSERT_TRUE(runUntil([&] { return now(vc.get()) >= 2.5; }));
        // The real end comes, and the item starts over.
        ASSERT_TRUE(runUntil([&] { return now(vc.get()) < 1.0 && now(vc.get()) > 0.2; }, std::chrono::seconds(60)))
            << mode;
        EXPECT_TRUE(vc->isPlaying()) << mode;
        EXPECT_FALSE(vc->isLoading()) << mode;   // not loaded again
        EXPECT_GT(vc->player()->rate(), 0) << mode;
    }
}

// Done stops and forgets the loaded file; Hide only takes the view away and goes on.
TEST(PlayerScreen, DoneStopsAndReloadsNextTimeHideKeepsPlaying)
{
    const QVariantMap clip = movie("/long.mp4", 6);
    playfix::Tabs host;
    Screen vc = open({clip}, 0);
    ui::View* over = host.tabs->view();
    vc->view()->setParent(over);
    vc->view()->show();
    ASSERT_TRUE(waitPlaying(vc.get()));
    QStringList posted;
    fnd::NotificationCenter::defaultCenter().addObserver(&posted, "willExitFullScreen",
                                                         [&](const fnd::Notification&) { posted << "exit"; });
    fnd::NotificationCenter::defaultCenter().addObserver(&posted, "willEnterFullScreen",
                                                         [&](const fnd::Notification&) { posted << "enter"; });

    vc->fullScreenButton()->tap();   // Hide
    EXPECT_EQ(posted, QStringList{"exit"});
    EXPECT_FALSE(vc->view()->parentWidget());
    EXPECT_TRUE(vc->isPlaying());
    EXPECT_EQ(vc->clockInterval(), 200);
    const double before = now(vc.get());
    vc->startPlaying();   // the same file again: no reload, it goes on
    EXPECT_FALSE(vc->isLoading());
    EXPECT_GE(now(vc.get()), before);
    EXPECT_TRUE(vc->isPlaying());

    vc->doneDidTouch();
    EXPECT_EQ(posted, (QStringList{"exit", "enter", "exit"}));
    EXPECT_FALSE(vc->isPlaying());
    EXPECT_EQ(vc->player()->rate(), 0);
    EXPECT_TRUE(vc->playingVideoURL().isEmpty());
    EXPECT_EQ(vc->clockInterval(), 0);
    vc->startPlaying();   // loaded afresh
    EXPECT_TRUE(vc->isLoading());
    EXPECT_TRUE(ui::ProgressHUD::HUDForView(vc->view()));
    ASSERT_TRUE(waitPlaying(vc.get()));
    fnd::NotificationCenter::defaultCenter().removeObserver(&posted);
    vc->doneDidTouch();
}

TEST(PlayerScreen, ScrubbingSlowsTheClockUntilTheNextItem)
{
    const QVariantList list{movie("/a.mp4", 6), movie("/b.mp4", 6)};
    Screen vc = open(list, 0);
    ASSERT_TRUE(waitPlaying(vc.get()));
    vc->updateTime();
    vc->beginScrubbing();
    EXPECT_EQ(vc->clockInterval(), 0);
    EXPECT_EQ(vc->player()->rate(), 0);
    EXPECT_TRUE(vc->isPlaying());   // the flag stays: playback resumes after the drag
    vc->progress()->setValue(3.4f);
    vc->scrub();
    EXPECT_EQ(vc->currentTimeLabel()->text(), "00:03");
    vc->endScrubbing();
    EXPECT_EQ(vc->clockInterval(), 1000);
    EXPECT_GT(vc->player()->rate(), 0);
    ASSERT_TRUE(runUntil([&] { return now(vc.get()) >= 3.4; }));

    vc->back30sDidTouch();
    EXPECT_EQ(vc->currentTimeLabel()->text(), "00:00");
    vc->forwardDidTouch();
    EXPECT_EQ(vc->clockInterval(), 200);
}

// Taps toggle the controls and the fill; hidden controls keep the screen awake.
TEST(PlayerScreen, TapsAndTheScreenSaver)
{
    playfix::Tabs host;
    Screen vc = open({}, 0);
    vc->view()->setParent(host.tabs->view());
    vc->view()->show();
    auto& idle = sys::IdleInhibitor::shared();
    EXPECT_FALSE(idle.isIdleTimerDisabled());
    vc->handleTap(1);
    EXPECT_TRUE(vc->isHiddenHUD());
    EXPECT_TRUE(idle.isIdleTimerDisabled());
    vc->handleTap(1);
    EXPECT_FALSE(vc->isHiddenHUD());
    EXPECT_FALSE(idle.isIdleTimerDisabled());
    vc->handleTap(2);
    EXPECT_EQ(vc->playerView()->contentMode(), ui::ContentMode::ScaleAspectFill);
    vc->handleTap(2);
    EXPECT_EQ(vc->playerView()->contentMode(), ui::ContentMode::ScaleAspectFit);
}

// Clicks through the window: a double click only changes the fill; a single click fades
// the controls out, and then they take no clicks: a click where Done sat reaches the
// picture (bringing the controls back) instead of closing the player.
TEST(PlayerScreen, ClicksThroughTheWindow)
{
    playfix::Tabs host;
    Screen vc = open({}, 0);
    ui::View* v = vc->view();
    v->setParent(host.window.get());
    v->setGeometry(host.window->rect());
    v->show();
    v->raise();
    const journey::Target picture = journey::targetOf(vc->playerView(), "the picture");
    ASSERT_TRUE(journey::doubleClick(picture));
    EXPECT_EQ(vc->playerView()->contentMode(), ui::ContentMode::ScaleAspectFill);
    // The release that ends the double click is no single click of its own.
    EXPECT_FALSE(runUntil([&] { return vc->isHiddenHUD(); },
                          std::chrono::milliseconds(3 * QApplication::doubleClickInterval())));

    ASSERT_TRUE(journey::click(picture));
    ui::Button* done = vc->doneButton();
    ASSERT_TRUE(runUntil([&] { return vc->isHiddenHUD() && done->alpha() == 0; }));
    EXPECT_FALSE(journey::unreachable(journey::targetOf(done, "Done")).isEmpty());
    journey::clickAt(done->mapTo(host.window.get(), done->rect().center()));
    EXPECT_TRUE(runUntil([&] { return !vc->isHiddenHUD(); }));
    EXPECT_TRUE(v->isVisible());
    EXPECT_EQ(v->parentWidget(), host.window.get());
}

// Entering the background leaves a paused player paused and a playing one playing.
TEST(PlayerScreen, TheBackgroundKeepsThePlayersState)
{
    Screen vc = open({movie("/a.mp4", 4)}, 0);
    ASSERT_TRUE(waitPlaying(vc.get()));
    vc->playDidTouch();
    ASSERT_FALSE(vc->isPlaying());
    ui::Application::shared().enterBackground();
    settle();
    EXPECT_FALSE(vc->isPlaying());
    EXPECT_EQ(vc->player()->rate(), 0);
    ui::Application::shared().enterForeground();
    vc->playDidTouch();
    ui::Application::shared().enterBackground();
    settle();
    EXPECT_TRUE(vc->isPlaying());
    EXPECT_GT(vc->player()->rate(), 0);
    ui::Application::shared().enterForeground();
}

// A file that fails to load can be tried again once it is there.
TEST(PlayerScreen, AFailedLoadDoesNotBlockRetrying)
{
    const QVariantMap late{{"videoId", "late.mp4"}, {"src", 99}, {"url", "/late.mp4"}};
    Screen vc = open({late}, 0);
    ASSERT_TRUE(runUntil([&] { return vc->player()->status() == media::Player::Status::Failed; }));
    EXPECT_FALSE(vc->isLoading());
    EXPECT_FALSE(vc->isPlaying());
    EXPECT_FALSE(vc->playButton()->isEnabled());
    EXPECT_TRUE(vc->playingVideoURL().isEmpty());
    movie("/late.mp4", 1);
    vc->startPlaying();
    EXPECT_TRUE(waitPlaying(vc.get()));
}

// Only Documents items inside Documents, and http(s) remote items, are played.
TEST(PlayerScreen, ItemsThatLeadOutOfDocumentsAreNotPlayed)
{
    const QString docs = fnd::documentsPath();
    movie("/in.mp4", 1);
    writeFile(home() + "/outside.mp4", "x");
    QDir().mkpath(docs + "/sub");
    QFile::link(home() + "/outside.mp4", docs + "/sub/link.mp4");
    QFile::link(home(), docs + "/up");
    const struct {
        QVariantMap item;
        QString location;
    } cases[] = {
        {{{"src", 99}, {"url", "/in.mp4"}}, docs + "/in.mp4"},
        {{{"src", 99}, {"url", "/sub/../in.mp4"}}, docs + "/in.mp4"},
        {{{"src", 99}, {"url", "/../outside.mp4"}}, ""},
        {{{"src", 99}, {"url", "/sub/link.mp4"}}, ""},
        {{{"src", 99}, {"url", "/up/outside.mp4"}}, ""},
        {{{"src", 98}, {"url", "http://127.0.0.1:9/a.mp4"}}, "http://127.0.0.1:9/a.mp4"},
        {{{"src", 98}, {"url", "file:///etc/passwd"}}, ""},
        {{{"src", 97}, {"url", docs + "/in.mp4"}}, docs + "/in.mp4"},
        {{{"src", 97}, {"url", home() + "/outside.mp4"}}, ""},
        {{{"src", 5}, {"url", "/in.mp4"}}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VideoPlayerViewController::locationOfItem(c.item), c.location)
            << c.item.value("src").toInt() << " " << c.item.value("url").toString().toStdString();

    Screen vc = open({QVariantMap{{"videoId", "outside.mp4"}, {"src", 99}, {"url", "/../outside.mp4"}}}, 0);
    settle();
    EXPECT_TRUE(vc->playingVideoURL().isEmpty());
    EXPECT_TRUE(vc->player()->currentItem().isNull());
    // Refused with a word, not in silence.
    ASSERT_TRUE(runUntil([] { return !ui::AlertView::visibleAlerts().isEmpty(); }));
    EXPECT_EQ(ui::AlertView::topAlert()->message(), "\u201Coutside.mp4\u201D cannot be played: it lies outside Documents.");
}

// Pause, a seek on the scrubber, play, many times over, all by clicks in the window: with
// the play button pressed before the seek, or the scrubber used while playing. Whenever the
// button shows pause (playing) the clock moves on from the place chosen; whenever it shows
// play the clock stands.
TEST(PlayerScreen, ThePlayButtonShowsWhetherTheClockMovesThroughPausesAndSeeks)
{
    const QVariantMap clip = movie("/seek.mp4", 8);
    // A window of its own: the journey takes the tab bar's strip for unreachable even where
    // the player lies over it, and the controls lie there.
    ui::Window window;
    window.setRootViewController(new ui::ViewController);
    window.makeKeyAndVisible();
    Screen vc = open({clip}, 0);
    ui::View* v = vc->view();
    v->setParent(&window);
    v->setGeometry(window.rect());
    v->show();
    v->raise();
    ASSERT_TRUE(waitPlaying(vc.get()));
    // The loading indicator fades out.
    ASSERT_TRUE(runUntil([&] {
        for (auto* hud : v->findChildren<ui::ProgressHUD*>())
            if (hud->isVisible())
                return false;
        return true;
    }));
    const journey::Target play = journey::targetOf(vc->playButton(), "play/pause");
    ui::Slider* scrubber = vc->progress();
    const auto scrubTo = [&](double seconds) {
        const double f = seconds / scrubber->maximumValue();
        const int x = 14 + int(std::lround(f * (scrubber->width() - 28)));
        return journey::click(journey::Target{scrubber, QRect(x - 1, 0, 3, scrubber->height()), "the scrubber"});
    };
    const auto moving = [&](double from) {
        return runUntil([&] { return now(vc.get()) > from + 0.25; }, std::chrono::seconds(60));
    };
    ASSERT_TRUE(moving(0));
    vc->updateTime();   // the scrubber's range: the whole movie
    ASSERT_EQ(scrubber->maximumValue(), 8.0f);
    for (int i = 0; i < 50; ++i) {
        SCOPED_TRACE(i);
        // Whole and half seconds all over the movie (to a pixel of the scrubber), never
        // within its last second.
        const double aim = std::fmod(i * 2.5, 6.5);
        double target = 0;
        if (i % 2 == 0) {
            ASSERT_TRUE(journey::click(play));
            EXPECT_EQ(imageName(vc->playButton()), "playback_play");
            const double paused = now(vc.get());
            settle();
            EXPECT_EQ(now(vc.get()), paused);
            ASSERT_TRUE(scrubTo(aim));
            target = scrubber->value();
            EXPECT_EQ(imageName(vc->playButton()), "playback_play");
            EXPECT_NEAR(now(vc.get()), target, 1e-3);
            ASSERT_TRUE(journey::click(play));
        } else {
            ASSERT_TRUE(scrubTo(aim));   // pauses on the press, plays on from the release
            target = scrubber->value();
            EXPECT_GE(now(vc.get()), target - 1e-3);
            EXPECT_LT(now(vc.get()), target + 1.0);
        }
        EXPECT_NEAR(target, aim, 0.1);
        ASSERT_EQ(imageName(vc->playButton()), "playback_pause");
        ASSERT_TRUE(moving(target)) << "seek to " << target << ": the clock stands at " << now(vc.get())
                                    << " while the button shows playing";
    }
}

// A named pipe in Documents under a song's name fails to load at once with the reason,
// instead of leaving the player waiting for ever; the next item, a chained Ogg song (two
// Opus streams one after the other), then plays through both of its links to its end.
TEST(PlayerScreen, APipeFailsAtOnceAndAChainedSongPlaysWhole)
{
    NamedPipe pipe(fnd::documentsPath() + "/x.m4a");
    ASSERT_TRUE(pipe.ok());
    chainedOpus(fnd::documentsPath() + "/chained.opus");
    const QVariantMap pipeItem{{"videoId", "x.m4a"}, {"src", 99}, {"url", "/x.m4a"}};
    const QVariantMap chained{{"videoId", "chained.opus"}, {"src", 99}, {"url", "/chained.opus"}};
    Screen vc = open({pipeItem, chained}, 0);
    ASSERT_TRUE(runUntil([&] { return vc->player()->status() == media::Player::Status::Failed; }));
    ASSERT_TRUE(vc->player()->error());
    EXPECT_TRUE(vc->player()->error()->description.contains("not a regular file"))
        << vc->player()->error()->description.toStdString();
    EXPECT_FALSE(vc->isLoading());
    ASSERT_TRUE(runUntil([] { return !ui::AlertView::visibleAlerts().isEmpty(); }));
    EXPECT_EQ(ui::AlertView::topAlert()->message(),
              "\u201Cx.m4a\u201D cannot be played: it is damaged, not a media file, or out of reach.");
    ui::AlertView::topAlert()->tapButtonAtIndex(0);
    EXPECT_TRUE(runUntil([&] {
        for (auto* h : ui::ProgressHUD::allHUDsForView(vc->view()))
            if (!h->isHidden() && !h->isFinished())
                return false;
        return true;
    }));

    vc->forwardDidTouch();
    ASSERT_TRUE(waitPlaying(vc.get()));
    vc->updateTime();
    EXPECT_EQ(vc->totalTimeLabel()->text(), "00:04");
    EXPECT_GT(furthestUntilStopped(vc.get()), 3.8);
}

// Chained songs whose links change rate and channels show their length and play to their
// end: three links of 2 s (a file whose header tells of the first link only), and one
// whose last link was cut off.
TEST(PlayerScreen, ChainedSongsShowTheirLengthAndPlayToTheirEnd)
{
    const OggLink loud{"libvorbis", 44100, 2, 2, 0.3}, soft{"libvorbis", 22050, 1, 2, 0.03};
    const OggChain chains[] = {oggChain(fnd::documentsPath() + "/three.ogg", {loud, soft, loud}),
                               oggChain(fnd::documentsPath() + "/cut.ogg", {loud, soft}, 0.75)};
    QVariantList items;
    for (const OggChain& c : chains) {
        const QString name = QFileInfo(c.path).fileName();
        items << QVariantMap{{"videoId", name}, {"src", 99}, {"url", "/" + name}};
    }
    Screen vc = open(items, 0);
    for (const OggChain& c : chains) {
        SCOPED_TRACE(c.path.toStdString());
        if (&c != &chains[0])
            vc->forwardDidTouch();
        ASSERT_TRUE(waitPlaying(vc.get()));
        vc->updateTime();
        EXPECT_EQ(vc->totalTimeLabel()->text(), VideoPlayerViewController::timeText(qint64(c.total())));
        EXPECT_GT(furthestUntilStopped(vc.get()), c.total() - 0.3);
    }
}

// A chained Ogg movie whose second link's pictures have another size and shape (red 4:3,
// then blue 16:9) plays through both links to its end, the second link's pictures fitted
// into the first's size with bars above and below, instead of stopping where the size
// changes; scrubbed into either link, it shows that link's picture.
TEST(PlayerScreen, AChainedMovieWhosePictureChangesSizePlaysBothLinks)
{
    theoraChain(fnd::documentsPath() + "/chain.ogg", {{320, 240, "red", 2}, {320, 180, "blue", 2}});
    Screen vc = open({QVariantMap{{"videoId", "chain.ogg"}, {"src", 99}, {"url", "/chain.ogg"}}}, 0);
    ASSERT_TRUE(waitPlaying(vc.get())) << (vc->player()->error() ? vc->player()->error()->description.toStdString() : "");
    vc->updateTime();
    EXPECT_EQ(vc->totalTimeLabel()->text(), "00:04");
    auto shows = [&](const char* link) {
        const QImage p = vc->player()->currentPicture();
        if (p.isNull())
            return false;
        const QColor middle = p.pixelColor(p.width() / 2, p.height() / 2), top = p.pixelColor(p.width() / 2, p.height() / 20);
        if (link == std::string("red"))
            return middle.red() > 180 && middle.blue() < 60 && top.red() > 180;
        return middle.blue() > 180 && middle.red() < 60 && top.value() < 30;   // fitted, a bar above
    };
    bool second = false;
    double furthest = 0;
    ASSERT_TRUE(runUntil(
        [&] {
            furthest = std::max(furthest, now(vc.get()));
            second = second || (now(vc.get()) > 2.2 && shows("blue"));
            return !vc->isPlaying();
        },
        std::chrono::seconds(60)));
    EXPECT_GT(furthest, 3.8);
    EXPECT_TRUE(second) << "no picture of the second link, fitted, was shown";
    for (const auto& [to, link] : {std::pair{3.0f, "blue"}, std::pair{0.5f, "red"}, std::pair{2.5f, "blue"}}) {
        vc->beginScrubbing();
        vc->progress()->setValue(to);
        vc->scrub();
        vc->endScrubbing();
        EXPECT_TRUE(runUntil([&] { return std::abs(now(vc.get()) - to) < 0.1 && shows(link); })) << "scrubbed to " << to;
    }
    EXPECT_FALSE(vc->player()->error());
    EXPECT_TRUE(ui::AlertView::visibleAlerts().isEmpty());
}

// An MP4 whose picture track's edit list starts past the track's end (ffmpeg shows no
// picture of it and plays its sound) plays its sound to the end, with no alert.
TEST(PlayerScreen, AMovieWhosePicturesAreEditedAwayPlaysItsSound)
{
    mp4WithVideoEditPastItsEnd(fnd::documentsPath() + "/edit.mp4", 3);
    Screen vc = open({QVariantMap{{"videoId", "edit.mp4"}, {"src", 99}, {"url", "/edit.mp4"}}}, 0);
    ASSERT_TRUE(waitPlaying(vc.get())) << (vc->player()->error() ? vc->player()->error()->description.toStdString() : "");
    vc->updateTime();
    EXPECT_EQ(vc->totalTimeLabel()->text().toStdString(), "00:03");
    EXPECT_GT(furthestUntilStopped(vc.get()), 2.8);
    EXPECT_TRUE(ui::AlertView::visibleAlerts().isEmpty());
}

// A playlist of two 1 s segments in Documents shows its whole length and plays to its end,
// instead of stopping after its first 0.6 s.
TEST(PlayerScreen, ALocalPlaylistPlaysAllItHolds)
{
    const QString folder = fnd::documentsPath() + "/Video";
    QDir().mkpath(folder);
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "testsrc=s=96x64:r=25:d=2", "-f", "lavfi", "-i", "sine=d=2", "-c:v", "libx264",
                        "-preset", "ultrafast", "-g", "25", "-c:a", "aac", "-f", "hls", "-hls_time", "1", "-hls_list_size",
                        "0", folder + "/list.m3u8"})
                    .ok());
    Screen vc = open({QVariantMap{{"videoId", "list.m3u8"}, {"src", 99}, {"url", "/Video/list.m3u8"}}}, 0);
    ASSERT_TRUE(waitPlaying(vc.get())) << (vc->player()->error() ? vc->player()->error()->description.toStdString() : "");
    vc->updateTime();
    EXPECT_EQ(vc->totalTimeLabel()->text().toStdString(), "00:02");
    EXPECT_GT(furthestUntilStopped(vc.get()), 1.9);
}

// Closing the player while it opens a file that takes long to open (a playlist of
// 2,000,000 segments) stops that opening, as a job's cancel does, instead of leaving a core
// busy with an item no one will see: Done, clicked where it shows, ends the opening's work.
TEST(PlayerScreen, DoneWhileOpeningStopsTheOpening)
{
    const QString folder = fnd::documentsPath() + "/Video";
    QDir().mkpath(folder);
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "testsrc=s=96x64:r=25:d=1", "-c:v", "libx264", "-preset", "ultrafast", "-f",
                        "mpegts", folder + "/s.ts"})
                    .ok());
    QByteArray text = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n";
    text.reserve(33 << 20);
    for (int i = 0; i < 2000000; ++i)
        text += "#EXTINF:1,\ns.ts\n";
    writeFile(folder + "/slow.m3u8", text + "#EXT-X-ENDLIST\n");

    std::mutex m;
    std::shared_ptr<const fnd::Job> opening;
    fnd::Job::setBeforeWork(QStringLiteral("opening"), [&](const fnd::Job& job) {
        std::lock_guard lk(m);
        opening = job.shared_from_this();
    });
    auto openingJob = [&] {
        std::lock_guard lk(m);
        return opening;
    };

    playfix::Tabs host;
    Screen vc = open({QVariantMap{{"videoId", "slow.m3u8"}, {"src", 99}, {"url", "/Video/slow.m3u8"}}}, 0);
    ui::View* v = vc->view();
    v->setParent(host.window.get());
    v->setGeometry(host.window->rect());
    v->show();
    v->raise();
    ASSERT_TRUE(runUntil([&] { return openingJob() != nullptr; }, std::chrono::seconds(60)));
    fnd::Job::setBeforeWork(QString(), {});
    ASSERT_TRUE(vc->isLoading());
    ASSERT_FALSE(openingJob()->isFinished());

    ASSERT_TRUE(journey::click(journey::targetOf(vc->doneButton(), "Done")));
    EXPECT_FALSE(v->isVisible());
    EXPECT_FALSE(vc->isLoading());
    EXPECT_FALSE(ui::ProgressHUD::HUDForView(v));
    EXPECT_TRUE(runUntil([&] { return openingJob()->isFinished(); }, std::chrono::seconds(30)))
        << "the opening still runs after the player closed";
    EXPECT_EQ(openingJob()->state(), fnd::Job::State::Cancelled);

    // Played again, the file opens afresh.
    vc->startPlaying();
    EXPECT_TRUE(vc->isLoading());
    vc->doneDidTouch();
}

// Edit in the player's sheet for a song no editor opens (Ogg) says so, over a player that
// plays on from where it was; a song the audio editor takes opens it. Clicked as a user
// does: the player's action button, then the sheet's "Edit".
TEST(PlayerScreen, EditOfAFileNoEditorOpensSaysSo)
{
    QDir().mkpath(fnd::documentsPath());
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=20", "-c:a", "libvorbis",
                        fnd::documentsPath() + "/Song.ogg"})
                    .ok());
    const QVariantMap ogg{{"videoId", "Song.ogg"}, {"src", 99}, {"url", "/Song.ogg"}};
    const QVariantMap m4a = playfix::song("/Song.m4a", 20);
    playfix::Tabs host;
    auto* hub = NotificationManager::sharedIntance();
    hub->registerNotification();
    hub->playVideo_inList_repeatAll(0, {ogg, m4a}, false);
    VideoPlayerViewController* vc = hub->currentVideoController();
    ASSERT_TRUE(waitPlaying(vc));
    ASSERT_TRUE(runUntil([&] { return now(vc) > 0.5; }));
    const QString action = "player.bundle/212-action2";

    ASSERT_TRUE(journey::click(journey::waitFor(action)));
    const double before = now(vc);
    ASSERT_TRUE(journey::click(journey::waitFor("Edit")));
    ASSERT_TRUE(runUntil([] { return ui::AlertView::topAlert() != nullptr; }))
        << "Edit did nothing: " << journey::shownTexts().join(" | ").toStdString();
    EXPECT_EQ(ui::AlertView::topAlert()->message().toStdString(),
              "\u201CSong.ogg\u201D cannot be edited: the editors open MP4 and MOV movies and MP3 and M4A songs.");
    ASSERT_TRUE(journey::click("OK"));
    EXPECT_FALSE(host.tabs->presentedViewController());
    EXPECT_TRUE(vc->isPlaying());
    EXPECT_GE(now(vc), before);
    EXPECT_TRUE(journey::reachable("player.bundle/playback_pause")) << journey::shownTexts().join(" | ").toStdString();

    // The next item, an M4A song: its Edit opens the audio editor.
    ASSERT_TRUE(journey::click("player.bundle/playback_next"));
    ASSERT_TRUE(runUntil([&] { return vc->startIndex() == 1 && playfix::ready(vc); }));
    ASSERT_TRUE(journey::click(journey::waitFor(action)));
    ASSERT_TRUE(journey::click(journey::waitFor("Edit")));
    EXPECT_TRUE(runUntil([&] {
        auto* nav = qobject_cast<ui::NavigationController*>(host.tabs->presentedViewController());
        return nav && qobject_cast<AudioEditorViewController*>(nav->topViewController());
    }));
    EXPECT_FALSE(ui::AlertView::topAlert());
    host.tabs->dismissViewControllerAnimated_completion(false);
    settleWork();
}

// At twice the pixel density the player's surface asks for pictures of twice its size
// each way, which cost more to make. Where making one costs more than its frame's time
// (here 1.5 frames of the clock each, whatever the machine: the null sink's clock moves
// only as pictures are made), the frames the clock has passed are not made at all, and
// the picture keeps moving while the sound plays: never still for a second of the clock.
// Its own CTest entry runs it with QT_SCALE_FACTOR=2 on two cores.
TEST(PlayerScreenAt2x, ThePictureKeepsMovingWhenEachPictureCostsMoreThanItsFrame)
{
    ASSERT_EQ(qApp->devicePixelRatio(), 2.0) << "runs with QT_SCALE_FACTOR=2";
    qputenv("REELBOX_AUDIO_OUTPUT", "null");
    // A phone's 1080p30 movie.
    const QString rel = "/Video/phone.mp4";
    const QString path = fnd::documentsPath() + rel;
    QDir().mkpath(QFileInfo(path).path());
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=4", "-f", "lavfi", "-i",
                        "sine=frequency=440:sample_rate=44100:duration=4", "-c:v", "libx264", "-preset", "veryfast",
                        "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", path})
                    .ok());
    const QVariantMap item{{"videoId", "phone.mp4"}, {"src", 99}, {"url", rel}};
    constexpr double kFrame = 1.0 / 30, kLast = 4 - kFrame;

    std::atomic<double> clock{1000};
    std::atomic<bool> lastMade{false};
    media::AudioOutput::setNullClock([&] { return clock.load(); });
    media::Player::setBeforePicture([&](const media::Time& frame) {
        clock.fetch_add(1.5 * kFrame);
        if (frame.seconds() > kLast - 1e-6)
            lastMade = true;
    });
    const std::shared_ptr<void> restore(nullptr, [](void*) {
        media::Player::setBeforePicture({});
        media::AudioOutput::setNullClock({});
        fnd::Device::setTablet(false);
    });

    for (const bool tablet : {false, true}) {
        SCOPED_TRACE(tablet ? "tablet" : "phone");
        fnd::Device::setTablet(tablet);
        std::vector<double> shownAt;   // the clock at each picture shown, until the end
        double behind = 0;             // the most a picture shown was behind the clock
        bool ended = false;
        playfix::Tabs host;
        Screen vc = open({item}, 0);
        ui::View* v = vc->view();
        v->setParent(host.window.get());
        v->setGeometry(host.window->rect());
        v->show();
        v->raise();
        vc->player()->setPresentationProbe([&](const media::Time& frame, const media::Time& at) {
            if (ended)
                return;
            shownAt.push_back(at.seconds());
            behind = std::max(behind, at.seconds() - frame.seconds());
        });
        QObject::connect(vc->player(), &media::Player::didPlayToEndTime, [&] { ended = true; });
        lastMade = false;
        ASSERT_TRUE(waitPlaying(vc.get()));
        ASSERT_TRUE(runUntil([&] { return lastMade || ended; }, std::chrono::seconds(120)));
        // Past the last picture's making, the clock runs on to the end.
        clock.fetch_add(1.0);
        ASSERT_TRUE(runUntil([&] { return ended; }, std::chrono::seconds(60)));

        // Pictures as large as the surface's pixels, twice its size in points.
        const QImage last = vc->playerView()->currentImage();
        EXPECT_EQ(last.width(), 2 * vc->playerView()->width());
        ASSERT_FALSE(shownAt.empty());
        double longest = 0;
        for (size_t i = 1; i < shownAt.size(); ++i)
            longest = std::max(longest, shownAt[i] - shownAt[i - 1]);
        longest = std::max(longest, vc->player()->duration().seconds() - shownAt.back());
        const auto st = vc->player()->statistics();
        const std::string counts = std::to_string(st.presentedFrames) + " shown, " + std::to_string(st.lateFrames)
                                   + " late, " + std::to_string(st.skippedFrames) + " skipped";
        EXPECT_LT(longest, 1.0) << counts;
        // Nor does it fall behind the sound: what the clock passed was not made.
        EXPECT_LT(behind, 0.5) << counts;
        EXPECT_GT(st.skippedFrames, 0);
    }
}
