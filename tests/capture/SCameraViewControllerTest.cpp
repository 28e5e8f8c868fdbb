#include "capture/SCameraViewController.h"
#include "platform/capture/CameraDevice.h"
#include "platform/capture/LiveMovieWriter.h"
#include "platform/capture/PreviewView.h"
#include "platform/capture/VideoCamera.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/Device.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/media/AudioInput.h"
#include "platform/system/IdleInhibitor.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Application.h"
#include "shell/Utils.h"
#include "tests/capture/FakeRecordTimers.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCameraDevice>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

using namespace cap;

namespace {

struct FakeMixer : SCameraViewControllerDelegate {
    int calls = 0;
    QList<VideoObjectRef>* received = nullptr;
    void didRecordFinish(QList<VideoObjectRef>& list) override
    {
        ++calls;
        received = &list;
    }
};

class Camera : public ::testing::Test {
protected:
    void SetUp() override
    {
        fnd::Device::setTablet(false);
        CameraDevice::shared().useSynthetic(std::make_shared<ManualClock>());
        vc = new SCameraViewController;
        vc->setDelegate(&mixer);
        vc->view();
        vc->recordButton()->setTimerFactory(timers.factory());
        vc->viewDidAppear(false);
    }
    void TearDown() override
    {
        for (auto* a : ui::AlertView::visibleAlerts())
            a->dismissWithClickedButtonIndex_animated(0, false);
        delete vc;
        vc = nullptr;
    }
    void frames(int n)
    {
        for (int i = 0; i < n; ++i)
            CameraDevice::shared().deliverNextFrame();
    }
    // A take of n frames through the record button: (n - 1) / 30 s long.
    void take(int n)
    {
        vc->recordButton()->longpressHandler(RecordButton::PressState::Began);
        frames(n);
        vc->recordButton()->longpressHandler(RecordButton::PressState::Ended);
    }
    QStringList takeFiles() const
    {
        return QDir(Utils::cachePath()).entryList({"recordVideo-*"}, QDir::Files, QDir::Name);
    }
    SCameraViewController* vc = nullptr;
    FakeMixer mixer;
    FakeRecordTimers timers;
};

} // namespace

TEST_F(Camera, NodesAreWiredPerState)
{
    auto targets = [](const std::vector<std::shared_ptr<Target>>& t) { return t; };
    const std::shared_ptr<Target> preview = vc->cameraScreen()->target();
    const std::shared_ptr<Target> crop = vc->squareCrop();
    // filter 0, not recording
    EXPECT_EQ(targets(vc->videoCamera()->targets()), (std::vector<std::shared_ptr<Target>>{preview, crop}));
    EXPECT_TRUE(vc->squareCrop()->targets().empty());
    // filter 0, recording
    vc->didBeginRecord();
    const std::shared_ptr<Target> writer = vc->movieWriter();
    EXPECT_EQ(vc->squareCrop()->targets(), (std::vector<std::shared_ptr<Target>>{writer}));
    EXPECT_EQ(vc->videoCamera()->audioEncodingTarget().get(), vc->movieWriter().get());
    vc->didCancelRecord();
    EXPECT_TRUE(vc->squareCrop()->targets().empty());
    EXPECT_EQ(vc->videoCamera()->audioEncodingTarget(), nullptr);
    // filter 5, not recording, then recording
    vc->selectFilter(5);
    auto five = vc->filter();
    ASSERT_TRUE(five);
    EXPECT_EQ(five->filterIndex(), 5);
    EXPECT_EQ(vc->videoCamera()->targets(), (std::vector<std::shared_ptr<Target>>{five}));
    EXPECT_EQ(five->targets(), (std::vector<std::shared_ptr<Target>>{preview, crop}));
    vc->didBeginRecord();
    EXPECT_EQ(vc->squareCrop()->targets().size(), 1u);
    vc->didCancelRecord();
    // back to filter 0: the old filter object stays, detached
    vc->selectFilter(0);
    EXPECT_EQ(vc->filter(), five);
    EXPECT_TRUE(five->targets().empty());
    EXPECT_EQ(vc->videoCamera()->targets(), (std::vector<std::shared_ptr<Target>>{preview, crop}));
    EXPECT_TRUE(vc->videoCamera()->isCapturing());
}

TEST_F(Camera, AShortTakeIsRejectedAndDeletedAndASecondIsKept)
{
    take(28);   // 0.9 s
    ASSERT_EQ(ui::AlertView::visibleAlerts().size(), 1);
    EXPECT_EQ(ui::AlertView::topAlert()->message(), "Minimum length of video is 1 s");
    EXPECT_TRUE(ui::AlertView::topAlert()->title().isEmpty());
    EXPECT_TRUE(vc->arrListVideo().isEmpty());
    EXPECT_TRUE(vc->currentRecordUrl().isEmpty());
    ASSERT_TRUE(testsupport::runUntil([&] { return takeFiles().isEmpty(); })) << qPrintable(takeFiles().join(","));
    ui::AlertView::topAlert()->dismissWithClickedButtonIndex_animated(0, false);

    take(31);   // 1.0 s
    EXPECT_TRUE(ui::AlertView::visibleAlerts().isEmpty());
    ASSERT_TRUE(testsupport::runUntil([&] { return vc->arrListVideo().size() == 1; }));
    EXPECT_EQ(vc->previewBadge(), 1);
    EXPECT_TRUE(vc->btnGoMerge()->isEnabled());
    EXPECT_FALSE(vc->previewView()->image().isNull());
    const VideoObjectRef t = vc->arrListVideo().first();
    const QString path = t->sVideoAssertUrl().toLocalFile();
    EXPECT_EQ(QFileInfo(path).dir().canonicalPath(), QDir(Utils::cachePath()).canonicalPath());
    EXPECT_TRUE(QFileInfo(path).fileName().startsWith("recordVideo-"));
    EXPECT_EQ(t->iTransitionType(), 19);
    // What an independent tool reads in the take.
    const QJsonObject o = QJsonDocument::fromJson(testsupport::ffprobeJson(path)).object();
    QStringList codecs;
    for (const auto& s : o.value("streams").toArray()) {
        const QJsonObject st = s.toObject();
        codecs << st.value("codec_name").toString();
        if (st.value("codec_type").toString() == "video") {
            EXPECT_EQ(st.value("width").toInt(), 720);
            EXPECT_EQ(st.value("height").toInt(), 720);
        }
    }
    codecs.sort();
    EXPECT_EQ(codecs, (QStringList{"aac", "h264"}));
    EXPECT_NEAR(testsupport::probeDuration(path), 1.03, 0.08);
}

TEST_F(Camera, MergeHandsTheTakesOverOnlyWhenThereAreAny)
{
    vc->gotoMergeScreen();
    EXPECT_EQ(mixer.calls, 0);
    take(31);
    ASSERT_TRUE(testsupport::runUntil([&] { return vc->arrListVideo().size() == 1; }));
    take(40);
    ASSERT_TRUE(testsupport::runUntil([&] { return vc->arrListVideo().size() == 2; }));
    EXPECT_EQ(vc->previewBadge(), 2);
    EXPECT_NE(vc->arrListVideo()[0]->sVideoAssertUrl(), vc->arrListVideo()[1]->sVideoAssertUrl());
    vc->gotoMergeScreen();
    EXPECT_EQ(mixer.calls, 1);
    EXPECT_EQ(mixer.received, &vc->arrListVideo());
    EXPECT_FALSE(vc->videoCamera()->isCapturing());
}

TEST_F(Camera, GoingToTheBackgroundDropsTheTakeAndReleasesTheButton)
{
    take(31);
    ASSERT_TRUE(testsupport::runUntil([&] { return vc->arrListVideo().size() == 1; }));
    vc->recordButton()->longpressHandler(RecordButton::PressState::Began);
    frames(40);
    const auto timeouts = timers.ofLength(3600 * 1000);
    ASSERT_EQ(timeouts.size(), 2u);
    EXPECT_TRUE(timeouts.back()->valid);
    ui::Application::shared().enterBackground();
    ui::Application::shared().enterForeground();
    EXPECT_TRUE(vc->currentRecordUrl().isEmpty());
    EXPECT_FALSE(vc->recordButton()->isTimeoutArmed());
    EXPECT_EQ(vc->recordButton()->roundFillColor(), vc->recordButton()->normalColor());
    EXPECT_FALSE(vc->blink()->isBlinking());
    EXPECT_TRUE(vc->btnGoMerge()->isEnabled());   // the earlier take is still there
    ASSERT_TRUE(testsupport::runUntil([&] { return takeFiles().size() == 1; }));
    // Even if the disarmed timeout fired, no take and no alert would follow.
    EXPECT_FALSE(timeouts.back()->owned);
    timeouts.back()->fire();
    EXPECT_TRUE(ui::AlertView::visibleAlerts().isEmpty());
    testsupport::settleWork();
    EXPECT_EQ(vc->arrListVideo().size(), 1);
    EXPECT_EQ(vc->previewBadge(), 1);
}

TEST_F(Camera, TakeNamesAreUniqueWithinASecond)
{
    const QString a = vc->getFileAudioName(), b = vc->getFileAudioName();
    EXPECT_NE(a, b);
    EXPECT_TRUE(a.startsWith("recordVideo-") && a.endsWith(".m4v"));
    EXPECT_TRUE(b.startsWith("recordVideo-") && b.endsWith(".m4v"));
}

TEST_F(Camera, OpeningTheCameraLeavesTheMixersFilesAndDeletesOnlyUnderTheCaches)
{
    const QString kept = testsupport::writeFile(QDir(Utils::videoCachePath()).filePath("clip.mp4"), "x");
    const QString song = testsupport::writeFile(QDir(Utils::audioCachePath()).filePath("song.m4a"), "x");
    // Opening the camera again (as the mixer does) leaves the mixer's clips alone.
    auto* again = new SCameraViewController;
    again->view();
    again->viewDidAppear(false);
    delete again;
    EXPECT_TRUE(QFile::exists(kept));
    EXPECT_TRUE(QFile::exists(song));
    // Nothing outside the container's caches is ever deleted.
    const QString outside = testsupport::writeFile(QDir(fnd::documentsPath()).filePath("mine.mp4"), "x");
    EXPECT_FALSE(SCameraViewController::removeCacheFile(outside));
    EXPECT_FALSE(SCameraViewController::removeCacheFile(Utils::cachePath() + "/../../../Documents/mine.mp4"));
    EXPECT_TRUE(QFile::exists(outside));
    EXPECT_TRUE(SCameraViewController::removeCacheFile(kept));
    EXPECT_FALSE(QFile::exists(kept));
}

TEST_F(Camera, TheScreenStaysAwakeWhileTheCameraIsOpen)
{
    auto& idle = sys::IdleInhibitor::shared();
    EXPECT_TRUE(idle.isHeldBy(vc));
    vc->touchChooseFilter();            // the chooser covers the camera: still open
    vc->viewDidDisappear(false);
    EXPECT_TRUE(idle.isHeldBy(vc));
    vc->didSelectFilter(3);
    vc->viewDidAppear(false);
    EXPECT_TRUE(idle.isHeldBy(vc));
    // Another holder (a player) keeps its hold when the camera closes.
    idle.setIdleTimerDisabled(true);
    vc->viewDidDisappear(false);
    EXPECT_FALSE(idle.isHeldBy(vc));
    EXPECT_TRUE(idle.isInhibited());
    idle.setIdleTimerDisabled(false);
    EXPECT_FALSE(idle.isInhibited());
    vc->viewDidAppear(false);
    const void* gone = vc;
    delete vc;
    vc = nullptr;
    EXPECT_FALSE(idle.isHeldBy(gone));
    EXPECT_FALSE(idle.isInhibited());
}

TEST_F(Camera, TorchAndCameraSide)
{
    vc->touchSwitchFlash();
    EXPECT_TRUE(vc->isOnTourch());
    vc->touchSwitchCamera();
    EXPECT_TRUE(vc->isFaceCamera());
    EXPECT_FALSE(vc->isOnTourch());
    EXPECT_TRUE(vc->videoCamera()->isFrontFacing());
    EXPECT_TRUE(vc->videoCamera()->horizontallyMirrorFrontFacingCamera());
    vc->touchSwitchFlash();   // nothing on the front camera
    EXPECT_FALSE(vc->isOnTourch());
    vc->touchSwitchCamera();
    EXPECT_FALSE(vc->isFaceCamera());
    vc->touchSwitchFlash();
    EXPECT_TRUE(vc->isOnTourch());
}

TEST_F(Camera, TheChooserKeepsTheTakesAndReportsItsChoice)
{
    take(31);
    ASSERT_TRUE(testsupport::runUntil([&] { return vc->arrListVideo().size() == 1; }));
    vc->touchChooseFilter();
    EXPECT_TRUE(vc->isChoosFilter());
    EXPECT_FALSE(vc->videoCamera()->isCapturing());
    vc->didSelectFilter(7);
    vc->viewDidAppear(false);   // the appearance after the chooser changes nothing
    EXPECT_FALSE(vc->isChoosFilter());
    EXPECT_EQ(vc->currentFilterType(), 7);
    EXPECT_EQ(vc->arrListVideo().size(), 1);
    EXPECT_EQ(vc->previewBadge(), 1);
    EXPECT_TRUE(vc->videoCamera()->isCapturing());
}

// Cameras that do not offer the session's size, with the sound from a microphone as a real
// camera has it: each take fills the writer's square with the centred square of the
// camera's picture and carries the microphone's tone. Real time: the microphone runs on it.
TEST(CameraTake, FillsTheSquareAndRecordsTheMicrophoneWhateverSizeTheCameraOffers)
{
    auto& device = CameraDevice::shared();
    device.setMicrophoneFactory([] { return media::AudioInput::tone(440, 0.5, 0, media::AudioInput::Pacing::RealTime); });
    struct Case {
        QSize camera;   // the one size it offers
        bool tablet;
    };
    for (const Case c : {Case{{640, 480}, false}, Case{{1920, 1080}, false}, Case{{1280, 720}, true}}) {
        SCOPED_TRACE(QDebug::toString(c.camera).toStdString() + (c.tablet ? " tablet" : " phone"));
        fnd::Device::setTablet(c.tablet);
        const int side = c.tablet ? 1080 : 720;
        device.useSynthetic(std::make_shared<SteadyClock>(), SyntheticCamera{{c.camera}, false});
        FakeRecordTimers timers;
        auto* vc = new SCameraViewController;
        vc->view();
        vc->recordButton()->setTimerFactory(timers.factory());
        vc->viewDidAppear(false);
        vc->recordButton()->longpressHandler(RecordButton::PressState::Began);
        ASSERT_TRUE(vc->movieWriter());
        const auto writer = vc->movieWriter();
        ASSERT_TRUE(testsupport::runUntil([&] { return writer->duration() >= 1.3f; }));
        vc->recordButton()->longpressHandler(RecordButton::PressState::Ended);
        ASSERT_TRUE(testsupport::runUntil([&] { return vc->arrListVideo().size() == 1; }));
        const QString path = vc->arrListVideo().first()->sVideoAssertUrl().toLocalFile();
        delete vc;
        EXPECT_FALSE(device.hasMicrophone());   // closed with the take

        // The writer's size, and a sound track beside the picture.
        const QJsonObject o = QJsonDocument::fromJson(testsupport::ffprobeJson(path)).object();
        double videoLength = -1, soundLength = -1;
        for (const auto& v : o.value("streams").toArray()) {
            const QJsonObject st = v.toObject();
            const double length = st.value("duration").toString().toDouble();
            if (st.value("codec_type").toString() == "video") {
                EXPECT_EQ(st.value("width").toInt(), side);
                EXPECT_EQ(st.value("height").toInt(), side);
                videoLength = length;
            } else if (st.value("codec_type").toString() == "audio") {
                soundLength = length;
            }
        }
        // Both tracks are there; how many frames a loaded machine delivers in real time
        // varies, so their lengths are not compared. Whatever came, every picture the
        // writer took is in the take, to the end of the last one's frame.
        EXPECT_GT(videoLength, 0.5);
        EXPECT_GT(soundLength, 0.5);
        const testsupport::PictureTrack picture = testsupport::probePictureTrack(path);
        EXPECT_EQ(picture.pictures, writer->framesReceived());
        EXPECT_NEAR(picture.end, writer->duration() + 1.0 / 30, 0.002);
        // The tone is there (amplitude 0.5: -9 dBFS), not silence.
        const auto vd = testsupport::run("ffmpeg", {"-hide_banner", "-nostats", "-i", path, "-vn", "-af", "volumedetect",
                                                    "-f", "null", "-"});
        const QRegularExpressionMatch m = QRegularExpression("mean_volume: (-?[0-9.]+) dB").match(QString::fromUtf8(vd.err));
        EXPECT_TRUE(m.hasMatch()) << vd.err.toStdString();
        if (m.hasMatch()) {
            EXPECT_NEAR(m.captured(1).toDouble(), -9.0, 2.0);
        }

        // The first frame, decoded by ffmpeg, against the camera's picture of that number:
        // its centred square scaled to the take, up to the encoder's error, to the corners.
        const QString png = QDir(testsupport::home()).filePath("first.png");
        ASSERT_TRUE(testsupport::ffmpeg({"-i", path, "-frames:v", "1", png}).ok());
        const QImage got = QImage(png).convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(got.size(), QSize(side, side));
        const QSize frame = c.camera.transposed();
        const QImage want = CameraDevice::syntheticImage(frame, CameraDevice::readCounter(got), false)
                                .copy(CropFilter::squareOf(frame))
                                .scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                .convertToFormat(QImage::Format_RGB32);
        const auto difference = [&](const QRect& r) {
            double sum = 0;
            for (int y = r.top(); y <= r.bottom(); ++y)
                for (int x = r.left(); x <= r.right(); ++x) {
                    const QRgb a = got.pixel(x, y), b = want.pixel(x, y);
                    sum += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
                }
            return sum / (3.0 * r.width() * r.height());
        };
        const int k = side / 12;
        for (const QPoint corner : {QPoint(0, 0), QPoint(side - k, 0), QPoint(0, side - k), QPoint(side - k, side - k)})
            EXPECT_LT(difference(QRect(corner, QSize(k, k))), 8.0) << corner.x() << "," << corner.y();
        EXPECT_LT(difference(got.rect()), 5.0);
        QFile::remove(png);
    }
    device.setMicrophoneFactory(nullptr);
    fnd::Device::setTablet(false);
    device.useSynthetic(std::make_shared<ManualClock>());
}

// A program start on a machine with no camera: the synthetic pattern only when the
// setting asks for it, else the screen says that no camera was found.
TEST(CameraWithoutDevice, ShowsNoCameraFoundUnlessTheSettingAsksForThePattern)
{
    fnd::Device::setTablet(false);
    auto& device = CameraDevice::shared();
    device.setCameraLister([] { return QList<QCameraDevice>{}; });
    const QString key = QString::fromLatin1(CameraDevice::SyntheticSettingKey);
    struct Case { bool setting; bool camera; };
    for (const Case c : {Case{false, false}, Case{true, true}}) {
        SCOPED_TRACE(c.setting);
        fnd::UserDefaults::standard().setObject(key, c.setting);
        device.useSettingSource();
        EXPECT_EQ(device.hasCamera(), c.camera);
        EXPECT_EQ(device.isSynthetic(), c.setting);
        FakeMixer mixer;
        auto* vc = new SCameraViewController;
        vc->setDelegate(&mixer);
        vc->view();
        vc->viewDidAppear(false);
        if (c.camera) {
            EXPECT_EQ(vc->lblNoCamera(), nullptr);
            EXPECT_EQ(vc->chooseFilterView()->lblNoCamera(), nullptr);
            EXPECT_TRUE(vc->recordButton()->isEnabled());
            EXPECT_TRUE(vc->btnGoMerge()->isEnabled());   // with no take it only leaves
            device.deliverNextFrame();
            EXPECT_GE(vc->cameraScreen()->target()->framesReceived(), 1);
            delete vc;
            continue;
        }
        // The text stands centred over the whole preview area.
        ASSERT_NE(vc->lblNoCamera(), nullptr);
        EXPECT_EQ(vc->lblNoCamera()->text(), "No camera found");
        EXPECT_TRUE(vc->lblNoCamera()->isVisibleTo(vc->view()));
        EXPECT_EQ(vc->lblNoCamera()->geometry(), vc->screenHolder()->rect());
        EXPECT_EQ(vc->lblNoCamera()->textAlignment(), ui::TextAlignment::Center);
        // Nothing to record or to filter; a press records nothing and opens no file.
        EXPECT_FALSE(vc->recordButton()->isEnabled());
        EXPECT_FALSE(vc->btnChooseFilter()->isEnabled());
        vc->recordButton()->longpressHandler(RecordButton::PressState::Began);
        EXPECT_EQ(vc->movieWriter(), nullptr);
        EXPECT_TRUE(vc->currentRecordUrl().isEmpty());
        vc->recordButton()->longpressHandler(RecordButton::PressState::Ended);
        EXPECT_TRUE(ui::AlertView::visibleAlerts().isEmpty());
        EXPECT_TRUE(vc->arrListVideo().isEmpty());
        // The chooser has nothing to offer either: the text instead of the tiles.
        SCameraChooseFilterViewController* chooser = vc->chooseFilterView();
        chooser->viewDidAppear(false);
        ASSERT_NE(chooser->lblNoCamera(), nullptr);
        EXPECT_EQ(chooser->lblNoCamera()->text(), "No camera found");
        EXPECT_FALSE(chooser->isSetupFilter());
        EXPECT_FALSE(chooser->grid()->isVisibleTo(chooser->view()));
        EXPECT_EQ(chooser->tilePreview(0), nullptr);
        // The merge button is the way back to the mixer: it closes without a call.
        EXPECT_TRUE(vc->btnGoMerge()->isEnabled());
        vc->gotoMergeScreen();
        EXPECT_EQ(mixer.calls, 0);
        delete vc;
    }
    fnd::UserDefaults::standard().removeObjectForKey(key);
    device.setCameraLister(nullptr);
}

// The program's statics go after the application object: a frame still in the filters
// then works on freed tables. As the application object goes, the source stops and the
// frame on its way finishes. The child below ends its program with a frame in the
// filters; the first static to go tells what it finds, in the output and the exit status.
TEST(CameraEnd, TheFrameOnItsWayIsThroughWhenTheApplicationEnds)
{
    const testsupport::ProcessResult child = testsupport::run(
        QCoreApplication::applicationFilePath(),
        {"--gtest_filter=CameraEnd.DISABLED_ProgramEndsWithAFrameInTheFilters", "--gtest_also_run_disabled_tests"});
    const std::string out = (child.out + child.err).toStdString();
    EXPECT_EQ(child.exitCode, 0) << out;
    EXPECT_TRUE(child.out.contains("[  PASSED  ] 1 test")) << out;
    EXPECT_TRUE(child.out.contains("camera end: the frame was through before the statics went")) << out;
}

namespace {

// Filters on a starved machine: the first frame is still in them when the application
// object goes, and stays there until the statics go unless the end waits for it.
struct SlowFilters : CameraSubscriber {
    std::atomic<bool> inside{false};
    std::atomic<bool> applicationEnding{false};
    std::atomic<bool> staticsGoing{false};
    std::atomic<int> through{0};
    void cameraFrame(const Frame&) override
    {
        if (through.load() > 0)
            return;
        inside = true;
        const auto until = [](const std::atomic<bool>& flag, std::chrono::seconds limit) {
            const auto deadline = std::chrono::steady_clock::now() + limit;
            while (!flag.load() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        };
        until(applicationEnding, std::chrono::seconds(60));
        until(staticsGoing, std::chrono::seconds(3));
        ++through;
        inside = false;
    }
};

} // namespace

TEST(CameraEnd, DISABLED_ProgramEndsWithAFrameInTheFilters)
{
    auto& device = CameraDevice::shared();
    device.useSynthetic(std::make_shared<SteadyClock>(), SyntheticCamera{{{640, 480}}, false});
    // Subscribed for the rest of the program.
    static const auto filters = std::make_shared<SlowFilters>();
    device.subscribe(filters);
    // Routines added later run earlier: this one marks the start of the application's end.
    qAddPostRoutine([] { filters->applicationEnding = true; });
    ASSERT_TRUE(testsupport::runUntil([&] { return filters->inside.load(); }));
    // Made last, so the first static to go.
    static struct Verdict {
        ~Verdict()
        {
            filters->staticsGoing = true;
            if (filters->inside || filters->through != 1) {
                std::fputs("camera end: a frame was still in the filters as the statics went\n", stdout);
                std::fflush(stdout);
                std::_Exit(3);
            }
            std::fputs("camera end: the frame was through before the statics went\n", stdout);
            std::fflush(stdout);
        }
    } verdict;
}
