/*
 * Implements AssetReader with one ReaderOutputImpl per added output. startReading opens each
 * output's own decoder on the asset's path and seeks it to the requested range, shifted onto the
 * file's timeline by the asset's startTime. After that, buffers are decoded only when
 * copyNextSampleBuffer asks. When an output runs dry it calls outputEnded: a decoder error turns
 * the reader Failed, and the reader turns Completed once every output has ended. Outputs can be
 * added only while the status is still Unknown.
 */
#include "platform/media/AssetReader.h"
#include "platform/media/AudioDecoder.h"
#include "platform/media/FFUtil.h"
#include "platform/media/Scaler.h"
#include "platform/media/VideoDecoder.h"

namespace media {

// Holds one output's decoders, settings and end state; the reader owns it and it points back at
// the reader.
struct ReaderOutputImpl : AssetReaderTrackOutput {
    AssetReader* reader = nullptr;
    AssetTrack track_;
    ReaderOutputSettings settings_;
    ff::VideoDecoder video;
    ff::AudioDecoder audio;
    ff::Scaler scaler;
    bool ended = false;
    // Counted in output-rate samples. A range ending at value 6000 with timescale 600 (10 s), read
    // at 48000 Hz, gives av_rescale(6000, 48000, 600) = 480000.
    int64_t endSample = -1;   // audio: output sample index where the range ends

    AssetTrack track() const override { return track_; }
    ReaderOutputSettings outputSettings() const override { return settings_; }

    // Kept already shifted by the asset's startTime, so it compares directly with decoder
    // timestamps.
    TimeRange range_;   // the reader's range on the file's timeline

    bool start(const TimeRange& assetRange, int threads, fnd::ErrorRef* error)
    {
        const QString path = track_.asset()->path();
        const Time origin = track_.asset()->startTime();
        // An asset range starting at 2 s, with a startTime of 1.4 s, becomes 3.4 s in file time. A
        // range without a numeric duration passes through unshifted.
        const TimeRange range = assetRange.isValid() && assetRange.duration().isNumeric()
            ? TimeRange(assetRange.start() + origin, assetRange.duration())
            : assetRange;
        range_ = range;
        if (settings_.kind == ReaderOutputSettings::Kind::Video) {
            if (!video.open(path, track_.streamIndex(), threads, error))
                return false;
            // The start is already shifted, so a range starting at zero still seeks when the
            // asset's startTime is positive.
            if (range.isValid() && range.start() > Time::zero())
                video.seek(range.start());
            return true;
        }
        AVSampleFormat fmt = settings_.floatSamples ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_S16;
        if (!audio.open(path, track_.streamIndex(), threads, settings_.sampleRate, settings_.channels, fmt, error))
            return false;
        if (range.isValid() && range.start() > Time::zero())
            audio.seek(range.start(), false);
        // endSample stays -1 without a numeric duration, which lets audio run to the end of the
        // stream.
        if (range.isValid() && range.duration().isNumeric())
            endSample = av_rescale(range.end().value(), audio.outRate(), range.end().timescale());
        return true;
    }

    std::optional<SampleBuffer> copyNextSampleBuffer() override
    {
        // Once ended, or once the reader is cancelled, failed or completed, nothing more is
        // decoded.
        if (ended || reader->status() != AssetReader::Status::Reading)
            return std::nullopt;
        std::optional<SampleBuffer> out = settings_.kind == ReaderOutputSettings::Kind::Video ? nextVideo() : nextAudio();
        // The first empty result ends this output for good. The decoder's error decides whether
        // the reader fails or may complete.
        if (!out) {
            ended = true;
            fnd::ErrorRef e = settings_.kind == ReaderOutputSettings::Kind::Video ? video.error() : audio.error();
            reader->outputEnded(bool(e), e);
        }
        return out;
    }

    std::optional<SampleBuffer> nextVideo()
    {
        const TimeRange& range = range_;
        bool limited = range.isValid() && range.duration().isNumeric();
        while (AVFrame* f = video.next()) {
            Time t = video.frameTime(f);
            Time d = video.frameDuration(f);
            // Frames without a numeric time are handed out whatever the range. Frames a seek lands
            // before the start are dropped, and the first frame at or after the end stops the
            // output.
            if (limited && t.isNumeric()) {
                if (t + d <= range.start())
                    continue;   // shown entirely before the range
                if (t >= range.end())
                    return std::nullopt;
            }
            SampleBuffer b;
            b.presentationTime = t;
            b.duration = d;
            // A size that is invalid or empty in either dimension falls back to the frame's own
            // size.
            QSize size = settings_.size.isValid() && !settings_.size.isEmpty() ? settings_.size : QSize(f->width, f->height);
            if (!scaler.toImage(f, &b.image, size.width(), size.height()))
                return std::nullopt;
            return b;
        }
        return std::nullopt;
    }

    std::optional<SampleBuffer> nextAudio()
    {
        constexpr int kChunk = 4096;
        int frames = kChunk;
        Time at = audio.position();
        if (endSample >= 0) {
            int64_t left = endSample - at.value();
            if (left <= 0)
                return std::nullopt;
            // The final chunk is clamped: with endSample 480000 and the position at 478000, only
            // 2000 frames are read.
            frames = int(std::min<int64_t>(frames, left));
        }
        SampleBuffer b;
        b.pcm.resize(frames * audio.bytesPerFrame());
        int n = audio.read(reinterpret_cast<uint8_t*>(b.pcm.data()), frames);
        if (n <= 0)
            return std::nullopt;
        // position() before the read is only known once the first frame was decoded.
        Time end = audio.position();
        b.pcm.resize(n * audio.bytesPerFrame());
        b.frameCount = n;
        b.channels = audio.outChannels();
        b.sampleRate = audio.outRate();
        b.isFloat = settings_.floatSamples;
        // The start is derived back from the position after the read. A position of 480000 after
        // 2000 frames places the buffer at sample 478000.
        b.presentationTime = Time(end.value() - n, audio.outRate());
        b.duration = Time(n, audio.outRate());
        return b;
    }
};

struct AssetReader::Impl {
    std::vector<std::unique_ptr<ReaderOutputImpl>> outputs;
};

AssetReader::AssetReader(AssetRef asset) : d_(std::make_unique<Impl>()), asset_(std::move(asset)) {}
AssetReader::~AssetReader() = default;

std::unique_ptr<AssetReader> AssetReader::create(AssetRef asset, fnd::ErrorRef* error)
{
    // Prefers the asset's own load error, and makes a generic one when the asset is null or has
    // none.
    if (!asset || !asset->isReadable()) {
        if (error)
            *error = asset && asset->error() ? asset->error()
                                              : ff::makeError(ErrorFailedToLoadMedia, QStringLiteral("The asset cannot be read"));
        return nullptr;
    }
    return std::unique_ptr<AssetReader>(new AssetReader(std::move(asset)));
}

AssetReaderTrackOutput* AssetReader::addOutput(const AssetTrack& track, const ReaderOutputSettings& settings)
{
    // The track must belong to this very asset object (compared by pointer), and outputs cannot be
    // added once reading started or failed.
    if (status_ != Status::Unknown || track.isNull() || track.asset().get() != asset_.get())
        return nullptr;
    bool video = settings.kind == ReaderOutputSettings::Kind::Video;
    // Video settings take only video tracks, and audio settings only audio tracks.
    if ((video && track.mediaType() != MediaType::Video) || (!video && track.mediaType() != MediaType::Audio))
        return nullptr;
    auto o = std::make_unique<ReaderOutputImpl>();
    o->reader = this;
    o->track_ = track;
    o->settings_ = settings;
    d_->outputs.push_back(std::move(o));
    return d_->outputs.back().get();
}

std::vector<AssetReaderTrackOutput*> AssetReader::outputs() const
{
    std::vector<AssetReaderTrackOutput*> v;
    for (auto& o : d_->outputs)
        v.push_back(o.get());
    return v;
}

bool AssetReader::startReading()
{
    if (status_ != Status::Unknown)
        return false;
    if (d_->outputs.empty()) {
        // A reader without outputs goes straight to Failed.
        outputEnded(true, ff::makeError(ErrorUnknown, QStringLiteral("The reader has no outputs")));
        return false;
    }
    for (auto& o : d_->outputs) {
        fnd::ErrorRef e;
        // The first output that cannot open fails the whole reader, and the later outputs are not
        // started.
        if (!o->start(range_, threads_, &e)) {
            outputEnded(true, e);
            return false;
        }
    }
    // Set only after every output opened; until then copyNextSampleBuffer returns nothing.
    status_ = Status::Reading;
    return true;
}

void AssetReader::cancelReading()
{
    Status s = status_.load();
    // Completed and Failed readers keep their status.
    if (s == Status::Unknown || s == Status::Reading)
        status_ = Status::Cancelled;
}

fnd::ErrorRef AssetReader::error() const
{
    std::lock_guard l(errorMutex_);
    return error_;
}

void AssetReader::outputEnded(bool failed, const fnd::ErrorRef& error)
{
    // A failure records its error and sets Failed from any status.
    if (failed) {
        {
            std::lock_guard l(errorMutex_);
            error_ = error;
        }
        status_ = Status::Failed;
        return;
    }
    for (auto& o : d_->outputs)
        if (!o->ended)
            return;
    // Completed is reached only from Reading, so a cancelled or failed reader keeps its status
    // after its last output ends.
    Status expected = Status::Reading;
    status_.compare_exchange_strong(expected, Status::Completed);
}

} // namespace media
