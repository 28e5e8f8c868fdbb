#include "files/ZipArchiveWriter.h"

#include "files/ArchiveErrors.h"
#include "platform/foundation/FileOps.h"
#include "platform/foundation/WorkPool.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <minizip/zip.h>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace {

constexpr qint64 kChunk = 1 << 20;
constexpr qint64 kWindow = 32 * 1024;

QByteArray enc(const QString& p) { return QFile::encodeName(p); }

// A file being added, opened once: every chunk of its entry reads this very file, so a
// name swapped for a link (or a folder on its way for one) meanwhile changes nothing.
struct SourceFile {
    int fd = -1;
    ~SourceFile()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

struct Chunk {
    QString entryName;
    std::shared_ptr<const SourceFile> source;
    std::function<QByteArray()> produce;
    qint64 offset = 0;
    qint64 len = 0;
    bool first = false;
    bool last = false;
    // result
    QByteArray out;
    uLong crc = 0;
    qint64 inLen = 0;
    fnd::ErrorRef err;
    // Compressed by a free pool worker, or by the writer when none took it. Last, so that
    // it ends (waiting for a worker inside the body) before the rest of the chunk goes.
    bool handedOver = false;
    fnd::SideTask task;
};

bool preadAll(int fd, char* buf, qint64 len, qint64 off, qint64* got)
{
    *got = 0;
    while (*got < len) {
        ssize_t n = ::pread(fd, buf + *got, size_t(len - *got), off + *got);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            break;
        *got += n;
    }
    return true;
}

struct Deflater {
    z_stream zs{};
    bool ready = false;
    ~Deflater()
    {
        if (ready)
            deflateEnd(&zs);
    }
    bool reset()
    {
        if (!ready) {
            if (deflateInit2(&zs, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
                return false;
            ready = true;
            return true;
        }
        return deflateReset(&zs) == Z_OK;
    }
};

QString quoted(const QString& name) { return QStringLiteral("“%1”").arg(name); }

// A file to add that cannot be read, named as it goes into the archive: its path may lie
// outside Documents (a chosen link leads there) and means nothing to the user.
fnd::ErrorRef unreadable(const QString& entryName, int err)
{
    const QString cause = err == ENOENT ? QStringLiteral("it no longer exists")
                          : err == EACCES || err == EPERM ? QStringLiteral("permission was denied")
                          : err == ELOOP || err == EINVAL ? QStringLiteral("it is not a file or a folder")
                          : QString::fromLocal8Bit(strerror(err)).toLower();
    return ArchiveErrors::make(ArchiveErrors::kUnreadableSource,
                               QStringLiteral("%1 cannot be added: %2").arg(quoted(entryName), cause));
}

// An entry's name as a message shows it: a name too long for an archive is too long to
// read, so its middle folders give way to "…".
QString shortened(const QString& entryName)
{
    const QStringList parts = entryName.split(QLatin1Char('/'));
    QString out = parts.size() > 2 ? parts.first() + QStringLiteral("/…/") + parts.last() : entryName;
    constexpr int kShown = 300;
    if (out.size() > kShown)
        out = out.left(kShown / 2) + QStringLiteral("…") + out.right(kShown / 2);
    return out;
}

// A zip header keeps a name's length in 16 bits.
constexpr qsizetype kMaxEntryNameBytes = 0xFFFF;

fnd::ErrorRef nameTooLong(const QString& entryName, qsizetype bytes)
{
    return ArchiveErrors::make(ArchiveErrors::kEntryNameTooLong,
                               QStringLiteral("%1 cannot be added: its path in the archive is %2 bytes long, and a zip "
                                              "archive holds paths of at most 65,535 bytes")
                                   .arg(quoted(shortened(entryName)), QLocale(QLocale::English).toString(qint64(bytes))));
}

void compress(Chunk& c)
{
    thread_local Deflater def;
    thread_local std::vector<char> in;
    QByteArray produced;
    const char* data = nullptr;
    qint64 len = 0;
    const char* dict = nullptr;
    qint64 dictLen = 0;
    if (c.produce) {
        produced = c.produce();
        data = produced.constData();
        len = produced.size();
    } else {
        dictLen = std::min(kWindow, c.offset);
        in.resize(size_t(dictLen + c.len));
        qint64 got = 0;
        const bool ok = preadAll(c.source->fd, in.data(), dictLen + c.len, c.offset - dictLen, &got);
        const int e = errno;
        if (!ok) {
            c.err = unreadable(c.entryName, e);
            return;
        }
        if (got != dictLen + c.len) {
            c.err = ArchiveErrors::make(ArchiveErrors::kSourceChanged,
                                        QStringLiteral("%1 changed while it was read").arg(quoted(c.entryName)));
            return;
        }
        dict = in.data();
        data = in.data() + dictLen;
        len = c.len;
    }
    if (!def.reset()) {
        c.err = ArchiveErrors::make(ArchiveErrors::kDamagedArchive, QStringLiteral("The data of %1 could not be compressed").arg(c.entryName));
        return;
    }
    z_stream& zs = def.zs;
    if (dictLen > 0)
        deflateSetDictionary(&zs, reinterpret_cast<const Bytef*>(dict), uInt(dictLen));
    c.out.resize(int(deflateBound(&zs, uLong(len)) + 64));
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    zs.avail_in = uInt(len);
    qint64 outPos = 0;
    int flush = c.last ? Z_FINISH : Z_SYNC_FLUSH;
    for (;;) {
        zs.next_out = reinterpret_cast<Bytef*>(c.out.data() + outPos);
        zs.avail_out = uInt(c.out.size() - outPos);
        int rc = deflate(&zs, flush);
        outPos = c.out.size() - zs.avail_out;
        if (rc == Z_STREAM_END || (flush == Z_SYNC_FLUSH && zs.avail_in == 0 && zs.avail_out > 0))
            break;
        if (rc != Z_OK && rc != Z_BUF_ERROR) {
            c.err = ArchiveErrors::make(ArchiveErrors::kDamagedArchive, QStringLiteral("The data of %1 could not be compressed").arg(c.entryName));
            return;
        }
        c.out.resize(c.out.size() * 2);
    }
    c.out.resize(int(outPos));
    c.crc = crc32(0, reinterpret_cast<const Bytef*>(data), uInt(len));
    c.inLen = len;
}

void putLe(std::vector<unsigned char>& v, quint64 x, int n)
{
    for (int i = 0; i < n; ++i)
        v.push_back(static_cast<unsigned char>(x >> (8 * i)));
}
quint64 getLe(const unsigned char* p, int n)
{
    quint64 x = 0;
    for (int i = n - 1; i >= 0; --i)
        x = (x << 8) | p[i];
    return x;
}

} // namespace

struct ZipArchiveWriter::Impl {
    zipFile zf = nullptr;
    QString path;
    QString shown;   // how errors name the archive
    std::set<std::pair<dev_t, ino_t>> skip;
    std::function<void(qint64, qint64)> progress;
    qint64 planned = 0, written = 0;

    // chunks compressed on the shared pool, written in order
    std::shared_ptr<std::atomic_bool> aborted = std::make_shared<std::atomic_bool>(false);
    fnd::CancelToken token;
    std::deque<std::shared_ptr<Chunk>> inFlight;
    size_t maxInFlight = size_t(fnd::WorkPool::shared().size()) * 2 + 2;   // bounds memory whatever the input
    fnd::ErrorRef err;
    uLong entryCrc = 0;
    qint64 entrySize = 0;
    bool entryOpen = false;

    // Hands the chunks no worker has yet to the workers that are free now.
    void offer()
    {
        for (const std::shared_ptr<Chunk>& c : inFlight) {
            if (c->handedOver)
                continue;
            c->handedOver = c->task.start([c = c.get(), aborted = aborted] {
                if (!*aborted)
                    compress(*c);
            });
            if (!c->handedOver)
                break;
        }
    }

    // A chunk's result: waits for the worker that took it, or compresses it here, so the
    // writer never waits on a pool that is busy with other work (or with this job).
    void await(const std::shared_ptr<Chunk>& c)
    {
        c->task.end();
        if (!c->handedOver && !*aborted)
            compress(*c);
        c->handedOver = true;   // done either way
    }

    void drain()
    {
        *aborted = true;
        for (auto& c : inFlight)
            await(c);
        inFlight.clear();
    }

    void submit(std::shared_ptr<Chunk> c)
    {
        if (!err && token.isCancelled())
            fail(ArchiveErrors::cancelled());
        if (err)
            return;
        inFlight.push_back(std::move(c));
        offer();
        while (inFlight.size() > maxInFlight)
            writeFront();
    }

    void fail(const fnd::ErrorRef& e)
    {
        if (!err)
            err = e;
        *aborted = true;
    }

    void writeFront()
    {
        offer();
        std::shared_ptr<Chunk> c = inFlight.front();
        inFlight.pop_front();
        await(c);
        if (!err && token.isCancelled())
            fail(ArchiveErrors::cancelled());
        if (err)
            return;
        if (c->err)
            return fail(c->err);
        if (c->first) {
            zip_fileinfo zi{};
            QDateTime now = QDateTime::currentDateTime();
            zi.tmz_date.tm_sec = uInt(now.time().second());
            zi.tmz_date.tm_min = uInt(now.time().minute());
            zi.tmz_date.tm_hour = uInt(now.time().hour());
            zi.tmz_date.tm_mday = uInt(now.date().day());
            zi.tmz_date.tm_mon = uInt(now.date().month() - 1);
            zi.tmz_date.tm_year = uInt(now.date().year());
            // Made on Unix (so tools keep the mode and read the UTF-8 flag), regular file 0644.
            zi.external_fa = uLong(0100644) << 16;
            QByteArray name = c->entryName.toUtf8();
            if (zipOpenNewFileInZip4_64(zf, name.constData(), &zi, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 9, 1,
                                        -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, 0, (3 << 8) | 45, 0x800, 1)
                != ZIP_OK)
                return fail(fnd::posixError(errno ? errno : EIO, shown));
            entryOpen = true;
            entryCrc = 0;
            entrySize = 0;
        }
        if (!c->out.isEmpty() && zipWriteInFileInZip(zf, c->out.constData(), unsigned(c->out.size())) != ZIP_OK)
            return fail(fnd::posixError(errno ? errno : EIO, shown));
        entryCrc = entrySize ? crc32_combine(entryCrc, c->crc, c->inLen) : c->crc;
        entrySize += c->inLen;
        written += c->inLen;
        c->out = QByteArray();
        if (c->last) {
            entryOpen = false;
            if (zipCloseFileInZipRaw64(zf, ZPOS64_T(entrySize), entryCrc) != ZIP_OK)
                return fail(fnd::posixError(errno ? errno : EIO, shown));
        }
        if (progress)
            progress(written, planned);
    }

    // False (and the archive failed, naming the entry) for a name a zip header cannot hold.
    bool nameFits(const QString& entryName)
    {
        const qsizetype bytes = entryName.toUtf8().size();
        if (bytes <= kMaxEntryNameBytes)
            return true;
        fail(nameTooLong(entryName, bytes));
        return false;
    }

    // The open regular file `fd` (taken over) as the entry `entryName`.
    void addOpenFile(const QString& entryName, int fd, qint64 size)
    {
        auto source = std::make_shared<SourceFile>();
        source->fd = fd;
        if (!nameFits(entryName))
            return;
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        qint64 chunks = std::max<qint64>(1, (size + kChunk - 1) / kChunk);
        planned += size;
        for (qint64 i = 0; i < chunks && !err; ++i) {
            auto c = std::make_shared<Chunk>();
            c->entryName = entryName;
            c->source = source;
            c->offset = i * kChunk;
            c->len = std::min(kChunk, size - c->offset);
            c->first = i == 0;
            c->last = i == chunks - 1;
            submit(std::move(c));
        }
    }
};

ZipArchiveWriter::ZipArchiveWriter(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}

ZipArchiveWriter::~ZipArchiveWriter()
{
    d->drain();
    if (d->zf)
        zipClose(d->zf, nullptr);
}

std::unique_ptr<ZipArchiveWriter> ZipArchiveWriter::open(const QString& path, bool append, fnd::ErrorRef* err,
                                                         const QString& shownName)
{
    auto impl = std::make_unique<Impl>();
    impl->path = path;
    impl->shown = shownName.isEmpty() ? path : shownName;
    errno = 0;
    impl->zf = zipOpen64(enc(path).constData(), append ? APPEND_STATUS_ADDINZIP : APPEND_STATUS_CREATE);
    if (!impl->zf) {
        int e = errno;
        *err = append && e == 0
                   ? ArchiveErrors::damaged(QStringLiteral("it is not a zip archive this program can add to"))
                   : fnd::posixError(e ? e : EIO, impl->shown);
        return nullptr;
    }
    *err = nullptr;
    return std::unique_ptr<ZipArchiveWriter>(new ZipArchiveWriter(std::move(impl)));
}

void ZipArchiveWriter::skipFile(dev_t dev, ino_t ino) { d->skip.insert({dev, ino}); }

void ZipArchiveWriter::setProgress(std::function<void(qint64, qint64)> progress) { d->progress = std::move(progress); }

void ZipArchiveWriter::setCancelToken(const fnd::CancelToken& token) { d->token = token; }

namespace {

// Opens `name` in the folder `at` (AT_FDCWD: a path) as a regular file, never through a
// link and never waiting on a pipe; -1 with errno set (EINVAL: not a regular file).
int openRegularAt(int at, const QByteArray& name, struct stat* st)
{
    const int fd = ::openat(at, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (::fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

} // namespace

void ZipArchiveWriter::addFile(const QString& entryName, const QString& path)
{
    if (d->err)
        return;
    struct stat st;
    const int fd = openRegularAt(AT_FDCWD, enc(path), &st);
    if (fd < 0)
        return d->fail(unreadable(entryName, errno == ELOOP ? EINVAL : errno));
    d->addOpenFile(entryName, fd, st.st_size);
}

// The walk below the open folder `dirFd` (closed here), never through a link, so a folder
// swapped for a link while it runs is not entered, and each file added is the one that was seen.
void ZipArchiveWriter::addContentsAt(int dirFd, const QString& prefix)
{
    QString failed;
    const int err = fnd::files::walkAt(
        dirFd, QString(),
        [&](const fnd::files::WalkItem& item) {
            if (!S_ISREG(item.st.st_mode) || d->skip.count({item.st.st_dev, item.st.st_ino}))
                return true;
            const QString entry = prefix.isEmpty() ? item.path.mid(1) : prefix + item.path;
            struct stat st;
            const int fd = openRegularAt(item.folderFd, item.name, &st);
            if (fd >= 0)
                d->addOpenFile(entry, fd, st.st_size);
            // Gone, or swapped for a link or something else meanwhile: left out as such; any
            // other failure (no permission, no descriptor left) fails the archive, which would
            // otherwise lack it without a word.
            else if (errno != ENOENT && errno != ELOOP && errno != EINVAL)
                d->fail(unreadable(entry, errno));
            return true;
        },
        [&] { return bool(d->err); }, &failed);
    if (err)
        d->fail(unreadable(failed.isEmpty() ? prefix : prefix.isEmpty() ? failed : prefix + QLatin1Char('/') + failed, err));
}

void ZipArchiveWriter::addFolderContents(const QString& folder, const QString& prefix)
{
    if (d->err)
        return;
    const int fd = ::open(enc(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0)
        addContentsAt(fd, prefix);
    else   // a chosen folder its user may not open is said, not zipped as an empty one
        d->fail(unreadable(prefix.isEmpty() ? QFileInfo(folder).fileName() : prefix, errno));
}

void ZipArchiveWriter::addData(const QString& entryName, std::function<QByteArray()> produce)
{
    if (!d->nameFits(entryName))
        return;
    auto c = std::make_shared<Chunk>();
    c->entryName = entryName;
    c->produce = std::move(produce);
    c->first = c->last = true;
    d->submit(std::move(c));
}

fnd::ErrorRef ZipArchiveWriter::finish()
{
    while (!d->inFlight.empty())
        d->writeFront();
    d->drain();
    if (d->entryOpen)
        zipCloseFileInZipRaw64(d->zf, 0, 0);
    int rc = zipClose(d->zf, nullptr);
    d->zf = nullptr;
    if (d->err)
        return d->err;
    if (rc != ZIP_OK)
        return fnd::posixError(errno ? errno : EIO, d->shown);
    fnd::ErrorRef e = ensureZip64EndRecords(d->path);
    return e && e->domain == QLatin1String("NSPOSIXErrorDomain") ? fnd::posixError(e->code, d->shown) : e;
}

fnd::ErrorRef ZipArchiveWriter::ensureZip64EndRecords(const QString& path)
{
    int fd = ::open(enc(path).constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return fnd::posixError(errno, path);
    auto closeWith = [&](fnd::ErrorRef e) {
        ::close(fd);
        return e;
    };
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return closeWith(fnd::posixError(errno, path));
    qint64 size = st.st_size;
    qint64 tailLen = std::min<qint64>(size, 22 + 65535 + 20);
    std::vector<unsigned char> tail(static_cast<size_t>(tailLen));
    qint64 got = 0;
    if (!preadAll(fd, reinterpret_cast<char*>(tail.data()), tailLen, size - tailLen, &got) || got != tailLen)
        return closeWith(fnd::posixError(EIO, path));
    qint64 eocd = -1;
    for (qint64 i = tailLen - 22; i >= 0; --i) {
        const unsigned char* p = tail.data() + i;
        if (p[0] == 'P' && p[1] == 'K' && p[2] == 5 && p[3] == 6 && i + 22 + qint64(getLe(p + 20, 2)) == tailLen) {
            eocd = i;
            break;
        }
    }
    if (eocd < 0)
        return closeWith(ArchiveErrors::damaged(QStringLiteral("its end record is missing")));
    const unsigned char* e = tail.data() + eocd;
    if (eocd >= 20 && getLe(tail.data() + eocd - 20, 4) == 0x07064b50)
        return closeWith(nullptr);   // already has them
    quint64 cdSize = getLe(e + 12, 4), cdOffset = getLe(e + 16, 4);
    if (cdSize < 46ull * 0xFFFF || cdOffset == 0xFFFFFFFFull)
        return closeWith(nullptr);   // too small to hold 65,535 entries
    std::vector<unsigned char> cd(cdSize);
    if (!preadAll(fd, reinterpret_cast<char*>(cd.data()), qint64(cdSize), qint64(cdOffset), &got) || got != qint64(cdSize))
        return closeWith(fnd::posixError(EIO, path));
    quint64 count = 0;
    for (size_t i = 0; i + 46 <= cd.size() && getLe(&cd[i], 4) == 0x02014b50; ++count)
        i += 46 + getLe(&cd[i + 28], 2) + getLe(&cd[i + 30], 2) + getLe(&cd[i + 32], 2);
    if (count < 0xFFFF)
        return closeWith(nullptr);
    qint64 eocdPos = size - tailLen + eocd;
    std::vector<unsigned char> out;
    putLe(out, 0x06064b50, 4);
    putLe(out, 44, 8);
    putLe(out, 45, 2);
    putLe(out, 45, 2);
    putLe(out, 0, 4);
    putLe(out, 0, 4);
    putLe(out, count, 8);
    putLe(out, count, 8);
    putLe(out, cdSize, 8);
    putLe(out, cdOffset, 8);
    putLe(out, 0x07064b50, 4);
    putLe(out, 0, 4);
    putLe(out, quint64(eocdPos), 8);
    putLe(out, 1, 4);
    putLe(out, 0x06054b50, 4);
    putLe(out, 0, 2);
    putLe(out, 0, 2);
    putLe(out, 0xFFFF, 2);
    putLe(out, 0xFFFF, 2);
    putLe(out, cdSize, 4);
    putLe(out, cdOffset, 4);
    out.insert(out.end(), e + 20, static_cast<const unsigned char*>(tail.data() + tailLen));   // comment length and comment
    for (size_t off = 0; off < out.size();) {
        ssize_t w = ::pwrite(fd, out.data() + off, out.size() - off, eocdPos + qint64(off));
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return closeWith(fnd::posixError(errno, path));
        }
        off += size_t(w);
    }
    if (::close(fd) != 0)
        return fnd::posixError(errno, path);
    return nullptr;
}
