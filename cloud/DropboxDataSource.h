#pragma once
#include "cloud/AbstractCloudUploadFile.h"
#include "cloud/CloudAuth.h"
#include "cloud/CloudRest.h"

#include "files/AbstractFileDataSource.h"

#include <memory>

// The Dropbox store: paths as the service writes them ("/" is the top folder, a record's
// "cloudpath" is its full path), spoken over the service's second API. Every call is made
// and answered on the main thread. One pending completion of each kind: a newer request
// of a kind takes over the answers of that kind.
//
// Endpoints: apiUrl is the API address with its version ("https://<api host>/2"),
// contentUrl the content address with its version (downloads and uploads; uploadUrl,
// when set, is used for uploads instead).
class DropboxDataSource : public AbstractFileDataSource, public AbstractCloudUploadFile {
public:
    static std::unique_ptr<DropboxDataSource> initWithRoot_withOnlyDir(const QString& root, bool onlyDir,
                                                                       cloud::Authorizer* authorizer);
    ~DropboxDataSource() override;

    void loadDropboxSession();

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
    void removeFile_complete(const FileItem& item, Done complete) override;
    void removeFolder_complete(const FileItem& item, Done complete) override;

    bool supportsStreamableUrl() const override { return true; }
    void makeStreamableUrl_complete(const QString& path, std::function<void(const QString& url)> complete) override;
    // The file's address on the content host with the Authorization header (no token in
    // the address); the token is asked for now, when the download starts.
    bool supportsDownloadURLRequest() const override { return true; }
    void makeDownloadURLRequest_complete(const QString& path,
                                         std::function<void(const QNetworkRequest& request)> complete) override;

    void uploadFileAync(const QString& localPath) override;
    void cancelUploadFile() override;

    // The download address of a path (what "downloadurl" holds).
    QString downloadAddressFor(const QString& path) const;

    ListCompletion doListFilecompleteHandler() const { return doListFilecompleteHandler_; }
    Done doFilecompleteHandler() const { return doFilecompleteHandler_; }

private:
    DropboxDataSource(const QString& root, bool onlyDir, cloud::Authorizer* authorizer);
    void call(const QString& route, const QJsonObject& args, std::function<void(const cloud::RestReply&)> done);
    void fileOperation(const QString& route, const QJsonObject& args, Done complete);
    fnd::ErrorRef errorOf(const cloud::RestReply& r) const;
    void listPage(const QJsonObject& answer, std::shared_ptr<QVariantList> records);
    QVariantMap recordOf(const QJsonObject& entry) const;
    void linkMediaAndComplete(std::shared_ptr<QVariantList> records);
    void uploadChunk(qint64 offset, QString sessionId);
    void uploadSucceeded(const QJsonObject& metadata);
    void uploadFailed(const fnd::ErrorRef& error);

    cloud::Authorizer* auth_;
    std::unique_ptr<cloud::RestClient> dropboxClient_;
    std::shared_ptr<bool> life_ = std::make_shared<bool>(true);
    // Bumped by every start and cancel: answers of an older upload are dropped.
    int uploadRun_ = 0;
    ListCompletion doListFilecompleteHandler_;
    Done doFilecompleteHandler_;
    std::function<void(const QString&)> doLoadStreamableUrlcompleteHandler_;
};
