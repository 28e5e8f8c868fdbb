#pragma once
// Engine-internal: the one stream copier behind remux and the pass-through export. Packets
// are copied as stored (no decoding) from one or more sources into a new file that is
// written as a scratch file beside its destination and published under the destination's
// name only when whole, never replacing anything.
#include "platform/foundation/Job.h"
#include "platform/foundation/ScratchFile.h"
#include "platform/media/FFUtil.h"

#include <functional>
#include <memory>
#include <vector>

namespace media::ff {

class CopyOutput {
public:
    // An output for `dst` in `format` (null: chosen by dst's extension). Null with *error
    // when no container fits or the scratch file cannot be made.
    static std::unique_ptr<CopyOutput> create(const QString& dst, const AVOutputFormat* format, fnd::ErrorRef* error);
    ~CopyOutput();   // an unpublished scratch file is removed

    AVFormatContext* context() const { return oc_.get(); }
    const AVOutputFormat* format() const { return oc_->oformat; }
    const QString& destination() const { return dst_; }

    // A new output stream for the packets of `in` as stored: its codec parameters (the
    // source container's tag dropped, it means nothing in another), time base and display
    // matrix; with `everything`, its disposition, tags and all its side data as well.
    AVStream* addStream(const AVStream* in, bool everything, fnd::ErrorRef* error);
    // Opens the scratch file and writes the header.
    fnd::ErrorRef begin(bool faststart);
    fnd::ErrorRef write(AVPacket* pkt);
    // Writes the trailer and closes the file.
    fnd::ErrorRef end();
    // Renames the finished file to the destination (EEXIST when the name was taken).
    fnd::ErrorRef publish();

private:
    CopyOutput() = default;
    QString dst_;
    std::unique_ptr<fnd::ScratchFile> scratch_;
    OutputPtr oc_;
};

// A source of packets for copyPackets: each packet already carries its output stream's
// index and time base.
class PacketSource {
public:
    virtual ~PacketSource() = default;
    // Fills pkt with the next packet: true; at the end false with *error null; on a
    // failure false with *error set.
    virtual bool next(AVPacket* pkt, fnd::ErrorRef* error) = 0;
};

// The packets of an open file as they come, moved onto output streams of `out`: map[i] is
// the output stream of input stream i (-1: left out, and not read where the container
// allows), and zero[i] (in that stream's time base; missing: 0) becomes time 0. A read
// failure is reported with `what`.
class FileSource : public PacketSource {
public:
    FileSource(AVFormatContext* in, AVFormatContext* out, std::vector<int> map, QString what,
               std::vector<int64_t> zero = {});
    bool next(AVPacket* pkt, fnd::ErrorRef* error) override;

private:
    AVFormatContext* in_;
    AVFormatContext* out_;
    std::vector<int> map_;
    QString what_;
    std::vector<int64_t> zero_;
    bool copiedAny_ = false;
};

// Copies every packet of the sources into the output (begun), in order of decoding time
// across the sources. Stops with ErrorOperationCancelled once the token is cancelled.
// `progress` (may be empty) gets the fraction of `totalSeconds` written, never decreasing,
// below 1. `copied` receives the number of packets written.
fnd::ErrorRef copyPackets(CopyOutput& out, const std::vector<PacketSource*>& sources, double totalSeconds,
                          const fnd::CancelToken& token, const std::function<void(double)>& progress,
                          int64_t* copied = nullptr);

fnd::ErrorRef cancelledError();

} // namespace media::ff
