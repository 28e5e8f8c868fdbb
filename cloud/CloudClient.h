#pragma once
#include "cloud/CloudAuth.h"
#include "files/CloudEntry.h"
#include "cloud/DropboxSession.h"
#include "cloud/OAuthAuthorizer.h"

#include <memory>

namespace ui {
class ViewController;
}

// The shared owner of the three cloud connections (Dropbox, Google Drive, OneDrive): one
// authorizer per service, read from the settings and the keychain when the client is made.
// Made on first use on the main thread; lives for the whole run. Main thread only.
class CloudClient : public CloudEntry {
public:
    static CloudClient* shareInstance();
    // Does nothing; the launch calls it right after shareInstance().
    void prepareToUse();

    // Whether the service is signed in. Given a screen while signed out, starts the
    // service's sign-in in the browser (the answer still says "not signed in").
    bool isLoginOneDrive(ui::ViewController* controller);
    bool isLoginGDrive(ui::ViewController* controller);
    // Sign-out: forgets the tokens and revokes them where the service offers that.
    void logoutFromOneDrive();
    void logoutFromGDrive();
    void logoutFromDropbox();

    // The Dropbox client's shared sign-in object.
    DropboxSession* dropboxSession() const { return dropbox_.get(); }
    // Replaces the sign-in object (a fake in tests); null puts the real one back.
    void setDropboxSession(std::unique_ptr<DropboxSession> session);

    // The sign-in each store of a service sends its requests through.
    cloud::OAuthAuthorizer* authorizer(cloud::Service service) const;
    // Reads every service's settings and stored sign-in again.
    void reloadSettings();

    // Where sign-in pages open: the desktop's browser unless replaced (tests); null puts the
    // desktop back.
    void setBrowserOpener(cloud::BrowserOpener opener);

    // Starts the service's sign-in in the browser unless one is under way and `restart` is
    // false. A failure is posted as cloud::signInFailed.
    void startSignIn(cloud::Service service, bool restart = true);

    // Dropbox requests under way; the activity indicator shows while any is.
    void networkRequestStarted();
    void networkRequestStopped();
    quint32 networkRequestCount() const { return requestCount_; }
    bool networkActivityIndicatorVisible() const { return indicator_; }

    ui::ViewController* makeUploadPicker(std::unique_ptr<AbstractFileDataSource> upload,
                                         std::unique_ptr<AbstractFileDataSource> local) override;

    // The row text of a service ("Dropbox", "GoogleDrive", "OneDrive").
    static QString serviceName(cloud::Service service);

private:
    CloudClient();
    void stateChanged(cloud::Service service, bool signedIn);
    std::unique_ptr<cloud::OAuthAuthorizer> dropboxAuth_, gdriveAuth_, onedriveAuth_;
    std::unique_ptr<DropboxSession> dropbox_;
    cloud::BrowserOpener opener_;
    quint32 requestCount_ = 0;
    bool indicator_ = false;
};
