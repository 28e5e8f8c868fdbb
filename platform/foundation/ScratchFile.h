#pragma once
#include "platform/foundation/Error.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace fnd {

// A file being written that must never be seen under its final name until it is whole:
// a hidden ".rbx-<unique>.part[.ext]" beside its target (same folder, so publishing is one
// rename), created exclusively and held with a lock while this object lives. Every listing
// hides these names; ones left by a crash (no longer held) are removed at start.
class ScratchFile {
public:
    // A scratch file in `folder`; `extension` (without the dot) is kept at the end so that
    // writers that pick their format by name see it. A failure names `shownAs` (what the
    // file is made for), or the folder: the hidden name means nothing to the user.
    static std::unique_ptr<ScratchFile> create(const QString& folder, const QString& extension, ErrorRef* err,
                                               const QString& shownAs = {});
    // A scratch file beside `target`, with the target's extension.
    static std::unique_ptr<ScratchFile> createFor(const QString& target, ErrorRef* err);
    // A scratch file in `folder` with no name at all where the file system allows it
    // (it vanishes with the process, however that ends), else a named one as create()
    // makes. Written through fd(); path() stays empty until it is published.
    static std::unique_ptr<ScratchFile> createUnnamed(const QString& folder, const QString& extension, ErrorRef* err,
                                                      const QString& shownAs = {});
    ~ScratchFile();   // removes the file unless it was published
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    const QString& path() const { return path_; }
    // A path that opens this very file, for writers that open by name: path(), or for an
    // unnamed file its descriptor's entry in /proc.
    QString openPath() const;
    const QString& folder() const { return folder_; }   // where it lies and is published
    int fd() const { return fd_; }   // open for writing
    // Publishes under `finalPath` (in the scratch file's folder) without replacing
    // anything; fails with EEXIST when the name is taken.
    ErrorRef publish(const QString& finalPath);
    // Publishes under `finalPath`, replacing what is there (the whole file at once).
    ErrorRef publishReplacing(const QString& finalPath);
    bool isPublished() const { return published_; }

    static bool isScratchName(const QString& fileName);
    // A fresh scratch name (no extension), for a scratch folder: one a copy builds a folder
    // under, held with a lock on its open descriptor while it is built, which every listing
    // hides and the start removes with what it holds once no process holds it.
    static QString newName();
    // A name from outside (a download, an upload, an archive entry) as one never taken for
    // a scratch file, which every listing would hide and the start would sweep away: such a
    // name gets a "_" in front, still within 255 bytes. Others stay as they are.
    static QString unlikeScratch(const QString& fileName);
    // Removes scratch files and scratch folders (with what they hold) under the roots that
    // no running process holds. Returns how many were removed.
    static int removeStale(const QStringList& roots);

private:
    ScratchFile(QString folder, QString path, int fd) : folder_(std::move(folder)), path_(std::move(path)), fd_(fd) {}
    QString folder_;
    QString path_;
    int fd_ = -1;
    bool published_ = false;
};

} // namespace fnd
