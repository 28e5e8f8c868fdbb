#pragma once
#include "platform/foundation/Queues.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/ViewController.h"
#include "shell/SARangeSliderDelegate.h"
#include "video-maker/AnimatedGifView.h"
#include "video-maker/StickerView.h"
#include "video-maker/VideoObject.h"

#include <QPointer>
#include <QSizeF>
#include <QString>
#include <QTransform>
#include <QUrl>

#include <memory>

namespace fnd {
class Job;
}
namespace ui {
class ActivityIndicatorView;
class BarButtonItem;
class ImageView;
class Label;
class ModalPanel;
}
#include "shell/SARangeSlider.h"
#include "video-maker/SpanPlayer.h"

// The sticker screen, scene "AddGifViewController" of the video maker's storyboards: lays
// one animated GIF over a span of a video and saves the result in Documents.
class AddGifViewController : public ui::ViewController,
                             public SARangeSliderDelegate,
                             public StickerViewDelegate,
                             public ui::AlertViewDelegate {
    Q_OBJECT
public:
    explicit AddGifViewController(QObject* parent = nullptr);
    ~AddGifViewController() override;
    // Both are set before the screen is pushed.
    void setSGifFilePath(const QString& path) { sGifFilePath_ = path; }
    QString sGifFilePath() const { return sGifFilePath_; }
    void setSVideoUrl(const QUrl& url) { sVideoUrl_ = url; }
    QUrl sVideoUrl() const { return sVideoUrl_; }

    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;

    // Actions.
    void touchExport();
    void touchPlayVideo();
    void touchAddQuickPoint();
    void onBack();
    // Stops a running export (the cancel item that replaces the export item meanwhile).
    void cancelExport();

    // The trim slider's reports: only the extra range's start and end are used.
    void leftSelect_rightSelect_startSelect_endSelect_singleSelect(float leftSelect, float rightSelect,
                                                                   float startSelect, float endSelect,
                                                                   float singleSelect) override;
    // The sticker's reports.
    void stickerViewDidBeginEditing(StickerView* sticker) override;
    void didChangeCenter_bounds_transform(const QPointF& center, const QRectF& bounds,
                                          const QTransform& transform) override;
    void alertView_clickedButtonAtIndex(ui::AlertView* alert, int index) override;

    // The sticker's geometry in the export's frame attributes (canvas points) and on the
    // preview's movie surface.
    void gifHolder_bounds_transform(const QPointF& center, const QRectF& bounds, const QTransform& transform);
    void gifPreviewHolder_bounds_transform(const QPointF& center, const QRectF& bounds, const QTransform& transform);
    QPointF gifHolderCenter() const { return gifHolderCenter_; }
    QRectF gifHolderBounds() const { return gifHolderBounds_; }
    QTransform gifHolderTransform() const { return gifHolderTransform_; }
    QPointF gifHolderPreviewCenter() const { return gifHolderPreviewCenter_; }
    QRectF gifHolderPreviewBounds() const { return gifHolderPreviewBounds_; }
    // The export's frame attributes.
    QVariantMap frameAttributes() const;

    // Where the video is shown in a box of that size (aspect fit), for a natural size.
    static QRectF videoRectIn(const QSizeF& natural, const QSizeF& box);

    // State, for the screen's users and tests.
    VideoObjectRef currentVideo() const { return currentVideo_; }
    bool isLoading() const { return loading_; }
    // The export, and then the move of its movie into Documents, are under way.
    bool isExporting() const { return exportJob_ != nullptr || publishing_ != nullptr || telling_; }
    QString loadFailure() const { return loadFailure_; }
    ui::Label* lblStart() const { return lblStart_; }
    ui::Label* lblLength() const { return lblLength_; }
    ui::Label* lblEnd() const { return lblEnd_; }
    ui::View* addGifView() const { return addGifView_; }
    ui::ImageView* imgvThumbVideo() const { return imgvThumbVideo_; }
    StickerView* stickerView() const { return stickerView_; }
    AnimatedGifView* gifView() const { return gifView_; }
    SARangeSlider* trimControl() const { return trimControl_; }
    SpanPlayer* videoPlayerView() const { return videoPlayerView_; }
    StickerView* gifHolderPreview() const { return gifHolderPreview_; }
    ui::BarButtonItem* barBtnExport();
    float scale() const { return scale_; }
    float scaleForPreview() const { return scaleForPreview_; }
    // Still requests made so far (each one cancels the pending ones).
    int thumbRequests() const { return thumbRequests_; }
    // The file the last export saved in Documents (empty before, or after a failure).
    QString savedPath() const { return savedPath_; }

    // The export's last steps, on the main thread.
    void saveToCameraRollWithVideo(const QUrl& movie);
    // `why`: the cause in words, said under the message when known (a Documents that
    // cannot be reached).
    void showFail(const QString& why = QString());
    void showSuccess(const QUrl& file);

private:
    void setupUI();
    void setupData();
    void configWithVideo();
    void setupTimeRange();
    void setupThumbImg();
    void setupVideoPlayerView();
    void setupAddGifView();
    void initForGif();
    void showLoadingView();
    void hideLoadingView();
    void exportEnded(bool ok, const QUrl& movie);
    void removeHUDs();
    QString appTitle() const;

    QString sGifFilePath_;
    QUrl sVideoUrl_;
    VideoObjectRef currentVideo_;
    QSizeF naturalSize_;
    GifImageRef gif_;

    QPointer<ui::ActivityIndicatorView> loadingView_;
    QPointer<ui::View> controlView_, contentView_, rangeSliderView_;
    QPointer<ui::Label> lblStart_, lblLength_, lblEnd_;
    QPointer<ui::View> addGifView_;
    QPointer<ui::ImageView> imgvThumbVideo_;
    QPointer<SARangeSlider> trimControl_;
    QPointer<AnimatedGifView> gifView_;
    QPointer<StickerView> stickerView_;
    QPointer<ui::ModalPanel> modalPanel_;
    QPointer<SpanPlayer> videoPlayerView_;
    QPointer<StickerView> gifHolderPreview_;
    QPointer<AnimatedGifView> gifViewPreview_;
    ui::BarButtonItem* barBtnExport_ = nullptr;
    ui::BarButtonItem* barBtnCancel_ = nullptr;
    std::shared_ptr<fnd::Job> thumbJob_;   // the still at the selection's start

    float scale_ = 1, scaleForPreview_ = 1;
    QPointF gifHolderCenter_, gifHolderPreviewCenter_;
    QRectF gifHolderBounds_, gifHolderPreviewBounds_;
    QTransform gifHolderTransform_, gifHolderPreviewTransform_;
    QPointF editOrigin_, previewOrigin_;
    bool loading_ = false;
    QString loadFailure_;
    std::shared_ptr<fnd::Job> exportJob_;
    std::shared_ptr<fnd::Job> publishing_;   // goes on if the screen closes
    // A failed export ends with its message, which names a Documents that cannot be reached
    // when `needed` (the sticker's file, or Documents itself) lies in it; looking at it takes
    // a moment off the GUI thread; else `otherwise` (what kept the movie out of Documents).
    void failSayingWhy(const QString& needed, const QString& otherwise = QString());
    bool telling_ = false;
    int thumbRequests_ = 0;
    QString savedPath_;
    QPointer<ui::AlertView> endAlert_;
};
