#include "video-maker/MixVideoAudioViewController.h"

#include "platform/foundation/Container.h"
#include "platform/foundation/Job.h"
#include "platform/foundation/Queues.h"
#include "platform/ui/BarItems.h"
#include "platform/ui/Controls.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/ProgressHUD.h"
#include "platform/ui/Scenes.h"
#include "shell/Utils.h"
#include "video-maker/VideoObject.h"

#include <QPointer>

MixVideoAudioViewController::MixVideoAudioViewController(QObject* parent) : ViewController(parent)
{
    setTitle(QStringLiteral("Video"));
    variant_.storyboard = kStoryboard;
    // The mixer's titles are literal.
    variant_.segmentTitles = {QStringLiteral("VIDEO"), QStringLiteral("AUDIO"), QStringLiteral("EXPORT")};
    variant_.localizedTitles = false;
    variant_.sessionBeforeIndicator = true;
    variant_.logsImportedVideoSize = true;
    // The audio session is left as it is, and the recorder's takes stay where they are.
    variant_.reconfiguresAudioSession = false;
    variant_.removesRecordedTakes = false;
}

MixVideoAudioViewController::~MixVideoAudioViewController()
{
    // The camera's takes were this session's clips alone: with the mixer they are no one's.
    // Taken out of the way at once, so that a mixer opened next records into a fresh folder.
    fnd::discardFolders({Utils::takesFolderPath()});
}

void MixVideoAudioViewController::viewDidLoad()
{
    // Nothing to import at load (a mixer has no video to edit); the working folders are
    // emptied here, and only here (the camera's takes in Caches/TmpVideo are not touched).
    ViewController::viewDidLoad();
    // The camera covers the mixer as soon as it opens; on the next turn, once the mixer
    // itself is in place to present it.
    QPointer<MixVideoAudioViewController> self = this;
    fnd::mainAsync([self] {
        if (self)
            self->doRecordVideo();
    });
}

void MixVideoAudioViewController::makeBarItems()
{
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

void MixVideoAudioViewController::addNewVideo()
{
    btnPlayVideoPreview_->setHidden(false);
}

void MixVideoAudioViewController::removeAllVideo()
{
    btnPlayVideoPreview_->setHidden(true);
}

void MixVideoAudioViewController::alertView_clickedButtonAtIndex(ui::AlertView* alert, int)
{
    // The answer to a saved movie closes the mixer. After a failure it stays, with its clips,
    // so that the takes (which go with the mixer) can be made into a movie once the cause is
    // mended.
    if (alert && alert == failAlert_)
        return;
    dismissThis();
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
    auto hold = std::make_shared<ui::ProgressHUD::Hold>(ui::ProgressHUD::holdForView(hudHost()));
    // The film strips are drawn on the pool, one clip after another; the clips join the
    // list in recording order, after the clips already there.
    auto job = fnd::Job::create(QStringLiteral("clips"), [batch](fnd::JobContext& ctx) -> fnd::ErrorRef {
        ctx.setTotal(qint64(batch.size()));
        for (const VideoObjectRef& clip : batch) {
            clip->makeImageVideoThumbWithBlock([&clip](const QImage& image) { clip->setImgVideoThumb(image); });
            ctx.addDone(1);
        }
        return nullptr;
    });
    job->onEnd(this, [this, batch, hold](const fnd::Job&) {
        --importsRunning_;
        for (const VideoObjectRef& clip : batch)
            videoView_->addVideo(clip);
        hold->release();
        emit cameraClipsAdded();
    });
    job->start();
}
