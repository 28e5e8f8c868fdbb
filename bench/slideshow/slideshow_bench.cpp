// Makes the slideshow of every PNG of a folder (in name order) the way the "Continue" of
// the slideshow screen does, into OUT-DIR, and prints the published file's path.
//   slideshow_bench SHOTS-DIR OUT-DIR
#include "platform/foundation/Container.h"
#include "platform/foundation/Job.h"
#include "video-maker/PhotoAlbumScreen.h"

#include <QApplication>
#include <QDir>

#include <cstdio>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: slideshow_bench SHOTS-DIR OUT-DIR\n");
        return 2;
    }
    fnd::ensureContainer();
    const QDir shots(QString::fromLocal8Bit(argv[1]));
    QStringList paths;
    for (const QString& name : shots.entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name))
        paths << shots.filePath(name);
    int rc = 1;
    PhotoAlbumScreen::makeScreenVideo(paths, QString::fromLocal8Bit(argv[2]))->onEnd(nullptr, [&rc](const fnd::Job& job) {
        if (const fnd::ErrorRef err = job.error())
            std::fprintf(stderr, "failed: %s\n", qPrintable(err->description));
        else
            std::printf("%s\n", qPrintable(job.resultOr<QString>()));
        rc = job.error() ? 1 : 0;
        QCoreApplication::quit();
    });
    app.exec();
    return rc;
}
