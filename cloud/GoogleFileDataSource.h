#pragma once
#include "cloud/AbstractCloudUploadFile.h"
#include "cloud/CloudAuth.h"
#include "cloud/CloudRest.h"

#include "files/AbstractFileDataSource.h"

#include <memory>

// The Google Drive store: folders and files named by their Drive identifiers ("root" is
// the top folder), spoken over the Drive API v3 with the token in the Authorization
// header. Each request keeps its own completion, so requests may run side by side.
// Every call is made and answered on the main thread.
//
// Endpoints: apiUrl is the API address with its version ("https://<host>/drive/v3"),
// uploadUrl the upload address with its version ("https://<host>/upload/drive/v3").
class GoogleFileDataSource : public AbstractFileDataSource, public AbstractCloudUploadFile {
public:
    static std::unique_ptr<GoogleFileDataSource> initWithRoot_withOnlyDir(const QString& root, bool onlyDir,
                                                                          cloud::Authorizer* authorizer);
    ~GoogleFileDataSource() override;

    std::unique_ptr<AbstractFileDataSource> duplicateDataSource() const override;
    void doListFile(ListCompletion complete) override;
    void navigateToPath_complete(const QString& path, ListCompletion complete) override;
    void makePath_complete(const QString& name, Done complete) override;
    void renamePath_toNewName_complete(const QString& path, const QString& name, Done complete) override;
    void duplicateFile_toPath_complete(const FileItem& item, const QString& toPath, Done complete) override;
    void duplicateFolder_toPath_complete(const FileItem& item, const QString& toPath, Done complete) override;
    void copyFile_toPath_complete(const FileItem& item, const QString& toPath, Done complete) override;
    void copyFolder_toPath_complete(const FileItem& item, const QString& toPath, Done complete) override;
    void moveFile_toPath_complete(const FileItem& item, const QString& toPath, Done complete) override;
    void moveFolder_toPath_complete(const FileItem& item, const QString& toPath, Done complete) override;
    // A real delete, not a move to the trash.
    void removeFile_complete(const FileItem& item, Done complete) override;
    void removeFolder_complete(const FileItem& item, Done complete) override;

    // The given download address with the Authorization header.
    bool supportsDownloadURLRequest() const override { return true; }
    void makeDownloadURLRequest_complete(const QString& address,
                                         std::function<void(const QNetworkRequest& request)> complete) override;

    void uploadFileAync(const QString& localPath) override;
    void cancelUploadFile() override;

private:
    GoogleFileDataSource(const QString& root, bool onlyDir, cloud::Authorizer* authorizer);
    QUrl api(const QString& path) const;
    void send(net::HttpClientRequest request, std::function<void(const cloud::RestReply&)> done);
    void fileOperation(net::HttpClientRequest request, Done complete);
    void listPage(const QString& pageToken, std::shared_ptr<QVariantList> records, ListCompletion complete);
    QVariantMap recordOf(const QJsonObject& item) const;
    void copyTo(const QString& id, const QString& toPath, const QString& name, Done complete);
    void uploadSlice(QUrl session, qint64 offset);
    void uploadSucceeded(const QJsonObject& file);
    void uploadFailed(const fnd::ErrorRef& error);

    cloud::Authorizer* auth_;
    std::unique_ptr<cloud::RestClient> rest_;
    std::unique_ptr<cloud::RestClient> uploadTicket_;
    std::shared_ptr<bool> life_ = std::make_shared<bool>(true);
    // Bumped by every start and cancel: answers of an older upload are dropped.
    int uploadRun_ = 0;
    cloud::UploadCursor uploadCursor_;
};

namespace cloud {
// The service's error as the store passes it on.
fnd::ErrorRef googleError(const RestReply& reply);
}
