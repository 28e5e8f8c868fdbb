#include "platform/ui/WebView.h"
#include "tests/capture/LoopbackServer.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QWebEngineView>
#include <QProcess>

#include <unistd.h>

using namespace testsupport;

namespace {

struct Recorder : ui::WebViewDelegate {
    QList<QUrl> asked;
    int finished = 0;
    QList<int> failures;
    QList<QPoint> presses;
    double progress = 0;
    bool webView_shouldStartLoadWithRequest(ui::WebView*, const QUrl& u) override
    {
        asked << u;
        return u.scheme() == "http";
    }
    void webViewDidFinishLoad(ui::WebView*) override { ++finished; }
    void webView_didFailLoadWithError(ui::WebView*, int code, const QString&) override { failures << code; }
    void webView_progressChanged(ui::WebView*, double p) override { progress = p; }
    void webView_longPressAtPoint(ui::WebView*, const QPoint& p) override { presses << p; }
};

class WebViewEngine : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
        ui::WebView::setOffTheRecord(true);
    }
    void SetUp() override
    {
        view = std::make_unique<ui::WebView>();
        view->resize(400, 300);
        view->setDelegate(&rec);
        view->show();
    }
    QVariant eval(const QString& js, bool mainWorld = false)
    {
        QVariant out;
        bool done = false;
        view->evaluateJavaScript(js, [&](const QVariant& v) { out = v; done = true; }, mainWorld);
        runUntil([&] { return done; });
        return out;
    }
    bool load(const QString& url)
    {
        const int before = rec.finished;
        view->loadRequest(QUrl(url));
        return runUntil([&] { return rec.finished > before; }, std::chrono::seconds(60));
    }
    LoopbackServer server;
    Recorder rec;
    std::unique_ptr<ui::WebView> view;
};

TEST_F(WebViewEngine, LoadsRunsIsolatedScriptsAndRefusesFilteredNavigations)
{
    server.page("/a.html", "<html><head><title>A page</title></head><body style='margin:0;background:#0f0'>"
                           "<script>window.pageSecret = 42;</script><a id=l href='/b.html'>b</a></body></html>");
    server.page("/b.html", "<title>B</title><body>b</body>");
    view->setDocumentScript("window.fromDocumentScript = 'yes';");
    ASSERT_TRUE(load(server.url("/a.html")));
    EXPECT_EQ(view->title(), "A page");
    EXPECT_DOUBLE_EQ(rec.progress, 1.0);
    // Our world sees the DOM and our document script, not the page's variables.
    EXPECT_EQ(eval("document.title"), "A page");
    EXPECT_EQ(eval("typeof window.pageSecret"), "undefined");
    EXPECT_EQ(eval("window.fromDocumentScript"), "yes");
    EXPECT_EQ(eval("typeof window.fromDocumentScript", true), "undefined");
    EXPECT_EQ(eval("window.pageSecret", true).toInt(), 42);

    ASSERT_TRUE(load(server.url("/b.html")));
    EXPECT_TRUE(view->canGoBack());
    EXPECT_FALSE(view->canGoForward());

    // A refused main-frame navigation loads nothing, from us or from the page.
    const QUrl here = view->url();
    view->loadRequest(QUrl("file:///etc/hostname"));
    view->evaluateJavaScript("location.href = 'data:text/html,<title>x</title>'", {}, true);
    // Ours was put to the delegate and refused; the page's, asked for before a script
    // that answers after it, left the page where it was.
    EXPECT_TRUE(runUntil([&] { return rec.asked.contains(QUrl("file:///etc/hostname")); }, std::chrono::seconds(30)));
    EXPECT_EQ(QUrl(eval("location.href", true).toString()), here);
    settle();
    EXPECT_EQ(view->url(), here);

    // The snapshot is the visible page at one pixel per point.
    view->goBack();
    runUntil([&] { return view->url().path() == "/a.html" && !view->isLoading(); }, std::chrono::seconds(30));
    // Painted once the corner is the page's green.
    runUntil([&] {
        const QImage s = view->snapshot();
        return s.size() == QSize(400, 300) && QColor(s.pixel(390, 290)) == QColor(0, 255, 0);
    }, std::chrono::seconds(30));
    const QImage shot = view->snapshot();
    EXPECT_EQ(shot.size(), QSize(400, 300));
    EXPECT_EQ(QColor(shot.pixel(390, 290)), QColor(0, 255, 0));
}

TEST_F(WebViewEngine, StoppedLoadReportsCancelled)
{
    view->loadRequest(QUrl(server.url("/hang")));
    ASSERT_TRUE(runUntil([&] { return server.requested.contains("/hang"); }));
    view->stopLoading();
    ASSERT_TRUE(runUntil([&] { return !rec.failures.isEmpty(); }));
    EXPECT_EQ(rec.failures.first(), ui::WebView::kCancelled);
}

TEST_F(WebViewEngine, AnswersPendingWhenTheViewGoesAreDropped)
{
    server.page("/a.html", "<body>a</body>");
    ASSERT_TRUE(load(server.url("/a.html")));
    // The engine answers pending scripts while it deletes the page; an owner being
    // deleted with its view must not hear them.
    bool answered = false;
    view->evaluateJavaScript("var t = performance.now(); while (performance.now() < t + 2000) {} 1",
                             [&](const QVariant&) { answered = true; });
    view.reset();
    EXPECT_FALSE(answered);
}

TEST_F(WebViewEngine, LongPressIsSeenEvenWhenThePagePreventsIt)
{
    server.page("/p.html", "<body style='margin:0' onmousedown='event.preventDefault();event.stopPropagation()' "
                           "oncontextmenu='return false'><div style='height:300px'>x</div></body>");
    ASSERT_TRUE(load(server.url("/p.html")));
    QWidget* target = view->engineView()->focusProxy();
    ASSERT_TRUE(target);
    auto send = [&](QEvent::Type t, QPoint p, Qt::MouseButton b) {
        const QPoint g = target->mapToGlobal(p);
        QMouseEvent e(t, p, g, b, t == QEvent::MouseButtonRelease ? Qt::NoButton : b, Qt::NoModifier);
        QApplication::sendEvent(target, &e);
    };
    send(QEvent::MouseButtonPress, {50, 60}, Qt::LeftButton);
    send(QEvent::MouseMove, {60, 70}, Qt::NoButton);   // within the slack
    ASSERT_TRUE(runUntil([&] { return !rec.presses.isEmpty(); }, std::chrono::seconds(30)));
    EXPECT_EQ(rec.presses.first(), QPoint(50, 60));
    send(QEvent::MouseButtonRelease, {60, 70}, Qt::LeftButton);

    // Moving beyond the slack, or letting go early, is no long press.
    send(QEvent::MouseButtonPress, {50, 60}, Qt::LeftButton);
    EXPECT_TRUE(view->isLongPressPending());
    send(QEvent::MouseMove, {75, 60}, Qt::NoButton);
    EXPECT_FALSE(view->isLongPressPending());
    send(QEvent::MouseButtonRelease, {75, 60}, Qt::LeftButton);
    send(QEvent::MouseButtonPress, {50, 60}, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, {50, 60}, Qt::LeftButton);
    EXPECT_FALSE(view->isLongPressPending());
    settle();
    EXPECT_EQ(rec.presses.size(), 1);

    // A right-click is a long press at once.
    send(QEvent::MouseButtonPress, {20, 30}, Qt::RightButton);
    ASSERT_EQ(rec.presses.size(), 2);
    EXPECT_EQ(rec.presses.last(), QPoint(20, 30));
}

// A stand-in for the engine with its one record of "the load": a load asked for while the
// record says loading gets no start of its own, and only the record's end is reported, once,
// for whichever load ends first; the record is cleared only after that report. The test
// says when a load ends, so the old load's end can be held until a new load was asked for.
class OneRecordEngine : public ui::WebView {
public:
    OneRecordEngine() : ui::WebView(nullptr, false) {}
    using LoadEnd = ui::WebView::LoadEnd;
    QList<QUrl> asked;
    bool stopAsked = false;
    bool recordLoading = false;

    // The load under way ends. A stop asked for ends it as stopped, unless its end was
    // already on its way.
    void end(LoadEnd e, int code, bool onItsWay = false)
    {
        if (!recordLoading)
            return;   // nothing runs as far as the engine knows: it says nothing
        if (stopAsked && !onItsWay) {
            e = LoadEnd::Stopped;
            code = ui::WebView::kCancelled;
        }
        stopAsked = false;
        engineEnded(e, code, QStringLiteral("ended"));
        recordLoading = false;
    }

protected:
    void engineLoad(const QUrl& u) override
    {
        asked << u;
        if (recordLoading)
            return;
        recordLoading = true;
        reportStart();
    }
    void engineStop() override { stopAsked = true; }
};

std::string addresses(const QList<QUrl>& urls)
{
    QStringList out;
    for (const QUrl& u : urls)
        out << u.toString();
    return out.join(QLatin1Char(' ')).toStdString();
}

// A load asked for while the page is still loading (an address typed as the first page
// finishes) is told as its own: its failure is not lost in the end of the page before it.
TEST(WebViewLoads, ALoadAskedWhileAnotherEndsIsToldAsItsOwn)
{
    const QUrl page("http://h.localhost/page.html"), typed("http://127.0.0.1:9/first"),
        retyped("http://127.0.0.1:9/second");
    struct Case {
        const char* what;
        bool onItsWay;
        int finishedPages;
    };
    for (const Case& c : {Case{"the page is stopped", false, 0}, Case{"the page's end was on its way", true, 1}}) {
        SCOPED_TRACE(c.what);
        OneRecordEngine v;
        Recorder rec;
        v.setDelegate(&rec);
        v.loadRequest(page);
        v.loadRequest(typed);
        v.loadRequest(retyped);   // typed again before anything ended: the last one goes
        v.end(OneRecordEngine::LoadEnd::Succeeded, 0, c.onItsWay);
        ASSERT_TRUE(runUntil([&] { return v.asked.contains(retyped); }, std::chrono::seconds(20)));
        EXPECT_EQ(addresses(v.asked), addresses({page, retyped}));
        v.end(OneRecordEngine::LoadEnd::Failed, -102);
        EXPECT_EQ(rec.failures, QList<int>{-102});   // the stop made for it is not told
        EXPECT_EQ(rec.finished, c.finishedPages);
    }
}

// An engine that never reports the end of the load it was asked to stop: the load asked for
// starts all the same, a few seconds later.
TEST(WebViewLoads, ALoadAskedForStartsEvenWhenTheStoppedOneNeverEnds)
{
    OneRecordEngine v;
    v.loadRequest(QUrl("http://h.localhost/page.html"));
    v.loadRequest(QUrl("http://h.localhost/next.html"));
    settle();
    EXPECT_EQ(v.asked.size(), 1);
    ASSERT_TRUE(runUntil([&] { return v.asked.size() == 2; }, std::chrono::seconds(30)));
    EXPECT_EQ(v.asked.last(), QUrl("http://h.localhost/next.html"));
}

// As root the engine's sandbox would end the process at its first page. The test program
// runs the page in a child of its own without the variable the test command sets.
TEST(WebViewAsRoot, PagesLoadWithoutTheSandboxVariable)
{
    if (qEnvironmentVariableIsSet("REELBOX_WEBVIEW_CHILD")) {
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
        ui::WebView::setOffTheRecord(true);
        LoopbackServer server;
        server.page("/r.html", "<title>root</title><body>r</body>");
        Recorder rec;
        ui::WebView view;
        view.resize(200, 100);
        view.setDelegate(&rec);
        view.show();
        view.loadRequest(QUrl(server.url("/r.html")));
        ASSERT_TRUE(runUntil([&] { return rec.finished > 0; }, std::chrono::seconds(30)));
        EXPECT_EQ(view.title(), "root");
        return;
    }
    if (::geteuid() != 0)
        GTEST_SKIP() << "not running as root";
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("QTWEBENGINE_DISABLE_SANDBOX");
    env.remove("QTWEBENGINE_CHROMIUM_FLAGS");
    env.insert("REELBOX_WEBVIEW_CHILD", "1");
    QProcess child;
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=WebViewAsRoot.*"});
    ASSERT_TRUE(child.waitForStarted(10000));
    ASSERT_TRUE(child.waitForFinished(90000));
    const QByteArray out = child.readAllStandardOutput();
    const QByteArray err = child.readAllStandardError();
    ASSERT_EQ(child.exitStatus(), QProcess::NormalExit) << err.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString() << err.toStdString();
    EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
    EXPECT_EQ(err.count("without the engine's sandbox"), 1) << err.toStdString();
}

} // namespace
