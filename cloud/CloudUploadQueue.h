#pragma once
#include "cloud/AbstractCloudUploadFile.h"

#include <QList>
#include <deque>
#include <memory>

class QueuedCloudUpload;

// Cloud uploads with a bounded number under way at once; the others wait their turn in
// the order they were asked for. Each upload is handed out as an AbstractCloudUploadFile
// of its own (what the "Task" list holds), which starts the store's upload when a place
// is free, passes the store's reports on, and frees its place when the upload ends or is
// cancelled. Main thread only.
class CloudUploadQueue {
public:
    static constexpr int kDefaultWidth = 3;
    static CloudUploadQueue& shared();

    int maxConcurrent() const { return width_; }
    void setMaxConcurrent(int width);
    int runningCount() const { return int(running_.size()); }
    int waitingCount() const { return int(waiting_.size()); }

    // Queues the upload of `localPath` on `store` (a fresh copy of the destination store);
    // it starts at once when a place is free.
    std::shared_ptr<AbstractCloudUploadFile> enqueue(std::shared_ptr<AbstractCloudUploadFile> store,
                                                     const QString& localPath);

private:
    friend class QueuedCloudUpload;
    void ended(QueuedCloudUpload* upload);
    void dropWaiting(QueuedCloudUpload* upload);
    void pump();

    int width_ = kDefaultWidth;
    std::deque<std::shared_ptr<QueuedCloudUpload>> waiting_;
    QList<std::shared_ptr<QueuedCloudUpload>> running_;
};

// One queued upload (see CloudUploadQueue).
class QueuedCloudUpload : public AbstractCloudUploadFile, public std::enable_shared_from_this<QueuedCloudUpload> {
public:
    enum class Phase { Waiting, Running, Ended };
    QueuedCloudUpload(CloudUploadQueue* queue, std::shared_ptr<AbstractCloudUploadFile> store, const QString& localPath);

    // Starting is the queue's; a second start is ignored.
    void uploadFileAync(const QString& localPath) override;
    // A waiting upload leaves the queue without ever starting; a running one is cancelled
    // at the store. Either way neither end sequence runs here.
    void cancelUploadFile() override;

    Phase phase() const { return phase_; }
    AbstractCloudUploadFile* store() const { return store_.get(); }

private:
    friend class CloudUploadQueue;
    void start();

    CloudUploadQueue* queue_;
    std::shared_ptr<AbstractCloudUploadFile> store_;
    QString path_;
    Phase phase_ = Phase::Waiting;
};
