#pragma once
#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace testsupport {

// Writes uncompressed ("store") RAR 5 archives: the signature, the main header, one file
// header per entry (CRC-32 of the data, Unix host) followed by its bytes, and the end
// header. Options shape what tests need: a solid archive, and data that needs a password
// behind plain headers.
class Rar5Writer {
public:
    void addFile(const QByteArray& name, const QByteArray& data);
    void addFolder(const QByteArray& name);
    // For damaged archives, on the entry added last: the name length its header declares
    // instead of the name's, and one more extra record, of `type` with `data`, declaring
    // `declaredSize` as its size when given (instead of its own).
    void declareNameLength(quint64 length) { entries_.back().nameLength = length; }
    void addExtraRecord(quint64 type, const QByteArray& data, std::optional<quint64> declaredSize = {});
    // The CRC-32 of `data` in the header of the entry added last, whatever its bytes.
    void declareCrcOf(const QByteArray& data) { entries_.back().crcOf = data; }
    // A block of a type no reader knows, marked to be skipped when unknown, with `data`
    // behind it and `declaredSize` as the data size its header gives (its own by default).
    void addUnknownBlock(quint64 type, const QByteArray& data, std::optional<quint64> declaredSize = {});
    // Makes the archive one volume of a set: its number (the main header gives it from the
    // second on; none leaves the main header unmarked), and whether its end header says that
    // more volumes follow.
    void setVolume(std::optional<quint64> number, bool more)
    {
        volume_ = number;
        moreVolumes_ = more;
    }
    // Marks the archive solid, and each compressed file after the first as continuing the
    // one before.
    void setSolid(bool solid) { solid_ = solid; }
    // Gives every file an encryption record (AES-256, salt, IV, password check) and
    // replaces its data by as many random-looking bytes, padded to 16, declared compressed;
    // names stay readable.
    void setEncrypted(bool encrypted) { encrypted_ = encrypted; }
    QByteArray bytes() const;
    // Writes the archive; returns the path.
    QString write(const QString& path) const;

private:
    struct Entry {
        QByteArray name, data;
        bool folder = false;
        std::optional<quint64> nameLength;
        QByteArray extra;   // records after the encryption record
        std::optional<QByteArray> crcOf;
        std::optional<quint64> unknownType, declaredDataSize;
    };
    std::vector<Entry> entries_;
    bool solid_ = false;
    bool encrypted_ = false;
    std::optional<quint64> volume_;
    bool moreVolumes_ = false;
};

} // namespace testsupport
