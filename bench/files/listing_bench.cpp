// Drives the file manager screen over a folder the way the "File" row opens it, and
// measures one listing with folder sizes: its wall time, and the longest gap between two
// turns of the GUI thread's event loop while it ran (a zero-interval timer fires at every
// turn). Prints "seconds longest-gap-ms rows"; with REELBOX_BENCH_GAPS set, every gap over
// 5 ms goes to stderr with its time.
//   listing_bench DIR
#include "files/FileManagerController.h"
#include "files/LocalFileDataSource.h"

#include "platform/ui/Animation.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>
#include <memory>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() != 1) {
        fprintf(stderr, "usage: listing_bench DIR\n");
        return 2;
    }
    const QString dir = QFileInfo(args.first()).absoluteFilePath();
    ui::setAnimationsEnabled(false);
    auto window = std::make_unique<ui::Window>();
    QPointer<FileManagerController> fm =
        FileManagerController::initWithDataSource(LocalFileDataSource::initWithRoot_withOnlyDir(dir, false));
    window->setRootViewController(ui::NavigationController::initWithRootViewController(fm));
    window->makeKeyAndVisible();   // the first appearance lists (and warms the caches)

    auto waitListed = [&] {
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (!fm->isListing())
                loop.quit();
        });
        poll.start(1);
        loop.exec();
    };
    waitListed();

    QElapsedTimer clock;
    qint64 lastTurn = 0, longestGap = 0;
    QTimer turns;
    turns.setInterval(0);
    QObject::connect(&turns, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (qEnvironmentVariableIsSet("REELBOX_BENCH_GAPS") && now - lastTurn > 5000000)
            fprintf(stderr, "gap %.1f ms at %.1f ms listing=%d\n", (now - lastTurn) / 1e6, lastTurn / 1e6, int(fm->isListing()));
        longestGap = std::max(longestGap, now - lastTurn);
        lastTurn = now;
    });
    clock.start();
    turns.start();
    fm->makeSomethingDidFinishReloadData();
    waitListed();
    const qint64 total = clock.nsecsElapsed();
    turns.stop();
    longestGap = std::max(longestGap, total - lastTurn);
    printf("%.3f %.1f %d\n", total / 1e9, longestGap / 1e6, int(fm->items().size()));
    window.reset();
    return 0;
}
