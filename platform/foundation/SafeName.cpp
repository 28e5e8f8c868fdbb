/*
 * Checks names from outside before they join a path: isSafeRelativePath splits on '/' and judges
 * each part as isSafeName does, safeJoin refuses an unsafe name, and safeLocalName rewrites a
 * title into a usable name rather than refusing it.
 */
#include "platform/foundation/SafeName.h"

#include <QStringList>

namespace fnd {

bool isSafeName(const QString& name)
{
    if (name.isEmpty() || name == "." || name == "..")
        return false;
    return !name.contains('/') && !name.contains(QChar(0));
}

bool isSafeRelativePath(const QString& path)
{
    if (path.isEmpty() || path.startsWith('/') || path.contains('\\'))
        return false;
    if (path.size() >= 2 && path[1] == ':' && path[0].isLetter())
        return false;
    QString p = path;
    // One trailing '/' is allowed: "a/b/" passes, but "a//" still leaves an empty part.
    if (p.endsWith('/'))
        p.chop(1);
    const QStringList parts = p.split('/');
    for (const QString& part : parts)
        if (!isSafeName(part))
            return false;
    return true;
}

QString safeJoin(const QString& dir, const QString& name)
{
    if (!isSafeName(name))
        return {};
    return dir.endsWith('/') ? dir + name : dir + "/" + name;
}

} // namespace fnd

namespace fnd {

QString safeLocalName(const QString& title)
{
    QString out;
    out.reserve(title.size());
    for (QChar c : title)
        out += (c == '/' || c == '\\' || c.unicode() < 0x20 || c.unicode() == 0x7f) ? QChar('_') : c;
    out = out.trimmed();
    if (out.isEmpty())
        return QStringLiteral("untitled");
    // Checked after trimming: " .. " becomes "__".
    if (out.count('.') == out.size())
        out.fill('_');
    return out;
}

} // namespace fnd
