#include "files/ZipArchiveReader.h"

#include "files/ArchiveEntryName.h"
#include "files/ArchiveErrors.h"

#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QTime>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

quint64 le(const unsigned char* p, int n)
{
    quint64 x = 0;
    for (int i = n - 1; i >= 0; --i)
        x = (x << 8) | p[i];
    return x;
}

bool preadAll(int fd, void* buf, qint64 len, qint64 off)
{
    qint64 got = 0;
    while (got < len) {
        ssize_t n = ::pread(fd, static_cast<char*>(buf) + got, size_t(len - got), off + got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += n;
    }
    return true;
}

struct Fd {
    int fd;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

qint64 dosTime(quint32 dos)
{
    const QDate d(int(dos >> 25) + 1980, int((dos >> 21) & 15), int((dos >> 16) & 31));
    const QTime t(int((dos >> 11) & 31), int((dos >> 5) & 63), int(dos & 31) * 2);
    if (!d.isValid() || !t.isValid())
        return -1;
    return QDateTime(d, t).toSecsSinceEpoch();
}

// Where the central directory is and how many entries it says it holds.
struct Directory {
    quint64 count = 0, size = 0, offset = 0;
    qint64 end = 0;    // where the directory is expected to end
    qint64 base = 0;   // data put in front of the archive (a self-extractor) shifts every offset
    qint64 start() const { return qint64(offset) + base; }
};

// The end record sits in the last 64 KiB + 22 bytes (it may carry a comment).
fnd::ErrorRef readEndRecord(int fd, qint64 size, Directory* dir)
{
    const qint64 tailLen = std::min<qint64>(size, 22 + 0xFFFF + 20);
    std::vector<unsigned char> tail(size_t(tailLen) + 1);
    if (tailLen < 22 || !preadAll(fd, tail.data(), tailLen, size - tailLen))
        return ArchiveErrors::damaged(QStringLiteral("it is too short to be a zip archive"));
    qint64 eocd = -1;
    for (qint64 i = tailLen - 22; i >= 0; --i) {
        const unsigned char* p = tail.data() + i;
        if (p[0] == 'P' && p[1] == 'K' && p[2] == 5 && p[3] == 6 && i + 22 + qint64(le(p + 20, 2)) <= tailLen) {
            eocd = i;
            break;
        }
    }
    if (eocd < 0)
        return ArchiveErrors::damaged(QStringLiteral("its end record is missing (not a zip archive, or cut short)"));
    const unsigned char* e = tail.data() + eocd;
    dir->count = le(e + 10, 2);
    dir->size = le(e + 12, 4);
    dir->offset = le(e + 16, 4);
    dir->end = size - tailLen + eocd;
    return nullptr;
}

// Zip64: the locator just before the end record points at the Zip64 end record, whose
// values replace the end record's.
fnd::ErrorRef readZip64EndRecord(int fd, Directory* dir)
{
    const qint64 eocdPos = dir->end;
    unsigned char loc[20];
    if (eocdPos < 20 || !preadAll(fd, loc, 20, eocdPos - 20) || le(loc, 4) != 0x07064b50)
        return nullptr;
    // Usually right before the locator; else where the locator says (unshifted).
    unsigned char rec[56];
    qint64 z64 = eocdPos - 20 - 56;
    if (z64 < 0 || !preadAll(fd, rec, 56, z64) || le(rec, 4) != 0x06064b50) {
        z64 = qint64(le(loc + 8, 8));
        if (z64 < 0 || z64 + 56 > eocdPos - 20 || !preadAll(fd, rec, 56, z64) || le(rec, 4) != 0x06064b50)
            return ArchiveErrors::damaged(QStringLiteral("its Zip64 end record is missing"));
    }
    dir->count = le(rec + 32, 8);
    dir->size = le(rec + 40, 8);
    dir->offset = le(rec + 48, 8);
    dir->end = z64;
    return nullptr;
}

fnd::ErrorRef locateDirectory(int fd, qint64 size, Directory* dir)
{
    if (fnd::ErrorRef err = readEndRecord(fd, size, dir))
        return err;
    if (fnd::ErrorRef err = readZip64EndRecord(fd, dir))
        return err;
    if (dir->size > quint64(dir->end) || dir->count > dir->size / 46 + 1)
        return ArchiveErrors::damaged(QStringLiteral("its directory is larger than the file"));
    // Data in front of the archive shifts the directory back from where its offset says.
    if (dir->offset > quint64(dir->end) - dir->size)
        return ArchiveErrors::damaged(QStringLiteral("its directory lies outside the file"));
    dir->base = dir->end - qint64(dir->size) - qint64(dir->offset);
    return nullptr;
}

// Zip64 extra field: the values whose 32-bit fields are all ones, in this order. False
// when the field is too short for them.
bool applyZip64Extra(const unsigned char* extra, size_t extraLen, quint64* usize, quint64* csize, quint64* local)
{
    for (size_t x = 0; x + 4 <= extraLen;) {
        const unsigned char* r = extra + x;
        const size_t id = le(r, 2), len = le(r + 2, 2);
        if (x + 4 + len > extraLen)
            break;
        if (id == 0x0001) {
            size_t at = 4;
            auto take = [&](quint64* v) {
                if (*v != 0xFFFFFFFFull)
                    return true;
                if (at + 8 > 4 + len)
                    return false;
                *v = le(r + at, 8);
                at += 8;
                return true;
            };
            return take(usize) && take(csize) && take(local);
        }
        x += 4 + len;
    }
    return true;
}

// One record of the central directory at `p`, `room` bytes before the directory ends; on
// success *used is its length.
fnd::ErrorRef parseRecord(const unsigned char* p, size_t room, size_t index, qint64 size, qint64 base,
                          ArchiveEntry* out, size_t* used)
{
    if (room < 46 || le(p, 4) != 0x02014b50)
        return ArchiveErrors::damaged(QStringLiteral("its directory is broken after %1 entries").arg(index));
    const quint32 madeBy = quint32(le(p + 4, 2));
    const quint32 flag = quint32(le(p + 8, 2));
    quint64 csize = le(p + 20, 4), usize = le(p + 24, 4);
    const size_t nameLen = le(p + 28, 2), extraLen = le(p + 30, 2), commentLen = le(p + 32, 2);
    const quint32 external = quint32(le(p + 38, 4));
    quint64 local = le(p + 42, 4);
    if (46 + nameLen + extraLen + commentLen > room)
        return ArchiveErrors::damaged(QStringLiteral("its directory is broken after %1 entries").arg(index));
    const QByteArray raw(reinterpret_cast<const char*>(p + 46), int(nameLen));
    const QByteArray extra(reinterpret_cast<const char*>(p + 46 + nameLen), int(extraLen));
    if (!applyZip64Extra(p + 46 + nameLen, extraLen, &usize, &csize, &local))
        return ArchiveErrors::damaged(QStringLiteral("the Zip64 field of entry %1 is too short").arg(index + 1));
    ArchiveEntry& en = *out;
    en.rawName = ArchiveEntryName::decodeZipName(raw, flag, extra);
    en.safe = ArchiveEntryName::normalise(en.rawName, &en.path, &en.folderEntry);
    en.encrypted = flag & 1;
    en.listedSize = qint64(std::min<quint64>(csize, quint64(INT64_MAX)));
    en.unpackedSize = qint64(std::min<quint64>(usize, quint64(INT64_MAX)));
    // Unix symbolic links carry S_IFLNK in the high half of the external attributes.
    if ((madeBy >> 8) == 3 && ((external >> 16) & 0170000) == 0120000)
        en.link = true;
    // Some tools mark folders only with the MS-DOS directory attribute (or a Unix
    // folder mode), without the trailing "/"; an entry holding data stays a file.
    else if (usize == 0 && ((external & 0x10) || ((madeBy >> 8) == 3 && ((external >> 16) & 0170000) == 0040000)))
        en.folderEntry = true;
    en.mtime = dosTime(quint32(le(p + 12, 4)));
    en.crc = quint32(le(p + 16, 4));
    en.zipMethod = int(le(p + 10, 2));
    en.zipLocalOffset = local > quint64(size) ? size : qint64(local) + base;
    *used = 46 + nameLen + extraLen + commentLen;
    return nullptr;
}

} // namespace

fnd::ErrorRef ZipArchiveReader::readDirectory(const QString& path, ArchiveEntries* out, qint64* directoryStart)
{
    out->clear();
    Fd f{::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC)};
    if (f.fd < 0)
        return ArchiveErrors::damaged(QStringLiteral("it cannot be opened (%1)").arg(QString::fromLocal8Bit(strerror(errno))));
    struct stat st;
    if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode))
        return ArchiveErrors::damaged(QStringLiteral("it is not a file"));
    const qint64 size = st.st_size;
    Directory dir;
    if (fnd::ErrorRef err = locateDirectory(f.fd, size, &dir))
        return err;
    std::vector<unsigned char> cd(size_t(dir.size) + 1);
    if (dir.size > 0 && !preadAll(f.fd, cd.data(), qint64(dir.size), dir.start()))
        return ArchiveErrors::damaged(QStringLiteral("its directory cannot be read"));

    ArchiveEntries entries;
    entries.reserve(size_t(dir.count));
    for (size_t i = 0; i < dir.size;) {
        ArchiveEntry en;
        size_t used = 0;
        if (fnd::ErrorRef err = parseRecord(cd.data() + i, size_t(dir.size) - i, entries.size(), size, dir.base, &en, &used))
            return err;
        entries.push_back(std::move(en));
        i += used;
    }
    if ((dir.count & 0xFFFF) != (entries.size() & 0xFFFF))
        return ArchiveErrors::damaged(QStringLiteral("its directory lists %1 entries but holds %2").arg(dir.count).arg(entries.size()));
    if (directoryStart)
        *directoryStart = dir.start();
    *out = std::move(entries);
    return nullptr;
}

fnd::ErrorRef ZipArchiveReader::dataStart(int fd, const ArchiveEntry& entry, qint64* start)
{
    unsigned char h[30];
    if (!preadAll(fd, h, 30, entry.zipLocalOffset) || le(h, 4) != 0x04034b50)
        return ArchiveErrors::damaged(QStringLiteral("the local header of %1 is missing").arg(entry.rawName));
    *start = entry.zipLocalOffset + 30 + qint64(le(h + 26, 2)) + qint64(le(h + 28, 2));
    return nullptr;
}

fnd::ErrorRef ZipArchiveReader::checkNoOverlap(const ArchiveEntries& entries, qint64 directoryStart)
{
    // Each entry takes at least its 30-byte local header and its compressed bytes; sorted
    // by position, no entry may reach into the next one or into the directory (its size
    // is compared with the room there, never added to an offset, where it could wrap).
    std::vector<std::pair<qint64, qint64>> spans;   // start, compressed size
    spans.reserve(entries.size());
    for (const ArchiveEntry& e : entries)
        spans.emplace_back(e.zipLocalOffset, e.listedSize);
    std::sort(spans.begin(), spans.end());
    for (size_t i = 0; i < spans.size(); ++i) {
        const qint64 limit = i + 1 < spans.size() ? spans[i + 1].first : directoryStart;
        if (spans[i].second > limit - spans[i].first - 30)
            return ArchiveErrors::damaged(QStringLiteral("its entries overlap (several entries share the same stored data)"));
    }
    return nullptr;
}
