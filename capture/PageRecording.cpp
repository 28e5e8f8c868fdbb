#include "capture/PageRecording.h"

#include "audio/SoundRecorder.h"
#include "capture/PageFrameQueue.h"
#include "capture/PageSoundMix.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Publish.h"
#include "platform/foundation/Queues.h"
#include "platform/media/MediaTypes.h"
#include "platform/ui/WebView.h"
#include "video-maker/ScreenMovieMaker.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QTimer>

#include <atomic>
#include <utility>

// The frames on their way to the writer, and the writer's thread.
class PageRecording::Writer {
public:
    static constexpr size_t kQueueLimit = 16;   // frames waiting for the writer

    explicit Writer(std::unique_ptr<ScreenMovieMaker> maker) : maker_(std::move(maker)), queue_("Process Queue") {}

    void push(QImage frame, double seconds) { frames_.push(std::move(frame), seconds); }

    // The feeder: frames to the writer until stop() and the queue is drained, then the
    // writer is finished on this thread; it posts `done` to the main queue.
    void startFeeder(std::function<void(fnd::ErrorRef)> done)
    {
        queue_.async([this, done = std::move(done)] {
            while (auto f = frames_.pop()) {
                const qint64 us = qint64(f->seconds * 1'000'000.0);
                maker_->addImage_duration(f->image, media::Time(us, 1'000'000));
                ++written_;
            }
            maker_->finishAddingImage_tail(tailUs_ < 0 ? media::Time::invalid() : media::Time(tailUs_, 1'000'000),
                                           done);
        });
    }
    // tailNs: how long the last picture stays on after its stamp (its slot when negative).
    void stop(qint64 tailNs = -1)
    {
        tailUs_ = tailNs < 0 ? -1 : tailNs / 1000;   // read by the feeder after the queue's lock
        frames_.close();
    }
    size_t maxQueued() const { return frames_.maxQueued(); }
    size_t dropped() const { return frames_.dropped(); }
    int written() const { return written_; }

private:
    std::atomic_int written_{0};
    qint64 tailUs_ = -1;
    std::unique_ptr<ScreenMovieMaker> maker_;
    PageFrameQueue frames_{kQueueLimit};
    fnd::SerialQueue queue_;   // last: its destructor drains the feeder before the rest goes
};

PageRecording::PageRecording(ui::WebView* view, QObject* parent) : QObject(parent), view_(view) {}

PageRecording::~PageRecording()
{
    stopOnCancel_.reset();
    if (writer_) {
        writer_->stop();
        *writerKeeper_ = std::move(writer_);
    }
    if (context_)
        context_->finish(fnd::makeError(media::ErrorDomain, media::ErrorOperationCancelled,
                                        QStringLiteral("The browser closed during the recording")));
}

QString PageRecording::fileNameFromTime()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("MMdd-HH-mm-ss"));
}

// A free name: two recordings in one second do not meet.
QString PageRecording::freePath()
{
    const QString docs = fnd::documentsPath();
    QDir().mkpath(docs);
    const QString name = QStringLiteral("WebRec%1.mp4").arg(fileNameFromTime());
    return docs + QLatin1Char('/') + fnd::firstFreeName(docs, fnd::dashNumbered(name));
}

bool PageRecording::start(bool withSound, QString* error)
{
    if (stage_ != Stage::Idle || !view_)
        return false;
    const int w = 16 * (view_->width() / 16);
    const int h = 16 * (view_->height() / 16);
    path_ = freePath();
    auto maker = ScreenMovieMaker::initWithSettings_andFilePath(
        ScreenMovieMaker::videoSettingsWithCodec_withWidth_andHeight(StampedMovieMaker::AVVideoCodecH264, w, h), path_);
    if (!maker->startAddingImage()) {
        if (error)
            *error = maker->error() ? maker->error()->description : QString();
        return false;
    }
    stage_ = Stage::Recording;
    writer_ = std::make_shared<Writer>(std::move(maker));
    if (withSound) {
        soundRecorder_ = std::make_unique<SoundRecorder>();
        withSound_ = soundRecorder_->startRecord();
        soundStartFailed_ = !withSound_;
        if (soundStartFailed_)
            soundStartError_ = soundRecorder_->startError();
    }
    QPointer<PageRecording> self(this);
    auto keeper = std::make_shared<std::shared_ptr<Writer>>();
    writerKeeper_ = keeper;
    writer_->startFeeder([self, keeper](fnd::ErrorRef error) {
        if (self)
            self->written(error);
        // One that outlived its recording goes at the next turn, once its feeder has returned.
        if (auto orphan = std::exchange(*keeper, nullptr))
            fnd::mainAsync([orphan] {});
    });
    clock_.start();
    timer_ = new QTimer(this);
    timer_->setSingleShot(true);
    timer_->setTimerType(Qt::PreciseTimer);
    connect(timer_, &QTimer::timeout, this, &PageRecording::tick);
    job_ = fnd::Job::createEventDriven(QStringLiteral("frames"), [self](fnd::JobContext& ctx) {
        if (self)
            self->context_ = &ctx;
    });
    job_->setName(QStringLiteral("page recording"));
    stopOnCancel_ = job_->token().onCancel([self] {
        auto stop = [self] {
            if (self)
                self->stop();
        };
        if (fnd::isMainThread())
            stop();
        else
            fnd::mainAsync(stop);
    });
    job_->start();
    tick();
    return true;
}

void PageRecording::tick()
{
    if (stage_ != Stage::Recording)
        return;
    if (onTick)
        onTick();
    // The capture moment is read before the picture is taken: the snapshot's own time does
    // not move the picture's slot.
    takeFrame(clock_.nsecsElapsed());
    // The next tick aims at the start of the next slot on the recording's clock.
    const qint64 next = slots_.nextStartNs() - clock_.nsecsElapsed();
    timer_->start(int(std::max<qint64>(0, (next + 500'000) / 1'000'000)));
}

void PageRecording::takeFrame(qint64 nowNs)
{
    const PageFrameSlots::Take slot = slots_.take(nowNs);
    QImage shot = view_->snapshot();
    // A frame the view could not draw repeats the last one (black before any): the writer
    // would skip a null image and its time with it.
    if (shot.isNull()) {
        shot = lastShot_;
        if (shot.isNull()) {
            shot = QImage(view_->size(), QImage::Format_RGB32);
            shot.fill(Qt::black);
        }
    }
    // Whole slots: 1/32 s is exact in binary, so the writer's running sum stays on the grid.
    constexpr double kSlot = PageFrameSlots::kSlotNs / 1e9;
    qint64 length = slot.length;
    if (length > 1 && !lastShot_.isNull()) {
        // After a stall the last picture again, in the slot just before this one: what
        // shows does not change, and the encoder's reordering delay, which the container
        // counts its length by, never spans the stall.
        writer_->push(lastShot_, (length - 1) * kSlot);
        length = 1;
    }
    lastShot_ = shot;
    if (firstSnapNs_ < 0)
        firstSnapNs_ = nowNs;
    writer_->push(std::move(shot), length * kSlot);
    if (onFrameCaptured)
        onFrameCaptured(slot.slot, slot.offsetNs);
}

void PageRecording::stop()
{
    if (stage_ != Stage::Recording)
        return;
    // The picture at the stop, when its slot has no picture yet; and the last picture stays
    // on only until the stop, however long its slot or a stall before it, so the video
    // lasts as long as the recording did.
    const qint64 now = clock_.nsecsElapsed();
    if (slots_.isFree(now))
        takeFrame(now);
    recordedNs_ = now - firstSnapNs_;
    const qint64 tailNs = slots_.tailNs(now);
    stage_ = Stage::Finishing;
    timer_->stop();
    lastShot_ = QImage();
    writeError_ = nullptr;
    soundFinished_ = false;
    pendingEnds_ = withSound_ ? 2 : 1;
    if (withSound_) {
        QPointer<PageRecording> self(this);
        soundRecorder_->stopRecord([self](bool finished) {
            if (self)
                self->soundWritten(finished);
        });
    }
    if (onStopped)
        onStopped();
    writer_->stop(tailNs);
}

void PageRecording::written(fnd::ErrorRef error)
{
    writeError_ = error;
    if (error)
        fnd::log(QStringLiteral("page recording failed: %1").arg(error->description));
    framesRecorded_ = writer_->written();
    framesQueuedMax_ = int(writer_->maxQueued());
    framesDropped_ = int(writer_->dropped());
    writer_.reset();
    ended();
}

void PageRecording::soundWritten(bool finished)
{
    soundFinished_ = finished;
    ended();
}

// Runs once the writer and the sound recorder have both ended. At the application's end too
// the sound is laid under the movie, as at the stop button: the mix is bounded work that the
// end lets finish, and the recording's job holds the end until the file is final.
void PageRecording::ended()
{
    if (--pendingEnds_ > 0)
        return;
    if (onWritten)
        onWritten();
    // Nothing usable was written (the writer's error was logged), or nothing to lay under.
    if (writeError_ || !withSound_)
        return finish(false, false);
    if (!soundFinished_)
        return finish(false, true);
    QPointer<PageRecording> self(this);
    PageSoundMix::start(path_, soundRecorder_->soundPath(), this, [self](bool ok) {
        if (self)
            self->finish(ok, !ok);
    });
}

void PageRecording::finish(bool withSound, bool soundFailed)
{
    stage_ = Stage::Ended;
    // The take is spent once it is laid under the movie (or cannot be): nothing of the
    // recording stays in the temporary folder.
    if (withSound_)
        SoundRecorder::removeSound();
    soundRecorder_.reset();
    const fnd::ErrorRef error = std::exchange(writeError_, nullptr);
    stopOnCancel_.reset();
    if (context_)
        context_->finish(error);
    context_ = nullptr;
    job_.reset();
    // Nobody reads an alert once the program is ending; nothing usable was written: no alert.
    if (!error && !fnd::Job::isEnding() && onSaved)
        onSaved(withSound, soundFailed);
}

int PageRecording::framesRecorded() const
{
    return writer_ ? writer_->written() : framesRecorded_;
}

int PageRecording::framesQueuedMax() const
{
    return writer_ ? int(writer_->maxQueued()) : framesQueuedMax_;
}

int PageRecording::framesDropped() const
{
    return writer_ ? int(writer_->dropped()) : framesDropped_;
}
