/*
 * Answers store lookups over HTTPS. An address that is not https, or that has no host, fails with
 * error -1022 and no network request is made. Every other address is fetched through a network
 * manager created on first use, and every result, including that failure, reaches `done` through
 * mainAsync.
 */
#include "shell/AppStoreLookup.h"

#include "platform/foundation/Queues.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

HttpsAppStoreLookup::HttpsAppStoreLookup() = default;

HttpsAppStoreLookup::~HttpsAppStoreLookup()
{
    if (nam_)
        nam_->deleteLater();
}

void HttpsAppStoreLookup::lookup(const QUrl& url, Completion done)
{
    if (url.scheme() != QLatin1String("https") || url.host().isEmpty()) {
        AppStoreLookupResult r;
        r.error = fnd::makeError(QStringLiteral("NSURLErrorDomain"), -1022,
                                 QStringLiteral("The store lookup needs an https address: %1").arg(url.toString()));
        fnd::mainAsync([done, r] { done(r); });
        return;
    }
    // Created on the first lookup and reused by later ones.
    if (!nam_)
        nam_ = new QNetworkAccessManager;
    QNetworkRequest req(url);
    req.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferCache);
    req.setTransferTimeout(60000);
    QNetworkReply* reply = nam_->get(req);
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, done] {
        AppStoreLookupResult r;
        r.httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        r.body = reply->readAll();
        // A connection error is recorded only when no HTTP status came. An error status such as
        // 404 leaves the error empty and hands over the status and body for the caller to judge.
        if (reply->error() != QNetworkReply::NoError && r.httpStatus == 0)
            r.error = fnd::makeError(QStringLiteral("NSURLErrorDomain"), int(reply->error()), reply->errorString());
        reply->deleteLater();
        // Delivered on a later turn, like every completion of the interface.
        fnd::mainAsync([done, r] { done(r); });
    });
}
