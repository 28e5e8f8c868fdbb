/*
 * Opens a file from outside for reading with two checks: a stat by name avoids opening anything
 * plainly not a regular file, and an fstat on the descriptor, opened without blocking, checks what
 * was actually opened, since the name may change between the two. The result holds either an open
 * descriptor with its stat, or an error and the non-regular flag; takeDevice hands the descriptor
 * to a QFile that closes it.
 */
#include "platform/foundation/ReadableFile.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace fnd::files {

namespace {

ErrorRef notRegularError(const QString& path)
{
    return makeError("NSPOSIXErrorDomain", EINVAL, QStringLiteral("%1 is not a regular file").arg(path));
}

} // namespace

ReadableFile ReadableFile::open(const QString& path)
{
    ReadableFile f;
    const QByteArray name = QFile::encodeName(path);
    // What is plainly no file is not even opened: opening a device may act on it.
    struct stat seen;
    // A failed stat is not decided here: the open below reports the reason.
    if (::stat(name.constData(), &seen) == 0 && !S_ISREG(seen.st_mode)) {
        f.notRegular_ = true;
        f.error_ = notRegularError(path);
        return f;
    }
    // Non-blocking, so a pipe put there since does not hold the open until a writer comes;
    // no controlling terminal from a terminal put there.
    int fd;
    do
        fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        f.error_ = posixError(errno, path);
        return f;
    }
    if (::fstat(fd, &f.st_) != 0) {
        f.error_ = posixError(errno, path);
        ::close(fd);
        return f;
    }
    if (!S_ISREG(f.st_.st_mode)) {
        f.notRegular_ = true;
        f.error_ = notRegularError(path);
        ::close(fd);
        return f;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    f.fd_ = fd;
    return f;
}

ReadableFile::~ReadableFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

ReadableFile::ReadableFile(ReadableFile&& o) noexcept
    : fd_(o.release()), notRegular_(o.notRegular_), error_(std::move(o.error_)), st_(o.st_)
{
}

ReadableFile& ReadableFile::operator=(ReadableFile&& o) noexcept
{
    if (this != &o) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = o.release();
        notRegular_ = o.notRegular_;
        error_ = std::move(o.error_);
        st_ = o.st_;
    }
    return *this;
}

int ReadableFile::release()
{
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

std::unique_ptr<QFile> ReadableFile::takeDevice()
{
    if (fd_ < 0)
        return nullptr;
    auto device = std::make_unique<QFile>();
    // On failure fd_ stays set, so the destructor still closes it.
    if (!device->open(fd_, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        return nullptr;
    fd_ = -1;
    return device;
}

std::unique_ptr<QFile> ReadableFile::openDevice(const QString& path, ErrorRef* error)
{
    ReadableFile f = open(path);
    std::unique_ptr<QFile> device = f.takeDevice();
    if (!device && error)
        *error = f.error() ? f.error() : posixError(EIO, path);
    return device;
}

} // namespace fnd::files
