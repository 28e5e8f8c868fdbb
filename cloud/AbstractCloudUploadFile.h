#pragma once
#include "platform/foundation/Error.h"
#include "platform/net/HttpClient.h"

#include <QDateTime>
#include <QString>
#include <functional>
#include <optional>

// The upload side of a cloud file store. Each store instance runs one upload and carries
// one set of callbacks, so callers start every file on a fresh copy of the store.
// Uploads start on the main thread and every callback comes on the main thread; the
// upload queue (CloudUploadQueue) drives a store and makes each upload a job.
class AbstractCloudUploadFile {
public:
    using FinishBlock = std::function<void(const QString& name)>;
    using ProgressBlock = std::function<void(float fraction)>;   // 0 to 1, never after the end
    using FailBlock = std::function<void(const fnd::ErrorRef& error)>;

    virtual ~AbstractCloudUploadFile() = default;

    QString localDirUpload() const { return localDirUpload_; }
    void setLocalDirUpload(const QString& p) { localDirUpload_ = p; }
    // None until the upload ends; true after success, false after failure.
    std::optional<bool> isComplete() const { return isComplete_; }
    void setIsComplete(std::optional<bool> c) { isComplete_ = c; }
    QDateTime startUpload() const { return startUpload_; }
    void setStartUpload(const QDateTime& d) { startUpload_ = d; }
    qint64 totalBytesUpload() const { return totalBytesUpload_; }
    void setTotalBytesUpload(qint64 n) { totalBytesUpload_ = n; }
    // The file as it was when the upload began: every request of the upload reads that one.
    const net::FileVersion& uploadVersion() const { return uploadVersion_; }

    // Starts sending the local file into the store's current folder under its own name;
    // returns at once.
    virtual void uploadFileAync(const QString& localPath) { Q_UNUSED(localPath); }
    // Keeps the callbacks (any may be empty) for the running or next upload.
    virtual void assignUploadBlock_process_fail(FinishBlock done, ProgressBlock progress, FailBlock fail)
    {
        finishBlock_ = std::move(done);
        progressBlock_ = std::move(progress);
        failBlock_ = std::move(fail);
    }
    virtual void cancelUploadFile() {}

protected:
    // The common start: date, size from the file's attributes, path.
    void beginUpload(const QString& localPath, qint64 size)
    {
        startUpload_ = QDateTime::currentDateTime();
        totalBytesUpload_ = size;
        localDirUpload_ = localPath;
        uploadVersion_ = net::FileVersion::of(localPath);
    }
    void reportProgress(float fraction)
    {
        if (progressBlock_)
            progressBlock_(fraction);
    }

    FinishBlock finishBlock_;
    ProgressBlock progressBlock_;
    FailBlock failBlock_;

private:
    QString localDirUpload_;
    std::optional<bool> isComplete_;
    QDateTime startUpload_;
    qint64 totalBytesUpload_ = 0;
    net::FileVersion uploadVersion_;
};
