#include "cloud/CloudUploadQueue.h"

#include <QFileInfo>

CloudUploadQueue& CloudUploadQueue::shared()
{
    static CloudUploadQueue queue;
    return queue;
}

void CloudUploadQueue::setMaxConcurrent(int width)
{
    width_ = std::max(1, width);
    pump();
}

std::shared_ptr<AbstractCloudUploadFile> CloudUploadQueue::enqueue(std::shared_ptr<AbstractCloudUploadFile> store,
                                                                   const QString& localPath)
{
    auto upload = std::make_shared<QueuedCloudUpload>(this, std::move(store), localPath);
    waiting_.push_back(upload);
    pump();
    return upload;
}

void CloudUploadQueue::pump()
{
    while (!waiting_.empty() && running_.size() < width_) {
        std::shared_ptr<QueuedCloudUpload> next = waiting_.front();
        waiting_.pop_front();
        running_.append(next);
        next->start();
    }
}

void CloudUploadQueue::ended(QueuedCloudUpload* upload)
{
    for (int i = 0; i < running_.size(); ++i) {
        if (running_[i].get() == upload) {
            // Kept alive for the rest of this call by the caller's own reference.
            running_.removeAt(i);
            break;
        }
    }
    pump();
}

void CloudUploadQueue::dropWaiting(QueuedCloudUpload* upload)
{
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
        if (it->get() == upload) {
            waiting_.erase(it);
            return;
        }
    }
}

QueuedCloudUpload::QueuedCloudUpload(CloudUploadQueue* queue, std::shared_ptr<AbstractCloudUploadFile> store,
                                     const QString& localPath)
    : queue_(queue), store_(std::move(store)), path_(localPath)
{
    setLocalDirUpload(localPath);
    setTotalBytesUpload(QFileInfo(localPath).size());
}

void QueuedCloudUpload::uploadFileAync(const QString&) {}

void QueuedCloudUpload::start()
{
    if (phase_ != Phase::Waiting)
        return;
    phase_ = Phase::Running;
    setStartUpload(QDateTime::currentDateTime());
    std::weak_ptr<QueuedCloudUpload> weak = weak_from_this();
    store_->assignUploadBlock_process_fail(
        [weak](const QString& name) {
            auto self = weak.lock();
            if (!self || self->phase_ != Phase::Running)
                return;
            self->phase_ = Phase::Ended;
            self->setIsComplete(true);
            self->queue_->ended(self.get());
            if (self->finishBlock_)
                self->finishBlock_(name);
        },
        [weak](float fraction) {
            auto self = weak.lock();
            if (self && self->phase_ == Phase::Running && self->progressBlock_)
                self->progressBlock_(fraction);
        },
        [weak](const fnd::ErrorRef& error) {
            auto self = weak.lock();
            if (!self || self->phase_ != Phase::Running)
                return;
            self->phase_ = Phase::Ended;
            self->setIsComplete(false);
            self->queue_->ended(self.get());
            if (self->failBlock_)
                self->failBlock_(error);
        });
    store_->uploadFileAync(path_);
}

void QueuedCloudUpload::cancelUploadFile()
{
    auto keep = shared_from_this();
    switch (phase_) {
    case Phase::Waiting:
        phase_ = Phase::Ended;
        queue_->dropWaiting(this);
        break;
    case Phase::Running:
        phase_ = Phase::Ended;
        store_->cancelUploadFile();
        queue_->ended(this);
        break;
    case Phase::Ended:
        break;
    }
}
