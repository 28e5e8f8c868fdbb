/*
 * A local OAuth server for tests that answers /authorize, /token (authorization-code and refresh
 * grants), /revoke and a bearer-checked /api/check from one shared State. Each request becomes an
 * Exchange that buffers its body and, on finish, hands a Seen record to State::answer, which logs
 * it and builds the reply under the State mutex. Setters tune later answers, and the getters read
 * back recorded requests and issued tokens. Both go through the same mutex, so tests may call them
 * while the two server threads are serving.
 */
#include "tests/cloud/FakeOAuthServer.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QUrlQuery>

namespace cloudtest {

namespace {
// Returns twice as many hex characters as bytes asked for: randomHex(12) yields 24 characters.
QByteArray randomHex(int n)
{
    QByteArray b(n, 0);
    for (int i = 0; i < n; ++i)
        b[i] = char(QRandomGenerator::global()->bounded(256));
    return b.toHex();
}
// Returns the value of the first pair whose decoded name matches. A pair whose name fails to
// decode is skipped. A matching pair with no '=' and a name that never appears both give an empty
// value, so callers cannot tell them apart.
QByteArray formValue(const QByteArray& body, const QByteArray& name)
{
    for (const QByteArray& pair : body.split('&')) {
        const int eq = pair.indexOf('=');
        QByteArray k, v;
        if (!net::percentDecode(eq < 0 ? pair : pair.left(eq), &k, true))
            continue;
        if (k != name)
            continue;
        net::percentDecode(eq < 0 ? QByteArray() : pair.mid(eq + 1), &v, true);
        return v;
    }
    return {};
}
net::HttpResponse json(int status, const QJsonObject& o)
{
    return net::HttpResponse::text(status, QJsonDocument(o).toJson(QJsonDocument::Compact), "application/json");
}
} // namespace

// Holds the only live tokens in current and currentRefresh. The access and refresh lists keep
// every token ever minted, including replaced and revoked ones.
struct FakeOAuthServer::State {
    mutable std::mutex m;
    QList<Seen> seen;
    struct Grant {
        QByteArray challenge, method, redirect;
    };
    // Maps each issued code to the challenge, method and redirect it was granted with. Redemption
    // uses take(), so a code works at most once, even when its PKCE check then fails.
    QMap<QByteArray, Grant> codes;
    QStringList access, refresh;
    QString current, currentRefresh;
    RefreshAnswer refreshAnswer = RefreshAnswer::Ok;
    int lifetime = 3600;
    QByteArray redirectState;
    bool deny = false;
    bool issueRefresh = true;
    QByteArray lastMethod;
    bool verifierFailed = false;

    // Each call replaces current, so the previous access token stops passing /api/check. A
    // lifetime of zero or less leaves out expires_in. With withRefresh false the existing refresh
    // token stays live.
    QJsonObject issue(bool withRefresh)
    {
        QJsonObject o;
        current = QStringLiteral("AT-") + QString::fromLatin1(randomHex(12));
        access << current;
        o.insert("access_token", current);
        o.insert("token_type", "bearer");
        if (lifetime > 0)
            o.insert("expires_in", lifetime);
        if (withRefresh) {
            currentRefresh = QStringLiteral("RT-") + QString::fromLatin1(randomHex(12));
            refresh << currentRefresh;
            o.insert("refresh_token", currentRefresh);
        }
        return o;
    }

    // The whole answer is built while holding the mutex, so requests are handled one at a time and
    // setters never interleave with a half-built reply.
    net::HttpResponse answer(const Seen& s)
    {
        std::lock_guard lock(m);
        seen << s;
        if (s.path == "/authorize") {
            net::HttpRequest r;
            // With no '?' in the uri, indexOf gives -1 and mid(0) takes the whole uri as the
            // query.
            r.query = s.uri.mid(s.uri.indexOf('?') + 1);
            const QByteArray redirectUri = r.queryValue("redirect_uri");
            const QByteArray state = r.queryValue("state");
            const QByteArray challenge = r.queryValue("code_challenge");
            // The challenge method is recorded before validation, so lastChallengeMethod reflects
            // rejected requests too.
            lastMethod = r.queryValue("code_challenge_method");
            // A bad request gets a plain 400 here rather than an error redirect back to the
            // client.
            if (r.queryValue("response_type") != "code" || redirectUri.isEmpty() || state.isEmpty() ||
                challenge.isEmpty() || r.queryValue("client_id") != "test-client")
                return net::HttpResponse::text(400, "bad authorise request");
            QUrl back(QString::fromUtf8(redirectUri));
            QUrlQuery q;
            if (deny) {
                q.addQueryItem("error", "access_denied");
            } else {
                const QByteArray code = "CODE-" + randomHex(8);
                codes.insert(code, Grant{challenge, lastMethod, redirectUri});
                q.addQueryItem("code", QString::fromLatin1(code));
            }
            // A non-empty redirectState replaces the client's state in the redirect, giving tests
            // a mismatched state.
            q.addQueryItem("state", QString::fromLatin1(redirectState.isEmpty() ? state : redirectState));
            back.setQuery(q);
            net::HttpResponse resp = net::HttpResponse::text(302, "");
            resp.addHeader("Location", back.toString(QUrl::FullyEncoded).toUtf8());
            return resp;
        }
        if (s.path == "/token") {
            const QByteArray grant = formValue(s.body, "grant_type");
            // The client is checked before the grant type, so a wrong client gets 401 even for an
            // unsupported grant.
            if (formValue(s.body, "client_id") != "test-client")
                return json(401, {{"error", "invalid_client"}});
            if (grant == "authorization_code") {
                const QByteArray code = formValue(s.body, "code");
                if (!codes.contains(code))
                    return json(400, {{"error", "invalid_grant"}});
                const Grant g = codes.take(code);
                const QByteArray verifier = formValue(s.body, "code_verifier");
                // The S256 check is the unpadded base64url SHA-256 of the verifier. The method,
                // the challenge and the redirect_uri must all match what /authorize recorded.
                const QByteArray expect = QCryptographicHash::hash(verifier, QCryptographicHash::Sha256)
                                              .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
                if (g.method != "S256" || expect != g.challenge || formValue(s.body, "redirect_uri") != g.redirect) {
                    verifierFailed = true;
                    return json(400, {{"error", "invalid_grant"}, {"error_description", "PKCE check failed"}});
                }
                return json(200, issue(issueRefresh));
            }
            if (grant == "refresh_token") {
                // The forced outcome is applied before the token is looked at, so even a valid
                // refresh token gets the configured failure.
                switch (refreshAnswer) {
                case RefreshAnswer::InvalidGrant:
                    return json(400, {{"error", "invalid_grant"}, {"error_description", "Token has been revoked."}});
                case RefreshAnswer::Unrelated400:
                    return json(400, {{"error", "invalid_request"}, {"error_description", "Something else."}});
                case RefreshAnswer::ServerError: return net::HttpResponse::text(503, "busy");
                case RefreshAnswer::Ok: break;
                }
                if (QString::fromUtf8(formValue(s.body, "refresh_token")) != currentRefresh)
                    return json(400, {{"error", "invalid_grant"}});
                // A refresh mints only a new access token, and the refresh token stays the same.
                return json(200, issue(false));
            }
            return json(400, {{"error", "unsupported_grant_type"}});
        }
        if (s.path == "/revoke") {
            // A bearer revoke (Dropbox) takes only a live access token and ends its refresh
            // token too; a form revoke takes either token.
            const QByteArray bearer = s.header("authorization");
            // mid(7) drops the "Bearer " prefix, so "Bearer AT-x" yields "AT-x".
            const QString token = QString::fromUtf8(bearer.isEmpty() ? s.form("token") : bearer.mid(7));
            const bool live = !current.isEmpty() && token == current;
            if (!bearer.isEmpty() && !live)
                return json(401, {{"error", "expired_access_token"}});
            // Revoking either live token clears both. A form revoke of an unknown token still
            // answers 200.
            if (live || token == currentRefresh) {
                current.clear();
                currentRefresh.clear();
            }
            return net::HttpResponse::text(200, "{}", "application/json");
        }
        if (s.path == "/api/check") {
            // The header must equal "Bearer " plus the current token exactly. After a revoke,
            // current is empty and every check fails.
            if (!current.isEmpty() && s.header("authorization") == "Bearer " + current.toUtf8())
                return json(200, {{"ok", true}});
            return json(401, {{"error", "expired_access_token"}});
        }
        return net::HttpResponse::text(404, "not found");
    }
};

// Takes an already-lowercased name and compares it exactly, returning the first match or empty.
QByteArray FakeOAuthServer::Seen::header(const QByteArray& lower) const
{
    for (const auto& h : headers)
        if (h.first == lower)
            return h.second;
    return {};
}

QByteArray FakeOAuthServer::Seen::form(const QByteArray& name) const { return formValue(body, name); }

namespace {
// Built per request. body() keeps accepting chunks by returning true, and finish() passes the
// accumulated record to the shared State.
class Exchange : public net::HttpExchange {
public:
    Exchange(std::shared_ptr<FakeOAuthServer::State> st, const net::HttpRequest& r) : st_(std::move(st))
    {
        seen_.method = r.method;
        seen_.uri = r.uri;
        seen_.path = r.path;
        seen_.headers = r.headers;
    }
    bool body(const char* data, size_t len) override
    {
        seen_.body.append(data, qsizetype(len));
        return true;
    }
    net::HttpResponse finish() override { return st_->answer(seen_); }

private:
    std::shared_ptr<FakeOAuthServer::State> st_;
    FakeOAuthServer::Seen seen_;
};
// Every connection gets a copy of the same State pointer, so all connections and threads see one
// token store.
class Connection : public net::HttpConnection {
public:
    explicit Connection(std::shared_ptr<FakeOAuthServer::State> st) : st_(std::move(st)) {}
    std::unique_ptr<net::HttpExchange> begin(const net::HttpRequest& r) override
    {
        return std::make_unique<Exchange>(st_, r);
    }

private:
    std::shared_ptr<FakeOAuthServer::State> st_;
};
} // namespace

// The factory lambda holds its own copy of the State pointer, so connections keep it alive
// independently of this object.
FakeOAuthServer::FakeOAuthServer() : state_(std::make_shared<State>())
{
    net::HttpServer::Options o;
    o.bindAddress = QStringLiteral("127.0.0.1");
    o.threads = 2;
    auto st = state_;
    server_.start(o, [st] { return std::make_unique<Connection>(st); });
}

FakeOAuthServer::~FakeOAuthServer() { server_.stop(false); }

QUrl FakeOAuthServer::url(const QString& path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(server_.listeningPort()).arg(path));
}

cloud::ServiceEndpoints FakeOAuthServer::endpoints() const
{
    cloud::ServiceEndpoints e;
    e.clientId = QStringLiteral("test-client");
    e.authorizeUrl = url("/authorize");
    e.tokenUrl = url("/token");
    e.revokeUrl = url("/revoke");
    // The api, content and upload URLs all point at /api. Only /api/check is answered, and other
    // paths get 404.
    e.apiUrl = url("/api");
    e.contentUrl = url("/api");
    e.uploadUrl = url("/api");
    e.scopes = QStringList{QStringLiteral("files.read"), QStringLiteral("offline_access")};
    return e;
}

// Every setter and getter below takes the State mutex for its single read or write.
#define LOCKED std::lock_guard lock(state_->m)
void FakeOAuthServer::setRefreshAnswer(RefreshAnswer a) { LOCKED; state_->refreshAnswer = a; }
void FakeOAuthServer::setAccessLifetime(int s) { LOCKED; state_->lifetime = s; }
void FakeOAuthServer::setRedirectState(const QByteArray& s) { LOCKED; state_->redirectState = s; }
void FakeOAuthServer::setDenyAuthorize(bool d) { LOCKED; state_->deny = d; }
void FakeOAuthServer::setIssueRefresh(bool i) { LOCKED; state_->issueRefresh = i; }
// Minted access tokens all start with "AT-", so a bearer from any issued token fails /api/check
// until the next issue().
void FakeOAuthServer::rejectCurrentAccess() { LOCKED; state_->current = QStringLiteral("none"); }
bool FakeOAuthServer::refreshAlive(const QString& token) const
{
    LOCKED;
    // An empty token never counts as alive, even though revoking leaves currentRefresh empty.
    return !token.isEmpty() && token == state_->currentRefresh;
}
QList<FakeOAuthServer::Seen> FakeOAuthServer::seen() const { LOCKED; return state_->seen; }
QList<FakeOAuthServer::Seen> FakeOAuthServer::seenAt(const QByteArray& path) const
{
    LOCKED;
    QList<Seen> out;
    for (const Seen& s : state_->seen)
        if (s.path == path)
            out << s;
    return out;
}
QStringList FakeOAuthServer::issuedAccess() const { LOCKED; return state_->access; }
QStringList FakeOAuthServer::issuedRefresh() const { LOCKED; return state_->refresh; }
QString FakeOAuthServer::currentAccess() const { LOCKED; return state_->current; }
QStringList FakeOAuthServer::allSecrets() const { LOCKED; return state_->access + state_->refresh; }
QByteArray FakeOAuthServer::lastChallengeMethod() const { LOCKED; return state_->lastMethod; }
bool FakeOAuthServer::verifierChecksFailed() const { LOCKED; return state_->verifierFailed; }
#undef LOCKED

} // namespace cloudtest
