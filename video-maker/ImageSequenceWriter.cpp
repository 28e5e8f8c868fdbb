#include "video-maker/ImageSequenceWriter.h"

#include "platform/foundation/FileOps.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/ScratchFile.h"
#include "platform/media/AssetWriter.h"
#include "platform/media/AssetWriterInput.h"
#include "platform/media/PixelBufferAdaptor.h"


#include <cmath>

namespace {

fnd::ErrorRef writerError(const QString& text)
{
    return fnd::makeError(media::ErrorDomain, media::ErrorUnknown, text);
}

fnd::ErrorRef sizeError(const QSize& size)
{
    if (size.width() > 0 && size.height() > 0)
        return nullptr;
    return fnd::makeError(media::ErrorDomain, media::ErrorInvalidOutputURL,
                          QStringLiteral("Frame size %1x%2 cannot be encoded").arg(size.width()).arg(size.height()));
}

} // namespace

ImageSequenceWriter::ImageSequenceWriter(const QString& path, const Settings& settings)
    : path_(path)
    , settings_(settings)
{
    if ((error_ = sizeError(settings_.size)))
        return;
    // Written as a hidden scratch file beside the path and published whole by finish: a
    // recording cut short (a quit, a crash) never leaves a broken movie under its name.
    fnd::ErrorRef err;
    if (fnd::files::exists(path))
        err = fnd::makeError(media::ErrorDomain, media::ErrorFileAlreadyExists,
                             QStringLiteral("The file already exists: %1").arg(path));
    else
        scratch_ = fnd::ScratchFile::createFor(path, &err);
    if (!scratch_) {
        error_ = err ? err : writerError(QStringLiteral("Cannot create %1").arg(path));
        return;
    }
    open();
}

ImageSequenceWriter::ImageSequenceWriter(std::unique_ptr<fnd::ScratchFile> file, const Settings& settings)
    : settings_(settings)
    , scratch_(std::move(file))
{
    if ((error_ = sizeError(settings_.size)))
        return;
    if (!scratch_ || scratch_->path().isEmpty()) {
        error_ = writerError(QStringLiteral("No file to write the movie into"));
        return;
    }
    open();
}

void ImageSequenceWriter::open()
{
    fnd::ErrorRef err;
    writer_ = media::AssetWriter::createInScratch(scratch_->path(), settings_.fileType, &err);
    if (!writer_) {
        error_ = err ? err : writerError(QStringLiteral("Cannot create %1").arg(scratch_->path()));
        return;
    }
    media::VideoSettings video;
    video.width = settings_.size.width();
    video.height = settings_.size.height();
    video.timescale = settings_.timescale;
    video.frameRate = settings_.frameRate;
    video.threads = settings_.threads;
    if (!settings_.preset.isEmpty())
        video.preset = settings_.preset;
    input_ = media::AssetWriterInput::videoInput(video);
    if (input_)
        input_->setExpectsMediaDataInRealTime(settings_.realTime);
    if (!input_ || !writer_->canAddInput(input_)) {
        error_ = writerError(QStringLiteral("The writer refused the video input"));
        return;
    }
    writer_->addInput(input_);
    adaptor_ = std::make_unique<media::PixelBufferAdaptor>(input_);
}

ImageSequenceWriter::~ImageSequenceWriter()
{
    {
        std::lock_guard lk(m_);
        if (encoder_.joinable() && !finishing_) {
            // Dropped without finishing: stop the encoder and let it remove the file.
            finishing_ = true;
            if (!error_)
                error_ = fnd::makeError(media::ErrorDomain, media::ErrorOperationCancelled,
                                        QStringLiteral("The movie was not finished"));
            queue_->cancel();
        }
    }
    if (encoder_.joinable()) {
        // On the encoder itself (its completion released the writer) nothing of `this` is
        // used once the completion returns.
        if (encoder_.get_id() == std::this_thread::get_id())
            encoder_.detach();
        else
            encoder_.join();
    }
    adaptor_.reset();
    input_.reset();
    writer_.reset();
}

bool ImageSequenceWriter::start()
{
    std::lock_guard lk(m_);
    if (started_)
        return !error_;
    if (error_ || !writer_)
        return false;
    if (!writer_->startWriting()) {
        error_ = writer_->error() ? writer_->error() : writerError(QStringLiteral("The encoder refused the settings"));
        return false;
    }
    writer_->startSessionAtSourceTime(media::Time::zero());
    frameTime_ = media::Time::zero();
    started_ = true;
    queue_ = std::make_unique<fnd::BoundedQueue<Item>>(size_t(std::max(1, settings_.queueCapacity)));
    // Lives as long as the movie does, mostly waiting for images: a thread of its own, not
    // a pool worker. `this` may be gone once encoderLoop returns.
    encoder_ = std::thread([this] { encoderLoop(); });
    return true;
}

bool ImageSequenceWriter::addImage(const QImage& image, const media::Time& duration)
{
    std::lock_guard order(pushing_);
    std::unique_lock lk(m_);
    if (!started_ || error_ || finishing_)
        return false;
    const bool usable = !image.isNull() && image.width() > 0 && image.height() > 0;
    media::Time stamp;
    switch (settings_.stamping) {
    case Stamping::SlotEnd:
        if (!usable)
            return true;
        frameTime_ = frameTime_ + duration;
        stamp = frameTime_;
        break;
    case Stamping::SlotStart:
        if (!usable)
            return true;
        stamp = frameTime_;
        frameTime_ = frameTime_ + duration;
        break;
    case Stamping::FixedRate:
        stamp = frameTime_;
        frameTime_ = frameTime_ + duration;
        if (!usable)
            return true;   // its slot stays empty
        break;
    }
    // Two frames at one time (a slot of no length) cannot both be written: the later one
    // is dropped rather than failing the file.
    const int32_t ts = settings_.timescale;
    if (!stamp.isNumeric()
        || (lastStamp_.isValid() && stamp.convertScale(ts).value() <= lastStamp_.convertScale(ts).value())) {
        fnd::log(QStringLiteral("movie writer: frame at %1 dropped (not after the previous one)").arg(stamp.seconds()));
        return true;
    }
    lastStamp_ = stamp;
    lastDuration_ = duration;
    lk.unlock();
    // A full queue waits for the encoder, which drains it even once it has failed.
    return queue_->push(Item{image, stamp}) && !error();
}

void ImageSequenceWriter::finish(Completion completion, const media::Time& tail)
{
    std::unique_lock lk(m_);
    if (finishing_) {
        fnd::log(QStringLiteral("movie writer: finished twice"));
        return;
    }
    finishing_ = true;
    tail_ = tail;
    if (!started_ || !encoder_.joinable()) {
        fnd::ErrorRef err = error_ ? error_ : writerError(QStringLiteral("The movie was never started"));
        error_ = err;
        lk.unlock();
        if (writer_)
            writer_->cancelWriting();
        if (completion)
            completion(err);
        return;
    }
    completion_ = std::move(completion);
    queue_->close();   // the encoder ends the file after the last queued image
}

QImage ImageSequenceWriter::frameFromImage(const QImage& image) const
{
    return media::padToFrame(image, settings_.size);
}

media::Time ImageSequenceWriter::frameTime() const
{
    std::lock_guard lk(m_);
    return frameTime_;
}

fnd::ErrorRef ImageSequenceWriter::error() const
{
    std::lock_guard lk(m_);
    return error_;
}

bool ImageSequenceWriter::hasFailed() const
{
    std::lock_guard lk(m_);
    return bool(error_);
}

size_t ImageSequenceWriter::backlog() const
{
    std::lock_guard lk(m_);
    return queue_ ? queue_->size() : 0;
}

bool ImageSequenceWriter::isComplete() const
{
    std::lock_guard lk(m_);
    return complete_;
}

std::unique_ptr<fnd::ScratchFile> ImageSequenceWriter::takeFile()
{
    std::lock_guard lk(m_);
    if (!complete_ || !path_.isEmpty())
        return nullptr;
    return std::move(scratch_);
}

media::AssetWriter* ImageSequenceWriter::assetWriter() const
{
    std::lock_guard lk(m_);
    return writer_.get();
}

media::AssetWriterInput* ImageSequenceWriter::writerInput() const
{
    std::lock_guard lk(m_);
    return input_.get();
}

media::PixelBufferAdaptor* ImageSequenceWriter::bufferAdapter() const
{
    std::lock_guard lk(m_);
    return adaptor_.get();
}

void ImageSequenceWriter::fail(const fnd::ErrorRef& error)
{
    std::lock_guard lk(m_);
    if (!error_)
        error_ = error ? error : writerError(QStringLiteral("The movie could not be written"));
    // Images still queued are skipped by the encoder.
}

void ImageSequenceWriter::encoderLoop()
{
    // Ends when the queue is closed and drained (finish) or cancelled (dropped).
    while (std::optional<Item> item = queue_->pop()) {
        if (hasFailed())
            continue;
        const QImage frame = frameFromImage(item->image);
        if (frame.isNull()) {
            fnd::log(QStringLiteral("movie writer: no frame for an image, skipped"));
            continue;
        }
        if (!adaptor_->appendPixelBuffer(frame, item->time)) {
            fnd::ErrorRef err = writer_->error();
            fail(err ? err : writerError(QStringLiteral("The encoder rejected a frame")));
        } else {
            if (lastFrame_.isNull())
                firstFrameTime_ = item->time;
            lastFrame_ = frame;
            lastFrameTime_ = item->time;
        }
    }
    endFile();
}

void ImageSequenceWriter::closeLastFrame(const media::Time& end)
{
    // The container gives the last sample no length and its timeline (counted in whole
    // milliseconds from the first frame) stops at that sample, so the last image would
    // never show: the same picture once more, at the end rounded up to a whole millisecond
    // after the first frame, closes it. The closing sample is of no length and falls just
    // outside the timeline.
    if (lastFrame_.isNull() || !end.isNumeric())
        return;
    const media::Time span = end - firstFrameTime_;
    const media::Time closing =
        firstFrameTime_ + media::Time::make(int64_t(std::ceil(span.seconds() * 1000.0 - 1e-9)), 1000);
    if (closing > lastFrameTime_ && !adaptor_->appendPixelBuffer(lastFrame_, closing)) {
        fnd::ErrorRef err = writer_->error();
        fail(err ? err : writerError(QStringLiteral("The encoder rejected a frame")));
    }
    lastFrame_ = QImage();
}

void ImageSequenceWriter::endFile()
{
    fnd::ErrorRef err = error();
    if (!err) {
        // The last image stands for its whole slot; an image stamped at the end of its slot
        // is shown as long as the one before it.
        media::Time end;
        {
            std::lock_guard lk(m_);
            if (tail_.isNumeric() && lastStamp_.isNumeric())
                end = lastStamp_ + tail_;
            else
                end = settings_.stamping == Stamping::SlotEnd ? frameTime_ + lastDuration_ : frameTime_;
        }
        writer_->endSessionAtSourceTime(end);
        closeLastFrame(end);
        err = error();
    }
    if (!err) {
        input_->markAsFinished();
        if (!writer_->finishWritingAndWait()) {
            err = writer_->error() ? writer_->error() : writerError(QStringLiteral("The movie could not be finished"));
            fail(err);
        } else if (!path_.isEmpty() && (err = scratch_->publish(path_))) {
            fail(err);
        }
    } else {
        writer_->cancelWriting();
    }
    Completion done;
    {
        std::lock_guard lk(m_);
        if (!err) {
            complete_ = true;
            adaptor_.reset();
            writer_.reset();
            input_.reset();
        }
        if (err || !path_.isEmpty())
            scratch_.reset();   // removes an unpublished file
        done = std::move(completion_);
    }
    if (done)
        done(err);
}
