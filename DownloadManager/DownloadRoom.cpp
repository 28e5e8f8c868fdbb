#include "DownloadManager/DownloadRoom.h"
#include "DownloadManager/SegmentPlacer.h"
#include "DownloadManager/SpeedCalculator.h"

#include "platform/foundation/Container.h"
#include "platform/foundation/FileOps.h"
#include "platform/foundation/Job.h"
#include "platform/foundation/Log.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QUuid>

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <map>
#include <mutex>
#include <vector>
#include <cerrno>
#include <sys/stat.h>
#include <sys/statvfs.h>

namespace {

const QString kRoomDomain = QStringLiteral("RavelDownloadManager");

std::mutex g_freeM;
DownloadRoom::FreeSpaceReading g_freeReading;

// Working folders held by the managers of this run: folder -> how many hold it.
std::mutex g_heldM;
QHash<QString, int> g_held;

// Every claim lives while its manager keeps it; the list only looks at the live ones.
std::mutex g_claimsM;
std::vector<std::weak_ptr<const DownloadRoom::Claim>> g_claims;

// Room kept by the copies under way, per disk; a copy that ends wakes those waiting.
std::mutex g_keptM;
std::condition_variable g_keptCv;
std::map<dev_t, qint64> g_kept;
quint64 g_keptEnds = 0;

struct Leftover {
    QString path;
    qint64 bytes = 0;
    qint64 touched = 0;
    // A list stopped while placed: only its segments go, never the marks that tell its
    // retry which segments in the folder are its own (it fetches the others again).
    QStringList segments;
};

// The working folders nobody holds, oldest first (by their newest entry).
std::vector<Leftover> leftovers()
{
    std::vector<Leftover> out;
    for (const QFileInfo& fi :
         QDir(DownloadRoom::downloadsRoot()).entryInfoList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot)) {
        const QString path = QDir::cleanPath(fi.absoluteFilePath());
        if (fi.isSymLink())
            continue;
        {
            std::lock_guard lk(g_heldM);
            if (g_held.contains(path))
                continue;
        }
        Leftover l{path, 0, fi.lastModified().toMSecsSinceEpoch(), {}};
        const bool placing = SegmentPlacer::holdsPlacing(path);
        for (const QFileInfo& in : QDir(path).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot)) {
            l.touched = std::max(l.touched, in.lastModified().toMSecsSinceEpoch());
            if (placing && SegmentPlacer::isSegmentData(in.fileName())) {
                l.segments << in.fileName();
                l.bytes = DownloadRoom::saturatingAdd(l.bytes, DownloadRoom::allocated(in.filePath()));
            }
        }
        if (!placing)
            l.bytes = DownloadRoom::allocated(path);
        else if (l.segments.isEmpty())
            continue;
        out.push_back(l);
    }
    std::sort(out.begin(), out.end(), [](const Leftover& a, const Leftover& b) { return a.touched < b.touched; });
    return out;
}

// Takes one unheld folder, or a stopped list's segments, out of every manager's way (a
// rename under the lock, so a manager made meanwhile never loses its folder), then removes
// it. False when it was held or nothing could be taken.
bool removeLeftover(const Leftover& l)
{
    const QString gone =
        DownloadRoom::downloadsRoot() + QStringLiteral("/.gone-") + QUuid::createUuid().toString(QUuid::Id128);
    bool taken = false;
    {
        std::lock_guard lk(g_heldM);
        if (g_held.contains(l.path))
            return false;
        if (l.segments.isEmpty()) {
            taken = !fnd::files::renameNoReplace(l.path, gone);
        } else if (!fnd::files::createDirectory(gone, false)) {
            for (const QString& name : l.segments)
                taken = !fnd::files::renameNoReplace(l.path + '/' + name, gone + '/' + name) || taken;
        }
    }
    if (taken)
        fnd::log(QStringLiteral("Removing an earlier download's working files to make room: %1").arg(l.path));
    fnd::files::removeItem(gone);
    return taken;
}

dev_t deviceOf(const QString& folder)
{
    struct stat st;
    return ::stat(QFile::encodeName(folder).constData(), &st) == 0 ? st.st_dev : dev_t(0);
}

// What the other live claims on mine's disk still have to write.
qint64 claimedByOthers(const DownloadRoom::Claim& mine)
{
    std::vector<std::shared_ptr<const DownloadRoom::Claim>> others;
    {
        std::lock_guard lk(g_claimsM);
        std::erase_if(g_claims, [](const auto& c) { return c.expired(); });
        for (const auto& weak : g_claims)
            if (auto c = weak.lock(); c && c.get() != &mine && c->device == mine.device)
                others.push_back(std::move(c));
    }
    qint64 sum = 0;
    for (const auto& c : others)
        sum = DownloadRoom::saturatingAdd(sum, c->stillToWrite());
    return sum;
}

fnd::ErrorRef noRoomInDocuments(const QString& what, qint64 bytes)
{
    return fnd::makeError(kRoomDomain, ENOSPC,
                          QStringLiteral("Not enough free space in Documents for %1 (%2)")
                              .arg(what, SpeedCalculator::formattedFileSize(quint64(bytes))));
}

fnd::ErrorRef shortOfRoom(const QString& fileName, qint64 need, qint64 could, qint64 others)
{
    QString text = QStringLiteral("Not enough free space for %1: it needs %2, and at most %3 can be made free")
                       .arg(fileName, SpeedCalculator::formattedFileSize(quint64(need)),
                            SpeedCalculator::formattedFileSize(quint64(std::max<qint64>(0, could))));
    if (others > 0)
        text += QStringLiteral(" (%1 more is kept for the other downloads)")
                    .arg(SpeedCalculator::formattedFileSize(quint64(others)));
    return fnd::makeError(kRoomDomain, ENOSPC, text);
}

} // namespace

qint64 DownloadRoom::Claim::stillToWrite() const { return std::max<qint64>(0, bytes - allocated(data)); }

QString DownloadRoom::downloadsRoot() { return fnd::cachesPath() + QStringLiteral("/Downloads"); }

void DownloadRoom::setFreeSpaceReading(FreeSpaceReading reading)
{
    std::lock_guard lk(g_freeM);
    g_freeReading = std::move(reading);
}

qint64 DownloadRoom::freeBytes(const QString& folder)
{
    FreeSpaceReading reading;
    {
        std::lock_guard lk(g_freeM);
        reading = g_freeReading;
    }
    if (reading)
        return reading(folder);
    struct statvfs vfs;
    if (::statvfs(QFile::encodeName(folder).constData(), &vfs) != 0)
        return -1;
    const quint64 bytes = quint64(vfs.f_bavail) * (vfs.f_frsize ? vfs.f_frsize : 1);
    return qint64(std::min<quint64>(bytes, quint64(std::numeric_limits<qint64>::max())));
}

qint64 DownloadRoom::allocated(const QString& path)
{
    struct stat st;
    if (!fnd::files::lstatPath(path, &st))
        return 0;
    qint64 sum = qint64(st.st_blocks) * 512;
    if (S_ISDIR(st.st_mode))
        fnd::files::walk(path, [&](const QString&, const struct stat& s) {
            sum += qint64(s.st_blocks) * 512;
            return true;
        });
    return sum;
}

QString DownloadRoom::workFolderOf(const QString& destination)
{
    return destination.isEmpty() ? QString() : QDir::cleanPath(QFileInfo(destination).absolutePath());
}

void DownloadRoom::hold(const QString& destination, int delta)
{
    const QString folder = workFolderOf(destination);
    if (folder.isEmpty())
        return;
    std::lock_guard lk(g_heldM);
    if ((g_held[folder] += delta) <= 0)
        g_held.remove(folder);
}

qint64 DownloadRoom::saturatingAdd(qint64 a, qint64 b)
{
    return b > std::numeric_limits<qint64>::max() - a ? std::numeric_limits<qint64>::max() : a + b;
}

bool DownloadRoom::removeWorkingFolder(const QString& work, const QString& as, const std::function<void()>& taken)
{
    const QString root = QDir::cleanPath(downloadsRoot());
    if (!fnd::files::isWithin(work, root) || QDir::cleanPath(work) == root ||
        QDir::cleanPath(QFileInfo(as).absolutePath()) != root)
        return false;
    if (fnd::files::renameNoReplace(work, as))
        return false;
    if (taken)
        taken();
    fnd::files::removeItem(as);
    return true;
}

bool DownloadRoom::removeOldestLeftover()
{
    for (const Leftover& l : leftovers())
        if (removeLeftover(l))
            return true;
    return false;
}

fnd::ErrorRef DownloadRoom::claim(const std::shared_ptr<Claim>& claim, const QString& fileName)
{
    claim->device = deviceOf(claim->work);
    const qint64 need = claim->stillToWrite(), others = claimedByOthers(*claim);
    const qint64 want = saturatingAdd(need, others);
    // Where the reading cannot tell, the writes will say.
    auto enough = [&] {
        const qint64 free = freeBytes(claim->work);
        return free < 0 || free >= want;
    };
    if (!enough()) {
        const std::vector<Leftover> found = leftovers();
        qint64 could = std::max<qint64>(0, freeBytes(claim->work));
        for (const Leftover& l : found)
            could = saturatingAdd(could, l.bytes);
        if (could < want)
            return shortOfRoom(fileName, need, could - others, others);
        for (const Leftover& l : found) {
            if (enough())
                break;
            removeLeftover(l);
        }
        if (!enough())
            return shortOfRoom(fileName, need, std::max<qint64>(0, freeBytes(claim->work)) - others, others);
    }
    std::lock_guard lk(g_claimsM);
    g_claims.push_back(claim);
    return nullptr;
}

// Whether what goes from `work` into `folder` is copied onto another file system (whose
// device goes to *device) rather than renamed. False where a reading cannot tell: the copy
// will say.
static bool copiedOnto(const QString& work, const QString& folder, dev_t* device)
{
    struct stat w, f;
    if (::stat(QFile::encodeName(work).constData(), &w) != 0 || ::stat(QFile::encodeName(folder).constData(), &f) != 0
        || w.st_dev == f.st_dev)
        return false;
    *device = f.st_dev;
    return true;
}

fnd::ErrorRef DownloadRoom::roomToPlace(const QString& work, const QString& folder, qint64 bytes, const QString& what)
{
    // A folder on another file system receives a copy, and nothing there is the
    // downloader's to remove.
    dev_t device;
    if (bytes <= 0 || !copiedOnto(work, folder, &device))
        return nullptr;
    const qint64 free = freeBytes(folder);
    return free < 0 || free >= bytes ? nullptr : noRoomInDocuments(what, bytes);
}

class DownloadRoom::KeptRoom {
public:
    KeptRoom(dev_t device, qint64 bytes) : device_(device), bytes_(bytes) {}
    ~KeptRoom()
    {
        std::lock_guard lk(g_keptM);
        if ((g_kept[device_] -= bytes_) <= 0)
            g_kept.erase(device_);
        ++g_keptEnds;
        g_keptCv.notify_all();
    }
    KeptRoom(const KeptRoom&) = delete;
    KeptRoom& operator=(const KeptRoom&) = delete;

private:
    dev_t device_;
    qint64 bytes_;
};

fnd::ErrorRef DownloadRoom::keepRoomToPlace(const QString& work, const QString& folder, qint64 bytes,
                                            const QString& what, const fnd::CancelToken& token,
                                            std::shared_ptr<KeptRoom>* kept)
{
    kept->reset();
    auto cancelled = [] { return fnd::makeError(kRoomDomain, ECANCELED, QStringLiteral("The download was cancelled")); };
    dev_t device;
    // A rename takes no room.
    if (bytes <= 0 || !copiedOnto(work, folder, &device))
        return token.isCancelled() ? cancelled() : nullptr;
    const auto wake = token.onCancel([] {
        std::lock_guard lk(g_keptM);
        g_keptCv.notify_all();
    });
    for (;;) {
        quint64 ends;
        {
            std::lock_guard lk(g_keptM);
            ends = g_keptEnds;
        }
        // Read with nothing held: a stalled disk stops this copy alone.
        const qint64 free = freeBytes(folder);
        std::unique_lock lk(g_keptM);
        if (token.isCancelled())
            return cancelled();
        const qint64 others = g_kept.count(device) ? g_kept[device] : 0;
        if (free < 0 || free >= saturatingAdd(others, bytes)) {
            g_kept[device] = saturatingAdd(others, bytes);
            *kept = std::make_shared<KeptRoom>(device, bytes);
            return nullptr;
        }
        if (others == 0)
            return noRoomInDocuments(what, bytes);
        // What the copies under way keep is short; once one ends the disk says what is left.
        g_keptCv.wait(lk, [&] { return g_keptEnds != ends || token.isCancelled(); });
    }
}
