// Process entry: the command line, one running program per container, then the launch.
//
//   reelbox [--tablet] [--screenshot <png>] [URL...]
//
// URLs are handed to the application's URL entry (sign-in redirects); a second start
// hands them to the running program and ends.
#include "shell/ReelboxDelegate.h"

#include "platform/foundation/Container.h"
#include "platform/foundation/Device.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/WorkPool.h"
#include "platform/net/HttpServer.h"
#include "platform/system/SingleInstance.h"
#include "platform/ui/Application.h"
#include "platform/ui/WebView.h"
#include "platform/ui/Window.h"

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QUrl>

#include <cstdio>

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
    fnd::WorkPool::shared().waitUntilIdle();
    return result;
}
