#pragma once
#include <QUrl>

// The Dropbox client's shared sign-in object, made by the cloud client. The application
// hands it the sign-in redirect URLs it is opened with.
class DropboxSession {
public:
    virtual ~DropboxSession() = default;
    // Whether the URL was a sign-in redirect of ours (and was taken).
    virtual bool handleOpenURL(const QUrl& url);
    virtual bool isLinked() const;
    virtual void unlinkAll();
};
