#include "platform/media/FFUtil.h"

#include "platform/media/LocalFile.h"
#include "platform/media/UrlHeaders.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QtEndian>

#include <sys/stat.h>

#include <cstring>
#include <map>
#include <mutex>
#include <optional>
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

// Kept beside an open input (its opaque pointer).
struct InputState {
    std::unique_ptr<LocalFile> file;   // a local file's descriptor and its reader
    // The job that opened it: its cancel ends any wait on the file or the network.
    std::optional<fnd::CancelToken> token;
    bool chained = false;
    // Per stream of a chained file: what its current link's times are moved by, where the
    // last packet ended and the last time read, on the whole file's timeline.
    struct Link {
        int64_t offset = 0;
        int64_t end = AV_NOPTS_VALUE;
        int64_t last = AV_NOPTS_VALUE;
    };
    std::map<int, Link> links;
};

int interrupted(void* opaque)
{
    const auto* state = static_cast<const InputState*>(opaque);
    return state->token && state->token->isCancelled() ? 1 : 0;
}

// An Ogg page at `at` of `bytes`: its length (header, segment table and body), or 0 when
// the bytes there are no whole page.
int oggPageLength(const QByteArray& bytes, qsizetype at)
{
    if (at < 0 || at + 27 > bytes.size() || !bytes.mid(at, 4).startsWith("OggS") || bytes[at + 4] != 0)
        return 0;
    const int segments = uchar(bytes[at + 26]);
    if (at + 27 + segments > bytes.size())
        return 0;
    int length = 27 + segments;
    for (int i = 0; i < segments; ++i)
        length += uchar(bytes[at + 27 + i]);
    return length;
}

quint32 oggSerial(const QByteArray& bytes, qsizetype at) { return qFromLittleEndian<quint32>(bytes.constData() + at + 14); }

// Whether the file's last page belongs to none of the streams its first pages begin: then
// another link (a stream begun later) follows the first.
bool oggChained(int fd)
{
    QFile f;
    if (!f.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        return false;
    constexpr qint64 kWindow = 64 << 10;
    const QByteArray head = f.read(kWindow);
    QSet<quint32> first;
    for (qsizetype at = 0; int length = oggPageLength(head, at); at += length) {
        if (!(uchar(head[at + 5]) & 0x02))
            break;   // the first page that begins no stream
        first.insert(oggSerial(head, at));
    }
    if (first.isEmpty() || !f.seek(std::max<qint64>(0, f.size() - kWindow)))
        return false;
    const QByteArray tail = f.read(kWindow);
    // The last page ends the file; a capture pattern inside a packet does not.
    for (qsizetype at = tail.lastIndexOf("OggS"); at >= 0; at = at > 0 ? tail.lastIndexOf("OggS", at - 1) : -1)
        if (const int length = oggPageLength(tail, at); length > 0 && at + length == tail.size())
            return !first.contains(oggSerial(tail, at));
    return false;
}

// A packet of a chained file moved onto the whole file's timeline: where a link starts its
// times again, its sound (after the samples its decoder skips) follows the last link's end.
void joinLinks(InputState& state, const AVFormatContext* fc, AVPacket* pkt)
{
    const int64_t ts = pkt->dts != AV_NOPTS_VALUE ? pkt->dts : pkt->pts;
    if (ts == AV_NOPTS_VALUE)
        return;
    InputState::Link& link = state.links[pkt->stream_index];
    if (link.last != AV_NOPTS_VALUE && link.end != AV_NOPTS_VALUE && ts + link.offset < link.last) {
        const AVStream* st = fc->streams[pkt->stream_index];
        int64_t skip = 0;
        size_t size = 0;
        if (const uint8_t* sd = av_packet_get_side_data(pkt, AV_PKT_DATA_SKIP_SAMPLES, &size);
            sd && size >= 4 && st->codecpar->sample_rate > 0)
            skip = av_rescale_q(qFromLittleEndian<quint32>(sd), AVRational{1, st->codecpar->sample_rate}, st->time_base);
        link.offset = link.end - ((pkt->pts != AV_NOPTS_VALUE ? pkt->pts : ts) + skip);
        // The samples it skips overlap the last link's end; times still only go forward.
        link.offset = std::max(link.offset, link.last + 1 - ts);
    }
    if (pkt->pts != AV_NOPTS_VALUE)
        pkt->pts += link.offset;
    if (pkt->dts != AV_NOPTS_VALUE)
        pkt->dts += link.offset;
    link.last = ts + link.offset;
    if (pkt->pts != AV_NOPTS_VALUE)
        link.end = std::max(link.end == AV_NOPTS_VALUE ? INT64_MIN : link.end, pkt->pts + std::max<int64_t>(pkt->duration, 0));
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
        kept->chained = oggChained(kept->file->fd());
    if (headerSuffices && headerDescribesStreams(ctx))
        return in;
    // The probe's decoders refuse pictures beyond the limit too (a JPEG header declaring
    // 16000 x 16000 would otherwise have gigabytes allocated while the file opens).
    std::vector<AVDictionary*> probeOptions(ctx->nb_streams, nullptr);
    for (AVDictionary*& d : probeOptions)
        av_dict_set_int(&d, "max_pixels", kMaxPicturePixels, 0);
    r = avformat_find_stream_info(ctx, probeOptions.empty() ? nullptr : probeOptions.data());
    for (AVDictionary*& d : probeOptions)
        av_dict_free(&d);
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

bool isChained(const AVFormatContext* fc)
{
    const auto* state = static_cast<const InputState*>(fc->opaque);
    return state && state->chained;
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
    const int r = av_read_frame(fc, pkt);
    if (r >= 0 && isChained(fc))
        joinLinks(*static_cast<InputState*>(fc->opaque), fc, pkt);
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
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec) {
        if (error)
            *error = makeError(ErrorDecodeFailed, QStringLiteral("No decoder for %1").arg(avcodec_get_name(st->codecpar->codec_id)));
        return nullptr;
    }
    CodecPtr c(avcodec_alloc_context3(codec));
    avcodec_parameters_to_context(c.get(), st->codecpar);
    c->pkt_timebase = st->time_base;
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
                  const std::function<void(const AVPacket*)>& beforeSend)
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
