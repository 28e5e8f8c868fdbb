/*
 * Resolves a library folder from the environment, then the user defaults, then the standard
 * location, and derives item ids and addresses from an item's key.
 */
#include "platform/library/LibraryUtil.h"

#include "platform/foundation/UserDefaults.h"

#include <QCryptographicHash>
#include <QDir>
#include <QUrlQuery>

namespace lib {

QString configuredFolder(const char* env, const QString& key, QStandardPaths::StandardLocation location)
{
    const QByteArray v = qgetenv(env);
    if (!v.isEmpty())
        return QDir::cleanPath(QString::fromLocal8Bit(v));
    const QString setting = fnd::UserDefaults::standard().stringForKey(key);
    if (!setting.isEmpty())
        return QDir::cleanPath(setting);
    return QDir::cleanPath(QStandardPaths::writableLocation(location));
}

QString itemIdFor(const QString& key)
{
    // The first 16 hex digits of the SHA-1 of the UTF-8 key, so the same key always gives the same
    // id.
    return QString::fromLatin1(QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha1).toHex().left(16));
}

QUrl itemUrl(const QString& scheme, const QString& key, const QString& id)
{
    QUrl url;
    url.setScheme(scheme);
    // The key goes into the path after a leading slash, and the id goes into the query.
    url.setPath(QLatin1Char('/') + key);
    QUrlQuery q;
    q.addQueryItem(QStringLiteral("id"), id);
    url.setQuery(q);
    return url;
}

} // namespace lib
