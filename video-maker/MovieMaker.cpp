/*
 * Writes a list of images as a QuickTime movie at a whole frame rate through an
 * ImageSequenceWriter. initWithSettings_fps removes the previous scratch movie and checks the
 * rate. It then builds the writer's settings and creates the writer, keeping any failure rather
 * than throwing. createMovieFromSource_extractor_withCompletion may be used once. It copies the
 * items and, on a serial queue, runs start, one addImage per item and finish, so the completion
 * comes from the writer.
 */
#include "video-maker/MovieMaker.h"

#include "video-maker/StampedMovieMaker.h"
#include "platform/foundation/FileOps.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Queues.h"
#include "shell/Utils.h"

#include <cmath>

QString MovieMaker::moviePath()
{
    return Utils::videoCachePath() + QStringLiteral("/export.mov");
}

std::unique_ptr<MovieMaker> MovieMaker::initWithSettings_fps(const QSizeF& size, float fps)
{
    std::unique_ptr<MovieMaker> m(new MovieMaker);
    const QString path = moviePath();
    // A failed removal is only logged. The writer then meets a path that already exists, and that
    // failure comes back through the completion.
    if (fnd::files::exists(path)) {
        if (fnd::ErrorRef err = fnd::files::removeItem(path))
            fnd::log(QStringLiteral("Error: %1").arg(err->description));
    }
    m->fileURL_ = QUrl::fromLocalFile(path);
    m->videoSettings_ = QVariantMap{
        {StampedMovieMaker::AVVideoCodecKey, StampedMovieMaker::AVVideoCodecH264},
        {StampedMovieMaker::AVVideoWidthKey, int(std::trunc(std::max(0.0, size.width())))},
        {StampedMovieMaker::AVVideoHeightKey, int(std::trunc(std::max(0.0, size.height())))},
    };
    // Whole rates only: 29.5 gives 29, 0.5 gives 0, and an infinite or NaN rate gives 0. A rate of
    // 0 is refused. The upper bound keeps int(fps) in range.
    const int rate = std::isfinite(fps) && fps >= 1.0f && fps < 1e6f ? int(fps) : 0;
    m->frameTime_ = media::Time::make(1, rate);
    if (rate <= 0) {
        m->setupError_ = fnd::makeError(media::ErrorDomain, media::ErrorInvalidOutputURL,
                                        QStringLiteral("Frame rate %1 cannot be written").arg(double(fps)));
        fnd::log(QStringLiteral("Error: %1").arg(m->setupError_->description));
        return m;
    }
    ImageSequenceWriter::Settings s;
    s.size = QSize(m->videoSettings_.value(StampedMovieMaker::AVVideoWidthKey).toInt(),
                   m->videoSettings_.value(StampedMovieMaker::AVVideoHeightKey).toInt());
    s.fileType = media::FileTypeQuickTimeMovie;
    s.stamping = ImageSequenceWriter::Stamping::FixedRate;
    // For rate 30 the timescale is 30000: frame k sits at 1000·k ticks with no rounding.
    s.timescale = rate * 1000;   // k / rate exactly, and the file's milliseconds too
    s.frameRate = rate;
    // The feeding queue blocks while four frames are waiting, which bounds the memory held ahead
    // of the encoder.
    s.queueCapacity = 4;
    s.preset = QString();
    m->writer_ = std::make_unique<ImageSequenceWriter>(path, s);
    // A writer that failed at creation is still kept: its start and addImage refuse, and finish
    // reports the error.
    if (fnd::ErrorRef err = m->writer_->error())
        fnd::log(QStringLiteral("Error: %1").arg(err->description));
    return m;
}

MovieMaker::~MovieMaker()
{
    queue_.reset();   // lets the feeder hand every item over first
}

void MovieMaker::createMovieFromImages_withCompletion(const QList<QImage>& images, Completion completion)
{
    QVariantList items;
    items.reserve(images.size());
    // The images are wrapped as variants, so both entry points share one writing path.
    for (const QImage& image : images)
        items.push_back(QVariant::fromValue(image));
    createMovieFromSource_extractor_withCompletion(
        items, [](const QVariant& item) { return item.value<QImage>(); }, std::move(completion));
}

void MovieMaker::createMovieFromSource_extractor_withCompletion(const QVariantList& source, Extractor extractor,
                                                                Completion completion)
{
    // Stored only for the accessor; reports go through the copy captured in report.
    completionBlock_ = completion;
    const QUrl url = fileURL_;
    auto report = [completion, url](fnd::ErrorRef error) {
        if (completion)
            completion(url, error);
    };
    // A second call never touches the writer. It reports through its own completion.
    if (used_) {
        report(fnd::makeError(media::ErrorDomain, media::ErrorUnknown, QStringLiteral("A writer makes one movie")));
        return;
    }
    used_ = true;
    if (setupError_ || !writer_) {
        report(setupError_);
        return;
    }
    queue_ = std::make_unique<fnd::SerialQueue>(QStringLiteral("mediaInputQueue"));
    ImageSequenceWriter* writer = writer_.get();
    const media::Time slot = frameTime_;
    // The raw writer pointer stays valid because the destructor stops queue_, letting this task
    // finish, before writer_ goes.
    queue_->async([writer, source, extractor = std::move(extractor), slot, report]() {
        // The result is not checked: a failed start leaves the writer failed, so the first
        // addImage returns false and finish carries the error.
        writer->start();
        for (const QVariant& item : source) {
            // Without an extractor every item becomes a null image, which the writer skips while
            // its frame slot is kept.
            const QImage image = extractor ? extractor(item) : QImage();
            if (image.isNull())
                fnd::log(QStringLiteral("Warning: could not extract one of the frames"));
            // A failed writer refuses at once; the rest of the list is not even extracted.
            if (!writer->addImage(image, slot))
                break;
        }
        // Reached after a break too, so the completion runs exactly once per movie.
        writer->finish(report);
    });
}

QImage MovieMaker::newPixelBufferFromCGImage(const QImage& image) const
{
    // Null when no writer exists, as after a refused frame rate.
    return writer_ ? writer_->frameFromImage(image) : QImage();
}
