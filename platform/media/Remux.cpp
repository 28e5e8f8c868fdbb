#include "platform/media/Remux.h"

#include "platform/foundation/FileOps.h"
#include "platform/foundation/ScratchFile.h"
#include "platform/media/FFUtil.h"
#include "platform/media/StreamCopy.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <climits>
#include <string>
#include <vector>

namespace media {
namespace {

fnd::ErrorRef openSource(const QString& src, ff::InputPtr* out)
{
    if (!fnd::files::exists(src))
        return fnd::posixError(ENOENT, src);
    fnd::ErrorRef e;
    *out = ff::openInput(src, &e);
    return *out ? nullptr : e;
}

fnd::ErrorRef noData(const QString& text) { return ff::makeError(ErrorNoDataCaptured, text); }

int firstAudio(AVFormatContext* ic)
{
    for (unsigned i = 0; i < ic->nb_streams; ++i)
        if (ic->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            return int(i);
    return -1;
}

// The first audio stream, or the error that there is none a player could read: a header
// that declares no channel or no rate makes a copy no player opens.
int firstReadableAudio(AVFormatContext* ic, const QString& src, fnd::ErrorRef* error)
{
    const int a = firstAudio(ic);
    if (a < 0) {
        *error = noData(QStringLiteral("%1: no audio stream").arg(src));
        return -1;
    }
    const AVCodecParameters* par = ic->streams[a]->codecpar;
    if (par->ch_layout.nb_channels <= 0 || par->sample_rate <= 0) {
        *error = noData(par->ch_layout.nb_channels <= 0 ? QStringLiteral("%1: the sound declares no channel").arg(src)
                                                        : QStringLiteral("%1: the sound declares no sample rate").arg(src));
        return -1;
    }
    return a;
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

// Whether `of` keeps a song's picture (its cover) as the song's picture: ID3 and FLAC
// picture blocks take the kinds their tags name by type, an MP4 cover JPEG, PNG and BMP,
// each within the length its block can state. Other containers would make it a track of
// pictures, or refuse it, so there the copy goes without; so it does for a "picture" whose
// size cannot be read (no image at all), which no muxer writes.
bool keepsCover(const AVOutputFormat* of, const AVStream* st)
{
    if (!(st->disposition & AV_DISPOSITION_ATTACHED_PIC) || st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO
        || st->attached_pic.size <= 0 || st->codecpar->width <= 0 || st->codecpar->height <= 0)
        return false;
    const AVCodecID id = st->codecpar->codec_id;
    const int64_t size = st->attached_pic.size;
    constexpr int64_t kRoom = 64 << 10;   // the block's other fields: kind, description, sizes
    const std::string name = of->name;
    if (name == "mp3" || name == "flac") {
        const bool tagged = id == AV_CODEC_ID_MJPEG || id == AV_CODEC_ID_PNG || id == AV_CODEC_ID_GIF
            || id == AV_CODEC_ID_BMP || id == AV_CODEC_ID_TIFF || id == AV_CODEC_ID_WEBP;
        return tagged && size < (int64_t(1) << (name == "flac" ? 24 : 28)) - kRoom;
    }
    if (name == "ipod" || name == "mp4" || name == "mov")
        return (id == AV_CODEC_ID_MJPEG || id == AV_CODEC_ID_PNG || id == AV_CODEC_ID_BMP) && size < INT32_MAX - kRoom;
    return false;
}

// The packets of a source, counting those of one output stream (-1: of all): a cover
// copied without any of the sound is no copy of a song.
class Counting : public ff::PacketSource {
public:
    Counting(ff::PacketSource& source, int stream) : source_(source), stream_(stream) {}
    bool next(AVPacket* pkt, fnd::ErrorRef* error) override
    {
        const bool got = source_.next(pkt, error);
        counted_ += got && (stream_ < 0 || pkt->stream_index == stream_) ? 1 : 0;
        return got;
    }
    int64_t counted() const { return counted_; }

private:
    ff::PacketSource& source_;
    int stream_;
    int64_t counted_ = 0;
};

} // namespace

QString audioCopyExtension(const QString& src, fnd::ErrorRef* error)
{
    ff::InputPtr in;
    fnd::ErrorRef e = openSource(src, &in);
    const int idx = e ? -1 : firstReadableAudio(in.get(), src, &e);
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
        // A chained file stays Ogg: no other container holds links one after another.
        if (of && accepts(of, id) && (!ff::isChained(in.get()) || ff::isOggMuxer(of)))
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

namespace {

// The container dst is written in: the one named, else the one its name asks for.
const AVOutputFormat* outputFormat(const QString& dst, const RemuxOptions& options)
{
    const QByteArray dstName = QFile::encodeName(QFileInfo(dst).fileName());
    return options.formatName.isEmpty() ? av_guess_format(nullptr, dstName.constData(), nullptr)
                                        : av_guess_format(options.formatName.toUtf8().constData(), nullptr, nullptr);
}

// Which input streams go out: the first sound, or every one the container carries.
fnd::ErrorRef chooseStreams(AVFormatContext* ic, const AVOutputFormat* of, const QString& src,
                            RemuxOptions::Streams which, std::vector<int>* chosen)
{
    if (which == RemuxOptions::Streams::FirstAudio) {
        fnd::ErrorRef e;
        const int a = firstReadableAudio(ic, src, &e);
        if (a < 0)
            return e;
        if (!accepts(of, ic->streams[a]->codecpar->codec_id))
            return ff::makeError(ErrorExportFailed,
                                 QStringLiteral("%1 cannot carry %2").arg(QString::fromUtf8(of->name),
                                                                          avcodec_get_name(ic->streams[a]->codecpar->codec_id)));
        chosen->push_back(a);
        for (unsigned i = 0; i < ic->nb_streams; ++i)
            if (keepsCover(of, ic->streams[i]))
                chosen->push_back(int(i));
        return nullptr;
    }
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
        const AVCodecParameters* par = ic->streams[i]->codecpar;
        if (par->codec_type == AVMEDIA_TYPE_DATA || par->codec_type == AVMEDIA_TYPE_ATTACHMENT ||
            par->codec_id == AV_CODEC_ID_NONE || !accepts(of, par->codec_id))
            continue;
        chosen->push_back(int(i));
    }
    if (chosen->empty())
        return noData(QStringLiteral("%1: no stream %2 can carry").arg(src, of->name));
    return nullptr;
}

// The output with the chosen streams and the file's tags, its header written; `map` takes
// each input stream to its output stream (-1: left out).
std::unique_ptr<ff::CopyOutput> startOutput(const QString& dst, const AVOutputFormat* of, AVFormatContext* ic,
                                            const std::vector<int>& chosen, std::vector<int>* map, fnd::ErrorRef* error)
{
    auto out = ff::CopyOutput::create(dst, of, error);
    if (!out)
        return nullptr;
    av_dict_copy(&out->context()->metadata, ic->metadata, 0);
    map->assign(ic->nb_streams, -1);
    for (int i : chosen) {
        AVStream* os = out->addStream(ic->streams[i], true, error);
        if (!os)
            return nullptr;
        (*map)[size_t(i)] = os->index;
    }
    if ((*error = out->begin(false)))
        return nullptr;
    return out;
}

// Every packet copied, then the file closed and given its name.
fnd::ErrorRef copyAndPublish(ff::CopyOutput& out, AVFormatContext* ic, const std::vector<int>& map, const QString& src,
                             const RemuxOptions& options)
{
    // The callback's "stop" is the token's cancel.
    fnd::CancelToken token = options.cancel;
    std::function<void(double)> progress;
    if (options.progress)
        progress = [&](double f) {
            if (!options.progress(f))
                token.cancel();
        };
    const double total = ic->duration > 0 ? double(ic->duration) / AV_TIME_BASE : 0.0;
    ff::FileSource file(ic, out.context(), map, src);
    // A song's copy is of its sound, the first stream chosen.
    Counting source(file, options.streams == RemuxOptions::Streams::FirstAudio ? 0 : -1);
    fnd::ErrorRef e;
    if ((e = ff::copyPackets(out, {&source}, total, token, progress)))
        return e;
    if (source.counted() == 0)
        return noData(QStringLiteral("%1: nothing to copy").arg(src));
    if ((e = out.end()) || (e = out.publish()))
        return e;
    if (options.progress)
        options.progress(1.0);
    return nullptr;
}

} // namespace

fnd::ErrorRef remux(const QString& src, const QString& dst, const RemuxOptions& options)
{
    if (dst.isEmpty())
        return fnd::posixError(EINVAL, QStringLiteral("no destination"));
    if (fnd::files::exists(dst))
        return fnd::posixError(EEXIST, dst);
    ff::InputPtr in;
    if (auto e = openSource(src, &in))
        return e;
    const AVOutputFormat* of = outputFormat(dst, options);
    if (!of)
        return ff::makeError(ErrorFileFormatNotRecognized, QStringLiteral("%1: no container for this name").arg(dst));
    if (ff::isChained(in.get()) && ff::isOggMuxer(of)) {
        // One Ogg stream cannot say where each link's sound is cut at its ends: a chained
        // file stays the chain it is, a last link cut off included, only without the runs
        // of zeros a player would stop at.
        fnd::ErrorRef e;
        auto scratch = fnd::ScratchFile::createUnnamed(QFileInfo(dst).path(), QFileInfo(dst).suffix(), &e);
        if (!scratch)
            return e;
        if ((e = ff::copyChain(in.get(), scratch->fd(), options.cancel, src)) || (e = scratch->publish(dst)))
            return e;
        if (options.progress)
            options.progress(1.0);
        return nullptr;
    }
    if (ff::isChained(in.get()))
        return ff::makeError(ErrorExportFailed, QStringLiteral("%1 holds streams one after another, each of its own kind, "
                                                               "which only an Ogg file keeps as they are").arg(src));
    std::vector<int> chosen;
    if (auto e = chooseStreams(in.get(), of, src, options.streams, &chosen))
        return e;
    fnd::ErrorRef e;
    std::vector<int> map;
    auto out = startOutput(dst, of, in.get(), chosen, &map, &e);
    if (!out)
        return e;
    return copyAndPublish(*out, in.get(), map, src, options);
}

} // namespace media
