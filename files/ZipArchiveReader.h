#pragma once
#include "files/ArchiveEntry.h"

#include "platform/foundation/Error.h"

// Walks a zip archive's central directory (minizip).
class ZipArchiveReader {
public:
    ZipArchiveReader() = delete;
    // Fills `out` in the archive's order; an archive that cannot be opened or whose
    // directory cannot be read gives an error and no entries.
    static fnd::ErrorRef readDirectory(const QString& path, ArchiveEntries* out);
};
