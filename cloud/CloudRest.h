#pragma once
#include "cloud/CloudAuth.h"

#include "platform/foundation/Error.h"
#include "platform/net/HttpClient.h"

#include <QJsonArray>
#include <QNetworkRequest>
#include <QJsonObject>
#include <QString>
#include <QUrl>
#include <QVariantList>

#include <functional>
#include <memory>
#include <set>

// What the three cloud stores share: authorised REST calls and the small rules of their
// listings, names and notices. Main thread only.
namespace cloud {

struct RestReply {
    long status = 0;            // of the final answer; 0 when none came
    QByteArray body;
    net::HttpHop hop;           // the final answer's headers
    fnd::ErrorRef error;        // no answer (network) or no token (signed out, refresh refused)
    QJsonObject json() const;   // the body as a JSON object (empty when it is none)
    bool ok() const { return !error && status >= 200 && status < 300; }
};

// Sends the requests of one store. Each request carries "Authorization: Bearer" with the
// authorizer's current token, added when it is sent (never in the URL); a 401 hands the
// token back to the authorizer and the request is sent once more with the new one; a 429
// (or a 503 with Retry-After) waits as long as the service asks and tries again.
class RestClient {
public:
    using Done = std::function<void(const RestReply&)>;
    explicit RestClient(Authorizer* authorizer);
    ~RestClient();
    RestClient(const RestClient&) = delete;
    RestClient& operator=(const RestClient&) = delete;

    Authorizer* authorizer() const { return auth_; }
    // `authorize` false: an address that carries its own permission (an upload session, a
    // copy monitor) gets no token. Answers come on the main thread, later, once.
    // `sent` follows the request body's bytes sent (uploads), on the main thread.
    void send(net::HttpClientRequest request, Done done, bool authorize = true,
              std::function<void(qint64 sent)> sent = nullptr);
    // Stops every request of this client; none of their answers comes.
    void cancelAll();
    int runningCount() const;
    // Told true when a request starts and false when it ends or is cancelled, once each.
    void setActivity(std::function<void(bool running)> activity);

    // Longest wait a Retry-After may ask for, and how many 429 answers a request waits out.
    static int maxRetryAfterSeconds;
    static int max429Retries;

private:
    struct Call;
    struct State;
    static void attempt(std::shared_ptr<State> st, std::shared_ptr<Call> c);
    static void finish(const std::shared_ptr<State>& st, const std::shared_ptr<Call>& c, const RestReply& r);
    static void sendWith(std::shared_ptr<State> st, std::shared_ptr<Call> c, const QString& token);
    Authorizer* auth_;
    std::shared_ptr<State> st_;
};

// A JSON request; an empty method means POST with the body, GET without.
net::HttpClientRequest jsonRequest(const QByteArray& method, const QUrl& url, const QJsonObject& body = {},
                                   bool withBody = true);
// `base` (a setting such as "https://host/2") followed by `path` ("/files/list_folder").
QUrl endpoint(const QUrl& base, const QString& path);
// A service's link as a download address: its encoded text when it is an http(s) address
// with a host, else empty.
QString webLink(const QString& text);
// Compact JSON text with every character beyond ASCII written as \uXXXX (for headers).
QByteArray asciiJson(const QJsonObject& o);

// Folders first, then names in plain, case-sensitive text order.
void sortRecords(QVariantList& records);
// "-yyyyMMddHHmmss" of now, local time.
QString duplicateDateText();
// "report.pdf" -> "report-<date>.pdf"; a folder loses any extension: "Trip.2023" -> "Trip-<date>".
QString duplicateName(const QString& name, bool folder);
// An ISO 8601 date of a service, fractional seconds and zone included, as
// "yyyy-MM-dd HH:mm" in local time; "" when it does not parse.
QString serviceDateText(const QString& iso);
// The part of the service's error answer a user can read: a message, an error summary, or
// the body as text. Empty when the answer holds none.
QString serviceMessage(const RestReply& reply);

// The notices of an upload's end.
// Lets the downloader of `request` (keyed by its address) trade the token it carries for a
// fresh one when the service refuses it. Authorizers live as long as the cloud client.
void offerDownloadRenewal(Authorizer* auth, const QNetworkRequest& request, const QString& token,
                          const QByteArray& scheme = "Bearer");

void noticeUploadFinished(const QString& name);
void noticeUploadFailed(const fnd::ErrorRef& error);

// How large a slice one request of an upload session carries; files no larger go in one
// request. Each service has its own multiple (tests lower it).
struct UploadChunking {
    static qint64 dropbox;
    static qint64 google;
    static qint64 oneDrive;
};

// Where a sliced upload stands by the service's word. A service that keeps answering
// "send more" without taking bytes would otherwise hold the loop for ever.
class UploadCursor {
public:
    // So many answers in a row that do not move past the slice's start end the upload.
    static constexpr int kMaxStalls = 3;
    // After a slice sent from `offset`, the service holds [0, next) of `size` bytes: null
    // to go on from `next`, or the error to end the upload with.
    fnd::ErrorRef advance(qint64 offset, qint64 next, qint64 size);

private:
    int stalls_ = 0;
};

} // namespace cloud
