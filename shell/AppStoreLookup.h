#pragma once
#include "platform/foundation/Error.h"

#include <QByteArray>
#include <QPointer>
#include <QUrl>

#include <functional>

class QNetworkAccessManager;

struct AppStoreLookupResult {
    int httpStatus = 0;      // 0 when no response came
    QByteArray body;
    fnd::ErrorRef error;     // the connection's own error, if any
};

// The store's lookup service behind an interface, so tests can answer it locally.
class AppStoreLookup {
public:
    using Completion = std::function<void(const AppStoreLookupResult&)>;
    virtual ~AppStoreLookup() = default;
    // Fetches the address without blocking; `done` runs once, on the main thread, on a
    // later turn of the event loop.
    virtual void lookup(const QUrl& url, Completion done) = 0;
};

// The lookup over HTTPS (certificates checked by Qt; plain HTTP is refused), with a
// 60 s time-out and cached answers preferred. Lives on the main thread.
class HttpsAppStoreLookup : public AppStoreLookup {
public:
    HttpsAppStoreLookup();
    ~HttpsAppStoreLookup() override;
    void lookup(const QUrl& url, Completion done) override;

private:
    QPointer<QNetworkAccessManager> nam_;
};
