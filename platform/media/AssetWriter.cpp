/*
 * Muxes the inputs' encoded packets into a new file through FFmpeg. startWriting creates the file
 * exclusively, opens each input's encoder, opens the output and writes the header;
 * finishWritingAndWait finishes the inputs and writes the trailer, and cancelWriting abandons the
 * file. When setRoomForEnd gave a size, output goes through RoomedFile: a descriptor of its own
 * plus an unnamed scratch file that is pre-allocated and given back when the disk fills.
 * finishWriting runs the finish on the shared work pool, tracked by a Finisher that the destructor
 * waits on. fail keeps only the first error.
 */
#include "platform/media/AssetWriter.h"
#include "platform/media/FFUtil.h"
#include "platform/foundation/FileOps.h"
#include "platform/foundation/InFlight.h"
#include "platform/foundation/ScratchFile.h"
#include "platform/foundation/WorkPool.h"
#include "platform/media/WriterInternals.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace media {

// The output through a descriptor of ours, with room held for its end in an unseen file
// beside it. Every byte is written or the write fails: a short write is never taken for a
// whole one.
struct AssetWriter::Impl::RoomedFile {
    // Room sizes are rounded up to this, and zero-filling writes chunks of this size.
    static constexpr qint64 kStep = 64 * 1024;
    int fd = -1;
    std::unique_ptr<fnd::ScratchFile> room;
    // What the room file holds now; hold extends it from here.
    qint64 roomBytes = 0;
    // The room asked for at open; grow adds one 32nd of the output's size to it.
    qint64 base = 0;
    qint64 end = 0;   // the output's size so far
    std::function<void()> onFull;
    // Points at the writer's diskFilled, set when a write meets a full disk or quota.
    std::atomic_bool* filled = nullptr;
    // Makes onFull fire at most once per file.
    bool told = false;

    ~RoomedFile()
    {
        if (fd >= 0)
            ::close(fd);
    }
    void tellFull()
    {
        if (!std::exchange(told, true) && onFull)
            onFull();
    }
    // 0, or why the room could not be made that large.
    int hold(qint64 bytes)
    {
        // Without a room file, an error is returned and the caller writes without room.
        if (!room)
            return EBADF;
        // Some disks (FUSE ones) allocate only what is written: zeros are written there.
        if (::posix_fallocate(room->fd(), 0, off_t(bytes)) != 0) {
            // posix_fallocate returns its error rather than setting errno. Zeros are written only
            // from roomBytes up, so the part already held is not rewritten.
            static const std::vector<char> zeros(size_t(kStep), 0);
            for (qint64 at = roomBytes; at < bytes;) {
                const ssize_t w = ::pwrite(room->fd(), zeros.data(), size_t(std::min<qint64>(kStep, bytes - at)), off_t(at));
                if (w < 0 && errno == EINTR)
                    continue;
                // A write of zero bytes is taken as a full disk.
                if (w <= 0)
                    return w < 0 ? errno : ENOSPC;
                at += w;
            }
        }
        roomBytes = bytes;
        return 0;
    }
    // The room follows the file, whose index grows with it; a disk that cannot give more is
    // about to fill, and the caller is told while the room still stands.
    void grow()
    {
        // With a base of 1 MiB and 64 MiB written, want is 1 MiB + 2 MiB = 3 MiB, already a
        // multiple of kStep.
        const qint64 want = base + end / 32;
        if (!room || want <= roomBytes)
            return;
        // When growing fails, roomBytes keeps its earlier value and the caller is told the disk is
        // filling.
        if (hold((want + kStep - 1) / kStep * kStep) != 0)
            tellFull();
    }
    int write(const uint8_t* buf, int size)
    {
        int done = 0;
        while (done < size) {
            const ssize_t w = ::write(fd, buf + done, size_t(size - done));
            if (w > 0) {
                done += int(w);
                continue;
            }
            // A write of zero bytes counts as a full disk.
            const int err = w < 0 ? errno : ENOSPC;
            if (err == EINTR)
                continue;
            // Errors other than a full disk or quota fail the write at once.
            if (err != ENOSPC && err != EDQUOT)
                return AVERROR(err);
            // On the first full disk, the room is freed and the same bytes are retried. Only a
            // second full disk, with no room left, fails the write.
            filled->store(true);
            if (!room)
                return AVERROR(err);
            room.reset();   // given back to the disk, for what follows
            roomBytes = 0;
            tellFull();
        }
        // The muxer may seek back to patch earlier bytes, so end keeps the largest offset reached,
        // not the current one.
        end = std::max<qint64>(end, ::lseek(fd, 0, SEEK_CUR));
        grow();
        return size;
    }
    int64_t seek(int64_t offset, int whence)
    {
        // AVSEEK_SIZE asks for the file's size, not a move.
        if (whence & AVSEEK_SIZE) {
            struct stat st;
            return ::fstat(fd, &st) == 0 ? int64_t(st.st_size) : AVERROR(errno);
        }
        // AVSEEK_FORCE is only a hint to avio, so it is stripped before lseek.
        const off_t r = ::lseek(fd, off_t(offset), whence & ~AVSEEK_FORCE);
        return r < 0 ? AVERROR(errno) : int64_t(r);
    }
};

void AssetWriter::Impl::closeRoomed()
{
    if (!roomed)
        return;
    // What the trailer wrote was flushed by it; an unfinished file is removed anyway.
    if (oc && oc->pb) {
        // With custom I/O, avformat does not free pb, so its buffer and context are freed here.
        // Resetting roomed then closes the descriptor and drops the room.
        av_freep(&oc->pb->buffer);
        avio_context_free(&oc->pb);
    }
    roomed.reset();
}

void AssetWriter::setRoomForEnd(qint64 bytes, std::function<void()> onFull)
{
    room_ = bytes;
    onFull_ = std::move(onFull);
}

// False when the writer has no Impl.
bool AssetWriter::diskFilled() const { return d_ && d_->diskFilled.load(); }

// Opens the output through our own descriptor with its room. A disk too full for the room
// is told at once; where no room can be made otherwise, the file is written without.
static int openRoomed(AssetWriter::Impl& d, AVFormatContext* oc, const QString& path, qint64 bytes,
                      std::function<void()> onFull)
{
    auto rf = std::make_shared<AssetWriter::Impl::RoomedFile>();
    // Opened without O_CREAT, so the file must already exist. startWriting creates it, or
    // createInScratch requires it. O_NOFOLLOW refuses a symbolic link.
    rf->fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (rf->fd < 0)
        return AVERROR(errno);
    rf->base = bytes;
    rf->onFull = std::move(onFull);
    rf->filled = &d.diskFilled;
    fnd::ErrorRef e;
    // The room is made in the output's folder. If it cannot be made, hold reports an error and the
    // file is written without room.
    rf->room = fnd::ScratchFile::createUnnamed(QFileInfo(path).absolutePath(), QStringLiteral("room"), &e);
    if (const int err = rf->hold(bytes)) {
        rf->room.reset();
        // Only full-disk errors set diskFilled and call onFull right away; other failures just
        // drop the room.
        if (err == ENOSPC || err == EDQUOT) {
            d.diskFilled = true;
            rf->tellFull();
        }
    }
    constexpr int kBuffer = 32768;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBuffer));
    // The I/O context is write-only with no read callback. Its opaque pointer is rf, kept alive
    // through d.roomed.
    AVIOContext* io = buffer ? avio_alloc_context(
                                   buffer, kBuffer, 1, rf.get(), nullptr,
                                   [](void* o, uint8_t* b, int n) { return static_cast<AssetWriter::Impl::RoomedFile*>(o)->write(b, n); },
                                   [](void* o, int64_t off, int wh) { return static_cast<AssetWriter::Impl::RoomedFile*>(o)->seek(off, wh); })
                             : nullptr;
    if (!io) {
        av_free(buffer);
        return AVERROR(ENOMEM);
    }
    oc->pb = io;
    // Tells avformat that pb is ours to free, which closeRoomed does.
    oc->flags |= AVFMT_FLAG_CUSTOM_IO;
    d.roomed = std::move(rf);
    return 0;
}

// The task counts a finish in flight. The thread id lets the destructor, when run from that
// finish's completion, skip waiting on itself.
struct AssetWriter::Finisher {
    fnd::InFlight task;
    std::atomic<std::thread::id> thread{};   // the worker running it, while it runs
};

std::unique_ptr<AssetWriter> AssetWriter::createInScratch(const QString& scratchPath, const QString& fileType,
                                                          fnd::ErrorRef* error)
{
    ff::initLogging();
    // The scratch file must already exist, and its extension must name a known muxer.
    if (!fnd::files::exists(scratchPath) || ff::muxerForPath(scratchPath).isEmpty()) {
        if (error)
            *error = ff::makeError(ErrorInvalidOutputURL, QStringLiteral("Cannot write %1").arg(scratchPath));
        return nullptr;
    }
    std::unique_ptr<AssetWriter> w(new AssetWriter);
    w->path_ = scratchPath;
    w->fileType_ = fileType;
    // This skips the exclusive create in startWriting.
    w->intoScratch_ = true;
    w->d_ = std::make_unique<Impl>();
    return w;
}

std::unique_ptr<AssetWriter> AssetWriter::create(const QString& path, const QString& fileType, fnd::ErrorRef* error)
{
    ff::initLogging();
    auto fail = [&](int code, const QString& text) -> std::unique_ptr<AssetWriter> {
        if (error)
            *error = ff::makeError(code, text);
        return nullptr;
    };
    // Nothing is created here; the file is made only by startWriting.
    if (path.isEmpty())
        return fail(ErrorInvalidOutputURL, QStringLiteral("No output file"));
    if (fnd::files::exists(path))
        return fail(ErrorFileAlreadyExists, QStringLiteral("The file already exists: %1").arg(path));
    if (!QFileInfo(QFileInfo(path).absolutePath()).isDir())
        return fail(ErrorInvalidOutputURL, QStringLiteral("The folder does not exist: %1").arg(QFileInfo(path).absolutePath()));
    if (ff::muxerForPath(path).isEmpty())
        return fail(ErrorInvalidOutputURL, QStringLiteral("Unknown container for %1").arg(path));
    std::unique_ptr<AssetWriter> w(new AssetWriter);
    w->path_ = path;
    w->fileType_ = fileType;
    w->d_ = std::make_unique<Impl>();
    return w;
}

AssetWriter::~AssetWriter()
{
    // Released by its own completion: nothing of ours runs after it.
    if (finisher_ && finisher_->thread.load() != std::this_thread::get_id())
        finisher_->task.wait();
    // An unfinished file is closed and removed.
    if (status_ != Status::Completed)
        cancelWriting();
    // Inputs outlive the writer, so their back pointers are cleared.
    for (auto& in : inputs_)
        in->writer_ = nullptr;
}

bool AssetWriter::canAddInput(const std::shared_ptr<AssetWriterInput>& input) const
{
    if (!input || status_ != Status::Unknown)
        return false;
    for (auto& i : inputs_)
        if (i == input)
            return false;
    // A .m4a path using the ipod muxer takes no video input.
    if (ff::muxerForPath(path_) == QLatin1String("ipod") && input->mediaType() == MediaType::Video
        && QFileInfo(path_).suffix().toLower() == QLatin1String("m4a"))
        return false;
    // An input already attached to a writer cannot be added again.
    return input->writer_ == nullptr;
}

void AssetWriter::addInput(std::shared_ptr<AssetWriterInput> input)
{
    if (!canAddInput(input))
        return;
    input->writer_ = this;
    inputs_.push_back(std::move(input));
}

fnd::ErrorRef AssetWriter::error() const
{
    std::lock_guard l(mutex_);
    return error_;
}

void AssetWriter::fail(const fnd::ErrorRef& error)
{
    {
        std::lock_guard l(mutex_);
        // Only the first error is kept. Status changes only from Unknown or Writing, so Cancelled
        // and Completed stay.
        if (!error_)
            error_ = error;
    }
    Status s = status_.load();
    if (s == Status::Writing || s == Status::Unknown)
        status_ = Status::Failed;
}

bool AssetWriter::startWriting()
{
    if (status_ != Status::Unknown)
        return false;
    auto refuse = [&](int code, const QString& text, int averror = 0) {
        fail(ff::makeError(code, text, averror));
        // Every refusal after this point also closes and removes what was made.
        d_->close(path_, true);
        return false;
    };
    if (inputs_.empty())
        return refuse(ErrorInvalidOutputURL, QStringLiteral("The writer has no inputs"));
    if (!intoScratch_) {
        int fd = -1;
        if (auto e = fnd::files::createExclusive(path_, &fd)) {
            // EEXIST here means a file appeared after create checked the path. This path fails
            // without calling close.
            fail(ff::makeError(e->code == EEXIST ? ErrorFileAlreadyExists : ErrorInvalidOutputURL, e->description));
            return false;
        }
        ::close(fd);
        // The empty file is closed at once and reopened below by avio_open or openRoomed. created
        // records that this writer made it.
        d_->created = true;
    }
    QByteArray muxer = ff::muxerForPath(path_).toLatin1();
    AVFormatContext* oc = nullptr;
    int r = avformat_alloc_output_context2(&oc, nullptr, muxer.constData(), path_.toUtf8().constData());
    if (r < 0 || !oc)
        return refuse(ErrorInvalidOutputURL, QStringLiteral("Cannot create %1").arg(path_), r);
    d_->oc.reset(oc);
    for (auto& in : inputs_) {
        fnd::ErrorRef e;
        // Each input's encoder is opened against oc before the output is opened. The first failure
        // fails the writer and removes the file.
        if (!in->d_->openEncoder(*in, oc, &e)) {
            fail(e);
            d_->close(path_, true);
            return false;
        }
    }
    // A positive room size routes the output through RoomedFile; otherwise avio opens the path
    // itself.
    r = room_ > 0 ? openRoomed(*d_, oc, path_, room_, onFull_) : avio_open(&oc->pb, path_.toUtf8().constData(), AVIO_FLAG_WRITE);
    if (r < 0)
        return refuse(ErrorInvalidOutputURL, QStringLiteral("Cannot write %1").arg(path_), r);
    AVDictionary* opts = nullptr;
    if (faststart_)
        av_dict_set(&opts, "movflags", "+faststart", 0);
    r = avformat_write_header(oc, &opts);
    av_dict_free(&opts);
    if (r < 0)
        return refuse(ErrorInvalidOutputURL, QStringLiteral("Cannot start %1").arg(path_), r);
    d_->headerWritten = true;
    status_ = Status::Writing;
    return true;
}

void AssetWriter::startSessionAtSourceTime(const Time& t)
{
    // A non-numeric start becomes zero.
    d_->sessionStart = t.isNumeric() ? t : Time::zero();
    d_->sessionStarted = true;
}

void AssetWriter::endSessionAtSourceTime(const Time& t) { d_->sessionEnd = t; }

bool AssetWriter::finishWritingAndWait()
{
    if (status_ != Status::Writing)
        return false;
    for (auto& in : inputs_)
        in->markAsFinished();
    // Finishing an input can fail the writer, so the status is checked again before the trailer.
    if (status_ != Status::Writing) {
        d_->close(path_, true);
        return false;
    }
    bool anyData = false;
    for (auto& in : inputs_)
        anyData = anyData || in->d_->packetsWritten > 0;
    // With no packet from any input, no trailer is written and the writer fails with
    // ErrorNoDataCaptured.
    int r = anyData ? av_write_trailer(d_->oc.get()) : AVERROR_INVALIDDATA;
    if (r < 0) {
        fail(ff::makeError(anyData ? ErrorExportFailed : ErrorNoDataCaptured,
                           anyData ? QStringLiteral("Cannot finish %1").arg(path_) : QStringLiteral("Nothing was written"), anyData ? r : 0));
        d_->close(path_, true);
        return false;
    }
    // Closes while keeping the finished file.
    d_->close(path_, false);
    status_ = Status::Completed;
    return true;
}

void AssetWriter::finishWriting(std::function<void()> completion)
{
    if (!finisher_)
        finisher_ = std::make_shared<Finisher>();
    // A call while a finish is running returns without running its completion.
    if (finisher_->task.count() > 0)
        return;   // finishing already
    // The ticket is entered before the task is queued, so a second call sees the count at once.
    // Capturing state keeps the Finisher alive even if the completion releases the writer.
    fnd::WorkPool::shared().async([this, state = finisher_, ticket = finisher_->task.enter(),
                                   completion = std::move(completion)]() mutable {
        state->thread = std::this_thread::get_id();
        finishWritingAndWait();
        if (completion)
            completion();   // may release the writer
        // The thread id is cleared before the ticket is released, so a waiting destructor never
        // sees a stale id.
        state->thread = std::thread::id();
        ticket.release();
    });
}

void AssetWriter::cancelWriting()
{
    Status s = status_.load();
    if (s == Status::Completed)
        return;
    // Failed and Cancelled keep their status, but the file is closed and removed in every case but
    // Completed.
    if (s == Status::Writing || s == Status::Unknown)
        status_ = Status::Cancelled;
    d_->close(path_, true);
}

} // namespace media
