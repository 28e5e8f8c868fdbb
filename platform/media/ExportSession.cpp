#include "platform/media/ExportSession.h"
#include "platform/media/AssetWriter.h"
#include "platform/media/FFUtil.h"
#include "platform/foundation/FileOps.h"
#include "platform/media/Renderer.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <unistd.h>

namespace media {

std::shared_ptr<ExportSession> ExportSession::create(const AssetRef& asset, const QString& preset)
{
    if (!allExportPresets().contains(preset))
        return nullptr;
    std::shared_ptr<ExportSession> s(new ExportSession);
    s->asset_ = asset;
    s->preset_ = preset;
    return s;
}

std::shared_ptr<ExportSession> ExportSession::create(const CompositionRef& composition, const QString& preset)
{
    if (!allExportPresets().contains(preset) || !composition)
        return nullptr;
    std::shared_ptr<ExportSession> s(new ExportSession);
    s->composition_ = std::make_shared<Composition>(*composition);   // a snapshot
    s->preset_ = preset;
    return s;
}

ExportSession::~ExportSession()
{
    cancel_ = true;
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach();   // the completion dropped the last reference
        else
            thread_.join();
    }
}

QStringList ExportSession::allExportPresets()
{
    return {PresetHighestQuality, Preset640x480, PresetPassthrough, PresetAppleM4A};
}

QStringList ExportSession::supportedFileTypes() const
{
    if (preset_ == PresetAppleM4A)
        return {FileTypeAppleM4A};
    return {FileTypeMPEG4, FileTypeQuickTimeMovie, FileTypeAppleM4V, FileTypeAppleM4A};
}

fnd::ErrorRef ExportSession::error() const
{
    std::lock_guard l(mutex_);
    return error_;
}

void ExportSession::cancelExport() { cancel_ = true; }

void ExportSession::exportAsynchronously(std::function<void()> completion)
{
    if (started_.exchange(true))
        return;
    completion_ = std::move(completion);
    status_ = Status::Waiting;
    thread_ = std::thread([self = shared_from_this()] { self->run(); });
}

void ExportSession::waitUntilFinished()
{
    std::unique_lock l(doneMutex_);
    doneCv_.wait(l, [this] { return done_ || !started_; });
}

void ExportSession::finish(Status s, fnd::ErrorRef e)
{
    {
        std::lock_guard l(mutex_);
        error_ = std::move(e);
    }
    if (s == Status::Completed)
        progress_ = 1.0f;
    status_ = s;
    if (completion_)
        completion_();
    {
        std::lock_guard l(doneMutex_);
        done_ = true;
    }
    doneCv_.notify_all();
}

void ExportSession::run()
{
    auto failNow = [&](int code, const QString& text) { finish(Status::Failed, ff::makeError(code, text)); };
    if (output_.isEmpty())
        return failNow(ErrorInvalidOutputURL, QStringLiteral("No output file"));
    QFileInfo out(output_);
    if (fnd::files::exists(output_))
        return failNow(ErrorFileAlreadyExists, QStringLiteral("The file already exists: %1").arg(output_));
    if (!QFileInfo(out.absolutePath()).isDir())
        return failNow(ErrorInvalidOutputURL, QStringLiteral("The folder does not exist: %1").arg(out.absolutePath()));
    if (ff::muxerForPath(output_).isEmpty())
        return failNow(ErrorInvalidOutputURL, QStringLiteral("Unknown container for %1").arg(output_));
    if (asset_ && !asset_->isReadable()) {
        fnd::ErrorRef e = asset_->error() ? asset_->error() : ff::makeError(ErrorFailedToLoadMedia, QStringLiteral("The asset cannot be read"));
        return finish(Status::Failed, e);
    }
    status_ = Status::Exporting;
    // Written beside the output under a hidden name; renamed only when complete.
    QString tmp = QDir(out.absolutePath())
                      .filePath(QStringLiteral(".%1.%2.part.%3")
                                    .arg(out.completeBaseName())
                                    .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'))
                                    .arg(out.suffix()));
    fnd::ErrorRef err;
    bool ok = preset_ == PresetPassthrough ? runPassthrough(tmp, &err) : runEncode(tmp, &err);
    if (cancel_) {
        fnd::files::removeItem(tmp);
        return finish(Status::Cancelled, ff::makeError(ErrorOperationCancelled, QStringLiteral("The export was cancelled")));
    }
    if (!ok) {
        fnd::files::removeItem(tmp);
        return finish(Status::Failed, err ? err : ff::makeError(ErrorExportFailed, QStringLiteral("The export failed")));
    }
    if (auto e = fnd::files::renameNoReplace(tmp, output_)) {
        fnd::files::removeItem(tmp);
        return finish(Status::Failed, ff::makeError(e->code == EEXIST ? ErrorFileAlreadyExists : ErrorExportFailed, e->description));
    }
    finish(Status::Completed, nullptr);
}

namespace {

// Frames handed from the rendering thread to the encoding thread.
class FrameQueue {
public:
    explicit FrameQueue(size_t cap) : cap_(cap) {}
    bool push(ff::FramePtr f, int64_t index, const std::atomic_bool& cancel)
    {
        std::unique_lock l(m_);
        while (q_.size() >= cap_ && !stop_ && !cancel)
            cv_.wait_for(l, std::chrono::milliseconds(50));
        if (stop_ || cancel)
            return false;
        q_.push_back({std::move(f), index});
        cv_.notify_all();
        return true;
    }
    void close()
    {
        std::lock_guard l(m_);
        closed_ = true;
        cv_.notify_all();
    }
    void stop()
    {
        std::lock_guard l(m_);
        stop_ = true;
        cv_.notify_all();
    }
    bool pop(ff::FramePtr* f, int64_t* index, const std::atomic_bool& cancel)
    {
        std::unique_lock l(m_);
        // Timed waits so that a cancel (a flag, not a notification) is seen promptly.
        while (q_.empty() && !closed_ && !cancel)
            cv_.wait_for(l, std::chrono::milliseconds(50));
        if (q_.empty())
            return false;
        *f = std::move(q_.front().first);
        *index = q_.front().second;
        q_.pop_front();
        cv_.notify_all();
        return true;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::pair<ff::FramePtr, int64_t>> q_;
    size_t cap_;
    bool closed_ = false;
    bool stop_ = false;
};

int64_t sampleAt(const Time& t) { return av_rescale(t.value(), Renderer::kMixSampleRate, t.timescale()); }

QSize fitInside(QSize s, QSize box)
{
    if (s.width() <= box.width() && s.height() <= box.height())
        return s;
    double k = std::min(double(box.width()) / s.width(), double(box.height()) / s.height());
    return QSize(std::max(2, int(std::lround(s.width() * k)) & ~1), std::max(2, int(std::lround(s.height() * k)) & ~1));
}

} // namespace

bool ExportSession::runEncode(const QString& tmp, fnd::ErrorRef* error)
{
    CompositionRef comp = composition_ ? composition_ : CompositionRef(Composition::fromAsset(asset_));
    bool audioOnly = preset_ == PresetAppleM4A || ff::muxerForPath(output_) == QLatin1String("ipod");
    auto makeRenderer = [&](QSize outSize) {
        auto r = std::make_unique<Renderer>(comp, audioOnly ? nullptr : videoComposition_, audioMix_);
        r->setThreadCount(threads_);
        r->setVideoEnabled(!audioOnly);
        if (range_.isValid() && range_.duration().isNumeric())
            r->setTimeRange(range_);
        r->setOutputSize(outSize);
        return r;
    };
    auto rp = makeRenderer({});
    if (!rp->open(error))
        return false;
    if (preset_ == Preset640x480 && rp->hasVideo()) {
        QSize rs = rp->outputSize();
        QSize fit = fitInside(rs, QSize(640, 480));
        if (fit != rs) {
            rp = makeRenderer(fit);
            if (!rp->open(error))
                return false;
        }
    }
    Renderer& r = *rp;
    if (!r.hasVideo() && !r.hasAudio()) {
        *error = ff::makeError(ErrorNoDataCaptured, audioOnly ? QStringLiteral("Nothing to export: no sound")
                                                             : QStringLiteral("Nothing to export"));
        return false;
    }
    auto writer = AssetWriter::create(tmp, fileType_.isEmpty() ? FileTypeMPEG4 : fileType_, error);
    if (!writer)
        return false;
    writer->setShouldOptimizeForNetworkUse(faststart_);
    std::shared_ptr<AssetWriterInput> vin, ain;
    Time fd = r.frameDuration();
    if (r.hasVideo()) {
        VideoSettings vs;
        vs.width = r.outputSize().width();
        vs.height = r.outputSize().height();
        vs.crf = preset_ == PresetHighestQuality ? 18 : 23;
        vs.preset = QStringLiteral("fast");
        vs.timescale = fd.timescale();
        vs.frameRate = 1.0 / fd.seconds();
        vs.threads = threads_;
        vin = AssetWriterInput::videoInput(vs);
        vin->setTransform(r.outputTransform());
        writer->addInput(vin);
    }
    if (r.hasAudio()) {
        AudioSettings as;
        as.sampleRate = Renderer::kMixSampleRate;
        as.channels = Renderer::kMixChannels;
        as.bitRate = preset_ == PresetHighestQuality ? 192000 : 128000;
        ain = AssetWriterInput::audioInput(as);
        writer->addInput(ain);
    }
    if (!writer->startWriting()) {
        *error = writer->error();
        return false;
    }
    writer->startSessionAtSourceTime(Time::zero());

    const int64_t frames = r.hasVideo() ? r.frameCount() : 0;
    const int64_t samples = r.hasAudio() ? r.audioFrameCount() : 0;
    int64_t samplesDone = 0;
    std::vector<float> pcm(4096 * 2);
    auto pushAudioUntil = [&](int64_t sampleLimit) {
        while (ain && samplesDone < std::min(sampleLimit, samples) && !cancel_) {
            int n = r.readAudio(pcm.data(), int(std::min<int64_t>(4096, samples - samplesDone)));
            if (n < 0) {
                writer->fail(r.error());
                return false;
            }
            if (n == 0)
                break;
            if (!ain->appendPCM(pcm.data(), n, 2, Renderer::kMixSampleRate, true, Time(samplesDone, Renderer::kMixSampleRate)))
                return false;
            samplesDone += n;
            if (!vin)
                progress_ = float(double(samplesDone) / double(std::max<int64_t>(1, samples)));
        }
        return true;
    };

    bool ok = true;
    if (vin) {
        FrameQueue queue(6);
        fnd::ErrorRef renderError;
        std::thread producer([&] {
            Renderer::Frame f;
            while (!cancel_ && r.nextVideoFrame(&f)) {
                ff::FramePtr copy(av_frame_clone(f.frame));
                if (!copy || !queue.push(std::move(copy), f.index, cancel_))
                    break;
            }
            if (r.error())
                renderError = r.error();
            queue.close();
        });
        ff::FramePtr frame;
        int64_t index = 0, done = 0;
        while (!cancel_ && queue.pop(&frame, &index, cancel_)) {
            Time t = fd * index;
            if (!pushAudioUntil(sampleAt(t + Time(1, 2)))) {
                ok = false;
                break;
            }
            if (!vin->appendFrame(frame.get(), ff::fromTime(t, AVRational{1, fd.timescale()}))) {
                ok = false;
                break;
            }
            frame.reset();
            ++done;
            progress_ = float(0.99 * double(done) / double(std::max<int64_t>(1, frames)));
        }
        queue.stop();
        producer.join();
        if (renderError) {
            writer->fail(renderError);
            ok = false;
        }
        if (ok && !cancel_ && done == 0) {
            writer->fail(ff::makeError(ErrorNoDataCaptured, QStringLiteral("No frame was rendered")));
            ok = false;
        }
    }
    if (ok && !cancel_)
        ok = pushAudioUntil(samples);
    if (cancel_ || !ok) {
        fnd::ErrorRef e = writer->error();
        writer->cancelWriting();
        if (error)
            *error = e ? e : r.error();
        return false;
    }
    if (!writer->finishWritingAndWait()) {
        *error = writer->error();
        return false;
    }
    return true;
}

} // namespace media

namespace media {

namespace {

// One output track of a stream copy: the packets of its segments in order, moved onto
// the composition's timeline.
struct CopyTrack {
    CompositionTrack track{MediaType::Other, 0};
    AVStream* out = nullptr;
    size_t seg = 0;
    ff::InputPtr in;
    QString inPath;
    int inStream = -1;
    bool segOpen = false;
    Time srcEnd;
    int64_t shift = 0;            // added to source timestamps (out time base)
    bool shiftKnown = false;
    Time target;
    ff::PacketPtr pending = ff::makePacket();
    bool hasPending = false;
    bool done = false;
    int64_t lastDts = INT64_MIN;

    bool openSegment(fnd::ErrorRef* error)
    {
        const auto& segs = track.segments();
        while (seg < segs.size() && segs[seg].empty)
            ++seg;
        if (seg >= segs.size()) {
            done = true;
            return true;
        }
        const auto& s = segs[seg];
        QString path = s.source.asset()->path();
        if (!in || path != inPath) {
            in = ff::openInput(path, error);
            if (!in)
                return false;
            inPath = path;
        }
        inStream = s.source.streamIndex();
        for (unsigned i = 0; i < in->nb_streams; ++i)
            in->streams[i]->discard = int(i) == inStream ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
        AVStream* st = in->streams[inStream];
        av_seek_frame(in.get(), inStream, ff::fromTimeFloor(s.sourceRange.start(), st->time_base), AVSEEK_FLAG_BACKWARD);
        srcEnd = s.sourceRange.end();
        target = s.targetRange.start();
        shiftKnown = false;
        segOpen = true;
        return true;
    }

    // Fills `pending` with the next packet; false at the end or on an error.
    bool fill(fnd::ErrorRef* error)
    {
        while (!done) {
            if (!segOpen && !openSegment(error))
                return false;
            if (done)
                break;
            AVStream* st = in->streams[inStream];
            int r = av_read_frame(in.get(), pending.get());
            if (r < 0) {
                segOpen = false;
                ++seg;
                continue;
            }
            if (pending->stream_index != inStream) {
                av_packet_unref(pending.get());
                continue;
            }
            int64_t pts = pending->pts != AV_NOPTS_VALUE ? pending->pts : pending->dts;
            const auto& s = track.segments()[seg];
            if (pts != AV_NOPTS_VALUE && ff::toTime(pts, st->time_base) >= srcEnd) {
                av_packet_unref(pending.get());
                segOpen = false;
                ++seg;
                continue;
            }
            if (!shiftKnown) {
                // Audio starts at the first packet inside the range; video at the key frame
                // the seek found, which is placed at the segment's start.
                if (track.mediaType() == MediaType::Audio && pts != AV_NOPTS_VALUE
                    && ff::toTime(pts + pending->duration, st->time_base) <= s.sourceRange.start()) {
                    av_packet_unref(pending.get());
                    continue;
                }
                int64_t startOut = ff::fromTime(target, out->time_base);
                shift = startOut - av_rescale_q(pts == AV_NOPTS_VALUE ? 0 : pts, st->time_base, out->time_base);
                shiftKnown = true;
            }
            av_packet_rescale_ts(pending.get(), st->time_base, out->time_base);
            if (pending->pts != AV_NOPTS_VALUE)
                pending->pts += shift;
            if (pending->dts != AV_NOPTS_VALUE)
                pending->dts += shift;
            if (pending->dts != AV_NOPTS_VALUE && pending->dts <= lastDts) {
                pending->dts = lastDts + 1;
                if (pending->pts != AV_NOPTS_VALUE && pending->pts < pending->dts)
                    pending->pts = pending->dts;
            }
            if (pending->dts != AV_NOPTS_VALUE)
                lastDts = pending->dts;
            pending->stream_index = out->index;
            pending->pos = -1;
            hasPending = true;
            return true;
        }
        hasPending = false;
        return true;
    }
};

bool sameStream(const AVCodecParameters* a, const AVCodecParameters* b)
{
    return a->codec_id == b->codec_id && a->width == b->width && a->height == b->height && a->sample_rate == b->sample_rate
        && a->ch_layout.nb_channels == b->ch_layout.nb_channels && a->extradata_size == b->extradata_size
        && (a->extradata_size == 0 || memcmp(a->extradata, b->extradata, size_t(a->extradata_size)) == 0);
}

} // namespace

bool ExportSession::runPassthrough(const QString& tmp, fnd::ErrorRef* error)
{
    CompositionRef comp = composition_ ? composition_ : CompositionRef(Composition::fromAsset(asset_));
    Composition c = *comp;
    if (range_.isValid() && range_.duration().isNumeric()) {
        // Keep only the range, moved to 0.
        Time end = c.duration();
        if (range_.end() < end)
            c.removeTimeRange(TimeRange::fromTimeToTime(range_.end(), end));
        if (range_.start() > Time::zero())
            c.removeTimeRange(TimeRange(Time::zero(), range_.start()));
    }
    bool audioOnly = ff::muxerForPath(output_) == QLatin1String("ipod");
    std::vector<std::unique_ptr<CopyTrack>> tracks;
    for (auto* t : c.tracks()) {
        if (t->isEmpty() || t->mediaType() == MediaType::Other || (audioOnly && t->mediaType() != MediaType::Audio))
            continue;
        auto ct = std::make_unique<CopyTrack>();
        ct->track = *t;
        tracks.push_back(std::move(ct));
    }
    if (tracks.empty()) {
        *error = ff::makeError(ErrorNoDataCaptured, QStringLiteral("Nothing to export"));
        return false;
    }
    // Every segment of a track must carry the same stream as its first one.
    AVFormatContext* oc = nullptr;
    int r = avformat_alloc_output_context2(&oc, nullptr, ff::muxerForPath(tmp).toLatin1().constData(), nullptr);
    if (r < 0 || !oc) {
        *error = ff::makeError(ErrorExportFailed, QStringLiteral("Cannot create the output"), r);
        return false;
    }
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> ocGuard(oc, [](AVFormatContext* o) {
        if (o->pb)
            avio_closep(&o->pb);
        avformat_free_context(o);
    });
    for (auto& ct : tracks) {
        const AVCodecParameters* first = nullptr;
        for (auto& s : ct->track.segments()) {
            if (s.empty)
                continue;
            auto in = ff::openInput(s.source.asset()->path(), error);
            if (!in)
                return false;
            AVStream* st = in->streams[s.source.streamIndex()];
            if (!first) {
                AVStream* os = avformat_new_stream(oc, nullptr);
                avcodec_parameters_copy(os->codecpar, st->codecpar);
                os->codecpar->codec_tag = 0;
                os->time_base = st->time_base;
                if (ct->track.mediaType() == MediaType::Video) {
                    size_t size = 0;
                    if (const uint8_t* sd = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size); sd && size >= 36)
                        if (uint8_t* dst = av_stream_new_side_data(os, AV_PKT_DATA_DISPLAYMATRIX, size))
                            memcpy(dst, sd, size);
                }
                ct->out = os;
                first = os->codecpar;
            } else if (!sameStream(first, st->codecpar)) {
                *error = ff::makeError(ErrorExportFailed, QStringLiteral("The pieces differ in format and cannot be copied as they are"));
                return false;
            }
        }
    }
    fnd::ErrorRef e;
    int fd = -1;
    if ((e = fnd::files::createExclusive(tmp, &fd))) {
        *error = e;
        return false;
    }
    ::close(fd);
    if ((r = avio_open(&oc->pb, tmp.toUtf8().constData(), AVIO_FLAG_WRITE)) < 0) {
        *error = ff::makeError(ErrorExportFailed, QStringLiteral("Cannot write the output"), r);
        return false;
    }
    AVDictionary* opts = nullptr;
    if (faststart_)
        av_dict_set(&opts, "movflags", "+faststart", 0);
    r = avformat_write_header(oc, &opts);
    av_dict_free(&opts);
    if (r < 0) {
        *error = ff::makeError(ErrorExportFailed, QStringLiteral("These streams cannot be copied into this container"), r);
        return false;
    }
    double total = std::max(1e-6, c.duration().seconds());
    for (auto& ct : tracks)
        if (!ct->fill(error))
            return false;
    for (;;) {
        if (cancel_)
            return false;
        CopyTrack* best = nullptr;
        double bestT = 0;
        for (auto& ct : tracks) {
            if (!ct->hasPending)
                continue;
            double t = double(ct->pending->dts != AV_NOPTS_VALUE ? ct->pending->dts : ct->pending->pts) * av_q2d(ct->out->time_base);
            if (!best || t < bestT) {
                best = ct.get();
                bestT = t;
            }
        }
        if (!best)
            break;
        progress_ = float(std::clamp(bestT / total, 0.0, 0.99));
        r = av_interleaved_write_frame(oc, best->pending.get());
        if (r < 0) {
            *error = ff::makeError(ErrorExportFailed, QStringLiteral("Writing failed"), r);
            return false;
        }
        if (!best->fill(error))
            return false;
    }
    if ((r = av_write_trailer(oc)) < 0) {
        *error = ff::makeError(ErrorExportFailed, QStringLiteral("Cannot finish the output"), r);
        return false;
    }
    return true;
}

} // namespace media
