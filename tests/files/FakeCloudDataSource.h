#pragma once
#include "files/AbstractFileDataSource.h"

#include <QMap>
#include <QSet>
#include <QStringList>

// An in-memory cloud store for screen tests: folders keyed by handle, completions on the
// next main-loop turn as a service's would arrive. Copies made by duplicateDataSource
// share one state, so a test sees every call any copy received.
struct FakeCloudState {
    QString cloudtype = FileRecord::typeDropbox;
    QMap<QString, QVariantList> folders;   // handle -> records, in listing order
    QSet<QString> failingNames;            // change operations on these names fail
    bool listingFails = false;
    QStringList calls;                     // "remove /a.txt", "copy /a.txt -> /B", "list /", ...
    QStringList requestedDownloads;        // what makeDownloadURLRequest was asked for
    // With deferChanges, change completions wait in `deferred` until a test releases them.
    bool deferChanges = false;
    QList<std::function<void()>> deferred;
    // With deferListings, listing completions wait in `deferredListings` (in call order).
    bool deferListings = false;
    QList<std::function<void()>> deferredListings;
    void releaseNext()
    {
        if (!deferred.isEmpty())
            deferred.takeFirst()();
    }
};

class FakeCloudDataSource : public AbstractFileDataSource {
public:
    explicit FakeCloudDataSource(std::shared_ptr<FakeCloudState> state, const QString& root = QStringLiteral("/"));

    // Adds a record to a folder (isdir records also make the folder's own list).
    static QVariantMap addFile(FakeCloudState& s, const QString& folder, const QString& name, const QString& handle,
                               qint64 size = 10);
    static QVariantMap addFolder(FakeCloudState& s, const QString& folder, const QString& name, const QString& handle);

    std::unique_ptr<AbstractFileDataSource> duplicateDataSource() const override;
    void doListFile(ListCompletion complete) override;
    void navigateToPath_complete(const QString&, ListCompletion complete) override;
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
    void makeDownloadURLRequest_complete(const QString& pathOrUrl,
                                         std::function<void(const QNetworkRequest& request)> complete) override;

    static QString requestUrlFor(const QString& pathOrUrl);

private:
    void finish(const QString& call, const QString& name, Done complete);
    std::shared_ptr<FakeCloudState> state_;
};
