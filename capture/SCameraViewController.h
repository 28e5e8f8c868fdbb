// SCameraViewController is the square camera screen.
#pragma once
#include "capture/RecordButton.h"
#include "capture/Blink.h"
#include "capture/SCameraChooseFilterViewController.h"
#include "video-maker/SCameraViewControllerDelegate.h"
#include "platform/ui/Control.h"
#include "platform/ui/ViewController.h"
#include "video-maker/VideoObject.h"

#include <QElapsedTimer>
#include <QList>
#include <QPointer>
#include <QUrl>
#include <memory>

namespace cap { class VideoCamera; class CropFilter; class FilterNode; class LiveMovieWriter; class PreviewView; }
namespace ui { class View; class Button; class Label; class ImageView; }
class Blink;
class QTimer;

// The square camera: press-and-hold records takes through an optional live filter; the
// merge button hands the kept takes to the delegate.
class SCameraViewController : public ui::ViewController,
                              public SCameraScene,
                              public RecordButtonDelegate,
                              public SCameraChooseFilterViewControllerDelegate {
    Q_OBJECT
public:
    // Builds nothing: the views, the camera and the filter chooser are made in viewDidLoad.
    SCameraViewController();
    // Releases the idle hold and the notification observer, drops a take still being written (its
    // file is deleted once the writer closes it) and stops capture.
    ~SCameraViewController() override;

    // Registers the scene "SCameraViewController" in the "SCamera" storyboard (after the
    // video maker's storyboards, which make that storyboard).
    static void registerScenes();
    // Removes a file only when it lies inside the container's caches.
    static bool removeCacheFile(const QString& path);

    SCameraViewControllerDelegate* delegate() const { return delegate_; }
    // The delegate is only told in gotoMergeScreen, and only when there is at least one kept take
    // and it responds to didRecordFinish.
    void setDelegate(SCameraViewControllerDelegate* d) override { delegate_ = d; }

    // Values 1 to 11 put a FilterNode between the camera and both the preview and the square crop;
    // any other value, 0 included, feeds them straight from the camera.
    int currentFilterType() const { return currentFilterType_; }
    bool isFaceCamera() const { return isFaceCamera_; }
    bool isOnTourch() const { return isOnTourch_; }
    // True from touchChooseFilter until the next viewDidAppear, which clears it and skips reset so
    // the kept takes survive the chooser; while true, viewDidDisappear keeps the screen awake.
    bool isChoosFilter() const { return isChoosFilter_; }
    // Empty between takes: endRecord and cancelRecord clear it, and didEndRecord treats an empty
    // URL as no take.
    QUrl currentRecordUrl() const { return currentRecordUrl_; }
    // A mutable reference; reset empties the list on each appearance that is not the return from
    // the chooser.
    QList<VideoObjectRef>& arrListVideo() { return arrListVideo_; }

    // Controls' actions.
    void touchSwitchFlash();
    void touchSwitchCamera();
    void touchChooseFilter();
    void gotoMergeScreen();

    // RecordButtonDelegate.
    void didBeginRecord() override;
    // A take shorter than 1 s gets an alert and is cancelled, so its file is deleted; longer takes
    // go to endRecord.
    void didEndRecord() override;
    void didCancelRecord() override;
    // SCameraChooseFilterViewControllerDelegate.
    void didSelectFilter(int index) override;
    void didCancelChooseFilter() override;

    void setupView();
    void setupCameraScreen();
    void setupVideoCamera();
    void selectFilter(int index);
    void reset();
    void startRecordInUI();
    void stopRecordInUI();
    void startRecord();
    // Detaches the writer at once and clears the URL, so a new take can begin while it finishes;
    // pending_ counts it until the main queue sees the result, and a failed take's file is
    // deleted.
    void endRecord();
    void cancelRecord();
    void enableAction(bool flag);
    // If two takes share the stamp T, the second gets recordVideo-T-1.m4v; names already handed
    // out in this process or present in the cache folder are skipped.
    QString getFileAudioName();
    void didEnterBackgound();
    void didDissmissViewMergeVideo();

    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;

    // The pipeline and the scene's views, for tests.
    std::shared_ptr<cap::VideoCamera> videoCamera() const { return videoCamera_; }
    std::shared_ptr<cap::CropFilter> squareCrop() const { return squareCrop_; }
    std::shared_ptr<cap::FilterNode> filter() const { return filter_; }
    std::shared_ptr<cap::LiveMovieWriter> movieWriter() const { return movieWriter_; }
    cap::PreviewView* cameraScreen() const { return cameraScreen_; }
    SCameraChooseFilterViewController* chooseFilterView() const { return chooseFilterView_; }
    RecordButton* recordButton() const { return recordButton_; }
    Blink* blink() const { return blink_; }
    ui::Button* btnGoMerge() const { return btnGoMerge_; }
    ui::Button* btnChooseFilter() const { return btnChooseFilter_; }
    ui::Button* btnSwitchFlash() const { return btnSwitchFlash_; }
    ui::Label* lblTimer() const { return lblTimer_; }
    ui::ImageView* previewView() const { return previewView_; }
    int previewBadge() const { return badge_; }
    ui::View* screenHolder() const { return screenHolder_; }
    // The text over the preview area when no camera was found (else none).
    ui::Label* lblNoCamera() const { return lblNoCamera_; }
    // Takes whose writer has not finished yet (storing).
    int pendingTakes() const { return pending_; }

private:
    void setBadge(int n);
    void tickStopwatch();
    SCameraViewControllerDelegate* delegate_ = nullptr;
    int currentFilterType_ = 0;
    bool isFaceCamera_ = false;
    bool isOnTourch_ = false;
    bool isChoosFilter_ = false;
    QUrl currentRecordUrl_;
    QList<VideoObjectRef> arrListVideo_;
    std::shared_ptr<cap::VideoCamera> videoCamera_;
    std::shared_ptr<cap::CropFilter> squareCrop_;
    std::shared_ptr<cap::LiveMovieWriter> movieWriter_;
    std::shared_ptr<cap::FilterNode> filter_;
    QPointer<cap::PreviewView> cameraScreen_;
    // Owned through its Qt parent, this screen, set in setupView, so it lives as long as the
    // screen.
    SCameraChooseFilterViewController* chooseFilterView_ = nullptr;
    QPointer<ui::View> subControlView_, controlView_, recordView_, screenHolder_;
    QPointer<ui::Button> btnSwitchFlash_, btnSwitchCamera_, btnGoMerge_, btnChooseFilter_;
    QPointer<ui::Label> lblTimer_, badgeLabel_, lblNoCamera_;
    // Set once in setupCameraScreen; when true, didBeginRecord does nothing and enableAction keeps
    // the filter button off and the merge button on.
    bool noCamera_ = false;
    QPointer<Blink> blink_;
    QPointer<RecordButton> recordButton_;
    QPointer<ui::ImageView> previewView_;
    // Fires every 10 ms during a take to redraw lblTimer_ from stopwatchClock_.
    QTimer* stopwatch_ = nullptr;
    QElapsedTimer stopwatchClock_;
    int badge_ = 0;
    int pending_ = 0;
};
