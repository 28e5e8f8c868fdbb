/*
 * Keeps the slider's markers in points and applies its drag rules, converting to seconds only when
 * markers or selections are read. Clamps against the strip's end use contentWidth_, which is 0
 * until configWithAssetLength sets it. The start and end drags also move the shared offset_, which
 * the window-relative selections add back in; layout() turns the current points into the
 * rectangles to paint.
 */
#include "shell/SARangeSliderModel.h"

#include <cmath>

SARangeSliderModel::SARangeSliderModel(float frameWidth, float durationPerPage, float minimumSelect,
                                       float screenScale)
    : durationPerPage_(durationPerPage)
    , frameWidth_(frameWidth)
    , screenScale_(screenScale)
{
    // A 320-point window showing 10 seconds gives 32 points per second.
    widthPerSecond_ = frameWidth_ / durationPerPage_;
    minimumMinute_ = int(minimumSelect);
    // One second short of minimumRange(): 64 points against 96 at 32 points per second and a
    // 3-second minimum.
    thumbWidth_ = widthPerSecond_ * float(minimumMinute_ - 1);
    singleThumbWidth_ = thumbWidth_;
    // Snapping distance used by every drag; 32 points per second gives 2.
    deltaThumb_ = std::ceil(widthPerSecond_ / 16.0f);
}

float SARangeSliderModel::leftX() const { return leftX_ * durationPerPage_ / frameWidth_; }
float SARangeSliderModel::rightX() const { return rightX_ * durationPerPage_ / frameWidth_; }
float SARangeSliderModel::singleX() const { return singleX_ * durationPerPage_ / frameWidth_; }
float SARangeSliderModel::startX() const { return startX_ * durationPerPage_ / frameWidth_; }
float SARangeSliderModel::endX() const { return endX_ * durationPerPage_ / frameWidth_; }

float SARangeSliderModel::leftSelect() const
{
    // An offset of 50 points at 32 per second is 1.5625 seconds, counted as 2, so a left marker at
    // 2 seconds selects 4.
    return leftX() + std::ceil(float(offset_) / widthPerSecond_);
}

float SARangeSliderModel::rightSelect() const
{
    return leftSelect() + rightX() - leftX();
}

float SARangeSliderModel::singleSelect() const
{
    return singleX() + std::ceil(float(offset_) / widthPerSecond_);
}

void SARangeSliderModel::configWithAssetLength(float seconds)
{
    length_ = seconds;
    contentWidth_ = widthPerSecond_ * length_;
}

void SARangeSliderModel::configMarkers(float left, float right, float single, float start, float end)
{
    leftX_ = left * widthPerSecond_;
    rightX_ = right * widthPerSecond_;
    startX_ = start * widthPerSecond_;
    endX_ = end * widthPerSecond_;
    singleX_ = single * widthPerSecond_;
}

void SARangeSliderModel::centreSingle()
{
    // Ends dragLeft, dragRight and dragCenter, so after those the single marker sits halfway
    // between the range markers.
    singleX_ = leftX_ + (rightX_ - leftX_) / 2;
}

void SARangeSliderModel::dragSingle(float tx)
{
    const float W = frameWidth_, S = contentWidth_, d = deltaThumb_;
    singleX_ += tx;
    // The strip's end is checked last, so a strip shorter than the window wins: with W 320, S 200
    // and d 2, a drag to 250 ends at 200.
    if (singleX_ < d)
        singleX_ = 0;
    if (singleX_ > W - d)
        singleX_ = W;
    if (singleX_ > S - d)
        singleX_ = S;
}

void SARangeSliderModel::dragLeft(float tx)
{
    const float W = frameWidth_, S = contentWidth_, d = deltaThumb_, g = minimumRange();
    leftX_ += tx;
    if (leftX_ <= d)
        leftX_ = 0;
    // The range shrank to g or less: right goes to leftX_ + g, capped at the window or strip end,
    // and left is set g back from it; left dragged to 250 with right at 300, g 96 and W 320 ends
    // at 224 and 320.
    if (rightX_ - leftX_ <= g) {
        const float c = leftX_ + g;
        if (c > W - d) {
            rightX_ = W;
        } else {
            rightX_ = c;
            if (c > S - d)
                rightX_ = S;
        }
        leftX_ = rightX_ - g;
        // A strip shorter than the minimum range: keep the range inside the clip's start,
        // as the right marker does, instead of pushing the left marker before it.
        if (leftX_ < 0) {
            leftX_ = 0;
            rightX_ = g;
        }
    }
    centreSingle();
}

void SARangeSliderModel::dragRight(float tx)
{
    const float W = frameWidth_, S = contentWidth_, d = deltaThumb_, g = minimumRange();
    rightX_ += tx;
    if (rightX_ >= W - d)
        rightX_ = W;
    if (rightX_ > S - d)
        rightX_ = S;
    if (rightX_ - leftX_ <= g) {
        const float c = rightX_ - g;
        // A left marker that would land within d of 0 pins the range to 0 through g instead.
        if (c < d) {
            rightX_ = g;
            leftX_ = 0;
        } else {
            leftX_ = c;
        }
    }
    centreSingle();
}

void SARangeSliderModel::dragCenter(float tx)
{
    const float W = frameWidth_, S = contentWidth_, d = deltaThumb_;
    const float oldLeft = leftX_, oldRight = rightX_;
    leftX_ += tx;
    rightX_ += tx;
    // Either edge leaving the window or the strip undoes the whole step rather than moving one
    // edge alone.
    if (rightX_ > W || leftX_ < 0 || rightX_ > S) {
        leftX_ = oldLeft;
        rightX_ = oldRight;
    }
    if (leftX_ < d)
        leftX_ = 0;
    if (rightX_ > W - d)
        rightX_ = W;
    centreSingle();
}

double SARangeSliderModel::rightwardTarget(double o, float tx) const
{
    const double M = maxOffset(), d = deltaThumb_;
    // Within d of the largest offset it jumps there, or to 0 when the strip is narrower than the
    // window; otherwise M 640, d 2, o 630 and tx 9 give 639, past 638, so 640.
    if (o > M - d)
        return M < 0 ? 0 : M;
    return o + tx > M - d ? M : o + tx;
}

void SARangeSliderModel::dragStart(float tx)
{
    const float W = frameWidth_, cw = contentWidth_, d = deltaThumb_, g = minimumRange();
    const double o = offset_;
    startX_ += tx;
    if (tx < 0) {
        // The window follows the marker leftwards.
        if (startX_ < o + g + d)
            offset_ = o + tx < d ? 0 : o + tx;
        if (startX_ <= d)
            startX_ = 0;
    } else {
        // A start marker within g + d of the window's right edge scrolls the window along.
        if (startX_ > (o + W - g) - d)
            offset_ = rightwardTarget(o, tx);
        if (endX_ - startX_ <= g + d) {
            endX_ = startX_ + g;
            if (endX_ >= cw - d) {
                endX_ = cw;
                startX_ = cw - g;
                // A strip shorter than the minimum range: the range starts at the clip's
                // start, as when the end marker pushes the start one.
                if (startX_ < 0) {
                    startX_ = 0;
                    endX_ = g;
                }
            }
        }
    }
}

void SARangeSliderModel::dragEnd(float tx)
{
    const float W = frameWidth_, cw = contentWidth_, d = deltaThumb_, g = minimumRange();
    double o = offset_;
    endX_ += tx;
    if (tx < 0) {
        if (endX_ < o + g + d) {
            // o keeps the new offset so the start-marker check below measures from the scrolled
            // window.
            o = o + tx < d ? 0 : o + tx;
            offset_ = o;
        }
        if (endX_ - startX_ <= g + d) {
            // The start marker is pushed too; the window follows it once more.
            if (startX_ < o + g + d)
                offset_ = o + tx < d ? 0 : o + tx;
            startX_ = endX_ - g;
            if (startX_ < d) {
                startX_ = 0;
                endX_ = g;
            }
        }
    } else {
        if (endX_ > (o + W - g) - d)
            offset_ = rightwardTarget(o, tx);
        if (endX_ > cw - d)
            endX_ = cw;
    }
}

void SARangeSliderModel::addQuickPoint()
{
    const double o = offset_;
    const float W = frameWidth_;
    // An end before the window, or else a start past it, is moved to the window's middle: o 640
    // and W 320 put it at 800.
    if (endX_ < o)
        endX_ = float(o + W / 2);
    else if (startX_ > o + W)
        startX_ = float(o + W / 2);
}

static SARangeSliderModel::MarkerGeometry marker(float x, float width, float height, float lineWidth,
                                                 int shadeSide)
{
    SARangeSliderModel::MarkerGeometry m;
    // The shade is the half right of x for +1, left of x for -1, and an empty rectangle for 0; x
    // 100 with width 64 gives a frame from 68 to 132 and a shade from 100 to 132.
    m.frame = QRectF(x - width / 2, 0, width, height);
    m.line = QRectF(x - lineWidth / 2, 0, lineWidth, height);
    if (shadeSide > 0)
        m.shade = QRectF(x, 0, width / 2, height);
    else if (shadeSide < 0)
        m.shade = QRectF(x - width / 2, 0, width / 2, height);
    return m;
}

SARangeSliderModel::Layout SARangeSliderModel::layout() const
{
    Layout l;
    const float h = frameHeight_, tw = thumbWidth_, s = screenScale_;
    l.strip = QRectF(0, 0, contentWidth_, h);
    l.single = marker(singleX_, singleThumbWidth_, h, s, 0);
    l.left = marker(leftX_, tw, h, s, +1);
    l.right = marker(rightX_, tw, h, s, -1);
    // Runs from the left frame's right edge to the right frame's left edge: left 0, right 200 and
    // tw 64 give 32 to 168.
    l.center = QRectF(l.left.frame.left() + tw, 0, l.right.frame.left() - (l.left.frame.left() + tw), h);
    l.start = marker(startX_, tw, h, s, +1);
    l.end = marker(endX_, tw, h, s, -1);
    l.midle = QRectF(l.start.frame.left() + tw, 0, l.end.frame.left() - (l.start.frame.left() + tw), h);
    l.indicator = QRectF(l.left.frame.left(), 0, l.right.frame.right() - l.left.frame.left(), h);
    return l;
}
