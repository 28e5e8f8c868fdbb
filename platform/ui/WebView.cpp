#include "platform/ui/WebView.h"

#include "platform/foundation/Container.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QMouseEvent>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTextDocumentFragment>
#include <QTimer>
#include <QWebEngineDownloadRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <algorithm>
#include <cstdio>
#include <unistd.h>
#include <utility>

namespace ui {

namespace {

bool gOffTheRecord = false;

// The engine's error texts are markup for its own error page, whose script fills the slots
// ("<strong jscontent="failedUrl"></strong>"): a message shows them as plain text, with
// the address filled in.
QString plainErrorText(const QString& text, const QUrl& url)
{
    if (!text.contains(QLatin1Char('<')))
        return text;
    static const QRegularExpression slot(QStringLiteral(R"re(<(\w+)\b[^>]*\bjscontent="(\w+)"[^>]*>.*?</\1>)re"),
                                         QRegularExpression::DotMatchesEverythingOption);
    QString html;
    qsizetype at = 0;
    for (auto it = slot.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        html += text.mid(at, m.capturedStart() - at);
        const QString name = m.captured(2);
        if (name == QLatin1String("failedUrl"))
            html += WebView::shownAddress(url.toDisplayString()).toHtmlEscaped();
        else if (name == QLatin1String("hostName"))
            html += url.host().toHtmlEscaped();
        at = m.capturedEnd();
    }
    html += text.mid(at);
    return QTextDocumentFragment::fromHtml(html).toPlainText().simplified();
}

// The engine names a failure to reach a page by its own code ("net::ERR_CONNECTION_REFUSED"):
// a message says in words what went wrong, with the address, as the HTTP error pages do.
QString netErrorText(const QString& code, const QUrl& url)
{
    const QString address = WebView::shownAddress(url.toDisplayString());
    const QString name = code.mid(int(qstrlen("net::ERR_")));
    auto is = [&name](std::initializer_list<const char*> names) {
        return std::any_of(names.begin(), names.end(), [&name](const char* n) { return name == QLatin1String(n); });
    };
    if (is({"CONNECTION_REFUSED"}))
        return WebView::tr("The server refused the connection: %1").arg(address);
    if (is({"NAME_NOT_RESOLVED", "NAME_RESOLUTION_FAILED"}))
        return WebView::tr("The server's address could not be found: %1").arg(address);
    if (is({"UNSAFE_PORT"}))
        return WebView::tr("Opening pages on this port is not allowed: %1").arg(address);
    if (is({"TIMED_OUT", "CONNECTION_TIMED_OUT"}))
        return WebView::tr("The server took too long to answer: %1").arg(address);
    if (is({"INTERNET_DISCONNECTED"}))
        return WebView::tr("There is no connection to the network: %1").arg(address);
    if (is({"ADDRESS_UNREACHABLE", "NETWORK_ACCESS_DENIED"}))
        return WebView::tr("The server cannot be reached: %1").arg(address);
    if (is({"CONNECTION_CLOSED", "CONNECTION_RESET", "EMPTY_RESPONSE"}))
        return WebView::tr("The server closed the connection without an answer: %1").arg(address);
    if (is({"TOO_MANY_REDIRECTS"}))
        return WebView::tr("The page redirects too many times: %1").arg(address);
    if (is({"FILE_NOT_FOUND"}))
        return WebView::tr("The file was not found: %1").arg(address);
    if (is({"ACCESS_DENIED"}))
        return WebView::tr("The file cannot be read: %1").arg(address);
    if (name.startsWith(QLatin1String("CERT_")))
        return WebView::tr("The site's security certificate is not valid: %1").arg(address);
    return WebView::tr("The page could not be opened: %1").arg(address);
}

QString failureText(const QWebEngineLoadingInfo& info)
{
    const QString text = info.errorString();
    if (text.startsWith(QLatin1String("net::ERR_")))
        return netErrorText(text, info.url());
    return plainErrorText(text, info.url());
}

// The isolated world our scripts run in: the page sees neither their functions nor
// their variables and cannot replace them.
constexpr quint32 kIsolatedWorld = QWebEngineScript::ApplicationWorld;

// Notes the media a page seeks, for the probe; runs in the isolated world, which shares
// the DOM but not the page's scripts.
const char* kSeekWatch = R"JS(
(function(){
  if (window.__rbxSeeked) return;
  window.__rbxSeeked = [];
  document.addEventListener('seeked', function(e){
    var t = e.target; if (t && t.currentSrc) window.__rbxSeeked.push(t.currentSrc);
  }, true);
})();
)JS";

const char* kProbe = R"JS(
(function(){
  var out = [];
  var els = document.querySelectorAll('video,audio');
  for (var i = 0; i < els.length; i++) {
    var m = els[i];
    if (m.currentSrc && !m.paused && !m.ended) out.push(m.currentSrc);
  }
  var s = window.__rbxSeeked || [];
  window.__rbxSeeked = [];
  return out.concat(s);
})()
)JS";

class Page : public QWebEnginePage {
public:
    Page(QWebEngineProfile* profile, WebView* owner) : QWebEnginePage(profile, owner), owner_(owner) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override
    {
        if (!isMainFrame || !owner_ || !owner_->delegate())
            return true;
        return owner_->delegate()->webView_shouldStartLoadWithRequest(owner_, url);
    }
    // Pop-ups are refused.
    QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int, const QString&) override {}

private:
    QPointer<WebView> owner_;
};

} // namespace

QString WebView::shownAddress(const QString& address)
{
    constexpr int kShown = 2048;
    return address.size() > kShown ? address.left(kShown) + QChar(0x2026) : address;
}

void WebView::setOffTheRecord(bool on)
{
    gOffTheRecord = on;
}

void WebView::prepareRendering()
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    useSoftwareScene();
    allowRootWithoutSandbox();
}

void WebView::allowRootWithoutSandbox()
{
    // The engine's sandbox refuses to start under root and takes the whole process with
    // it; as root the pages run without it. Read when the engine starts (its first profile).
    static bool done = false;
    if (done)
        return;
    done = true;
    if (::geteuid() != 0)
        return;
    if (qEnvironmentVariableIntValue("QTWEBENGINE_DISABLE_SANDBOX") != 0
        || qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS").contains(QLatin1String("--no-sandbox")))
        return;
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    std::fprintf(stderr, "reelbox: running as root, so web pages run without the engine's sandbox\n");
}

void WebView::useSoftwareScene()
{
    // Pages are composed on the CPU: a snapshot 32 times a second is then a copy of an
    // image the scene already holds, where a read-back from a GL framebuffer costs the GUI
    // thread tens of milliseconds on a software GL. Only possible before the first scene.
    static bool done = false;
    if (!done) {
        done = true;
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    }
}

QWebEngineProfile* WebView::sharedProfile()
{
    static QPointer<QWebEngineProfile> profile;
    if (!profile) {
        useSoftwareScene();
        allowRootWithoutSandbox();
        if (gOffTheRecord) {
            profile = new QWebEngineProfile(qApp);
        } else {
            profile = new QWebEngineProfile(QStringLiteral("reelbox"), qApp);
            const QString root = fnd::homePath() + "/Library/WebKit";
            QDir().mkpath(root);
            profile->setPersistentStoragePath(root + "/Storage");
            profile->setCachePath(fnd::homePath() + "/Library/Caches/WebKit");
        }
        // The engine downloads nothing: its view hands the address to its delegate, and
        // files are fetched by the program's own downloads.
        QObject::connect(profile, &QWebEngineProfile::downloadRequested, profile,
                         [](QWebEngineDownloadRequest* d) { d->cancel(); });
        QWebEngineSettings* s = profile->settings();
        s->setAttribute(QWebEngineSettings::JavascriptEnabled, true);
        s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
        s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
        s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
        s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
        QWebEngineScript seek;
        seek.setName(QStringLiteral("rbx-seek"));
        seek.setSourceCode(QString::fromLatin1(kSeekWatch));
        seek.setInjectionPoint(QWebEngineScript::DocumentCreation);
        seek.setWorldId(kIsolatedWorld);
        seek.setRunsOnSubFrames(false);
        profile->scripts()->insert(seek);
    }
    return profile;
}

WebView::WebView(QWidget* parent) : WebView(parent, true) {}

WebView::WebView(QWidget* parent, bool withEngine) : View(parent)
{
    pressTimer_ = new QTimer(this);
    pressTimer_->setSingleShot(true);
    pressTimer_->setInterval(kLongPressMs);
    connect(pressTimer_, &QTimer::timeout, this, [this] { reportLongPress(pressAt_); });
    if (withEngine)
        build();
}

WebView::~WebView()
{
    // The engine answers every pending script, empty, while its page is deleted with our
    // children: by then the owner that asked is half gone, so those answers are dropped.
    *alive_ = false;
    if (view_)
        view_->page()->disconnect(this);
}

void WebView::build()
{
    view_ = new QWebEngineView(this);
    auto* page = new Page(sharedProfile(), this);
    view_->setPage(page);
    view_->setContextMenuPolicy(Qt::NoContextMenu);
    view_->setGeometry(rect());
    watch(view_);
    connect(page, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
        switch (info.status()) {
        case QWebEngineLoadingInfo::LoadStartedStatus:
            reportStart();
            break;
        case QWebEngineLoadingInfo::LoadSucceededStatus:
            engineEnded(LoadEnd::Succeeded, 0, {});
            break;
        case QWebEngineLoadingInfo::LoadStoppedStatus:
            engineEnded(LoadEnd::Stopped, kCancelled, tr("The load was stopped."));
            break;
        case QWebEngineLoadingInfo::LoadFailedStatus:
            engineEnded(LoadEnd::Failed, info.errorCode() ? info.errorCode() : -1, failureText(info));
            break;
        }
    });
    connect(page, &QWebEnginePage::loadProgress, this, [this](int p) { reportProgress(p / 100.0); });
    connect(sharedProfile(), &QWebEngineProfile::downloadRequested, this, [this](QWebEngineDownloadRequest* d) {
        if (view_ && d->page() == view_->page() && !d->isSavePageDownload())
            reportDownload(d->url());
    });
}

void WebView::watch(QObject* o)
{
    o->installEventFilter(this);
    for (QObject* c : o->children())
        if (c->isWidgetType())
            watch(c);
}

void WebView::resizeEvent(QResizeEvent* e)
{
    View::resizeEvent(e);
    if (view_)
        view_->setGeometry(rect());
}

// Presses are seen here, on their way to the page's render widget, so no page script can
// cancel the long press.
bool WebView::eventFilter(QObject* o, QEvent* e)
{
    switch (e->type()) {
    case QEvent::ChildAdded:
        if (auto* ce = static_cast<QChildEvent*>(e); ce->child() && ce->child()->isWidgetType())
            watch(ce->child());
        break;
    case QEvent::MouseButtonPress: {
        auto* me = static_cast<QMouseEvent*>(e);
        const QPoint p = mapFromGlobal(me->globalPosition().toPoint());
        if (me->button() == Qt::RightButton) {
            reportLongPress(p);
            return true;
        }
        if (me->button() == Qt::LeftButton) {
            pressAt_ = p;
            pressTimer_->start();
        }
        break;
    }
    case QEvent::MouseMove:
        if (pressTimer_->isActive()) {
            auto* me = static_cast<QMouseEvent*>(e);
            const QPoint d = mapFromGlobal(me->globalPosition().toPoint()) - pressAt_;
            if (std::abs(d.x()) > kLongPressSlack || std::abs(d.y()) > kLongPressSlack)
                pressTimer_->stop();
        }
        break;
    case QEvent::MouseButtonRelease:
        pressTimer_->stop();
        break;
    case QEvent::ContextMenu:
        return true;
    default:
        break;
    }
    return View::eventFilter(o, e);
}

void WebView::reportStart()
{
    loading_ = true;
    if (delegate_)
        delegate_->webViewDidStartLoad(this);
}

void WebView::reportFinish(bool ok, int code, const QString& description)
{
    loading_ = false;
    if (!delegate_)
        return;
    if (ok)
        delegate_->webViewDidFinishLoad(this);
    else
        delegate_->webView_didFailLoadWithError(this, code, description);
}

void WebView::reportProgress(double p)
{
    progress_ = p;
    if (delegate_)
        delegate_->webView_progressChanged(this, p);
}

void WebView::reportLongPress(const QPoint& p)
{
    pressTimer_->stop();
    if (delegate_)
        delegate_->webView_longPressAtPoint(this, p);
}

void WebView::engineEnded(LoadEnd end, int code, const QString& description)
{
    if (end == LoadEnd::Stopped && !pendingLoad_.isEmpty())
        loading_ = false;   // stopped to make way for a requested load: nobody asked for a stop
    else
        reportFinish(end == LoadEnd::Succeeded, code, description);
    // Next turn: the engine clears its record of the load only after this report, and
    // would swallow a load started inside it.
    if (!pendingLoad_.isEmpty())
        QTimer::singleShot(0, this, [this] { startPendingLoad(); });
}

void WebView::engineLoad(const QUrl& url)
{
    if (view_)
        view_->load(url);
}

void WebView::engineStop()
{
    if (view_)
        view_->stop();
}

void WebView::reportDownload(const QUrl& url)
{
    if (delegate_)
        delegate_->webView_downloadRequested(this, url);
}

void WebView::loadRequest(const QUrl& url)
{
    // The engine keeps one record of "the load" for a page: a load started while the
    // previous page is still finishing can end reported as that page's success, and its
    // own failure (a refused address) is then never told. The previous load is stopped
    // first and this one starts once the engine has reported its end.
    if (!loading_ && pendingLoad_.isEmpty()) {
        engineLoad(url);
        return;
    }
    const bool stopping = !pendingLoad_.isEmpty();
    pendingLoad_ = url;
    if (stopping || !loading_)
        return;
    engineStop();
    // Should the engine never report that end, the load still starts.
    if (!pendingGuard_) {
        pendingGuard_ = new QTimer(this);
        pendingGuard_->setSingleShot(true);
        pendingGuard_->setInterval(5000);
        connect(pendingGuard_, &QTimer::timeout, this, [this] { startPendingLoad(); });
    }
    pendingGuard_->start();
}

void WebView::startPendingLoad()
{
    if (pendingGuard_)
        pendingGuard_->stop();
    if (pendingLoad_.isEmpty())
        return;
    engineLoad(std::exchange(pendingLoad_, QUrl()));
}

void WebView::loadHTMLString_baseURL(const QString& html, const QUrl& base)
{
    pendingLoad_.clear();
    if (view_)
        view_->setHtml(html, base);
}

void WebView::reload()
{
    pendingLoad_.clear();
    if (view_)
        view_->reload();
}

void WebView::stopLoading()
{
    pendingLoad_.clear();
    engineStop();
}

void WebView::goBack()
{
    pendingLoad_.clear();
    if (view_)
        view_->back();
}

void WebView::goForward()
{
    pendingLoad_.clear();
    if (view_)
        view_->forward();
}

bool WebView::canGoBack() const
{
    return view_ && view_->page()->action(QWebEnginePage::Back)->isEnabled();
}

bool WebView::canGoForward() const
{
    return view_ && view_->page()->action(QWebEnginePage::Forward)->isEnabled();
}

QUrl WebView::url() const
{
    return view_ ? view_->url() : QUrl();
}

QString WebView::title() const
{
    return view_ ? view_->title() : QString();
}

void WebView::evaluateJavaScript(const QString& script, ScriptResult done, bool mainWorld)
{
    if (!view_) {
        if (done)
            done({});
        return;
    }
    view_->page()->runJavaScript(script, mainWorld ? quint32(QWebEngineScript::MainWorld) : kIsolatedWorld,
                                 [alive = alive_, done](const QVariant& v) {
                                     if (*alive && done)
                                         done(v);
                                 });
}

void WebView::setDocumentScript(const QString& source)
{
    documentScript_ = source;
    if (!view_)
        return;
    QWebEngineScriptCollection& scripts = view_->page()->scripts();
    for (const QWebEngineScript& s : scripts.find(QStringLiteral("rbx-document")))
        scripts.remove(s);
    QWebEngineScript s;
    s.setName(QStringLiteral("rbx-document"));
    s.setSourceCode(source);
    s.setInjectionPoint(QWebEngineScript::DocumentReady);
    s.setWorldId(kIsolatedWorld);
    s.setRunsOnSubFrames(false);
    scripts.insert(s);
}

QImage WebView::snapshot()
{
    if (!view_)
        return {};
    // The page is drawn by a scene widget inside the engine's view: its frame is taken as
    // it is, without painting the view into a pixmap first.
    auto* scene = view_->findChild<QQuickWidget*>();
    QImage img = scene ? scene->grabFramebuffer() : view_->grab().toImage();
    if (img.isNull())
        return img;
    if (img.size() != view_->size())
        img = img.scaled(view_->size(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
    img.setDevicePixelRatio(1);
    return img;
}

void WebView::probePlayingMedia(std::function<void(const QStringList&)> done)
{
    evaluateJavaScript(QString::fromLatin1(kProbe), [done](const QVariant& v) {
        QStringList out;
        for (const QString& s : v.toStringList())
            if (s.startsWith("http://") || s.startsWith("https://"))
                out << s;
        if (done)
            done(out);
    });
}

bool WebView::isLongPressPending() const { return pressTimer_ && pressTimer_->isActive(); }

} // namespace ui
