#pragma once
#include <QDateTime>
#include <QString>

// Date texts with the patterns the program uses ("yyyy-MM-dd HH:mm", "MMdd-HH-mm-ss",
// "yyyy-MM-dd'T'HH:mm:ssZ"), in the local time zone and the C locale's digits.
namespace fnd {

QString formatDate(const QDateTime& date, const QString& pattern);
// Reads a date; a trailing 'Z' in the pattern takes "Z", "+hhmm", "-hhmm" or "+hh:mm".
// Returns an invalid date when the text does not match the pattern exactly.
QDateTime parseDate(const QString& text, const QString& pattern);

} // namespace fnd
