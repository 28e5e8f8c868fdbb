/*
 * Forwards the sign-in calls to the Dropbox OAuth authorizer it was built over. Each method checks
 * the guarded pointer first, so with no authorizer, or once it has been destroyed, the session
 * reports unlinked, refuses redirects, ignores sign-in and sign-out, and runs a waiting callback
 * at once.
 */
#include "cloud/DropboxSession.h"

#include "cloud/CloudClient.h"
#include "cloud/OAuthAuthorizer.h"

DropboxSession::DropboxSession(cloud::OAuthAuthorizer* authorizer) : authorizer_(authorizer) {}

bool DropboxSession::handleOpenURL(const QUrl& url)
{
    return authorizer_ && authorizer_->handleRedirect(url);
}

void DropboxSession::whenLinkSettles(std::function<void()> then)
{
    if (authorizer_)
        authorizer_->whenSignInSettles(std::move(then));
    else if (then)
        then();
}

bool DropboxSession::isLinked() const { return authorizer_ && authorizer_->canAuthorize(); }

void DropboxSession::linkFromController(ui::ViewController*)
{
    if (authorizer_)
        CloudClient::shareInstance()->startSignIn(authorizer_->service());
}

void DropboxSession::unlinkAll()
{
    if (authorizer_)
        authorizer_->signOut();
}
