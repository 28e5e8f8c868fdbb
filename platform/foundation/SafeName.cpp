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
