/*
 * Keeps one lazily opened INI QSettings handle on the preferences file and answers every read,
 * write and flush through it under one recursive mutex. settings() compares the current filePath()
 * with the path it last opened; when they differ it flushes the old handle and opens the new file.
 * The typed getters all go through objectForKey and return the QVariant conversion of whatever is
 * stored. synchronize() flushes to disk and reports QSettings' status.
 */
#include "platform/foundation/UserDefaults.h"

#include "platform/foundation/Container.h"

#include <QDir>
#include <QSettings>

namespace fnd {

UserDefaults& UserDefaults::standard()
{
    // A function-local static is constructed once, even when several threads call standard()
    // first, and every caller shares that one instance.
    static UserDefaults d;
    return d;
}

QString UserDefaults::filePath() const { return preferencesPath() + "/reelbox.ini"; }

QSettings& UserDefaults::settings() const
{
    QString p = filePath();
    // A changed path means a different file, so the old handle is synced before it is dropped;
    // otherwise writes not yet flushed would be lost.
    if (!s_ || p != path_) {
        if (s_)
            s_->sync();
        // Creates the preferences folder first so the new handle has a folder to write its file
        // into.
        QDir().mkpath(preferencesPath());
        s_ = std::make_unique<QSettings>(p, QSettings::IniFormat);
        path_ = p;
    }
    return *s_;
}

QVariant UserDefaults::objectForKey(const QString& key) const
{
    std::lock_guard lk(m_);
    return settings().value(key);
}

void UserDefaults::setObject(const QString& key, const QVariant& value)
{
    std::lock_guard lk(m_);
    // An invalid QVariant (default-constructed) deletes the key instead of storing an empty entry.
    if (!value.isValid())
        settings().remove(key);
    else
        settings().setValue(key, value);
}

void UserDefaults::removeObjectForKey(const QString& key)
{
    std::lock_guard lk(m_);
    settings().remove(key);
}

bool UserDefaults::contains(const QString& key) const
{
    std::lock_guard lk(m_);
    return settings().contains(key);
}

// A missing key converts to an empty string, 0, 0.0, false, an invalid date or an empty list or
// map.
QString UserDefaults::stringForKey(const QString& key) const { return objectForKey(key).toString(); }
qint64 UserDefaults::integerForKey(const QString& key) const { return objectForKey(key).toLongLong(); }
double UserDefaults::doubleForKey(const QString& key) const { return objectForKey(key).toDouble(); }
bool UserDefaults::boolForKey(const QString& key) const { return objectForKey(key).toBool(); }
QDateTime UserDefaults::dateForKey(const QString& key) const { return objectForKey(key).toDateTime(); }
QVariantList UserDefaults::arrayForKey(const QString& key) const { return objectForKey(key).toList(); }
QVariantMap UserDefaults::dictionaryForKey(const QString& key) const { return objectForKey(key).toMap(); }

bool UserDefaults::synchronize()
{
    std::lock_guard lk(m_);
    settings().sync();
    // Status is read after the sync, so it covers errors from that flush.
    return settings().status() == QSettings::NoError;
}

} // namespace fnd
