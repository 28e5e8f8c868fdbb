#include "platform/media/VideoDecoder.h"

#include <algorithm>
#include <cstring>

namespace media::ff {

bool VideoDecoder::open(const QString& path, int streamIndex, int threads, fnd::ErrorRef* error)
{
    path_ = path;
    threads_ = threads;
    if (!openStreamDecoder(path, streamIndex, AVMEDIA_TYPE_VIDEO, threads, fc_, codec_, error))
        return false;
    stream_ = streamIndex;
    // These demuxers index every packet they pass while seeking as a key frame.
    const char* name = fc_->iformat->name;
    indexTellsKeys_ = std::strcmp(name, "mpegts") != 0 && std::strcmp(name, "mpeg") != 0 && std::strcmp(name, "mpegvideo") != 0;
    pkt_ = makePacket();
    frame_ = makeFrame();
    fitted_ = makeFrame();
    scaled_ = makeFrame();
    checkTimes();
    return true;
}

void VideoDecoder::holdLink()
{
    const AVStream* link = linkBegun(fc_.get());
    heldParameters_.reset(avcodec_parameters_alloc());
    if (!link || !heldParameters_ || avcodec_parameters_copy(heldParameters_.get(), link->codecpar) < 0)
        heldParameters_.reset();
}

bool VideoDecoder::startLink()
{
    PacketPtr first = std::move(held_);
    CodecPtr codec = heldParameters_ ? openDecoder(heldParameters_.get(), stream()->time_base, threads_, &error_) : nullptr;
    heldParameters_.reset();
    if (!codec) {
        if (!error_)
            error_ = makeError(ErrorDecodeFailed, QStringLiteral("Decoding %1: a link of the file cannot be read").arg(path_));
        return false;
    }
    codec_ = std::move(codec);
    laterLink_ = true;
    draining_ = false;
    chooseSkip(first.get());
    const int r = avcodec_send_packet(codec_.get(), first.get());
    if (r < 0 && r != AVERROR_INVALIDDATA) {
        error_ = makeError(ErrorDecodeFailed, QStringLiteral("Decoding %1").arg(path_), r);
        return false;
    }
    return true;
}

AVFrame* VideoDecoder::sameSize(AVFrame* f)
{
    const AVCodecParameters* first = stream()->codecpar;
    auto aspect = [](AVRational sar) { return sar.num > 0 && sar.den > 0 ? sar : AVRational{1, 1}; };
    if (!laterLink_ || first->width <= 0 || first->height <= 0
        || (f->width == first->width && f->height == first->height
            && av_cmp_q(aspect(f->sample_aspect_ratio), aspect(first->sample_aspect_ratio)) == 0))
        return f;
    if (!fitPicture(f, fitted_.get(), first->width, first->height, first->sample_aspect_ratio, scaler_, scaled_.get())) {
        error_ = makeError(ErrorDecodeFailed, QStringLiteral("Cannot scale a picture of %1").arg(path_));
        return nullptr;
    }
    return fitted_.get();
}

void VideoDecoder::checkTimes()
{
    // A stream read over the network is taken as timed: the packets read here would be
    // thrown away by the seek that usually follows.
    if (path_.contains(QLatin1String("://")))
        return;
    // A picture stream of a few packets beside a long sound is not searched to its end.
    constexpr int64_t kMostBytes = 8 << 20;
    const int64_t from = avio_tell(fc_->pb);
    TimelessCheck check;
    while (!check.decided() && avio_tell(fc_->pb) - from < kMostBytes) {
        PacketPtr p = makePacket();
        if (readPacket(fc_.get(), p.get()) < 0)
            break;
        if (p->stream_index != stream_)
            continue;
        if (linkBegun(fc_.get())) {   // read on once the first link's pictures are decoded
            holdLink();
            held_ = std::move(p);
            break;
        }
        check.add(p.get());
        noteKey(p.get());
        queued_.push_back(std::move(p));
    }
    if (check.timeless(stream())) {
        timeless_ = true;
        timesGuessed_ = true;   // the packets' times cannot tell which picture is hidden
        step_ = check.step(stream());
    }
}

// Decoding starts over at the file's first byte: its index, all of one time, cannot be
// trusted to lead there.
bool VideoDecoder::restart()
{
    fc_.reset();
    codec_.reset();
    if (!openStreamDecoder(path_, stream_, AVMEDIA_TYPE_VIDEO, threads_, fc_, codec_, &error_))
        return false;
    resetAfterSeek();
    fresh_ = true;
    return true;
}

// The picture just decoded into frame_, timed; null (and the end reached) where it cannot
// be fitted to the stream's size.
AVFrame* VideoDecoder::timed()
{
    if (timeless_) {
        const AVStream* st = stream();
        const int64_t first = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
        // Rounded down: a picture never shows later than its turn.
        frame_->pts = first + fromTimeFloor(step_ * pictures_++, st->time_base);
    } else {
        // Times guessed otherwise than from the packets: the packets' times cannot
        // tell which picture shows, so from here on every picture is decoded.
        if (frame_->best_effort_timestamp != frame_->pts)
            timesGuessed_ = true;
        if (frame_->best_effort_timestamp != AV_NOPTS_VALUE)
            frame_->pts = frame_->best_effort_timestamp;
        // A stream without timestamps (raw streams, some Matroska files) is timed by
        // its frame rate from the last frame, as players show it.
        if (frame_->pts == AV_NOPTS_VALUE) {
            const AVStream* st = stream();
            frame_->pts = lastPts_ != AV_NOPTS_VALUE
                ? lastPts_ + std::max<int64_t>(1, fromTime(frameDuration(frame_.get()), st->time_base))
                : (st->start_time != AV_NOPTS_VALUE ? st->start_time : 0);
            timesGuessed_ = true;
        }
    }
    lastPts_ = frame_->pts;
    decodedAny_ = true;
    if (AVFrame* f = sameSize(frame_.get()))
        return f;
    eof_ = true;
    return nullptr;
}

// Gives the decoder its next packet: one queued, the input's next, or the drain signal
// before a link read ahead. A packet it refused for good gives its error.
int VideoDecoder::feed()
{
    if (!queued_.empty()) {
        PacketPtr p = std::move(queued_.front());
        queued_.pop_front();
        chooseSkip(p.get());
        const int r = avcodec_send_packet(codec_.get(), p.get());
        return r == AVERROR(EAGAIN) || r == AVERROR_INVALIDDATA ? 0 : r;
    }
    if (held_) {   // a link read ahead waits for this decoder to give what it holds
        draining_ = true;
        avcodec_send_packet(codec_.get(), nullptr);
        return 0;
    }
    const int r = feedOnePacket(fc_.get(), codec_.get(), pkt_.get(), stream_, &draining_,
                                [this](const AVPacket* p) { chooseSkip(p); }, &held_);
    if (held_)
        holdLink();
    return r;
}

AVFrame* VideoDecoder::next()
{
    if (!codec_ || eof_)
        return nullptr;
    av_frame_unref(frame_.get());
    av_frame_unref(fitted_.get());
    for (;;) {
        int r = avcodec_receive_frame(codec_.get(), frame_.get());
        if (r == 0)
            return timed();
        if (r == AVERROR_EOF && !held_)
            return reachEnd();
        if (r != AVERROR(EAGAIN) && r != AVERROR_EOF) {
            error_ = makeError(ErrorDecodeFailed, QStringLiteral("Decoding %1").arg(path_), r);
            eof_ = true;
            return nullptr;
        }
        if (draining_ && held_) {
            if (!startLink()) {
                eof_ = true;
                return nullptr;
            }
            continue;
        }
        if (draining_)
            return reachEnd();
        if ((r = feed()) < 0) {
            error_ = makeError(ErrorDecodeFailed, QStringLiteral("Decoding %1").arg(path_), r);
            eof_ = true;
            return nullptr;
        }
    }
}

AVFrame* VideoDecoder::reachEnd()
{
    eof_ = true;
    // Damaged pictures are passed over, but a stream none of whose pictures decodes has
    // nothing to show: that is a failure, not an empty stream.
    if (fedAny_ && !decodedAny_)
        error_ = makeError(ErrorDecodeFailed, QStringLiteral("No picture of %1 could be decoded").arg(path_));
    return nullptr;
}

// Whether the pictures a decoder leaves out as "non-reference" are ones no other picture
// refers to: H.264's (nal_ref_idc 0), and HEVC's sub-layer non-reference pictures where
// the stream has a single temporal layer (its configuration record says so), so that no
// higher layer may refer to them either.
static bool unreferencedAreSkippable(const AVCodecContext* c)
{
    if (c->codec_id == AV_CODEC_ID_H264)
        return true;
    const uint8_t* x = c->extradata;
    return c->codec_id == AV_CODEC_ID_HEVC && x && c->extradata_size >= 23 && x[0] == 1 && ((x[21] >> 3) & 7) == 1;
}

// A picture shows at most as far after it decodes as the most any picture read so far does:
// a key frame's own lead can be larger than the first one's (an open GOP).
void VideoDecoder::noteKey(const AVPacket* p)
{
    if (p->pts != AV_NOPTS_VALUE && p->dts != AV_NOPTS_VALUE)
        keyLead_ = std::max(keyLead_, p->pts - p->dts);
}

void VideoDecoder::chooseSkip(const AVPacket* p)
{
    fedAny_ = true;
    fresh_ = false;
    noteKey(p);
    if (p->pts == AV_NOPTS_VALUE) {
        codec_->skip_frame = AVDISCARD_DEFAULT;
        return;
    }
    bool hidden = false;
    if (hiddenBefore_.isNumeric() && !timesGuessed_ && unreferencedAreSkippable(codec_.get())) {
        const size_t n = std::min(recentCount_, recent_.size());
        for (size_t i = 0; i < n && !hidden; ++i) {
            const int64_t q = recent_[i];
            hidden = q > p->pts && toTime(q, stream()->time_base) <= hiddenBefore_;
        }
    }
    // Only a picture nothing refers to is left out; any other is decoded.
    codec_->skip_frame = hidden ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
    recent_[recentCount_++ % recent_.size()] = p->pts;
}

Time VideoDecoder::frameTime(const AVFrame* f) const
{
    return toTime(f->pts, stream()->time_base);
}

Time VideoDecoder::frameDuration(const AVFrame* f) const
{
    if (timeless_)
        return step_;
    if (f->pkt_duration > 0)
        return toTime(f->pkt_duration, stream()->time_base);
    AVRational fr = stream()->avg_frame_rate.num > 0 ? stream()->avg_frame_rate : stream()->r_frame_rate;
    if (fr.num > 0)
        return Time(fr.den, fr.num);
    return Time(1, 30);
}

int VideoDecoder::seekTo(int64_t ts, bool toStart)
{
    AVStream* st = stream();
    // The start of a stream without a key frame index is its first byte: a seek by time
    // there may land past the first key frame. With an index, the key frame at or before
    // the first picture: an index of decoding times (MPEG-4) has pictures that decode
    // before the first one shows, and landing on any of them skips the key frame.
    const int64_t first = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
    int r = toStart ? (indexTellsKeys_ ? av_seek_frame(fc_.get(), stream_, first, AVSEEK_FLAG_BACKWARD)
                                       : av_seek_frame(fc_.get(), -1, 0, AVSEEK_FLAG_BYTE))
                    : av_seek_frame(fc_.get(), stream_, ts, AVSEEK_FLAG_BACKWARD);
    if (r < 0)
        r = av_seek_frame(fc_.get(), stream_, first, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY);
    if (r < 0 && toStart)
        r = av_seek_frame(fc_.get(), -1, 0, AVSEEK_FLAG_BYTE);
    resetAfterSeek();
    return r;
}

void VideoDecoder::resetAfterSeek()
{
    avcodec_flush_buffers(codec_.get());
    held_.reset();
    heldParameters_.reset();
    laterLink_ = false;
    codec_->skip_frame = AVDISCARD_DEFAULT;
    queued_.clear();
    pictures_ = 0;
    recentCount_ = 0;
    lastPts_ = AV_NOPTS_VALUE;
    soughtKey_ = Time::invalid();
    draining_ = false;
    eof_ = false;
}

bool VideoDecoder::seek(const Time& t)
{
    if (!fc_)
        return false;
    AVStream* st = stream();
    const int64_t target = fromTimeFloor(t, st->time_base);
    const int64_t first = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
    // Pictures are known by their count from the start only; and no seek by time lands in
    // a chained file, whose links each start their times again.
    if (timeless_ || isChained(fc_.get())) {
        if (!fresh_ && !restart())
            return false;
        soughtKey_ = toTime(first, stream()->time_base);
        return true;
    }
    // A landing point that is not a key frame gives the decoder nothing to start from:
    // read on to the first key frame, and when that lies after t, land earlier (as far
    // back again each time) until one at or before t comes first, or from the start.
    const int64_t step = std::max<int64_t>(1, fromTime(Time(1, 2), st->time_base));
    for (int64_t back = 0;; back = back ? back * 2 : step) {
        const bool fromStart = target - back <= first;
        if (seekTo(target - back, fromStart) < 0) {
            if (fromStart)
                return false;
            back = target - first;   // no seek by time: from the start
            continue;
        }
        if (fromStart) {
            // Read from the start: its first picture is the key frame decoding begins at.
            soughtKey_ = toTime(first, st->time_base);
            return true;
        }
        for (;;) {
            if (readPacket(fc_.get(), pkt_.get()) < 0)
                break;
            if (pkt_->stream_index != stream_) {
                av_packet_unref(pkt_.get());
                continue;
            }
            const int64_t pts = pkt_->pts != AV_NOPTS_VALUE ? pkt_->pts : pkt_->dts;
            const int64_t dts = pkt_->dts != AV_NOPTS_VALUE ? pkt_->dts : pkt_->pts;
            if (pts == AV_NOPTS_VALUE) {   // no times to judge by
                av_packet_unref(pkt_.get());
                back = target - first;
                break;
            }
            noteKey(pkt_.get());
            if ((pkt_->flags & AV_PKT_FLAG_KEY) && pts <= target) {
                PacketPtr key = makePacket();
                av_packet_move_ref(key.get(), pkt_.get());
                queued_.push_back(std::move(key));
                soughtKey_ = toTime(pts, st->time_base);
                return true;
            }
            av_packet_unref(pkt_.get());
            if (dts > target)
                break;
        }
    }
}

Time VideoDecoder::keyFrameAtOrBefore(const Time& t) const
{
    AVStream* st = stream();
    if (!st || !indexTellsKeys_ || timeless_)
        return Time::invalid();
    // Taken for the picture's own time, an earlier key frame would send a jump forward
    // back to the start: a seek lands on a key frame shown at or before its target.
    int64_t ts = fromTimeFloor(t, st->time_base) - keyLead_;
    int i = av_index_search_timestamp(st, ts, AVSEEK_FLAG_BACKWARD);
    if (i < 0)
        return Time::invalid();
    const AVIndexEntry* e = avformat_index_get_entry(st, i);
    return e ? toTime(e->timestamp + keyLead_, st->time_base) : Time::invalid();
}

} // namespace media::ff
