#pragma once
#include "platform/foundation/Error.h"

#include <QString>
#include <QStringList>

#include <memory>

// The program's own folders. Everything is looked up afresh on each call, so a test
// can point REELBOX_HOME elsewhere between cases.
namespace fnd {

class Job;

QString homePath();          // $REELBOX_HOME, else $XDG_DATA_HOME/reelbox (~/.local/share/reelbox)
QString documentsPath();     // home/Documents, the user's file space
QString cachesPath();        // home/Library/Caches
QString preferencesPath();   // home/Library/Preferences
QString keychainPath();      // home/Library/Keychain (0700)
QString tmpPath();           // home/tmp (0700)

// Null when `path` lies outside Documents or Documents can be reached; else the error that
// says in words that it cannot be (a link whose disk is not connected, or whose folder was
// moved, or a folder its user may not open), where the file layer would give a bare path,
// a misleading cause or an empty listing. It looks at
// the disk, so it runs with the file work, off the GUI thread.
ErrorRef documentsUnreachable(const QString& path);

// Creates the container's folders (with their modes) when missing.
void ensureContainer();

// A claim on the container's working folders (the caches and temporary folders the screens
// work in), held while the handle lives; null when another running process holds it (or it
// cannot be made). Only its holder may empty those folders.
std::shared_ptr<void> claimWorkingFolders();

// Takes each folder out of use at once, with one rename to a hidden name beside it, so that
// nothing made there from then on (the folder is made anew on its next use) is touched; a
// job on the work pool then removes what it held, links removed and never followed. What
// such a removal left in the same parents (a kill in the middle) goes with it. A missing
// folder is skipped; one that cannot be renamed is left as it is. Only under this
// process's claim on the working folders (taken for the while when it holds none): while
// another program holds them, nothing is touched. Returns the started job, null when no
// folder is given or nothing may be touched.
std::shared_ptr<Job> discardFolders(const QStringList& folders);

} // namespace fnd
