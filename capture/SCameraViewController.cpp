#include "capture/SCameraViewController.h"

#include "capture/Blink.h"
#include "platform/capture/CameraDevice.h"
#include "platform/capture/LiveMovieWriter.h"
#include "platform/capture/PreviewView.h"
#include "platform/capture/VideoCamera.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/Device.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Queues.h"
#include "platform/foundation/Resources.h"
#include "platform/system/IdleInhibitor.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Application.h"
#include "platform/ui/Control.h"
#include "platform/ui/ProgressHUD.h"
#include "platform/ui/Scenes.h"
#include "shell/Utils.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QShortcut>
#include <QTimer>

namespace {
bool isTablet() { return fnd::Device::isTablet(); }
// The writer's square frame.
QSize takeSize()
{
    const int side = isTablet() ? 1080 : 720;
    return {side, side};
}

bool liesUnderCaches(const QString& path)
{
    const QString root = QDir(fnd::cachesPath()).canonicalPath();
    const QString p = QFileInfo(path).canonicalFilePath();
    return !root.isEmpty() && !p.isEmpty() && p.startsWith(root + QLatin1Char('/'));
}
} // namespace

SCameraViewController::SCameraViewController() = default;

SCameraViewController::~SCameraViewController()
{
    sys::IdleInhibitor::shared().release(this);
    fnd::NotificationCenter::defaultCenter().removeObserver(this);
    if (movieWriter_ && movieWriter_->isRecording())
        cancelRecord();
    if (videoCamera_)
        videoCamera_->stopCameraCapture();
}

bool SCameraViewController::removeCacheFile(const QString& path)
{
    if (!liesUnderCaches(path))
        return false;
    return QFile::remove(path);
}

void SCameraViewController::registerScenes()
{
    ui::Scenes::registerScene(QStringLiteral("SCamera"), QStringLiteral("SCameraViewController"),
                              [] { return new SCameraViewController; });
}

void SCameraViewController::viewDidLoad()
{
    qDebug().noquote() << Utils::cachePath();
    setupView();
    setupCameraScreen();
    setupVideoCamera();
    selectFilter(currentFilterType_);
    fnd::NotificationCenter::defaultCenter().addObserver(this, ui::kApplicationDidEnterBackgroundNotification,
                                                         [this](const auto&) { didEnterBackgound(); });
}

void SCameraViewController::viewDidAppear(bool)
{
    // The screen stays awake while the camera is open (the chooser over it included).
    sys::IdleInhibitor::shared().hold(this, QStringLiteral("Recording video"));
    if (isChoosFilter_) {
        isChoosFilter_ = false;
        return;
    }
    reset();
}

void SCameraViewController::viewDidDisappear(bool)
{
    // Covered by its own filter chooser the camera is still open.
    if (!isChoosFilter_)
        sys::IdleInhibitor::shared().release(this);
}

void SCameraViewController::setupView()
{
    ui::View* v = view();
    v->setBackgroundColor(Qt::black);
    const int w = int(fnd::Device::screenSize().width());
    const int h = int(fnd::Device::screenSize().height());
    v->resize(w, h);

    subControlView_ = new ui::View(v);
    subControlView_->setGeometry(0, 0, w, 50);
    btnSwitchFlash_ = new ui::Button(ui::ButtonType::Custom, subControlView_);
    btnSwitchFlash_->setGeometry(10, 5, 40, 40);
    btnSwitchFlash_->setImage_forState(fnd::resourceImage(QStringLiteral("offTourch")), ui::StateNormal);
    btnSwitchFlash_->addAction([this](ui::Control*) { touchSwitchFlash(); }, ui::TouchUpInside);
    btnChooseFilter_ = new ui::Button(ui::ButtonType::Custom, subControlView_);
    btnChooseFilter_->setGeometry(w / 2 - 20, 5, 40, 40);
    btnChooseFilter_->setImage_forState(fnd::resourceImage(QStringLiteral("btnChooseFilter")), ui::StateNormal);
    btnChooseFilter_->addAction([this](ui::Control*) { touchChooseFilter(); }, ui::TouchUpInside);
    btnSwitchCamera_ = new ui::Button(ui::ButtonType::Custom, subControlView_);
    btnSwitchCamera_->setGeometry(w - 50, 5, 40, 40);
    btnSwitchCamera_->setImage_forState(fnd::resourceImage(QStringLiteral("btnSwitchCamera")), ui::StateNormal);
    btnSwitchCamera_->addAction([this](ui::Control*) { touchSwitchCamera(); }, ui::TouchUpInside);

    recordView_ = new ui::View(v);
    recordView_->setGeometry(0, 50, w, w);
    screenHolder_ = new ui::View(recordView_);
    screenHolder_->setGeometry(0, 0, w, w);

    controlView_ = new ui::View(v);
    controlView_->setGeometry(0, 50 + w, w, std::max(150, h - 50 - w));
    blink_ = new Blink(controlView_);
    blink_->setGeometry(w / 2 - 55, 8, 14, 20);
    blink_->awakeFromNib();
    lblTimer_ = new ui::Label(controlView_);
    lblTimer_->setGeometry(w / 2 - 40, 8, 90, 20);
    lblTimer_->setTextColor(Qt::white);
    lblTimer_->setText(Utils::timeFormatted(0));
    recordButton_ = new RecordButton(controlView_);
    recordButton_->setGeometry(w / 2 - 35, 40, 70, 70);
    recordButton_->awakeFromNib();
    recordButton_->setDelegate(this);
    recordButton_->setAccessibleName(QStringLiteral("Record"));
    previewView_ = new ui::ImageView(controlView_);
    previewView_->setGeometry(20, 50, 50, 50);
    previewView_->setStyleSheet(QStringLiteral("border: 1px solid white;"));
    badgeLabel_ = new ui::Label(controlView_);
    badgeLabel_->setGeometry(58, 42, 20, 16);
    badgeLabel_->setTextColor(Qt::white);
    badgeLabel_->setBackgroundColor(QColor(255, 59, 48));
    badgeLabel_->setText(QStringLiteral("0"));
    btnGoMerge_ = new ui::Button(ui::ButtonType::Custom, controlView_);
    btnGoMerge_->setGeometry(w - 70, 55, 50, 40);
    btnGoMerge_->setImage_forState(fnd::resourceImage(QStringLiteral("btnGoMerge")), ui::StateNormal);
    btnGoMerge_->addAction([this](ui::Control*) { gotoMergeScreen(); }, ui::TouchUpInside);
    // Escape is the arrow's key (not while a take runs).
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), v);
    connect(escape, &QShortcut::activated, this, [this] {
        if (btnGoMerge_ && btnGoMerge_->isEnabled())
            gotoMergeScreen();
    });

    for (ui::View* c : {recordView_.data(), screenHolder_.data(), subControlView_.data(), controlView_.data()})
        c->setBackgroundColor(Qt::transparent);

    stopwatch_ = new QTimer(this);
    stopwatch_->setInterval(10);
    connect(stopwatch_, &QTimer::timeout, this, &SCameraViewController::tickStopwatch);

    // Kept for the screen's life: its parent stops a presentation from deleting it.
    chooseFilterView_ = new SCameraChooseFilterViewController;
    chooseFilterView_->setParent(this);
    chooseFilterView_->setDelegate(this);
    chooseFilterView_->setIsSetupFilter(false);
    chooseFilterView_->setupCamera();
    chooseFilterView_->view();   // loaded at once
}

void SCameraViewController::setupCameraScreen()
{
    cameraScreen_ = new cap::PreviewView(screenHolder_);
    cameraScreen_->setGeometry(screenHolder_->rect());
    cameraScreen_->show();
    noCamera_ = !cap::CameraDevice::shared().hasCamera();
    if (noCamera_) {
        lblNoCamera_ = SCameraChooseFilterViewController::makeNoCameraLabel(screenHolder_, screenHolder_->rect());
        lblNoCamera_->show();
        // Nothing to record or to filter; the merge button stays the way back to the mixer.
        recordButton_->disableLongPress();
        recordButton_->setEnabled(false);
        enableAction(true);
    }
}

void SCameraViewController::setupVideoCamera()
{
    videoCamera_ = cap::VideoCamera::initWithSessionPreset(isTablet() ? cap::SessionPreset::P1920x1080
                                                                      : cap::SessionPreset::P1280x720);
    // The centred square of whatever the camera delivers (on a phone's portrait 720 x 1280
    // frame: rows 280 to 999), scaled to the writer's size: a camera without the preset's
    // size still fills the take.
    squareCrop_ = std::make_shared<cap::CropFilter>(QRectF(), takeSize());
    currentFilterType_ = 0;
    isFaceCamera_ = false;
    isOnTourch_ = false;
}

void SCameraViewController::selectFilter(int index)
{
    currentFilterType_ = index;
    if (filter_)
        filter_->removeAllTargets();
    if (index >= 1 && index <= 11)
        filter_ = std::make_shared<cap::FilterNode>(index, 2);
    videoCamera_->removeAllTargets();
    if (index >= 1 && index <= 11) {
        filter_->addTarget(cameraScreen_->target());
        filter_->addTarget(squareCrop_);
        videoCamera_->addTarget(filter_);
    } else {
        videoCamera_->addTarget(cameraScreen_->target());
        videoCamera_->addTarget(squareCrop_);
    }
    videoCamera_->startCameraCapture();
}

void SCameraViewController::reset()
{
    // The mixer's working folders are emptied when a mixer session starts, never here:
    // the mixer presenting this camera may list clips there.
    // With no take the arrow only leaves the screen: there is always a way out.
    if (btnGoMerge_)
        btnGoMerge_->setEnabled(true);
    arrListVideo_.clear();
    if (previewView_)
        previewView_->setImage(QImage());
    setBadge(0);
}

void SCameraViewController::setBadge(int n)
{
    badge_ = n;
    if (badgeLabel_)
        badgeLabel_->setText(QString::number(n));
}

void SCameraViewController::tickStopwatch()
{
    if (lblTimer_)
        lblTimer_->setText(Utils::timeFormatted(float(stopwatchClock_.elapsed()) / 1000.0f));
}

void SCameraViewController::didBeginRecord()
{
    if (noCamera_)
        return;
    startRecordInUI();
    startRecord();
}

void SCameraViewController::startRecordInUI()
{
    blink_->starBlink();
    stopwatchClock_.start();
    stopwatch_->start();
    enableAction(false);
}

void SCameraViewController::stopRecordInUI()
{
    stopwatch_->stop();
    if (lblTimer_)
        lblTimer_->setText(Utils::timeFormatted(0));
    blink_->stopBlink();
    enableAction(true);
}

QString SCameraViewController::getFileAudioName()
{
    // Seconds plus a counter: two takes within one second never share a file.
    static QSet<QString> handedOut;
    const QString stamp = Utils::getTimestamp();
    QString name = QStringLiteral("recordVideo-%1.m4v").arg(stamp);
    for (int n = 1; handedOut.contains(name) || QFileInfo::exists(QDir(Utils::cachePath()).filePath(name)); ++n)
        name = QStringLiteral("recordVideo-%1-%2.m4v").arg(stamp).arg(n);
    handedOut.insert(name);
    return name;
}

void SCameraViewController::startRecord()
{
    currentRecordUrl_ = Utils::getExportTmpFile(getFileAudioName());
    movieWriter_ = cap::LiveMovieWriter::initWithMovieURL_size(currentRecordUrl_.toLocalFile(), takeSize());
    movieWriter_->setEncodingLiveVideo(true);
    squareCrop_->addTarget(movieWriter_);
    // Opens the microphone for the take. A movie with a sound track that never gets a
    // sample would not close cleanly: the track only when sound comes.
    videoCamera_->setAudioEncodingTarget(movieWriter_);
    movieWriter_->setShouldPassthroughAudio(cap::CameraDevice::shared().hasMicrophone());
    if (!movieWriter_->startRecording())
        qWarning().noquote() << "camera: cannot record" << movieWriter_->errorString();
}

void SCameraViewController::didEndRecord()
{
    stopRecordInUI();
    // After a take was dropped in the background nothing is being recorded: no take.
    if (currentRecordUrl_.isEmpty() || !movieWriter_)
        return;
    const float duration = movieWriter_ ? movieWriter_->duration() : 0.0f;
    if (duration < 1.0f) {
        ui::AlertView::initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles(
            QString(), QStringLiteral("Minimum length of video is %1 s").arg(1), nullptr, QStringLiteral("Ok"), {})
            ->show();
        cancelRecord();
        return;
    }
    endRecord();
}

void SCameraViewController::endRecord()
{
    auto writer = movieWriter_;
    squareCrop_->removeTarget(writer);
    ui::ProgressHUD::showHUDAddedTo_animated(view(), true);
    videoCamera_->setAudioEncodingTarget(nullptr);
    const QUrl url = currentRecordUrl_;
    currentRecordUrl_ = QUrl();
    movieWriter_.reset();
    ++pending_;
    QPointer<SCameraViewController> self(this);
    writer->finishRecordingWithCompletionHandler([self, writer, url] {
        // The writer's queue: the take's record (its duration and still) is read here,
        // off the GUI thread; the screen is touched on the main queue only.
        VideoObjectRef take = writer->succeeded() ? VideoObject::initWithVideoUrl(url) : nullptr;
        fnd::mainAsync([self, take, url] {
            if (!self) {
                return;
            }
            --self->pending_;
            if (take) {
                self->arrListVideo_.append(take);
                self->previewView_->setImage(take->imgVideoThumb());
                self->setBadge(int(self->arrListVideo_.size()));
            } else {
                removeCacheFile(url.toLocalFile());
            }
            self->enableAction(true);
            ui::ProgressHUD::hideAllHUDsForView_animated(self->view(), true);
        });
    });
}

void SCameraViewController::cancelRecord()
{
    auto writer = movieWriter_;
    if (writer) {
        squareCrop_->removeTarget(writer);
        videoCamera_->setAudioEncodingTarget(nullptr);
        const QString path = currentRecordUrl_.toLocalFile();
        // The dropped take is closed, then deleted.
        writer->finishRecordingWithCompletionHandler([path] { removeCacheFile(path); });
    }
    movieWriter_.reset();
    currentRecordUrl_ = QUrl();
}

void SCameraViewController::didCancelRecord()
{
    stopRecordInUI();
    cancelRecord();
}

void SCameraViewController::enableAction(bool flag)
{
    if (btnChooseFilter_)
        btnChooseFilter_->setEnabled(flag && !noCamera_);
    // Between takes the arrow merges them, or only closes the screen when there are none.
    if (btnGoMerge_)
        btnGoMerge_->setEnabled(flag || noCamera_);
}

void SCameraViewController::touchSwitchFlash()
{
    if (isFaceCamera_)
        return;
    isOnTourch_ = !isOnTourch_;
    btnSwitchFlash_->setImage_forState(fnd::resourceImage(isOnTourch_ ? QStringLiteral("onTourch") : QStringLiteral("offTourch")),
                                       ui::StateNormal);
    // A desktop camera has no torch: the flag and the image are all that change.
}

void SCameraViewController::touchSwitchCamera()
{
    videoCamera_->rotateCamera();
    if (isFaceCamera_) {
        isFaceCamera_ = false;
        videoCamera_->setHorizontallyMirrorFrontFacingCamera(false);
    } else {
        isFaceCamera_ = true;
        videoCamera_->setHorizontallyMirrorFrontFacingCamera(true);
        isOnTourch_ = false;
        btnSwitchFlash_->setImage_forState(fnd::resourceImage(QStringLiteral("offTourch")), ui::StateNormal);
    }
}

void SCameraViewController::touchChooseFilter()
{
    videoCamera_->stopCameraCapture();
    chooseFilterView_->setIsFaceCamera(isFaceCamera_);
    if (chooseFilterView_->isSetupFilter())
        chooseFilterView_->startCamera();
    isChoosFilter_ = true;
    presentViewController_animated_completion(chooseFilterView_, true);
}

void SCameraViewController::didSelectFilter(int index) { selectFilter(index); }

void SCameraViewController::didCancelChooseFilter() { videoCamera_->startCameraCapture(); }

void SCameraViewController::gotoMergeScreen()
{
    if (!arrListVideo_.isEmpty()) {
        videoCamera_->stopCameraCapture();
        if (delegate_ && delegate_->respondsToDidRecordFinish())
            delegate_->didRecordFinish(arrListVideo_);
    }
    if (presentingViewController())
        dismissViewControllerAnimated_completion(true);
}

void SCameraViewController::didEnterBackgound()
{
    if (movieWriter_ && movieWriter_->isRecording()) {
        cancelRecord();
        // The take is gone: the button, the dot and the stopwatch go back to idle too,
        // and the button's timeout is disarmed so it cannot end a take that is not there.
        stopRecordInUI();
        if (recordButton_)
            recordButton_->releaseWithoutNotice();
    }
}

void SCameraViewController::didDissmissViewMergeVideo() { videoCamera_->startCameraCapture(); }
