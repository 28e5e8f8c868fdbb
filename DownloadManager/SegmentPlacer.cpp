#include "DownloadManager/SegmentPlacer.h"
#include "DownloadManager/DownloadRoom.h"
#include "DownloadManager/RavelDownloadManager.h"

#include "platform/foundation/FileOps.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Publish.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <unistd.h>

SegmentPlacer::SegmentPlacer(const QString& work, const QString& docs, const QString& sub, int count)
    : work_(work), docs_(docs), sub_(sub), count_(count)
{
}

QString SegmentPlacer::key(int k) { return QStringLiteral("%1-%2").arg(2 * k + 1).arg(2 * k + 2); }

int SegmentPlacer::index(const QString& key) { return key.section(QLatin1Char('-'), 1).toInt() / 2 - 1; }

QString SegmentPlacer::segmentName(int k) { return QStringLiteral("segment_%1.ts").arg(k); }

QString SegmentPlacer::partPath(int k) const
{
    return work_ + QStringLiteral("/segment-") + key(k) + QStringLiteral(".part");
}

QString SegmentPlacer::fetchPath(int k) const { return partPath(k) + QLatin1Char('~'); }

// Left in the working folder for a segment in place, while the list is not.
QString SegmentPlacer::markPath(int k) const
{
    return work_ + QStringLiteral("/segment-") + key(k) + QStringLiteral(".placed");
}

std::vector<SegmentPlacer::Found> SegmentPlacer::survey(bool resume) const
{
    std::vector<Found> found(static_cast<size_t>(count_));
    QString folder;
    const bool placeable = !sub_.isEmpty() && !RavelDownloadManager::placementFolder(docs_, sub_, &folder);
    for (int k = 0; k < count_; ++k) {
        // A segment an earlier run placed before its list failed is not fetched again
        // while it is still there.
        const QFileInfo placed(folder + QLatin1Char('/') + segmentName(k));
        if (resume && placeable && fnd::files::exists(markPath(k)) && placed.isFile()) {
            found[size_t(k)] = {State::Placed, placed.size()};
            continue;
        }
        ::unlink(QFile::encodeName(markPath(k)).constData());
        // A segment a paused run finished is kept (it is renamed into place only when whole).
        const QFileInfo whole(partPath(k));
        if (resume && whole.isFile())
            found[size_t(k)] = {State::Held, whole.size()};
    }
    return found;
}

fnd::ErrorRef SegmentPlacer::place(const fnd::CancelToken& token, const QString& what) const
{
    struct Segment {
        QString source, name, mark;
    };
    std::vector<Segment> todo;
    QStringList marks;
    for (int k = 0; k < count_; ++k) {
        marks << markPath(k);
        if (!fnd::files::exists(marks.last()))
            todo.push_back({partPath(k), segmentName(k), marks.last()});
    }
    if (sub_.isEmpty())
        return nullptr;
    QString folder;
    fnd::ErrorRef e = RavelDownloadManager::placementFolder(docs_, sub_, &folder);
    // A list is refused before any segment moves when a name is taken or the room is short.
    qint64 need = 0;
    for (const Segment& s : todo) {
        if (e)
            break;
        if (fnd::files::exists(folder + QLatin1Char('/') + s.name))
            e = fnd::makeError(QStringLiteral("RavelDownloadManager"), EEXIST,
                               QStringLiteral("%1 is already in %2").arg(s.name, folder));
        need = DownloadRoom::saturatingAdd(need, QFileInfo(s.source).size());
    }
    if (!e)
        e = DownloadRoom::roomToPlace(work_, folder, need, what);
    // The disk may still fill meanwhile: what was placed is marked, so a retry of the list
    // places only the rest, which stays in the working folder.
    for (const Segment& s : todo) {
        if (e)
            break;
        e = fnd::publishFile(s.source, folder, fnd::onlyName(s.name), token);
        if (!e)
            e = fnd::files::writeFileReplacing(s.mark, QByteArray(), 0600);
    }
    if (e) {
        if (e->code != ECANCELED)
            fnd::log(QStringLiteral("Cannot move :%1 to :%2 (%3)").arg(what, folder, e->description));
        return e;
    }
    for (const QString& m : marks)
        ::unlink(QFile::encodeName(m).constData());
    QDir().rmdir(work_);
    return nullptr;
}
