#pragma once
#include "platform/foundation/Error.h"
#include "platform/foundation/Job.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <sys/types.h>

// Writes zip archives through minizip: deflate level 9, UTF-8 names, Zip64 extensions.
// Entries are cut into chunks deflated on the shared pool (each chunk primed with the
// 32 KiB before it, so the entry is one ordinary deflate stream) and written in order,
// so memory stays bounded whatever the size of the files. The directory of an archive
// with 65,535 entries or more gets the Zip64 end records.
class ZipArchiveWriter {
public:
    ~ZipArchiveWriter();   // a writer not finished leaves its file for the caller to remove

    // A new archive at `path` (the file may exist empty: it is replaced), or, with
    // `append`, new entries after those already in it. Errors name the archive as
    // `shownName` (the path when empty): the path may be a scratch file's.
    static std::unique_ptr<ZipArchiveWriter> open(const QString& path, bool append, fnd::ErrorRef* err,
                                                  const QString& shownName = {});

    // Leaves out this file wherever a folder walk meets it (the archive itself).
    void skipFile(dev_t dev, ino_t ino);

    // One entry with the bytes of a regular file (opened now, read through that opening);
    // a missing or unreadable file, or one that is a link or not a file, fails the archive.
    void addFile(const QString& entryName, const QString& path);
    // Every file below `folder`, named prefix/relative path, in directory order; folders
    // get no entries; links and special files are left out (never followed), the folder
    // itself may be one. A folder on the way that cannot be read fails the archive.
    void addFolderContents(const QString& folder, const QString& prefix);
    // One entry whose bytes `produce` gives (on a worker thread).
    void addData(const QString& entryName, std::function<QByteArray()> produce);

    // Bytes read so far and bytes planned (working thread).
    void setProgress(std::function<void(qint64 done, qint64 total)> progress);
    // Once cancelled, nothing more is compressed and finish() fails with the cancel.
    void setCancelToken(const fnd::CancelToken& token);

    // Writes what is left, the directory, and closes (on the calling thread, which
    // also compresses chunks the pool has not reached). The first failure wins.
    fnd::ErrorRef finish();

    // After closing: adds the Zip64 end records when the directory holds 65,535 entries
    // or more and they are missing.
    static fnd::ErrorRef ensureZip64EndRecords(const QString& path);

private:
    void addContentsAt(int dirFd, const QString& prefix);
    struct Impl;
    explicit ZipArchiveWriter(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d;
};
