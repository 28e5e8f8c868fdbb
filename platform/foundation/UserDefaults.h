#pragma once
#include <QDateTime>
#include <QString>
#include <QVariant>

#include <memory>
#include <mutex>

class QSettings;

namespace fnd {

// The user-defaults store: an INI file in Library/Preferences holding strings, numbers,
// booleans, dates, data and nested lists and maps. Writes reach the disk at synchronize().
class UserDefaults {
public:
    static UserDefaults& standard();

    QVariant objectForKey(const QString& key) const;
    void setObject(const QString& key, const QVariant& value);   // a null QVariant removes
    void removeObjectForKey(const QString& key);
    bool contains(const QString& key) const;

    QString stringForKey(const QString& key) const;
    qint64 integerForKey(const QString& key) const;
    double doubleForKey(const QString& key) const;
    bool boolForKey(const QString& key) const;
    QDateTime dateForKey(const QString& key) const;
    QVariantList arrayForKey(const QString& key) const;
    QVariantMap dictionaryForKey(const QString& key) const;

    bool synchronize();
    QString filePath() const;

private:
    UserDefaults() = default;
    QSettings& settings() const;   // reopened when the container moves
    mutable std::recursive_mutex m_;
    mutable std::unique_ptr<QSettings> s_;
    mutable QString path_;
};

} // namespace fnd
