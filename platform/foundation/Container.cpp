#include "platform/foundation/Container.h"

#include <QDir>
#include <QStandardPaths>
#include <sys/stat.h>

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
