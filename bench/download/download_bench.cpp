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
void watch(RavelDownloadManager& m)
{
    m.job()->onEnd(nullptr, [](const fnd::Job& job) {
        const fnd::ErrorRef e = job.error();
        if (e)
            std::fprintf(stderr, "failed: %s\n", qPrintable(e->description));
        QCoreApplication::exit(job.state() == fnd::Job::State::Succeeded ? 0 : 1);
    });
}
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
    watch(m);
    QElapsedTimer t;
    t.start();
    QTimer::singleShot(0, [&] { m.startAsynchronous(); });
    const int rc = app.exec();
    struct rusage ru {};
    getrusage(RUSAGE_SELF, &ru);
    std::printf("%.3f %ld %d %s\n", t.elapsed() / 1000.0, ru.ru_maxrss, m.requestsSent(), qPrintable(m.finalFilePath()));
    return rc;
}
