#pragma once
#include "files/ArchiveEntry.h"

#include "platform/foundation/Error.h"

// Reads zip archives: the central directory (Zip64 sizes and offsets included) and the
// local header in front of each entry's data. Data is inflated by the caller (zlib).
class ZipArchiveReader {
public:
    ZipArchiveReader() = delete;
    // Fills `out` in the archive's order; an archive that cannot be opened or whose
    // directory cannot be read gives the damaged-archive error and no entries.
    // `directoryStart` (optional) gets where the central directory begins.
    static fnd::ErrorRef readDirectory(const QString& path, ArchiveEntries* out, qint64* directoryStart = nullptr);
    // Where an entry's data begins, read from its local header through `fd`.
    static fnd::ErrorRef dataStart(int fd, const ArchiveEntry& entry, qint64* start);
    // Entries whose stored bytes overlap another's (several directory records pointing
    // at one local entry, or data running into the next entry) make the archive damaged.
    static fnd::ErrorRef checkNoOverlap(const ArchiveEntries& entries, qint64 directoryStart);
};
