#pragma once
#include "cloud/CloudEntry.h"
#include "cloud/DropboxSession.h"

#include <memory>

// The shared owner of the cloud sessions (Dropbox, Google Drive, OneDrive). Made on first
// use on the main thread; lives for the whole run.
class CloudClient : public CloudEntry {
public:
    static CloudClient* shareInstance();
    // Does nothing; the launch calls it right after shareInstance().
    void prepareToUse();

    // The Dropbox client's shared sign-in object.
    DropboxSession* dropboxSession() const { return dropbox_.get(); }
    // Replaces the sign-in object (a fake in tests).
    void setDropboxSession(std::unique_ptr<DropboxSession> session);

    ui::ViewController* makeUploadPicker(std::unique_ptr<AbstractFileDataSource> upload,
                                         std::unique_ptr<AbstractFileDataSource> local) override;

private:
    CloudClient();
    std::unique_ptr<DropboxSession> dropbox_;
};
