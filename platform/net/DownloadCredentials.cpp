/*
 * Keeps two process-wide maps, each a function-local static built on first use and both keyed by
 * the exact URL text: one maps URLs to request headers and the other to renewal callbacks.
 * forget() clears a URL from both maps.
 */
#include "platform/net/DownloadCredentials.h"

#include <map>

namespace net::DownloadCredentials {

static std::map<QString, HeaderList>& table()
{
    static std::map<QString, HeaderList> t;
    return t;
}

void put(const QString& url, const HeaderList& headers)
{
    // An empty list erases the entry, so lookup() then returns an empty list, the same as for a
    // URL never stored.
    if (headers.isEmpty())
        table().erase(url);
    else
        table()[url] = headers;
}

HeaderList lookup(const QString& url)
{
    auto it = table().find(url);
    return it == table().end() ? HeaderList() : it->second;
}

static std::map<QString, Renewal>& renewals()
{
    static std::map<QString, Renewal> t;
    return t;
}

void putRenewal(const QString& url, Renewal r)
{
    // An empty function erases the entry instead of being stored, so renewal() gives an empty
    // Renewal for that URL.
    if (r)
        renewals()[url] = std::move(r);
    else
        renewals().erase(url);
}

Renewal renewal(const QString& url)
{
    auto it = renewals().find(url);
    return it == renewals().end() ? Renewal() : it->second;
}

void forget(const QString& url)
{
    table().erase(url);
    renewals().erase(url);
}

bool sameOrigin(const QUrl& from, const QUrl& to)
{
    const QString s = from.scheme().toLower();
    const int defaultPort = s == QLatin1String("https") ? 443 : 80;
    return s == to.scheme().toLower() && from.host().compare(to.host(), Qt::CaseInsensitive) == 0 &&
           from.port(defaultPort) == to.port(defaultPort);
}

HeaderList withoutCredentials(const HeaderList& headers)
{
    HeaderList out;
    // Names compare without case. Every other header, duplicates included, is kept in its order.
    for (const auto& h : headers)
        if (h.first.compare("Authorization", Qt::CaseInsensitive) != 0 &&
            h.first.compare("Cookie", Qt::CaseInsensitive) != 0)
            out.append(h);
    return out;
}

} // namespace net::DownloadCredentials
