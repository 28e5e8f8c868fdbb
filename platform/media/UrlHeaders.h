#pragma once
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

// Request headers for http(s) media (a cloud file's Authorization), kept in this process's
// memory by the exact URL text, so that no token has to travel in the URL. Every opening
// of that URL sends them, and follows no redirect while it does: a redirect could take them
// to another host. Any thread.
namespace media::UrlHeaders {

using List = QList<QPair<QByteArray, QByteArray>>;
// An empty list forgets the URL's headers.
void put(const QString& url, const List& headers);
List lookup(const QString& url);

} // namespace media::UrlHeaders
