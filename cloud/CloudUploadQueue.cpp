/*
 * Runs cloud uploads as event-driven jobs through a first-come queue, with at most width_ of them
 * sending at once. When a job starts it registers a cancel callback and joins waiting_; pump moves
 * uploads into running_ and hands each to its store, whose finish, progress and fail callbacks
 * come back through end. An Upload's phase only moves Waiting, Running, Ended, and end and cancel
 * both check it, so an upload ends its job once even when a late store callback follows a cancel.
 * Every callback holds the upload weakly and does nothing once it is gone.
 */
#include "cloud/CloudUploadQueue.h"

#include "platform/foundation/Queues.h"

#include <QFileInfo>
#include <cerrno>

struct CloudUploadQueue::Upload {
    enum class Phase { Waiting, Running, Ended };
    std::shared_ptr<AbstractCloudUploadFile> store;
    QString path;
    qint64 size = 0;
    Phase phase = Phase::Waiting;
    fnd::JobContext* ctx = nullptr;   // until the job is ended
    fnd::CancelToken::Registration onCancel;

    // Ends the job once.
    void finish(const fnd::ErrorRef& e, const QString& name = {})
    {
        // Clearing ctx before anything else makes a second call a no-op: it finds ctx null and
        // returns before touching the job again.
        phase = Phase::Ended;
        fnd::JobContext* c = ctx;
        ctx = nullptr;
        // Dropping the registration here means no cancel callback arrives for a job already being
        // ended.
        onCancel.reset();
        if (!c)
            return;
        if (!e) {
            // On success the job's progress is set to the whole file, so it reads complete even if
            // the store's last fraction fell short.
            c->setDone(size);
            c->setResult(name);
        }
        c->finish(e);
    }
};

CloudUploadQueue& CloudUploadQueue::shared()
{
    static CloudUploadQueue queue;
    return queue;
}

void CloudUploadQueue::setMaxConcurrent(int width)
{
    // Widths below one become one so the queue can always move. Lowering the width stops no
    // running upload; pump just starts none until running_ drops below it.
    width_ = std::max(1, width);
    pump();
}

std::shared_ptr<fnd::Job> CloudUploadQueue::enqueue(std::shared_ptr<AbstractCloudUploadFile> store,
                                                    const QString& localPath)
{
    auto upload = std::make_shared<Upload>();
    upload->store = std::move(store);
    upload->path = localPath;
    // The size is read once, here; a missing file reads as 0, and progress is scaled against this
    // number.
    upload->size = QFileInfo(localPath).size();
    auto job = fnd::Job::createEventDriven(QStringLiteral("bytes"), [this, upload](fnd::JobContext& ctx) {
        upload->ctx = &ctx;
        ctx.setTotal(upload->size);
        std::weak_ptr<Upload> weak = upload;
        // The token may be cancelled on any thread; the queue and the store live on the
        // main one.
        upload->onCancel = ctx.token().onCancel([this, weak] {
            auto act = [this, weak] {
                if (auto u = weak.lock())
                    cancel(u);
            };
            if (fnd::isMainThread())
                act();
            else
                fnd::mainAsync(act);
        });
        // If the token was already cancelled, the callback above can run during registration and
        // end the upload; it is then never queued.
        if (upload->phase == Upload::Phase::Ended)
            return;   // cancelled at once
        waiting_.push_back(upload);
        pump();
    });
    job->setName(QStringLiteral("the upload of %1").arg(QFileInfo(localPath).fileName()));
    job->start();
    return job;
}

void CloudUploadQueue::pump()
{
    // Uploads start strictly in the order they were queued. With a width of 3 and five waiting,
    // three start now and the other two wait for an end or a cancel.
    while (!waiting_.empty() && running_.size() < width_) {
        std::shared_ptr<Upload> next = waiting_.front();
        waiting_.pop_front();
        running_.append(next);
        start(next);
    }
}

void CloudUploadQueue::start(const std::shared_ptr<Upload>& upload)
{
    upload->phase = Upload::Phase::Running;
    upload->store->setStartUpload(QDateTime::currentDateTime());
    std::weak_ptr<Upload> weak = upload;
    upload->store->assignUploadBlock_process_fail(
        [this, weak](const QString& name) {
            if (auto u = weak.lock())
                end(u, nullptr, name);
        },
        [weak](float fraction) {
            auto u = weak.lock();
            // A fraction becomes bytes of the file: 0.5 of a 1000-byte file sets 500 done.
            // Progress after the upload left Running is ignored.
            if (u && u->phase == Upload::Phase::Running && u->ctx)
                u->ctx->setDone(qint64(double(fraction) * double(u->size)));
        },
        [this, weak](const fnd::ErrorRef& error) {
            // A failure without an error still ends the job as failed, with a generic error.
            if (auto u = weak.lock())
                end(u, error ? error : fnd::makeError(QStringLiteral("CloudUpload"), 0, QStringLiteral("The upload failed")),
                    {});
        });
    upload->store->uploadFileAync(upload->path);
}

void CloudUploadQueue::end(const std::shared_ptr<Upload>& upload, const fnd::ErrorRef& error, const QString& name)
{
    // Only a running upload ends here, so a store's finish or failure after a cancel, or a second
    // answer, is dropped.
    if (upload->phase != Upload::Phase::Running)
        return;
    upload->phase = Upload::Phase::Ended;
    running_.removeAll(upload);
    // The next upload takes the place before this one's end is told.
    pump();
    upload->finish(error, name);
}

void CloudUploadQueue::cancel(const std::shared_ptr<Upload>& upload)
{
    switch (upload->phase) {
    case Upload::Phase::Waiting:
        for (auto it = waiting_.begin(); it != waiting_.end(); ++it)
            if (*it == upload) {
                waiting_.erase(it);
                break;
            }
        break;
    case Upload::Phase::Running:
        // The phase becomes Ended before the store is told to cancel, so any finish or failure the
        // store reports while cancelling hits end's guard.
        upload->phase = Upload::Phase::Ended;
        upload->store->cancelUploadFile();
        running_.removeAll(upload);
        pump();
        break;
    case Upload::Phase::Ended:
        break;
    }
    // Each path ends the job as cancelled; for an upload that already ended, finish finds ctx null
    // and does nothing.
    upload->finish(fnd::makeError(QStringLiteral("CloudUpload"), ECANCELED, QStringLiteral("The upload was cancelled")));
}
