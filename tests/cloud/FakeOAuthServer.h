#pragma once
#include "cloud/CloudAuth.h"

#include "platform/net/HttpServer.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QUrl>

#include <memory>
#include <mutex>

namespace cloudtest {

// A service's sign-in endpoints on 127.0.0.1, as the tests need them: /authorize answers
// with a redirect to the caller's loopback listener, /token exchanges codes (checking the
// PKCE verifier against the challenge) and refreshes, /revoke ends tokens as the
// services do (a bearer revoke needs a live access token),
// /api/check answers 200 only to the current access token and 401 otherwise.
class FakeOAuthServer {
public:
    struct Seen {
        QByteArray method, uri, path;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        QByteArray header(const QByteArray& lower) const;
        QByteArray form(const QByteArray& name) const;   // a field of a form body
    };
    enum class RefreshAnswer { Ok, InvalidGrant, Unrelated400, ServerError };

    FakeOAuthServer();
    ~FakeOAuthServer();

    QUrl url(const QString& path) const;
    cloud::ServiceEndpoints endpoints() const;

    // Knobs (any thread).
    void setRefreshAnswer(RefreshAnswer a);
    void setAccessLifetime(int seconds);      // expires_in of every access token; 0: none sent
    void setRedirectState(const QByteArray& state);   // answer with this state, not the caller's
    void setDenyAuthorize(bool deny);         // redirect with error=access_denied
    void setIssueRefresh(bool issue);         // whether the code exchange gives a refresh token
    void rejectCurrentAccess();               // /api/check answers 401 until the next refresh

    QList<Seen> seen() const;
    QList<Seen> seenAt(const QByteArray& path) const;
    QStringList issuedAccess() const;
    QStringList issuedRefresh() const;
    QString currentAccess() const;
    // Whether the service would still renew with this refresh token.
    bool refreshAlive(const QString& token) const;
    // Every token issued, for the leak checks.
    QStringList allSecrets() const;
    // The challenge method and whether every code exchange carried the right verifier.
    QByteArray lastChallengeMethod() const;
    bool verifierChecksFailed() const;

    struct State;

private:
    net::HttpServer server_;
    std::shared_ptr<State> state_;
};

} // namespace cloudtest
