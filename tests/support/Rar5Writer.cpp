#include "tests/support/Rar5Writer.h"
#include "tests/support/Rar4Writer.h"

#include "tests/support/TestSupport.h"

namespace testsupport {

namespace {

QByteArray vint(quint64 v)
{
    QByteArray out;
    do {
        const quint8 b = v & 0x7F;
        v >>= 7;
        out.append(char(b | (v ? 0x80 : 0)));
    } while (v);
    return out;
}

QByteArray le32(quint32 v)
{
    QByteArray b;
    for (int i = 0; i < 4; ++i)
        b.append(char((v >> (8 * i)) & 0xFF));
    return b;
}

// A header: CRC-32 of the size and the body, the size, the body.
QByteArray header(const QByteArray& body)
{
    const QByteArray sized = vint(quint64(body.size())) + body;
    return le32(crc32(sized)) + sized;
}

} // namespace

void Rar5Writer::addFile(const QByteArray& name, const QByteArray& data) { entries_.push_back({name, data}); }

void Rar5Writer::addFolder(const QByteArray& name) { entries_.push_back({name, {}, true}); }

void Rar5Writer::addUnknownBlock(quint64 type, const QByteArray& data, std::optional<quint64> declaredSize)
{
    Entry e{{}, data};
    e.unknownType = type;
    e.declaredDataSize = declaredSize;
    entries_.push_back(e);
}

void Rar5Writer::addExtraRecord(quint64 type, const QByteArray& data, std::optional<quint64> declaredSize)
{
    const QByteArray rec = vint(type) + data;
    entries_.back().extra += vint(declaredSize.value_or(quint64(rec.size()))) + rec;
}

QByteArray Rar5Writer::bytes() const
{
    QByteArray out("Rar!\x1a\x07\x01\x00", 8);
    // Main header; archive flags 1: a volume, 2: its number follows, 4: solid.
    const quint64 archiveFlags = (volume_ ? 1 : 0) | (volume_ > 0u ? 2 : 0) | (solid_ ? 4 : 0);
    out += header(vint(1) + vint(0) + vint(archiveFlags) + (volume_ > 0u ? vint(*volume_) : QByteArray()));
    bool first = true;
    for (const Entry& e : entries_) {
        if (e.unknownType) {
            // Header flags 2: a data area, 4: skip the block when its type is unknown.
            out += header(vint(*e.unknownType) + vint(2 | 4) + vint(e.declaredDataSize.value_or(quint64(e.data.size()))))
                   + e.data;
            continue;
        }
        const bool encrypted = encrypted_ && !e.folder;
        QByteArray data = e.data;
        QByteArray extra;
        if (encrypted) {
            data.resize((e.data.size() / 16 + 1) * 16);
            for (qsizetype i = 0; i < data.size(); ++i)
                data[i] = char((i * 151 + 89) ^ (e.name.size() * 7));
            // Encryption record: version 0 (AES-256), flag 1 (check value present), KDF
            // count, 16 bytes salt, 16 bytes IV, 12 bytes check value.
            const QByteArray rec = vint(1) + vint(0) + vint(1) + QByteArray(1, char(15)) + QByteArray(16, '\x5a')
                                   + QByteArray(16, '\x3c') + QByteArray(12, '\x7e');
            extra = vint(quint64(rec.size())) + rec;
        }
        extra += e.extra;
        // Compression info: version 0, dictionary 128 KB, method 0 (store) for plain data
        // and 3 for encrypted data (what lies under the encryption cannot be told); bit 6
        // marks compressed data that continues the file before (stored data never does).
        const bool solid = solid_ && !first && encrypted;
        const quint64 compression = (solid ? 0x40 : 0) | (encrypted ? 3 << 7 : 0);
        // Attributes: a Unix host gives the mode.
        QByteArray fields = vint(e.folder ? 1 : 4) + vint(quint64(e.data.size())) + vint(e.folder ? 040755 : 0100644);
        if (!e.folder)
            fields += le32(crc32(e.crcOf.value_or(e.data)));
        fields += vint(compression) + vint(1) + vint(e.nameLength.value_or(quint64(e.name.size()))) + e.name;   // host 1: Unix
        const quint64 flags = (extra.isEmpty() ? 0 : 1) | 2;   // extra area, data area
        QByteArray body = vint(2) + vint(flags);
        if (!extra.isEmpty())
            body += vint(quint64(extra.size()));
        body += vint(quint64(data.size())) + fields + extra;
        out += header(body) + data;
        if (!e.folder)
            first = false;
    }
    out += header(vint(5) + vint(0) + vint(moreVolumes_ ? 1 : 0));   // end flag 1: more volumes follow
    return out;
}

QString Rar5Writer::write(const QString& path) const { return writeFile(path, bytes()); }

} // namespace testsupport
