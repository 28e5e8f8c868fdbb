/*
 * Signs a user in to one cloud service with the OAuth authorization-code flow plus PKCE, then
 * keeps, renews and revokes the resulting tokens. signIn opens a one-shot loopback listener,
 * builds the authorize address with a random state and code challenge, and hands it to a browser
 * opener; the redirect comes back through that listener (on its own thread, then posted to the
 * main thread) or through handleRedirect, and redirectArrived checks it before exchangeCode trades
 * the code for tokens. finishSignIn tears down the single pending Flow and calls its completion
 * and any settle waiters. The tokens live in access_, refresh_ and expiresAt_ and are stored as
 * JSON in the keychain; accessToken and tokenRejected either hand out a usable token or start one
 * refresh that every caller waiting meanwhile shares. tokenGeneration_ lets a sign-out or new
 * sign-in make a late refresh answer stale, and callbacks hold a QPointer so answers reaching a
 * destroyed authorizer are dropped.
 */
#include "cloud/OAuthAuthorizer.h"

#include "platform/foundation/Keychain.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Queues.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/net/HttpClient.h"
#include "platform/net/HttpServer.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QRandomGenerator>
#include <QUrlQuery>

#include <atomic>
#include <mutex>

namespace cloud {

namespace {

// The only path the listener serves; redirectUri puts the same path in the address sent to the
// service, and any other path gets a 404 page.
const QByteArray kCallbackPath = "/callback";

// Used for log lines and the not-configured message; a value outside the three cases gives an
// empty name.
QString serviceName(Service s)
{
    switch (s) {
    case Service::Dropbox: return QStringLiteral("Dropbox");
    case Service::GoogleDrive: return QStringLiteral("GoogleDrive");
    case Service::OneDrive: return QStringLiteral("OneDrive");
    }
    return {};
}

// What a user must add, and where: the program has no screen for these settings.
QString notConfiguredText(Service s, const ServiceEndpoints& e)
{
    // Each missing field becomes its full settings key, the service's settings prefix followed by
    // the field name.
    QStringList keys;
    for (const QString& field : e.missingFields())
        keys << ServiceEndpoints::settingsPrefix(s) + field;
    // Joins the keys as prose: with keys a, b and c this gives "a, b and c" and the verb "are"; a
    // single key stands alone with "is"; with no keys, value(0) yields an empty string.
    const QString listed = keys.size() > 1 ? QStringList(keys.mid(0, keys.size() - 1)).join(QStringLiteral(", "))
                                                 + QStringLiteral(" and ") + keys.last()
                                           : keys.value(0);
    return QStringLiteral("%1 sign-in is not set up: %2 %3 missing from the settings file %4 (see docs/cloud-sign-in.md).")
        .arg(serviceName(s), listed, keys.size() > 1 ? QStringLiteral("are") : QStringLiteral("is"),
             fnd::UserDefaults::standard().filePath());
}

// URL-safe alphabet without '=' padding, so the result can go into a query or form unescaped; 32
// bytes become 43 characters and 16 bytes become 22.
QByteArray base64Url(const QByteArray& bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QByteArray randomToken(int bytes)
{
    // Each byte is drawn from the system-wide generator in the range 0 to 255, then encoded with
    // base64Url.
    QByteArray raw(bytes, 0);
    for (int i = 0; i < bytes; ++i)
        raw[i] = char(QRandomGenerator::system()->bounded(256));
    return base64Url(raw);
}

fnd::ErrorRef authError(AuthError code, const QString& text)
{
    // All sign-in failures share kAuthErrorDomain, so callers can tell them apart from network or
    // file errors by domain and code.
    return fnd::makeError(kAuthErrorDomain, code, text);
}

// The service's own words for a refused token request ("error" and its description);
// nothing else of the answer is kept, so no echoed secret can travel on.
struct OAuthAnswer {
    QString error;
    QString description;
};

OAuthAnswer readAnswerError(const QByteArray& body)
{
    // A body that is not a JSON object parses to an empty object, leaving both fields empty;
    // callers then report the HTTP status number instead.
    const QJsonObject o = QJsonDocument::fromJson(body).object();
    OAuthAnswer a;
    const QJsonValue e = o.value(QStringLiteral("error"));
    // Some services nest {"error": {".tag": ...}} or {"error": {"code": ...}}.
    if (e.isString())
        a.error = e.toString();
    else if (e.isObject())
        a.error = e.toObject().value(QStringLiteral(".tag")).toString();
    a.description = o.value(QStringLiteral("error_description")).toString();
    return a;
}

// Compares without stopping at the first difference, so timing tells nothing of the state.
bool sameSecret(const QByteArray& a, const QByteArray& b)
{
    // An empty secret never matches, so a request without a state cannot pass against an empty
    // expected value; unequal lengths return at once, so only the contents are compared in
    // constant time.
    if (a.isEmpty() || a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// One page for the browser's tab; it never repeats what the redirect carried.
net::HttpResponse page(int status, const QString& text)
{
    // The text is HTML-escaped before it is placed in the page, and no-store keeps the browser
    // from caching the answer.
    const QByteArray html = "<!doctype html><html><head><meta charset=\"utf-8\"><title>Reelbox</title></head>"
                            "<body style=\"font-family:sans-serif;margin:3em\"><p>" +
                            text.toHtmlEscaped().toUtf8() + "</p></body></html>";
    auto r = net::HttpResponse::text(status, html, "text/html; charset=utf-8");
    r.addHeader("Cache-Control", "no-store");
    return r;
}

// What the listener's threads share with the sign-in: the state to expect, and whether
// the one redirect was already taken.
struct ListenerShared {
    // The state generated for this sign-in; RedirectExchange compares every incoming state against
    // it.
    QByteArray state;
    // Set atomically by whichever of the listener thread or handleRedirect takes the answer first;
    // later matching requests are turned away with 410.
    std::atomic_bool taken{false};
    // Runs on the listener's thread; signIn makes it post the answer to the main thread.
    std::function<void(const QByteArray& code, const QByteArray& state, const QByteArray& error)> deliver;
};

class RedirectExchange : public net::HttpExchange {
public:
    RedirectExchange(std::shared_ptr<ListenerShared> shared, net::HttpRequest request)
        : shared_(std::move(shared)), request_(std::move(request))
    {
    }
    net::HttpResponse finish() override
    {
        // The checks run in order: wrong method or path, then wrong state, then already taken;
        // only a request passing all three reaches deliver.
        if (request_.method != "GET" || request_.path != kCallbackPath)
            return page(404, QStringLiteral("Not found."));
        const QByteArray code = request_.queryValue("code");
        const QByteArray state = request_.queryValue("state");
        const QByteArray error = request_.queryValue("error");
        // Anything on the machine can reach this port: only the answer that brings back our
        // state may end the sign-in; the rest is turned away and the listener keeps waiting.
        if (!sameSecret(state, shared_->state))
            return page(400, QStringLiteral("This answer does not belong to the sign-in Reelbox started."));
        // exchange(true) both tests and sets the flag in one step, so two matching requests on the
        // listener cannot both deliver.
        if (shared_->taken.exchange(true))
            return page(410, QStringLiteral("This sign-in has already ended. Return to Reelbox."));
        // The page text below is chosen from the query alone; whether the main thread accepts the
        // answer is decided later in redirectArrived.
        shared_->deliver(code, state, error);
        if (!error.isEmpty() || code.isEmpty())
            return page(200, QStringLiteral("The sign-in was not completed. You can close this window."));
        return page(200, QStringLiteral("Reelbox received the sign-in. You can close this window."));
    }

private:
    std::shared_ptr<ListenerShared> shared_;
    net::HttpRequest request_;
};

class RedirectConnection : public net::HttpConnection {
public:
    explicit RedirectConnection(std::shared_ptr<ListenerShared> shared) : shared_(std::move(shared)) {}
    std::unique_ptr<net::HttpExchange> begin(const net::HttpRequest& request) override
    {
        // A fresh exchange for each request, every one holding the same ListenerShared and so the
        // same state and taken flag.
        return std::make_unique<RedirectExchange>(shared_, request);
    }

private:
    std::shared_ptr<ListenerShared> shared_;
};

} // namespace

// One sign-in attempt, owned by flow_ while it runs. The id tells timers and network answers from
// an older attempt apart from the current one.
struct OAuthAuthorizer::Flow {
    quint64 id = 0;
    // Shared so finishSignIn can keep the listener alive for its delayed stop after the Flow
    // itself is gone.
    std::shared_ptr<net::HttpServer> server;
    std::shared_ptr<ListenerShared> shared;
    QByteArray verifier;
    QUrl redirect;
    SignInBlock done;
    // Main-thread counterpart of ListenerShared::taken; once set, the timeout and browser-failure
    // paths no longer end this flow.
    bool taken = false;          // a redirect arrived; the code is being exchanged
    // Handle of the token request for the code exchange; 0 when none is in flight.
    net::HttpClient::Id exchange = 0;
};

OAuthAuthorizer::OAuthAuthorizer(Service service, ServiceEndpoints endpoints, QObject* parent)
    : QObject(parent), service_(service), endpoints_(std::move(endpoints))
{
    reloadFromKeychain();
}

OAuthAuthorizer::~OAuthAuthorizer()
{
    // Only the code exchange is cancelled here; other requests' callbacks find their QPointer
    // empty and return.
    if (flow_ && flow_->exchange)
        net::HttpClient::shared().cancel(flow_->exchange);
}

QString OAuthAuthorizer::keychainService() { return QStringLiteral("Reelbox cloud sign-in"); }

QString OAuthAuthorizer::keychainAccount(Service service)
{
    // The keychain account is the settings prefix without its trailing dot, so each service keeps
    // its own entry under one keychain service name.
    QString p = ServiceEndpoints::settingsPrefix(service);
    p.chop(1);   // "cloud.dropbox." -> "cloud.dropbox"
    return p;
}

QUrl OAuthAuthorizer::redirectUri(quint16 port)
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(QString::fromLatin1(kCallbackPath)));
}

QByteArray OAuthAuthorizer::codeChallenge(const QByteArray& verifier)
{
    // The S256 challenge sent with the authorize request; the service later hashes the verifier
    // from exchangeCode and compares it with this.
    return base64Url(QCryptographicHash::hash(verifier, QCryptographicHash::Sha256));
}

// True with an expired access token as well, since a refresh token may still renew it; accessToken
// decides whether it really can.
bool OAuthAuthorizer::canAuthorize() const { return !access_.isEmpty() || !refresh_.isEmpty(); }

bool OAuthAuthorizer::accessIsFresh() const
{
    if (access_.isEmpty())
        return false;
    // The token counts as stale kExpirySlackSec seconds early; with a slack of 60 and an expiry at
    // 10:00:00, it is no longer fresh from 9:59:00. An invalid expiry, meaning none was given, is
    // treated as never expiring.
    return !expiresAt_.isValid() || QDateTime::currentDateTimeUtc().addSecs(kExpirySlackSec) < expiresAt_;
}

// ---------------------------------------------------------------- tokens at rest

void OAuthAuthorizer::reloadFromKeychain()
{
    // Cleared first, so a missing entry leaves the signed-out state and bad JSON yields empty
    // tokens.
    access_.clear();
    refresh_.clear();
    expiresAt_ = QDateTime();
    const auto stored = fnd::Keychain::data(keychainService(), keychainAccount(service_));
    if (!stored)
        return;
    const QJsonObject o = QJsonDocument::fromJson(*stored).object();
    access_ = o.value(QStringLiteral("access_token")).toString();
    refresh_ = o.value(QStringLiteral("refresh_token")).toString();
    const QString exp = o.value(QStringLiteral("expires_at")).toString();
    // An unparsable date gives an invalid QDateTime, which accessIsFresh treats as never expiring.
    if (!exp.isEmpty())
        expiresAt_ = QDateTime::fromString(exp, Qt::ISODate);
}

void OAuthAuthorizer::save()
{
    // The access token is always written, even empty; the refresh token and expiry only when
    // present, matching what reloadFromKeychain reads back.
    QJsonObject o;
    o.insert(QStringLiteral("access_token"), access_);
    if (!refresh_.isEmpty())
        o.insert(QStringLiteral("refresh_token"), refresh_);
    if (expiresAt_.isValid())
        o.insert(QStringLiteral("expires_at"), expiresAt_.toUTC().toString(Qt::ISODate));
    // A failed write is only logged: the tokens in memory still serve this session but are lost on
    // the next start.
    if (!fnd::Keychain::setData(keychainService(), keychainAccount(service_), QJsonDocument(o).toJson()))
        fnd::log(QStringLiteral("cloud %1: the sign-in could not be stored in the keychain").arg(serviceName(service_)));
}

void OAuthAuthorizer::forget()
{
    // Read before clearing, so stateChanged_(false) fires only when a usable sign-in really ended.
    const bool was = canAuthorize();
    access_.clear();
    refresh_.clear();
    expiresAt_ = QDateTime();
    ++tokenGeneration_;   // a refresh under way must not store its answer
    // The keychain entry goes too, so a restart does not bring the tokens back.
    fnd::Keychain::remove(keychainService(), keychainAccount(service_));
    if (was && stateChanged_)
        stateChanged_(false);
}

void OAuthAuthorizer::acceptTokens(const QByteArray& json, bool keepRefresh)
{
    const QJsonObject o = QJsonDocument::fromJson(json).object();
    access_ = o.value(QStringLiteral("access_token")).toString();
    const QString refresh = o.value(QStringLiteral("refresh_token")).toString();
    // keepRefresh is true for a refresh, whose answer may omit refresh_token, and false for a new
    // sign-in, so an old refresh token never outlives the tokens it belonged to.
    if (!refresh.isEmpty())
        refresh_ = refresh;
    else if (!keepRefresh)
        refresh_.clear();
    const QJsonValue expires = o.value(QStringLiteral("expires_in"));
    // Accepts the seconds as a number or a string: 3600 or "3600" gives an expiry one hour from
    // now; a missing value reads as -1 and 0 stays 0, and both leave no expiry.
    const qint64 secs = expires.isString() ? expires.toString().toLongLong() : qint64(expires.toDouble(-1));
    expiresAt_ = secs > 0 ? QDateTime::currentDateTimeUtc().addSecs(secs) : QDateTime();
}

QByteArray OAuthAuthorizer::formBody(const QList<QPair<QByteArray, QByteArray>>& fields)
{
    // Pairs are joined with '&' in the given order, each as key=value with both sides passed
    // through net::percentEncode.
    QByteArray out;
    for (const auto& f : fields) {
        if (!out.isEmpty())
            out += '&';
        out += net::percentEncode(f.first) + '=' + net::percentEncode(f.second);
    }
    return out;
}

namespace {
net::HttpClientRequest tokenPost(const QUrl& url, const QByteArray& body)
{
    // Shared shape of every token-endpoint call: a form POST expecting JSON back.
    net::HttpClientRequest r;
    r.method = "POST";
    r.url = url;
    r.body = body;
    r.headers << qMakePair(QByteArray("Content-Type"), QByteArray("application/x-www-form-urlencoded"))
              << qMakePair(QByteArray("Accept"), QByteArray("application/json"));
    // A token endpoint never redirects; following one would carry the form elsewhere.
    r.followRedirects = false;
    // The answer is capped at 1 MiB (1 << 20 bytes) and the transfer held to a 30-second low-speed
    // limit, so a stalled endpoint ends in an error the callbacks report.
    r.maxBodyBytes = 1 << 20;
    r.lowSpeedSeconds = 30;
    return r;
}
} // namespace

// ---------------------------------------------------------------- sign-in

void OAuthAuthorizer::signIn(const BrowserOpener& opener, SignInBlock done)
{
    // Only one sign-in runs at a time: a pending one is ended first, and its completion receives
    // AuthCancelled.
    cancelSignIn();
    QPointer<OAuthAuthorizer> self(this);
    // Failures are posted rather than called, so done never runs before signIn returns, and the
    // QPointer drops them if the authorizer is gone by then.
    auto fail = [self, done](AuthError code, const QString& text) {
        fnd::mainAsync([self, done, code, text] {
            if (self && done)
                done(authError(code, text));
        });
    };
    if (!endpoints_.isConfigured()) {
        fail(AuthNotConfigured, notConfiguredText(service_, endpoints_));
        return;
    }

    auto flow = std::make_unique<Flow>();
    // Ids only grow, so a timer or answer from an earlier attempt can never match a later flow.
    flow->id = ++flowCounter_;
    // 32 random bytes make a 43-character verifier, and the 16-byte state makes 22 characters.
    flow->verifier = randomToken(32);
    flow->shared = std::make_shared<ListenerShared>();
    flow->shared->state = randomToken(16);
    const quint64 id = flow->id;
    // Captures only the QPointer and flow id; redirectArrived ignores the answer if that flow is
    // no longer current.
    flow->shared->deliver = [self, id](const QByteArray& code, const QByteArray& state, const QByteArray& error) {
        fnd::mainAsync([self, id, code, state, error] {
            if (self)
                self->redirectArrived(id, code, state, error);
        });
    };
    flow->server = std::make_shared<net::HttpServer>();
    net::HttpServer::Options options;
    options.bindAddress = QStringLiteral("127.0.0.1");
    // The port comes from the setting "<prefix>redirectPort" and is 0 when unset; the redirect
    // address is built from listeningPort() afterwards, so it names the port actually bound.
    options.port = quint16(fnd::UserDefaults::standard()
                               .objectForKey(ServiceEndpoints::settingsPrefix(service_) + QStringLiteral("redirectPort"))
                               .toUInt());
    // One thread, eight connections and a 30-second idle limit suffice for a listener that waits
    // for a single redirect.
    options.threads = 1;
    options.connectionLimit = 8;
    options.idleTimeoutSec = 30;
    auto shared = flow->shared;
    // On failure the local flow, and its server with it, is destroyed on return; flow_ is still
    // empty from cancelSignIn.
    if (fnd::ErrorRef err = flow->server->start(options, [shared] { return std::make_unique<RedirectConnection>(shared); })) {
        fail(AuthListenerFailed, QStringLiteral("The sign-in could not listen for its answer: %1").arg(err->description));
        return;
    }
    flow->redirect = redirectUri(flow->server->listeningPort());
    flow->done = std::move(done);

    QUrl authorize = endpoints_.authorizeUrl;
    QUrlQuery q(authorize);
    auto add = [&q](const QString& k, const QString& v) {
        // Each value is percent-encoded here, and setQuery below takes the query as already
        // encoded, so nothing is escaped twice.
        q.addQueryItem(k, QString::fromLatin1(QUrl::toPercentEncoding(v)));
    };
    add(QStringLiteral("response_type"), QStringLiteral("code"));
    add(QStringLiteral("client_id"), endpoints_.clientId);
    add(QStringLiteral("redirect_uri"), flow->redirect.toString());
    if (!endpoints_.scopes.isEmpty())
        add(QStringLiteral("scope"), endpoints_.scopes.join(QLatin1Char(' ')));
    add(QStringLiteral("state"), QString::fromLatin1(flow->shared->state));
    add(QStringLiteral("code_challenge"), QString::fromLatin1(codeChallenge(flow->verifier)));
    add(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
    // Ask for a refresh token where the service wants that said.
    if (service_ == Service::Dropbox)
        add(QStringLiteral("token_access_type"), QStringLiteral("offline"));
    // offline asks Google for a refresh token, and prompt=consent shows the consent screen on
    // every sign-in.
    if (service_ == Service::GoogleDrive) {
        add(QStringLiteral("access_type"), QStringLiteral("offline"));
        add(QStringLiteral("prompt"), QStringLiteral("consent"));
    }
    authorize.setQuery(q.query(QUrl::FullyEncoded), QUrl::StrictMode);
    // flow_ is set before the opener runs, so a redirect arriving through handleRedirect right
    // away finds the flow.
    flow_ = std::move(flow);

    // The timeout applies only while no answer has been taken; once the code exchange has started,
    // the request's own limits end it instead.
    fnd::mainAfter(kSignInTimeoutMs, [self, id] {
        if (self && self->flow_ && self->flow_->id == id && !self->flow_->taken)
            self->finishSignIn(authError(AuthTimedOut, QStringLiteral("No answer came back from the sign-in page.")));
    });
    fnd::log(QStringLiteral("cloud %1: sign-in opened in the browser").arg(serviceName(service_)));
    // A null opener or one returning false is reported later on the main thread, after signIn has
    // returned.
    if (!opener || !opener(authorize))
        fnd::mainAsync([self, authorize] {
            if (self)
                self->browserDidNotOpen(authorize);
        });
}

void OAuthAuthorizer::browserDidNotOpen(const QUrl& authorize)
{
    // The state names the sign-in the address was made for; a later one is not ended.
    if (!flow_ || flow_->taken
        || QUrlQuery(authorize).queryItemValue(QStringLiteral("state")).toLatin1() != flow_->shared->state)
        return;
    // Reported under AuthListenerFailed, the same code as a listener that could not start.
    finishSignIn(authError(AuthListenerFailed, QStringLiteral("No browser could open the sign-in page.")));
}

void OAuthAuthorizer::cancelSignIn()
{
    if (!flow_)
        return;
    // The exchange is cancelled and zeroed before finishSignIn, so its callback cannot later end a
    // flow already gone.
    if (flow_->exchange)
        net::HttpClient::shared().cancel(flow_->exchange);
    flow_->exchange = 0;
    finishSignIn(authError(AuthCancelled, QStringLiteral("The sign-in was cancelled.")));
}

bool OAuthAuthorizer::handleRedirect(const QUrl& url)
{
    // Returns false without consuming the address when no sign-in is pending or an answer was
    // already taken, so the caller may route it elsewhere.
    if (!flow_ || flow_->taken)
        return false;
    const QUrlQuery q(url);
    const QByteArray state = q.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded).toUtf8();
    if (!sameSecret(state, flow_->shared->state))
        return false;
    // An address carrying our state but neither code nor error is not a sign-in answer and is left
    // alone.
    if (!q.hasQueryItem(QStringLiteral("code")) && !q.hasQueryItem(QStringLiteral("error")))
        return false;
    // The listener must not take a second answer for the same sign-in.
    flow_->shared->taken = true;
    // The state passed on is the one just compared, so the comparison in redirectArrived also
    // passes.
    redirectArrived(flow_->id, q.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded).toUtf8(), state,
                    q.queryItemValue(QStringLiteral("error"), QUrl::FullyDecoded).toUtf8());
    return true;
}

void OAuthAuthorizer::whenSignInSettles(std::function<void()> then)
{
    // A null callback is dropped; with no sign-in pending the callback runs at once, otherwise
    // finishSignIn runs it after the sign-in's own completion.
    if (!then)
        return;
    if (!flow_) {
        then();
        return;
    }
    settleWaiters_ << std::move(then);
}

void OAuthAuthorizer::redirectArrived(quint64 flowId, const QByteArray& code, const QByteArray& state,
                                      const QByteArray& error)
{
    // Drops answers for an older flow and a second answer for the current one, whichever of the
    // listener or handleRedirect brought it.
    if (!flow_ || flow_->id != flowId || flow_->taken)
        return;
    flow_->taken = true;
    flow_->server->stop(true);   // one-shot: the page already handed out is still sent
    if (state != flow_->shared->state) {
        finishSignIn(authError(AuthStateMismatch, QStringLiteral("The sign-in answer did not match the request.")));
        return;
    }
    if (!error.isEmpty() || code.isEmpty()) {
        // The service's error text is capped at 64 characters, so "access_denied" gives "The
        // sign-in was turned down (access_denied).".
        const QString what = error.isEmpty() ? QStringLiteral("no code") : QString::fromUtf8(error).left(64);
        finishSignIn(authError(AuthDenied, QStringLiteral("The sign-in was turned down (%1).").arg(what)));
        return;
    }
    exchangeCode(code);
}

void OAuthAuthorizer::exchangeCode(const QByteArray& code)
{
    // redirect_uri must repeat the authorize request's address exactly, and the verifier proves
    // this client started the sign-in; a client secret is added only when configured.
    QList<QPair<QByteArray, QByteArray>> f{{"grant_type", "authorization_code"},
                                           {"code", code},
                                           {"redirect_uri", flow_->redirect.toString().toUtf8()},
                                           {"client_id", endpoints_.clientId.toUtf8()},
                                           {"code_verifier", flow_->verifier}};
    if (!endpoints_.clientSecret.isEmpty())
        f << qMakePair(QByteArray("client_secret"), endpoints_.clientSecret.toUtf8());
    QPointer<OAuthAuthorizer> self(this);
    const quint64 id = flow_->id;
    net::HttpCallbacks cb;
    cb.finished = [self, id](const net::HttpResult& r) {
        // Answers for a flow that ended or was replaced are ignored; the handle is cleared first
        // so cancelSignIn no longer targets a finished request.
        if (!self || !self->flow_ || self->flow_->id != id)
            return;
        self->flow_->exchange = 0;
        if (r.error) {
            self->finishSignIn(authError(AuthServiceFailed,
                                         QStringLiteral("The sign-in could not reach the service: %1").arg(r.error->description)));
            return;
        }
        // Success needs both status 200 and a non-empty access_token; anything else falls through
        // to AuthDenied.
        if (r.status == 200) {
            const QJsonObject o = QJsonDocument::fromJson(r.body).object();
            if (!o.value(QStringLiteral("access_token")).toString().isEmpty()) {
                self->acceptTokens(r.body, false);
                ++self->tokenGeneration_;   // a refresh of the tokens before is stale now
                self->save();
                fnd::log(QStringLiteral("cloud %1: signed in").arg(serviceName(self->service_)));
                // finishSignIn calls the caller's completion, which may destroy the authorizer, so
                // self is checked again before stateChanged_.
                self->finishSignIn(nullptr);
                if (self && self->stateChanged_)
                    self->stateChanged_(true);
                return;
            }
        }
        const OAuthAnswer a = readAnswerError(r.body);
        // A 400 with {"error":"invalid_grant"} reads "(invalid_grant)"; a 500 with an HTML body
        // reads "(500)".
        self->finishSignIn(authError(AuthDenied, QStringLiteral("The service refused the sign-in (%1).")
                                                     .arg(a.error.isEmpty() ? QString::number(r.status) : a.error)));
    };
    flow_->exchange = net::HttpClient::shared().start(tokenPost(endpoints_.tokenUrl, formBody(f)), std::move(cb));
}

void OAuthAuthorizer::finishSignIn(const fnd::ErrorRef& error)
{
    if (!flow_)
        return;
    // flow_ is emptied first, so a completion that starts a new sign-in finds a clean state and a
    // second finishSignIn returns at once.
    std::unique_ptr<Flow> flow = std::move(flow_);
    // The listener goes a little later, so the page it is handing out still reaches the
    // browser (stopping waits for its thread, which is quick once it is idle).
    flow->server->stop(true);
    // The lambda holds its own reference to the server, keeping it alive for the second after the
    // Flow is destroyed.
    fnd::mainAfter(1000, [server = flow->server] { server->stop(false); });
    if (error)
        fnd::log(QStringLiteral("cloud %1: sign-in failed: %2").arg(serviceName(service_), error->description));
    SignInBlock done = std::move(flow->done);
    // Waiters are moved out before any runs, so callbacks queued during them wait for the next
    // sign-in.
    QList<std::function<void()>> waiters = std::move(settleWaiters_);
    settleWaiters_.clear();
    if (done)
        done(error);
    for (auto& w : waiters)
        w();
}

// ---------------------------------------------------------------- tokens in use

void OAuthAuthorizer::accessToken(TokenBlock done)
{
    // The answer is always posted to the main thread, never given within this call, whichever of
    // the three paths is taken.
    if (accessIsFresh()) {
        const QString token = access_;
        fnd::mainAsync([done = std::move(done), token] {
            if (done)
                done(token, nullptr);
        });
        return;
    }
    if (!refresh_.isEmpty()) {
        refresh(std::move(done));
        return;
    }
    // An expired access token with no refresh token is discarded, and the caller learns the
    // session ended rather than that it was never signed in.
    const bool had = !access_.isEmpty();
    if (had)
        forget();   // expired and nothing can renew it
    fnd::mainAsync([done = std::move(done), had] {
        if (done)
            done(QString(), authError(had ? AuthSessionEnded : AuthNotSignedIn,
                                      had ? QStringLiteral("The sign-in has ended; sign in again.")
                                          : QStringLiteral("Not signed in.")));
    });
}

void OAuthAuthorizer::tokenRejected(const QString& rejected, TokenBlock done)
{
    // Another request already renewed it: the new one serves this request too.
    if (!access_.isEmpty() && access_ != rejected && accessIsFresh()) {
        const QString token = access_;
        fnd::mainAsync([done = std::move(done), token] {
            if (done)
                done(token, nullptr);
        });
        return;
    }
    // Otherwise a refresh starts even if the stored token looks fresh, since the service has just
    // refused it.
    if (!refresh_.isEmpty()) {
        refresh(std::move(done));
        return;
    }
    const bool had = canAuthorize();
    if (had)
        forget();   // a refused token with nothing to renew it is a sign-in that has ended
    fnd::mainAsync([done = std::move(done), had] {
        if (done)
            done(QString(), authError(had ? AuthSessionEnded : AuthNotSignedIn,
                                      had ? QStringLiteral("The sign-in has ended; sign in again.")
                                          : QStringLiteral("Not signed in.")));
    });
}

void OAuthAuthorizer::refresh(TokenBlock done)
{
    // Every caller joins refreshWaiters_, but only the first sends a request; later callers share
    // its answer.
    refreshWaiters_ << std::move(done);
    if (refreshing_)
        return;
    refreshing_ = true;
    QPointer<OAuthAuthorizer> self(this);
    // Snapshot of the generation; forget and a successful exchangeCode bump it, marking this
    // answer stale.
    const quint64 generation = tokenGeneration_;
    net::HttpCallbacks cb;
    cb.finished = [self, generation](const net::HttpResult& r) {
        if (!self)
            return;
        if (generation != self->tokenGeneration_) {
            // Signed out (or signed in afresh) meanwhile: this answer is for tokens gone.
            self->finishRefresh(self->access_, self->accessIsFresh()
                                                   ? nullptr
                                                   : authError(AuthNotSignedIn, QStringLiteral("Not signed in.")));
            return;
        }
        if (r.error) {
            self->finishRefresh({}, authError(AuthServiceFailed, QStringLiteral("The sign-in could not be renewed: %1")
                                                                      .arg(r.error->description)));
            return;
        }
        if (r.status == 200 && !QJsonDocument::fromJson(r.body).object().value(QStringLiteral("access_token")).toString().isEmpty()) {
            // keepRefresh keeps the current refresh token when the service does not send a new
            // one.
            self->acceptTokens(r.body, true);
            self->save();
            self->finishRefresh(self->access_, nullptr);
            return;
        }
        const OAuthAnswer a = readAnswerError(r.body);
        // invalid_grant means the refresh token itself is dead, so the sign-in is forgotten; any
        // other failure leaves the tokens in place for a later retry.
        if ((r.status == 400 || r.status == 401) && a.error == QLatin1String("invalid_grant")) {
            fnd::log(QStringLiteral("cloud %1: the service refused to renew the sign-in; signed out")
                         .arg(serviceName(self->service_)));
            self->forget();
            self->finishRefresh({}, authError(AuthSessionEnded, QStringLiteral("The sign-in has ended; sign in again.")));
            return;
        }
        self->finishRefresh({}, authError(AuthServiceFailed, QStringLiteral("The sign-in could not be renewed (%1).")
                                                                 .arg(a.error.isEmpty() ? QString::number(r.status) : a.error)));
    };
    net::HttpClient::shared().start(tokenPost(endpoints_.tokenUrl, refreshBody(refresh_)), std::move(cb));
}

QByteArray OAuthAuthorizer::refreshBody(const QString& refreshToken) const
{
    QList<QPair<QByteArray, QByteArray>> f{{"grant_type", "refresh_token"},
                                           {"refresh_token", refreshToken.toUtf8()},
                                           {"client_id", endpoints_.clientId.toUtf8()}};
    if (!endpoints_.clientSecret.isEmpty())
        f << qMakePair(QByteArray("client_secret"), endpoints_.clientSecret.toUtf8());
    return formBody(f);
}

void OAuthAuthorizer::finishRefresh(const QString& access, const fnd::ErrorRef& error)
{
    // The flag is cleared and the waiters moved out before calling them, so a waiter that asks for
    // a token again can start a new refresh.
    refreshing_ = false;
    QList<TokenBlock> waiters = std::move(refreshWaiters_);
    refreshWaiters_.clear();
    for (auto& w : waiters)
        if (w)
            w(error ? QString() : access, error);
}

// ---------------------------------------------------------------- sign-out

void OAuthAuthorizer::signOut(std::function<void()> done)
{
    // The local sign-in ends at once, before any network call, so nothing can use the tokens while
    // the revoke is under way; done is always posted, never called within this call.
    cancelSignIn();
    const QString access = access_;
    const QString refresh = refresh_;
    if (canAuthorize())
        fnd::log(QStringLiteral("cloud %1: signed out").arg(serviceName(service_)));
    forget();
    auto finished = [done] {
        if (done)
            done();
    };
    // Nothing is sent when no usable revoke address is configured or there was no token to revoke.
    if (!endpoints_.revokeUrl.isValid() || endpoints_.revokeUrl.isEmpty() || (access.isEmpty() && refresh.isEmpty())) {
        fnd::mainAsync(std::move(finished));
        return;
    }
    if (service_ != Service::Dropbox) {
        // RFC 7009: revoking the refresh token ends every access token made from it.
        revoke(service_, endpoints_, refresh.isEmpty() ? access : refresh, std::move(finished));
        return;
    }
    // Dropbox revokes only the token that signs the call (and the refresh token behind it).
    // An expired one is refused and would leave the refresh token alive at the service, and
    // our clock cannot tell for sure, so a fresh access token is fetched first with the
    // refresh token (and never stored).
    if (refresh.isEmpty()) {
        revoke(service_, endpoints_, access, std::move(finished));
        return;
    }
    net::HttpCallbacks cb;
    // The callback captures copies of the endpoints and tokens rather than this, so the revoke
    // still completes if the authorizer is destroyed meanwhile.
    cb.finished = [endpoints = endpoints_, access, finished](const net::HttpResult& r) mutable {
        const QString fresh = r.error || r.status != 200 ? QString()
                                  : QJsonDocument::fromJson(r.body).object().value(QStringLiteral("access_token")).toString();
        const OAuthAnswer a = r.error ? OAuthAnswer{} : readAnswerError(r.body);
        if (fresh.isEmpty() && a.error == QLatin1String("invalid_grant")) {
            finished();   // the service already holds the refresh token dead
            return;
        }
        // Without a fresh token the old one is still worth a try.
        revoke(Service::Dropbox, endpoints, fresh.isEmpty() ? access : fresh, std::move(finished));
    };
    net::HttpClient::shared().start(tokenPost(endpoints_.tokenUrl, refreshBody(refresh)), std::move(cb));
}

void OAuthAuthorizer::revoke(Service service, const ServiceEndpoints& endpoints, const QString& token,
                             std::function<void()> done)
{
    // An empty token sends nothing; done is still posted, so callers always hear back.
    if (token.isEmpty()) {
        fnd::mainAsync(std::move(done));
        return;
    }
    net::HttpClientRequest r;
    r.method = "POST";
    r.url = endpoints.revokeUrl;
    // Same limits as tokenPost: no redirects, a 1 MiB answer cap and a 30-second low-speed limit.
    r.followRedirects = false;
    r.maxBodyBytes = 1 << 20;
    r.lowSpeedSeconds = 30;
    if (service == Service::Dropbox) {
        // Dropbox revokes the token that signs the call; the call takes no arguments.
        r.headers << qMakePair(QByteArray("Authorization"), QByteArray("Bearer ") + token.toUtf8())
                  << qMakePair(QByteArray("Content-Type"), QByteArray("application/json"));
        // The JSON body is the literal null, matching the Content-Type sent for an endpoint that
        // takes no arguments.
        r.body = "null";
    } else {
        r.headers << qMakePair(QByteArray("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
        QList<QPair<QByteArray, QByteArray>> f{{"token", token.toUtf8()}};
        // The client id goes with the token only when configured.
        if (!endpoints.clientId.isEmpty())
            f << qMakePair(QByteArray("client_id"), endpoints.clientId.toUtf8());
        r.body = formBody(f);
    }
    net::HttpCallbacks cb;
    // The local sign-in is gone either way; the answer is not read.
    cb.finished = [done](const net::HttpResult&) {
        if (done)
            done();
    };
    net::HttpClient::shared().start(std::move(r), std::move(cb));
}

} // namespace cloud
