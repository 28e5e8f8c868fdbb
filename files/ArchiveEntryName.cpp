/*
 * Turns raw archive names into text and into relative paths that stay inside the destination.
 * decodeZipName tries UTF-8 when flagged, then a Unicode path extra field whose CRC-32 matches the
 * raw bytes, then plain UTF-8, and finally CP437. normalise refuses escaping names before it
 * builds a path, and isSelected matches the normalised paths against a normalised selection. No
 * function keeps any state.
 */
#include "files/ArchiveEntryName.h"

#include <QStringDecoder>
#include <QStringList>
#include <zlib.h>

namespace {

// CP437 code points for bytes 0x80..0xFF.
const char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

bool decodeUtf8(const QByteArray& raw, QString* out)
{
    // A stateless decoder with hasError makes one invalid sequence fail the whole name instead of
    // being replaced, so the caller can fall back to the next decoding.
    QStringDecoder dec(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString s = dec(raw);
    if (dec.hasError())
        return false;
    *out = s;
    return true;
}

// These read little-endian values and do no bounds check: callers must make sure 2 or 4 bytes are
// there.
quint16 le16(const char* p) { return quint16(uchar(p[0])) | quint16(uchar(p[1])) << 8; }
quint32 le32(const char* p) { return quint32(le16(p)) | quint32(le16(p + 2)) << 16; }

} // namespace

QString ArchiveEntryName::decodeCp437(const QByteArray& raw)
{
    QString s;
    s.reserve(raw.size());
    for (char c : raw) {
        uchar b = uchar(c);
        // Bytes below 0x80 keep their value; higher bytes index the table at b - 0x80, so byte
        // 0x80 takes entry 0.
        s.append(b < 0x80 ? QChar(b) : QChar(kCp437High[b - 0x80]));
    }
    return s;
}

QString ArchiveEntryName::decodeZipName(const QByteArray& raw, unsigned long flag, const QByteArray& extra)
{
    QString s;
    if ((flag & 0x800) && decodeUtf8(raw, &s))
        return s;
    // Info-ZIP Unicode path: version 1, CRC-32 of the raw name, UTF-8 name.
    for (int i = 0; i + 4 <= extra.size();) {
        // Each extra block has a 2-byte id, a 2-byte length and then its data; a block whose
        // length runs past the end stops the scan. For example, len 9 moves i on by 13.
        quint16 id = le16(extra.constData() + i);
        quint16 len = le16(extra.constData() + i + 2);
        if (i + 4 + len > extra.size())
            break;
        const char* d = extra.constData() + i + 4;
        // The data holds a version byte, a 4-byte CRC and then the name; len >= 5 keeps the CRC
        // read in range. A field that does not match these raw bytes is ignored.
        if (id == 0x7075 && len >= 5 && uchar(d[0]) == 1) {
            quint32 crc = le32(d + 1);
            if (crc == quint32(::crc32(0, reinterpret_cast<const Bytef*>(raw.constData()), raw.size()))
                && decodeUtf8(QByteArray(d + 5, len - 5), &s))
                return s;
        }
        i += 4 + len;
    }
    // CP437 accepts every byte, so a name always comes back.
    if (decodeUtf8(raw, &s))
        return s;
    return decodeCp437(raw);
}

bool ArchiveEntryName::normalise(const QString& raw, QString* path, bool* isFolder)
{
    if (raw.contains(QChar(0)))
        return false;
    QString n = raw;
    n.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (n.startsWith(QLatin1Char('/')))
        return false;
    // Both "C:/x" and "c:foo" are refused as drive letters.
    if (n.size() >= 2 && n[1] == QLatin1Char(':') && n[0].isLetter())
        return false;
    *isFolder = n.endsWith(QLatin1Char('/'));
    QStringList parts;
    for (const QString& part : n.split(QLatin1Char('/'))) {
        // For example, "a//./b/" gives the path "a/b" with isFolder true, and "./" gives an empty
        // path.
        if (part.isEmpty() || part == QLatin1String("."))
            continue;
        // Any ".." refuses the whole name, even one like "a/../b" that would stay inside.
        if (part == QLatin1String(".."))
            return false;
        parts << part;
    }
    *path = parts.join(QLatin1Char('/'));
    return true;
}

bool ArchiveEntryName::isSelected(const QString& path, const QStringList& selection)
{
    if (selection.isEmpty())
        return true;
    for (const QString& s : selection) {
        // Empty names are skipped, so they never match.
        if (!s.isEmpty() && path == s)
            return true;
        // The size check keeps path[s.size()] in range.
        if (!s.isEmpty() && path.size() > s.size() && path.startsWith(s) && path[s.size()] == QLatin1Char('/'))
            return true;
    }
    return false;
}
