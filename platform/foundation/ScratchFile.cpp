#include "platform/foundation/ScratchFile.h"

#include "platform/foundation/Container.h"
#include "platform/foundation/FileOps.h"
#include "platform/foundation/NameLength.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fnd {

namespace {
const QLatin1String kPrefix(".rbx-");
const QLatin1String kPart(".part");
} // namespace

std::unique_ptr<ScratchFile> ScratchFile::create(const QString& folder, const QString& extension, ErrorRef* err,
                                                 const QString& shownAs)
{
    // What is made for Documents starts here: one out of reach is said in words, not as
    // the scratch file's path.
    if (ErrorRef e = documentsUnreachable(folder)) {
        if (err)
            *err = e;
        return nullptr;
    }
    QString name = newName();
    // A long extension is cut so that the name stays one the disk takes.
    const QString ext = cutToBytes(extension, kMaxNameBytes - name.size() - 1);
    if (!ext.isEmpty())
        name += QLatin1Char('.') + ext;
    const QString path = folder + QLatin1Char('/') + name;
    int fd = -1;
    ErrorRef e = files::createExclusive(path, &fd, 0644);
    if (!e && ::flock(fd, LOCK_EX | LOCK_NB) != 0)
        e = posixError(errno, path);
    if (e && e->domain == QLatin1String("NSPOSIXErrorDomain"))
        e = posixError(int(e->code), shownAs.isEmpty() ? folder : shownAs);
    if (e) {
        if (fd >= 0) {
            ::close(fd);
            ::unlink(QFile::encodeName(path).constData());
        }
        if (err)
            *err = e;
        return nullptr;
    }
    return std::unique_ptr<ScratchFile>(new ScratchFile(folder, path, fd));
}

std::unique_ptr<ScratchFile> ScratchFile::createFor(const QString& target, ErrorRef* err)
{
    const QFileInfo info(target);
    return create(info.path(), info.suffix(), err, target);
}

std::unique_ptr<ScratchFile> ScratchFile::createUnnamed(const QString& folder, const QString& extension, ErrorRef* err,
                                                        const QString& shownAs)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
    if (fd >= 0)
        return std::unique_ptr<ScratchFile>(new ScratchFile(folder, QString(), fd));
    return create(folder, extension, err, shownAs);
}

ScratchFile::~ScratchFile()
{
    if (!published_ && !path_.isEmpty())
        ::unlink(QFile::encodeName(path_).constData());
    if (fd_ >= 0)
        ::close(fd_);
}

QString ScratchFile::openPath() const
{
    return path_.isEmpty() ? QStringLiteral("/proc/self/fd/%1").arg(fd_) : path_;
}

// Gives an unnamed file the name `path` (never replacing).
static ErrorRef linkUnnamed(int fd, const QString& path)
{
    const QByteArray proc = "/proc/self/fd/" + QByteArray::number(fd);
    if (::linkat(AT_FDCWD, proc.constData(), AT_FDCWD, QFile::encodeName(path).constData(), AT_SYMLINK_FOLLOW) != 0)
        return posixError(errno, path);
    return nullptr;
}

ErrorRef ScratchFile::publish(const QString& finalPath)
{
    ErrorRef e = path_.isEmpty() ? linkUnnamed(fd_, finalPath) : files::renameNoReplace(path_, finalPath);
    if (!e) {
        published_ = true;
        path_ = finalPath;
    }
    return e;
}

ErrorRef ScratchFile::publishReplacing(const QString& finalPath)
{
    if (path_.isEmpty()) {
        // A scratch name first, so the old file is replaced at once by a rename.
        const QString named = QFileInfo(finalPath).path() + QLatin1Char('/') + kPrefix
                              + QUuid::createUuid().toString(QUuid::Id128) + kPart;
        if (ErrorRef e = linkUnnamed(fd_, named))
            return e;
        path_ = named;
    }
    if (::rename(QFile::encodeName(path_).constData(), QFile::encodeName(finalPath).constData()) != 0)
        return posixError(errno, finalPath);
    published_ = true;
    path_ = finalPath;
    return nullptr;
}

QString ScratchFile::newName() { return kPrefix + QUuid::createUuid().toString(QUuid::Id128) + kPart; }

bool ScratchFile::isScratchName(const QString& fileName)
{
    // Exactly the names create() makes (".rbx-" + 32 hex digits + ".part", then maybe an
    // extension), so a user's file that merely looks alike is never hidden or swept.
    constexpr int kId = 32;
    if (!fileName.startsWith(kPrefix) || fileName.size() < kPrefix.size() + kId + kPart.size())
        return false;
    for (int i = 0; i < kId; ++i) {
        const QChar c = fileName.at(kPrefix.size() + i);
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
            return false;
    }
    const QString rest = fileName.mid(kPrefix.size() + kId);
    return rest == kPart || (rest.startsWith(kPart + QLatin1Char('.')) && rest.size() > kPart.size() + 1);
}

QString ScratchFile::unlikeScratch(const QString& fileName)
{
    return isScratchName(fileName) ? fitName(QLatin1Char('_') + fileName) : fileName;
}

int ScratchFile::removeStale(const QStringList& roots)
{
    int removed = 0;
    // A folder copy's scratch folder holds a file of its own name from its first moment to
    // its last; a folder without one is someone else's (or empty, as a kill right after it
    // was made leaves it) and is left as it is.
    const auto removeFolder = [](int fd, const QString& path) {
        const QByteArray mark = QFile::encodeName(QFileInfo(path).fileName());
        struct stat st;
        if (::fstatat(fd, mark.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            return !files::removeItem(path);
        return ::rmdir(QFile::encodeName(path).constData()) == 0;
    };
    // A writer holds its lock for as long as it lives; a free lock means its process is gone.
    const auto takeIfFree = [&](const QString& path, bool folder) {
        const QByteArray native = QFile::encodeName(path);
        const int fd = ::open(native.constData(), (folder ? O_DIRECTORY : 0) | O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            return;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && (folder ? removeFolder(fd, path) : ::unlink(native.constData()) == 0))
            ++removed;
        ::close(fd);
    };
    for (const QString& root : roots) {
        // Through links to folders too: a folder of Documents that leads to another disk
        // (a USB disk without unnamed files) holds named scratch files (each folder once,
        // so links that lead back up end there). A scratch folder (a folder copy that
        // stopped) goes whole, after the walk; what the walk finds inside it is passed over.
        QStringList folders;
        QDirIterator it(root, QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories | QDirIterator::FollowSymlinks);
        while (it.hasNext()) {
            const QString path = it.next();
            if (!isScratchName(it.fileName()) || it.fileInfo().isSymLink())
                continue;
            const bool inFolder = std::any_of(folders.cbegin(), folders.cend(),
                                              [&](const QString& f) { return path.startsWith(f + QLatin1Char('/')); });
            if (inFolder)
                continue;   // goes with its folder, whose mark it may be
            if (!it.fileInfo().isDir())
                takeIfFree(path, false);
            else
                folders << path;
        }
        for (const QString& f : std::as_const(folders))
            takeIfFree(f, true);
    }
    return removed;
}

} // namespace fnd
