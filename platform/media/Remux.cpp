#include "platform/media/Remux.h"

#include "platform/foundation/FileOps.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/error.h>
}

#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cerrno>
#include <unistd.h>
#include <memory>
#include <vector>

namespace media {
namespace {

const QString kDomain = QStringLiteral("AVFoundationErrorDomain");
constexpr int kFormatNotRecognized = -11828;
constexpr int kFailedToLoad = -11829;
constexpr int kNoData = -11805;
constexpr int kExportFailed = -11820;
constexpr int kCancelled = -11841;

QString avText(int err)
{
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, buf, sizeof buf);
    return QString::fromLocal8Bit(buf);
}

fnd::ErrorRef avError(int code, const QString& what, int averr)
{
    return fnd::makeError(kDomain, code, averr ? QStringLiteral("%1: %2").arg(what, avText(averr)) : what);
}

struct InputCloser {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
using Input = std::unique_ptr<AVFormatContext, InputCloser>;

struct OutputCloser {
    void operator()(AVFormatContext* c) const
    {
        if (c->pb && !(c->oformat->flags & AVFMT_NOFILE))
            avio_closep(&c->pb);
        avformat_free_context(c);
    }
};
using Output = std::unique_ptr<AVFormatContext, OutputCloser>;

struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

fnd::ErrorRef openInput(const QString& src, Input* out)
{
    if (!fnd::files::exists(src))
        return fnd::posixError(ENOENT, src);
    AVFormatContext* ic = nullptr;
    int r = avformat_open_input(&ic, QFile::encodeName(src).constData(), nullptr, nullptr);
    if (r < 0)
        return avError(kFailedToLoad, src, r);
    out->reset(ic);
    if ((r = avformat_find_stream_info(ic, nullptr)) < 0)
        return avError(kFormatNotRecognized, src, r);
    return nullptr;
}

int firstAudio(AVFormatContext* ic)
{
    for (unsigned i = 0; i < ic->nb_streams; ++i)
        if (ic->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            return int(i);
    return -1;
}

// Whether a muxer takes a codec as stored. Muxers without a codec table answer "don't
// know"; those are tried, and writing the header then decides.
bool accepts(const AVOutputFormat* of, AVCodecID id)
{
    if (id == of->audio_codec || id == of->video_codec || id == of->subtitle_codec)
        return true;
    const int r = avformat_query_codec(of, id, FF_COMPLIANCE_NORMAL);
    return r > 0 || r == AVERROR_PATCHWELCOME;
}

} // namespace

QString audioCopyExtension(const QString& src, fnd::ErrorRef* error)
{
    Input in;
    fnd::ErrorRef e = openInput(src, &in);
    int idx = e ? -1 : firstAudio(in.get());
    if (!e && idx < 0)
        e = fnd::makeError(kDomain, kNoData, QStringLiteral("%1: no audio stream").arg(src));
    if (e) {
        if (error)
            *error = e;
        return QString();
    }
    const AVCodecID id = in->streams[idx]->codecpar->codec_id;
    const QString own = QFileInfo(src).suffix().toLower();
    if (!own.isEmpty()) {
        const QByteArray probe = QByteArray("x.") + own.toUtf8();
        const AVOutputFormat* of = av_guess_format(nullptr, probe.constData(), nullptr);
        if (of && accepts(of, id))
            return own;
    }
    switch (id) {
    case AV_CODEC_ID_MP3: return QStringLiteral("mp3");
    case AV_CODEC_ID_AAC:
    case AV_CODEC_ID_ALAC: return QStringLiteral("m4a");
    case AV_CODEC_ID_FLAC: return QStringLiteral("flac");
    case AV_CODEC_ID_VORBIS: return QStringLiteral("ogg");
    case AV_CODEC_ID_OPUS: return QStringLiteral("opus");
    case AV_CODEC_ID_PCM_S16LE:
    case AV_CODEC_ID_PCM_S24LE:
    case AV_CODEC_ID_PCM_S32LE:
    case AV_CODEC_ID_PCM_U8:
    case AV_CODEC_ID_PCM_F32LE: return QStringLiteral("wav");
    default: return QStringLiteral("mka");
    }
}

fnd::ErrorRef remux(const QString& src, const QString& dst, const RemuxOptions& options)
{
    if (dst.isEmpty())
        return fnd::posixError(EINVAL, QStringLiteral("no destination"));
    if (fnd::files::exists(dst))
        return fnd::posixError(EEXIST, dst);

    Input in;
    if (auto e = openInput(src, &in))
        return e;
    AVFormatContext* ic = in.get();

    const QByteArray dstName = QFile::encodeName(QFileInfo(dst).fileName());
    const AVOutputFormat* of =
        options.formatName.isEmpty()
            ? av_guess_format(nullptr, dstName.constData(), nullptr)
            : av_guess_format(options.formatName.toUtf8().constData(), nullptr, nullptr);
    if (!of)
        return avError(kFormatNotRecognized, QStringLiteral("%1: no container for this name").arg(dst), 0);

    // Which input streams go out, and as which output stream.
    std::vector<int> map(ic->nb_streams, -1);
    std::vector<int> chosen;
    if (options.streams == RemuxOptions::Streams::FirstAudio) {
        int a = firstAudio(ic);
        if (a < 0)
            return fnd::makeError(kDomain, kNoData, QStringLiteral("%1: no audio stream").arg(src));
        if (!accepts(of, ic->streams[a]->codecpar->codec_id))
            return avError(kExportFailed,
                           QStringLiteral("%1 cannot carry %2").arg(QString::fromUtf8(of->name),
                                                                    avcodec_get_name(ic->streams[a]->codecpar->codec_id)),
                           0);
        chosen.push_back(a);
    } else {
        for (unsigned i = 0; i < ic->nb_streams; ++i) {
            const AVCodecParameters* par = ic->streams[i]->codecpar;
            if (par->codec_type == AVMEDIA_TYPE_DATA || par->codec_type == AVMEDIA_TYPE_ATTACHMENT ||
                par->codec_id == AV_CODEC_ID_NONE || !accepts(of, par->codec_id))
                continue;
            chosen.push_back(int(i));
        }
        if (chosen.empty())
            return fnd::makeError(kDomain, kNoData, QStringLiteral("%1: no stream %2 can carry").arg(src, of->name));
    }

    const QString folder = QFileInfo(dst).absolutePath();
    // Hidden, unique, and ending in dst's own name: some muxers look at the extension.
    const QString tmp = folder + QStringLiteral("/.part-") + QUuid::createUuid().toString(QUuid::Id128).left(12) +
                        QLatin1Char('-') + QFileInfo(dst).fileName();

    AVFormatContext* ocRaw = nullptr;
    int r = avformat_alloc_output_context2(&ocRaw, of, nullptr, QFile::encodeName(tmp).constData());
    if (r < 0 || !ocRaw)
        return avError(kExportFailed, dst, r);
    Output oc(ocRaw);
    av_dict_copy(&oc->metadata, ic->metadata, 0);

    for (int i : chosen) {
        AVStream* is = ic->streams[i];
        AVStream* os = avformat_new_stream(oc.get(), nullptr);
        if (!os)
            return avError(kExportFailed, dst, AVERROR(ENOMEM));
        if ((r = avcodec_parameters_copy(os->codecpar, is->codecpar)) < 0)
            return avError(kExportFailed, dst, r);
        // The source container's tag means nothing in another container.
        os->codecpar->codec_tag = 0;
        os->time_base = is->time_base;
        os->disposition = is->disposition;
        av_dict_copy(&os->metadata, is->metadata, 0);
        for (int s = 0; s < is->nb_side_data; ++s) {
            const AVPacketSideData& sd = is->side_data[s];
            uint8_t* data = av_stream_new_side_data(os, sd.type, sd.size);
            if (data)
                memcpy(data, sd.data, sd.size);
        }
        map[i] = os->index;
    }

    auto fail = [&](fnd::ErrorRef e) {
        oc.reset();
        ::unlink(QFile::encodeName(tmp).constData());
        return e;
    };

    if (!(of->flags & AVFMT_NOFILE)) {
        // O_EXCL through the file layer first, so the temporary name is ours alone.
        if (auto e = fnd::files::createExclusive(tmp))
            return e;
        if ((r = avio_open(&oc->pb, QFile::encodeName(tmp).constData(), AVIO_FLAG_WRITE)) < 0)
            return fail(avError(kExportFailed, dst, r));
    }
    if ((r = avformat_write_header(oc.get(), nullptr)) < 0)
        return fail(avError(kExportFailed, dst, r));

    const double total = ic->duration > 0 ? double(ic->duration) / AV_TIME_BASE : 0.0;
    std::unique_ptr<AVPacket, PacketFree> pkt(av_packet_alloc());
    qint64 copied = 0;
    for (;;) {
        r = av_read_frame(ic, pkt.get());
        if (r == AVERROR_EOF)
            break;
        if (r < 0)
            return fail(avError(kExportFailed, src, r));
        const int si = pkt->stream_index;
        if (si < 0 || si >= int(map.size()) || map[si] < 0) {
            av_packet_unref(pkt.get());
            continue;
        }
        AVStream* is = ic->streams[si];
        AVStream* os = oc->streams[map[si]];
        if (options.progress && total > 0 && pkt->pts != AV_NOPTS_VALUE) {
            double t = (pkt->pts - (is->start_time != AV_NOPTS_VALUE ? is->start_time : 0)) * av_q2d(is->time_base);
            if (!options.progress(qBound(0.0, t / total, 1.0))) {
                av_packet_unref(pkt.get());
                return fail(fnd::makeError(kDomain, kCancelled, QStringLiteral("cancelled")));
            }
        }
        av_packet_rescale_ts(pkt.get(), is->time_base, os->time_base);
        pkt->stream_index = os->index;
        pkt->pos = -1;
        if ((r = av_interleaved_write_frame(oc.get(), pkt.get())) < 0)
            return fail(avError(kExportFailed, dst, r));
        ++copied;
    }
    if (copied == 0)
        return fail(fnd::makeError(kDomain, kNoData, QStringLiteral("%1: nothing to copy").arg(src)));
    if ((r = av_write_trailer(oc.get())) < 0)
        return fail(avError(kExportFailed, dst, r));
    if (oc->pb) {
        avio_flush(oc->pb);
        if (oc->pb->error < 0)
            return fail(avError(kExportFailed, dst, oc->pb->error));
        if ((r = avio_closep(&oc->pb)) < 0)
            return fail(avError(kExportFailed, dst, r));
    }
    oc.reset();
    if (auto e = fnd::files::renameNoReplace(tmp, dst)) {
        ::unlink(QFile::encodeName(tmp).constData());
        return e;
    }
    if (options.progress)
        options.progress(1.0);
    return nullptr;
}

} // namespace media
