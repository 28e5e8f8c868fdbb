#pragma once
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

// Creates the container's folders (with their modes) when missing.
void ensureContainer();

} // namespace fnd
