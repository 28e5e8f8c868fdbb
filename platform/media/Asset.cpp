#include "platform/media/Asset.h"
#include "platform/media/FFUtil.h"

extern "C" {
#include <libavutil/intreadwrite.h>
}

#include <QFileInfo>
#include <cmath>
#include <limits>
#include <map>
#include <tuple>

namespace media {

namespace {

AffineTransform transformFromDisplayMatrix(const int32_t* m)
{
    // The matrix is stored as in the file: a, b, u / c, d, v / tx, ty, w with a..d and
    // tx, ty in 16.16 fixed point, so quarter turns come out as exact 0 and +-1.
    auto fx = [](int32_t v) { return double(v) / 65536.0; };
    return {fx(m[0]), fx(m[1]), fx(m[3]), fx(m[4]), fx(m[6]), fx(m[7])};
}

bool containerHasExactTiming(const char* name)
{
    QString n = QString::fromLatin1(name);
    return n.contains(QLatin1String("mp4")) || n.contains(QLatin1String("mov")) || n.contains(QLatin1String("matroska"))
        || n.contains(QLatin1String("wav")) || n.contains(QLatin1String("gif"));
}

// Containers whose packets carry their own time stamps all through the file: the last
// packets tell where each stream ends, so the file need not be read whole.
bool endFromLastPackets(const char* name)
{
    const QString n = QString::fromLatin1(name);
    return n == QLatin1String("mpegts") || n == QLatin1String("mpeg") || n == QLatin1String("flv");
}

// An AVI with its index has exact lengths in its header (they are counted from the index);
// one without (cut short, or written by a stream) is read whole.
bool aviWithIndex(AVFormatContext* fc)
{
    if (qstrcmp(fc->iformat->name, "avi") != 0)
        return false;
    for (unsigned i = 0; i < fc->nb_streams; ++i)
        if (avformat_index_get_entries_count(fc->streams[i]) > 0)
            return true;
    return false;
}

using Scanned = std::map<int, std::pair<int64_t, int64_t>>;   // stream -> (min pts, max end)

// The first window of a file's last bytes read for the ends of its streams.
constexpr int64_t kFirstWindowFromTheEnd = 512 << 10;

// Reads the packets from where the input stands to its end, after `head` (packets read
// from there already). `counts`, when given, receives each stream's number of packets.
void scanPackets(AVFormatContext* fc, Scanned& scanned, const std::vector<ff::PacketPtr>* head = nullptr,
                 std::map<int, int64_t>* counts = nullptr)
{
    // A stream none of whose packets is timed lasts as long as its packets add up to; in
    // one with some times (an MPEG program stream stamps only some), the others are
    // no part of its start or end.
    std::map<int, int64_t> untimed;
    auto pkt = ff::makePacket();
    size_t fromHead = 0;
    auto read = [&] {
        if (head && fromHead < head->size())
            return av_packet_ref(pkt.get(), (*head)[fromHead++].get()) >= 0;
        return ff::readPacket(fc, pkt.get()) >= 0;
    };
    while (read()) {
        if (counts)
            ++(*counts)[pkt->stream_index];
        if (pkt->pts == AV_NOPTS_VALUE && pkt->dts == AV_NOPTS_VALUE && pkt->duration > 0) {
            untimed[pkt->stream_index] += pkt->duration;
        } else if (pkt->pts != AV_NOPTS_VALUE) {
            // Samples the decoder drops (encoder delay, padding) are no part of the sound.
            int64_t skipStart = 0, skipEnd = 0;
            size_t size = 0;
            const AVStream* st = fc->streams[pkt->stream_index];
            if (const uint8_t* sd = av_packet_get_side_data(pkt.get(), AV_PKT_DATA_SKIP_SAMPLES, &size);
                sd && size >= 8 && st->codecpar->sample_rate > 0) {
                const AVRational rate{1, st->codecpar->sample_rate};
                skipStart = av_rescale_q(AV_RL32(sd), rate, st->time_base);
                skipEnd = av_rescale_q(AV_RL32(sd + 4), rate, st->time_base);
            }
            auto [it, added] = scanned.try_emplace(pkt->stream_index, ff::soundStart(st, pkt.get()), pkt->pts);
            auto& e = it->second;
            if (!added && skipStart == 0 && pkt->pts < e.first && st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
                e.first = pkt->pts;   // a reordered picture shown first
            // The last packet of an Ogg stream is read with its length already cut to where
            // its page says the sound ends: what it drops is not taken off twice.
            if (qstrcmp(fc->iformat->name, "ogg") == 0)
                skipEnd = 0;
            e.second = std::max(e.second, pkt->pts + std::max<int64_t>(pkt->duration - skipEnd, 0));
        }
        av_packet_unref(pkt.get());
    }
    for (const auto& [index, length] : untimed)
        scanned.try_emplace(index, 0, length);
}

// The start of the FLV tag nearest after `limit`, walking back from `from` (a tag's start,
// or the file's size): every tag is followed by its size, so tags are found from the end,
// reading only the bytes between `limit` and `from` (a piece at a time). -1 when the sizes
// do not add up.
int64_t flvTagStartAfter(AVIOContext* pb, int64_t from, int64_t limit)
{
    constexpr int64_t kHeader = 9 + 4;   // file header and the first (zero) tag size
    constexpr int64_t kPiece = 1 << 20;
    QByteArray piece;
    int64_t pieceAt = from;   // where `piece` begins; it ends where the one read before began
    int64_t pos = from;
    while (pos - 4 > limit) {
        if (pos - 4 < pieceAt) {
            pieceAt = std::max(limit, pos - kPiece);
            piece.resize(qsizetype(pos - pieceAt));
            if (avio_seek(pb, pieceAt, SEEK_SET) < 0
                || avio_read(pb, reinterpret_cast<unsigned char*>(piece.data()), int(piece.size())) != piece.size())
                return -1;
        }
        const auto* p = reinterpret_cast<const unsigned char*>(piece.constData()) + (pos - 4 - pieceAt);
        const int64_t tag = (int64_t(p[0]) << 24) | (int64_t(p[1]) << 16) | (int64_t(p[2]) << 8) | int64_t(p[3]);
        if (tag < 11 || pos - 4 - tag < kHeader)
            return -1;
        pos -= 4 + tag;
    }
    return pos;
}

bool wantedStream(const AVFormatContext* fc, unsigned i)
{
    const AVStream* st = fc->streams[i];
    const AVMediaType t = st->codecpar->codec_type;
    return (t == AVMEDIA_TYPE_VIDEO || t == AVMEDIA_TYPE_AUDIO) && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC);
}

// Whether each stream of picture or sound has packets in `tail`. A stream whose decoder's
// parameters were never found (one a file lists but does not carry) is not waited for: the
// windows would widen to the whole file for it.
bool everyWantedSeen(const AVFormatContext* fc, const Scanned& tail)
{
    for (unsigned i = 0; i < fc->nb_streams; ++i) {
        const AVCodecParameters* p = fc->streams[i]->codecpar;
        const bool described = p->codec_id != AV_CODEC_ID_NONE
                               && (p->codec_type == AVMEDIA_TYPE_VIDEO ? p->width > 0 && p->height > 0
                                                                        : p->sample_rate > 0 && p->ch_layout.nb_channels > 0);
        if (wantedStream(fc, i) && described && !tail.count(int(i)))
            return false;
    }
    return true;
}

// The ends found in a file's last packets; each stream's start is where the probe found it.
void takeEnds(const AVFormatContext* fc, const Scanned& tail, Scanned& scanned)
{
    for (const auto& [index, range] : tail) {
        const AVStream* st = fc->streams[index];
        const int64_t start = st->start_time != AV_NOPTS_VALUE ? std::min(st->start_time, range.first) : range.first;
        scanned[index] = {start, range.second};
    }
}

// Each stream's end from the packets in the file's last bytes. While a stream of picture or
// sound has none there, the window from the end doubles until every such stream is seen or
// the file is read whole: a sound that stopped long before the picture (a microphone
// unplugged during a long capture) ends where its packets do. Each window is read to the
// end: a demuxer may hold a stream's last packet until then. A stream never seen keeps its
// header's length.
void scanLastPackets(AVFormatContext* fc, Scanned& scanned)
{
    const int64_t size = avio_size(fc->pb);
    if (size <= 0) {
        scanPackets(fc, scanned);
        return;
    }
    const bool flv = qstrcmp(fc->iformat->name, "flv") == 0;
    int64_t tagAt = size;   // in an FLV file, the tag the last window began with
    Scanned tail;
    for (int64_t window = kFirstWindowFromTheEnd; !ff::isCancelled(fc); window *= 2) {
        int64_t from = std::max<int64_t>(0, size - window);
        // An FLV read must start at a tag.
        if (from > 0 && flv)
            from = tagAt = flvTagStartAfter(fc->pb, tagAt, from);
        if (from < 0 || av_seek_frame(fc, -1, from, AVSEEK_FLAG_BYTE) < 0)
            break;   // what the last window found stands
        tail.clear();
        scanPackets(fc, tail);
        if (everyWantedSeen(fc, tail) || from == 0)
            break;
    }
    takeEnds(fc, tail, scanned);
}

// A Matroska file written as a stream states no length and has no index: each stream's
// end from the clusters in the file's last bytes, read by a demuxer of their own. While a
// stream of picture or sound has shown no packet, the window from the end doubles, each
// time reading only the clusters before those read already, until every such stream is
// seen or the file is read whole: a sound that stopped long before the picture (a
// microphone unplugged during a long capture) ends where its packets do. A stream never
// seen keeps no length.
void scanLastClusters(AVFormatContext* fc, Scanned& scanned)
{
    const int64_t size = avio_size(fc->pb);
    if (size <= 0)
        return;
    Scanned tail;
    int64_t readFrom = size;   // where the clusters read so far begin
    for (int64_t window = kFirstWindowFromTheEnd; !ff::isCancelled(fc); window *= 2) {
        const int64_t from = std::max<int64_t>(0, size - window);
        int64_t begun = -1;
        if (ff::InputPtr part = ff::openFromCluster(fc, from, readFrom, &begun)) {
            Scanned before;
            scanPackets(part.get(), before);
            // A stream seen in the later clusters ends there; the earlier ones only tell
            // where the others end.
            for (const auto& [index, range] : before)
                if (auto [it, added] = tail.try_emplace(index, range); !added)
                    it->second.first = std::min(it->second.first, range.first);
            readFrom = begun;
        }
        if (everyWantedSeen(fc, tail) || from == 0)
            break;
    }
    takeEnds(fc, tail, scanned);
}

// Whether a container states only the whole file's length, and a picture and a sound may
// end apart within it (Matroska).
bool onlyWholeLength(const AVFormatContext* fc)
{
    int streams = 0;
    bool unknown = false;
    for (unsigned i = 0; i < fc->nb_streams; ++i)
        if (wantedStream(fc, i)) {
            ++streams;
            unknown = unknown || fc->streams[i]->duration == AV_NOPTS_VALUE || fc->streams[i]->duration <= 0;
        }
    return streams >= 2 && unknown;
}

// Each stream's end, read from the packets of the file's last seconds, reached through its
// index (a Matroska file) or its segments (a playlist), going further back (up to `tries`
// times) while a stream has none there. A file no longer than that is read on from where
// the input stands, after `head` (packets read from there already): a playlist cannot be
// sought to before its first packet.
void scanLastSeconds(AVFormatContext* fc, Scanned& scanned, const std::vector<ff::PacketPtr>& head,
                     int tries = std::numeric_limits<int>::max())
{
    if (fc->duration == AV_NOPTS_VALUE || fc->duration <= 0)
        return;
    const int64_t first = fc->start_time != AV_NOPTS_VALUE ? fc->start_time : 0;
    Scanned tail;
    for (int64_t back = 5 * int64_t(AV_TIME_BASE), tried = 0;; back *= 4, ++tried) {
        tail.clear();
        const int64_t at = std::max(first, first + fc->duration - back);
        if (at == first && tried == 0) {
            scanPackets(fc, tail, &head);
            break;
        }
        if (tried == tries || av_seek_frame(fc, -1, at, AVSEEK_FLAG_BACKWARD) < 0)
            return;   // the file's length stands
        scanPackets(fc, tail);
        if (everyWantedSeen(fc, tail) || at == first)
            break;
    }
    takeEnds(fc, tail, scanned);
}

// Whether each picture stream's first packets carry times, from the packets at the start
// of the input (kept in `head`: they are read once). Streams whose times are all alike are
// returned, each with the time one of its pictures lasts.
std::map<int, Time> timelessStreams(AVFormatContext* fc, std::vector<ff::PacketPtr>& head)
{
    std::map<int, ff::TimelessCheck> checks;
    for (unsigned i = 0; i < fc->nb_streams; ++i)
        if (wantedStream(fc, i) && fc->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
            checks[int(i)];
    auto undecided = [&] {
        for (const auto& [i, c] : checks)
            if (!c.decided())
                return true;
        return false;
    };
    // A picture stream that is sparse beside its sound is not worth reading far for.
    constexpr size_t kMostPackets = 1000;
    while (undecided() && head.size() < kMostPackets) {
        ff::PacketPtr p = ff::makePacket();
        if (ff::readPacket(fc, p.get()) < 0)
            break;
        if (auto it = checks.find(p->stream_index); it != checks.end())
            it->second.add(p.get());
        head.push_back(std::move(p));
    }
    std::map<int, Time> out;
    for (const auto& [i, c] : checks)
        if (c.timeless(fc->streams[i]))
            out[i] = c.step(fc->streams[i]);
    return out;
}

// What a stream's packets tell of its times beyond its header.
struct StreamTimes {
    Scanned scanned;                 // where the packets read start and end
    std::map<int, Time> timeless;    // picture streams without times: one picture's length
    std::map<int, int64_t> counts;   // packets of each stream, counted for the timeless ones
};

// Reads as much of the file as its streams' lengths need: nothing where the header is
// exact, else its first packets, its last packets, its last seconds or the whole file.
StreamTimes readStreamTimes(AVFormatContext* fc, const AssetOptions& options, bool local)
{
    StreamTimes times;
    const QString format = QString::fromLatin1(fc->iformat->name);
    // A picture stream whose packets carry no usable times lasts as many steps of its frame
    // rate as it has packets: the whole file is read to count them.
    std::vector<ff::PacketPtr> head;
    if (local && !options.headerSuffices)
        times.timeless = timelessStreams(fc, head);
    // A length guessed from the bit rate (a VBR MP3 without a Xing header), or none at all
    // (a raw stream), is read out.
    // So is an MP3 whose LAME tag states the encoder's delay (it starts late): its padding
    // at the end shows only on its last packet.
    const bool lameTagged = format == QLatin1String("mp3") && fc->start_time != AV_NOPTS_VALUE && fc->start_time > 0;
    const bool estimated = (fc->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE || fc->duration == AV_NOPTS_VALUE
                            || lameTagged)
        && local;
    if (!times.timeless.empty())
        scanPackets(fc, times.scanned, &head, &times.counts);
    else if (ff::isChained(fc))
        scanPackets(fc, times.scanned, &head);   // the header tells the first link only
    else if ((options.preferPreciseDurationAndTiming || estimated) && !containerHasExactTiming(fc->iformat->name)
        && (estimated || !aviWithIndex(fc))) {
        if (!estimated && endFromLastPackets(fc->iformat->name))
            scanLastPackets(fc, times.scanned);
        else
            scanPackets(fc, times.scanned, &head);
    }
    // A Matroska file without a length (written as a stream) is given one from its bit rate.
    else if (format.contains(QLatin1String("matroska")) && estimated)
        scanLastClusters(fc, times.scanned);
    else if (options.preferPreciseDurationAndTiming && format.contains(QLatin1String("matroska")) && local
             && onlyWholeLength(fc))
        scanLastSeconds(fc, times.scanned, head);
    // A playlist's segments state their lengths only roughly and its streams none: its
    // last seconds tell where each ends. Once: each seek of a playlist whose segments
    // claim less than they hold reads on to its end, whatever it finds there.
    else if (format == QLatin1String("hls") && local)
        scanLastSeconds(fc, times.scanned, head, 1);
    return times;
}

// A track of an MPEG-4 or QuickTime file whose index lists no sample: the index of such a
// file lists every sample its tables hold (the fragments of a fragmented one included, once
// opened), so this one has none.
bool indexedEmpty(const AVFormatContext* fc, const AVStream* st)
{
    return QByteArray(fc->iformat->name).startsWith("mov") && avformat_index_get_entries_count(st) == 0
        && st->nb_frames == 0;
}

// Why a track of an MPEG-4 or QuickTime file shows or plays nothing of the samples it has,
// its edit list leaving them all out; empty where it does not. An edit that starts past the
// track's end keeps the samples in the index, each marked to be dropped; edits that are all
// empty ones (pauses) keep none of them, though the track counts its samples.
QString editedAway(const AVFormatContext* fc, AVStream* st)
{
    if (!QByteArray(fc->iformat->name).startsWith("mov"))
        return {};
    const QString what = st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO ? QStringLiteral("picture") : QStringLiteral("sound");
    const int n = avformat_index_get_entries_count(st);
    if (n == 0 && st->nb_frames > 0)
        return QStringLiteral("Its %1 track's edit list shows none of it.").arg(what);
    for (int i = 0; i < n; ++i)
        if (!(avformat_index_get_entry(st, i)->flags & AVINDEX_DISCARD_FRAME))
            return {};
    return n > 0 ? QStringLiteral("Its %1 track's edit list starts after the end of the track.").arg(what) : QString();
}

// An MPEG-4 or QuickTime file cut short (a copy that stopped, as when a disk is pulled out)
// lists samples past its end in its index. Where each such stream's whole packets end then,
// in its time base: read from a little before the first sample missing, since pictures
// decode ahead of their time (the index's decoding times alone would end them early).
// Empty where the file holds all it lists.
std::map<int, int64_t> readableEnds(AVFormatContext* fc)
{
    std::map<int, int64_t> ends;
    const int64_t size = avio_size(fc->pb);
    if (!QByteArray(fc->iformat->name).startsWith("mov") || size <= 0)
        return ends;
    int64_t first = INT64_MAX;   // the earliest sample missing, in AV_TIME_BASE
    for (unsigned i = 0; i < fc->nb_streams; ++i) {
        AVStream* st = fc->streams[i];
        for (int k = 0, n = avformat_index_get_entries_count(st); k < n; ++k) {
            const AVIndexEntry* e = avformat_index_get_entry(st, k);
            if (!e || (e->flags & AVINDEX_DISCARD_FRAME) || e->pos + e->size <= size)
                continue;
            auto [it, added] = ends.try_emplace(int(i), e->timestamp);
            it->second = std::min(it->second, e->timestamp);
            first = std::min(first, av_rescale_q(e->timestamp, st->time_base, AV_TIME_BASE_Q));
        }
    }
    if (ends.empty() || av_seek_frame(fc, -1, first - 2 * AV_TIME_BASE, AVSEEK_FLAG_BACKWARD) < 0)
        return ends;
    std::map<int, int64_t> read;
    auto pkt = ff::makePacket();
    while (ff::readPacket(fc, pkt.get()) >= 0) {
        // The sample the file stops inside comes cut off: no part of what it holds.
        if (pkt->pts != AV_NOPTS_VALUE && !(pkt->flags & AV_PKT_FLAG_CORRUPT) && pkt->pos + pkt->size <= size) {
            auto [it, added] = read.try_emplace(pkt->stream_index, INT64_MIN);
            it->second = std::max(it->second, pkt->pts + std::max<int64_t>(pkt->duration, 0));
        }
        av_packet_unref(pkt.get());
    }
    for (auto& [index, end] : ends)
        if (auto it = read.find(index); it != read.end())
            end = it->second;
    return ends;
}

fnd::ErrorRef pictureTooLarge(const AVCodecParameters* par)
{
    if (par->codec_type != AVMEDIA_TYPE_VIDEO || int64_t(par->width) * par->height <= ff::kMaxPicturePixels)
        return nullptr;
    return ff::makeError(ErrorDecodeFailed,
                         QStringLiteral("The picture is too large to be shown: %1 x %2 pixels").arg(par->width).arg(par->height));
}

// Where a stream lies on the file's timeline: as its packets were read, else as its header
// or (wanting that) the container says.
TimeRange trackRange(const AVFormatContext* fc, const AVStream* st, const StreamTimes& times)
{
    const AVCodecParameters* par = st->codecpar;
    Time start = Time::zero(), dur = Time::invalid();
    if (auto it = times.scanned.find(st->index); it != times.scanned.end()) {
        start = ff::toTime(it->second.first, st->time_base);
        dur = ff::toTime(it->second.second - it->second.first, st->time_base);
    } else {
        if (st->start_time != AV_NOPTS_VALUE)
            start = ff::toTime(st->start_time, st->time_base);
        if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
            dur = ff::toTime(st->duration, st->time_base);
    }
    if (auto it = times.timeless.find(st->index); it != times.timeless.end()) {
        // As the decoder times its pictures.
        start = st->start_time != AV_NOPTS_VALUE ? ff::toTime(st->start_time, st->time_base) : Time::zero();
        const auto count = times.counts.find(st->index);
        dur = it->second * (count != times.counts.end() ? count->second : 0);
    }
    if (!dur.isNumeric() && fc->duration != AV_NOPTS_VALUE && fc->duration > 0) {
        // The container's duration is where the file ends, or (when that lies before
        // the track's start, as in an FLV started late, and always for a playlist, which
        // adds up its segments) its length from its start.
        const Time whole = ff::toTime(fc->duration, AVRational{1, AV_TIME_BASE});
        const Time fileStart = ff::toTime(fc->start_time, AVRational{1, AV_TIME_BASE});
        const bool length = whole <= start || qstrcmp(fc->iformat->name, "hls") == 0;
        dur = length ? whole - (fileStart.isNumeric() ? start - fileStart : Time::zero()) : whole - start;
    }
    if (!dur.isNumeric())
        dur = Time::zero();
    // Priming before zero that the decoder drops is no part of the timeline; a stream
    // stamped earlier than that (a Matroska sound a second ahead of its picture) starts
    // where it is stamped, and so does the asset's timeline.
    const Time priming = par->codec_type == AVMEDIA_TYPE_AUDIO && par->initial_padding > 0 && par->sample_rate > 0
        ? Time(par->initial_padding, par->sample_rate) + Time(1, 1000)
        : Time(1, 1000);
    if (start < Time::zero() && -start <= priming) {
        dur = Time::maximum(Time::zero(), dur + start);
        start = Time::zero();
    }
    return TimeRange(start, dur);
}

// The asset's start and duration: from its first picture or sound to the end of the
// longest (the container's duration when none says, and `fc` is given).
std::pair<Time, Time> timeline(const std::vector<AssetTrack>& tracks, const AVFormatContext* fc)
{
    Time longest = Time::zero();
    Time origin = Time::invalid();
    for (const AssetTrack& t : tracks) {
        if (t.mediaType() == MediaType::Other)
            continue;
        if (t.timeRange().end() > longest)
            longest = t.timeRange().end();
        if (!origin.isNumeric() || t.timeRange().start() < origin)
            origin = t.timeRange().start();
    }
    if (fc && longest == Time::zero() && fc->duration != AV_NOPTS_VALUE && fc->duration > 0)
        longest = ff::toTime(fc->duration, AVRational{1, AV_TIME_BASE});
    const Time start = origin.isNumeric() && origin < longest ? origin : Time::zero();
    return {start, start == Time::zero() ? longest : (longest - start).convertScale(longest.timescale())};
}

} // namespace

std::shared_ptr<Asset> Asset::open(const QString& pathOrUrl, Options options)
{
    std::shared_ptr<Asset> a(new Asset);
    a->path_ = pathOrUrl.startsWith(QLatin1String("file://")) ? QUrl(pathOrUrl).toLocalFile() : pathOrUrl;
    a->load(options);
    return a;
}

std::shared_ptr<Asset> Asset::open(const QUrl& url, Options options)
{
    return open(url.isLocalFile() ? url.toLocalFile() : url.toString(), options);
}

Asset::~Asset() = default;

QUrl Asset::url() const
{
    if (path_.contains(QLatin1String("://")))
        return QUrl(path_);
    return QUrl::fromLocalFile(path_);
}

void Asset::load(Options options)
{
    const bool local = !path_.contains(QLatin1String("://"));
    if (local && !QFileInfo::exists(path_)) {
        error_ = ff::makeError(ErrorFailedToLoadMedia, QStringLiteral("No such file: %1").arg(path_));
        return;
    }
    auto in = ff::openInput(path_, &error_, options.headerSuffices);
    if (!in)
        return;
    AVFormatContext* fc = in.get();
    format_ = QString::fromLatin1(fc->iformat->name);
    const StreamTimes times = readStreamTimes(fc, options, local);
    if (ff::isCancelled(fc)) {   // its lengths were read only in part
        error_ = ff::makeError(ErrorOperationCancelled, QStringLiteral("Cancelled opening %1").arg(path_));
        return;
    }
    const std::map<int, int64_t> readable = local ? readableEnds(fc) : std::map<int, int64_t>{};
    Time listed = Time::invalid();   // where the index says the file ends, when it stops before
    QStringList shortened;           // the tracks that lost their end: what each holds of what it should
    for (unsigned i = 0; i < fc->nb_streams; ++i) {
        AVStream* st = fc->streams[i];
        if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && (st->disposition & AV_DISPOSITION_ATTACHED_PIC))
            continue;   // cover art is not a track
        // Nothing to show or hear, and nothing a decoder could ever find: the rest of the
        // file plays without it.
        const bool empty = indexedEmpty(fc, st);
        const QString edited = empty ? QString() : editedAway(fc, st);
        if (empty || !edited.isEmpty()) {
            const bool picture = st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
            const QString what = picture ? QStringLiteral("picture") : QStringLiteral("sound");
            if (picture || st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
                leftOut_.push_back({picture ? MediaType::Video : MediaType::Audio,
                                    empty ? QStringLiteral("Its %1 track holds no %1.").arg(what) : edited});
            continue;
        }
        if (auto e = pictureTooLarge(st->codecpar)) {
            error_ = e;
            tracks_.clear();
            return;
        }
        AssetTrack t = describeStream(st);
        t.range_ = trackRange(fc, st, times);
        // A file cut short lasts what it holds, not what its index lists.
        if (auto it = readable.find(st->index); it != readable.end()) {
            const Time end = ff::toTime(it->second, st->time_base);
            if (end < t.range_.end()) {
                listed = listed.isNumeric() ? Time::maximum(listed, t.range_.end()) : t.range_.end();
                const Time stated = t.range_.duration();
                t.range_ = TimeRange(t.range_.start(), Time::maximum(Time::zero(), end - t.range_.start()));
                shortened << QStringLiteral("its %1 holds %2 s of the %3 s it should")
                                 .arg(t.mediaType() == MediaType::Video ? QStringLiteral("picture") : QStringLiteral("sound"))
                                 .arg(t.range_.duration().seconds(), 0, 'f', 1)
                                 .arg(stated.seconds(), 0, 'f', 1);
            }
        }
        tracks_.push_back(t);
    }
    // A file cut before any of its media lasts nothing, whatever its header says.
    std::tie(startTime_, duration_) = timeline(tracks_, listed.isNumeric() ? nullptr : fc);
    // Where another track keeps the file's length (a fragment stores each track's samples
    // together, so a cut may take the sound's end alone), the tracks that lost theirs are said.
    if (listed.isNumeric() && duration_ < listed - startTime_)
        unreadEnd_ = QStringLiteral("The end of the file could not be read: it holds %1 s of the %2 s it should.")
                         .arg(duration_.seconds(), 0, 'f', 1)
                         .arg((listed - startTime_).seconds(), 0, 'f', 1);
    else if (listed.isNumeric())
        unreadEnd_ = QStringLiteral("The end of the file could not be read: %1.").arg(shortened.join(QStringLiteral("; ")));

    AVDictionaryEntry* e = nullptr;
    while ((e = av_dict_get(fc->metadata, "", e, AV_DICT_IGNORE_SUFFIX)))
        metadata_.emplace_back(QString::fromUtf8(e->key), QString::fromUtf8(e->value));
    readable_ = true;
}

AssetTrack Asset::describeStream(const AVStream* st)
{
    const AVCodecParameters* par = st->codecpar;
    AssetTrack t;
    t.trackID_ = st->index + 1;
    t.codec_ = QString::fromLatin1(avcodec_get_name(par->codec_id));
    t.timescale_ = st->time_base.num == 1 ? st->time_base.den : st->time_base.den / std::max(1, st->time_base.num);
    t.bitRate_ = par->bit_rate;
    if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
        t.mediaType_ = MediaType::Video;
        // Shown size: anamorphic pixels widen the picture.
        const AVRational sar = st->sample_aspect_ratio.num > 0 ? st->sample_aspect_ratio : par->sample_aspect_ratio;
        const double aspect = sar.num > 0 && sar.den > 0 ? av_q2d(sar) : 1.0;
        t.naturalSize_ = QSizeF(aspect == 1.0 ? par->width : std::round(par->width * aspect), par->height);
        size_t size = 0;
        if (const uint8_t* sd = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size); sd && size >= 36)
            t.transform_ = transformFromDisplayMatrix(reinterpret_cast<const int32_t*>(sd));
        AVRational fr = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
        t.frameRate_ = fr.den > 0 ? float(av_q2d(fr)) : 0.0f;
    } else if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
        t.mediaType_ = MediaType::Audio;
        t.sampleRate_ = par->sample_rate;
        t.channels_ = par->ch_layout.nb_channels;
    } else {
        t.mediaType_ = MediaType::Other;
    }
    return t;
}

std::vector<AssetTrack> Asset::tracks() const
{
    std::vector<AssetTrack> out = tracks_;
    auto self = shared_from_this();
    for (auto& t : out)
        t.asset_ = self;
    return out;
}

std::vector<AssetTrack> Asset::tracks(MediaType type) const
{
    std::vector<AssetTrack> out;
    for (auto& t : tracks())
        if (t.mediaType() == type)
            out.push_back(t);
    return out;
}

AssetTrack Asset::firstTrack(MediaType type) const
{
    auto v = tracks(type);
    return v.empty() ? AssetTrack() : v.front();
}

AssetTrack Asset::track(int trackID) const
{
    for (auto& t : tracks())
        if (t.trackID() == trackID)
            return t;
    return {};
}

QSizeF Asset::naturalSize() const
{
    for (auto& t : tracks_)
        if (t.mediaType() == MediaType::Video)
            return t.naturalSize();
    return {};
}

QString Asset::metadataValue(const QString& key) const
{
    for (auto& [k, v] : metadata_)
        if (k.compare(key, Qt::CaseInsensitive) == 0)
            return v;
    return {};
}

} // namespace media
