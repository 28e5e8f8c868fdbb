#include "platform/media/FFUtil.h"

#include "platform/media/LocalFile.h"
#include "platform/media/UrlHeaders.h"

#include <QFileInfo>
#include <QtEndian>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace media::ff {

QString errorText(int averror)
{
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

// A link of a chained Ogg file: its bytes, from the pages that begin its streams to where
// the next link begins.
struct ByteRange {
    int64_t begin = 0;
    int64_t end = 0;
};

// What the demuxer of one link reads: that link's bytes of the file.
struct LinkIo {
    int fd = -1;
    ByteRange range;
    int64_t pos = 0;   // from the link's start
};

// Kept beside an open input (its opaque pointer).
struct InputState {
    std::unique_ptr<LocalFile> file;   // a local file's descriptor and its reader
    // The job that opened it: its cancel ends any wait on the file or the network.
    std::optional<fnd::CancelToken> token;
    // A chained Ogg file: its links (two or more), read through the descriptor kept here.
    // Each link is read by a demuxer of its own, which knows that link's codec, rate,
    // channels and timing; the demuxer of the whole file knows only the first link's.
    std::vector<ByteRange> links;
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
    // The input of one link: its reader of the link's bytes.
    AVIOContext* io = nullptr;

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

// Where each link of an Ogg file begins: at pages that begin streams, after pages of the
// link before. A link may reuse the serial numbers of the one before, so every page is
// walked. Damaged bytes between pages are passed over; a page that does not end where
// another begins was cut off, and the next page is looked for from inside it (a recording
// cut short with another one after it). Empty when cancelled.
std::vector<int64_t> linkStarts(int fd, int64_t size, const std::optional<fnd::CancelToken>& token)
{
    std::vector<int64_t> starts;
    bool data = false;
    uint8_t h[27 + 255];
    int64_t last = -1;   // the page before `at`
    for (int64_t at = 0, pages = 0; at >= 0 && at < size; ++pages) {
        if (token && pages % 256 == 0 && token->isCancelled())
            return {};
        const ssize_t n = readAt(fd, h, sizeof h, at);
        const int length = n > 0 ? oggPageLength(h, n) : 0;
        if (length == 0) {
            at = nextPage(fd, last >= 0 ? last + 1 : at + 1, size);
            last = -1;
            continue;
        }
        if (beginsStream(h) && (starts.empty() || data)) {
            starts.push_back(at);
            data = false;
        } else if (!beginsStream(h)) {
            data = true;
        }
        last = at;
        at += length;
    }
    return starts;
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
    const std::vector<int64_t> starts = linkStarts(file, st.st_size, state.token);
    if (starts.size() < 2)
        return;
    // The links' readers keep a descriptor of their own: the input's may close first.
    const int fd = ::fcntl(file, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return;
    for (size_t i = 0; i < starts.size(); ++i)
        state.links.push_back({starts[i], i + 1 < starts.size() ? starts[i + 1] : int64_t(st.st_size)});
    state.fd = fd;
}

int readLinkBytes(void* opaque, uint8_t* buf, int size)
{
    auto* io = static_cast<LinkIo*>(opaque);
    const int64_t left = io->range.end - io->range.begin - io->pos;
    if (left <= 0)
        return AVERROR_EOF;
    const ssize_t n = readAt(io->fd, buf, size_t(std::min<int64_t>(size, left)), io->range.begin + io->pos);
    if (n < 0)
        return AVERROR(errno);
    if (n == 0)
        return AVERROR_EOF;
    io->pos += n;
    return int(n);
}

int64_t seekLinkBytes(void* opaque, int64_t offset, int whence)
{
    auto* io = static_cast<LinkIo*>(opaque);
    const int64_t size = io->range.end - io->range.begin;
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

// A demuxer of link i of a chained file alone, as if it were a file of its own.
InputPtr openLink(const InputState& file, size_t i)
{
    auto state = std::make_unique<InputState>();
    state->token = file.token;
    constexpr int kBuffer = 32 << 10;
    auto* buffer = static_cast<uint8_t*>(av_malloc(kBuffer));
    auto* io = new LinkIo{file.fd, file.links[i]};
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
    if (avformat_open_input(&ctx, nullptr, av_find_input_format("ogg"), nullptr) < 0)   // frees ctx on failure
        return nullptr;
    state.release();
    InputPtr in(ctx);
    // An Ogg stream's header tells its codec, rate and channels; a codec's that tells less
    // is probed.
    for (unsigned s = 0; s < ctx->nb_streams; ++s) {
        const AVCodecParameters* par = ctx->streams[s]->codecpar;
        if (par->codec_type == AVMEDIA_TYPE_AUDIO && (par->sample_rate <= 0 || par->ch_layout.nb_channels <= 0))
            return avformat_find_stream_info(ctx, nullptr) >= 0 ? std::move(in) : nullptr;
    }
    return in;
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

} // namespace

InputPtr openInput(const QString& pathOrUrl, fnd::ErrorRef* error, bool headerSuffices)
{
    initLogging();
    AVFormatContext* ctx = nullptr;
    QByteArray name = pathOrUrl.startsWith(QLatin1String("file://")) ? QByteArray(pathOrUrl.mid(7).toUtf8())
                                                                     : pathOrUrl.toUtf8();
    AVDictionary* opts = nullptr;
    if (pathOrUrl.startsWith(QLatin1String("http"))) {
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
    }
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
    if (headerSuffices && headerDescribesStreams(ctx))
        return in;
    // The probe's decoders refuse pictures beyond the limit too (a JPEG header declaring
    // 16000 x 16000 would otherwise have gigabytes allocated while the file opens).
    if (kept->file)
        kept->file->limitReading();
    std::vector<AVDictionary*> probeOptions(ctx->nb_streams, nullptr);
    for (AVDictionary*& d : probeOptions)
        av_dict_set_int(&d, "max_pixels", kMaxPicturePixels, 0);
    r = avformat_find_stream_info(ctx, probeOptions.empty() ? nullptr : probeOptions.data());
    for (AVDictionary*& d : probeOptions)
        av_dict_free(&d);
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

bool isChained(const AVFormatContext* fc)
{
    const auto* state = static_cast<const InputState*>(fc->opaque);
    return state && state->links.size() >= 2;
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

int readPacket(AVFormatContext* fc, AVPacket* pkt)
{
    if (const auto* state = static_cast<const InputState*>(fc->opaque); state && state->file)
        state->file->limitReading();
    if (isChained(fc))
        return readLinked(fc, *static_cast<InputState*>(fc->opaque), pkt);
    const int r = av_read_frame(fc, pkt);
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
