/*
 * Runs the Wi-Fi transfer server on top of a generic HTTP listener and a service publisher.
 * Configuration setters and getters share one mutex; start() snapshots that configuration into a
 * connection factory, makes a fresh access key and opens the port, retrying on a system-chosen
 * port when the configured one is taken. After a successful start it announces the service, and
 * stop() withdraws the announcement before closing the listener. serverURL() combines the host,
 * the listening port and the current key into the address shown to the user.
 */
#include "DownloadManager/HTTPServer.h"

#include "platform/foundation/Log.h"
#include "platform/net/HostAddress.h"
#include "platform/net/ServicePublisher.h"

#include <QRandomGenerator>

#include <cerrno>

namespace {

// Answers every request with "not found": the kind of connection until one is configured.
class PlainConnection : public net::HttpConnection {
public:
    std::unique_ptr<net::HttpExchange> begin(const net::HttpRequest&) override { return nullptr; }
};

QByteArray makeKey()
{
    // Picks from 32 characters: sizeof counts the terminating NUL, so it is subtracted and the NUL
    // is never chosen.
    static const char alphabet[] = "abcdefghijkmnpqrstuvwxyz23456789";
    QByteArray key;
    for (int i = 0; i < 12; ++i)
        key.append(alphabet[QRandomGenerator::system()->bounded(int(sizeof alphabet - 1))]);
    return key;
}

} // namespace

HTTPServer::HTTPServer() : publisher_(std::make_unique<net::ServicePublisher>()) {}

HTTPServer::~HTTPServer()
{
    // Passing false drops open connections as well, so none outlives the server object.
    stop(false);
}

QString HTTPServer::documentRoot() const { std::lock_guard l(m_); return documentRoot_; }
void HTTPServer::setDocumentRoot(const QString& root) { std::lock_guard l(m_); documentRoot_ = root; }
void HTTPServer::setConnectionClass(ConnectionClass factory) { std::lock_guard l(m_); connectionClass_ = std::move(factory); }
QString HTTPServer::interface() const { std::lock_guard l(m_); return interface_; }
void HTTPServer::setInterface(const QString& address) { std::lock_guard l(m_); interface_ = address; }
quint16 HTTPServer::port() const { std::lock_guard l(m_); return port_; }
void HTTPServer::setPort(quint16 port) { std::lock_guard l(m_); port_ = port; }
QString HTTPServer::domain() const { std::lock_guard l(m_); return domain_; }
void HTTPServer::setDomain(const QString& domain) { std::lock_guard l(m_); domain_ = domain; }
QString HTTPServer::name() const { std::lock_guard l(m_); return name_; }
void HTTPServer::setName(const QString& name) { std::lock_guard l(m_); name_ = name; }
QStringList HTTPServer::types() const { std::lock_guard l(m_); return types_; }
void HTTPServer::setTypes(const QStringList& types) { std::lock_guard l(m_); types_ = types; }
QMap<QString, QString> HTTPServer::TXTRecordDictionary() const { std::lock_guard l(m_); return txt_; }
void HTTPServer::setFallbackToFreePort(bool on) { std::lock_guard l(m_); fallback_ = on; }
QString HTTPServer::startFailure() const { std::lock_guard l(m_); return startFailure_; }
QByteArray HTTPServer::accessKey() const { std::lock_guard l(m_); return accessKey_; }

void HTTPServer::setTXTRecordDictionary(const QMap<QString, QString>& txt)
{
    std::lock_guard l(m_);
    txt_ = txt;
    // Only a running server has a live announcement to update; otherwise publish() will send the
    // stored record at the next start.
    if (http_.isRunning())
        publisher_->setTxt(txt);
}

HTTPConfig HTTPServer::config() const
{
    std::lock_guard l(m_);
    // config() is const but HTTPConfig holds a non-const server pointer, hence the cast.
    return HTTPConfig{const_cast<HTTPServer*>(this), documentRoot_, accessKey_};
}

bool HTTPServer::start(fnd::ErrorRef* error)
{
    std::unique_lock l(m_);
    // A second start while running keeps the current port and access key.
    if (http_.isRunning())
        return true;
    accessKey_ = makeKey();
    startFailure_.clear();
    // The factory captures copies, so later changes to the document root or connection class only
    // affect the next start.
    const HTTPConfig cfg{this, documentRoot_, accessKey_};
    ConnectionClass cls = connectionClass_;
    auto factory = [cfg, cls]() -> std::unique_ptr<net::HttpConnection> {
        if (cls)
            return cls(cfg);
        return std::make_unique<PlainConnection>();
    };
    net::HttpServer::Options o;
    o.bindAddress = interface_;
    o.port = port_;
    fnd::ErrorRef err = http_.start(o, factory);
    // Fallback needs a fixed port: with port 0 the system already chose, and a retry would not
    // help.
    if (err && err->code == EADDRINUSE && fallback_ && port_ != 0) {
        const quint16 wanted = port_;
        o.port = 0;
        fnd::ErrorRef second = http_.start(o, factory);
        if (!second) {
            startFailure_ = QStringLiteral("Port %1 is in use; serving on port %2 instead")
                                .arg(wanted)
                                .arg(http_.listeningPort());
            fnd::log(QStringLiteral("HTTPServer: %1").arg(startFailure_));
            // Clearing err makes the fallback count as success, while startFailure_ still tells
            // the user which port was taken.
            err = nullptr;
        }
    }
    if (err) {
        startFailure_ = err->description;
        fnd::log(QStringLiteral("HTTPServer: Failed to start HTTP Server: %1").arg(err->description));
        if (error)
            *error = err;
        return false;
    }
    fnd::log(QStringLiteral("HTTPServer: Started HTTP server on port %1").arg(http_.listeningPort()));
    // publish() takes m_ itself, and std::mutex is not recursive, so the lock must be released
    // first.
    l.unlock();
    publish();
    return true;
}

void HTTPServer::publish()
{
    QString name, domain;
    QStringList types;
    QMap<QString, QString> txt;
    {
        // Copies are taken under the lock so the publisher call, which may be slow, runs without
        // blocking the setters.
        std::lock_guard l(m_);
        name = name_;
        domain = domain_;
        types = types_;
        txt = txt_;
    }
    // Nothing is announced without service types, or once the listener has stopped.
    if (types.isEmpty() || !http_.isRunning())
        return;
    publisher_->publish(name, types, domain, http_.listeningPort(), txt);
}

void HTTPServer::republishBonjour()
{
    // Withdrawing first lets a changed name, types or TXT record replace the old announcement.
    publisher_->unpublish();
    publish();
}

void HTTPServer::stop(bool keepExistingConnections)
{
    // Unpublishing before stopping keeps the service from being advertised while nothing listens.
    publisher_->unpublish();
    http_.stop(keepExistingConnections);
}

bool HTTPServer::isRunning() const { return http_.isRunning(); }
quint16 HTTPServer::listeningPort() const { return http_.listeningPort(); }
int HTTPServer::numberOfHTTPConnections() const { return http_.connectionCount(); }
QString HTTPServer::publishedName() const { return publisher_->publishedName(); }

QString HTTPServer::hostName()
{
    const QString a = net::defaultRouteAddress();
    if (!a.isEmpty())
        fnd::log(QStringLiteral("hostname:%1").arg(a));
    return a;
}

QString HTTPServer::serverURL() const
{
    QString host = interface();
    // A wildcard or empty bind address is not reachable from another computer, so the
    // default-route address is used; with none, e.g. no network, the URL falls back to 127.0.0.1.
    if (host.isEmpty() || host == "0.0.0.0")
        host = hostName();
    if (host.isEmpty())
        host = QStringLiteral("127.0.0.1");
    return QStringLiteral("http://%1:%2/?key=%3").arg(host).arg(listeningPort()).arg(QString::fromLatin1(accessKey()));
}
