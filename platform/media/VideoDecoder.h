#pragma once
// Engine-internal: decodes one video stream of a file in presentation order.
#include "platform/media/FFUtil.h"
#include "platform/media/Scaler.h"

#include <array>
#include <deque>
#include <utility>

namespace media::ff {

class VideoDecoder {
public:
    bool open(const QString& path, int streamIndex, int threads, fnd::ErrorRef* error);
    bool isOpen() const { return bool(codec_); }
    const QString& path() const { return path_; }
    int streamIndex() const { return stream_; }
    AVStream* stream() const { return fc_ ? fc_->streams[stream_] : nullptr; }

    // The next decoded frame (owned by the decoder until the next call), null at the end
    // or on an error (error() set). Its presentation time is frameTime().
    AVFrame* next();
    Time frameTime(const AVFrame* f) const;
    Time frameDuration(const AVFrame* f) const;
    // Goes to the key frame at or before t; the next frame is that key frame. Containers
    // whose seek lands on any packet (MPEG-TS, MPEG-PS) are stepped back until the packets
    // read reach a key frame at or before t, or the start.
    bool seek(const Time& t);
    // Presentation time of the key frame the last seek went to (invalid when unknown).
    Time soughtKeyFrame() const { return soughtKey_; }
    // Presentation time of the key frame at or before t (from the index), or invalid:
    // also when the container's index does not tell key frames from others. An index of
    // decoding times (MP4's) is read as far ahead of the pictures as the packets read so
    // far show: a key frame decoded before t but shown after it is not taken, and the time
    // given may lie up to that far after the key frame's own.
    Time keyFrameAtOrBefore(const Time& t) const;
    bool atEnd() const { return eof_; }
    // Pictures that can never be on screen at t or later are not decoded: an H.264 or HEVC
    // picture no other picture refers to, read after a picture shown later but still at
    // or before t. Which picture shows at any time from t on is unchanged. Invalid t (the
    // default) decodes every picture. Applies to the packets read from now on.
    void setSkipsHiddenBefore(const Time& t) { hiddenBefore_ = t; }
    fnd::ErrorRef error() const { return error_; }

private:
    AVFrame* timed();
    int feed();
    AVFrame* reachEnd();
    void chooseSkip(const AVPacket* p);
    void checkTimes();
    bool restart();
    // The first packet of a chained file's next link waits in held_ (with that link's
    // codec parameters) while the decoder gives what it still holds; then startLink gives
    // the link a decoder of its own.
    void holdLink();
    bool startLink();
    // The first link's picture size: a later link's pictures of another size are fitted
    // into it (kept in fitted_), so every picture of the stream has one size.
    AVFrame* sameSize(AVFrame* f);
    int seekTo(int64_t ts, bool toStart);
    void resetAfterSeek();
    QString path_;
    int threads_ = 0;
    InputPtr fc_;
    CodecPtr codec_;
    PacketPtr pkt_;
    FramePtr frame_;
    FramePtr fitted_;
    FramePtr scaled_;
    Scaler scaler_;
    PacketPtr held_;
    struct ParametersDeleter {
        void operator()(AVCodecParameters* p) const { avcodec_parameters_free(&p); }
    };
    std::unique_ptr<AVCodecParameters, ParametersDeleter> heldParameters_;
    bool laterLink_ = false;   // the decoder is one of a link after the first
    int stream_ = -1;
    Time hiddenBefore_ = Time::invalid();
    // Presentation times of the last packets read since the last seek (a ring deeper than
    // any reordering a stream may use).
    std::array<int64_t, 32> recent_{};
    size_t recentCount_ = 0;
    bool timesGuessed_ = false;
    // Packets read ahead and not sent yet: the key packet a seek found, or the first
    // packets, read to see whether the stream is timed.
    std::deque<PacketPtr> queued_;
    // A stream whose packets carry no usable times: its pictures are timed by the step in
    // the order they decode, counted from its start (decoding always starts there).
    bool timeless_ = false;
    Time step_;
    int64_t pictures_ = 0;   // handed out since decoding started at the start
    bool fresh_ = true;      // nothing sent to the decoder since the input was opened
    bool indexTellsKeys_ = true;
    Time soughtKey_ = Time::invalid();
    int64_t keyLead_ = 0;   // the most a packet read so far shows after it decodes
    void noteKey(const AVPacket* p);
    int64_t lastPts_ = AV_NOPTS_VALUE;   // of the last frame handed out
    bool draining_ = false;
    bool eof_ = false;
    bool fedAny_ = false, decodedAny_ = false;   // since the decoder was opened
    fnd::ErrorRef error_;
};

// The last decoded frame at or before a target time and the first one after it, kept
// while the target moves forward so that each frame is decoded once.
struct FrameWindow {
    FramePtr held = makeFrame();
    FramePtr ahead = makeFrame();
    Time heldTime, aheadTime;
    bool hasHeld = false, hasAhead = false;
    // Counts each change of `held` or `ahead`: where it has not moved, each holds the
    // picture it held before.
    uint64_t changes = 0;

    // Decodes forward until `held` is the last frame at or before t and `ahead` the first
    // one after it. timeOf(frame) gives a decoded frame's time. False when the decoder
    // gave no more frames first.
    template <class TimeOf>
    bool advanceTo(VideoDecoder& dec, const Time& t, TimeOf timeOf)
    {
        for (;;) {
            if (hasAhead) {
                if (aheadTime <= t) {
                    std::swap(held, ahead);
                    heldTime = aheadTime;
                    hasHeld = true;
                    hasAhead = false;
                    ++changes;
                    continue;
                }
                return true;
            }
            AVFrame* f = dec.next();
            if (!f)
                return false;
            const Time ft = timeOf(f);
            const bool atOrBefore = ft <= t;
            FramePtr& dst = atOrBefore ? held : ahead;
            av_frame_unref(dst.get());
            av_frame_ref(dst.get(), f);
            ++changes;
            (atOrBefore ? heldTime : aheadTime) = ft;
            (atOrBefore ? hasHeld : hasAhead) = true;
            if (!atOrBefore)
                return true;
        }
    }
};

} // namespace media::ff
