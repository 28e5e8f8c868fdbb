#include "files/ZipArchiveReader.h"

#include "files/ArchiveDataSource.h"
#include "files/ArchiveEntryName.h"

#include <QDate>
#include <QFile>
#include <QTime>
#include <minizip/unzip.h>

fnd::ErrorRef ZipArchiveReader::readDirectory(const QString& path, ArchiveEntries* out)
{
    out->clear();
    unzFile uf = unzOpen64(QFile::encodeName(path).constData());
    if (!uf)
        return ArchiveDataSource::listingError();
    ArchiveEntries entries;
    unz_global_info64 gi;
    if (unzGetGlobalInfo64(uf, &gi) != UNZ_OK) {
        unzClose(uf);
        return ArchiveDataSource::listingError();
    }
    if (gi.number_entry == 0) {
        unzClose(uf);
        return nullptr;
    }
    QByteArray name(65536, 0), extra(65536, 0);
    int r = unzGoToFirstFile(uf);
    while (r == UNZ_OK) {
        unz_file_info64 info;
        if (unzGetCurrentFileInfo64(uf, &info, name.data(), name.size(), extra.data(), extra.size(), nullptr, 0)
            != UNZ_OK) {
            unzClose(uf);
            return ArchiveDataSource::listingError();
        }
        ArchiveEntry e;
        QByteArray raw(name.constData(), int(qMin<uLong>(info.size_filename, name.size())));
        QByteArray ex(extra.constData(), int(qMin<uLong>(info.size_file_extra, extra.size())));
        e.rawName = ArchiveEntryName::decodeZipName(raw, info.flag, ex);
        e.safe = ArchiveEntryName::normalise(e.rawName, &e.path, &e.folderEntry);
        e.encrypted = info.flag & 1;
        e.listedSize = qint64(info.compressed_size);
        e.unpackedSize = qint64(info.uncompressed_size);
        // Unix symbolic links carry S_IFLNK in the high half of the external attributes.
        if ((info.version >> 8) == 3 && ((info.external_fa >> 16) & 0170000) == 0120000)
            e.link = true;
        const tm_unz& t = info.tmu_date;
        e.modified = QDateTime(QDate(int(t.tm_year), int(t.tm_mon) + 1, int(t.tm_mday)),
                               QTime(int(t.tm_hour), int(t.tm_min), int(t.tm_sec)));
        unz64_file_pos pos;
        if (unzGetFilePos64(uf, &pos) != UNZ_OK) {
            unzClose(uf);
            return ArchiveDataSource::listingError();
        }
        e.zipPosInDirectory = pos.pos_in_zip_directory;
        e.zipFileIndex = pos.num_of_file;
        entries.push_back(std::move(e));
        r = unzGoToNextFile(uf);
    }
    unzClose(uf);
    if (r != UNZ_END_OF_LIST_OF_FILE)
        return ArchiveDataSource::listingError();
    *out = std::move(entries);
    return nullptr;
}
