/*
 * Holds a process-wide map from URL text to header lists behind one mutex; put and lookup each
 * hold the lock for their whole map access.
 */
#include "platform/media/UrlHeaders.h"

#include <map>
#include <mutex>

namespace media::UrlHeaders {

namespace {
// The function-local statics are built on first use, and that construction is thread-safe in
// C++11, so no static-initialization order matters.
std::mutex& lock()
{
    static std::mutex m;
    return m;
}
std::map<QString, List>& table()
{
    static std::map<QString, List> t;
    return t;
}
} // namespace

void put(const QString& url, const List& headers)
{
    std::lock_guard<std::mutex> g(lock());
    if (headers.isEmpty())
        table().erase(url);
    else
        table()[url] = headers;
}

List lookup(const QString& url)
{
    std::lock_guard<std::mutex> g(lock());
    auto it = table().find(url);
    // The result is returned by value, so it stays usable after the lock is released.
    return it == table().end() ? List() : it->second;
}

} // namespace media::UrlHeaders
