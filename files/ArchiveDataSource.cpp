#include "files/ArchiveDataSource.h"

#include "files/ArchiveEntryName.h"
#include "files/ArchiveExtractor.h"
#include "files/FileRecord.h"
#include "files/RarArchiveReader.h"
#include "files/ZipArchiveReader.h"
#include "files/ZipArchiveWriter.h"

#include "shell/FileUtils.h"
#include "shell/NSString.h"
#include "platform/foundation/FileOps.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Queues.h"
#include "platform/foundation/SafeName.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <atomic>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::atomic<quint64> g_scratch{0};

QString scratchName(const QString& folder, const char* what)
{
    return QStringLiteral("%1/.rbx-%2-%3-%4.zip.part").arg(folder, QLatin1String(what)).arg(::getpid()).arg(g_scratch.fetch_add(1));
}

// The archive's path without its extension: Documents/photos.zip -> Documents/photos.
QString destinationFor(const QString& archive)
{
    QFileInfo fi(archive);
    QString name = fi.fileName();
    int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot > 0)
        name.truncate(dot);
    return fi.path() + QLatin1Char('/') + name;
}

// A title made into one file name component.
QString safeTitle(QString title)
{
    title.replace(QLatin1Char('/'), QLatin1Char('_'));
    title.remove(QChar(0));
    return title.isEmpty() ? QStringLiteral("Untitled") : title;
}

QString songEntryName(const lib::MusicItem& song)
{
    QString ext = QFileInfo(song.filePath).suffix();
    return safeTitle(song.title) + (ext.isEmpty() ? QString() : QLatin1Char('.') + ext);
}

} // namespace

fnd::ErrorRef ArchiveDataSource::makeArchiveError(int code, const QString& description)
{
    return fnd::makeError(kErrorDomain, code, description);
}

fnd::ErrorRef ArchiveDataSource::listingError() { return fnd::makeError(kErrorDomain, kDamagedArchive); }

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

void ArchiveDataSource::doNavigateToPath_complete(const QString& path, const ListCompletion& complete)
{
    ArchiveEntries entries;
    fnd::ErrorRef err;
    if (NSString::isZip(root_))
        err = ZipArchiveReader::readDirectory(root_, &entries);
    else if (NSString::isRar(root_))
        err = RarArchiveReader::readDirectory(root_, &entries);
    else
        err = makeArchiveError(kNotAnArchive, QStringLiteral("%1 is not a zip or RAR archive").arg(root_));
    if (err) {
        // Listing failures of either kind read the same to the screen.
        if (err->domain == kErrorDomain && err->code == kDamagedArchive)
            err = listingError();
        complete(QVariantList(), err);
        return;
    }

    QString prefix;
    bool folder = false;
    if (!path.isEmpty() && (!ArchiveEntryName::normalise(path, &prefix, &folder))) {
        complete(QVariantList(), nullptr);
        return;
    }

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
    complete(out, nullptr);
}

void ArchiveDataSource::doExtractFiles_complete(const QStringList& selection, const Done& complete)
{
    QString dest = destinationFor(root_);
    fnd::ErrorRef err;
    if (NSString::isZip(root_))
        err = ArchiveExtractor::extractZip(root_, dest, selection, progress_);
    else if (NSString::isRar(root_))
        err = ArchiveExtractor::extractRar(root_, dest, selection, progress_);
    else
        err = makeArchiveError(kNotAnArchive, QStringLiteral("%1 is not a zip or RAR archive").arg(root_));
    if (err)
        fnd::log(QStringLiteral("extract %1: %2").arg(root_, err->description));
    complete(err);
}

fnd::ErrorRef ArchiveDataSource::addItem(const FileItem& item, ZipArchiveWriter& zip)
{
    switch (item.kind) {
    case FileItem::Kind::MusicItem:
        // The song as stored: its own file, named by its title.
        if (item.song.isNull())
            return fnd::posixError(ENOENT, item.song.title);
        zip.addFile(songEntryName(item.song), item.song.filePath);
        return nullptr;
    case FileItem::Kind::PhotoAsset:
        if (item.asset.isNull())
            return fnd::posixError(ENOENT, item.asset.url.toString());
        zip.addFile(item.asset.fileName(), item.asset.filePath);
        return nullptr;
    case FileItem::Kind::Record:
        break;
    }
    QString path = item.cloudpath();
    QString name = QFileInfo(path).fileName();
    if (fnd::files::isDirectory(path))
        zipContentsOfPath_withParent_withFiles_withZipFile(path, name, {}, zip);
    else
        zip.addFile(name, path);
    return nullptr;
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

void ArchiveDataSource::doCreateZipFiles_complete(const QList<FileItem>& items, CreateCompletion complete)
{
    QString root = root_;
    Progress progress = progress_;
    fnd::globalAsync([root, items, progress, complete = std::move(complete)] {
        QFileInfo fi(root);
        QString folder = fi.path();
        QString wanted = fi.fileName();
        QString scratch = scratchName(folder, "create");
        fnd::ErrorRef err = fnd::files::createExclusive(scratch);
        std::unique_ptr<ZipArchiveWriter> zip;
        if (!err)
            zip = ZipArchiveWriter::open(scratch, false, &err);
        if (zip) {
            struct stat st;
            if (fnd::files::lstatPath(scratch, &st))
                zip->skipFile(st.st_dev, st.st_ino);
            if (progress)
                zip->setProgress(progress);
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
        QString name = FileUtils::getFilenameExistPath_withName_withCount_withAction(folder, wanted, 0, QString());
        for (long c = 0; !err; ++c) {
            name = FileUtils::getFilenameExistPath_withName_withCount_withAction(folder, wanted, c, QString());
            fnd::ErrorRef r = fnd::files::renameNoReplace(scratch, folder + QLatin1Char('/') + name);
            if (!r)
                break;
            if (r->code != EEXIST)
                err = r;
        }
        if (err) {
            ::unlink(QFile::encodeName(scratch).constData());
            fnd::log(QStringLiteral("create %1: %2").arg(name, err->description));
        }
        fnd::mainAsync([complete, name, err] { complete(name, err); });
    });
}

void ArchiveDataSource::doAppendFiles_complete(const QStringList& paths, const Done& complete)
{
    QString folder = QFileInfo(root_).path();
    QString scratch = scratchName(folder, "append");
    fnd::ErrorRef err = fnd::files::copyFile(root_, scratch);
    std::unique_ptr<ZipArchiveWriter> zip;
    if (!err)
        zip = ZipArchiveWriter::open(scratch, true, &err);
    if (zip) {
        // A chosen folder may hold the archive itself (and so its working copy).
        struct stat st;
        if (fnd::files::lstatPath(root_, &st))
            zip->skipFile(st.st_dev, st.st_ino);
        if (fnd::files::lstatPath(scratch, &st))
            zip->skipFile(st.st_dev, st.st_ino);
        if (progress_)
            zip->setProgress(progress_);
        for (const QString& p : paths) {
            QString name = QFileInfo(p).fileName();
            if (fnd::files::isDirectory(p))
                zipContentsOfPath_withParent_withFiles_withZipFile(p, name, {}, *zip);
            else
                zip->addFile(name, p);
        }
        err = zip->finish();
        zip.reset();
    }
    if (!err && ::rename(QFile::encodeName(scratch).constData(), QFile::encodeName(root_).constData()) != 0)
        err = fnd::posixError(errno, root_);
    if (err) {
        ::unlink(QFile::encodeName(scratch).constData());
        fnd::log(QStringLiteral("append to %1: %2").arg(root_, err->description));
    }
    complete(err);
}
