#include "video-maker/MixVideoAudioViewController.h"

#include "capture/SCameraViewController.h"
#include "platform/capture/CameraDevice.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/Device.h"
#include "platform/system/IdleInhibitor.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Animation.h"
#include "platform/ui/BarItems.h"
#include "platform/ui/Controls.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/ProgressHUD.h"
#include "platform/ui/Scenes.h"
#include "platform/ui/Window.h"
#include "shell/Utils.h"
#include "tests/support/TestSupport.h"
#include "video-maker/SimpleEditor.h"
#include "video-maker/VideoMakerStoryboards.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

class Mixer : public ::testing::Test {
protected:
    void SetUp() override
    {
        fnd::ensureContainer();
        fnd::Device::setTablet(false);
        ui::setAnimationsEnabled(false);
        static bool registered = false;
        if (!registered) {
            VideoMakerStoryboards::registerScenes();
            SCameraViewController::registerScenes();
            registered = true;
        }
        cap::CameraDevice::shared().useSynthetic(std::make_shared<cap::ManualClock>());
        window = std::make_unique<ui::Window>();
        home = new ui::ViewController;
        window->setRootViewController(home);
        window->makeKeyAndVisible();
    }
    void TearDown() override
    {
        for (auto* a : ui::AlertView::visibleAlerts())
            a->dismissWithClickedButtonIndex_animated(0, false);
        window.reset();
        testsupport::settle();
        ui::setAnimationsEnabled(true);
    }
    // Opens "Record Video" as the home menu does; the camera covers the mixer at once.
    void open()
    {
        nav = qobject_cast<ui::NavigationController*>(ui::Scenes::instantiateInitialViewController("SCamera"));
        ASSERT_TRUE(nav);
        mixer = qobject_cast<MixVideoAudioViewController*>(nav->topViewController());
        ASSERT_TRUE(mixer);
        home->presentViewController_animated_completion(nav, false);
        ASSERT_TRUE(testsupport::runUntil([&] { return camera() != nullptr; }));
    }
    SCameraViewController* camera() const
    {
        return qobject_cast<SCameraViewController*>(home->topPresentedViewController());
    }
    // A take of n frames on the camera on top: (n - 1) / 30 s long.
    void take(int n)
    {
        SCameraViewController* cam = camera();
        const int before = int(cam->arrListVideo().size());
        cam->recordButton()->longpressHandler(RecordButton::PressState::Began);
        for (int i = 0; i < n; ++i)
            cap::CameraDevice::shared().deliverNextFrame();
        cam->recordButton()->longpressHandler(RecordButton::PressState::Ended);
        ASSERT_TRUE(testsupport::runUntil([&] { return cam->arrListVideo().size() == before + 1; }));
    }
    QStringList merge()
    {
        QStringList files;
        for (const auto& t : camera()->arrListVideo()) {
            files << t->sVideoAssertUrl().toLocalFile();
            stills << t->imgVideoThumb().size();
        }
        camera()->gotoMergeScreen();
        return files;
    }
    QStringList clipFiles() const
    {
        QStringList files;
        for (const auto& c : mixer->videoView()->arrVideoList())
            files << c->sVideoAssertUrl().toLocalFile();
        return files;
    }
    std::unique_ptr<ui::Window> window;
    ui::ViewController* home = nullptr;
    ui::NavigationController* nav = nullptr;
    MixVideoAudioViewController* mixer = nullptr;
    QList<QSize> stills;   // the camera's own pictures of its takes, in order
};


} // namespace

// Opening shows the camera; each merge appends its takes (film strip, cross fade) after the
// clips already there; the make joins them with music into Documents/Export.mp4, which an
// independent tool reads as H.264 + AAC of the composition's length; answering closes the mixer.
TEST_F(Mixer, TakesFromTheCameraBecomeClipsAndExportWithMusic)
{
    const QString stale = testsupport::writeFile(QDir(Utils::videoCachePath()).filePath("old.mp4"), "x");
    open();
    EXPECT_FALSE(QFile::exists(stale));   // a mixer session starts with empty working folders
    EXPECT_TRUE(sys::IdleInhibitor::shared().isInhibited());   // awake while the camera is open
    take(31);
    take(40);
    const QStringList first = merge();
    ASSERT_EQ(first.size(), 2);
    ASSERT_TRUE(testsupport::runUntil([&] { return mixer->videoView()->arrVideoList().size() == 2; }));
    EXPECT_FALSE(camera());   // the merge closed the camera
    EXPECT_FALSE(sys::IdleInhibitor::shared().isInhibited());
    EXPECT_EQ(clipFiles(), first);
    for (int i = 0; i < 2; ++i) {
        const VideoObjectRef& c = mixer->videoView()->arrVideoList()[size_t(i)];
        EXPECT_EQ(c->iTransitionType(), 19);
        // The film strip replaced the camera's still.
        EXPECT_FALSE(c->imgVideoThumb().isNull());
        EXPECT_NE(c->imgVideoThumb().size(), stills[i]);
    }
    EXPECT_FALSE(mixer->btnPlayVideoPreview()->isHidden());
    EXPECT_FALSE(mixer->isImporting());
    const ui::ProgressHUD* hud = ui::ProgressHUD::HUDForView(nav->view());
    EXPECT_TRUE(!hud || hud->isHidden());

    // Recording again from the Video tab appends the next batch.
    mixer->doRecordVideo();
    ASSERT_TRUE(camera());
    take(35);
    const QStringList second = merge();
    ASSERT_TRUE(testsupport::runUntil([&] { return mixer->videoView()->arrVideoList().size() == 3; }));
    EXPECT_EQ(clipFiles(), first + second);
    for (const QString& f : first + second)
        EXPECT_TRUE(f.startsWith(QDir(Utils::cachePath()).canonicalPath()) || f.startsWith(Utils::cachePath()));

    // Music from the picker, then the make.
    const QString song = testsupport::makeTempDir("music") + "/song.m4a";
    ASSERT_TRUE(testsupport::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=880:duration=5", "-c:a", "aac", song}).ok());
    mixer->musicPicker_didPickMediaItems(nullptr, {QVariantMap{{"url", QUrl::fromLocalFile(song)}}});
    ASSERT_TRUE(testsupport::runUntil([&] { return mixer->audioView()->arrAudioList().size() == 1; }, std::chrono::seconds(30)));
    ASSERT_TRUE(testsupport::runUntil([&] { return !mixer->isImporting(); }));
    mixer->makeVideo();
    ASSERT_TRUE(mixer->isMaking());
    ASSERT_TRUE(testsupport::runUntil([&] { return !ui::AlertView::visibleAlerts().isEmpty(); }, std::chrono::seconds(120)));
    ASSERT_EQ(ui::AlertView::topAlert()->message(), "Save video successfully!") << qPrintable(ui::AlertView::topAlert()->message());
    const QString out = QDir(fnd::documentsPath()).filePath("Export.mp4");
    ASSERT_TRUE(QFile::exists(out));
    const QJsonObject o = QJsonDocument::fromJson(testsupport::ffprobeJson(out)).object();
    QStringList codecs;
    for (const auto& s : o.value("streams").toArray())
        codecs << s.toObject().value("codec_name").toString();
    codecs.sort();
    EXPECT_EQ(codecs, (QStringList{"aac", "h264"}));
    const double expected = mixer->videoEditor()->composition()->duration().seconds();
    EXPECT_GT(expected, 1.5);
    EXPECT_NEAR(testsupport::probeDuration(out), expected, 0.15);
    // The music is in the sound: its 880 Hz tone is loud in the first second, where the
    // takes' own tone (440 Hz) is lowered under the commentary.
    const auto probe = testsupport::run("ffmpeg", {"-nostdin", "-hide_banner", "-i", out, "-t", "1", "-af",
                                                   "highpass=f=700,volumedetect", "-f", "null", "-"});
    ASSERT_TRUE(probe.ok());
    const QString err = QString::fromUtf8(probe.err);
    const int at = err.indexOf("mean_volume:");
    ASSERT_GE(at, 0) << qPrintable(err);
    EXPECT_GT(err.mid(at + 12).section(' ', 1, 1).toDouble(), -40.0) << qPrintable(err);

    // Answering the message closes the mixer; the file stays.
    ui::AlertView::topAlert()->tapButtonAtIndex(0);
    ASSERT_TRUE(testsupport::runUntil([&] { return home->presentedViewController() == nullptr; }));
    EXPECT_TRUE(QFile::exists(out));
}

TEST_F(Mixer, TabsBarsAndTheEdgesOfTheClipList)
{
    open();
    camera()->gotoMergeScreen();   // no takes: the camera closes, the mixer gets nothing
    ASSERT_TRUE(testsupport::runUntil([&] { return camera() == nullptr; }));
    EXPECT_TRUE(mixer->videoView()->arrVideoList().empty());
    QList<VideoObjectRef> none;
    mixer->didRecordFinish(none);
    EXPECT_FALSE(mixer->isImporting());

    ui::SegmentedControl* bar = mixer->controlBar();
    EXPECT_EQ(bar->titleForSegmentAtIndex(0), "VIDEO");
    EXPECT_EQ(bar->titleForSegmentAtIndex(1), "AUDIO");
    EXPECT_EQ(bar->titleForSegmentAtIndex(2), "EXPORT");
    struct Tab { const char* title; QList<ui::BarButtonItem*> right, left; };
    const Tab tabs[] = {
        {"Video", {mixer->doneBtn(), mixer->barBtnAddVideo()}, {mixer->barBtnPlayVideoPreview()}},
        {"Audio", {mixer->doneBtn(), mixer->barBtnAddAudio(), mixer->barBtnRecordAudio()}, {}},
        {"Export Video", {mixer->doneBtn()}, {}},
    };
    for (int i : {1, 2, 0}) {
        bar->setSelectedSegmentIndex(i);
        mixer->controlBarChanged();
        EXPECT_EQ(mixer->navigationItem()->title(), tabs[i].title);
        EXPECT_EQ(mixer->navigationItem()->rightBarButtonItems(), tabs[i].right) << i;
        EXPECT_EQ(mixer->navigationItem()->leftBarButtonItems(), tabs[i].left) << i;
    }
    // A make with no clips goes to the Video tab and starts nothing.
    bar->setSelectedSegmentIndex(2);
    mixer->controlBarChanged();
    mixer->makeVideoAndAddGif();
    EXPECT_EQ(bar->selectedSegmentIndex(), 0);
    EXPECT_FALSE(mixer->isMaking());
    EXPECT_FALSE(mixer->isAddGifAtEnd());

    // The preview button follows the list; its bar item stays enabled; a reset keeps it shown.
    EXPECT_TRUE(mixer->btnPlayVideoPreview()->isHidden());
    EXPECT_TRUE(mixer->barBtnPlayVideoPreview()->isEnabled());
    mixer->addNewVideo();
    EXPECT_FALSE(mixer->btnPlayVideoPreview()->isHidden());
    mixer->resetVideo();
    EXPECT_TRUE(mixer->videoView()->arrVideoList().empty());
    EXPECT_FALSE(mixer->btnPlayVideoPreview()->isHidden());
    mixer->removeAllVideo();
    EXPECT_TRUE(mixer->btnPlayVideoPreview()->isHidden());
    EXPECT_TRUE(mixer->barBtnPlayVideoPreview()->isEnabled());

    // The record item opens the camera again over the mixer.
    mixer->doRecordVideo();
    EXPECT_TRUE(camera());
}
