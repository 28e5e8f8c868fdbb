/*
 * Fetches one still of a clip on a job worker: main opens the clip's asset, copies the image at
 * the selection start, and stores it under the mutex that retImg reads. Two cancel flags, its own
 * and the job's, are checked before the work and again before storing. Then the finished flag is
 * set and the completion runs.
 */
#include "video-maker/GetVideoThumbOperation.h"

#include "platform/foundation/Job.h"
#include "platform/media/Asset.h"
#include "platform/media/ImageGenerator.h"

#include <cmath>

std::shared_ptr<GetVideoThumbOperation> GetVideoThumbOperation::initWithVideo(VideoObjectRef video)
{
    std::shared_ptr<GetVideoThumbOperation> op(new GetVideoThumbOperation);
    op->videoObj_ = std::move(video);
    return op;
}

QImage GetVideoThumbOperation::retImg() const
{
    std::lock_guard l(mutex_);
    return retImg_;
}

void GetVideoThumbOperation::main(const std::atomic_bool& jobCancelled)
{
    // The operation's own cancel and the job's cancel both count.
    auto cancelled = [&] { return cancelled_.load() || jobCancelled.load(); };
    if (videoObj_ && !cancelled()) {
        media::AssetOptions options;
        options.preferPreciseDurationAndTiming = true;
        const auto asset = media::Asset::open(videoObj_->sVideoAssertUrl(), options);
        media::ImageGenerator generator(asset);
        const float start = videoObj_->startSelect();
        // Floored to whole seconds; a negative start becomes 0, and a NaN or infinite start also
        // becomes 0. A start of 3.7 asks for time 3/1.
        const int64_t whole = std::isfinite(start) ? int64_t(std::floor(std::max(0.0f, start))) : 0;
        const QImage img = generator.copyImage(media::Time(whole, 1));
        if (!img.isNull() && !cancelled()) {
            std::lock_guard l(mutex_);
            retImg_ = img;
        }
    }
    // A job cancel is copied so isCancelled reports it. The finished flag and the completion
    // follow, stored image or not.
    if (jobCancelled.load())
        cancelled_.store(true);
    finished_.store(true);
    if (completion_)
        completion_();
}

std::shared_ptr<fnd::Job> GetVideoThumbOperation::job(const std::shared_ptr<GetVideoThumbOperation>& op)
{
    // The lambda holds op, so the operation lives until the job runs.
    return fnd::Job::create(QStringLiteral("files"), [op](fnd::JobContext& ctx) -> fnd::ErrorRef {
        op->main(ctx.token().flag());
        return nullptr;
    });
}
