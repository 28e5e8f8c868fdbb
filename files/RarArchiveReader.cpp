#include "files/RarArchiveReader.h"

#include "files/ArchiveEntryName.h"
#include "files/ArchiveErrors.h"

#include <QFile>
#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace {

struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Random reads through one window, so walking many small headers costs few system calls.
class Window {
public:
    Window(int fd, qint64 size) : fd_(fd), size_(size) {}
    qint64 size() const { return size_; }
    const unsigned char* at(qint64 pos, qint64 n)
    {
        if (pos < 0 || n < 0 || pos > size_ || n > size_ - pos)
            return nullptr;
        if (pos >= pos_ && pos + n <= pos_ + len_)
            return buf_.data() + (pos - pos_);
        const qint64 want = std::max<qint64>(n, 256 * 1024);
        buf_.resize(size_t(want));
        qint64 got = 0;
        while (got < want) {
            ssize_t r = ::pread(fd_, buf_.data() + got, size_t(want - got), pos + got);
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                break;
            got += r;
        }
        pos_ = pos;
        len_ = got;
        return got >= n ? buf_.data() : nullptr;
    }

private:
    int fd_;
    qint64 size_;
    std::vector<unsigned char> buf_;
    qint64 pos_ = -1, len_ = 0;
};

quint64 le(const unsigned char* p, int n)
{
    quint64 v = 0;
    for (int i = n - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// What our own walk learns of each file header, in the library's order.
struct HeaderInfo {
    bool checkCrc = false;   // the CRC below is ours to check
    quint32 crc = 0;
    QByteArray blake2sp;     // RAR 5: the data's BLAKE2sp, ours to check
    bool encrypted = false;
    bool folder = false;
    bool solid = false;      // continues the entry before (a reader starting afresh refuses these)
    qint64 headerAt = 0;     // where the entry's header is, and its size
    qint64 headerSize = 0;
    qint64 solidMarkAt = 0;  // the byte that holds the solid mark
    qint64 next = 0;         // where the block after the entry's data begins
};
struct Layout {
    bool rar5 = false;
    std::vector<HeaderInfo> files;
    qint64 prefixEnd = 0;                 // end of the marker and archive header
    std::vector<size_t> restarts;         // RAR 4: file indexes where reading starts afresh
    std::vector<qint64> restartOffsets;   // ... and where their headers are
    bool headersEncrypted = false;
    bool cutShort = false;      // the block chain runs past the end of the file
    bool contradicts = false;   // a header declares sizes that do not fit in it
    bool badChecksum = false;   // a header's bytes do not match its checksum
    // The library is given the file up to here: up to the first block our walk could not
    // take (cut or contradicting itself), so that it never reads what such a block declares.
    qint64 readable = 0;
    // Entries the library should give: file headers, less the pieces it joins to the one before.
    size_t entries = 0;
};

// The walk stops at a block it cannot take; the library reads nothing from there on.
enum class Bad { Cut, Contradicts, Checksum };
void stopAt(Layout* out, qint64 pos, Bad why)
{
    out->readable = pos;
    (why == Bad::Cut ? out->cutShort : why == Bad::Contradicts ? out->contradicts : out->badChecksum) = true;
}

constexpr char kRar5Signature[] = "Rar!\x1a\x07\x01\x00";

// Every block is taken only when what it declares (header size, fields, names, records,
// data) lies inside it and inside the file, so the walk only moves forward.
void walkRar4(Window& w, Layout* out)
{
    qint64 pos = 7;
    QByteArray previousName;
    bool havePrevious = false;
    for (;;) {
        // An archive may end without its end block, but not inside a block, nor before
        // its archive header.
        if (pos == w.size()) {
            out->cutShort = out->prefixEnd == 0;
            return;
        }
        const qint64 left = w.size() - pos;
        const unsigned char* h = w.at(pos, 7);
        if (!h)
            return stopAt(out, pos, Bad::Cut);
        const int type = h[2];
        const quint32 flags = quint32(le(h + 3, 2));
        const qint64 size = qint64(le(h + 5, 2));
        // File and subblock headers are laid out alike: their packed size (its high half
        // in large ones) is what follows the header, whatever the long-block flag says;
        // a name ends them.
        const bool fileLike = type == 0x74 || type == 0x7A;
        const bool large = fileLike && (flags & 0x100);
        const qint64 least = fileLike ? (large ? 40 : 32) : (type == 0x73 ? 13 : (flags & 0x8000) ? 11 : 7);
        if (size < least)
            return stopAt(out, pos, Bad::Contradicts);
        const unsigned char* b = w.at(pos, size);
        if (!b)
            return stopAt(out, pos, Bad::Cut);
        quint64 add = fileLike || (flags & 0x8000) ? le(b + 7, 4) : 0;
        if (large)
            add |= le(b + 32, 4) << 32;
        const int nameAt = large ? 40 : 32;
        const qint64 nameLen = fileLike ? qint64(le(b + 26, 2)) : 0;
        if (fileLike && nameLen > size - nameAt)
            return stopAt(out, pos, Bad::Contradicts);
        if (add > quint64(left - size))
            return stopAt(out, pos, add > quint64(INT64_MAX) ? Bad::Contradicts : Bad::Cut);
        if (type == 0x73) {
            // The archive header follows the marker; one further on is not the prefix.
            if (pos == 7)
                out->prefixEnd = pos + size;
            if (flags & 0x0080) {
                out->headersEncrypted = true;
                return;
            }
        } else if (type == 0x74) {
            const QByteArray name(reinterpret_cast<const char*>(b + nameAt), int(nameLen));
            HeaderInfo info;
            const bool folder = (flags & 0x00E0) == 0x00E0;
            info.folder = folder;
            info.encrypted = flags & 0x04;
            info.solid = flags & 0x10;
            info.solidMarkAt = pos + 3;
            // Whole files only: a piece of a split file carries the CRC of its piece.
            info.checkCrc = !folder && !info.encrypted && !(flags & 0x03);
            info.crc = quint32(le(b + 16, 4));
            // The same name right after itself, not marked as a continued piece.
            if (havePrevious && name == previousName && !(flags & 0x01)) {
                out->restarts.push_back(out->files.size());
                out->restartOffsets.push_back(pos);
            }
            previousName = name;
            havePrevious = true;
            info.headerAt = pos;
            info.headerSize = size;
            info.next = pos + size + qint64(add);
            out->files.push_back(info);
            out->entries += (flags & 0x01) ? 0 : 1;
        } else if (type == 0x7B) {
            return;
        }
        pos += size + qint64(add);
    }
}

// A RAR 5 number of up to ten bytes, read below `limit`.
bool vint(Window& w, qint64* pos, qint64 limit, quint64* v)
{
    *v = 0;
    for (int shift = 0; shift < 64 && *pos < limit; shift += 7) {
        const unsigned char* b = w.at(*pos, 1);
        if (!b)
            return false;
        ++*pos;
        if (shift == 63 && *b > 1)
            return false;   // more than 64 bits
        *v |= quint64(*b & 0x7F) << shift;
        if (!(*b & 0x80))
            return true;
    }
    return false;
}

// Extra records of a RAR 5 header (from `x` to `end`): size, type, data, each inside the
// area; for a file, type 1 is its encryption record, type 2 its hash (0: BLAKE2sp, 32
// bytes). False when a record does not fit.
bool readRar5Extra(Window& w, qint64 x, qint64 end, HeaderInfo* info)
{
    while (x < end) {
        quint64 rsize = 0, rtype = 0;
        qint64 r = x;
        if (!vint(w, &r, end, &rsize) || rsize > quint64(end - r))
            return false;
        const qint64 next = r + qint64(rsize);
        if (!vint(w, &r, next, &rtype))
            return false;
        if (info && rtype == 1)
            info->encrypted = true;
        quint64 hashType = 0;
        if (info && rtype == 2) {
            if (!vint(w, &r, next, &hashType) || (hashType == 0 && next - r < 32))
                return false;
            if (hashType == 0)
                if (const unsigned char* hash = w.at(r, 32))
                    info->blake2sp = QByteArray(reinterpret_cast<const char*>(hash), 32);
        }
        x = next;
    }
    return true;
}

// What a RAR 5 file (or service) header says in its fields, from `p` to `fieldsEnd`
// (where its extra area begins). False when a field runs past them.
bool rar5File(Window& w, qint64 p, qint64 fieldsEnd, HeaderInfo* info)
{
    // File flags: 1 folder, 2 time present, 4 CRC present; then the unpacked size and
    // attributes.
    quint64 fileFlags = 0, unpacked = 0, attributes = 0, compression = 0, host = 0, nameLen = 0;
    if (!vint(w, &p, fieldsEnd, &fileFlags) || !vint(w, &p, fieldsEnd, &unpacked) || !vint(w, &p, fieldsEnd, &attributes))
        return false;
    if (fileFlags & 2) {
        if (fieldsEnd - p < 4)
            return false;
        p += 4;
    }
    const bool haveCrc = fileFlags & 4;
    if (haveCrc) {
        const unsigned char* c = fieldsEnd - p >= 4 ? w.at(p, 4) : nullptr;
        if (!c)
            return false;
        info->crc = quint32(le(c, 4));
        p += 4;
    }
    // Compression information: bit 6 marks data that continues the entry before.
    const qint64 at = p;
    if (!vint(w, &p, fieldsEnd, &compression) || !vint(w, &p, fieldsEnd, &host) || !vint(w, &p, fieldsEnd, &nameLen)
        || nameLen > quint64(fieldsEnd - p))
        return false;
    if (compression & 0x40) {
        info->solid = true;
        info->solidMarkAt = at;
    }
    info->folder = fileFlags & 1;
    info->checkCrc = haveCrc;
    return true;
}

void walkRar5(Window& w, Layout* out)
{
    qint64 pos = 8;
    bool sawMain = false;
    for (;;) {
        // RAR 5 always ends with its end-of-archive header: without it the archive is cut.
        if (pos == w.size()) {
            out->cutShort = true;
            return;
        }
        // CRC-32, header size, then the header: type, flags, the extra area's size and the
        // data's (as the flags say), the type's own fields, the extra area.
        qint64 p = pos + 4;
        quint64 hsize = 0, type = 0, flags = 0, extraSize = 0, dataSize = 0;
        if (!vint(w, &p, w.size(), &hsize))
            return stopAt(out, pos, p >= w.size() ? Bad::Cut : Bad::Contradicts);
        if (hsize == 0 || hsize > 2 * 1024 * 1024)
            return stopAt(out, pos, Bad::Contradicts);
        if (hsize > quint64(w.size() - p))
            return stopAt(out, pos, Bad::Cut);
        const qint64 end = p + qint64(hsize);
        // The header's checksum: a block whose data size is wrong leads the walk into the
        // middle of the next header, which no sum matches.
        const unsigned char* whole = w.at(pos, end - pos);
        if (!whole || le(whole, 4) != quint32(::crc32(0, whole + 4, uInt(end - pos - 4))))
            return stopAt(out, pos, Bad::Checksum);
        if (!vint(w, &p, end, &type) || !vint(w, &p, end, &flags) || ((flags & 1) && !vint(w, &p, end, &extraSize))
            || ((flags & 2) && !vint(w, &p, end, &dataSize)) || extraSize > quint64(end - p))
            return stopAt(out, pos, Bad::Contradicts);
        if (type == 4) {
            out->headersEncrypted = true;
            return;
        }
        if (type == 5) {
            out->cutShort = !sawMain;
            // End flag 1: more volumes follow. A next volume in the same file is read on
            // (the library reads it too), so its entries get their sums; anything else
            // after the end is never given to the library.
            quint64 endFlags = 0;
            const bool more = vint(w, &p, end, &endFlags) && (endFlags & 1);
            const unsigned char* sig = more ? w.at(end, 8) : nullptr;
            if (sig && std::memcmp(sig, kRar5Signature, 8) == 0) {
                pos = end + 8;
                continue;
            }
            out->readable = end;
            return;
        }
        const qint64 extraAt = end - qint64(extraSize);
        HeaderInfo info;
        const bool fileLike = type == 2 || type == 3;
        if ((fileLike && !rar5File(w, p, extraAt, &info)) || !readRar5Extra(w, extraAt, end, fileLike ? &info : nullptr))
            return stopAt(out, pos, Bad::Contradicts);
        if (dataSize > quint64(w.size() - end))
            return stopAt(out, pos, dataSize > quint64(INT64_MAX) ? Bad::Contradicts : Bad::Cut);
        if (type == 1 && !sawMain) {
            sawMain = true;
            // The main header follows the signature; one further on is not the prefix.
            if (pos == 8)
                out->prefixEnd = end;
        }
        if (type == 2) {
            // An encrypted entry's sums are keyed; a folder has none.
            info.checkCrc = info.checkCrc && !info.folder && !info.encrypted;
            if (info.folder || info.encrypted)
                info.blake2sp.clear();
            info.headerAt = pos;
            info.headerSize = end - pos;
            info.next = end + qint64(dataSize);
            out->files.push_back(info);
            // Header flag 8: data continued from the piece before.
            out->entries += (flags & 8) ? 0 : 1;
        }
        pos = end + qint64(dataSize);
    }
}

Layout readLayout(int fd, qint64 size)
{
    Layout out;
    out.readable = size;
    Window w(fd, size);
    const unsigned char* m = w.at(0, 8);
    if (m && std::memcmp(m, "Rar!\x1a\x07\x00", 7) == 0)
        walkRar4(w, &out);
    else if (m && std::memcmp(m, kRar5Signature, 8) == 0) {
        out.rar5 = true;
        walkRar5(w, &out);
    }
    return out;
}

// A file header with its solid mark taken off (and its checksum made again), so that the
// library reads the header and skips the data instead of refusing an entry that continues
// data it has not seen.
QByteArray unsolidHeader(int fd, qint64 size, const HeaderInfo& h, bool rar5)
{
    Window w(fd, size);
    const qint64 mark = h.solidMarkAt - h.headerAt;
    const unsigned char* p = h.headerSize >= 7 && mark > 0 && mark < h.headerSize ? w.at(h.headerAt, h.headerSize) : nullptr;
    if (!p)
        return {};
    QByteArray b(reinterpret_cast<const char*>(p), int(h.headerSize));
    if (rar5) {
        // CRC-32 of everything after it, in four bytes.
        b[mark] = char(quint8(b[mark]) & ~0x40);
        const quint32 crc = quint32(::crc32(0, reinterpret_cast<const Bytef*>(b.constData() + 4), uInt(b.size() - 4)));
        for (int i = 0; i < 4; ++i)
            b[i] = char((crc >> (8 * i)) & 0xFF);
    } else {
        // The low half of that CRC-32, in two bytes.
        b[mark] = char(quint8(b[mark]) & ~0x10);
        const quint32 crc = quint32(::crc32(0, reinterpret_cast<const Bytef*>(b.constData() + 2), uInt(b.size() - 2)));
        b[0] = char(crc & 0xFF);
        b[1] = char((crc >> 8) & 0xFF);
    }
    return b;
}

// The archive as the library reads it: the file from `start` on, after `prefix` (the
// marker and archive header, when reading starts afresh at a later entry).
struct Source {
    int fd;
    qint64 fileSize;
    QByteArray prefix;
    qint64 start;
    qint64 pos = 0;   // in the stream the library sees
    std::vector<char> buf = std::vector<char>(1 << 20);
    qint64 streamSize() const { return prefix.size() + (fileSize - start); }
};

la_ssize_t sourceRead(struct archive*, void* data, const void** block)
{
    auto* s = static_cast<Source*>(data);
    if (s->pos < s->prefix.size()) {
        *block = s->prefix.constData() + s->pos;
        const qint64 n = s->prefix.size() - s->pos;
        s->pos += n;
        return la_ssize_t(n);
    }
    // Nothing past the stream's end, where our walk stopped taking headers.
    const size_t want = size_t(std::clamp<qint64>(s->streamSize() - s->pos, 0, qint64(s->buf.size())));
    if (want == 0)
        return 0;
    for (;;) {
        ssize_t n = ::pread(s->fd, s->buf.data(), want, s->start + (s->pos - s->prefix.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        s->pos += n;
        *block = s->buf.data();
        return n;
    }
}

la_int64_t sourceSkip(struct archive*, void* data, la_int64_t request)
{
    auto* s = static_cast<Source*>(data);
    const la_int64_t n = std::max<la_int64_t>(0, std::min<la_int64_t>(request, s->streamSize() - s->pos));
    s->pos += n;
    return n;
}

struct Reader {
    struct archive* a = nullptr;
    Source src;
    Reader(int fd, qint64 size, QByteArray prefix, qint64 start) : src{fd, size, std::move(prefix), start}
    {
        a = archive_read_new();
        archive_read_support_format_rar(a);
        archive_read_support_format_rar5(a);
        if (archive_read_open2(a, &src, nullptr, sourceRead, sourceSkip, nullptr) != ARCHIVE_OK) {
            archive_read_free(a);
            a = nullptr;
        }
    }
    ~Reader()
    {
        if (a)
            archive_read_free(a);
    }
    qint64 filePosition() const { return src.start + std::max<qint64>(0, archive_filter_bytes(a, -1) - src.prefix.size()); }
};

fnd::ErrorRef libError(struct archive* a)
{
    const char* s = a ? archive_error_string(a) : nullptr;
    return ArchiveErrors::damaged(s ? QString::fromUtf8(s) : QStringLiteral("it cannot be read"));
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
    e.sizeKnown = archive_entry_size_is_set(ae);
    e.unpackedSize = e.sizeKnown ? archive_entry_size(ae) : 0;
    e.listedSize = e.unpackedSize;
    if (archive_entry_mtime_is_set(ae))
        e.mtime = archive_entry_mtime(ae);
    return e;
}

// One entry's data as the library decodes it, a block at a time (see RarArchiveReader::Read).
class EntryData {
public:
    EntryData(struct archive* a, const ArchiveEntry& e, bool afterEncrypted) : a_(a), e_(e), afterEncrypted_(afterEncrypted) {}

    qint64 read(const char** data, fnd::ErrorRef* err)
    {
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        int rc;
        do
            rc = archive_read_data_block(a_, &block, &size, &offset);
        while (rc >= ARCHIVE_WARN && rc != ARCHIVE_EOF && size == 0);
        if (rc == ARCHIVE_EOF)
            return 0;
        // RAR has no holes: a block that does not follow the last one is damage.
        if (rc < ARCHIVE_WARN || offset != expected_) {
            failed_ = true;
            *err = error();
            return -1;
        }
        expected_ += la_int64_t(size);
        *data = static_cast<const char*>(block);
        return qint64(size);
    }
    bool failed() const { return failed_; }
    // Why reading failed: past data that needs a password, a plain entry of a solid
    // archive cannot be unpacked; otherwise what the library says.
    fnd::ErrorRef error() const
    {
        if (afterEncrypted_ && !e_.encrypted)
            return ArchiveErrors::make(ArchiveErrors::kEncryptedEntry,
                                       QStringLiteral("\u201C%1\u201D cannot be unpacked without the encrypted entries before it")
                                           .arg(e_.rawName));
        return libError(a_);
    }

private:
    struct archive* a_;
    const ArchiveEntry& e_;
    bool afterEncrypted_;
    bool failed_ = false;
    la_int64_t expected_ = 0;
};

// One pass over the entries through the library. Reading starts afresh (a new reader over
// the marker and archive header, then the file from a later header on) at the entries our
// walk marked, and after an entry that needs a password whose data the library cannot
// skip (in a solid archive it decodes what it skips): the names after it still come
// through.
class RarPass {
public:
    RarPass(int fd, qint64 size, Layout layout, const RarArchiveReader::Visit& visit,
            const std::function<void(qint64, qint64)>& position)
        : fd_(fd), size_(size), layout_(std::move(layout)), visit_(visit), position_(position)
    {
    }

    fnd::ErrorRef run()
    {
        if (!layout_.restarts.empty())
            if (fnd::ErrorRef err = readPrefix())
                return err;
        for (;;) {
            const size_t until = nextRestart_ < layout_.restarts.size() ? layout_.restarts[nextRestart_] : SIZE_MAX;
            Reader r(fd_, layout_.readable, startAt_ == 0 ? QByteArray() : lead_, startAt_);
            if (!r.a)
                return ArchiveErrors::damaged(QStringLiteral("it cannot be opened"));
            const Step step = readUntil(r, until);
            if (step == Step::Stop)
                return err_;
            if (step == Step::Reached) {
                lead_ = prefix_;
                startAt_ = layout_.restartOffsets[nextRestart_];
                ++nextRestart_;
            }
            // A restart our walk marked that a skip has reached or passed.
            while (nextRestart_ < layout_.restarts.size() && layout_.restarts[nextRestart_] <= index_)
                ++nextRestart_;
        }
    }

private:
    // What comes after an entry: the next one; reading afresh at a marked entry (Reached)
    // or from startAt_ (Restart); or the end of the pass with err_.
    enum class Step { Next, Reached, Restart, Stop };

    Step stop(fnd::ErrorRef err)
    {
        err_ = std::move(err);
        return Step::Stop;
    }

    // The library ended: before a marked entry, or short of the end our walk found, or
    // short of the entries it counted, the archive is damaged.
    fnd::ErrorRef endError(size_t until) const
    {
        if (until != SIZE_MAX || layout_.cutShort)
            return ArchiveErrors::damaged(QStringLiteral("it is cut short"));
        if (layout_.contradicts)
            return ArchiveErrors::damaged(QStringLiteral("a header declares sizes that do not fit in it"));
        if (layout_.badChecksum)
            return ArchiveErrors::damaged(QStringLiteral("a header does not match its checksum"));
        if (index_ < layout_.entries)
            return ArchiveErrors::damaged(
                QStringLiteral("only %1 of its %2 entries can be read").arg(index_).arg(layout_.entries));
        return nullptr;
    }

    fnd::ErrorRef readPrefix()
    {
        Window w(fd_, size_);
        const unsigned char* p = layout_.prefixEnd > 0 ? w.at(0, layout_.prefixEnd) : nullptr;
        if (!p)
            return ArchiveErrors::damaged(QStringLiteral("its archive header cannot be read"));
        prefix_ = QByteArray(reinterpret_cast<const char*>(p), int(layout_.prefixEnd));
        return nullptr;
    }

    Step readUntil(Reader& r, size_t until)
    {
        for (; index_ < until; ++index_) {
            struct archive_entry* ae = nullptr;
            const int rc = archive_read_next_header(r.a, &ae);
            // Past every header our walk took, the library meets the end we gave it: what
            // stopped the walk says more than what the library makes of that end.
            const bool atEnd = index_ >= layout_.files.size() && layout_.readable < size_;
            if (rc == ARCHIVE_EOF || (rc < ARCHIVE_WARN && atEnd))
                return stop(endError(until));
            const Step step = rc < ARCHIVE_WARN ? headerRefused(r) : visitEntry(r, ae);
            if (step != Step::Next)
                return step;
        }
        return Step::Reached;
    }

    // A solid entry that needs a password cannot be unpacked anyway (and a folder has no
    // data), but its header is plain: read afresh from it with its solid mark taken off,
    // so that its name and those after it still come through. RAR 5 refuses any solid
    // entry once reading started afresh past such data.
    Step headerRefused(Reader& r)
    {
        const HeaderInfo* h = index_ < layout_.files.size() ? &layout_.files[index_] : nullptr;
        const bool solid = h && h->solid;
        if (solid && index_ != unsolidAt_ && (h->encrypted || h->folder || (layout_.rar5 && afterEncrypted_))) {
            if (prefix_.isEmpty())
                if (fnd::ErrorRef err = readPrefix())
                    return stop(err);
            const QByteArray header = unsolidHeader(fd_, size_, *h, layout_.rar5);
            if (header.isEmpty())
                return stop(libError(r.a));
            lead_ = prefix_ + header;
            startAt_ = h->headerAt + h->headerSize;
            unsolidAt_ = index_;
            afterEncrypted_ = afterEncrypted_ || h->encrypted;
            return Step::Restart;
        }
        if (solid && !layout_.rar5)
            return stop(ArchiveErrors::make(ArchiveErrors::kUnsupportedMethod,
                                            QStringLiteral("The archive is a solid RAR 4 archive, which this program cannot read")));
        return stop(libError(r.a));
    }

    Step visitEntry(Reader& r, struct archive_entry* ae)
    {
        ArchiveEntry e = toEntry(ae);
        if (index_ < layout_.files.size()) {
            const HeaderInfo& h = layout_.files[index_];
            if (!e.folderEntry) {
                e.checkCrc = h.checkCrc;
                e.crc = h.crc;
                e.blake2sp = h.blake2sp;
            }
            e.encrypted = e.encrypted || h.encrypted;
        }
        EntryData data(r.a, e, afterEncrypted_);
        if (fnd::ErrorRef err = visit_(e, [&](const char** block, fnd::ErrorRef* rerr) { return data.read(block, rerr); }))
            return stop(err);
        if (data.failed())
            return stop(data.error());
        // Skipping also runs the data of solid archives through the decoder; a failure
        // there is a damaged archive, unless the data needs a password.
        if (archive_read_data_skip(r.a) < ARCHIVE_WARN)
            return skipRefused(r, e);
        if (position_)
            position_(r.filePosition(), size_);
        return Step::Next;
    }

    Step skipRefused(Reader& r, const ArchiveEntry& e)
    {
        const bool locked = e.encrypted || afterEncrypted_;
        const qint64 next = index_ < layout_.files.size() ? layout_.files[index_].next : 0;
        if (locked && next == size_ && !layout_.cutShort)
            return stop(nullptr);   // the last entry (RAR 4 may end without its end block)
        if (!locked || next <= 0 || next >= size_)
            return stop(libError(r.a));
        if (prefix_.isEmpty())
            if (fnd::ErrorRef err = readPrefix())
                return stop(err);
        afterEncrypted_ = true;
        lead_ = prefix_;
        startAt_ = next;
        ++index_;
        return Step::Restart;
    }

    const int fd_;
    const qint64 size_;
    const Layout layout_;
    const RarArchiveReader::Visit& visit_;
    const std::function<void(qint64, qint64)>& position_;
    QByteArray prefix_;            // the marker and archive header
    size_t index_ = 0, nextRestart_ = 0;
    qint64 startAt_ = 0;
    QByteArray lead_;              // what the library reads before the file from startAt_ on
    bool afterEncrypted_ = false;  // reading started afresh past data that needs a password
    size_t unsolidAt_ = SIZE_MAX;  // the entry last read with its solid mark taken off
    fnd::ErrorRef err_;
};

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

fnd::ErrorRef RarArchiveReader::forEachEntry(const QString& path, const Visit& visit,
                                             const std::function<void(qint64, qint64)>& position)
{
    Fd f{::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC)};
    struct stat st;
    if (f.fd < 0 || ::fstat(f.fd, &st) != 0)
        return ArchiveErrors::damaged(QStringLiteral("it cannot be opened (%1)").arg(QString::fromLocal8Bit(strerror(errno))));
    Layout layout = readLayout(f.fd, st.st_size);
    if (layout.headersEncrypted)
        return ArchiveErrors::make(ArchiveErrors::kEncryptedEntry,
                                   QStringLiteral("The archive is encrypted: its names need a password"));
    return RarPass(f.fd, st.st_size, std::move(layout), visit, position).run();
}
