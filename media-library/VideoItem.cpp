/*
 * Turns a video item map into something playable. Addresses must have an http(s) scheme and a
 * host, and local paths are resolved and kept under Documents by one confinement helper.
 * location() picks the rule from the item's "src"; documentsPath() handles Documents items alone.
 */
#include "media-library/VideoItem.h"

#include "platform/foundation/Container.h"
#include "platform/foundation/FileOps.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

bool VideoItem::isHttp(const QString& text)
{
    const QUrl u(text);
    const QString scheme = u.scheme().toLower();
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !u.host().isEmpty();
}

namespace {
// A full path confined to Documents: links and ".." are resolved for the test.
QString confined(const QString& path)
{
    const QString docs = fnd::documentsPath();
    // An empty path, or one that resolves outside Documents, yields empty; otherwise the result is
    // the cleaned path.
    if (path.isEmpty() || !fnd::files::isWithin(path, docs))
        return QString();
    return QDir::cleanPath(path);
}
} // namespace

QString VideoItem::documentsPath(const QVariantMap& item)
{
    if (src(item) != Documents)
        return QString();
    // "url" is appended as a path component, whatever its leading slashes.
    QString rel = url(item);
    // "//a/b.mp4" becomes "a/b.mp4", which is joined as Documents + "/a/b.mp4".
    while (rel.startsWith(QLatin1Char('/')))
        rel.remove(0, 1);
    // An empty name would name Documents itself, and a NUL character is refused outright.
    if (rel.isEmpty() || rel.contains(QChar(0)))
        return QString();
    return confined(fnd::documentsPath() + QLatin1Char('/') + rel);
}

QString VideoItem::location(const QVariantMap& item)
{
    switch (src(item)) {
    case Documents:
        return documentsPath(item);
    case Remote:
        return isHttp(url(item)) ? url(item) : QString();
    case Direct: {
        const QString u = url(item);
        // A Direct item starting with "http" must pass isHttp. Any other must be an absolute path
        // inside Documents; relative paths give empty.
        if (u.startsWith(QLatin1String("http")))
            return isHttp(u) ? u : QString();
        return QFileInfo(u).isAbsolute() ? confined(u) : QString();
    }
    // A missing "src" reads as 0 and lands here.
    default:
        return QString();
    }
}
