/*
 * Decodes one audio stream of a file into interleaved samples at a chosen rate, channel count and
 * format, handed out in blocks from a queue. read pulls data through decodeMore. decodeMore takes
 * frames from receiveFrame, which feeds packets and starts a new decoder at each link of a chained
 * file. It converts them with a resampler that is rebuilt when the input format changes, and
 * keepFromTarget queues only what lies from the target sample on. seek clears this state and sets
 * the target; placeFirstFrame then fixes the output sample clock from the first frame. readSample_
 * counts the frames handed out and gives position().
 */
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
    // A rate or channel count of 0 or less takes the stream's own: a 48000 Hz stream opened with
    // outRate 0 outputs 48000. The channel count is at least 1.
    outRate_ = outRate > 0 ? outRate : par->sample_rate;
    outChannels_ = outChannels > 0 ? outChannels : std::max(1, par->ch_layout.nb_channels);
    outFormat_ = outFormat;
    fifo_.reset(av_audio_fifo_alloc(outFormat_, outChannels_, 4096));
    pkt_ = makePacket();
    frame_ = makeFrame();
    return true;
}

// Frees its own layout, takes o's, then empties o, so that only one of the two still owns the
// layout.
AudioDecoder::Layout& AudioDecoder::Layout::operator=(Layout&& o) noexcept
{
    if (this != &o) {
        av_channel_layout_uninit(&layout);
        layout = o.layout;
        o.layout = {};
    }
    return *this;
}

bool AudioDecoder::seek(const Time& t, bool pad)
{
    if (!fc_)
        return false;
    AVStream* st = fc_->streams[stream_];
    Time target = t.isNumeric() ? t : Time::zero();
    // Land a little early: audio packets are small and decoders need some pre-roll. Not
    // before the stream's start (which may lie before zero).
    const Time start = st->start_time != AV_NOPTS_VALUE ? toTime(st->start_time, st->time_base) : Time::zero();
    // `first` is zero or an earlier stream start. A target of 5 s seeks from 4.9 s. A target of
    // 0.05 s with the start at 0 gives early = 0, which is not after the start, so the stream is
    // rewound instead.
    const Time first = Time::minimum(Time::zero(), start);
    Time early = Time::maximum(first, target - Time(1, 10));
    int r = 0;
    // Near the start the stream is read from its first packet, which may lie before zero
    // (Matroska's cues start at zero, where no seek lands) and carries the encoder's
    // priming, which the decoder drops: a decoder started on a later packet makes its first
    // samples faint. No seek by time lands in a chained file, whose links each start their
    // times again.
    if (early <= start || isChained(fc_.get())) {
        if (!rewind())
            r = -1;
    } else {
        // Three tries in turn: a backward seek to `early`; then a seek to the stream's first time,
        // accepting any frame; then a seek through another stream.
        r = av_seek_frame(fc_.get(), stream_, fromTimeFloor(early, st->time_base), AVSEEK_FLAG_BACKWARD);
        if (r < 0)
            r = av_seek_frame(fc_.get(), stream_, fromTimeFloor(first, st->time_base), AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY);
        if (r < 0)
            r = seekByAnotherStream(fc_.get(), stream_, fromTimeFloor(early, st->time_base), AVSEEK_FLAG_BACKWARD);
        fresh_ = false;
    }
    // On either path the decoder, the held link packet, the converter and the queue are cleared.
    // The converter is rebuilt from the next frame. The target becomes an output sample: 5 s at
    // 48000 Hz is 240000. positioned_ is cleared so that the next frame resets the sample clock.
    avcodec_flush_buffers(codec_.get());
    held_.reset();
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

bool AudioDecoder::rewind()
{
    // fresh_ means nothing has been fed since the last open, so the stream already stands at its
    // first packet.
    if (fresh_)
        return true;
    if (isChained(fc_.get())) {
        restartLinks(fc_.get());
        CodecPtr codec = openDecoder(fc_->streams[stream_], threads_, &error_);
        if (!codec)
            return false;
        codec_ = std::move(codec);
    } else {
        InputPtr fc;
        CodecPtr codec;
        if (!openStreamDecoder(path_, stream_, AVMEDIA_TYPE_AUDIO, threads_, fc, codec, &error_))
            return false;
        fc_ = std::move(fc);
        codec_ = std::move(codec);
    }
    fresh_ = true;
    return true;
}

Time AudioDecoder::position() const { return Time(readSample_, outRate_); }

// Returns true once new samples are queued. It returns false at the end of the stream or on an
// error, when error_ is set. It loops past frames that lie wholly before the target.
bool AudioDecoder::decodeMore()
{
    for (;;) {
        if (flushed_)
            return false;
        bool last = false;
        if (!receiveFrame(&last))
            return false;
        AVFrame* in = last ? nullptr : frame_.get();
        bool kept = false;
        if (in && swr_ && !converts(in)) {
            // A link of a chained file in another format: what the converter holds of the
            // last one goes first, then a converter for this one to the same output.
            const int got = convert(nullptr);
            if (got < 0)
                return false;
            // `kept` records samples flushed from the old format's converter, so that they count
            // as progress even when the new frame yields nothing.
            kept = keepFromTarget(got);
            swr_.reset();
        }
        if (in && !swr_ && !openConverter(in))
            return false;
        // Reaching the end with no converter means no frame was ever decoded.
        if (!swr_) {   // ended before any frame
            flushed_ = true;
            return false;
        }
        if (in && !positioned_)
            placeFirstFrame(in);
        const int got = convert(in);
        if (got < 0)
            return false;
        // A null input drains the converter's delayed samples; after that, decodeMore returns
        // false at once.
        if (!in)
            flushed_ = true;
        if (keepFromTarget(got) || kept)
            return true;
        if (!in)
            return false;
    }
}

// Feeds packets while the decoder asks for more. At the end of a link with a packet held back, it
// starts the next link. *last is true at the end of the stream, or when the decoder wants input
// while draining. Any other error sets error_.
bool AudioDecoder::receiveFrame(bool* last)
{
    for (;;) {
        int r = avcodec_receive_frame(codec_.get(), frame_.get());
        if (r == AVERROR_EOF && held_) {
            if (!startLink())
                return false;
            continue;
        }
        if (r == AVERROR(EAGAIN) && !draining_) {
            r = feed();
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

int AudioDecoder::feed()
{
    // Once a packet is fed, the stream no longer stands at its start, so rewind must reopen it.
    fresh_ = false;
    return feedOnePacket(fc_.get(), codec_.get(), pkt_.get(), stream_, &draining_, {}, &held_);
}

bool AudioDecoder::startLink()
{
    // The new decoder uses the link's parameters in the stream's time base. The held packet, the
    // first of the link, is sent to it, and invalid data there is tolerated.
    const AVStream* link = linkBegun(fc_.get());
    CodecPtr codec = link ? openDecoder(link->codecpar, fc_->streams[stream_]->time_base, threads_, &error_) : nullptr;
    if (!codec)
        return false;
    codec_ = std::move(codec);
    draining_ = false;
    const int r = avcodec_send_packet(codec_.get(), held_.get());
    held_.reset();
    if (r < 0 && r != AVERROR_INVALIDDATA) {
        error_ = makeError(ErrorDecodeFailed, QStringLiteral("Decoding %1").arg(path_), r);
        return false;
    }
    return true;
}

bool AudioDecoder::converts(const AVFrame* in) const
{
    // True when the current converter was built for this frame's rate, format and channel layout.
    return in->sample_rate == inRate_ && in->format == inFormat_
        && av_channel_layout_compare(&in->ch_layout, &inLayout_.layout) == 0;
}

bool AudioDecoder::openConverter(const AVFrame* in)
{
    SwrContext* s = nullptr;
    AVChannelLayout outLayout = {};
    av_channel_layout_default(&outLayout, outChannels_);
    AVChannelLayout inLayout = {};   // a copy into it frees what it held first
    // An unspecified or empty layout is replaced by the default for its channel count (at least 1)
    // for the converter. inLayout_ keeps the frame's own layout, so that converts compares like
    // with like.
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
    inRate_ = in->sample_rate;
    inFormat_ = AVSampleFormat(in->format);
    av_channel_layout_uninit(&inLayout_.layout);
    av_channel_layout_copy(&inLayout_.layout, &in->ch_layout);
    return true;
}

void AudioDecoder::placeFirstFrame(const AVFrame* in)
{
    // Where the first converted sample lies on the output sample clock.
    AVStream* st = fc_->streams[stream_];
    int64_t pts = in->pts != AV_NOPTS_VALUE ? in->pts : in->best_effort_timestamp;
    if (pts == AV_NOPTS_VALUE)
        pts = 0;
    // With a 1/1000 time base, a pts of 2500 at 48000 Hz lands on sample 120000.
    nextSample_ = av_rescale_q_rnd(pts, st->time_base, AVRational{1, outRate_}, AV_ROUND_NEAR_INF);
    positioned_ = true;
    // Without a seek, the target is the first frame itself, clamped at 0.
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
    // outMax is an upper bound for this call. With no input and nothing held, the result is 0.
    const int outMax = swr_get_out_samples(swr_.get(), in ? in->nb_samples : 0);
    if (outMax <= 0 && !in)
        return 0;
    conv_.resize(size_t(std::max(outMax, 1)) * size_t(bytesPerFrame()));
    uint8_t* outp = conv_.data();
    const int got = swr_convert(swr_.get(), &outp, outMax, in ? const_cast<const uint8_t**>(in->extended_data) : nullptr,
                                in ? in->nb_samples : 0);
    // The decoded frame is released so that receiveFrame can reuse it.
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
    // With nextSample_ at 239000, the target at 240000 and 1500 frames converted, 1000 are
    // skipped, 500 are queued and nextSample_ becomes 240500.
    if (nextSample_ < targetSample_)
        skip = int(std::min<int64_t>(got, targetSample_ - nextSample_));
    nextSample_ += got;
    if (got - skip <= 0)
        return false;
    void* p = conv_.data() + size_t(skip) * size_t(bytesPerFrame());
    av_audio_fifo_write(fifo_.get(), &p, got - skip);
    return true;
}

// Returns the frames written: 0 at the end, -1 when no decoder is open or on a decode error. With
// padding, the first decode learns where the source starts. Silence is handed out first; the
// samples decoded meanwhile wait in the queue. Otherwise it decodes until maxFrames are queued or
// the stream ends.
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
