#pragma once
#include "files/FileItem.h"
#include "files/FileRecord.h"

#include "platform/foundation/Error.h"

#include <QNetworkRequest>
#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>
#include <mutex>

// A browsable file store. Listings give arrays of file records (see FileRecord.h). Every
// call is made on the main thread. Every operation is asynchronous: its work runs off the
// GUI thread and its completion is called exactly once, on the main thread, never before
// the call returns. A null error means success.
class AbstractFileDataSource {
public:
    using ListCompletion = std::function<void(const QVariantList& records, fnd::ErrorRef error)>;
    using Done = std::function<void(fnd::ErrorRef error)>;

    virtual ~AbstractFileDataSource() = default;

    // ---- required
    // A new store of the same kind on the same root and only-folders flag, at the root.
    virtual std::unique_ptr<AbstractFileDataSource> duplicateDataSource() const = 0;
    // The sorted records of currDir() (folders only when isLoadOnlyDir()).
    virtual void doListFile(ListCompletion complete) = 0;
    virtual void navigateToPath_complete(const QString& path, ListCompletion complete) = 0;
    // A new folder named `name` (one safe name) in currDir().
    virtual void makePath_complete(const QString& name, Done complete) = 0;
    // Renames the entry whose handle ("cloudpath") is `path` to `name` in its folder.
    virtual void renamePath_toNewName_complete(const QString& path, const QString& name, Done complete) = 0;
    // `toPath` is a folder handle of this store.
    virtual void duplicateFile_toPath_complete(const FileItem& item, const QString& toPath, Done complete) = 0;
    virtual void duplicateFolder_toPath_complete(const FileItem& item, const QString& toPath, Done complete) = 0;
    virtual void copyFile_toPath_complete(const FileItem& item, const QString& toPath, Done complete) = 0;
    virtual void copyFolder_toPath_complete(const FileItem& item, const QString& toPath, Done complete) = 0;
    virtual void moveFile_toPath_complete(const FileItem& item, const QString& toPath, Done complete) = 0;
    virtual void moveFolder_toPath_complete(const FileItem& item, const QString& toPath, Done complete) = 0;
    // Both remove files and folders alike.
    virtual void removeFile_complete(const FileItem& item, Done complete) = 0;
    virtual void removeFolder_complete(const FileItem& item, Done complete) = 0;

    bool isLoadOnlyDir() const;
    void setIsLoadOnlyDir(bool only);
    QString root() const;          // atomic
    void setRoot(const QString& root);
    QString currDir() const;       // atomic
    void setCurrDir(const QString& dir);

    // ---- optional: call only where the matching supports...() is true
    virtual bool supportsStreamableUrl() const { return false; }
    virtual void makeStreamableUrl_complete(const QString& path, std::function<void(const QString& url)> complete);
    // Cloud stores: a request for a "cloudpath" or "downloadurl", authorised for the service.
    virtual bool supportsDownloadURLRequest() const { return false; }
    virtual void makeDownloadURLRequest_complete(const QString& pathOrUrl,
                                                 std::function<void(const QNetworkRequest& request)> complete);
    virtual bool supportsMakeFile() const { return false; }
    virtual void makeFile_withContent_complete(const QString& path, const QString& text, Done complete);

protected:
    mutable std::mutex stateMutex_;
    QString root_;
    QString currDir_;
    bool isLoadOnlyDir_ = false;
};
