#pragma once
// Engine-internal: decodes one video stream of a file in presentation order.
#include "FFUtil.h"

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
    // Goes to the key frame at or before t; the next frame is that key frame.
    bool seek(const Time& t);
    // Presentation time of the key frame at or before t (from the index), or invalid.
    Time keyFrameAtOrBefore(const Time& t) const;
    bool atEnd() const { return eof_; }
    fnd::ErrorRef error() const { return error_; }

private:
    QString path_;
    InputPtr fc_;
    CodecPtr codec_;
    PacketPtr pkt_;
    FramePtr frame_;
    int stream_ = -1;
    bool draining_ = false;
    bool eof_ = false;
    fnd::ErrorRef error_;
};

} // namespace media::ff
