#include "platform/media/FFUtil.h"

#include "platform/media/LocalFile.h"
#include "platform/media/UrlHeaders.h"

extern "C" {
#include <libavutil/crc.h>
}

#include <QFileInfo>
#include <QtEndian>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace media::ff {

QString errorText(int averror)
{
    if (averror == kReadStoppedShort)
        return QStringLiteral("the file goes on with more than %1 MiB in which nothing can be read; what follows was not read")
            .arg(LocalFile::kMostUnproductive >> 20);
    char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(averror, buf, sizeof buf);
    return QString::fromUtf8(buf);
}

fnd::ErrorRef makeError(int code, const QString& what, int averror)
{
    QString text = averror ? QStringLiteral("%1: %2").arg(what, errorText(averror)) : what;
    return fnd::makeError(ErrorDomain, code, text);
}

void initLogging()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (qEnvironmentVariableIsEmpty("REELBOX_MEDIA_DEBUG"))
            av_log_set_level(AV_LOG_QUIET);
    });
}

namespace {

struct ByteRange {
    int64_t begin = 0;
    int64_t end = 0;
};

// A link of a chained Ogg file: its bytes, from the pages that begin its streams to where
// the next link begins, and the pages in them its demuxer is not to take for pages. Also
// any stretch of a file read as a file of its own (openRange).
struct Link {
    int64_t begin = 0;
    int64_t end = 0;
    // Where such pages begin: their capture patterns read as zeros, so the demuxer passes
    // over them as it passes over damaged bytes.
    std::vector<int64_t> hidden;
    // The long runs of zeros between or inside its pages, in order: its demuxer reads the
    // link as if they were not there, as a copy without them holds it (copyChain). Any
    // bytes so passed over, for a stretch that is no link.
    std::vector<ByteRange> zeros;
};

// What the demuxer of one link reads: that link's bytes of the file.
struct LinkIo {
    int fd = -1;
    Link range;
    int64_t pos = 0;   // from the link's start, without its runs of zeros
};

// Kept beside an open input (its opaque pointer).
struct InputState {
    std::unique_ptr<LocalFile> file;   // a local file's descriptor and its reader
    // The job that opened it: its cancel ends any wait on the file or the network.
    std::optional<fnd::CancelToken> token;
    // A chained Ogg file: its links (two or more), read through the descriptor kept here.
    // Each link is read by a demuxer of its own, which knows that link's codec, rate,
    // channels and timing; the demuxer of the whole file knows only the first link's.
    std::vector<Link> links;
    std::vector<ByteRange> zeros;   // the long runs of zeros between its pages
    int fd = -1;
    size_t current = 0;   // the link being read
    InputPtr link;        // its demuxer, while it is read
    // Per stream of the whole file: what the current link's times are moved by, where the
    // sound read so far ends (both in the stream's time base), and whether the current
    // link gave the stream a packet yet.
    struct Join {
        int64_t offset = 0;
        int64_t end = AV_NOPTS_VALUE;
        bool begun = false;
    };
    std::map<int, Join> joins;
    const AVStream* begunLink = nullptr;   // the link stream whose first packet was read last
    std::map<int, int64_t> lengths;        // an Ogg stream's last packet's length, per stream
    // The demuxer finds each frame by its own marks and passes over what is none: a long run
    // of zeros where it stands is passed over before it reads (framedByMarks).
    bool skipsZeros = false;
    // The demuxer reads on once its file's end has been reached and the position moved:
    // a raw stream, cut into frames by a parser.
    bool resumesAfterEnd = false;
    // The demuxer reads the bytes of the packets of a stream it discards all the same
    // (readsWhatItDiscards): those streams are read and dropped by readPacket instead.
    bool readsDiscarded = false;
    // Reading ended where the file's reader stopped a demuxer that found nothing it could
    // use (LocalFile::limitReading), well before the file's end.
    bool stoppedShort = false;
    // The input of one link: its reader of the link's bytes.
    AVIOContext* io = nullptr;
    // An FLV file: where a tag began when the demuxer was last asked for a packet.
    int64_t tagFrom = -1;
    // A Matroska file: where its header ends and its first cluster begins, once looked for
    // (openFromCluster); -1 where it could not be found.
    mutable std::optional<int64_t> headerEnd;

    InputState() = default;
    InputState(const InputState&) = delete;
    InputState& operator=(const InputState&) = delete;
    ~InputState()
    {
        link.reset();
        if (io) {
            delete static_cast<LinkIo*>(io->opaque);
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
        if (fd >= 0)
            ::close(fd);
    }
};

int interrupted(void* opaque)
{
    const auto* state = static_cast<const InputState*>(opaque);
    return state->token && state->token->isCancelled() ? 1 : 0;
}

ssize_t readAt(int fd, void* buf, size_t n, int64_t at)
{
    for (;;) {
        const ssize_t r = ::pread(fd, buf, n, off_t(at));
        if (r >= 0 || errno != EINTR)
            return r;
    }
}

// Where the run of zeros at `from` ends: the first byte after it that is not zero, or
// `size`. Holes the file system keeps for zeros are passed over unread, and nothing read is
// held. Stops where it stands once cancelled.
int64_t zeroRunEnd(int fd, int64_t from, int64_t size, const std::optional<fnd::CancelToken>& token)
{
    constexpr size_t kBlock = 4096;
    static const char zeros[kBlock] = {};
    // Most runs are no run at all: the first read is small, the next ones larger.
    std::vector<char> buf(kBlock);
    for (int64_t at = from; at < size; buf.resize(std::min<size_t>(buf.size() * 4, 1 << 20))) {
        if (token && token->isCancelled())
            return at;
        // Where the file system cannot tell its holes, every byte is read.
        const off_t data = ::lseek(fd, off_t(at), SEEK_DATA);
        if (data < 0 && errno == ENXIO)
            return size;   // nothing but a hole up to the end
        if (data > at) {
            at = std::min<int64_t>(data, size);
            continue;
        }
        const ssize_t n = readAt(fd, buf.data(), size_t(std::min<int64_t>(int64_t(buf.size()), size - at)), at);
        if (n <= 0)
            return at;
        for (ssize_t i = 0; i < n; i += ssize_t(kBlock)) {
            const size_t block = std::min<size_t>(kBlock, size_t(n - i));
            if (std::memcmp(buf.data() + i, zeros, block) == 0)
                continue;
            const char* p = buf.data() + i;
            while (*p == 0)
                ++p;
            return at + (p - buf.data());
        }
        at += n;
    }
    return size;
}

// The length of the Ogg page whose first n bytes are at h (header, segment table and
// body), or 0 when they are no page's start or do not hold its segment table.
int oggPageLength(const uint8_t* h, int64_t n)
{
    if (n < 27 || std::memcmp(h, "OggS", 4) != 0 || h[4] != 0 || n < 27 + h[26])
        return 0;
    int length = 27 + h[26];
    for (int i = 0; i < h[26]; ++i)
        length += h[27 + i];
    return length;
}

bool beginsStream(const uint8_t* page) { return page[5] & 0x02; }

// The largest Ogg page: a header with a full segment table and 255 full segments. A reader
// that finds no page within this many bytes gives up, as the demuxer does.
constexpr int64_t kMaxOggPage = 27 + 255 + 255 * 255;

// Whether a page begins at `at`, or the file ends there.
bool pageOrEndAt(int fd, int64_t at, int64_t size)
{
    uint8_t h[27 + 255];
    const ssize_t n = at < size ? readAt(fd, h, sizeof h, at) : 0;
    return at == size || (n > 0 && oggPageLength(h, n) > 0);
}

// The first page at or after `from` and within the largest page's length of it, or -1. A
// capture pattern counts where it heads a page that another page or the file's end
// follows: a packet may hold the pattern.
int64_t nextPage(int fd, int64_t from, int64_t size)
{
    std::vector<char> buf(64 << 10);
    for (int64_t at = from; at < size && at - from <= kMaxOggPage; at += int64_t(buf.size()) - 3) {
        const ssize_t n = readAt(fd, buf.data(), buf.size(), at);
        if (n < 4)
            return -1;
        const std::string_view got(buf.data(), size_t(n));
        for (size_t i = got.find("OggS"); i != std::string_view::npos && at + int64_t(i) - from <= kMaxOggPage;
             i = got.find("OggS", i + 1)) {
            uint8_t h[27 + 255];
            const int64_t page = at + int64_t(i);
            const ssize_t m = readAt(fd, h, sizeof h, page);
            const int length = m > 0 ? oggPageLength(h, m) : 0;
            if (length > 0 && pageOrEndAt(fd, page + length, size))
                return page;
        }
        if (size_t(n) < buf.size())
            return -1;
    }
    return -1;
}

// The first page at or after `from`, as nextPage finds it, or after the run of zeros in
// which the search for it ended (added to `zeros`; it begins at `floor` at the earliest,
// where the bytes of the page before end); -1 when none.
int64_t pageAfter(int fd, int64_t from, int64_t floor, int64_t size, const std::optional<fnd::CancelToken>& token,
                  std::vector<ByteRange>* zeros)
{
    for (;;) {
        const int64_t page = nextPage(fd, from, size);
        if (page >= 0)
            return page;
        const int64_t searched = from + kMaxOggPage;
        uint8_t b = 1;
        if (searched >= size || readAt(fd, &b, 1, searched) != 1 || b != 0)
            return -1;
        // The run began after the last byte before it that is not zero, within the search.
        std::vector<uint8_t> before(size_t(searched - from));
        int64_t begin = searched;
        if (readAt(fd, before.data(), before.size(), from) == ssize_t(before.size()))
            while (begin > std::max(from, floor) && before[size_t(begin - 1 - from)] == 0)
                --begin;
        const int64_t end = zeroRunEnd(fd, searched, size, token);
        if (end <= searched)   // cancelled
            return -1;
        zeros->push_back({begin, end});
        from = floor = end;
    }
}

// The Ogg layout of a file: where each link begins, and the pages no link's demuxer is to
// see (Link::hidden).
struct OggLayout {
    std::vector<int64_t> starts;
    std::vector<int64_t> hidden;
    std::vector<ByteRange> zeros;   // long runs of zeros passed over between pages
};

// Whether the page of `length` bytes at `at` is whole and its checksum right.
bool pageIntact(int fd, int64_t at, int length)
{
    std::vector<uint8_t> page(static_cast<size_t>(length));
    if (readAt(fd, page.data(), page.size(), at) != length)
        return false;
    // FFmpeg's table gives the checksum with its bytes the other way round.
    const uint32_t stored = qFromBigEndian<quint32>(page.data() + 22);
    std::memset(page.data() + 22, 0, 4);
    return av_crc(av_crc_get_table(AV_CRC_32_IEEE), 0, page.data(), page.size()) == stored;
}

// Where each link of an Ogg file begins: at pages that begin streams, after pages of the
// link before. A link may reuse the serial numbers of the one before, so every page is
// walked. Damaged bytes between pages are passed over, and so is a run of zeros of any
// length (room a download took before its bytes came). A page that does not end where
// another begins (or the file ends) and whose checksum is wrong was cut off or lies about
// its size: the demuxer rejects it and looks for the next page from inside it, and so does
// the walk; it is hidden from the link's demuxer, which would otherwise read past the
// link's end for it and lose the rest of the link. A page that begins a stream already
// begun in its link (a first page written twice) is hidden too: the demuxer refuses a
// stream whose headers come twice. Empty when cancelled.
OggLayout oggLayout(int fd, int64_t size, const std::optional<fnd::CancelToken>& token)
{
    OggLayout layout;
    std::vector<uint32_t> begun;   // the serial numbers whose streams began in this link
    bool data = false;
    uint8_t h[27 + 255];
    int64_t last = -1;   // the page before `at`
    for (int64_t at = 0, pages = 0; at >= 0 && at < size; ++pages) {
        if (token && pages % 256 == 0 && token->isCancelled())
            return {};
        const ssize_t n = readAt(fd, h, sizeof h, at);
        const int length = n > 0 ? oggPageLength(h, n) : 0;
        if (length == 0) {
            at = pageAfter(fd, last >= 0 ? last + 1 : at + 1, at, size, token, &layout.zeros);
            last = -1;
            continue;
        }
        if (!pageOrEndAt(fd, at + length, size) && !pageIntact(fd, at, length)) {
            layout.hidden.push_back(at);
            at = pageAfter(fd, at + 1, at + 1, size, token, &layout.zeros);
            last = -1;
            continue;
        }
        const uint32_t serial = qFromLittleEndian<quint32>(h + 14);
        if (beginsStream(h) && (layout.starts.empty() || data)) {
            layout.starts.push_back(at);
            begun.assign(1, serial);
            data = false;
        } else if (beginsStream(h) && std::find(begun.begin(), begun.end(), serial) != begun.end()) {
            layout.hidden.push_back(at);
        } else if (beginsStream(h)) {
            begun.push_back(serial);
        } else {
            data = true;
        }
        last = at;
        at += length;
    }
    return layout;
}

// The Ogg demuxer gives a last packet whose page ends the sound before that packet's own
// sound would a length below zero, stored in 32 bits unsigned. A decoder gives such a
// packet's whole sound (it cuts no more than a packet holds): it lasts as long as the
// packet before it.
void mendOggLength(AVFormatContext* fc, AVPacket* pkt)
{
    auto* state = static_cast<InputState*>(fc->opaque);
    if (!state)
        return;
    int64_t& before = state->lengths[pkt->stream_index];
    if (pkt->duration > INT32_MAX)
        pkt->duration = before;
    else
        before = pkt->duration;
}

// The links of a chained Ogg file read through `file` (the descriptor checked when it was
// opened, never its name again), found by walking its pages; nothing for a file of one link.
void findLinks(InputState& state, int file)
{
    struct stat st = {};
    if (::fstat(file, &st) != 0 || !S_ISREG(st.st_mode))
        return;
    const OggLayout layout = oggLayout(file, st.st_size, state.token);
    const std::vector<int64_t>& starts = layout.starts;
    if (starts.size() < 2)
        return;
    // The links' readers keep a descriptor of their own: the input's may close first.
    const int fd = ::fcntl(file, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return;
    for (size_t i = 0; i < starts.size(); ++i) {
        Link link{starts[i], i + 1 < starts.size() ? starts[i + 1] : int64_t(st.st_size), {}};
        for (const int64_t page : layout.hidden)
            if (page >= link.begin && page < link.end)
                link.hidden.push_back(page);
        for (const ByteRange& z : layout.zeros)
            if (z.begin < link.end && z.end > link.begin)
                link.zeros.push_back({std::max(z.begin, link.begin), std::min(z.end, link.end)});
        state.links.push_back(std::move(link));
    }
    state.zeros = layout.zeros;
    state.fd = fd;
}

int readLinkBytes(void* opaque, uint8_t* buf, int size)
{
    auto* io = static_cast<LinkIo*>(opaque);
    // Where the reading stands in the file, and where the bytes read in one go end: at the
    // next run of zeros, which is passed over.
    int64_t from = io->range.begin + io->pos, stop = io->range.end;
    for (const ByteRange& z : io->range.zeros) {
        if (z.begin > from) {
            stop = z.begin;
            break;
        }
        from += z.end - z.begin;
    }
    const int64_t left = std::min(stop, io->range.end) - from;
    if (left <= 0)
        return AVERROR_EOF;
    const ssize_t n = readAt(io->fd, buf, size_t(std::min<int64_t>(size, left)), from);
    if (n < 0)
        return AVERROR(errno);
    if (n == 0)
        return AVERROR_EOF;
    for (const int64_t page : io->range.hidden)
        for (int64_t at = std::max(page, from); at < std::min<int64_t>(page + 4, from + n); ++at)
            buf[at - from] = 0;
    io->pos += n;
    return int(n);
}

int64_t seekLinkBytes(void* opaque, int64_t offset, int whence)
{
    auto* io = static_cast<LinkIo*>(opaque);
    int64_t size = io->range.end - io->range.begin;
    for (const ByteRange& z : io->range.zeros)
        size -= z.end - z.begin;
    int64_t to = 0;
    switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE: return size;
    case SEEK_SET: to = offset; break;
    case SEEK_CUR: to = io->pos + offset; break;
    case SEEK_END: to = size + offset; break;
    default: return AVERROR(EINVAL);
    }
    if (to < 0 || to > size)
        return AVERROR(EINVAL);
    return io->pos = to;
}

// A demuxer of `format` over the bytes of `range` in the file `fd`, as if they were a file
// of their own.
InputPtr openRange(const std::optional<fnd::CancelToken>& token, int fd, const Link& range, const char* format)
{
    auto state = std::make_unique<InputState>();
    state->token = token;
    constexpr int kBuffer = 32 << 10;
    auto* buffer = static_cast<uint8_t*>(av_malloc(kBuffer));
    auto* io = new LinkIo{fd, range};
    state->io = buffer ? avio_alloc_context(buffer, kBuffer, 0, io, readLinkBytes, nullptr, seekLinkBytes) : nullptr;
    if (!state->io) {
        av_free(buffer);
        delete io;
        return nullptr;
    }
    AVFormatContext* ctx = avformat_alloc_context();
    if (!ctx)
        return nullptr;
    ctx->pb = state->io;
    ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
    ctx->interrupt_callback = AVIOInterruptCB{interrupted, state.get()};
    ctx->opaque = state.get();
    if (avformat_open_input(&ctx, nullptr, av_find_input_format(format), nullptr) < 0)   // frees ctx on failure
        return nullptr;
    state.release();
    return InputPtr(ctx);
}

// A demuxer of link i of a chained file alone, as if it were a file of its own.
InputPtr openLink(const InputState& file, size_t i)
{
    InputPtr in = openRange(file.token, file.fd, file.links[i], "ogg");
    if (!in)
        return nullptr;
    AVFormatContext* ctx = in.get();
    // An Ogg stream's header tells its codec, rate and channels; a codec's that tells less
    // is probed.
    for (unsigned s = 0; s < ctx->nb_streams; ++s) {
        const AVCodecParameters* par = ctx->streams[s]->codecpar;
        if (par->codec_type == AVMEDIA_TYPE_AUDIO && (par->sample_rate <= 0 || par->ch_layout.nb_channels <= 0))
            return avformat_find_stream_info(ctx, nullptr) >= 0 ? std::move(in) : nullptr;
    }
    return in;
}

// Matroska: the ID of a cluster, the element that holds the blocks of a stretch of time.
constexpr uint8_t kClusterId[4] = {0x1F, 0x43, 0xB6, 0x75};

// Whether a cluster begins at `p` (`n` bytes at hand): its ID and its size, followed by its
// time (after a checksum, where its writer puts one).
bool clusterAt(const uint8_t* p, size_t n)
{
    if (n < 6 || std::memcmp(p, kClusterId, 4) != 0 || p[4] == 0)
        return false;
    size_t sizeLength = 1;
    while (!(p[4] & (0x80 >> (sizeLength - 1))))
        ++sizeLength;
    if (n < 4 + sizeLength + 1)
        return false;
    const uint8_t first = p[4 + sizeLength];
    return first == 0xE7 || first == 0xBF;
}

// Where the first cluster at or after `from` begins in the file `fd` of `size` bytes; -1
// where none does, or once cancelled.
int64_t clusterStart(int fd, int64_t from, int64_t size, const std::optional<fnd::CancelToken>& token)
{
    constexpr size_t kBlock = 1 << 20, kOverlap = 16;
    std::vector<uint8_t> buf(kBlock);
    for (int64_t at = from; at < size; at += int64_t(kBlock - kOverlap)) {
        if (token && token->isCancelled())
            return -1;
        const ssize_t n = readAt(fd, buf.data(), size_t(std::min<int64_t>(int64_t(kBlock), size - at)), at);
        if (n <= 0)
            return -1;
        for (const uint8_t* p = buf.data(); (p = static_cast<const uint8_t*>(std::memchr(p, kClusterId[0], size_t(buf.data() + n - p))));
             ++p)
            if (clusterAt(p, size_t(buf.data() + n - p)) && (at + n == size || p - buf.data() < n - ssize_t(kOverlap)))
                return at + (p - buf.data());
        if (at + n >= size)
            return -1;
    }
    return -1;
}

// The stream of the whole file that a link's stream continues: the one of its kind at the
// same place among those of that kind; -1 when there is none.
int continuedStream(const AVFormatContext* fc, const AVFormatContext* link, int index)
{
    const AVMediaType type = link->streams[index]->codecpar->codec_type;
    int nth = 0;
    for (int i = 0; i < index; ++i)
        nth += link->streams[i]->codecpar->codec_type == type;
    for (unsigned i = 0; i < fc->nb_streams; ++i)
        if (fc->streams[i]->codecpar->codec_type == type && nth-- == 0)
            return int(i);
    return -1;
}

// A run of zeros shorter than this is left to the demuxer: longer than any Ogg page, and
// no frame of a format framedByMarks lists holds one.
constexpr int64_t kZeroRun = 64 << 10;

// Passes over a run of zeros where the demuxer reading `pb` stands in the file `fd`, which
// it reads up to `end`.
void skipZeros(AVIOContext* pb, int fd, int64_t end, const std::optional<fnd::CancelToken>& token)
{
    if (!pb)
        return;
    // The bytes already buffered tell most often: the next packet's first byte.
    const uint8_t* p = pb->buf_ptr;
    while (p < pb->buf_end && *p == 0)
        ++p;
    if (p < pb->buf_end)
        return;
    const int64_t at = avio_tell(pb);
    if (at < 0)
        return;
    const int64_t runEnd = zeroRunEnd(fd, pb->pos, end, token);
    if (runEnd - at >= kZeroRun)
        avio_seek(pb, runEnd, SEEK_SET);
}

// FLV: whether the zeros read at `at` belong to a run longer than kZeroRun that begins where
// a tag would, walking the tags from `from` (where one begins). Such a run is no tag: room a
// download took before its bytes came, which the demuxer would read through byte by byte in
// search of its next tag; zeros inside a tag (silence) are its data.
bool flvRunBetweenTags(int fd, int64_t from, int64_t at)
{
    struct stat st = {};
    if (from < 0 || ::fstat(fd, &st) != 0)
        return false;
    for (int64_t tag = from; tag <= at;) {
        uint8_t h[11];
        if (readAt(fd, h, sizeof h, tag) != ssize_t(sizeof h))
            return false;
        if (h[0] == 0) {
            const int64_t least = std::min<int64_t>(st.st_size, tag + kZeroRun);
            return zeroRunEnd(fd, tag, least, std::nullopt) >= least;
        }
        tag += sizeof h + (int64_t(h[1]) << 16 | h[2] << 8 | h[3]) + 4;   // its header, data and trailing size
    }
    return false;
}

// The next packet of a chained file, read link by link and moved onto the whole file's
// timeline: each link's sound follows the sound of the link before.
int readLinked(AVFormatContext* fc, InputState& s, AVPacket* pkt)
{
    s.begunLink = nullptr;
    for (;;) {
        if (!s.link) {
            if (s.current >= s.links.size())
                return AVERROR_EOF;
            for (auto& [index, join] : s.joins)
                join.begun = false;
            if (!(s.link = openLink(s, s.current))) {
                if (s.token && s.token->isCancelled())
                    return AVERROR_EXIT;
                ++s.current;   // a link too damaged to open is passed over
                continue;
            }
        }
        const int r = av_read_frame(s.link.get(), pkt);
        if (r == AVERROR_EXIT)
            return r;
        if (r < 0) {   // the link's end, or where it breaks off
            s.link.reset();
            ++s.current;
            continue;
        }
        mendOggLength(s.link.get(), pkt);
        const int to = continuedStream(fc, s.link.get(), pkt->stream_index);
        if (to < 0 || fc->streams[to]->discard >= AVDISCARD_ALL) {
            av_packet_unref(pkt);
            continue;
        }
        const AVStream* from = s.link->streams[pkt->stream_index];
        const AVRational tb = fc->streams[to]->time_base;
        InputState::Join& join = s.joins[to];
        if (!join.begun) {
            join.begun = true;
            if (s.current > 0)
                s.begunLink = from;
            if (join.end != AV_NOPTS_VALUE)
                join.offset = join.end - av_rescale_q(soundStart(from, pkt), from->time_base, tb);
        }
        av_packet_rescale_ts(pkt, from->time_base, tb);
        if (pkt->pts != AV_NOPTS_VALUE)
            pkt->pts += join.offset;
        if (pkt->dts != AV_NOPTS_VALUE)
            pkt->dts += join.offset;
        // An Ogg packet's length is already cut to where its page says the sound ends.
        if (pkt->pts != AV_NOPTS_VALUE)
            join.end = std::max(join.end == AV_NOPTS_VALUE ? INT64_MIN : join.end, pkt->pts + std::max<int64_t>(pkt->duration, 0));
        pkt->stream_index = to;
        pkt->pos = -1;
        return 0;
    }
}

// Demuxers that read a file front to back and find each frame, packet or element by a mark
// of its own, passing over bytes that are none (as after a song cut short). Where one of
// them stands between two packets, a long run of zeros is no media: ffmpeg reads on through
// it, and so do we, without handing it to the demuxer (a parser holds all it reads while
// it looks for its next frame). Elsewhere zeros are data: silence in PCM, samples an index
// points at.
bool framedByMarks(const char* name)
{
    for (const char* n : {"mp3", "aac", "ac3", "eac3", "dts", "flac", "truehd", "mlp", "loas", "matroska,webm", "mpegts",
                          "mpeg", "ogg", "h264", "hevc", "m4v", "mpegvideo"})
        if (std::strcmp(name, n) == 0)
            return true;
    return false;
}

// The demuxers that read a file front to back and read the packets of a stream they
// discard all the same before they pass over them: a Matroska block is read whole before
// its track is looked at, an FLV tag no larger than the reader's buffer is read past, and a
// packet its parser cuts into frames (a transport stream's picture) is read whole and
// dropped after.
bool readsWhatItDiscards(const char* name)
{
    for (const char* n : {"matroska,webm", "flv", "mpegts", "mpeg", "ogg", "asf", "nut"})
        if (std::strcmp(name, n) == 0)
            return true;
    return false;
}

// av_read_frame, where the demuxer reads what it discards: the streams the caller discarded
// are read and dropped here, each of their packets something the demuxer found, so a long
// stretch of them (a picture going on long after its sound stopped) is not taken for bytes
// in which nothing can be read (LocalFile::limitReading).
int readKept(AVFormatContext* fc, InputState* state, AVPacket* pkt)
{
    if (!state || !state->readsDiscarded || !state->file)
        return av_read_frame(fc, pkt);
    std::vector<int> dropped;
    for (unsigned i = 0; i < fc->nb_streams; ++i)
        if (fc->streams[i]->discard >= AVDISCARD_ALL) {
            fc->streams[i]->discard = AVDISCARD_DEFAULT;
            dropped.push_back(int(i));
        }
    int r;
    while ((r = av_read_frame(fc, pkt)) >= 0 && std::find(dropped.begin(), dropped.end(), pkt->stream_index) != dropped.end()) {
        av_packet_unref(pkt);
        state->file->limitReading();
        if (state->tagFrom >= 0)
            state->tagFrom = avio_tell(fc->pb);
    }
    for (const int i : dropped)
        fc->streams[i]->discard = AVDISCARD_ALL;
    return r;
}

// Of those, the raw sound streams whose parser knows each frame's size from its header: no
// state of the demuxer ends the reading at the file's end, and the parser holds no frame
// while it looks for the next (a FLAC or picture parser holds frames until it finds one).
bool rawStream(const char* name)
{
    for (const char* n : {"mp3", "aac", "ac3", "eac3", "dts", "truehd", "mlp", "loas"})
        if (std::strcmp(name, n) == 0)
            return true;
    return false;
}

bool headerDescribesStreams(const AVFormatContext* ctx)
{
    if (!ctx->iformat || !QByteArray(ctx->iformat->name).startsWith("mov"))
        return false;
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        const AVCodecParameters* p = ctx->streams[i]->codecpar;
        if (p->codec_type == AVMEDIA_TYPE_VIDEO && (p->codec_id == AV_CODEC_ID_NONE || p->width <= 0 || p->height <= 0))
            return false;
        if (p->codec_type == AVMEDIA_TYPE_AUDIO
            && (p->codec_id == AV_CODEC_ID_NONE || p->sample_rate <= 0 || p->ch_layout.nb_channels <= 0))
            return false;
    }
    return true;
}

// What an http(s) input is opened with: a bound on each wait, and the headers its address
// was given.
AVDictionary* networkOptions(const QString& pathOrUrl)
{
    AVDictionary* opts = nullptr;
    if (!pathOrUrl.startsWith(QLatin1String("http")))
        return opts;
    av_dict_set(&opts, "rw_timeout", "15000000", 0);
    const UrlHeaders::List headers = UrlHeaders::lookup(pathOrUrl);
    if (!headers.isEmpty()) {
        QByteArray lines;
        for (const auto& h : headers)
            if (!(h.first + h.second).contains('\r') && !(h.first + h.second).contains('\n'))
                lines += h.first + ": " + h.second + "\r\n";
        av_dict_set(&opts, "headers", lines.constData(), 0);
        // A redirect would carry them to wherever it points.
        av_dict_set(&opts, "max_redirects", "0", 0);
    }
    return opts;
}

// avformat_find_stream_info, whose decoders refuse pictures beyond the limit too (a JPEG
// header declaring 16000 x 16000 would otherwise have gigabytes allocated while the file
// opens).
int probeStreams(AVFormatContext* ctx)
{
    std::vector<AVDictionary*> probeOptions(ctx->nb_streams, nullptr);
    for (AVDictionary*& d : probeOptions)
        av_dict_set_int(&d, "max_pixels", kMaxPicturePixels, 0);
    const int r = avformat_find_stream_info(ctx, probeOptions.empty() ? nullptr : probeOptions.data());
    for (AVDictionary*& d : probeOptions)
        av_dict_free(&d);
    return r;
}

} // namespace

InputPtr openInput(const QString& pathOrUrl, fnd::ErrorRef* error, bool headerSuffices)
{
    initLogging();
    AVFormatContext* ctx = nullptr;
    QByteArray name = pathOrUrl.startsWith(QLatin1String("file://")) ? QByteArray(pathOrUrl.mid(7).toUtf8())
                                                                     : pathOrUrl.toUtf8();
    AVDictionary* opts = networkOptions(pathOrUrl);
    const bool local = !name.contains("://");
    auto state = std::make_unique<InputState>();
    if (local) {
        // Opening a pipe waits for a writer, and reading a device may never end.
        state->file = LocalFile::open(QString::fromUtf8(name), error);
        if (!state->file) {
            av_dict_free(&opts);
            return nullptr;
        }
        av_dict_set(&opts, "format_whitelist", LocalFile::demuxers(), 0);   // no list of other files
    }
    if (const fnd::CancelToken* token = fnd::CancelToken::current())
        state->token = *token;
    ctx = avformat_alloc_context();
    ctx->interrupt_callback = AVIOInterruptCB{interrupted, state.get()};
    ctx->opaque = state.get();
    if (state->file)
        state->file->attach(ctx);
    int r = avformat_open_input(&ctx, name.constData(), nullptr, &opts);   // frees ctx on failure
    av_dict_free(&opts);
    if (r < 0) {
        if (error)
            *error = r == AVERROR_EXIT ? makeError(ErrorOperationCancelled, QStringLiteral("Cancelled opening %1").arg(pathOrUrl))
                                       : makeError(r == AVERROR_INVALIDDATA ? ErrorFileFormatNotRecognized : ErrorFailedToLoadMedia,
                                                   QStringLiteral("Cannot open %1").arg(pathOrUrl), r);
        return nullptr;
    }
    InputState* kept = state.release();
    InputPtr in(ctx);
    if (local && std::strcmp(ctx->iformat->name, "ogg") == 0)
        findLinks(*kept, kept->file->fd());
    kept->skipsZeros = local && framedByMarks(ctx->iformat->name);
    kept->resumesAfterEnd = local && rawStream(ctx->iformat->name);
    kept->readsDiscarded = local && readsWhatItDiscards(ctx->iformat->name);
    // The FLV demuxer reads on through tags it passes over (of a stream not read, or of no
    // stream) and, where none follows, byte by byte until it finds two in a row: it is
    // stopped in a long run of zeros between tags, and read on after it.
    if (local && std::strcmp(ctx->iformat->name, "flv") == 0) {
        kept->resumesAfterEnd = true;
        kept->tagFrom = avio_tell(ctx->pb);
        kept->file->stopInZeros([kept](int64_t at) { return flvRunBetweenTags(kept->file->fd(), kept->tagFrom, at); });
    }
    // Zeros before the first frame too: the probe below would read them into its first packet.
    struct stat st = {};
    if (kept->skipsZeros && !isChained(ctx) && ::fstat(kept->file->fd(), &st) == 0)
        skipZeros(ctx->pb, kept->file->fd(), st.st_size, kept->token);
    if (headerSuffices && headerDescribesStreams(ctx))
        return in;
    if (kept->file)
        kept->file->limitReading();
    r = probeStreams(ctx);
    if (interrupted(kept)) {   // what the probe found may stop short of what is there
        if (error)
            *error = makeError(ErrorOperationCancelled, QStringLiteral("Cancelled opening %1").arg(pathOrUrl));
        return nullptr;
    }
    if (r < 0) {
        if (error)
            *error = makeError(ErrorFileFormatNotRecognized, QStringLiteral("Cannot read %1").arg(pathOrUrl), r);
        return nullptr;
    }
    return in;
}

void closeInput(AVFormatContext* c)
{
    auto* state = c ? static_cast<InputState*>(c->opaque) : nullptr;
    avformat_close_input(&c);
    delete state;
}

bool isCancelled(const AVFormatContext* fc) { return fc->opaque && interrupted(fc->opaque); }

int seekByAnotherStream(AVFormatContext* fc, int stream, int64_t ts, int flags)
{
    if (stream < 0 || unsigned(stream) >= fc->nb_streams)
        return -1;
    // A picture's index is the one players seek by.
    int by = -1;
    for (unsigned i = 0; i < fc->nb_streams; ++i) {
        const AVStream* st = fc->streams[i];
        if (int(i) == stream || avformat_index_get_entries_count(st) == 0 || (st->disposition & AV_DISPOSITION_ATTACHED_PIC))
            continue;
        if (by < 0 || (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && fc->streams[by]->codecpar->codec_type != AVMEDIA_TYPE_VIDEO))
            by = int(i);
    }
    if (by < 0)
        return -1;
    auto* state = static_cast<InputState*>(fc->opaque);
    if (state && state->file)
        state->file->limitReading();
    const int64_t at = av_rescale_q(ts, fc->streams[stream]->time_base, fc->streams[by]->time_base);
    return av_seek_frame(fc, by, at, flags & ~AVSEEK_FLAG_ANY);
}

bool readStoppedShort(const AVFormatContext* fc)
{
    const auto* state = static_cast<const InputState*>(fc->opaque);
    return state && state->stoppedShort;
}

bool isChained(const AVFormatContext* fc)
{
    const auto* state = static_cast<const InputState*>(fc->opaque);
    return state && state->links.size() >= 2;
}

fnd::ErrorRef copyChain(const AVFormatContext* fc, int out, const fnd::CancelToken& token, const QString& what)
{
    const auto* state = static_cast<const InputState*>(fc->opaque);
    if (!isChained(fc))
        return makeError(ErrorExportFailed, QStringLiteral("%1 is no chained Ogg file").arg(what));
    struct stat st = {};
    if (::fstat(state->fd, &st) != 0)
        return fnd::posixError(errno, what);
    std::vector<char> buf(1 << 20);
    int64_t at = 0;
    auto copyUpTo = [&](int64_t end) -> fnd::ErrorRef {
        while (at < end) {
            if (token.isCancelled())
                return makeError(ErrorOperationCancelled, QStringLiteral("Cancelled copying %1").arg(what));
            const ssize_t n = readAt(state->fd, buf.data(), size_t(std::min<int64_t>(int64_t(buf.size()), end - at)), at);
            if (n <= 0)
                return fnd::posixError(n < 0 ? errno : EIO, what);
            for (ssize_t off = 0; off < n;) {
                const ssize_t w = ::write(out, buf.data() + off, size_t(n - off));
                if (w < 0 && errno == EINTR)
                    continue;
                if (w < 0)
                    return fnd::posixError(errno, what);
                off += w;
            }
            at += n;
        }
        return nullptr;
    };
    for (const ByteRange& zeros : state->zeros) {
        if (fnd::ErrorRef e = copyUpTo(zeros.begin))
            return e;
        at = zeros.end;
    }
    return copyUpTo(int64_t(st.st_size));
}

const AVStream* linkBegun(const AVFormatContext* fc)
{
    const auto* state = static_cast<const InputState*>(fc->opaque);
    return state ? state->begunLink : nullptr;
}

void restartLinks(AVFormatContext* fc)
{
    auto* state = static_cast<InputState*>(fc->opaque);
    if (!state)
        return;
    state->link.reset();
    state->current = 0;
    state->joins.clear();
    state->begunLink = nullptr;
}

InputPtr openFromCluster(const AVFormatContext* fc, int64_t from, int64_t to, int64_t* begun)
{
    const auto* state = static_cast<const InputState*>(fc->opaque);
    struct stat st = {};
    if (!state || !state->file || ::fstat(state->file->fd(), &st) != 0)
        return nullptr;
    const int fd = state->file->fd();
    if (!state->headerEnd) {
        // Its header ends where its first cluster begins: where a demuxer of it stands once
        // it has read the header, past that cluster's ID. Looked for once, however many
        // windows from the end are read.
        int64_t end = -1;
        if (InputPtr whole = openRange(state->token, fd, Link{0, int64_t(st.st_size), {}, {}}, "matroska"))
            end = avio_tell(whole->pb) - int64_t(sizeof kClusterId);
        uint8_t id[sizeof kClusterId] = {};
        const bool cluster = end > 0 && readAt(fd, id, sizeof id, end) == ssize_t(sizeof id)
                             && std::memcmp(id, kClusterId, sizeof id) == 0;
        state->headerEnd = cluster ? end : -1;
    }
    const int64_t headerEnd = *state->headerEnd;
    if (headerEnd <= 0)
        return nullptr;
    const int64_t end = to < 0 ? int64_t(st.st_size) : std::min(to, int64_t(st.st_size));
    const int64_t begin = clusterStart(fd, std::max(from, headerEnd), end, state->token);
    if (begin < 0)
        return nullptr;
    if (begun)
        *begun = begin;
    InputPtr rest = openRange(state->token, fd, Link{0, end, {}, {{headerEnd, begin}}}, "matroska");
    // Its packets are timed as their decoders give them, as those of `fc` are, not by what
    // the header states (a sound's rate there may be another one).
    if (rest && probeStreams(rest.get()) < 0)
        return nullptr;
    return rest;
}

int64_t soundStart(const AVStream* st, const AVPacket* first)
{
    const int64_t ts = first->pts != AV_NOPTS_VALUE ? first->pts : first->dts;
    if (ts == AV_NOPTS_VALUE)
        return 0;
    if (st->codecpar->codec_id == AV_CODEC_ID_VORBIS)
        return ts + std::max<int64_t>(first->duration, 0);   // its first packet only readies the decoder
    size_t size = 0;
    const uint8_t* sd = av_packet_get_side_data(first, AV_PKT_DATA_SKIP_SAMPLES, &size);
    if (sd && size >= 4 && st->codecpar->sample_rate > 0)
        return ts + av_rescale_q(qFromLittleEndian<quint32>(sd), AVRational{1, st->codecpar->sample_rate}, st->time_base);
    return ts;
}

bool isOggMuxer(const AVOutputFormat* of)
{
    for (const char* name : {"ogg", "opus", "oga", "spx"})
        if (std::strcmp(of->name, name) == 0)
            return true;
    return false;
}

// Whether `pkt`, read from the local MPEG-4 or QuickTime file of `fc`, is a sample the
// file's end cut off: the demuxer gives what there is of it, marked as damaged.
static bool cutByTheEnd(const AVFormatContext* fc, const InputState* state, const AVPacket* pkt)
{
    struct stat st = {};
    return (pkt->flags & AV_PKT_FLAG_CORRUPT) && pkt->pos >= 0 && state && state->file
        && std::strncmp(fc->iformat->name, "mov", 3) == 0 && ::fstat(state->file->fd(), &st) == 0
        && pkt->pos + pkt->size >= int64_t(st.st_size);
}

static int readOnePacket(AVFormatContext* fc, AVPacket* pkt)
{
    auto* state = static_cast<InputState*>(fc->opaque);
    if (state && state->stoppedShort)
        return kReadStoppedShort;
    if (state && state->file) {
        state->file->limitReading();
        struct stat st = {};
        if (state->skipsZeros && !isChained(fc) && ::fstat(state->file->fd(), &st) == 0)
            skipZeros(fc->pb, state->file->fd(), st.st_size, state->token);
    }
    if (isChained(fc))
        return readLinked(fc, *state, pkt);
    if (state && state->tagFrom >= 0)
        state->tagFrom = avio_tell(fc->pb);
    int r = readKept(fc, state, pkt);
    // The file's reader ended the reading before the file's end: what was read since the
    // last packet is no media (a parser gives it as one last packet). Where that ends in a
    // run of zeros and the demuxer is one that reads on after its end (a raw stream), the
    // reading goes on after the run; otherwise the rest of the file is not read, and that
    // is said rather than taken for the end.
    struct stat st = {};
    while (state && state->file && fc->pb && fc->pb->eof_reached && ::fstat(state->file->fd(), &st) == 0
           && fc->pb->pos < int64_t(st.st_size)) {
        if (r >= 0)
            av_packet_unref(pkt);
        if (interrupted(state))
            return AVERROR_EXIT;
        const int64_t end = state->resumesAfterEnd ? zeroRunEnd(state->file->fd(), fc->pb->pos, st.st_size, state->token)
                                                   : fc->pb->pos;
        if (interrupted(state))
            return AVERROR_EXIT;
        if (end == fc->pb->pos) {
            state->stoppedShort = true;
            return kReadStoppedShort;
        }
        if (end >= int64_t(st.st_size) || avio_seek(fc->pb, end, SEEK_SET) < 0)
            return AVERROR_EOF;
        state->file->limitReading();
        if (state->tagFrom >= 0)
            state->tagFrom = end;
        r = readKept(fc, state, pkt);
    }
    if (r >= 0 && std::strcmp(fc->iformat->name, "ogg") == 0)
        mendOggLength(fc, pkt);
    if (r < 0 || std::strcmp(fc->iformat->name, "flv") != 0)
        return r;
    constexpr int64_t k32 = int64_t(1) << 32, k31 = int64_t(1) << 31;
    const AVRational tb = fc->streams[pkt->stream_index]->time_base;
    if (tb.num != 1 || tb.den != 1000)
        return r;
    if (pkt->pts != AV_NOPTS_VALUE && pkt->pts >= k32)
        pkt->pts -= k31;
    if (pkt->dts != AV_NOPTS_VALUE && pkt->dts >= k32)
        pkt->dts -= k31;
    return r;
}

int readPacket(AVFormatContext* fc, AVPacket* pkt)
{
    // A sample of an MPEG-4 or QuickTime file that the file's end cuts off (a copy cut short)
    // is no part of what the file holds (Asset::unreadEnd): a decoder given its bytes fails.
    int r;
    while ((r = readOnePacket(fc, pkt)) >= 0 && cutByTheEnd(fc, static_cast<const InputState*>(fc->opaque), pkt))
        av_packet_unref(pkt);
    return r;
}

CodecPtr openDecoder(AVStream* st, int threads, fnd::ErrorRef* error)
{
    return openDecoder(st->codecpar, st->time_base, threads, error);
}

CodecPtr openDecoder(const AVCodecParameters* par, AVRational packetTimeBase, int threads, fnd::ErrorRef* error)
{
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    if (!codec) {
        if (error)
            *error = makeError(ErrorDecodeFailed, QStringLiteral("No decoder for %1").arg(avcodec_get_name(par->codec_id)));
        return nullptr;
    }
    CodecPtr c(avcodec_alloc_context3(codec));
    avcodec_parameters_to_context(c.get(), par);
    c->pkt_timebase = packetTimeBase;
    c->max_pixels = kMaxPicturePixels;
    c->thread_count = threads;
    c->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    int r = avcodec_open2(c.get(), codec, nullptr);
    if (r < 0) {
        if (error)
            *error = makeError(ErrorDecodeFailed, QStringLiteral("Cannot open the %1 decoder").arg(codec->name), r);
        return nullptr;
    }
    return c;
}

bool openStreamDecoder(const QString& path, int streamIndex, AVMediaType type, int threads, InputPtr& fc,
                       CodecPtr& codec, fnd::ErrorRef* error)
{
    fc = openInput(path, error, true);
    if (!fc)
        return false;
    if (streamIndex < 0 || unsigned(streamIndex) >= fc->nb_streams
        || fc->streams[streamIndex]->codecpar->codec_type != type) {
        if (error) {
            const QString what = type == AVMEDIA_TYPE_AUDIO ? QStringLiteral("audio") : QStringLiteral("video");
            *error = makeError(ErrorDecodeFailed, QStringLiteral("No %1 track %2 in %3").arg(what).arg(streamIndex + 1).arg(path));
        }
        fc.reset();
        return false;
    }
    for (unsigned i = 0; i < fc->nb_streams; ++i)
        fc->streams[i]->discard = int(i) == streamIndex ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    codec = openDecoder(fc->streams[streamIndex], threads, error);
    if (!codec) {
        fc.reset();
        return false;
    }
    return true;
}

int feedOnePacket(AVFormatContext* fc, AVCodecContext* codec, AVPacket* pkt, int stream, bool* draining,
                  const std::function<void(const AVPacket*)>& beforeSend, PacketPtr* held)
{
    for (;;) {
        int r = readPacket(fc, pkt);
        if (r == kReadStoppedShort)
            return r;
        if (r < 0) {
            *draining = true;
            avcodec_send_packet(codec, nullptr);
            return 0;
        }
        if (pkt->stream_index != stream) {
            av_packet_unref(pkt);
            continue;
        }
        if (held && linkBegun(fc)) {
            *held = makePacket();
            av_packet_move_ref(held->get(), pkt);
            *draining = true;
            avcodec_send_packet(codec, nullptr);
            return 0;
        }
        if (beforeSend)
            beforeSend(pkt);
        r = avcodec_send_packet(codec, pkt);
        av_packet_unref(pkt);
        if (r < 0 && r != AVERROR(EAGAIN) && r != AVERROR_INVALIDDATA)
            return r;
        return 0;
    }
}

void TimelessCheck::add(const AVPacket* p)
{
    ++seen_;
    if (duration_ <= 0)
        duration_ = p->duration;
    for (const int64_t ts : {p->pts, p->dts}) {
        if (ts == AV_NOPTS_VALUE)
            continue;
        low_ = low_ == AV_NOPTS_VALUE ? ts : std::min(low_, ts);
        high_ = high_ == AV_NOPTS_VALUE ? ts : std::max(high_, ts);
    }
}

bool TimelessCheck::timeless(const AVStream* st) const
{
    if (seen_ < 2)
        return false;
    if (low_ == AV_NOPTS_VALUE)
        return true;
    // Pictures a frame apart would spread over many units and many frames' time.
    const int64_t spread = high_ - low_;
    return spread <= seen_ - 1 && toTime(spread, st->time_base) * 2 < step(st);
}

Time TimelessCheck::step(const AVStream* st) const
{
    const AVRational fr = st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0 ? st->avg_frame_rate : st->r_frame_rate;
    if (fr.num > 0 && fr.den > 0)
        return Time(fr.den, fr.num);
    if (duration_ > 0)
        return toTime(duration_, st->time_base);
    return Time(1, 25);
}

QString muxerForPath(const QString& path)
{
    QString ext = QFileInfo(path).suffix().toLower();
    if (ext == QLatin1String("mp4") || ext == QLatin1String("m4v"))
        return QStringLiteral("mp4");
    if (ext == QLatin1String("mov") || ext == QLatin1String("qt"))
        return QStringLiteral("mov");
    if (ext == QLatin1String("m4a"))
        return QStringLiteral("ipod");
    return {};
}

} // namespace media::ff
