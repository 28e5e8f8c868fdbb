#include "audio/AudioEditorViewController.h"
#include "audio/AudioUtils.h"
#include "audio/MusicPickerButton.h"
#include "audio/MusicPickerTableViewCell.h"
#include "media-library/NotificationManager.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/Device.h"
#include "platform/foundation/Job.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Animation.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/ProgressHUD.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/TabBarController.h"
#include "platform/ui/Window.h"
#include "shell/Utils.h"
#include "tests/audio/AudioFixtures.h"
#include "tests/support/Journey.h"
#include "tests/support/HoldWork.h"
#include "tests/support/MediaDecode.h"
#include "tests/support/OddMedia.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QtEndian>

#include <atomic>
#include <cmath>

using namespace testsupport;
using Steps = std::vector<int>;

namespace {

// The per-second amplitude steps of a file as ffmpeg decodes it (a decoder that shares no
// code with ours): k for amplitude kStep * (k + 1), -1 for silence.
std::vector<double> ffmpegAmplitudes(const QString& path)
{
    const ProcessResult r = ffmpeg({"-i", path, "-ac", "1", "-ar", "44100", "-f", "s16le", "-"});
    std::vector<double> out;
    if (!r.ok())
        return out;
    const int rate = 44100;
    const auto* samples = reinterpret_cast<const qint16*>(r.out.constData());
    const qsizetype n = r.out.size() / 2;
    for (qsizetype s = 0; (s + 1) * rate <= n + rate / 10; ++s) {
        const qsizetype from = s * rate + rate / 4, to = std::min(n, s * rate + 3 * rate / 4);
        if (to <= from)
            break;
        double sum = 0;
        for (qsizetype i = from; i < to; ++i)
            sum += double(samples[i]) * samples[i];
        out.push_back(std::sqrt(sum / double(to - from)) * std::sqrt(2.0) / 32768.0);
    }
    return out;
}

Steps ffmpegSteps(const QString& path)
{
    Steps steps;
    for (double amplitude : ffmpegAmplitudes(path))
        steps.push_back(amplitude < audiofix::kStep / 2 ? -1 : int(std::lround(amplitude / audiofix::kStep - 1)));
    return steps;
}

QString cacheClip(const QString& name, double seconds, int first)
{
    QDir().mkpath(Utils::audioCachePath());
    return audiofix::steppedTone(Utils::audioCachePath() + "/" + name, seconds, first, "aac");
}

AudioObjectRef clipOf(const QString& path, float duration)
{
    return AudioObject::initAudioWithURL_duration(QUrl::fromLocalFile(path), duration);
}

ui::AlertView* waitForAlert()
{
    runUntil([] { return !ui::AlertView::visibleAlerts().isEmpty(); }, std::chrono::seconds(60));
    return ui::AlertView::topAlert();
}

void dismissAlerts()
{
    for (auto* a : ui::AlertView::visibleAlerts())
        a->dismissWithClickedButtonIndex_animated(0, false);
    settle();
}

class AudioEditorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fnd::ensureContainer();
        ui::setAnimationsEnabled(false);
        window_ = std::make_unique<ui::Window>();
        home_ = new ui::ViewController;
        tabs_ = new ui::TabBarController;
        tabs_->setViewControllers({ui::NavigationController::initWithRootViewController(home_)});
        window_->setRootViewController(tabs_);
        window_->makeKeyAndVisible();
        fnd::NotificationCenter::defaultCenter().addObserver(this, "SHOW_PROGRESS_HUD", [this](const fnd::Notification& n) {
            hudPosts_ << n.userInfo.value("isShow").toBool();
        });
        settle();
    }
    void TearDown() override
    {
        fnd::NotificationCenter::defaultCenter().removeObserver(this);
        dismissAlerts();
        window_.reset();
        settle();
        ui::setAnimationsEnabled(true);
    }

    // A panel in its own large window, so that every row is realised.
    AudioView* makePanel()
    {
        panelHost_ = std::make_unique<QWidget>();
        panelHost_->resize(375, 1400);
        auto* panel = new AudioView(panelHost_.get());
        panel->setGeometry(0, 0, 375, 1400);
        panelHost_->show();
        settle();
        return panel;
    }
    static AudioCell* row(AudioView* panel, int i)
    {
        auto* cell = static_cast<AudioCell*>(panel->tblListView()->cellForRowAtIndexPath(ui::IndexPath::forRow_inSection(i, 0)));
        // Rows show their clip at the next turn.
        runUntil([&] { return cell && cell->currentAudio() == panel->arrAudioList()[size_t(i)]; });
        return cell;
    }
    // Presses Done where it is drawn and waits for the save's notice: the one file the save
    // made in `folder` (Documents when empty) beside those `before`; empty when it failed.
    static QString saveWithDone(const QStringList& before = {}, QString folder = {})
    {
        if (folder.isEmpty())
            folder = fnd::documentsPath();
        if (!journey::click("Done")) {
            ADD_FAILURE() << "Done could not be clicked";
            return {};
        }
        ui::AlertView* alert = waitForAlert();
        if (!alert) {
            ADD_FAILURE() << "no notice after Done";
            return {};
        }
        EXPECT_EQ(alert->message().toStdString(), "Save audio successfully!");
        QStringList saved = QDir(folder).entryList({"Audio-*"}, QDir::Files | QDir::Hidden);
        for (const QString& name : before)
            saved.removeAll(name);
        EXPECT_EQ(saved.size(), 1) << saved.join(", ").toStdString();
        return saved.size() == 1 ? folder + "/" + saved[0] : QString();
    }
    // Opens the editor the way the file manager's music row does, through the hub.
    AudioEditorViewController* openEditor(const QString& relativeUrl)
    {
        NotificationManager::sharedIntance()->setTabBarController(tabs_);
        EXPECT_TRUE(NotificationManager::sharedIntance()->editItem(
            {{"videoId", QFileInfo(relativeUrl).fileName()}, {"src", 99}, {"url", relativeUrl}}));
        runUntil([&] { return tabs_->presentedViewController() != nullptr; });
        auto* nav = qobject_cast<ui::NavigationController*>(tabs_->presentedViewController());
        return nav ? qobject_cast<AudioEditorViewController*>(nav->topViewController()) : nullptr;
    }

    // Opens the editor on a song of `seconds` in Documents ("First.m4a"), once its clip is in
    // the list; null when it is not.
    AudioEditorViewController* openEditorOnASong(double seconds)
    {
        QDir().mkpath(fnd::documentsPath());
        audiofix::steppedTone(fnd::documentsPath() + "/First.m4a", seconds, 0, "aac");
        AudioEditorViewController* editor = openEditor("/First.m4a");
        const bool in = editor && runUntil([&] { return editor->audioView()->arrAudioList().size() == 1 && !editor->isBusy(); },
                                           std::chrono::seconds(60));
        EXPECT_TRUE(in) << "the editor did not open with its song";
        return in ? editor : nullptr;
    }

    std::unique_ptr<ui::Window> window_;
    std::unique_ptr<QWidget> panelHost_;
    ui::ViewController* home_ = nullptr;
    ui::TabBarController* tabs_ = nullptr;
    QList<bool> hudPosts_;
};

} // namespace

TEST_F(AudioEditorTest, TimelineBarsFollowTheClipsAndTheLastRemovalShowsTheAddButton)
{
    fnd::Device::setScreenSize({375, 667});

    struct Case {
        std::vector<float> durations;
        QString end;
        std::vector<double> widths;
    };
    for (const Case& c : {Case{{10, 30}, "00:40", {91.25, 273.75}}, Case{{12}, "00:12", {365}}, Case{{0, 0}, "00:00", {}}}) {
        AudioView* p = makePanel();
        for (float d : c.durations)
            p->addAudio(clipOf("/nowhere.m4a", d));
        EXPECT_EQ(p->lblEnd()->text(), c.end);
        EXPECT_EQ(p->lblStart()->text(), "00:00");
        EXPECT_EQ(p->tblListView()->tableHeaderView(), p->timelineView());
        // Bars carry the clips' colours; separators are white.
        std::vector<double> widths;
        int separators = 0;
        for (QWidget* w : p->timelineContentView()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            const QColor color = static_cast<ui::View*>(w)->backgroundColor();
            if (color == QColor(Qt::white))
                ++separators;
            else
                widths.push_back(w->width());
        }
        ASSERT_EQ(widths.size(), c.widths.size());
        for (size_t i = 0; i < widths.size(); ++i)
            EXPECT_NEAR(widths[i], c.widths[i], 1.0);
        EXPECT_EQ(separators, std::max(0, int(c.widths.size()) - 1));
    }

    AudioView* panel = makePanel();
    EXPECT_TRUE(panel->tblListView()->isHidden());
    EXPECT_FALSE(panel->btnAddAudio()->isHidden());
    EXPECT_EQ(panel->btnAddAudio()->titleForState(ui::StateNormal), "Click here to add \nMusic");
    struct Importer : QObject, AudioViewDelegate {
        int asked = 0;
        bool answersDoImportAudio() const override { return true; }
        void doImportAudio() override { ++asked; }
    } importer;
    panel->btnAddAudio()->tap();
    panel->setDelegate(&importer);
    panel->btnAddAudio()->tap();
    EXPECT_EQ(importer.asked, 1);
    auto a = clipOf("/a.m4a", 5);
    panel->addAudio(a);
    EXPECT_FALSE(panel->tblListView()->isHidden());
    EXPECT_TRUE(panel->btnAddAudio()->isHidden());
    panel->removeAudio(row(panel, 0));
    EXPECT_TRUE(panel->arrAudioList().empty());
    panel->tblListView()->reloadData();
    EXPECT_TRUE(panel->tblListView()->isHidden());
    EXPECT_FALSE(panel->btnAddAudio()->isHidden());
    EXPECT_NE(panel->tblListView()->tableHeaderView(), panel->timelineView());
    // A clip after the last removal brings the timeline back.
    panel->addAudio(clipOf("/b.m4a", 8));
    ASSERT_TRUE(panel->timelineView());
    EXPECT_EQ(panel->tblListView()->tableHeaderView(), panel->timelineView());
    EXPECT_EQ(panel->lblEnd()->text(), "00:08");
}

TEST_F(AudioEditorTest, DraggingARowMovesItAcrossTheOthers)
{
    AudioView* panel = makePanel();
    std::vector<AudioObjectRef> clips;
    for (int i = 0; i < 4; ++i) {
        clips.push_back(clipOf(QString("/c%1.m4a").arg(i), float(i + 1)));
        panel->addAudio(clips.back());
    }
    ASSERT_TRUE(panel->tblListView()->moveRowFromUser(ui::IndexPath::forRow_inSection(0, 0),
                                                      ui::IndexPath::forRow_inSection(3, 0)));
    EXPECT_EQ(panel->arrAudioList(), (std::vector<AudioObjectRef>{clips[1], clips[2], clips[3], clips[0]}));
    ASSERT_TRUE(panel->tblListView()->moveRowFromUser(ui::IndexPath::forRow_inSection(3, 0),
                                                      ui::IndexPath::forRow_inSection(1, 0)));
    EXPECT_EQ(panel->arrAudioList(), (std::vector<AudioObjectRef>{clips[1], clips[0], clips[2], clips[3]}));
    EXPECT_TRUE(panel->tableView_canMoveRowAtIndexPath(panel->tblListView(), ui::IndexPath::forRow_inSection(0, 0)));
}

TEST_F(AudioEditorTest, CutThenPasteReplaceTheClipAndItsFileInOrder)
{
    AudioView* panel = makePanel();
    const QString original = cacheClip("audio(0).m4a", 10, 0);
    ASSERT_FALSE(original.isEmpty());
    auto clip = clipOf(original, 10);
    clip->setStartSelect(2);
    clip->setEndSelect(5);
    panel->addAudio(clip);
    AudioCell* cell = row(panel, 0);
    ASSERT_TRUE(cell);

    panel->cutAudio(cell);
    EXPECT_TRUE(panel->isEditing());
    EXPECT_EQ(hudPosts_, QList<bool>{true});
    // One edit at a time: these do nothing while the cut runs.
    panel->copyAudio(cell);
    panel->pasteAudio(cell);
    panel->cutAudio(cell);
    EXPECT_EQ(hudPosts_, QList<bool>{true});
    ASSERT_TRUE(runUntil([&] { return !panel->isEditing(); }, std::chrono::seconds(60)));
    EXPECT_EQ(hudPosts_, (QList<bool>{true, false}));
    EXPECT_TRUE(ui::AlertView::visibleAlerts().isEmpty());

    ASSERT_EQ(panel->arrAudioList().size(), 1u);
    const AudioObjectRef cut = panel->arrAudioList()[0];
    ASSERT_NE(cut, clip);
    EXPECT_FALSE(QFileInfo::exists(original));
    EXPECT_NEAR(cut->duration(), 7, 0.01);
    EXPECT_EQ(ffmpegSteps(cut->sAudioAssertUrl().toLocalFile()), (Steps{0, 1, 5, 6, 7, 8, 9}));
    ASSERT_TRUE(panel->clipboard());
    EXPECT_EQ(ffmpegSteps(panel->clipboard()->sAudioAssertUrl().toLocalFile()), (Steps{2, 3, 4}));
    EXPECT_EQ(panel->lblEnd()->text(), "00:07");

    // The clipboard goes in at the single point after the first second.
    cell = row(panel, 0);
    cut->setISelectStyle(0);
    cut->setSingleSelect(1);
    panel->pasteAudio(cell);
    ASSERT_TRUE(runUntil([&] { return !panel->isEditing(); }, std::chrono::seconds(60)));
    ASSERT_EQ(panel->arrAudioList().size(), 1u);
    const AudioObjectRef pasted = panel->arrAudioList()[0];
    ASSERT_NE(pasted, cut);
    EXPECT_FALSE(QFileInfo::exists(cut->sAudioAssertUrl().toLocalFile()));
    EXPECT_EQ(ffmpegSteps(pasted->sAudioAssertUrl().toLocalFile()), (Steps{0, 2, 3, 4, 1, 5, 6, 7, 8, 9}));
    EXPECT_EQ(hudPosts_, (QList<bool>{true, false, true, false}));
    // The row shows the new clip.
    EXPECT_EQ(row(panel, 0)->currentAudio(), pasted);
}

TEST_F(AudioEditorTest, AFailedCutOrPasteLeavesClipFileAndClipboardAsTheyWere)
{
    AudioView* panel = makePanel();
    const QString donorPath = cacheClip("audio(0).m4a", 6, 0);
    const QString targetPath = cacheClip("audio(1).m4a", 6, 3);
    auto donor = clipOf(donorPath, 6);
    donor->setStartSelect(1);
    donor->setEndSelect(3);
    auto target = clipOf(targetPath, 6);
    panel->addAudio(donor);
    panel->addAudio(target);
    panel->copyAudio(row(panel, 0));
    ASSERT_TRUE(runUntil([&] { return !panel->isEditing(); }, std::chrono::seconds(60)));
    const AudioObjectRef clipboard = panel->clipboard();
    ASSERT_TRUE(clipboard);
    const QByteArray clipboardBytes = readFile(clipboard->sAudioAssertUrl().toLocalFile());
    const QByteArray targetBytes = readFile(targetPath);

    // An empty extra range: the cut operation refuses it.
    target->setStartSelect(0);
    target->setEndSelect(0);
    panel->cutAudio(row(panel, 1));
    ui::AlertView* alert = waitForAlert();
    ASSERT_TRUE(alert);
    EXPECT_TRUE(alert->message().contains("cut")) << alert->message().toStdString();
    dismissAlerts();
    EXPECT_FALSE(panel->isEditing());
    EXPECT_EQ(panel->arrAudioList(), (std::vector<AudioObjectRef>{donor, target}));
    EXPECT_EQ(readFile(targetPath), targetBytes);
    EXPECT_EQ(panel->clipboard(), clipboard);
    EXPECT_EQ(readFile(clipboard->sAudioAssertUrl().toLocalFile()), clipboardBytes);

    // A clipboard whose file went away cannot be pasted.
    const QString moved = clipboard->sAudioAssertUrl().toLocalFile() + ".away";
    ASSERT_TRUE(QFile::rename(clipboard->sAudioAssertUrl().toLocalFile(), moved));
    target->setStartSelect(1);
    target->setEndSelect(2);
    panel->pasteAudio(row(panel, 1));
    alert = waitForAlert();
    ASSERT_TRUE(alert);
    EXPECT_TRUE(alert->message().contains("paste")) << alert->message().toStdString();
    dismissAlerts();
    EXPECT_EQ(panel->arrAudioList(), (std::vector<AudioObjectRef>{donor, target}));
    EXPECT_EQ(readFile(targetPath), targetBytes);
    EXPECT_EQ(panel->clipboard(), clipboard);
    EXPECT_EQ(hudPosts_.count(true), hudPosts_.count(false));
}

// The part a cut takes out goes to the clipboard: when that copy fails the cut is refused,
// and the clip, its file and the clipboard stay as they were.
TEST_F(AudioEditorTest, ACutWhoseCopyFailsIsRefusedAndTheClipStaysWhole)
{
    AudioView* panel = makePanel();
    const QString donorPath = cacheClip("audio(0).m4a", 4, 0);
    const QString path = cacheClip("audio(1).m4a", 6, 3);
    auto donor = clipOf(donorPath, 4);
    donor->setStartSelect(1);
    donor->setEndSelect(2);
    auto clip = clipOf(path, 6);
    clip->setStartSelect(1);
    clip->setEndSelect(3);
    panel->addAudio(donor);
    panel->addAudio(clip);
    panel->copyAudio(row(panel, 0));
    ASSERT_TRUE(runUntil([&] { return !panel->isEditing(); }, std::chrono::seconds(60)));
    const AudioObjectRef clipboard = panel->clipboard();
    ASSERT_TRUE(clipboard);
    const QByteArray clipboardBytes = readFile(clipboard->sAudioAssertUrl().toLocalFile());
    const QByteArray bytes = readFile(path);
    const QStringList before = QDir(Utils::audioCachePath()).entryList(QDir::Files | QDir::Hidden);

    // The cut runs; the copy that follows it finds the clip's file gone and fails.
    testsupport::HoldWork hold(QStringLiteral("thousandths"));
    panel->cutAudio(row(panel, 1));
    ASSERT_TRUE(runUntil([&] { return hold.arrived() == 1; }));
    hold.open(1);
    ASSERT_TRUE(runUntil([&] { return hold.arrived() == 2; }, std::chrono::seconds(60)));
    ASSERT_TRUE(QFile::rename(path, path + ".away"));
    hold.open(2);
    ui::AlertView* alert = waitForAlert();
    ASSERT_TRUE(alert);
    EXPECT_TRUE(alert->message().contains("cut")) << alert->message().toStdString();
    ASSERT_TRUE(runUntil([&] { return !panel->isEditing(); }));
    ASSERT_TRUE(QFile::rename(path + ".away", path));
    dismissAlerts();

    EXPECT_EQ(panel->arrAudioList(), (std::vector<AudioObjectRef>{donor, clip}));
    EXPECT_EQ(row(panel, 1)->currentAudio(), clip);
    EXPECT_EQ(readFile(path), bytes);
    EXPECT_EQ(panel->clipboard(), clipboard);
    EXPECT_EQ(readFile(clipboard->sAudioAssertUrl().toLocalFile()), clipboardBytes);
    // Nothing of the cut is left.
    EXPECT_EQ(QDir(Utils::audioCachePath()).entryList(QDir::Files | QDir::Hidden), before);
    EXPECT_EQ(hudPosts_.count(true), hudPosts_.count(false));
}

// A panel closed just as an edit ends (the end on its way to the main queue) leaves nothing
// of the edit in the caches: neither the cut clip nor the copy made for the clipboard.
TEST_F(AudioEditorTest, APanelClosedAsItsEditEndsLeavesNothingInTheCaches)
{
    struct Case {
        const char* what;
        size_t closeAfter;   // the panel goes once this many of the edit's jobs have ended
    };
    for (const Case& c : {Case{"as the cut ends", 1}, Case{"as the copy after the cut ends", 2}}) {
        SCOPED_TRACE(c.what);
        AudioView* panel = makePanel();
        const QString path = cacheClip("audio(0).m4a", 5, 0);
        auto clip = clipOf(path, 5);
        clip->setStartSelect(1);
        clip->setEndSelect(3);
        panel->addAudio(clip);
        AudioCell* cell = row(panel, 0);
        const QStringList before = QDir(Utils::audioCachePath()).entryList(QDir::Files | QDir::Hidden);

        testsupport::HoldWork hold(QStringLiteral("thousandths"));
        panel->cutAudio(cell);
        for (size_t n = 1; n <= c.closeAfter; ++n) {
            ASSERT_TRUE(runUntil([&] { return hold.arrived() == n; }, std::chrono::seconds(60)));
            hold.open(n);
        }
        // The last job ends on its worker while the main queue stands still: its end is
        // due when the panel goes.
        ASSERT_TRUE(testsupport::holdUntil([] { return fnd::Job::running().isEmpty(); }));
        panelHost_.reset();
        hold.release();
        settle();
        ASSERT_TRUE(runUntil([] { return fnd::Job::running().isEmpty(); }, std::chrono::seconds(60)));
        settle();
        EXPECT_EQ(QDir(Utils::audioCachePath()).entryList(QDir::Files | QDir::Hidden), before);
        EXPECT_TRUE(QFileInfo::exists(path));
        QFile::remove(path);
    }
}

TEST_F(AudioEditorTest, AClipRemovedWhileItsCutRunsKeepsItsFile)
{
    AudioView* panel = makePanel();
    const QString path = cacheClip("audio(0).m4a", 5, 0);
    auto clip = clipOf(path, 5);
    clip->setStartSelect(1);
    clip->setEndSelect(2);
    panel->addAudio(clip);
    AudioCell* cell = row(panel, 0);
    const QStringList before = QDir(Utils::audioCachePath()).entryList(QDir::Files);
    panel->cutAudio(cell);
    panel->removeAudio(cell);
    EXPECT_TRUE(panel->arrAudioList().empty());
    ASSERT_TRUE(runUntil([&] { return !panel->isEditing(); }, std::chrono::seconds(60)));
    EXPECT_TRUE(panel->arrAudioList().empty());
    EXPECT_TRUE(QFileInfo::exists(path));
    // Nothing is left of the cut but the clipboard's copy.
    QStringList after = QDir(Utils::audioCachePath()).entryList(QDir::Files);
    after.removeAll("temp.m4a");
    EXPECT_EQ(after, before);
}

TEST_F(AudioEditorTest, PreviewPlaysTheSelectionAndEachNewPlayerReleasesTheLast)
{
    AudioView* panel = makePanel();
    auto clip = clipOf(cacheClip("audio(0).m4a", 4, 0), 4);
    clip->setStartSelect(1);
    clip->setEndSelect(1.5f);
    clip->setVolume(0.35f);
    panel->addAudio(clip);
    AudioCell* cell = row(panel, 0);

    // An extra range from 0 to 0 has nothing to play.
    clip->setEndSelect(0);
    clip->setStartSelect(0);
    panel->playAudio(cell);
    EXPECT_FALSE(panel->isPreviewShown());
    EXPECT_FALSE(panel->avPlayer());
    clip->setStartSelect(1);
    clip->setEndSelect(1.5f);

    panel->playAudio(cell);
    ASSERT_TRUE(panel->isPreviewShown());
    ASSERT_TRUE(panel->avPlayer());
    EXPECT_FLOAT_EQ(panel->avPlayer()->volume(), 0.35f);
    EXPECT_NE(panel->timeTrackingObserver(), 0u);
    EXPECT_NE(panel->timeEndObserver(), 0u);
    EXPECT_TRUE(panel->btnPlayAudio()->isHidden());
    EXPECT_EQ(panel->audioPlayInfo().value("endTime").toDouble(), 1.5);
    // Paused at the end of the part, with the play button back.
    ASSERT_TRUE(runUntil([&] { return !panel->btnPlayAudio()->isHidden(); }, std::chrono::seconds(60)));
    EXPECT_EQ(panel->avPlayer()->rate(), 0.0);
    EXPECT_NEAR(panel->avPlayer()->currentTime().seconds(), 1.5, 0.05);
    // The waveform window followed the clock to the end of the part.
    EXPECT_NEAR(panel->progressHolder()->contentOffset().x(), 1.5 * 375 / 30.0, 2);

    QPointer<media::Player> first = panel->avPlayer();
    panel->touchPlayVideo();
    EXPECT_TRUE(first.isNull());
    ASSERT_TRUE(panel->avPlayer());
    EXPECT_TRUE(panel->btnPlayAudio()->isHidden());
    QPointer<media::Player> second = panel->avPlayer();
    ASSERT_TRUE(runUntil([&] { return !panel->btnPlayAudio()->isHidden(); }, std::chrono::seconds(60)));

    panel->btnCancelPreview()->tap();
    EXPECT_FALSE(panel->isPreviewShown());
    EXPECT_TRUE(second.isNull());
    EXPECT_EQ(panel->timeTrackingObserver(), 0u);
    EXPECT_EQ(panel->timeEndObserver(), 0u);
}

TEST_F(AudioEditorTest, TheHubOpensTheEditorForMusicFilesOnly)
{
    QDir().mkpath(fnd::documentsPath() + "/Music");
    ASSERT_FALSE(audiofix::steppedTone(fnd::documentsPath() + "/Music/Song.mp3", 3, 2, "libmp3lame").isEmpty());
    auto* hub = NotificationManager::sharedIntance();
    hub->setTabBarController(tabs_);
    for (const QString& url : {QString("/Music/Song.wav"), QString("/Music/clip.mp4"), QString("/../outside.mp3")})
        EXPECT_FALSE(hub->editItem({{"videoId", "x"}, {"src", 99}, {"url", url}})) << url.toStdString();
    EXPECT_FALSE(hub->editItem({{"videoId", "Song.mp3"}, {"src", 98}, {"url", "http://127.0.0.1/Song.mp3"}}));
    settle();
    EXPECT_FALSE(tabs_->presentedViewController());

    AudioEditorViewController* editor = openEditor("/Music/Song.mp3");
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->audioItemPathForEdting(), fnd::documentsPath() + "/Music/Song.mp3");
    ASSERT_TRUE(runUntil([&] { return !editor->audioView()->arrAudioList().empty() && !editor->isBusy(); },
                         std::chrono::seconds(60)));
    const AudioObjectRef clip = editor->audioView()->arrAudioList()[0];
    EXPECT_EQ(clip->sAudioAssertUrl().toLocalFile(), Utils::audioCachePath() + "/audio(0).m4a");
    EXPECT_NEAR(clip->duration(), 3, 0.1);
    EXPECT_FALSE(clip->imgAudioThumb().isNull());
    EXPECT_EQ(ffmpegSteps(clip->sAudioAssertUrl().toLocalFile()), (Steps{2, 3, 4}));
    EXPECT_EQ(editor->progressHUD()->detailsLabelText(), "100%");

    // The bar's music button pushes the picker with the editor as its delegate.
    const QList<ui::BarButtonItem*> right = editor->navigationItem()->rightBarButtonItems();
    ASSERT_EQ(right.size(), 2);
    right.at(1)->trigger();
    auto* picker = qobject_cast<MusicPickerViewController*>(editor->navigationController()->topViewController());
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->delegate(), static_cast<MusicPickerViewControllerDelegate*>(editor));
    editor->musicPicker_didPickMediaItems(picker, {});
    ASSERT_TRUE(runUntil([&] { return editor->navigationController()->topViewController() == editor; }));

    // "Cancel" closes without writing into Documents.
    editor->navigationItem()->leftBarButtonItems().at(0)->trigger();
    ASSERT_TRUE(runUntil([&] { return !tabs_->presentedViewController(); }));
    EXPECT_EQ(QDir(fnd::documentsPath()).entryList({"Audio-*"}, QDir::Files), QStringList());
}

TEST_F(AudioEditorTest, PickedSongsImportOneAfterAnotherAndAFailureDoesNotStopTheRest)
{
    const QString a = audiofix::steppedTone(makeTempDir("songs") + "/a.mp3", 2, 4, "libmp3lame");
    const QString broken = writeFile(makeTempDir("songs") + "/broken.mp3", "not a song");
    const QString b = audiofix::steppedTone(makeTempDir("songs") + "/b.m4a", 3, 7, "aac");
    AudioEditorViewController* editor = openEditorOnASong(2);
    ASSERT_TRUE(editor);

    editor->musicPicker_didPickMediaItems(nullptr, {QVariantMap{{"title", "a"}, {"url", QUrl::fromLocalFile(a)}},
                                                    QVariantMap{{"title", "broken"}, {"url", QUrl::fromLocalFile(broken)}},
                                                    QVariantMap{{"title", "b"}, {"url", QUrl::fromLocalFile(b)}}});
    EXPECT_TRUE(editor->isBusy());
    ui::AlertView* alert = waitForAlert();
    ASSERT_TRUE(alert);
    // The alert also says why, not only that something failed.
    EXPECT_EQ(alert->message(), "An error occurred. \nPlease try again later!\n"
                                "\"broken.mp3\" cannot be read: it is damaged or not a sound file.");
    ASSERT_TRUE(runUntil([&] { return editor->audioView()->arrAudioList().size() == 3 && !editor->isBusy(); },
                         std::chrono::seconds(60)));
    EXPECT_EQ(ui::AlertView::visibleAlerts().size(), 1);
    const auto& clips = editor->audioView()->arrAudioList();
    // The broken song used up its number.
    EXPECT_EQ(QFileInfo(clips[1]->sAudioAssertUrl().toLocalFile()).fileName(), "audio(1).m4a");
    EXPECT_EQ(QFileInfo(clips[2]->sAudioAssertUrl().toLocalFile()).fileName(), "audio(3).m4a");
    EXPECT_EQ(ffmpegSteps(clips[1]->sAudioAssertUrl().toLocalFile()), (Steps{4, 5}));
    EXPECT_EQ(ffmpegSteps(clips[2]->sAudioAssertUrl().toLocalFile()), (Steps{7, 8, 9}));
    EXPECT_EQ(editor->audioIndex(), 4);
}

// A song whose file was cut short (a copy that stopped) imports the sound it holds and says
// that the end of the file could not be read, once its clip is in the list.
TEST_F(AudioEditorTest, ASongCutShortImportsWhatItHoldsAndSaysSo)
{
    AudioEditorViewController* editor = openEditorOnASong(1);
    ASSERT_TRUE(editor);
    const QString dir = makeTempDir("songs");
    const QString whole = dir + "/whole.m4a";
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "sine=duration=4", "-c:a", "aac", "-movflags", "+faststart", whole}).ok());
    const QString cut = cutShortMp4(whole, dir + "/cut.m4a", 0.5);
    const double held = ffmpegDecodedSeconds(cut);
    ASSERT_LT(held, 3.0);

    editor->musicPicker_didPickMediaItems(nullptr, {QVariantMap{{"title", "cut"}, {"url", QUrl::fromLocalFile(cut)}}});
    ui::AlertView* alert = waitForAlert();
    ASSERT_TRUE(alert) << "the import says nothing";
    EXPECT_EQ(editor->audioView()->arrAudioList().size(), 2u) << "the alert came before the clip";
    EXPECT_TRUE(alert->message().startsWith("\"cut.m4a\": The end of the file could not be read: it holds "))
        << alert->message().toStdString();
    EXPECT_TRUE(alert->message().endsWith(" of the 4.0 s it should. The clip keeps what could be read."))
        << alert->message().toStdString();
    ASSERT_TRUE(runUntil([&] { return editor->audioView()->arrAudioList().size() == 2 && !editor->isBusy(); },
                         std::chrono::seconds(60)));
    EXPECT_NEAR(ffmpegDecodedSeconds(editor->audioView()->arrAudioList().back()->sAudioAssertUrl().toLocalFile()), held, 0.05);
}

// A song with a run of zeros inside, longer than the reader reads in search of a frame (a
// download whose room was taken before its bytes came), imports what follows the run too,
// as ffmpeg decodes it, without reading the run: an MP3 stream and a chained Ogg song. A
// Matroska song whose reading ends in the run is refused, saying that the rest was not
// read, rather than imported as its first part.
TEST_F(AudioEditorTest, ASongWithARunOfZerosInsideImportsWhatFollowsIt)
{
    AudioEditorViewController* editor = openEditorOnASong(1);
    ASSERT_TRUE(editor);
    const QString dir = makeTempDir("songs");
    constexpr qint64 kZeros = qint64(129) << 20;
    struct Case {
        const char *ext, *codec;
        bool whole;   // else: the rest was not read
    };
    for (const Case& c : {Case{"mp3", "libmp3lame", true}, Case{"ogg", "libvorbis", true},
                          Case{"mka", "libopus", false}}) {
        SCOPED_TRACE(c.ext);
        const QString a = audiofix::steppedTone(dir + "/a." + c.ext, 2, 0, c.codec);
        const QString b = audiofix::steppedTone(dir + "/b." + c.ext, 2, 4, c.codec);
        const QString song = withZeroRuns(dir + "/song." + c.ext, {a, b}, kZeros);
        const QString joined = withZeroRuns(dir + "/joined." + c.ext, {a, b}, 0);
        ASSERT_FALSE(song.isEmpty());
        const size_t before = editor->audioView()->arrAudioList().size();
        const qint64 read = bytesReadByProcess();
        editor->musicPicker_didPickMediaItems(nullptr, {QVariantMap{{"title", "song"}, {"url", QUrl::fromLocalFile(song)}}});
        if (!c.whole) {
            ui::AlertView* alert = waitForAlert();
            ASSERT_TRUE(alert);
            EXPECT_TRUE(alert->message().contains("song.mka") && alert->message().contains("what follows was not read"))
                << alert->message().toStdString();
            dismissAlerts();
            ASSERT_TRUE(runUntil([&] { return !editor->isBusy(); }, std::chrono::seconds(60)));
            EXPECT_EQ(editor->audioView()->arrAudioList().size(), before);
            continue;
        }
        ASSERT_TRUE(runUntil([&] { return editor->audioView()->arrAudioList().size() == before + 1 && !editor->isBusy(); },
                             std::chrono::seconds(120)));
        EXPECT_LT(bytesReadByProcess() - read, kZeros / 4);
        EXPECT_TRUE(ui::AlertView::visibleAlerts().isEmpty());
        const QString imported = editor->audioView()->arrAudioList().back()->sAudioAssertUrl().toLocalFile();
        EXPECT_NEAR(audiofix::probeAudioDuration(imported), ffmpegDecodedSeconds(joined), 0.05);
        EXPECT_EQ(ffmpegSteps(imported), (Steps{0, 1, 4, 5}));
    }
}

TEST_F(AudioEditorTest, SaveMovesTheMergeIntoDocumentsUnderAFreeName)
{
    EXPECT_EQ(AudioEditorViewController::fileNameFromTime(QDateTime(QDate(2026, 3, 3), QTime(9, 5, 7))),
              fnd::documentsPath() + "/Audio-0303-09-05-07.m4a");
    const QString song = audiofix::steppedTone(makeTempDir("s") + "/song.m4a", 2, 0, "aac");
    QDir().mkpath(fnd::documentsPath());
    ASSERT_TRUE(QFile::copy(song, fnd::documentsPath() + "/Song.m4a"));
    AudioEditorViewController* editor = openEditor("/Song.m4a");
    ASSERT_TRUE(editor);
    ASSERT_TRUE(runUntil([&] { return editor->audioView()->arrAudioList().size() == 1 && !editor->isBusy(); },
                         std::chrono::seconds(60)));
    editor->audioView()->addAudio(clipOf(cacheClip("second.m4a", 3, 5), 3));
    editor->audioView()->arrAudioList()[1]->setVolume(0.5f);

    // The name of the second the save ends in is taken: the result gets the first free one.
    const QDateTime now = QDateTime::currentDateTime();
    AudioEditorViewController::setClock([now] { return now; });
    struct Restore {
        ~Restore() { AudioEditorViewController::setClock({}); }
    } restore;
    const QStringList old{writeFile(AudioEditorViewController::fileNameFromTime(now), "older")};
    editor->doExportAudio();
    EXPECT_EQ(editor->progressHUD()->labelText(), "Create Audio...");
    ui::AlertView* alert = waitForAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->message(), "Save audio successfully!");
    for (const QString& path : old)
        EXPECT_EQ(readFile(path), "older");
    const QStringList results = QDir(fnd::documentsPath()).entryList({"Audio-*"}, QDir::Files, QDir::Name);
    ASSERT_EQ(results.size(), 2);
    QString made;
    for (const QString& name : results)
        if (readFile(fnd::documentsPath() + "/" + name) != "older")
            made = fnd::documentsPath() + "/" + name;
    ASSERT_FALSE(made.isEmpty());
    EXPECT_TRUE(made.contains(QRegularExpression("Audio-\\d{4}-\\d\\d-\\d\\d-\\d\\d-\\d\\.m4a$"))) << made.toStdString();
    // The clips one after another, the second at half its volume.
    const std::vector<double> amplitudes = ffmpegAmplitudes(made);
    const std::vector<double> expected{1, 2, 6 * 0.5, 7 * 0.5, 8 * 0.5};
    ASSERT_EQ(amplitudes.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(amplitudes[i], expected[i] * audiofix::kStep, 0.012) << i;
    EXPECT_EQ(audiofix::probeAudioCodec(made), "aac");
    alert->tapButtonAtIndex(0);
    ASSERT_TRUE(runUntil([&] { return !tabs_->presentedViewController(); }));
}

// A save that cannot reach Documents says why, and its OK leaves the editor open with its
// clips: once Documents is back, Done saves the edit.
TEST_F(AudioEditorTest, ASaveWhoseMoveFailsIsReportedAsAFailure)
{
    const QString song = audiofix::steppedTone(makeTempDir("s") + "/song.m4a", 2, 0, "aac");
    QDir().mkpath(fnd::documentsPath());
    ASSERT_TRUE(QFile::copy(song, fnd::documentsPath() + "/Song.m4a"));
    AudioEditorViewController* editor = openEditor("/Song.m4a");
    ASSERT_TRUE(editor);
    ASSERT_TRUE(runUntil([&] { return editor->audioView()->arrAudioList().size() == 1 && !editor->isBusy(); },
                         std::chrono::seconds(60)));
    // Documents is no folder any more: nothing can be moved into it.
    const QString kept = makeTempDir("kept") + "/Documents";
    ASSERT_TRUE(QDir().rename(fnd::documentsPath(), kept));
    writeFile(fnd::documentsPath(), "a file where the folder was");
    ASSERT_TRUE(journey::click("Done"));
    ui::AlertView* alert = waitForAlert();
    ASSERT_TRUE(alert);
    const QStringList lines = alert->message().split('\n');
    EXPECT_EQ(lines.value(0), "Fail to export audio. Please try again later!");
    EXPECT_GE(lines.size(), 2) << "no reason given";
    EXPECT_TRUE(alert->message().contains("Documents")) << alert->message().toStdString();
    // The merged file is still in the caches folder.
    EXPECT_TRUE(QFileInfo::exists(Utils::audioCachePath() + "/mergeAuio.m4a"));
    const QPointer<AudioEditorViewController> open(editor);
    ASSERT_TRUE(journey::click("OK"));
    settle();
    ASSERT_TRUE(open && tabs_->presentedViewController()) << "the editor closed and its clips went with it";
    EXPECT_EQ(editor->audioView()->arrAudioList().size(), 1u);

    ASSERT_TRUE(QFile::remove(fnd::documentsPath()));
    ASSERT_TRUE(QDir().rename(kept, fnd::documentsPath()));
    const QString made = saveWithDone();
    ASSERT_FALSE(made.isEmpty());
    EXPECT_EQ(ffmpegSteps(made), (Steps{0, 1}));
}

// Documents on another disk than the caches the result is made in: "Done" saves it there,
// says so, and leaves no merge behind.
TEST_F(AudioEditorTest, DoneSavesIntoDocumentsOnAnotherDisk)
{
    const DocumentsOnOtherDisk documents;
    if (documents.path().isEmpty())
        GTEST_SKIP() << "no second file system: " << documents.why().toStdString();
    audiofix::steppedTone(fnd::documentsPath() + "/Song.m4a", 2, 0, "aac");
    AudioEditorViewController* editor = openEditor("/Song.m4a");
    ASSERT_TRUE(editor);
    ASSERT_TRUE(runUntil([&] { return editor->audioView()->arrAudioList().size() == 1 && !editor->isBusy(); },
                         std::chrono::seconds(60)));
    const QString made = saveWithDone({}, documents.path());
    ASSERT_FALSE(made.isEmpty());
    EXPECT_EQ(ffmpegSteps(made), (Steps{0, 1}));
    EXPECT_EQ(audiofix::probeAudioCodec(made), "aac");
    EXPECT_FALSE(QFileInfo::exists(Utils::audioCachePath() + "/mergeAuio.m4a"));
}

TEST_F(AudioEditorTest, EditsInTheEditorShowItsIndicator)
{
    QDir().mkpath(fnd::documentsPath());
    audiofix::steppedTone(fnd::documentsPath() + "/Song.m4a", 4, 0, "aac");
    AudioEditorViewController* editor = openEditor("/Song.m4a");
    ASSERT_TRUE(editor);
    ASSERT_TRUE(runUntil([&] { return editor->audioView()->arrAudioList().size() == 1 && !editor->isBusy(); },
                         std::chrono::seconds(60)));
    QWidget* navView = editor->navigationController()->view();
    const int before = ui::ProgressHUD::allHUDsForView(navView).size();
    AudioView* panel = editor->audioView();
    auto* cell = static_cast<AudioCell*>(panel->tblListView()->cellForRowAtIndexPath(ui::IndexPath::forRow_inSection(0, 0)));
    ASSERT_TRUE(runUntil([&] { return cell && cell->currentAudio(); }));
    panel->copyAudio(cell);
    ASSERT_TRUE(panel->isEditing());
    const QList<ui::ProgressHUD*> huds = ui::ProgressHUD::allHUDsForView(navView);
    ASSERT_GT(huds.size(), before);
    QPointer<ui::ProgressHUD> shown = huds.last();
    EXPECT_TRUE(shown->isVisible());
    ASSERT_TRUE(runUntil([&] { return !panel->isEditing(); }, std::chrono::seconds(60)));
    ASSERT_TRUE(runUntil([&] { return shown.isNull() || !shown->isVisible(); }));
    EXPECT_TRUE(panel->clipboard());
}

// The row stays live while a cut runs: marks dragged meanwhile change neither what is cut
// out nor what goes to the clipboard, which is the part under the marks when Cut was clicked.
TEST_F(AudioEditorTest, ACutTakesTheMarksOfTheMomentItWasClicked)
{
    QDir().mkpath(fnd::documentsPath());
    audiofix::steppedTone(fnd::documentsPath() + "/Song.m4a", 6, 0, "aac");
    AudioEditorViewController* editor = openEditor("/Song.m4a");
    ASSERT_TRUE(editor);
    ASSERT_TRUE(runUntil([&] { return editor->audioView()->arrAudioList().size() == 1 && !editor->isBusy(); },
                         std::chrono::seconds(60)));
    AudioView* panel = editor->audioView();
    AudioCell* cell = row(panel, 0);
    ASSERT_TRUE(cell);
    // The user sets the extra range to seconds 1 to 3, as the slider reports a drag.
    cell->leftSelect_rightSelect_startSelect_endSelect_singleSelect(1, 3, 1, 3, 2);

    // The clip edits are held until the marks have moved.
    testsupport::HoldWork hold(QStringLiteral("thousandths"));
    ASSERT_TRUE(journey::click(journey::targetOf(cell->btnCut(), "Cut")));
    ASSERT_TRUE(panel->isEditing());
    cell->leftSelect_rightSelect_startSelect_endSelect_singleSelect(0, 5, 0, 5, 2.5f);
    hold.release();
    ASSERT_TRUE(runUntil([&] { return !panel->isEditing(); }, std::chrono::seconds(60)));
    EXPECT_TRUE(ui::AlertView::visibleAlerts().isEmpty());

    ASSERT_TRUE(panel->clipboard());
    EXPECT_EQ(ffmpegSteps(panel->clipboard()->sAudioAssertUrl().toLocalFile()), (Steps{1, 2}));
    ASSERT_EQ(panel->arrAudioList().size(), 1u);
    EXPECT_EQ(ffmpegSteps(panel->arrAudioList()[0]->sAudioAssertUrl().toLocalFile()), (Steps{0, 3, 4, 5}));
}

// A 7.50 s song whose sound changes level at 1.30 s and 4.70 s, marked there as the slider
// reports a drag: Copy, Cut, then Paste at the single point 1.30 s, and Done. Each file
// lasts what the editor shows (the selection's length, the clip's record its bar is drawn
// from) within an AAC frame, and holds the marked sound, so the song comes back whole.
TEST_F(AudioEditorTest, EditsAtMarksBetweenSecondsKeepWhatTheEditorShows)
{
    QDir().mkpath(fnd::documentsPath());
    const QString wav = audiofix::levelledSweep(makeTempDir() + "/song.wav", 7.5, {1.3, 4.7}, {0.2, 0.5, 0.8});
    ASSERT_TRUE(ffmpeg({"-i", wav, "-c:a", "aac", fnd::documentsPath() + "/Song.m4a"}).ok());
    const QStringList before = QDir(fnd::documentsPath()).entryList({"Audio-*"}, QDir::Files);
    AudioEditorViewController* editor = openEditor("/Song.m4a");
    ASSERT_TRUE(editor);
    ASSERT_TRUE(runUntil([&] { return editor->audioView()->arrAudioList().size() == 1 && !editor->isBusy(); },
                         std::chrono::seconds(60)));
    AudioView* panel = editor->audioView();
    const double frame = 1024.0 / 44100;
    struct Level {
        double from, to, amplitude;
    };
    auto expectLevels = [](const QString& path, const std::vector<Level>& levels) {
        for (const Level& l : levels)
            EXPECT_NEAR(audiofix::amplitudeBetween(path, l.from, l.to), l.amplitude, 0.03)
                << QFileInfo(path).fileName().toStdString() << " " << l.from << "-" << l.to << " s";
    };
    auto edit = [&](ui::Button* button, const char* what) {
        ASSERT_TRUE(journey::click(journey::targetOf(button, what)));
        ASSERT_TRUE(panel->isEditing());
        ASSERT_TRUE(runUntil([&] { return !panel->isEditing(); }, std::chrono::seconds(60)));
        EXPECT_TRUE(ui::AlertView::visibleAlerts().isEmpty());
    };

    AudioCell* cell = row(panel, 0);
    ASSERT_TRUE(cell);
    cell->leftSelect_rightSelect_startSelect_endSelect_singleSelect(1.3f, 4.7f, 1.3f, 4.7f, 1.3f);
    // "mm:ss.hh" as the row shows the selection's length.
    const QStringList shown = cell->lblExtraLength()->text().split(':');
    ASSERT_EQ(shown.size(), 2);
    const double shownLength = shown[0].toInt() * 60 + shown[1].toDouble();
    EXPECT_NEAR(shownLength, 3.4, 0.011);

    edit(cell->btnCopy(), "Copy");
    ASSERT_TRUE(panel->clipboard());
    const QString copy = panel->clipboard()->sAudioAssertUrl().toLocalFile();
    EXPECT_NEAR(audiofix::probeAudioDuration(copy), shownLength, frame);
    expectLevels(copy, {{0.02, 0.3, 0.5}, {3.1, 3.38, 0.5}});

    edit(cell->btnCut(), "Cut");
    ASSERT_EQ(panel->arrAudioList().size(), 1u);
    AudioObjectRef clip = panel->arrAudioList()[0];
    EXPECT_NEAR(clip->duration(), 4.1, 0.001);
    EXPECT_NEAR(audiofix::probeAudioDuration(clip->sAudioAssertUrl().toLocalFile()), clip->duration(), frame);
    expectLevels(clip->sAudioAssertUrl().toLocalFile(), {{0.05, 1.27, 0.2}, {1.33, 4.07, 0.8}});
    ASSERT_TRUE(panel->clipboard());
    EXPECT_NEAR(audiofix::probeAudioDuration(panel->clipboard()->sAudioAssertUrl().toLocalFile()), shownLength, frame);
    EXPECT_EQ(panel->lblEnd()->text(), "00:04");

    // The clipboard goes back in at the single point 1.30 s.
    cell = row(panel, 0);
    ASSERT_TRUE(journey::click(journey::targetOf(cell->btnSelectStyle(), "selection style")));
    ASSERT_EQ(clip->iSelectStyle(), 0);
    cell->leftSelect_rightSelect_startSelect_endSelect_singleSelect(0, 4.1f, 0, 4.1f, 1.3f);
    edit(cell->btnPaste(), "Paste");
    ASSERT_EQ(panel->arrAudioList().size(), 1u);
    clip = panel->arrAudioList()[0];
    EXPECT_NEAR(clip->duration(), 7.5, 0.001);
    const std::vector<Level> whole{{0.05, 1.27, 0.2}, {1.33, 4.67, 0.5}, {4.73, 7.45, 0.8}};
    EXPECT_NEAR(audiofix::probeAudioDuration(clip->sAudioAssertUrl().toLocalFile()), clip->duration(), frame);
    expectLevels(clip->sAudioAssertUrl().toLocalFile(), whole);

    const QString made = saveWithDone(before);
    ASSERT_FALSE(made.isEmpty());
    EXPECT_NEAR(audiofix::probeAudioDuration(made), 7.5, frame);
    expectLevels(made, whole);
}

// A clip whose record says more than its file holds (8.00 s for 7.50 s of sound): marks
// past the sound's end hold at it, so the cut's result and the clipboard last what their
// records say; a copy of nothing but the missing part is refused in words.
TEST_F(AudioEditorTest, MarksPastTheSoundsEndHoldAtIt)
{
    AudioView* panel = makePanel();
    const QString path = cacheClip("audio(0).m4a", 7.5, 0);
    ASSERT_FALSE(path.isEmpty());
    panel->addAudio(clipOf(path, 8.0f));
    AudioCell* cell = row(panel, 0);
    ASSERT_TRUE(cell);

    cell->leftSelect_rightSelect_startSelect_endSelect_singleSelect(7.6f, 8.0f, 7.6f, 8.0f, 7.8f);
    // The panel alone, as the video maker holds it too: its rows' buttons call these.
    panel->copyAudio(cell);
    ui::AlertView* alert = waitForAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->message().toStdString(), "The copy could not be made; the clipboard is unchanged.");
    dismissAlerts();
    EXPECT_FALSE(panel->clipboard());

    cell->leftSelect_rightSelect_startSelect_endSelect_singleSelect(7.0f, 8.0f, 7.0f, 8.0f, 7.5f);
    panel->cutAudio(cell);
    ASSERT_TRUE(runUntil([&] { return !panel->isEditing(); }, std::chrono::seconds(60)));
    EXPECT_TRUE(ui::AlertView::visibleAlerts().isEmpty());
    ASSERT_EQ(panel->arrAudioList().size(), 1u);
    const AudioObjectRef cut = panel->arrAudioList()[0];
    EXPECT_NEAR(cut->duration(), 7.0, 0.001);
    EXPECT_NEAR(audiofix::probeAudioDuration(cut->sAudioAssertUrl().toLocalFile()), 7.0, 1024.0 / 44100);
    EXPECT_EQ(panel->lblEnd()->text(), "00:07");
    ASSERT_TRUE(panel->clipboard());
    EXPECT_NEAR(panel->clipboard()->duration(), 0.5, 0.001);
    EXPECT_NEAR(audiofix::probeAudioDuration(panel->clipboard()->sAudioAssertUrl().toLocalFile()), 0.5, 1024.0 / 44100);
    EXPECT_NEAR(audiofix::amplitudeBetween(panel->clipboard()->sAudioAssertUrl().toLocalFile(), 0.05, 0.45),
                audiofix::kStep * 8, 0.01);
}

// Voice takes as the recorder makes them (AAC, 44.1 kHz, stereo), the first opened from
// Documents, the others picked with the bar's music button, saved with "Done": every take
// is in the saved file whole, its last part included, so a take under a second saves too.
TEST_F(AudioEditorTest, DoneSavesEveryTakeWhole)
{
    struct Take {
        QString name;
        double seconds;
        double amplitude;
    };
    struct Case {
        const char* what;
        std::vector<Take> takes;
    };
    const std::vector<Case> cases{
        {"two takes of 5.53 s", {{"VoiceRecorded_1225-14-03-09.m4a", 5.53, 0.3}, {"VoiceRecorded_1225-14-05-30.m4a", 5.53, 0.6}}},
        {"a take of 0.76 s", {{"VoiceRecorded_1225-14-07-02.m4a", 0.76, 0.5}}},
    };
    QDir().mkpath(fnd::documentsPath());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const Take& t : c.takes) {
            const QString tone = QStringLiteral("%1*sin(2*PI*440*t)").arg(t.amplitude);
            ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", QStringLiteral("aevalsrc=%1|%1:s=44100:d=%2").arg(tone).arg(t.seconds),
                                "-map_metadata", "-1", "-c:a", "aac", fnd::documentsPath() + "/" + t.name})
                            .ok());
        }
        const QStringList before = QDir(fnd::documentsPath()).entryList({"Audio-*"}, QDir::Files);
        AudioEditorViewController* editor = openEditor("/" + c.takes[0].name);
        ASSERT_TRUE(editor);
        ASSERT_TRUE(runUntil([&] { return editor->audioView()->arrAudioList().size() == 1 && !editor->isBusy(); },
                             std::chrono::seconds(60)));
        for (size_t i = 1; i < c.takes.size(); ++i) {
            ASSERT_TRUE(journey::click("btnImportMusic"));
            auto* picker = qobject_cast<MusicPickerViewController*>(editor->navigationController()->topViewController());
            ASSERT_TRUE(picker);
            ASSERT_TRUE(runUntil([&] { return picker->isLoaded(); }));
            auto* pickRow = qobject_cast<MusicPickerTableViewCell*>(journey::cellOf(c.takes[i].name));
            ASSERT_TRUE(pickRow) << journey::shownTexts().join(" | ").toStdString();
            ASSERT_TRUE(journey::click(journey::targetOf(pickRow->btnSelected(), c.takes[i].name)));
            ASSERT_TRUE(journey::click("Done"));
            ASSERT_TRUE(runUntil([&] { return editor->audioView()->arrAudioList().size() == i + 1 && !editor->isBusy(); },
                                 std::chrono::seconds(60)));
            ASSERT_TRUE(runUntil([&] { return editor->navigationController()->topViewController() == editor; }));
        }

        const QString made = saveWithDone(before);
        ASSERT_FALSE(made.isEmpty());

        // The takes' lengths added up. The file's edit list trims the AAC encoder's priming
        // and last-frame padding, so the length comes out to the sample; 5 ms (under a
        // quarter of a 1024-sample frame) leaves room for rounding, not for a frame lost or
        // doubled at a junction.
        double total = 0;
        for (const Take& t : c.takes)
            total += t.seconds;
        EXPECT_NEAR(audiofix::probeAudioDuration(made), total, 0.005);
        // Each take's tone right up to its end, where the next take or the file begins.
        double start = 0;
        for (const Take& t : c.takes) {
            for (double from : {start + 0.05, start + t.seconds - 0.25})
                EXPECT_NEAR(audiofix::amplitudeBetween(made, from, from + 0.2), t.amplitude, 0.03)
                    << t.name.toStdString() << " at " << from << " s";
            start += t.seconds;
        }
        // And from its first sample on as ffmpeg decodes the take: the AAC encoder's priming
        // is gone, not the sound, so no join has a gap.
        int rate = 0;
        const std::vector<float> sound = ffmpegAudioChannel(made, 0, &rate);
        size_t at = 0;
        for (const Take& t : c.takes) {
            const std::vector<float> own = ffmpegAudioChannel(fnd::documentsPath() + "/" + t.name, 0, &rate);
            EXPECT_LT(mismatch(sound, at, at + 1024, own, 0), 0.01) << t.name.toStdString();
            at += size_t(std::lround(t.seconds * 44100));
        }
        ASSERT_TRUE(journey::click("OK"));
        ASSERT_TRUE(runUntil([&] { return !tabs_->presentedViewController(); }));
    }
}

// A named pipe left in Documents under a song's name, opened for editing more times than
// the work pool has workers: each is refused at once with the reason, and afterwards the
// pool still imports a real song.
TEST_F(AudioEditorTest, PipesNamedLikeSongsAreRefusedAtOnceAndImportsGoOn)
{
    QDir().mkpath(fnd::documentsPath());
    const auto pipes = morePipesThanWorkers(fnd::documentsPath(), "m4a");
    for (const auto& pipe : pipes) {
        ASSERT_TRUE(pipe->ok());
        const QString name = QFileInfo(pipe->path()).fileName();
        SCOPED_TRACE(name.toStdString());
        AudioEditorViewController* editor = openEditor("/" + name);
        ASSERT_TRUE(editor);
        ui::AlertView* alert = waitForAlert();
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->message(), "An error occurred. \nPlease try again later!\n\"" + name
                                        + "\" cannot be read: it is damaged or not a sound file.");
        dismissAlerts();
        EXPECT_TRUE(editor->audioView()->arrAudioList().empty());
        editor->navigationItem()->leftBarButtonItems().at(0)->trigger();
        ASSERT_TRUE(runUntil([&] { return !tabs_->presentedViewController(); }));
    }
    audiofix::steppedTone(fnd::documentsPath() + "/Song.m4a", 2, 1, "aac");
    AudioEditorViewController* editor = openEditor("/Song.m4a");
    ASSERT_TRUE(editor);
    ASSERT_TRUE(runUntil([&] { return editor->audioView()->arrAudioList().size() == 1 && !editor->isBusy(); },
                         std::chrono::seconds(60)));
    EXPECT_EQ(ffmpegSteps(editor->audioView()->arrAudioList()[0]->sAudioAssertUrl().toLocalFile()), (Steps{1, 2}));
}

// Picked chained Ogg songs import with all their links, each whole and in order, and the
// editor saves them: two Opus streams, Vorbis links that change rate and channels (two and
// three of them), a last link cut off, links of one packet, a thousand of them.
TEST_F(AudioEditorTest, ChainedOggSongsImportWholeAndSave)
{
    AudioEditorViewController* editor = openEditorOnASong(2);
    ASSERT_TRUE(editor);
    const QString dir = makeTempDir("songs");
    const OggLink loud{"libvorbis", 44100, 2, 1.5, 0.3}, soft{"libvorbis", 22050, 1, 1.5, 0.03};
    const OggLink opus{"libopus", 48000, 1, 0.01, 0.1}, longOpus{"libopus", 48000, 2, 1, 0.3};
    struct Case {
        const char* what;
        OggChain chain;
        std::vector<double> amplitudes;   // of each link
    };
    const Case cases[] = {
        {"two opus streams", {chainedOpus(dir + "/chained.opus"), {2, 2}}, {}},
        {"rate and channels", oggChain(dir + "/changes.ogg", {loud, soft}), {0.3, 0.03}},
        {"three links", oggChain(dir + "/three.ogg", {soft, loud, soft}), {0.03, 0.3, 0.03}},
        {"cut last link", oggChain(dir + "/cut.ogg", {soft, loud}, 0.75), {0.03, 0.3}},
        {"one-packet links", oggChain(dir + "/short.opus", {opus, opus, longOpus}), {0.1, 0.1, 0.3}},
        {"a thousand links", oggChain(dir + "/many.opus", std::vector<OggLink>(1000, opus)), {}},
    };
    double total = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t before = editor->audioView()->arrAudioList().size();
        editor->musicPicker_didPickMediaItems(nullptr, {QVariantMap{{"title", "x"}, {"url", QUrl::fromLocalFile(c.chain.path)}}});
        ASSERT_TRUE(runUntil([&] { return editor->audioView()->arrAudioList().size() == before + 1 && !editor->isBusy(); },
                             std::chrono::seconds(60)));
        EXPECT_TRUE(ui::AlertView::visibleAlerts().isEmpty());
        const AudioObjectRef clip = editor->audioView()->arrAudioList().back();
        const QString imported = clip->sAudioAssertUrl().toLocalFile();
        EXPECT_NEAR(clip->duration(), c.chain.total(), 0.006);
        EXPECT_NEAR(audiofix::probeAudioDuration(imported), c.chain.total(), 0.006);
        std::vector<std::pair<double, double>> windows;
        for (size_t k = 0; k < c.amplitudes.size(); ++k) {
            const auto [from, to] = c.chain.span(k);
            windows.push_back(to - from > 0.3 ? std::pair{from + 0.1, to - 0.1} : std::pair{0.0, 0.0});
        }
        const std::vector<double> levels = ffmpegAmplitudes(imported, windows);
        for (size_t k = 0; k < windows.size(); ++k)
            if (windows[k].second > 0)
                EXPECT_NEAR(levels[k], c.amplitudes[k], c.amplitudes[k] * 0.4) << "link " << k;
        total += c.chain.total();
    }

    const QString made = saveWithDone();
    ASSERT_FALSE(made.isEmpty());
    EXPECT_NEAR(audiofix::probeAudioDuration(made), total, 0.03);
}

// Sound a web page's recorder or a live capture wrote (WebM and Matroska written as a
// stream: no length, no index) imports whole, as long as ffmpeg decodes it.
TEST_F(AudioEditorTest, StreamWrittenWebmAndMatroskaSoundImportsWhole)
{
    AudioEditorViewController* editor = openEditorOnASong(1);
    ASSERT_TRUE(editor);
    const QString dir = makeTempDir("songs");
    const QStringList sound{"-f", "lavfi", "-i", "sine=f=440:d=5"};
    const QStringList picture{"-f", "lavfi", "-i", "testsrc=s=160x120:r=25:d=5"};
    const QString songs[] = {
        writtenAsStream(dir + "/voice.webm", sound + QStringList{"-c:a", "libopus"}, "webm"),
        writtenAsStream(dir + "/call.webm", picture + sound + QStringList{"-c:v", "libvpx", "-c:a", "libopus"}, "webm"),
        writtenAsStream(dir + "/capture.mkv", picture + sound + QStringList{"-c:v", "libx264", "-c:a", "aac"}, "matroska"),
    };
    for (const QString& song : songs) {
        SCOPED_TRACE(song.toStdString());
        const double heard = ffmpegDecodedSeconds(song);
        ASSERT_GT(heard, 4.9);
        const size_t before = editor->audioView()->arrAudioList().size();
        editor->musicPicker_didPickMediaItems(nullptr, {QVariantMap{{"title", "x"}, {"url", QUrl::fromLocalFile(song)}}});
        ASSERT_TRUE(runUntil([&] { return (editor->audioView()->arrAudioList().size() == before + 1 && !editor->isBusy())
                                          || !ui::AlertView::visibleAlerts().isEmpty(); },
                             std::chrono::seconds(60)));
        ASSERT_TRUE(ui::AlertView::visibleAlerts().isEmpty()) << ui::AlertView::topAlert()->message().toStdString();
        const AudioObjectRef clip = editor->audioView()->arrAudioList().back();
        EXPECT_NEAR(clip->duration(), heard, 0.05);
        EXPECT_NEAR(ffmpegDecodedSeconds(clip->sAudioAssertUrl().toLocalFile()), heard, 0.05);
    }
}
