/*
 * Loads a video (or a bundled demo clip) and a GIF off the GUI thread, lets the user pick a span
 * on a range slider and place the GIF as a sticker over a still of the span's start, then exports
 * the movie and moves it into Documents. setupData's job fills a shared Loaded record, and its end
 * handler sets currentVideo_ and naturalSize_, feeds the slider through configWithVideo, and calls
 * initForGif. viewDidAppear builds the sticker and the preview panel, and each of those also calls
 * initForGif, so the geometry mapping is set whichever of loading and appearing ends last. Export
 * runs exportJob_, then publishing_; isExporting covers both plus the failure-explanation step,
 * and every end alert leads back through onBack.
 */
#include "video-maker/AddGifViewController.h"

#include "platform/foundation/Device.h"
#include "platform/foundation/FileOps.h"
#include "platform/foundation/Job.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Publish.h"
#include "platform/foundation/Resources.h"
#include "platform/media/Asset.h"
#include "platform/ui/BarItems.h"
#include "platform/ui/Control.h"
#include "platform/ui/Controls.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Popover.h"
#include "platform/ui/ProgressHUD.h"
#include "shell/SARangeSlider.h"
#include "shell/Utils.h"
#include "shell/VideoPlayerView.h"
#include "video-maker/GetVideoThumbOperation.h"
#include "video-maker/GifItem.h"
#include "video-maker/SpanPlayer.h"
#include "video-maker/VideoUtils.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>

#include <cmath>

namespace {

// Height of the strip under the W×W content square that holds the three time labels and the two
// round buttons.
constexpr int kControlHeight = 40;
// Height of the slider strip; with W and kControlHeight it gives the loading view's full height,
// e.g. W=375 gives 375 + 40 + 100 = 515.
constexpr int kSliderHeight = 100;

// The demo clip among the resources, as a file the engine can open (written once into
// the caches).
QUrl demoVideoUrl()
{
    // The clip is written only when this cached path is missing, so later loads reuse the same
    // file.
    const QString path = QDir(Utils::videoCachePath()).filePath(QStringLiteral("demoVideo.mp4"));
    if (!QFileInfo::exists(path)) {
        const QByteArray data = fnd::resourceData(QStringLiteral("demoVideo.mp4"));
        // An empty URL comes back when the resource data is empty or when writeFileReplacing
        // yields true.
        if (data.isEmpty() || fnd::files::writeFileReplacing(path, data))
            return {};
    }
    return QUrl::fromLocalFile(path);
}

} // namespace

AddGifViewController::AddGifViewController(QObject* parent) : ui::ViewController(parent) {}

// Cancels both jobs still held; the export's end handler keeps only a QPointer, so a movie
// finishing after this is removed there rather than reported to a gone screen.
AddGifViewController::~AddGifViewController()
{
    if (exportJob_)
        exportJob_->cancel();
    // A still being decoded ends on its worker; nothing waits for it here.
    if (thumbJob_)
        thumbJob_->cancel();
}

// Built once and parented to the controller, so the same item can be put back after an export ends
// or is cancelled; if btnExport.png has no image, the button shows the title "Export".
ui::BarButtonItem* AddGifViewController::barBtnExport()
{
    if (!barBtnExport_) {
        auto* b = Utils::createBarButton_position_target_selector(QStringLiteral("btnExport.png"),
                                                                 ui::HorizontalAlignment::Right, this,
                                                                 [this] { touchExport(); });
        if (fnd::resourceImage(QStringLiteral("btnExport.png")).isNull())
            b->setTitle_forState(QStringLiteral("Export"), ui::StateNormal);
        barBtnExport_ = ui::BarButtonItem::initWithCustomView(b);
        barBtnExport_->setParent(this);
    }
    return barBtnExport_;
}

// Views are built before loading starts, because setupData's end handler fills the slider and
// labels made here.
void AddGifViewController::viewDidLoad()
{
    setupUI();
    setupData();
}

// Runs on every appearance, but both setups return early once built, so only the first appearance
// creates the sticker and the preview panel.
void AddGifViewController::viewDidAppear(bool)
{
    setupVideoPlayerView();
    setupAddGifView();
}

// Lays everything out from the screen width W: the content square at y=0, the control strip at
// y=W, and the slider at y=W+40. For example, W=375 gives 125-wide labels at x=8, 125 and 242.
void AddGifViewController::setupUI()
{
    const int W = int(fnd::Device::screenSize().width());
    setTitle(QStringLiteral("Add Gif"));
    navigationItem()->setTitle(QStringLiteral("Add Gif"));
    navigationItem()->setHidesBackButton(true);
    // Back leaves the screen (stopping an export under way).
    auto* back = Utils::createBarButton_position_target_selector(QStringLiteral("btnBack.png"),
                                                                 ui::HorizontalAlignment::Left, this, [this] { onBack(); });
    navigationItem()->setLeftBarButtonItem(ui::BarButtonItem::initWithCustomView(back));
    navigationItem()->setRightBarButtonItem(barBtnExport());

    const QColor bg = Utils::colorWithRGBHex(0xecf0f1);
    view()->setBackgroundColor(bg);
    contentView_ = new ui::View(view());
    contentView_->setGeometry(0, 0, W, W);
    addGifView_ = new ui::View(contentView_);
    addGifView_->setGeometry(0, 0, W, W);
    imgvThumbVideo_ = new ui::ImageView(addGifView_);
    imgvThumbVideo_->setGeometry(addGifView_->rect());
    imgvThumbVideo_->setContentMode(ui::ContentMode::ScaleAspectFit);
    imgvThumbVideo_->setUserInteractionEnabled(false);

    controlView_ = new ui::View(view());
    controlView_->setGeometry(0, W, W, kControlHeight);
    controlView_->setBackgroundColor(Qt::darkGray);
    auto label = [&](int x, ui::TextAlignment a) {
        auto* l = new ui::Label(controlView_);
        l->setGeometry(x, 0, W / 3, kControlHeight);
        l->setTextColor(Qt::white);
        l->setTextAlignment(a);
        return l;
    };
    lblStart_ = label(8, ui::TextAlignment::Left);
    lblLength_ = label(W / 3, ui::TextAlignment::Center);
    // 2W/3 - 8 keeps the right-aligned end label 8 points in from the right edge, matching the
    // start label's inset on the left.
    lblEnd_ = label(2 * W / 3 - 8, ui::TextAlignment::Right);
    // The span's preview and the quick point sit between the times.
    auto* preview = Utils::createBarButton_position_target_selector(QStringLiteral("btnPlayPreview"),
                                                                    ui::HorizontalAlignment::Center, this,
                                                                    [this] { touchPlayVideo(); });
    controlView_->addSubview(preview);
    // Both 34-point buttons are centred vertically in the 40-point strip: (40 - 34) / 2 = 3.
    preview->setGeometry(W / 3 - 20, (kControlHeight - 34) / 2, 34, 34);
    auto* quick = Utils::createBarButton_position_target_selector(QStringLiteral("btnAddPointer"),
                                                                  ui::HorizontalAlignment::Center, this,
                                                                  [this] { touchAddQuickPoint(); });
    controlView_->addSubview(quick);
    quick->setGeometry(2 * W / 3 - 14, (kControlHeight - 34) / 2, 34, 34);

    rangeSliderView_ = new ui::View(view());
    rangeSliderView_->setGeometry(0, W + kControlHeight, W, kSliderHeight);
    rangeSliderView_->setBackgroundColor(Utils::colorWithRGBHex(0));
    // The factory's unique_ptr is released, and from then on the slider is owned through its Qt
    // parent, rangeSliderView_.
    auto slider = SARangeSlider::initWithFrame_durationPerPage_minimumSelect(QRectF(0, 0, W, kSliderHeight), 10, 2);
    trimControl_ = slider.release();
    trimControl_->setParent(rangeSliderView_);
    trimControl_->setGeometry(0, 0, W, kSliderHeight);
    trimControl_->setDelegate(this);
    trimControl_->show();

    // Spans the whole content, control and slider area, so nothing underneath can be touched while
    // loading; it stays hidden until showLoadingView.
    loadingView_ = new ui::ActivityIndicatorView(ui::ActivityIndicatorStyle::Gray, view());
    loadingView_->setBackgroundColor(bg);
    loadingView_->setHidesWhenStopped(false);
    loadingView_->setGeometry(0, 0, W, W + kControlHeight + kSliderHeight);
    loadingView_->hide();
}

// loading_ is set even when the view does not exist yet, so isLoading reports the job regardless
// of the UI.
void AddGifViewController::showLoadingView()
{
    loading_ = true;
    if (!loadingView_)
        return;
    loadingView_->show();
    loadingView_->raise();
    loadingView_->startAnimating();
}

void AddGifViewController::hideLoadingView()
{
    loading_ = false;
    if (!loadingView_)
        return;
    loadingView_->hide();
    // Lowering after hiding keeps the indicator beneath the content when it is shown again and
    // raised.
    loadingView_->lower();
    loadingView_->stopAnimating();
}

// The job lambda captures only copies of the inputs and the shared result record and touches no
// member; all state is applied on the GUI side in onEnd.
void AddGifViewController::setupData()
{
    showLoadingView();
    struct Loaded {
        QUrl url;
        VideoObjectRef video;
        QSizeF natural;
        GifImageRef gif;
        QString failure;
    };
    auto result = std::make_shared<Loaded>();
    const QUrl given = sVideoUrl_;
    const QString gifPath = sGifFilePath_;
    auto job = fnd::Job::create(QStringLiteral("steps"), [result, given, gifPath](fnd::JobContext&) -> fnd::ErrorRef {
        // With no URL set before the push, the demo clip is used, and its URL is written back to
        // sVideoUrl_ so the export reads the same file.
        result->url = given.isEmpty() ? demoVideoUrl() : given;
        result->gif = GifItem::fromFile(gifPath)->gifData();
        media::AssetOptions options;
        options.preferPreciseDurationAndTiming = true;
        const auto asset = media::Asset::open(result->url, options);
        const auto track = asset->firstTrack(media::MediaType::Video);
        // Returning nullptr still lets the job end normally; the failure is seen only through
        // result->video being null in the end handler.
        if (!asset->isReadable() || track.isNull()) {
            result->failure = QStringLiteral("This video has no picture to put a sticker on.");
            return nullptr;
        }
        result->natural = track.naturalSize();
        // The asset's duration is narrowed to float seconds for the video record.
        result->video = VideoObject::initVideoWithURL_duration(result->url, float(asset->duration().seconds()));
        result->video->makeImageVideoThumbWithBlock([&](const QImage& strip) { result->video->setImgVideoThumb(strip); });
        return nullptr;
    });
    job->onEnd(this, [this, result](const fnd::Job&) {
        sVideoUrl_ = result->url;
        gif_ = result->gif;
        Utils::deleteAllImageVideoCache();
        hideLoadingView();
        // A failed load shows the alert with the reason, and its OK button leads back through
        // onBack.
        if (!result->video) {
            loadFailure_ = result->failure;
            showFail();
            return;
        }
        currentVideo_ = result->video;
        naturalSize_ = result->natural;
        // The GIF views exist already if viewDidAppear ran before loading finished; otherwise they
        // pick up gif_ when they are built.
        if (gifView_)
            gifView_->setAnimatedImage(gif_);
        if (gifViewPreview_)
            gifViewPreview_->setAnimatedImage(gif_);
        configWithVideo();
        // Runs after naturalSize_ is set, since initForGif returns early on an empty size.
        initForGif();
    });
    job->start();
}

// Restores the slider from the positions stored in the video record, then refreshes the labels and
// the still.
void AddGifViewController::configWithVideo()
{
    if (!currentVideo_ || !trimControl_)
        return;
    trimControl_->setThumbImage(currentVideo_->imgVideoThumb());
    trimControl_->configWithAssetLength(currentVideo_->duration());
    trimControl_->showSelectExtraRange();
    trimControl_->configWithLeft_right_single_start_end_offset(currentVideo_->leftX(), currentVideo_->rightX(),
                                                               currentVideo_->singleX(), currentVideo_->startX(),
                                                               currentVideo_->endX(), currentVideo_->offsetX());
    setupTimeRange();
    setupThumbImg();
}

// For example, a start of 1.5 and an end of 4.0 show a length of 2.5, each passed through
// Utils::timeFormatted.
void AddGifViewController::setupTimeRange()
{
    if (!currentVideo_)
        return;
    lblStart_->setText(Utils::timeFormatted(currentVideo_->startSelect()));
    lblEnd_->setText(Utils::timeFormatted(currentVideo_->endSelect()));
    lblLength_->setText(Utils::timeFormatted(currentVideo_->endSelect() - currentVideo_->startSelect()));
}

// Each call cancels the previous still job and bumps thumbRequests_. The end handler shows the
// image only if its op was not cancelled and its request number is still the latest, so an older
// still finishing late never overwrites a newer one.
void AddGifViewController::setupThumbImg()
{
    if (!currentVideo_)
        return;
    // Only the newest still matters.
    if (thumbJob_)
        thumbJob_->cancel();
    ++thumbRequests_;
    // The operation reads the record on the queue's thread: it gets a copy of its own.
    auto op = GetVideoThumbOperation::initWithVideo(VideoObject::initVideoWithVideo(*currentVideo_));
    const int request = thumbRequests_;
    thumbJob_ = GetVideoThumbOperation::job(op);
    thumbJob_->onEnd(this, [this, op, request](const fnd::Job&) {
        if (!op->isCancelled() && imgvThumbVideo_ && request == thumbRequests_)
            imgvThumbVideo_->setImage(op->retImg());
    });
    thumbJob_->start();
}

// Only the start and end of the selection are stored; the still is redrawn only when the start
// moves, because it shows the frame at the start.
void AddGifViewController::leftSelect_rightSelect_startSelect_endSelect_singleSelect(float, float, float startSelect,
                                                                                     float endSelect, float)
{
    if (!currentVideo_)
        return;
    // Compared before the setter runs; afterwards the record already holds the new value.
    const bool startMoved = startSelect != currentVideo_->startSelect();
    currentVideo_->setStartSelect(startSelect);
    currentVideo_->setEndSelect(endSelect);
    if (startMoved)
        setupThumbImg();
    setupTimeRange();
}

void AddGifViewController::touchAddQuickPoint()
{
    if (trimControl_)
        trimControl_->addQuickPoint();
}

// Also reached from every end alert; it cancels any export, clears HUDs and returns to the root
// screen.
void AddGifViewController::onBack()
{
    cancelExport();
    removeHUDs();
    if (auto* nav = navigationController())
        nav->popToRootViewControllerAnimated(true);
}

// Aspect fit, centred. For example, natural 1920×1080 in a 375×375 box gives s = min(0.1953,
// 0.3472) = 0.1953, a size of 375×210.9 and an origin of (0, 82.03). An empty size yields the
// whole box.
QRectF AddGifViewController::videoRectIn(const QSizeF& natural, const QSizeF& box)
{
    if (natural.isEmpty() || box.isEmpty())
        return QRectF(QPointF(0, 0), box);
    const double s = std::min(box.width() / natural.width(), box.height() / natural.height());
    const QSizeF sz = natural * s;
    return QRectF(QPointF((box.width() - sz.width()) / 2, (box.height() - sz.height()) / 2), sz);
}

// Built once: a square one third of the content width, centred, e.g. W=375 gives a 125-point
// square at (125, 125).
void AddGifViewController::setupAddGifView()
{
    if (stickerView_ || !addGifView_)
        return;
    contentView_->setBackgroundColor(Qt::darkGray);
    imgvThumbVideo_->setBackgroundColor(Qt::black);
    addGifView_->setBackgroundColor(Qt::transparent);
    const double a = addGifView_->width() / 3.0;
    const QRectF frame((addGifView_->width() - a) / 2, (addGifView_->height() - a) / 2, a, a);
    gifView_ = new AnimatedGifView;
    gifView_->setContentMode(ui::ContentMode::ScaleAspectFit);
    gifView_->setAnimatedImage(gif_);
    gifView_->startAnimating();
    stickerView_ = StickerView::initWithFrame(frame, addGifView_);
    stickerView_->setDelegate(this);
    stickerView_->setContentView(gifView_);
    stickerView_->showEditingHandles();
    stickerView_->show();
    initForGif();
}

// Needs both the sticker and the natural size, so it only takes effect on the later of loading and
// appearing.
void AddGifViewController::initForGif()
{
    if (!stickerView_ || naturalSize_.isEmpty())
        return;
    // The sticker is placed over the rectangle where the video is shown, so that a video
    // that is not square is placed right: one shown point is natural / shown video pixels.
    const double c = std::max<qreal>(1e-6, fnd::Device::screenScale());
    const QRectF shown = videoRectIn(naturalSize_, QSizeF(addGifView_->size()));
    editOrigin_ = shown.topLeft();
    // scale_ turns shown points into video points, e.g. 1920 natural at scale 2 is 960 points, and
    // 960 / 375 shown = 2.56.
    scale_ = float((naturalSize_.width() / c) / shown.width());
    if (videoPlayerView_) {
        // The preview shows the video aspect-fit in an s×s box; for 1920×1080 and s=305, preview
        // width 305 / shown 375 gives scaleForPreview_ ≈ 0.813.
        const double s = videoPlayerView_->videoPreviewSize();
        const QRectF preview = videoRectIn(naturalSize_, QSizeF(s, s));
        previewOrigin_ = preview.topLeft();
        scaleForPreview_ = float(preview.width() / shown.width());
    }
    // Recomputes both holder geometries from the sticker as it stands, so changed scales apply
    // without waiting for a drag.
    didChangeCenter_bounds_transform(stickerView_->center(), stickerView_->contentBounds(), stickerView_->transform());
}

// The GIF stays still while the sticker is dragged; didChangeCenter_bounds_transform starts it
// again.
void AddGifViewController::stickerViewDidBeginEditing(StickerView*)
{
    if (gifView_)
        gifView_->stopAnimating();
}

// The centre is taken relative to where the video is shown and scaled. For example, centre (187.5,
// 187.5), editOrigin_ (0, 82.03) and scale_ 2.56 give (480, 270). Bounds scale the same way, and
// the transform passes through unchanged.
void AddGifViewController::didChangeCenter_bounds_transform(const QPointF& center, const QRectF& bounds,
                                                            const QTransform& transform)
{
    auto scaled = [](const QRectF& r, double s) { return QRectF(r.x() * s, r.y() * s, r.width() * s, r.height() * s); };
    gifHolder_bounds_transform((center - editOrigin_) * scale_, scaled(bounds, scale_), transform);
    gifPreviewHolder_bounds_transform(previewOrigin_ + (center - editOrigin_) * scaleForPreview_,
                                      scaled(bounds, scaleForPreview_), transform);
    if (gifView_)
        gifView_->startAnimating();
}

void AddGifViewController::gifHolder_bounds_transform(const QPointF& center, const QRectF& bounds,
                                                      const QTransform& transform)
{
    gifHolderCenter_ = center;
    gifHolderBounds_ = bounds;
    gifHolderTransform_ = transform;
}

void AddGifViewController::gifPreviewHolder_bounds_transform(const QPointF& center, const QRectF& bounds,
                                                             const QTransform& transform)
{
    gifHolderPreviewCenter_ = center;
    gifHolderPreviewBounds_ = bounds;
    gifHolderPreviewTransform_ = transform;
}

// The transform is wrapped with QVariant::fromValue; bounds and centre go in as plain variants
// under their keys.
QVariantMap AddGifViewController::frameAttributes() const
{
    return {{QStringLiteral("bounds"), gifHolderBounds_},
            {QStringLiteral("center"), gifHolderCenter_},
            {QStringLiteral("transform"), QVariant::fromValue(gifHolderTransform_)}};
}

// Built once, on the navigation controller's view when there is one, so the dimmed panel covers
// the bar too; the player is screen width minus 70, or 500 on tablets.
void AddGifViewController::setupVideoPlayerView()
{
    if (videoPlayerView_)
        return;
    const QSizeF screen = fnd::Device::screenSize();
    float s = float(screen.width() - 70);
    if (fnd::Device::isTablet())
        s = 500;
    QWidget* host = navigationController() ? navigationController()->view() : view();
    modalPanel_ = new ui::ModalPanel(host);
    modalPanel_->closeButton()->hide();
    modalPanel_->setBackgroundColor(QColor(0, 0, 0, 140));
    modalPanel_->contentView()->setBackgroundColor(Qt::black);
    modalPanel_->hide();
    videoPlayerView_ = new SpanPlayer(s, modalPanel_->contentView());
    // Closing swaps the animation back from the preview's GIF to the edited one.
    videoPlayerView_->setCloseHandler([this] {
        if (modalPanel_)
            modalPanel_->dismissAnimated(true);
        if (gifViewPreview_)
            gifViewPreview_->stopAnimating();
        if (gifView_)
            gifView_->startAnimating();
    });
    // The sticker over the preview: painted turned like the edited one, without handles,
    // letting touches through to the play button.
    gifViewPreview_ = new AnimatedGifView;
    gifViewPreview_->setAnimatedImage(gif_);
    // The initial frame is replaced in touchPlayVideo by the stored preview geometry.
    gifHolderPreview_ = StickerView::initWithFrame(QRectF(0, 0, s / 3, s / 3), videoPlayerView_->avPlayerView());
    gifHolderPreview_->setContentView(gifViewPreview_);
    gifHolderPreview_->setUserInteractionEnabled(false);
    gifHolderPreview_->show();
    initForGif();
}

// The video record and the player must both exist; a selection with start and end both 0 counts as
// none, and nothing plays.
void AddGifViewController::touchPlayVideo()
{
    if (!currentVideo_ || !videoPlayerView_)
        return;
    const float start = currentVideo_->startSelect(), end = currentVideo_->endSelect();
    if (start == 0 && end == 0)
        return;
    videoPlayerView_->showSpan(*currentVideo_, start, end);
    const double inset = gifHolderPreview_->delta();
    // Width and height grow by twice delta(), so the holder's content matches the stored preview
    // bounds.
    gifHolderPreview_->setBounds(gifHolderPreviewBounds_.adjusted(0, 0, 2 * inset, 2 * inset));
    gifHolderPreview_->setCenter(gifHolderPreviewCenter_);
    gifHolderPreview_->setTransform(gifHolderPreviewTransform_);
    if (gifView_)
        gifView_->stopAnimating();
    modalPanel_->showInView_animated(modalPanel_->parentWidget(), false);
    videoPlayerView_->playVideoWithInfo();
    gifViewPreview_->startAnimating();
}

// isExporting blocks a second export while exporting, publishing or explaining a failure; the HUD
// starts at 0%.
void AddGifViewController::touchExport()
{
    if (isExporting() || !currentVideo_)
        return;
    QWidget* host = view();
    auto* hud = ui::ProgressHUD::showHUDAddedTo_animated(host, true);
    hud->setMode(ui::HUDMode::AnnularDeterminate);
    hud->setLabelText(QStringLiteral("0%"));
    // The cancel item is made once and replaces the export item until exportEnded puts that back.
    if (!barBtnCancel_) {
        auto* b = Utils::createBarButtonWithTitle_textColor_position_target_action(
            QStringLiteral("Cancel"), 0x000000, ui::HorizontalAlignment::Right, this, [this] { cancelExport(); });
        barBtnCancel_ = ui::BarButtonItem::initWithCustomView(b);
        barBtnCancel_->setParent(this);
    }
    navigationItem()->setRightBarButtonItem(barBtnCancel_);
    if (gifView_)
        gifView_->stopAnimating();

    exportJob_ = VideoUtils::addGif_toVideo_from_to_frameAttributes_withBlock(
        sGifFilePath_, sVideoUrl_, currentVideo_->startSelect(), currentVideo_->endSelect(), frameAttributes(), {});
    // A screen that went before the end came leaves nothing of the export in the caches.
    QPointer<AddGifViewController> self(this);
    // With no context object the handler runs even after the screen is gone, so a finished movie
    // can still be removed from the caches.
    exportJob_->onEnd(nullptr, [self](const fnd::Job& done) {
        // An empty URL marks a failed or cancelled export.
        const QUrl movie = done.resultOr<QUrl>();
        if (self)
            self->exportEnded(!movie.isEmpty(), movie);
        else if (!movie.isEmpty())
            fnd::files::removeItem(movie.toLocalFile());
    });
    // The fraction is clamped to 0–1 and rounded, e.g. 0.427 shows "43%".
    exportJob_->onProgress(this, [this](const fnd::JobProgress& p) {
        QWidget* host = view();
        if (auto* h = ui::ProgressHUD::HUDForView(host)) {
            const double f = std::clamp(p.fraction(), 0.0, 1.0);
            h->setProgress(float(f));
            h->setLabelText(QString::asprintf("%.0f%%", f * 100));
        }
    });
}

// Only asks the job to stop; exportEnded handles the cleanup when the job ends.
void AddGifViewController::cancelExport()
{
    if (exportJob_)
        exportJob_->cancel();
}

void AddGifViewController::exportEnded(bool ok, const QUrl& movie)
{
    // Read before the reset, which drops the only handle to the token.
    const bool cancelled = exportJob_ && exportJob_->token().isCancelled();
    exportJob_.reset();
    // While the movie is put into Documents there is nothing to cancel or start.
    navigationItem()->setRightBarButtonItem(ok && !cancelled ? nullptr : barBtnExport());
    if (gifView_)
        gifView_->startAnimating();
    // A cancelled export clears the HUD and deletes any movie it already produced, with no alert.
    if (cancelled) {
        removeHUDs();
        if (ok)
            fnd::files::removeItem(movie.toLocalFile());
        return;
    }
    if (!ok) {
        // The stickers lie in Documents: one that went away fails the drawing.
        failSayingWhy(sGifFilePath_);
        return;
    }
    saveToCameraRollWithVideo(movie);
}

void AddGifViewController::failSayingWhy(const QString& needed, const QString& otherwise)
{
    // telling_ keeps isExporting true while the Documents check runs off the GUI thread, so Export
    // cannot start again until the alert shows.
    telling_ = true;
    Utils::whyDocumentsUnreachable(this, needed, [this, otherwise](const QString& why) {
        telling_ = false;
        showFail(why.isEmpty() ? otherwise : why);
    });
}

// Documents is created if absent before the move starts, and publishing_ keeps the export item
// hidden until it ends.
void AddGifViewController::saveToCameraRollWithVideo(const QUrl& movie)
{
    const QString documents = Utils::documentPath();
    fnd::files::createDirectory(documents, true);
    // The move never replaces: a name taken meanwhile takes the next one. Documents may lie
    // on another disk, where the move is a copy, off the GUI thread.
    publishing_ =
        fnd::startPublishing(movie.toLocalFile(), documents, fnd::dashNumbered(QStringLiteral("Export-GIF.mp4")));
    publishing_->onEnd(this, [this, movie](const fnd::Job& done) {
        publishing_.reset();
        navigationItem()->setRightBarButtonItem(barBtnExport());
        if (done.state() != fnd::Job::State::Succeeded) {
            const QString failure = done.error() ? done.error()->description : QString();
            if (!failure.isEmpty())
                fnd::log(QStringLiteral("Saving the sticker video failed: %1").arg(failure));
            savedPath_.clear();
            // The message leads back; an Export made again draws the movie anew, so the one
            // that found no place goes.
            if (QFileInfo(movie.toLocalFile()).path() == Utils::videoCachePath())
                fnd::files::removeItem(movie.toLocalFile());
            failSayingWhy(Utils::documentPath(), failure);
            return;
        }
        // The saved file's path comes from the job's result, with dash numbering used when the
        // name is taken.
        savedPath_ = done.resultOr<QString>();
        showSuccess(QUrl::fromLocalFile(savedPath_));
    });
}

QString AddGifViewController::appTitle() const
{
    const QString name = QGuiApplication::applicationDisplayName();
    // Falls back to the application name when no display name is set.
    return name.isEmpty() ? QCoreApplication::applicationName() : name;
}

void AddGifViewController::removeHUDs()
{
    QWidget* host = view();
    ui::ProgressHUD::hideAllHUDsForView_animated(host, true);
}

void AddGifViewController::showFail(const QString& why)
{
    removeHUDs();
    QString message = QStringLiteral("Fail to export video. Please try again later!");
    // The cause goes on its own line under the fixed message, only when known.
    if (!why.isEmpty())
        message += QLatin1Char('\n') + why;
    endAlert_ = ui::AlertView::initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles(
        appTitle(), message, this, QStringLiteral("OK"), {});
    endAlert_->show();
}

void AddGifViewController::showSuccess(const QUrl&)
{
    removeHUDs();
    endAlert_ = ui::AlertView::initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles(
        appTitle(), QStringLiteral("Save video successfully!"), this, QStringLiteral("OK"), {});
    endAlert_->show();
}

// Any button on either end alert leads back to the root screen.
void AddGifViewController::alertView_clickedButtonAtIndex(ui::AlertView*, int) { onBack(); }
