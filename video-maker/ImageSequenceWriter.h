#pragma once
#include "platform/foundation/Error.h"
#include "platform/foundation/ScratchFile.h"
#include "platform/foundation/WorkPool.h"
#include "platform/media/MediaTypes.h"
#include "platform/media/Time.h"

#include <QImage>
#include <QSize>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace media {
class AssetWriter;
class AssetWriterInput;
class PixelBufferAdaptor;
}

// Writes still images as the frames of a silent H.264 track. The caller hands images over
// through a bounded queue to the writer's encoder (a thread of its own draining that queue
// in order), so adding an image costs the caller a queue push and blocks only while the
// queue is full. The file appears under its path only once finished whole. How an image
// is stamped is the writer's stamping policy:
//   SlotEnd    each image at the end of its slot: times d1, d1+d2, ...; a skipped image
//              leaves the running time unchanged (the page recording);
//   SlotStart  each image at the start of its slot: times 0, d1, d1+d2, ...; a skipped
//              image leaves the running time unchanged (the slideshow);
//   FixedRate  image k of the list at k frame durations, skipped ones keeping their slot.
//
// Failures end every wait: a file that cannot be created, settings the encoder refuses or
// an append the encoder rejects put the writer in the failed state, further images are
// refused at once and the finish completion carries the error.
class ImageSequenceWriter {
public:
    enum class Stamping { SlotEnd, SlotStart, FixedRate };

    struct Settings {
        QSize size;                                   // frame size in pixels
        QString fileType = media::FileTypeMPEG4;
        Stamping stamping = Stamping::SlotStart;
        int timescale = 1000000;                      // of the written track
        double frameRate = 0;                         // expected rate (encoder hint), 0 unknown
        int queueCapacity = 8;                        // frames waiting for the encoder
        int threads = 0;                              // encoder threads, 0 automatic
        QString preset = QStringLiteral("veryfast");  // x264 speed preset
        bool realTime = false;                        // frames come from a live source
    };

    using Completion = std::function<void(fnd::ErrorRef error)>;

    // Creates the writer for a path that must not exist. A failure is kept (error()) and
    // reported by finish; nothing throws.
    ImageSequenceWriter(const QString& path, const Settings& settings);
    // Writes into a scratch file that its owner publishes: finish leaves it unpublished and
    // takeFile() hands it back (for a name that is only chosen once the file is whole).
    ImageSequenceWriter(std::unique_ptr<fnd::ScratchFile> file, const Settings& settings);
    ~ImageSequenceWriter();   // waits for the encoder; an unfinished file is removed
    ImageSequenceWriter(const ImageSequenceWriter&) = delete;
    ImageSequenceWriter& operator=(const ImageSequenceWriter&) = delete;

    const Settings& settings() const { return settings_; }
    QString path() const { return path_; }

    // Starts writing at time zero; false (and the failed state) when the file or the
    // encoder cannot be set up.
    bool start();
    // Queues one image with its slot's duration, stamped by the policy. A null image is
    // skipped (true). False once the writer has failed or before start.
    bool addImage(const QImage& image, const media::Time& duration);
    // Ends the file after every queued image; the completion runs once, on the encoder's
    // thread (or on the calling thread when no encoder runs), with null on success. It
    // may release the writer. `tail`, when valid: the file ends that long after the last
    // image's stamp (a live source that stopped part-way through a slot), instead of
    // where the policy's running time puts the end.
    void finish(Completion completion, const media::Time& tail = media::Time::invalid());

    // The frame an image becomes: the frame size, black, with the image drawn unscaled at
    // its own pixel size with its lower-left corner on the frame's (a larger image loses
    // its top rows and right columns). Null for a null image.
    QImage frameFromImage(const QImage& image) const;

    media::Time frameTime() const;   // the running time of the policy
    fnd::ErrorRef error() const;
    bool hasFailed() const;
    size_t backlog() const;          // images queued, not yet encoded
    bool isComplete() const;         // the file was finished successfully
    // The scratch file given at creation, once complete (null otherwise, and after the first call).
    std::unique_ptr<fnd::ScratchFile> takeFile();

    // The engine objects (null before creation succeeded and once the file is complete).
    media::AssetWriter* assetWriter() const;
    media::AssetWriterInput* writerInput() const;
    media::PixelBufferAdaptor* bufferAdapter() const;

private:
    struct Item {
        QImage image;
        media::Time time;
    };
    void open();
    void encoderLoop();
    void fail(const fnd::ErrorRef& error);
    void endFile();
    void closeLastFrame(const media::Time& end);

    QString path_;   // empty: the owner publishes the scratch file
    Settings settings_;
    std::unique_ptr<fnd::ScratchFile> scratch_;
    std::unique_ptr<media::AssetWriter> writer_;
    std::shared_ptr<media::AssetWriterInput> input_;
    std::unique_ptr<media::PixelBufferAdaptor> adaptor_;

    mutable std::mutex m_;
    std::mutex pushing_;   // keeps images in the order their times were given
    std::unique_ptr<fnd::BoundedQueue<Item>> queue_;
    bool started_ = false;
    bool finishing_ = false;
    bool complete_ = false;
    fnd::ErrorRef error_;
    media::Time frameTime_ = media::Time::zero();
    media::Time lastStamp_;   // invalid before the first frame
    media::Time lastDuration_ = media::Time::zero();
    media::Time tail_;   // see finish
    QImage lastFrame_;            // encoder thread only
    media::Time lastFrameTime_;   // encoder thread only
    media::Time firstFrameTime_;  // encoder thread only
    Completion completion_;
    // Runs encoderLoop from start on. Joined by the destructor, or left to end on its own
    // when the destructor runs on it (a completion that releases the writer).
    std::thread encoder_;
};
