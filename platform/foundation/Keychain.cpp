/*
 * Keeps each secret as one file under keychainPath(), named by a hash of its service and account:
 * setData writes it through writeFileReplacing with mode 0600, data reads it back and remove
 * deletes it. hashSecret and verifySecret are a pair: verifySecret parses the four-part text that
 * hashSecret builds.
 */
#include "platform/foundation/Keychain.h"

#include "platform/foundation/Container.h"
#include "platform/foundation/FileOps.h"

#include <QCryptographicHash>
#include <QFile>
#include <QPasswordDigestor>
#include <QRandomGenerator>
#include <QStringList>

namespace fnd {

QString Keychain::itemPath(const QString& service, const QString& account)
{
    // The NUL between the two keeps pairs such as ("ab", "c") and ("a", "bc") from hashing the
    // same input.
    QByteArray id = QCryptographicHash::hash((service + QChar(0) + account).toUtf8(), QCryptographicHash::Sha256);
    // The hex form of a SHA-256 digest is always 64 characters, so the file name has the same
    // length whatever the service and account are.
    return keychainPath() + "/" + QString::fromLatin1(id.toHex()) + ".item";
}

bool Keychain::setData(const QString& service, const QString& account, const QByteArray& data)
{
    // writeFileReplacing gives a false value on success, so the result is negated.
    return !files::writeFileReplacing(itemPath(service, account), data, 0600);
}

std::optional<QByteArray> Keychain::data(const QString& service, const QString& account)
{
    QFile f(itemPath(service, account));
    // A missing or unreadable item gives nullopt, while an item stored empty gives an empty array.
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    return f.readAll();
}

bool Keychain::remove(const QString& service, const QString& account)
{
    return QFile::remove(itemPath(service, account));
}

QString Keychain::hashSecret(const QString& secret, int iterations)
{
    QByteArray salt(16, 0);
    // Fills the 16 bytes as four 32-bit words.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(salt.data()), salt.size() / 4);
    QByteArray key = QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, secret.toUtf8(), salt,
                                                         iterations, 32);
    // With the default 120000 iterations this gives "pbkdf2-sha256$120000$" followed by 24 base64
    // characters of salt, a "$", and 44 base64 characters of key.
    return QStringLiteral("pbkdf2-sha256$%1$%2$%3")
        .arg(iterations)
        .arg(QString::fromLatin1(salt.toBase64()), QString::fromLatin1(key.toBase64()));
}

bool Keychain::verifySecret(const QString& secret, const QString& stored)
{
    // The base64 alphabet has no '$', so a text from hashSecret always splits into exactly four
    // parts.
    const QStringList parts = stored.split('$');
    if (parts.size() != 4 || parts[0] != "pbkdf2-sha256")
        return false;
    bool ok = false;
    int iterations = parts[1].toInt(&ok);
    if (!ok || iterations <= 0)
        return false;
    QByteArray salt = QByteArray::fromBase64(parts[2].toLatin1());
    QByteArray want = QByteArray::fromBase64(parts[3].toLatin1());
    // The stored key's length sets the derived length, so the two can only differ in size when the
    // stored text is malformed.
    QByteArray got = QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, secret.toUtf8(), salt,
                                                         iterations, want.size());
    // constant-time compare
    if (got.size() != want.size() || want.isEmpty())
        return false;
    // The loop ORs the XOR of every byte pair, so diff stays zero only if all bytes match.
    unsigned char diff = 0;
    for (int i = 0; i < got.size(); ++i)
        diff |= static_cast<unsigned char>(got[i] ^ want[i]);
    return diff == 0;
}

} // namespace fnd
