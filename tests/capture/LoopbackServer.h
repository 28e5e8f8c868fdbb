/*
 * Serves canned HTTP answers to test code on the loopback address. Each connection's bytes gather
 * until the header block ends, and the request path, with its query removed, is logged in
 * requested. The socket is then answered at once, parked until release() of its path, or, for
 * "/hang", left open with no reply. An answer is a 200 with the registered page's type, extra
 * headers and length, or else a 404, after which the server closes the connection.
 */
#pragma once
#include <QHash>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

// A small HTTP server on 127.0.0.1 for engine tests: fixed pages by path (with headers of
// their own, each ending in CRLF); "/hang" never answers; a held path answers once released. Names under ".localhost" reach it too (the engine resolves them to loopback).
class LoopbackServer : public QObject {
public:
    LoopbackServer()
    {
        // Port 0 lets the system pick a free port; port() reads it back.
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = server_.nextPendingConnection()) {
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] { answer(s); });
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    quint16 port() const { return server_.serverPort(); }
    QString url(const QString& path, const QString& host = QStringLiteral("127.0.0.1")) const
    {
        return QStringLiteral("http://%1:%2%3").arg(host).arg(port()).arg(path);
    }
    void page(const QString& path, const QByteArray& body, const QByteArray& type = "text/html; charset=utf-8",
              const QByteArray& headers = {})
    {
        pages_[path] = {body, type, headers};
    }
    void hold(const QString& path) { held_[path]; }
    void release(const QString& path)
    {
        // take() removes the path, so later requests for it are answered at once; sockets closed
        // meanwhile are null and skipped.
        const QList<QPointer<QTcpSocket>> waiting = held_.take(path);
        for (const QPointer<QTcpSocket>& s : waiting)
            if (s)
                respond(s, path);
    }
    QStringList requested;

private:
    void answer(QTcpSocket* s)
    {
        QByteArray& buf = pending_[s];
        buf += s->readAll();
        if (!buf.contains("\r\n\r\n"))
            return;
        // From a request line such as "GET /a?x=1 HTTP/1.1", element 1 is "/a?x=1" and the path
        // becomes "/a"; a line with no space gives an empty path.
        const QList<QByteArray> first = buf.left(buf.indexOf("\r\n")).split(' ');
        pending_.remove(s);
        const QString path = QString::fromLatin1(first.value(1)).section('?', 0, 0);
        requested << path;
        if (path == "/hang")
            return;
        if (auto h = held_.find(path); h != held_.end()) {
            h->append(s);
            return;
        }
        respond(s, path);
    }
    void respond(QTcpSocket* s, const QString& path)
    {
        const auto it = pages_.constFind(path);
        QByteArray resp;
        if (it == pages_.constEnd())
            resp = "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\nConnection: close\r\n\r\nnot found";
        else
            resp = "HTTP/1.1 200 OK\r\nContent-Type: " + it->type + "\r\n" + it->headers + "Content-Length: "
                   + QByteArray::number(it->body.size()) + "\r\nConnection: close\r\n\r\n" + it->body;
        s->write(resp);
        s->disconnectFromHost();
    }
    QTcpServer server_;
    struct Page {
        QByteArray body, type, headers;
    };
    QHash<QString, Page> pages_;
    QHash<QTcpSocket*, QByteArray> pending_;
    QHash<QString, QList<QPointer<QTcpSocket>>> held_;
};
