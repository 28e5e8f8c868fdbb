#include "audio/RecorderView.h"

#include "audio/StopwatchLabel.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Resources.h"
#include "platform/media/MediaTypes.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Bars.h"
#include "platform/ui/Control.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TabBarController.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFont>

namespace {

QVariantMap recordingSettings()
{
    return {{media::AVFormatIDKey, media::kAudioFormatMPEG4AAC},
            {media::AVSampleRateKey, 44100.0},
            {media::AVNumberOfChannelsKey, 2}};
}

// Centred in the view's width at load, and kept there when the view takes the window's
// width (a tablet's is wider than the loaded view).
void centreHorizontally(QWidget* w, int width)
{
    w->move(int((width - w->width()) * 0.5), w->y());
    ui::setAutoresizingMask(w, ui::FlexibleLeftMargin | ui::FlexibleRightMargin);
}

} // namespace

RecorderView::RecorderView(QObject* parent) : ui::ViewController(parent) {}

RecorderView::~RecorderView()
{
    // The recorder finishes its file on its own once stopped; nobody is told any more.
    if (recorder_) {
        recorder_->setDelegate(nullptr);
        if (recorder_->isRecording()) {
            recorder_->stop();
            media::AudioSession::sharedInstance().restoreState(savedSession_);
        }
    }
}

void RecorderView::loadView()
{
    auto* v = new ui::View;
    v->setBackgroundColor(Qt::white);
    v->resize(375, 667);
    setView(v);

    micro_ = new ui::ImageView(fnd::resourceImage(QStringLiteral("RecorderView.bundle/micro")));
    micro_->setContentMode(ui::ContentMode::ScaleAspectFit);
    micro_->setGeometry(0, 90, 160, 160);
    v->addSubview(micro_);

    lblTimeCount_ = new ui::Label;
    QFont f = lblTimeCount_->font();
    f.setPointSize(36);
    lblTimeCount_->setFont(f);
    lblTimeCount_->setTextAlignment(ui::TextAlignment::Center);
    lblTimeCount_->setGeometry(0, 280, 280, 50);
    v->addSubview(lblTimeCount_);

    recordButton_ = new ui::Button(ui::ButtonType::Custom);
    recordButton_->setImage_forState(fnd::resourceImage(QStringLiteral("player_record")), ui::StateNormal);
    recordButton_->setGeometry(0, 370, 80, 80);
    recordButton_->addTarget_action_forControlEvents(this, [this](ui::Control*) { touchRecord(); }, ui::TouchUpInside);
    v->addSubview(recordButton_);
}

void RecorderView::viewDidLoad()
{
    navigationItem()->setTitle(fnd::L(QStringLiteral("Voice Record")));
    timerCountLabel_ = StopwatchLabel::initWithLabel(lblTimeCount_);
    timerCountLabel_->setStopWatchTime(0);
    timerCountLabel_->setTimeFormat(QStringLiteral("mm:ss.SSS"));
    const int width = view()->width();
    for (QWidget* w : {static_cast<QWidget*>(micro_), static_cast<QWidget*>(lblTimeCount_),
                       static_cast<QWidget*>(recordButton_)})
        centreHorizontally(w, width);
    // While this screen is being pushed the bar's top item is still the home menu's: the
    // back button then shows no text (the home menu sets its title again when shown).
    if (auto* nav = navigationController())
        if (auto* top = nav->navigationBar()->topItem(); top && top != navigationItem())
            top->setTitle(QString());
}

void RecorderView::viewWillAppear(bool animated)
{
    ui::ViewController::viewWillAppear(animated);
    if (auto* nav = navigationController())
        nav->setToolbarHidden(true);
    if (auto* tabs = tabBarController())
        tabs->tabBar()->setHidden(true);
}

void RecorderView::viewWillDisappear(bool animated)
{
    ui::ViewController::viewWillDisappear(animated);
    if (auto* tabs = tabBarController())
        tabs->tabBar()->setHidden(false);
    // Leaving never abandons a take: the file is finished like after the button.
    if (timerCountLabel_ && timerCountLabel_->counting())
        stopRecording();
}

namespace {

QString voiceName(const QDateTime& time, int n)
{
    const QString stem = fnd::documentsPath() + QStringLiteral("/VoiceRecorded_") + time.toString(QStringLiteral("MMdd-HH-mm-ss"));
    return n == 0 ? stem + QStringLiteral(".m4a") : stem + QStringLiteral("-%1.m4a").arg(n);
}

bool taken(const QString& path) { return QFileInfo::exists(path) || QFileInfo(path).isSymLink(); }

} // namespace

QString RecorderView::fileNameFromTime(const QDateTime& time)
{
    int n = 0;
    while (taken(voiceName(time, n)))
        ++n;
    return voiceName(time, n);
}

void RecorderView::touchRecord()
{
    if (timerCountLabel_ && timerCountLabel_->counting())
        stopRecording();
    else
        startRecording();
}

void RecorderView::startRecording()
{
    if (recorder_ && recorder_->isFinishing())
        return;   // the last take is still being finished
    QDir().mkpath(fnd::documentsPath());
    // Two takes in one second get two names: a name being recorded into counts as taken
    // even before its file exists, so the recorder refuses it and the next one is tried.
    const QDateTime now = QDateTime::currentDateTime();
    std::unique_ptr<media::AudioRecorder> rec;
    fnd::ErrorRef e;
    for (int n = 0; n < 1000 && !rec; ++n) {
        const QString path = voiceName(now, n);
        if (taken(path))
            continue;
        rec = media::AudioRecorder::initWithURL_settings_error(path, recordingSettings(), &e);
        if (!rec && (!e || e->code != media::ErrorFileAlreadyExists))
            break;
    }
    if (!rec) {
        QString text = fnd::L(QStringLiteral("Could not create audio file"));
        if (const fnd::ErrorRef away = fnd::documentsUnreachable(fnd::documentsPath()))
            text += QLatin1Char('\n') + away->description;
        showError(QString(), text);
        return;
    }
    auto& session = media::AudioSession::sharedInstance();
    savedSession_ = session.saveState();
    session.setCategory(media::AudioSession::CategoryPlayAndRecord);
    session.setActive(true);
    session.setOverrideCategoryDefaultToSpeaker(true);
    rec->setDelegate(this);
    if (!rec->record()) {
        // Nothing was written: the recorder keeps its file hidden until it is whole.
        const fnd::ErrorRef why = rec->error();
        session.restoreState(savedSession_);
        if (why && why->code == media::ErrorDiskFull)
            showError(QString(), fnd::L(QStringLiteral("Could not create audio file")) + QLatin1Char('\n')
                                     + fnd::L(QStringLiteral("Documents is full.")));
        else
            showError(fnd::L(QStringLiteral("Error")),
                      why ? why->description : fnd::L(QStringLiteral("Could not create audio file")));
        return;
    }
    recorder_ = std::move(rec);
    errorShown_ = false;
    diskFull_ = false;
    timerCountLabel_->start();
    recordButton_->setImage_forState(fnd::resourceImage(QStringLiteral("player_stop")), ui::StateNormal);
}

void RecorderView::stopRecording()
{
    timerCountLabel_->pause();
    if (recorder_)
        recorder_->stop();
    media::AudioSession::sharedInstance().setActive(false);
    media::AudioSession::sharedInstance().restoreState(savedSession_);
    fnd::NotificationCenter::defaultCenter().post(QStringLiteral("show_intertial_ads"));
}

void RecorderView::audioRecorderDidFinishRecording_successfully(media::AudioRecorder* recorder, bool successfully)
{
    recordButton_->setImage_forState(fnd::resourceImage(QStringLiteral("player_record")), ui::StateNormal);
    delete timerCountLabel_;
    timerCountLabel_ = StopwatchLabel::initWithLabel(lblTimeCount_);
    timerCountLabel_->setStopWatchTime(0);
    timerCountLabel_->setTimeFormat(QStringLiteral("mm:ss"));
    const fnd::ErrorRef why = recorder->error();
    if (diskFull_ || (why && why->code == media::ErrorDiskFull)) {
        // Whether the take was kept is known only now.
        errorShown_ = true;
        showError(fnd::L(QStringLiteral("Documents is full")),
                  successfully ? fnd::L(QStringLiteral("The recording stopped when Documents became full. "
                                                       "What was recorded until then is kept."))
                               : fnd::L(QStringLiteral("The recording was not kept because Documents is full.")));
    }
    if (successfully) {
        if (delegate_ && delegate_->answersFinishRecordingWithFile())
            delegate_->finishRecordingWithFile(QUrl::fromLocalFile(recorder->url()));
    } else if (!errorShown_) {
        const fnd::ErrorRef why = recorder->error();
        showError(fnd::L(QStringLiteral("Error")),
                  why ? why->description : fnd::L(QStringLiteral("Could not create audio file")));
    }
    // Back to the home menu, unless the screen was left already.
    if (auto* nav = navigationController(); nav && nav->topViewController() == this)
        nav->popViewControllerAnimated(true);
}

void RecorderView::audioRecorderEncodeErrorDidOccur_error(media::AudioRecorder*, const fnd::ErrorRef& error)
{
    // The microphone went away or the encoder failed: the take ends here, keeping what it
    // has, and the user is told why.
    if (timerCountLabel_ && timerCountLabel_->counting())
        stopRecording();
    if (error && error->code == media::ErrorDiskFull) {
        diskFull_ = true;   // told once the take is finished, with whether it was kept
        return;
    }
    if (!errorShown_) {
        errorShown_ = true;
        showError(fnd::L(QStringLiteral("Error")), error ? error->description : QString());
    }
}

void RecorderView::showError(const QString& title, const QString& message)
{
    auto* alert = ui::AlertView::initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles(
        title, message, nullptr, fnd::L(QStringLiteral("OK")), {});
    alert->show();
}
