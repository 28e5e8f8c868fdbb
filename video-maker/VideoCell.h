#pragma once
#include "video-maker/VideoObject.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/WeakRef.h"
#include "shell/SARangeSliderDelegate.h"

#include <QPointer>

#include <memory>

class VideoCell;
class SARangeSlider;
namespace ui {
class Button;
class Label;
class Toolbar;
class View;
}

class VideoCellDelegate {
public:
    virtual ~VideoCellDelegate() = default;
    virtual void playVideo(VideoCell* cell) = 0;
    virtual void removeVideo(VideoCell* cell) = 0;
    virtual void copyVideo(VideoCell* cell) = 0;
    virtual void cutVideo(VideoCell* cell) = 0;
    virtual void pasteVideo(VideoCell* cell) = 0;
};

// One clip of the video clip list: its film strip in a range slider (10 s per screen
// width) with the selected times under it, play and remove buttons and a tool bar (paste,
// copy, cut, add-pointer, selection style). Keeps the clip's marks in step with the
// slider and hands every clip action to its delegate. Main thread only.
class VideoCell : public ui::TableViewCell, public SARangeSliderDelegate {
    Q_OBJECT
public:
    static inline const QString kReuseIdentifier = QStringLiteral("VideoCellId");
    explicit VideoCell(const QString& reuseIdentifier = kReuseIdentifier, QWidget* parent = nullptr);
    ~VideoCell() override;

    static double height() { return 181.0; }

    ui::View* rangeSliderView() const { return rangeSliderView_; }
    SARangeSlider* trimControl() const { return trimControl_; }
    ui::View* controlView() const { return controlView_; }
    ui::Button* btnPlay() const { return btnPlay_; }
    ui::Button* btnRemove() const { return btnRemove_; }
    ui::Toolbar* controlBar() const { return controlBar_; }
    ui::Button* btnCopy();
    ui::Button* btnPaste();
    ui::Button* btnCut();
    ui::Button* btnSelectStyle();
    ui::Button* btnAddPointer();
    ui::View* vRangeTime() const { return vRangeTime_; }
    ui::View* vExtraRangeTime() const { return vExtraRangeTime_; }
    ui::View* vSingleTime() const { return vSingleTime_; }
    ui::Label* lblStart() const { return lblStart_; }
    ui::Label* lblEnd() const { return lblEnd_; }
    ui::Label* lblLength() const { return lblLength_; }
    ui::Label* lblExtraStart() const { return lblExtraStart_; }
    ui::Label* lblExtraEnd() const { return lblExtraEnd_; }
    ui::Label* lblExtraLength() const { return lblExtraLength_; }
    ui::Label* lblSingle() const { return lblSingle_; }
    VideoCellDelegate* delegate() const { return delegate_.get(); }
    void setDelegate(VideoCellDelegate* d) { delegate_ = d; }
    const VideoObjectRef& currentVideo() const { return currentVideo_; }
    void setCurrentVideo(const VideoObjectRef& v) { currentVideo_ = v; }

    // Binds a clip to the row and shows it: length, strip, colour, marks, offset, style.
    void configWithVideo(const VideoObjectRef& video);
    void configWithDuration(float duration);
    void setThumbnailImage(const QImage& image);
    void setupSelectStyle();
    void selectSingle();
    void selectRange();
    void selectExtraRange();
    void setupTimeRange();

    void touchPlay();
    void touchRemove();
    void touchCopy();
    void touchCut();
    void touchPaste();
    void touchAddPoint();
    void touchSelectStyle();
    // Enable or disable copy, paste, cut and remove together.
    void enableAction();
    void disableAction();

    void leftSelect_rightSelect_startSelect_endSelect_singleSelect(float leftSelect, float rightSelect,
                                                                   float startSelect, float endSelect,
                                                                   float singleSelect) override;
    void leftX_rightX_startX_endX_singleX_offset(float leftX, float rightX, float startX, float endX,
                                                 float singleX, float offset) override;

private:
    void awakeFromNib();
    void setupControlView();
    void setupControlBar();
    void setupRangeSlider();
    void showTimes(ui::View* shown);

    ui::View* rangeSliderView_ = nullptr;
    SARangeSlider* trimControl_ = nullptr;
    ui::View* controlView_ = nullptr;
    ui::Button* btnPlay_ = nullptr;
    ui::Button* btnRemove_ = nullptr;
    ui::Toolbar* controlBar_ = nullptr;
    ui::Button* btnCopy_ = nullptr;
    ui::Button* btnPaste_ = nullptr;
    ui::Button* btnCut_ = nullptr;
    ui::Button* btnSelectStyle_ = nullptr;
    ui::Button* btnAddPointer_ = nullptr;
    ui::View* vRangeTime_ = nullptr;
    ui::View* vExtraRangeTime_ = nullptr;
    ui::View* vSingleTime_ = nullptr;
    ui::Label* lblStart_ = nullptr;
    ui::Label* lblEnd_ = nullptr;
    ui::Label* lblLength_ = nullptr;
    ui::Label* lblExtraStart_ = nullptr;
    ui::Label* lblExtraEnd_ = nullptr;
    ui::Label* lblExtraLength_ = nullptr;
    ui::Label* lblSingle_ = nullptr;
    ui::WeakRef<VideoCellDelegate> delegate_;
    VideoObjectRef currentVideo_;
};
