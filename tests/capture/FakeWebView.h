#pragma once
#include "platform/ui/WebView.h"

#include <QHash>

#include <functional>
#include <utility>
#include <vector>

// A web view without an engine: loads are recorded and finished by the test, scripts
// answer from a table (by a fragment of their text).
class FakeWebView : public ui::WebView {
public:
    // A click into the page takes the keyboard, as the engine's view does.
    explicit FakeWebView(QWidget* parent) : ui::WebView(parent, false) { setFocusPolicy(Qt::ClickFocus); }

    QList<QUrl> loads;
    QUrl current;
    QString pageTitle;
    bool loadingNow = false;
    bool hasBack = false;
    QList<QPair<QString, QVariant>> answers;   // fragment -> result
    QStringList playing;
    QStringList scripts;
    // While set, script and media answers wait for answerHeld(), as a busy engine's do.
    bool holdAnswers = false;
    std::vector<std::function<void()>> held;

    void answerHeld()
    {
        const std::vector<std::function<void()>> pending = std::exchange(held, {});
        for (const auto& answer : pending)
            answer();
    }

    void loadRequest(const QUrl& u) override
    {
        // Main-frame loads pass the filter as in the engine.
        if (delegate() && !delegate()->webView_shouldStartLoadWithRequest(this, u))
            return;
        loads << u;
    }
    bool isLoading() const override { return loadingNow; }
    bool canGoBack() const override { return hasBack; }
    QUrl url() const override { return current; }
    QString title() const override { return pageTitle; }
    void evaluateJavaScript(const QString& script, ScriptResult done, bool) override
    {
        scripts << script;
        QVariant r;
        for (const auto& [frag, v] : answers)
            if (script.contains(frag)) {
                r = v;
                break;
            }
        if (!done)
            return;
        if (holdAnswers)
            held.push_back([done, r] { done(r); });
        else
            done(r);
    }
    void probePlayingMedia(std::function<void(const QStringList&)> done) override
    {
        if (holdAnswers)
            held.push_back([done, p = playing] { done(p); });
        else
            done(playing);
    }
    QImage snapshot() override
    {
        QImage img(size(), QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::white);
        return img;
    }

    // The engine's reports.
    void finish(const QUrl& u, const QString& title)
    {
        current = u;
        pageTitle = title;
        reportStart();
        reportFinish(true, 0, {});
    }
    void start() { reportStart(); }
    void fail(int code) { reportFinish(false, code, "It failed"); }
    void press(const QPoint& p) { reportLongPress(p); }
    // The page's load turned into a download (a file it cannot show), or the page asked for one.
    void download(const QUrl& u) { reportDownload(u); }
};
