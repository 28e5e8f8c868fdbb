#pragma once
#include "platform/net/HttpClient.h"

#include <QString>

#include <functional>

// Request headers that authorise a download (a cloud file's Authorization), handed from
// the store that made the request to the downloader that fetches it. They live in this
// process's memory only, keyed by the exact URL text, so the URL, the link record and
// the notification that carry the download never hold a token. Main thread only.
namespace net::DownloadCredentials {

void put(const QString& url, const HeaderList& headers);
// The headers kept for `url` (empty when none); they stay for a later resume.
HeaderList lookup(const QString& url);
void forget(const QString& url);

// How to get fresh headers for `url` once its service refused the kept ones (a 401 to
// an expired or revoked token): `done` gets them, or an empty list when there are none.
using Renewal = std::function<void(std::function<void(const HeaderList& fresh)> done)>;
void putRenewal(const QString& url, Renewal renewal);
Renewal renewal(const QString& url);

// True when `to` is served by the same scheme, host and port as `from`: only then may the
// credentials of `from` travel to `to`.
bool sameOrigin(const QUrl& from, const QUrl& to);
// `headers` without Authorization (and Cookie), for a request to another origin.
HeaderList withoutCredentials(const HeaderList& headers);

} // namespace net::DownloadCredentials
