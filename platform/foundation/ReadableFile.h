#pragma once
#include "platform/foundation/Error.h"

#include <QFile>
#include <QImageReader>
#include <QString>
#include <memory>
#include <sys/stat.h>

namespace fnd::files {

// A file from outside (a user's media or picture) opened for reading. A name may stand for
// a pipe, a device or a link to one, or be swapped for one after any check by name: the
// open never waits (a pipe without a writer) and what was opened is checked on its
// descriptor, so only a regular file is ever read. Read through the descriptor (or the
// device it becomes), never by the name again.
class ReadableFile {
public:
    ReadableFile() = default;
    // A link to a regular file is fine.
    static ReadableFile open(const QString& path);
    ~ReadableFile();
    ReadableFile(ReadableFile&& o) noexcept;
    ReadableFile& operator=(ReadableFile&& o) noexcept;
    ReadableFile(const ReadableFile&) = delete;
    ReadableFile& operator=(const ReadableFile&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    explicit operator bool() const { return isOpen(); }
    // Something was there, but no regular file (a pipe, a device, a socket, a folder).
    bool isNotRegular() const { return notRegular_; }
    // Why it is not open: "<path> is not a regular file", or the system's reason.
    ErrorRef error() const { return error_; }

    // Blocking reads; close-on-exec.
    int fd() const { return fd_; }
    const struct stat& info() const { return st_; }
    // Hands the descriptor over (the caller closes it).
    int release();
    // The file as a device that owns the descriptor, opened for reading, for readers that
    // take one (an image reader); null when not open.
    std::unique_ptr<QFile> takeDevice();
    // open(path) as such a device at once; null with *error when it cannot be.
    static std::unique_ptr<QFile> openDevice(const QString& path, ErrorRef* error = nullptr);

private:
    int fd_ = -1;
    bool notRegular_ = false;
    ErrorRef error_;
    struct stat st_ = {};
};

// An image reader over such a file, deciding the format from the content: it reads
// nothing (canRead() is false) when no regular file could be opened, and `error` says why.
struct PictureFile {
    explicit PictureFile(const QString& path) : file(ReadableFile::openDevice(path, &error)), reader(file.get())
    {
        reader.setDecideFormatFromContent(true);
    }
    ErrorRef error;
    std::unique_ptr<QFile> file;
    QImageReader reader;
};

} // namespace fnd::files
