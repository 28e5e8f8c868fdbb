#include "files/ArchiveDataSource.h"

#include "files/ArchiveEntryName.h"
#include "files/ArchiveExtractor.h"
#include "files/FileRecord.h"
#include "files/RarArchiveReader.h"
#include "files/ZipArchiveReader.h"
#include "files/ZipArchiveWriter.h"

#include "shell/FileUtils.h"
#include "shell/NSString.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/FileOps.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Publish.h"
#include "platform/foundation/SafeName.h"
#include "platform/foundation/ScratchFile.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

fnd::ErrorRef notAnArchive(const QString& root)
{
    return ArchiveErrors::make(ArchiveErrors::kNotAnArchive, QStringLiteral("%1 is not a zip or RAR archive").arg(root));
}

// What a job's end says: its error, or the cancel.
fnd::ErrorRef endError(const fnd::Job& job)
{
    return job.state() == fnd::Job::State::Cancelled ? ArchiveErrors::cancelled() : job.error();
}

// Every archive job works on `archive` in its folder, which may lie in a Documents that
// cannot be reached: that is said before anything else is tried.
std::shared_ptr<fnd::Job> startJob(const QString& unit, const QString& archive, fnd::Job::Work work,
                                   fnd::Job::EndObserver end)
{
    auto job = fnd::Job::create(unit, [archive, work = std::move(work)](fnd::JobContext& ctx) -> fnd::ErrorRef {
        if (fnd::ErrorRef e = fnd::documentsUnreachable(archive))
            return e;
        return work(ctx);
    });
    job->onEnd(nullptr, std::move(end));
    job->start();
    return job;
}

qint64 sizeOf(const QString& path)
{
    struct stat st;
    return fnd::files::lstatPath(path, &st) && S_ISREG(st.st_mode) ? qint64(st.st_size) : 0;
}

// What failed, as messages about creating and appending say it before the cause.
QString notMade(const QString& archive) { return QStringLiteral("“%1” could not be made").arg(archive); }
QString nothingAdded(const QString& archive) { return QStringLiteral("Nothing was added to “%1”").arg(archive); }

// The archive being added to, open and locked for the whole append, so that a second
// append (of this program or another copy of it) is told so instead of both working on a
// copy of the old archive and the last one dropping the other's entries.
struct LockedArchive {
    int fd = -1;
    struct stat st {};
    ~LockedArchive()
    {
        if (fd >= 0)
            ::close(fd);   // lets the lock go
    }
    // Whether `path` still names the archive that was locked.
    bool isAt(const QString& path) const
    {
        struct stat now;
        return ::stat(QFile::encodeName(path).constData(), &now) == 0 && now.st_dev == st.st_dev
               && now.st_ino == st.st_ino;
    }
};

fnd::ErrorRef lockForAppend(const QString& archive, const QString& shown, LockedArchive* locked)
{
    const fnd::ErrorRef busy = ArchiveErrors::make(
        ArchiveErrors::kArchiveBusy,
        QStringLiteral("“%1” is being added to by another operation: nothing was added; add the files again once "
                       "it has finished")
            .arg(shown));
    for (int attempt = 0; attempt < 8; ++attempt) {
        // Never waiting on a pipe swapped in under the archive's name.
        const int fd = ::open(QFile::encodeName(archive).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            return fnd::posixError(errno, shown);
        locked->fd = fd;
        if (::fstat(fd, &locked->st) != 0)
            return fnd::posixError(errno, shown);
        if (!S_ISREG(locked->st.st_mode))
            return ArchiveErrors::damaged(QStringLiteral("“%1” is not a file").arg(shown));
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
            return errno == EWOULDBLOCK ? busy : fnd::posixError(errno, shown);
        // The append that held the lock may have put its new archive in the old one's place.
        if (locked->isAt(archive)) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            return nullptr;
        }
        ::close(fd);
        locked->fd = -1;
    }
    return busy;
}

// Whether the archive may be changed: its user may write it (a disk mounted read-only
// says no too), it is not marked read-only (root may write anything, and is refused the
// same), and it has no other names that would keep the old archive when the new one takes
// its place.
fnd::ErrorRef mayChange(const QString& archive, const QString& shown, const struct stat& st)
{
    if ((st.st_mode & 0222) == 0 || ::faccessat(AT_FDCWD, QFile::encodeName(archive).constData(), W_OK, AT_EACCESS) != 0) {
        if (errno == EROFS)
            return fnd::inWords(fnd::posixError(EROFS, shown), nothingAdded(shown));
        return ArchiveErrors::make(ArchiveErrors::kArchiveReadOnly,
                                   QStringLiteral("“%1” is read-only: nothing was added to it").arg(shown));
    }
    if (st.st_nlink > 1)
        return ArchiveErrors::make(ArchiveErrors::kArchiveHardLinked,
                                   QStringLiteral("“%1” has other names on the disk (hard links), which would keep the "
                                                  "old archive: nothing was added to it")
                                       .arg(shown));
    return nullptr;
}

// Copies the locked archive into the scratch file (open for writing as `out`) that stands
// in for it while appending, with its owner and mode from the start, so the copy is never
// readable by more users than the archive.
fnd::ErrorRef copyInto(const LockedArchive& archive, int out, const QString& shown, const fnd::CancelToken& token)
{
    if (::fchown(out, archive.st.st_uid, archive.st.st_gid) != 0 && errno != EPERM)
        return fnd::posixError(errno, shown);
    if (::fchmod(out, archive.st.st_mode & 07777) != 0 && errno != EPERM)
        return fnd::posixError(errno, shown);
    std::vector<char> buf(1 << 20);
    for (off_t at = 0;;) {
        if (token.isCancelled())
            return ArchiveErrors::cancelled();
        const ssize_t n = ::pread(archive.fd, buf.data(), buf.size(), at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fnd::posixError(errno, shown);
        if (n == 0)
            return nullptr;
        at += n;
        for (ssize_t off = 0; off < n;) {
            const ssize_t w = ::write(out, buf.data() + off, size_t(n - off));
            if (w < 0 && errno != EINTR)
                return fnd::posixError(errno, shown);
            if (w > 0)
                off += w;
        }
    }
}

// A file or folder the user chose, as a desktop archiver takes it: a link stands for what
// it leads to. Links met inside a chosen folder are left out, so a link that leads back
// up ends there.
QString chosenTarget(const QString& path)
{
    if (!fnd::files::isSymlink(path))
        return path;
    const QString target = QFileInfo(path).canonicalFilePath();
    return target.isEmpty() ? path : target;
}

// One chosen file or folder under its own name (a folder: its contents below that name).
void addChosen(const QString& path, ZipArchiveWriter& zip)
{
    const QString name = QFileInfo(path).fileName();
    const QString target = chosenTarget(path);
    if (fnd::files::isDirectory(target))
        ArchiveDataSource::zipContentsOfPath_withParent_withFiles_withZipFile(target, name, {}, zip);
    else
        zip.addFile(name, target);
}

qint64 chosenSize(const QString& path)
{
    const QString target = chosenTarget(path);
    return fnd::files::isDirectory(target) ? fnd::files::treeSize(target) : sizeOf(target);
}

fnd::ErrorRef addItem(const FileItem& item, ZipArchiveWriter& zip)
{
    switch (item.kind) {
    case FileItem::Kind::MusicItem:
        // The song as stored: its own file, named by its title.
        if (item.song.isNull())
            return ArchiveErrors::make(ArchiveErrors::kUnreadableSource,
                                       QStringLiteral("“%1” cannot be added: the song is no longer in the library").arg(item.song.title));
        zip.addFile(lib::MusicLibrary::songFileName(item.song), item.song.filePath);
        return nullptr;
    case FileItem::Kind::PhotoAsset:
        if (item.asset.isNull())
            return ArchiveErrors::make(ArchiveErrors::kUnreadableSource,
                                       QStringLiteral("“%1” cannot be added: the item is no longer in the library")
                                           .arg(item.asset.fileName()));
        zip.addFile(item.asset.fileName(), item.asset.filePath);
        return nullptr;
    case FileItem::Kind::Record:
        break;
    }
    addChosen(item.cloudpath(), zip);
    return nullptr;
}

// Bytes the items will read (for progress).
qint64 plannedBytes(const QList<FileItem>& items)
{
    qint64 total = 0;
    for (const FileItem& item : items) {
        if (item.kind == FileItem::Kind::MusicItem)
            total += sizeOf(item.song.filePath);
        else if (item.kind == FileItem::Kind::PhotoAsset)
            total += sizeOf(item.asset.filePath);
        else
            total += chosenSize(item.cloudpath());
    }
    return total;
}

} // namespace

std::unique_ptr<ArchiveDataSource> ArchiveDataSource::initWithRoot_atLocal(const QString& root, const QString& local)
{
    std::unique_ptr<ArchiveDataSource> s(new ArchiveDataSource);
    s->root_ = root;
    s->currPath_ = local;
    return s;
}

std::unique_ptr<ArchiveDataSource> ArchiveDataSource::duplicateDataSource() const
{
    return initWithRoot_atLocal(root_, currPath_);
}

QString ArchiveDataSource::destination() const
{
    QFileInfo fi(root_);
    QString name = fi.fileName();
    int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot > 0)
        name.truncate(dot);
    return fi.path() + QLatin1Char('/') + name;
}

QVariantList ArchiveDataSource::recordsAt(const ArchiveEntries& entries, const QString& path)
{
    QString prefix;
    bool folder = false;
    if (!path.isEmpty() && !ArchiveEntryName::normalise(path, &prefix, &folder))
        return {};

    // First pass: the level in order of first appearance; then each folder's distinct
    // direct children.
    QVariantList out;
    QHash<QString, int> folderAt;            // folder name -> index in out
    QHash<QString, QSet<QString>> children;  // folder name -> direct item names
    for (const ArchiveEntry& e : entries) {
        if (!e.safe || e.path.isEmpty())
            continue;
        QString r;
        if (prefix.isEmpty())
            r = e.path;
        else if (e.path.size() > prefix.size() && e.path.startsWith(prefix) && e.path[prefix.size()] == QLatin1Char('/'))
            r = e.path.mid(prefix.size() + 1);
        else
            continue;
        QStringList parts = r.split(QLatin1Char('/'));
        const QString& first = parts.first();
        if (parts.size() > 1 || e.folderEntry) {
            if (!folderAt.contains(first)) {
                folderAt.insert(first, int(out.size()));
                out.append(QVariantMap{{FileRecord::name, first}, {FileRecord::isdir, true}, {FileRecord::size, qint64(0)}});
            }
            if (parts.size() > 1)
                children[first].insert(parts.at(1));
            continue;
        }
        out.append(QVariantMap{{FileRecord::name, first}, {FileRecord::isdir, false}, {FileRecord::size, e.listedSize}});
    }
    for (auto it = folderAt.cbegin(); it != folderAt.cend(); ++it) {
        QVariantMap rec = out[it.value()].toMap();
        rec[FileRecord::size] = qint64(children.value(it.key()).size());
        out[it.value()] = rec;
    }
    return out;
}

std::shared_ptr<fnd::Job> ArchiveDataSource::doNavigateToPath_complete(const QString& path, ListCompletion complete)
{
    const QString root = root_;
    auto records = std::make_shared<QVariantList>();
    return startJob(
        QStringLiteral("entries"), root,
        [root, path, records](fnd::JobContext&) -> fnd::ErrorRef {
            ArchiveEntries entries;
            fnd::ErrorRef err;
            if (NSString::isZip(root))
                err = ZipArchiveReader::readDirectory(root, &entries);
            else if (NSString::isRar(root))
                err = RarArchiveReader::readDirectory(root, &entries);
            else
                err = notAnArchive(root);
            if (err)
                return err;
            *records = recordsAt(entries, path);
            return nullptr;
        },
        [records, complete = std::move(complete)](const fnd::Job& job) {
            fnd::ErrorRef err = endError(job);
            complete(err ? QVariantList() : *records, err);
        });
}

std::shared_ptr<fnd::Job> ArchiveDataSource::extractFiles(const QStringList& selection, ExtractCompletion complete)
{
    const QString root = root_;
    const QString dest = destination();
    return startJob(
        QStringLiteral("bytes"), root,
        [root, dest, selection](fnd::JobContext& ctx) -> fnd::ErrorRef {
            fnd::ErrorRef err = ArchiveExtractor::extract(root, dest, selection, ctx);
            if (err)
                fnd::log(QStringLiteral("extract %1: %2").arg(root, err->description));
            return err;
        },
        [dest, complete = std::move(complete)](const fnd::Job& job) { complete(dest, endError(job)); });
}

std::shared_ptr<fnd::Job> ArchiveDataSource::doExtractFiles_complete(const QStringList& selection, Done complete)
{
    return extractFiles(selection, [complete = std::move(complete)](const QString&, fnd::ErrorRef err) { complete(err); });
}

void ArchiveDataSource::zipContentsOfPath_withParent_withFiles_withZipFile(const QString& path, const QString& parent,
                                                                           const QStringList& files, ZipArchiveWriter& zipFile)
{
    if (files.isEmpty()) {
        zipFile.addFolderContents(path, parent);
        return;
    }
    for (const QString& f : files) {
        QString p = fnd::safeJoin(path, f);
        if (p.isEmpty())
            continue;
        QString name = parent.isEmpty() ? f : parent + QLatin1Char('/') + f;
        struct stat st;
        if (!fnd::files::lstatPath(p, &st))
            continue;
        if (S_ISDIR(st.st_mode))
            zipFile.addFolderContents(p, name);
        else if (S_ISREG(st.st_mode))
            zipFile.addFile(name, p);
    }
}

std::shared_ptr<fnd::Job> ArchiveDataSource::doCreateZipFiles_complete(const QList<FileItem>& items, CreateCompletion complete)
{
    QFileInfo fi(root_);
    const QString folder = fi.path();
    const QString wanted = fi.fileName();
    auto name = std::make_shared<QString>(wanted);
    return startJob(
        QStringLiteral("bytes"), root_,
        [folder, wanted, items, name](fnd::JobContext& ctx) -> fnd::ErrorRef {
            fnd::ErrorRef err;
            // Unnamed while written: a process killed meanwhile leaves nothing, not even
            // until the next start's clean-up.
            auto scratch = fnd::ScratchFile::createUnnamed(folder, QStringLiteral("zip"), &err, wanted);
            std::unique_ptr<ZipArchiveWriter> zip;
            if (scratch)
                zip = ZipArchiveWriter::open(scratch->openPath(), false, &err, wanted);
            if (zip) {
                struct stat st;
                if (::fstat(scratch->fd(), &st) == 0)
                    zip->skipFile(st.st_dev, st.st_ino);
                zip->setCancelToken(ctx.token());
                ctx.setTotal(plannedBytes(items));
                zip->setProgress([&ctx](qint64 done, qint64) { ctx.setDone(done); });
                for (const FileItem& item : items)
                    if ((err = addItem(item, *zip)))
                        break;
                fnd::ErrorRef fin = zip->finish();
                zip.reset();
                if (!err)
                    err = fin;
            }
            // The finished archive takes the first free name; a name taken meanwhile moves
            // it on to the next count.
            *name = FileUtils::getFilenameExistPath_withName_withCount_withAction(folder, wanted, 0, QString());
            QString published;
            if (!err && !ctx.isCancelled()) {
                err = fnd::publishScratch(*scratch, FileUtils::namesWithAction(wanted, QString()), &published);
                if (!err)
                    *name = QFileInfo(published).fileName();
            }
            err = ArchiveErrors::systemInWords(err, notMade(wanted));
            if (err)
                fnd::log(QStringLiteral("create %1: %2").arg(*name, err->description));
            return err;
        },
        [name, complete = std::move(complete)](const fnd::Job& job) { complete(*name, endError(job)); });
}

std::shared_ptr<fnd::Job> ArchiveDataSource::doAppendFiles_complete(const QStringList& paths, Done complete)
{
    const QString root = root_;
    return startJob(
        QStringLiteral("bytes"), root,
        [root, paths](fnd::JobContext& ctx) -> fnd::ErrorRef {
            // An archive that is a link is the one it leads to, as the user sees one archive:
            // that one gets the entries and the link stays as it was.
            const QString archive = chosenTarget(root);
            const QString shown = QFileInfo(root).fileName();
            LockedArchive locked;
            fnd::ErrorRef err = lockForAppend(archive, shown, &locked);
            if (!err)
                err = mayChange(archive, shown, locked.st);
            // Unnamed while written, beside the archive it replaces (see the creation).
            std::unique_ptr<fnd::ScratchFile> scratch;
            if (!err)
                scratch = fnd::ScratchFile::createUnnamed(QFileInfo(archive).path(), QStringLiteral("zip"), &err, shown);
            if (scratch)
                err = copyInto(locked, scratch->fd(), shown, ctx.token());
            std::unique_ptr<ZipArchiveWriter> zip;
            if (!err)
                zip = ZipArchiveWriter::open(scratch->openPath(), true, &err, shown);
            if (zip) {
                // A chosen folder may hold the archive itself (and so its working copy).
                zip->skipFile(locked.st.st_dev, locked.st.st_ino);
                struct stat st;
                if (::fstat(scratch->fd(), &st) == 0)
                    zip->skipFile(st.st_dev, st.st_ino);
                zip->setCancelToken(ctx.token());
                qint64 total = 0;
                for (const QString& p : paths)
                    total += chosenSize(p);
                ctx.setTotal(total);
                zip->setProgress([&ctx](qint64 done, qint64) { ctx.setDone(done); });
                for (const QString& p : paths)
                    addChosen(p, *zip);
                err = zip->finish();
                zip.reset();
            }
            // Deleted or renamed meanwhile: the new archive would bring it back.
            if (!err && !ctx.isCancelled() && !locked.isAt(archive))
                err = ArchiveErrors::make(ArchiveErrors::kArchiveChanged,
                                          QStringLiteral("“%1” was removed or replaced while files were added to it: "
                                                         "nothing was added")
                                              .arg(shown));
            if (!err && !ctx.isCancelled())
                err = scratch->publishReplacing(archive);
            err = ArchiveErrors::systemInWords(err, nothingAdded(shown));
            if (err)
                fnd::log(QStringLiteral("append to %1: %2").arg(root, err->description));
            return err;
        },
        [complete = std::move(complete)](const fnd::Job& job) { complete(endError(job)); });
}
