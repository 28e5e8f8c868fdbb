#pragma once
#include "platform/foundation/Error.h"

#include <QString>

// The program's own folders. Everything is looked up afresh on each call, so a test
// can point REELBOX_HOME elsewhere between cases.
namespace fnd {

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

} // namespace fnd
