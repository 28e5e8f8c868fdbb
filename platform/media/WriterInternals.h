#pragma once
// Engine-internal state of AssetWriter and AssetWriterInput.
#include "platform/media/AssetWriter.h"
#include "platform/media/FFUtil.h"
#include "platform/media/Scaler.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace media {

struct AssetWriter::Impl {
    ff::OutputPtr oc;
    bool headerWritten = false;
    bool created = false;
    std::mutex mux;
    Time sessionStart = Time::zero();
    bool sessionStarted = false;
    Time sessionEnd;
    // The output written through our own descriptor, with room kept for its end.
    struct RoomedFile;
    std::shared_ptr<RoomedFile> roomed;
    std::atomic_bool diskFilled{false};

    // Closes the file; removes it when `remove` (a failed or cancelled write).
    void close(const QString& path, bool remove);
    // Flushes and lets go of our own output context and descriptor, if any.
    void closeRoomed();
};

struct AssetWriterInput::Impl {
    ff::CodecPtr enc;
    AVStream* stream = nullptr;
    ff::FramePtr conv = ff::makeFrame();    // reused conversion target
    ff::FramePtr send = ff::makeFrame();    // reused reference for sending
    ff::PacketPtr pkt = ff::makePacket();
    ff::Scaler scaler;
    int64_t lastPts = INT64_MIN;
    bool finished = false;
    int64_t packetsWritten = 0;
    // Audio.
    ff::SwrPtr swr;
    int swrInRate = 0, swrInChannels = 0;
    AVSampleFormat swrInFormat = AV_SAMPLE_FMT_NONE;
    ff::FifoPtr fifo;
    std::vector<uint8_t> convBuf;
    bool audioStarted = false;
    int64_t audioNextPts = 0;
    std::mutex lock;

    bool openEncoder(AssetWriterInput& in, AVFormatContext* oc, fnd::ErrorRef* error);
    bool sendAndDrain(AssetWriterInput& in, AVFrame* frame);
    bool encodeImage(AssetWriterInput& in, const QImage& image, int64_t pts);
    bool pushAudio(AssetWriterInput& in, bool flush);
};

} // namespace media
