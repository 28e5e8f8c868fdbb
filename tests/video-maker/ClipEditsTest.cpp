#include "platform/foundation/Device.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/media/AudioOutput.h"
#include "platform/media/Player.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Control.h"
#include "platform/ui/Popover.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/Window.h"
#include "shell/Utils.h"
#include "tests/support/TestSupport.h"
#include "tests/video-maker/ClipFixtures.h"
#include "video-maker/SpanPlayer.h"
#include "video-maker/VideoCell.h"
#include "video-maker/VideoView.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include <cmath>

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

VideoObjectRef clipOf(const QString& path, float seconds)
{
    return VideoObject::initVideoWithURL_duration(QUrl::fromLocalFile(path), seconds);
}

VideoCell* rowOf(VideoView& view, const VideoObjectRef& clip)
{
    view.tblListView()->reloadData();
    for (size_t i = 0; i < view.arrVideoList().size(); ++i)
        if (view.arrVideoList()[i] == clip) {
            view.tblListView()->scrollToRowAtIndexPath_atScrollPosition_animated({0, int(i)}, ui::ScrollPosition::Top, false);
            return qobject_cast<VideoCell*>(view.tblListView()->cellForRowAtIndexPath({0, int(i)}));
        }
    return nullptr;
}

bool settle(VideoView& view) { return runUntil([&] { return view.pendingOperations() == 0; }, 60s); }

// The mean colour of a file's first frame, by ffmpeg.
QColor firstColour(const QString& path)
{
    const clipfix::Rgb rgb = clipfix::decodeFrames(path, {0});
    return rgb.frames.empty() ? QColor() : rgb.at(0, rgb.width / 2, rgb.height / 2);
}

bool reddish(const QColor& c) { return c.isValid() && c.red() > 180 && c.blue() < 80; }
bool bluish(const QColor& c) { return c.isValid() && c.blue() > 180 && c.red() < 80; }

QString lastAlertMessage()
{
    const auto alerts = ui::AlertView::visibleAlerts();
    return alerts.isEmpty() ? QString() : alerts.last()->message();
}

void dismissAlerts()
{
    for (ui::AlertView* a : ui::AlertView::visibleAlerts())
        a->dismissWithClickedButtonIndex_animated(0, false);
}

struct Hud {
    QList<bool> shows;
    Hud()
    {
        fnd::NotificationCenter::defaultCenter().addObserver(this, VideoView::kShowProgressHUD, [this](const fnd::Notification& n) {
            shows << n.userInfo.value("isShow").toBool();
        });
    }
    ~Hud() { fnd::NotificationCenter::defaultCenter().removeObserver(this); }
};

} // namespace

// Each clipboard capture and each pasted clip has its own file: a later copy never
// rewrites what an earlier paste plays, and a paste replaces its clip's file only after
// the new files exist.
TEST(VideoViewEdits, CopiesAndPastesKeepTheirOwnFiles)
{
    ui::Window w;
    w.makeKeyAndVisible();
    VideoView view(&w);
    view.resize(375, 667);
    view.show();
    Hud hud;
    const QString dir = makeTempDir("edits");
    const QString red = clipfix::solid(dir + "/red.mp4", "red", 64, 64, 4);
    const QString blue = clipfix::solid(dir + "/blue.mp4", "blue", 64, 64, 4);
    auto a = clipOf(red, 4), b = clipOf(blue, 4);
    view.addVideo(a);
    view.addVideo(b);

    // Copy [1, 3] of the red clip.
    a->setStartSelect(1);
    a->setEndSelect(3);
    rowOf(view, a)->btnCopy()->tap();
    ASSERT_TRUE(settle(view));
    ASSERT_TRUE(view.clipboard());
    const QString board1 = view.clipboard()->sVideoAssertUrl().toLocalFile();
    EXPECT_NEAR(clipfix::probe(board1).duration, 2.0, 0.15);
    EXPECT_EQ(hud.shows, (QList<bool>{true, false}));

    // Paste at the blue clip's single point 0: the clipboard, then the whole blue clip.
    b->setISelectStyle(0);
    b->setSingleSelect(0);
    rowOf(view, b)->btnPaste()->tap();
    ASSERT_TRUE(settle(view));
    ASSERT_EQ(view.arrVideoList().size(), 3u);
    const VideoObjectRef pasted = view.arrVideoList()[1];
    const QString pastedFile = pasted->sVideoAssertUrl().toLocalFile();
    EXPECT_NE(pastedFile, board1);
    EXPECT_TRUE(reddish(firstColour(pastedFile)));
    EXPECT_TRUE(bluish(firstColour(view.arrVideoList()[2]->sVideoAssertUrl().toLocalFile())));
    EXPECT_NEAR(clipfix::probe(view.arrVideoList()[2]->sVideoAssertUrl().toLocalFile()).duration, 4.0, 0.15);
    EXPECT_FALSE(QFileInfo::exists(blue));   // replaced once its successors existed

    // A new capture of blue: the earlier paste still plays red from its own file.
    const VideoObjectRef tail = view.arrVideoList()[2];
    tail->setISelectStyle(2);
    tail->setStartSelect(0);
    tail->setEndSelect(2);
    rowOf(view, tail)->btnCopy()->tap();
    ASSERT_TRUE(settle(view));
    const QString board2 = view.clipboard()->sVideoAssertUrl().toLocalFile();
    EXPECT_NE(board2, board1);
    EXPECT_FALSE(QFileInfo::exists(board1));   // no clip plays the old capture
    EXPECT_TRUE(reddish(firstColour(pastedFile)));

    // Paste blue over [1, 3] of the red clip: head, clipboard copy, tail.
    a->setStartSelect(1);
    a->setEndSelect(3);
    rowOf(view, a)->btnPaste()->tap();
    ASSERT_TRUE(settle(view));
    ASSERT_EQ(view.arrVideoList().size(), 5u);
    const QString second = view.arrVideoList()[1]->sVideoAssertUrl().toLocalFile();
    EXPECT_NE(second, board2);
    EXPECT_NE(second, pastedFile);
    EXPECT_TRUE(bluish(firstColour(second)));
    EXPECT_NEAR(clipfix::probe(view.arrVideoList()[0]->sVideoAssertUrl().toLocalFile()).duration, 1.0, 0.15);
    EXPECT_NEAR(clipfix::probe(view.arrVideoList()[2]->sVideoAssertUrl().toLocalFile()).duration, 1.0, 0.15);
    EXPECT_TRUE(reddish(firstColour(pastedFile)));
    EXPECT_TRUE(QFileInfo::exists(board2));
    EXPECT_FALSE(QFileInfo::exists(red));
    EXPECT_EQ(view.markers().size(), 4);
    EXPECT_TRUE(lastAlertMessage().isEmpty());
}

// A cut replaces its clip with the rest and puts the span on the clipboard; when it
// fails the clip and its file stay and a short message says so.
TEST(VideoViewEdits, CutReplacesOnlyWhenItWorked)
{
    ui::Window w;
    w.makeKeyAndVisible();
    VideoView view(&w);
    view.resize(375, 667);
    view.show();
    const QString dir = makeTempDir("cut");
    const QString red = clipfix::solid(dir + "/red.mp4", "red", 64, 64, 5);
    auto a = clipOf(red, 5);
    a->setStartSelect(1);
    a->setEndSelect(3);
    view.addVideo(a);
    rowOf(view, a)->btnCut()->tap();
    ASSERT_TRUE(settle(view));
    ASSERT_EQ(view.arrVideoList().size(), 1u);
    const VideoObjectRef rest = view.arrVideoList()[0];
    EXPECT_NE(rest, a);
    EXPECT_FLOAT_EQ(rest->duration(), 3.0f);
    EXPECT_NEAR(clipfix::probe(rest->sVideoAssertUrl().toLocalFile()).duration, 3.0, 0.15);
    EXPECT_NEAR(clipfix::probe(view.clipboard()->sVideoAssertUrl().toLocalFile()).duration, 2.0, 0.15);
    EXPECT_FALSE(QFileInfo::exists(red));
    EXPECT_EQ(rowOf(view, rest)->currentVideo(), rest);

    // Not a movie: nothing can be cut from it.
    const QString junk = writeFile(dir + "/junk.mp4", "not a movie");
    auto bad = clipOf(junk, 5);
    bad->setStartSelect(1);
    bad->setEndSelect(3);
    view.addVideo(bad);
    const VideoObjectRef board = view.clipboard();
    rowOf(view, bad)->btnCut()->tap();
    ASSERT_TRUE(settle(view));
    EXPECT_EQ(view.arrVideoList().back(), bad);
    EXPECT_TRUE(QFileInfo::exists(junk));
    EXPECT_EQ(view.clipboard(), board);
    EXPECT_EQ(lastAlertMessage(), VideoView::kCutFailedMessage);
    dismissAlerts();

    // A paste whose clipboard file went away: the clip stays, nothing new is left behind.
    const QStringList before = QDir(Utils::videoCachePath()).entryList(QDir::Files);
    QFile::remove(board->sVideoAssertUrl().toLocalFile());
    rest->setStartSelect(1);
    rest->setEndSelect(2);
    rowOf(view, rest)->btnPaste()->tap();
    ASSERT_TRUE(settle(view));
    EXPECT_EQ(view.arrVideoList().front(), rest);
    EXPECT_TRUE(QFileInfo::exists(rest->sVideoAssertUrl().toLocalFile()));
    QStringList after = QDir(Utils::videoCachePath()).entryList(QDir::Files);
    after.removeAll(QFileInfo(board->sVideoAssertUrl().toLocalFile()).fileName());
    QStringList expected = before;
    expected.removeAll(QFileInfo(board->sVideoAssertUrl().toLocalFile()).fileName());
    EXPECT_EQ(after, expected);
    EXPECT_EQ(lastAlertMessage(), VideoView::kPasteFailedMessage);
    dismissAlerts();
}

// Marks at fractions of a second, as the slider sets them: the cut leaves the rest and
// the clipboard as long as the list says, and a paste into the rest at a fraction makes
// pieces whose files last what their rows say, together the whole of what was there.
TEST(VideoViewEdits, FractionalMarksKeepRowsAndFilesTogether)
{
    ui::Window w;
    w.makeKeyAndVisible();
    VideoView view(&w);
    view.resize(375, 667);
    view.show();
    const QString dir = makeTempDir("fractions");
    const QString src = clipfix::numbered(dir + "/clip.mp4", 7.5, 25);
    const double D = clipfix::probe(src).duration;
    auto a = clipOf(src, float(D));
    a->setStartSelect(1.3f);
    a->setEndSelect(4.7f);
    view.addVideo(a);
    auto lasts = [](const VideoObjectRef& clip) {
        return clipfix::probe(clip->sVideoAssertUrl().toLocalFile()).videoDuration;
    };
    rowOf(view, a)->btnCut()->tap();
    ASSERT_TRUE(settle(view));
    ASSERT_EQ(view.arrVideoList().size(), 1u);
    const VideoObjectRef rest = view.arrVideoList()[0];
    ASSERT_NE(rest, a);
    EXPECT_NEAR(rest->duration(), D - 3.4, 1e-3);
    EXPECT_NEAR(lasts(rest), rest->duration(), 0.04 + 1e-3);
    ASSERT_TRUE(view.clipboard());
    EXPECT_NEAR(view.clipboard()->duration(), 3.4, 1e-3);
    EXPECT_NEAR(lasts(view.clipboard()), 3.4, 0.04 + 1e-3);

    rest->setISelectStyle(0);
    rest->setSingleSelect(2.05f);
    rowOf(view, rest)->btnPaste()->tap();
    ASSERT_TRUE(settle(view));
    ASSERT_EQ(view.arrVideoList().size(), 3u);
    const std::vector<double> rows{2.05, 3.4, D - 3.4 - 2.05};
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_NEAR(view.arrVideoList()[i]->duration(), rows[i], 1e-3) << "row " << i;
        EXPECT_NEAR(lasts(view.arrVideoList()[i]), rows[i], 0.04 + 1e-3) << "row " << i;
    }
    // The tail starts with the frame on screen 2.05 s into the rest: 4.7 + 0.75 s into
    // the source, frame 136.
    const std::vector<int> tail = clipfix::frameNumbers(view.arrVideoList()[2]->sVideoAssertUrl().toLocalFile());
    ASSERT_FALSE(tail.empty());
    EXPECT_EQ(tail.front(), 136);
    EXPECT_TRUE(lastAlertMessage().isEmpty());
}

// The span player: the strip follows the player's clock under the play head while it
// plays; a span that ends before the file stops there with the play button shown and the
// strip back at its start; one that ends with the file closes the panel.
TEST(VideoViewEdits, SpanPlayerFollowsTheClock)
{
    qputenv("REELBOX_AUDIO_OUTPUT", "null");
    ui::Window w;
    w.makeKeyAndVisible();
    VideoView view(&w);
    view.resize(375, 667);
    view.show();
    const QString dir = makeTempDir("span");
    const QString src = clipfix::solid(dir + "/c.mp4", "green", 64, 64, 4);
    auto a = clipOf(src, 4);
    a->setStartSelect(1);
    a->setEndSelect(2.5f);
    view.addVideo(a);
    SpanPlayer* sp = view.videoPlayerView();
    const double p = fnd::Device::screenSize().width() / 10.0;
    // Playback time passes only when the test moves it (the null sink's clock), so the
    // strip is compared with the clock it follows however slow the machine is.
    double now = 1000;
    media::AudioOutput::setNullClock([&now] { return now; });
    struct RealClock {
        ~RealClock() { media::AudioOutput::setNullClock({}); }
    } realClock;
    rowOf(view, a)->btnPlay()->tap();
    ASSERT_TRUE(view.modalPanel()->isShowing());
    EXPECT_NEAR(sp->offsetXforProgress(), p * 1, 1e-3);
    EXPECT_TRUE(sp->btnPlayVideo()->isHidden());
    EXPECT_TRUE(sp->isFollowing());
    ASSERT_TRUE(sp->avPlayer());
    ASSERT_TRUE(runUntil([&] { return sp->avPlayer()->status() == media::Player::Status::ReadyToPlay; }, 60s));
    // While playing, the strip comes to stand at the clock's time at every step.
    int samples = 0;
    while (sp->btnPlayVideo()->isHidden() && samples < 200) {
        now += 0.05;
        ASSERT_TRUE(runUntil(
            [&] {
                media::Player* pl = sp->avPlayer();
                if (!sp->btnPlayVideo()->isHidden() || !pl || pl->rate() == 0)
                    return true;
                return std::abs(sp->stripOffset() - p * pl->currentTime().seconds()) < 1e-3;
            },
            60s))
            << "strip " << sp->stripOffset() << " clock " << sp->avPlayer()->currentTime().seconds();
        ++samples;
    }
    EXPECT_TRUE(!sp->btnPlayVideo()->isHidden());
    EXPECT_GE(samples, 20);
    EXPECT_NEAR(sp->stripOffset(), p * 1, 1.0);
    EXPECT_FALSE(sp->isFollowing());
    ASSERT_TRUE(sp->avPlayer());
    EXPECT_EQ(sp->avPlayer()->rate(), 0);
    EXPECT_NEAR(sp->avPlayer()->currentTime().seconds(), 2.5, 0.1);
    EXPECT_TRUE(view.modalPanel()->isShowing());
    media::AudioOutput::setNullClock({});

    sp->btnPlayVideo()->tap();
    EXPECT_TRUE(sp->btnPlayVideo()->isHidden());
    sp->btnCancel()->tap();
    EXPECT_FALSE(view.modalPanel()->isShowing());
    EXPECT_FALSE(sp->avPlayer());

    // From the single point to the end of the file: the panel closes by itself.
    a->setISelectStyle(0);
    a->setSingleSelect(3);
    rowOf(view, a)->btnPlay()->tap();
    ASSERT_TRUE(view.modalPanel()->isShowing());
    ASSERT_TRUE(runUntil([&] { return !view.modalPanel()->isShowing(); }, 60s));
    EXPECT_FALSE(sp->avPlayer());

    // An empty span does nothing.
    a->setISelectStyle(2);
    a->setStartSelect(0);
    a->setEndSelect(0);
    rowOf(view, a)->btnPlay()->tap();
    EXPECT_FALSE(view.modalPanel()->isShowing());
}
