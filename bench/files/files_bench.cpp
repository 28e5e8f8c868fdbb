// Command-line driver for the file benchmarks: runs one store or archive operation the
// way the screens do and prints its wall time and the process's peak memory.
//   files_bench list DIR          list DIR with folder sizes
//   files_bench zip OUT.zip PATH...  create a zip archive of the paths
//   files_bench extract ARCHIVE   extract beside the archive
#include "files/ArchiveDataSource.h"
#include "files/FileRecord.h"
#include "files/LocalFileDataSource.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>

#include <cstdio>
#include <sys/resource.h>

static long peakKiB()
{
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.size() < 2) {
        fprintf(stderr, "usage: files_bench list DIR | zip OUT.zip PATH... | extract ARCHIVE\n");
        return 2;
    }
    QString cmd = args.takeFirst();
    QElapsedTimer timer;
    timer.start();
    fnd::ErrorRef err;
    if (cmd == "list") {
        auto store = LocalFileDataSource::initWithRoot_withOnlyDir(args.first(), false);
        qint64 total = 0;
        int rows = 0;
        QEventLoop loop;
        store->doListFile([&](const QVariantList& records, fnd::ErrorRef e) {
            err = e;
            rows = int(records.size());
            for (const auto& r : records)
                total += r.toMap()[FileRecord::size].toLongLong();
            loop.quit();
        });
        loop.exec();
        fprintf(stderr, "rows %d, bytes %lld\n", rows, static_cast<long long>(total));
    } else if (cmd == "zip") {
        QString out = QFileInfo(args.takeFirst()).absoluteFilePath();
        QList<FileItem> items;
        for (const QString& p : args)
            items << FileItem::fromRecord({{FileRecord::cloudpath, QFileInfo(p).absoluteFilePath()}});
        auto src = ArchiveDataSource::initWithRoot_atLocal(out, QString());
        QEventLoop loop;
        src->doCreateZipFiles_complete(items, [&](const QString& name, fnd::ErrorRef e) {
            err = e;
            fprintf(stderr, "created %s\n", qPrintable(name));
            loop.quit();
        });
        loop.exec();
    } else if (cmd == "extract") {
        auto src = ArchiveDataSource::initWithRoot_atLocal(QFileInfo(args.first()).absoluteFilePath(), QString());
        QEventLoop loop;
        src->doExtractFiles_complete({}, [&](fnd::ErrorRef e) {
            err = e;
            loop.quit();
        });
        loop.exec();
    } else {
        fprintf(stderr, "unknown command %s\n", qPrintable(cmd));
        return 2;
    }
    double secs = timer.nsecsElapsed() / 1e9;
    if (err) {
        fprintf(stderr, "error: %s (%s %d)\n", qPrintable(err->description), qPrintable(err->domain), err->code);
        return 1;
    }
    printf("%.3f %ld\n", secs, peakKiB());
    return 0;
}
