#include "DownloadManager/SegmentPlacer.h"
#include "DownloadManager/DownloadRoom.h"
#include "DownloadManager/RavelDownloadManager.h"

#include "platform/foundation/FileOps.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Publish.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::mutex g_watchM;
SegmentPlacer::StepWatch g_watch;

fnd::ErrorRef segmentError(int code, const QString& text)
{
    return fnd::makeError(QStringLiteral("RavelDownloadManager"), code, text);
}

// The folder by its name: its path means nothing to the user reading the message.
fnd::ErrorRef nameTaken(int k, const QString& folder)
{
    return segmentError(EEXIST, QStringLiteral("%1 is already in “%2”")
                                    .arg(SegmentPlacer::segmentName(k), QFileInfo(folder).fileName()));
}

// "<sha-256 in hex> <size>" of a file, or empty when it cannot be read.
QByteArray fingerprint(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&f))
        return {};
    return hash.result().toHex() + ' ' + QByteArray::number(f.size());
}

} // namespace

SegmentPlacer::SegmentPlacer(const QString& work, const QString& docs, const QString& sub, int count)
    : work_(work), docs_(docs), sub_(sub), count_(count)
{
}

void SegmentPlacer::setStepWatch(StepWatch watch)
{
    std::lock_guard lk(g_watchM);
    g_watch = std::move(watch);
}

void SegmentPlacer::reachStep(const char* step, int k)
{
    StepWatch watch;
    {
        std::lock_guard lk(g_watchM);
        watch = g_watch;
    }
    if (watch)
        watch(QString::fromLatin1(step), k);
}

QString SegmentPlacer::key(int k) { return QStringLiteral("%1-%2").arg(2 * k + 1).arg(2 * k + 2); }

int SegmentPlacer::index(const QString& key) { return key.section(QLatin1Char('-'), 1).toInt() / 2 - 1; }

QString SegmentPlacer::segmentName(int k) { return QStringLiteral("segment_%1.ts").arg(k); }

QString SegmentPlacer::partPath(int k) const
{
    return work_ + QStringLiteral("/segment-") + key(k) + QStringLiteral(".part");
}

QString SegmentPlacer::fetchPath(int k) const { return partPath(k) + QLatin1Char('~'); }

QString SegmentPlacer::markPath(int k) const
{
    return work_ + QStringLiteral("/segment-") + key(k) + QStringLiteral(".placing");
}

// The working folder's name once its list is whole in `folder`: the folder is part of it,
// so a retry into another folder never takes what lies there for its own.
QString SegmentPlacer::placedPath(const QString& folder) const
{
    const QFileInfo work(work_);
    const QByteArray into =
        QCryptographicHash::hash(QDir::cleanPath(folder).toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    return work.path() + QStringLiteral("/.placed-") + work.fileName() + QLatin1Char('-') + QString::fromLatin1(into);
}

bool SegmentPlacer::holdsPlacing(const QString& folder)
{
    return QFileInfo(folder).fileName().startsWith(QStringLiteral(".placed-")) ||
           !QDir(folder).entryList({QStringLiteral("segment-*.placing")}, QDir::Files | QDir::Hidden).isEmpty();
}

bool SegmentPlacer::isSegmentData(const QString& fileName)
{
    return fileName.startsWith(QStringLiteral("segment-")) &&
           (fileName.endsWith(QStringLiteral(".part")) || fileName.endsWith(QStringLiteral(".part~")));
}

QStringList SegmentPlacer::placedFoldersOf(const QString& work)
{
    const QFileInfo w(work);
    QStringList out;
    for (const QString& name :
         QDir(w.path()).entryList({QStringLiteral(".placed-") + w.fileName() + QStringLiteral("-*")},
                                  QDir::Dirs | QDir::Hidden | QDir::NoSymLinks))
        out << w.path() + QLatin1Char('/') + name;
    return out;
}

// Whether what lies under segment k's name in `folder` is the segment this list moved
// there: a regular file with the bytes its mark names.
bool SegmentPlacer::isOwn(const QString& folder, int k) const
{
    const QString there = folder + QLatin1Char('/') + segmentName(k);
    struct stat st;
    if (!fnd::files::lstatPath(there, &st) || !S_ISREG(st.st_mode))
        return false;
    QFile mark(markPath(k));
    if (!mark.open(QIODevice::ReadOnly))
        return false;
    const QByteArray expected = mark.readAll().trimmed();
    return !expected.isEmpty() && expected.endsWith(' ' + QByteArray::number(qint64(st.st_size))) &&
           fingerprint(there) == expected;
}

// A stop while the working folder of a whole list went leaves it under its "placed" name,
// and whatever of the marks the removal had not taken yet: every segment in the folder is
// then the list's own. Each gets its mark again and the folder its working name back, which
// is where a list stopped just before its clearing stands; a stop meanwhile leaves the
// "placed" folder for the next retry.
void SegmentPlacer::takeBackPlaced(const QString& folder) const
{
    if (folder.isEmpty())
        return;
    const QString placed = placedPath(folder);
    if (!fnd::files::isDirectory(placed))
        return;
    for (int k = 0; k < count_; ++k) {
        const QString there = folder + QLatin1Char('/') + segmentName(k);
        const QString mark = placed + QLatin1Char('/') + QFileInfo(markPath(k)).fileName();
        struct stat st;
        if (fnd::files::exists(mark) || !fnd::files::lstatPath(there, &st) || !S_ISREG(st.st_mode))
            continue;
        const QByteArray print = fingerprint(there);
        if (!print.isEmpty())
            fnd::files::writeFileReplacing(mark, print + '\n', 0600);
    }
    // The working folder this run made is still empty; one that is not takes the marks
    // one by one.
    QDir().rmdir(work_);
    if (!fnd::files::renameNoReplace(placed, work_))
        return;
    fnd::files::createDirectory(work_, true);
    for (int k = 0; k < count_; ++k) {
        const QString name = QFileInfo(markPath(k)).fileName();
        if (!fnd::files::exists(markPath(k)))
            fnd::files::renameNoReplace(placed + QLatin1Char('/') + name, markPath(k));
    }
    fnd::files::removeItem(placed);
}

fnd::ErrorRef SegmentPlacer::survey(bool resume, std::vector<Found>* found) const
{
    found->assign(size_t(count_), Found());
    QString folder;
    if (!sub_.isEmpty())
        if (fnd::ErrorRef e = RavelDownloadManager::placementFolder(docs_, sub_, &folder))
            return e;
    if (!folder.isEmpty())
        if (fnd::ErrorRef e = RavelDownloadManager::unwritableFolder(folder))
            return e;
    takeBackPlaced(folder);
    for (int k = 0; k < count_; ++k) {
        Found& f = (*found)[size_t(k)];
        if (!folder.isEmpty() && fnd::files::exists(folder + QLatin1Char('/') + segmentName(k))) {
            if (!isOwn(folder, k))
                return nameTaken(k, folder);
            // In place: a copy onto another disk stopped before its source went leaves both.
            f = {State::Placed, QFileInfo(folder + QLatin1Char('/') + segmentName(k)).size()};
            ::unlink(QFile::encodeName(partPath(k)).constData());
            continue;
        }
        ::unlink(QFile::encodeName(markPath(k)).constData());
        // A segment a paused run finished is kept (it is renamed into place only when whole).
        const QFileInfo whole(partPath(k));
        if (resume && whole.isFile())
            f = {State::Held, whole.size()};
    }
    return nullptr;
}

fnd::ErrorRef SegmentPlacer::place(const fnd::CancelToken& token, const QString& what,
                                   const std::function<bool()>& begin) const
{
    if (sub_.isEmpty())
        return nullptr;
    // Held from its check on, so what moves goes into the folder that was checked.
    fnd::files::HeldFolder held;
    fnd::ErrorRef e = RavelDownloadManager::holdPlacementFolder(docs_, sub_, &held);
    const QString folder = held.path();
    // A list is refused before any segment moves when a name is taken or the room is short.
    std::vector<int> todo;
    qint64 need = 0;
    for (int k = 0; k < count_ && !e; ++k) {
        const bool there = fnd::files::exists(folder + QLatin1Char('/') + segmentName(k));
        const QFileInfo part(partPath(k));
        if (!part.isFile()) {
            if (!there)
                e = fnd::posixError(ENOENT, part.filePath());
            continue;   // placed by an earlier run, as the survey found
        }
        if (there)
            e = nameTaken(k, folder);
        todo.push_back(k);
        need = DownloadRoom::saturatingAdd(need, part.size());
    }
    std::shared_ptr<DownloadRoom::KeptRoom> kept;
    if (!e)
        e = DownloadRoom::keepRoomToPlace(work_, folder, need, what, token, &kept);
    if (!e)
        e = RavelDownloadManager::heldFolderStillThere(held, docs_, what);
    if (!e && !begin())
        e = segmentError(ECANCELED, QStringLiteral("The download was cancelled"));
    // Each segment's bytes are marked before it moves, so a retry after any stop knows the
    // segments in the folder as its own; what did not move stays in the working folder.
    for (int k : todo) {
        if (e)
            break;
        reachStep("mark", k);
        const QByteArray print = fingerprint(partPath(k));
        e = print.isEmpty() ? fnd::posixError(EIO, partPath(k))
                            : fnd::files::writeFileReplacing(markPath(k), print + '\n', 0600);
        if (e)
            break;
        reachStep("move", k);
        e = fnd::publishFileInto(partPath(k), held, fnd::onlyName(segmentName(k)), token);
    }
    if (e) {
        if (e->code != ECANCELED)
            fnd::log(QStringLiteral("Cannot move :%1 to :%2 (%3)").arg(what, folder, e->description));
        return e;
    }
    // The marks go with their folder, which first takes the "placed" name at once: a list
    // with some marks gone would take its own segments for strangers.
    reachStep("clear", count_);
    if (!DownloadRoom::removeWorkingFolder(work_, placedPath(folder), [this] { reachStep("sweep", count_); })) {
        for (int k = 0; k < count_; ++k)
            ::unlink(QFile::encodeName(markPath(k)).constData());
        QDir().rmdir(work_);
    }
    return nullptr;
}
