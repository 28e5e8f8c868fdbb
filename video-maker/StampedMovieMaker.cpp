/*
 * Implements the shared base of the stamped movie makers as a thin front over ImageSequenceWriter.
 * The settings record built here supplies the frame size. Each constructor copies the caller's
 * base writer settings, sets that size and MPEG-4 as the file type, and creates the writer on a
 * path or on a scratch file. Every writing call is forwarded to the writer, and the finishing
 * completion is moved onto the main queue.
 */
#include "video-maker/StampedMovieMaker.h"

#include "platform/foundation/Queues.h"
#include "platform/foundation/ScratchFile.h"

#include <cmath>

QVariantMap StampedMovieMaker::videoSettingsWithCodec_withWidth_andHeight(const QString& codec, double width,
                                                                         double height)
{
    Q_UNUSED(codec);   // always H.264
    // Non-finite or non-positive sizes become 0, sizes from INT32_MAX up are capped there, and all
    // others are truncated; for example, 640.9 gives 640.
    auto whole = [](double v) -> int {
        if (!std::isfinite(v) || v <= 0)
            return 0;
        return v >= double(INT32_MAX) ? INT32_MAX : int(std::trunc(v));
    };
    return QVariantMap{
        {AVVideoCodecKey, AVVideoCodecH264},
        {AVVideoWidthKey, whole(width)},
        {AVVideoHeightKey, whole(height)},
        {AVVideoScalingModeKey, AVVideoScalingModeResizeAspectFill},
    };
}

StampedMovieMaker::StampedMovieMaker(const QVariantMap& settings, const QString& path,
                                     const ImageSequenceWriter::Settings& base)
    : videoSettings_(settings)
    , fileURL_(QUrl::fromLocalFile(path))
{
    ImageSequenceWriter::Settings s = base;
    // Missing width or height keys read as 0 here.
    s.size = QSize(settings.value(AVVideoWidthKey).toInt(), settings.value(AVVideoHeightKey).toInt());
    s.fileType = media::FileTypeMPEG4;
    writer_ = std::make_unique<ImageSequenceWriter>(path, s);
}

StampedMovieMaker::StampedMovieMaker(const QVariantMap& settings, std::unique_ptr<fnd::ScratchFile> file,
                                     const ImageSequenceWriter::Settings& base)
    : videoSettings_(settings)
    , fileURL_(file ? QUrl::fromLocalFile(file->path()) : QUrl())
{
    ImageSequenceWriter::Settings s = base;
    s.size = QSize(settings.value(AVVideoWidthKey).toInt(), settings.value(AVVideoHeightKey).toInt());
    s.fileType = media::FileTypeMPEG4;
    // The writer takes ownership of the scratch file, and takeFile hands it back once the movie is
    // complete.
    writer_ = std::make_unique<ImageSequenceWriter>(std::move(file), s);
}

StampedMovieMaker::~StampedMovieMaker() = default;

bool StampedMovieMaker::startAddingImage()
{
    return writer_->start();
}

bool StampedMovieMaker::addImage_duration(const QImage& image, const media::Time& duration)
{
    return writer_->addImage(image, duration);
}

QImage StampedMovieMaker::newPixelBufferFromCGImage(const QImage& image) const
{
    return writer_->frameFromImage(image);
}

void StampedMovieMaker::finishAddingImage(std::function<void(fnd::ErrorRef error)> completion)
{
    // The plain finish is the tail form given an invalid time in place of a tail.
    finishAddingImage_tail(media::Time::invalid(), std::move(completion));
}

void StampedMovieMaker::finishAddingImage_tail(const media::Time& tail,
                                               std::function<void(fnd::ErrorRef error)> completion)
{
    writer_->finish(
        [completion = std::move(completion)](fnd::ErrorRef error) {
            // A null completion skips the hop, and the error is captured so it reaches the
            // main-queue call.
            if (completion)
                fnd::mainAsync([completion, error] { completion(error); });
        },
        tail);
}
