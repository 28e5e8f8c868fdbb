#pragma once
#include "platform/foundation/Error.h"

#include <QString>

#include <functional>
#include <memory>
#include <sys/types.h>

namespace fnd {
class CancelToken;
}

// The disk room of the downloads of this run. Each download works in a folder of its own
// under the caches folder (on the file system of Documents), held while its manager lives.
// A download of known size claims room for its whole file before its first range, beside
// what the other live claims on that disk still have to write. Short of room, the working
// folders no manager holds (left by an earlier run, or by a dropped download) go, oldest
// first and only as many as needed; when even all of them would not make room, none goes.
// Of a segment list stopped while it was placed only the segments go: the marks that tell
// its retry which segments in the folder are its own stay, and the retry fetches the rest.
// Any thread: claims and removals are decided one at a time by their callers' queue.
class DownloadRoom {
public:
    // What a download of known size still needs. Its data file is sparse, so the free space
    // of the moment still counts the part it has yet to write as free: what it needs is its
    // size less what the file already takes on the disk.
    struct Claim {
        QString work, data;
        qint64 bytes = 0;
        dev_t device = 0;
        qint64 stillToWrite() const;
    };

    // The folder that holds every download's working folder.
    static QString downloadsRoot();

    // Bytes free for a new file on the file system of folder, or -1 when it cannot tell.
    // Tests give a disk of their own; null restores the real reading.
    using FreeSpaceReading = std::function<qint64(const QString& folder)>;
    static void setFreeSpaceReading(FreeSpaceReading reading);
    static qint64 freeBytes(const QString& folder);
    // What a file or tree takes on its disk.
    static qint64 allocated(const QString& path);

    // The working folder of a download whose joined file is `destination` (empty for none).
    static QString workFolderOf(const QString& destination);
    // That folder held (+1) or let go (-1) by a manager; a held folder is never removed to
    // make room.
    static void hold(const QString& destination, int delta);

    // Takes room for `claim` (kept while the caller keeps it) beside the other live claims,
    // removing unheld working folders when the disk is short; an ENOSPC error that says how
    // much could be made free when it stays short.
    static fnd::ErrorRef claim(const std::shared_ptr<Claim>& claim, const QString& fileName);
    // Takes a working folder under downloadsRoot() away at once (one rename to `as`, a
    // free name under downloadsRoot() too), then, once `taken` has run, removes what it
    // held; false, with nothing done, for a folder anywhere else or a name that is taken.
    static bool removeWorkingFolder(const QString& work, const QString& as,
                                    const std::function<void()>& taken = nullptr);
    // Removes the oldest working folder nobody holds; false when none is left.
    static bool removeOldestLeftover();
    // Null when `bytes` leaving the working folder `work` fit into `folder`; an ENOSPC error
    // when that lies on another file system without room for the copy.
    static fnd::ErrorRef roomToPlace(const QString& work, const QString& folder, qint64 bytes, const QString& what);

    // Room kept on one disk for a copy into it, given back when this goes.
    class KeptRoom;
    // roomToPlace for a copy about to start: on another file system the bytes are kept from
    // what every other copy onto that disk may take, until `kept` goes, so two copies never
    // count the same free space. Only a copy onto the same disk is waited for, and only
    // while its room is what is short; nothing is kept for a rename on one disk. ECANCELED
    // once the token is cancelled. Blocking (a stalled disk holds the caller, no one else).
    static fnd::ErrorRef keepRoomToPlace(const QString& work, const QString& folder, qint64 bytes,
                                         const QString& what, const fnd::CancelToken& token,
                                         std::shared_ptr<KeptRoom>* kept);

    // a + b, held at the largest value instead of overflowing.
    static qint64 saturatingAdd(qint64 a, qint64 b);
};
