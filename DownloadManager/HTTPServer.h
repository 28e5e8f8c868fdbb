#pragma once
#include "platform/foundation/Error.h"
#include "platform/net/HttpServer.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>

namespace net {
class ServicePublisher;
}
class HTTPServer;

// What every connection of a server is given.
struct HTTPConfig {
    HTTPServer* server = nullptr;
    QString documentRoot;
    QByteArray accessKey;
};

// The Wi-Fi transfer server: listens on a port, makes one connection object per browser
// connection (of the configured kind), announces itself on the local network and tells the
// address to type in. Usable from any thread; configuration changes take effect at the next
// start (port, interface) or publication (types, name).
//
// For the screen that owns it: configure once (setTypes({"_http._tcp."}), setPort(8080),
// setName, setDocumentRoot(fnd::documentsPath()), setConnectionClass(&DAHTTPConnection::create)),
// then start()/stop() from the switch. After start(), serverURL() is the address to show (it
// carries the access key) and startFailure() says when the port was taken and another one
// used, or why nothing started. Uploads report "FILE_UPLOAD" {"filePath", "upload", "length"}
// on a server thread: observers must not wait on the main thread there (the main thread may
// be stopping the server), only queue work to it.
class HTTPServer {
public:
    using ConnectionClass = std::function<std::unique_ptr<net::HttpConnection>(const HTTPConfig&)>;

    HTTPServer();
    ~HTTPServer();   // stops
    HTTPServer(const HTTPServer&) = delete;
    HTTPServer& operator=(const HTTPServer&) = delete;

    QString documentRoot() const;
    void setDocumentRoot(const QString& root);
    void setConnectionClass(ConnectionClass factory);
    QString interface() const;
    void setInterface(const QString& address);   // IPv4 address; empty: every interface
    quint16 port() const;
    void setPort(quint16 port);
    QString domain() const;
    void setDomain(const QString& domain);
    QString name() const;
    void setName(const QString& name);
    QStringList types() const;
    void setTypes(const QStringList& types);
    QMap<QString, QString> TXTRecordDictionary() const;
    void setTXTRecordDictionary(const QMap<QString, QString>& txt);
    // When the configured port is taken, start on one the system picks (and say so in
    // startFailure()). On by default.
    void setFallbackToFreePort(bool on);

    // Starts listening; a new access key is made at each start. False with the error when
    // no port could be opened; the server then stays stopped and publishes nothing.
    bool start(fnd::ErrorRef* error = nullptr);
    void stop(bool keepExistingConnections = false);
    bool isRunning() const;
    quint16 listeningPort() const;
    // Empty after a clean start; otherwise what went wrong with the configured port ("Port
    // 8080 is in use; serving on port 41234 instead", or the error when nothing started).
    QString startFailure() const;

    // The random key of this run; requests without it are refused.
    QByteArray accessKey() const;
    // "http://<host>:<port>/?key=<key>": the address to type in another computer's browser.
    QString serverURL() const;
    // The address of the interface carrying the default route ("hostname:%@" logged), or empty.
    static QString hostName();

    QString publishedName() const;
    void republishBonjour();
    int numberOfHTTPConnections() const;
    // The connections offer no web sockets, so this stays 0.
    int numberOfWebSocketConnections() const { return 0; }
    HTTPConfig config() const;

private:
    void publish();
    mutable std::mutex m_;
    QString documentRoot_;
    ConnectionClass connectionClass_;
    QString interface_;
    quint16 port_ = 0;
    QString domain_ = QStringLiteral("local.");
    QStringList types_;
    QString name_;
    QMap<QString, QString> txt_;
    bool fallback_ = true;
    QString startFailure_;
    QByteArray accessKey_;
    net::HttpServer http_;
    std::unique_ptr<net::ServicePublisher> publisher_;
};
