// The browser's benchmark driver. Modes:
//   show SECONDS           shows the animated 1280x720 page in a window (for the peer grab)
//   record SECONDS OUTDIR  records the same page with sound; prints CPU and memory figures
//   scan                   times the page scan's GUI-thread work on a page of 5,000 links
#include "capture/DropBoxBrowserViewController.h"
#include "capture/DropBoxLinkParser.h"
#include "platform/media/AudioInput.h"
#include "platform/media/AudioRecorder.h"
#include "platform/ui/AlertView.h"
#include "tests/capture/LoopbackServer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <QWebEngineView>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

const QByteArray kAnimated =
    "<html><head><title>Anim</title><style>body{margin:0;overflow:hidden;background:#123}"
    "#n{font:bold 200px sans-serif;color:#fff;position:absolute;left:40px;top:200px}"
    ".b{position:absolute;width:120px;height:120px;border-radius:60px}</style></head><body>"
    "<div id=n>0</div><div class=b id=b1 style='background:#e33'></div><div class=b id=b2 style='background:#3e3'>"
    "</div><script>var k=0;function f(t){k++;document.getElementById('n').textContent=k;"
    "var x=(t/4)%1160,y=300+200*Math.sin(t/500);"
    "document.getElementById('b1').style.transform='translate('+x+'px,'+y+'px)';"
    "document.getElementById('b2').style.transform='translate('+(1160-x)+'px,'+(600-y)+'px)';"
    "document.body.style.background='hsl('+(t/20%360)+',40%,25%)';requestAnimationFrame(f);}"
    "requestAnimationFrame(f);</script></body></html>";

double cpuSeconds()
{
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return r.ru_utime.tv_sec + r.ru_stime.tv_sec + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

double rssMB()
{
    QFile f("/proc/self/statm");
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> p = f.readAll().split(' ');
    return p.value(1).toDouble() * 4096 / 1e6;
}

// Runs the event loop as the program does (it sleeps while nothing happens; a loop of
// processEvents calls would keep a core busy and count that against the browser) until
// pred holds or ms have passed.
bool waitFor(const std::function<bool()>& pred, int ms)
{
    if (pred())
        return true;
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (pred())
            loop.quit();
    });
    check.start(10);
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    return pred();
}

DropBoxBrowserViewController* openBrowser(const QString& url)
{
    auto* b = DropBoxBrowserViewController::initWithURL(QUrl(url));
    b->view()->setWindowFlag(Qt::FramelessWindowHint);
    b->view()->setGeometry(0, 0, 1280, 760);
    b->view()->show();
    b->webView()->setGeometry(0, 0, 1280, 720);
    waitFor([&] { return b->currentRequest() == QUrl(url); }, 30000);
    return b;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
    QApplication app(argc, argv);
    const QString mode = argc > 1 ? argv[1] : "";
    ui::WebView::setOffTheRecord(true);
    DropBoxBrowserViewController::setUtcOffsetProvider([] { return 0; });
    LoopbackServer server;

    if (mode == "show" || mode == "record") {
        const int seconds = argc > 2 ? atoi(argv[2]) : 30;
        server.page("/anim.html", kAnimated);
        auto* b = openBrowser(server.url("/anim.html"));
        if (mode == "show") {
            std::printf("ready\n");
            std::fflush(stdout);
            waitFor([] { return false; }, seconds * 1000);
            return 0;
        }
        // A tone delivered as a microphone delivers it: in real time. (Given as fast as the
        // encoder takes it, an hour of tone would be encoded during the recording.)
        media::AudioRecorder::setInputFactory(
            [] { return media::AudioInput::tone(440, 0.4, 0, media::AudioInput::Pacing::RealTime); });
        QString saved;
        b->onRecordSaved = [&](const QString& p, bool) { saved = p; };
        waitFor([] { return false; }, 1000);
        // How far each capture moment was from the start of its slot (the stamps sit on the
        // grid by construction; this is what the timer and the GUI thread actually gave).
        std::vector<double> offsets;
        offsets.reserve(size_t(seconds) * 40);
        b->onFrameCaptured = [&](qint64, qint64 ns) { offsets.push_back(std::abs(ns) / 1e6); };
        std::vector<double> rss;
        const double cpu0 = cpuSeconds();
        QElapsedTimer wall;
        b->startStopRecord();
        wall.start();
        QTimer sampler;
        QObject::connect(&sampler, &QTimer::timeout, [&] { rss.push_back(rssMB()); });
        sampler.start(1000);
        waitFor([] { return false; }, seconds * 1000);
        sampler.stop();
        b->startStopRecord();
        const double wallS = wall.nsecsElapsed() / 1e9;
        waitFor([&] { return !saved.isEmpty(); }, 120000);
        const double cpu = cpuSeconds() - cpu0;
        const size_t q = rss.size() / 4;
        double first = 0, last = 0;
        for (size_t i = 0; i < q; ++i) {
            first += rss[i] / q;
            last += rss[rss.size() - 1 - i] / q;
        }
        std::sort(offsets.begin(), offsets.end());
        const double capWorst = offsets.empty() ? 0 : offsets.back();
        const double capP99 = offsets.empty() ? 0 : offsets[size_t(0.99 * double(offsets.size() - 1))];
        std::printf("capture_offset_worst_ms %.2f\ncapture_offset_p99_ms %.2f\ncaptures %zu\n", capWorst, capP99,
                    offsets.size());
        std::printf("output %s\nwall_seconds %.4f\ncpu_seconds %.3f\nrss_first_quarter_mb %.1f\n"
                    "rss_last_quarter_mb %.1f\nmax_queued %d\ndropped %d\n",
                    qPrintable(saved), wallS, cpu, first, last, b->framesQueuedMax(), b->framesDropped());
        return saved.isEmpty() ? 1 : 0;
    }
    if (mode == "grab") {
        // The GUI thread's cost of one snapshot of the animated page.
        server.page("/anim.html", kAnimated);
        auto* b = openBrowser(server.url("/anim.html"));
        waitFor([] { return false; }, 1000);
        double sum = 0, worst = 0;
        const int runs = 100;
        QSize size;
        for (int i = 0; i < runs; ++i) {
            waitFor([] { return false; }, 10);
            QElapsedTimer t;
            t.start();
            const QImage img = b->webView()->snapshot();
            const double ms = t.nsecsElapsed() / 1e6;
            size = img.size();
            sum += ms;
            worst = std::max(worst, ms);
        }
        std::printf("snapshot %dx%d\nsnapshot_ms_mean %.2f\nsnapshot_ms_worst %.2f\n", size.width(), size.height(),
                    sum / runs, worst);
        return 0;
    }
    if (mode == "scan") {
        QByteArray page = "<html><head><title>Links</title></head><body>";
        for (int i = 0; i < 5000; ++i)
            page += "<a href=\"/files/dir" + QByteArray::number(i % 50) + "/item" + QByteArray::number(i) + "."
                    + (i % 3 == 0 ? "mp3" : i % 3 == 1 ? "html" : "pdf") + "?x=1&amp;y=2\">Item "
                    + QByteArray::number(i) + "</a><br>\n";
        page += "</body></html>";
        server.page("/links.html", page);
        auto* b = openBrowser(server.url("/links.html"));
        QString html;
        b->webView()->evaluateJavaScript("document.body.innerHTML", [&](const QVariant& v) { html = v.toString(); });
        waitFor([&] { return !html.isEmpty(); }, 20000);
        // The GUI-thread part of a scan tick: issue the query, then parse and compare.
        double worst = 0, sum = 0;
        const int runs = 10;
        int found = 0;
        for (int i = 0; i < runs; ++i) {
            QElapsedTimer t;
            t.start();
            const QVariantList l = DropBoxLinkParser::sharedInstance().getListFiles_baseURL(html, b->currentRequest().toString());
            found = l.size();
            const double ms = t.nsecsElapsed() / 1e6;
            worst = std::max(worst, ms);
            sum += ms;
        }
        QElapsedTimer t;
        t.start();
        b->detectFile();
        const double issue = t.nsecsElapsed() / 1e6;
        std::printf("html_kb %lld\nrecords %d\nparse_ms_mean %.2f\nparse_ms_worst %.2f\nissue_ms %.2f\n",
                    (long long)html.size() / 1024, found, sum / runs, worst, issue);
        return 0;
    }
    std::fprintf(stderr, "usage: browser_bench show|record SECONDS | scan\n");
    return 2;
}
