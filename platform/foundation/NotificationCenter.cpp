/*
 * Holds observers as owner, name and callback entries in a vector guarded by a recursive mutex.
 * Each callback is held through a shared_ptr, and that pointer is what identifies the
 * registration. post copies the matching entries, then checks each one again just before calling
 * it. The lock is not held during the call itself.
 */
#include "platform/foundation/NotificationCenter.h"

#include <algorithm>

namespace fnd {

NotificationCenter& NotificationCenter::defaultCenter()
{
    // Built on its first call and shared after that.
    static NotificationCenter c;
    return c;
}

void NotificationCenter::addObserver(const void* owner, const QString& name, Callback cb)
{
    std::lock_guard lk(m_);
    // Each call adds a new entry, so the same owner and name added twice run twice per post.
    entries_.push_back({owner, name, std::make_shared<Callback>(std::move(cb))});
}

void NotificationCenter::removeObserver(const void* owner)
{
    std::lock_guard lk(m_);
    // Drops every entry of the owner, whatever its name.
    std::erase_if(entries_, [&](const Entry& e) { return e.owner == owner; });
}

void NotificationCenter::removeObserver(const void* owner, const QString& name)
{
    std::lock_guard lk(m_);
    std::erase_if(entries_, [&](const Entry& e) { return e.owner == owner && e.name == name; });
}

void NotificationCenter::post(const QString& name, const QVariant& object, const QVariantMap& userInfo)
{
    // Snapshot first, so that an observer may add or remove observers while it runs.
    std::vector<std::pair<const void*, std::shared_ptr<Callback>>> targets;
    {
        std::lock_guard lk(m_);
        for (const Entry& e : entries_)
            if (e.name == name)
                targets.emplace_back(e.owner, e.cb);
    }
    const Notification n{name, object, userInfo};
    for (auto& [owner, cb] : targets) {
        // An observer removed by an earlier callback in the same post is skipped. One added during
        // the post is not in the snapshot, so it does not run.
        bool still;
        {
            std::lock_guard lk(m_);
            still = std::any_of(entries_.begin(), entries_.end(),
                                [&](const Entry& e) { return e.cb == cb; });
        }
        if (still)
            (*cb)(n);
    }
}

int NotificationCenter::observerCount(const QString& name) const
{
    std::lock_guard lk(m_);
    // Counts entries, not owners.
    return int(std::count_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.name == name; }));
}

} // namespace fnd
