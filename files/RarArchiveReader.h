#pragma once
#include "files/ArchiveEntry.h"

#include "platform/foundation/Error.h"

#include <functional>

// Reads RAR 4 and RAR 5 archives through libarchive: the headers for listing, and one
// pass over the data for extraction. Our own walk over the block headers adds what the
// library does not give: each entry's CRC or BLAKE2sp to check (the library checks neither
// for stored data, and in solid archives it blames the next entry), which RAR 5 entries
// are encrypted, whether a RAR 5 archive has its end header, and RAR 4 entries that repeat the name before them (the library would take
// them for pieces of one split file, so reading starts afresh at each of them). The walk
// takes a header only when every size it declares fits in it and in the file; the library
// is given nothing from the first header that does not, and the archive is damaged.
class RarArchiveReader {
public:
    RarArchiveReader() = delete;
    // Headers only, data skipped; sizes are the headers' unpacked sizes.
    static fnd::ErrorRef readDirectory(const QString& path, ArchiveEntries* out);

    // One pass: `visit` gets each entry and, for an entry whose data it wants, reads the
    // data with `read`: a block of the decoder's own (valid until the next call), its
    // length, 0 at the end, -1 on a failure with the error set. Returning an error from
    // `visit` stops the pass. `position` (optional) hears how far into the archive file
    // the pass is, of its size.
    using Read = std::function<qint64(const char** data, fnd::ErrorRef* err)>;
    using Visit = std::function<fnd::ErrorRef(const ArchiveEntry&, const Read&)>;
    static fnd::ErrorRef forEachEntry(const QString& path, const Visit& visit,
                                      const std::function<void(qint64 done, qint64 total)>& position = {});
};
