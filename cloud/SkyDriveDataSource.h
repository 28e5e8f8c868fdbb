#pragma once
#include "cloud/AbstractCloudUploadFile.h"
#include "cloud/CloudAuth.h"
#include "cloud/CloudRest.h"

#include "files/AbstractFileDataSource.h"

#include <memory>

// The OneDrive store: items named by their identifiers, the root "me/skydrive" standing
// for the top folder of the user's drive, spoken over Microsoft Graph v1.0. One pending
// completion of each kind (listing, file operation); the answers are told apart by the
// request's user state as the service client always did. Main thread only.
//
// Endpoints: apiUrl is the Graph address with its version ("https://<host>/v1.0").
class SkyDriveDataSource : public AbstractFileDataSource, public AbstractCloudUploadFile {
public:
    static std::unique_ptr<SkyDriveDataSource> initWithRoot_withOnlyDir(const QString& root, bool onlyDir,
                                                                        cloud::Authorizer* authorizer);
    ~SkyDriveDataSource() override;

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

    bool supportsDownloadURLRequest() const override { return true; }
    void makeDownloadURLRequest_complete(const QString& path,
                                         std::function<void(const QNetworkRequest& request)> complete) override;
    void makeStreamableUrl_complete(const QString& path, std::function<void(const QString& url)> complete) override;
    void makeFile_withContent_complete(const QString& path, const QString& text, Done complete) override;

    void uploadFileAync(const QString& localPath) override;
    void cancelUploadFile() override;

    // The item's content address (what "downloadurl" holds when the service lists no
    // pre-authenticated download address).
    QString contentAddressFor(const QString& item) const;

    // How often a copy's progress is asked for, in ms.
    static int copyPollMs;

private:
    SkyDriveDataSource(const QString& root, bool onlyDir, cloud::Authorizer* authorizer);
    QString itemPath(const QString& item) const;
    QUrl api(const QString& path) const;
    QJsonObject parentReference(const QString& folder) const;
    // The client's two answers, by user state.
    void operationSucceeded(const QString& userState, const cloud::RestReply& reply);
    void operationFailed(const QString& userState, const cloud::RestReply& reply);
    void send(const QString& userState, net::HttpClientRequest request, bool authorize = true);
    void listPage(const QUrl& url, std::shared_ptr<QVariantList> records);
    QVariantMap recordOf(const QJsonObject& item) const;
    void pollCopy(const QUrl& monitor, int polls);
    void uploadSlice(const QUrl& session, qint64 offset);
    void uploadSucceeded();
    void uploadFailed(const fnd::ErrorRef& error);

    cloud::Authorizer* auth_;
    std::unique_ptr<cloud::RestClient> client_;
    std::unique_ptr<cloud::RestClient> operUpload_;
    QUrl uploadSession_;
    cloud::UploadCursor uploadCursor_;
    std::shared_ptr<bool> life_ = std::make_shared<bool>(true);
    // Bumped by every start and cancel: answers of an older upload are dropped.
    int uploadRun_ = 0;
    ListCompletion doListFilecompleteHandler_;
    Done doFilecompleteHandler_;
};
