#include "cloud/CloudClient.h"

#include "cloud/SelectFileToUploadViewController.h"

CloudClient* CloudClient::shareInstance()
{
    static CloudClient* instance = nullptr;
    if (!instance)
        instance = new CloudClient;
    return instance;
}

CloudClient::CloudClient() : dropbox_(std::make_unique<DropboxSession>())
{
    setRegistered(this);
}

void CloudClient::prepareToUse() {}

void CloudClient::setDropboxSession(std::unique_ptr<DropboxSession> session)
{
    dropbox_ = session ? std::move(session) : std::make_unique<DropboxSession>();
}

ui::ViewController* CloudClient::makeUploadPicker(std::unique_ptr<AbstractFileDataSource> upload,
                                                  std::unique_ptr<AbstractFileDataSource> local)
{
    auto* picker = new SelectFileToUploadViewController;
    picker->setDataSourceUpload(std::move(upload));
    picker->setDataSource(std::move(local));
    return picker;
}
