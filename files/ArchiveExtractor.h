#pragma once
#include "files/ArchiveEntry.h"

#include "platform/foundation/Error.h"
#include "platform/foundation/Job.h"

#include <QStringList>

// Extracts entries of a zip or RAR archive into a destination folder. Every name is
// normalised first; names that would escape, links and nameless entries are skipped and
// reported; nothing is written through a link found in the destination. Each file is
// written unnamed (or under a scratch name) and gets its final name only when every byte
// is there and its size and CRC match the archive's, so a failure or a cancel leaves
// nothing under a final name. Work fans out on the shared pool.
class ArchiveExtractor {
public:
    ArchiveExtractor() = delete;
    // The whole archive when `selection` is empty, else the named entries and folders;
    // a selection naming nothing in the archive extracts nothing. Reports progress and
    // sees cancels through `ctx`. Returns the first failure (the rest is still
    // extracted, except after damage in a RAR archive's data) with the skipped entries
    // named in its description, or null.
    static fnd::ErrorRef extract(const QString& archive, const QString& destination, const QStringList& selection,
                                 fnd::JobContext& ctx);
    static fnd::ErrorRef extractZip(const QString& archive, const QString& destination, const QStringList& selection,
                                    fnd::JobContext& ctx);
    static fnd::ErrorRef extractRar(const QString& archive, const QString& destination, const QStringList& selection,
                                    fnd::JobContext& ctx);
};
