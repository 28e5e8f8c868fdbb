#pragma once
#include <QByteArray>
#include <QString>
#include <optional>

// Secrets of the program (tokens, the passcode's hash) in Library/Keychain: one file per
// item, mode 0600, in a folder of mode 0700. Contents are never logged.
namespace fnd {

class Keychain {
public:
    static bool setData(const QString& service, const QString& account, const QByteArray& data);
    static std::optional<QByteArray> data(const QString& service, const QString& account);
    static bool remove(const QString& service, const QString& account);
    static QString itemPath(const QString& service, const QString& account);

    // A salted PBKDF2-SHA256 hash of a secret as one text ("pbkdf2-sha256$iter$salt$hash");
    // the secret itself is never kept.
    static QString hashSecret(const QString& secret, int iterations = 120000);
    static bool verifySecret(const QString& secret, const QString& stored);
};

} // namespace fnd
