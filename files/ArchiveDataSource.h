#pragma once
#include "files/FileItem.h"

#include "platform/foundation/Error.h"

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
class ArchiveDataSource {
public:
    // Errors of this store: domain "Error files".
    static inline const QString kErrorDomain = QStringLiteral("Error files");
    enum ErrorCode {
        kDamagedArchive = 1000,      // cannot be opened or read; data or CRC failure
        kUnsafeEntry = 1001,         // entries whose names leave the folder were skipped
        kEncryptedEntry = 1002,      // an entry needs a password
        kLinkInDestination = 1003,   // a folder on the way is a link: nothing written through it
        kNameTakenByFolder = 1004,   // a file's name is taken by a folder in the destination
        kSourceChanged = 1005,       // a file shrank while it was being added
        kNotAnArchive = 1006,        // neither zip nor RAR by its name
    };
    static fnd::ErrorRef makeArchiveError(int code, const QString& description);
    // What a failed listing gives: "Error files", code 1000, no further text.
    static fnd::ErrorRef listingError();

    using ListCompletion = std::function<void(const QVariantList& records, fnd::ErrorRef error)>;
    using Done = std::function<void(fnd::ErrorRef error)>;
    using CreateCompletion = std::function<void(const QString& fileName, fnd::ErrorRef error)>;
    using Progress = std::function<void(qint64 done, qint64 total)>;   // working thread; total -1 when unknown

    // `root` is the archive's path; `local` the folder inside it ("" for the top, "docs/2016").
    static std::unique_ptr<ArchiveDataSource> initWithRoot_atLocal(const QString& root, const QString& local);
    std::unique_ptr<ArchiveDataSource> duplicateDataSource() const;

    const QString& root() const { return root_; }
    void setRoot(const QString& root) { root_ = root; }
    const QString& currPath() const { return currPath_; }
    void setCurrPath(const QString& path) { currPath_ = path; }
    void setProgress(Progress progress) { progress_ = std::move(progress); }

    // Lists one level: folders and files in the order the archive first names them. A
    // component is a folder when some entry continues past it with "/" or the entry
    // itself ends with "/". Runs on the calling thread; completes before returning.
    void doNavigateToPath_complete(const QString& path, const ListCompletion& complete);
    // Extracts the named entries and folders ("docs" takes docs/..., not docs2.txt), or
    // everything for an empty selection. Runs on the calling thread; completes before
    // returning, with the first failure (the rest is extracted) or none.
    void doExtractFiles_complete(const QStringList& selection, const Done& complete);
    // Creates a zip archive in root()'s folder under the first free name for root()'s
    // file name. Works on the global queue; completes on the main thread with the file
    // name. On failure no archive is left.
    void doCreateZipFiles_complete(const QList<FileItem>& items, CreateCompletion complete);
    // Appends files and folders (full local paths) to the zip archive at root(). Works
    // on a copy beside the archive that replaces it only when complete, so a failure
    // leaves the archive as it was. Runs on the calling thread; completes before returning.
    void doAppendFiles_complete(const QStringList& paths, const Done& complete);
    // Adds the files below `path` as "<parent>/<relative path>" (the names in `files`
    // are the folder's entries; empty means all of them).
    static void zipContentsOfPath_withParent_withFiles_withZipFile(const QString& path, const QString& parent,
                                                                   const QStringList& files, ZipArchiveWriter& zipFile);

private:
    ArchiveDataSource() = default;
    static fnd::ErrorRef addItem(const FileItem& item, ZipArchiveWriter& zip);

    QString root_;
    QString currPath_;
    Progress progress_;
};
