#pragma once
#include <QString>

// Keys and values of the file record (QVariantMap) that every store's listing makes and
// every file screen reads, and of the reduced record of an archive listing.
namespace FileRecord {

inline const QString name = QStringLiteral("name");               // string
inline const QString cloudpath = QStringLiteral("cloudpath");     // string: the store's handle
inline const QString isdir = QStringLiteral("isdir");             // bool
inline const QString size = QStringLiteral("size");               // qint64
inline const QString createdate = QStringLiteral("createdate");   // "yyyy-MM-dd HH:mm" or ""
inline const QString cloudtype = QStringLiteral("cloudtype");     // one of the types below
inline const QString downloadurl = QStringLiteral("downloadurl"); // cloud files only

inline const QString typeLocal = QStringLiteral("Local");
inline const QString typeDropbox = QStringLiteral("Dropbox");
inline const QString typeGoogleDrive = QStringLiteral("GoogleDrive");
inline const QString typeOneDrive = QStringLiteral("OneDrive");

} // namespace FileRecord
