/*
 * Keeps one running process per user and home path by means of a named local socket. The first
 * process listens on the socket; each later one connects, sends its argument list and learns from
 * claim() that it should end. messageReceived carries each later start's arguments to the first
 * process. A message is a QByteArray that wraps a serialized QStringList; the receiver reads it
 * only after the sender disconnects.
 */
#include "platform/system/SingleInstance.h"

#include "platform/foundation/Container.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QStringList>
#include <QLocalSocket>

namespace sys {

SingleInstance::SingleInstance(QObject* parent) : QObject(parent)
{
    // The name is the user plus the first 16 hex characters of the home path's SHA-1, so different
    // homes get different sockets.
    QByteArray h = QCryptographicHash::hash(fnd::homePath().toUtf8(), QCryptographicHash::Sha1).toHex().left(16);
    name_ = QStringLiteral("reelbox-%1-%2").arg(QString::fromLatin1(qgetenv("USER")), QString::fromLatin1(h));
}

bool SingleInstance::claim(const QStringList& messageForRunning)
{
    QLocalSocket probe;
    probe.connectToServer(name_);
    // Someone accepted the connection within half a second, so this process is a later start and
    // only hands off its message.
    if (probe.waitForConnected(500)) {
        QByteArray payload;
        {
            QDataStream ps(&payload, QIODevice::WriteOnly);
            ps << messageForRunning;
        }
        QDataStream out(&probe);
        out << payload;
        probe.waitForBytesWritten(2000);
        probe.disconnectFromServer();
        return false;
    }
    // Nobody answered: a stale socket from a crashed run may remain.
    QLocalServer::removeServer(name_);
    // Only processes of the same user may connect.
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_.listen(name_))
        return true;   // run anyway; only the hand-off is lost
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* s = server_.nextPendingConnection()) {
            auto* buf = new QByteArray;
            connect(s, &QLocalSocket::readyRead, s, [s, buf] { buf->append(s->readAll()); });
            // Parsing waits for disconnect, when the whole message has arrived; the outer byte
            // array is read first and then the list inside it, mirroring the two-stage write
            // above.
            connect(s, &QLocalSocket::disconnected, this, [this, s, buf] {
                buf->append(s->readAll());
                QDataStream in(buf, QIODevice::ReadOnly);
                QByteArray payload;
                in >> payload;
                QStringList args;
                QDataStream ps(payload);
                ps >> args;
                delete buf;
                s->deleteLater();
                emit messageReceived(args);
            });
        }
    });
    return true;
}

} // namespace sys
