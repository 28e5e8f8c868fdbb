#pragma once
#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace testsupport {

// CRC-32 (IEEE) as both RAR versions store it, bit by bit: the archives are small.
quint32 crc32(const QByteArray& b);

// Writes uncompressed ("store") RAR 4 archives: the marker, the archive header, one file
// header with CRCs per entry followed by its bytes, and the end block. Enough for tests
// of names, folders, empty files, traversal names and damaged headers.
class Rar4Writer {
public:
    // `name` is stored as given (bytes, '/' or '\\' as the separator the test wants).
    void addFile(const QByteArray& name, const QByteArray& data, bool damageHeaderCrc = false);
    void addFolder(const QByteArray& name);
    // For damaged archives: the entry added last declares this packed size, in the large
    // form (its high half in the header's large-file fields), instead of its data's.
    void declarePackedSize(quint64 size) { entries_.back().packed = size; }
    // Marks the archive, and each entry after the first, as solid.
    void setSolid(bool solid) { solid_ = solid; }
    // Marks every file's data as encrypted (the names stay readable): each header gets a
    // salt and the data is replaced by as many random-looking bytes, padded to 16.
    void setEncrypted(bool encrypted) { encrypted_ = encrypted; }
    QByteArray bytes(bool withEndBlock = true) const;
    // Writes the archive; returns the path.
    QString write(const QString& path, bool withEndBlock = true) const;

private:
    struct Entry {
        QByteArray name, data;
        bool folder = false;
        bool badCrc = false;
        std::optional<quint64> packed;
    };
    std::vector<Entry> entries_;
    bool solid_ = false;
    bool encrypted_ = false;
};

} // namespace testsupport
