/*
 * Copies packets into a new container file. CopyOutput::create picks the container and a scratch
 * file beside the destination; addStream mirrors the input streams; begin opens the file and
 * writes the header; write interleaves packets; end writes the trailer and closes the file;
 * publish renames the file to the destination. FileSource reads an open input, skips unmapped
 * streams, and shifts and rescales timestamps onto the output streams. copyPackets merges several
 * sources in order of decoding time, checking for cancellation and reporting progress before each
 * packet.
 */
#include "platform/media/StreamCopy.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

namespace media::ff {

fnd::ErrorRef cancelledError()
{
    return makeError(ErrorOperationCancelled, QStringLiteral("The copy was cancelled"));
}

std::unique_ptr<CopyOutput> CopyOutput::create(const QString& dst, const AVOutputFormat* format, fnd::ErrorRef* error)
{
    initLogging();
    auto fail = [&](fnd::ErrorRef e) -> std::unique_ptr<CopyOutput> {
        if (error)
            *error = std::move(e);
        return nullptr;
    };
    if (!format) {
        // Only the file name is used, so the extension decides the container.
        const QByteArray name = QFile::encodeName(QFileInfo(dst).fileName());
        format = av_guess_format(nullptr, name.constData(), nullptr);
    }
    if (!format)
        return fail(makeError(ErrorFileFormatNotRecognized, QStringLiteral("%1: no container for this name").arg(dst)));
    std::unique_ptr<CopyOutput> out(new CopyOutput);
    out->dst_ = dst;
    fnd::ErrorRef e;
    out->scratch_ = fnd::ScratchFile::createFor(dst, &e);
    // If createFor fails without giving an error, a generic EIO error naming the destination
    // stands in its place.
    if (!out->scratch_)
        return fail(e ? e : fnd::posixError(EIO, dst));
    AVFormatContext* oc = nullptr;
    // The file itself is not opened here; begin opens it.
    const int r = avformat_alloc_output_context2(&oc, format, nullptr, QFile::encodeName(out->scratch_->path()).constData());
    if (r < 0 || !oc)
        return fail(makeError(ErrorExportFailed, QStringLiteral("Cannot create the output %1").arg(dst), r));
    out->oc_.reset(oc);
    return out;
}

CopyOutput::~CopyOutput()
{
    oc_.reset();   // closes the file before the scratch file goes
    scratch_.reset();
}

AVStream* CopyOutput::addStream(const AVStream* in, bool everything, fnd::ErrorRef* error)
{
    AVStream* os = avformat_new_stream(oc_.get(), nullptr);
    int r = os ? avcodec_parameters_copy(os->codecpar, in->codecpar) : AVERROR(ENOMEM);
    if (r < 0) {
        if (error)
            *error = makeError(ErrorExportFailed, dst_, r);
        return nullptr;
    }
    os->codecpar->codec_tag = 0;
    os->time_base = in->time_base;
    // A side datum that cannot be allocated is left out without an error.
    for (int s = 0; s < in->nb_side_data; ++s) {
        const AVPacketSideData& sd = in->side_data[s];
        if (!everything && sd.type != AV_PKT_DATA_DISPLAYMATRIX)
            continue;
        if (uint8_t* data = av_stream_new_side_data(os, sd.type, sd.size))
            memcpy(data, sd.data, sd.size);
    }
    if (everything) {
        os->disposition = in->disposition;
        av_dict_copy(&os->metadata, in->metadata, 0);
    }
    return os;
}

fnd::ErrorRef CopyOutput::begin(bool faststart)
{
    AVFormatContext* oc = oc_.get();
    const QByteArray path = QFile::encodeName(scratch_->path());
    int r = 0;
    // AVFMT_NOFILE muxers do their own I/O; for every other muxer the scratch path is opened for
    // writing.
    if (!(oc->oformat->flags & AVFMT_NOFILE) && (r = avio_open(&oc->pb, path.constData(), AVIO_FLAG_WRITE)) < 0)
        return makeError(ErrorExportFailed, QStringLiteral("Cannot write %1").arg(dst_), r);
    AVDictionary* opts = nullptr;
    if (faststart)
        av_dict_set(&opts, "movflags", "+faststart", 0);
    // Writing the header may change the output streams' time bases. FileSource reads them per
    // packet, so packets are rescaled to the final values as long as they are read after begin.
    r = avformat_write_header(oc, &opts);
    av_dict_free(&opts);
    if (r < 0)
        return makeError(ErrorExportFailed, QStringLiteral("%1 cannot carry these streams as they are").arg(dst_), r);
    return nullptr;
}

fnd::ErrorRef CopyOutput::write(AVPacket* pkt)
{
    const int r = av_interleaved_write_frame(oc_.get(), pkt);
    return r < 0 ? makeError(ErrorExportFailed, QStringLiteral("Writing %1 failed").arg(dst_), r) : nullptr;
}

fnd::ErrorRef CopyOutput::end()
{
    AVFormatContext* oc = oc_.get();
    // The trailer comes first, since a faststart MP4 is rewritten at this point. Buffered write
    // errors show up only after the flush, hence the check on pb->error before closing.
    int r = av_write_trailer(oc);
    if (r < 0)
        return makeError(ErrorExportFailed, QStringLiteral("Cannot finish %1").arg(dst_), r);
    if (oc->pb) {
        avio_flush(oc->pb);
        if (oc->pb->error < 0)
            return makeError(ErrorExportFailed, dst_, oc->pb->error);
        if ((r = avio_closep(&oc->pb)) < 0)
            return makeError(ErrorExportFailed, dst_, r);
    }
    return nullptr;
}

fnd::ErrorRef CopyOutput::publish()
{
    // The muxer context is freed before the scratch file is renamed.
    oc_.reset();
    return scratch_->publish(dst_);
}

FileSource::FileSource(AVFormatContext* in, AVFormatContext* out, std::vector<int> map, QString what,
                       std::vector<int64_t> zero)
    : in_(in), out_(out), map_(std::move(map)), what_(std::move(what)), zero_(std::move(zero))
{
    // resize pads the missing zeros with 0 and drops surplus entries. AVDISCARD_ALL lets the
    // demuxer skip unmapped streams.
    zero_.resize(in->nb_streams, 0);
    for (unsigned i = 0; i < in->nb_streams; ++i)
        in->streams[i]->discard = i < map_.size() && map_[i] >= 0 ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
}

bool FileSource::next(AVPacket* pkt, fnd::ErrorRef* error)
{
    for (;;) {
        const int r = readPacket(in_, pkt);
        // Damaged bytes where the file should go on (a tail of garbage or zeros) end what is
        // copied, as they end what is decoded.
        if (r == AVERROR_EOF || (r == AVERROR_INVALIDDATA && copiedAny_))
            return false;
        if (r < 0) {
            *error = makeError(ErrorExportFailed, what_, r);
            return false;
        }
        const int si = pkt->stream_index;
        // Packets of unmapped streams, or of streams beyond the map, are dropped and reading goes
        // on.
        if (si < 0 || si >= int(map_.size()) || map_[si] < 0) {
            av_packet_unref(pkt);
            continue;
        }
        if (pkt->pts != AV_NOPTS_VALUE)
            pkt->pts -= zero_[si];
        if (pkt->dts != AV_NOPTS_VALUE)
            pkt->dts -= zero_[si];
        // A picture read without a length (MP4 with uneven sample times) would be the last
        // one's fate: the muxer gives it no time, and players drop it. It lasts a frame.
        const AVStream* is = in_->streams[si];
        if (pkt->duration <= 0 && is->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            const AVRational rate = is->avg_frame_rate.num > 0 ? is->avg_frame_rate : is->r_frame_rate;
            if (rate.num > 0 && rate.den > 0)
                pkt->duration = std::max<int64_t>(1, av_rescale_q(1, av_inv_q(rate), is->time_base));
        }
        AVStream* os = out_->streams[map_[si]];
        av_packet_rescale_ts(pkt, in_->streams[si]->time_base, os->time_base);
        pkt->stream_index = os->index;
        // The input's byte position means nothing in the output.
        pkt->pos = -1;
        copiedAny_ = true;
        return true;
    }
}

fnd::ErrorRef copyPackets(CopyOutput& out, const std::vector<PacketSource*>& sources, double totalSeconds,
                          const fnd::CancelToken& token, const std::function<void(double)>& progress, int64_t* copied)
{
    // One packet read ahead per source.
    struct Pending {
        PacketSource* source;
        PacketPtr pkt = makePacket();
        bool has = false;
    };
    std::vector<Pending> pending;
    for (PacketSource* s : sources)
        pending.push_back(Pending{s});
    fnd::ErrorRef error;
    // The end of a source only clears `has`; false is returned only when an error was set.
    auto fill = [&](Pending& p) {
        p.has = p.source->next(p.pkt.get(), &error);
        return !error;
    };
    // Decoding time is preferred because the muxer needs decoding order. A packet with no time
    // sorts as 0. Seconds make packets from different time bases comparable.
    auto timeOf = [&](const AVPacket* pkt) {
        const int64_t ts = pkt->dts != AV_NOPTS_VALUE ? pkt->dts : pkt->pts;
        return ts == AV_NOPTS_VALUE ? 0.0 : double(ts) * av_q2d(out.context()->streams[pkt->stream_index]->time_base);
    };
    for (auto& p : pending)
        if (!fill(p))
            return error;
    int64_t n = 0;
    double start = -1, shown = 0;
    for (;;) {
        if (token.isCancelled())
            return cancelledError();
        Pending* best = nullptr;
        double bestT = 0;
        for (auto& p : pending) {
            if (!p.has)
                continue;
            const double t = timeOf(p.pkt.get());
            // Strict < makes a tie go to the source listed first.
            if (!best || t < bestT) {
                best = &p;
                bestT = t;
            }
        }
        if (!best)
            break;
        if (progress && totalSeconds > 0) {
            if (start < 0)
                start = bestT;
            // Progress counts from the first packet's time. With start 2, totalSeconds 10 and
            // bestT 7, f = 0.5. It is reported only when it grows, except for the first report,
            // which is always sent.
            const double f = std::clamp((bestT - start) / totalSeconds, 0.0, 0.99);
            if (f > shown || n == 0) {
                shown = std::max(shown, f);
                progress(shown);
            }
        }
        // av_interleaved_write_frame takes over the packet's data and leaves the packet blank, so
        // it can be refilled.
        if ((error = out.write(best->pkt.get())))
            return error;
        ++n;
        if (copied)
            *copied = n;
        // Only the source whose packet was just written reads again.
        if (!fill(*best))
            return error;
    }
    return nullptr;
}

} // namespace media::ff
