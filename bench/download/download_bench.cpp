// Downloads one URL with the program's segmented downloader, as the Task list does, into
// the container at $REELBOX_HOME, and prints "seconds peakKiB rangeRequests finalPath".
//   download_bench URL [parts] [workers]
// A run killed and started again with the same arguments resumes from the saved ranges.
#include "DownloadManager/RavelDownloadManager.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/Log.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <cstdio>
#include <sys/resource.h>

namespace {
struct Watch : RavelDownloadManagerDelegate, RavelDownloadManagerProgress {
    int code = -1;
    void requestFinished(RavelDownloadManager*) override
    {
        code = 0;
        QCoreApplication::exit(0);
    }
    void requestFailed_withError(RavelDownloadManager*, const fnd::ErrorRef& e) override
    {
        std::fprintf(stderr, "failed: %s\n", qPrintable(e->description));
        code = 1;
        QCoreApplication::exit(1);
    }
};
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: download_bench URL [parts] [workers]\n");
        return 2;
    }
    fnd::setLogQuiet(true);
    fnd::ensureContainer();
    const QString url = QString::fromLocal8Bit(argv[1]);
    const int parts = argc > 2 ? atoi(argv[2]) : 10;
    const int workers = argc > 3 ? atoi(argv[3]) : 3;
    const QString name = RavelDownloadManager::fileNameFromUrl(url);
    RavelDownloadManager m{QUrl(url)};
    m.setDownloadDestinationPath(RavelDownloadManager::workingFolderFor(url, name) + '/' + name);
    m.setTotalChunk(parts);
    m.setNumberOfWorkers(workers);
    Watch w;
    m.setDelegate(&w);
    m.setDownloadProgressDelegate(&w);
    QElapsedTimer t;
    t.start();
    QTimer::singleShot(0, [&] { m.startAsynchronous(); });
    const int rc = app.exec();
    struct rusage ru {};
    getrusage(RUSAGE_SELF, &ru);
    std::printf("%.3f %ld %d %s\n", t.elapsed() / 1000.0, ru.ru_maxrss, m.requestsSent(), qPrintable(m.finalFilePath()));
    return rc;
}
