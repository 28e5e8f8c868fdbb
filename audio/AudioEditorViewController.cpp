/*
 * Runs the audio editor screen: it imports picked or given files one at a time as clips into the
 * panel, then merges every clip and publishes the result into Documents under a time-based free
 * name. Each step that opens files runs off the main thread through runOffMain, and the export job
 * that follows reports through one progress HUD and finishes in onEnd callbacks. The importing_
 * and saving_ flags serialize the work: picks wait in pendingImports_, and Done is refused while
 * either flag is set. running_ holds the current job so the destructor can cancel it.
 */
#include "audio/AudioEditorViewController.h"

#include "audio/AudioUtils.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/Job.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Publish.h"
#include "platform/foundation/Resources.h"
#include "platform/media/Asset.h"
#include "platform/media/ExportSession.h"
#include "platform/ui/BarItems.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/ProgressHUD.h"
#include "shell/Utils.h"
#include "platform/media/ClipJob.h"
#include "platform/foundation/JobSteps.h"

#include <QDir>
#include <QGuiApplication>

namespace {

QString appDisplayName()
{
    const QString name = QGuiApplication::applicationDisplayName();
    return name.isEmpty() ? QStringLiteral("Reelbox") : name;
}

// "Audio-<MMdd-HH-mm-ss>.m4a", then "-1", "-2", ... before the extension.
fnd::NameList audioNames(const QDateTime& time)
{
    return fnd::dashNumbered(QStringLiteral("Audio-%1.m4a").arg(time.toString(QStringLiteral("MMdd-HH-mm-ss"))));
}

} // namespace

AudioEditorViewController::AudioEditorViewController(QObject* parent) : ui::ViewController(parent) {}

AudioEditorViewController::~AudioEditorViewController()
{
    // Removing the observer first keeps the SHOW_PROGRESS_HUD handler, which captures this, from
    // running after destruction.
    fnd::NotificationCenter::defaultCenter().removeObserver(this);
    // A running job ends on its own thread; nothing waits for it here.
    if (running_)
        running_->cancel();
}

AudioEditorViewController* AudioEditorViewController::initWithAudioItemPathForEdting(const QString& path)
{
    auto* vc = new AudioEditorViewController;
    vc->audioIndex_ = 0;
    vc->audioItemPathForEdting_ = path;
    return vc;
}

void AudioEditorViewController::loadView()
{
    auto* panel = new AudioEditorView;
    panel->resize(375, 667);
    setView(panel);
}

AudioEditorView* AudioEditorViewController::audioView()
{
    return static_cast<AudioEditorView*>(view());
}

void AudioEditorViewController::viewDidLoad()
{
    navigationItem()->setLeftBarButtonItem(ui::BarButtonItem::initWithBarButtonSystemItem_target_action(
        ui::BarButtonSystemItem::Cancel, this, [this](ui::BarButtonItem*) { dismissThis(); }));
    auto* done = ui::BarButtonItem::initWithBarButtonSystemItem_target_action(
        ui::BarButtonSystemItem::Done, this, [this](ui::BarButtonItem*) { doExportAudio(); });
    auto* import = ui::BarButtonItem::initWithImage_style_target_action(
        fnd::resourceImage(QStringLiteral("btnImportMusic")), ui::BarButtonItemStyle::Plain, this,
        [this](ui::BarButtonItem*) { importAudio(); });
    navigationItem()->setRightBarButtonItems({done, import});

    // The panel's edits ask for the indicator; only this screen's panel is answered.
    QPointer<AudioEditorView> panel = audioView();
    // The QPointer drops notifications once the panel is gone; isShow true takes a hold on the
    // host view and false releases it, apart from progressHUD_.
    fnd::NotificationCenter::defaultCenter().addObserver(
        this, QStringLiteral("SHOW_PROGRESS_HUD"), [this, panel](const fnd::Notification& n) {
            if (!panel || n.object.value<QObject*>() != panel.data())
                return;
            QWidget* host = navigationController() ? static_cast<QWidget*>(navigationController()->view())
                                                   : static_cast<QWidget*>(view());
            if (n.userInfo.value(QStringLiteral("isShow")).toBool())
                editHold_ = ui::ProgressHUD::holdForView(host);
            else
                editHold_.release();
        });

    // A screen opened with a path imports that file at once as its first clip.
    if (!audioItemPathForEdting_.isEmpty())
        importAudioWithUrl_fileName(QUrl::fromLocalFile(audioItemPathForEdting_), getFileAudioName());
}

QString AudioEditorViewController::getFileAudioName()
{
    // Post-increment: successive calls give audio(0).m4a, then audio(1).m4a.
    return QStringLiteral("audio(%1).m4a").arg(audioIndex_++);
}

namespace {
std::function<QDateTime()>& savingClock()
{
    static std::function<QDateTime()> clock = [] { return QDateTime::currentDateTime(); };
    return clock;
}
} // namespace

void AudioEditorViewController::setClock(std::function<QDateTime()> clock)
{
    // An empty function restores the current-time clock.
    savingClock() = clock ? std::move(clock) : [] { return QDateTime::currentDateTime(); };
}

QString AudioEditorViewController::fileNameFromTime(const QDateTime& time)
{
    const QString documents = fnd::documentsPath();
    // Returns the full path of the first name from audioNames(time) that is free in Documents at
    // the moment of the call.
    return documents + QLatin1Char('/') + fnd::firstFreeName(documents, audioNames(time));
}

// ---------------------------------------------------------------- indicator

void AudioEditorViewController::showProgressHUDwithText(const QString& text)
{
    QWidget* host = navigationController() ? static_cast<QWidget*>(navigationController()->view())
                                           : static_cast<QWidget*>(view());
    // The HUD is made once, on the navigation controller's view when there is one, else on this
    // screen's view, and is reused for every later message.
    if (!progressHUD_)
        progressHUD_ = ui::ProgressHUD::initWithView(host);
    progressHUD_->showProgressWithLabel(text);
}

void AudioEditorViewController::hideProgressHUD()
{
    if (progressHUD_)
        progressHUD_->hideProgressAtEnd();
}

void AudioEditorViewController::getExportSessionProgress(const std::shared_ptr<fnd::Job>& job)
{
    running_ = job;
    // running_ keeps the job for cancellation in the destructor.
    if (progressHUD_)
        progressHUD_->follow(job);
}

// ---------------------------------------------------------------- imports

void AudioEditorViewController::importAudioWithUrl_fileName(const QUrl& url, const QString& fileName)
{
    AudioUtils::configureAudioSessionToPlay();
    // This is set before the background step, so importNext and doExportAudio refuse new work
    // until importFinished clears it.
    importing_ = true;
    showProgressHUDwithText(fnd::L(QStringLiteral("Importing...")));
    // Building the session opens the file: off the GUI thread.
    using Made = std::pair<std::shared_ptr<media::ExportSession>, QString>;
    // The worker returns the session together with the reason it could not be made; startImport
    // receives both on the main thread.
    runOffMain<Made>(
        this,
        [url, fileName](fnd::JobContext&) {
            QString why;
            auto session = AudioUtils::importAudioFromLibrary_fileName(url, fileName, &why);
            return Made(std::move(session), why);
        },
        [this](Made made) { startImport(made.first, made.second); });
}

void AudioEditorViewController::startImport(const std::shared_ptr<media::ExportSession>& session, const QString& why)
{
    // With no session, the failure is reported with its reason, which also clears importing_ and
    // moves the queue on.
    if (!session) {
        importFinished({}, why);
        return;
    }
    // The clip is made on the export's worker, so the GUI thread only appends it.
    auto job = clipjob::exportThen<AudioObjectRef>(
        session, [](const media::ExportSession& done) { return AudioUtils::clipOfImportedFile(done.outputURL()); });
    const media::AssetRef source = session->asset();
    // This is computed now, while the session's asset is at hand, and shown beside a clip that was
    // made.
    const QString cutShort = source ? Utils::keptWhatCouldBeRead(source->url().toLocalFile(), source->unreadEnd(),
                                                                 QStringLiteral("clip"))
                                    : QString();
    job->onEnd(this, [this, cutShort](const fnd::Job& done) {
        const AudioObjectRef* clip = done.result<AudioObjectRef>();
        // Only a failed job with an error replaces cutShort with the error's description; a job
        // with no result yields a null clip.
        const bool failed = done.state() == fnd::Job::State::Failed && done.error();
        importFinished(clip ? *clip : AudioObjectRef(), failed ? done.error()->description : cutShort);
    });
    getExportSessionProgress(job);
    job->start();
}

void AudioEditorViewController::importFinished(const AudioObjectRef& clip, const QString& why)
{
    // The job is over, so the destructor has nothing to cancel.
    running_.reset();
    if (clip)
        audioView()->addAudio(clip);
    hideProgressHUD();
    // A clip made of a file cut short says so; a failure says it failed, and why when known.
    if (!clip || !why.isEmpty()) {
        const QString failed = fnd::L(QStringLiteral("An error occurred. \nPlease try again later!"));
        // Example: a clip with why "X" shows X alone; no clip with why "Y" shows the generic text,
        // a newline, then Y; no clip and no reason shows the generic text alone.
        const QString message = clip ? why : failed + (why.isEmpty() ? QString() : "\n" + why);
        // With no delegate, this alert's button never dismisses the screen.
        auto* alert = ui::AlertView::initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles(
            QString(), message, nullptr, fnd::L(QStringLiteral("Ok")), {});
        alert->show();
    }
    importing_ = false;
    // The next picked song starts only now, on every outcome.
    importNext();
}

void AudioEditorViewController::importNext()
{
    // Called again from importFinished, this takes the next URL only when no import is running.
    if (importing_ || pendingImports_.empty())
        return;
    const QUrl url = pendingImports_.front();
    pendingImports_.pop_front();
    importAudioWithUrl_fileName(url, getFileAudioName());
}

void AudioEditorViewController::importAudio()
{
    auto* picker = new MusicPickerViewController;
    picker->setDelegate(this);
    // Without a navigation controller the picker cannot be shown, so it is deleted at once.
    if (auto* nav = navigationController())
        nav->pushViewController_animated(picker, true);
    else
        delete picker;
}

void AudioEditorViewController::musicPicker_didPickMediaItems(MusicPickerViewController*, const QVariantList& items)
{
    if (auto* nav = navigationController())
        nav->popViewControllerAnimated(true);
    AudioUtils::configureAudioSessionToPlay();
    // Picks are queued in order; importNext starts the first unless an import is running, and the
    // rest wait for importFinished.
    for (const QVariant& item : items)
        pendingImports_.push_back(AudioUtils::pickedItemUrl(item));
    importNext();
}

// ---------------------------------------------------------------- save

void AudioEditorViewController::doExportAudio()
{
    auto& clips = audioView()->arrAudioList();
    // A Done tap is ignored when there is nothing to merge, when an import or save is under way,
    // or while the panel is editing.
    if (clips.empty() || saving_ || importing_ || audioView()->isEditing())
        return;
    // Building the merge opens every clip: off the GUI thread, while the screen counts as saving.
    saving_ = true;
    showProgressHUDwithText(fnd::L(QStringLiteral("Create Audio...")));
    // The lambda copies clips, so the worker merges the list as it stood at the tap.
    runOffMain<std::shared_ptr<media::ExportSession>>(
        this, [clips](fnd::JobContext&) { return AudioUtils::mergeAudio(clips); },
        [this](std::shared_ptr<media::ExportSession> session) { startSave(session); });
}

void AudioEditorViewController::startSave(const std::shared_ptr<media::ExportSession>& session)
{
    // No job will end to clear saving_, so it is cleared here.
    if (!session) {
        saving_ = false;
        showFail();
        return;
    }
    auto job = session->job();
    // The session is captured so that saveFinished can read its status and output file after the
    // job ends.
    job->onEnd(this, [this, session](const fnd::Job&) { saveFinished(session); });
    getExportSessionProgress(job);
}

void AudioEditorViewController::saveFinished(const std::shared_ptr<media::ExportSession>& session)
{
    running_.reset();
    // Any status other than Completed ends in the failure alert.
    if (!session || session->status() != media::ExportSession::Status::Completed) {
        saving_ = false;
        showFail();
        return;
    }
    // Documents is created if missing, and the saving clock is read only now, so the name carries
    // the time the merge finished.
    QDir().mkpath(fnd::documentsPath());
    // The first free name when the move happens: it never replaces. Documents may lie on
    // another disk, where the move is a copy, off the GUI thread.
    auto publishing = fnd::startPublishing(session->outputURL(), fnd::documentsPath(), audioNames(savingClock()()));
    publishing->onEnd(this, [this](const fnd::Job& done) {
        // saving_ stays set until publishing ends, on both outcomes, so Done stays refused during
        // the move.
        saving_ = false;
        if (done.state() != fnd::Job::State::Succeeded) {
            const QString failure = done.error() ? done.error()->description : QString();
            if (!failure.isEmpty())
                fnd::log(QStringLiteral("audio editor: cannot move the result into Documents: %1").arg(failure));
            // Trying again later would not mend a Documents out of reach or a full disk: say which.
            Utils::whyDocumentsUnreachable(this, fnd::documentsPath(), [this, failure](const QString& why) {
                // An empty diagnosis falls back to the publishing error's description, which may
                // itself be empty.
                showFail(why.isEmpty() ? failure : why);
            });
            return;
        }
        hideProgressHUD();
        showSuccess(fnd::L(QStringLiteral("Save audio successfully!")));
    });
}

void AudioEditorViewController::showFail(const QString& why)
{
    // HUDs are cleared in both places one may sit: the navigation controller's view and
    // progressHUD_.
    if (navigationController())
        ui::ProgressHUD::hideAllHUDsForView_animated(navigationController()->view(), true);
    if (progressHUD_)
        progressHUD_->hideAnimated(true);
    QString message = fnd::L(QStringLiteral("Fail to export audio. Please try again later!"));
    if (!why.isEmpty())
        message += QLatin1Char('\n') + why;
    // The failure alert is remembered so its button can be told apart from the success alert's.
    failAlert_ = showExportMessage(message);
}

void AudioEditorViewController::showSuccess(const QString& message)
{
    showExportMessage(message);
}

ui::AlertView* AudioEditorViewController::showExportMessage(const QString& message)
{
    // This controller is the delegate, so every button tap arrives at
    // alertView_clickedButtonAtIndex.
    auto* alert = ui::AlertView::initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles(
        appDisplayName(), message, this, fnd::L(QStringLiteral("OK")), {});
    alert->show();
    return alert;
}

void AudioEditorViewController::alertView_clickedButtonAtIndex(ui::AlertView* alert, int)
{
    // After a failed save the clips are all the user has of the edit.
    if (alert && alert == failAlert_)
        return;
    dismissThis();
}

void AudioEditorViewController::dismissThis()
{
    dismissViewControllerAnimated_completion(true);
}
