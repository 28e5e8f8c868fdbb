#include "CloudClient.h"

CloudClient* CloudClient::shareInstance()
{
    static CloudClient* instance = nullptr;
    if (!instance)
        instance = new CloudClient;
    return instance;
}

CloudClient::CloudClient() : dropbox_(std::make_unique<DropboxSession>()) {}

void CloudClient::prepareToUse() {}

void CloudClient::setDropboxSession(std::unique_ptr<DropboxSession> session)
{
    dropbox_ = session ? std::move(session) : std::make_unique<DropboxSession>();
}
