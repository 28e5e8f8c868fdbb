#pragma once
#include <QString>

#include <vector>

// One entry of an archive's directory as the readers give it.
struct ArchiveEntry {
    QString rawName;            // the decoded name as stored
    QString path;               // normalised relative path; empty for the top folder itself
    bool safe = true;           // false: the name would leave the destination
    bool folderEntry = false;   // a folder entry (name ending in "/", or a folder header)
    bool link = false;          // a symbolic or hard link, or a special file: listed, never created
    bool encrypted = false;
    qint64 listedSize = 0;      // zip: compressed size; RAR: unpacked size from the header
    qint64 unpackedSize = 0;    // as declared; what is written must match it
    bool sizeKnown = true;
    qint64 mtime = -1;          // seconds since 1970; -1 when unknown
    // RAR: the decoder does not check every entry's sum, so the extractor does (the CRC
    // when checkCrc, the BLAKE2sp when there is one).
    bool checkCrc = false;
    quint32 crc = 0;
    QByteArray blake2sp;
    // zip only: where the entry's local header is, and how its data is stored
    qint64 zipLocalOffset = 0;
    int zipMethod = 0;
};

using ArchiveEntries = std::vector<ArchiveEntry>;
