/*
 * Tests the video maker's preview screen against a builder filled the way the video maker screens
 * fill it: the time label's rounding, playback through a transition to the end, scrubbing, hiding
 * the bars, and an import, export and preview round trip. Each test makes its clips with the
 * clipfix fixtures in a temporary folder, turns them into records, fills a SimpleEditor with
 * editorOf and hands it to Screen, which shows the preview in a visible window. Waits poll the
 * player with runUntil, and ended() is the shared check that playback has finished and rewound.
 */
#include "platform/media/Asset.h"
#include "platform/media/ExportSession.h"
#include "platform/media/Player.h"
#include "platform/ui/Animation.h"
#include "platform/ui/BarItems.h"
#include "platform/ui/Bars.h"
#include "platform/ui/Controls.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/VideoSurface.h"
#include "platform/ui/Window.h"
#include "shell/Utils.h"
#include "tests/support/TestSupport.h"
#include "tests/video-maker/ClipFixtures.h"
#include "video-maker/PlayerViewController.h"
#include "video-maker/SimpleEditor.h"
#include "video-maker/VideoObject.h"
#include "video-maker/VideoUtils.h"

#include <gtest/gtest.h>

#include <QFileInfo>

#include <cmath>

using namespace media;
using namespace testsupport;
using namespace std::chrono_literals;

namespace {

// Fills a builder as the video maker screens do before a preview.
std::shared_ptr<SimpleEditor> editorOf(const std::vector<VideoObjectRef>& clips)
{
    // Filled in one loop so that index i of the assets, ranges and transition codes all refer to
    // the same clip; each range starts at zero and runs for the record's stated duration.
    auto e = SimpleEditor::init();
    std::vector<AssetRef> assets;
    std::vector<TimeRange> ranges;
    std::vector<int32_t> codes;
    for (const auto& c : clips) {
        assets.push_back(Asset::open(c->sVideoAssertUrl().toLocalFile()));
        ranges.push_back(TimeRange(Time::fromSeconds(0, 600), Time::fromSeconds(c->duration(), 600)));
        codes.push_back(c->iTransitionType());
    }
    e->setClips(assets);
    e->setClipTimeRanges(ranges);
    // A fixed two-second transition; with it, the export test expects clips of 4 s and 5 s to come
    // out at about 7 s.
    e->setTransitionDuration(Time::fromSeconds(2.0, 600));
    e->setClipTransitionType(codes);
    return e;
}

// The window is held by value, so the whole screen is torn down when a Screen goes out of scope at
// the end of a test.
struct Screen {
    ui::Window window;
    ui::NavigationController* nav = nullptr;
    PlayerViewController* preview = nullptr;
    explicit Screen(std::shared_ptr<SimpleEditor> editor)
    {
        // Set before the preview is made and never unset, so it also holds for every later test in
        // the same process.
        qputenv("REELBOX_AUDIO_OUTPUT", "null");
        nav = new ui::NavigationController(new ui::ViewController);
        window.setRootViewController(nav);
        window.makeKeyAndVisible();
        // Pushed without animation, so the preview is on top at once; the tests expect it to be
        // playing straight after this constructor returns.
        preview = PlayerViewController::initWithEditor(std::move(editor));
        nav->pushViewController_animated(preview, false);
    }
};

bool ended(PlayerViewController* p)
{
    // All four must hold together; the 0.05 s margin lets the rewound time sit slightly past zero
    // and still count as the start.
    return !p->isPlaying() && p->scrubber()->value() == 0 && p->player()->currentTime().seconds() < 0.05 &&
           p->player()->status() == Player::Status::ReadyToPlay;
}

} // namespace

TEST(PreviewScreen, TimeLabel)
{
    struct Case {
        double seconds;
        const char* text;
    };
    // 0.5 rounds up to "0:01" and 0.49 down to "0:00"; negative times show "0:00"; 3659.5 s rounds
    // to 3660 s, which shows as "61:00" because minutes are not folded into hours.
    for (const Case& c : {Case{75, "1:15"}, Case{5, "0:05"}, Case{754, "12:34"}, Case{0.5, "0:01"}, Case{0.49, "0:00"},
                          Case{-3, "0:00"}, Case{3600 + 59.5, "61:00"}})
        EXPECT_EQ(PlayerViewController::timeLabelText(c.seconds), c.text) << c.seconds;
}

// The preview plays what the builder lays out with its transitions, never a commentary an
// earlier make left in the builder (which stays for the next export); it plays to the end
// and comes back to the start with the Play button shown.
TEST(PreviewScreen, PlaysToTheEndWithoutAnEarlierCommentary)
{
    const QString dir = makeTempDir("pv");
    const QString red = clipfix::solid(dir + "/r.mp4", "red", 64, 64, 2);
    const QString blue = clipfix::solid(dir + "/b.mp4", "blue", 64, 64, 2);
    const QString talk = clipfix::tone(dir + "/talk.m4a", 10, 880);
    auto a = VideoObject::initVideoWithURL_duration(QUrl::fromLocalFile(red), 2);
    auto b = VideoObject::initVideoWithURL_duration(QUrl::fromLocalFile(blue), 2);
    a->setITransitionType(19);
    auto editor = editorOf({a, b});
    const AssetRef commentary = Asset::open(talk);
    // Set before the screen exists, so the checks below show that the preview's player item has no
    // audio mix while the builder still holds the commentary.
    editor->setCommentary(commentary);   // left by an earlier make
    Screen s(editor);
    PlayerViewController* p = s.preview;
    EXPECT_EQ(p->title(), "Preview Video");
    EXPECT_EQ(editor->commentary(), commentary);
    ASSERT_TRUE(editor->playerItem());
    EXPECT_FALSE(editor->playerItem()->audioMix());
    EXPECT_EQ(editor->composition()->tracks(MediaType::Audio).size(), 2u);
    ASSERT_TRUE(p->synchronizedLayer());
    EXPECT_TRUE(p->isPlaying());
    EXPECT_EQ(p->playPauseButton()->systemItem(), ui::BarButtonSystemItem::Pause);
    ASSERT_TRUE(runUntil([&] { return p->player()->status() == Player::Status::ReadyToPlay; }));
    EXPECT_NEAR(p->player()->duration().seconds(), 3.0, 0.05);   // 2 + 2 - 1
    EXPECT_TRUE(p->hasTimeObserver());
    // Half the duration per scrubber point: a 3 s video on a 300-point scrubber gives 0.005 s.
    EXPECT_NEAR(p->timeObserverInterval(), 0.5 * 3.0 / p->scrubber()->width(), 1e-3);
    bool sawMiddle = false;
    ASSERT_TRUE(runUntil(
        [&] {
            // Latches once the scrubber is seen mid-way, so that a finished state counts only
            // after playback has really run, not while it is still at the start.
            sawMiddle = sawMiddle || (p->scrubber()->value() > 0.3 && p->scrubber()->value() < 0.9);
            return sawMiddle && ended(p);
        },
        20s));
    EXPECT_EQ(p->playPauseButton()->systemItem(), ui::BarButtonSystemItem::Play);
    EXPECT_EQ(p->currentTimeLabel()->text(), "0:00");
    EXPECT_GT(p->player()->statistics().presentedFrames, 30);

    // The next export still gets the commentary.
    editor->buildCompositionObjectsForPlayback(false);
    // Building again for export brings back the audio mix, so the preview left the commentary in
    // the builder.
    EXPECT_TRUE(editor->audioMix());
}

// A drag of the scrubber pauses playback and resumes it at the earlier rate; a drag while
// paused leaves it paused. A tap on the picture hides the bars in 0.27 s and shows them
// in 0.23 s; a tap on the tool bar does not.
TEST(PreviewScreen, ScrubbingAndControls)
{
    const QString dir = makeTempDir("scrub");
    const QString red = clipfix::solid(dir + "/r.mp4", "red", 64, 64, 6);
    auto a = VideoObject::initVideoWithURL_duration(QUrl::fromLocalFile(red), 6);
    Screen s(editorOf({a}));
    PlayerViewController* p = s.preview;
    // Waits for a nonzero rate, so beginScrubbing has a playing rate to pause and later restore.
    ASSERT_TRUE(runUntil([&] { return p->player()->status() == Player::Status::ReadyToPlay && p->player()->rate() != 0; }));
    p->beginScrubbing();
    EXPECT_EQ(p->player()->rate(), 0);
    EXPECT_FALSE(p->hasTimeObserver());
    // Half of the 6 s clip is a seek to 3 s; the wait allows 0.5 s either side.
    p->scrubber()->slideTo(0.5f);
    ASSERT_TRUE(runUntil([&] { return std::abs(p->player()->currentTime().seconds() - 3.0) < 0.5; }));
    EXPECT_EQ(p->currentTimeLabel()->text(), PlayerViewController::timeLabelText(p->player()->currentTime().seconds()));
    p->endScrubbing();
    EXPECT_EQ(p->player()->rate(), 1.0);
    EXPECT_TRUE(p->hasTimeObserver());
    EXPECT_TRUE(p->isPlaying());

    p->togglePlayPause();
    EXPECT_FALSE(p->isPlaying());
    EXPECT_EQ(p->player()->rate(), 0);
    // A drag started while paused must leave the rate at zero after endScrubbing.
    p->beginScrubbing();
    p->scrubber()->slideTo(0.2f);
    p->endScrubbing();
    EXPECT_EQ(p->player()->rate(), 0);
    EXPECT_FALSE(p->isPlaying());

    // With animations off the bars change at once, so their alpha can be checked straight away
    // while the chosen durations are still recorded.
    ui::setAnimationsEnabled(false);
    p->tapOnView(p->toolbar());
    EXPECT_FALSE(p->controlsHidden());
    p->tapOnView(p->view());
    EXPECT_TRUE(p->controlsHidden());
    EXPECT_DOUBLE_EQ(p->lastControlsAnimationSeconds(), 0.27);
    EXPECT_EQ(p->toolbar()->alpha(), 0);
    EXPECT_EQ(s.nav->navigationBar()->alpha(), 0);
    p->tapOnView(p->videoSurface());
    EXPECT_FALSE(p->controlsHidden());
    EXPECT_DOUBLE_EQ(p->lastControlsAnimationSeconds(), 0.23);
    EXPECT_EQ(p->currentTimeLabel()->alpha(), 1);
    ui::setAnimationsEnabled(true);

    // The QPointer becomes null once the preview is destroyed, which is how the test sees that
    // Back removed it.
    QPointer<PlayerViewController> gone(p);
    p->onBack();
    ASSERT_TRUE(runUntil([&] { return !gone; }));
}

// Two imported clips joined with a transition under a commentary: exported as the video
// maker exports (checked by ffprobe), and previewed to the end through the preview screen.
TEST(PreviewScreen, ImportedClipsExportAndPreviewToTheEnd)
{
    const QString dir = makeTempDir("e2e");
    const QString a = clipfix::solid(dir + "/a.mp4", "red", 320, 240, 4);
    const QString b = clipfix::solid(dir + "/b.mp4", "blue", 240, 320, 5);
    const QString talk = clipfix::tone(dir + "/talk.m4a", 30, 880);
    std::vector<VideoObjectRef> records;
    int n = 0;
    for (const QString& src : {a, b}) {
        // Each source is imported under its own name, video(0).mp4 then video(1).mp4, and the
        // record takes the duration read back from the imported file rather than from the source.
        auto session = VideoUtils::importVideoFromLibrary_fileName(QUrl::fromLocalFile(src),
                                                                   QStringLiteral("video(%1).mp4").arg(n++));
        session->job();
        session->waitUntilFinished();
        ASSERT_EQ(session->status(), ExportSession::Status::Completed);
        const float d = float(Asset::open(session->outputURL())->duration().seconds());
        records.push_back(VideoObject::initVideoWithURL_duration(QUrl::fromLocalFile(session->outputURL()), d));
    }
    records[0]->setITransitionType(7);
    auto editor = editorOf(records);
    editor->setCommentary(Asset::open(talk));
    editor->setCommentaryStartTime(Time::fromSeconds(0, 600));
    editor->buildCompositionObjectsForPlayback(false);
    auto session = editor->assetExportSessionWithPreset(PresetHighestQuality);
    const QString out = Utils::getExportTmpVideoFileUrl("Export.mp4").toLocalFile();
    session->setOutputURL(out);
    session->setOutputFileType(FileTypeMPEG4);
    session->setShouldOptimizeForNetworkUse(true);
    session->job();
    session->waitUntilFinished();
    ASSERT_EQ(session->status(), ExportSession::Status::Completed);
    const clipfix::Probe probe = clipfix::probe(out);
    // 4 s plus 5 s, less the 2 s that the transition overlaps.
    EXPECT_NEAR(probe.duration, 4 + 5 - 2, 0.15);
    EXPECT_EQ(probe.codecTypes, (QStringList{"video", "audio"}));
    EXPECT_EQ(probe.width, 240);

    // The preview (prepared without a commentary) plays through to its end.
    Screen s(editor);
    PlayerViewController* p = s.preview;
    double latest = 0;
    ASSERT_TRUE(runUntil(
        [&] {
            latest = std::max(latest, p->player()->currentTime().seconds());
            // Requires the time to have passed 6.8 s of the 7 s video before the rewind counts, so
            // a preview that never started cannot pass.
            return latest > 6.8 && ended(p);
        },
        30s));
    EXPECT_NEAR(p->player()->duration().seconds(), 7.0, 0.05);
    // At least half of 30 frames a second over 7 s, which is 105 frames.
    EXPECT_GT(p->player()->statistics().presentedFrames, 7 * 30 / 2);
    EXPECT_FALSE(p->videoSurface()->currentImage().isNull());
}
