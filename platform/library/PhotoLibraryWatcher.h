#pragma once
#include <QFileSystemWatcher>
#include <QObject>
#include <QTimer>

// Watches the photo library's roots and their folders, and posts
// kPhotoLibraryChangedNotification once on the main queue after a burst of changes has
// settled (debounced), so a copy of many files is one reload. Main thread.
namespace lib {

class PhotoLibraryWatcher : public QObject {
    Q_OBJECT
public:
    explicit PhotoLibraryWatcher(int debounceMs = 300, QObject* parent = nullptr);
    // The one watcher of the run, started on first use.
    static PhotoLibraryWatcher& shared();
    // Re-reads the folders to watch (after a root changes).
    void rescan();

private:
    void changed();
    QFileSystemWatcher watcher_;
    QTimer debounce_;
};

} // namespace lib
