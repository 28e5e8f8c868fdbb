// Process entry: the command line, one running program per container, then the launch.
//
//   reelbox [--tablet] [--screenshot <png>] [URL...]
//
// URLs are handed to the application's URL entry (sign-in redirects); a second start
// hands them to the running program and ends.
#include "launch/ReelboxDelegate.h"

#include "platform/foundation/Container.h"
#include "platform/foundation/Device.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/WorkPool.h"
#include "platform/net/HttpServer.h"
#include "platform/system/SingleInstance.h"
#include "platform/ui/Application.h"
#include "platform/ui/WebView.h"
#include "platform/ui/Window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/socket.h>
#include <unistd.h>

namespace {

struct CommandLine {
    bool tablet = false;
    QString screenshot;     // save the window to this PNG once the launch settled, then quit
    QStringList urls;
    bool ok = true;
};

CommandLine parse(const QStringList& args)
{
    CommandLine c;
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == "--tablet") {
            c.tablet = true;
        } else if (a == "--screenshot" && i + 1 < args.size()) {
            c.screenshot = args[++i];
        } else if (a.startsWith("--")) {
            std::fprintf(stderr, "reelbox: unknown option %s\n", qPrintable(a));
            c.ok = false;
        } else {
            c.urls << a;
        }
    }
    return c;
}

void openURLs(ReelboxDelegate& delegate, const QStringList& urls)
{
    for (const QString& u : urls) {
        const QUrl url(u, QUrl::StrictMode);
        if (url.isValid() && !url.scheme().isEmpty())
            delegate.application_openURL_sourceApplication_annotation(&ui::Application::shared(), url, QString(),
                                                                      QVariant());
    }
}

bool saveWindow(ui::Window* window, const QString& path)
{
    if (!window)
        return false;
    QPixmap shot;
    if (QScreen* screen = window->screen())
        shot = screen->grabWindow(window->winId());
    if (shot.isNull())
        shot = window->grab();
    return shot.save(path, "PNG");
}

// A termination signal (a logout, `kill`, Ctrl-C) is a quit like closing the window: the
// handler only writes to a pipe that the main loop reads.
int g_signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &c, 1);
}

void quitOnSignals(QApplication& app)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
        char c;
        [[maybe_unused]] const ssize_t n = ::read(g_signalPipe[0], &c, 1);
        QCoreApplication::quit();
    });
    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(sig, &sa, nullptr);
}

// Longest the end waits for work that saves what the user made.
constexpr int kFinishingMs = 4000;

// The application's end: the window goes at once, every running job is told to stop (a
// recording is finished as at its stop button, an export or a transfer is cancelled and
// leaves only its scratch file), and the main queue keeps turning for their last steps.
// Work still running after the grace period is abandoned: the process ends all the same,
// and scratch files left behind are swept at the next start.
void endRunningWork(int result)
{
    QApplication::setQuitOnLastWindowClosed(false);
    for (QWidget* w : QApplication::topLevelWidgets())
        w->hide();
    fnd::Job::endAll();
    QElapsedTimer clock;
    clock.start();
    bool told = false;
    auto busy = [] { return !fnd::Job::running().isEmpty() || fnd::WorkPool::shared().pending() > 0; };
    while (busy()) {
        if (!told && clock.elapsed() >= 100) {
            told = true;
            std::fprintf(stderr, "reelbox: finishing %s before quitting\n",
                         qPrintable(fnd::Job::running().join(QStringLiteral(", "))));
        }
        if (clock.elapsed() >= kFinishingMs) {
            const QStringList left = fnd::Job::running();
            std::fprintf(stderr, "reelbox: quit before %s ended; what it had not finished was dropped\n",
                         qPrintable(left.isEmpty() ? QStringLiteral("background work") : left.join(QStringLiteral(", "))));
            std::fflush(stderr);
            std::_Exit(result);
        }
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Transfers hold a socket and a file each: the soft descriptor limit goes up to the hard
    // one before anything opens them.
    net::raiseOpenFileLimit();
    ui::WebView::prepareRendering();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Reelbox"));
    QApplication::setApplicationDisplayName(QStringLiteral("Reelbox"));
    QApplication::setApplicationVersion(QStringLiteral("0.1"));

    const CommandLine cmd = parse(app.arguments());
    if (!cmd.ok)
        return 2;
    fnd::Device::setTablet(cmd.tablet);
    fnd::ensureContainer();

    sys::SingleInstance single;
    if (cmd.screenshot.isEmpty() && !single.claim(cmd.urls))
        return 0;   // the running program took the URLs

    quitOnSignals(app);
    ReelboxDelegate::initialize();
    ReelboxDelegate delegate;
    delegate.application_didFinishLaunchingWithOptions(&ui::Application::shared(), {});
    openURLs(delegate, cmd.urls);

    QObject::connect(&single, &sys::SingleInstance::messageReceived, &app, [&delegate](const QStringList& urls) {
        openURLs(delegate, urls);
        if (ui::Window* w = delegate.window()) {
            w->showNormal();
            w->raise();
            w->activateWindow();
        }
    });

    if (!cmd.screenshot.isEmpty()) {
        QTimer::singleShot(1500, &app, [&delegate, &cmd] {
            const bool saved = saveWindow(delegate.window(), cmd.screenshot);
            if (!saved)
                fnd::log(QStringLiteral("could not save %1").arg(cmd.screenshot));
            QCoreApplication::exit(saved ? 0 : 1);
        });
    }
    const int result = app.exec();
    // Work still running paints and writes through the application: it ends first.
    endRunningWork(result);
    // Everything the user made is saved or stopped by now; the settings are written out and
    // the process ends without tearing down screens and library threads one by one (a
    // transfer's threads could still be winding down under them).
    fnd::UserDefaults::standard().synchronize();
    std::fflush(nullptr);
    std::_Exit(result);
}
