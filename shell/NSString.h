#pragma once
#include <QDateTime>
#include <QString>

// Operations on the platform's string type: file-kind tests by name and the date text
// of the local store's file records.
namespace NSString {

// Each test lower-cases the name and compares its end with the kind's suffixes, so
// "A.MP3" is music and a bare "mp3" is not. ".m4a" is both music and video; callers
// decide by the order in which they ask.
bool isMusic(const QString& name);
bool isVideo(const QString& name);
bool isZip(const QString& name);
bool isRar(const QString& name);
bool isGzip(const QString& name);
bool isTar(const QString& name);   // "x.tar.gz" is gzip, not tar
bool isPdf(const QString& name);
bool isHtml(const QString& name);
bool isRtf(const QString& name);

// "yyyy-MM-dd HH:mm" in local time; the empty text for an invalid (missing) date.
QString stringConvertFromDate(const QDateTime& date);

// True when the lower-cased name ends with one of the suffixes (shared by the icon rule).
bool hasSuffixIn(const QString& name, std::initializer_list<const char*> suffixes);

} // namespace NSString
