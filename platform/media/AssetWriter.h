#pragma once
#include "platform/media/AssetWriterInput.h"
#include "platform/foundation/Error.h"
#include "platform/media/Time.h"

#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace media {

// Writes H.264 and AAC tracks into an mp4, mov, m4v or m4a file (the container follows
// the extension). Fails fast: an existing output file refuses the writer at creation;
// settings the encoder refuses fail startWriting with an error. Nothing waits forever.
class AssetWriter {
public:
    enum class Status { Unknown, Writing, Completed, Failed, Cancelled };

    // Null with *error (ErrorFileAlreadyExists, ErrorInvalidOutputURL) when the path is
    // taken, its folder missing or the extension not a known container.
    static std::unique_ptr<AssetWriter> create(const QString& path, const QString& fileType = FileTypeMPEG4,
                                               fnd::ErrorRef* error = nullptr);
    // A writer into an existing, empty scratch file that the caller holds and publishes
    // (fnd::ScratchFile): it is written over, and never removed by the writer.
    static std::unique_ptr<AssetWriter> createInScratch(const QString& scratchPath, const QString& fileType,
                                                        fnd::ErrorRef* error = nullptr);
    ~AssetWriter();   // an unfinished file is removed

    QString outputPath() const { return path_; }
    QString fileType() const { return fileType_; }
    void setShouldOptimizeForNetworkUse(bool on) { faststart_ = on; }
    // Before startWriting: holds room on the output's disk (at least `bytes`, and more as
    // the file grows, for the index written at its end) in an unseen file beside it. When
    // the disk fills, that room is given back so that what was written can still be
    // finished, and `onFull` runs once, on the writing thread, for the caller to stop
    // feeding; without room left a write then fails with ErrorDiskFull.
    void setRoomForEnd(qint64 bytes, std::function<void()> onFull);
    // True once a write found the disk full (whether or not the room saved the file).
    bool diskFilled() const;

    bool canAddInput(const std::shared_ptr<AssetWriterInput>& input) const;
    void addInput(std::shared_ptr<AssetWriterInput> input);
    std::vector<std::shared_ptr<AssetWriterInput>> inputs() const { return inputs_; }

    // Creates the file (exclusively) and opens the encoders.
    bool startWriting();
    // Source time that becomes time 0 of the file.
    void startSessionAtSourceTime(const Time& t);
    void endSessionAtSourceTime(const Time& t);
    // Flushes the encoders and closes the file as a task of the shared pool; the completion
    // runs on that task's thread, with status() Completed or Failed, and may release the
    // writer.
    void finishWriting(std::function<void()> completion);
    // The same on the calling thread; true when Completed.
    bool finishWritingAndWait();
    // Stops and removes the partial file.
    void cancelWriting();

    Status status() const { return status_.load(); }
    fnd::ErrorRef error() const;

    // Engine-internal.
    void fail(const fnd::ErrorRef& error);
    struct Impl;
    Impl* impl() const { return d_.get(); }

private:
    AssetWriter() = default;
    QString path_;
    QString fileType_;
    bool faststart_ = false;
    qint64 room_ = 0;
    std::function<void()> onFull_;
    std::vector<std::shared_ptr<AssetWriterInput>> inputs_;
    std::atomic<Status> status_{Status::Unknown};
    mutable std::mutex mutex_;
    fnd::ErrorRef error_;
    std::unique_ptr<Impl> d_;
    bool intoScratch_ = false;
    // The pool task of finishWriting: the destructor waits for it unless run from it.
    struct Finisher;
    std::shared_ptr<Finisher> finisher_;
};

} // namespace media
