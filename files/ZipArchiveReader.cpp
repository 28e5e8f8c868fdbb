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

    // The end record sits in the last 64 KiB + 22 bytes (it may carry a comment).
    const qint64 tailLen = std::min<qint64>(size, 22 + 0xFFFF + 20);
    std::vector<unsigned char> tail(size_t(tailLen) + 1);
    if (tailLen < 22 || !preadAll(f.fd, tail.data(), tailLen, size - tailLen))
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
    const qint64 eocdPos = size - tailLen + eocd;
    quint64 count = le(e + 10, 2), cdSize = le(e + 12, 4), cdOffset = le(e + 16, 4);
    qint64 endOfDirectory = eocdPos;   // where the directory is expected to end
    // Zip64: the locator just before the end record points at the Zip64 end record.
    if (eocdPos >= 20) {
        unsigned char loc[20];
        if (preadAll(f.fd, loc, 20, eocdPos - 20) && le(loc, 4) == 0x07064b50) {
            // Usually right before the locator; else where the locator says (unshifted).
            unsigned char rec[56];
            qint64 z64 = eocdPos - 20 - 56;
            if (z64 < 0 || !preadAll(f.fd, rec, 56, z64) || le(rec, 4) != 0x06064b50) {
                z64 = qint64(le(loc + 8, 8));
                if (z64 < 0 || z64 + 56 > eocdPos - 20 || !preadAll(f.fd, rec, 56, z64) || le(rec, 4) != 0x06064b50)
                    return ArchiveErrors::damaged(QStringLiteral("its Zip64 end record is missing"));
            }
            count = le(rec + 32, 8);
            cdSize = le(rec + 40, 8);
            cdOffset = le(rec + 48, 8);
            endOfDirectory = z64;
        }
    }
    if (cdSize > quint64(endOfDirectory) || count > cdSize / 46 + 1)
        return ArchiveErrors::damaged(QStringLiteral("its directory is larger than the file"));
    // Data put in front of the archive (a self-extractor) shifts every offset.
    const qint64 base = endOfDirectory - qint64(cdSize) - qint64(cdOffset);
    if (base < 0)
        return ArchiveErrors::damaged(QStringLiteral("its directory lies outside the file"));
    const qint64 cdStart = qint64(cdOffset) + base;
    std::vector<unsigned char> cd(size_t(cdSize) + 1);
    if (cdSize > 0 && !preadAll(f.fd, cd.data(), qint64(cdSize), cdStart))
        return ArchiveErrors::damaged(QStringLiteral("its directory cannot be read"));

    ArchiveEntries entries;
    entries.reserve(size_t(count));
    size_t i = 0;
    while (i < cdSize) {
        const unsigned char* p = cd.data() + i;
        if (i + 46 > cdSize || le(p, 4) != 0x02014b50)
            return ArchiveErrors::damaged(QStringLiteral("its directory is broken after %1 entries").arg(entries.size()));
        const quint32 madeBy = quint32(le(p + 4, 2));
        const quint32 flag = quint32(le(p + 8, 2));
        const int method = int(le(p + 10, 2));
        const quint32 dos = quint32(le(p + 12, 4));
        const quint32 crc = quint32(le(p + 16, 4));
        quint64 csize = le(p + 20, 4), usize = le(p + 24, 4);
        const size_t nameLen = le(p + 28, 2), extraLen = le(p + 30, 2), commentLen = le(p + 32, 2);
        const quint32 external = quint32(le(p + 38, 4));
        quint64 local = le(p + 42, 4);
        if (i + 46 + nameLen + extraLen + commentLen > cdSize)
            return ArchiveErrors::damaged(QStringLiteral("its directory is broken after %1 entries").arg(entries.size()));
        const QByteArray raw(reinterpret_cast<const char*>(p + 46), int(nameLen));
        const QByteArray extra(reinterpret_cast<const char*>(p + 46 + nameLen), int(extraLen));
        // Zip64 extra field: the values whose 32-bit fields are all ones, in this order.
        for (size_t x = 0; x + 4 <= extraLen;) {
            const unsigned char* r = p + 46 + nameLen + x;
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
                if (!take(&usize) || !take(&csize) || !take(&local))
                    return ArchiveErrors::damaged(QStringLiteral("the Zip64 field of entry %1 is too short").arg(entries.size() + 1));
                break;
            }
            x += 4 + len;
        }
        ArchiveEntry en;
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
        en.mtime = dosTime(dos);
        en.crc = crc;
        en.zipMethod = method;
        en.zipLocalOffset = local > quint64(size) ? size : qint64(local) + base;
        entries.push_back(std::move(en));
        i += 46 + nameLen + extraLen + commentLen;
    }
    if ((count & 0xFFFF) != (entries.size() & 0xFFFF))
        return ArchiveErrors::damaged(QStringLiteral("its directory lists %1 entries but holds %2").arg(count).arg(entries.size()));
    if (directoryStart)
        *directoryStart = cdStart;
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
    // by position, no entry may reach into the next one or into the directory.
    std::vector<std::pair<qint64, qint64>> spans;   // start, least end
    spans.reserve(entries.size());
    for (const ArchiveEntry& e : entries)
        spans.emplace_back(e.zipLocalOffset, e.zipLocalOffset + 30 + e.listedSize);
    std::sort(spans.begin(), spans.end());
    for (size_t i = 0; i < spans.size(); ++i) {
        const qint64 limit = i + 1 < spans.size() ? spans[i + 1].first : directoryStart;
        if (spans[i].second > limit || spans[i].second < spans[i].first)
            return ArchiveErrors::damaged(QStringLiteral("its entries overlap (several entries share the same stored data)"));
    }
    return nullptr;
}
