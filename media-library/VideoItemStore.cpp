/*
 * Implements the body of the history and bookmark stores: an array matched by "videoId", loaded
 * from and written to the user defaults under one key. add() writes at once, while remove()
 * changes memory only, so callers save() afterwards.
 */
#include "media-library/VideoItemStore.h"

#include "platform/foundation/UserDefaults.h"

bool VideoItemStore::existed(const QVariantMap& item) const
{
    const QString id = videoIdOf(item);
    for (const QVariant& v : list_)
        if (videoIdOf(v) == id)
            return true;
    return false;
}

bool VideoItemStore::existedTitle(const QString& text) const
{
    for (const QVariant& v : list_)
        if (text.startsWith(videoIdOf(v)))
            return true;
    return false;
}

void VideoItemStore::add(const QVariantMap& item)
{
    // A duplicate id is ignored and nothing is written.
    if (existed(item))
        return;
    // With limit 10 and ten items, the first is dropped, leaving ten after the append; limit 0
    // never trims.
    while (limit_ > 0 && list_.size() >= limit_)
        list_.removeFirst();
    list_.append(item);
    save();
}

void VideoItemStore::remove(const QVariantMap& item)
{
    const QString id = videoIdOf(item);
    // Only the first matching entry is removed.
    for (int i = 0; i < list_.size(); ++i) {
        if (videoIdOf(list_[i]) == id) {
            list_.removeAt(i);
            return;
        }
    }
}

void VideoItemStore::load()
{
    auto& d = fnd::UserDefaults::standard();
    // Without the key, the in-memory array is left as it was.
    if (d.contains(key_))
        list_ = d.arrayForKey(key_);
}

void VideoItemStore::save()
{
    auto& d = fnd::UserDefaults::standard();
    d.setObject(key_, list_);
    d.synchronize();
}
