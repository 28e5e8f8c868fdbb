#pragma once
#include "platform/foundation/Error.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

struct MHD_Daemon;

namespace net {

struct HttpRequest {
    QByteArray method;
    QByteArray uri;        // as sent: the path with its query, nothing decoded
    QByteArray path;       // the part of uri before '?', still encoded
    QByteArray query;      // the part after '?', still encoded (empty when none)
    QList<QPair<QByteArray, QByteArray>> headers;   // names lower-cased, in arrival order
    qint64 contentLength = -1;                      // -1 when the request announced none

    QByteArray header(const QByteArray& lowerName) const;
    // One query parameter, percent-decoded once ('+' is a blank); `found` tells an empty
    // value from a missing one.
    QByteArray queryValue(const QByteArray& name, bool* found = nullptr) const;
    // One cookie of the Cookie header, as sent.
    QByteArray cookie(const QByteArray& name) const;
};

struct HttpResponse {
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    // The body is one of: bytes, bytes that live for the whole run (never copied), or a
    // range of an open file (sent with sendfile; the response owns and closes the fd).
    QByteArray body;
    const QByteArray* persistentBody = nullptr;
    int fd = -1;
    quint64 offset = 0;
    quint64 length = 0;

    HttpResponse() = default;
    HttpResponse(HttpResponse&& o) noexcept;
    HttpResponse& operator=(HttpResponse&& o) noexcept;
    HttpResponse(const HttpResponse&) = delete;
    HttpResponse& operator=(const HttpResponse&) = delete;
    ~HttpResponse();

    void addHeader(const QByteArray& name, const QByteArray& value) { headers.append({name, value}); }
    static HttpResponse text(int status, const QByteArray& body, const QByteArray& type = "text/plain; charset=utf-8");
    // The whole file or the one byte range the request's Range header asks for (206 with
    // Content-Range; 416 for a range that cannot be satisfied; several ranges or a
    // malformed header get the whole file). Takes ownership of fd.
    static HttpResponse file(const HttpRequest& request, int fd, quint64 size, const QByteArray& type);
};

// One request in flight: the body arrives in chunks, then the response is asked for.
class HttpExchange {
public:
    virtual ~HttpExchange() = default;
    // Before any body is read: fill `out` and return true to answer at once (a refused
    // upload is never read).
    virtual bool refuse(HttpResponse* out) { (void)out; return false; }
    // A chunk of the request body, as it arrives; false stops reading it (the rest is
    // discarded and finish() answers).
    virtual bool body(const char* data, size_t len) { (void)data; (void)len; return true; }
    virtual HttpResponse finish() = 0;
    // The client went away before the response was sent in full.
    virtual void aborted() {}
};

// One TCP connection's handler, made when the connection is accepted and destroyed when
// it closes. Every call for one connection comes from the same thread, one at a time.
class HttpConnection {
public:
    virtual ~HttpConnection() = default;
    virtual std::unique_ptr<HttpExchange> begin(const HttpRequest& request) = 0;
};

// An HTTP/1.1 server over libmicrohttpd: a few polling threads (epoll), request bodies
// streamed to the handler, files sent with sendfile, a bound on connections (in all, and
// from one client address), on idle time, on the time a request's head may take to
// arrive and on its size. A file that gets shorter while it is sent ends its connection.
class HttpServer {
public:
    struct Options {
        QString bindAddress;          // IPv4 address to listen on; empty: every interface
        quint16 port = 0;             // 0: the system picks one
        int threads = 4;
        // Lowered at start to what the process's descriptor limit leaves room for.
        unsigned connectionLimit = 2000;
        unsigned perAddressLimit = 64;
        unsigned idleTimeoutSec = 60;
        // From the connection's start (or the end of its previous request) until the whole
        // request head is in, however slowly it trickles.
        unsigned headerTimeoutMs = 15000;
        size_t maxHeaderBytes = 16 * 1024;
        size_t connectionMemory = 128 * 1024;
    };
    using ConnectionFactory = std::function<std::unique_ptr<HttpConnection>()>;

    HttpServer() = default;
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Opens the socket and starts serving. A taken port fails with EADDRINUSE (domain
    // "NSPOSIXErrorDomain") and leaves the server stopped.
    fnd::ErrorRef start(const Options& options, ConnectionFactory factory);
    // Stops accepting. Without keepConnections every open connection is closed too;
    // with it, they are served to their end (and closed at the next start or stop).
    void stop(bool keepConnections = false);
    bool isRunning() const;
    quint16 listeningPort() const;
    int connectionCount() const { return connections_.load(); }
    // The connection limit in effect since the last start.
    unsigned connectionLimit() const;

    struct State;   // shared with the daemon's callbacks

private:
    void watch();
    void wakeWatchdog() const;
    mutable std::mutex m_;
    MHD_Daemon* daemon_ = nullptr;
    std::thread watchdog_;
    int wakeFd_ = -1;   // an eventfd the watchdog polls beside the files' changes
    std::atomic_bool watchStop_{false};
    std::vector<MHD_Daemon*> draining_;
    std::shared_ptr<State> state_;
    quint16 port_ = 0;
    std::atomic_int connections_{0};
};

// Raises the process's soft limit on open descriptors to its hard limit (many connections,
// each possibly with a file open); returns the soft limit now in effect.
long raiseOpenFileLimit();

// Percent-decodes once. Returns false for a malformed escape ("%" without two hex digits).
bool percentDecode(const QByteArray& in, QByteArray* out, bool plusIsBlank = false);
// Percent-encodes every byte outside A-Z a-z 0-9 - . _ ~ (and '/' when keepSlash).
QByteArray percentEncode(const QByteArray& in, bool keepSlash = false);

} // namespace net
