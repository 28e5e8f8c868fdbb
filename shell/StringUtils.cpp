/*
 * Formats file dates as local "yyyy-MM-dd HH:mm" text, parsing an ISO 8601 stamp first when the
 * date arrives as text.
 */
#include "shell/StringUtils.h"

#include "platform/foundation/Dates.h"

QString StringUtils::getFileLastModified(const QDateTime& date)
{
    return fnd::formatDate(date, QStringLiteral("yyyy-MM-dd HH:mm"));
}

QString StringUtils::getFileLastModifiedISO8601(const QString& text)
{
    return getFileLastModified(fnd::parseDate(text, QStringLiteral("yyyy-MM-dd'T'HH:mm:ssZ")));
}
