#pragma once
#include <QRectF>

// The geometry and the drag rules of the clip timeline slider, without any widget, so
// that the numbers the slider paints and reports can be checked on their own.
//
// Markers are stored in points. leftX, rightX and singleX measure from the left edge of
// the visible window (those markers stay over the window); startX and endX measure from
// the start of the strip (those markers scroll with it). Reading a marker gives seconds;
// writing one stores points. The scroll offset is in points.
class SARangeSliderModel {
public:
    // Rectangles of one marker: the whole marker, its line and its shaded half.
    struct MarkerGeometry {
        QRectF frame;
        QRectF line;
        QRectF shade;
    };
    // Everything the slider paints. single/left/right/center/indicator are in window
    // coordinates; strip/start/end/midle are in strip (content) coordinates.
    struct Layout {
        QRectF strip;
        MarkerGeometry single, left, right, start, end;
        QRectF center;      // band between the range markers
        QRectF midle;       // band between the extra-range markers
        QRectF indicator;   // track of the play indicator
    };

    // frameWidth: the window width in points; minimumSelect is truncated to whole seconds;
    // screenScale sizes the marker lines (one per pixel column of a scale-1 screen).
    SARangeSliderModel(float frameWidth, float durationPerPage, float minimumSelect, float screenScale = 2.0f);

    // Marker properties: reading gives seconds, writing stores the value as points.
    float leftX() const;
    void setLeftX(float points) { leftX_ = points; }
    float rightX() const;
    void setRightX(float points) { rightX_ = points; }
    float singleX() const;
    void setSingleX(float points) { singleX_ = points; }
    float startX() const;
    void setStartX(float points) { startX_ = points; }
    float endX() const;
    void setEndX(float points) { endX_ = points; }

    // The stored points.
    float leftPoints() const { return leftX_; }
    float rightPoints() const { return rightX_; }
    float singlePoints() const { return singleX_; }
    float startPoints() const { return startX_; }
    float endPoints() const { return endX_; }

    // Selections in seconds from the clip's start. The window offset counts in whole
    // seconds, rounded up, for the markers that lie over the window.
    float leftSelect() const;
    float rightSelect() const;
    float singleSelect() const;
    float startSelect() const { return startX(); }
    float endSelect() const { return endX(); }

    float durationPerPage() const { return durationPerPage_; }
    float length() const { return length_; }
    float widthPerSecond() const { return widthPerSecond_; }
    float frameWidth() const { return frameWidth_; }
    float frameHeight() const { return frameHeight_; }
    float deltaThumb() const { return deltaThumb_; }
    float thumbWidth() const { return thumbWidth_; }
    float singleThumbWidth() const { return singleThumbWidth_; }
    int minimumMinute() const { return minimumMinute_; }
    float screenScale() const { return screenScale_; }
    // Shortest range in points.
    float minimumRange() const { return widthPerSecond_ * float(minimumMinute_); }
    // Width of the strip (and of the scrolling content) in points.
    float contentWidth() const { return contentWidth_; }
    // Largest offset; negative when the clip is shorter than a window.
    double maxOffset() const { return double(contentWidth_) - double(frameWidth_); }

    double offset() const { return offset_; }
    void setOffset(double x) { offset_ = x; }

    // Clip length in seconds; sizes the strip.
    void configWithAssetLength(float seconds);
    // Stores the markers given in seconds, as points.
    void configMarkers(float left, float right, float single, float start, float end);

    // One handled step of a drag on a marker or on the range band; tx is the horizontal
    // translation since the previous step. The start and end markers may scroll the
    // window (silently: the caller reports once after the step).
    void dragSingle(float tx);
    void dragLeft(float tx);
    void dragRight(float tx);
    void dragCenter(float tx);
    void dragStart(float tx);
    void dragEnd(float tx);
    // Brings the extra range into the window when it lies wholly outside it.
    void addQuickPoint();

    Layout layout() const;

private:
    double rightwardTarget(double o, float tx) const;
    void centreSingle();

    float leftX_ = 0, rightX_ = 0, singleX_ = 0, startX_ = 0, endX_ = 0;
    float durationPerPage_;
    float length_ = 0;
    float widthPerSecond_;
    float frameWidth_;
    float frameHeight_ = 100;
    float deltaThumb_;
    float thumbWidth_;
    float singleThumbWidth_;
    int minimumMinute_;
    float screenScale_;
    float contentWidth_ = 0;
    double offset_ = 0;
};
