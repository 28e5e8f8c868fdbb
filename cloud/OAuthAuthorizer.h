#pragma once
#include "cloud/CloudAuth.h"

#include <QDateTime>
#include <QObject>
#include <QUrl>

#include <functional>
#include <memory>

namespace net {
class HttpServer;
}

namespace cloud {

// Opens an address in the user's browser; false when nothing could open it.
using BrowserOpener = std::function<bool(const QUrl& url)>;

// Error domain of the sign-in, and its codes.
inline const QString kAuthErrorDomain = QStringLiteral("CloudAuthErrorDomain");
enum AuthError {
    AuthNotSignedIn = 1,      // no token is held
    AuthSessionEnded = 2,     // the service refused the refresh (invalid_grant): signed out
    AuthServiceFailed = 3,    // network, 5xx or an answer we cannot read; still signed in
    AuthStateMismatch = 4,    // the redirect did not carry the state we sent
    AuthDenied = 5,           // the user or the service turned the sign-in down
    AuthCancelled = 6,        // a newer sign-in or a cancel ended this one
    AuthNotConfigured = 7,    // the service's settings are missing
    AuthListenerFailed = 8,   // the loopback listener could not start, or no browser opened
    AuthTimedOut = 9,         // no redirect arrived in time
};

// The sign-in of one service with the native-app flow: a one-shot listener on 127.0.0.1
// receives the browser's redirect, the authorise address carries a PKCE (S256) challenge
// and a random state that the redirect must bring back, and the code is exchanged at the
// token endpoint. Tokens are kept in the keychain (one item per service) and go out only
// in POST bodies and Authorization headers; no log line, URL or notification carries one.
// Main thread only; completions run on the main thread, never inside the call.
class OAuthAuthorizer : public QObject, public Authorizer {
    Q_OBJECT
public:
    using SignInBlock = std::function<void(const fnd::ErrorRef& error)>;
    // How long the listener waits for the browser's redirect.
    static constexpr int kSignInTimeoutMs = 10 * 60 * 1000;
    // A token this close to its expiry is refreshed before use.
    static constexpr int kExpirySlackSec = 60;

    OAuthAuthorizer(Service service, ServiceEndpoints endpoints, QObject* parent = nullptr);
    ~OAuthAuthorizer() override;

    Service service() const override { return service_; }
    const ServiceEndpoints& endpoints() const override { return endpoints_; }
    void setEndpoints(const ServiceEndpoints& e) { endpoints_ = e; }
    bool canAuthorize() const override;
    void accessToken(TokenBlock done) override;
    void tokenRejected(const QString& rejected, TokenBlock done) override;

    // Starts a sign-in: opens the authorise address with `opener` and waits for the
    // redirect. A sign-in under way is cancelled first. `done` runs once, when tokens were
    // stored or the sign-in failed.
    void signIn(const BrowserOpener& opener, SignInBlock done);
    bool isSigningIn() const { return flow_ != nullptr; }
    void cancelSignIn();
    // A redirect that reached the program another way (the URL entry): taken when it
    // carries the state of the sign-in under way. True when taken.
    bool handleRedirect(const QUrl& url);
    // The browser could not be given `authorize` (an opener that answers later): the
    // sign-in that opened it ends with that error at once instead of at its time-out.
    void browserDidNotOpen(const QUrl& authorize);
    // Runs `then` once the sign-in under way has ended; at once (inside the call) when none is.
    void whenSignInSettles(std::function<void()> then);

    // Forgets the tokens (keychain item included) and revokes them at the service when
    // it offers that; `done` runs when the revoke answered (or at once without one).
    void signOut(std::function<void()> done = {});
    // Reads the stored tokens again (another home, or a test).
    void reloadFromKeychain();

    // Told whenever the signed-in state changes (sign-in done, signed out).
    void setStateChanged(std::function<void(bool signedIn)> cb) { stateChanged_ = std::move(cb); }

    // The keychain item that holds this service's tokens.
    static QString keychainService();
    static QString keychainAccount(Service service);
    // The loopback address the redirect comes back to (for a given port).
    static QUrl redirectUri(quint16 port);

    // PKCE helpers, exposed for tests: S256 challenge of a verifier.
    static QByteArray codeChallenge(const QByteArray& verifier);

private:
    struct Flow;
    void redirectArrived(quint64 flowId, const QByteArray& code, const QByteArray& state, const QByteArray& error);
    void exchangeCode(const QByteArray& code);
    void finishSignIn(const fnd::ErrorRef& error);
    void refresh(TokenBlock done);
    void finishRefresh(const QString& access, const fnd::ErrorRef& error);
    void acceptTokens(const QByteArray& json, bool keepRefresh);
    void forget();
    void save();
    bool accessIsFresh() const;
    QByteArray refreshBody(const QString& refreshToken) const;
    static QByteArray formBody(const QList<QPair<QByteArray, QByteArray>>& fields);
    // Asks the service to revoke `token`; `done` runs when it answered (or at once).
    static void revoke(Service service, const ServiceEndpoints& endpoints, const QString& token,
                       std::function<void()> done);

    Service service_;
    ServiceEndpoints endpoints_;
    QString access_, refresh_;
    QDateTime expiresAt_;   // invalid: no expiry known
    std::unique_ptr<Flow> flow_;
    quint64 flowCounter_ = 0;
    quint64 tokenGeneration_ = 0;
    QList<TokenBlock> refreshWaiters_;
    bool refreshing_ = false;
    QList<std::function<void()>> settleWaiters_;
    std::function<void(bool)> stateChanged_;
};

} // namespace cloud
