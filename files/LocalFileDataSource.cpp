#include "files/LocalFileDataSource.h"

#include "shell/FileUtils.h"
#include "platform/foundation/FileOps.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Queues.h"
#include "platform/foundation/SafeName.h"
#include "platform/media/Remux.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <dirent.h>
#include <sys/stat.h>
#include <thread>

namespace {

enum class Action { Copy, Move };

fnd::ErrorRef invalidName(const QString& name)
{
    return fnd::makeError(QStringLiteral("NSCocoaErrorDomain"), 642,
                          QStringLiteral("“%1” is not a valid name for a file or folder.").arg(name));
}

fnd::ErrorRef notAccepted()
{
    return fnd::posixError(EINVAL, QStringLiteral("library items cannot be handled as folders"));
}

// Takes the first free name for `wanted` in `folder` with `write`, which must refuse an
// existing destination (EEXIST); a name taken meanwhile moves on to the next count.
fnd::ErrorRef writeUnderFreeName(const QString& folder, const QString& wanted, const QString& action,
                                 const std::function<fnd::ErrorRef(const QString& dst)>& write)
{
    if (!fnd::isSafeName(wanted))
        return invalidName(wanted);
    for (long c = 0;; ++c) {
        QString name = FileUtils::getFilenameExistPath_withName_withCount_withAction(folder, wanted, c, action);
        fnd::ErrorRef err = write(folder + QLatin1Char('/') + name);
        if (!err || err->domain != QLatin1String("NSPOSIXErrorDomain") || err->code != EEXIST)
            return err;
    }
}

QString safeTitle(QString title)
{
    title.replace(QLatin1Char('/'), QLatin1Char('_'));
    title.remove(QChar(0));
    return title.isEmpty() ? QStringLiteral("Untitled") : title;
}

bool quickTimeFamily(const QString& path)
{
    static const QStringList exts{"mp4", "mov", "m4v", "3gp"};
    return exts.contains(QFileInfo(path).suffix().toLower());
}

// A library item brought into a folder: the asset or song as it is stored; a movie in a
// container outside the QuickTime family is remuxed (streams copied) into a .mov.
fnd::ErrorRef exportLibraryItem(const FileItem& item, const QString& toPath)
{
    const QString copyWord = fnd::L(QStringLiteral("Copy"));
    if (item.kind == FileItem::Kind::MusicItem) {
        if (item.song.isNull())
            return fnd::posixError(ENOENT, item.song.title);
        QString ext = QFileInfo(item.song.filePath).suffix();
        QString name = safeTitle(item.song.title) + (ext.isEmpty() ? QString() : QLatin1Char('.') + ext);
        return writeUnderFreeName(toPath, name, copyWord,
                                  [&](const QString& dst) { return fnd::files::copyFile(item.song.filePath, dst); });
    }
    if (item.asset.isNull())
        return fnd::posixError(ENOENT, item.asset.url.toString());
    if (item.asset.kind == lib::AssetKind::Photo || quickTimeFamily(item.asset.filePath))
        return writeUnderFreeName(toPath, item.asset.fileName(), copyWord,
                                  [&](const QString& dst) { return fnd::files::copyFile(item.asset.filePath, dst); });
    QString name = QFileInfo(item.asset.fileName()).completeBaseName() + QStringLiteral(".mov");
    media::RemuxOptions opts;
    opts.streams = media::RemuxOptions::Streams::All;
    opts.formatName = QStringLiteral("mov");
    return writeUnderFreeName(toPath, name, copyWord, [&](const QString& dst) -> fnd::ErrorRef {
        if (fnd::files::exists(dst))
            return fnd::posixError(EEXIST, dst);
        return media::remux(item.asset.filePath, dst, opts);
    });
}

fnd::ErrorRef transferRecord(const FileItem& item, const QString& toPath, Action action)
{
    if (!item.isRecord())
        return notAccepted();
    QString src = item.cloudpath();
    if (!fnd::files::exists(src))
        return fnd::posixError(ENOENT, src);
    QString name = QFileInfo(src).fileName();
    if (action == Action::Copy)
        return writeUnderFreeName(toPath, name, fnd::L(QStringLiteral("Copy")),
                                  [&](const QString& dst) { return fnd::files::copyItem(src, dst); });
    return writeUnderFreeName(toPath, name, fnd::L(QStringLiteral("Move")),
                              [&](const QString& dst) { return fnd::files::moveItem(src, dst); });
}

} // namespace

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

bool LocalFileDataSource::isWorkingFileName(const QString& name)
{
    return name.startsWith(QLatin1String(".rbx-")) && name.endsWith(QLatin1String(".part"));
}

std::unique_ptr<AbstractFileDataSource> LocalFileDataSource::duplicateDataSource() const
{
    return initWithRoot_withOnlyDir(root(), isLoadOnlyDir());
}

void LocalFileDataSource::doListFile(ListCompletion complete)
{
    const QString dir = currDir();
    const bool onlyDirs = isLoadOnlyDir();
    struct Row {
        QString name, path;
        bool isDir = false;
        qint64 size = 0;
        QString date;
    };
    std::vector<Row> rows;
    if (DIR* d = ::opendir(QFile::encodeName(dir).constData())) {
        while (struct dirent* ent = ::readdir(d)) {
            if (!strcmp(ent->d_name, ".") || !strcmp(ent->d_name, ".."))
                continue;
            QString name = QFile::decodeName(ent->d_name);
            if (hiddenNames().contains(name) || isWorkingFileName(name))
                continue;
            Row r;
            r.name = name;
            r.path = dir + QLatin1Char('/') + name;
            r.isDir = fnd::files::isDirectory(r.path);   // a link to a folder is not one
            if (onlyDirs && !r.isDir)
                continue;
            rows.push_back(std::move(r));
        }
        ::closedir(d);
    }
    // Folder sizes walk whole trees: spread the rows over the cores.
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t i; (i = next.fetch_add(1)) < rows.size();) {
            rows[i].size = FileUtils::fileSize(rows[i].path);
            rows[i].date = FileUtils::fileCreationDate(rows[i].path);
        }
    };
    size_t folders = size_t(std::count_if(rows.begin(), rows.end(), [](const Row& r) { return r.isDir; }));
    size_t threads = std::min<size_t>(std::max(1u, std::thread::hardware_concurrency()), folders);
    if (threads <= 1) {
        work();
    } else {
        std::vector<std::thread> pool;
        for (size_t i = 1; i < threads; ++i)
            pool.emplace_back(work);
        work();
        for (auto& t : pool)
            t.join();
    }
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        if (a.isDir != b.isDir)
            return !a.isDir;
        return a.name < b.name;
    });
    QVariantList out;
    out.reserve(qsizetype(rows.size()));
    for (const Row& r : rows)
        out.append(QVariantMap{{FileRecord::name, r.name},
                               {FileRecord::cloudtype, FileRecord::typeLocal},
                               {FileRecord::cloudpath, r.path},
                               {FileRecord::size, r.size},
                               {FileRecord::createdate, r.date},
                               {FileRecord::isdir, r.isDir}});
    complete(out, nullptr);
}

void LocalFileDataSource::navigateToPath_complete(const QString&, ListCompletion) {}

void LocalFileDataSource::runInBackground(std::function<fnd::ErrorRef()> work, Done complete)
{
    fnd::globalAsync([work = std::move(work), complete = std::move(complete)] {
        fnd::ErrorRef err = work();
        if (err)
            fnd::log(QStringLiteral("file store: %1").arg(err->description));
        fnd::mainAsync([complete, err] {
            if (complete)
                complete(err);
        });
    });
}

void LocalFileDataSource::makePath_complete(const QString& name, Done complete)
{
    const QString dir = currDir();
    runInBackground(
        [dir, name]() -> fnd::ErrorRef {
            if (!fnd::isSafeName(name))
                return invalidName(name);
            if (fnd::ErrorRef e = fnd::files::createDirectory(dir, true))
                return e;
            return writeUnderFreeName(dir, name, QString(), [](const QString& dst) {
                return fnd::files::createDirectory(dst, false);
            });
        },
        std::move(complete));
}

void LocalFileDataSource::renamePath_toNewName_complete(const QString& path, const QString& name, Done complete)
{
    runInBackground(
        [path, name]() -> fnd::ErrorRef {
            if (!fnd::isSafeName(name))
                return invalidName(name);
            return fnd::files::renameNoReplace(path, QFileInfo(path).path() + QLatin1Char('/') + name);
        },
        std::move(complete));
}

void LocalFileDataSource::copyFile_toPath_complete(const FileItem& item, const QString& toPath, Done complete)
{
    runInBackground(
        [item, toPath] { return item.isRecord() ? transferRecord(item, toPath, Action::Copy) : exportLibraryItem(item, toPath); },
        std::move(complete));
}

void LocalFileDataSource::moveFile_toPath_complete(const FileItem& item, const QString& toPath, Done complete)
{
    runInBackground(
        [item, toPath] { return item.isRecord() ? transferRecord(item, toPath, Action::Move) : exportLibraryItem(item, toPath); },
        std::move(complete));
}

void LocalFileDataSource::copyFolder_toPath_complete(const FileItem& item, const QString& toPath, Done complete)
{
    runInBackground([item, toPath] { return transferRecord(item, toPath, Action::Copy); }, std::move(complete));
}

void LocalFileDataSource::moveFolder_toPath_complete(const FileItem& item, const QString& toPath, Done complete)
{
    runInBackground([item, toPath] { return transferRecord(item, toPath, Action::Move); }, std::move(complete));
}

void LocalFileDataSource::duplicateFile_toPath_complete(const FileItem& item, const QString& toPath, Done complete)
{
    runInBackground(
        [item, toPath]() -> fnd::ErrorRef {
            if (item.isRecord())
                return transferRecord(item, toPath, Action::Copy);
            const QString copyWord = fnd::L(QStringLiteral("Copy"));
            QString src, name;
            if (item.kind == FileItem::Kind::PhotoAsset) {
                if (item.asset.isNull())
                    return fnd::posixError(ENOENT, item.asset.url.toString());
                src = item.asset.filePath;
                name = item.asset.fileName();
            } else {
                if (item.song.isNull())
                    return fnd::posixError(ENOENT, item.song.title);
                src = item.song.filePath;
                QString ext = QFileInfo(src).suffix();
                name = safeTitle(item.song.title) + (ext.isEmpty() ? QString() : QLatin1Char('.') + ext);
            }
            return writeUnderFreeName(toPath, name, copyWord, [&](const QString& dst) { return fnd::files::copyFile(src, dst); });
        },
        std::move(complete));
}

void LocalFileDataSource::duplicateFolder_toPath_complete(const FileItem& item, const QString& toPath, Done complete)
{
    runInBackground([item, toPath] { return transferRecord(item, toPath, Action::Copy); }, std::move(complete));
}

void LocalFileDataSource::removeFile_complete(const FileItem& item, Done complete)
{
    removeFolder_complete(item, std::move(complete));
}

void LocalFileDataSource::removeFolder_complete(const FileItem& item, Done complete)
{
    runInBackground(
        [item]() -> fnd::ErrorRef {
            if (!item.isRecord())
                return notAccepted();
            return fnd::files::removeItem(item.cloudpath());
        },
        std::move(complete));
}

void LocalFileDataSource::makeFile_withContent_complete(const QString& path, const QString& text, Done complete)
{
    fnd::ErrorRef err = fnd::files::writeFileReplacing(path, text.toUtf8());
    if (complete)
        complete(err);
}
