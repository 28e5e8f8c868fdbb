#pragma once
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <mutex>
#include <vector>

namespace fnd {

struct Notification {
    QString name;
    QVariant object;
    QVariantMap userInfo;
};

// Posting is synchronous: every observer of the name runs on the posting thread before
// post() returns. Observers are registered with an owner and removed with it.
class NotificationCenter {
public:
    using Callback = std::function<void(const Notification&)>;
    static NotificationCenter& defaultCenter();

    void addObserver(const void* owner, const QString& name, Callback cb);
    void removeObserver(const void* owner);
    void removeObserver(const void* owner, const QString& name);
    void post(const QString& name, const QVariant& object = {}, const QVariantMap& userInfo = {});
    int observerCount(const QString& name) const;

private:
    struct Entry {
        const void* owner;
        QString name;
        std::shared_ptr<Callback> cb;
    };
    mutable std::recursive_mutex m_;
    std::vector<Entry> entries_;
};

} // namespace fnd
