/*
 * Encodes the tracks of an AssetWriter. A factory builds an input around its settings. openEncoder
 * then receives the writer's muxer context, checks the settings, opens an H.264 or AAC encoder and
 * adds the matching stream. Appends convert pictures or PCM to the encoder's format and hand them
 * to sendAndDrain, which writes each packet the encoder returns into the shared file under the
 * writer's mux lock. Each input's own lock serializes its appends and markAsFinished, and times
 * are made strictly rising per track. Encoder, conversion and write errors go to the writer's
 * fail.
 */
#include "platform/media/AssetWriterInput.h"
#include "platform/foundation/FileOps.h"
#include "platform/media/WriterInternals.h"

#include <cstring>

namespace media {

// ---- the writer's file ----------------------------------------------------------------

void AssetWriter::Impl::close(const QString& path, bool remove)
{
    // The reserved room is released before the muxer context. The file is removed only when
    // `created` is set, and the flag is cleared so that a second close removes nothing.
    closeRoomed();
    oc.reset();
    if (remove && created) {
        fnd::files::removeItem(path);
        created = false;
    }
}

// ---- inputs -------------------------------------------------------------------------

std::shared_ptr<AssetWriterInput> AssetWriterInput::videoInput(const VideoSettings& settings)
{
    // The constructor is private, so make_shared cannot reach it and the shared_ptr is built from
    // new. The new input has no writer yet (writer_ is null), so it is not ready for data until a
    // writer adopts it.
    std::shared_ptr<AssetWriterInput> in(new AssetWriterInput);
    in->type_ = MediaType::Video;
    in->video_ = settings;
    in->d_ = std::make_unique<Impl>();
    return in;
}

std::shared_ptr<AssetWriterInput> AssetWriterInput::audioInput(const AudioSettings& settings)
{
    std::shared_ptr<AssetWriterInput> in(new AssetWriterInput);
    in->type_ = MediaType::Audio;
    in->audio_ = settings;
    in->d_ = std::make_unique<Impl>();
    return in;
}

AssetWriterInput::~AssetWriterInput() = default;

// Writes the transform as the track's 3x3 display matrix. a, b, c, d, tx and ty are in 16.16 fixed
// point, so a = 1.0 becomes 65536. The last column holds 0, 0 and 1 in 2.30 (1 << 30). An identity
// transform adds no side data, and a failed allocation leaves the track without a matrix.
static void setDisplayMatrix(AVStream* st, const AffineTransform& t)
{
    if (t.isIdentity())
        return;
    auto* m = reinterpret_cast<int32_t*>(av_stream_new_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t)));
    if (!m)
        return;
    auto fx = [](double v) { return int32_t(std::lround(v * 65536.0)); };
    m[0] = fx(t.a);
    m[1] = fx(t.b);
    m[2] = 0;
    m[3] = fx(t.c);
    m[4] = fx(t.d);
    m[5] = 0;
    m[6] = fx(t.tx);
    m[7] = fx(t.ty);
    m[8] = 1 << 30;
}

// Refusals come in order: for video the codec name, then the size, then the timescale; for audio
// the codec, then the rate and channels. Each refusal fills *error only when error is non-null,
// and returns false before any encoder or stream exists.
bool AssetWriterInput::Impl::openEncoder(AssetWriterInput& in, AVFormatContext* oc, fnd::ErrorRef* error)
{
    auto refuse = [&](int code, const QString& text, int averror = 0) {
        if (error)
            *error = ff::makeError(code, text, averror);
        return false;
    };
    if (in.type_ == MediaType::Video) {
        const VideoSettings& s = in.video_;
        if (s.codec != QLatin1String("avc1") && s.codec.compare(QLatin1String("h264"), Qt::CaseInsensitive) != 0)
            return refuse(ErrorEncoderNotFound, QStringLiteral("Unsupported video codec %1").arg(s.codec));
        // Both sides must lie in 2..8192.
        if (s.width < 2 || s.height < 2 || s.width > 8192 || s.height > 8192)
            return refuse(ErrorInvalidOutputURL, QStringLiteral("Unsupported frame size %1x%2").arg(s.width).arg(s.height));
        if (s.timescale <= 0)
            return refuse(ErrorInvalidOutputURL, QStringLiteral("Invalid timescale"));
        const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
        if (!codec)
            return refuse(ErrorEncoderNotFound, QStringLiteral("No H.264 encoder"));
        enc.reset(avcodec_alloc_context3(codec));
        // 4:2:0 needs even sides: an odd size keeps every pixel in 4:4:4 rather than
        // losing a row or column.
        enc->width = s.width;
        enc->height = s.height;
        // 1921x1080 gives 1921|1080, which is odd, so 4:4:4; 1920x1080 gives 4:2:0.
        enc->pix_fmt = (s.width | s.height) & 1 ? AV_PIX_FMT_YUV444P : AV_PIX_FMT_YUV420P;
        enc->time_base = AVRational{1, s.timescale};
        // av_d2q limits numerator and denominator to 100000, so 29.97 becomes 2997/100.
        if (s.frameRate > 0)
            enc->framerate = av_d2q(s.frameRate, 100000);
        enc->thread_count = s.threads;
        if (s.maxKeyFrameInterval > 0)
            enc->gop_size = s.maxKeyFrameInterval;
        if (!s.allowFrameReordering)
            enc->max_b_frames = 0;
        // A positive bit rate sets the average rate and leaves the CRF unset. Otherwise the CRF
        // goes into libx264's private options.
        if (s.bitRate > 0) {
            enc->bit_rate = s.bitRate;
        } else {
            av_opt_set_double(enc->priv_data, "crf", s.crf, 0);
        }
        if (!s.preset.isEmpty())
            av_opt_set(enc->priv_data, "preset", s.preset.toLatin1().constData(), 0);
    } else {
        const AudioSettings& s = in.audio_;
        if (s.codec.compare(QLatin1String("aac"), Qt::CaseInsensitive) != 0)
            return refuse(ErrorEncoderNotFound, QStringLiteral("Unsupported audio codec %1").arg(s.codec));
        if (s.sampleRate < 8000 || s.sampleRate > 96000 || s.channels < 1 || s.channels > 8)
            return refuse(ErrorInvalidOutputURL, QStringLiteral("Unsupported audio format %1 Hz, %2 channels").arg(s.sampleRate).arg(s.channels));
        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
        if (!codec)
            return refuse(ErrorEncoderNotFound, QStringLiteral("No AAC encoder"));
        enc.reset(avcodec_alloc_context3(codec));
        enc->sample_fmt = AV_SAMPLE_FMT_FLTP;
        enc->sample_rate = s.sampleRate;
        av_channel_layout_default(&enc->ch_layout, s.channels);
        enc->bit_rate = s.bitRate > 0 ? s.bitRate : 128000;
        enc->time_base = AVRational{1, s.sampleRate};
    }
    // Containers whose format flags ask for global headers get the codec headers as extradata
    // rather than in the stream.
    if (oc->oformat->flags & AVFMT_GLOBALHEADER)
        enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int r = avcodec_open2(enc.get(), enc->codec, nullptr);
    if (r < 0)
        return refuse(ErrorInvalidOutputURL, QStringLiteral("The encoder refuses the settings"), r);
    // The stream is added only after the encoder opened, so that its parameters, including the
    // extradata, are copied from the opened context.
    stream = avformat_new_stream(oc, nullptr);
    if (!stream)
        return refuse(ErrorUnknown, QStringLiteral("Cannot add a track"));
    avcodec_parameters_from_context(stream->codecpar, enc.get());
    stream->time_base = enc->time_base;
    if (in.type_ == MediaType::Video) {
        setDisplayMatrix(stream, in.transform_);
        // The reused conversion frame targets limited (MPEG) range for every video conversion.
        conv->color_range = AVCOL_RANGE_MPEG;
    } else {
        // The queue starts with room for four encoder frames; av_audio_fifo_write grows it when
        // more arrives.
        fifo.reset(av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, enc->ch_layout.nb_channels, enc->frame_size * 4));
    }
    return true;
}

// A null frame flushes the encoder. AVERROR_EOF from sending is tolerated, so flushing an encoder
// that is already drained is not an error. The loop then writes packets until the encoder asks for
// input (EAGAIN) or has ended (EOF).
bool AssetWriterInput::Impl::sendAndDrain(AssetWriterInput& in, AVFrame* frame)
{
    AssetWriter* w = in.writer_;
    int r = avcodec_send_frame(enc.get(), frame);
    if (r < 0 && r != AVERROR_EOF) {
        w->fail(ff::makeError(ErrorExportFailed, QStringLiteral("Encoding failed"), r));
        return false;
    }
    for (;;) {
        r = avcodec_receive_packet(enc.get(), pkt.get());
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
            return true;
        if (r < 0) {
            w->fail(ff::makeError(ErrorExportFailed, QStringLiteral("Encoding failed"), r));
            return false;
        }
        // The encoder leaves pictures without a length: the muxer then gives the last one
        // none, and a movie of one picture shows nothing. Each lasts a frame of the rate,
        // unless the writer was told where the session ends (its writer then closes the
        // last picture itself with a frame at that end).
        if (pkt->duration <= 0 && enc->codec_type == AVMEDIA_TYPE_VIDEO && enc->framerate.num > 0
            && !w->impl()->sessionEnd.isNumeric())
            pkt->duration = std::max<int64_t>(1, av_rescale_q(1, av_inv_q(enc->framerate), enc->time_base));
        // For the duration above: at 30 fps with the default 1/90000 time base, one frame lasts
        // 3000 units. Times then move from the encoder's time base to the stream's, which the
        // muxer may have changed when it wrote the header.
        av_packet_rescale_ts(pkt.get(), enc->time_base, stream->time_base);
        pkt->stream_index = stream->index;
        // Inputs of one writer may append on different threads while each holds only its own lock.
        // The shared muxer is therefore guarded by the writer's mutex, taken for each packet.
        std::lock_guard l(w->impl()->mux);
        r = av_interleaved_write_frame(w->impl()->oc.get(), pkt.get());
        if (r < 0) {
            w->fail(ff::makeError(ErrorExportFailed, QStringLiteral("Writing failed"), r));
            return false;
        }
        ++packetsWritten;
    }
}

bool AssetWriterInput::isReadyForMoreMediaData() const
{
    // Ready only when a writer has adopted the input, that writer is Writing and the input is not
    // finished.
    return writer_ && writer_->status() == AssetWriter::Status::Writing && !d_->finished;
}

bool AssetWriterInput::isFinished() const { return d_->finished; }

bool AssetWriterInput::appendFrame(const AVFrame* frame, int64_t pts)
{
    std::lock_guard l(d_->lock);
    if (type_ != MediaType::Video || !isReadyForMoreMediaData() || !frame)
        return false;
    // With lastPts at 1000, a picture at 1000 is sent at 1001.
    if (pts <= d_->lastPts)
        pts = d_->lastPts + 1;   // the encoder needs rising times
    d_->lastPts = pts;
    const AVFrame* src = frame;
    // Conversion happens only when the format or size differs. The frame's colorspace is copied so
    // that the conversion uses the source's matrix.
    if (frame->format != d_->enc->pix_fmt || frame->width != d_->enc->width || frame->height != d_->enc->height) {
        d_->conv->colorspace = frame->colorspace;
        if (!d_->scaler.convert(frame, d_->conv.get(), d_->enc->pix_fmt, d_->enc->width, d_->enc->height)) {
            writer_->fail(ff::makeError(ErrorExportFailed, QStringLiteral("Cannot convert a frame")));
            return false;
        }
        src = d_->conv.get();
    }
    // The send frame only references the source. Picture type and key flag are cleared so that the
    // encoder chooses them instead of inheriting the decoded frame's.
    av_frame_unref(d_->send.get());
    if (src->buf[0])
        av_frame_ref(d_->send.get(), src);
    else {
        // Not reference counted: copy into the reused conversion frame.
        ff::ensureFrame(d_->conv.get(), AVPixelFormat(src->format), src->width, src->height);
        av_frame_copy(d_->conv.get(), src);
        av_frame_ref(d_->send.get(), d_->conv.get());
    }
    d_->send->pts = pts;
    d_->send->pict_type = AV_PICTURE_TYPE_NONE;
    d_->send->key_frame = 0;
    bool ok = d_->sendAndDrain(*this, d_->send.get());
    // Unreferencing after the send keeps no hold on the caller's buffer.
    av_frame_unref(d_->send.get());
    return ok;
}

// The image is converted into the reused conversion frame. The time is clamped only after a
// successful conversion, so a failed image does not advance lastPts.
bool AssetWriterInput::Impl::encodeImage(AssetWriterInput& in, const QImage& image, int64_t pts)
{
    conv->colorspace = AVCOL_SPC_UNSPECIFIED;
    if (!scaler.fromImage(image, conv.get(), enc->pix_fmt, enc->width, enc->height)) {
        in.writer_->fail(ff::makeError(ErrorExportFailed, QStringLiteral("Cannot convert an image")));
        return false;
    }
    if (pts <= lastPts)
        pts = lastPts + 1;
    lastPts = pts;
    conv->pts = pts;
    conv->pict_type = AV_PICTURE_TYPE_NONE;
    // The encoder keeps its own copy of the picture, so the frame is free again afterwards.
    return sendAndDrain(in, conv.get());
}

// Converts a time to a count in `timescale` units from the session start. With the start at 10 s,
// a time of 10.5 s and 90000 units per second, the result is 45000.
static int64_t ptsFor(const AssetWriter* w, const Time& t, int timescale)
{
    Time start = w->impl()->sessionStart;
    return ff::fromTime(t - start, AVRational{1, timescale});
}

bool AssetWriterInput::appendSampleBuffer(const SampleBuffer& b)
{
    // Video needs an image and a numeric time. Audio goes to appendPCM, which takes the input's
    // lock itself, so the lock is not taken here.
    if (type_ == MediaType::Video) {
        if (b.image.isNull() || !b.presentationTime.isNumeric())
            return false;
        std::lock_guard l(d_->lock);
        if (!isReadyForMoreMediaData())
            return false;
        return d_->encodeImage(*this, b.image, ptsFor(writer_, b.presentationTime, video_.timescale));
    }
    return appendPCM(b.pcm.constData(), b.frameCount, b.channels, b.sampleRate, b.isFloat, b.presentationTime);
}

bool AssetWriterInput::appendPCM(const void* data, int frames, int channels, int sampleRate, bool isFloat, const Time& time)
{
    std::lock_guard l(d_->lock);
    if (type_ != MediaType::Audio || !isReadyForMoreMediaData() || frames < 0 || channels < 1 || sampleRate < 1)
        return false;
    Impl& d = *d_;
    AVSampleFormat fmt = isFloat ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_S16;
    // Only the first buffer's time is used: it places the track, clamped at 0. For example, 0.5 s
    // after the session start at 44100 Hz gives 22050. Later buffers are laid end to end by sample
    // count.
    if (!d.audioStarted) {
        d.audioStarted = true;
        Time t = time.isNumeric() ? time : writer_->impl()->sessionStart;
        d.audioNextPts = std::max<int64_t>(0, ptsFor(writer_, t, audio_.sampleRate));
    }
    // The resampler is rebuilt whenever the input rate, channel count or sample format changes.
    // Its output is always planar float at the settings' rate and the encoder's layout.
    if (!d.swr || d.swrInRate != sampleRate || d.swrInChannels != channels || d.swrInFormat != fmt) {
        SwrContext* s = nullptr;
        AVChannelLayout inL, outL;
        av_channel_layout_default(&inL, channels);
        av_channel_layout_copy(&outL, &d.enc->ch_layout);
        swr_alloc_set_opts2(&s, &outL, AV_SAMPLE_FMT_FLTP, audio_.sampleRate, &inL, fmt, sampleRate, 0, nullptr);
        av_channel_layout_uninit(&inL);
        av_channel_layout_uninit(&outL);
        if (!s || swr_init(s) < 0) {
            swr_free(&s);
            writer_->fail(ff::makeError(ErrorExportFailed, QStringLiteral("Cannot convert the sound")));
            return false;
        }
        d.swr.reset(s);
        d.swrInRate = sampleRate;
        d.swrInChannels = channels;
        d.swrInFormat = fmt;
    }
    // convBuf holds outCh planes of outMax floats each, back to back. With 1024 frames and 2
    // channels it is 8192 bytes, and plane 1 starts at 4096. The max with 1 keeps the pointers
    // valid when no frames come.
    int outMax = swr_get_out_samples(d.swr.get(), frames);
    int outCh = d.enc->ch_layout.nb_channels;
    d.convBuf.resize(size_t(std::max(outMax, 1)) * sizeof(float) * size_t(outCh));
    std::vector<uint8_t*> planes(static_cast<size_t>(outCh));
    for (int c = 0; c < outCh; ++c)
        planes[size_t(c)] = d.convBuf.data() + size_t(c) * size_t(std::max(outMax, 1)) * sizeof(float);
    const uint8_t* inp = static_cast<const uint8_t*>(data);
    int got = swr_convert(d.swr.get(), planes.data(), outMax, &inp, frames);
    if (got < 0) {
        writer_->fail(ff::makeError(ErrorExportFailed, QStringLiteral("Cannot convert the sound"), got));
        return false;
    }
    av_audio_fifo_write(d.fifo.get(), reinterpret_cast<void**>(planes.data()), got);
    // Without a flush, only whole encoder frames are sent; the rest waits in the queue.
    return d.pushAudio(*this, false);
}

// Sends the queued samples as frames of the encoder's size, or 1024 when the encoder reports none.
// On flush, the remainder goes out as one short frame. Times count samples: three frames of 1024
// from 0 get 0, 1024 and 2048. A buffer failure returns false without calling fail.
bool AssetWriterInput::Impl::pushAudio(AssetWriterInput& in, bool flush)
{
    int fs = enc->frame_size > 0 ? enc->frame_size : 1024;
    while (av_audio_fifo_size(fifo.get()) >= fs || (flush && av_audio_fifo_size(fifo.get()) > 0)) {
        int n = std::min(fs, av_audio_fifo_size(fifo.get()));
        // One frame of the encoder's size, allocated once and refilled.
        if (!conv->buf[0] || conv->format != AV_SAMPLE_FMT_FLTP) {
            av_frame_unref(conv.get());
            conv->nb_samples = fs;
            conv->format = AV_SAMPLE_FMT_FLTP;
            conv->sample_rate = enc->sample_rate;
            av_channel_layout_copy(&conv->ch_layout, &enc->ch_layout);
            if (av_frame_get_buffer(conv.get(), 0) < 0)
                return false;
        } else if (av_frame_make_writable(conv.get()) < 0) {
            return false;
        }
        conv->nb_samples = n;
        av_audio_fifo_read(fifo.get(), reinterpret_cast<void**>(conv->data), n);
        conv->pts = audioNextPts;
        audioNextPts += n;
        if (!sendAndDrain(in, conv.get()))
            return false;
    }
    return true;
}

// Runs once. Flushing happens only while the writer is Writing and the encoder is open. For audio,
// the resampler's delayed samples go out first (a null input drains it), then the queue's short
// remainder, then a null frame drains the encoder. `finished` is set in every case, so later
// appends are refused.
void AssetWriterInput::markAsFinished()
{
    std::lock_guard l(d_->lock);
    if (d_->finished)
        return;
    if (writer_ && writer_->status() == AssetWriter::Status::Writing && d_->enc) {
        if (type_ == MediaType::Audio) {
            if (d_->swr) {
                // What the resampler still holds.
                int outCh = d_->enc->ch_layout.nb_channels;
                int outMax = swr_get_out_samples(d_->swr.get(), 0);
                if (outMax > 0) {
                    d_->convBuf.resize(size_t(outMax) * sizeof(float) * size_t(outCh));
                    std::vector<uint8_t*> planes(static_cast<size_t>(outCh));
                    for (int c = 0; c < outCh; ++c)
                        planes[size_t(c)] = d_->convBuf.data() + size_t(c) * size_t(outMax) * sizeof(float);
                    int got = swr_convert(d_->swr.get(), planes.data(), outMax, nullptr, 0);
                    if (got > 0)
                        av_audio_fifo_write(d_->fifo.get(), reinterpret_cast<void**>(planes.data()), got);
                }
            }
            d_->pushAudio(*this, true);
        }
        d_->sendAndDrain(*this, nullptr);
    }
    d_->finished = true;
}

} // namespace media
