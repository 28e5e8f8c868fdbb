#pragma once
// Engine-internal: decodes one audio stream and converts it to interleaved PCM at a
// chosen rate, channel count and sample format.
#include "platform/media/FFUtil.h"

#include <vector>

namespace media::ff {

class AudioDecoder {
public:
    // outRate/outChannels 0: the source's; outFormat AV_SAMPLE_FMT_S16 or AV_SAMPLE_FMT_FLT.
    bool open(const QString& path, int streamIndex, int threads, int outRate, int outChannels, AVSampleFormat outFormat,
              fnd::ErrorRef* error);
    bool isOpen() const { return bool(codec_); }
    const QString& path() const { return path_; }
    int streamIndex() const { return stream_; }
    int outRate() const { return outRate_; }
    int outChannels() const { return outChannels_; }
    int bytesPerFrame() const { return outChannels_ * av_get_bytes_per_sample(outFormat_); }

    // Positions at exactly t: the next sample read is the one at t. With `pad`, a source
    // starting after t is preceded by silence.
    bool seek(const Time& t, bool pad);
    // Up to maxFrames sample frames into dst; 0 at the end, -1 on an error.
    int read(uint8_t* dst, int maxFrames);
    // Time of the next sample to be read (after a seek, or from the first decoded frame).
    Time position() const;
    fnd::ErrorRef error() const { return error_; }
    // The file went on past what could be read (readPacket's kReadStoppedShort): the
    // error says so, and it is no damage to play past.
    bool stoppedShort() const { return fc_ && readStoppedShort(fc_.get()); }

private:
    bool decodeMore();   // appends converted samples to the fifo; false at the end
    // decodeMore's steps. The first two give false on an error (error_ set).
    bool receiveFrame(bool* last);            // into frame_; *last once the decoder is done
    // The decoder's next packet. The first packet of a chained file's next link waits in
    // held_ while the decoder gives what it still holds; then startLink gives that link a
    // decoder of its own.
    int feed();
    bool startLink();
    // Back to the first packet, where the encoder's priming lies: the file read again from
    // its start (a chained one from its first link), unless nothing was read yet.
    bool rewind();
    bool openConverter(const AVFrame* in);    // to the output format, from this frame's
    bool converts(const AVFrame* in) const;   // whether the converter takes this frame's format
    void placeFirstFrame(const AVFrame* in);  // on the output clock; the silence to pad with
    // `in` (null: what the converter still holds) into conv_: the sample frames converted,
    // or below 0 (error_ set).
    int convert(AVFrame* in);
    bool keepFromTarget(int got);   // conv_'s samples from the target on into the fifo; false: none
    QString path_;
    InputPtr fc_;
    CodecPtr codec_;
    SwrPtr swr_;
    FifoPtr fifo_;
    PacketPtr pkt_;
    PacketPtr held_;
    FramePtr frame_;
    // The format the converter takes.
    struct Layout {
        AVChannelLayout layout = {};
        Layout() = default;
        Layout(Layout&& o) noexcept : layout(o.layout) { o.layout = {}; }
        Layout& operator=(Layout&& o) noexcept;
        ~Layout() { av_channel_layout_uninit(&layout); }
    };
    int inRate_ = 0;
    AVSampleFormat inFormat_ = AV_SAMPLE_FMT_NONE;
    Layout inLayout_;
    int stream_ = -1;
    int threads_ = 0;
    int outRate_ = 0;
    int outChannels_ = 0;
    AVSampleFormat outFormat_ = AV_SAMPLE_FMT_S16;
    bool fresh_ = true;   // no packet read since the input was opened at its start
    bool draining_ = false;
    bool eof_ = false;
    bool flushed_ = false;
    // Sample-exact positioning: samples still to drop, or silence to insert, before the
    // first decoded frame after a seek.
    bool haveTarget_ = false;
    bool pad_ = false;
    int64_t targetSample_ = 0;   // in output samples
    int64_t nextSample_ = 0;     // output sample index of the fifo's end
    bool positioned_ = false;
    int64_t readSample_ = 0;     // output sample index of the next sample handed out
    int64_t pendingSilence_ = 0; // silence still to hand out before the fifo's samples
    std::vector<uint8_t> conv_;
    fnd::ErrorRef error_;
};

} // namespace media::ff
