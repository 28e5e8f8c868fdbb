#pragma once
// Engine-internal helpers over the FFmpeg C API: owning pointers, error texts and
// conversions between our times and FFmpeg's rationals.
#include "platform/foundation/Error.h"
#include "platform/foundation/Job.h"
#include "platform/media/MediaTypes.h"
#include "platform/media/Time.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <QString>
#include <functional>
#include <memory>

namespace media::ff {

// Closes an input of openInput and what it keeps beside it.
void closeInput(AVFormatContext* c);
struct FormatInputDeleter {
    void operator()(AVFormatContext* c) const { closeInput(c); }
};
struct FormatOutputDeleter {
    void operator()(AVFormatContext* c) const
    {
        if (c->pb && !(c->oformat->flags & AVFMT_NOFILE))
            avio_closep(&c->pb);
        avformat_free_context(c);
    }
};
struct CodecDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct SwsDeleter {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};
struct SwrDeleter {
    void operator()(SwrContext* s) const { swr_free(&s); }
};
struct FifoDeleter {
    void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};

using InputPtr = std::unique_ptr<AVFormatContext, FormatInputDeleter>;
using OutputPtr = std::unique_ptr<AVFormatContext, FormatOutputDeleter>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using SwsPtr = std::unique_ptr<SwsContext, SwsDeleter>;
using SwrPtr = std::unique_ptr<SwrContext, SwrDeleter>;
using FifoPtr = std::unique_ptr<AVAudioFifo, FifoDeleter>;

inline FramePtr makeFrame() { return FramePtr(av_frame_alloc()); }
inline PacketPtr makePacket() { return PacketPtr(av_packet_alloc()); }

QString errorText(int averror);
fnd::ErrorRef makeError(int code, const QString& what, int averror = 0);

// Opens an input (path or URL) for reading; null with *error. A local path must name a
// regular file (a link to one is fine): a pipe or a device named like a media file is
// refused at once instead of blocking. Opened inside a job's work, every wait on the file
// or the network ends once that job is cancelled.
// `headerSuffices`: for a reader that only decodes or looks up the index, the streams are
// not analysed by decoding their first packets when the container's header already gives
// each one's codec and size (MPEG-4 and QuickTime files).
InputPtr openInput(const QString& pathOrUrl, fnd::ErrorRef* error, bool headerSuffices = false);
// Whether the job whose work opened the input was cancelled: reading it stops short since.
bool isCancelled(const AVFormatContext* fc);
// av_read_frame, with the timestamps of FLV files past their wrap put back in line: the
// format's muxers store 31 bits of milliseconds, while the demuxer unwraps at 32 bits and
// moves everything after the wrap 2^31 ms too far. A chained Ogg file is read link by
// link, each on its own: its packets come in the time base of the file's stream they
// continue, each link's sound following the link before; their codec parameters are the
// link's (linkBegun). A link cut off ends where it breaks; the next one follows.
// A local file that goes on, past what its demuxer could use, with more than the reader
// lets a demuxer read without finding anything (LocalFile::kMostUnproductive) gives
// kReadStoppedShort instead of its end: the rest of the file was not read. A run of zeros
// where a demuxer that finds its frames by their marks stands is passed over first, so
// what follows it is read (a song, room a download kept for bytes that never came, more).
int readPacket(AVFormatContext* fc, AVPacket* pkt);
constexpr int kReadStoppedShort = FFERRTAG('R', 'B', 'S', 'S');
// Once a seek by the stream `stream` found nothing (a Matroska track that holds no packet,
// whose seek reads the file for one in vain): the seek to `ts` (in that stream's time base)
// by another stream's index (a picture's first), as players seek, with the reader's guard
// against unreadable bytes started again; the reading goes on from that stream's key frame.
// Below zero where no other stream has an index, or its seek fails too.
int seekByAnotherStream(AVFormatContext* fc, int stream, int64_t ts, int flags);
// Whether readPacket gave kReadStoppedShort: what was read is not all the file holds.
bool readStoppedShort(const AVFormatContext* fc);
// An Ogg file of several streams one after another (links), each with its own codec
// parameters and timed from its own start: its length is only known by reading it, and no
// seek by time lands in it.
bool isChained(const AVFormatContext* fc);
// Writes a chained file's bytes to `out` as they are, but for the long runs of zeros between
// its pages (which end what a player reads): every page, damaged and cut ones included.
fnd::ErrorRef copyChain(const AVFormatContext* fc, int out, const fnd::CancelToken& token, const QString& what);
// After readPacket on a chained file: when that packet was the first of its stream in a
// link after the first, the link's stream (its codec parameters, which a decoder of that
// link needs); else null. Valid until the next readPacket.
const AVStream* linkBegun(const AVFormatContext* fc);
// A chained file's reading goes back to its first link.
void restartLinks(AVFormatContext* fc);
// A demuxer of the local Matroska file of `fc` that reads its header and then its clusters
// from the first that begins at or after byte `from` up to byte `to` (the file's end when
// negative), as if the others were not there: each cluster states its own time, so the
// packets come with the times they have in the file. *begun (when given) is where its first
// cluster begins. Null where no cluster begins before `to` (or the file is none). It reads
// the file through the descriptor of `fc`, which must outlive it.
InputPtr openFromCluster(const AVFormatContext* fc, int64_t from, int64_t to = -1, int64_t* begun = nullptr);
// Where a stream's sound starts, from its first packet (in the stream's time base): after
// the samples its decoder drops; a Vorbis stream's first packet decodes to nothing.
int64_t soundStart(const AVStream* st, const AVPacket* first);
// Whether a muxer writes Ogg ("ogg", "opus", "oga", "spx").
bool isOggMuxer(const AVOutputFormat* of);
// The largest picture decoded (8192 x 8192 pixels): a header declaring more is refused
// at once rather than letting a decoder allocate gigabytes.
constexpr int64_t kMaxPicturePixels = int64_t(8192) * 8192;
// Opens a decoder for a stream (threads 0 = automatic).
CodecPtr openDecoder(AVStream* st, int threads, fnd::ErrorRef* error);
// Opens a decoder for packets of these parameters that come in `packetTimeBase`.
CodecPtr openDecoder(const AVCodecParameters* par, AVRational packetTimeBase, int threads, fnd::ErrorRef* error);
// Opens a file for decoding one stream of the given type: every other stream is discarded.
// On failure both outputs are left empty and *error is set.
// Sends the decoder the next packet of `stream` from the input; at the input's end, the
// drain signal instead (and *draining becomes true). Returns the error of a packet the
// decoder refused for good, or kReadStoppedShort, else 0. `beforeSend` sees each packet
// just before it is sent.
// With `held`, the first packet of a chained file's next link (linkBegun) is not sent: it
// is moved into *held and the decoder drained, for a decoder of that link to take it.
int feedOnePacket(AVFormatContext* fc, AVCodecContext* codec, AVPacket* pkt, int stream, bool* draining,
                  const std::function<void(const AVPacket*)>& beforeSend = {}, PacketPtr* held = nullptr);
bool openStreamDecoder(const QString& path, int streamIndex, AVMediaType type, int threads, InputPtr& fc,
                       CodecPtr& codec, fnd::ErrorRef* error);

// Pictures whose packets carry no time to order or place them by: the first ones all
// stamped alike (a muxer that wrote every block at zero), or each a unit after the last
// (a muxer that must make every time later), or not stamped at all (a raw stream). Such
// a stream is timed as ffmpeg times it, by its frame rate in the order it decodes.
class TimelessCheck {
public:
    static constexpr int kPackets = 16;
    void add(const AVPacket* p);
    bool decided() const { return seen_ >= kPackets; }
    bool timeless(const AVStream* st) const;
    // The time one picture lasts: the frame rate's, else the first packet's length.
    Time step(const AVStream* st) const;

private:
    int seen_ = 0;
    int64_t low_ = AV_NOPTS_VALUE, high_ = AV_NOPTS_VALUE;
    int64_t duration_ = 0;
};

inline Time toTime(int64_t ts, AVRational tb)
{
    if (ts == AV_NOPTS_VALUE)
        return Time::invalid();
    // Keep exactness when the time base is 1/N.
    if (tb.num == 1 && tb.den > 0)
        return Time(ts, tb.den);
    return Time(ts, tb.den).multiplyByRatio(tb.num, 1);
}
// t in units of tb, rounded to the nearest.
inline int64_t fromTime(const Time& t, AVRational tb)
{
    if (!t.isNumeric())
        return AV_NOPTS_VALUE;
    return av_rescale_q_rnd(t.value(), AVRational{1, t.timescale()}, tb, AV_ROUND_NEAR_INF);
}
// t in units of tb, rounded down.
inline int64_t fromTimeFloor(const Time& t, AVRational tb)
{
    return av_rescale_q_rnd(t.value(), AVRational{1, t.timescale()}, tb, AV_ROUND_DOWN);
}

// Muxer name for an output path's extension ("mp4", "mov", "ipod"), empty when unknown.
QString muxerForPath(const QString& path);
// Quiet FFmpeg's console unless REELBOX_MEDIA_DEBUG is set (once).
void initLogging();

} // namespace media::ff
