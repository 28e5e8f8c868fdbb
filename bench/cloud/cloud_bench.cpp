// The cloud stores against the fake services, one process serving and one measuring:
//   cloud_bench serve <dropbox|google|graph> <entries>   prints "api other" bases, serves until killed
//   cloud_bench list <service> <apiBase>                 prints "seconds records peakKiB"
//   cloud_bench upload <service> <apiBase> <file>        prints "seconds bytes peakKiB"
#include "tests/cloud/FakeCloudServers.h"

#include "cloud/DropboxDataSource.h"
#include "cloud/GoogleFileDataSource.h"
#include "cloud/SkyDriveDataSource.h"
#include "platform/foundation/Log.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTimer>
#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// On Linux ru_maxrss is the peak resident set size in kilobytes.
long peakKiB()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// Leaves *k untouched and returns false for any name other than the three services.
bool kindOf(const char* s, FakeCloud::Kind* k)
{
    const QByteArray n(s);
    if (n == "dropbox")
        *k = FakeCloud::Kind::Dropbox;
    else if (n == "google")
        *k = FakeCloud::Kind::Google;
    else if (n == "graph")
        *k = FakeCloud::Kind::Graph;
    else
        return false;
    return true;
}

std::unique_ptr<AbstractFileDataSource> storeFor(FakeCloud::Kind k, cloud::Authorizer* auth)
{
    switch (k) {
    case FakeCloud::Kind::Dropbox: return DropboxDataSource::initWithRoot_withOnlyDir("/", false, auth);
    case FakeCloud::Kind::Google: return GoogleFileDataSource::initWithRoot_withOnlyDir("root", false, auth);
    case FakeCloud::Kind::Graph: return SkyDriveDataSource::initWithRoot_withOnlyDir("me/skydrive", false, auth);
    }
    return nullptr;
}

// Any kind that is neither Dropbox nor Google maps to OneDrive.
cloud::Service serviceOf(FakeCloud::Kind k)
{
    return k == FakeCloud::Kind::Dropbox ? cloud::Service::Dropbox
           : k == FakeCloud::Kind::Google ? cloud::Service::GoogleDrive
                                           : cloud::Service::OneDrive;
}

} // namespace

int main(int argc, char** argv)
{
    // The upload notices draw a banner: a widget application, offscreen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Logging is silenced so stdout carries only the result line.
    fnd::setLogQuiet(true);
    FakeCloud::Kind kind;
    // The service name is checked here, and the mode below.
    if (argc < 4 || !kindOf(argv[2], &kind)) {
        std::fprintf(stderr, "usage: cloud_bench serve|list|upload <dropbox|google|graph> <entries|apiBase> [file]\n");
        return 2;
    }
    const QByteArray mode(argv[1]);
    if (mode == "serve") {
        FakeCloud fake(kind);
        if (!fake.ok())
            return 1;
        fake.storeLimit = 64 * 1024;  // request bodies are kept, uploads only counted
        fake.pageSize = 1000;
        fake.addManyFiles("root", atoi(argv[3]));
        // The two bases are flushed at once so a parent process reading the pipe sees them before
        // the server blocks in the event loop until it is killed.
        std::printf("%s %s\n", qPrintable(fake.apiBase()), qPrintable(fake.otherBase()));
        std::fflush(stdout);
        return app.exec();
    }
    // argv[3] is the API base that a serve process printed.
    FakeAuthorizer auth(serviceOf(kind), FakeCloud::endpointsFor(kind, QString::fromLocal8Bit(argv[3])));
    auto store = storeFor(kind, &auth);
    QElapsedTimer t;
    int code = 1;
    if (mode == "list") {
        // Starting the timer from a zero-delay timer defers it until the event loop runs, so the
        // measured time covers the listing alone.
        QTimer::singleShot(0, [&] {
            t.start();
            store->doListFile([&](const QVariantList& records, fnd::ErrorRef error) {
                const double s = t.nsecsElapsed() / 1e9;
                if (error)
                    std::fprintf(stderr, "failed: %s\n", qPrintable(error->description));
                else
                    std::printf("%.3f %lld %ld\n", s, qint64(records.size()), peakKiB());
                // The exit code is 1 on error and 0 otherwise.
                code = error ? 1 : 0;
                QCoreApplication::exit(code);
            });
        });
    } else if (mode == "upload" && argc > 4) {
        // Upload works only when the store also implements AbstractCloudUploadFile.
        auto* up = dynamic_cast<AbstractCloudUploadFile*>(store.get());
        const QString file = QString::fromLocal8Bit(argv[4]);
        // On success the seconds, the local file size and the peak memory are printed and the loop
        // exits with 0; on failure the error is printed and the loop exits with 1; no progress
        // callback is given.
        up->assignUploadBlock_process_fail(
            [&t, &code, file](const QString&) {
                std::printf("%.3f %lld %ld\n", t.nsecsElapsed() / 1e9, QFileInfo(file).size(), peakKiB());
                code = 0;
                QCoreApplication::exit(0);
            },
            nullptr,
            [&](const fnd::ErrorRef& e) {
                std::fprintf(stderr, "failed: %s\n", qPrintable(e->description));
                QCoreApplication::exit(1);
            });
        QTimer::singleShot(0, [&t, up, file] {
            t.start();
            up->uploadFileAync(file);
        });
    } else {
        // An unknown mode, or upload without a file, exits with 2.
        return 2;
    }
    app.exec();
    // The result stays 1 unless a success callback set it to 0.
    return code;
}
