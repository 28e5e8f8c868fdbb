#pragma once
#include <QByteArray>
#include <QString>

// Names inside archives come from outside: they are decoded here and reduced to a
// relative path that cannot leave the folder it is extracted into.
class ArchiveEntryName {
public:
    ArchiveEntryName() = delete;

    // Decodes a zip entry's raw name: UTF-8 when the language flag (bit 11) is set or the
    // bytes are valid UTF-8, the Unicode path extra field (0x7075) when its CRC matches
    // the raw name, else CP437 (what zip tools without the flag wrote).
    static QString decodeZipName(const QByteArray& raw, unsigned long flag, const QByteArray& centralExtra);
    static QString decodeCp437(const QByteArray& raw);

    // Reduces a name to "a/b/c": backslashes count as separators, "." and empty parts are
    // dropped, a trailing "/" marks a folder entry. Returns false for a name that would
    // escape (absolute, "..", a drive letter, NUL). An entry of the archive's top folder
    // itself ("./") gives true with an empty path.
    static bool normalise(const QString& raw, QString* path, bool* isFolder);

    // An entry (normalised) lies in the selection: it is one of the selected names or
    // lies below one of them ("docs" takes docs/a.txt, not docs2.txt). An empty list
    // selects all; an empty name in it selects nothing.
    static bool isSelected(const QString& path, const QStringList& normalisedSelection);
};
