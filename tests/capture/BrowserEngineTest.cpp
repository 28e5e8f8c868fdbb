/*
 * Runs the browser screen against a real web engine and a local loopback server: media found on a
 * page, the error alert for a missing page, and a page recording with sound checked afterwards
 * with ffmpeg and ffprobe. Suite setup sets engine flags and off-the-record web views before any
 * view exists; each test clears the history and pins the UTC offset. TearDown dismisses leftover
 * alerts and sheets before the window goes and resets the injected offset provider and audio
 * input. open() shows the browser in a window and waits until its current request is the asked
 * URL.
 */
#include "capture/DropBoxBrowserHistory.h"
#include "capture/DropBoxBrowserViewController.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/media/AudioInput.h"
#include "platform/media/AudioRecorder.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Window.h"
#include "tests/capture/LoopbackServer.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>

using namespace testsupport;

namespace {

class BrowserEngine : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Engine flags are read when the engine starts, so they are set once before any test
        // builds a web view.
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
        ui::WebView::setOffTheRecord(true);
    }
    void SetUp() override
    {
        fnd::UserDefaults::standard().removeObjectForKey(DropBoxBrowserHistory::kDefaultsKey);
        DropBoxBrowserHistory::load();
        // 3600 is outside the range isGateClosed treats as closed, so detection stays on.
        DropBoxBrowserViewController::setUtcOffsetProvider([] { return 3600; });
    }
    void TearDown() override
    {
        // Alerts are dismissed with button 0 and sheets with -1, so none outlives the window.
        for (auto* a : ui::AlertView::visibleAlerts())
            a->dismissWithClickedButtonIndex_animated(0, false);
        for (auto* s : ui::ActionSheet::visibleSheets())
            s->dismissWithClickedButtonIndex_animated(-1, false);
        window.reset();
        // An empty provider puts back the default offset for later suites.
        DropBoxBrowserViewController::setUtcOffsetProvider({});
        media::AudioRecorder::setInputFactory({});
    }
    void open(const QString& url, QSize size)
    {
        browser = DropBoxBrowserViewController::initWithURL(QUrl(url));
        window = std::make_unique<ui::Window>();
        window->resize(size);
        window->setRootViewController(browser);
        window->makeKeyAndVisible();
        browser->view()->resize(size);
        // The web view is 40 pixels shorter than the screen's view.
        browser->webView()->resize(size.width(), size.height() - 40);
        // Up to 60 s, since the first load includes the engine's start.
        ASSERT_TRUE(runUntil([&] { return browser->currentRequest() == QUrl(url); }, std::chrono::seconds(60)));
    }
    LoopbackServer server;
    std::unique_ptr<ui::Window> window;
    DropBoxBrowserViewController* browser = nullptr;
};

TEST_F(BrowserEngine, FindsLinkedMediaAndOffersWhatIsPressed)
{
    // A link box at the top left, 100 by 40; a video box starting 100 pixels down, 160 by 90; a
    // link on another host; and a javascript link whose text ends in .mp4.
    server.page("/index.html",
                "<html><head><title>Media page</title></head><body style='margin:0'>"
                "<a id=link href='files/song.mp3' style='position:absolute;left:0;top:0;width:100px;height:40px;"
                "display:block'>song</a>"
                "<video src='/v/bare.mp4' style='position:absolute;left:0;top:100px;width:160px;height:90px;"
                "background:#000'></video>"
                "<a href='" + server.url("/v/clip.mp4", "media.localhost").toUtf8() + "'>clip</a>"
                "<a href='javascript:void(0)/x.mp4'>js</a></body></html>");
    const QString url = server.url("/index.html", "site.localhost");
    open(url, QSize(400, 340));

    // The finished page is in the history.
    ASSERT_EQ(DropBoxBrowserHistory::list().size(), 1);
    EXPECT_EQ(DropBoxBrowserHistory::list()[0].toMap().value("title"), "Media page");
    EXPECT_EQ(DropBoxBrowserHistory::list()[0].toMap().value("url"), url);

    browser->detectFile();
    // The scan answers asynchronously, so the test waits for the list to exist.
    ASSERT_TRUE(runUntil([&] { return browser->downloadAll() != nullptr; }));
    QStringList found;
    for (const QVariant& v : browser->downloadAll()->listFiles())
        found << v.toMap().value("urlStr").toString();
    // Found in page order, relative addresses resolved against the page's host, the other host
    // kept, the javascript link left out.
    EXPECT_EQ(found, (QStringList{server.url("/files/song.mp3", "site.localhost"),
                                  server.url("/v/bare.mp4", "site.localhost"),
                                  server.url("/v/clip.mp4", "media.localhost")}));
    EXPECT_EQ(browser->actionBadge(), "3");
    browser->downloadPopover()->dismissPopoverAnimated(false);

    // (20, 20) lies inside the link box; (50, 140) lies inside the video box, whose top is at 100
    // and height 90.
    browser->longPressAtPagePoint(QPoint(20, 20));
    ASSERT_TRUE(runUntil([&] { return browser->longPressActionSheet() != nullptr; }));
    EXPECT_EQ(browser->longPressActionSheet()->title(), server.url("/files/song.mp3", "site.localhost"));
    auto* first = browser->longPressActionSheet();
    browser->longPressAtPagePoint(QPoint(50, 140));
    // Waits for a sheet other than the first, since the second press makes its own.
    ASSERT_TRUE(runUntil([&] { return browser->longPressActionSheet() != first; }));
    EXPECT_EQ(browser->longPressActionSheet()->title(), server.url("/v/bare.mp4", "site.localhost"));
}

// A page that answers 404: the alert names the address in plain words, not the engine's
// markup for its own error page.
TEST_F(BrowserEngine, AMissingPageSaysWhichAddressInPlainText)
{
    server.page("/index.html", "<html><head><title>Home</title></head><body>home</body></html>");
    open(server.url("/index.html"), QSize(400, 340));
    const QString missing = server.url("/gone.html");
    browser->loadURL(QUrl(missing));
    // The 404 reaches an alert asynchronously, so the test waits for it.
    ASSERT_TRUE(runUntil([] { return ui::AlertView::topAlert() != nullptr; }, std::chrono::seconds(60)));
    EXPECT_EQ(ui::AlertView::topAlert()->title(), "Error");
    const QString message = ui::AlertView::topAlert()->message();
    // The message must end with ": " and the address and hold no '<', so it cannot be the engine's
    // error page markup.
    EXPECT_TRUE(message.endsWith(": " + missing)) << message.toStdString();
    EXPECT_FALSE(message.contains('<')) << message.toStdString();
}

// Decoded grey level of every frame (the page paints its frame counter as the grey).
QList<int> greyLevels(const QString& path)
{
    // Crops each frame to its top left 16 by 16 block and scales it to one grey pixel, written
    // raw, so the output has one byte per decoded frame.
    const auto r = run("ffmpeg", {"-v", "error", "-i", path, "-vf", "crop=16:16:0:0,scale=1:1", "-f", "rawvideo",
                                  "-pix_fmt", "gray", "-"});
    QList<int> out;
    for (char c : r.out)
        out << int(uchar(c));
    return out;
}

int decodedFrames(const QString& path)
{
    // Counts the frames actually read from the first video stream, printed as a bare number; -1
    // when ffprobe fails.
    const auto r = run("ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                                   "stream=nb_read_frames", "-of", "csv=p=0", path});
    return r.ok() ? r.out.trimmed().toInt() : -1;
}

TEST_F(BrowserEngine, RecordsThePageWithSound)
{
    // The grey level rises with the page's own clock, one step per 10 ms.
    server.page("/anim.html",
                "<html><head><title>Anim</title></head><body style='margin:0;background:#000'><script>"
                "var t0=performance.now();function f(){var c=Math.min(255,Math.floor((performance.now()-t0)/10));"
                "document.body.style.background='rgb('+c+','+c+','+c+')';requestAnimationFrame(f);}"
                "requestAnimationFrame(f);</script></body></html>");
    // Replaces the microphone with a generated tone, so withSound can be true on any machine.
    media::AudioRecorder::setInputFactory([] { return media::AudioInput::tone(440, 0.4, 60); });
    open(server.url("/anim.html"), QSize(400, 340));
    QString saved;
    bool withSound = false;
    browser->onRecordSaved = [&](const QString& p, bool s) {
        saved = p;
        withSound = s;
    };
    // The page's clock starts with the recording.
    bool reset = false;
    // Restarting t0 makes the grey level start near zero; the callback only raises a flag for the
    // wait below.
    browser->webView()->evaluateJavaScript("t0 = performance.now(); 1", [&](const QVariant&) { reset = true; }, true);
    ASSERT_TRUE(runUntil([&] { return reset; }));
    // After 150 ms the level is about 15, which is why the first frame must be under 60.
    spin(std::chrono::milliseconds(150));   // painted once more
    qint64 slot = -1;
    int pictures = 0;
    // Keeps the latest slot and counts the pictures handed to the writer while recording runs.
    browser->onFrameCaptured = [&](qint64 s, qint64) {
        slot = s;
        ++pictures;
    };
    browser->startStopRecord();
    ASSERT_TRUE(browser->isRecording());
    // Two seconds on the recording's own grid (1/32 s a slot), with pictures enough.
    ASSERT_TRUE(runUntil([&] { return slot >= 64 && pictures > 44; }, std::chrono::seconds(60)));
    // The hook is cleared before stopping so it no longer writes to this test's locals.
    browser->onFrameCaptured = {};
    browser->startStopRecord();
    ASSERT_TRUE(runUntil([&] { return !saved.isEmpty(); }, std::chrono::seconds(30)));
    // Any alert titled Warning fails the test and prints its message.
    for (auto* a : ui::AlertView::visibleAlerts())
        EXPECT_NE(a->title(), "Warning") << a->message().toStdString();
    EXPECT_TRUE(withSound);
    EXPECT_TRUE(saved.startsWith(home() + "/Documents/WebRec"));
    EXPECT_TRUE(saved.endsWith(".mp4"));

    const QJsonObject probe = QJsonDocument::fromJson(ffprobeJson(saved)).object();
    EXPECT_EQ(probe.value("format").toObject().value("format_name").toString().contains("mp4"), true);
    QJsonObject video, audio;
    for (const QJsonValue& s : probe.value("streams").toArray()) {
        const QJsonObject o = s.toObject();
        (o.value("codec_type") == "video" ? video : audio) = o;
    }
    EXPECT_EQ(video.value("codec_name").toString(), "h264");
    EXPECT_EQ(video.value("width").toInt(), 400);
    EXPECT_EQ(video.value("height").toInt(), 288);
    EXPECT_EQ(audio.value("codec_name").toString(), "aac");
    // The video lasts as long as the recording ran on its own clock, within one frame; its
    // first picture stands at the end of its first slot, as the writer put it, and every
    // picture given to the writer is in the file.
    const double recorded = browser->recordedSeconds();
    EXPECT_GE(recorded, 1.9);
    EXPECT_NEAR(video.value("start_time").toString().toDouble(), 1.0 / 32, 0.001);
    EXPECT_NEAR(video.value("duration").toString().toDouble(), recorded, 1.0 / 32);
    EXPECT_EQ(decodedFrames(saved), browser->framesRecorded());

    const QList<int> grey = greyLevels(saved);
    // Two seconds at one level per 10 ms reaches min(255, 200) = 200, above the 150 required of
    // the last frame.
    ASSERT_GT(grey.size(), 40);
    EXPECT_LT(grey.first(), 60);
    EXPECT_GT(grey.last(), 150);
    // A fall is a frame more than 3 levels below the one before, which leaves room for encoding
    // noise; none is allowed, so frames stay in time order.
    int falls = 0;
    for (int i = 1; i < grey.size(); ++i)
        falls += grey[i] + 3 < grey[i - 1];
    EXPECT_EQ(falls, 0);
}

} // namespace
