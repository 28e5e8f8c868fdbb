/*
 * Runs the cloud stores' HTTP calls and holds their shared helpers. send wraps a request in a Call
 * within the current State. attempt gets a token, unless the call skips authorization, and
 * sendWith starts the request. Its finish handler refreshes once on a 401, waits out a 429 or a
 * 503 carrying Retry-After, and otherwise ends the call through finish. Every callback holds its
 * State and returns silently once cancelAll has marked that State dead or the call has left its
 * set. So done runs at most once, and never after a cancel.
 */
#include "cloud/CloudRest.h"

#include "platform/foundation/Localization.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Queues.h"
#include "platform/net/DownloadCredentials.h"
#include "shell/NotifierCenter.h"
#include "shell/StringUtils.h"

#include <QDateTime>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLocale>
#include <QTimeZone>

#include <algorithm>

namespace cloud {

// Not const: retryAfterMs and sendWith read these on each use, so a change affects later retries.
int RestClient::maxRetryAfterSeconds = 60;
int RestClient::max429Retries = 5;

// Dropbox wants multiples of 4 MiB, Google of 256 KiB, Graph of 320 KiB.
qint64 UploadChunking::dropbox = 32LL * 1024 * 1024;
// Each size is a whole number of its service's unit: 32 MiB is 8 × 4 MiB and 128 × 256 KiB, and
// 100 × 320 KiB is 100 Graph units.
qint64 UploadChunking::google = 32LL * 1024 * 1024;
qint64 UploadChunking::oneDrive = 100LL * 320 * 1024;

fnd::ErrorRef UploadCursor::advance(qint64 offset, qint64 next, qint64 size)
{
    // A position below zero or past the end fails at once. A position that moves past offset
    // resets the stall count.
    if (next < 0 || next > size)
        return fnd::makeError(QStringLiteral("cloud"), 502,
                              QStringLiteral("The service reported an upload position outside the file."));
    if (next > offset) {
        stalls_ = 0;
        return nullptr;
    }
    // Replies that leave the position at or before offset count as stalls, and kMaxStalls in a row
    // fail the upload; with offset 0, each reply answering 0 is one more stall.
    if (++stalls_ >= kMaxStalls)
        return fnd::makeError(QStringLiteral("cloud"), 502, QStringLiteral("The service stopped taking the upload."));
    return nullptr;
}

QJsonObject RestReply::json() const
{
    const QJsonDocument d = QJsonDocument::fromJson(body);
    return d.isObject() ? d.object() : QJsonObject();
}

// One request's retry state: refreshed allows a single token refresh, waited429 counts busy waits,
// and id is the HttpClient request under way (0 when none).
struct RestClient::Call {
    net::HttpClientRequest request;
    Done done;
    std::function<void(qint64)> sent;
    bool authorize = true;
    bool refreshed = false;
    int waited429 = 0;
    net::HttpClient::Id id = 0;
};

// Shared by every callback of the calls it holds. cancelAll replaces it, so callbacks still
// holding the old one see alive as false.
struct RestClient::State {
    Authorizer* auth = nullptr;
    bool alive = true;
    std::set<std::shared_ptr<Call>> calls;
    std::function<void(bool)> activity;
};

RestClient::RestClient(Authorizer* authorizer) : auth_(authorizer), st_(std::make_shared<State>())
{
    st_->auth = authorizer;
}

RestClient::~RestClient() { cancelAll(); }

int RestClient::runningCount() const { return int(st_->calls.size()); }

void RestClient::cancelAll()
{
    // Answers already asked of the authorizer or waiting out a 429 find the old state dead.
    auto old = st_;
    old->alive = false;
    for (const auto& c : old->calls)
        if (c->id)
            net::HttpClient::shared().cancel(c->id);
    // Each stopped call reported activity(true) in send, so one activity(false) per call balances
    // it. Their done callbacks are never called.
    const size_t stopped = old->calls.size();
    old->calls.clear();
    st_ = std::make_shared<State>();
    st_->auth = auth_;
    st_->activity = old->activity;
    if (st_->activity)
        for (size_t i = 0; i < stopped; ++i)
            st_->activity(false);
}

void RestClient::setActivity(std::function<void(bool)> activity) { st_->activity = std::move(activity); }

void RestClient::finish(const std::shared_ptr<State>& st, const std::shared_ptr<Call>& c, const RestReply& r)
{
    // The call leaves the set before done runs, so later callbacks for it are ignored and
    // runningCount no longer counts it.
    st->calls.erase(c);
    if (st->activity)
        st->activity(false);
    c->done(r);
}

void RestClient::send(net::HttpClientRequest request, Done done, bool authorize, std::function<void(qint64)> sent)
{
    auto c = std::make_shared<Call>();
    c->sent = std::move(sent);
    c->request = std::move(request);
    c->done = std::move(done);
    c->authorize = authorize;
    st_->calls.insert(c);
    if (st_->activity)
        st_->activity(true);
    attempt(st_, c);
}

void RestClient::attempt(std::shared_ptr<State> st, std::shared_ptr<Call> c)
{
    auto end = [st, c](const RestReply& r) {
        if (!st->alive || !st->calls.count(c))
            return;
        finish(st, c, r);
    };
    // Unauthorized calls still start on a later main-queue turn, so done never runs inside send.
    if (!c->authorize) {
        fnd::mainAsync([st, c] {
            if (st->alive && st->calls.count(c))
                sendWith(st, c, QString());
        });
        return;
    }
    if (!st->auth) {
        RestReply r;
        r.error = fnd::makeError(QStringLiteral("cloud"), 401, QStringLiteral("Not signed in"));
        fnd::mainAsync([end, r] { end(r); });
        return;
    }
    st->auth->accessToken([st, c, end](const QString& token, const fnd::ErrorRef& error) {
        if (!st->alive || !st->calls.count(c))
            return;
        // An error or an empty token ends the call with status 401, using the authorizer's error
        // when it gave one.
        if (error || token.isEmpty()) {
            RestReply r;
            r.status = 401;
            r.error = error ? error : fnd::makeError(QStringLiteral("cloud"), 401, QStringLiteral("Not signed in"));
            end(r);
            return;
        }
        sendWith(st, c, token);
    });
}

static int retryAfterMs(const net::HttpHop& hop)
{
    // Retry-After given as seconds is clamped to 0..maxRetryAfterSeconds: 120 gives 60000 ms with
    // the default 60. Otherwise it is read as an HTTP date in UTC and the time left is clamped the
    // same way, so a past date gives 0. Anything else waits 1000 ms.
    const QByteArray v = hop.value("Retry-After").trimmed();
    bool ok = false;
    const int seconds = v.toInt(&ok);
    if (ok)
        return std::clamp(seconds, 0, RestClient::maxRetryAfterSeconds) * 1000;
    const QDateTime at = QLocale::c().toDateTime(QString::fromLatin1(v).replace(QLatin1String(" GMT"), QString()),
                                                 QStringLiteral("ddd, dd MMM yyyy HH:mm:ss"));
    if (at.isValid()) {
        QDateTime utc = at;
        utc.setTimeZone(QTimeZone::utc());
        const qint64 ms = QDateTime::currentDateTimeUtc().msecsTo(utc);
        return int(std::clamp<qint64>(ms, 0, qint64(RestClient::maxRetryAfterSeconds) * 1000));
    }
    return 1000;
}

void RestClient::sendWith(std::shared_ptr<State> st, std::shared_ptr<Call> c, const QString& token)
{
    net::HttpClientRequest req = c->request;
    if (!token.isEmpty())
        req.headers.append(net::HeaderList::value_type("Authorization", "Bearer " + token.toUtf8()));
    net::HttpCallbacks cb;
    if (c->sent)
        cb.uploadProgress = [st, c](qint64 n) {
            if (st->alive && st->calls.count(c))
                c->sent(n);
        };
    cb.finished = [st, c, token](const net::HttpResult& res) {
        if (!st->alive || !st->calls.count(c))
            return;
        c->id = 0;
        RestReply r;
        r.status = res.status;
        r.body = res.body;
        r.error = res.error;
        if (const net::HttpHop* h = res.finalHop())
            r.hop = *h;
        // A first 401 on an authorized call asks the authorizer for a new token and resends with
        // it. A second 401 falls through and ends the call.
        if (!r.error && r.status == 401 && c->authorize && !c->refreshed && st->auth) {
            c->refreshed = true;
            st->auth->tokenRejected(token, [st, c](const QString& fresh, const fnd::ErrorRef& error) {
                if (!st->alive || !st->calls.count(c))
                    return;
                if (error || fresh.isEmpty()) {
                    RestReply r;
                    r.status = 401;
                    r.error = error ? error
                                    : fnd::makeError(QStringLiteral("cloud"), 401, QStringLiteral("Not signed in"));
                    finish(st, c, r);
                    return;
                }
                sendWith(st, c, fresh);
            });
            return;
        }
        // A 429, or a 503 carrying Retry-After, is retried after the server's wait, up to
        // max429Retries times. The retry goes back through attempt, so it gets a current token but
        // never a second refresh.
        const bool busy = r.status == 429 || (r.status == 503 && r.hop.has("Retry-After"));
        if (!r.error && busy && c->waited429 < max429Retries) {
            ++c->waited429;
            const int ms = retryAfterMs(r.hop);
            fnd::log(QStringLiteral("cloud: %1 asks to wait %2 ms").arg(net::HttpClient::loggable(c->request.url)).arg(ms));
            fnd::mainAfter(ms, [st, c] {
                if (st->alive && st->calls.count(c))
                    attempt(st, c);
            });
            return;
        }
        finish(st, c, r);
    };
    c->id = net::HttpClient::shared().start(std::move(req), std::move(cb));
}

net::HttpClientRequest jsonRequest(const QByteArray& method, const QUrl& url, const QJsonObject& body, bool withBody)
{
    net::HttpClientRequest r;
    r.url = url;
    // An empty method means POST when there is a body and GET otherwise. Accept is always JSON.
    r.method = method.isEmpty() ? QByteArray(withBody ? "POST" : "GET") : method;
    if (withBody) {
        r.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
        r.headers.append(net::HeaderList::value_type("Content-Type", "application/json"));
    }
    r.headers.append(net::HeaderList::value_type("Accept", "application/json"));
    return r;
}

QUrl endpoint(const QUrl& base, const QString& path)
{
    QString b = base.toString(QUrl::FullyEncoded);
    // Trailing slashes are stripped before the path is appended: a base ending in /v2/ with path
    // /files gives .../v2/files.
    while (b.endsWith(QLatin1Char('/')))
        b.chop(1);
    return QUrl(b + path, QUrl::StrictMode);
}

QString webLink(const QString& text)
{
    const QUrl link(text, QUrl::StrictMode);
    const QString scheme = link.scheme().toLower();
    // Only http and https links with a host pass. Anything else, such as an ftp link or a bare
    // path, gives an empty string.
    if ((scheme != QLatin1String("https") && scheme != QLatin1String("http")) || link.host().isEmpty())
        return {};
    return link.toString(QUrl::FullyEncoded);
}

QByteArray asciiJson(const QJsonObject& o)
{
    const QString text = QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
    QByteArray out;
    out.reserve(text.size());
    for (QChar ch : text) {
        const ushort u = ch.unicode();
        if (u < 0x80)
            out += char(u);
        else
            out += QByteArray("\\u") + QByteArray::number(u, 16).rightJustified(4, '0');
    }
    return out;
}

void sortRecords(QVariantList& records)
{
    // Folders come before files, then names in case-sensitive order. The stable sort keeps equal
    // records in their old order.
    std::stable_sort(records.begin(), records.end(), [](const QVariant& va, const QVariant& vb) {
        const QVariantMap a = va.toMap(), b = vb.toMap();
        const bool da = a.value(QStringLiteral("isdir")).toBool(), db = b.value(QStringLiteral("isdir")).toBool();
        if (da != db)
            return da;
        return a.value(QStringLiteral("name")).toString() < b.value(QStringLiteral("name")).toString();
    });
}

QString duplicateDateText()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("-yyyyMMddHHmmss"));
}

QString duplicateName(const QString& name, bool folder)
{
    // Only the last path part is used. A dot at position 0 is not an extension, so .profile keeps
    // its whole name as the stem, while report.pdf becomes report, then the date text, then .pdf.
    QString last = name.section(QLatin1Char('/'), -1);
    const int dot = last.lastIndexOf(QLatin1Char('.'));
    QString stem = dot > 0 ? last.left(dot) : last;
    const QString ext = dot > 0 ? last.mid(dot + 1) : QString();
    if (folder)
        return stem + duplicateDateText();
    return ext.isEmpty() ? stem + duplicateDateText() : stem + duplicateDateText() + QLatin1Char('.') + ext;
}

QString serviceDateText(const QString& iso)
{
    if (iso.isEmpty())
        return QString();
    // Tries ISO with milliseconds, then plain ISO. An empty or unparseable text gives an empty
    // string.
    QDateTime d = QDateTime::fromString(iso, Qt::ISODateWithMs);
    if (!d.isValid())
        d = QDateTime::fromString(iso, Qt::ISODate);
    if (!d.isValid())
        return QString();
    return StringUtils::getFileLastModified(d.toLocalTime());
}

QString serviceMessage(const RestReply& reply)
{
    const QJsonObject o = reply.json();
    // Dropbox: {"error_summary": ...}; Google and Graph: {"error": {"message": ...}}.
    if (o.contains(QStringLiteral("error_summary")))
        return o.value(QStringLiteral("error_summary")).toString();
    const QJsonValue e = o.value(QStringLiteral("error"));
    if (e.isObject()) {
        const QString m = e.toObject().value(QStringLiteral("message")).toString();
        if (!m.isEmpty())
            return m;
    }
    // A string error uses error_description when present and the error text otherwise. A body that
    // is not a JSON object and is under 2048 bytes is shown as plain text.
    if (e.isString())
        return o.value(QStringLiteral("error_description")).toString(e.toString());
    if (o.isEmpty() && !reply.body.isEmpty() && reply.body.size() < 2048)
        return QString::fromUtf8(reply.body).trimmed();
    return QString();
}

void noticeUploadFinished(const QString& name)
{
    NotifierCenter::shareInstance()->messageFinish(
        fnd::L(QStringLiteral("%@ upload complete")).replace(QStringLiteral("%@"), name));
}

void noticeUploadFailed(const fnd::ErrorRef& error)
{
    NotifierCenter::shareInstance()->messageFails(error ? error->description : QString());
}

void offerDownloadRenewal(Authorizer* auth, const QNetworkRequest& request, const QString& token,
                          const QByteArray& scheme)
{
    if (!auth || token.isEmpty() || !request.hasRawHeader("Authorization"))
        return;
    const QString key = request.url().toString(QUrl::FullyEncoded);
    // The renewal, keyed by the full URL, refreshes through tokenRejected. It hands back a fresh
    // header with the caller's scheme, or an empty list when the refresh fails.
    net::DownloadCredentials::putRenewal(key, [auth, token, scheme, key](auto done) {
        auth->tokenRejected(token, [done, scheme, key](const QString& fresh, const fnd::ErrorRef& error) {
            if (error || fresh.isEmpty()) {
                done({});
                return;
            }
            const net::HeaderList headers{{"Authorization", scheme + ' ' + fresh.toUtf8()}};
            net::DownloadCredentials::put(key, headers);   // a resume later goes with the fresh one
            done(headers);
        });
    });
}

} // namespace cloud
