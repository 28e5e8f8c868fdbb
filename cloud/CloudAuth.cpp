/*
 * Maps each service's endpoint settings to and from the user defaults under a per-service key
 * prefix, and reports which fields a sign-in needs but lacks.
 */
#include "cloud/CloudAuth.h"

#include "platform/foundation/UserDefaults.h"

namespace cloud {

QString ServiceEndpoints::settingsPrefix(Service service)
{
    switch (service) {
    case Service::Dropbox: return QStringLiteral("cloud.dropbox.");
    case Service::GoogleDrive: return QStringLiteral("cloud.gdrive.");
    case Service::OneDrive: return QStringLiteral("cloud.onedrive.");
    }
    return {};
}

QStringList ServiceEndpoints::missingFields() const
{
    QStringList out;
    if (clientId.isEmpty())
        out << QStringLiteral("clientId");
    // An empty QUrl is not valid, so an empty authorizeUrl or tokenUrl is listed here.
    if (!authorizeUrl.isValid())
        out << QStringLiteral("authorizeUrl");
    if (!tokenUrl.isValid())
        out << QStringLiteral("tokenUrl");
    return out;
}

ServiceEndpoints ServiceEndpoints::fromSettings(Service service)
{
    auto& d = fnd::UserDefaults::standard();
    const QString p = settingsPrefix(service);
    auto url = [&](const char* k) { return QUrl(d.stringForKey(p + QLatin1String(k))); };
    ServiceEndpoints e;
    e.clientId = d.stringForKey(p + QStringLiteral("clientId"));
    e.clientSecret = d.stringForKey(p + QStringLiteral("clientSecret"));
    e.authorizeUrl = url("authorizeUrl");
    e.tokenUrl = url("tokenUrl");
    e.revokeUrl = url("revokeUrl");
    e.apiUrl = url("apiUrl");
    e.contentUrl = url("contentUrl");
    e.uploadUrl = url("uploadUrl");
    const QString scopes = d.stringForKey(p + QStringLiteral("scopes"));
    // Scopes are stored as one space-separated string. Runs of spaces leave no empty entries, and
    // an empty setting gives no scopes.
    e.scopes = scopes.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return e;
}

void ServiceEndpoints::saveToSettings(Service service) const
{
    auto& d = fnd::UserDefaults::standard();
    const QString p = settingsPrefix(service);
    auto put = [&](const char* k, const QString& v) {
        // Empty values are written as an empty QVariant rather than an empty string. Scopes are
        // joined with single spaces, the form fromSettings splits.
        d.setObject(p + QLatin1String(k), v.isEmpty() ? QVariant() : QVariant(v));
    };
    put("clientId", clientId);
    put("clientSecret", clientSecret);
    put("authorizeUrl", authorizeUrl.toString());
    put("tokenUrl", tokenUrl.toString());
    put("revokeUrl", revokeUrl.toString());
    put("apiUrl", apiUrl.toString());
    put("contentUrl", contentUrl.toString());
    put("uploadUrl", uploadUrl.toString());
    put("scopes", scopes.join(QLatin1Char(' ')));
    // Flushed once, after all nine keys are written.
    d.synchronize();
}

} // namespace cloud
