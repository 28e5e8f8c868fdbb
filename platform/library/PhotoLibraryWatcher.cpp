/*
 * Keeps a watch on each root that leads to a folder and on every non-hidden folder below it, and
 * turns change signals into one notification. Each change restarts a single-shot timer; when it
 * fires, the watch list is rebuilt first, so new folders are watched, and then the notification is
 * posted. rescan compares the wanted folders with the watched ones, so unchanged watches are never
 * removed and added again.
 */
#include "platform/library/PhotoLibraryWatcher.h"

#include "platform/library/PhotoLibrary.h"

#include "platform/foundation/FileOps.h"
#include "platform/foundation/NotificationCenter.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <sys/stat.h>

namespace lib {

PhotoLibraryWatcher::PhotoLibraryWatcher(int debounceMs, QObject* parent) : QObject(parent)
{
    // Restarting an active single-shot timer pushes its timeout back, so a burst of changes gives
    // one timeout, debounceMs after the last change.
    debounce_.setSingleShot(true);
    debounce_.setInterval(debounceMs);
    connect(&debounce_, &QTimer::timeout, this, [this] {
        rescan();   // new folders are watched too
        fnd::NotificationCenter::defaultCenter().post(kPhotoLibraryChangedNotification);
    });
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, [this] { changed(); });
    connect(&watcher_, &QFileSystemWatcher::fileChanged, this, [this] { changed(); });
    // The first rescan starts watching at construction.
    rescan();
}

PhotoLibraryWatcher& PhotoLibraryWatcher::shared()
{
    // Made on the first call and parented to qApp, so an application object must exist by then.
    static PhotoLibraryWatcher* w = new PhotoLibraryWatcher(300, qApp);
    return *w;
}

void PhotoLibraryWatcher::changed() { debounce_.start(); }

void PhotoLibraryWatcher::rescan()
{
    QStringList want;
    for (const QString& root : {PhotoLibrary::picturesPath(), PhotoLibrary::videosPath()}) {
        // A root that is missing or leads to no folder is skipped; the root itself may be a link.
        if (!fnd::files::leadsToDirectory(root))
            continue;
        want << root;
        // Links are not followed and hidden folders are not entered.
        fnd::files::walk(root, [&](const QString& path, const struct stat& st) {
            if (!S_ISDIR(st.st_mode) || QFileInfo(path).fileName().startsWith(QLatin1Char('.')))
                return false;
            want << path;
            // true makes walk enter this folder, so all depths are watched.
            return true;
        });
    }
    // Folders that vanished are dropped and new ones added; watches that stay are left untouched.
    const QStringList have = watcher_.directories();
    QStringList gone, added;
    for (const QString& d : have)
        if (!want.contains(d))
            gone << d;
    for (const QString& d : want)
        if (!have.contains(d))
            added << d;
    if (!gone.isEmpty())
        watcher_.removePaths(gone);
    if (!added.isEmpty())
        watcher_.addPaths(added);
}

} // namespace lib
