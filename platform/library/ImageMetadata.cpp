/*
 * Reads picture metadata from the header alone: scan() tells PNG, JPEG and TIFF apart by their
 * first bytes, then walks PNG chunks or JPEG marker segments with positioned reads. Every length
 * taken from the file is checked against the file's size before it is used to advance. Any failure
 * returns an empty map rather than a partial one. For a TIFF only the "{TIFF}" key is set, with no
 * dimensions.
 */
#include "platform/library/ImageMetadata.h"

#include "platform/foundation/ReadableFile.h"

#include <QFile>

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lib {
namespace {

const QString kPNG = QStringLiteral("{PNG}");
const QString kTIFF = QStringLiteral("{TIFF}");
const QString kExif = QStringLiteral("{Exif}");
const QString kJFIF = QStringLiteral("{JFIF}");
const QString kW = QStringLiteral("PixelWidth");
const QString kH = QStringLiteral("PixelHeight");

quint32 be32(const unsigned char* p) { return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | p[3]; }
quint16 be16(const unsigned char* p) { return quint16((p[0] << 8) | p[1]); }

// Reads exactly n bytes at off; false past the end or on error.
bool readAt(int fd, qint64 off, void* buf, size_t n)
{
    size_t got = 0;
    while (got < n) {
        // pread leaves the descriptor's offset alone; short reads are retried, while end of file
        // (0) or an error fails the whole read.
        const ssize_t r = ::pread(fd, static_cast<char*>(buf) + got, n - got, off + qint64(got));
        if (r <= 0)
            return false;
        got += size_t(r);
    }
    return true;
}

// Walks the chunk headers, seeking over their data. Requires IHDR first and IEND at the
// end; any length past the end of the file makes the file malformed.
QVariantMap scanPng(int fd, qint64 size)
{
    QVariantMap out;
    // Offset 8 skips the signature; each chunk is 4 length bytes, 4 type bytes, the data and a
    // 4-byte CRC, so an IHDR at 8 with length 13 puts the next chunk at 8 + 12 + 13 = 33.
    qint64 off = 8;
    bool first = true, sawData = false, exif = false;
    QVariantMap png;
    // The iteration cap bounds the walk even for a file full of tiny chunks.
    for (int n = 0; n < 1000000; ++n) {
        unsigned char h[8];
        if (off + 12 > size || !readAt(fd, off, h, 8))
            return {};
        const quint32 len = be32(h);
        const qint64 next = off + 12 + qint64(len);
        // PNG limits chunk lengths to 2^31 - 1, and the whole chunk including its CRC must fit in
        // the file.
        if (len > 0x7fffffffu || next > size)
            return {};
        const bool ihdr = std::memcmp(h + 4, "IHDR", 4) == 0;
        // The first chunk must be IHDR and no later chunk may be.
        if (first != ihdr)
            return {};
        if (ihdr) {
            unsigned char d[13];
            // IHDR data is width, height, bit depth, color type, compression, filter and
            // interlace, so byte 12 is the interlace method.
            if (len != 13 || !readAt(fd, off + 8, d, 13))
                return {};
            const quint32 w = be32(d), hh = be32(d + 4);
            if (w == 0 || hh == 0)
                return {};
            out.insert(kW, qint64(w));
            out.insert(kH, qint64(hh));
            png.insert(QStringLiteral("BitDepth"), int(d[8]));
            png.insert(QStringLiteral("ColorType"), int(d[9]));
            png.insert(QStringLiteral("Interlace"), int(d[12]));
        } else if (std::memcmp(h + 4, "IDAT", 4) == 0) {
            sawData = true;
        } else if (std::memcmp(h + 4, "eXIf", 4) == 0) {
            exif = true;
        } else if (std::memcmp(h + 4, "IEND", 4) == 0) {
            // Reaching IEND without any IDAT chunk makes the file malformed.
            if (!sawData)
                return {};
            out.insert(kPNG, png);
            // An eXIf chunk only marks presence; its contents are not parsed, so both dictionaries
            // stay empty.
            if (exif) {
                out.insert(kTIFF, QVariantMap());
                out.insert(kExif, QVariantMap());
            }
            return out;
        }
        first = false;
        off = next;
    }
    return {};
}

// Walks the marker segments up to the start of the scan.
QVariantMap scanJpeg(int fd, qint64 size)
{
    QVariantMap out;
    // Offset 2 skips the start-of-image marker that scan() already matched.
    qint64 off = 2;
    bool frame = false;
    for (int n = 0; n < 10000; ++n) {
        unsigned char m[4];
        if (off + 4 > size || !readAt(fd, off, m, 4) || m[0] != 0xFF)
            return {};
        const unsigned char marker = m[1];
        // A fill byte advances by one so the next read starts on the following 0xFF.
        if (marker == 0xFF) {   // fill byte
            off += 1;
            continue;
        }
        // Start of image, the restart markers 0xD0 to 0xD7 and 0x01 carry no length, so only the 2
        // marker bytes are skipped.
        if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
            off += 2;
            continue;
        }
        const quint16 len = be16(m + 2);
        // The length counts its own two bytes but not the marker's, so an APP0 with length 16 at
        // offset 2 puts the next marker at 2 + 2 + 16 = 20.
        if (len < 2 || off + 2 + len > size)
            return {};
        // A map is returned only if a frame header was seen before the scan or the end.
        if (marker == 0xDA || marker == 0xD9)   // start of scan or end: the header is done
            return frame ? out : QVariantMap();
        // The identifier starts after the marker and the length, at off + 4.
        if (marker == 0xE0 && len >= 7) {
            char id[5];
            if (readAt(fd, off + 4, id, 5) && std::memcmp(id, "JFIF\0", 5) == 0)
                out.insert(kJFIF, QVariantMap());
        } else if (marker == 0xE1 && len >= 8) {
            char id[6];
            if (readAt(fd, off + 4, id, 6) && std::memcmp(id, "Exif\0\0", 6) == 0) {
                out.insert(kTIFF, QVariantMap());
                out.insert(kExif, QVariantMap());
            }
        } else if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            unsigned char f[5];
            if (len < 7 || !readAt(fd, off + 4, f, 5))
                return {};
            out.insert(kH, int(be16(f + 1)));
            out.insert(kW, int(be16(f + 3)));
            frame = true;
        }
        off += 2 + len;
    }
    return {};
}

QVariantMap scan(int fd, qint64 size)
{
    unsigned char sig[8];
    if (size < 8 || !readAt(fd, 0, sig, 8))
        return {};
    if (std::memcmp(sig, "\x89PNG\r\n\x1a\n", 8) == 0)
        return scanPng(fd, size);
    if (sig[0] == 0xFF && sig[1] == 0xD8)
        return scanJpeg(fd, size);
    if (std::memcmp(sig, "II*\0", 4) == 0 || std::memcmp(sig, "MM\0*", 4) == 0)
        return QVariantMap{{kTIFF, QVariantMap()}};
    return {};
}

} // namespace

QVariantMap imageMetadata(const QString& path)
{
    const fnd::files::ReadableFile f = fnd::files::ReadableFile::open(path);
    // The size comes from the status of the same open descriptor, so lengths are checked against
    // the file actually being read.
    return f ? scan(f.fd(), f.info().st_size) : QVariantMap();
}

} // namespace lib
