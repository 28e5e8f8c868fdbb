#pragma once
#include "platform/foundation/Error.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <sys/stat.h>

// File operations that never overwrite and never follow symbolic links while walking.
// Each returns null on success or the error that stopped it; a failed copy leaves no
// partial file under the destination name.
namespace fnd {
class CancelToken;
}

namespace fnd::files {

bool exists(const QString& path);            // anything at path, links not followed
bool isDirectory(const QString& path);       // a real folder (a link to one is not)
// A folder to work in: a folder, or a link that leads to one (as Documents may be). An item
// to work on is taken as it is instead: a link is the item, never what it leads to.
bool leadsToDirectory(const QString& path);
bool isSymlink(const QString& path);
bool lstatPath(const QString& path, struct stat* st);

// With intermediates, a folder already there (or a link to one) is fine, on the way or at the end.
ErrorRef createDirectory(const QString& path, bool withIntermediates);

// Copies one regular file; dst must not exist. The bytes go into a scratch file beside
// dst, which takes dst's name only when whole (copyItem and moveItem across file systems
// copy through here). Pipes, sockets and devices are refused without being opened.
ErrorRef copyFile(const QString& src, const QString& dst);
// Copies a file, a link (as a link) or a whole folder tree; dst must not exist.
// Copying a folder into its own subtree is refused. Pipes, sockets and devices inside a
// folder are skipped; one given as src is refused. A folder is built under a hidden
// scratch name and takes dst's name only when whole; inside it, an entry that the disk
// takes for one copied before it (names that differ only in case, on a disk that ignores
// case) is copied under the next numbered name ("IMG_1 (1).jpg"). A failure below the top
// says where in the error's `inside`. With a token, stops with ECANCELED once it is
// cancelled, leaving nothing under dst.
ErrorRef copyItem(const QString& src, const QString& dst);
ErrorRef copyItem(const QString& src, const QString& dst, const CancelToken& token);
// Renames without replacing; across file systems falls back to copy (each file appearing
// only when whole, a folder only when whole), then remove; with a token, a move stopped
// while it copies keeps src and leaves nothing under dst.
ErrorRef moveItem(const QString& src, const QString& dst);
ErrorRef moveItem(const QString& src, const QString& dst, const CancelToken& token);
// Whether the disk that holds `path` (or would, for one not made yet: its nearest folder)
// takes names that differ only in case for one name (exFAT, FAT): judged by a scratch file
// of ours, made there and removed. Where none can be made (a disk mounted read-only, a
// folder its user may not write), false with the reason in *err.
bool ignoresCase(const QString& path, ErrorRef* err);
// copyFile and moveItem for one regular file, stopping with ECANCELED once the token is
// cancelled: nothing is left under dst and a move keeps src.
ErrorRef copyFile(const QString& src, const QString& dst, const CancelToken& token);
ErrorRef moveFile(const QString& src, const QString& dst, const CancelToken& token);

// A folder held open (O_PATH) since it was looked at: what is made in it through here lands
// in that very folder, whatever its path leads to meanwhile (a link turned elsewhere, the
// folder renamed or swapped for a link). Links on the way are followed once, at the open.
class HeldFolder {
public:
    HeldFolder() = default;
    ~HeldFolder();
    HeldFolder(HeldFolder&& o) noexcept;
    HeldFolder& operator=(HeldFolder&& o) noexcept;
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;

    // Null, or why `path` cannot be held (the error names the path).
    static ErrorRef open(const QString& path, HeldFolder* held);
    int fd() const { return fd_; }
    // The path it was opened by.
    const QString& path() const { return path_; }
    // Where the folder is now, links resolved; empty once it was removed.
    QString whereNow() const;
    // Whether path() still leads to this very folder.
    bool stillAtPath() const;

private:
    int fd_ = -1;
    QString path_;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
};

// moveFile into the held folder under `name`. `placed`, when given, hears the path once the
// file is whole under its name and before the source goes (a copy is still to be synced).
ErrorRef moveFileInto(const QString& src, const HeldFolder& folder, const QString& name, const CancelToken& token,
                      const std::function<void(const QString& placed)>& placed = nullptr);
// Renames only when dst is free: renameat2 RENAME_NOREPLACE; where the file system lacks
// it, link+unlink; where it has no hard links either (exFAT, FAT), a look and a rename
// under a lock on dst's folder.
ErrorRef renameNoReplace(const QString& src, const QString& dst);
// The same relative to open folders (AT_FDCWD for paths); 0 or the errno.
int renameAtNoReplace(int fromDir, const QByteArray& from, int toDir, const QByteArray& to);
// Removes a file, a link or a folder with everything below it; links are removed, not followed.
// Once `stop` says so, a folder's removal ends early with ECANCELED, leaving what it had not
// reached yet.
ErrorRef removeItem(const QString& path, const std::function<bool()>& stop = {});
// Creates an empty file that must not exist yet (O_EXCL); returns its open descriptor
// through fd (closed by the caller) or -1 when fd is null.
ErrorRef createExclusive(const QString& path, int* fd = nullptr, mode_t mode = 0644);
// Writes a whole file of the program's own (settings, stores) through a temporary file
// and an atomic rename; this is the one place that replaces an existing file.
ErrorRef writeFileReplacing(const QString& path, const QByteArray& data, mode_t mode = 0644);

// Walks the tree below root (root itself excluded) in pre-order without following links.
// The callback gets the full path and its lstat; returning false skips a folder's contents.
void walk(const QString& root, const std::function<bool(const QString& path, const struct stat& st)>& visit);

// One entry met by walkAt: its path, its lstat, and the open folder that holds it with its
// name there, to open it relative to that folder.
struct WalkItem {
    const QString& path;
    const struct stat& st;
    int folderFd;
    const QByteArray& name;
};
// A walk below the open folder `rootFd` (taken over and closed) whose path is `root`, made
// relative to each folder's descriptor and never through a link, so a folder swapped for a
// link while it runs is not entered. In each folder, by name, its other entries come first,
// then each sub-folder followed by its contents; `visit` returning false skips a folder's
// contents, and the walk ends early once `stop` says so. Any depth is walked in time and
// memory that follow the tree, holding a few descriptors. Returns 0, or the errno of the
// first folder that could not be read for another reason than being gone or swapped (no
// permission to list it, or to look at its entries as in a folder that may be read but not
// entered; no descriptor left; moved while it was walked), which ends the walk; *failed is
// its path below root ("" for root itself). With skipUnreadable such a folder below root is
// passed over as if empty (its entries that cannot be looked at, as if absent) and the walk
// goes on; only a tree moved while it is walked still ends it.
int walkAt(int rootFd, const QString& root, const std::function<bool(const WalkItem&)>& visit,
           const std::function<bool()>& stop = {}, QString* failed = nullptr, bool skipUnreadable = false);

// Total of the lstat sizes of every entry below a folder (sub-folder entries included),
// or the item's own size; 0 when missing.
qint64 treeSize(const QString& path);

// True when `inner` is `outer` or lies below it (after resolving both paths).
bool isWithin(const QString& inner, const QString& outer);

} // namespace fnd::files
