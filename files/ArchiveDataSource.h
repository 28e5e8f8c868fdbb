#pragma once
#include "files/ArchiveEntry.h"
#include "files/ArchiveErrors.h"
#include "files/FileItem.h"

#include "platform/foundation/Error.h"
#include "platform/foundation/Job.h"

#include <QString>
#include <QStringList>
#include <QVariantList>

#include <functional>
#include <memory>

class ZipArchiveWriter;

// One zip or RAR archive in Documents, seen as folders of entries: lists one level,
// extracts entries into a folder beside the archive (named as the archive without its
// extension), creates zip archives from items and appends files to a zip archive.
// Archive records have the keys "name", "isdir" and "size" (FileRecord.h): "size" is a
// zip entry's compressed size, a RAR entry's unpacked size, a folder's item count.
// Every operation works on the shared pool as a job and completes on the main queue; it
// is started from the main thread. The job is returned for progress and cancelling; it
// lives until its completion ran, so the caller need not keep it (nor this object).
// Errors: ArchiveErrors.h.
class ArchiveDataSource {
public:
    using ListCompletion = std::function<void(const QVariantList& records, fnd::ErrorRef error)>;
    using Done = std::function<void(fnd::ErrorRef error)>;
    using ExtractCompletion = std::function<void(const QString& folder, fnd::ErrorRef error)>;
    using CreateCompletion = std::function<void(const QString& fileName, fnd::ErrorRef error)>;

    // `root` is the archive's path; `local` the folder inside it ("" for the top, "docs/2016").
    static std::unique_ptr<ArchiveDataSource> initWithRoot_atLocal(const QString& root, const QString& local);
    std::unique_ptr<ArchiveDataSource> duplicateDataSource() const;

    const QString& root() const { return root_; }
    void setRoot(const QString& root) { root_ = root; }
    const QString& currPath() const { return currPath_; }
    void setCurrPath(const QString& path) { currPath_ = path; }
    // Where extraction writes: root() without its extension (Documents/photos.zip ->
    // Documents/photos).
    QString destination() const;

    // Lists one level: folders and files in the order the archive first names them. A
    // component is a folder when some entry continues past it with "/" or the entry
    // itself ends with "/". A damaged archive gives no records and the damaged-archive
    // error, whose description names the cause.
    std::shared_ptr<fnd::Job> doNavigateToPath_complete(const QString& path, ListCompletion complete);
    // Extracts the named entries and folders ("docs" takes docs/..., not docs2.txt), or
    // everything for an empty selection, into destination(); completes with that folder
    // and the first failure (the rest is extracted) or none. Cancelling leaves nothing
    // under a final name that was not complete.
    std::shared_ptr<fnd::Job> extractFiles(const QStringList& selection, ExtractCompletion complete);
    std::shared_ptr<fnd::Job> doExtractFiles_complete(const QStringList& selection, Done complete);
    // Creates a zip archive in root()'s folder under the first free name for root()'s
    // file name; completes with the file name. On failure or cancel no archive is left.
    std::shared_ptr<fnd::Job> doCreateZipFiles_complete(const QList<FileItem>& items, CreateCompletion complete);
    // Appends files and folders (full local paths) to the zip archive at root(). Works
    // on a copy beside the archive (with its owner and mode) that replaces it only when
    // complete, so a failure or a cancel leaves the archive as it was. One append at a
    // time: another one under way fails this one with kArchiveBusy. An archive its user
    // may not write or marked read-only (kArchiveReadOnly), or with other hard links that
    // would keep the old one (kArchiveHardLinked), is refused.
    std::shared_ptr<fnd::Job> doAppendFiles_complete(const QStringList& paths, Done complete);
    // Adds the files below `path` as "<parent>/<relative path>" (the names in `files`
    // are the folder's entries; empty means all of them).
    static void zipContentsOfPath_withParent_withFiles_withZipFile(const QString& path, const QString& parent,
                                                                   const QStringList& files, ZipArchiveWriter& zipFile);

    // The records of one level of an archive's entries (any thread).
    static QVariantList recordsAt(const ArchiveEntries& entries, const QString& path);

private:
    ArchiveDataSource() = default;

    QString root_;
    QString currPath_;
};
