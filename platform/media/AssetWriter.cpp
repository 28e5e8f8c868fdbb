#include "platform/media/AssetWriter.h"
#include "platform/media/FFUtil.h"
#include "platform/foundation/FileOps.h"
#include "platform/foundation/InFlight.h"
#include "platform/foundation/WorkPool.h"
#include "platform/media/WriterInternals.h"

#include <QDir>
#include <QFileInfo>
#include <thread>
#include <unistd.h>

namespace media {

struct AssetWriter::Finisher {
    fnd::InFlight task;
    std::atomic<std::thread::id> thread{};   // the worker running it, while it runs
};

std::unique_ptr<AssetWriter> AssetWriter::createInScratch(const QString& scratchPath, const QString& fileType,
                                                          fnd::ErrorRef* error)
{
    ff::initLogging();
    if (!fnd::files::exists(scratchPath) || ff::muxerForPath(scratchPath).isEmpty()) {
        if (error)
            *error = ff::makeError(ErrorInvalidOutputURL, QStringLiteral("Cannot write %1").arg(scratchPath));
        return nullptr;
    }
    std::unique_ptr<AssetWriter> w(new AssetWriter);
    w->path_ = scratchPath;
    w->fileType_ = fileType;
    w->intoScratch_ = true;
    w->d_ = std::make_unique<Impl>();
    return w;
}

std::unique_ptr<AssetWriter> AssetWriter::create(const QString& path, const QString& fileType, fnd::ErrorRef* error)
{
    ff::initLogging();
    auto fail = [&](int code, const QString& text) -> std::unique_ptr<AssetWriter> {
        if (error)
            *error = ff::makeError(code, text);
        return nullptr;
    };
    if (path.isEmpty())
        return fail(ErrorInvalidOutputURL, QStringLiteral("No output file"));
    if (fnd::files::exists(path))
        return fail(ErrorFileAlreadyExists, QStringLiteral("The file already exists: %1").arg(path));
    if (!QFileInfo(QFileInfo(path).absolutePath()).isDir())
        return fail(ErrorInvalidOutputURL, QStringLiteral("The folder does not exist: %1").arg(QFileInfo(path).absolutePath()));
    if (ff::muxerForPath(path).isEmpty())
        return fail(ErrorInvalidOutputURL, QStringLiteral("Unknown container for %1").arg(path));
    std::unique_ptr<AssetWriter> w(new AssetWriter);
    w->path_ = path;
    w->fileType_ = fileType;
    w->d_ = std::make_unique<Impl>();
    return w;
}

AssetWriter::~AssetWriter()
{
    // Released by its own completion: nothing of ours runs after it.
    if (finisher_ && finisher_->thread.load() != std::this_thread::get_id())
        finisher_->task.wait();
    if (status_ != Status::Completed)
        cancelWriting();
    for (auto& in : inputs_)
        in->writer_ = nullptr;
}

bool AssetWriter::canAddInput(const std::shared_ptr<AssetWriterInput>& input) const
{
    if (!input || status_ != Status::Unknown)
        return false;
    for (auto& i : inputs_)
        if (i == input)
            return false;
    if (ff::muxerForPath(path_) == QLatin1String("ipod") && input->mediaType() == MediaType::Video
        && QFileInfo(path_).suffix().toLower() == QLatin1String("m4a"))
        return false;
    return input->writer_ == nullptr;
}

void AssetWriter::addInput(std::shared_ptr<AssetWriterInput> input)
{
    if (!canAddInput(input))
        return;
    input->writer_ = this;
    inputs_.push_back(std::move(input));
}

fnd::ErrorRef AssetWriter::error() const
{
    std::lock_guard l(mutex_);
    return error_;
}

void AssetWriter::fail(const fnd::ErrorRef& error)
{
    {
        std::lock_guard l(mutex_);
        if (!error_)
            error_ = error;
    }
    Status s = status_.load();
    if (s == Status::Writing || s == Status::Unknown)
        status_ = Status::Failed;
}

bool AssetWriter::startWriting()
{
    if (status_ != Status::Unknown)
        return false;
    auto refuse = [&](int code, const QString& text, int averror = 0) {
        fail(ff::makeError(code, text, averror));
        d_->close(path_, true);
        return false;
    };
    if (inputs_.empty())
        return refuse(ErrorInvalidOutputURL, QStringLiteral("The writer has no inputs"));
    if (!intoScratch_) {
        int fd = -1;
        if (auto e = fnd::files::createExclusive(path_, &fd)) {
            fail(ff::makeError(e->code == EEXIST ? ErrorFileAlreadyExists : ErrorInvalidOutputURL, e->description));
            return false;
        }
        ::close(fd);
        d_->created = true;
    }
    QByteArray muxer = ff::muxerForPath(path_).toLatin1();
    AVFormatContext* oc = nullptr;
    int r = avformat_alloc_output_context2(&oc, nullptr, muxer.constData(), path_.toUtf8().constData());
    if (r < 0 || !oc)
        return refuse(ErrorInvalidOutputURL, QStringLiteral("Cannot create %1").arg(path_), r);
    d_->oc.reset(oc);
    for (auto& in : inputs_) {
        fnd::ErrorRef e;
        if (!in->d_->openEncoder(*in, oc, &e)) {
            fail(e);
            d_->close(path_, true);
            return false;
        }
    }
    if ((r = avio_open(&oc->pb, path_.toUtf8().constData(), AVIO_FLAG_WRITE)) < 0)
        return refuse(ErrorInvalidOutputURL, QStringLiteral("Cannot write %1").arg(path_), r);
    AVDictionary* opts = nullptr;
    if (faststart_)
        av_dict_set(&opts, "movflags", "+faststart", 0);
    r = avformat_write_header(oc, &opts);
    av_dict_free(&opts);
    if (r < 0)
        return refuse(ErrorInvalidOutputURL, QStringLiteral("Cannot start %1").arg(path_), r);
    d_->headerWritten = true;
    status_ = Status::Writing;
    return true;
}

void AssetWriter::startSessionAtSourceTime(const Time& t)
{
    d_->sessionStart = t.isNumeric() ? t : Time::zero();
    d_->sessionStarted = true;
}

void AssetWriter::endSessionAtSourceTime(const Time& t) { d_->sessionEnd = t; }

bool AssetWriter::finishWritingAndWait()
{
    if (status_ != Status::Writing)
        return false;
    for (auto& in : inputs_)
        in->markAsFinished();
    if (status_ != Status::Writing) {
        d_->close(path_, true);
        return false;
    }
    bool anyData = false;
    for (auto& in : inputs_)
        anyData = anyData || in->d_->packetsWritten > 0;
    int r = anyData ? av_write_trailer(d_->oc.get()) : AVERROR_INVALIDDATA;
    if (r < 0) {
        fail(ff::makeError(anyData ? ErrorExportFailed : ErrorNoDataCaptured,
                           anyData ? QStringLiteral("Cannot finish %1").arg(path_) : QStringLiteral("Nothing was written"), anyData ? r : 0));
        d_->close(path_, true);
        return false;
    }
    d_->close(path_, false);
    status_ = Status::Completed;
    return true;
}

void AssetWriter::finishWriting(std::function<void()> completion)
{
    if (!finisher_)
        finisher_ = std::make_shared<Finisher>();
    if (finisher_->task.count() > 0)
        return;   // finishing already
    fnd::WorkPool::shared().async([this, state = finisher_, ticket = finisher_->task.enter(),
                                   completion = std::move(completion)]() mutable {
        state->thread = std::this_thread::get_id();
        finishWritingAndWait();
        if (completion)
            completion();   // may release the writer
        state->thread = std::thread::id();
        ticket.release();
    });
}

void AssetWriter::cancelWriting()
{
    Status s = status_.load();
    if (s == Status::Completed)
        return;
    if (s == Status::Writing || s == Status::Unknown)
        status_ = Status::Cancelled;
    d_->close(path_, true);
}

} // namespace media
