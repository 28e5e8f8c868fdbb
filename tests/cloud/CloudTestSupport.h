#pragma once
#include "cloud/OAuthAuthorizer.h"
#include "DownloadManager/WifiShareServer.h"

#include <QByteArray>
#include <QStringList>
#include <QUrl>

#include <memory>

namespace cloudtest {

// Everything the program writes to the console (fnd::log goes to standard error) while
// it lives.
class ConsoleCapture {
public:
    ConsoleCapture();
    ~ConsoleCapture();
    // What was written so far.
    QByteArray text() const;

private:
    int saved_ = -1;
    QString path_;
};

// The "browser" of the tests: fetches the address it is given and follows every redirect,
// as a browser would after the user agreed; remembers every address it was handed.
// Its fetches may end after the test case; they report into state it shares.
struct TestBrowserState {
    QStringList opened;
    bool follow = true;             // false: only fetch the first hop and keep its Location
    QUrl lastLocation;
    int finished = 0;
    long lastStatus = 0;
};
struct TestBrowser {
    std::shared_ptr<TestBrowserState> d = std::make_shared<TestBrowserState>();
    cloud::BrowserOpener opener();
};

// A Wi-Fi share that opens no socket, for a "Task" list on screen.
struct QuietWifi : WifiShareServer {
    bool running = false;
    bool start(QString*) override { return running = true; }
    void stop() override { running = false; }
    bool isRunning() const override { return running; }
    QString addressText() const override { return QStringLiteral("http://192.0.2.1:8080/"); }
};

// Whether any of the secrets occurs in the text.
QString firstLeak(const QByteArray& text, const QStringList& secrets);

} // namespace cloudtest
