#pragma once
#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>

namespace net {

// Announces services on the local network through the Avahi daemon. Without a daemon
// (or without a system bus) nothing is published: that is logged once per process and
// everything else goes on as before.
class ServicePublisher {
public:
    ServicePublisher();
    ~ServicePublisher();
    ServicePublisher(const ServicePublisher&) = delete;
    ServicePublisher& operator=(const ServicePublisher&) = delete;

    // One service per type ("_http._tcp." or "_http._tcp"), in order, under `name` (empty:
    // the host's name) in `domain` ("local." or empty: the default). Replaces what was
    // published before. Returns false when no daemon answers.
    bool publish(const QString& name, const QStringList& types, const QString& domain, quint16 port,
                 const QMap<QString, QString>& txt);
    void setTxt(const QMap<QString, QString>& txt);
    void unpublish();
    // The name the daemon accepted for the last service (a collision renames it); empty
    // while nothing is published.
    QString publishedName() const;
    bool isPublished() const;

    struct Impl;

private:
    std::unique_ptr<Impl> d_;
};

} // namespace net
