#pragma once
#include "platform/ui/View.h"

#include <QElapsedTimer>
#include <QImage>
#include <QPointer>
#include <QUrl>
#include <QVariant>

#include <functional>
#include <memory>

class QTimer;
class QWebEngineProfile;
class QWebEngineView;

namespace ui {

class WebView;

// What a web view reports. All on the GUI thread.
class WebViewDelegate {
public:
    virtual ~WebViewDelegate() = default;
    // A main-frame navigation is about to start; false refuses it (nothing loads).
    virtual bool webView_shouldStartLoadWithRequest(WebView*, const QUrl&) { return true; }
    virtual void webViewDidStartLoad(WebView*) {}
    virtual void webViewDidFinishLoad(WebView*) {}
    // code: the network or HTTP error, kCancelled (-999) for a stopped load.
    virtual void webView_didFailLoadWithError(WebView*, int code, const QString& description)
    {
        Q_UNUSED(code);
        Q_UNUSED(description);
    }
    virtual void webView_progressChanged(WebView*, double progress) { Q_UNUSED(progress); }
    // A press held for 1 s within 20 px (or a right-click), in view coordinates.
    virtual void webView_longPressAtPoint(WebView*, const QPoint&) {}
    // An address the page cannot show (a file, or one its server sends as a download), or a
    // download the page asked for. The view downloads nothing itself.
    virtual void webView_downloadRequested(WebView*, const QUrl& url) { Q_UNUSED(url); }
};

// A page view over Qt WebEngine: navigation and its states, a navigation filter, load
// progress, scripts in an isolated world, snapshots and a long press the page cannot
// swallow. Pop-ups are refused; a download is not made but handed to the delegate; local
// content reads neither file nor remote addresses.
//
// The virtual operations are the seam for screen tests: a subclass made with
// `withEngine` false has no engine and answers them itself.
class WebView : public View {
    Q_OBJECT
public:
    static constexpr int kCancelled = -999;
    static constexpr int kLongPressMs = 1000;
    static constexpr int kLongPressSlack = 20;

    explicit WebView(QWidget* parent = nullptr);
    ~WebView() override;

    // The profile new views use: persistent under the container's Library/WebKit, or,
    // for tests, off the record (call before the first view is made).
    static void setOffTheRecord(bool on);
    // Call before the application object is made (the first page view does the part that
    // can still be done later): pages are composed on the CPU.
    static void prepareRendering();
    static QWebEngineProfile* sharedProfile();
    // An address as a message shows it: cut after 2048 characters, since a page may link an
    // address of megabytes, which a wrapping label takes minutes to lay out.
    static QString shownAddress(const QString& address);

    WebViewDelegate* delegate() const { return delegate_; }
    void setDelegate(WebViewDelegate* d) { delegate_ = d; }

    virtual void loadRequest(const QUrl& url);
    virtual void loadHTMLString_baseURL(const QString& html, const QUrl& base);
    virtual void reload();
    virtual void stopLoading();
    virtual void goBack();
    virtual void goForward();
    virtual bool canGoBack() const;
    virtual bool canGoForward() const;
    virtual bool isLoading() const { return loading_; }
    // A left press is being held still: a long press is reported when it lasts.
    bool isLongPressPending() const;
    virtual QUrl url() const;        // the current main-frame address
    virtual QString title() const;
    double estimatedProgress() const { return progress_; }

    using ScriptResult = std::function<void(const QVariant&)>;
    // Runs a script asynchronously; the result reaches `done` on the GUI thread (null
    // when the page went away). Isolated from the page's own scripts unless mainWorld.
    virtual void evaluateJavaScript(const QString& script, ScriptResult done = {}, bool mainWorld = false);
    // A script run in the isolated world of every page once its document is ready.
    void setDocumentScript(const QString& source);

    // The visible page at scale 1 (one pixel per point), taken on the GUI thread: a copy of
    // the frame the scene shows (a few milliseconds for 1280x720).
    virtual QImage snapshot();

    // Addresses of the page's media elements that play now or were seeked since the last
    // probe (http(s) only), reported to `done`.
    virtual void probePlayingMedia(std::function<void(const QStringList&)> done);

    QWebEngineView* engineView() const { return view_; }

protected:
    WebView(QWidget* parent, bool withEngine);
    bool eventFilter(QObject* o, QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    // Test seams for fakes and for the press logic.
    void reportStart();
    void reportFinish(bool ok, int code, const QString& description);
    // The engine's side of main-frame loads, a seam for a stand-in engine: what it is asked
    // to do, and what it reports.
    virtual void engineLoad(const QUrl& url);
    virtual void engineStop();
    enum class LoadEnd { Succeeded, Stopped, Failed };
    void engineEnded(LoadEnd end, int code, const QString& description);
    void reportProgress(double p);
    void reportLongPress(const QPoint& p);
    void reportDownload(const QUrl& url);

private:
    static void useSoftwareScene();
    static void allowRootWithoutSandbox();
    void build();
    void watch(QObject* o);
    WebViewDelegate* delegate_ = nullptr;
    QWebEngineView* view_ = nullptr;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    QTimer* pressTimer_ = nullptr;
    QPoint pressAt_;
    bool loading_ = false;
    // A load asked for while another was under way: it starts once the engine has
    // reported the end of the one it stopped.
    QUrl pendingLoad_;
    QTimer* pendingGuard_ = nullptr;
    void startPendingLoad();
    double progress_ = 0;
    QString documentScript_;
};

} // namespace ui
