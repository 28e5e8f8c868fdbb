/*
 * Implements the CloudClient singleton: three OAuth authorizers built from the settings, a Dropbox
 * session over the Dropbox authorizer, and the glue that turns authorizer events into
 * notifications. A state change of any authorizer posts cloud::signInChanged. A failed sign-in
 * started through startSignIn posts cloud::signInFailed, unless it was cancelled or timed out.
 * Screens use the isLogin calls and startSignIn to check and begin sign-ins.
 */
#include "cloud/CloudClient.h"

#include "cloud/CloudNotifications.h"
#include "cloud/SelectFileToUploadViewController.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/system/DesktopHandoff.h"


using cloud::Service;

CloudClient* CloudClient::shareInstance()
{
    // Made on the first call and never deleted.
    static CloudClient* instance = nullptr;
    if (!instance)
        instance = new CloudClient;
    return instance;
}

QString CloudClient::serviceName(Service service)
{
    switch (service) {
    case Service::Dropbox: return QStringLiteral("Dropbox");
    case Service::GoogleDrive: return QStringLiteral("GoogleDrive");
    case Service::OneDrive: return QStringLiteral("OneDrive");
    }
    return {};
}

CloudClient::CloudClient()
{
    auto make = [this](Service s) {
        auto a = std::make_unique<cloud::OAuthAuthorizer>(s, cloud::ServiceEndpoints::fromSettings(s));
        // Each authorizer reports sign-in and sign-out through stateChanged, tagged with its
        // service.
        a->setStateChanged([this, s](bool signedIn) { stateChanged(s, signedIn); });
        return a;
    };
    onedriveAuth_ = make(Service::OneDrive);
    gdriveAuth_ = make(Service::GoogleDrive);
    dropboxAuth_ = make(Service::Dropbox);
    // The Dropbox session is built over the Dropbox authorizer, so that authorizer must exist
    // first.
    dropbox_ = std::make_unique<DropboxSession>(dropboxAuth_.get());
    setRegistered(this);
}

void CloudClient::prepareToUse() {}

void CloudClient::stateChanged(Service service, bool signedIn)
{
    fnd::NotificationCenter::defaultCenter().post(cloud::signInChanged, serviceName(service),
                                                  {{QStringLiteral("signedIn"), signedIn}});
}

cloud::OAuthAuthorizer* CloudClient::authorizer(Service service) const
{
    switch (service) {
    case Service::Dropbox: return dropboxAuth_.get();
    case Service::GoogleDrive: return gdriveAuth_.get();
    case Service::OneDrive: return onedriveAuth_.get();
    }
    return nullptr;
}

void CloudClient::reloadSettings()
{
    for (Service s : {Service::Dropbox, Service::GoogleDrive, Service::OneDrive}) {
        cloud::OAuthAuthorizer* a = authorizer(s);
        // Any sign-in under way is cancelled before its endpoints are swapped; then the stored
        // tokens are read again.
        a->cancelSignIn();
        a->setEndpoints(cloud::ServiceEndpoints::fromSettings(s));
        a->reloadFromKeychain();
    }
}

void CloudClient::setBrowserOpener(cloud::BrowserOpener opener)
{
    opener_ = std::move(opener);
}

bool CloudClient::isLoginOneDrive(ui::ViewController* controller)
{
    if (onedriveAuth_->canAuthorize())
        return true;
    // The controller is only tested for null. A non-null one starts the sign-in, and restarts one
    // under way, since restart defaults to true.
    if (controller)
        startSignIn(Service::OneDrive);
    return false;
}

bool CloudClient::isLoginGDrive(ui::ViewController* controller)
{
    if (gdriveAuth_->canAuthorize())
        return true;
    if (controller)
        startSignIn(Service::GoogleDrive);
    return false;
}

void CloudClient::startSignIn(Service service, bool restart)
{
    cloud::OAuthAuthorizer* a = authorizer(service);
    if (a->isSigningIn() && !restart)
        return;
    // The desktop's browser answers later whether it took the address.
    QPointer<cloud::OAuthAuthorizer> weak(a);
    // Returns true at once because the desktop answers later. A refusal reaches the authorizer
    // through browserDidNotOpen, and the weak pointer skips that if the authorizer is gone.
    const cloud::BrowserOpener desktop = [weak](const QUrl& url) {
        sys::DesktopHandoff::shared().openUrl(url, [weak, url](bool opened) {
            if (!opened && weak)
                weak->browserDidNotOpen(url);
        });
        return true;
    };
    a->signIn(opener_ ? opener_ : desktop, [service](const fnd::ErrorRef& error) {
        // Success, cancellation and timeout post nothing; every other error becomes signInFailed
        // carrying its description.
        if (!error || error->code == cloud::AuthCancelled || error->code == cloud::AuthTimedOut)
            return;
        fnd::NotificationCenter::defaultCenter().post(cloud::signInFailed, serviceName(service),
                                                      {{QStringLiteral("error"), error->description}});
    });
}

void CloudClient::logoutFromOneDrive() { onedriveAuth_->signOut(); }

void CloudClient::logoutFromGDrive() { gdriveAuth_->signOut(); }

// Dropbox signs out through its session rather than its authorizer.
void CloudClient::logoutFromDropbox() { dropbox_->unlinkAll(); }

void CloudClient::setDropboxSession(std::unique_ptr<DropboxSession> session)
{
    dropbox_ = session ? std::move(session) : std::make_unique<DropboxSession>(dropboxAuth_.get());
}

void CloudClient::networkRequestStarted()
{
    // The indicator turns on at the first start and off when the count is back to zero: two starts
    // and one stop leave it on.
    if (requestCount_ == 0)
        indicator_ = true;
    ++requestCount_;
}

void CloudClient::networkRequestStopped()
{
    // More stops than starts never wrap the count round.
    if (requestCount_ > 0)
        --requestCount_;
    if (requestCount_ == 0)
        indicator_ = false;
}

ui::ViewController* CloudClient::makeUploadPicker(std::unique_ptr<AbstractFileDataSource> upload,
                                                  std::unique_ptr<AbstractFileDataSource> local)
{
    auto* picker = new SelectFileToUploadViewController;
    picker->setDataSourceUpload(std::move(upload));
    picker->setDataSource(std::move(local));
    return picker;
}
