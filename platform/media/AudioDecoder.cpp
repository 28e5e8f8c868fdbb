#include "platform/media/AudioDecoder.h"

#include <algorithm>
#include <cstring>

namespace media::ff {

bool AudioDecoder::open(const QString& path, int streamIndex, int threads, int outRate, int outChannels,
                        AVSampleFormat outFormat, fnd::ErrorRef* error)
{
    path_ = path;
    if (!openStreamDecoder(path, streamIndex, AVMEDIA_TYPE_AUDIO, threads, fc_, codec_, error))
        return false;
    stream_ = streamIndex;
    threads_ = threads;
    AVCodecParameters* par = fc_->streams[stream_]->codecpar;
    outRate_ = outRate > 0 ? outRate : par->sample_rate;
    outChannels_ = outChannels > 0 ? outChannels : std::max(1, par->ch_layout.nb_channels);
    outFormat_ = outFormat;
    fifo_.reset(av_audio_fifo_alloc(outFormat_, outChannels_, 4096));
    pkt_ = makePacket();
    frame_ = makeFrame();
    return true;
}

bool AudioDecoder::seek(const Time& t, bool pad)
{
    if (!fc_)
        return false;
    AVStream* st = fc_->streams[stream_];
    Time target = t.isNumeric() ? t : Time::zero();
    // Land a little early: audio packets are small and decoders need some pre-roll. Not
    // before the stream's start (which may lie before zero).
    const Time first = st->start_time != AV_NOPTS_VALUE ? Time::minimum(Time::zero(), toTime(st->start_time, st->time_base))
                                                        : Time::zero();
    Time early = Time::maximum(first, target - Time(1, 10));
    int r = 0;
    if ((early <= first && first < Time::zero()) || isChained(fc_.get())) {
        // Packets stamped before zero lie ahead of the first entry of the index (Matroska's
        // cues start at zero), where no seek lands; nor does one by time in a chained file,
        // whose links each start their times again: the file is read again from its start.
        InputPtr fc;
        CodecPtr codec;
        fnd::ErrorRef error;
        if (openStreamDecoder(path_, stream_, AVMEDIA_TYPE_AUDIO, threads_, fc, codec, &error)) {
            fc_ = std::move(fc);
            codec_ = std::move(codec);
        } else {
            r = -1;
        }
    } else {
        r = av_seek_frame(fc_.get(), stream_, fromTimeFloor(early, st->time_base), AVSEEK_FLAG_BACKWARD);
        if (r < 0)
            r = av_seek_frame(fc_.get(), stream_, fromTimeFloor(first, st->time_base), AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY);
    }
    avcodec_flush_buffers(codec_.get());
    swr_.reset();
    av_audio_fifo_reset(fifo_.get());
    draining_ = eof_ = flushed_ = false;
    haveTarget_ = true;
    pad_ = pad;
    targetSample_ = av_rescale(target.value(), outRate_, target.timescale());
    positioned_ = false;
    pendingSilence_ = 0;
    readSample_ = targetSample_;
    return r >= 0;
}

Time AudioDecoder::position() const { return Time(readSample_, outRate_); }

bool AudioDecoder::decodeMore()
{
    for (;;) {
        if (flushed_)
            return false;
        bool last = false;
        if (!receiveFrame(&last))
            return false;
        AVFrame* in = last ? nullptr : frame_.get();
        if (in && !swr_ && !openConverter(in))
            return false;
        if (!swr_) {   // ended before any frame
            flushed_ = true;
            return false;
        }
        if (in && !positioned_)
            placeFirstFrame(in);
        const int got = convert(in);
        if (got < 0)
            return false;
        if (!in)
            flushed_ = true;
        if (keepFromTarget(got))
            return true;
        if (!in)
            return false;
    }
}

bool AudioDecoder::receiveFrame(bool* last)
{
    for (;;) {
        int r = avcodec_receive_frame(codec_.get(), frame_.get());
        if (r == AVERROR(EAGAIN) && !draining_) {
            r = feedOnePacket(fc_.get(), codec_.get(), pkt_.get(), stream_, &draining_);
            if (r >= 0)
                continue;
        } else {
            *last = r == AVERROR_EOF || (r == AVERROR(EAGAIN) && draining_);
            if (r >= 0 || *last)
                return true;
        }
        error_ = makeError(ErrorDecodeFailed, QStringLiteral("Decoding %1").arg(path_), r);
        return false;
    }
}

bool AudioDecoder::openConverter(const AVFrame* in)
{
    SwrContext* s = nullptr;
    AVChannelLayout outLayout;
    av_channel_layout_default(&outLayout, outChannels_);
    AVChannelLayout inLayout;
    if (in->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || in->ch_layout.nb_channels == 0)
        av_channel_layout_default(&inLayout, std::max(1, in->ch_layout.nb_channels));
    else
        av_channel_layout_copy(&inLayout, &in->ch_layout);
    swr_alloc_set_opts2(&s, &outLayout, outFormat_, outRate_, &inLayout, AVSampleFormat(in->format), in->sample_rate, 0,
                        nullptr);
    av_channel_layout_uninit(&inLayout);
    av_channel_layout_uninit(&outLayout);
    if (!s || swr_init(s) < 0) {
        swr_free(&s);
        error_ = makeError(ErrorDecodeFailed, QStringLiteral("Cannot convert the sound of %1").arg(path_));
        return false;
    }
    swr_.reset(s);
    return true;
}

void AudioDecoder::placeFirstFrame(const AVFrame* in)
{
    // Where the first converted sample lies on the output sample clock.
    AVStream* st = fc_->streams[stream_];
    int64_t pts = in->pts != AV_NOPTS_VALUE ? in->pts : in->best_effort_timestamp;
    if (pts == AV_NOPTS_VALUE)
        pts = 0;
    nextSample_ = av_rescale_q_rnd(pts, st->time_base, AVRational{1, outRate_}, AV_ROUND_NEAR_INF);
    positioned_ = true;
    if (!haveTarget_) {
        targetSample_ = readSample_ = std::max<int64_t>(0, nextSample_);
        haveTarget_ = true;
    }
    // A source that starts after the target is preceded by silence, handed out by read()
    // without buffering it.
    if (pad_ && nextSample_ > targetSample_)
        pendingSilence_ = nextSample_ - targetSample_;
}

int AudioDecoder::convert(AVFrame* in)
{
    const int outMax = swr_get_out_samples(swr_.get(), in ? in->nb_samples : 0);
    if (outMax <= 0 && !in)
        return 0;
    conv_.resize(size_t(std::max(outMax, 1)) * size_t(bytesPerFrame()));
    uint8_t* outp = conv_.data();
    const int got = swr_convert(swr_.get(), &outp, outMax, in ? const_cast<const uint8_t**>(in->extended_data) : nullptr,
                                in ? in->nb_samples : 0);
    if (in)
        av_frame_unref(frame_.get());
    if (got < 0)
        error_ = makeError(ErrorDecodeFailed, QStringLiteral("Converting the sound of %1").arg(path_), got);
    return got;
}

bool AudioDecoder::keepFromTarget(int got)
{
    // Drop what lies before the target.
    int skip = 0;
    if (nextSample_ < targetSample_)
        skip = int(std::min<int64_t>(got, targetSample_ - nextSample_));
    nextSample_ += got;
    if (got - skip <= 0)
        return false;
    void* p = conv_.data() + size_t(skip) * size_t(bytesPerFrame());
    av_audio_fifo_write(fifo_.get(), &p, got - skip);
    return true;
}

int AudioDecoder::read(uint8_t* dst, int maxFrames)
{
    if (!codec_)
        return -1;
    if (!positioned_ && !flushed_ && pad_)
        decodeMore();   // learn where the source starts
    if (pendingSilence_ > 0) {
        int n = int(std::min<int64_t>(pendingSilence_, maxFrames));
        std::memset(dst, 0, size_t(n) * size_t(bytesPerFrame()));
        pendingSilence_ -= n;
        readSample_ += n;
        return n;
    }
    while (av_audio_fifo_size(fifo_.get()) < maxFrames) {
        if (!decodeMore()) {
            if (error_)
                return -1;
            break;
        }
    }
    void* p = dst;
    int n = av_audio_fifo_read(fifo_.get(), &p, std::min(maxFrames, av_audio_fifo_size(fifo_.get())));
    if (n > 0)
        readSample_ += n;
    return std::max(n, 0);
}

} // namespace media::ff
