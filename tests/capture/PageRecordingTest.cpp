#include "capture/PageFrameQueue.h"
#include "capture/PageFrameSlots.h"
#include "capture/DropBoxBrowserViewController.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/media/AudioInput.h"
#include "platform/media/AudioRecorder.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/BarItems.h"
#include "platform/ui/Bars.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TabBarController.h"
#include "tests/capture/FakeWebView.h"
#include "tests/support/HoldWork.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cmath>
#include <thread>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace testsupport;

namespace {

TEST(FrameQueue, FullQueueDropsTheFrameButKeepsItsTime)
{
    PageFrameQueue q(4);
    double total = 0;
    for (int i = 0; i < 10; ++i) {
        QImage img(2, 2, QImage::Format_ARGB32);
        img.fill(i);
        q.push(img, 0.01 * (i + 1));
        total += 0.01 * (i + 1);
    }
    q.close();
    double got = 0;
    int frames = 0;
    while (auto f = q.pop()) {
        got += f->seconds;
        ++frames;
    }
    EXPECT_EQ(frames, 4);
    EXPECT_EQ(q.dropped(), 6u);
    EXPECT_NEAR(got, total, 1e-9);
}

// Capture moments (ms on the recording's clock) and the slot, length in slots and offset
// from the slot's start (ms) each picture gets.
TEST(FrameSlots, PicturesTakeTheirSlotOrTheOneTheyReached)
{
    struct Case {
        const char* what;
        std::vector<double> at;
        std::vector<std::tuple<qint64, qint64, double>> want;
    };
    const std::vector<Case> cases = {
        {"on time", {0, 31.25, 62.5}, {{0, 1, 0}, {1, 1, 0}, {2, 1, 0}}},
        {"a tick a little early keeps its slot", {0, 30.9}, {{0, 1, 0}, {1, 1, -0.35}}},
        {"late within its slot", {0, 51.25}, {{0, 1, 0}, {1, 1, 20}}},
        {"late into the next slot takes that one", {0, 70}, {{0, 1, 0}, {2, 2, 7.5}}},
        {"a stall of a second", {0, 1010, 1031.25}, {{0, 1, 0}, {32, 32, 10}, {33, 1, 0}}},
        {"two captures in one slot never share it", {0, 5, 6}, {{0, 1, 0}, {1, 1, -26.25}, {2, 1, -56.5}}},
        {"a first picture taken late", {40, 62.5}, {{1, 1, 8.75}, {2, 1, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PageFrameSlots grid;
        for (size_t i = 0; i < c.at.size(); ++i) {
            const qint64 ns = qint64(c.at[i] * 1e6);
            const auto t = grid.take(ns);
            EXPECT_EQ(t.slot, std::get<0>(c.want[i])) << i;
            EXPECT_EQ(t.length, std::get<1>(c.want[i])) << i;
            EXPECT_NEAR(t.offsetNs / 1e6, std::get<2>(c.want[i]), 1e-6) << i;
        }
    }
    // The stop: a picture only when its slot is free; the last picture stays on until it.
    PageFrameSlots grid;
    EXPECT_TRUE(grid.isFree(0));
    grid.take(0);
    grid.take(31'250'000);
    EXPECT_EQ(grid.nextStartNs(), 62'500'000);
    EXPECT_FALSE(grid.isFree(50'000'000));
    EXPECT_TRUE(grid.isFree(62'500'000));
    EXPECT_EQ(grid.tailNs(50'000'000), 18'750'000);
    EXPECT_EQ(grid.tailNs(31'250'000), 1'000'000);   // never less than a millisecond
    EXPECT_EQ(grid.tailNs(500'000'000), 468'750'000);   // a stall before the stop
}

class PageRecordingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        DropBoxBrowserViewController::setWebViewFactory([](QWidget* p) { return new FakeWebView(p); });
        fnd::NotificationCenter::defaultCenter().addObserver(this, "show_intertial_ads",
                                                             [this](const fnd::Notification&) { ++ads; });
        browser = DropBoxBrowserViewController::initWithURL(QUrl("http://h.localhost/"));
        browser->view()->resize(200, 240);
        browser->webView()->resize(200, 200);
        browser->onRecordSaved = [this](const QString& p, bool s) { saved << qMakePair(p, s); };
    }
    void TearDown() override
    {
        for (auto* a : ui::AlertView::visibleAlerts())
            a->dismissWithClickedButtonIndex_animated(0, false);
        delete browser;
        fnd::NotificationCenter::defaultCenter().removeObserver(this);
        DropBoxBrowserViewController::setWebViewFactory({});
        media::AudioRecorder::setInputFactory({});
    }
    void record(int ms)
    {
        const int before = saved.size();
        qint64 slot = -1;
        browser->onFrameCaptured = [&slot](qint64 s, qint64) { slot = s; };
        browser->startStopRecord();
        ASSERT_TRUE(browser->isRecording());
        EXPECT_TRUE(browser->navigationItem()->hidesBackButton());
        EXPECT_FALSE(browser->soundButtonItem()->isEnabled());
        // Until the recording's own 1/32 s grid has passed `ms`.
        ASSERT_TRUE(runUntil([&] { return slot >= ms * 32 / 1000; }, std::chrono::seconds(60)));
        browser->onFrameCaptured = {};
        browser->startStopRecord();
        ASSERT_TRUE(runUntil([&] { return saved.size() > before; }, std::chrono::seconds(60)));
        EXPECT_FALSE(browser->navigationItem()->hidesBackButton());
    }
    QStringList alertTitles()
    {
        QStringList t;
        for (auto* a : ui::AlertView::visibleAlerts())
            t << (a->title().isEmpty() ? a->message() : a->title());
        return t;
    }
    DropBoxBrowserViewController* browser = nullptr;
    QList<QPair<QString, bool>> saved;
    int ads = 0;
};

TEST_F(PageRecordingTest, MutedRecordingsAreSilentAndTakeFreeNames)
{
    browser->enableDisableSound();
    ASSERT_TRUE(browser->isDisabledSound());
    record(300);
    record(300);   // most likely within the same second
    ASSERT_EQ(saved.size(), 2);
    EXPECT_NE(saved[0].first, saved[1].first);
    EXPECT_EQ(ads, 2);
    for (const auto& [path, withSound] : saved) {
        EXPECT_FALSE(withSound);
        const QByteArray probe = ffprobeJson(path);
        EXPECT_TRUE(probe.contains("\"h264\"")) << path.toStdString();
        EXPECT_FALSE(probe.contains("\"audio\"")) << path.toStdString();
        EXPECT_TRUE(probe.contains("\"width\": 192") && probe.contains("\"height\": 192")) << probe.toStdString();
    }
    EXPECT_TRUE(alertTitles().contains("Record is saved. Please go to Local File"));
}

// A Documents that cannot be reached (its link's folder gone) is said as the recording is
// asked for, and nothing records.
TEST_F(PageRecordingTest, ADocumentsThatCannotBeReachedIsSaidAtTheStart)
{
    browser->enableDisableSound();
    const testsupport::DocumentsLink link(testsupport::home() + "/gone");
    browser->startStopRecord();
    EXPECT_FALSE(browser->isRecording());
    QStringList messages;
    for (auto* a : ui::AlertView::visibleAlerts())
        messages << a->message();
    ASSERT_EQ(messages.size(), 1) << messages.join(" | ").toStdString();
    EXPECT_TRUE(messages[0].startsWith("Documents cannot be reached: ")) << messages[0].toStdString();
    EXPECT_FALSE(QFileInfo::exists(testsupport::home() + "/gone"));
}

// Without a microphone the user reads why as the recording starts; the page is recorded
// silent and saved without a later "failure".
TEST_F(PageRecordingTest, MissingMicrophoneIsToldAtTheStartAndTheSilentVideoKept)
{
    media::AudioRecorder::setInputFactory([] { return std::unique_ptr<media::AudioInput>(); });
    auto messages = [] {
        QStringList m;
        for (auto* a : ui::AlertView::visibleAlerts())
            m << a->title() + ": " + a->message();
        return m;
    };
    qint64 slot = -1;
    browser->onFrameCaptured = [&slot](qint64 s, qint64) { slot = s; };
    browser->startStopRecord();
    ASSERT_TRUE(browser->isRecording());
    EXPECT_EQ(messages(), QStringList{"Warning: No microphone was found."});
    for (auto* a : ui::AlertView::visibleAlerts())
        a->dismissWithClickedButtonIndex_animated(0, false);
    ASSERT_TRUE(runUntil([&] { return slot >= 3; }, std::chrono::seconds(60)));
    browser->onFrameCaptured = {};
    browser->startStopRecord();
    ASSERT_TRUE(runUntil([&] { return !saved.isEmpty(); }, std::chrono::seconds(60)));
    EXPECT_FALSE(saved[0].second);
    EXPECT_TRUE(QFileInfo(saved[0].first).size() > 0);
    EXPECT_EQ(messages(), QStringList{": Record is saved. Please go to Local File"}) << messages().join(" | ").toStdString();
}

// A page that is not shown gives frozen frames: neither the way back nor another tab can
// hide it until the recording is written.
TEST_F(PageRecordingTest, BackAndTheTabBarAreDisabledWhileRecording)
{
    browser->enableDisableSound();
    auto* tabs = new ui::TabBarController;
    auto* nav = ui::NavigationController::initWithRootViewController(new ui::ViewController);
    tabs->setViewControllers({nav, new ui::ViewController});
    tabs->view()->resize(400, 500);
    nav->pushViewController_animated(browser, false);
    settle();
    browser->view()->resize(200, 240);
    browser->webView()->resize(200, 200);
    static_cast<FakeWebView*>(browser->webView())->hasBack = true;
    browser->updateLoadingStatus();
    ASSERT_EQ(browser->tabBarController(), tabs);
    ASSERT_TRUE(browser->backButtonItem()->isEnabled());

    const auto locked = [&] {
        return !tabs->tabBar()->isEnabled() && browser->navigationItem()->hidesBackButton()
               && !browser->backButtonItem()->isEnabled();
    };
    browser->startStopRecord();
    ASSERT_TRUE(browser->isRecording());
    spin(std::chrono::milliseconds(250));   // the loading status is redrawn meanwhile
    EXPECT_TRUE(locked());
    browser->startStopRecord();
    ASSERT_TRUE(runUntil([&] { return !saved.isEmpty(); }, std::chrono::seconds(60)));
    EXPECT_TRUE(runUntil([&] { return tabs->tabBar()->isEnabled(); }));
    EXPECT_FALSE(browser->navigationItem()->hidesBackButton());
    EXPECT_TRUE(browser->backButtonItem()->isEnabled());
    delete tabs;   // and with it the browser
    browser = nullptr;
}

// A GUI thread that stalls just before the stop gives the last slot the stall's length;
// the video still ends at the stop, with or without sound.
TEST_F(PageRecordingTest, VideoEndsAtTheStopAfterAStall)
{
    media::AudioRecorder::setInputFactory([] { return media::AudioInput::tone(440, 0.4, 60); });
    for (const bool muted : {true, false}) {
        SCOPED_TRACE(muted ? "muted" : "with sound");
        if (browser->isDisabledSound() != muted)
            browser->enableDisableSound();
        const int before = saved.size();
        browser->startStopRecord();
        ASSERT_TRUE(browser->isRecording());
        spin(std::chrono::milliseconds(300));
        std::this_thread::sleep_for(std::chrono::milliseconds(400));   // the stall
        browser->startStopRecord();
        ASSERT_TRUE(runUntil([&] { return saved.size() > before; }, std::chrono::seconds(60)));
        ASSERT_EQ(saved.last().second, !muted);
        const QJsonObject probe = QJsonDocument::fromJson(ffprobeJson(saved.last().first)).object();
        QJsonObject video;
        for (const QJsonValue& v : probe.value("streams").toArray())
            if (v.toObject().value("codec_type") == "video")
                video = v.toObject();
        const double recorded = browser->recordedSeconds();
        EXPECT_GE(recorded, 0.7);
        EXPECT_NEAR(video.value("duration").toString().toDouble(), recorded, 1.0 / 32);
    }
}

// The sound is laid under the video once the file is written: a new recording asked for
// meanwhile does not start (its microphone would replace the sound file being laid under),
// and the first is saved with its sound.
TEST_F(PageRecordingTest, NoNewRecordingWhileTheSoundIsLaidUnderTheLast)
{
    media::AudioRecorder::setInputFactory([] { return media::AudioInput::tone(440, 0.4, 60); });
    testsupport::HoldWork mix(QStringLiteral("thousandths"));
    browser->startStopRecord();
    ASSERT_TRUE(browser->isRecording());
    ASSERT_TRUE(runUntil([&] { return browser->framesRecorded() >= 5; }, std::chrono::seconds(60)));
    browser->startStopRecord();
    ASSERT_TRUE(runUntil([&] { return mix.arrived() == 1; }, std::chrono::seconds(60)));
    const QString first = browser->recordingPath();
    browser->startStopRecord();
    EXPECT_FALSE(browser->isRecording());
    EXPECT_EQ(browser->recordingPath(), first);
    mix.release();
    ASSERT_TRUE(runUntil([&] { return !saved.isEmpty(); }, std::chrono::seconds(60)));
    EXPECT_EQ(saved[0], qMakePair(first, true));
    EXPECT_TRUE(ffprobeJson(first).contains("\"audio\"")) << first.toStdString();
    browser->startStopRecord();
    EXPECT_TRUE(browser->isRecording());
    browser->startStopRecord();
    EXPECT_TRUE(runUntil([&] { return saved.size() == 2; }, std::chrono::seconds(60)));
}

// Documents on another disk than the container (a link to a folder of a memory file system):
// the sound is still laid under the video, and nothing of the mix is left anywhere.
TEST_F(PageRecordingTest, SoundIsLaidUnderWhenDocumentsLiesOnAnotherDisk)
{
    const testsupport::DocumentsOnOtherDisk elsewhere;
    if (elsewhere.path().isEmpty())
        GTEST_SKIP() << "no second file system: " << elsewhere.why().toStdString();
    const QString docs = fnd::documentsPath();
    media::AudioRecorder::setInputFactory([] { return media::AudioInput::tone(440, 0.4, 60); });

    record(500);
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(saved[0].second, true);
    EXPECT_EQ(alertTitles(), QStringList{"Record is saved. Please go to Local File"});
    const QString path = saved[0].first;
    EXPECT_TRUE(path.startsWith(docs + "/")) << path.toStdString();
    const QJsonObject probe = QJsonDocument::fromJson(ffprobeJson(path)).object();
    QStringList kinds;
    for (const QJsonValue& v : probe.value("streams").toArray())
        kinds << v.toObject().value("codec_type").toString();
    kinds.sort();
    EXPECT_EQ(kinds, (QStringList{"audio", "video"})) << path.toStdString();
    // The movie alone in Documents, no scratch file beside it; nothing of the mix in the
    // container's temporary folder, nor the microphone's take, spent once laid under.
    EXPECT_EQ(QDir(elsewhere.path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
              QStringList{QFileInfo(path).fileName()});
    EXPECT_EQ(QDir(fnd::tmpPath()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).join(", "),
              QString());
}

// Every picture stands on the 1/32 s grid of the recording's clock, however late its tick
// or long its snapshot; the first picture is the page (not black); every picture given to
// the writer is in the file; the capture moments are reported in rising slots.
TEST_F(PageRecordingTest, PicturesStandOnTheSlotGrid)
{
    browser->enableDisableSound();
    QList<QPair<qint64, qint64>> captured;
    browser->onFrameCaptured = [&](qint64 slot, qint64 offset) { captured << qMakePair(slot, offset); };
    const int before = saved.size();
    browser->startStopRecord();
    ASSERT_TRUE(browser->isRecording());
    spin(std::chrono::milliseconds(200));
    std::this_thread::sleep_for(std::chrono::milliseconds(75));   // ticks come late
    spin(std::chrono::milliseconds(200));
    std::this_thread::sleep_for(std::chrono::milliseconds(17));
    // Enough pictures to see the grid, however busy the machine.
    ASSERT_TRUE(runUntil([&] { return captured.size() > 12; }, std::chrono::seconds(30)));
    browser->startStopRecord();
    ASSERT_TRUE(runUntil([&] { return saved.size() > before; }, std::chrono::seconds(60)));
    const QString path = saved.last().first;

    const auto r = run("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "frame=pts_time",
                                   "-of", "csv=p=0", path});
    ASSERT_TRUE(r.ok());
    QList<double> pts;
    for (const QString& l : QString::fromUtf8(r.out).split('\n', Qt::SkipEmptyParts))
        pts << l.trimmed().toDouble();
    ASSERT_GT(pts.size(), 10);
    EXPECT_EQ(pts.size(), browser->framesRecorded());
    for (double t : pts)
        EXPECT_NEAR(t * 32, std::round(t * 32), 32 * 0.0005) << t;
    for (int i = 1; i < captured.size(); ++i)
        EXPECT_GT(captured[i].first, captured[i - 1].first);
    // After a late tick the last picture is written once more, in the slot before the new one.
    EXPECT_GT(captured.size(), 10);
    EXPECT_LE(captured.size(), browser->framesRecorded());

    const auto first = ffmpeg({"-v", "error", "-i", path, "-frames:v", "1", "-vf", "scale=1:1", "-f", "rawvideo",
                               "-pix_fmt", "gray", "-"});
    ASSERT_TRUE(first.ok());
    ASSERT_EQ(first.out.size(), 1);
    EXPECT_GT(uchar(first.out[0]), 200);   // the fake page is white
}

} // namespace
