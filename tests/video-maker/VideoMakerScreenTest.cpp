#include "audio/AudioView.h"
#include "media-library/NotificationManager.h"
#include "media-library/VistaImagePickerController.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/Device.h"
#include "platform/foundation/Job.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Animation.h"
#include "platform/ui/BarItems.h"
#include "platform/ui/Controls.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/ProgressHUD.h"
#include "platform/ui/Scenes.h"
#include "platform/ui/TabBarController.h"
#include "platform/ui/Window.h"
#include "shell/Utils.h"
#include "tests/support/Journey.h"
#include "tests/support/HoldWork.h"
#include "tests/support/OddMedia.h"
#include "tests/support/TestSupport.h"
#include "tests/video-maker/ClipFixtures.h"
#include "video-maker/AddGifViewController.h"
#include "video-maker/Marker.h"
#include "video-maker/SelectGifViewController.h"
#include "video-maker/SimpleEditor.h"
#include "video-maker/TransitionPicker.h"
#include "video-maker/VideoMakerStoryboards.h"
#include "video-maker/ViewController.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <mutex>
#include <thread>

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

// The loudest sample of a stretch of a file's sound in dB, as ffmpeg decodes it; -200 for
// digital silence.
double maxVolume(const QString& path, double from, double length)
{
    const ProcessResult r = run("ffmpeg", {"-hide_banner", "-nostats", "-ss", QString::number(from), "-t",
                                           QString::number(length), "-i", path, "-vn", "-af", "volumedetect", "-f",
                                           "null", "-"});
    const int at = r.err.indexOf("max_volume: ");
    if (at < 0)
        return 999;   // no sound stream at all
    const QByteArray level = r.err.mid(at + 12).split(' ').value(0);
    return level == "-inf" ? -200 : level.toDouble();
}

ui::AlertView* waitForAlert(std::chrono::milliseconds timeout = 120s)
{
    runUntil([] { return !ui::AlertView::visibleAlerts().isEmpty(); }, timeout);
    return ui::AlertView::topAlert();
}

void dismissAlerts()
{
    for (auto* a : ui::AlertView::visibleAlerts())
        a->dismissWithClickedButtonIndex_animated(0, false);
    settle();
}

class VideoMakerScreen : public ::testing::Test {
protected:
    void SetUp() override
    {
        fnd::ensureContainer();
        ui::setAnimationsEnabled(false);
        qputenv("REELBOX_AUDIO_OUTPUT", "null");
        VideoMakerStoryboards::registerScenes();
        window_ = std::make_unique<ui::Window>();
        tabs_ = new ui::TabBarController;
        tabs_->setViewControllers({ui::NavigationController::initWithRootViewController(new ui::ViewController)});
        window_->setRootViewController(tabs_);
        window_->makeKeyAndVisible();
        NotificationManager::sharedIntance()->setTabBarController(tabs_);
        sources_ = makeTempDir("sources");
        settle();
    }
    void TearDown() override
    {
        dismissAlerts();
        window_.reset();
        settle();
        ui::setAnimationsEnabled(true);
    }

    // Opens the video maker as the home menu does, optionally with a file to edit.
    ViewController* open(const QString& pathForEditing = {})
    {
        if (tabs_->presentedViewController()) {
            tabs_->dismissViewControllerAnimated_completion(false);
            settle();
        }
        auto* nav = qobject_cast<ui::NavigationController*>(ui::Scenes::instantiateInitialViewController("VideoEditor"));
        EXPECT_TRUE(nav);
        if (!nav)
            return nullptr;
        auto* screen = qobject_cast<ViewController*>(nav->topViewController());
        EXPECT_TRUE(screen);
        if (!pathForEditing.isEmpty())
            screen->setVideoItemPathForEditing(pathForEditing);
        tabs_->presentViewController_animated_completion(nav, false);
        runUntil([&] { return screen->isViewLoaded(); });
        return screen;
    }
    // A clip without sound, or a song, in the sources folder.
    QString muteClip(const QString& name, double seconds)
    {
        return clipfix::solid(sources_ + "/" + name, "red", 320, 240, seconds, false);
    }
    QString song(const QString& name, double seconds, int frequency)
    {
        return clipfix::tone(sources_ + "/" + name, seconds, frequency);
    }
    static bool waitForClips(ViewController* s, size_t videos, size_t audios = 0)
    {
        return runUntil(
            [&] {
                return s->videoView()->arrVideoList().size() == videos && s->audioView()->arrAudioList().size() == audios &&
                       !s->isImporting();
            },
            60s);
    }
    static void pickSongs(ViewController* s, const QStringList& paths)
    {
        QVariantList records;
        for (const QString& p : paths)
            records << QVariantMap{{"title", QFileInfo(p).baseName()}, {"url", QUrl::fromLocalFile(p)}};
        s->musicPicker_didPickMediaItems(nullptr, records);
    }
    // Runs a make to its message; the message's text, and whether the named file was
    // already in Documents when it showed.
    struct Made {
        QString message;
        bool inDocumentsAtMessage = false;
    };
    static Made make(ViewController* s, const QString& expectName = "Export.mp4")
    {
        s->makeVideo();
        Made m;
        ui::AlertView* alert = waitForAlert();
        if (!alert)
            return m;
        m.message = alert->message();
        m.inDocumentsAtMessage = QFile::exists(Utils::documentPath() + "/" + expectName);
        dismissAlerts();
        return m;
    }

    // A clip record as an import ends with, on a small file of its own.
    VideoObjectRef clipOn(const QString& name, double seconds)
    {
        const QString path = clipfix::solid(sources_ + "/" + name, "blue", 64, 64, seconds, false);
        return VideoObject::initVideoWithURL_duration(QUrl::fromLocalFile(path), float(seconds));
    }
    static VideoCell* row(ViewController* s, int i)
    {
        return qobject_cast<VideoCell*>(s->videoView()->tblListView()->cellForRowAtIndexPath({0, i}));
    }

    std::unique_ptr<ui::Window> window_;
    ui::TabBarController* tabs_ = nullptr;
    QString sources_;
};

} // namespace

// Two clips without sound and 0, 1 or 2 audio clips: the clips play whole with a 2 s
// transition; the sound is silence, the one clip, or the two clips joined whole in panel
// order (a song under a second included); the result always has a sound stream and lands
// in Documents under the first free name.
TEST_F(VideoMakerScreen, ExportsClipsWithZeroOneOrTwoAudioClips)
{
    const QString first = muteClip("first.mp4", 4), second = muteClip("second.mp4", 4);
    const QString a = song("a.m4a", 2, 440), b = song("b.m4a", 2, 880), shortSong = song("short.m4a", 0.7, 660);
    struct Case {
        QStringList songs;
        QStringList taken;   // names already in Documents
        QString expectName;
        QString firstLabel;
        double soundUntil;   // seconds of commentary
    };
    const std::vector<Case> cases = {
        {{}, {}, "Export.mp4", "Create Video...", 0},
        {{a}, {"Export-1.mp4"}, "Export.mp4", "Create Video...", 2},
        {{a, b}, {"Export.mp4", "Export-1.mp4"}, "Export-2.mp4", "Create Audio...", 4},
        {{shortSong, b}, {}, "Export.mp4", "Create Audio...", 2.7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expectName.toStdString() + " with " + std::to_string(c.songs.size()) + " audio clips");
        QDir(Utils::documentPath()).removeRecursively();
        QDir().mkpath(Utils::documentPath());
        for (const QString& t : c.taken)
            writeFile(Utils::documentPath() + "/" + t, "taken");
        // The first clip comes as the file to edit, the second from the picker.
        ViewController* s = open(first);
        ASSERT_TRUE(s);
        s->importVideoUrl(QUrl::fromLocalFile(second));
        ASSERT_TRUE(waitForClips(s, 2));
        pickSongs(s, c.songs);
        ASSERT_TRUE(waitForClips(s, 2, size_t(c.songs.size())));
        EXPECT_TRUE(QFile::exists(Utils::videoCachePath() + "/video(0).mp4"));
        EXPECT_TRUE(QFile::exists(Utils::videoCachePath() + "/video(1).mp4"));
        EXPECT_TRUE(ui::AlertView::visibleAlerts().isEmpty());

        s->makeVideo();
        ASSERT_TRUE(s->progressHUD());
        EXPECT_EQ(s->progressHUD()->labelText(), c.firstLabel);
        ui::AlertView* alert = waitForAlert();
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->message(), "Save video successfully!");
        const QString out = Utils::documentPath() + "/" + c.expectName;
        ASSERT_TRUE(QFile::exists(out));
        dismissAlerts();
        for (const QString& t : c.taken)
            EXPECT_EQ(readFile(Utils::documentPath() + "/" + t), "taken");
        EXPECT_FALSE(QFile::exists(Utils::videoCachePath() + "/" + c.expectName));

        const clipfix::Probe p = clipfix::probe(out);
        EXPECT_EQ(p.codecs, QStringList({"h264", "aac"}));
        const auto& clips = s->videoView()->arrVideoList();
        const double length = clips[0]->duration() + clips[1]->duration() - 2.0;
        EXPECT_NEAR(p.duration, length, 0.1);
        EXPECT_EQ(p.width, 240);
        if (c.soundUntil > 0) {
            EXPECT_GT(maxVolume(out, 0.3, c.soundUntil - 0.6), -40);
            // Sound right up to the end of the last song.
            EXPECT_GT(maxVolume(out, c.soundUntil - 0.35, 0.25), -40);
            EXPECT_LT(maxVolume(out, c.soundUntil + 0.3, length - c.soundUntil - 0.6), -80);
        } else {
            EXPECT_LT(maxVolume(out, 0, length), -80);
        }
    }
}

// A make without audio after one with a commentary carries no commentary over; two makes
// in a row take two names.
TEST_F(VideoMakerScreen, StaleCommentaryIsClearedOnTheNextMake)
{
    ViewController* s = open(muteClip("clip.mp4", 3));
    ASSERT_TRUE(s);
    pickSongs(s, {song("talk.m4a", 3, 440)});
    ASSERT_TRUE(waitForClips(s, 1, 1));
    const Made loud = make(s, "Export.mp4");
    EXPECT_EQ(loud.message, "Save video successfully!");
    EXPECT_GT(maxVolume(Utils::documentPath() + "/Export.mp4", 0.2, 2), -40);

    s->audioView()->arrAudioList().clear();
    const Made quiet = make(s, "Export-1.mp4");
    EXPECT_EQ(quiet.message, "Save video successfully!");
    EXPECT_TRUE(quiet.inDocumentsAtMessage);
    EXPECT_LT(maxVolume(Utils::documentPath() + "/Export-1.mp4", 0, 3), -80);
    EXPECT_FALSE(s->videoEditor()->commentary());
}

// A sticker make that fails leaves no sticker request behind: the next plain make saves
// its file instead of opening the sticker picker.
TEST_F(VideoMakerScreen, FailedStickerMakeDoesNotCarryTheStickerOver)
{
    ViewController* s = open(muteClip("clip.mp4", 3));
    ASSERT_TRUE(s);
    ASSERT_TRUE(waitForClips(s, 1));
    const QString file = s->videoView()->arrVideoList()[0]->sVideoAssertUrl().toLocalFile();
    ASSERT_TRUE(QFile::rename(file, file + ".away"));

    s->makeVideoAndAddGif();
    EXPECT_TRUE(s->isAddGifAtEnd());
    ui::AlertView* alert = waitForAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->message(), "Fail to export video. Please try again later!");
    EXPECT_FALSE(s->isAddGifAtEnd());
    EXPECT_FALSE(s->isMaking());
    dismissAlerts();

    ASSERT_TRUE(QFile::rename(file + ".away", file));
    const Made m = make(s);
    EXPECT_EQ(m.message, "Save video successfully!");
    EXPECT_TRUE(m.inDocumentsAtMessage);
    EXPECT_EQ(tabs_->presentedViewController(), s->navigationController());
}

// A ten-minute transport stream is opened, probed and its import set up off the GUI
// thread: a 1 ms timer keeps firing until the import's export is writing. Closing the
// screen then stops the import, leaving nothing in the clips' folder.
TEST_F(VideoMakerScreen, LongTransportStreamImportsWithoutFreezingTheWindow)
{
    const QString ts = sources_ + "/long.ts";
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "testsrc=s=64x36:r=25:d=600", "-f", "lavfi", "-i",
                        "sine=d=600:sample_rate=8000", "-c:v", "libx264", "-preset", "ultrafast", "-g", "250", "-c:a",
                        "aac", "-b:a", "16k", ts})
                    .ok());
    ViewController* s = open();
    ASSERT_TRUE(s);
    const QString clips = Utils::videoCachePath();
    auto writing = [&] { return !QDir(clips).entryList(QDir::Files | QDir::Hidden).isEmpty(); };
    ASSERT_FALSE(writing());
    {
        // The folder is watched from a thread of its own: a listing on the GUI thread can
        // itself wait on a busy disk, and that wait would be the test's, not the screen's.
        std::atomic_bool started{false};
        std::jthread watchFolder([&](std::stop_token stop) {
            while (!stop.stop_requested() && !(started = writing()))
                std::this_thread::sleep_for(5ms);
        });
        GuiGapWatch watch;
        s->importVideoUrl(QUrl::fromLocalFile(ts));
        ASSERT_TRUE(runUntil([&] { return started.load(); }, 120s));
        EXPECT_LT(watch.longest(), 50ms) << "after " << watch.ticks() << " ticks";
    }
    EXPECT_TRUE(s->isImporting());
    // The screen closes and goes while the export runs.
    QPointer<ui::NavigationController> nav(s->navigationController());
    tabs_->dismissViewControllerAnimated_completion(false);
    ASSERT_TRUE(runUntil([&] { return !tabs_->presentedViewController(); }));
    delete nav.data();
    EXPECT_TRUE(runUntil([&] { return !writing(); }, 60s)) << QDir(clips).entryList(QDir::Files | QDir::Hidden).join(", ").toStdString();
}

// Success is said only once the file is in Documents: a move that cannot happen (a plain
// file took Documents' place while the export ran) reports the failure with its cause and
// keeps the export in the caches.
TEST_F(VideoMakerScreen, SuccessOnlyOnceTheResultIsInDocuments)
{
    ViewController* s = open();
    ASSERT_TRUE(s);
    s->importVideoUrl(QUrl::fromLocalFile(muteClip("clip.mp4", 3)));
    ASSERT_TRUE(waitForClips(s, 1));
    testsupport::HoldWork exporting(QStringLiteral("milliseconds"));
    s->makeVideo();
    ASSERT_TRUE(runUntil([&] { return exporting.arrived() == 1; }, 60s));
    ASSERT_TRUE(QDir(Utils::documentPath()).removeRecursively());
    writeFile(Utils::documentPath(), "not a folder");
    exporting.release();

    ui::AlertView* alert = waitForAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->message().toStdString(), "Fail to export video. Please try again later!\n"
                                              "Documents cannot be reached: the folder is not a folder.");
    EXPECT_TRUE(QFile::exists(Utils::videoCachePath() + "/Export.mp4"));
    EXPECT_FALSE(s->isMaking());
}

// A sticker make hands its export, still in the caches, to the sticker picker and then to
// the sticker screen with the chosen GIF; nothing reaches Documents.
TEST_F(VideoMakerScreen, StickerMakeHandsTheExportToTheStickerScreens)
{
    ViewController* s = open(muteClip("clip.mp4", 3));
    ASSERT_TRUE(s);
    ASSERT_TRUE(waitForClips(s, 1));
    s->makeVideoAndAddGif();
    ui::NavigationController* nav = s->navigationController();
    ASSERT_TRUE(runUntil([&] { return nav->presentedViewController() != nullptr; }, 120s));
    auto* pickerNav = qobject_cast<ui::NavigationController*>(nav->presentedViewController());
    ASSERT_TRUE(pickerNav);
    auto* chooser = qobject_cast<SelectGifViewController*>(pickerNav->topViewController());
    ASSERT_TRUE(chooser);
    EXPECT_EQ(chooser->delegate(), static_cast<SelectGifViewControllerDelegate*>(s));
    EXPECT_FALSE(s->isAddGifAtEnd());
    EXPECT_FALSE(QFile::exists(Utils::documentPath() + "/Export.mp4"));
    const QString exported = Utils::videoCachePath() + "/Export.mp4";
    EXPECT_EQ(s->sOuputVideoPath(), QUrl::fromLocalFile(exported));
    EXPECT_TRUE(QFile::exists(exported));
    EXPECT_TRUE(ui::AlertView::visibleAlerts().isEmpty());

    pickerNav->dismissViewControllerAnimated_completion(false);
    settle();
    s->selectedGif("/stickers/cat.gif");
    auto* screen = qobject_cast<AddGifViewController*>(s->navigationController()->topViewController());
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->sGifFilePath(), "/stickers/cat.gif");
    EXPECT_EQ(screen->sVideoUrl(), QUrl::fromLocalFile(exported));
}

// Picked songs import one after another in pick order; a song that cannot be imported
// says so, uses up its name, and the next one still comes in.
TEST_F(VideoMakerScreen, PickedSongsImportOneAfterAnotherInPickOrder)
{
    ViewController* s = open();
    ASSERT_TRUE(s);
    const QString a = song("a.m4a", 2, 440), c = song("c.m4a", 3, 660);
    pickSongs(s, {a, sources_ + "/missing.m4a", c});
    EXPECT_TRUE(s->isImporting());
    ASSERT_TRUE(waitForAlert(60s));
    EXPECT_EQ(ui::AlertView::topAlert()->message(), "An error occurred. \nPlease try again later!");
    dismissAlerts();
    ASSERT_TRUE(waitForClips(s, 0, 2));
    const auto& list = s->audioView()->arrAudioList();
    EXPECT_EQ(QFileInfo(list[0]->sAudioAssertUrl().toLocalFile()).fileName(), "audio(0).m4a");
    EXPECT_EQ(QFileInfo(list[1]->sAudioAssertUrl().toLocalFile()).fileName(), "audio(2).m4a");
    EXPECT_NEAR(list[0]->duration(), 2.0, 0.1);
    EXPECT_NEAR(list[1]->duration(), 3.0, 0.1);
    EXPECT_EQ(s->audioIndex(), 3);
    EXPECT_TRUE(ui::AlertView::visibleAlerts().isEmpty());

    // A recorder's take joins the list after them and, being the screen's, is removed.
    const QString take = song("take.m4a", 5, 550);
    s->audioRecorderController_didFinishWithAudioAtPath(nullptr, take);
    ASSERT_TRUE(waitForClips(s, 0, 3));
    EXPECT_EQ(QFileInfo(list[2]->sAudioAssertUrl().toLocalFile()).fileName(), "audio(3).m4a");
    EXPECT_NEAR(list[2]->duration(), 5.0, 0.1);
    EXPECT_FALSE(QFile::exists(take));
}

// The screen's controls: short videos refused, the tabs and their bar items, the preview
// item following the list, the empty make, and the panels' indicator requests.
TEST_F(VideoMakerScreen, ControlsAndRefusals)
{
    ViewController* s = open();
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->barBtnPlayVideoPreview()->isEnabled());

    s->importVideoUrl(QUrl::fromLocalFile(muteClip("short.mp4", 1.9)));
    ui::AlertView* alert = waitForAlert(30s);
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->message(), "The minimum length requirement for a video is 2 seconds");
    EXPECT_EQ(alert->title(), "");
    dismissAlerts();
    EXPECT_EQ(s->videoIndex(), 0);
    s->importVideoUrl(QUrl::fromLocalFile(muteClip("two.mp4", 2.0)));
    ASSERT_TRUE(waitForClips(s, 1));
    EXPECT_TRUE(ui::AlertView::visibleAlerts().isEmpty());
    EXPECT_TRUE(s->barBtnPlayVideoPreview()->isEnabled());
    s->removeAllVideo();
    EXPECT_FALSE(s->barBtnPlayVideoPreview()->isEnabled());

    struct Tab {
        int index;
        QString title;
        QList<ui::BarButtonItem*> right;
        QWidget* panel;
    };
    for (const Tab& t : {Tab{1, "Audio", {s->doneBtn(), s->barBtnAddAudio(), s->barBtnRecordAudio()}, s->audioView()},
                         Tab{2, "Export Video", {s->doneBtn()}, s->makeView()},
                         Tab{0, "Video", {s->doneBtn(), s->barBtnAddVideo()}, s->videoView()}}) {
        s->controlBar()->tapSegment(t.index);
        EXPECT_EQ(s->navigationItem()->title(), t.title);
        EXPECT_EQ(s->navigationItem()->rightBarButtonItems(), t.right);
        for (QWidget* p : {static_cast<QWidget*>(s->videoView()), static_cast<QWidget*>(s->audioView()),
                           static_cast<QWidget*>(s->makeView())})
            EXPECT_EQ(p->isHidden(), p != t.panel) << t.title.toStdString();
    }

    // An empty list: the make goes to the Video tab and starts nothing.
    s->videoView()->arrVideoList().clear();
    s->controlBar()->tapSegment(2);
    s->makeVideoAndAddGif();
    EXPECT_EQ(s->controlBar()->selectedSegmentIndex(), 0);
    EXPECT_FALSE(s->isAddGifAtEnd());
    EXPECT_FALSE(s->isMaking());

    // A panel's "hide" also hides the screen's own indicator.
    s->showProgressHUDwithText("Importing...");
    fnd::NotificationCenter::defaultCenter().post("SHOW_PROGRESS_HUD", {}, {{"isShow", true}});
    EXPECT_EQ(ui::ProgressHUD::allHUDsForView(s->navigationController()->view()).size(), 2);
    fnd::NotificationCenter::defaultCenter().post("SHOW_PROGRESS_HUD", {}, {{"isShow", false}});
    settle();
    for (auto* h : ui::ProgressHUD::allHUDsForView(s->navigationController()->view()))
        EXPECT_TRUE(h->isHidden() || h->isFinished());

    // The video picker: presented by the bar item, closed by Escape as by its Cancel.
    s->importVideo();
    ui::NavigationController* nav = s->navigationController();
    ASSERT_TRUE(nav->presentedViewController());
    auto* picker = qobject_cast<VistaImagePickerController*>(s->imagePickerController());
    ASSERT_TRUE(picker);
    EXPECT_EQ(nav->presentedViewController(), static_cast<ui::ViewController*>(picker));
    EXPECT_TRUE(picker->showsNumberOfSelectedAssets());
    EXPECT_FALSE(picker->allowsMultipleSelection());
    ASSERT_TRUE(journey::waitFor("Cancel"));
    journey::key(Qt::Key_Escape);
    EXPECT_TRUE(runUntil([&] { return !nav->presentedViewController(); }));
    EXPECT_EQ(tabs_->presentedViewController(), nav);
}

// Two edits that overlap, a copy in the first row and a cut in the second, both clicked in
// the window: the indicator stays while the cut still runs after the copy has ended, and
// goes with the last edit.
TEST_F(VideoMakerScreen, TheIndicatorStaysWhileAnyEditRuns)
{
    ViewController* s = open();
    ASSERT_TRUE(s);
    s->videoView()->addVideo(clipOn("a.mp4", 4));
    s->videoView()->addVideo(clipOn("b.mp4", 4));
    settle();
    VideoCell* first = row(s, 0);
    VideoCell* second = row(s, 1);
    ASSERT_TRUE(first && second);
    second->leftSelect_rightSelect_startSelect_endSelect_singleSelect(1, 3, 1, 3, 2);
    QWidget* navView = s->navigationController()->view();
    auto shownIndicators = [&] {
        int n = 0;
        for (ui::ProgressHUD* h : ui::ProgressHUD::allHUDsForView(navView))
            n += h->isVisible() ? 1 : 0;
        return n;
    };

    // The clip edits' work is held until the test lets each one go, in the order they arrived.
    testsupport::HoldWork gate(QStringLiteral("thousandths"));
    ASSERT_TRUE(journey::click(journey::targetOf(first->btnCopy(), "Copy of the first row")));
    ASSERT_TRUE(runUntil([&] { return gate.arrived() == 1; }, 30s));
    // The indicator covers the rows now: the second edit is one whose press landed as it
    // came up, handed to the row as its button hands it.
    second->btnCut()->tap();
    // The cut's first part holds a second worker (a two-core pool has no third for its
    // second part until the copy ends).
    ASSERT_TRUE(runUntil([&] { return gate.arrived() >= 2; }, 30s));
    EXPECT_EQ(shownIndicators(), 1);

    gate.open(1);
    ASSERT_TRUE(runUntil([&] { return s->videoView()->clipboard() != nullptr; }, 60s));
    EXPECT_EQ(s->videoView()->pendingOperations(), 1);
    EXPECT_EQ(shownIndicators(), 1) << "the indicator went with the first edit";

    gate.open(3);
    ASSERT_TRUE(runUntil([&] { return s->videoView()->pendingOperations() == 0; }, 60s));
    EXPECT_TRUE(runUntil([&] { return shownIndicators() == 0; }));
    EXPECT_TRUE(ui::AlertView::visibleAlerts().isEmpty());
    EXPECT_NEAR(s->videoView()->arrVideoList()[1]->duration(), 2, 0.1);
}

// The transition sheet stays open while a clip arrives and the timeline is drawn anew
// (its markers made again): the transition chosen then still goes to the clip whose
// junction was clicked.
TEST_F(VideoMakerScreen, ATransitionChosenWhileTheTimelineIsRebuiltApplies)
{
    ViewController* s = open();
    ASSERT_TRUE(s);
    VideoView* list = s->videoView();
    const VideoObjectRef a = VideoObject::initVideoWithURL_duration(QUrl::fromLocalFile("/nowhere/a.mp4"), 4);
    list->addVideo(a);
    list->addVideo(VideoObject::initVideoWithURL_duration(QUrl::fromLocalFile("/nowhere/b.mp4"), 4));
    settle();
    ASSERT_EQ(list->markers().size(), 1);
    EXPECT_EQ(a->iTransitionType(), 0);
    // Escape closes the sheet as Cancel does.
    ASSERT_TRUE(journey::click(journey::targetOf(list->markers()[0], "the junction's marker")));
    TransitionPickerSheet* sheet = list->transitionPickerSheet();
    ASSERT_TRUE(sheet->isShowing());
    journey::key(Qt::Key_Escape);
    EXPECT_FALSE(sheet->isShowing());
    EXPECT_EQ(a->iTransitionType(), 0);

    ASSERT_TRUE(journey::click(journey::targetOf(list->markers()[0], "the junction's marker")));
    ASSERT_TRUE(sheet->isShowing());

    // An import ends under the open sheet.
    list->addVideo(VideoObject::initVideoWithURL_duration(QUrl::fromLocalFile("/nowhere/c.mp4"), 4));
    settle();
    ASSERT_EQ(list->markers().size(), 2);

    // The row under the selected one, then Done.
    PickerView* picker = list->transitionPicker();
    const int mid = picker->height() / 2 - PickerView::kRowHeight / 2;
    ASSERT_TRUE(journey::click(journey::Target{picker, QRect(0, mid + PickerView::kRowHeight, picker->width(),
                                                             PickerView::kRowHeight), "the next transition"}));
    EXPECT_EQ(picker->selectedRow(), 1);
    ASSERT_TRUE(journey::click(journey::targetOf(sheet->doneButton(), "Done")));
    EXPECT_FALSE(sheet->isShowing());
    EXPECT_EQ(a->iTransitionType(), list->arrTransitionType()[1].value("type").toInt());
    EXPECT_NE(a->iTransitionType(), 0);
}

namespace {

// The lines of text drawn on a widget: bands of rows that hold pixels unlike its background.
int inkLines(QWidget* w)
{
    const QImage image = w->grab().toImage();
    const QColor background = image.pixelColor(0, 0);
    int lines = 0;
    bool inLine = false;
    for (int y = 0; y < image.height(); ++y) {
        bool ink = false;
        for (int x = 0; x < image.width() && !ink; ++x) {
            const QColor c = image.pixelColor(x, y);
            ink = std::abs(c.red() - background.red()) + std::abs(c.green() - background.green()) +
                      std::abs(c.blue() - background.blue()) > 90;
        }
        lines += ink && !inLine;
        inLine = ink;
    }
    return lines;
}

} // namespace

// Every text of the screen fits its room, on a phone and on a tablet window: the empty
// list's add button, the timeline and a clip's row, the other tabs.
TEST_F(VideoMakerScreen, TextsFitOnPhoneAndTablet)
{
    for (bool tablet : {false, true}) {
        SCOPED_TRACE(tablet ? "tablet" : "phone");
        fnd::Device::setTablet(tablet);
        struct Phone {
            ~Phone() { fnd::Device::setTablet(false); }
        } phone;
        window_ = std::make_unique<ui::Window>();
        tabs_ = new ui::TabBarController;
        tabs_->setViewControllers({ui::NavigationController::initWithRootViewController(new ui::ViewController)});
        window_->setRootViewController(tabs_);
        window_->makeKeyAndVisible();
        settle();
        ViewController* s = open();
        ASSERT_TRUE(s);
        settle();
        ASSERT_TRUE(journey::reachable("Click here to add \nVideo"));
        EXPECT_EQ(journey::clippedTexts(window_.get()), QStringList());
        // The add button reads on two lines, as its title breaks.
        EXPECT_EQ(inkLines(s->videoView()->btnAddVideo()), 2);

        s->videoView()->addVideo(VideoObject::initVideoWithURL_duration(QUrl::fromLocalFile("/nowhere/a.mp4"), 754.25f));
        s->videoView()->addVideo(VideoObject::initVideoWithURL_duration(QUrl::fromLocalFile("/nowhere/b.mp4"), 4));
        settle();
        EXPECT_EQ(journey::clippedTexts(window_.get()), QStringList());
        for (const char* tab : {"Audio", "Export Video"}) {
            ASSERT_TRUE(journey::click(tab));
            settle();
            EXPECT_EQ(journey::clippedTexts(window_.get()), QStringList()) << tab;
        }
        tabs_->dismissViewControllerAnimated_completion(false);
        settle();
    }
}

// Files a video cannot be made from are refused at once, with the reason: a named pipe
// in Documents opened for editing (more of them than the work pool has workers), and MP4s
// whose picture track shows nothing, known from the index before any decoding: one that
// holds no sample, one whose edit list starts past its end. A real clip then still imports.
TEST_F(VideoMakerScreen, PipesAndEmptyPictureTracksAreRefusedAtOnce)
{
    QDir().mkpath(Utils::documentPath());
    const auto pipes = morePipesThanWorkers(Utils::documentPath(), "mp4");
    for (const auto& pipe : pipes) {
        ASSERT_TRUE(pipe->ok());
        const QString name = QFileInfo(pipe->path()).fileName();
        SCOPED_TRACE(name.toStdString());
        ViewController* s = open(pipe->path());
        ASSERT_TRUE(s);
        ui::AlertView* alert = waitForAlert(60s);
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->message().toStdString(),
                  ("An error occurred. \nPlease try again later!\n\"" + name + "\" is not a regular file").toStdString());
        dismissAlerts();
        EXPECT_FALSE(s->isImporting());
    }

    struct Case {
        QString path, why;
    } cases[] = {
        {mp4WithEmptyVideoTrack(sources_ + "/empty.mp4", 3), "Its picture track holds no picture."},
        {mp4WithVideoEditPastItsEnd(sources_ + "/edit.mp4", 3), "Its picture track's edit list starts after the end of the track."},
        {mp4WithVideoEditPastItsEnd(sources_ + "/pause.mp4", 3, true), "Its picture track's edit list shows none of it."},
    };
    ViewController* s = open();
    ASSERT_TRUE(s);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        s->importVideoUrl(QUrl::fromLocalFile(c.path));
        ui::AlertView* alert = waitForAlert(60s);
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->message().toStdString(), ("This file has no picture: only videos can be imported.\n" + c.why).toStdString());
        dismissAlerts();
        EXPECT_EQ(s->videoIndex(), 0);   // no import was begun
    }

    s->importVideoUrl(QUrl::fromLocalFile(muteClip("two.mp4", 2.0)));
    ASSERT_TRUE(waitForClips(s, 1));
    EXPECT_TRUE(ui::AlertView::visibleAlerts().isEmpty());
}

// A chained Ogg movie whose second link's pictures have another size and shape (red 4:3,
// then blue 16:9) imports whole: a clip of both links, the second one's pictures in it
// fitted into the first one's shape (a bar above them), instead of failing where the size
// changes.
TEST_F(VideoMakerScreen, AChainedMovieWhosePictureChangesSizeImportsWhole)
{
    const QString chain = theoraChain(sources_ + "/chain.ogg", {{320, 240, "red", 2}, {320, 180, "blue", 2}});
    ViewController* s = open();
    ASSERT_TRUE(s);
    s->importVideoUrl(QUrl::fromLocalFile(chain));
    ASSERT_TRUE(runUntil([&] { return !s->videoView()->arrVideoList().empty() || !ui::AlertView::visibleAlerts().isEmpty(); }, 60s));
    ASSERT_TRUE(ui::AlertView::visibleAlerts().isEmpty()) << ui::AlertView::topAlert()->message().toStdString();
    ASSERT_TRUE(waitForClips(s, 1));
    const QString clip = s->videoView()->arrVideoList()[0]->sVideoAssertUrl().toLocalFile();
    EXPECT_NEAR(s->videoView()->arrVideoList()[0]->duration(), 4.0, 0.1);
    const clipfix::Probe p = clipfix::probe(clip);
    EXPECT_NEAR(p.duration, 4.0, 0.1);
    const clipfix::Rgb frames = clipfix::decodeFrames(clip, {25, 75});
    ASSERT_EQ(frames.frames.size(), 2u);
    const QColor first = frames.at(0, frames.width / 2, frames.height / 2), second = frames.at(1, frames.width / 2, frames.height / 2);
    EXPECT_GT(first.red(), 180);
    EXPECT_LT(first.blue(), 60);
    EXPECT_GT(second.blue(), 180);
    EXPECT_LT(second.red(), 60);
    EXPECT_LT(frames.at(1, frames.width / 2, frames.height / 20).value(), 30);
}

// A file swapped for a named pipe after the screen looked at it and before its import
// opens it: the import fails at once and says that the file is not a regular file.
TEST_F(VideoMakerScreen, AFileSwappedForAPipeBeforeItsImportIsNamedAsSuch)
{
    const QString clip = muteClip("clip.mp4", 2.0);
    ViewController* s = open();
    ASSERT_TRUE(s);
    HoldWork hold("files");
    s->importVideoUrl(QUrl::fromLocalFile(clip));
    hold.open(1);   // the look at the file, the length and the picture
    ASSERT_TRUE(runUntil([&] { return hold.arrived() == 2; }, 60s));
    ASSERT_TRUE(QFile::remove(clip));
    NamedPipe pipe(clip);
    ASSERT_TRUE(pipe.ok());
    hold.release();   // the import opens it
    ui::AlertView* alert = waitForAlert(60s);
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->message().toStdString(), "An error occurred. \nPlease try again later!\n\"clip.mp4\" is not a regular file");
    dismissAlerts();
    EXPECT_TRUE(runUntil([&] { return !s->isImporting(); }));
    EXPECT_TRUE(s->videoView()->arrVideoList().empty());
}

// A video whose last third was never written (a copy cut short, as by a disk pulled out)
// imports what it holds, no held picture and made-up silence after it, and says that its end
// could not be read; the make of it lasts what it holds. Picked as a song, its sound is
// imported as far as it holds and the import says so in the same words.
TEST_F(VideoMakerScreen, AVideoCutShortImportsWhatItHoldsAndSaysSo)
{
    const QString whole = clipfix::solid(sources_ + "/whole.mp4", "red", 320, 240, 6, true, {"-movflags", "+faststart"});
    const QString cut = cutShortMp4(whole, sources_ + "/cut.mp4", 2.0 / 3);
    const double held = ffmpegDecodedSeconds(cut);
    ASSERT_LT(held, 5.0);
    ViewController* s = open();
    ASSERT_TRUE(s);
    s->importVideoUrl(QUrl::fromLocalFile(cut));
    ASSERT_TRUE(waitForClips(s, 1));
    ui::AlertView* alert = ui::AlertView::topAlert();
    ASSERT_TRUE(alert) << "the import says nothing";
    EXPECT_TRUE(alert->message().startsWith("\"cut.mp4\": The end of the file could not be read: it holds "))
        << alert->message().toStdString();
    EXPECT_TRUE(alert->message().endsWith(" of the 6.0 s it should. The clip keeps what could be read."))
        << alert->message().toStdString();
    const QString said = alert->message();
    dismissAlerts();
    const auto& clip = s->videoView()->arrVideoList().back();
    EXPECT_NEAR(clip->duration(), held, 0.05);
    EXPECT_NEAR(clipfix::probe(clip->sVideoAssertUrl().toLocalFile()).duration, held, 0.1);

    const Made made = make(s);
    EXPECT_EQ(made.message, "Save video successfully!");
    const QString out = Utils::documentPath() + "/Export.mp4";
    EXPECT_NEAR(clipfix::probe(out).duration, held, 0.1);
    EXPECT_GT(maxVolume(out, held - 0.4, 0.3), -40) << "the sound goes on to the end";

    pickSongs(s, {cut});
    ASSERT_TRUE(waitForClips(s, 1, 1));
    alert = ui::AlertView::topAlert();
    ASSERT_TRUE(alert) << "the music import says nothing";
    EXPECT_EQ(alert->message().toStdString(), said.toStdString());
    const QString song = s->audioView()->arrAudioList().back()->sAudioAssertUrl().toLocalFile();
    EXPECT_NEAR(ffmpegDecodedSeconds(song), held, 0.05);
}

// Videos and songs a web page's recorder or a live capture wrote (Matroska and WebM written
// as a stream: no length, no index) import whole, as long as ffprobe reads their packets.
TEST_F(VideoMakerScreen, StreamWrittenWebmAndMatroskaImportWhole)
{
    const QStringList picture{"-f", "lavfi", "-i", "testsrc=s=320x240:r=25:d=5"};
    const QStringList sound{"-f", "lavfi", "-i", "sine=f=440:d=5"};
    const QString webm = writtenAsStream(sources_ + "/recorded.webm",
                                         picture + sound + QStringList{"-c:v", "libvpx", "-b:v", "200k", "-c:a", "libopus"}, "webm");
    const QString mkv = writtenAsStream(sources_ + "/capture.mkv",
                                        picture + sound + QStringList{"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"},
                                        "matroska");
    const QString voice = writtenAsStream(sources_ + "/voice.webm", sound + QStringList{"-c:a", "libopus"}, "webm");
    ViewController* s = open();
    ASSERT_TRUE(s);
    size_t videos = 0;
    for (const QString& movie : {webm, mkv}) {
        SCOPED_TRACE(movie.toStdString());
        const std::map<int, double> lengths = streamLengthsByPackets(movie);
        ASSERT_EQ(lengths.size(), 2u);
        s->importVideoUrl(QUrl::fromLocalFile(movie));
        ASSERT_TRUE(runUntil([&] { return s->videoView()->arrVideoList().size() > videos || !ui::AlertView::visibleAlerts().isEmpty(); }, 120s));
        ASSERT_TRUE(ui::AlertView::visibleAlerts().isEmpty()) << ui::AlertView::topAlert()->message().toStdString();
        ASSERT_TRUE(waitForClips(s, ++videos));
        const auto& clip = s->videoView()->arrVideoList().back();
        EXPECT_NEAR(clip->duration(), lengths.at(0), 0.05);
        const clipfix::Probe p = clipfix::probe(clip->sVideoAssertUrl().toLocalFile());
        EXPECT_NEAR(p.duration, lengths.at(0), 0.1);
    }
    pickSongs(s, {voice});
    ASSERT_TRUE(runUntil([&] { return s->audioView()->arrAudioList().size() == 1 || !ui::AlertView::visibleAlerts().isEmpty(); }, 120s));
    ASSERT_TRUE(ui::AlertView::visibleAlerts().isEmpty()) << ui::AlertView::topAlert()->message().toStdString();
    ASSERT_TRUE(waitForClips(s, videos, 1));
    const auto& song = s->audioView()->arrAudioList().back();
    EXPECT_NEAR(song->duration(), ffmpegDecodedSeconds(voice), 0.05);
    EXPECT_NEAR(ffmpegDecodedSeconds(song->sAudioAssertUrl().toLocalFile()), ffmpegDecodedSeconds(voice), 0.05);
}
