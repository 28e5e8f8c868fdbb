#pragma once
// Engine-internal: a local media file read through the descriptor that was checked to hold
// a regular file, so nothing opens its name again (it may have become a pipe since).
#include "platform/foundation/ReadableFile.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <QString>
#include <memory>

namespace media::ff {

class LocalFile {
public:
    // The file at `path` with a reader over it, or null with *error (the engine's domain).
    static std::unique_ptr<LocalFile> open(const QString& path, fnd::ErrorRef* error);
    ~LocalFile();
    LocalFile(const LocalFile&) = delete;
    LocalFile& operator=(const LocalFile&) = delete;

    int fd() const { return file_.fd(); }
    // Has a new input read this file, and open what its demuxer opens beside it (the
    // segments of a playlist) the same way; anything not local is opened as FFmpeg does.
    void attach(AVFormatContext* ctx);
    // From now on, a read that follows kMostUnproductive bytes read since the last call finds
    // the file's end: a demuxer that finds nothing it can use (a parser looking for a frame
    // in gigabytes of zeros, holding all it read) gives up instead of filling memory. Called
    // before the streams are probed and before each packet is read.
    void limitReading() { limited_ = true; readSinceLimit_ = 0; }
    static constexpr int64_t kMostUnproductive = int64_t(128) << 20;
    // Every demuxer but the one of lists of files ("ffconcat"), which opens each of them
    // by name on its own: the format whitelist of an input read this way.
    static const char* demuxers();

private:
    LocalFile() = default;
    static int read(void* opaque, uint8_t* buf, int size);
    static int64_t seek(void* opaque, int64_t offset, int whence);
    static int openBeside(AVFormatContext* s, AVIOContext** pb, const char* url, int flags, AVDictionary** options);
    static int closeBeside(AVFormatContext* s, AVIOContext* pb);

    fnd::files::ReadableFile file_;
    int64_t pos_ = 0;
    AVIOContext* io_ = nullptr;
    bool beside_ = false;   // opened by openBeside, freed by closeBeside
    // The input's cancel: a read once it is cancelled ends the input's work.
    AVIOInterruptCB interrupt_ = {};
    bool limited_ = false;
    int64_t readSinceLimit_ = 0;
};

} // namespace media::ff
