/*
 * Runs the commentary screen as a small state machine: Empty, Recording, Take and Playing, derived
 * in state() from isRecording_, audioPlayer_ and hasTake_. A record press saves the shared audio
 * session, switches it to recording and starts an AudioRecorder into one UUID-named .m4a in the
 * temporary folder. Stopping sets finishing_ until the recorder's finish report, which measures
 * the file and keeps it only if it reaches kMinimumLength. Playing builds an AudioPlayer on that
 * file and swaps the title for a time-and-slider bar, while two 16 ms timers drive the level meter
 * and the play progress. Done hands the path over; cancel, trash and destruction remove it.
 */
#include "audio/VantorInternalAudioRecorderController.h"

#include "audio/LevelMeterView.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/Device.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/Resources.h"
#include "platform/media/Asset.h"
#include "platform/media/MediaTypes.h"
#include "platform/ui/BarItems.h"
#include "platform/ui/Bars.h"
#include "platform/ui/Control.h"
#include "platform/ui/Controls.h"
#include "platform/ui/View.h"

#include <QDir>
#include <QFile>
#include <QTimer>
#include <QUuid>

#include <cmath>

namespace NSString {

// Negative, zero, NaN and infinite inputs all show as 00:00, and fractions are dropped. Under an
// hour the format is mm:ss, so 125.9 s gives n = 125 and "02:05". From an hour up it is HH:mm:ss,
// so 3725 s gives "01:02:05".
QString timeStringForTimeInterval(double seconds)
{
    const long n = std::isfinite(seconds) && seconds > 0 ? long(seconds) : 0;
    if (n < 3600)
        return QString::asprintf("%02li:%02li", n / 60 % 60, n % 60);
    return QString::asprintf("%02li:%02li:%02li", n / 3600, n / 60 % 60, n % 60);
}

} // namespace NSString

namespace {

// AAC at 44.1 kHz in two channels, built fresh for each recorder.
QVariantMap recordingSettings()
{
    return {{media::AVFormatIDKey, media::kAudioFormatMPEG4AAC},
            {media::AVSampleRateKey, 44100.0},
            {media::AVNumberOfChannelsKey, 2}};
}

// A label that answers a finished tap.
class TapLabel : public ui::Label {
public:
    explicit TapLabel(std::function<void()> onTap, QWidget* parent = nullptr) : ui::Label(parent), onTap_(std::move(onTap)) {}
    // The tap fires only when the touch ends inside the label, so dragging off the label drops it.
    void touchEnded(const QPoint&, bool inside) override
    {
        if (inside && onTap_)
            onTap_();
    }

protected:
    bool takesTouches() const override { return true; }

private:
    std::function<void()> onTap_;
};

// Takes over a recorder whose screen went away mid-take: the recording is finished by the
// recorder and then removed, since nobody will hand it over.
class TakeReaper : public QObject, public media::AudioRecorderDelegate {
public:
    // Owns the recorder and deletes itself once the finish is reported. A recorder that is still
    // recording is stopped here; one that is already finishing is only waited for.
    explicit TakeReaper(std::unique_ptr<media::AudioRecorder> recorder) : recorder_(std::move(recorder))
    {
        recorder_->setDelegate(this);
        if (recorder_->isRecording())
            recorder_->stop();
    }
    void audioRecorderDidFinishRecording_successfully(media::AudioRecorder* r, bool) override
    {
        // The file is removed whatever the success flag. Deletion is deferred because the recorder
        // is the caller, and destroying the reaper then frees the recorder.
        QFile::remove(r->url());
        r->setDelegate(nullptr);
        deleteLater();
    }

private:
    std::unique_ptr<media::AudioRecorder> recorder_;
};

// Returns NaN, not 0, for a file that cannot be opened, read or timed. Any comparison with NaN is
// false, so the caller's length test rejects it.
double measuredLength(const QString& path)
{
    const auto asset = media::Asset::open(path);
    if (!asset || !asset->isReadable() || !asset->duration().isValid())
        return NAN;
    return asset->duration().seconds();
}

// Bold 14 px label in the given tint, used for the player bar's current-time label.
ui::Label* timeLabel(QWidget* parent, const QColor& tint)
{
    auto* l = new ui::Label(parent);
    QFont f = l->font();
    f.setBold(true);
    f.setPixelSize(14);
    l->setFont(f);
    l->setTextColor(tint);
    return l;
}

} // namespace

VantorInternalAudioRecorderController::VantorInternalAudioRecorderController(QObject* parent)
    : ui::ViewController(parent)
{
}

// Playback is stopped first. A recorder that is still recording or finishing goes to a TakeReaper,
// which deletes its own file once the recording is finished.
VantorInternalAudioRecorderController::~VantorInternalAudioRecorderController()
{
    stopPlayer();
    if (audioRecorder_) {
        audioRecorder_->setDelegate(nullptr);
        // This is checked after the delegate is cleared, so this screen hears nothing more while
        // the reaper takes over.
        if (audioRecorder_->isRecording() || audioRecorder_->isFinishing()) {
            new TakeReaper(std::move(audioRecorder_));
            media::AudioSession::sharedInstance().restoreState(oldSessionCategory_);
        }
    }
    // Only doneAction sets handedOver_. After that the delegate owns the file, and it must stay.
    if (!handedOver_)
        removeTake();
}

QColor VantorInternalAudioRecorderController::normalTint() const
{
    // An unset (invalid) colour falls back to white.
    return normalTintColor_.isValid() ? normalTintColor_ : QColor(Qt::white);
}

// Recording wins over Playing, and Playing over a kept take. During the finishing stretch hasTake_
// is still false, so the state reads Empty.
VantorInternalAudioRecorderController::State VantorInternalAudioRecorderController::state() const
{
    if (isRecording_)
        return State::Recording;
    if (audioPlayer_)
        return State::Playing;
    return hasTake_ ? State::Take : State::Empty;
}

void VantorInternalAudioRecorderController::loadView()
{
    // Full-screen dark grey view with a square meter as wide as the screen, centred vertically. On
    // a 375×667 screen the meter is 375×375 at y = 146.
    const QSizeF screen = fnd::Device::screenSize();
    auto* v = new ui::View;
    v->resize(screen.toSize());
    v->setBackgroundColor(Qt::darkGray);
    setView(v);

    const int side = v->width();
    musicFlowView_ = new LevelMeterView(v);
    musicFlowView_->setGeometry(0, (v->height() - side) / 2, side, side);
    musicFlowView_->setPrimaryWaveLineWidth(3);
    musicFlowView_->setSecondaryWaveLineWidth(1);
    musicFlowView_->setBackgroundColor(v->backgroundColor());
}

void VantorInternalAudioRecorderController::viewDidLoad()
{
    musicFlowView_->setWaveColor(normalTint());
    // One path per screen. Every take of this screen reuses it, and startRecording deletes the
    // previous take first.
    recordingFilePath_ = QDir(fnd::tmpPath()).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() +
                                                       QStringLiteral(".m4a"));
    navigationItem()->setTitle(navigationTitle_);
    cancelButton_ = ui::BarButtonItem::initWithBarButtonSystemItem_target_action(
        ui::BarButtonSystemItem::Cancel, this, [this](ui::BarButtonItem*) { cancelAction(); });
    doneButton_ = ui::BarButtonItem::initWithBarButtonSystemItem_target_action(
        ui::BarButtonSystemItem::Done, this, [this](ui::BarButtonItem*) { doneAction(); });
    navigationItem()->setLeftBarButtonItem(cancelButton_);

    // The two flexible spaces keep the record button centred between play/pause and trash.
    flexItem1_ = ui::BarButtonItem::initWithBarButtonSystemItem_target_action(ui::BarButtonSystemItem::FlexibleSpace, this, {});
    flexItem2_ = ui::BarButtonItem::initWithBarButtonSystemItem_target_action(ui::BarButtonSystemItem::FlexibleSpace, this, {});
    playButton_ = ui::BarButtonItem::initWithBarButtonSystemItem_target_action(
        ui::BarButtonSystemItem::Play, this, [this](ui::BarButtonItem*) { playAction(); });
    pauseButton_ = ui::BarButtonItem::initWithBarButtonSystemItem_target_action(
        ui::BarButtonSystemItem::Pause, this, [this](ui::BarButtonItem*) { pauseAction(); });
    recordButton_ = ui::BarButtonItem::initWithImage_style_target_action(
        fnd::resourceImage(QStringLiteral("audio_record")), ui::BarButtonItemStyle::Plain, this,
        [this](ui::BarButtonItem*) { recordingButtonAction(); });
    trashButton_ = ui::BarButtonItem::initWithBarButtonSystemItem_target_action(
        ui::BarButtonSystemItem::Trash, this, [this](ui::BarButtonItem*) { deleteAction(); });
    for (auto* b : {cancelButton_, doneButton_, playButton_, pauseButton_, recordButton_, trashButton_})
        b->setTintColor(normalTint());
    // The toolbar starts in the idle layout. Play and trash stay disabled until takeFinished keeps
    // a take.
    setToolbar(false);
    playButton_->setEnabled(false);
    trashButton_->setEnabled(false);

    // The player bar: current time, seek slider, remaining (or total) time.
    viewPlayerDuration_ = new ui::View;
    // Built once here and reused for each play; playAction resizes it to the navigation bar.
    viewPlayerDuration_->resize(view()->width(), 44);
    labelCurrentTime_ = timeLabel(viewPlayerDuration_, normalTint());
    labelCurrentTime_->setText(QStringLiteral("00:00"));
    // Tapping the right-hand time switches between remaining and total time.
    labelRemainingTime_ = new TapLabel([this] { tapRecognizer(); }, viewPlayerDuration_);
    {
        QFont f = labelRemainingTime_->font();
        f.setBold(true);
        f.setPixelSize(14);
        labelRemainingTime_->setFont(f);
        labelRemainingTime_->setTextColor(normalTint());
    }
    playerSlider_ = new ui::Slider(viewPlayerDuration_);
    playerSlider_->setMinimumTrackTintColor(playingTint());
    playerSlider_->setValue(0);
    // Touch down pauses a running player, each value change seeks to the slider's seconds, and
    // release resumes only if it was playing before the drag.
    playerSlider_->addTarget_action_forControlEvents(this, [this](ui::Control*) { sliderStart(); }, ui::TouchDown);
    playerSlider_->addTarget_action_forControlEvents(this, [this](ui::Control*) { sliderMoved(); }, ui::ValueChanged);
    playerSlider_->addTarget_action_forControlEvents(this, [this](ui::Control*) { sliderEnd(); },
                                                     ui::TouchUpInside | ui::TouchUpOutside);

    // Both timers are only created here. The meter timer runs while the screen is visible, and the
    // progress timer runs while a player exists.
    meterUpdateDisplayLink_ = new QTimer(this);
    meterUpdateDisplayLink_->setInterval(16);
    connect(meterUpdateDisplayLink_, &QTimer::timeout, this, [this] { updateMeters(); });
    playProgressDisplayLink_ = new QTimer(this);
    playProgressDisplayLink_->setInterval(16);
    connect(playProgressDisplayLink_, &QTimer::timeout, this, [this] { updatePlayProgress(); });
}

void VantorInternalAudioRecorderController::viewWillAppear(bool animated)
{
    ui::ViewController::viewWillAppear(animated);
    if (meterUpdateDisplayLink_)
        meterUpdateDisplayLink_->start();
}

void VantorInternalAudioRecorderController::viewWillDisappear(bool animated)
{
    ui::ViewController::viewWillDisappear(animated);
    // When the screen is left mid-take, isRecording_ and finishing_ are cleared so the record
    // button is not blocked if the screen comes back.
    stopPlayer();
    if (audioRecorder_ && (audioRecorder_->isRecording() || audioRecorder_->isFinishing())) {
        // Nobody hears of this take any more; it is finished and then removed.
        audioRecorder_->setDelegate(nullptr);
        new TakeReaper(std::move(audioRecorder_));
        media::AudioSession::sharedInstance().restoreState(oldSessionCategory_);
        isRecording_ = finishing_ = false;
    }
    if (meterUpdateDisplayLink_)
        meterUpdateDisplayLink_->stop();
}

// ---------------------------------------------------------------- bars

void VantorInternalAudioRecorderController::showNavigationButtons(bool withDone)
{
    // Cancel is always put back; Done is shown only when withDone is set, which callers pass for a
    // kept take.
    navigationItem()->setLeftBarButtonItems_animated({cancelButton_}, true);
    navigationItem()->setRightBarButtonItems_animated(withDone ? QList<ui::BarButtonItem*>{doneButton_}
                                                               : QList<ui::BarButtonItem*>{},
                                                      true);
}

// Used while recording and playing, so neither Cancel nor Done can be pressed mid-take or
// mid-play.
void VantorInternalAudioRecorderController::hideNavigationButtons()
{
    navigationItem()->setLeftBarButtonItems_animated({}, true);
    navigationItem()->setRightBarButtonItems_animated({}, true);
}

void VantorInternalAudioRecorderController::setToolbar(bool playing)
{
    // Pause takes the first slot while playing and Play otherwise. The bars are redrawn only when
    // a navigation controller holds this screen.
    setToolbarItems({playing ? pauseButton_ : playButton_, flexItem1_, recordButton_, flexItem2_, trashButton_});
    if (auto* nav = navigationController())
        nav->refreshBars();
}

void VantorInternalAudioRecorderController::showError(const QString& message)
{
    auto* alert = ui::AlertView::initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles(
        fnd::L(QStringLiteral("Error")), message, nullptr, fnd::L(QStringLiteral("Ok")), {});
    alert->show();
}

// The empty check covers a screen destroyed before viewDidLoad picked a path. hasTake_ is cleared
// even when no file existed, and the path is kept for the next take.
void VantorInternalAudioRecorderController::removeTake()
{
    if (!recordingFilePath_.isEmpty())
        QFile::remove(recordingFilePath_);
    hasTake_ = false;
}

void VantorInternalAudioRecorderController::toEmpty()
{
    removeTake();
    playButton_->setEnabled(false);
    trashButton_->setEnabled(false);
    recordButton_->setEnabled(true);
    showNavigationButtons(false);
    navigationItem()->setTitle(navigationTitle_);
}

// ---------------------------------------------------------------- recording

void VantorInternalAudioRecorderController::recordingButtonAction()
{
    if (finishing_)
        return;   // the last take is still being written
    if (isRecording_)
        stopRecording();
    else
        startRecording();
}

void VantorInternalAudioRecorderController::startRecording()
{
    // One take per screen: a new one replaces the last.
    removeTake();
    fnd::ErrorRef error;
    // Creates the temporary folder if it is missing; does nothing when it exists.
    QDir().mkpath(QFileInfo(recordingFilePath_).path());
    auto recorder = media::AudioRecorder::initWithURL_settings_error(recordingFilePath_, recordingSettings(), &error);
    auto& session = media::AudioSession::sharedInstance();
    // Saved before every take and restored on each way a take ends: the failure below,
    // stopRecording, a take the input ended, and leaving or destroying the screen mid-take.
    oldSessionCategory_ = session.saveState();
    session.setCategory(media::AudioSession::CategoryRecord);
    if (recorder) {
        recorder->setMeteringEnabled(true);
        recorder->setDelegate(this);
        // On failure the error comes from the recorder. On success it is cleared, so an error left
        // from init is not shown later.
        if (!recorder->prepareToRecord() || !recorder->record())
            error = recorder->error();
        else
            error.reset();
    }
    // Tests isRecording() rather than record()'s result, so a recorder that is not running counts
    // as a failure either way.
    if (!recorder || !recorder->isRecording()) {
        session.restoreState(oldSessionCategory_);
        toEmpty();
        showError(error ? error->description : fnd::L(QStringLiteral("Could not create audio file")));
        return;
    }
    audioRecorder_ = std::move(recorder);
    isRecording_ = true;
    hideNavigationButtons();
    recordButton_->setTintColor(recordingTint());
    playButton_->setEnabled(false);
    trashButton_->setEnabled(false);
}

void VantorInternalAudioRecorderController::stopRecording()
{
    isRecording_ = false;
    finishing_ = true;
    // finishing_ blocks the record button until takeFinished runs. The session is restored at
    // once, before the file is written.
    recordButton_->setTintColor(normalTint());
    // Play, trash and "Done" wait until the file is whole and measured.
    showNavigationButtons(false);
    audioRecorder_->stop();
    media::AudioSession::sharedInstance().restoreState(oldSessionCategory_);
}

void VantorInternalAudioRecorderController::audioRecorderDidFinishRecording_successfully(media::AudioRecorder*,
                                                                                          bool successfully)
{
    // An explicit stop has already cleared isRecording_ and restored the session. Only a take that
    // ended on its own still needs both done here.
    if (isRecording_) {
        // The input ended the take by itself.
        isRecording_ = false;
        recordButton_->setTintColor(normalTint());
        media::AudioSession::sharedInstance().restoreState(oldSessionCategory_);
    }
    takeFinished(successfully);
}

void VantorInternalAudioRecorderController::audioRecorderEncodeErrorDidOccur_error(media::AudioRecorder*,
                                                                                   const fnd::ErrorRef& error)
{
    // The take ends with what it has; the finish report follows.
    if (isRecording_)
        stopRecording();
    // If the take was still recording, stopping sets finishing_ and the finish report follows;
    // otherwise only the alert is shown.
    showError(error ? error->description : fnd::L(QStringLiteral("Could not create audio file")));
}

void VantorInternalAudioRecorderController::takeFinished(bool successfully)
{
    finishing_ = false;
    if (!successfully) {
        // The error is read before reset destroys the recorder.
        const fnd::ErrorRef why = audioRecorder_ ? audioRecorder_->error() : fnd::ErrorRef();
        audioRecorder_.reset();
        toEmpty();
        showError(why ? why->description : fnd::L(QStringLiteral("Could not create audio file")));
        return;
    }
    audioRecorder_.reset();
    // A length that cannot be measured is no better than a short one.
    const double length = measuredLength(recordingFilePath_);
    // Written as a negated >= so NaN fails too. If kMinimumLength were 5, a 4.9 s take would be
    // refused and deleted by toEmpty, and a 5.0 s take kept.
    if (!(length >= kMinimumLength)) {
        toEmpty();
        auto* alert = ui::AlertView::initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles(
            QString(), fnd::L(QStringLiteral("The minimum length of record is %d second")).replace(QStringLiteral("%d"), QString::number(int(kMinimumLength))),
            nullptr, fnd::L(QStringLiteral("Ok")), {});
        alert->show();
        return;
    }
    hasTake_ = true;
    playButton_->setEnabled(true);
    trashButton_->setEnabled(true);
    showNavigationButtons(true);
}

// ---------------------------------------------------------------- meters

void VantorInternalAudioRecorderController::updateMeters()
{
    if (isRecording_ && audioRecorder_) {
        audioRecorder_->updateMeters();
        // Average power in decibels becomes a linear amplitude through 10^(dB/20): −20 dB gives
        // 0.1 and 0 dB gives 1.
        const double level = std::pow(10.0, audioRecorder_->averagePowerForChannel(0) / 20.0);
        musicFlowView_->setWaveColor(recordingTint());
        musicFlowView_->updateWithLevel(level);
        // While recording, the title shows the take's running time.
        navigationItem()->setTitle(NSString::timeStringForTimeInterval(audioRecorder_->currentTime()));
    } else if (audioPlayer_ && audioPlayer_->isPlaying()) {
        audioPlayer_->updateMeters();
        const double level = std::pow(10.0, audioPlayer_->averagePowerForChannel(0) / 20.0);
        musicFlowView_->setWaveColor(playingTint());
        musicFlowView_->updateWithLevel(level);
    } else {
        // When idle, the meter is fed 0 in the normal tint.
        musicFlowView_->setWaveColor(normalTint());
        musicFlowView_->updateWithLevel(0);
    }
}

// ---------------------------------------------------------------- playing

void VantorInternalAudioRecorderController::playAction()
{
    // Ignored without a kept take or while a player exists, so repeated presses cannot stack
    // players.
    if (!hasTake_ || audioPlayer_)
        return;
    fnd::ErrorRef error;
    auto player = media::AudioPlayer::initWithContentsOfURL(recordingFilePath_, &error);
    if (!player) {
        showError(error ? error->description : fnd::L(QStringLiteral("The recording cannot be played.")));
        return;
    }
    auto& session = media::AudioSession::sharedInstance();
    oldSessionCategory_ = session.saveState();
    session.setCategory(media::AudioSession::CategoryPlayback);
    player->setMeteringEnabled(true);
    QPointer<VantorInternalAudioRecorderController> self = this;
    // The callbacks capture a QPointer, so a report arriving after the screen is destroyed does
    // nothing.
    player->setFinishedCallback([self](bool successfully) {
        if (!self)
            return;
        // The error is read before pauseAction, which ends in stopPlayer and destroys the player.
        const fnd::ErrorRef why = self->audioPlayer_ ? self->audioPlayer_->player().error() : fnd::ErrorRef();
        self->pauseAction();
        if (!successfully)
            self->showError(why ? why->description : fnd::L(QStringLiteral("The recording cannot be played.")));
    });
    player->setDecodeErrorCallback([self](fnd::ErrorRef error) {
        if (!self)
            return;
        self->pauseAction();
        self->showError(error ? error->description : fnd::L(QStringLiteral("The recording cannot be played.")));
    });
    audioPlayer_ = std::move(player);
    audioPlayer_->prepareToPlay();
    audioPlayer_->play();

    setToolbar(true);
    hideNavigationButtons();
    recordButton_->setEnabled(false);
    trashButton_->setEnabled(false);

    // The slider works in seconds, from 0 to the take's duration.
    playerSlider_->setMaximumValue(float(audioPlayer_->duration()));
    playerSlider_->setValue(float(audioPlayer_->currentTime()));
    if (auto* nav = navigationController())
        viewPlayerDuration_->resize(nav->navigationBar()->width(), nav->navigationBar()->height());
    refreshPlayerLabels();
    navigationItem()->setTitleView(viewPlayerDuration_);
    playProgressDisplayLink_->start();
}

void VantorInternalAudioRecorderController::refreshPlayerLabels()
{
    if (!audioPlayer_)
        return;
    const double now = audioPlayer_->currentTime();
    const double duration = audioPlayer_->duration();
    labelCurrentTime_->setText(NSString::timeStringForTimeInterval(now));
    // In remaining mode the right label shows duration − now, so 30 s into a 95 s take it reads
    // 01:05.
    labelRemainingTime_->setText(NSString::timeStringForTimeInterval(shouldShowRemainingTime_ ? duration - now : duration));
    // One row: 10 points between the labels, the slider and the edges.
    const int h = viewPlayerDuration_->height();
    const QFontMetrics fm(labelCurrentTime_->font());
    // Both labels are as wide as "00:00:00" in this font. With a 375-wide bar and 60-wide labels,
    // the slider starts at x = 80 and is 305 − 10 − 80 = 215 wide; on a narrow bar the width is
    // clamped to 0.
    const int lw = fm.horizontalAdvance(QStringLiteral("00:00:00"));
    labelCurrentTime_->setGeometry(10, (h - fm.height()) / 2, lw, fm.height());
    const int rw = lw;
    labelRemainingTime_->setGeometry(viewPlayerDuration_->width() - 10 - rw, (h - fm.height()) / 2, rw, fm.height());
    const int sx = 10 + lw + 10;
    playerSlider_->setGeometry(sx, (h - 31) / 2, std::max(0, labelRemainingTime_->x() - 10 - sx), 31);
}

void VantorInternalAudioRecorderController::updatePlayProgress()
{
    if (!audioPlayer_)
        return;
    refreshPlayerLabels();
    playerSlider_->setValue_animated(float(audioPlayer_->currentTime()), true);
}

void VantorInternalAudioRecorderController::stopPlayer()
{
    if (playProgressDisplayLink_)
        playProgressDisplayLink_->stop();
    if (!audioPlayer_)
        return;
    // The callbacks are cleared first, so no report from the stopping player reaches pauseAction.
    // The session is restored only when a player existed.
    audioPlayer_->setFinishedCallback({});
    audioPlayer_->setDecodeErrorCallback({});
    audioPlayer_->stop();
    audioPlayer_.reset();
    media::AudioSession::sharedInstance().restoreState(oldSessionCategory_);
}

void VantorInternalAudioRecorderController::pauseAction()
{
    // Ends playback rather than pausing it: the idle bars come back and stopPlayer destroys the
    // player, so the next play builds a new one.
    setToolbar(false);
    showNavigationButtons(hasTake_);
    recordButton_->setEnabled(true);
    trashButton_->setEnabled(hasTake_);
    if (navigationItem()->titleView() == viewPlayerDuration_) {
        viewPlayerDuration_->setParent(nullptr);   // kept for the next play
        navigationItem()->setTitleView(nullptr);
    }
    stopPlayer();
}

void VantorInternalAudioRecorderController::sliderStart()
{
    wasPlaying_ = audioPlayer_ && audioPlayer_->isPlaying();
    if (wasPlaying_)
        audioPlayer_->pause();
}

void VantorInternalAudioRecorderController::sliderMoved()
{
    if (audioPlayer_)
        audioPlayer_->setCurrentTime(playerSlider_->value());
}

void VantorInternalAudioRecorderController::sliderEnd()
{
    if (wasPlaying_ && audioPlayer_)
        audioPlayer_->play();
}

void VantorInternalAudioRecorderController::tapRecognizer()
{
    shouldShowRemainingTime_ = !shouldShowRemainingTime_;
    refreshPlayerLabels();
}

// ---------------------------------------------------------------- trash, cancel, done

void VantorInternalAudioRecorderController::deleteAction()
{
    // Only asks for confirmation. Deletion happens in actionSheet_clickedButtonAtIndex, and only
    // for the destructive button.
    auto* sheet = ui::ActionSheet::initWithTitle_delegate_cancelButtonTitle_destructiveButtonTitle_otherButtonTitles(
        QString(), this, fnd::L(QStringLiteral("Cancel")), fnd::L(QStringLiteral("Delete Recording")), {});
    if (auto* nav = navigationController())
        sheet->showInView(nav->view());
    else
        sheet->showInView(view());
}

void VantorInternalAudioRecorderController::actionSheet_clickedButtonAtIndex(ui::ActionSheet* sheet, int index)
{
    if (index != sheet->destructiveButtonIndex())
        return;
    toEmpty();
}

void VantorInternalAudioRecorderController::cancelAction()
{
    stopPlayer();
    // The take is deleted before the delegate hears of the cancel. The optional callback runs only
    // when the delegate answers yes.
    removeTake();
    if (auto* d = delegate_.get(); d && d->answersAudioRecorderControllerDidCancel())
        d->audioRecorderControllerDidCancel(outer_);
    dismissViewControllerAnimated_completion(true);
}

void VantorInternalAudioRecorderController::doneAction()
{
    if (!hasTake_)
        return;
    stopPlayer();
    // Set before the delegate call, so the destructor keeps the file the delegate now owns.
    handedOver_ = true;
    if (auto* d = delegate_.get())
        d->audioRecorderController_didFinishWithAudioAtPath(outer_, recordingFilePath_);
    dismissViewControllerAnimated_completion(true);
}
