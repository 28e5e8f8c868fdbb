#pragma once
#include "video-maker/ImageSequenceWriter.h"

#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <memory>

// What ScreenMovieMaker and ScreenVideoMaker share: a silent H.264 MPEG-4 file written
// from images added one at a time, each with its own duration. The two differ only in
// where an image is stamped within its slot (see the subclasses).
//
// Calling order: videoSettingsWithCodec_withWidth_andHeight, initWithSettings_andFilePath,
// startAddingImage, addImage_duration any number of times, finishAddingImage. One object
// writes one file; one thread adds the images.
class StampedMovieMaker {
public:
    // Keys and values of the settings record.
    static inline const QString AVVideoCodecKey = QStringLiteral("AVVideoCodecKey");
    static inline const QString AVVideoWidthKey = QStringLiteral("AVVideoWidthKey");
    static inline const QString AVVideoHeightKey = QStringLiteral("AVVideoHeightKey");
    static inline const QString AVVideoScalingModeKey = QStringLiteral("AVVideoScalingModeKey");
    static inline const QString AVVideoCodecH264 = QStringLiteral("avc1");
    static inline const QString AVVideoScalingModeResizeAspectFill = QStringLiteral("AVVideoScalingModeResizeAspectFill");

    // The settings record: H.264 whatever codec is named, the width and height truncated to
    // integers, aspect-fill scaling.
    static QVariantMap videoSettingsWithCodec_withWidth_andHeight(const QString& codec, double width, double height);

    virtual ~StampedMovieMaker();

    // Starts writing at time zero. False when the file cannot be created (a file already at
    // the path, a missing folder) or the encoder refuses the settings; the completion of
    // finishAddingImage then reports it.
    bool startAddingImage();
    // Hands one image over with its slot's duration. Returns once the image is queued for
    // the encoder; blocks only while the encoder is a few frames behind. An image from which
    // no frame can be made is skipped and the running time does not move. False once the
    // writer has failed (every later call returns at once).
    bool addImage_duration(const QImage& image, const media::Time& duration);
    // The frame an image becomes: settings' size, black where the image does not reach,
    // the image unscaled at its lower-left corner. Null when none can be made.
    QImage newPixelBufferFromCGImage(const QImage& image) const;
    // Ends the file after every queued image. The completion runs once on the main queue:
    // with null when the file is complete (the writer is dropped then), with the error when
    // it could not be created or written.
    void finishAddingImage(std::function<void(fnd::ErrorRef error)> completion);
    // The same, the file ending `tail` after the last image's stamp (a live source that
    // stopped part-way through the last image's slot).
    void finishAddingImage_tail(const media::Time& tail, std::function<void(fnd::ErrorRef error)> completion);

    media::AssetWriter* assetWriter() const { return writer_->assetWriter(); }
    media::AssetWriterInput* writerInput() const { return writer_->writerInput(); }
    media::PixelBufferAdaptor* bufferAdapter() const { return writer_->bufferAdapter(); }
    const QVariantMap& videoSettings() const { return videoSettings_; }
    media::Time frameTime() const { return writer_->frameTime(); }
    const QUrl& fileURL() const { return fileURL_; }

    fnd::ErrorRef error() const { return writer_->error(); }
    size_t backlog() const { return writer_->backlog(); }
    // For a maker writing into a scratch file of its owner's: that file once the movie is
    // complete (null otherwise).
    std::unique_ptr<fnd::ScratchFile> takeFile() { return writer_->takeFile(); }

protected:
    StampedMovieMaker(const QVariantMap& settings, const QString& path, const ImageSequenceWriter::Settings& base);
    StampedMovieMaker(const QVariantMap& settings, std::unique_ptr<fnd::ScratchFile> file,
                      const ImageSequenceWriter::Settings& base);

private:
    QVariantMap videoSettings_;
    QUrl fileURL_;
    std::unique_ptr<ImageSequenceWriter> writer_;
};
