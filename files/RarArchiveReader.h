#pragma once
#include "files/ArchiveEntry.h"

#include "platform/foundation/Error.h"

#include <functional>

struct archive;
struct archive_entry;

// Reads RAR 4 and RAR 5 archives through libarchive: the headers for listing, and one
// pass over the data for extraction.
class RarArchiveReader {
public:
    RarArchiveReader() = delete;
    // Headers only, data skipped; sizes are the headers' unpacked sizes.
    static fnd::ErrorRef readDirectory(const QString& path, ArchiveEntries* out);

    // One pass: `visit` gets each entry and, for an entry whose data it wants, reads the
    // data with `read`: a block of the decoder's own (valid until the next call), its
    // length, 0 at the end, -1 on a failure with the error set. Returning an error from
    // `visit` stops the pass.
    using Read = std::function<qint64(const char** data, fnd::ErrorRef* err)>;
    static fnd::ErrorRef forEachEntry(const QString& path,
                                      const std::function<fnd::ErrorRef(const ArchiveEntry&, const Read&)>& visit);
};
