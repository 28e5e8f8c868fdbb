#pragma once
#include <QPointer>
#include <QUrl>

#include <functional>

namespace ui {
class ViewController;
}
namespace cloud {
class OAuthAuthorizer;
}

// The Dropbox client's shared sign-in object, made by the cloud client over its Dropbox
// authorizer. The application hands it the sign-in redirect URLs it is opened with.
// Main thread only.
class DropboxSession {
public:
    explicit DropboxSession(cloud::OAuthAuthorizer* authorizer = nullptr);
    virtual ~DropboxSession() = default;
    // Whether the URL was the redirect of the sign-in under way (and was taken); the code it
    // carries is exchanged afterwards.
    virtual bool handleOpenURL(const QUrl& url);
    // Runs `then` once a redirect taken by handleOpenURL has been exchanged for tokens (or
    // refused); at once when nothing is waiting.
    virtual void whenLinkSettles(std::function<void()> then);
    virtual bool isLinked() const;
    // Starts the sign-in in the browser (the screen is where it was asked from).
    virtual void linkFromController(ui::ViewController* controller);
    virtual void unlinkAll();

private:
    QPointer<cloud::OAuthAuthorizer> authorizer_;
};
