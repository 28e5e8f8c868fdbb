#pragma once
#include "video-maker/ImageSequenceWriter.h"

#include <QList>
#include <QSizeF>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <memory>

namespace fnd {
class SerialQueue;
}

// Writes a whole list of images as the frames of an H.264 QuickTime movie at a fixed
// frame rate: item k at k / rate seconds, the movie n / rate seconds long. The GIF overlay
// hands it every frame of a decorated video. The movie is a scratch file of ours,
// Caches/Video/"export.mov", replaced by each new writer.
class MovieMaker {
public:
    // Called once the movie is finished or has failed, on the writer's encoder thread: the
    // movie's URL, and null or the error that stopped it.
    using Completion = std::function<void(const QUrl& fileURL, fnd::ErrorRef error)>;
    using Extractor = std::function<QImage(const QVariant& item)>;

    // A writer for frames of size (truncated to whole pixels) at fps frames per second
    // (truncated: 29.5 gives frames of 1/29 s). The previous scratch movie is removed.
    // Never null: a writer that cannot be set up reports it through the completion.
    static std::unique_ptr<MovieMaker> initWithSettings_fps(const QSizeF& size, float fps);
    ~MovieMaker();   // waits for a movie being written

    void createMovieFromImages_withCompletion(const QList<QImage>& images, Completion completion);
    // Returns at once; the items are turned into images by extractor and written in the
    // background, one per frame slot. An item that gives no image leaves its slot empty.
    // The list is copied: the caller may change its own afterwards.
    void createMovieFromSource_extractor_withCompletion(const QVariantList& source, Extractor extractor,
                                                        Completion completion);

    // The frame an image becomes (black where the image does not reach). Null for none.
    QImage newPixelBufferFromCGImage(const QImage& image) const;

    media::AssetWriter* assetWriter() const { return writer_ ? writer_->assetWriter() : nullptr; }
    media::AssetWriterInput* writerInput() const { return writer_ ? writer_->writerInput() : nullptr; }
    media::PixelBufferAdaptor* bufferAdapter() const { return writer_ ? writer_->bufferAdapter() : nullptr; }
    const QVariantMap& videoSettings() const { return videoSettings_; }
    media::Time frameTime() const { return frameTime_; }   // one frame: 1 / rate
    const QUrl& fileURL() const { return fileURL_; }
    const Completion& completionBlock() const { return completionBlock_; }

    // Where the scratch movie is written.
    static QString moviePath();

private:
    MovieMaker() = default;
    std::unique_ptr<ImageSequenceWriter> writer_;
    fnd::ErrorRef setupError_;
    QVariantMap videoSettings_;
    media::Time frameTime_;
    QUrl fileURL_;
    Completion completionBlock_;
    bool used_ = false;
    std::unique_ptr<fnd::SerialQueue> queue_;   // declared last: stopped first
};
