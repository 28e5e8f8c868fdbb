/*
 * Formats and parses dates in the C locale; parseDate reads a trailing zone itself by cutting it
 * off the text, parsing the rest with the pattern minus 'Z', then fixing the offset.
 */
#include "platform/foundation/Dates.h"

#include <QLocale>
#include <QRegularExpression>
#include <QTimeZone>

namespace fnd {

QString formatDate(const QDateTime& date, const QString& pattern)
{
    if (!date.isValid())
        return {};
    return QLocale::c().toString(date.toLocalTime(), pattern);
}

QDateTime parseDate(const QString& text, const QString& pattern)
{
    // A quoted 'Z' is a literal letter, left to Qt's own parsing.
    if (pattern.endsWith('Z') && !pattern.endsWith("'Z'")) {
        static const QRegularExpression zone(QStringLiteral("(Z|[+-]\\d\\d:?\\d\\d)$"));
        auto m = zone.match(text);
        if (!m.hasMatch())
            return {};
        QString body = text.left(m.capturedStart());
        QDateTime dt = QLocale::c().toDateTime(body, pattern.left(pattern.size() - 1));
        if (!dt.isValid())
            return {};
        int offset = 0;
        QString z = m.captured(1);
        if (z != "Z") {
            z.remove(':');
            int sign = z[0] == '-' ? -1 : 1;
            // "+05:30" loses its colon to "+0530": 5*3600 + 30*60 = 19800 seconds; "-0800" gives
            // -28800.
            offset = sign * (z.mid(1, 2).toInt() * 3600 + z.mid(3, 2).toInt() * 60);
        }
        dt.setTimeZone(QTimeZone(offset));
        return dt;
    }
    return QLocale::c().toDateTime(text, pattern);
}

} // namespace fnd
