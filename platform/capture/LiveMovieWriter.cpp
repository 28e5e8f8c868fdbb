#include "platform/capture/LiveMovieWriter.h"

#include "platform/foundation/Queues.h"
#include "platform/foundation/WorkPool.h"
#include "platform/media/AssetWriter.h"
#include "platform/media/AssetWriterInput.h"
#include "platform/media/PixelBufferAdaptor.h"

#include <QFileInfo>
#include <chrono>
#include <variant>

namespace cap {

namespace {
fnd::SerialQueue& writerQueue()
{
    static fnd::SerialQueue* q = new fnd::SerialQueue(QStringLiteral("camera.movieWriter"));
    return *q;
}
QString fileTypeFor(const QString& path)
{
    const QString ext = QFileInfo(path).suffix().toLower();
    if (ext == QLatin1String("mov"))
        return media::FileTypeQuickTimeMovie;
    if (ext == QLatin1String("m4v"))
        return media::FileTypeAppleM4V;
    return media::FileTypeMPEG4;
}
} // namespace

struct LiveMovieWriter::State {
    using Item = std::variant<Frame, AudioChunk>;
    QString path;
    QSize size;
    fnd::BoundedQueue<Item> queue{8};
    std::unique_ptr<media::AssetWriter> writer;
    std::shared_ptr<media::AssetWriterInput> video, audio;
    std::unique_ptr<media::PixelBufferAdaptor> adaptor;
    mutable std::mutex m;
    bool started = false;       // a first sample was seen
    int64_t firstUs = 0;
    int64_t lastVideoUs = -1;
    int64_t lastAudioEndUs = -1;
    int64_t received = 0;
    std::atomic<int64_t> written{0};
    std::vector<float> latencies;
    std::vector<float> arrivals;
    bool ok = false;
    QString error;
    bool closing = false;
    // Samples counted in and still on their way into the queue (a full queue holds their
    // sender back): the queue closes after the last of them, so none is dropped at the end.
    int entering = 0;

    // Sound lost upstream (a stall, an overrun) leaves a gap in the times: it is written as
    // silence, so that what follows keeps its place under the picture.
    static constexpr int64_t kGapUs = 10000;
    int64_t soundEndUs = -1;   // where the sound written so far ends; the consumer only

    void appendSound(const AudioChunk& a, int64_t atUs)
    {
        if (soundEndUs >= 0 && atUs - soundEndUs > kGapUs) {
            const int64_t missing = (atUs - soundEndUs) * a.sampleRate / 1000000;
            const std::vector<int16_t> quiet(size_t(a.sampleRate) * size_t(a.channels), 0);
            for (int64_t done = 0; done < missing;) {
                const int n = int(std::min<int64_t>(missing - done, a.sampleRate));
                audio->appendPCM(quiet.data(), n, a.channels, a.sampleRate, false,
                                 media::Time::make(soundEndUs + done * 1000000 / a.sampleRate, 1000000));
                done += n;
            }
        }
        audio->appendPCM(a.pcm.constData(), a.frames, a.channels, a.sampleRate, false, media::Time::make(atUs, 1000000));
        soundEndUs = std::max(soundEndUs, atUs) + int64_t(a.frames) * 1000000 / std::max(1, a.sampleRate);
    }

    // Puts a sample counted in under `m` (with `entering` raised there) into the queue.
    void enter(Item item)
    {
        queue.push(std::move(item));
        bool last;
        {
            std::lock_guard lk(m);
            last = --entering == 0 && closing;
        }
        if (last)
            queue.close();
    }
    // No sample is taken after this; the queue closes once those on their way are in. `m`
    // held.
    bool closeLocked()
    {
        closing = true;
        return entering == 0;
    }

    void run(std::function<void()> completion)
    {
        int64_t firstLocal = -1;
        while (auto item = queue.pop()) {
            if (firstLocal < 0) {
                std::lock_guard lk(m);
                firstLocal = firstUs;
            }
            if (auto* f = std::get_if<Frame>(&*item)) {
                const media::Time t = media::Time::make(f->timeUs - firstLocal, 1000000);
                if (adaptor->appendPixelBuffer(f->image, t)) {
                    ++written;
                    std::lock_guard lk(m);
                    latencies.push_back(float(double(steadyNs() - f->bornNs) / 1e6));
                }
            } else if (auto* a = std::get_if<AudioChunk>(&*item)) {
                if (audio)
                    appendSound(*a, a->timeUs - firstLocal);
            }
        }
        if (video)
            video->markAsFinished();
        if (audio)
            audio->markAsFinished();
        const bool done = writer->finishWritingAndWait();
        {
            std::lock_guard lk(m);
            ok = done;
            if (!done && writer->error())
                error = writer->error()->description;
        }
        if (completion)
            completion();
    }
};

std::shared_ptr<LiveMovieWriter> LiveMovieWriter::initWithMovieURL_size(const QString& path, const QSize& size)
{
    auto w = std::shared_ptr<LiveMovieWriter>(new LiveMovieWriter);
    w->s_ = std::make_shared<State>();
    w->s_->path = path;
    w->s_->size = size;
    return w;
}

LiveMovieWriter::~LiveMovieWriter()
{
    if (recording_)
        s_->queue.close();
}

bool LiveMovieWriter::startRecording()
{
    if (recording_ || s_->writer)
        return false;
    fnd::ErrorRef err;
    s_->writer = media::AssetWriter::create(s_->path, fileTypeFor(s_->path), &err);
    if (!s_->writer) {
        s_->error = err ? err->description : QStringLiteral("cannot create the movie");
        return false;
    }
    media::VideoSettings vs;
    vs.width = s_->size.width();
    vs.height = s_->size.height();
    vs.frameRate = 30;
    vs.preset = QStringLiteral("veryfast");
    vs.crf = 21;
    vs.timescale = 600;
    // A busy machine delivers pictures unevenly. Reordered, their decoding times would lag
    // their showing times by the last gaps, and the track, as long as its samples add up
    // to, would end before its last pictures.
    vs.allowFrameReordering = false;
    s_->video = media::AssetWriterInput::videoInput(vs);
    s_->video->setExpectsMediaDataInRealTime(live_);
    s_->writer->addInput(s_->video);
    s_->adaptor = std::make_unique<media::PixelBufferAdaptor>(s_->video);
    if (hasAudio_) {
        media::AudioSettings as;
        as.channels = 1;
        as.sampleRate = 44100;
        as.bitRate = 96000;
        s_->audio = media::AssetWriterInput::audioInput(as);
        s_->audio->setExpectsMediaDataInRealTime(live_);
        s_->writer->addInput(s_->audio);
    }
    if (!s_->writer->startWriting()) {
        s_->error = s_->writer->error() ? s_->writer->error()->description : QStringLiteral("cannot start");
        return false;
    }
    s_->writer->startSessionAtSourceTime(media::Time::zero());
    recording_ = true;
    return true;
}

void LiveMovieWriter::newFrame(const Frame& frame)
{
    if (!recording_)
        return;
    {
        std::lock_guard lk(s_->m);
        if (s_->closing)
            return;
        if (!s_->started) {
            s_->started = true;
            s_->firstUs = frame.timeUs;
            writerQueue().async([s = s_] { s->run({}); });
        }
        if (frame.timeUs < s_->firstUs || frame.timeUs <= s_->lastVideoUs)
            return;   // nothing before the first sample, nothing out of order
        s_->lastVideoUs = frame.timeUs;
        ++s_->received;
        s_->arrivals.push_back(float(double(steadyNs() - frame.bornNs) / 1e6));
        ++s_->entering;
    }
    s_->enter(frame);
}

void LiveMovieWriter::newAudio(const AudioChunk& given)
{
    if (!recording_ || !hasAudio_)
        return;
    AudioChunk chunk = given;
    {
        std::lock_guard lk(s_->m);
        if (s_->closing)
            return;
        if (!s_->started) {
            // The take begins now: a long first run (a source making up for frames it left
            // out before) is cut to its last frame's worth, so the sound starts with the
            // picture rather than before the take.
            const int keep = std::max(1, chunk.sampleRate / 30);
            if (chunk.frames > keep) {
                const int cut = chunk.frames - keep;
                chunk.pcm = chunk.pcm.mid(qsizetype(cut) * chunk.channels * 2);
                chunk.timeUs += int64_t(cut) * 1000000 / std::max(1, chunk.sampleRate);
                chunk.frames = keep;
            }
            s_->started = true;
            s_->firstUs = chunk.timeUs;
            writerQueue().async([s = s_] { s->run({}); });
        }
        if (chunk.timeUs < s_->firstUs)
            return;
        s_->lastAudioEndUs = chunk.timeUs + int64_t(chunk.frames) * 1000000 / std::max(1, chunk.sampleRate);
        ++s_->entering;
    }
    s_->enter(std::move(chunk));
}

void LiveMovieWriter::finishRecordingWithCompletionHandler(std::function<void()> completion)
{
    if (!recording_.exchange(false)) {
        if (completion)
            writerQueue().async(std::move(completion));
        return;
    }
    bool started, closeNow;
    {
        std::lock_guard lk(s_->m);
        closeNow = s_->closeLocked();
        started = s_->started;
    }
    if (closeNow)
        s_->queue.close();
    if (started) {
        // The consumer closes the file; the completion follows it on the same queue.
        writerQueue().async([s = s_, completion = std::move(completion)] {
            if (completion)
                completion();
        });
    } else {
        // Nothing came: an empty movie is still closed.
        writerQueue().async([s = s_, completion = std::move(completion)] { s->run(completion); });
    }
}

bool LiveMovieWriter::succeeded() const
{
    std::lock_guard lk(s_->m);
    return s_->ok;
}

QString LiveMovieWriter::errorString() const
{
    std::lock_guard lk(s_->m);
    return s_->error;
}

float LiveMovieWriter::duration() const
{
    std::lock_guard lk(s_->m);
    if (!s_->started)
        return 0.0f;
    if (s_->lastVideoUs >= 0)
        return float(double(s_->lastVideoUs - s_->firstUs) / 1e6);
    return s_->lastAudioEndUs >= 0 ? float(double(s_->lastAudioEndUs - s_->firstUs) / 1e6) : 0.0f;
}

int64_t LiveMovieWriter::framesReceived() const
{
    std::lock_guard lk(s_->m);
    return s_->received;
}

int64_t LiveMovieWriter::framesWritten() const { return s_->written.load(); }

std::vector<float> LiveMovieWriter::frameLatenciesMs() const
{
    std::lock_guard lk(s_->m);
    return s_->latencies;
}

std::vector<float> LiveMovieWriter::arrivalLatenciesMs() const
{
    std::lock_guard lk(s_->m);
    return s_->arrivals;
}

QString LiveMovieWriter::path() const { return s_->path; }
QSize LiveMovieWriter::size() const { return s_->size; }

} // namespace cap
