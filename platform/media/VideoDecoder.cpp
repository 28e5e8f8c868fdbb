#include "platform/media/VideoDecoder.h"

namespace media::ff {

bool VideoDecoder::open(const QString& path, int streamIndex, int threads, fnd::ErrorRef* error)
{
    path_ = path;
    if (!openStreamDecoder(path, streamIndex, AVMEDIA_TYPE_VIDEO, threads, fc_, codec_, error))
        return false;
    stream_ = streamIndex;
    pkt_ = makePacket();
    frame_ = makeFrame();
    return true;
}

AVFrame* VideoDecoder::next()
{
    if (!codec_ || eof_)
        return nullptr;
    av_frame_unref(frame_.get());
    for (;;) {
        int r = avcodec_receive_frame(codec_.get(), frame_.get());
        if (r == 0) {
            // Times guessed otherwise than from the packets: the packets' times cannot
            // tell which picture shows, so from here on every picture is decoded.
            if (frame_->best_effort_timestamp != frame_->pts)
                timesGuessed_ = true;
            if (frame_->best_effort_timestamp != AV_NOPTS_VALUE)
                frame_->pts = frame_->best_effort_timestamp;
            return frame_.get();
        }
        if (r == AVERROR_EOF) {
            eof_ = true;
            return nullptr;
        }
        if (r != AVERROR(EAGAIN)) {
            error_ = makeError(ErrorDecodeFailed, QStringLiteral("Decoding %1").arg(path_), r);
            eof_ = true;
            return nullptr;
        }
        if (draining_) {
            eof_ = true;
            return nullptr;
        }
        r = feedOnePacket(fc_.get(), codec_.get(), pkt_.get(), stream_, &draining_,
                          [this](const AVPacket* p) { chooseSkip(p); });
        if (r < 0) {
            error_ = makeError(ErrorDecodeFailed, QStringLiteral("Decoding %1").arg(path_), r);
            eof_ = true;
            return nullptr;
        }
    }
}

void VideoDecoder::chooseSkip(const AVPacket* p)
{
    if (p->pts == AV_NOPTS_VALUE) {
        codec_->skip_frame = AVDISCARD_DEFAULT;
        return;
    }
    bool hidden = false;
    if (hiddenBefore_.isNumeric() && !timesGuessed_ && codec_->codec_id == AV_CODEC_ID_H264) {
        const size_t n = std::min(recentCount_, recent_.size());
        for (size_t i = 0; i < n && !hidden; ++i) {
            const int64_t q = recent_[i];
            hidden = q > p->pts && toTime(q, stream()->time_base) <= hiddenBefore_;
        }
    }
    // Only a picture nothing refers to is left out (nal_ref_idc 0); any other is decoded.
    codec_->skip_frame = hidden ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
    recent_[recentCount_++ % recent_.size()] = p->pts;
}

Time VideoDecoder::frameTime(const AVFrame* f) const
{
    return toTime(f->pts, stream()->time_base);
}

Time VideoDecoder::frameDuration(const AVFrame* f) const
{
    if (f->pkt_duration > 0)
        return toTime(f->pkt_duration, stream()->time_base);
    AVRational fr = stream()->avg_frame_rate.num > 0 ? stream()->avg_frame_rate : stream()->r_frame_rate;
    if (fr.num > 0)
        return Time(fr.den, fr.num);
    return Time(1, 30);
}

bool VideoDecoder::seek(const Time& t)
{
    if (!fc_)
        return false;
    AVStream* st = stream();
    int64_t ts = fromTimeFloor(t, st->time_base);
    int r = av_seek_frame(fc_.get(), stream_, ts, AVSEEK_FLAG_BACKWARD);
    if (r < 0)
        r = av_seek_frame(fc_.get(), stream_, st->start_time != AV_NOPTS_VALUE ? st->start_time : 0,
                          AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY);
    avcodec_flush_buffers(codec_.get());
    codec_->skip_frame = AVDISCARD_DEFAULT;
    recentCount_ = 0;
    draining_ = false;
    eof_ = false;
    return r >= 0;
}

Time VideoDecoder::keyFrameAtOrBefore(const Time& t) const
{
    AVStream* st = stream();
    if (!st)
        return Time::invalid();
    int64_t ts = fromTimeFloor(t, st->time_base);
    int i = av_index_search_timestamp(st, ts, AVSEEK_FLAG_BACKWARD);
    if (i < 0)
        return Time::invalid();
    const AVIndexEntry* e = avformat_index_get_entry(st, i);
    return e ? toTime(e->timestamp, st->time_base) : Time::invalid();
}

} // namespace media::ff
