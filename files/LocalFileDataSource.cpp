#include "files/LocalFileDataSource.h"

#include "shell/FileUtils.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/FileOps.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Publish.h"
#include "platform/foundation/Queues.h"
#include "platform/foundation/SafeName.h"
#include "platform/foundation/ScratchFile.h"
#include "platform/foundation/WorkPool.h"
#include "platform/media/Remux.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum class Action { Copy, Move };

const QString kPosix = QStringLiteral("NSPOSIXErrorDomain");

QString quoted(const QString& name) { return QStringLiteral("“%1”").arg(name); }

// A name for something the user makes: one safe name, and never one of the program's
// scratch files, which every listing hides and the start sweeps away.
bool takeableName(const QString& name) { return fnd::isSafeName(name) && !fnd::ScratchFile::isScratchName(name); }

fnd::ErrorRef invalidName(const QString& name)
{
    return fnd::makeError(QStringLiteral("NSCocoaErrorDomain"), 642,
                          QStringLiteral("%1 is not a valid name for a file or folder.").arg(quoted(name)));
}

fnd::ErrorRef notAccepted()
{
    return fnd::makeError(kPosix, EINVAL, QStringLiteral("Library items cannot be handled as folders."));
}

fnd::ErrorRef plainError(int code, const QString& what, const QString& cause)
{
    return fnd::makeError(kPosix, code, QStringLiteral("%1: %2.").arg(what, cause));
}

// A target folder handed in by a caller: never empty (it would resolve to "/"), never
// holding a NUL (the system would cut the path there, at an existing folder, so every
// candidate name would look taken), and a folder that exists (or a link to one, as
// Documents itself may be).
fnd::ErrorRef checkTargetFolder(const QString& toPath, const QString& what)
{
    if (toPath.isEmpty())
        return plainError(EINVAL, what, QStringLiteral("no target folder was given"));
    if (toPath.contains(QChar(0)))
        return plainError(EINVAL, what, QStringLiteral("the target folder's name is not valid"));
    if (!fnd::files::leadsToDirectory(toPath))
        return plainError(ENOTDIR, what, QStringLiteral("the target folder %1 does not exist")
                                             .arg(quoted(QFileInfo(toPath).fileName())));
    return nullptr;
}

// Takes the first free name for `wanted` in `folder` with `write`, which must refuse an
// existing destination (EEXIST); a name taken meanwhile moves on to the next count.
fnd::ErrorRef writeUnderFreeName(const QString& folder, const QString& wanted, const QString& action,
                                 const std::function<fnd::ErrorRef(const QString& dst)>& write)
{
    if (!fnd::isSafeName(wanted))
        return invalidName(wanted);
    if (folder.isEmpty() || folder.contains(QChar(0)))
        return fnd::posixError(EINVAL, QStringLiteral("target folder"));
    return fnd::writeUnderFreeName(folder, FileUtils::namesWithAction(wanted, action), write);
}

bool quickTimeFamily(const QString& path)
{
    static const QStringList exts{"mp4", "mov", "m4v", "3gp"};
    return exts.contains(QFileInfo(path).suffix().toLower());
}

QString copyFailed(const QString& name) { return QStringLiteral("%1 could not be copied").arg(quoted(name)); }

// A library item brought into a folder: the asset or song file as it is stored, named by
// the asset's file name or the song's title. Unless `raw`, a movie in a container outside
// the QuickTime family is remuxed (streams copied) into a .mov.
fnd::ErrorRef exportLibraryItem(const FileItem& item, const QString& toPath, bool raw)
{
    QString src, name, what;
    if (item.kind == FileItem::Kind::MusicItem) {
        what = copyFailed(item.song.title);
        if (item.song.isNull())
            return plainError(ENOENT, what, QStringLiteral("the song is no longer in the library"));
        src = item.song.filePath;
        name = lib::MusicLibrary::songFileName(item.song);
    } else {
        what = copyFailed(item.asset.fileName());
        if (item.asset.isNull())
            return plainError(ENOENT, what, QStringLiteral("the item is no longer in the library"));
        src = item.asset.filePath;
        name = item.asset.fileName();
    }
    if (fnd::ErrorRef e = checkTargetFolder(toPath, what))
        return e;
    const QString copyWord = fnd::L(QStringLiteral("Copy"));
    if (raw || item.kind == FileItem::Kind::MusicItem || item.asset.kind == lib::AssetKind::Photo
        || quickTimeFamily(src))
        return fnd::inWords(writeUnderFreeName(toPath, name, copyWord,
                                          [&](const QString& dst) { return fnd::files::copyFile(src, dst); }),
                       what);
    media::RemuxOptions opts;
    opts.streams = media::RemuxOptions::Streams::All;
    opts.formatName = QStringLiteral("mov");
    return fnd::inWords(writeUnderFreeName(toPath, QFileInfo(name).completeBaseName() + QStringLiteral(".mov"), copyWord,
                                      [&](const QString& dst) -> fnd::ErrorRef {
                                          if (fnd::files::exists(dst))
                                              return fnd::posixError(EEXIST, dst);
                                          return media::remux(src, dst, opts);
                                      }),
                   what);
}

fnd::ErrorRef transferRecord(const FileItem& item, const QString& toPath, Action action, const fnd::CancelToken& token)
{
    if (!item.isRecord())
        return notAccepted();
    const QString src = item.cloudpath();
    const QString name = QFileInfo(src).fileName();
    const QString what = action == Action::Copy ? copyFailed(name)
                                                : QStringLiteral("%1 could not be moved").arg(quoted(name));
    if (src.isEmpty() || src.contains(QChar(0)) || !fnd::files::exists(src))
        return plainError(ENOENT, what, QStringLiteral("it no longer exists"));
    if (fnd::ErrorRef e = checkTargetFolder(toPath, what))
        return e;
    if (fnd::files::isDirectory(src) && fnd::files::isWithin(toPath, src))
        return plainError(EINVAL, what, QStringLiteral("a folder cannot go into itself"));
    struct stat st;
    if (fnd::files::lstatPath(src, &st) && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode))
        return plainError(EINVAL, what, QStringLiteral("it is a pipe, socket or device, which holds no data to copy"));
    if (action == Action::Copy)
        return fnd::inWords(writeUnderFreeName(toPath, name, fnd::L(QStringLiteral("Copy")),
                                          [&](const QString& dst) { return fnd::files::copyItem(src, dst, token); }),
                       what, {}, name);
    return fnd::inWords(writeUnderFreeName(toPath, name, fnd::L(QStringLiteral("Move")),
                                      [&](const QString& dst) { return fnd::files::moveItem(src, dst, token); }),
                   what, {}, name);
}

// ---- listing

// A folder below `top` that cannot be read, named below it, and why.
fnd::ErrorRef unreadableFolder(const QString& path, const QString& top, int err)
{
    const QString shown = QFileInfo(top).fileName() + path.mid(top.size());
    QString cause;
    switch (err) {
    case ENOENT:
        cause = QStringLiteral("it is no longer there");
        break;
    case ENOTDIR:
        cause = QStringLiteral("it is no longer a folder");
        break;
    case ELOOP:
        cause = QStringLiteral("it leads through too many links");
        break;
    default:
        cause = fnd::causeInWords(fnd::posixError(err, QString()));
    }
    return plainError(err, QStringLiteral("The folder %1 could not be read").arg(quoted(shown)), cause);
}

struct Row {
    QString name, path;
    bool isDir = false;
    qint64 size = 0;
    QString date;
};

// The lstat sizes of everything below the open folder `fd` (closed here), as
// FileUtils::fileSize counts them; links below it are not followed, and what cannot be read
// is not counted. Stops early once the token is cancelled.
qint64 sizeBelow(int fd, const fnd::CancelToken& token)
{
    qint64 total = 0;
    fnd::files::walkAt(
        fd, QString(),
        [&](const fnd::files::WalkItem& item) {
            total += item.st.st_size;
            return true;
        },
        [&] { return token.isCancelled(); }, nullptr, /*skipUnreadable=*/true);
    return total;
}

// A link to a folder is sized by what lies below the folder it leads to; nothing below it
// is followed, so a link that leads back up ends there.
qint64 entrySize(const QString& path, bool isDir, const fnd::CancelToken& token)
{
    const QByteArray p = QFile::encodeName(path);
    if (!isDir) {
        // A link to a file opens as that file (an archive lists its entries), so it shows
        // that file's size; a link that leads nowhere, or to no regular file, its own.
        struct stat st;
        if (::stat(p.constData(), &st) == 0 && S_ISREG(st.st_mode))
            return qint64(st.st_size);
        return FileUtils::fileSize(path);
    }
    const int fd = ::open(p.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return fd >= 0 ? sizeBelow(fd, token) : 0;
}

// The rows of `dir`, or why it cannot be read: a folder that cannot be opened (no
// permission, a loop of links, gone) or whose entries cannot be looked at (one that may be
// read but not entered) is said, never listed as an empty folder or as names of no kind.
fnd::ErrorRef listFolder(const QString& dir, bool onlyDirs, fnd::JobContext& ctx, QVariantList* out)
{
    if (dir.isEmpty() || dir.contains(QChar(0)))
        return plainError(EINVAL, QStringLiteral("The folder could not be read"), QStringLiteral("its name is not valid"));
    std::vector<Row> rows;
    const int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* d = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!d) {
        const int err = errno;
        if (fd >= 0)
            ::close(fd);
        return unreadableFolder(dir, dir, err);
    }
    int err = 0;
    for (;;) {
        errno = 0;
        const struct dirent* ent = ::readdir(d);
        if (!ent) {
            err = errno;
            break;
        }
        if (!strcmp(ent->d_name, ".") || !strcmp(ent->d_name, ".."))
            continue;
        QString name = QFile::decodeName(ent->d_name);
        if (LocalFileDataSource::hiddenNames().contains(name) || fnd::ScratchFile::isScratchName(name))
            continue;
        struct stat st;
        if (::fstatat(fd, ent->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT)   // gone meanwhile
                continue;
            err = errno;
            break;
        }
        Row r;
        r.name = name;
        r.path = dir + QLatin1Char('/') + name;
        // A link to a folder lists and opens as that folder, as desktop file managers
        // show it; the change operations act on the link itself.
        r.isDir = S_ISDIR(st.st_mode) || (S_ISLNK(st.st_mode) && fnd::files::leadsToDirectory(r.path));
        if (onlyDirs && !r.isDir)
            continue;
        rows.push_back(std::move(r));
    }
    ::closedir(d);
    if (err)
        return unreadableFolder(dir, dir, err);
    ctx.setTotal(qint64(rows.size()));
    // Folder sizes walk whole trees: one row per index, spread over the pool, leaving one
    // core to the GUI thread so that it keeps turning while the walk runs.
    const int width = std::max(1, fnd::WorkPool::shared().size() - 1);
    fnd::parallelFor(
        rows.size(),
        [&](size_t i) {
            rows[i].size = entrySize(rows[i].path, rows[i].isDir, ctx.token());
            rows[i].date = FileUtils::fileCreationDate(rows[i].path);
            ctx.addDone(1);
        },
        ctx.token(), width);
    if (ctx.isCancelled())
        return nullptr;
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        if (a.isDir != b.isDir)
            return !a.isDir;
        return a.name < b.name;
    });
    out->reserve(qsizetype(rows.size()));
    for (const Row& r : rows)
        out->append(QVariantMap{{FileRecord::name, r.name},
                                {FileRecord::cloudtype, FileRecord::typeLocal},
                                {FileRecord::cloudpath, r.path},
                                {FileRecord::size, r.size},
                                {FileRecord::createdate, r.date},
                                {FileRecord::isdir, r.isDir}});
    return nullptr;
}

} // namespace

fnd::ErrorRef LocalFileDataSource::filesBelow(const QString& folder, const fnd::CancelToken& token, QStringList* files)
{
    files->clear();
    if (folder.isEmpty() || folder.contains(QChar(0)))
        return plainError(EINVAL, QStringLiteral("The folder could not be read"), QStringLiteral("its name is not valid"));
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return unreadableFolder(folder, folder, errno);
    // Never through a link: a folder swapped for one while the walk runs is not entered.
    QString failed;
    bool tooDeep = false;
    const int err = fnd::files::walkAt(
        fd, folder,
        [&](const fnd::files::WalkItem& item) {
            const QString name = QFile::decodeName(item.name);
            if (hiddenNames().contains(name) || fnd::ScratchFile::isScratchName(name))
                return false;
            if (S_ISREG(item.st.st_mode)) {
                // Each file is opened by its path, which may not pass what a path can hold:
                // such a tree is refused whole rather than sent in part.
                tooDeep = QFile::encodeName(item.path).size() >= PATH_MAX;
                if (!tooDeep)
                    *files << item.path;
            }
            return S_ISDIR(item.st.st_mode);
        },
        [&] { return tooDeep || token.isCancelled(); }, &failed);
    if (err)
        return unreadableFolder(failed.isEmpty() ? folder : folder + QLatin1Char('/') + failed, folder, err);
    if (tooDeep) {
        files->clear();
        return plainError(ENAMETOOLONG, QStringLiteral("The folder %1 could not be read").arg(quoted(QFileInfo(folder).fileName())),
                          QStringLiteral("its folders are nested too deeply"));
    }
    return nullptr;
}

std::unique_ptr<LocalFileDataSource> LocalFileDataSource::initWithRoot_withOnlyDir(const QString& root, bool onlyDir)
{
    std::unique_ptr<LocalFileDataSource> s(new LocalFileDataSource);
    s->root_ = root;
    s->currDir_ = root;
    s->isLoadOnlyDir_ = onlyDir;
    return s;
}

const QStringList& LocalFileDataSource::hiddenNames()
{
    static const QStringList names{"TNData.db", "TLogs", "tmp", "Temp", "GIFs", "__MACOSX"};
    return names;
}

LocalFileDataSource::~LocalFileDataSource()
{
    listing_.cancel();
}

std::unique_ptr<AbstractFileDataSource> LocalFileDataSource::duplicateDataSource() const
{
    return initWithRoot_withOnlyDir(root(), isLoadOnlyDir());
}

void LocalFileDataSource::doListFile(ListCompletion complete)
{
    const QString dir = currDir();
    const bool onlyDirs = isLoadOnlyDir();
    listing_.cancel();   // a caller that lists again no longer wants the older listing
    listing_ = fnd::CancelToken();
    auto records = std::make_shared<QVariantList>();
    auto job = fnd::Job::create(
        QStringLiteral("entries"),
        [root = root(), dir, onlyDirs, records](fnd::JobContext& ctx) -> fnd::ErrorRef {
            if (fnd::ErrorRef e = fnd::documentsUnreachable(root))
                return e;
            return listFolder(dir, onlyDirs, ctx, records.get());
        },
        listing_);
    job->onEnd(nullptr, [complete = std::move(complete), records](const fnd::Job& j) {
        if (!complete)
            return;
        if (j.state() == fnd::Job::State::Cancelled)
            complete({}, fnd::makeError(kPosix, ECANCELED, QStringLiteral("The listing was cancelled.")));
        else
            complete(*records, j.error());
    });
    job->start();
}

void LocalFileDataSource::navigateToPath_complete(const QString&, ListCompletion complete)
{
    fnd::mainAsync([complete = std::move(complete)] {
        if (complete)
            complete({}, fnd::makeError(kPosix, ENOTSUP, QStringLiteral("Browsing by path is not supported here.")));
    });
}

// The work gets the job's token: the application's end cancels it, and a copy or move
// onto a slow disk stops at once instead of running on after the window has gone.
void LocalFileDataSource::runInBackground(std::function<fnd::ErrorRef(const fnd::CancelToken&)> work,
                                          Done complete) const
{
    auto job = fnd::Job::create(QString(), [root = root(), work = std::move(work)](fnd::JobContext& ctx) {
        fnd::ErrorRef err = fnd::documentsUnreachable(root);
        if (!err)
            err = work(ctx.token());
        if (err)
            fnd::log(QStringLiteral("file store: %1").arg(err->description));
        return err;
    });
    job->onEnd(nullptr, [complete = std::move(complete)](const fnd::Job& j) {
        if (complete)
            complete(j.error());
    });
    job->start();
}

void LocalFileDataSource::makePath_complete(const QString& name, Done complete)
{
    const QString dir = currDir();
    runInBackground(
        [dir, name](const fnd::CancelToken&) -> fnd::ErrorRef {
            if (!takeableName(name))
                return invalidName(name);
            const QString what = QStringLiteral("The folder %1 could not be created").arg(quoted(name));
            if (dir.isEmpty() || dir.contains(QChar(0)))
                return plainError(EINVAL, what, QStringLiteral("the folder it goes into is not valid"));
            if (fnd::ErrorRef e = fnd::files::createDirectory(dir, true))
                return fnd::inWords(e, what);
            return fnd::inWords(writeUnderFreeName(dir, name, QString(),
                                              [](const QString& dst) { return fnd::files::createDirectory(dst, false); }),
                           what);
        },
        std::move(complete));
}

void LocalFileDataSource::renamePath_toNewName_complete(const QString& path, const QString& name, Done complete)
{
    runInBackground(
        [path, name](const fnd::CancelToken&) -> fnd::ErrorRef {
            if (!takeableName(name))
                return invalidName(name);
            const QString what = QStringLiteral("%1 could not be renamed to %2")
                                     .arg(quoted(QFileInfo(path).fileName()), quoted(name));
            if (path.isEmpty() || path.contains(QChar(0)) || !fnd::files::exists(path))
                return plainError(ENOENT, what, QStringLiteral("it no longer exists"));
            return fnd::inWords(fnd::files::renameNoReplace(path, QFileInfo(path).path() + QLatin1Char('/') + name), what,
                           name);
        },
        std::move(complete));
}

void LocalFileDataSource::copyFile_toPath_complete(const FileItem& item, const QString& toPath, Done complete)
{
    runInBackground(
        [item, toPath](const fnd::CancelToken& token) {
            return item.isRecord() ? transferRecord(item, toPath, Action::Copy, token) : exportLibraryItem(item, toPath, false);
        },
        std::move(complete));
}

void LocalFileDataSource::moveFile_toPath_complete(const FileItem& item, const QString& toPath, Done complete)
{
    runInBackground(
        [item, toPath](const fnd::CancelToken& token) {
            return item.isRecord() ? transferRecord(item, toPath, Action::Move, token) : exportLibraryItem(item, toPath, false);
        },
        std::move(complete));
}

void LocalFileDataSource::copyFolder_toPath_complete(const FileItem& item, const QString& toPath, Done complete)
{
    runInBackground(
        [item, toPath](const fnd::CancelToken& token) { return transferRecord(item, toPath, Action::Copy, token); },
        std::move(complete));
}

void LocalFileDataSource::moveFolder_toPath_complete(const FileItem& item, const QString& toPath, Done complete)
{
    runInBackground(
        [item, toPath](const fnd::CancelToken& token) { return transferRecord(item, toPath, Action::Move, token); },
        std::move(complete));
}

void LocalFileDataSource::duplicateFile_toPath_complete(const FileItem& item, const QString& toPath, Done complete)
{
    runInBackground(
        [item, toPath](const fnd::CancelToken& token) {
            return item.isRecord() ? transferRecord(item, toPath, Action::Copy, token) : exportLibraryItem(item, toPath, true);
        },
        std::move(complete));
}

void LocalFileDataSource::duplicateFolder_toPath_complete(const FileItem& item, const QString& toPath, Done complete)
{
    runInBackground(
        [item, toPath](const fnd::CancelToken& token) { return transferRecord(item, toPath, Action::Copy, token); },
        std::move(complete));
}

void LocalFileDataSource::removeFile_complete(const FileItem& item, Done complete)
{
    removeFolder_complete(item, std::move(complete));
}

void LocalFileDataSource::removeFolder_complete(const FileItem& item, Done complete)
{
    runInBackground(
        [item](const fnd::CancelToken&) -> fnd::ErrorRef {
            if (!item.isRecord())
                return notAccepted();
            const QString path = item.cloudpath();
            const QString what = QStringLiteral("%1 could not be deleted").arg(quoted(QFileInfo(path).fileName()));
            if (path.isEmpty() || path.contains(QChar(0)))
                return plainError(ENOENT, what, QStringLiteral("it no longer exists"));
            return fnd::inWords(fnd::files::removeItem(path), what);
        },
        std::move(complete));
}

void LocalFileDataSource::makeFile_withContent_complete(const QString& path, const QString& text, Done complete)
{
    runInBackground([path, text](const fnd::CancelToken&) { return fnd::files::writeFileReplacing(path, text.toUtf8()); },
                    std::move(complete));
}
