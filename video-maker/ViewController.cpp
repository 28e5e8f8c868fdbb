#include "video-maker/ViewController.h"

#include "audio/AudioUtils.h"
#include "files/PlaybackEntry.h"
#include "platform/foundation/FileOps.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Publish.h"
#include "platform/foundation/Resources.h"
#include "platform/library/PhotoLibrary.h"
#include "platform/media/Asset.h"
#include "platform/media/ExportSession.h"
#include "platform/media/MediaTypes.h"
#include "platform/ui/BarItems.h"
#include "platform/ui/Controls.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/ProgressHUD.h"
#include "platform/ui/Scenes.h"
#include "platform/media/ClipJob.h"
#include "platform/foundation/JobSteps.h"
#include "shell/Utils.h"
#include "video-maker/AddGifViewController.h"
#include "video-maker/PlayerViewController.h"
#include "video-maker/SimpleEditor.h"
#include "video-maker/VideoObject.h"
#include "video-maker/VideoUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>

namespace {

constexpr int kControlBarHeight = 40;

QString appDisplayName()
{
    const QString name = QGuiApplication::applicationDisplayName();
    return name.isEmpty() ? QStringLiteral("Reelbox") : name;
}

// "Export.mp4", "Export-1.mp4", ...
fnd::NameList exportNames() { return fnd::dashNumbered(QStringLiteral("Export.mp4")); }

// A picked item's file: a library URL names a file of the photo library.
QString localPath(const QUrl& url)
{
    if (lib::PhotoLibrary::isAssetUrl(url))
        return lib::PhotoLibrary::assetForUrl(url).filePath;
    return url.isLocalFile() ? url.toLocalFile() : url.toString();
}

// An engine error in words for this screen: the source named by its file name.
QString errorWords(const fnd::ErrorRef& error, const QString& source)
{
    if (!error)
        return {};
    QString words = error->description;
    return words.replace(source, QStringLiteral("\"%1\"").arg(QFileInfo(source).fileName()));
}

// The root view: the control bar over the panel area; the panels fill the area.
class MakerRootView : public ui::View {
public:
    std::function<void()> onLayout;
    void layoutSubviews() override
    {
        if (onLayout)
            onLayout();
    }
};

} // namespace

void ViewController::showPlainAlert(const QString& message)
{
    auto* alert = ui::AlertView::initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles(
        QString(), message, nullptr, fnd::L(QStringLiteral("Ok")), {});
    alert->show();
}

QString ViewController::importErrorText()
{
    return QStringLiteral("An error occurred. \nPlease try again later!");
}

QString ViewController::screenText(const QString& key) const
{
    return variant_.localizedTitles ? fnd::L(key) : key;
}

ViewController::ViewController(QObject* parent) : ui::ViewController(parent)
{
    setTitle(fnd::L(QStringLiteral("Video Editor")));
}

ViewController::~ViewController()
{
    fnd::NotificationCenter::defaultCenter().removeObserver(this);
    // Running jobs end on their own threads; nothing waits for them here.
    for (const auto& weak : running_)
        if (auto job = weak.lock())
            job->cancel();
    removeStickerInput();
}

std::shared_ptr<fnd::Job> ViewController::track(std::shared_ptr<fnd::Job> job)
{
    running_.erase(std::remove_if(running_.begin(), running_.end(), [](const auto& w) { return w.expired(); }),
                   running_.end());
    if (job)
        running_.push_back(job);
    return job;
}

// ---------------------------------------------------------------- set-up

void ViewController::loadView()
{
    auto* root = new MakerRootView;
    root->resize(375, 667);
    QVariantList segments;
    for (const QString& title : variant_.segmentTitles)
        segments.append(title);
    if (segments.isEmpty())
        segments = {fnd::L(QStringLiteral("Video")), fnd::L(QStringLiteral("Audio")),
                    fnd::L(QStringLiteral("Export Video"))};
    controlBar_ = new ui::SegmentedControl(segments, root);
    videoView_ = new VideoView(root);
    audioView_ = new AudioView(root);
    makeView_ = new MakeView(root);
    root->onLayout = [this] { layoutPanels(); };
    setView(root);
    layoutPanels();
    // Until a tab is chosen the clip list is in front.
    audioView_->hide();
    makeView_->hide();
}

void ViewController::layoutPanels()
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

void ViewController::viewDidLoad()
{
    setupUI();
    setupData();
    if (!videoItemPathForEditing_.isEmpty())
        importVideoUrl(QUrl::fromLocalFile(videoItemPathForEditing_));
}

void ViewController::viewWillAppear(bool animated)
{
    Q_UNUSED(animated);
    isAddGifAtEnd_ = false;
}

void ViewController::setupUI()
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
    makeBarItems();
    // The scene's bar before the first tab change: the clip list's items.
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

void ViewController::makeBarItems()
{
    barBtnAddVideo_ = ui::BarButtonItem::initWithImage_style_target_action(
        fnd::resourceImage(QStringLiteral("btnImport")), ui::BarButtonItemStyle::Plain, this,
        [this](ui::BarButtonItem*) { importVideo(); });
    btnPlayVideoPreview_ = Utils::createBarButton_position_target_selector(
        QStringLiteral("btnPlayPreview"), ui::HorizontalAlignment::Left, this, [this] { playVideoPreview(); });
    btnPlayVideoPreview_->setHidden(true);
    barBtnPlayVideoPreview_ = ui::BarButtonItem::initWithImage_style_target_action(
        fnd::resourceImage(QStringLiteral("btnPlayPreview")), ui::BarButtonItemStyle::Plain, this,
        [this](ui::BarButtonItem*) { playVideoPreview(); });
    barBtnPlayVideoPreview_->setEnabled(false);
    barBtnAddAudio_ = ui::BarButtonItem::initWithImage_style_target_action(
        fnd::resourceImage(QStringLiteral("btnImportMusic")), ui::BarButtonItemStyle::Plain, this,
        [this](ui::BarButtonItem*) { importAudio(); });
    barBtnRecordAudio_ = ui::BarButtonItem::initWithCustomView(Utils::createBarButton_position_target_selector(
        QStringLiteral("btnRecordAudio"), ui::HorizontalAlignment::Right, this, [this] { recordAudio(); }));
}

void ViewController::setupControlBar()
{
    controlBar_->setBackgroundColor(controlBarColor_);
    controlBar_->setTintColor(QColor(0xd6, 0x45, 0x41));
    QFont font(QStringLiteral("HelveticaNeue-Medium"));
    font.setPixelSize(14);
    controlBar_->setFont(font);
    controlBar_->addTarget_action_forControlEvents(this, [this](ui::Control*) { controlBarChanged(); },
                                                   ui::ValueChanged);
}

void ViewController::setupData()
{
    videoIndex_ = 0;
    audioIndex_ = 0;
    isAddGifAtEnd_ = false;
    Utils::deleteAllFileOnCache();
    QDir().mkpath(Utils::videoCachePath());
    QDir().mkpath(Utils::audioCachePath());
}

// ---------------------------------------------------------------- tabs and bar items

void ViewController::controlBarChanged()
{
    switch (controlBar_->selectedSegmentIndex()) {
    case 0:
        showVideoView();
        break;
    case 1:
        showAudioView();
        break;
    case 2:
        showMakeView();
        break;
    default:
        break;
    }
}

void ViewController::showPanel(int index)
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

void ViewController::showVideoView()
{
    navigationItem()->setTitle(screenText(QStringLiteral("Video")));
    navigationItem()->setRightBarButtonItems({doneBtn_, barBtnAddVideo_});
    navigationItem()->setLeftBarButtonItems({barBtnPlayVideoPreview_});
    showPanel(0);
}

void ViewController::showAudioView()
{
    navigationItem()->setTitle(screenText(QStringLiteral("Audio")));
    // The commentary recorder is offered beside the music import.
    navigationItem()->setRightBarButtonItems({doneBtn_, barBtnAddAudio_, barBtnRecordAudio_});
    navigationItem()->setLeftBarButtonItems({});
    showPanel(1);
}

void ViewController::showMakeView()
{
    navigationItem()->setTitle(screenText(QStringLiteral("Export Video")));
    navigationItem()->setRightBarButtonItems({doneBtn_});
    navigationItem()->setLeftBarButtonItems({});
    showPanel(2);
}

ui::NavigationController* ViewController::imagePickerController()
{
    if (!imagePickerController_)
        if (auto* entry = PlaybackEntry::registered())
            imagePickerController_ = entry->videoPicker(this);
    return imagePickerController_;
}

void ViewController::importVideo()
{
    if (auto* picker = imagePickerController())
        presentViewController_animated_completion(picker, true);
}

void ViewController::importAudio()
{
    auto* picker = new MusicPickerViewController;
    picker->setDelegate(this);
    if (auto* nav = navigationController())
        nav->pushViewController_animated(picker, true);
    else
        delete picker;
}

void ViewController::recordAudio()
{
    auto* recorder = new VantorAudioRecorderController;
    recorder->setDelegate(this);
    presentViewController_animated_completion(recorder, true);
}

void ViewController::playVideoPreview()
{
    if (making_ || videoView_->arrVideoList().empty())
        return;
    prepareVideoEditorWithCommentary(QUrl());
    if (auto* nav = navigationController())
        nav->pushViewController_animated(PlayerViewController::initWithEditor(videoEditor()), true);
}

void ViewController::dismissThis()
{
    dismissViewControllerAnimated_completion(true);
}

void ViewController::addNewVideo()
{
    btnPlayVideoPreview_->setHidden(false);
    barBtnPlayVideoPreview_->setEnabled(true);
}

void ViewController::removeAllVideo()
{
    btnPlayVideoPreview_->setHidden(true);
    barBtnPlayVideoPreview_->setEnabled(false);
}

// ---------------------------------------------------------------- indicator

QWidget* ViewController::hudHost()
{
    if (auto* nav = navigationController())
        return nav->view();
    return view();
}

void ViewController::showProgressHUDwithText(const QString& text)
{
    if (!progressHUD_)
        progressHUD_ = ui::ProgressHUD::initWithView(hudHost());
    progressHUD_->showProgressWithLabel(text);
    placeProgressHUD();
}

void ViewController::placeProgressHUD()
{
    // Over the make panel the box would hide "CREATE VIDEO" half way: it stands in the
    // room above the buttons instead, where that room holds it.
    progressHUD_->setOffset(QPoint());
    ui::Button* button = makeView_ && makeView_->isVisible() ? makeView_->btnMakeVideo() : nullptr;
    QWidget* host = progressHUD_->parentWidget();
    if (!button || !host || !controlBar_)
        return;
    const QRect box = progressHUD_->boxGeometry();
    const int roomTop = controlBar_->mapTo(host, QPoint(0, controlBar_->height())).y();
    const int roomBottom = button->mapTo(host, QPoint(0, 0)).y();
    if (roomBottom - roomTop < box.height() + 10)
        return;
    const int top = roomTop + (roomBottom - roomTop - box.height()) / 2;
    progressHUD_->setOffset(QPoint(0, top - box.top()));
}

void ViewController::hideProgressHUD()
{
    if (progressHUD_)
        progressHUD_->hideProgressAtEnd();
}

void ViewController::getExportSessionProgress(const std::shared_ptr<fnd::Job>& job)
{
    if (progressHUD_)
        progressHUD_->follow(job);
}

void ViewController::showNormalProgress(bool show)
{
    // The panels' edits may overlap: each holds the spinner, which stays until the last of
    // them has ended.
    if (show) {
        panelHolds_.push_back(ui::ProgressHUD::holdForView(hudHost()));
        return;
    }
    if (!panelHolds_.empty())
        panelHolds_.pop_back();
    if (!panelHolds_.empty())
        return;
    // Every other indicator on the view, the screen's own included (work of the screen's
    // own that holds the spinner keeps it).
    ui::ProgressHUD::hideAllHUDsForView_animated(hudHost(), true);
}

// ---------------------------------------------------------------- imports

QString ViewController::getFileVideoName()
{
    return QStringLiteral("video(%1).mp4").arg(videoIndex_++);
}

QString ViewController::getFileAudioName()
{
    return QStringLiteral("audio(%1).m4a").arg(audioIndex_++);
}

void ViewController::vista_imagePickerController_didSelectURL(VistaImagePickerController* picker, const QUrl& url)
{
    Q_UNUSED(picker);
    dismissViewControllerAnimated_completion(true);
    importVideoUrl(url);
}

void ViewController::vista_imagePickerControllerDidCancel(VistaImagePickerController* picker)
{
    Q_UNUSED(picker);
    dismissViewControllerAnimated_completion(true);
}

// What opening a picked file tells before its import starts.
struct ViewController::Probed {
    float seconds = -1;   // negative when it cannot be read
    bool picture = false;
    fnd::ErrorRef error;
    QString noPicture;    // why a picture track of the file shows nothing
    QString unreadEnd;    // the file stops before its end (Asset::unreadEnd)
};

void ViewController::importVideoUrl(const QUrl& url)
{
    ++importsRunning_;
    // Opening a movie probes its streams (and reads the end of some containers): a job.
    track(runOffMain<Probed>(
        this,
        [url](fnd::JobContext&) {
            const auto asset = media::Asset::open(localPath(url));
            Probed probed;
            probed.error = asset->error();
            if (asset->isReadable())
                probed.seconds = float(asset->duration().seconds());
            probed.picture = !asset->firstTrack(media::MediaType::Video).isNull();
            for (const media::Asset::LeftOut& out : asset->leftOut())
                if (out.type == media::MediaType::Video)
                    probed.noPicture = out.reason;
            probed.unreadEnd = asset->unreadEnd();
            return probed;
        },
        [this, url](Probed probed) { importVideoOfLength(url, probed); }));
}

void ViewController::importVideoOfLength(const QUrl& url, const Probed& probed)
{
    const float seconds = probed.seconds;
    if (seconds < 0) {
        --importsRunning_;
        const QString source = localPath(url);
        // A file the engine does not know is most likely damaged; any other reason is told.
        const bool unknown = !probed.error || probed.error->code == media::ErrorFileFormatNotRecognized;
        showPlainAlert(importErrorText() + QLatin1Char('\n')
                       + (unknown ? QStringLiteral("\"%1\" cannot be read: it is damaged or not a video file.")
                                        .arg(QFileInfo(source).fileName())
                                  : errorWords(probed.error, source)));
        return;
    }
    // Sound alone is no clip: the export would fail after a long wait.
    if (!probed.picture) {
        --importsRunning_;
        const QString text = fnd::L(QStringLiteral("This file has no picture: only videos can be imported."));
        showPlainAlert(probed.noPicture.isEmpty() ? text : text + QLatin1Char('\n') + probed.noPicture);
        return;
    }
    if (seconds < kMinimumVideoLength) {
        --importsRunning_;
        showPlainAlert(fnd::L(QStringLiteral("The minimum length requirement for a video is %d seconds"))
                           .replace(QStringLiteral("%d"), QString::number(int(kMinimumVideoLength))));
        return;
    }
    if (!variant_.sessionBeforeIndicator)
        showProgressHUDwithText(fnd::L(QStringLiteral("Importing...")));
    const QString name = getFileVideoName();
    // The session opens the source with precise timing: built off the GUI thread too.
    track(runOffMain<std::shared_ptr<media::ExportSession>>(
        this, [url, name](fnd::JobContext&) { return VideoUtils::importVideoFromLibrary_fileName(url, name); },
        [this, url, unread = probed.unreadEnd](std::shared_ptr<media::ExportSession> session) {
            startVideoImport(session, url, unread);
        }));
}

void ViewController::startVideoImport(const std::shared_ptr<media::ExportSession>& session, const QUrl& source,
                                      const QString& unreadEnd)
{
    const bool sessionFirst = variant_.sessionBeforeIndicator;
    if (!session) {
        --importsRunning_;
        // Without an indicator shown, only the message.
        if (sessionFirst)
            showPlainAlert(importErrorText());
        else
            showImportError();
        return;
    }
    if (sessionFirst)
        showProgressHUDwithText(fnd::L(QStringLiteral("Importing...")));
    const bool logSize = variant_.logsImportedVideoSize;
    // The clip and its film strip are made on the export's worker, off the GUI thread.
    auto job = clipjob::exportThen<VideoObjectRef>(session, [logSize](const media::ExportSession& done) {
        VideoObjectRef clip;
        media::AssetOptions options;
        options.preferPreciseDurationAndTiming = true;
        const auto made = media::Asset::open(done.outputURL(), options);
        if (made && made->isReadable()) {
            const media::AssetTrack track = logSize ? made->firstTrack(media::MediaType::Video) : media::AssetTrack();
            if (!track.isNull())
                fnd::log(QStringLiteral("VIDEO OUTPUT SIZE: %1 - %2")
                             .arg(track.naturalSize().width(), 0, 'f', 6)
                             .arg(track.naturalSize().height(), 0, 'f', 6));
            clip = VideoObject::initVideoWithURL_duration(QUrl::fromLocalFile(done.outputURL()),
                                                          float(made->duration().seconds()));
            clip->makeImageVideoThumbWithBlock([&clip](const QImage& image) { clip->setImgVideoThumb(image); });
        }
        return clip;
    });
    job->onEnd(this, [this, source, unreadEnd](const fnd::Job& done) {
        --importsRunning_;
        const VideoObjectRef* clip = done.result<VideoObjectRef>();
        if (!clip || !*clip) {
            showImportError(done.state() == fnd::Job::State::Failed ? errorWords(done.error(), localPath(source)) : QString());
            return;
        }
        videoView_->addVideo(*clip);
        hideProgressHUD();
        // A file cut short: the clip holds what could be read, and the user is told.
        if (!unreadEnd.isEmpty())
            showPlainAlert(Utils::keptWhatCouldBeRead(localPath(source), unreadEnd, QStringLiteral("clip")));
    });
    getExportSessionProgress(track(job));
    job->start();
}

void ViewController::showImportError(const QString& why)
{
    hideProgressHUD();
    const QString text = screenText(importErrorText());
    showPlainAlert(why.isEmpty() ? text : text + QLatin1Char('\n') + why);
}

void ViewController::musicPicker_didPickMediaItems(MusicPickerViewController*, const QVariantList& items)
{
    if (auto* nav = navigationController())
        nav->popViewControllerAnimated(true);
    AudioUtils::configureAudioSessionToPlay();
    for (const QVariant& item : items)
        pendingAudio_.push_back({AudioUtils::pickedItemUrl(item), false});
    importNextAudio();
}

void ViewController::audioRecorderController_didFinishWithAudioAtPath(VantorAudioRecorderController*,
                                                                      const QString& path)
{
    // The take is ours now: it goes once its copy is made (or has failed).
    pendingAudio_.push_back({QUrl::fromLocalFile(path), variant_.removesRecordedTakes});
    importNextAudio();
}

// Songs import one after another: the next starts from the end of the one before, on
// every outcome, so no thread ever waits for an import.
void ViewController::importNextAudio()
{
    if (audioImportRunning_ || pendingAudio_.empty())
        return;
    const PendingAudio next = pendingAudio_.front();
    pendingAudio_.pop_front();
    if (next.owned)
        ownedTake_ = next.url.toLocalFile();
    importAudioWithUrl_fileName(next.url, getFileAudioName());
}

void ViewController::importAudioWithUrl_fileName(const QUrl& url, const QString& fileName)
{
    // The queue of songs waits while the session is built: that opens the file, off the
    // GUI thread.
    audioImportRunning_ = true;
    ++importsRunning_;
    if (!variant_.sessionBeforeIndicator) {
        if (variant_.reconfiguresAudioSession)
            AudioUtils::configureAudioSessionToPlay();
        showProgressHUDwithText(fnd::L(QStringLiteral("Importing...")));
    }
    track(runOffMain<std::shared_ptr<media::ExportSession>>(
        this,
        [url, fileName](fnd::JobContext&) { return AudioUtils::importAudioFromLibrary_fileName(url, fileName); },
        [this](std::shared_ptr<media::ExportSession> session) { startAudioImport(session); }));
}

void ViewController::startAudioImport(const std::shared_ptr<media::ExportSession>& session)
{
    const bool sessionFirst = variant_.sessionBeforeIndicator;
    if (!session) {
        // Without an indicator shown, only the message.
        if (sessionFirst)
            showPlainAlert(importErrorText());
        audioImportFinished({}, !sessionFirst);
        return;
    }
    if (sessionFirst) {
        if (variant_.reconfiguresAudioSession)
            AudioUtils::configureAudioSessionToPlay();
        showProgressHUDwithText(fnd::L(QStringLiteral("Importing...")));
    }
    // The clip and its waveform are made on the export's worker, off the GUI thread.
    auto job = clipjob::exportThen<AudioObjectRef>(
        session, [](const media::ExportSession& done) { return AudioUtils::clipOfImportedFile(done.outputURL()); });
    const media::AssetRef source = session->asset();
    const QString cutShort = source ? Utils::keptWhatCouldBeRead(source->url().toLocalFile(), source->unreadEnd(),
                                                                 QStringLiteral("clip"))
                                    : QString();
    job->onEnd(this, [this, cutShort](const fnd::Job& done) {
        const AudioObjectRef* clip = done.result<AudioObjectRef>();
        audioImportFinished(clip ? *clip : AudioObjectRef(), true, cutShort);
    });
    getExportSessionProgress(track(job));
    job->start();
}

void ViewController::audioImportFinished(const AudioObjectRef& clip, bool reportFailure, const QString& cutShort)
{
    --importsRunning_;
    audioImportRunning_ = false;
    if (!ownedTake_.isEmpty()) {
        QFile::remove(ownedTake_);
        ownedTake_.clear();
    }
    if (clip) {
        audioView_->addAudio(clip);
        hideProgressHUD();
        if (!cutShort.isEmpty())
            showPlainAlert(cutShort);
    } else if (reportFailure) {
        showImportError();
    }
    importNextAudio();
}

// ---------------------------------------------------------------- make

QString ViewController::exportNameIn(const QString& folder)
{
    return fnd::firstFreeName(folder, exportNames());
}

const std::shared_ptr<SimpleEditor>& ViewController::videoEditor()
{
    if (!videoEditor_)
        videoEditor_ = SimpleEditor::init();
    return videoEditor_;
}

std::vector<ViewController::ClipInput> ViewController::clipInputs() const
{
    std::vector<ClipInput> out;
    if (!videoView_)
        return out;
    for (const VideoObjectRef& v : videoView_->arrVideoList())
        out.push_back({v->sVideoAssertUrl(), v->duration(), v->iTransitionType()});
    return out;
}

void ViewController::fillEditor(SimpleEditor& editor, const std::vector<ClipInput>& clips, const QUrl& commentary)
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

void ViewController::prepareVideoEditorWithCommentary(const QUrl& commentary)
{
    fillEditor(*videoEditor(), clipInputs(), commentary);
}

void ViewController::makeVideo()
{
    if (videoView_->arrVideoList().empty()) {
        controlBar_->setSelectedSegmentIndex(0);
        showVideoView();
        return;
    }
    if (!canMake())
        return;
    // What an earlier sticker make left in the caches is no one's any more.
    removeStickerInput();
    making_ = true;
    const auto& audios = audioView_->arrAudioList();
    if (audios.size() >= 2) {
        // Building the merge opens every song: off the GUI thread.
        showProgressHUDwithText(fnd::L(QStringLiteral("Create Audio...")));
        track(runOffMain<std::shared_ptr<media::ExportSession>>(
            this, [audios](fnd::JobContext&) { return AudioUtils::mergeAudio(audios); },
            [this](std::shared_ptr<media::ExportSession> merge) { startAudioMerge(merge); }));
        return;
    }
    showProgressHUDwithText(fnd::L(QStringLiteral("Create Video...")));
    exportVideo(audios.size() == 1 ? audios.front()->sAudioAssertUrl() : QUrl());
}

void ViewController::startAudioMerge(const std::shared_ptr<media::ExportSession>& merge)
{
    if (!merge) {
        showFail();
        return;
    }
    auto job = track(merge->job());
    job->onEnd(this, [this, merge](const fnd::Job&) { mergeFinished(merge); });
    getExportSessionProgress(job);
}

void ViewController::makeVideoAndAddGif()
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
bool ViewController::canMake() const
{
    return !making_ && !isImporting() && videoView_->pendingOperations() == 0 && !audioView_->isEditing();
}

void ViewController::mergeFinished(const std::shared_ptr<media::ExportSession>& merge)
{
    if (!merge || merge->status() != media::ExportSession::Status::Completed) {
        if (merge && merge->error())
            fnd::log(QStringLiteral("video maker: the sound merge failed: ") + merge->error()->description);
        showFail();
        return;
    }
    showProgressHUDwithText(fnd::L(QStringLiteral("Create Video...")));
    exportVideo(QUrl::fromLocalFile(merge->outputURL()));
}

void ViewController::exportVideo(const QUrl& commentary)
{
    making_ = true;
    // Opening the clips and building the timeline probe files: done on the pool. The
    // editor is not touched by the GUI meanwhile (the preview waits for the make).
    const std::shared_ptr<SimpleEditor> editor = videoEditor();
    const std::vector<ClipInput> clips = clipInputs();
    track(runOffMain<PreparedExport>(
        this,
        [editor, clips, commentary](fnd::JobContext&) {
            PreparedExport prepared;
            // The movie is for Documents (the sticker screens' too): one that cannot be
            // reached is said now, not after the whole export. A plain Documents that went
            // away is made again.
            const QString documents = Utils::documentPath();
            fnd::files::createDirectory(documents, true);
            if (const fnd::ErrorRef e = fnd::findFreeName(documents, exportNames(), &prepared.name)) {
                prepared.why = e->description;
                return prepared;
            }
            fillEditor(*editor, clips, commentary);
            editor->buildCompositionObjectsForPlayback(false);
            prepared.session = editor->assetExportSessionWithPreset(media::PresetHighestQuality);
            return prepared;
        },
        [this](PreparedExport prepared) { startVideoExport(prepared); }));
}

void ViewController::startVideoExport(const PreparedExport& prepared)
{
    const std::shared_ptr<media::ExportSession>& session = prepared.session;
    if (!session) {
        if (prepared.why.isEmpty())
            fnd::log(QStringLiteral("video maker: no export session for the clips"));
        showFail(prepared.why);
        return;
    }
    const QString name = prepared.name;
    session->setOutputURL(Utils::getExportTmpVideoFileUrl(name).toLocalFile());
    session->setOutputFileType(media::FileTypeMPEG4);
    session->setShouldOptimizeForNetworkUse(true);
    auto job = track(session->job());
    job->onEnd(this, [this, session](const fnd::Job&) { videoExported(session); });
    getExportSessionProgress(job);
}

void ViewController::videoExported(const std::shared_ptr<media::ExportSession>& session)
{
    if (!session || session->status() != media::ExportSession::Status::Completed) {
        if (session && session->error())
            fnd::log(QStringLiteral("video maker: the export failed: ") + session->error()->description);
        showFail();
        return;
    }
    const QString output = session->outputURL();
    if (isAddGifAtEnd_) {
        // The sticker screens take the export from the caches; only theirs reaches Documents.
        sOuputVideoPath_ = QUrl::fromLocalFile(output);
        ++stickerInputs_;
        endMake();
        openSelectedGifView();
        return;
    }
    // Into Documents first, then the message: a move that fails reports the failure, and
    // the export stays in the caches. Documents may lie on another disk, where the move is
    // a copy: it runs off the GUI thread and goes on if the screen closes meanwhile.
    auto publishing = fnd::startPublishing(output, Utils::documentPath(), exportNames());
    publishing->onEnd(this, [this](const fnd::Job& done) {
        if (done.state() != fnd::Job::State::Succeeded) {
            const QString failure = done.error() ? done.error()->description : QString();
            if (!failure.isEmpty())
                fnd::log(QStringLiteral("video maker: cannot move the export into Documents: %1").arg(failure));
            // Documents that went out of reach during the export is said as such; else what
            // kept the movie out (a full disk), since trying again later would not mend it.
            Utils::whyDocumentsUnreachable(this, Utils::documentPath(), [this, failure](const QString& why) {
                showFail(why.isEmpty() ? failure : why);
            });
            return;
        }
        showSuccess(QUrl::fromLocalFile(done.resultOr<QString>()));
    });
}

void ViewController::endMake()
{
    making_ = false;
}

void ViewController::showSuccess(const QUrl& url)
{
    endMake();
    // Gone before the alert shows, not fading behind it.
    ui::ProgressHUD::hideAllHUDsForView_animated(hudHost(), false);
    if (isAddGifAtEnd_) {
        sOuputVideoPath_ = url;
        isAddGifAtEnd_ = false;
        openSelectedGifView();
        return;
    }
    auto* alert = ui::AlertView::initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles(
        appDisplayName(), fnd::L(QStringLiteral("Save video successfully!")), this, fnd::L(QStringLiteral("OK")), {});
    alert->show();
    isAddGifAtEnd_ = false;
    emit makeEnded();
}

void ViewController::showFail(const QString& why)
{
    endMake();
    // A failed make with a sticker does not carry the sticker over to the next make.
    isAddGifAtEnd_ = false;
    ui::ProgressHUD::hideAllHUDsForView_animated(hudHost(), false);
    QString message = fnd::L(QStringLiteral("Fail to export video. Please try again later!"));
    if (!why.isEmpty())
        message += QLatin1Char('\n') + why;
    failAlert_ = ui::AlertView::initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles(
        appDisplayName(), message, this, fnd::L(QStringLiteral("OK")), {});
    failAlert_->show();
    emit makeEnded();
}

void ViewController::alertView_clickedButtonAtIndex(ui::AlertView*, int)
{
    // The video maker stays open after a make.
}

// ---------------------------------------------------------------- stickers

void ViewController::openSelectedGifView()
{
    hideProgressHUD();
    isAddGifAtEnd_ = false;
    auto* chooser = qobject_cast<SelectGifViewController*>(
        ui::Scenes::instantiateViewControllerWithIdentifier(variant_.storyboard, QStringLiteral("SelectGifViewController")));
    emit makeEnded();
    if (!chooser)
        return;
    chooser->setDelegate(this);
    presentViewController_animated_completion(ui::NavigationController::initWithRootViewController(chooser), true);
}

void ViewController::selectedGif(const QString& path)
{
    auto* screen = qobject_cast<AddGifViewController*>(
        ui::Scenes::instantiateViewControllerWithIdentifier(variant_.storyboard, QStringLiteral("AddGifViewController")));
    if (!screen)
        return;
    screen->setSGifFilePath(path);
    screen->setSVideoUrl(sOuputVideoPath_);
    // The export is that screen's input alone: it goes with the screen, unless a later
    // make has handed over another one by then.
    const int handed = stickerInputs_;
    connect(screen, &QObject::destroyed, this, [this, handed] {
        if (handed == stickerInputs_)
            removeStickerInput();
    });
    if (auto* nav = navigationController())
        nav->pushViewController_animated(screen, true);
    else
        delete screen;
}

void ViewController::removeStickerInput()
{
    const QString input = sOuputVideoPath_.toLocalFile();
    if (input.isEmpty())
        return;
    sOuputVideoPath_.clear();
    if (QFileInfo(input).path() == Utils::videoCachePath() && fnd::files::exists(input))
        fnd::files::removeItem(input);
}
