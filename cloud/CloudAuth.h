#pragma once
#include "platform/foundation/Error.h"

#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>

namespace cloud {

enum class Service { Dropbox, GoogleDrive, OneDrive };

// Where one service lives and who we are to it. Every value is a setting (keys
// "cloud.<dropbox|gdrive|onedrive>.<field>" in the user defaults); none is built in, so a
// service without its settings simply cannot be signed in to.
struct ServiceEndpoints {
    QString clientId;
    QString clientSecret;   // empty for a public client (PKCE alone)
    QUrl authorizeUrl;
    QUrl tokenUrl;
    QUrl revokeUrl;         // empty where the service offers none
    QUrl apiUrl;            // metadata calls
    QUrl contentUrl;        // downloads (may equal apiUrl)
    QUrl uploadUrl;         // uploads (may equal apiUrl)
    QStringList scopes;

    bool isConfigured() const { return missingFields().isEmpty(); }
    // The fields a sign-in needs and does not have ("clientId", "authorizeUrl", "tokenUrl").
    QStringList missingFields() const;
    static QString settingsPrefix(Service service);
    static ServiceEndpoints fromSettings(Service service);
    void saveToSettings(Service service) const;
};

// The sign-in of one service as its stores see it. Main thread only; every completion runs
// on the main thread, later (never inside the call). Tokens go only into Authorization
// headers: never into a URL, a record, a notification or the console.
class Authorizer {
public:
    using TokenBlock = std::function<void(const QString& accessToken, const fnd::ErrorRef& error)>;
    virtual ~Authorizer() = default;

    virtual Service service() const = 0;
    virtual const ServiceEndpoints& endpoints() const = 0;
    // Holds an access or a refresh token.
    virtual bool canAuthorize() const = 0;
    // A token good for the next request: the stored one, or a refreshed one when it has
    // expired. Fails when signed out or when the refresh is refused.
    virtual void accessToken(TokenBlock done) = 0;
    // The service answered 401 to a request carrying `rejected`: refresh once and hand back
    // the new token. A refresh refused with invalid_grant signs out and fails; other
    // failures (network, 5xx, an unrelated 400) fail without signing out.
    virtual void tokenRejected(const QString& rejected, TokenBlock done) = 0;
};

} // namespace cloud
