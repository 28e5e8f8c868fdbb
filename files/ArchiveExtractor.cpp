#include "files/ArchiveExtractor.h"

#include "files/ArchiveDataSource.h"
#include "files/ArchiveEntryName.h"
#include "shell/FileUtils.h"
#include "platform/foundation/Log.h"
#include "files/RarArchiveReader.h"
#include "files/ZipArchiveReader.h"

#include <QFile>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <cerrno>
#include <fcntl.h>
#include <minizip/unzip.h>
#include <mutex>
#include <utility>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <zlib.h>

namespace {

constexpr qint64 kBufferSize = 256 * 1024;

QByteArray enc(const QString& p) { return QFile::encodeName(p); }

struct Job {
    size_t entry = 0;       // index in the entry list (zip)
    QString dir;            // verified folder
    QString name;           // final file name inside dir
};

// Decides, entry by entry, what to write where; creates and checks the folders.
class Planner {
public:
    Planner(QString destination, const QStringList& selection) : dest_(std::move(destination))
    {
        for (const QString& s : selection) {
            QString n;
            bool folder = false;
            if (ArchiveEntryName::normalise(s, &n, &folder))
                selection_ << n;
            rawSelection_ << QString(s).replace(QLatin1Char('\\'), QLatin1Char('/'));
        }
        all_ = selection.isEmpty();
    }

    fnd::ErrorRef prepareDestination()
    {
        struct stat st;
        if (::lstat(enc(dest_).constData(), &st) != 0) {
            if (errno != ENOENT)
                return fnd::posixError(errno, dest_);
            if (::mkdir(enc(dest_).constData(), 0755) != 0 && errno != EEXIST)
                return fnd::posixError(errno, dest_);
            if (::lstat(enc(dest_).constData(), &st) != 0)
                return fnd::posixError(errno, dest_);
        }
        if (S_ISLNK(st.st_mode))
            return linkError(dest_);
        if (!S_ISDIR(st.st_mode))
            return fnd::posixError(ENOTDIR, dest_);
        verified_.insert(dest_);
        return nullptr;
    }

    // Returns true with a job for a file to write; false for anything else (a folder is
    // created here). Failures are kept in `error`.
    bool plan(const ArchiveEntry& e, Job* job)
    {
        if (!e.safe) {
            if (all_ || underRawSelection(e.rawName))
                unsafe_ << e.rawName;
            return false;
        }
        if (e.path.isEmpty() || !ArchiveEntryName::isSelected(e.path, selection_))
            return false;
        if (e.link) {
            fnd::log(QStringLiteral("archive: link %1 not extracted").arg(e.rawName));
            return false;
        }
        if (e.folderEntry) {
            keep(ensureDir(e.path));
            return false;
        }
        if (e.encrypted) {
            keep(ArchiveDataSource::makeArchiveError(ArchiveDataSource::kEncryptedEntry,
                                                     QStringLiteral("%1 is encrypted").arg(e.rawName)));
            return false;
        }
        int slash = e.path.lastIndexOf(QLatin1Char('/'));
        QString rel = slash < 0 ? QString() : e.path.left(slash);
        QString name = e.path.mid(slash + 1);
        if (fnd::ErrorRef err = ensureDir(rel)) {
            keep(err);
            return false;
        }
        QString dir = rel.isEmpty() ? dest_ : dest_ + QLatin1Char('/') + rel;
        // A name met twice in one archive (appending makes such archives): each copy
        // comes out, the later ones under free names.
        QString key = dir + QLatin1Char('/') + name;
        if (written_.contains(key)) {
            for (long c = 1;; ++c) {
                QString n = FileUtils::getFilenameExistPath_withName_withCount_withAction(dir, name, c, QString());
                if (!written_.contains(dir + QLatin1Char('/') + n)) {
                    name = n;
                    break;
                }
            }
            key = dir + QLatin1Char('/') + name;
        }
        written_.insert(key);
        job->dir = dir;
        job->name = name;
        return true;
    }

    void keep(const fnd::ErrorRef& err)
    {
        std::lock_guard<std::mutex> g(m_);
        if (err && !error_)
            error_ = err;
    }

    fnd::ErrorRef result() const
    {
        if (error_)
            return error_;
        if (!unsafe_.isEmpty())
            return ArchiveDataSource::makeArchiveError(
                ArchiveDataSource::kUnsafeEntry,
                QStringLiteral("Skipped entries whose names leave the folder: %1").arg(unsafe_.join(QStringLiteral(", "))));
        return nullptr;
    }

private:
    static fnd::ErrorRef linkError(const QString& p)
    {
        return ArchiveDataSource::makeArchiveError(ArchiveDataSource::kLinkInDestination,
                                                   QStringLiteral("%1 is a link; nothing is written through it").arg(p));
    }

    bool underRawSelection(const QString& raw) const
    {
        QString r = QString(raw).replace(QLatin1Char('\\'), QLatin1Char('/'));
        for (const QString& s : rawSelection_)
            if (r == s || r.startsWith(s.endsWith(QLatin1Char('/')) ? s : s + QLatin1Char('/')))
                return true;
        return false;
    }

    fnd::ErrorRef ensureDir(const QString& rel)
    {
        if (rel.isEmpty())
            return nullptr;
        QString p = dest_;
        for (const QString& part : rel.split(QLatin1Char('/'))) {
            p += QLatin1Char('/') + part;
            if (verified_.contains(p))
                continue;
            QByteArray e = enc(p);
            struct stat st;
            if (::lstat(e.constData(), &st) != 0) {
                if (errno != ENOENT)
                    return fnd::posixError(errno, p);
                if (::mkdir(e.constData(), 0755) != 0 && errno != EEXIST)
                    return fnd::posixError(errno, p);
                if (::lstat(e.constData(), &st) != 0)
                    return fnd::posixError(errno, p);
            }
            if (S_ISLNK(st.st_mode))
                return linkError(p);
            if (!S_ISDIR(st.st_mode))
                return fnd::posixError(ENOTDIR, p);
            verified_.insert(p);
        }
        return nullptr;
    }

    QString dest_;
    QStringList selection_, rawSelection_;
    bool all_ = true;
    QSet<QString> verified_, written_;
    QStringList unsafe_;
    std::mutex m_;
    fnd::ErrorRef error_;
};

std::atomic<quint64> g_tempCounter{0};

quint32 crcOf(const char* data, qint64 len, quint32 crc)
{
    return quint32(::crc32(crc, reinterpret_cast<const Bytef*>(data), uInt(len)));
}

fnd::ErrorRef crcError(const QString& name)
{
    return ArchiveDataSource::makeArchiveError(ArchiveDataSource::kDamagedArchive, QStringLiteral("%1: CRC mismatch").arg(name));
}

// Streams `read` into dir/name through a temporary file; the final name appears only
// when every byte is written. An existing file of that name is replaced (a link there
// is replaced, not followed); a folder of that name is an error.
// `next` hands out the entry's bytes a block at a time (0 at the end, -1 on a failure).
using NextBlock = std::function<qint64(const char** data, fnd::ErrorRef* err)>;

fnd::ErrorRef writeEntry(const QString& dir, const QString& name, const QDateTime& modified, const NextBlock& next,
                         const std::function<void(qint64)>& advance)
{
    // An unnamed file (O_TMPFILE) gets its name only when complete and vanishes on any
    // failure; where the file system has none, a hidden temporary name stands in.
    const QString final = dir + QLatin1Char('/') + name;
    QByteArray t;
    int fd = ::open(enc(dir).constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
    const bool unnamed = fd >= 0;
    auto tempName = [&] {
        return enc(QStringLiteral("%1/.rbx-%2-%3.part").arg(dir).arg(::getpid()).arg(g_tempCounter.fetch_add(1)));
    };
    if (!unnamed) {
        t = tempName();
        fd = ::open(t.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0)
            return fnd::posixError(errno, final);
    }
    fnd::ErrorRef err;
    for (;;) {
        const char* src = nullptr;
        qint64 n = next(&src, &err);
        if (n < 0) {
            if (!err)
                err = ArchiveDataSource::makeArchiveError(ArchiveDataSource::kDamagedArchive,
                                                          QStringLiteral("%1 cannot be read").arg(name));
            break;
        }
        if (n == 0)
            break;
        for (qint64 off = 0; off < n && !err;) {
            ssize_t w = ::write(fd, src + off, size_t(n - off));
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                err = fnd::posixError(errno, dir + QLatin1Char('/') + name);
            } else {
                off += w;
            }
        }
        if (err)
            break;
        if (advance)
            advance(n);
    }
    if (!err && modified.isValid()) {
        struct timespec times[2];
        times[0].tv_sec = 0;
        times[0].tv_nsec = UTIME_OMIT;
        times[1].tv_sec = modified.toSecsSinceEpoch();
        times[1].tv_nsec = 0;
        ::futimens(fd, times);
    }
    if (!err && unnamed) {
        // Link it in: straight under its name when free, else under a temporary name
        // that then replaces the old file.
        QByteArray proc = "/proc/self/fd/" + QByteArray::number(fd);
        if (::linkat(AT_FDCWD, proc.constData(), AT_FDCWD, enc(final).constData(), AT_SYMLINK_FOLLOW) == 0) {
            ::close(fd);
            return nullptr;
        }
        if (errno != EEXIST) {
            err = fnd::posixError(errno, final);
        } else {
            t = tempName();
            if (::linkat(AT_FDCWD, proc.constData(), AT_FDCWD, t.constData(), AT_SYMLINK_FOLLOW) != 0) {
                err = fnd::posixError(errno, final);
                t.clear();
            }
        }
    }
    if (::close(fd) != 0 && !err)
        err = fnd::posixError(errno, final);
    if (!err) {
        if (::rename(t.constData(), enc(final).constData()) != 0) {
            int e = errno;
            err = (e == EISDIR || e == ENOTEMPTY || e == EEXIST)
                      ? ArchiveDataSource::makeArchiveError(ArchiveDataSource::kNameTakenByFolder,
                                                            QStringLiteral("%1 is a folder").arg(final))
                      : fnd::posixError(e, final);
        }
    }
    if (err && !t.isEmpty())
        ::unlink(t.constData());
    return err;
}

// A large entry: this thread decodes while another writes, through a few 1 MiB pieces,
// so reading the archive and writing the file overlap; where the CRC is ours to check,
// two more threads sum the pieces and the sums are combined in order at the end.
fnd::ErrorRef streamEntry(const QString& dir, const QString& name, const QDateTime& modified, const NextBlock& next,
                          const std::function<void(qint64)>& advance, bool checkCrc, quint32 expectedCrc)
{
    constexpr size_t kSlots = 4;
    constexpr int kPiece = 1 << 20;
    std::mutex m;
    std::condition_variable cv;
    std::deque<QByteArray> pieces;                 // waiting to be written
    std::deque<std::pair<size_t, QByteArray>> sums; // waiting to be summed
    std::vector<std::pair<quint32, qint64>> crcs;   // per piece: CRC, length
    size_t handed = 0, summed = 0;
    bool ended = false, closed = false;
    fnd::ErrorRef readErr;
    fnd::ErrorRef writeErr;

    std::vector<std::thread> summers;
    if (checkCrc)
        for (int i = 0; i < 2; ++i)
            summers.emplace_back([&] {
                for (;;) {
                    std::unique_lock<std::mutex> g(m);
                    cv.wait(g, [&] { return !sums.empty() || ended; });
                    if (sums.empty())
                        return;
                    auto [index, data] = std::move(sums.front());
                    sums.pop_front();
                    g.unlock();
                    quint32 c = crcOf(data.constData(), data.size(), 0);
                    g.lock();
                    crcs[index] = {c, data.size()};
                    ++summed;
                    g.unlock();
                    cv.notify_all();
                }
            });

    std::thread writer([&] {
        QByteArray current;
        writeErr = writeEntry(
            dir, name, modified,
            [&](const char** data, fnd::ErrorRef* err) -> qint64 {
                std::unique_lock<std::mutex> g(m);
                cv.wait(g, [&] { return !pieces.empty() || ended; });
                if (pieces.empty()) {
                    *err = readErr;
                    if (!readErr && checkCrc) {
                        cv.wait(g, [&] { return summed == handed; });
                        quint32 crc = 0;
                        for (const auto& [c, len] : crcs)
                            crc = quint32(crc32_combine(crc, c, len));
                        if (crc != expectedCrc)
                            *err = crcError(name);
                    }
                    return *err ? -1 : 0;
                }
                current = std::move(pieces.front());
                pieces.pop_front();
                g.unlock();
                cv.notify_all();
                *data = current.constData();
                return current.size();
            },
            advance);
        std::lock_guard<std::mutex> g(m);
        closed = true;
        cv.notify_all();
    });

    QByteArray piece;
    auto hand = [&](bool last) {
        std::unique_lock<std::mutex> g(m);
        if (!piece.isEmpty()) {
            cv.wait(g, [&] { return (pieces.size() < kSlots && sums.size() < kSlots) || closed; });
            if (!closed) {
                if (checkCrc) {
                    crcs.emplace_back(0, 0);
                    sums.emplace_back(handed, piece);
                }
                ++handed;
                pieces.push_back(std::move(piece));
            }
            piece = QByteArray();
        }
        if (last)
            ended = true;
        g.unlock();
        cv.notify_all();
    };
    for (;;) {
        const char* block = nullptr;
        fnd::ErrorRef err;
        qint64 n = next(&block, &err);
        if (n < 0) {
            std::lock_guard<std::mutex> g(m);
            readErr = err ? err
                          : ArchiveDataSource::makeArchiveError(ArchiveDataSource::kDamagedArchive,
                                                                QStringLiteral("%1 cannot be read").arg(name));
            piece.clear();
        }
        if (n <= 0) {
            hand(true);
            break;
        }
        if (piece.isEmpty())
            piece.reserve(kPiece);
        piece.append(block, int(n));
        if (piece.size() >= kPiece) {
            hand(false);
            std::lock_guard<std::mutex> g(m);
            if (closed)
                break;   // the writer failed; the rest of the entry is skipped
        }
    }
    {
        std::lock_guard<std::mutex> g(m);
        ended = true;
    }
    cv.notify_all();
    writer.join();
    for (auto& t : summers)
        t.join();
    return readErr ? readErr : writeErr;
}

} // namespace

fnd::ErrorRef ArchiveExtractor::extractZip(const QString& archive, const QString& destination,
                                           const QStringList& selection, const Progress& progress)
{
    ArchiveEntries entries;
    if (fnd::ErrorRef err = ZipArchiveReader::readDirectory(archive, &entries))
        return err;
    Planner planner(destination, selection);
    if (fnd::ErrorRef err = planner.prepareDestination())
        return err;
    std::vector<Job> jobs;
    qint64 total = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        Job job;
        if (planner.plan(entries[i], &job)) {
            job.entry = i;
            total += entries[i].unpackedSize;
            jobs.push_back(std::move(job));
        }
    }

    std::atomic<size_t> next{0};
    std::atomic<qint64> done{0};
    std::mutex errM;
    size_t errJob = SIZE_MAX;
    fnd::ErrorRef firstErr;
    QByteArray archiveName = enc(archive);

    auto worker = [&] {
        unzFile uf = unzOpen64(archiveName.constData());
        std::vector<char> buf(kBufferSize);
        for (size_t j; (j = next.fetch_add(1)) < jobs.size();) {
            const Job& job = jobs[j];
            const ArchiveEntry& e = entries[job.entry];
            fnd::ErrorRef err;
            auto damaged = [&](const QString& why) {
                return ArchiveDataSource::makeArchiveError(ArchiveDataSource::kDamagedArchive,
                                                           QStringLiteral("%1: %2").arg(e.rawName, why));
            };
            unz64_file_pos pos{e.zipPosInDirectory, e.zipFileIndex};
            if (!uf)
                err = damaged(QStringLiteral("cannot open the archive"));
            else if (unzGoToFilePos64(uf, &pos) != UNZ_OK || unzOpenCurrentFile(uf) != UNZ_OK)
                err = damaged(QStringLiteral("entry cannot be opened"));
            else {
                qint64 got = 0;
                bool closed = false;
                err = writeEntry(
                    job.dir, job.name, e.modified,
                    [&](const char** data, fnd::ErrorRef* rerr) -> qint64 {
                        *data = buf.data();
                        int n = unzReadCurrentFile(uf, buf.data(), unsigned(buf.size()));
                        if (n < 0) {
                            *rerr = damaged(QStringLiteral("data cannot be inflated"));
                            return -1;
                        }
                        got += n;
                        if (n == 0) {
                            if (got != e.unpackedSize) {
                                *rerr = damaged(QStringLiteral("data ends early"));
                                return -1;
                            }
                            // Closing checks the CRC; the file gets its name only after.
                            closed = true;
                            if (unzCloseCurrentFile(uf) != UNZ_OK) {
                                *rerr = damaged(QStringLiteral("CRC mismatch"));
                                return -1;
                            }
                        }
                        return n;
                    },
                    [&](qint64 n) {
                        qint64 d = done.fetch_add(n) + n;
                        if (progress)
                            progress(d, total);
                    });
                if (!closed)
                    unzCloseCurrentFile(uf);
            }
            if (err) {
                std::lock_guard<std::mutex> g(errM);
                if (j < errJob) {
                    errJob = j;
                    firstErr = err;
                }
            }
        }
        if (uf)
            unzClose(uf);
    };

    size_t threads = std::min<size_t>(std::clamp(std::thread::hardware_concurrency(), 1u, 16u), jobs.size());
    if (threads <= 1) {
        if (!jobs.empty())
            worker();
    } else {
        std::vector<std::thread> pool;
        for (size_t i = 0; i < threads; ++i)
            pool.emplace_back(worker);
        for (auto& t : pool)
            t.join();
    }
    planner.keep(firstErr);
    return planner.result();
}

fnd::ErrorRef ArchiveExtractor::extractRar(const QString& archive, const QString& destination,
                                           const QStringList& selection, const Progress& progress)
{
    Planner planner(destination, selection);
    if (fnd::ErrorRef err = planner.prepareDestination())
        return err;

    // The archive is read in one pass on this thread; small files are read whole and
    // written by a few writer threads, so creating many files does not wait on the
    // decoder (and the other way round). Memory held by queued files is bounded.
    constexpr qint64 kSmall = 1 << 20;
    constexpr qint64 kQueuedBytes = 32 << 20;
    struct Pending {
        QString dir, name;
        QDateTime modified;
        QByteArray data;
        bool checkCrc = false;
        quint32 crc = 0;
    };
    std::mutex m;
    std::condition_variable workCv, spaceCv;
    std::deque<Pending> queue;
    qint64 queued = 0;
    int idle = 0;
    bool producerWaiting = false;
    bool finished = false;
    std::atomic<qint64> done{0};
    auto advance = [&](qint64 n) {
        qint64 d = done.fetch_add(n) + n;
        if (progress)
            progress(d, -1);
    };
    auto writer = [&] {
        std::vector<Pending> batch;
        for (;;) {
            qint64 freed = 0;
            {
                std::unique_lock<std::mutex> g(m);
                ++idle;
                workCv.wait(g, [&] { return finished || !queue.empty(); });
                --idle;
                if (queue.empty())
                    return;
                // Take a few at a time: fewer hand-overs between threads.
                for (int i = 0; i < 16 && !queue.empty(); ++i) {
                    batch.push_back(std::move(queue.front()));
                    queue.pop_front();
                }
            }
            for (Pending& p : batch) {
                fnd::ErrorRef err;
                if (p.checkCrc && crcOf(p.data.constData(), p.data.size(), 0) != p.crc)
                    err = crcError(p.name);
                bool given = false;
                if (!err)
                    err = writeEntry(p.dir, p.name, p.modified,
                                     [&](const char** data, fnd::ErrorRef*) -> qint64 {
                                         *data = p.data.constData();
                                         return std::exchange(given, true) ? 0 : p.data.size();
                                     },
                                     {});
                if (!err)
                    advance(p.data.size());
                planner.keep(err);
                freed += p.data.size();
            }
            batch.clear();
            bool wake = false;
            {
                std::lock_guard<std::mutex> g(m);
                queued -= freed;
                wake = producerWaiting;
            }
            if (wake)
                spaceCv.notify_one();
        }
    };
    unsigned nWriters = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    std::vector<std::thread> writers;
    for (unsigned i = 0; i < nWriters; ++i)
        writers.emplace_back(writer);

    fnd::ErrorRef passErr = RarArchiveReader::forEachEntry(
        archive, [&](const ArchiveEntry& e, const RarArchiveReader::Read& read) -> fnd::ErrorRef {
            Job job;
            if (!planner.plan(e, &job))
                return nullptr;
            fnd::ErrorRef err;
            if (e.unpackedSize <= kSmall) {
                // Read it all here: the decoder checks the CRC at the end of the data.
                Pending p{job.dir, job.name, e.modified, QByteArray(), e.checkCrc, e.crc};
                p.data.reserve(int(e.unpackedSize));
                for (;;) {
                    const char* block = nullptr;
                    qint64 n = read(&block, &err);
                    if (n < 0 && !err)
                        err = ArchiveDataSource::makeArchiveError(ArchiveDataSource::kDamagedArchive,
                                                                  QStringLiteral("%1 cannot be read").arg(e.rawName));
                    if (n <= 0)
                        break;
                    p.data.append(block, int(n));
                }
                if (!err) {
                    std::unique_lock<std::mutex> g(m);
                    producerWaiting = true;
                    spaceCv.wait(g, [&] { return queued < kQueuedBytes; });
                    producerWaiting = false;
                    queued += p.data.size();
                    queue.push_back(std::move(p));
                    bool wake = idle > 0 && queue.size() >= 16;
                    g.unlock();
                    if (wake)
                        workCv.notify_one();
                }
            } else {
                err = streamEntry(job.dir, job.name, e.modified, read, advance, e.checkCrc, e.crc);
            }
            // A data failure leaves the decoder where it cannot go on.
            if (err && err->domain == ArchiveDataSource::kErrorDomain && err->code == ArchiveDataSource::kDamagedArchive)
                return err;
            planner.keep(err);
            return nullptr;
        });
    {
        std::lock_guard<std::mutex> g(m);
        finished = true;
    }
    workCv.notify_all();
    for (auto& t : writers)
        t.join();
    planner.keep(passErr);
    return planner.result();
}
