/*
 * Builds RAR 4 archive bytes: every block is a 2-byte CRC followed by its fields, and bytes()
 * emits the marker, the main header, then for each entry in the order added a file header and its
 * raw stored data, and optionally the end block. Entries come from addFile and addFolder, while
 * declarePackedSize, setSolid and setEncrypted change how those entries are written, not what they
 * hold.
 */
#include "tests/support/Rar4Writer.h"

#include "tests/support/TestSupport.h"


namespace testsupport {

namespace {

// Appends the n low bytes of v, least significant first, dropping higher bits: put(b, 0x1234, 2)
// appends 0x34 then 0x12.
void put(QByteArray& b, quint64 v, int n)
{
    for (int i = 0; i < n; ++i)
        b.append(char((v >> (8 * i)) & 0xFF));
}

// A block: CRC16 (low half of the CRC-32 of everything after it), then the rest.
QByteArray block(const QByteArray& afterCrc, bool damage = false)
{
    QByteArray b;
    quint32 c = crc32(afterCrc) & 0xFFFF;
    // XOR with a nonzero constant always changes the stored value, so a damaged block never
    // carries a matching CRC.
    put(b, damage ? (c ^ 0x5A5A) : c, 2);
    return b + afterCrc;
}

} // namespace

quint32 crc32(const QByteArray& b)
{
    quint32 c = 0xFFFFFFFFu;
    for (char ch : b) {
        c ^= quint8(ch);
        // Reflected polynomial with all-ones start and final inversion; 0u - (c & 1u) is all ones
        // when the low bit is set and zero otherwise, so the polynomial is applied only then. The
        // empty array gives 0.
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}


void Rar4Writer::addFile(const QByteArray& name, const QByteArray& data, bool damageHeaderCrc)
{
    entries_.push_back({name, data, false, damageHeaderCrc, {}});
}

void Rar4Writer::addFolder(const QByteArray& name) { entries_.push_back({name, {}, true, false, {}}); }

QByteArray Rar4Writer::bytes(bool withEndBlock) const
{
    QByteArray out("Rar!\x1a\x07\x00", 7);
    QByteArray main;
    put(main, 0x73, 1);     // archive header
    put(main, solid_ ? 0x0008 : 0, 2);   // flags: solid
    // 13 bytes: CRC 2, type 1, flags 2, size 2, then 2 and 4 reserved bytes.
    put(main, 13, 2);       // header size
    put(main, 0, 2);
    put(main, 0, 4);
    out += block(main);
    // A fixed timestamp in DOS layout (years since 1980 from bit 25, month from 21, day from 16,
    // hour from 11), so the same entries always give the same bytes.
    const quint32 dosTime = (quint32(2020 - 1980) << 25) | (1u << 21) | (2u << 16) | (12u << 11);
    for (const Entry& e : entries_) {
        QByteArray h;
        put(h, 0x74, 1);                                  // file header
        // Compared by address, so only the first entry is never marked solid.
        const bool solid = solid_ && &e != &entries_.front();
        const bool encrypted = encrypted_ && !e.folder;
        QByteArray data = e.data;
        if (encrypted) {
            // Always pads by 1 to 16 bytes: 0 bytes become 16, 16 become 32, 20 become 32. The
            // unpacked size and CRC below still describe the plain data.
            data.resize((e.data.size() / 16 + 1) * 16);
            for (qsizetype i = 0; i < data.size(); ++i)
                data[i] = char((i * 151 + 89) ^ (e.name.size() * 7));
        }
        const QByteArray salt = encrypted ? QByteArray("\x11\x22\x33\x44\x55\x66\x77\x88", 8) : QByteArray();
        // long block; dictionary bits mark a folder; 0x10 solid, 0x04 encrypted, 0x400 salt,
        // 0x100 large (high halves of the sizes after the fixed fields)
        const bool large = e.packed.has_value();
        const quint64 packed = large ? *e.packed : quint64(data.size());
        put(h, 0x8000 | (e.folder ? 0x00E0 : 0) | (solid ? 0x10 : 0) | (encrypted ? 0x0404 : 0) | (large ? 0x100 : 0), 2);
        // 32 fixed bytes, the CRC included, plus 8 for the large-size fields, the name and the
        // 8-byte salt.
        put(h, (large ? 40 : 32) + e.name.size() + salt.size(), 2);
        // Only the low 32 bits fit here; a declared large size puts its high half after the fixed
        // fields.
        put(h, packed & 0xFFFFFFFF, 4);                   // packed size
        put(h, e.data.size(), 4);                         // unpacked size
        put(h, 3, 1);                                     // host: Unix
        put(h, e.folder ? 0 : crc32(e.data), 4);
        put(h, dosTime, 4);
        put(h, encrypted ? 29 : 20, 1);                   // version 2.9 with encryption, else 2.0
        put(h, 0x30, 1);                                  // method: store
        put(h, e.name.size(), 2);
        put(h, e.folder ? 040755 : 0100644, 4);
        if (large) {
            put(h, packed >> 32, 4);
            // The high half of the unpacked size is always 0.
            put(h, 0, 4);
        }
        h += e.name + salt;
        out += block(h, e.badCrc);
        out += data;
    }
    // Without the end block the archive stops right after the last entry's data.
    if (withEndBlock) {
        QByteArray end;
        put(end, 0x7B, 1);
        put(end, 0x4000, 2);
        put(end, 7, 2);
        out += block(end);
    }
    return out;
}

QString Rar4Writer::write(const QString& path, bool withEndBlock) const
{
    return writeFile(path, bytes(withEndBlock));
}

} // namespace testsupport
