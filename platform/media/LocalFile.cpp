#include "platform/media/LocalFile.h"

#include "platform/media/FFUtil.h"

extern "C" {
#include <libavutil/avstring.h>
}

#include <QByteArray>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace media::ff {

namespace {

// FFmpeg's own openers, as a new input has them.
struct Openers {
    decltype(AVFormatContext::io_open) open;
    decltype(AVFormatContext::io_close2) close;
};

const Openers& ffmpegOpeners()
{
    static const Openers own = [] {
        AVFormatContext* c = avformat_alloc_context();
        const Openers o{c->io_open, c->io_close2};
        avformat_free_context(c);
        return o;
    }();
    return own;
}

} // namespace

std::unique_ptr<LocalFile> LocalFile::open(const QString& path, fnd::ErrorRef* error)
{
    std::unique_ptr<LocalFile> f(new LocalFile);
    f->file_ = fnd::files::ReadableFile::open(path);
    if (!f->file_) {
        if (error) {
            const fnd::ErrorRef why = f->file_.error();
            *error = f->file_.isNotRegular() ? makeError(ErrorFailedToLoadMedia, why->description)
                : why->code == ENOENT        ? makeError(ErrorFailedToLoadMedia, QStringLiteral("No such file: %1").arg(path))
                                             : makeError(ErrorFailedToLoadMedia, QStringLiteral("Cannot open %1").arg(path),
                                                         AVERROR(why->code));
        }
        return nullptr;
    }
    constexpr int kBuffer = 64 << 10;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBuffer));
    f->io_ = buffer ? avio_alloc_context(buffer, kBuffer, 0, f.get(), read, nullptr, seek) : nullptr;
    if (!f->io_) {
        av_free(buffer);
        if (error)
            *error = makeError(ErrorFailedToLoadMedia, QStringLiteral("Cannot open %1").arg(path), AVERROR(ENOMEM));
        return nullptr;
    }
    return f;
}

LocalFile::~LocalFile()
{
    if (io_)
        av_freep(&io_->buffer);   // FFmpeg may have replaced the one given
    avio_context_free(&io_);
}

void LocalFile::attach(AVFormatContext* ctx)
{
    ctx->pb = io_;
    interrupt_ = ctx->interrupt_callback;
    ctx->io_open = openBeside;
    ctx->io_close2 = closeBeside;
}

const char* LocalFile::demuxers()
{
    static const QByteArray names = [] {
        QByteArray list;
        void* at = nullptr;
        while (const AVInputFormat* f = av_demuxer_iterate(&at))
            if (std::strcmp(f->name, "concat") != 0)
                list += (list.isEmpty() ? "" : ",") + QByteArray(f->name);
        return list;
    }();
    return names.constData();
}

int LocalFile::read(void* opaque, uint8_t* buf, int size)
{
    auto* f = static_cast<LocalFile*>(opaque);
    if (f->interrupt_.callback && f->interrupt_.callback(f->interrupt_.opaque))
        return AVERROR_EXIT;
    if (f->limited_ && f->readSinceLimit_ >= kMostUnproductive)
        return AVERROR_EOF;
    ssize_t n;
    do
        n = ::pread(f->fd(), buf, size_t(size), f->pos_);
    while (n < 0 && errno == EINTR);
    if (n < 0)
        return AVERROR(errno);
    if (n == 0)
        return AVERROR_EOF;
    f->pos_ += n;
    f->readSinceLimit_ += n;
    return int(n);
}

int64_t LocalFile::seek(void* opaque, int64_t offset, int whence)
{
    auto* f = static_cast<LocalFile*>(opaque);
    struct stat st;
    if (whence & AVSEEK_SIZE)
        return ::fstat(f->fd(), &st) == 0 ? int64_t(st.st_size) : AVERROR(errno);
    int64_t to = offset;
    switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET:
        break;
    case SEEK_CUR:
        to += f->pos_;
        break;
    case SEEK_END:
        if (::fstat(f->fd(), &st) != 0)
            return AVERROR(errno);
        to += st.st_size;
        break;
    default:
        return AVERROR(EINVAL);
    }
    if (to < 0)
        return AVERROR(EINVAL);
    f->pos_ = to;
    return to;
}

int LocalFile::openBeside(AVFormatContext* s, AVIOContext** pb, const char* url, int flags, AVDictionary** options)
{
    const char* protocol = avio_find_protocol_name(url);
    if ((flags & AVIO_FLAG_WRITE) || !protocol || std::strcmp(protocol, "file") != 0)
        return ffmpegOpeners().open(s, pb, url, flags, options);
    const char* path = url;
    av_strstart(url, "file:", &path);
    std::unique_ptr<LocalFile> file = open(QString::fromUtf8(path), nullptr);
    if (!file)
        return AVERROR(EINVAL);
    file->beside_ = true;
    file->interrupt_ = s->interrupt_callback;
    *pb = file.release()->io_;
    return 0;
}

int LocalFile::closeBeside(AVFormatContext* s, AVIOContext* pb)
{
    // Those opened above read through this class: each is its own reader's opaque.
    if (pb && pb->read_packet == read) {
        auto* file = static_cast<LocalFile*>(pb->opaque);
        if (file->beside_)
            delete file;
        return 0;
    }
    return ffmpegOpeners().close(s, pb);
}

} // namespace media::ff
