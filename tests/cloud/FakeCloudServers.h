#pragma once
// Fake Dropbox, Drive and Graph services on 127.0.0.1 for the cloud stores' tests and
// benchmarks: one in-memory tree per fake, the services' routes over it, and a second
// server on another port playing the other host (download blobs, copy monitors, upload
// sessions), which must never see a token.
#include "cloud/CloudAuth.h"
#include "platform/net/HttpServer.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class FakeCloud {
public:
    enum class Kind { Dropbox, Google, Graph };
    explicit FakeCloud(Kind kind);
    ~FakeCloud();
    bool ok() const;

    // Endpoints as the stores read them.
    cloud::ServiceEndpoints endpoints() const;
    static cloud::ServiceEndpoints endpointsFor(Kind kind, const QString& apiBase);
    QString apiBase() const;     // http://127.0.0.1:<port>
    QString otherBase() const;   // the other host

    // The tree. Ids: "root" is the top folder. Returns the new entry's id.
    QString addFolder(const QString& parentId, const QString& name);
    QString addFile(const QString& parentId, const QString& name, const QByteArray& data,
                    const QString& mimeType = QString());
    // Many files at once (benchmarks): names "f<k>.bin", 1 KiB each, no stored bytes.
    void addManyFiles(const QString& parentId, int count);
    QString idOf(const QString& path) const;   // "/a/b" -> id, "" when missing
    QString pathOf(const QString& id) const;
    QStringList childNames(const QString& id) const;
    QStringList childIds(const QString& id) const;
    QByteArray dataOf(const QString& id) const;
    qint64 sizeOf(const QString& id) const;
    bool exists(const QString& id) const;

    struct Seen {
        QByteArray server;   // "api" or "other"
        QByteArray method;
        QByteArray uri;
        QByteArray authorization;
        QByteArray range;
        qint64 bodyBytes = 0;
        qint64 uploadOffset = -1;   // where an upload slice starts; -1 for other requests
    };
    QList<Seen> requests() const;
    int count(const QByteArray& uriPart) const;
    void clearRequests();

    // Knobs (any thread).
    std::atomic<int> pageSize{1000};
    std::atomic<int> rotateTokenAfter{-1};   // authorised requests before "tok-1" expires
    std::atomic<int> throttleNext{0};        // so many next requests get 429
    std::atomic<int> retryAfterSeconds{1};
    std::atomic<bool> redirectDownloads{false};
    std::atomic<qint64> storeLimit{64LL << 20};   // upload bodies above this are counted only
    std::atomic<int> copyPolls{1};           // monitor answers "inProgress" so many times
    std::atomic<int> keepSlices{0};          // so many next session slices are stored before
    std::atomic<int> loseSlices{0};          // so many are dropped unstored
    QString validToken() const;
    // The token a real sign-in holds (read on every request) replaces "tok-1".
    void setTokenSource(std::function<QString()> current);

    struct State;

private:
    std::shared_ptr<State> st_;
    net::HttpServer api_;
    net::HttpServer other_;
};

// An authorizer of a fixed token: "tok-1", then "tok-2", ... after each refresh.
class FakeAuthorizer : public cloud::Authorizer {
public:
    FakeAuthorizer(cloud::Service s, cloud::ServiceEndpoints e) : service_(s), endpoints_(std::move(e)) {}
    cloud::Service service() const override { return service_; }
    const cloud::ServiceEndpoints& endpoints() const override { return endpoints_; }
    bool canAuthorize() const override { return signedIn; }
    void accessToken(TokenBlock done) override;
    void tokenRejected(const QString& rejected, TokenBlock done) override;

    bool signedIn = true;
    bool refuseRefresh = false;   // the refresh is refused: signed out
    int refreshes = 0;
    QStringList rejected;
    QString token = QStringLiteral("tok-1");

private:
    cloud::Service service_;
    cloud::ServiceEndpoints endpoints_;
};
