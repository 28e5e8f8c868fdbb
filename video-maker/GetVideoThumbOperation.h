#pragma once
#include "video-maker/VideoObject.h"

#include <QImage>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace fnd {
class Job;
}

// The still of a clip at its selection's start, rounded down to whole seconds, for the
// sticker screen. Runs as a job on the work pool; a cancelled operation never sets its image.
class GetVideoThumbOperation : public std::enable_shared_from_this<GetVideoThumbOperation> {
public:
    static std::shared_ptr<GetVideoThumbOperation> initWithVideo(VideoObjectRef video);

    VideoObjectRef videoObj() const { return videoObj_; }
    QImage retImg() const;
    bool isCancelled() const { return cancelled_.load(); }
    void cancel() { cancelled_.store(true); }
    bool isFinished() const { return finished_.load(); }
    // Called on the job's worker when the operation ends (cancelled or not).
    void setCompletionBlock(std::function<void()> block) { completion_ = std::move(block); }

    // The work; `jobCancelled` is the job's cancel of this operation.
    void main(const std::atomic_bool& jobCancelled);
    // The operation as an unstarted job (files, no counts); cancelling the job cancels it.
    static std::shared_ptr<fnd::Job> job(const std::shared_ptr<GetVideoThumbOperation>& op);

private:
    GetVideoThumbOperation() = default;
    VideoObjectRef videoObj_;
    mutable std::mutex mutex_;
    QImage retImg_;
    std::atomic_bool cancelled_{false};
    std::atomic_bool finished_{false};
    std::function<void()> completion_;
};
