#include "audio/SoundRecorder.h"

#include "platform/foundation/Container.h"
#include "platform/foundation/FileOps.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Queues.h"

#include <QDir>

SoundRecorder::SoundRecorder(QObject* parent) : QObject(parent) {}

SoundRecorder::~SoundRecorder()
{
    // A take still running is finished by its recorder; nobody is told any more.
    for (auto* r : {recorder_.get(), finishing_.get()})
        if (r)
            r->setDelegate(nullptr);
    if (sessionSaved_)
        media::AudioSession::sharedInstance().restoreState(savedSession_);
}

QString SoundRecorder::soundFile() { return fnd::tmpPath() + QStringLiteral("/sound.m4a"); }

void SoundRecorder::removeSound()
{
    const QString left = soundFile();
    if (fnd::files::exists(left))
        if (fnd::ErrorRef e = fnd::files::removeItem(left))
            fnd::log(QStringLiteral("could not remove %1: %2").arg(left, e->description));
}

bool SoundRecorder::startRecord()
{
    if (recorder_)
        return true;
    if (!QFileInfo(fnd::tmpPath()).isDir())
        fnd::ensureContainer();
    soundPath_ = soundFile();
    startError_.clear();
    endedOnItsOwn_ = false;
    // The last page's sound is ours to replace; other features' files here are left alone.
    if (fnd::files::exists(soundPath_))
        if (fnd::ErrorRef e = fnd::files::removeItem(soundPath_))
            fnd::log(QStringLiteral("Could not create audio file: %1").arg(e->description));

    auto& session = media::AudioSession::sharedInstance();
    if (!sessionSaved_) {
        savedSession_ = session.saveState();
        sessionSaved_ = true;
    }
    session.setCategory(media::AudioSession::CategoryPlayAndRecord);
    fnd::ErrorRef e;
    auto rec = media::AudioRecorder::initWithURL_settings_error(
        soundPath_,
        {{media::AVFormatIDKey, media::kAudioFormatMPEG4AAC}, {media::AVSampleRateKey, 44100.0}, {media::AVNumberOfChannelsKey, 2}},
        &e);
    if (rec) {
        rec->setDelegate(this);
        session.setActive(true);
        if (rec->record()) {
            recorder_ = std::move(rec);
            return true;
        }
        e = rec->error();
    }
    startError_ = e ? e->description : QStringLiteral("The sound could not be recorded.");
    fnd::log(QStringLiteral("Could not create audio file: %1").arg(startError_));
    session.restoreState(savedSession_);
    sessionSaved_ = false;
    return false;
}

void SoundRecorder::stopRecord(std::function<void(bool finished)> completion)
{
    auto& session = media::AudioSession::sharedInstance();
    session.setActive(false);
    if (sessionSaved_) {
        session.restoreState(savedSession_);
        session.setActive(false);
        sessionSaved_ = false;
    }
    if (!recorder_) {
        // A take that ended on its own (the application's end, a microphone that broke
        // down) is reported as it ended.
        const bool finished = std::exchange(endedOnItsOwn_, false);
        if (completion)
            fnd::mainAsync([completion, finished] { completion(finished); });
        return;
    }
    completion_ = std::move(completion);
    recorder_->stop();
    finishing_ = std::move(recorder_);
}

void SoundRecorder::audioRecorderDidFinishRecording_successfully(media::AudioRecorder* recorder, bool successfully)
{
    if (recorder && recorder == recorder_.get()) {
        // Stopped without stopRecord: the take is kept and the next stopRecord hears of it.
        recorder_.release()->deleteLater();
        endedOnItsOwn_ = successfully;
        return;
    }
    if (!recorder || recorder != finishing_.get())
        return;
    // Released after this call returns: the recorder is the one calling.
    finishing_.release()->deleteLater();
    if (auto done = std::move(completion_))
        done(successfully);
}
