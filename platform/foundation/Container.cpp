#include "platform/foundation/Container.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace fnd {

QString homePath()
{
    const QByteArray env = qgetenv("REELBOX_HOME");
    if (!env.isEmpty())
        return QDir::cleanPath(QString::fromLocal8Bit(env));
    QByteArray xdg = qgetenv("XDG_DATA_HOME");
    QString base = xdg.isEmpty() ? QDir::homePath() + "/.local/share" : QString::fromLocal8Bit(xdg);
    return QDir::cleanPath(base + "/reelbox");
}

static QString ensured(const QString& path, mode_t mode = 0755)
{
    QByteArray p = QFile::encodeName(path);
    struct stat st;
    if (::stat(p.constData(), &st) != 0) {
        QDir().mkpath(path);
        ::chmod(p.constData(), mode);
    }
    return path;
}

QString documentsPath() { return homePath() + "/Documents"; }
QString cachesPath() { return homePath() + "/Library/Caches"; }
QString preferencesPath() { return homePath() + "/Library/Preferences"; }
QString keychainPath() { return ensured(homePath() + "/Library/Keychain", 0700); }
QString tmpPath() { return ensured(homePath() + "/tmp", 0700); }

ErrorRef documentsUnreachable(const QString& path)
{
    const QString docs = documentsPath();
    if (path != docs && !path.startsWith(docs + QLatin1Char('/')))
        return nullptr;
    const QByteArray p = QFile::encodeName(docs);
    struct stat st;
    int err = 0;
    if (::stat(p.constData(), &st) != 0)
        err = errno;
    else if (!S_ISDIR(st.st_mode))
        err = ENOTDIR;
    // A folder its user may not open would list as an empty one.
    else if (::access(p.constData(), R_OK | X_OK) != 0)
        err = errno;
    if (err == 0)
        return nullptr;
    const QString target = QFileInfo(docs).symLinkTarget();
    const QString subject = target.isEmpty() ? QStringLiteral("the folder")
                                             : QStringLiteral("it leads to “%1”, which").arg(target);
    const QString cause = err == ENOENT ? (target.isEmpty() ? QStringLiteral("is not there")
                                                            : QStringLiteral("is not there (is its disk connected?)"))
                          : err == ENOTDIR              ? QStringLiteral("is not a folder")
                          : err == EACCES || err == EPERM ? QStringLiteral("may not be opened")
                                                          : QStringLiteral("cannot be read (%1)")
                                                                .arg(QString::fromLocal8Bit(strerror(err)).toLower());
    const QString text = QStringLiteral("Documents cannot be reached: %1 %2.").arg(subject, cause);
    return makeError(QStringLiteral("NSPOSIXErrorDomain"), err, text);
}

void ensureContainer()
{
    ensured(homePath());
    ensured(documentsPath());
    ensured(cachesPath());
    ensured(preferencesPath());
    keychainPath();
    tmpPath();
}

} // namespace fnd
