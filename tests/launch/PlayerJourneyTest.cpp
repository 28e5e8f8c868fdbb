// The player, reached from the file list and from the home menu's playing list, on both
// layouts: each of its controls leaves it taking the next click, and Done leads back to
// the screen it was opened from.
#include "tests/launch/JourneyFixture.h"

#include "media-library/NotificationManager.h"
#include "media-library/MyPlayerView.h"
#include "media-library/VideoPlayerViewController.h"
#include "platform/ui/ProgressHUD.h"
#include "platform/ui/TableView.h"
#include "video-maker/VideoCell.h"
#include "video-maker/VideoView.h"
#include "video-maker/ViewController.h"

#include <QDir>
#include <QFile>

using namespace std::chrono_literals;

namespace {

enum class Way { FileList, PlayingList };

class PlayerJourney : public ProgramJourney, public ::testing::WithParamInterface<std::tuple<Way, bool>> {
protected:
    void SetUp() override
    {
        ProgramJourney::SetUp();
        for (const char* name : {"first.mp4", "second.mp4"}) {
            const auto r = testsupport::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=15:duration=60", "-f", "lavfi",
                                                "-i", "sine=frequency=440:duration=60", "-c:v", "libx264", "-pix_fmt",
                                                "yuv420p", "-c:a", "aac", "-shortest", fnd::documentsPath() + "/" + name});
            ASSERT_TRUE(r.ok()) << r.err.toStdString();
        }
        launch(std::get<1>(GetParam()));
    }
    static VideoPlayerViewController* player() { return NotificationManager::sharedIntance()->currentVideoController(); }
    // The player shows the item, ready to play, with nothing over it.
    static ::testing::AssertionResult playing(const QString& name)
    {
        VideoPlayerViewController* p = nullptr;
        const bool ready = testsupport::runUntil([&] {
            p = player();
            return p && p->isViewLoaded() && p->view()->isVisible() && p->videoName() == name && p->isPlaying()
                   && ui::ProgressHUD::allHUDsForView(p->view()).isEmpty();
        }, 60s);
        if (ready)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << name.toStdString() << " is not playing: "
                                             << (p ? p->videoName().toStdString() : "no player") << ", "
                                             << journey::shownTexts().join(" | ").toStdString();
    }
    // A control of the player's, by its image.
    static QString control(const char* image) { return QStringLiteral("player.bundle/") + image; }
    // The first item playing, opened from the file list, or from the playing list once the
    // file list has played it.
    void openTheFirst(Way way)
    {
        ASSERT_TRUE(journey::click("File"));
        ASSERT_TRUE(journey::click(journey::waitFor("first.mp4")));
        ASSERT_TRUE(playing("first.mp4"));
        if (way == Way::PlayingList) {
            ASSERT_TRUE(journey::click("Done"));
            ASSERT_TRUE(journey::click("Back"));
            ASSERT_TRUE(testsupport::runUntil([&] { return atHome(); }));
            ASSERT_TRUE(journey::click("841-music-playlist"));
            ASSERT_TRUE(journey::click(journey::waitFor("first.mp4")));
            ASSERT_TRUE(playing("first.mp4"));
        }
    }
};

TEST_P(PlayerJourney, EveryControlLeavesThePlayerInReach)
{
    const Way way = std::get<0>(GetParam());
    openTheFirst(way);
    if (HasFatalFailure())
        return;
    // Pause and play again.
    ASSERT_TRUE(journey::click(control("playback_pause")));
    ASSERT_TRUE(testsupport::runUntil([] { return !player()->isPlaying(); }));
    ASSERT_TRUE(journey::click(control("playback_play")));
    ASSERT_TRUE(playing("first.mp4"));
    ASSERT_TRUE(journey::click(control("01-refresh")));
    // The modes, round to the first again.
    for (const char* mode : {"repeat", "repeat-once", "repeat-highlighted", "shuffle-highlighted"})
        ASSERT_TRUE(journey::click(control(mode)));
    ASSERT_TRUE(journey::waitFor(control("repeat")));
    // The next item and back.
    ASSERT_TRUE(journey::click(control("playback_next")));
    ASSERT_TRUE(playing("second.mp4"));
    ASSERT_TRUE(journey::click(control("playback_prev")));
    ASSERT_TRUE(playing("first.mp4"));
    // The action menu, and its Cancel.
    ASSERT_TRUE(journey::click(control("212-action2")));
    ASSERT_TRUE(journey::click(journey::waitFor("Cancel")));
    // Its Edit: the video maker with the item, whose clip list takes its edits; its Done
    // leads back to the player.
    ASSERT_TRUE(journey::click(control("212-action2")));
    ASSERT_TRUE(journey::click(journey::waitFor("Edit")));
    ::ViewController* maker = nullptr;
    ASSERT_TRUE(testsupport::runUntil([&] {
        maker = dynamic_cast<::ViewController*>(topScreen());
        return maker && maker->videoView()->arrVideoList().size() == 1 && !maker->isImporting();
    }, 120s));
    auto* clip = qobject_cast<VideoCell*>(maker->videoView()->tblListView()->cellForRowAtIndexPath(ui::IndexPath::forRow_inSection(0, 0)));
    ASSERT_TRUE(clip);
    ASSERT_TRUE(journey::click(journey::waitFor(journey::targetOf(clip->btnCopy(), "the clip's copy"))));
    ASSERT_TRUE(testsupport::runUntil([&] { return maker->videoView()->pendingOperations() == 0; }, 120s));
    ASSERT_TRUE(journey::click(journey::waitFor(journey::targetOf(clip->btnPaste(), "the clip's paste"))));
    ASSERT_TRUE(testsupport::runUntil([&] { return maker->videoView()->pendingOperations() == 0; }, 120s));
    ASSERT_TRUE(journey::click("Done"));
    ASSERT_TRUE(journey::waitFor(control("212-action2")));
    // Save to camera roll, and its message.
    ASSERT_TRUE(journey::click(control("212-action2")));
    ASSERT_TRUE(journey::click(journey::waitFor("Save to camera roll")));
    ASSERT_TRUE(testsupport::runUntil([] { return ui::AlertView::topAlert() != nullptr; }, 60s));
    ASSERT_TRUE(journey::click("OK"));
    // A tap on the picture hides the panel, another shows it.
    ASSERT_TRUE(journey::click(journey::waitFor(journey::targetOf(player()->playerView(), "the picture"))));
    ASSERT_TRUE(testsupport::runUntil([] { return !journey::reachable("Done"); }));
    ASSERT_TRUE(journey::click(journey::waitFor(journey::targetOf(player()->playerView(), "the picture"))));
    ASSERT_TRUE(journey::click(journey::waitFor("Done")));
    if (way == Way::FileList)
        EXPECT_TRUE(journey::waitFor("second.mp4"));
    else
        EXPECT_TRUE(testsupport::runUntil([&] { return atHome(); }));
}

// Escape leaves the player as its Done does, back to where it was opened from; while a sheet
// or a screen shows over the player, Escape is theirs and the player stays.
TEST_P(PlayerJourney, EscapeLeavesItAsDoneDoes)
{
    const Way way = std::get<0>(GetParam());
    openTheFirst(way);
    if (HasFatalFailure())
        return;

    // The action menu takes Escape itself.
    ASSERT_TRUE(journey::click(control("212-action2")));
    ASSERT_TRUE(journey::waitFor("Cancel"));
    journey::key(Qt::Key_Escape);
    ASSERT_TRUE(testsupport::runUntil([] { return ui::ActionSheet::visibleSheets().isEmpty(); }));
    EXPECT_TRUE(journey::waitFor(control("212-action2")));
    EXPECT_TRUE(player()->isPlaying());
    // So does the video maker its Edit opens over the player.
    ASSERT_TRUE(journey::click(control("212-action2")));
    ASSERT_TRUE(journey::click(journey::waitFor("Edit")));
    ASSERT_TRUE(testsupport::runUntil([&] {
        auto* maker = dynamic_cast<::ViewController*>(topScreen());
        return maker && !maker->isImporting();
    }, 120s));
    journey::key(Qt::Key_Escape);
    testsupport::settle();
    EXPECT_TRUE(dynamic_cast<::ViewController*>(topScreen()));
    EXPECT_EQ(player()->view()->parentWidget(), delegate_->tabbar()->view());
    ASSERT_TRUE(journey::click("Done"));
    ASSERT_TRUE(journey::waitFor(control("212-action2")));

    journey::key(Qt::Key_Escape);
    ASSERT_TRUE(testsupport::runUntil([] { return !player()->view()->isVisible(); }));
    EXPECT_FALSE(player()->isPlaying());
    EXPECT_TRUE(player()->playingVideoURL().isEmpty());
    if (way == Way::FileList)
        EXPECT_TRUE(journey::waitFor("second.mp4"));
    else
        EXPECT_TRUE(testsupport::runUntil([&] { return atHome(); }));
    // The player opens again, and Escape leaves it again.
    if (way == Way::PlayingList)
        ASSERT_TRUE(journey::click("841-music-playlist"));
    ASSERT_TRUE(journey::click(journey::waitFor("first.mp4")));
    ASSERT_TRUE(playing("first.mp4"));
    journey::key(Qt::Key_Escape);
    EXPECT_TRUE(testsupport::runUntil([] { return !player()->view()->isVisible() && !player()->isPlaying(); }));
}

INSTANTIATE_TEST_SUITE_P(WaysAndLayouts, PlayerJourney,
                         ::testing::Combine(::testing::Values(Way::FileList, Way::PlayingList), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<Way, bool>>& info) {
                             return std::string(std::get<0>(info.param) == Way::FileList ? "FileList" : "PlayingList")
                                    + (std::get<1>(info.param) ? "Tablet" : "Phone");
                         });

// A file the player refuses (a link in Documents leads to it from outside), reached by Next
// from one it played: the refusal is said, and nothing of the file before stays to be
// played for it.
class RefusedAfterPlayedJourney : public PlayerJourney {};

TEST_P(RefusedAfterPlayedJourney, NothingOfTheFileBeforeStays)
{
    const QString outside = fnd::homePath() + "/elsewhere", linked = fnd::documentsPath() + "/Linked";
    ASSERT_TRUE(QDir().mkpath(outside));
    ASSERT_TRUE(QDir().mkpath(linked));
    ASSERT_TRUE(testsupport::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=5", "-c:a", "aac", outside + "/tune.m4a"}).ok());
    ASSERT_TRUE(QFile::copy(fnd::documentsPath() + "/first.mp4", linked + "/a.mp4"));
    ASSERT_TRUE(QFile::link(outside + "/tune.m4a", linked + "/b-tune.m4a"));
    ASSERT_TRUE(journey::click("File"));
    ASSERT_TRUE(journey::click(journey::waitFor("Linked")));
    ASSERT_TRUE(journey::click(journey::waitFor("a.mp4")));
    ASSERT_TRUE(playing("a.mp4"));
    ASSERT_TRUE(journey::click(journey::waitFor("player.bundle/playback_next")));
    ASSERT_TRUE(testsupport::runUntil([] { return ui::AlertView::topAlert() != nullptr; }));
    EXPECT_EQ(ui::AlertView::topAlert()->message(), "\u201Cb-tune.m4a\u201D cannot be played: it lies outside Documents.");
    ASSERT_TRUE(journey::click("OK"));
    // The screen shows no picture, no length and no Play of a.mp4.
    VideoPlayerViewController* p = player();
    EXPECT_TRUE(p->player()->currentItem().isNull());
    EXPECT_FALSE(p->isPlaying());
    EXPECT_EQ(p->totalTimeLabel()->text().toStdString(), "00:00");
    EXPECT_FALSE(journey::reachable(QStringLiteral("player.bundle/playback_pause")));
    EXPECT_FALSE(p->playButton()->isEnabled());
    ASSERT_TRUE(journey::click("Done"));
    EXPECT_TRUE(journey::waitFor("b-tune.m4a"));
}

INSTANTIATE_TEST_SUITE_P(FileList, RefusedAfterPlayedJourney, ::testing::Values(std::make_tuple(Way::FileList, false)),
                         [](const auto&) { return std::string("Phone"); });

} // namespace
