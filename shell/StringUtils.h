#pragma once
#include <QDateTime>
#include <QString>

// Date texts of the cloud stores' file records.
class StringUtils {
public:
    StringUtils() = delete;

    // "yyyy-MM-dd HH:mm" in local time; the empty text for an invalid (missing) date.
    static QString getFileLastModified(const QDateTime& date);
    // Reads "yyyy-MM-dd'T'HH:mm:ssZ" (zone "Z", "+hhmm" or "+hh:mm"); a text that does not
    // match exactly (fractional seconds, no zone) gives the empty text.
    static QString getFileLastModifiedISO8601(const QString& text);
};
