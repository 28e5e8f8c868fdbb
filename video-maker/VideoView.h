#pragma once
#include "platform/ui/NavigationController.h"
#include "platform/ui/TableView.h"
#include "platform/ui/View.h"
#include "platform/ui/WeakRef.h"
#include "video-maker/VideoCell.h"
#include "video-maker/VideoObject.h"

#include <QPointer>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <vector>

namespace fnd {
class Job;
}

class Marker;
class PickerView;
class SpanPlayer;
class TransitionPickerSheet;
namespace ui {
class Button;
class Label;
class ModalPanel;
class NavigationController;
}

class VideoViewDelegate {
public:
    virtual ~VideoViewDelegate() = default;
    virtual void doImportVideo() = 0;
    virtual void addNewVideo() = 0;
    virtual void removeAllVideo() = 0;
};

// The clip page of the video maker: the clips as reorderable rows under a timeline with a
// coloured bar per clip and a transition marker at each junction, a transition picker, a
// modal player for a clip's selected span, and the row edits: copy a span to a one-clip
// clipboard, cut it out, paste the clipboard into a clip, remove a clip.
//
// Every clipboard capture and every pasted clip has a file of its own. A cut or a paste
// replaces its clip only once all its new files exist, and only then deletes the clip's
// old file (unless another clip still plays it); when a part fails the clip stays as it
// was, the new files are removed and a short message says so. The clip operations run
// off the GUI thread; the panel asks its screen for a progress indicator with
// "SHOW_PROGRESS_HUD" meanwhile. Main thread only.
class VideoView : public ui::View,
                  public ui::TableViewDataSource,
                  public ui::TableViewDelegate,
                  public VideoCellDelegate {
    Q_OBJECT
public:
    static inline const QString kShowProgressHUD = QStringLiteral("SHOW_PROGRESS_HUD");
    static inline const QString kCutFailedMessage = QStringLiteral("The clip could not be cut.");
    static inline const QString kPasteFailedMessage = QStringLiteral("The clip could not be pasted.");

    explicit VideoView(QWidget* parent = nullptr);
    ~VideoView() override;

    ui::TableView* tblListView() const { return tblListView_; }
    ui::Button* btnAddVideo() const { return btnAddVideo_; }
    VideoViewDelegate* delegate() const { return delegate_.get(); }
    void setDelegate(VideoViewDelegate* d) { delegate_ = d; }
    std::vector<VideoObjectRef>& arrVideoList() { return arrVideoList_; }
    ui::NavigationController* rootNavigation() const { return rootNavigation_; }
    void setRootNavigation(ui::NavigationController* nav) { rootNavigation_ = nav; }
    ui::View* timelineView() const { return timelineView_; }
    ui::View* timelineContentView() const { return timelineContentView_; }
    ui::Label* lblStart() const { return lblStart_; }
    ui::Label* lblEnd() const { return lblEnd_; }
    PickerView* transitionPicker();
    TransitionPickerSheet* transitionPickerSheet();
    const std::vector<QVariantMap>& arrTransitionType();
    SpanPlayer* videoPlayerView() const { return videoPlayerView_; }
    ui::ModalPanel* modalPanel() const { return modalPanel_; }
    const VideoObjectRef& clipboard() const { return tmpVideo_; }
    // Markers and bars on the timeline, in the order they were laid out.
    QList<Marker*> markers() const;
    QList<ui::View*> bars() const;
    // Clip operations still running.
    int pendingOperations() const { return pending_; }

    static QVariantMap transitionName_type(const QString& name, int32_t type);

    void addVideo(const VideoObjectRef& video);
    void touchImport();
    void setTimelinePosition();
    void changeTransition(Marker* marker);
    void touchPlayVideo();
    void cancelPlayer();
    void showProgressHUD();
    void hideProgressHUD();

    // VideoCellDelegate
    void playVideo(VideoCell* cell) override;
    void removeVideo(VideoCell* cell) override;
    void copyVideo(VideoCell* cell) override;
    void cutVideo(VideoCell* cell) override;
    void pasteVideo(VideoCell* cell) override;

    // Table
    int tableView_numberOfRowsInSection(ui::TableView* tableView, int section) override;
    ui::TableViewCell* tableView_cellForRowAtIndexPath(ui::TableView* tableView, const ui::IndexPath& ip) override;
    bool tableView_canMoveRowAtIndexPath(ui::TableView* tableView, const ui::IndexPath& ip) override;
    void tableView_moveRowAtIndexPath_toIndexPath(ui::TableView* tableView, const ui::IndexPath& from,
                                                  const ui::IndexPath& to) override;
    double tableView_heightForRowAtIndexPath(ui::TableView* tableView, const ui::IndexPath& ip) override;

protected:
    void layoutSubviews() override;

private:
    void awakeFromNib();
    void setupUI();
    void buildTimeline();
    void ensureTimelineHeader();
    int indexOfCell(VideoCell* cell) const;
    void failed(const QString& message);
    // Deletes a file no clip of the list and not the clipboard plays any more.
    void releaseFile(const QUrl& url);
    void removeFiles(const std::vector<VideoObjectRef>& clips);
    void runEdit(const std::vector<std::shared_ptr<fnd::Job>>& jobs,
                 std::function<void(const std::vector<VideoObjectRef>&)> done);
    // A cut or paste put `by` in the place of `old`: an open transition sheet follows.
    void clipReplaced(const VideoObjectRef& old, const VideoObjectRef& by);

    ui::TableView* tblListView_ = nullptr;
    ui::Button* btnAddVideo_ = nullptr;
    ui::WeakRef<VideoViewDelegate> delegate_;
    std::vector<VideoObjectRef> arrVideoList_;
    QPointer<ui::NavigationController> rootNavigation_;
    QPointer<ui::View> timelineView_;
    ui::View* timelineContentView_ = nullptr;
    ui::Label* lblStart_ = nullptr;
    ui::Label* lblEnd_ = nullptr;
    PickerView* transitionPicker_ = nullptr;
    QPointer<TransitionPickerSheet> transitionPickerSheet_;
    std::vector<QVariantMap> arrTransitionType_;
    // The clip whose transition the open sheet edits.
    std::weak_ptr<VideoObject> pickingFor_;
    SpanPlayer* videoPlayerView_ = nullptr;
    ui::ModalPanel* modalPanel_ = nullptr;
    QColor backgroundColor_;
    VideoObjectRef tmpVideo_;
    int pending_ = 0;
};
