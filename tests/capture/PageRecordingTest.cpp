#include "capture/DropBoxBrowserFrameQueue.h"
#include "capture/DropBoxBrowserViewController.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/media/AudioInput.h"
#include "platform/media/AudioRecorder.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/BarItems.h"
#include "tests/capture/FakeWebView.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <thread>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace testsupport;

namespace {

TEST(FrameQueue, FullQueueDropsTheFrameButKeepsItsTime)
{
    DropBoxBrowserFrameQueue q(4);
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

class PageRecording : public ::testing::Test {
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
        browser->startStopRecord();
        ASSERT_TRUE(browser->isRecording());
        EXPECT_TRUE(browser->navigationItem()->hidesBackButton());
        EXPECT_FALSE(browser->soundButtonItem()->isEnabled());
        spin(std::chrono::milliseconds(ms));
        browser->startStopRecord();
        ASSERT_TRUE(runUntil([&] { return saved.size() > before; }, std::chrono::seconds(20)));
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

TEST_F(PageRecording, MutedRecordingsAreSilentAndTakeFreeNames)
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

TEST_F(PageRecording, MissingSoundKeepsTheSilentVideoWithAWarning)
{
    media::AudioRecorder::setInputFactory([] { return std::unique_ptr<media::AudioInput>(); });
    record(300);
    ASSERT_EQ(saved.size(), 1);
    EXPECT_FALSE(saved[0].second);
    EXPECT_TRUE(QFileInfo(saved[0].first).size() > 0);
    EXPECT_TRUE(alertTitles().contains("Warning"));
    EXPECT_TRUE(alertTitles().contains("Record is saved. Please go to Local File"));
}

// A GUI thread that stalls just before the stop gives the last slot the stall's length;
// the video still ends at the stop, with or without sound.
TEST_F(PageRecording, VideoEndsAtTheStopAfterAStall)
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
        ASSERT_TRUE(runUntil([&] { return saved.size() > before; }, std::chrono::seconds(20)));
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

} // namespace
