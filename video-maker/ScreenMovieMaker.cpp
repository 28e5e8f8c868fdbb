/*
 * Configures the page recording's writer: the constructor passes StampedMovieMaker the fixed
 * settings built by pageRecordingSettings, and the factory only wraps the new object in a
 * unique_ptr.
 */
#include "video-maker/ScreenMovieMaker.h"

namespace {

ImageSequenceWriter::Settings pageRecordingSettings()
{
    ImageSequenceWriter::Settings s;
    s.stamping = ImageSequenceWriter::Stamping::SlotEnd;
    s.realTime = true;
    s.frameRate = 32;   // the recorder's snapshot rate
    // Up to eight frames can wait for the encoder thread.
    s.queueCapacity = 8;
    s.preset = QStringLiteral("veryfast");
    return s;
}

} // namespace

ScreenMovieMaker::ScreenMovieMaker(const QVariantMap& settings, const QString& path)
    : StampedMovieMaker(settings, path, pageRecordingSettings())
{
}

std::unique_ptr<ScreenMovieMaker> ScreenMovieMaker::initWithSettings_andFilePath(const QVariantMap& settings,
                                                                                const QString& path)
{
    return std::unique_ptr<ScreenMovieMaker>(new ScreenMovieMaker(settings, path));
}
