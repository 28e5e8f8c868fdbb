#include "platform/foundation/FileOps.h"

#include "platform/foundation/Container.h"
#include "platform/foundation/Job.h"
#include "platform/foundation/NameLength.h"
#include "platform/foundation/ScratchFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <climits>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

namespace fnd {

ErrorRef posixError(int err, const QString& context)
{
    return makeError("NSPOSIXErrorDomain", err,
                     QStringLiteral("%1: %2").arg(context, QString::fromLocal8Bit(strerror(err))));
}

static QString quoted(const QString& name) { return QStringLiteral("“%1”").arg(name); }

QString causeInWords(const ErrorRef& e, const QString& targetName)
{
    if (e->domain != QLatin1String("NSPOSIXErrorDomain"))
        return e->description;
    switch (e->code) {
    case EEXIST:
        return targetName.isEmpty() ? QStringLiteral("an item with that name already exists")
                                    : QStringLiteral("an item named %1 already exists there").arg(quoted(targetName));
    case ENOENT:
        return QStringLiteral("the item or the folder it goes to no longer exists");
    case EACCES:
    case EPERM:
        return QStringLiteral("permission was denied");
    case ENOSPC:
        return QStringLiteral("the disk is full");
    case EDQUOT:
        return QStringLiteral("the disk quota is used up");
    case EROFS:
        return QStringLiteral("the disk is read-only");
    case ENAMETOOLONG:
        return QStringLiteral("the name is too long");
    case ENOTDIR:
        return QStringLiteral("a part of the path is a file, not a folder");
    case ENOTEMPTY:
        return QStringLiteral("the folder is not empty");
    case EIO:
        return QStringLiteral("the disk could not be read or written");
    case EMLINK:
    case ELOOP:
        return QStringLiteral("the folders are nested too deeply");
    case EINVAL:   // what a file operation says of a name the disk refuses (FAT, exFAT: ':', '?', '*')
        return QStringLiteral("the disk it goes to does not take that name");
    default:
        return QString::fromLocal8Bit(strerror(e->code)).toLower();
    }
}

ErrorRef inWords(const ErrorRef& e, const QString& what, const QString& targetName, const QString& top)
{
    if (!e)
        return e;
    if (!e->inside.isEmpty() && !top.isEmpty() && e->code != ECANCELED)
        return makeError(e->domain, e->code,
                         QStringLiteral("%1: %2: %3.")
                             .arg(what, quoted(top + QLatin1Char('/') + e->inside), causeInWords(e, targetName)));
    return makeError(e->domain, e->code, QStringLiteral("%1: %2.").arg(what, causeInWords(e, targetName)));
}

namespace files {

static int refusedName(int err, int dirFd, const QByteArray& name);

static QByteArray enc(const QString& p) { return QFile::encodeName(p); }

bool lstatPath(const QString& path, struct stat* st) { return ::lstat(enc(path).constData(), st) == 0; }

bool exists(const QString& path)
{
    struct stat st;
    return lstatPath(path, &st);
}

bool isDirectory(const QString& path)
{
    struct stat st;
    return lstatPath(path, &st) && S_ISDIR(st.st_mode);
}

bool leadsToDirectory(const QString& path)
{
    struct stat st;
    return !path.isEmpty() && ::stat(enc(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isSymlink(const QString& path)
{
    struct stat st;
    return lstatPath(path, &st) && S_ISLNK(st.st_mode);
}

ErrorRef createDirectory(const QString& path, bool withIntermediates)
{
    if (withIntermediates) {
        if (leadsToDirectory(path))
            return nullptr;
        QString parent = QFileInfo(path).path();
        if (parent != path && !exists(parent))
            if (auto e = createDirectory(parent, true))
                return e;
    }
    if (::mkdir(enc(path).constData(), 0755) != 0) {
        const int err = refusedName(errno, AT_FDCWD, enc(path));
        if (withIntermediates && err == EEXIST && leadsToDirectory(path))
            return nullptr;
        return posixError(err, path);
    }
    return nullptr;
}

static ErrorRef copyFd(int in, int out, const QString& ctx, const CancelToken* token = nullptr)
{
    auto stopped = [token] { return token && token->isCancelled(); };
    // copy_file_range lets the kernel move the bytes (or reflink them); fall back to a
    // fixed buffer where it is not supported. A cancellable copy asks in smaller steps.
    const size_t step = token ? size_t(64) << 20 : size_t(1) << 30;
    for (;;) {
        if (stopped())
            return posixError(ECANCELED, ctx);
        ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, step, 0);
        if (n == 0)
            return nullptr;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)
                break;
            return posixError(errno, ctx);
        }
    }
    std::vector<char> buf(1 << 20);
    for (;;) {
        if (stopped())
            return posixError(ECANCELED, ctx);
        ssize_t n = ::read(in, buf.data(), buf.size());
        if (n == 0)
            return nullptr;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return posixError(errno, ctx);
        }
        for (ssize_t off = 0; off < n;) {
            ssize_t w = ::write(out, buf.data() + off, n - off);
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                return posixError(errno, ctx);
            }
            off += w;
        }
    }
}

static bool isSpecial(mode_t mode) { return !S_ISREG(mode) && !S_ISDIR(mode) && !S_ISLNK(mode); }

static ErrorRef notRegular(const QString& path)
{
    return makeError("NSPOSIXErrorDomain", EINVAL,
                     QStringLiteral("%1 is a pipe, socket or device, not a file that can be copied").arg(path));
}

// Opens the regular file `src` for reading: its descriptor, or -1 with *err. Opening a pipe
// for reading waits for a writer, and opening a device may act on it: only regular files
// are opened, and O_NONBLOCK keeps one swapped in meanwhile from blocking the open (the type
// is checked again on the open descriptor).
static int openRegular(const QString& src, struct stat* st, ErrorRef* err)
{
    struct stat pre;
    if (::stat(enc(src).constData(), &pre) != 0) {
        *err = posixError(errno, src);
        return -1;
    }
    if (isSpecial(pre.st_mode)) {
        *err = notRegular(src);
        return -1;
    }
    const int in = ::open(enc(src).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (in < 0) {
        *err = posixError(errno, src);
        return -1;
    }
    const bool read = ::fstat(in, st) == 0;
    if (!read || !S_ISREG(st->st_mode)) {
        const int e = read ? 0 : errno;
        ::close(in);
        *err = read && S_ISDIR(st->st_mode) ? posixError(EISDIR, src) : e ? posixError(e, src) : notRegular(src);
        return -1;
    }
    ::fcntl(in, F_SETFL, ::fcntl(in, F_GETFL) & ~O_NONBLOCK);
    return in;
}

// A file to copy into in the open folder `dir`: unnamed where the disk allows (it vanishes
// with the process, however that ends), else under a scratch name (*scratch) held with a
// lock, which every listing hides and the start removes once no process holds it. -1 with
// errno set when neither can be made.
static int scratchAt(int dir, const QString& extension, QByteArray* scratch)
{
    scratch->clear();
    int out = ::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
    if (out >= 0)
        return out;
    QString name = ScratchFile::newName();
    const QString ext = cutToBytes(extension, kMaxNameBytes - name.size() - 1);
    if (!ext.isEmpty())
        name += QLatin1Char('.') + ext;
    *scratch = QFile::encodeName(name);
    out = ::openat(dir, scratch->constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (out >= 0 && ::flock(out, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(out);
        ::unlinkat(dir, scratch->constData(), 0);
        errno = err;
        return -1;
    }
    return out;
}

// Gives the unnamed file `fd` the name `name` in the open folder `dir` (never replacing);
// 0 or the errno.
static int linkUnnamedAt(int fd, int dir, const QByteArray& name)
{
    const QByteArray proc = "/proc/self/fd/" + QByteArray::number(fd);
    return ::linkat(AT_FDCWD, proc.constData(), dir, name.constData(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

static int renameNoReplaceAt(int fromDir, const QByteArray& from, int toDir, const QByteArray& to, bool shared);

// Copies the open regular file `in` (of stat `st`) into the open folder `dir` under `name`
// (shown as `shown`): the bytes go into a scratch file there, which takes the name only when
// whole, so a copy that stops for any reason (the process killed included) leaves nothing
// under the name. `kept`, when given, gets the copy's descriptor (the caller closes it).
static ErrorRef copyInto(int in, const struct stat& st, int dir, const QByteArray& name, const QString& shown,
                         const CancelToken* token, int* kept = nullptr)
{
    QByteArray scratch;
    const int out = scratchAt(dir, QFileInfo(shown).suffix(), &scratch);
    if (out < 0)
        return posixError(errno, shown);
    ErrorRef e = copyFd(in, out, shown, token);
    if (!e) {
        ::fchmod(out, st.st_mode & 07777);
        struct timespec times[2] = {st.st_atim, st.st_mtim};
        ::futimens(out, times);
        const int rc = scratch.isEmpty() ? linkUnnamedAt(out, dir, name)
                                         : renameNoReplaceAt(dir, scratch, dir, name, /*shared=*/true);
        if (rc != 0)
            e = posixError(rc, shown);
    }
    if (e && !scratch.isEmpty())
        ::unlinkat(dir, scratch.constData(), 0);
    if (!e && kept)
        *kept = out;
    else
        ::close(out);
    return e;
}

// The folder dst goes in, held; an error that names dst (or says in words that Documents
// cannot be reached).
static ErrorRef holdFolderOf(const QString& dst, HeldFolder* folder)
{
    const QString path = QFileInfo(dst).path();
    if (ErrorRef e = documentsUnreachable(path))
        return e;
    if (ErrorRef e = HeldFolder::open(path, folder))
        return posixError(int(e->code), dst);
    return nullptr;
}

static ErrorRef copyFileImpl(const QString& src, const QString& dst, const CancelToken* token)
{
    struct stat st;
    ErrorRef e;
    const int in = openRegular(src, &st, &e);
    if (in < 0)
        return e;
    HeldFolder folder;
    if (exists(dst))
        e = posixError(EEXIST, dst);
    else if (!(e = holdFolderOf(dst, &folder)))
        e = copyInto(in, st, folder.fd(), enc(QFileInfo(dst).fileName()), dst, token);
    ::close(in);
    return e;
}

ErrorRef copyFile(const QString& src, const QString& dst) { return copyFileImpl(src, dst, nullptr); }

ErrorRef copyFile(const QString& src, const QString& dst, const CancelToken& token)
{
    return copyFileImpl(src, dst, &token);
}

bool isWithin(const QString& inner, const QString& outer)
{
    QString a = QFileInfo(inner).absoluteFilePath();
    QString b = QFileInfo(outer).absoluteFilePath();
    QString ca = QFileInfo(a).canonicalFilePath();
    QString cb = QFileInfo(b).canonicalFilePath();
    if (!ca.isEmpty())
        a = ca;
    else {
        // inner may not exist yet: resolve its parent
        QString parent = QFileInfo(QFileInfo(a).path()).canonicalFilePath();
        if (!parent.isEmpty())
            a = parent + "/" + QFileInfo(a).fileName();
    }
    if (!cb.isEmpty())
        b = cb;
    a = QDir::cleanPath(a);
    b = QDir::cleanPath(b);
    return a == b || a.startsWith(b.endsWith('/') ? b : b + "/");
}

// Whether a failed link says only that the file system has no hard links (exFAT, FAT).
static bool noHardLinks(int err) { return err == EPERM || err == EOPNOTSUPP || err == ENOSYS || err == EMLINK; }

// A symbolic link refused by the disk it goes to (exFAT through FUSE: "function not
// implemented"; the kernel's FAT and exFAT drivers: "operation not permitted", which for a
// new link means the same): said as that, not as the system's words for it.
static ErrorRef linkError(int err, const QString& shown)
{
    if (err == ENOSYS || err == EPERM || err == EOPNOTSUPP)
        return makeError(QStringLiteral("NSCocoaErrorDomain"), 3328, QStringLiteral("the disk it goes to cannot hold links"));
    return posixError(err, shown);
}

// The folder part of a path relative to an open folder ("." when there is none).
static QByteArray folderOf(const QByteArray& path)
{
    const int slash = path.lastIndexOf('/');
    return slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : path.left(slash);
}

// A disk that refuses a name (exFAT through FUSE: ':', '?', '*', '"', '\\', control
// characters) answers "no such file" though the folder the name goes in is there, which a
// user would read as the file being gone; the kernel's FAT and exFAT drivers say "invalid
// argument", which is what happened.
static int refusedName(int err, int dirFd, const QByteArray& name)
{
    struct stat st;
    if (err == ENOENT && ::fstatat(dirFd, folderOf(name).constData(), &st, 0) == 0 && S_ISDIR(st.st_mode)
        && st.st_nlink > 0)
        return EINVAL;
    return err;
}

// A scratch folder `name` (a ScratchFile name) made in `at`, open and locked for as long as
// the descriptor returned lives, or -1 with errno. The folder's own name inside it marks it
// as ours for the sweep, which removes it whole once its lock is free and leaves a folder
// that merely has such a name (one another program made) alone.
static int makeScratchFolder(int at, const QByteArray& name, mode_t mode)
{
    if (::mkdirat(at, name.constData(), mode) != 0)
        return -1;
    const QByteArray own = name.mid(name.lastIndexOf('/') + 1);
    const int held = ::openat(at, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int marked = -1;
    if (held < 0 || ::flock(held, LOCK_EX | LOCK_NB) != 0
        || (marked = ::openat(held, own.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)) < 0) {
        const int err = errno;
        if (held >= 0)
            ::close(held);
        ::unlinkat(at, name.constData(), AT_REMOVEDIR);
        errno = err;
        return -1;
    }
    ::close(marked);
    return held;
}

// Whether the disk takes the name `b` for `a` in the open folder `dir`: 1 or 0, or -errno
// where it cannot be asked. Asked with a scratch file of ours named after `a` and looked for
// under `b`: beside them where the name fits (a file takes no room a full disk lacks), in a
// scratch folder of ours for a name as long as the disk takes. A kill leaves only scratch
// names, which the next start removes.
static int sameOnDisk(int dir, const QByteArray& a, const QByteArray& b)
{
    const QByteArray scratch = QFile::encodeName(ScratchFile::newName());
    const bool inFolder = scratch.size() + 1 + std::max(a.size(), b.size()) > kMaxNameBytes;
    const QByteArray prefix = inFolder ? QByteArray() : scratch + '.';
    const int at = inFolder ? makeScratchFolder(dir, scratch, 0700) : dir;
    if (at < 0)
        return -errno;
    int same;
    const int probe = ::openat(at, (prefix + a).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (probe < 0) {
        same = -errno;
    } else {
        ::flock(probe, LOCK_EX | LOCK_NB);   // not swept away by a start meanwhile
        struct stat st;
        same = ::fstatat(at, (prefix + b).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? 1 : 0;
        ::unlinkat(at, (prefix + a).constData(), 0);
        ::close(probe);
    }
    if (inFolder) {
        ::unlinkat(at, scratch.constData(), 0);
        ::close(at);
        ::unlinkat(dir, scratch.constData(), AT_REMOVEDIR);
    }
    return same;
}

// On a disk that ignores case (exFAT, FAT), a new name that differs from the old one only
// in case is found as taken by the file itself. 1 when `to` is such a name: beside `from`
// in one folder, and one the disk takes for `from` (sameOnDisk), never judged by Qt's case
// rules, which differ from the disk's for a few letters: Qt takes "ǅ", "Ǆ" and "ǆ" for one,
// exFAT only the last two, so "ǅ.txt" renamed "Ǆ.txt" would replace a "ǆ.txt" beside it.
// 0 when it is not, -errno when the disk could not be asked (a full disk): that is said,
// not that the name is taken.
static int onlyCaseDiffers(int fromDir, const QByteArray& from, int toDir, const QByteArray& to)
{
    if (fromDir != toDir || from == to || folderOf(from) != folderOf(to))
        return 0;
    const QByteArray a = from.mid(from.lastIndexOf('/') + 1);
    const QByteArray b = to.mid(to.lastIndexOf('/') + 1);
    // Names no case rule takes for one another are a clash with another entry.
    if (QFile::decodeName(a).compare(QFile::decodeName(b), Qt::CaseInsensitive) != 0)
        return 0;
    const int dir = ::openat(toDir, folderOf(to).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return -errno;
    const int same = sameOnDisk(dir, a, b);
    ::close(dir);
    return same;
}

// `shared` says whether other writers may take names in the folder `to` goes to; in a
// folder only this writer fills (one a copy is building under a scratch name, whose lock
// it holds itself) the look and the rename need no lock.
static int renameNoReplaceAt(int fromDir, const QByteArray& from, int toDir, const QByteArray& to, bool shared)
{
    if (::syscall(SYS_renameat2, fromDir, from.constData(), toDir, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    const int refused = errno;
    if (refused == EEXIST) {
        const int same = onlyCaseDiffers(fromDir, from, toDir, to);
        if (same < 0)
            return -same;
        if (same)
            return ::renameat(fromDir, from.constData(), toDir, to.constData()) == 0 ? 0 : errno;
        return refused;
    }
    if (refused != EINVAL && refused != ENOSYS)
        return refused;
    // No RENAME_NOREPLACE here: a hard link fails on an existing name.
    struct stat st;
    if (::fstatat(fromDir, from.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    if (!S_ISDIR(st.st_mode)) {
        if (::linkat(fromDir, from.constData(), toDir, to.constData(), 0) == 0) {
            ::unlinkat(fromDir, from.constData(), 0);
            return 0;
        }
        if (!noHardLinks(errno))
            return errno;
    }
    // Neither (exFAT, FAT, some network disks): the name is looked at and taken while this
    // program holds the lock of the folder it goes to, which every such rename of it takes,
    // so two of its writers never take one name. A kill at any point leaves the source
    // under its own name.
    const int lockFd = shared ? ::openat(toDir, folderOf(to).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    if (shared && lockFd < 0)
        return errno;
    // Held for a look and a rename only; a lock some other program keeps on the folder is
    // waited for a while, never for good.
    int err = 0;
    for (int tries = 0; shared && ::flock(lockFd, LOCK_EX | LOCK_NB) != 0; ++tries) {
        if ((errno != EWOULDBLOCK && errno != EINTR) || tries == 2000) {
            err = errno == EWOULDBLOCK ? EBUSY : errno;
            break;
        }
        ::usleep(5000);
    }
    if (!err) {
        if (::fstatat(toDir, to.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            err = EEXIST;
        else if (errno != ENOENT)
            err = errno;
        else if (::renameat(fromDir, from.constData(), toDir, to.constData()) != 0)
            err = errno == ENOENT && ::fstatat(fromDir, from.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0
                      ? refusedName(ENOENT, toDir, to)
                      : errno;
    }
    if (lockFd >= 0)
        ::close(lockFd);   // lets the lock go
    return err;
}

int renameAtNoReplace(int fromDir, const QByteArray& from, int toDir, const QByteArray& to)
{
    return renameNoReplaceAt(fromDir, from, toDir, to, true);
}

// ---- Trees, walked relative to folder descriptors

// A tree may be deeper than any path can name (a folder moved into a deep one), so trees
// are copied and removed by names relative to open folders: no path grows with the depth.
// One folder of each tree is open at a time; the walk comes back up through "..", checked
// against the folder it left, so a tree moved meanwhile stops the walk instead of leading
// it elsewhere.
namespace {

bool isDotName(const char* n) { return n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)); }

int openDirAt(int at, const QByteArray& name)
{
    return ::openat(at, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The names in an open folder, read through a descriptor of its own (a dup would share
// the read position).
std::vector<QByteArray> namesIn(int fd, int* err)
{
    std::vector<QByteArray> out;
    const int own = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* d = own >= 0 ? ::fdopendir(own) : nullptr;
    if (!d) {
        *err = errno;
        if (own >= 0)
            ::close(own);
        return out;
    }
    while (struct dirent* ent = ::readdir(d))
        if (!isDotName(ent->d_name))
            out.emplace_back(ent->d_name);
    ::closedir(d);
    return out;
}

// One folder of a walk: where it is, what is in it, how far the walk has gone.
struct Level {
    int fd = -1;
    dev_t dev = 0;
    ino_t ino = 0;
    QByteArray name;   // in the folder above
    std::vector<QByteArray> names;
    size_t next = 0;
};

Level enter(int fd, const QByteArray& name, int* err)
{
    Level l;
    l.fd = fd;
    l.name = name;
    struct stat st;
    if (::fstat(fd, &st) == 0) {
        l.dev = st.st_dev;
        l.ino = st.st_ino;
    }
    l.names = namesIn(fd, err);
    return l;
}

// Opens the folder above `from` again, only when it is still `expected`.
bool reopenParent(int from, Level* expected)
{
    const int fd = ::openat(from, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && ::fstat(fd, &st) == 0 && st.st_dev == expected->dev && st.st_ino == expected->ino) {
        expected->fd = fd;
        return true;
    }
    if (fd >= 0)
        ::close(fd);
    return false;
}

// A path for messages only: the top folder and the names below it.
QString shownPath(const QString& top, const std::vector<Level>& levels, const QByteArray& name = {})
{
    QString p = top;
    for (size_t i = 1; i < levels.size(); ++i)
        p += QLatin1Char('/') + QFile::decodeName(levels[i].name);
    if (!name.isEmpty())
        p += QLatin1Char('/') + QFile::decodeName(name);
    return p;
}

ErrorRef treeMoved(const QString& p)
{
    return makeError("NSPOSIXErrorDomain", ENOENT, QStringLiteral("%1: the folder was moved while it was walked").arg(p));
}

// The n-th name for an entry that a disk which ignores case (exFAT, FAT) takes for one
// already copied beside it ("IMG_1.jpg" after "IMG_1.JPG", "é" after "É"): "IMG_1 (1).jpg",
// "IMG_1 (2).jpg", ...; a folder's count goes at its end. Empty when none fits.
QByteArray numbered(const QByteArray& name, int n, bool folder)
{
    if (n == 0)
        return name;
    const QString s = QFile::decodeName(name);
    const qsizetype dot = folder ? -1 : s.lastIndexOf(QLatin1Char('.'));
    return QFile::encodeName(
        fitParts(dot > 0 ? s.left(dot) : s, QStringLiteral(" (%1)").arg(n), dot > 0 ? s.mid(dot) : QString()));
}

// How many numbered names one clash tries before it is given up as the name being taken.
constexpr int kClashNames = 1000;

// Makes an entry with `make` under `name` in a folder a copy has just made, where nothing
// else writes: a name found taken there is one the disk takes for another entry's, and the
// entry takes the next numbered name instead of stopping the copy (or, worse, having it
// taken for the copy's own name being taken). 0 or the errno; `made` gets the name used.
int underOwnName(const QByteArray& name, bool folder, const std::function<int(const QByteArray&)>& make,
                 QByteArray* made = nullptr)
{
    for (int n = 0; n < kClashNames; ++n) {
        const QByteArray as = numbered(name, n, folder);
        if (as.isEmpty())
            break;
        const int rc = make(as);
        if (rc != EEXIST) {
            if (made)
                *made = as;
            return rc;
        }
    }
    return EEXIST;
}

// Empties the open folder `top` (the descriptor is taken over); goes on past what cannot
// be removed and returns the first failure. Ends with ECANCELED once `stop` says so.
ErrorRef removeContents(int top, const QString& topPath, const std::function<bool()>& stop = {})
{
    ErrorRef first;
    auto note = [&](ErrorRef e) {
        if (!first)
            first = std::move(e);
    };
    int err = 0;
    std::vector<Level> levels;
    levels.push_back(enter(top, {}, &err));
    if (err)
        note(posixError(err, topPath));
    while (!levels.empty()) {
        if (stop && stop()) {
            for (Level& l : levels)
                if (l.fd >= 0)
                    ::close(l.fd);
            return posixError(ECANCELED, topPath);
        }
        Level& cur = levels.back();
        if (cur.next < cur.names.size()) {
            const QByteArray n = cur.names[cur.next++];
            struct stat st;
            if (::fstatat(cur.fd, n.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno != ENOENT)
                    note(posixError(errno, shownPath(topPath, levels, n)));
                continue;
            }
            if (!S_ISDIR(st.st_mode)) {
                if (::unlinkat(cur.fd, n.constData(), 0) != 0 && errno != ENOENT)
                    note(posixError(errno, shownPath(topPath, levels, n)));
                continue;
            }
            const int child = openDirAt(cur.fd, n);
            if (child < 0) {
                note(posixError(errno, shownPath(topPath, levels, n)));
                continue;
            }
            ::close(cur.fd);
            cur.fd = -1;
            err = 0;
            levels.push_back(enter(child, n, &err));
            if (err)
                note(posixError(err, shownPath(topPath, levels)));
            continue;
        }
        // This folder is empty (or holds what could not go): back up, and remove it.
        Level done = std::move(levels.back());
        levels.pop_back();
        if (levels.empty()) {
            ::close(done.fd);
            break;
        }
        const bool back = reopenParent(done.fd, &levels.back());
        ::close(done.fd);
        if (!back) {
            note(treeMoved(shownPath(topPath, levels)));
            for (Level& l : levels)
                if (l.fd >= 0)
                    ::close(l.fd);
            break;
        }
        if (::unlinkat(levels.back().fd, done.name.constData(), AT_REMOVEDIR) != 0 && errno != ENOENT)
            note(posixError(errno, shownPath(topPath, levels, done.name)));
    }
    return first;
}

// Copies the regular file `name` of the folder `from` into the folder `to` (one the copy
// made, which no other writer fills) under the same name (numbered where the disk takes it
// for another's); the copy shows under its name only when whole.
ErrorRef copyFileAt(int from, int to, const QByteArray& name, const QString& shown, const CancelToken* token)
{
    const int in = ::openat(from, name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (in < 0)
        return posixError(errno, shown);
    struct stat st;
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        return nullptr;   // swapped for a pipe, socket or device meanwhile: skipped as those are
    }
    ::fcntl(in, F_SETFL, ::fcntl(in, F_GETFL) & ~O_NONBLOCK);
    // Unnamed while it is written where the file system allows, else a scratch name.
    QByteArray scratch;
    const int out = scratchAt(to, QString(), &scratch);
    if (out < 0) {
        const int e = errno;
        ::close(in);
        return posixError(e, shown);
    }
    ErrorRef e = copyFd(in, out, shown, token);
    ::close(in);
    if (!e) {
        ::fchmod(out, st.st_mode & 07777);
        struct timespec times[2] = {st.st_atim, st.st_mtim};
        ::futimens(out, times);
        const int rc = underOwnName(name, false, [&](const QByteArray& as) {
            if (scratch.isEmpty())
                return linkUnnamedAt(out, to, as);
            return renameNoReplaceAt(to, scratch, to, as, /*shared=*/false);
        });
        if (rc != 0)
            e = posixError(rc, shown);
    }
    if (e && !scratch.isEmpty())
        ::unlinkat(to, scratch.constData(), 0);
    ::close(out);
    return e;
}

// The error of an entry below the top of a copy, saying where below it (its shown path).
ErrorRef placedInside(const ErrorRef& e, const QString& top, const QString& shown)
{
    auto placed = std::make_shared<Error>(*e);
    placed->inside = shown.mid(top.size() + 1);
    return placed;
}

// Copies one entry `n` of the folder `s` into the folder `d` (links as links, files whole);
// a sub-folder is made and opened (into *sub and *made) for the caller to go into.
ErrorRef copyEntry(const Level& s, const Level& d, const QByteArray& n, const QString& shown, const CancelToken* token,
                   int* sub, int* made)
{
    struct stat st;
    if (::fstatat(s.fd, n.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return posixError(errno, shown);
    if (S_ISLNK(st.st_mode)) {
        QByteArray target(st.st_size + 1, 0);
        const ssize_t len = ::readlinkat(s.fd, n.constData(), target.data(), size_t(target.size()));
        if (len < 0)
            return posixError(errno, shown);
        target.truncate(len);
        const int rc = underOwnName(n, false, [&](const QByteArray& as) {
            return ::symlinkat(target.constData(), d.fd, as.constData()) == 0 ? 0 : errno;
        });
        return rc ? linkError(rc, shown) : nullptr;
    }
    if (S_ISREG(st.st_mode))
        return copyFileAt(s.fd, d.fd, n, shown, token);
    if (!S_ISDIR(st.st_mode))
        return nullptr;   // pipes, sockets and devices hold nothing to copy
    QByteArray as;
    const int rc = underOwnName(n, true, [&](const QByteArray& name) {
        return ::mkdirat(d.fd, name.constData(), (st.st_mode & 07777) | 0700) == 0 ? 0 : refusedName(errno, d.fd, name);
    }, &as);
    if (rc)
        return posixError(rc, shown);
    *sub = openDirAt(s.fd, n);
    *made = *sub >= 0 ? openDirAt(d.fd, as) : -1;
    if (*sub < 0 || *made < 0) {
        const int err = errno;
        if (*sub >= 0)
            ::close(*sub);
        *sub = *made = -1;
        return posixError(err, shown);
    }
    return nullptr;
}

// Copies what is in the open folder `src` into the open, empty folder `dst` (both
// descriptors taken over); stops at the first failure, or with ECANCELED once the token
// is cancelled. Pipes, sockets and devices are skipped. Messages name the entries as
// below `top`, the name the copy is meant to take.
ErrorRef copyContents(int src, int dst, const QString& top, const CancelToken* token)
{
    int err = 0;
    std::vector<Level> from, to;
    from.push_back(enter(src, {}, &err));
    to.push_back(enter(dst, {}, &err));
    ErrorRef e = err ? posixError(err, top) : nullptr;
    while (!e && !from.empty()) {
        if (token && token->isCancelled()) {
            e = posixError(ECANCELED, top);
            break;
        }
        Level& s = from.back();
        Level& d = to.back();
        if (s.next < s.names.size()) {
            const QByteArray n = s.names[s.next++];
            const QString shown = shownPath(top, to, n);
            int sub = -1, made = -1;
            if ((e = copyEntry(s, d, n, shown, token, &sub, &made))) {
                e = placedInside(e, top, shown);
            } else if (sub >= 0) {
                ::close(s.fd);
                ::close(d.fd);
                s.fd = d.fd = -1;
                from.push_back(enter(sub, n, &err));
                to.push_back(enter(made, n, &err));
                if (err)
                    e = placedInside(posixError(err, shown), top, shown);
            }
            continue;
        }
        Level doneFrom = std::move(from.back()), doneTo = std::move(to.back());
        from.pop_back();
        to.pop_back();
        if (!from.empty() && !(reopenParent(doneFrom.fd, &from.back()) && reopenParent(doneTo.fd, &to.back())))
            e = treeMoved(shownPath(top, to));
        ::close(doneFrom.fd);
        ::close(doneTo.fd);
    }
    for (std::vector<Level>* side : {&from, &to})
        for (Level& l : *side)
            if (l.fd >= 0)
                ::close(l.fd);
    return e;
}

} // namespace

// A folder is copied into a scratch folder beside dst (hidden from every listing, held with
// a lock while it is built) that takes dst's name only when whole: a copy stopped for any
// reason (a failure, a cancel, the process killed) leaves nothing under dst, and what a
// kill left is removed at the next start.
static ErrorRef copyFolder(const QString& src, const QString& dst, mode_t mode, const CancelToken* token)
{
    const QString scratch = QFileInfo(dst).path() + QLatin1Char('/') + ScratchFile::newName();
    const QByteArray mark = enc(QFileInfo(scratch).fileName());
    const int held = makeScratchFolder(AT_FDCWD, enc(scratch), (mode & 07777) | 0700);
    if (held < 0)
        return posixError(errno, dst);
    ErrorRef e;
    const int from = openDirAt(AT_FDCWD, enc(src));
    if (from < 0)
        e = posixError(errno, src);
    else
        e = copyContents(from, ::fcntl(held, F_DUPFD_CLOEXEC, 0), dst, token);
    if (!e)
        if (const int rc = renameAtNoReplace(AT_FDCWD, enc(scratch), AT_FDCWD, enc(dst)))
            e = posixError(refusedName(rc, AT_FDCWD, enc(dst)), dst);
    if (e)
        removeItem(scratch);
    else
        ::unlinkat(held, mark.constData(), 0);   // one a kill left here goes at the next start
    ::close(held);   // lets the lock go, once the folder has its name or is gone
    return e;
}

// Pipes, sockets and devices inside a folder are skipped: they hold no data to copy,
// opening a pipe would wait for a writer, and device nodes cannot be made by a user. Asked
// for by themselves (the top of the copy) they are refused.
static ErrorRef copyTree(const QString& src, const QString& dst, const CancelToken* token)
{
    struct stat st;
    if (!lstatPath(src, &st))
        return posixError(errno, src);
    if (isSpecial(st.st_mode))
        return notRegular(src);
    if (S_ISLNK(st.st_mode)) {
        QByteArray target(st.st_size + 1, 0);
        ssize_t n = ::readlink(enc(src).constData(), target.data(), target.size());
        if (n < 0)
            return posixError(errno, src);
        target.truncate(n);
        if (::symlink(target.constData(), enc(dst).constData()) != 0)
            return linkError(errno, dst);
        return nullptr;
    }
    if (!S_ISDIR(st.st_mode))
        return copyFileImpl(src, dst, token);   // removes its own partial file
    return copyFolder(src, dst, st.st_mode, token);
}

static ErrorRef copyItemImpl(const QString& src, const QString& dst, const CancelToken* token)
{
    if (!exists(src))
        return posixError(ENOENT, src);
    if (exists(dst))
        return posixError(EEXIST, dst);
    if (isDirectory(src) && isWithin(dst, src))
        return posixError(EINVAL, QStringLiteral("cannot copy %1 into itself").arg(src));
    return copyTree(src, dst, token);
}

ErrorRef copyItem(const QString& src, const QString& dst) { return copyItemImpl(src, dst, nullptr); }

ErrorRef copyItem(const QString& src, const QString& dst, const CancelToken& token)
{
    return copyItemImpl(src, dst, &token);
}

ErrorRef renameNoReplace(const QString& src, const QString& dst)
{
    if (const int err = renameAtNoReplace(AT_FDCWD, enc(src), AT_FDCWD, enc(dst)))
        return posixError(err, dst);
    return nullptr;
}

// The copy is on its disk before the original goes.
static ErrorRef syncThenRemove(const QString& dst, const QString& src)
{
    const int fd = ::open(enc(dst).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    const bool synced = fd >= 0 && ::syncfs(fd) == 0;
    const int err = errno;
    if (fd >= 0)
        ::close(fd);
    if (!synced && err != ELOOP)
        return posixError(err, dst);
    return removeItem(src);
}

static ErrorRef moveItemImpl(const QString& src, const QString& dst, const CancelToken* token)
{
    if (token && token->isCancelled())
        return posixError(ECANCELED, src);
    if (!exists(src))
        return posixError(ENOENT, src);
    if (exists(dst))
        return posixError(EEXIST, dst);
    if (isDirectory(src) && isWithin(dst, src))
        return posixError(EINVAL, QStringLiteral("cannot move %1 into itself").arg(src));
    ErrorRef e = renameNoReplace(src, dst);
    if (e && e->code == EXDEV) {
        if ((e = copyItemImpl(src, dst, token)))
            return e;
        return syncThenRemove(dst, src);
    }
    return e;
}

ErrorRef moveItem(const QString& src, const QString& dst) { return moveItemImpl(src, dst, nullptr); }

ErrorRef moveItem(const QString& src, const QString& dst, const CancelToken& token)
{
    return moveItemImpl(src, dst, &token);
}

ErrorRef moveFile(const QString& src, const QString& dst, const CancelToken& token)
{
    if (token.isCancelled())
        return posixError(ECANCELED, src);
    if (exists(dst))
        return posixError(EEXIST, dst);
    HeldFolder folder;
    if (ErrorRef e = holdFolderOf(dst, &folder))
        return e;
    return moveFileInto(src, folder, QFileInfo(dst).fileName(), token);
}

ErrorRef moveFileInto(const QString& src, const HeldFolder& folder, const QString& name, const CancelToken& token,
                      const std::function<void(const QString& placed)>& placed)
{
    const QString shown = folder.path() + QLatin1Char('/') + name;
    const QByteArray n = enc(name);
    if (token.isCancelled())
        return posixError(ECANCELED, src);
    struct stat st;
    if (::fstatat(folder.fd(), n.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return posixError(EEXIST, shown);
    const int rc = renameAtNoReplace(AT_FDCWD, enc(src), folder.fd(), n);
    if (rc != EXDEV) {
        if (rc != 0)
            return posixError(rc, shown);
        if (placed)
            placed(shown);
        return nullptr;
    }
    ErrorRef e;
    const int in = openRegular(src, &st, &e);
    if (in < 0)
        return e;
    int out = -1;
    e = copyInto(in, st, folder.fd(), n, shown, &token, &out);
    ::close(in);
    if (e)
        return e;
    if (placed)
        placed(shown);
    // The copy is on its disk before the original goes.
    const bool synced = ::syncfs(out) == 0;
    const int err = errno;
    ::close(out);
    if (!synced)
        return posixError(err, shown);
    return removeItem(src);
}

HeldFolder::~HeldFolder()
{
    if (fd_ >= 0)
        ::close(fd_);
}

HeldFolder::HeldFolder(HeldFolder&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)), path_(std::move(o.path_)), dev_(o.dev_), ino_(o.ino_)
{
}

HeldFolder& HeldFolder::operator=(HeldFolder&& o) noexcept
{
    if (this != &o) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = std::exchange(o.fd_, -1);
        path_ = std::move(o.path_);
        dev_ = o.dev_;
        ino_ = o.ino_;
    }
    return *this;
}

ErrorRef HeldFolder::open(const QString& path, HeldFolder* held)
{
    *held = HeldFolder();
    const int fd = ::open(enc(path).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        const int err = errno;
        if (fd >= 0)
            ::close(fd);
        return posixError(err, path);
    }
    held->fd_ = fd;
    held->path_ = path;
    held->dev_ = st.st_dev;
    held->ino_ = st.st_ino;
    return nullptr;
}

QString HeldFolder::whereNow() const
{
    if (fd_ < 0)
        return {};
    struct stat st;
    // A removed folder keeps no entry: its link count is 0.
    if (::fstat(fd_, &st) != 0 || st.st_nlink == 0)
        return {};
    const QByteArray proc = "/proc/self/fd/" + QByteArray::number(fd_);
    QByteArray target(PATH_MAX, 0);
    const ssize_t n = ::readlink(proc.constData(), target.data(), size_t(target.size()));
    return n > 0 && n < target.size() ? QFile::decodeName(target.left(n)) : QString();
}

bool HeldFolder::stillAtPath() const
{
    struct stat st;
    return fd_ >= 0 && ::stat(enc(path_).constData(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_;
}

ErrorRef removeItem(const QString& path, const std::function<bool()>& stop)
{
    struct stat st;
    if (!lstatPath(path, &st))
        return posixError(errno, path);
    if (!S_ISDIR(st.st_mode)) {
        if (::unlink(enc(path).constData()) != 0)
            return posixError(errno, path);
        return nullptr;
    }
    const int fd = openDirAt(AT_FDCWD, enc(path));
    if (fd < 0)
        return posixError(errno, path);
    if (ErrorRef first = removeContents(fd, path, stop))
        return first;
    if (::rmdir(enc(path).constData()) != 0)
        return posixError(errno, path);
    return nullptr;
}

ErrorRef createExclusive(const QString& path, int* fd, mode_t mode)
{
    int f = ::open(enc(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (f < 0)
        return posixError(errno, path);
    if (fd)
        *fd = f;
    else
        ::close(f);
    return nullptr;
}

ErrorRef writeFileReplacing(const QString& path, const QByteArray& data, mode_t mode)
{
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return makeError("NSCocoaErrorDomain", 513, f.errorString());
    ::fchmod(f.handle(), mode);
    if (f.write(data) != data.size() || !f.commit())
        return makeError("NSCocoaErrorDomain", 640, f.errorString());
    return nullptr;
}

void walk(const QString& root, const std::function<bool(const QString&, const struct stat&)>& visit)
{
    DIR* d = ::opendir(enc(root).constData());
    if (!d)
        return;
    std::vector<QString> names;
    while (struct dirent* ent = ::readdir(d)) {
        if (!strcmp(ent->d_name, ".") || !strcmp(ent->d_name, ".."))
            continue;
        names.push_back(QFile::decodeName(ent->d_name));
    }
    ::closedir(d);
    for (const QString& name : names) {
        QString p = root + "/" + name;
        struct stat st;
        if (!lstatPath(p, &st))
            continue;
        bool descend = visit(p, st);
        if (descend && S_ISDIR(st.st_mode))
            walk(p, visit);
    }
}

namespace {

// A walk keeps at most this many folders of its way down open; those further up are closed
// and opened again through ".." on the way back, checked to be the folder left, so a tree
// of any depth takes a few descriptors, never all the process has.
constexpr size_t kOpenFolders = 64;

struct WalkEntry {
    QByteArray name;
    struct stat st;
};

// A folder on the way down (its descriptor -1 while closed, to be opened again through
// ".." as copies and removals do), the length of its path, and its sub-folders to walk.
struct WalkLevel {
    Level at;
    qsizetype pathLen = 0;
    std::vector<WalkEntry> folders;
    size_t next = 0;
};

// The entries of a folder as `enter` read them, by name with their lstat, folders apart. An
// entry gone meanwhile is not there; one that cannot be looked at (in a folder that may be
// read but not entered) makes the folder unreadable, unless those are skipped.
int sortEntries(const Level& at, bool skipUnreadable, std::vector<WalkEntry>* others, std::vector<WalkEntry>* folders)
{
    std::vector<QByteArray> names = at.names;
    std::sort(names.begin(), names.end());
    for (QByteArray& n : names) {
        struct stat st;
        if (::fstatat(at.fd, n.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            (S_ISDIR(st.st_mode) ? folders : others)->push_back({std::move(n), st});
        else if (errno != ENOENT && !skipUnreadable)
            return errno;
    }
    return 0;
}

} // namespace

// Without recursion: the folders on the way down are a list on the heap, and one path is
// grown and cut back as the walk goes, so time and memory follow the tree, at any depth.
int walkAt(int rootFd, const QString& root, const std::function<bool(const WalkItem&)>& visit,
           const std::function<bool()>& stop, QString* failed, bool skipUnreadable)
{
    QString path = root;
    std::vector<WalkLevel> levels;
    size_t firstOpen = 0;   // the levels before it are closed
    const auto stopped = [&] { return stop && stop(); };
    // Takes the open folder `fd` (whose path is `path`) over: visits its other entries and
    // keeps its sub-folders for later.
    const auto take = [&](int fd) -> int {
        WalkLevel l;
        std::vector<WalkEntry> others;
        int err = 0;
        l.at = enter(fd, {}, &err);
        if (!err)
            err = sortEntries(l.at, skipUnreadable, &others, &l.folders);
        l.at.names.clear();
        if (err && (!skipUnreadable || levels.empty())) {
            ::close(fd);
            return err;
        }
        if (err) {   // skipped: nothing of it is walked
            others.clear();
            l.folders.clear();
        }
        l.pathLen = path.size();
        levels.push_back(std::move(l));
        for (const WalkEntry& e : others) {
            if (stopped())
                break;
            path.truncate(levels.back().pathLen);
            path += QLatin1Char('/') + QFile::decodeName(e.name);
            visit({path, e.st, fd, e.name});
        }
        path.truncate(levels.back().pathLen);
        while (levels.size() - firstOpen > kOpenFolders) {
            ::close(levels[firstOpen].at.fd);
            levels[firstOpen++].at.fd = -1;
        }
        return 0;
    };
    const auto below = [&] { return path.size() > root.size() ? path.mid(root.size() + 1) : QString(); };

    int err = take(rootFd);
    while (!err && !levels.empty() && !stopped()) {
        WalkLevel& top = levels.back();
        if (top.next == top.folders.size()) {
            const int fd = top.at.fd;
            const qsizetype leftLen = top.pathLen;
            levels.pop_back();
            if (!levels.empty() && levels.back().at.fd < 0) {
                if (reopenParent(fd, &levels.back().at)) {
                    firstOpen = levels.size() - 1;
                } else {
                    // The folder left was moved away meanwhile: the rest cannot be found
                    // again from it, and it is no longer where it was.
                    err = ENOENT;
                    path.truncate(leftLen);
                }
            }
            ::close(fd);
            continue;
        }
        const WalkEntry& e = top.folders[top.next++];
        path.truncate(top.pathLen);
        path += QLatin1Char('/') + QFile::decodeName(e.name);
        if (!visit({path, e.st, top.at.fd, e.name}))
            continue;
        const int sub = ::openat(top.at.fd, e.name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub >= 0)
            err = take(sub);
        else if (errno != ENOENT && errno != ELOOP && errno != ENOTDIR && !skipUnreadable)   // gone or swapped: not there
            err = errno;
    }
    if (err && failed)
        *failed = below();
    for (size_t i = firstOpen; i < levels.size(); ++i)
        ::close(levels[i].at.fd);
    return err;
}

bool ignoresCase(const QString& path, ErrorRef* err)
{
    QString folder = path;
    while (!leadsToDirectory(folder) && QFileInfo(folder).path() != folder)
        folder = QFileInfo(folder).path();
    // Judged by a name of our own in ASCII letters, never by a name the folder holds: Qt and
    // the disk may see another name's other case differently (Qt's upper case of "Fußball"
    // is "FUSSBALL", which exFAT never takes for it), and the disk would pass for one that
    // tells case apart.
    ErrorRef e;
    const auto probe = ScratchFile::create(folder, QString(), &e);
    if (!probe) {
        if (err)
            *err = e;
        return false;
    }
    const QFileInfo made(probe->path());
    return exists(made.path() + QLatin1Char('/') + made.fileName().toUpper());
}

qint64 treeSize(const QString& path)
{
    struct stat st;
    if (!lstatPath(path, &st))
        return 0;
    if (!S_ISDIR(st.st_mode))
        return st.st_size;
    qint64 total = 0;
    walk(path, [&](const QString&, const struct stat& s) {
        total += s.st_size;
        return true;
    });
    return total;
}

} // namespace files
} // namespace fnd
