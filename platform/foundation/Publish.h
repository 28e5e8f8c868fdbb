#pragma once
#include "platform/foundation/Error.h"
#include "platform/foundation/NameLength.h"

#include <QString>

#include <functional>
#include <memory>

// Putting what the program made into the user's folders (Documents and the folders in it)
// under a name nothing has: never replacing, and whether the folder lies on the disk the
// file was made on or on another one (Documents may be a link to another disk).
namespace fnd {

class CancelToken;
class Job;
class ScratchFile;
namespace files {
class HeldFolder;
}

// The names a new file may take in a folder, tried in turn: names(0) is the wanted name,
// names(1), names(2), ... the ones after it. An empty name ends the list.
using NameList = std::function<QString(int n)>;

// "clip.mp4", then "clip-1.mp4", "clip-2.mp4", ...: the number goes before the last "."
// (".x" goes on as "-1.x"). A name without a "." is numbered at its end, or, when
// `numberBare` is false, is the only name on the list. Every name is cut to kMaxNameBytes
// as fitName cuts it.
NameList dashNumbered(const QString& name, bool numberBare = true);
// The name alone: a taken name fails with EEXIST.
NameList onlyName(const QString& name);

// How many names of a list are tried at most, so that no folder keeps a search going.
constexpr int kMaxNameTries = 100000;

// The first name of the list from `from` on that nothing in `folder` has (a dangling link
// counts as there); empty when the list ends first. Nothing is reserved: write the name
// only with operations that refuse an existing destination.
QString firstFreeName(const QString& folder, const NameList& names, int from = 0);
// Null when some name of the list is free in `folder` (`free` gets it); else the EEXIST
// error with which writeUnderFreeName gives up, or the one of a folder in a Documents that
// cannot be reached (documentsUnreachable), so a caller can refuse before making a file
// that could not be placed.
ErrorRef findFreeName(const QString& folder, const NameList& names, QString* free = nullptr);

// Writes under the first free name of the list with `write`, which must refuse an existing
// destination (EEXIST): a name taken between the look and the write moves on to the names
// after it. Gives up with EEXIST when the list ends, or after kMaxNameTries names; a folder
// in a Documents that cannot be reached is refused with its words before anything is
// written. `written` gets the full path on success.
ErrorRef writeUnderFreeName(const QString& folder, const NameList& names,
                            const std::function<ErrorRef(const QString& path)>& write, QString* written = nullptr);

// Moves the made file `src` into `folder` under the first free name of the list: one
// rename on one file system; across file systems a copy (stopped by the token) that takes
// its name only when whole, then the source goes. On a failure or a cancel the source
// stays where it was and nothing is left in the folder. Any thread; a copy takes time, so
// the main thread uses startPublishing.
ErrorRef publishFile(const QString& src, const QString& folder, const NameList& names, const CancelToken& token,
                     QString* published = nullptr);

// publishFile into a folder held open since it was checked: the file lands in that very
// folder, whatever its path leads to meanwhile. `placed`, when given, hears the path once the
// file is whole under its name and before the source goes.
ErrorRef publishFileInto(const QString& src, const files::HeldFolder& folder, const NameList& names,
                         const CancelToken& token, QString* published = nullptr,
                         const std::function<void(const QString& placed)>& placed = nullptr);

// Gives a whole scratch file, made in the folder it is meant for, the first free name of
// the list there (a rename in its own folder, so quick on any thread).
ErrorRef publishScratch(ScratchFile& file, const NameList& names, QString* published = nullptr);

// publishFile as a job on the work pool: started; its result is the published path
// (QString). Cancelled (the application's end among others), the source stays.
std::shared_ptr<Job> startPublishing(const QString& src, const QString& folder, NameList names);

} // namespace fnd
