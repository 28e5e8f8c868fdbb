/*
 * Connects an SARangeSliderModel, which owns the markers, the scroll offset and all geometry, to a
 * painted widget and its delegate. Each setter forwards to the model and schedules a repaint.
 * Mouse presses and touches become a Part through partAt, and touchMoved turns pointer deltas into
 * model drags or scrolls, then reports to the delegate. One layer stack, bottom to top, sets both
 * the painting order and which marker takes a touch: paintEvent walks it forward and partAt walks
 * it backward. A QVariantAnimation eases the drawn indicator position toward the value last set.
 */
#include "shell/SARangeSlider.h"

#include "shell/Utils.h"

#include "platform/foundation/Device.h"

#include <QMouseEvent>
#include <QPainter>
#include <QVariantAnimation>
#include <QWheelEvent>

#include <algorithm>

namespace {

// The fill of the bands and marker shades; its 0.3 alpha lets the strip image show through.
QColor shadeColor()
{
    return Utils::colorWithRGBHex_andAlpha(0x0c9ad6, 0.3f);
}

// A rectangle that can take a touch: empty or inverted bands (markers closer than a
// marker's width) take none.
bool hits(const QRectF& r, const QPointF& p)
{
    return r.width() > 0 && r.height() > 0 && r.contains(p);
}

void paintMarker(QPainter& p, const SARangeSliderModel::MarkerGeometry& m, const QColor& line)
{
    // A zero or inverted shade (markers closer than a marker's width) is skipped; the line is
    // always filled.
    if (m.shade.width() > 0)
        p.fillRect(m.shade, shadeColor());
    p.fillRect(m.line, line);
}

} // namespace

// The model is sized from the screen's width and scale, not from the frame; the frame only places
// the widget. The initial stack puts Indicator on top, but it starts hidden.
SARangeSlider::SARangeSlider(const QRectF& frame, float durationPerPage, float minimumSelect, QWidget* parent)
    : QWidget(parent)
    , model_(float(fnd::Device::screenSize().width()), durationPerPage, minimumSelect,
             float(fnd::Device::screenScale()))
    , stack_{Layer::Left, Layer::Right, Layer::Center, Layer::Single, Layer::Indicator}
{
    setGeometry(frame.toRect());
    setAttribute(Qt::WA_NoSystemBackground);
    setAutoFillBackground(false);

    // Each animation step writes only indicatorShown_, the drawn value, and repaints;
    // indicatorValue_ already holds the target.
    indicatorAnimation_ = new QVariantAnimation(this);
    indicatorAnimation_->setDuration(500);
    connect(indicatorAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        indicatorShown_ = v.toFloat();
        update();
    });
}

SARangeSlider::~SARangeSlider() = default;

std::unique_ptr<SARangeSlider> SARangeSlider::initWithFrame_durationPerPage_minimumSelect(const QRectF& frame,
                                                                                          float durationPerPage,
                                                                                          float minimumSelect)
{
    return std::make_unique<SARangeSlider>(frame, durationPerPage, minimumSelect);
}

SARangeSliderDelegate* SARangeSlider::delegate() const
{
    // A delegate set as a QObject reads as null once its QPointer has cleared; a delegate that is
    // not a QObject is returned as stored.
    return (delegateGuarded_ && !delegateGuard_) ? nullptr : delegate_;
}

void SARangeSlider::setDelegate(SARangeSliderDelegate* delegate)
{
    delegate_ = delegate;
    // The dynamic_cast finds the QObject part when there is one. delegateGuarded_ records that a
    // guard was taken, so a later null guard means the delegate was destroyed, not that it was
    // never guarded.
    delegateGuard_ = delegate ? dynamic_cast<QObject*>(delegate) : nullptr;
    delegateGuarded_ = delegateGuard_ != nullptr;
}

void SARangeSlider::setLeftX(float points)
{
    model_.setLeftX(points);
    update();
}

void SARangeSlider::setRightX(float points)
{
    model_.setRightX(points);
    update();
}

void SARangeSlider::setSingleX(float points)
{
    model_.setSingleX(points);
    update();
}

void SARangeSlider::setStartX(float points)
{
    model_.setStartX(points);
    update();
}

void SARangeSlider::setEndX(float points)
{
    model_.setEndX(points);
    update();
}

void SARangeSlider::configWithAssetLength(float length)
{
    model_.configWithAssetLength(length);
    update();
}

void SARangeSlider::setThumbImage(const QImage& image)
{
    thumbImage_ = image;
    update();
}

void SARangeSlider::configWithLeft_right_single_start_end_offset(float left, float right, float single,
                                                                 float start, float end, float offset)
{
    model_.configMarkers(left, right, single, start, end);
    update();
    // The offset is applied after the markers, and through setContentOffset: an unchanged offset
    // sends no report, and in the extra-range style neither does a changed one.
    setContentOffset(offset);
}

// ---- Styles

void SARangeSlider::showSelectSingle()
{
    // The three styles are exclusive: each sets one flag, clears the other two, then applies all
    // three.
    isShowSingleSelect_ = true;
    isShowRangeSelect_ = false;
    isShowExtraRangeSelect_ = false;
    applyShowFlags();
}

void SARangeSlider::showSelectRange()
{
    isShowSingleSelect_ = false;
    isShowRangeSelect_ = true;
    isShowExtraRangeSelect_ = false;
    applyShowFlags();
}

void SARangeSlider::showSelectExtraRange()
{
    isShowSingleSelect_ = false;
    isShowRangeSelect_ = false;
    isShowExtraRangeSelect_ = true;
    applyShowFlags();
}

void SARangeSlider::applyShowFlags()
{
    // Each setter restacks its own layers, so the group just shown ends in front of the hidden
    // ones.
    setShowSelectSingle(isShowSingleSelect_);
    setShowSelectRange(isShowRangeSelect_);
    setShowSelectExtraRange(isShowExtraRangeSelect_);
}

void SARangeSlider::setShowSelectSingle(bool show)
{
    singleVisible_ = show;
    if (show)
        bringToFront(Layer::Single);
    else
        sendToBack(Layer::Single);
    update();
}

void SARangeSlider::setShowSelectRange(bool show)
{
    rangeVisible_ = show;
    for (Layer l : {Layer::Left, Layer::Right, Layer::Center}) {
        if (show)
            bringToFront(l);
        else
            sendToBack(l);
    }
    update();
}

void SARangeSlider::setShowSelectExtraRange(bool show)
{
    // These markers live in the scrolling content: only their visibility changes.
    extraVisible_ = show;
    update();
}

bool SARangeSlider::isLayerVisible(Layer layer) const
{
    switch (layer) {
    case Layer::Left:
    case Layer::Right:
    case Layer::Center:
        return rangeVisible_;
    case Layer::Single:
        return singleVisible_;
    case Layer::Indicator:
        return !indicatorHidden_;
    }
    return false;
}

void SARangeSlider::bringToFront(Layer layer)
{
    // Erase-remove first, so each layer appears in the stack once; the last entry is the top.
    stack_.erase(std::remove(stack_.begin(), stack_.end(), layer), stack_.end());
    stack_.push_back(layer);
}

void SARangeSlider::sendToBack(Layer layer)
{
    stack_.erase(std::remove(stack_.begin(), stack_.end(), layer), stack_.end());
    stack_.insert(stack_.begin(), layer);
}

// ---- Quick point and play indicator

void SARangeSlider::addQuickPoint()
{
    model_.addQuickPoint();
    update();
    setContentOffset(model_.offset());
    // The report is sent here directly, whatever the style, rather than through
    // scrollViewDidScroll.
    delegateNotification();
}

void SARangeSlider::startPlayIndicator()
{
    indicatorAnimation_->stop();
    indicatorHidden_ = false;
    // Starting resets both the target and the drawn position to 0 and lifts the indicator above
    // every marker; stopping parks both at 1 and sends it to the bottom.
    indicatorValue_ = indicatorShown_ = 0;
    bringToFront(Layer::Indicator);
    update();
}

void SARangeSlider::stopPlayIndicator()
{
    indicatorAnimation_->stop();
    indicatorHidden_ = true;
    indicatorValue_ = indicatorShown_ = 1;
    sendToBack(Layer::Indicator);
    update();
}

void SARangeSlider::setIndicatorValue(float value)
{
    // The animation starts from the drawn position, not the old target. Drawn at 0.3 and heading
    // for 0.5, a new value of 0.8 animates 0.3 to 0.8 over 500 ms.
    value = std::clamp(value, 0.0f, 1.0f);
    indicatorValue_ = value;
    indicatorAnimation_->stop();
    indicatorAnimation_->setStartValue(indicatorShown_);
    indicatorAnimation_->setEndValue(value);
    indicatorAnimation_->start();
}

// ---- Scrolling and reports

void SARangeSlider::setContentOffset(double x)
{
    // An unchanged offset skips the repaint and the scroll report.
    if (x == model_.offset())
        return;
    model_.setOffset(x);
    update();
    scrollViewDidScroll();
}

void SARangeSlider::setOffsetScroll(double x)
{
    // Neither clamped nor reported.
    model_.setOffset(x);
    update();
}

void SARangeSlider::scrollByUser(double offset)
{
    // A hand scroll stays within the content.
    const double maxOffset = std::max(0.0, model_.maxOffset());
    setContentOffset(std::clamp(offset, 0.0, maxOffset));
}

void SARangeSlider::scrollViewDidScroll()
{
    // In the extra-range style the markers travel with the strip: scrolling is silent.
    if (!isShowExtraRangeSelect_)
        delegateNotification();
}

void SARangeSlider::delegateNotification()
{
    // delegate() is read again before the second call. A QObject delegate destroyed during the
    // first callback then reads as null and gets no second call.
    if (SARangeSliderDelegate* d = delegate())
        d->leftSelect_rightSelect_startSelect_endSelect_singleSelect(leftSelect(), rightSelect(), startSelect(),
                                                                     endSelect(), singleSelect());
    if (SARangeSliderDelegate* d = delegate())
        d->leftX_rightX_startX_endX_singleX_offset(leftX(), rightX(), startX(), endX(), singleX(),
                                                   float(model_.offset()));
}

// ---- Touches

SARangeSlider::Part SARangeSlider::partAt(const QPointF& point) const
{
    const SARangeSliderModel::Layout l = model_.layout();
    // The stack is walked from the top, so where visible markers overlap, the one drawn last takes
    // the touch. Hidden layers and the indicator take none.
    for (auto it = stack_.rbegin(); it != stack_.rend(); ++it) {
        if (!isLayerVisible(*it))
            continue;
        switch (*it) {
        case Layer::Left:
            if (hits(l.left.frame, point))
                return Part::Left;
            break;
        case Layer::Right:
            if (hits(l.right.frame, point))
                return Part::Right;
            break;
        case Layer::Center:
            if (hits(l.center, point))
                return Part::Center;
            break;
        case Layer::Single:
            if (hits(QRectF(l.single.frame), point))
                return Part::Single;
            break;
        case Layer::Indicator:
            break;   // takes no touches
        }
    }
    // Points outside the window take nothing, even though the extra range may extend past it in
    // content coordinates.
    if (!QRectF(0, 0, model_.frameWidth(), model_.frameHeight()).contains(point))
        return Part::None;
    if (extraVisible_) {
        // The extra range scrolls with the strip, so the point is moved into content coordinates:
        // at offset 100, a touch at x 30 tests x 130. End is tested before start, so End wins
        // where the two overlap.
        const QPointF content(point.x() + model_.offset(), point.y());
        if (hits(l.end.frame, content))
            return Part::End;
        if (hits(l.start.frame, content))
            return Part::Start;
    }
    return Part::Strip;   // the bands of the extra range take no drag of their own
}

void SARangeSlider::touchBegan(const QPointF& point)
{
    active_ = partAt(point);
    lastTouch_ = point;
}

void SARangeSlider::touchMoved(const QPointF& point)
{
    if (active_ == Part::None)
        return;
    // Drags are incremental: each move applies only the distance since the previous move, and the
    // stored point advances every time.
    const float tx = float(point.x() - lastTouch_.x());
    lastTouch_ = point;
    switch (active_) {
    case Part::None:
        return;
    case Part::Strip:
        // Dragging right scrolls back: offset 200 and tx 15 give 185, clamped to the content. No
        // report follows here because setContentOffset already sends one through
        // scrollViewDidScroll.
        scrollByUser(model_.offset() - tx);
        return;
    case Part::Single:
        model_.dragSingle(tx);
        break;
    case Part::Left:
        model_.dragLeft(tx);
        break;
    case Part::Right:
        model_.dragRight(tx);
        break;
    case Part::Center:
        model_.dragCenter(tx);
        break;
    case Part::Start:
        model_.dragStart(tx);
        break;
    case Part::End:
        model_.dragEnd(tx);
        break;
    }
    update();
    delegateNotification();
}

void SARangeSlider::touchEnded(const QPointF&)
{
    // Clearing the part makes later moves without a press do nothing and lets the wheel scroll
    // again.
    active_ = Part::None;
}

void SARangeSlider::mousePressEvent(QMouseEvent* event)
{
    // Other buttons go to the base class and start no drag.
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    touchBegan(event->position());
    event->accept();
}

void SARangeSlider::mouseMoveEvent(QMouseEvent* event)
{
    // A move carries no button of its own, so the held-buttons state decides whether a left drag
    // is under way.
    if (!(event->buttons() & Qt::LeftButton))
        return QWidget::mouseMoveEvent(event);
    touchMoved(event->position());
    event->accept();
}

void SARangeSlider::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mouseReleaseEvent(event);
    touchEnded(event->position());
    event->accept();
}

void SARangeSlider::wheelEvent(QWheelEvent* event)
{
    // A sideways turn (a touchpad's, or the wheel with Shift) scrolls the strip like a hand
    // drag. A plain turn of the wheel belongs to the list the strip lies in: taken here, a
    // list of strips would not scroll while the pointer rests on one.
    const bool sideways = event->modifiers() & Qt::ShiftModifier;
    const QPoint pixels = event->pixelDelta();
    const QPoint angle = event->angleDelta();
    double dx = 0;
    // Pixel deltas (touchpads) are used as they are. Angle deltas come in eighths of a degree: one
    // 120-unit notch divided by 4 scrolls 30 points. With Shift, a vertical delta is taken as
    // horizontal.
    if (!pixels.isNull())
        dx = pixels.x() != 0 ? pixels.x() : (sideways ? pixels.y() : 0);
    else
        dx = (angle.x() != 0 ? angle.x() : (sideways ? angle.y() : 0)) / 4.0;
    // A zero delta, or one arriving during a drag, goes to the base class so the enclosing view
    // can scroll.
    if (dx == 0 || active_ != Part::None)
        return QWidget::wheelEvent(event);
    scrollByUser(model_.offset() - dx);
    event->accept();
}

// ---- Painting

QSize SARangeSlider::sizeHint() const
{
    return QSize(int(model_.frameWidth()), int(model_.frameHeight()));
}

void SARangeSlider::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const SARangeSliderModel::Layout l = model_.layout();

    // The scroll window: the strip and the extra range, shifted by the offset.
    p.save();
    // Clipped to the window and shifted left by the offset, content coordinates draw in place: at
    // offset 100, content x 130 lands at x 30.
    p.setClipRect(QRectF(0, 0, model_.frameWidth(), model_.frameHeight()));
    p.translate(-model_.offset(), 0);
    if (!thumbImage_.isNull() && l.strip.width() > 0)
        p.drawImage(l.strip, thumbImage_);
    if (extraVisible_) {
        paintMarker(p, l.start, Qt::green);
        paintMarker(p, l.end, Qt::green);
        if (l.midle.width() > 0)
            p.fillRect(l.midle, shadeColor());
    }
    p.restore();

    // Drawn bottom to top, the same order partAt walks in reverse, so the marker drawn on top is
    // the one a touch picks.
    for (Layer layer : stack_) {
        if (!isLayerVisible(layer))
            continue;
        switch (layer) {
        case Layer::Left:
            paintMarker(p, l.left, Qt::red);
            break;
        case Layer::Right:
            paintMarker(p, l.right, Qt::red);
            break;
        case Layer::Center:
            if (l.center.width() > 0)
                p.fillRect(l.center, shadeColor());
            break;
        case Layer::Single:
            paintMarker(p, l.single, Qt::blue);
            break;
        case Layer::Indicator: {
            const qreal s = model_.screenScale();
            // The line of one screen-scale width is kept inside the band. With left 10, width 101,
            // s 1 and a drawn value of 0.5, x is 10 + 0.5 × 100 = 60.
            const qreal x = l.indicator.left() + qreal(indicatorShown_) * std::max<qreal>(0, l.indicator.width() - s);
            p.fillRect(QRectF(x, 0, s, l.indicator.height()), Qt::red);
            break;
        }
        }
    }
}
