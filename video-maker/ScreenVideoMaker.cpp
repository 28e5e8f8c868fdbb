/*
 * Configures the slideshow's writer: both constructors give StampedMovieMaker the same slot-start
 * settings, one writing to a path and one into a scratch file, and each factory wraps a new
 * instance in a unique_ptr.
 */
#include "video-maker/ScreenVideoMaker.h"

#include "platform/foundation/ScratchFile.h"

namespace {

ImageSequenceWriter::Settings slideshowSettings()
{
    ImageSequenceWriter::Settings s;
    s.stamping = ImageSequenceWriter::Stamping::SlotStart;
    // Two queued frames, against the page recording's eight; neither a frame rate nor real-time
    // pacing is set here, unlike that writer.
    s.queueCapacity = 2;
    s.preset = QString();   // the encoder's default quality: nothing is live here
    return s;
}

} // namespace

ScreenVideoMaker::ScreenVideoMaker(const QVariantMap& settings, const QString& path)
    : StampedMovieMaker(settings, path, slideshowSettings())
{
}

std::unique_ptr<ScreenVideoMaker> ScreenVideoMaker::initWithSettings_andFilePath(const QVariantMap& settings,
                                                                                const QString& path)
{
    return std::unique_ptr<ScreenVideoMaker>(new ScreenVideoMaker(settings, path));
}

// Ownership of the scratch file passes to the base writer.
ScreenVideoMaker::ScreenVideoMaker(const QVariantMap& settings, std::unique_ptr<fnd::ScratchFile> file)
    : StampedMovieMaker(settings, std::move(file), slideshowSettings())
{
}

std::unique_ptr<ScreenVideoMaker> ScreenVideoMaker::initWithSettings_andScratchFile(const QVariantMap& settings,
                                                                                   std::unique_ptr<fnd::ScratchFile> file)
{
    return std::unique_ptr<ScreenVideoMaker>(new ScreenVideoMaker(settings, std::move(file)));
}
