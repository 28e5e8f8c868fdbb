#pragma once
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <memory>

// The fault-injecting range server of range_server.py, on 127.0.0.1, for one test.
class RangeServer {
public:
    RangeServer();
    ~RangeServer();
    bool ok() const { return port_ > 0; }
    QString url(const QString& pathAndQuery) const;
    // Writes a file of n random bytes into the served folder; returns its sha256 (hex).
    QString addRandomFile(const QString& name, qint64 n);
    QString root() const { return root_; }
    // The requests seen so far (path, method, range, ifrange).
    QList<QJsonObject> requests() const;
    // How many answers are over, and the body bytes they sent (a client that went away
    // early counts what the socket took before the server saw it go).
    int answered() const;
    qint64 bytesSent() const;

private:
    std::unique_ptr<QProcess> proc_;
    QString root_, log_;
    int port_ = 0;
};

// sha256 of a file by the system's sha256sum (shares no code with ours).
QString sha256sum(const QString& path);
