#pragma once
#include "cloud/AbstractCloudUploadFile.h"
#include "platform/foundation/Job.h"

#include <QList>
#include <QMetaType>
#include <deque>
#include <memory>

// Cloud uploads, each one event-driven job, with a bounded number sending at once; the
// others wait their turn in the order they were asked for. A job's progress is in bytes of
// the file; it ends when the service accepted the file (the result is the name the service
// reported) or refused it. A cancel drops a waiting upload before it starts, or stops the
// store's transfer and frees its place. Main thread only.
class CloudUploadQueue {
public:
    static constexpr int kDefaultWidth = 3;
    static CloudUploadQueue& shared();

    int maxConcurrent() const { return width_; }
    void setMaxConcurrent(int width);
    int runningCount() const { return int(running_.size()); }
    int waitingCount() const { return int(waiting_.size()); }

    // Starts the job of sending `localPath` with `store` (a fresh copy of the destination
    // store, which runs this one upload).
    std::shared_ptr<fnd::Job> enqueue(std::shared_ptr<AbstractCloudUploadFile> store, const QString& localPath);

private:
    struct Upload;
    void pump();
    void start(const std::shared_ptr<Upload>& upload);
    void end(const std::shared_ptr<Upload>& upload, const fnd::ErrorRef& error, const QString& name);
    void cancel(const std::shared_ptr<Upload>& upload);

    int width_ = kDefaultWidth;
    std::deque<std::shared_ptr<Upload>> waiting_;
    QList<std::shared_ptr<Upload>> running_;
};

// "CLOUD_UPLOAD_EVENT" carries the upload's job in this form.
Q_DECLARE_METATYPE(std::shared_ptr<fnd::Job>)
