#include "files/RarArchiveReader.h"

#include "files/ArchiveDataSource.h"
#include "files/ArchiveEntryName.h"

#include <QFile>
#include <archive.h>
#include <archive_entry.h>
#include <cstring>

namespace {

struct Reader {
    struct archive* a = nullptr;
    explicit Reader(const QString& path)
    {
        a = archive_read_new();
        archive_read_support_format_rar(a);
        archive_read_support_format_rar5(a);
        if (archive_read_open_filename(a, QFile::encodeName(path).constData(), 1 << 20) != ARCHIVE_OK) {
            archive_read_free(a);
            a = nullptr;
        }
    }
    ~Reader()
    {
        if (a)
            archive_read_free(a);
    }
};

fnd::ErrorRef libError(struct archive* a)
{
    const char* s = a ? archive_error_string(a) : nullptr;
    return ArchiveDataSource::makeArchiveError(ArchiveDataSource::kDamagedArchive,
                                               s ? QString::fromUtf8(s) : QStringLiteral("damaged archive"));
}

struct Rar4File {
    quint32 crc = 0;
    int method = 0;
    bool folder = false;
};

quint32 le(const QByteArray& b, int at, int n)
{
    quint32 v = 0;
    for (int i = n - 1; i >= 0; --i)
        v = (v << 8) | quint8(b[at + i]);
    return v;
}

// The file headers of a RAR 4 archive in order (CRC and method of each), read from the
// block chain; empty for anything else (RAR 5, encrypted headers, damage).
std::vector<Rar4File> rar4FileHeaders(const QString& path)
{
    std::vector<Rar4File> out;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || f.read(7) != QByteArray("Rar!\x1a\x07\x00", 7))
        return out;
    qint64 pos = 7;
    for (;;) {
        if (!f.seek(pos))
            break;
        QByteArray h = f.read(11);
        if (h.size() < 7)
            break;
        int type = quint8(h[2]);
        quint32 flags = le(h, 3, 2), size = le(h, 5, 2);
        if (size < 7)
            return {};
        quint64 add = (flags & 0x8000) && h.size() >= 11 ? le(h, 7, 4) : 0;
        if (type == 0x73 && (flags & 0x0080))
            return {};   // headers are encrypted
        if (type == 0x74) {
            f.seek(pos);
            QByteArray fh = f.read(size);
            if (fh.size() < 32)
                return {};
            if ((flags & 0x100) && fh.size() >= 40)
                add |= quint64(le(fh, 32, 4)) << 32;
            out.push_back({le(fh, 16, 4), quint8(fh[25]), (flags & 0x00E0) == 0x00E0});
        }
        if (type == 0x7B)
            break;
        pos += qint64(size) + qint64(add);
    }
    return out;
}

ArchiveEntry toEntry(struct archive_entry* ae)
{
    ArchiveEntry e;
    if (const char* u = archive_entry_pathname_utf8(ae))
        e.rawName = QString::fromUtf8(u);
    else if (const wchar_t* w = archive_entry_pathname_w(ae))
        e.rawName = QString::fromWCharArray(w);
    else if (const char* m = archive_entry_pathname(ae))
        e.rawName = QString::fromLocal8Bit(m);
    e.safe = !e.rawName.isEmpty() && ArchiveEntryName::normalise(e.rawName, &e.path, &e.folderEntry);
    mode_t type = archive_entry_filetype(ae);
    if (type == AE_IFDIR)
        e.folderEntry = true;
    if (type == AE_IFLNK || archive_entry_hardlink(ae) || (type != AE_IFREG && type != AE_IFDIR && type != 0))
        e.link = true;
    e.encrypted = archive_entry_is_encrypted(ae);
    e.unpackedSize = archive_entry_size_is_set(ae) ? archive_entry_size(ae) : 0;
    e.listedSize = e.unpackedSize;
    if (archive_entry_mtime_is_set(ae))
        e.modified = QDateTime::fromSecsSinceEpoch(archive_entry_mtime(ae));
    return e;
}

} // namespace

fnd::ErrorRef RarArchiveReader::readDirectory(const QString& path, ArchiveEntries* out)
{
    out->clear();
    ArchiveEntries entries;
    fnd::ErrorRef err = forEachEntry(path, [&](const ArchiveEntry& e, const Read&) -> fnd::ErrorRef {
        entries.push_back(e);
        return nullptr;
    });
    if (err)
        return err;
    *out = std::move(entries);
    return nullptr;
}

fnd::ErrorRef RarArchiveReader::forEachEntry(const QString& path,
                                             const std::function<fnd::ErrorRef(const ArchiveEntry&, const Read&)>& visit)
{
    Reader r(path);
    if (!r.a)
        return ArchiveDataSource::makeArchiveError(ArchiveDataSource::kDamagedArchive,
                                                   QStringLiteral("cannot open the archive"));
    const std::vector<Rar4File> rar4 = rar4FileHeaders(path);
    for (size_t index = 0;; ++index) {
        struct archive_entry* ae = nullptr;
        int rc = archive_read_next_header(r.a, &ae);
        if (rc == ARCHIVE_EOF)
            return nullptr;
        if (rc < ARCHIVE_WARN)
            return libError(r.a);
        ArchiveEntry e = toEntry(ae);
        if (index < rar4.size() && rar4[index].method == 0x30 && !rar4[index].folder && !e.folderEntry) {
            e.checkCrc = true;
            e.crc = rar4[index].crc;
        }
        bool failed = false;
        la_int64_t expected = 0;
        Read read = [&](const char** data, fnd::ErrorRef* err) -> qint64 {
            const void* block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            int rc;
            do
                rc = archive_read_data_block(r.a, &block, &size, &offset);
            while (rc >= ARCHIVE_WARN && rc != ARCHIVE_EOF && size == 0);
            if (rc == ARCHIVE_EOF)
                return 0;
            // RAR has no holes: a block that does not follow the last one is damage.
            if (rc < ARCHIVE_WARN || offset != expected) {
                failed = true;
                *err = libError(r.a);
                return -1;
            }
            expected += la_int64_t(size);
            *data = static_cast<const char*>(block);
            return qint64(size);
        };
        if (fnd::ErrorRef err = visit(e, read))
            return err;
        if (failed)
            return libError(r.a);
        // Skipping also runs the data of solid archives through the decoder; a failure
        // there is a damaged archive.
        if (archive_read_data_skip(r.a) < ARCHIVE_WARN)
            return libError(r.a);
    }
}
