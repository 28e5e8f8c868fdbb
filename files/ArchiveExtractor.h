#pragma once
#include "files/ArchiveEntry.h"

#include "platform/foundation/Error.h"

#include <QStringList>
#include <functional>

// Extracts entries of a zip or RAR archive into a destination folder. Every name is
// normalised first; a name that would escape is skipped and reported, links are never
// created, and nothing is written through a link found in the destination. Each file
// is written under a temporary name and renamed into place only when complete.
class ArchiveExtractor {
public:
    using Progress = std::function<void(qint64 done, qint64 total)>;   // working thread

    ArchiveExtractor() = delete;
    // The whole archive when `selection` is empty, else the named entries and folders.
    // Returns the first failure (the rest is still extracted) or null.
    static fnd::ErrorRef extractZip(const QString& archive, const QString& destination, const QStringList& selection,
                                    const Progress& progress = {});
    static fnd::ErrorRef extractRar(const QString& archive, const QString& destination, const QStringList& selection,
                                    const Progress& progress = {});
};
