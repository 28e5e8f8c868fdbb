// Benchmark driver for the photo library screens; prints "key value" lines.
//   library_bench grid   the local videos grid over every clip under $REELBOX_HOME/Documents:
//                        seconds until the first screen of thumbnails shows, until every
//                        thumbnail is made, reopening from the cache; resident memory
//   library_bench scan   the screenshot scan of the "Screenshots" album (headers only)
#include "media-library/KelpAssetTablePicker.h"
#include "media-library/KelpImagePickerController.h"
#include "media-library/VistaImagePickerController.h"
#include "media-library/VistaLocalVideoViewController.h"

#include "platform/library/ThumbnailService.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>

#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

namespace {

// Pumps the event loop in slices of up to 5 ms until the predicate holds, sleeping 200 µs between
// slices while it is still false. It returns false once more than timeoutMs has passed, with a
// default of 600000 ms (10 minutes). The predicate is tested before the clock, so a condition that
// is already met always wins.
bool runUntil(const std::function<bool()>& pred, int timeoutMs = 600000)
{
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (!pred())
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// Reads the resident set size in kB from the VmRSS line, for example "VmRSS:   123456 kB", which
// gives mid(6) then trimmed "123456 kB", and the first word gives 123456. It returns 0 when the
// file cannot be read or has no such line.
long rssKb()
{
    QFile f("/proc/self/status");
    f.open(QIODevice::ReadOnly);
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return 0;
}

// Sets up the picker and the local videos grid as the screen shows them, with filter type 2 and a
// 320 x 568 view. The destructor deletes only the picker.
struct Open {
    VistaImagePickerController* picker = VistaImagePickerController::picker();
    VistaLocalVideoViewController* grid = new VistaLocalVideoViewController;
    Open()
    {
        picker->setFilterType(2);
        picker->view()->resize(320, 568);
        grid->setImagePickerController(picker);
        picker->pushViewController_animated(grid, false);
        grid->view()->resize(320, 568);
        grid->setAssetsGroup(std::nullopt);
    }
    ~Open() { delete picker; }
    // The first screen counts as shown once loading has ended and every visible cell shows its
    // thumbnail. The n > 0 test keeps a grid with no laid-out cells from counting as done.
    bool firstScreen() const
    {
        const int n = grid->visibleItemCount();
        return !grid->isLoading() && n > 0 && grid->visibleThumbnailsShown() == n;
    }
};

int grid()
{
    QElapsedTimer t;
    t.start();
    auto* open = new Open;
    // -1 means the listing has not been seen to finish. The first poll that finds loading over
    // records the time.
    double listed = -1;
    if (!runUntil([&] {
            if (listed < 0 && !open->grid->isLoading())
                listed = t.elapsed() / 1000.0;
            return open->firstScreen();
        }))
        return 1;
    const double first = t.elapsed() / 1000.0;
    std::printf("listed_s %.3f\n", listed);
    const int visibleFirst = open->grid->visibleItemCount();
    const int items = int(open->grid->assets().size());
    // Scrolling through: the rest are asked for as the cells would ask.
    int done = 0;
    QObject receiver;
    // Asks for every asset at the size of item {0, 0}, as cells scrolled into view would. receiver
    // lives until grid() returns. If any request never answers, done never reaches items and the
    // run fails on the timeout.
    for (const QUrl& u : open->grid->assets())
        lib::ThumbnailService::shared().request(u.toLocalFile(), open->grid->collectionView_layout_sizeForItemAtIndexPath(nullptr, {0, 0}),
                                                &receiver, [&](const QImage&) { ++done; });
    if (!runUntil([&] { return done == items; }))
        return 1;
    const double all = t.elapsed() / 1000.0;
    delete open;
    // Taken after the first grid is deleted, so it shows what stays resident, such as the
    // thumbnail cache.
    const long rss1 = rssKb();
    double reopen = 0;
    // Five fresh opens that should be served from the cache. Only the slowest one is reported.
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer r;
        r.start();
        auto* again = new Open;
        if (!runUntil([&] { return again->firstScreen(); }))
            return 1;
        reopen = std::max(reopen, r.elapsed() / 1000.0);
        delete again;
    }
    const long rss2 = rssKb();
    std::printf("items %d\nvisible_first_screen %d\nfirst_screen_s %.3f\nall_thumbnails_s %.3f\nreopen_max_s %.4f\n"
                "workers %d\nrss_after_first_kb %ld\nrss_after_5_reopens_kb %ld\n",
                items, visibleFirst, first, all, reopen, lib::ThumbnailService::shared().maxWorkers(), rss1, rss2);
    return 0;
}

int scan()
{
    QElapsedTimer t;
    t.start();
    // Times only the screenshot scan of the named album. No screen is built.
    const auto found = KelpAssetTablePicker::screenshotsOf({lib::PhotoAlbum::Type::Album, "Screenshots"});
    const double s = t.elapsed() / 1000.0;
    std::printf("screenshots %zu\nscan_s %.3f\n", found.size(), s);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // With no argument, what stays empty, so it falls through to the usage message and exit code
    // 2.
    const QString what = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (what == "grid")
        return grid();
    if (what == "scan")
        return scan();
    std::fprintf(stderr, "usage: library_bench grid|scan\n");
    return 2;
}
