#include "files/ArchiveExtractor.h"

#include "files/ArchiveEntryName.h"
#include "files/Blake2sp.h"
#include "files/ArchiveErrors.h"
#include "files/RarArchiveReader.h"
#include "files/ZipArchiveReader.h"

#include "platform/foundation/FileOps.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NameLength.h"
#include "platform/foundation/ScratchFile.h"
#include "platform/foundation/WorkPool.h"
#include "shell/NSString.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zlib.h>

namespace {

constexpr qint64 kBufferSize = 256 * 1024;

QByteArray enc(const QString& p) { return QFile::encodeName(p); }

QString quoted(const QString& name) { return QStringLiteral("\u201C%1\u201D").arg(name); }

QString sizeText(qint64 bytes) { return QLocale::c().formattedDataSize(bytes, 1, QLocale::DataSizeTraditionalFormat); }

fnd::ErrorRef sizeMismatch(const QString& name, qint64 got, qint64 declared)
{
    return ArchiveErrors::damaged(got < declared ? QStringLiteral("the data of %1 ends early (%2 of %3 bytes)").arg(quoted(name)).arg(got).arg(declared)
                                                 : QStringLiteral("the data of %1 is longer than its header says (%2 bytes)").arg(quoted(name)).arg(declared));
}

fnd::ErrorRef crcError(const QString& name)
{
    return ArchiveErrors::damaged(QStringLiteral("the data of %1 does not match its checksum").arg(quoted(name)));
}

// Zip compression methods by their numbers in the zip format.
QString zipMethodName(int method)
{
    static const QHash<int, QString> names{
        {1, QStringLiteral("Shrink")},     {2, QStringLiteral("Reduce")},       {3, QStringLiteral("Reduce")},
        {4, QStringLiteral("Reduce")},     {5, QStringLiteral("Reduce")},       {6, QStringLiteral("Implode")},
        {9, QStringLiteral("Deflate64")},  {10, QStringLiteral("PKWARE DCL Implode")}, {12, QStringLiteral("BZIP2")},
        {14, QStringLiteral("LZMA")},      {16, QStringLiteral("IBM z/OS CMPSC")}, {18, QStringLiteral("IBM TERSE")},
        {19, QStringLiteral("IBM LZ77")},  {20, QStringLiteral("Zstandard")},   {93, QStringLiteral("Zstandard")},
        {94, QStringLiteral("MP3")},       {95, QStringLiteral("XZ")},          {96, QStringLiteral("JPEG")},
        {97, QStringLiteral("WavPack")},   {98, QStringLiteral("PPMd")},
    };
    const QString name = names.value(method);
    return name.isEmpty() ? QStringLiteral("compression method %1").arg(method)
                          : QStringLiteral("%1 (compression method %2)").arg(name).arg(method);
}

fnd::ErrorRef linkError(const QString& shown)
{
    return ArchiveErrors::make(ArchiveErrors::kLinkInDestination,
                               QStringLiteral("Nothing was written through %1: it is a link").arg(quoted(shown)));
}

QString notExtracted(const QString& shown) { return QStringLiteral("%1 could not be extracted").arg(quoted(shown)); }

const QString kNothingExtracted = QStringLiteral("Nothing was extracted");

// Where a file entry goes: a folder relative to the destination and a name in it.
struct Target {
    size_t entry = 0;
    QString dir;
    QString name;
};

// An entry's path as the disk takes it: each name cut to 255 bytes between whole
// characters (a file's keeps its extension), and none of them one of the program's scratch
// names, which listings hide and the start sweeps away.
QString diskPath(const QString& path, bool folder)
{
    QStringList names = path.split(QLatin1Char('/'));
    for (qsizetype i = 0; i < names.size(); ++i) {
        const bool fileName = !folder && i == names.size() - 1;
        const QString cut = fileName ? fnd::fitName(names[i]) : fnd::cutToBytes(names[i], fnd::kMaxNameBytes);
        names[i] = fnd::ScratchFile::unlikeScratch(cut);
    }
    return names.join(QLatin1Char('/'));
}

// Decides, entry by entry, what to write where, without touching the disk; then makes
// and checks the folders. Keeps the first failure in archive order and the skipped names.
class Planner {
public:
    Planner(QString destination, const QStringList& selection) : dest_(std::move(destination))
    {
        foldCase_ = fnd::files::ignoresCase(dest_, &probeError_);
        all_ = selection.isEmpty();
        for (const QString& s : selection) {
            QString n;
            bool folder = false;
            // A selection that cannot name an entry ("..", a NUL, "docs/../x", "") selects nothing.
            if (ArchiveEntryName::normalise(s, &n, &folder) && !n.isEmpty())
                selection_ << n;
            rawSelection_ << QString(s).replace(QLatin1Char('\\'), QLatin1Char('/'));
        }
    }

    // True with a target for a file to write. Folder entries are remembered for
    // makeFolders(); skipped entries for the report.
    bool plan(size_t index, const ArchiveEntry& e, Target* t)
    {
        if (!e.safe) {
            if (all_ || underRawSelection(e.rawName))
                skip(e.rawName.isEmpty() ? QStringLiteral("an entry without a name")
                                         : QStringLiteral("%1 (its name leaves the folder)").arg(quoted(e.rawName)));
            return false;
        }
        if (e.path.isEmpty()) {
            // "./" stands for the destination itself; a file named "." has no name to take.
            if (!e.folderEntry && all_)
                skip(e.rawName.isEmpty() ? QStringLiteral("an entry without a name")
                                         : QStringLiteral("%1 (not a file name)").arg(quoted(e.rawName)));
            return false;
        }
        if (!selected(e.path))
            return false;
        if (e.link) {
            skip(QStringLiteral("%1 (links and special files are not created)").arg(quoted(e.rawName)));
            return false;
        }
        const QString path = diskPath(e.path, e.folderEntry);
        if (e.folderEntry) {
            if (tooLong(e, path))
                return false;
            folders_.emplace_back(index, path);
            return false;
        }
        if (e.encrypted) {
            keep(ArchiveErrors::make(ArchiveErrors::kEncryptedEntry,
                                     QStringLiteral("%1 is encrypted: it needs a password, which this program cannot use").arg(quoted(e.rawName))),
                 index);
            return false;
        }
        if (tooLong(e, path))
            return false;
        const int slash = path.lastIndexOf(QLatin1Char('/'));
        t->entry = index;
        t->dir = slash < 0 ? QString() : path.left(slash);
        t->name = freeName(t->dir, path.mid(slash + 1));
        return true;
    }

    ~Planner()
    {
        for (int fd : std::as_const(dirFds_))
            ::close(fd);
    }

    // Why nothing can be written where the entries go (a disk mounted read-only), found
    // when the disk's case rules were looked at: said before anything is planned as written.
    fnd::ErrorRef unwritable() const { return ArchiveErrors::systemInWords(probeError_, kNothingExtracted); }

    fnd::ErrorRef prepareDestination()
    {
        const QByteArray e = enc(dest_);
        if (::mkdir(e.constData(), 0755) == 0)
            madeDestination_ = true;
        else if (errno != EEXIST)
            return ArchiveErrors::systemInWords(fnd::posixError(errno, dest_), kNothingExtracted);
        // The destination itself may be a link to a folder, which lists and opens as that
        // folder, as Documents itself may be one; below it no link is ever written through.
        if (fnd::files::isSymlink(dest_)) {
            const int fd = ::open(e.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0)
                return ArchiveErrors::make(ArchiveErrors::kLinkInDestination,
                                           QStringLiteral("Nothing was extracted: %1 is a link that leads to no folder")
                                               .arg(quoted(QFileInfo(dest_).fileName())));
            dirFds_.insert(QString(), fd);
            return nullptr;
        }
        return openDir(AT_FDCWD, e, QString());
    }

    // After a cancel: the destination goes again when this run made it and it is empty.
    void removeEmptyDestination()
    {
        if (madeDestination_)
            ::rmdir(enc(dest_).constData());
    }

    // Makes the folder entries' folders (first failure kept).
    void makeFolders()
    {
        for (const auto& [index, rel] : folders_)
            keep(ensureDir(rel), index);
        folders_.clear();
    }

    // Makes and opens the folders on the way to a relative folder, each relative to the
    // one before it, never through a link.
    fnd::ErrorRef ensureDir(const QString& rel)
    {
        if (dirFds_.contains(rel))
            return nullptr;
        const int slash = rel.lastIndexOf(QLatin1Char('/'));
        const QString parent = slash < 0 ? QString() : rel.left(slash);
        if (fnd::ErrorRef err = ensureDir(parent))
            return err;
        const int parentFd = dirFds_.value(parent);
        const QByteArray part = enc(rel.mid(slash + 1));
        if (::mkdirat(parentFd, part.constData(), 0755) != 0 && errno != EEXIST)
            return ArchiveErrors::systemInWords(fnd::posixError(errno, absolute(rel)), notExtracted(shown(rel)));
        return openDir(parentFd, part, rel);
    }

    // The open folder for a relative folder made by ensureDir (any thread once made).
    int dirFd(const QString& rel) const { return dirFds_.value(rel, -1); }

    QString absolute(const QString& rel) const { return rel.isEmpty() ? dest_ : dest_ + QLatin1Char('/') + rel; }
    // A relative folder (and a name in it) as messages show it: below the destination's own
    // name, as the user sees it beside the archive.
    QString shown(const QString& rel, const QString& name = {}) const
    {
        QString s = QFileInfo(dest_).fileName();
        for (const QString& part : {rel, name})
            if (!part.isEmpty())
                s += QLatin1Char('/') + part;
        return s;
    }

    // Any thread.
    void keep(const fnd::ErrorRef& err, size_t index)
    {
        if (!err)
            return;
        std::lock_guard<std::mutex> g(m_);
        if (!error_ || index < errorIndex_) {
            error_ = err;
            errorIndex_ = index;
        }
    }
    fnd::ErrorRef result() const
    {
        QString skipped;
        if (!skipped_.isEmpty()) {
            QStringList shown = skipped_.mid(0, 20);
            skipped = QStringLiteral("Not extracted: %1").arg(shown.join(QStringLiteral(", ")));
            if (skipped_.size() > shown.size())
                skipped += QStringLiteral(" and %1 more").arg(skipped_.size() - shown.size());
        }
        if (error_)
            return ArchiveErrors::withMore(error_, skipped);
        if (!skipped.isEmpty())
            return ArchiveErrors::make(ArchiveErrors::kSkippedEntries, QStringLiteral("Some entries were skipped. ") + skipped);
        return nullptr;
    }

private:
    void skip(const QString& what) { skipped_ << what; }

    // Folders are made one below the other, so nothing stops a chain from growing past
    // what paths may hold, and then nothing can open, copy or delete it by its path: such
    // entries are refused. Room is kept for a numbered name or a scratch name in the folder.
    bool tooLong(const ArchiveEntry& e, const QString& path)
    {
        constexpr qsizetype kRoom = 48;
        const QString dir = e.folderEntry ? path : path.section(QLatin1Char('/'), 0, -2);
        const qsizetype name = e.folderEntry ? 0 : enc(path.section(QLatin1Char('/'), -1)).size();
        if (enc(absolute(dir)).size() + 1 + std::max(name, kRoom) < PATH_MAX)
            return false;
        const QString shown = e.rawName.size() > 80 ? e.rawName.left(30) + QStringLiteral("\u2026") + e.rawName.right(40) : e.rawName;
        skip(QStringLiteral("%1 (its path is longer than the system allows)").arg(quoted(shown)));
        return true;
    }

    // A selection whose names were all refused selects nothing, not everything.
    bool selected(const QString& path) const
    {
        return all_ || (!selection_.isEmpty() && ArchiveEntryName::isSelected(path, selection_));
    }

    bool underRawSelection(const QString& raw) const
    {
        QString r = QString(raw).replace(QLatin1Char('\\'), QLatin1Char('/'));
        for (const QString& s : rawSelection_)
            if (r == s || r.startsWith(s.endsWith(QLatin1Char('/')) ? s : s + QLatin1Char('/')))
                return true;
        return false;
    }

    // A name met again in one folder (appending makes such archives): each copy comes
    // out, the later ones as "a (1).txt", "a (2).txt". The count goes on from where it
    // was for that name and candidates are checked against the names given so far, not
    // the disk, so many copies cost linear time and a second extraction gives the same
    // names (replacing the files of the first). On a disk that ignores case (exFAT, FAT)
    // names that differ only in case, in the file's or its folders' names ("A.txt" after
    // "a.txt", "Dir/x.txt" after "dir/x.txt"), are one name, so they are numbered too
    // instead of the later one replacing the earlier.
    QString key(const QString& dir, const QString& name) const
    {
        const QString k = dir + QLatin1Char('/') + name;
        return foldCase_ ? k.toCaseFolded() : k;
    }

    QString freeName(const QString& dir, const QString& name)
    {
        const QString key = this->key(dir, name);
        if (!taken_.contains(key)) {
            taken_.insert(key);
            return name;
        }
        const int dot = name.lastIndexOf(QLatin1Char('.'));
        const QString base = dot > 0 ? name.left(dot) : name;
        const QString ext = dot > 0 ? name.mid(dot) : QString();
        long& next = nextCount_[key];
        for (long c = std::max(next, 1L);; ++c) {
            const QString candidate = fnd::fitParts(base, QStringLiteral(" (%1)").arg(c), ext);
            const QString ckey = this->key(dir, candidate);
            if (!taken_.contains(ckey)) {
                taken_.insert(ckey);
                next = c + 1;
                return candidate;
            }
        }
    }

    fnd::ErrorRef openDir(int at, const QByteArray& name, const QString& rel)
    {
        const QString p = shown(rel);
        const int fd = ::openat(at, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            const int e = errno;
            struct stat st;
            if (::fstatat(at, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
                if (S_ISLNK(st.st_mode))
                    return linkError(p);
                if (!S_ISDIR(st.st_mode))
                    return ArchiveErrors::make(ArchiveErrors::kNameTakenByFolder,
                                               QStringLiteral("The folder %1 cannot be made: a file has its name").arg(quoted(p)));
            }
            return ArchiveErrors::systemInWords(fnd::posixError(e, p), rel.isEmpty() ? kNothingExtracted : notExtracted(p));
        }
        dirFds_.insert(rel, fd);
        return nullptr;
    }

    QString dest_;
    fnd::ErrorRef probeError_;
    bool foldCase_ = false;
    QStringList selection_, rawSelection_;
    bool all_ = true;
    bool madeDestination_ = false;
    QHash<QString, int> dirFds_;   // relative folder -> open folder
    QSet<QString> taken_;
    QHash<QString, long> nextCount_;
    std::vector<std::pair<size_t, QString>> folders_;
    QStringList skipped_;
    std::mutex m_;
    fnd::ErrorRef error_;
    size_t errorIndex_ = SIZE_MAX;
};

// Free bytes on the destination's file system (the folder, or where it will be made).
qint64 freeSpace(const QString& destination)
{
    struct statvfs vfs;
    const QString where = fnd::files::leadsToDirectory(destination) ? destination : QFileInfo(destination).path();
    if (::statvfs(enc(where).constData(), &vfs) != 0)
        return INT64_MAX;
    return qint64(vfs.f_bavail) * qint64(vfs.f_frsize);
}

// Declared sizes add up to at most the largest size there is: an archive may declare
// anything, and a sum that wrapped would pass the free-space check. A negative size was
// declared past that largest one.
qint64 addDeclared(qint64 sum, qint64 size)
{
    if (size < 0 || sum > INT64_MAX - size)
        return INT64_MAX;
    return sum + size;
}

fnd::ErrorRef spaceError(qint64 declared, qint64 free)
{
    return ArchiveErrors::make(ArchiveErrors::kNotEnoughSpace,
                               QStringLiteral("Not enough free space: the archive's entries take %1, only %2 are free")
                                   .arg(sizeText(declared), sizeText(free)));
}

// `next` hands out the entry's bytes a block at a time (0 at the end, -1 on a failure
// with the error set).
using NextBlock = std::function<qint64(const char** data, fnd::ErrorRef* err)>;

// A file written for an entry in the open folder `dirFd`: unnamed (O_TMPFILE) while it
// is written, or a scratch file where the file system has none, so it shows under its
// name only when whole; an existing file or link of that name is replaced (never
// followed), a folder of that name is an error. Messages name it as `shown`.
class EntryFile {
public:
    EntryFile(int dirFd, const QString& dir, const QString& name, const QString& shown)
        : dirFd_(dirFd), dir_(dir), name_(name), final_(dir + QLatin1Char('/') + name), shown_(shown), nameEnc_(enc(name))
    {
    }
    ~EntryFile()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }

    fnd::ErrorRef open()
    {
        fd_ = ::openat(dirFd_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
        if (fd_ >= 0)
            return nullptr;
        fnd::ErrorRef err;
        scratch_ = fnd::ScratchFile::create(dir_, QString(), &err, final_);
        if (!scratch_)
            return err;
        fd_ = ::open(enc(scratch_->path()).constData(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
        return fd_ < 0 ? fnd::posixError(errno, final_) : nullptr;
    }

    // Streams `next` into the file; `alongside` (optional) sees each block while it is
    // being written, on another pool worker when one is free (a checksum costs no extra
    // time then).
    fnd::ErrorRef fill(const NextBlock& next, const std::function<void(qint64)>& advance,
                       const std::function<void(const char*, qint64)>& alongside)
    {
        fnd::ErrorRef err;
        for (;;) {
            const char* src = nullptr;
            const qint64 n = next(&src, &err);
            if (n < 0)
                return err ? err : ArchiveErrors::damaged(QStringLiteral("%1 cannot be read").arg(quoted(name_)));
            if (n == 0)
                return nullptr;
            if (alongside)
                fnd::parallelFor(2, [&](size_t k) { k == 0 ? writeAll(src, n, &err) : alongside(src, n); });
            else
                writeAll(src, n, &err);
            if (err)
                return err;
            if (advance)
                advance(n);
        }
    }

    void setMtime(qint64 mtime)
    {
        if (mtime < 0)
            return;
        struct timespec times[2];
        times[0].tv_sec = 0;
        times[0].tv_nsec = UTIME_OMIT;
        times[1].tv_sec = mtime;
        times[1].tv_nsec = 0;
        ::futimens(fd_, times);
    }

    // Gives the whole file its name (after `err`, only closes it).
    fnd::ErrorRef publish(fnd::ErrorRef err)
    {
        if (!err && !scratch_)
            err = linkUnnamed();
        const int fd = std::exchange(fd_, -1);
        if (::close(fd) != 0 && !err)
            err = fnd::posixError(errno, final_);
        if (!err && scratch_)
            err = folderHasTheName() ? nameTaken() : scratch_->publishReplacing(final_);
        return err;
    }

private:
    void writeAll(const char* src, qint64 n, fnd::ErrorRef* err)
    {
        for (qint64 off = 0; off < n && !*err;) {
            const ssize_t w = ::write(fd_, src + off, size_t(n - off));
            if (w < 0) {
                if (errno != EINTR)
                    *err = fnd::posixError(errno, final_);
            } else {
                off += w;
            }
        }
    }

    fnd::ErrorRef linkUnnamed()
    {
        const QByteArray proc = "/proc/self/fd/" + QByteArray::number(fd_);
        for (int attempt = 0;; ++attempt) {
            if (::linkat(AT_FDCWD, proc.constData(), dirFd_, nameEnc_.constData(), AT_SYMLINK_FOLLOW) == 0)
                return nullptr;
            if (errno != EEXIST || attempt == 3)
                return fnd::posixError(errno, final_);
            // The file (or link) there is replaced now that the new one is whole.
            if (folderHasTheName())
                return nameTaken();
            if (::unlinkat(dirFd_, nameEnc_.constData(), 0) != 0 && errno != ENOENT)
                return fnd::posixError(errno, final_);
        }
    }

    bool folderHasTheName() const
    {
        struct stat st;
        return ::fstatat(dirFd_, nameEnc_.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }

    fnd::ErrorRef nameTaken() const
    {
        return ArchiveErrors::make(ArchiveErrors::kNameTakenByFolder,
                                   QStringLiteral("%1 was not written: a folder has its name").arg(quoted(shown_)));
    }

    const int dirFd_;
    const QString dir_, name_, final_, shown_;
    const QByteArray nameEnc_;
    std::unique_ptr<fnd::ScratchFile> scratch_;
    int fd_ = -1;
};

// Streams `next` into dir/name (see EntryFile); a failure of the system names it as `shown`.
fnd::ErrorRef writeEntry(int dirFd, const QString& dir, const QString& name, const QString& shown, qint64 mtime,
                         const NextBlock& next, const std::function<void(qint64)>& advance,
                         const std::function<void(const char*, qint64)>& alongside = {})
{
    EntryFile file(dirFd, dir, name, shown);
    fnd::ErrorRef err = file.open();
    if (!err) {
        err = file.fill(next, advance, alongside);
        if (!err)
            file.setMtime(mtime);
        err = file.publish(err);
    }
    return ArchiveErrors::systemInWords(err, notExtracted(shown));
}

// One zip entry's data, inflated or copied from the archive file, checked against the
// declared size (never more is handed out) and the CRC.
class ZipEntryStream {
public:
    ZipEntryStream(int fd, const ArchiveEntry& e, qint64 start, const fnd::CancelToken& token)
        : fd_(fd), e_(e), pos_(start), remaining_(e.listedSize), token_(token)
    {
        if (e.zipMethod == Z_DEFLATED) {
            thread_local struct Inflater {
                z_stream zs{};
                bool ready = false;
                ~Inflater()
                {
                    if (ready)
                        inflateEnd(&zs);
                }
            } inf;
            if (!inf.ready)
                inf.ready = inflateInit2(&inf.zs, -MAX_WBITS) == Z_OK;
            else
                inflateReset(&inf.zs);
            zs_ = inf.ready ? &inf.zs : nullptr;
            // A reset keeps the input pointers: what a failed entry left must not be read.
            if (zs_) {
                zs_->next_in = nullptr;
                zs_->avail_in = 0;
            }
        }
    }

    qint64 next(const char** data, fnd::ErrorRef* err)
    {
        if (token_.isCancelled()) {
            *err = ArchiveErrors::cancelled();
            return -1;
        }
        thread_local std::vector<char> in(kBufferSize), out(kBufferSize);
        qint64 n = 0;
        if (e_.zipMethod == 0) {
            if (remaining_ > 0) {
                n = readIn(in.data(), std::min(remaining_, kBufferSize));
                if (n <= 0)
                    return fail(err, ArchiveErrors::damaged(QStringLiteral("the archive ends inside %1").arg(quoted(e_.rawName))));
                *data = in.data();
            }
        } else {
            if (!zs_)
                return fail(err, ArchiveErrors::damaged(QStringLiteral("no memory to inflate %1").arg(quoted(e_.rawName))));
            while (n == 0 && !ended_) {
                if (zs_->avail_in == 0 && remaining_ > 0) {
                    const qint64 got = readIn(in.data(), std::min(remaining_, kBufferSize));
                    if (got <= 0)
                        return fail(err, ArchiveErrors::damaged(QStringLiteral("the archive ends inside %1").arg(quoted(e_.rawName))));
                    zs_->next_in = reinterpret_cast<Bytef*>(in.data());
                    zs_->avail_in = uInt(got);
                }
                zs_->next_out = reinterpret_cast<Bytef*>(out.data());
                zs_->avail_out = uInt(out.size());
                const uInt availBefore = zs_->avail_in;
                const int rc = inflate(zs_, Z_NO_FLUSH);
                n = qint64(out.size()) - zs_->avail_out;
                if (rc == Z_STREAM_END)
                    ended_ = true;
                else if (rc != Z_OK && !(rc == Z_BUF_ERROR && n > 0))
                    return fail(err, ArchiveErrors::damaged(QStringLiteral("the data of %1 cannot be inflated").arg(quoted(e_.rawName))));
                else if (n == 0 && zs_->avail_in == availBefore && remaining_ == 0)
                    return fail(err, sizeMismatch(e_.rawName, produced_, e_.unpackedSize));
            }
            *data = out.data();
        }
        if (n > 0) {
            produced_ += n;
            if (produced_ > e_.unpackedSize)
                return fail(err, sizeMismatch(e_.rawName, produced_, e_.unpackedSize));
            crc_ = quint32(::crc32(crc_, reinterpret_cast<const Bytef*>(*data), uInt(n)));
            return n;
        }
        // The end: every declared byte and the CRC, or no file.
        if (produced_ != e_.unpackedSize)
            return fail(err, sizeMismatch(e_.rawName, produced_, e_.unpackedSize));
        if (crc_ != e_.crc)
            return fail(err, crcError(e_.rawName));
        return 0;
    }

private:
    qint64 readIn(char* buf, qint64 want)
    {
        qint64 got = 0;
        while (got < want) {
            const ssize_t r = ::pread(fd_, buf + got, size_t(want - got), pos_ + got);
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                break;
            got += r;
        }
        pos_ += got;
        remaining_ -= got;
        return got < want ? -1 : got;
    }
    static qint64 fail(fnd::ErrorRef* err, fnd::ErrorRef e)
    {
        *err = std::move(e);
        return -1;
    }

    int fd_;
    const ArchiveEntry& e_;
    qint64 pos_, remaining_;
    const fnd::CancelToken& token_;
    z_stream* zs_ = nullptr;
    bool ended_ = false;
    qint64 produced_ = 0;
    quint32 crc_ = 0;
};

struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// One RAR entry's data as the reader hands it out, checked as it goes: never more than
// the declared size, and at the end every declared byte and the CRC-32 or BLAKE2sp.
class CheckedRarData {
public:
    CheckedRarData(const ArchiveEntry& e, const RarArchiveReader::Read& read, const fnd::CancelToken& token)
        : e_(e), read_(read), token_(token)
    {
        if (!e.blake2sp.isEmpty())
            blake_.emplace();
    }

    bool summed() const { return e_.checkCrc || blake_; }
    // The sums are taken by whoever writes each block (alongside the write), not here.
    void sumElsewhere() { sumHere_ = false; }
    void sum(const char* data, qint64 n)
    {
        if (e_.checkCrc)
            crc_ = quint32(::crc32(crc_, reinterpret_cast<const Bytef*>(data), uInt(n)));
        if (blake_)
            blake_->update(data, n);
    }

    qint64 next(const char** block, fnd::ErrorRef* err)
    {
        if (token_.isCancelled()) {
            *err = ArchiveErrors::cancelled();
            return -1;
        }
        const qint64 n = read_(block, err);
        if (n < 0 && !*err)
            *err = ArchiveErrors::damaged(QStringLiteral("%1 cannot be read").arg(quoted(e_.rawName)));
        if (n > 0) {
            got_ += n;
            if (e_.sizeKnown && got_ > e_.unpackedSize) {
                *err = sizeMismatch(e_.rawName, got_, e_.unpackedSize);
                return -1;
            }
            if (summed() && sumHere_)
                sum(*block, n);
        }
        if (n == 0 && (*err = finish()))
            return -1;
        return n;
    }

private:
    fnd::ErrorRef finish()
    {
        if (e_.sizeKnown && got_ != e_.unpackedSize)
            return sizeMismatch(e_.rawName, got_, e_.unpackedSize);
        if ((e_.checkCrc && crc_ != e_.crc) || (blake_ && blake_->digest() != e_.blake2sp))
            return crcError(e_.rawName);
        return nullptr;
    }

    const ArchiveEntry& e_;
    const RarArchiveReader::Read& read_;
    const fnd::CancelToken& token_;
    std::optional<Blake2sp> blake_;
    bool sumHere_ = true;
    qint64 got_ = 0;
    quint32 crc_ = 0;
};

// A RAR archive extracted in one pass by one task; small files are read whole and handed
// to writer tasks through a bounded queue (or written by the reader when the queue is
// full), so creating many files does not wait on the decoder. Large files are written as
// they are decoded.
class RarExtraction {
public:
    RarExtraction(const QString& archive, const QString& destination, const QStringList& selection, fnd::JobContext& ctx)
        : archive_(archive), destination_(destination), planner_(destination, selection), ctx_(ctx), token_(ctx.token())
    {
    }

    fnd::ErrorRef run()
    {
        if (fnd::ErrorRef err = planner_.unwritable())
            return err;
        if (fnd::ErrorRef err = planner_.prepareDestination())
            return err;
        free_ = freeSpace(destination_);
        // Task 0 reads the archive; the others write what it queues.
        const int writers = std::clamp(fnd::WorkPool::shared().size() - 1, 1, 4);
        fnd::parallelFor(size_t(writers) + 1, [&](size_t task) { task == 0 ? produce() : consume(); });
        if (token_.isCancelled()) {
            planner_.removeEmptyDestination();
            return ArchiveErrors::cancelled();
        }
        if (passErr_)
            planner_.keep(passErr_, index_ > 0 ? index_ - 1 : 0);
        return planner_.result();
    }

private:
    static constexpr qint64 kSmall = 1 << 20;
    // Files go to the writers a batch at a time: fewer hand-overs between threads.
    static constexpr size_t kQueued = 8, kBatch = 32;
    static constexpr qint64 kBatchBytes = 4 << 20;

    struct Pending {
        size_t entry;
        int dirFd;
        QString dir, name, shown;
        qint64 mtime;
        QByteArray data;
    };

    void produce()
    {
        passErr_ = RarArchiveReader::forEachEntry(
            archive_, [&](const ArchiveEntry& e, const RarArchiveReader::Read& read) { return visit(e, read); },
            [&](qint64 done, qint64 total) {
                ctx_.setTotal(total);
                ctx_.setDone(done);
            });
        flush();
        queue_.close();
    }

    void consume()
    {
        while (auto b = queue_.pop())
            for (Pending& p : *b)
                writePending(p);
    }

    fnd::ErrorRef visit(const ArchiveEntry& e, const RarArchiveReader::Read& read)
    {
        const size_t i = index_++;
        if (token_.isCancelled())
            return ArchiveErrors::cancelled();
        Target t;
        if (!planner_.plan(i, e, &t)) {
            planner_.makeFolders();
            return nullptr;
        }
        if (fnd::ErrorRef err = planner_.ensureDir(t.dir)) {
            planner_.keep(err, i);
            return nullptr;
        }
        // Declared sizes are checked against the free space before each is written.
        declared_ = addDeclared(declared_, e.unpackedSize);
        if (declared_ > free_)
            return spaceError(declared_, free_);
        CheckedRarData data(e, read, token_);
        const fnd::ErrorRef err = e.sizeKnown && e.unpackedSize <= kSmall ? queueSmall(i, e, t, data) : writeLarge(e, t, data);
        // Damaged data leaves the decoder where it cannot go on.
        if (ArchiveErrors::is(err, ArchiveErrors::kDamagedArchive) || ArchiveErrors::is(err, ArchiveErrors::kCancelled))
            return err;
        planner_.keep(err, i);
        return nullptr;
    }

    // Read whole (and summed) here, written by a writer task.
    fnd::ErrorRef queueSmall(size_t i, const ArchiveEntry& e, const Target& t, CheckedRarData& data)
    {
        Pending p{i, planner_.dirFd(t.dir), planner_.absolute(t.dir), t.name, planner_.shown(t.dir, t.name), e.mtime, QByteArray()};
        p.data.reserve(int(e.unpackedSize));
        fnd::ErrorRef err;
        for (;;) {
            const char* block = nullptr;
            const qint64 n = data.next(&block, &err);
            if (n <= 0)
                break;
            p.data.append(block, int(n));
        }
        if (err)
            return err;
        batchBytes_ += p.data.size();
        batch_.push_back(std::move(p));
        if (batch_.size() >= kBatch || batchBytes_ >= kBatchBytes)
            flush();
        return nullptr;
    }

    // Written as it is decoded, summed alongside each write.
    fnd::ErrorRef writeLarge(const ArchiveEntry& e, const Target& t, CheckedRarData& data)
    {
        data.sumElsewhere();
        std::function<void(const char*, qint64)> alongside;
        if (data.summed())
            alongside = [&data](const char* block, qint64 n) { data.sum(block, n); };
        return writeEntry(planner_.dirFd(t.dir), planner_.absolute(t.dir), t.name, planner_.shown(t.dir, t.name), e.mtime,
                          [&data](const char** block, fnd::ErrorRef* err) { return data.next(block, err); }, {},
                          alongside);
    }

    void flush()
    {
        if (batch_.empty())
            return;
        // Only the reading task adds to the queue, so a queue seen with room keeps it;
        // when the writers lag (or none runs), the reader writes the batch itself.
        if (queue_.size() >= kQueued) {
            for (Pending& p : batch_)
                writePending(p);
        } else {
            queue_.push(std::move(batch_));
        }
        batch_ = {};
        batchBytes_ = 0;
    }

    void writePending(Pending& p)
    {
        if (token_.isCancelled())
            return;
        bool given = false;
        fnd::ErrorRef err = writeEntry(p.dirFd, p.dir, p.name, p.shown, p.mtime,
                                       [&](const char** data, fnd::ErrorRef*) -> qint64 {
                                           *data = p.data.constData();
                                           return std::exchange(given, true) ? 0 : p.data.size();
                                       },
                                       {});
        planner_.keep(err, p.entry);
    }

    const QString& archive_;
    const QString& destination_;
    Planner planner_;
    fnd::JobContext& ctx_;
    const fnd::CancelToken token_;
    qint64 free_ = 0;
    fnd::BoundedQueue<std::vector<Pending>> queue_{kQueued};
    std::vector<Pending> batch_;
    qint64 batchBytes_ = 0;
    fnd::ErrorRef passErr_;
    size_t index_ = 0;
    qint64 declared_ = 0;
};

} // namespace

fnd::ErrorRef ArchiveExtractor::extract(const QString& archive, const QString& destination, const QStringList& selection,
                                        fnd::JobContext& ctx)
{
    if (NSString::isZip(archive))
        return extractZip(archive, destination, selection, ctx);
    if (NSString::isRar(archive))
        return extractRar(archive, destination, selection, ctx);
    return ArchiveErrors::make(ArchiveErrors::kNotAnArchive, QStringLiteral("%1 is not a zip or RAR archive").arg(archive));
}

fnd::ErrorRef ArchiveExtractor::extractZip(const QString& archive, const QString& destination,
                                           const QStringList& selection, fnd::JobContext& ctx)
{
    ArchiveEntries entries;
    qint64 directoryStart = 0;
    if (fnd::ErrorRef err = ZipArchiveReader::readDirectory(archive, &entries, &directoryStart))
        return err;
    if (fnd::ErrorRef err = ZipArchiveReader::checkNoOverlap(entries, directoryStart))
        return err;
    Planner planner(destination, selection);
    if (fnd::ErrorRef err = planner.unwritable())
        return err;
    std::vector<Target> targets;
    qint64 total = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        Target t;
        if (planner.plan(i, entries[i], &t)) {
            const ArchiveEntry& e = entries[i];
            if (e.zipMethod != 0 && e.zipMethod != Z_DEFLATED) {
                planner.keep(ArchiveErrors::make(ArchiveErrors::kUnsupportedMethod,
                                                 QStringLiteral("%1 is compressed with %2, which this program cannot unpack")
                                                     .arg(quoted(e.rawName), zipMethodName(e.zipMethod))),
                             i);
                continue;
            }
            total = addDeclared(total, e.unpackedSize);
            targets.push_back(std::move(t));
        }
    }
    // Nothing is written when the declared sizes could not fit.
    if (const qint64 free = freeSpace(destination); total > free)
        return spaceError(total, free);
    if (fnd::ErrorRef err = planner.prepareDestination())
        return err;
    planner.makeFolders();
    std::vector<char> ready(targets.size(), 0);
    for (size_t j = 0; j < targets.size(); ++j) {
        fnd::ErrorRef err = planner.ensureDir(targets[j].dir);
        planner.keep(err, targets[j].entry);
        ready[j] = !err;
    }
    ctx.setTotal(total);

    Fd f{::open(enc(archive).constData(), O_RDONLY | O_CLOEXEC)};
    if (f.fd < 0)
        return ArchiveErrors::damaged(QStringLiteral("it cannot be opened (%1)").arg(QString::fromLocal8Bit(strerror(errno))));
    const fnd::CancelToken token = ctx.token();
    fnd::parallelFor(
        targets.size(),
        [&](size_t j) {
            if (!ready[j])
                return;
            const Target& t = targets[j];
            const ArchiveEntry& e = entries[t.entry];
            qint64 start = 0;
            fnd::ErrorRef err = ZipArchiveReader::dataStart(f.fd, e, &start);
            if (!err && start + e.listedSize > directoryStart)
                err = ArchiveErrors::damaged(QStringLiteral("the data of %1 runs into the directory").arg(quoted(e.rawName)));
            if (!err) {
                ZipEntryStream stream(f.fd, e, start, token);
                err = writeEntry(
                    planner.dirFd(t.dir), planner.absolute(t.dir), t.name, planner.shown(t.dir, t.name), e.mtime,
                    [&](const char** data, fnd::ErrorRef* rerr) { return stream.next(data, rerr); },
                    [&](qint64 n) { ctx.addDone(n); });
            }
            planner.keep(err, t.entry);
        },
        token);
    if (token.isCancelled()) {
        planner.removeEmptyDestination();
        return ArchiveErrors::cancelled();
    }
    return planner.result();
}

fnd::ErrorRef ArchiveExtractor::extractRar(const QString& archive, const QString& destination,
                                           const QStringList& selection, fnd::JobContext& ctx)
{
    return RarExtraction(archive, destination, selection, ctx).run();
}
