#pragma once
#include "shell/SARangeSliderDelegate.h"
#include "shell/SARangeSliderModel.h"

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <vector>

class QVariantAnimation;

// The timeline control of one clip: the clip's strip image in a horizontally scrolling
// window as wide as the screen, with one of three selections over it: a single point
// (blue), a range fixed over the window (red) or an extra range that scrolls with the
// strip (green). Every change is reported to the delegate in seconds.
//
// Painted: the strip, the markers, the bands and the play indicator are drawn layers, not
// child widgets. Touches arrive through touchBegan/touchMoved/touchEnded (the mouse and
// tests use the same entry points): a drag that starts on a visible marker or on the range
// band moves it, any other drag scrolls the strip. Main thread only.
class SARangeSlider : public QWidget {
    Q_OBJECT
public:
    // The window is always the main screen's width and 100 points high, whatever the frame.
    SARangeSlider(const QRectF& frame, float durationPerPage, float minimumSelect, QWidget* parent = nullptr);
    ~SARangeSlider() override;

    static std::unique_ptr<SARangeSlider> initWithFrame_durationPerPage_minimumSelect(const QRectF& frame,
                                                                                      float durationPerPage,
                                                                                      float minimumSelect);

    // Held weakly: a delegate that is a QObject reads as null once it is destroyed. A delegate
    // that is not a QObject must be cleared by its owner before it goes.
    SARangeSliderDelegate* delegate() const;
    void setDelegate(SARangeSliderDelegate* delegate);

    // Marker properties: reading gives seconds, writing stores the value as points.
    float leftX() const { return model_.leftX(); }
    void setLeftX(float points);
    float rightX() const { return model_.rightX(); }
    void setRightX(float points);
    float singleX() const { return model_.singleX(); }
    void setSingleX(float points);
    float startX() const { return model_.startX(); }
    void setStartX(float points);
    float endX() const { return model_.endX(); }
    void setEndX(float points);

    float leftSelect() const { return model_.leftSelect(); }
    float rightSelect() const { return model_.rightSelect(); }
    float singleSelect() const { return model_.singleSelect(); }
    float startSelect() const { return model_.startSelect(); }
    float endSelect() const { return model_.endSelect(); }

    float durationPerPage() const { return model_.durationPerPage(); }
    float length() const { return model_.length(); }
    float widthPerSecond() const { return model_.widthPerSecond(); }
    float frameWidth() const { return model_.frameWidth(); }
    float frameHeight() const { return model_.frameHeight(); }
    float deltaThumb() const { return model_.deltaThumb(); }
    float thumbWidth() const { return model_.thumbWidth(); }
    float singleThumbWidth() const { return model_.singleThumbWidth(); }
    int minimumMinute() const { return model_.minimumMinute(); }
    const SARangeSliderModel& model() const { return model_; }

    // Clip length in seconds: sizes the scrolling content and the strip.
    void configWithAssetLength(float length);
    // The strip image, stretched over the strip.
    void setThumbImage(const QImage& image);
    QImage thumbImage() const { return thumbImage_; }
    // Restores the markers (seconds) and the window offset (points) as last reported. The
    // offset change is reported like a scroll.
    void configWithLeft_right_single_start_end_offset(float left, float right, float single, float start,
                                                      float end, float offset);

    void showSelectSingle();
    void showSelectRange();
    void showSelectExtraRange();
    void setShowSelectSingle(bool show);
    void setShowSelectRange(bool show);
    void setShowSelectExtraRange(bool show);
    bool isShowSingleSelect() const { return isShowSingleSelect_; }
    bool isShowRangeSelect() const { return isShowRangeSelect_; }
    bool isShowExtraRangeSelect() const { return isShowExtraRangeSelect_; }
    // Whether each group of markers is on screen (all three before a style is chosen).
    bool isSingleGroupVisible() const { return singleVisible_; }
    bool isRangeGroupVisible() const { return rangeVisible_; }
    bool isExtraRangeGroupVisible() const { return extraVisible_; }

    // Brings the extra range into the window when it lies wholly outside it, then reports.
    void addQuickPoint();

    // The play indicator: a red line that travels across the range (value 0 to 1).
    void startPlayIndicator();
    void stopPlayIndicator();
    void setIndicatorValue(float value);   // animated over 0.5 s; value() is the target at once
    float indicatorValue() const { return indicatorValue_; }
    bool isIndicatorHidden() const { return indicatorHidden_; }

    // The scroll window's offset in points.
    double contentOffset() const { return model_.offset(); }
    // Moves the window as a scroll does: reported unless the extra range is shown.
    void setContentOffset(double x);
    // Moves the window without any report.
    void setOffsetScroll(double x);

    // What a touch at a point (slider coordinates) would drag.
    enum class Part { None, Strip, Single, Left, Right, Center, Start, End };
    Part partAt(const QPointF& point) const;

    // Touch entry points (the mouse uses them too). Only the moves of a drag are handled;
    // the end of a drag changes nothing.
    void touchBegan(const QPointF& point);
    void touchMoved(const QPointF& point);
    void touchEnded(const QPointF& point);
    Part activePart() const { return active_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    // Layers over the scroll window, in creation order; the show operations restack them.
    enum class Layer { Left, Right, Center, Single, Indicator };

    void delegateNotification();
    void scrollViewDidScroll();
    void scrollByUser(double offset);
    void applyShowFlags();
    bool isLayerVisible(Layer layer) const;
    void bringToFront(Layer layer);
    void sendToBack(Layer layer);

    SARangeSliderModel model_;
    QImage thumbImage_;

    SARangeSliderDelegate* delegate_ = nullptr;
    QPointer<QObject> delegateGuard_;
    bool delegateGuarded_ = false;

    bool isShowSingleSelect_ = false;
    bool isShowRangeSelect_ = false;
    bool isShowExtraRangeSelect_ = false;
    bool singleVisible_ = true;
    bool rangeVisible_ = true;
    bool extraVisible_ = true;
    std::vector<Layer> stack_;   // bottom to top

    bool indicatorHidden_ = true;
    float indicatorValue_ = 0;
    float indicatorShown_ = 0;   // the value being drawn while the animation runs
    QVariantAnimation* indicatorAnimation_ = nullptr;

    Part active_ = Part::None;
    QPointF lastTouch_;
};
