#pragma once
#include "platform/ui/TableViewCell.h"
#include "shell/SARangeSliderDelegate.h"

#include <QColor>
#include <QImage>
#include <QString>

class SARangeSlider;
class TimelineMarks;
namespace ui {
class Button;
class Label;
class Toolbar;
class View;
}

// One clip row of a clip panel (audio or video): play and remove over the clip's strip in
// a range slider, the selected times under it (range, extra range or single point), room
// for the row's own controls, and a tool bar (paste, copy, cut, add-pointer, selection
// style). Keeps the clip's marks in step with the slider and the style button; the clip
// actions go to the row's own delegate. Main thread only.
class ClipCell : public ui::TableViewCell, public SARangeSliderDelegate {
    Q_OBJECT
public:
    // What differs between the audio and the video rows.
    struct Layout {
        QString bundle;            // holds the row's "play" and "remove" images
        int height = 0;
        int middleHeight = 0;      // the row's own controls, between the times and the bar
        int barHeight = 0;
        float secondsPerWidth = 0;
        QColor sliderBackground;
        bool hidesOtherTimes = false;   // the times not shown are hidden, not only lowered
    };

    ~ClipCell() override;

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

    void configWithDuration(float duration);
    void setThumbnailImage(const QImage& image);
    void setupSelectStyle();
    void selectSingle();
    void selectRange();
    void selectExtraRange();
    void setupTimeRange();

    virtual void touchPlay() = 0;
    virtual void touchRemove() = 0;
    virtual void touchCopy() = 0;
    virtual void touchCut() = 0;
    virtual void touchPaste() = 0;
    void touchAddPoint();
    void touchSelectStyle();

    void leftX_rightX_startX_endX_singleX_offset(float leftX, float rightX, float startX, float endX,
                                                 float singleX, float offset) override;

protected:
    ClipCell(const Layout& layout, const QString& reuseIdentifier, QWidget* parent);

    // The shown clip's marks, or null while none is shown.
    virtual TimelineMarks* marks() const = 0;
    // The slider's marks and the selection style of a clip just shown.
    void showMarks(const TimelineMarks& m);
    // Top of the room left for the row's own controls.
    int middleY() const;
    // The row's pieces follow the room its content has (less than the screen's width while
    // the reorder handle shows).
    void layoutSubviews() override;
    virtual void fitRowControls(int /*width*/) {}

private:
    void showTimes(ui::View* shown);

    Layout layout_;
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
};
