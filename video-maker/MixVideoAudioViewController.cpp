#include "video-maker/MixVideoAudioViewController.h"

#include "audio/AudioUtils.h"
#include "media-library/PlaybackEntry.h"
#include "platform/foundation/FileOps.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Queues.h"
#include "platform/foundation/Resources.h"
#include "platform/foundation/WorkPool.h"
#include "platform/library/PhotoLibrary.h"
#include "platform/media/Asset.h"
#include "platform/media/ExportSession.h"
#include "platform/media/MediaTypes.h"
#include "platform/ui/BarItems.h"
#include "platform/ui/Controls.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/ProgressHUD.h"
#include "platform/ui/Scenes.h"
#include "shell/Utils.h"
#include "video-maker/AddGifViewController.h"
#include "video-maker/PlayerViewController.h"
#include "video-maker/SimpleEditor.h"
#include "video-maker/VideoObject.h"
#include "video-maker/VideoUtils.h"

#include <QDir>
#include <QGuiApplication>

namespace {

constexpr int kControlBarHeight = 40;
const QString kImportError = QStringLiteral("An error occurred. \nPlease try again later!");

QString appDisplayName()
{
    const QString name = QGuiApplication::applicationDisplayName();
    return name.isEmpty() ? QStringLiteral("Reelbox") : name;
}

QString exportName(int n)
{
    return QStringLiteral("Export%1.mp4").arg(n == 0 ? QString() : QStringLiteral("-%1").arg(n));
}

// A picked item's file: a library URL names a file of the photo library.
QString localPath(const QUrl& url)
{
    if (lib::PhotoLibrary::isAssetUrl(url))
        return lib::PhotoLibrary::assetForUrl(url).filePath;
    return url.isLocalFile() ? url.toLocalFile() : url.toString();
}

void showPlainAlert(const QString& message)
{
    ui::AlertView::initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles(QString(), message, nullptr,
                                                                                     fnd::L(QStringLiteral("Ok")), {})
        ->show();
}

// The root view: the control bar over the panel area; the panels fill the area.
class MixerRootView : public ui::View {
public:
    std::function<void()> onLayout;
    void layoutSubviews() override
    {
        if (onLayout)
            onLayout();
    }
};

} // namespace

MixVideoAudioViewController::MixVideoAudioViewController(QObject* parent) : ui::ViewController(parent)
{
    setTitle(QStringLiteral("Video"));
}

MixVideoAudioViewController::~MixVideoAudioViewController()
{
    fnd::NotificationCenter::defaultCenter().removeObserver(this);
    // Running exports end on their own threads; nothing waits for them here.
    for (const auto& weak : running_)
        if (auto s = weak.lock())
            s->cancelExport();
}

// ---------------------------------------------------------------- set-up

void MixVideoAudioViewController::loadView()
{
    auto* root = new MixerRootView;
    root->resize(375, 667);
    // The mixer's segment titles are literal.
    controlBar_ = new ui::SegmentedControl({QStringLiteral("VIDEO"), QStringLiteral("AUDIO"), QStringLiteral("EXPORT")},
                                           root);
    videoView_ = new VideoView(root);
    audioView_ = new AudioView(root);
    makeView_ = new MakeView(root);
    root->onLayout = [this] { layoutPanels(); };
    setView(root);
    layoutPanels();
    audioView_->hide();
    makeView_->hide();
}

void MixVideoAudioViewController::layoutPanels()
{
    if (!view() || !controlBar_)
        return;
    const QRect r = view()->rect();
    controlBar_->setFrame(QRect(0, 0, r.width(), kControlBarHeight));
    const QRect area(0, kControlBarHeight, r.width(), std::max(0, r.height() - kControlBarHeight));
    for (ui::View* panel : {static_cast<ui::View*>(videoView_.data()), static_cast<ui::View*>(audioView_.data()),
                            static_cast<ui::View*>(makeView_.data())})
        if (panel)
            panel->setFrame(area);
}

void MixVideoAudioViewController::viewDidLoad()
{
    setupUI();
    setupData();
    // The camera covers the mixer as soon as it opens; on the next turn, once the mixer
    // itself is in place to present it.
    QPointer<MixVideoAudioViewController> self = this;
    fnd::mainAsync([self] {
        if (self)
            self->doRecordVideo();
    });
}

void MixVideoAudioViewController::viewWillAppear(bool)
{
    isAddGifAtEnd_ = false;
}

void MixVideoAudioViewController::setupUI()
{
    backgroundColor_ = Utils::colorWithRGBHex(0xecf0f1);
    controlBarColor_ = Utils::colorWithRGBHex(0xd6d6d6);
    view()->setBackgroundColor(backgroundColor_);
    if (auto* nav = navigationController())
        nav->view()->setBackgroundColor(backgroundColor_);
    videoView_->setRootNavigation(navigationController());
    videoView_->setDelegate(this);
    audioView_->setRootNavigation(navigationController());
    audioView_->setDelegate(this);
    makeView_->setDelegate(this);
    Utils::configNavigationBar();

    doneBtn_ = ui::BarButtonItem::initWithBarButtonSystemItem_target_action(
        ui::BarButtonSystemItem::Done, this, [this](ui::BarButtonItem*) { dismissThis(); });
    btnAddVideo_ = Utils::createBarButton_position_target_selector(QStringLiteral("btnRecordVideo"),
                                                                   ui::HorizontalAlignment::Right, this,
                                                                   [this] { doRecordVideo(); });
    barBtnAddVideo_ = ui::BarButtonItem::initWithCustomView(btnAddVideo_);
    btnPlayVideoPreview_ = Utils::createBarButton_position_target_selector(
        QStringLiteral("btnPlayPreview"), ui::HorizontalAlignment::Left, this, [this] { playVideoPreview(); });
    btnPlayVideoPreview_->setHidden(true);
    // The bar shows every item's view; the button sits in a holder of its own so that
    // its hidden state stays the clip list's to decide.
    auto* previewHolder = new QWidget;
    previewHolder->resize(btnPlayVideoPreview_->size());
    btnPlayVideoPreview_->setParent(previewHolder);
    btnPlayVideoPreview_->move(0, 0);
    barBtnPlayVideoPreview_ = ui::BarButtonItem::initWithCustomView(previewHolder);
    btnAddAudio_ = Utils::createBarButton_position_target_selector(QStringLiteral("btnImportMusic"),
                                                                   ui::HorizontalAlignment::Right, this,
                                                                   [this] { importAudio(); });
    barBtnAddAudio_ = ui::BarButtonItem::initWithCustomView(btnAddAudio_);
    btnRecordAudio_ = Utils::createBarButton_position_target_selector(QStringLiteral("btnRecordAudio"),
                                                                      ui::HorizontalAlignment::Right, this,
                                                                      [this] { recordAudio(); });
    barBtnRecordAudio_ = ui::BarButtonItem::initWithCustomView(btnRecordAudio_);
    // Made but placed in no bar: a reset would drop the takes without a way back.
    barBtnResetVideo_ = ui::BarButtonItem::initWithBarButtonSystemItem_target_action(
        ui::BarButtonSystemItem::Trash, this, [this](ui::BarButtonItem*) { resetVideo(); });
    navigationItem()->setTitle(QStringLiteral("Video"));
    navigationItem()->setRightBarButtonItems({doneBtn_, barBtnAddVideo_});
    navigationItem()->setLeftBarButtonItems({barBtnPlayVideoPreview_});

    setupControlBar();
    controlBar_->setSelectedSegmentIndex(0);   // without notifying

    fnd::NotificationCenter::defaultCenter().addObserver(
        this, VideoView::kShowProgressHUD, [this](const fnd::Notification& n) {
            // Panels of another screen ask their own screen.
            QObject* sender = n.object.value<QObject*>();
            if (sender && sender != videoView_.data() && sender != audioView_.data())
                return;
            showNormalProgress(n.userInfo.value(QStringLiteral("isShow")).toBool());
        });
}

void MixVideoAudioViewController::setupControlBar()
{
    controlBar_->setBackgroundColor(controlBarColor_);
    controlBar_->setTintColor(QColor(0xd6, 0x45, 0x41));
    QFont font(QStringLiteral("HelveticaNeue-Medium"));
    font.setPixelSize(14);
    controlBar_->setFont(font);
    controlBar_->addTarget_action_forControlEvents(this, [this](ui::Control*) { controlBarChanged(); },
                                                   ui::ValueChanged);
}

void MixVideoAudioViewController::setupData()
{
    videoIndex_ = 0;
    audioIndex_ = 0;
    isAddGifAtEnd_ = false;
    // A mixer session starts: its working folders are emptied here, and only here (the
    // camera's takes in Caches/TmpVideo are not touched).
    Utils::deleteAllFileOnCache();
    QDir().mkpath(Utils::videoCachePath());
    QDir().mkpath(Utils::audioCachePath());
}

// ---------------------------------------------------------------- tabs and bar items

void MixVideoAudioViewController::controlBarChanged()
{
    switch (controlBar_->selectedSegmentIndex()) {
    case 0: showVideoView(); break;
    case 1: showAudioView(); break;
    case 2: showMakeView(); break;
    default: break;
    }
}

void MixVideoAudioViewController::showPanel(int index)
{
    ui::View* panels[3] = {videoView_, audioView_, makeView_};
    for (int i = 0; i < 3; ++i) {
        if (!panels[i])
            continue;
        panels[i]->setHidden(i != index);
        if (i == index)
            panels[i]->raise();
    }
}

void MixVideoAudioViewController::showVideoView()
{
    navigationItem()->setTitle(QStringLiteral("Video"));
    navigationItem()->setRightBarButtonItems({doneBtn_, barBtnAddVideo_});
    navigationItem()->setLeftBarButtonItems({barBtnPlayVideoPreview_});
    showPanel(0);
}

void MixVideoAudioViewController::showAudioView()
{
    navigationItem()->setTitle(QStringLiteral("Audio"));
    navigationItem()->setRightBarButtonItems({doneBtn_, barBtnAddAudio_, barBtnRecordAudio_});
    navigationItem()->setLeftBarButtonItems({});
    showPanel(1);
}

void MixVideoAudioViewController::showMakeView()
{
    navigationItem()->setTitle(QStringLiteral("Export Video"));
    navigationItem()->setRightBarButtonItems({doneBtn_});
    navigationItem()->setLeftBarButtonItems({});
    showPanel(2);
}

void MixVideoAudioViewController::doRecordVideo()
{
    ui::ViewController* camera =
        ui::Scenes::instantiateViewControllerWithIdentifier(kStoryboard, QStringLiteral("SCameraViewController"));
    auto* scene = dynamic_cast<SCameraScene*>(camera);
    if (!scene) {
        delete camera;
        return;
    }
    scene->setDelegate(this);
    presentViewController_animated_completion(camera, false);
}

void MixVideoAudioViewController::resetVideo()
{
    if (!videoView_)
        return;
    videoView_->arrVideoList().clear();
    videoView_->tblListView()->reloadData();
}

void MixVideoAudioViewController::importVideo()
{
    if (!imagePickerController_)
        if (auto* entry = PlaybackEntry::registered())
            imagePickerController_ = entry->videoPicker(this);
    if (imagePickerController_)
        presentViewController_animated_completion(imagePickerController_, true);
}

void MixVideoAudioViewController::importAudio()
{
    auto* picker = new MusicPickerViewController;
    picker->setDelegate(this);
    if (auto* nav = navigationController())
        nav->pushViewController_animated(picker, true);
    else
        delete picker;
}

void MixVideoAudioViewController::recordAudio()
{
    auto* recorder = new VantorAudioRecorderController;
    recorder->setDelegate(this);
    presentViewController_animated_completion(recorder, true);
}

void MixVideoAudioViewController::playVideoPreview()
{
    if (making_ || videoView_->arrVideoList().empty())
        return;
    prepareVideoEditorWithCommentary(QUrl());
    if (auto* nav = navigationController())
        nav->pushViewController_animated(PlayerViewController::initWithEditor(videoEditor()), true);
}

void MixVideoAudioViewController::dismissThis()
{
    dismissViewControllerAnimated_completion(true);
}

void MixVideoAudioViewController::addNewVideo()
{
    // Only the button's state follows the list; its bar item stays enabled.
    btnPlayVideoPreview_->setHidden(false);
}

void MixVideoAudioViewController::removeAllVideo()
{
    btnPlayVideoPreview_->setHidden(true);
}

// ---------------------------------------------------------------- camera takes

void MixVideoAudioViewController::didRecordFinish(QList<VideoObjectRef>& arrListVideo)
{
    // The camera's list and records are its own (they go away with the camera): the
    // mixer's clips are copies, so the strips are drawn on records no other thread reads.
    std::vector<VideoObjectRef> batch;
    for (const VideoObjectRef& take : arrListVideo)
        if (take)
            batch.push_back(VideoObject::initVideoWithVideo(*take));
    if (batch.empty())
        return;
    ++importsRunning_;
    showNormalProgress(true);
    QPointer<MixVideoAudioViewController> self = this;
    // The film strips are drawn on the pool, one clip after another; the clips join the
    // list in recording order, after the clips already there.
    fnd::WorkPool::shared().async([self, batch] {
        for (const VideoObjectRef& clip : batch)
            clip->makeImageVideoThumbWithBlock([&clip](const QImage& image) { clip->setImgVideoThumb(image); });
        fnd::mainAsync([self, batch] {
            if (!self)
                return;
            --self->importsRunning_;
            for (const VideoObjectRef& clip : batch)
                self->videoView_->addVideo(clip);
            ui::ProgressHUD::hideAllHUDsForView_animated(self->hudHost(), true);
            emit self->cameraClipsAdded();
        });
    });
}

// ---------------------------------------------------------------- indicator

QWidget* MixVideoAudioViewController::hudHost()
{
    if (auto* nav = navigationController())
        return nav->view();
    return view();
}

void MixVideoAudioViewController::showProgressHUDwithText(const QString& text)
{
    if (!progressHUD_) {
        progressHUD_ = ui::ProgressHUD::initWithView(hudHost());
        progressHUD_->setMode(ui::HUDMode::Determinate);
    }
    progressHUD_->setLabelText(text);
    progressHUD_->setProgress(0);
    progressHUD_->setDetailsLabelText(QStringLiteral("0%"));
    progressHUD_->raise();
    progressHUD_->showAnimated(true);
}

void MixVideoAudioViewController::hideProgressHUD()
{
    if (!progressHUD_)
        return;
    progressHUD_->setProgress(1);
    progressHUD_->setDetailsLabelText(QStringLiteral("100%"));
    progressHUD_->hideAnimated(true);
}

void MixVideoAudioViewController::getExportSessionProgress(const std::shared_ptr<media::ExportSession>& session)
{
    std::weak_ptr<media::ExportSession> weak = session;
    QPointer<MixVideoAudioViewController> self = this;
    fnd::mainAfter(500, [self, weak] {
        if (self)
            self->updateProgress(weak);
    });
}

void MixVideoAudioViewController::updateProgress(const std::weak_ptr<media::ExportSession>& weak)
{
    const auto session = weak.lock();
    if (!session)
        return;
    const auto status = session->status();
    // A session that has not started when the first poll comes is polled again, so the
    // bar does not stay at 0 for the whole export.
    if (status == media::ExportSession::Status::Waiting || status == media::ExportSession::Status::Unknown) {
        getExportSessionProgress(session);
        return;
    }
    if (status != media::ExportSession::Status::Exporting)
        return;
    if (progressHUD_) {
        progressHUD_->setProgress(session->progress());
        progressHUD_->setDetailsLabelText(QStringLiteral("%1%").arg(double(session->progress()) * 100, 0, 'f', 0));
    }
    getExportSessionProgress(session);
}

void MixVideoAudioViewController::showNormalProgress(bool show)
{
    if (show) {
        ui::ProgressHUD::showHUDAddedTo_animated(hudHost(), true);
        return;
    }
    ui::ProgressHUD::hideAllHUDsForView_animated(hudHost(), true);
}

// ---------------------------------------------------------------- imports

QString MixVideoAudioViewController::getFileVideoName() { return QStringLiteral("video(%1).mp4").arg(videoIndex_++); }

QString MixVideoAudioViewController::getFileAudioName() { return QStringLiteral("audio(%1).m4a").arg(audioIndex_++); }

void MixVideoAudioViewController::vista_imagePickerController_didSelectURL(VistaImagePickerController*, const QUrl& url)
{
    dismissViewControllerAnimated_completion(true);
    importVideoUrl(url);
}

void MixVideoAudioViewController::vista_imagePickerControllerDidCancel(VistaImagePickerController*)
{
    dismissViewControllerAnimated_completion(true);
}

void MixVideoAudioViewController::importVideoUrl(const QUrl& url)
{
    ++importsRunning_;
    // The length is read off the GUI thread (opening a movie probes its streams).
    QPointer<MixVideoAudioViewController> self = this;
    fnd::WorkPool::shared().async([self, url] {
        const auto asset = media::Asset::open(localPath(url));
        const float seconds = asset && asset->isReadable() ? float(asset->duration().seconds()) : -1.0f;
        fnd::mainAsync([self, url, seconds] {
            if (!self)
                return;
            if (seconds < kMinimumVideoLength) {
                --self->importsRunning_;
                showPlainAlert(fnd::L(QStringLiteral("The minimum length requirement for a video is %d seconds"))
                                   .replace(QStringLiteral("%d"), QString::number(int(kMinimumVideoLength))));
                return;
            }
            // The session first: without one only the message shows, never the indicator.
            const auto session = VideoUtils::importVideoFromLibrary_fileName(url, self->getFileVideoName());
            if (!session) {
                --self->importsRunning_;
                showPlainAlert(kImportError);
                return;
            }
            self->showProgressHUDwithText(fnd::L(QStringLiteral("Importing...")));
            self->running_.push_back(session);
            media::ExportSession* s = session.get();
            session->exportAsynchronously([self, s] {
                // The clip and its film strip are made here, off the GUI thread.
                VideoObjectRef clip;
                if (s->status() == media::ExportSession::Status::Completed) {
                    media::AssetOptions options;
                    options.preferPreciseDurationAndTiming = true;
                    const auto made = media::Asset::open(s->outputURL(), options);
                    if (made && made->isReadable()) {
                        const media::AssetTrack track = made->firstTrack(media::MediaType::Video);
                        if (!track.isNull())
                            fnd::log(QStringLiteral("VIDEO OUTPUT SIZE: %1 - %2")
                                         .arg(track.naturalSize().width(), 0, 'f', 6)
                                         .arg(track.naturalSize().height(), 0, 'f', 6));
                        clip = VideoObject::initVideoWithURL_duration(QUrl::fromLocalFile(s->outputURL()),
                                                                      float(made->duration().seconds()));
                        clip->makeImageVideoThumbWithBlock([&clip](const QImage& image) { clip->setImgVideoThumb(image); });
                    }
                }
                fnd::mainAsync([self, clip] {
                    if (!self)
                        return;
                    --self->importsRunning_;
                    if (!clip) {
                        self->showImportError();
                        return;
                    }
                    self->videoView_->addVideo(clip);
                    self->hideProgressHUD();
                });
            });
            self->getExportSessionProgress(session);
        });
    });
}

void MixVideoAudioViewController::showImportError()
{
    hideProgressHUD();
    showPlainAlert(kImportError);
}

void MixVideoAudioViewController::musicPicker_didPickMediaItems(MusicPickerViewController*, const QVariantList& items)
{
    if (auto* nav = navigationController())
        nav->popViewControllerAnimated(true);
    AudioUtils::configureAudioSessionToPlay();
    for (const QVariant& item : items) {
        const QVariant url = item.toMap().value(QStringLiteral("url"));
        pendingAudio_.push_back(url.canConvert<QUrl>() && url.toUrl().isValid() && !url.toUrl().isRelative()
                                    ? url.toUrl()
                                    : QUrl::fromLocalFile(url.toString()));
    }
    importNextAudio();
}

void MixVideoAudioViewController::audioRecorderController_didFinishWithAudioAtPath(VantorAudioRecorderController*,
                                                                                   const QString& path)
{
    pendingAudio_.push_back(QUrl::fromLocalFile(path));
    importNextAudio();
}

// Songs import one after another: the next starts from the end of the one before, on
// every outcome, so no thread ever waits for an import.
void MixVideoAudioViewController::importNextAudio()
{
    if (audioImportRunning_ || pendingAudio_.empty())
        return;
    const QUrl url = pendingAudio_.front();
    pendingAudio_.pop_front();
    importAudioWithUrl_fileName(url, getFileAudioName());
}

void MixVideoAudioViewController::importAudioWithUrl_fileName(const QUrl& url, const QString& fileName)
{
    // The audio session is left as it is here; the session is made before the indicator.
    const auto session = AudioUtils::importAudioFromLibrary_fileName(url, fileName);
    if (!session) {
        showPlainAlert(kImportError);
        importNextAudio();
        return;
    }
    audioImportRunning_ = true;
    ++importsRunning_;
    showProgressHUDwithText(fnd::L(QStringLiteral("Importing...")));
    running_.push_back(session);
    QPointer<MixVideoAudioViewController> self = this;
    media::ExportSession* s = session.get();
    session->exportAsynchronously([self, s] {
        AudioObjectRef clip;
        if (s->status() == media::ExportSession::Status::Completed) {
            media::AssetOptions options;
            options.preferPreciseDurationAndTiming = true;
            const auto made = media::Asset::open(s->outputURL(), options);
            if (made && made->isReadable()) {
                clip = AudioObject::initAudioWithURL_duration(QUrl::fromLocalFile(s->outputURL()),
                                                              float(made->duration().seconds()));
                clip->makeImageAudioThumbWithBlock([&clip](const QImage& image) { clip->setImgAudioThumb(image); });
            }
        }
        fnd::mainAsync([self, clip] {
            if (self)
                self->audioImportFinished(clip);
        });
    });
    getExportSessionProgress(session);
}

void MixVideoAudioViewController::audioImportFinished(const AudioObjectRef& clip)
{
    --importsRunning_;
    audioImportRunning_ = false;
    if (clip) {
        audioView_->addAudio(clip);
        hideProgressHUD();
    } else {
        showImportError();
    }
    importNextAudio();
}

// ---------------------------------------------------------------- make

QString MixVideoAudioViewController::exportNameIn(const QString& folder)
{
    int n = 0;
    while (fnd::files::exists(folder + QLatin1Char('/') + exportName(n)))
        ++n;
    return exportName(n);
}

const std::shared_ptr<SimpleEditor>& MixVideoAudioViewController::videoEditor()
{
    if (!videoEditor_)
        videoEditor_ = SimpleEditor::init();
    return videoEditor_;
}

std::vector<MixVideoAudioViewController::ClipInput> MixVideoAudioViewController::clipInputs() const
{
    std::vector<ClipInput> out;
    if (!videoView_)
        return out;
    for (const VideoObjectRef& v : videoView_->arrVideoList())
        out.push_back({v->sVideoAssertUrl(), v->duration(), v->iTransitionType()});
    return out;
}

void MixVideoAudioViewController::fillEditor(SimpleEditor& editor, const std::vector<ClipInput>& clips,
                                             const QUrl& commentary)
{
    std::vector<media::AssetRef> assets;
    std::vector<media::TimeRange> ranges;
    std::vector<int32_t> codes;
    for (const ClipInput& c : clips) {
        assets.push_back(media::Asset::open(c.url));
        // The whole clip: its row's selection marks play no part here.
        ranges.push_back(media::TimeRange(media::Time::fromSeconds(0, 600), media::Time::fromSeconds(c.duration, 600)));
        codes.push_back(c.transition);
    }
    editor.setClips(std::move(assets));
    editor.setClipTimeRanges(std::move(ranges));
    editor.setTransitionDuration(media::Time::fromSeconds(2.0, 600));
    editor.setClipTransitionType(std::move(codes));
    // Every preparation sets the commentary: none clears the one of an earlier make.
    if (commentary.isEmpty()) {
        editor.setCommentary(nullptr);
    } else {
        editor.setCommentary(media::Asset::open(commentary));
        editor.setCommentaryStartTime(media::Time::fromSeconds(0, 600));
    }
}

void MixVideoAudioViewController::prepareVideoEditorWithCommentary(const QUrl& commentary)
{
    fillEditor(*videoEditor(), clipInputs(), commentary);
}

void MixVideoAudioViewController::makeVideo()
{
    if (videoView_->arrVideoList().empty()) {
        controlBar_->setSelectedSegmentIndex(0);
        showVideoView();
        return;
    }
    if (!canMake())
        return;
    making_ = true;
    const auto& audios = audioView_->arrAudioList();
    if (audios.size() >= 2) {
        const auto merge = AudioUtils::mergeAudio(audios);
        if (!merge) {
            showFail();
            return;
        }
        showProgressHUDwithText(fnd::L(QStringLiteral("Create Audio...")));
        running_.push_back(merge);
        QPointer<MixVideoAudioViewController> self = this;
        std::weak_ptr<media::ExportSession> weak = merge;
        // The session lives while its worker runs; the hop to the main queue holds it
        // from there (a weak reference would often find it gone).
        merge->exportAsynchronously([self, weak] {
            fnd::mainAsync([self, session = weak.lock()] {
                if (self)
                    self->mergeFinished(session);
            });
        });
        getExportSessionProgress(merge);
        return;
    }
    showProgressHUDwithText(fnd::L(QStringLiteral("Create Video...")));
    exportVideo(audios.size() == 1 ? audios.front()->sAudioAssertUrl() : QUrl());
}

void MixVideoAudioViewController::makeVideoAndAddGif()
{
    if (videoView_->arrVideoList().empty()) {
        controlBar_->setSelectedSegmentIndex(0);
        showVideoView();
        return;
    }
    if (!canMake())
        return;
    isAddGifAtEnd_ = true;
    makeVideo();
}

// One make at a time, and none while clips or songs are still coming in or being edited.
bool MixVideoAudioViewController::canMake() const
{
    return !making_ && !isImporting() && videoView_->pendingOperations() == 0 && !audioView_->isEditing();
}

void MixVideoAudioViewController::mergeFinished(const std::shared_ptr<media::ExportSession>& merge)
{
    if (!merge || merge->status() != media::ExportSession::Status::Completed) {
        showFail();
        return;
    }
    showProgressHUDwithText(fnd::L(QStringLiteral("Create Video...")));
    exportVideo(QUrl::fromLocalFile(merge->outputURL()));
}

void MixVideoAudioViewController::exportVideo(const QUrl& commentary)
{
    making_ = true;
    // Opening the clips and building the timeline probe files: done on the pool.
    const std::shared_ptr<SimpleEditor> editor = videoEditor();
    const std::vector<ClipInput> clips = clipInputs();
    QPointer<MixVideoAudioViewController> self = this;
    fnd::WorkPool::shared().async([self, editor, clips, commentary] {
        fillEditor(*editor, clips, commentary);
        editor->buildCompositionObjectsForPlayback(false);
        std::shared_ptr<media::ExportSession> session = editor->assetExportSessionWithPreset(media::PresetHighestQuality);
        fnd::mainAsync([self, session] {
            if (self)
                self->startVideoExport(session);
        });
    });
}

void MixVideoAudioViewController::startVideoExport(const std::shared_ptr<media::ExportSession>& session)
{
    if (!session) {
        fnd::log(QStringLiteral("mixer: no export session for the clips"));
        showFail();
        return;
    }
    const QString name = exportNameIn(Utils::documentPath());
    session->setOutputURL(Utils::getExportTmpVideoFileUrl(name).toLocalFile());
    session->setOutputFileType(media::FileTypeMPEG4);
    session->setShouldOptimizeForNetworkUse(true);
    running_.push_back(session);
    QPointer<MixVideoAudioViewController> self = this;
    std::weak_ptr<media::ExportSession> weak = session;
    session->exportAsynchronously([self, weak] {
        fnd::mainAsync([self, ended = weak.lock()] {
            if (self)
                self->videoExported(ended);
        });
    });
    getExportSessionProgress(session);
}

void MixVideoAudioViewController::videoExported(const std::shared_ptr<media::ExportSession>& session)
{
    if (!session || session->status() != media::ExportSession::Status::Completed) {
        if (session && session->error())
            fnd::log(QStringLiteral("mixer: export failed: ") + session->error()->description);
        showFail();
        return;
    }
    const QString output = session->outputURL();
    if (isAddGifAtEnd_) {
        // The sticker screens take the export from the caches; only theirs reaches Documents.
        sOuputVideoPath_ = QUrl::fromLocalFile(output);
        endMake();
        openSelectedGifView();
        return;
    }
    // Into Documents under the first free name, never over a file that appeared meanwhile;
    // a move that fails leaves the export in the caches and reports the failure.
    QDir().mkpath(Utils::documentPath());
    fnd::ErrorRef error;
    QString target;
    for (int attempt = 0; attempt < 100; ++attempt) {
        target = Utils::documentPath() + QLatin1Char('/') + exportNameIn(Utils::documentPath());
        error = fnd::files::renameNoReplace(output, target);
        if (!error || !fnd::files::exists(output))
            break;
    }
    if (error) {
        fnd::log(QStringLiteral("mixer: cannot move the export into Documents: ") + error->description);
        showFail();
        return;
    }
    showSuccess(QUrl::fromLocalFile(target));
}

void MixVideoAudioViewController::endMake()
{
    making_ = false;
    running_.erase(std::remove_if(running_.begin(), running_.end(), [](const auto& w) { return w.expired(); }),
                   running_.end());
}

void MixVideoAudioViewController::showSuccess(const QUrl& url)
{
    endMake();
    ui::ProgressHUD::hideAllHUDsForView_animated(hudHost(), true);
    if (isAddGifAtEnd_) {
        sOuputVideoPath_ = url;
        isAddGifAtEnd_ = false;
        openSelectedGifView();
        return;
    }
    ui::AlertView::initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles(
        appDisplayName(), fnd::L(QStringLiteral("Save video successfully!")), this, fnd::L(QStringLiteral("OK")), {})
        ->show();
    isAddGifAtEnd_ = false;
    emit makeEnded();
}

void MixVideoAudioViewController::showFail()
{
    endMake();
    // A failed make with a sticker does not carry the sticker over to the next make.
    isAddGifAtEnd_ = false;
    ui::ProgressHUD::hideAllHUDsForView_animated(hudHost(), true);
    ui::AlertView::initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles(
        appDisplayName(), fnd::L(QStringLiteral("Fail to export video. Please try again later!")), this,
        fnd::L(QStringLiteral("OK")), {})
        ->show();
    emit makeEnded();
}

void MixVideoAudioViewController::alertView_clickedButtonAtIndex(ui::AlertView*, int)
{
    // Either answer to the make's message closes the mixer.
    dismissThis();
}

// ---------------------------------------------------------------- stickers

void MixVideoAudioViewController::openSelectedGifView()
{
    hideProgressHUD();
    isAddGifAtEnd_ = false;
    auto* chooser = qobject_cast<SelectGifViewController*>(
        ui::Scenes::instantiateViewControllerWithIdentifier(kStoryboard, QStringLiteral("SelectGifViewController")));
    emit makeEnded();
    if (!chooser)
        return;
    chooser->setDelegate(this);
    presentViewController_animated_completion(ui::NavigationController::initWithRootViewController(chooser), true);
}

void MixVideoAudioViewController::selectedGif(const QString& path)
{
    auto* screen = qobject_cast<AddGifViewController*>(
        ui::Scenes::instantiateViewControllerWithIdentifier(kStoryboard, QStringLiteral("AddGifViewController")));
    if (!screen)
        return;
    screen->setSGifFilePath(path);
    screen->setSVideoUrl(sOuputVideoPath_);
    if (auto* nav = navigationController())
        nav->pushViewController_animated(screen, true);
    else
        delete screen;
}
