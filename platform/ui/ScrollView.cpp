/*
 * Provides a scrolling area: a content view sits inside the frame, moved to minus the offset.
 * Every change of offset goes through applyOffset, which repositions the content, syncs the scroll
 * bars and tells the delegate. Offsets are clamped between minus the leading inset and
 * maximumContentOffset. Input arrives from left-button drags, the wheel and the scroll bars.
 * Paging snaps to whole frame-sized pages with short animations.
 */
#include "platform/ui/ScrollView.h"

#include "platform/ui/Animation.h"

#include <QMouseEvent>
#include <QScrollBar>
#include <QWheelEvent>

namespace ui {

ScrollView::ScrollView(QWidget* parent)
    : View(parent), content_(new View(this)), vbar_(new QScrollBar(Qt::Vertical, this)),
      hbar_(new QScrollBar(Qt::Horizontal, this))
{
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    vbar_->hide();
    hbar_->hide();
    // syncing_ is raised while syncBars sets values, so the bars' own valueChanged does not feed
    // back into the offset.
    connect(vbar_, &QScrollBar::valueChanged, this, [this](int v) {
        if (!syncing_)
            applyOffset(clampOffset({offset_.x(), v}));
    });
    connect(hbar_, &QScrollBar::valueChanged, this, [this](int v) {
        if (!syncing_)
            applyOffset(clampOffset({v, offset_.y()}));
    });
}

void ScrollView::addSubview(QWidget* w) { content_->addSubview(w); }

void ScrollView::setContentSize(const QSize& s)
{
    contentSize_ = s;
    // The content view is at least the frame's size, so it always fills the view.
    content_->resize(std::max(s.width(), width()), std::max(s.height(), height()));
    applyOffset(clampOffset(offset_));
}

void ScrollView::setContentInset(const EdgeInsets& e)
{
    inset_ = e;
    applyOffset(clampOffset(offset_));
}

void ScrollView::setShowsVerticalScrollIndicator(bool s)
{
    showsV_ = s;
    syncBars();
}

void ScrollView::setShowsHorizontalScrollIndicator(bool s)
{
    showsH_ = s;
    syncBars();
}

QPoint ScrollView::maximumContentOffset() const
{
    // For example, content 1000 high with a bottom inset of 20 in a 400 frame gives a maximum y of
    // 620. Content 300 high with a top inset of 10 gives max(-10, -80) = -10, which equals the
    // minimum, so it does not scroll.
    return {std::max(-inset_.left, contentSize_.width() + inset_.right - width()),
            std::max(-inset_.top, contentSize_.height() + inset_.bottom - height())};
}

QPoint ScrollView::clampOffset(const QPoint& p) const
{
    QPoint m = maximumContentOffset();
    return {std::clamp(p.x(), -inset_.left, m.x()), std::clamp(p.y(), -inset_.top, m.y())};
}

void ScrollView::applyOffset(const QPoint& p)
{
    // Skipped only when both the offset and the content's position already match, so a stale
    // position is still corrected.
    if (p == offset_ && content_->pos() == -p)
        return;
    offset_ = p;
    content_->move(-p);
    syncBars();
    contentOffsetChanged();
    if (auto* d = delegate_.get())
        d->scrollViewDidScroll(this);
}

void ScrollView::setContentOffset_animated(const QPoint& target, bool animated)
{
    const QPoint to = clampOffset(target);
    const QPoint from = offset_;
    if (!animated) {
        applyOffset(to);
        return;
    }
    QPointer<ScrollView> self(this);
    animate(this, 0.3, [this, from, to](double t) {
        // Linear steps from the current offset to the already clamped target.
        applyOffset(from + (to - from) * t);
    }, [self] {
        if (self)
            if (auto* d = self->delegate_.get())
                d->scrollViewDidEndScrollingAnimation(self);
    });
}

void ScrollView::scrollRectToVisible_animated(const QRect& r, bool animated)
{
    QPoint o = offset_;
    // The bottom edge is checked first, then the top, so a rect taller than the frame ends with
    // its top visible. For example, with a frame 400 high at y 0, a rect spanning 500–599 gives y
    // = 200.
    if (r.bottom() >= o.y() + height())
        o.setY(r.bottom() + 1 - height());
    if (r.top() < o.y())
        o.setY(r.top());
    if (r.right() >= o.x() + width())
        o.setX(r.right() + 1 - width());
    if (r.left() < o.x())
        o.setX(r.left());
    setContentOffset_animated(o, animated);
}

void ScrollView::layoutSubviews()
{
    content_->resize(std::max(contentSize_.width(), width()), std::max(contentSize_.height(), height()));
    applyOffset(clampOffset(offset_));
    syncBars();
}

void ScrollView::syncBars()
{
    syncing_ = true;
    const QPoint m = maximumContentOffset();
    // A bar shows only when the content exceeds the frame on that axis. The horizontal bar never
    // shows while paging.
    const bool v = showsV_ && contentSize_.height() > height();
    const bool h = showsH_ && contentSize_.width() > width() && !paging_;
    vbar_->setVisible(v);
    hbar_->setVisible(h);
    if (v) {
        vbar_->setGeometry(width() - 8, 0, 8, height());
        vbar_->setRange(-inset_.top, m.y());
        vbar_->setPageStep(height());
        vbar_->setSingleStep(20);
        vbar_->setValue(offset_.y());
        vbar_->raise();
    }
    if (h) {
        hbar_->setGeometry(0, height() - 8, width(), 8);
        hbar_->setRange(-inset_.left, m.x());
        hbar_->setPageStep(width());
        hbar_->setValue(offset_.x());
        hbar_->raise();
    }
    syncing_ = false;
}

void ScrollView::snapToPage()
{
    if (!paging_ || width() <= 0 || height() <= 0)
        return;
    QPoint o = offset_;
    // Rounds to the nearest page multiple. With a width of 300, x = 420 goes to 300 and x = 480
    // goes to 600, before clamping.
    QPoint page(int(std::lround(double(o.x()) / width())) * width(), int(std::lround(double(o.y()) / height())) * height());
    QPointer<ScrollView> self(this);
    const QPoint from = offset_, to = clampOffset(page);
    animate(this, 0.25, [this, from, to](double t) { applyOffset(from + (to - from) * t); }, [self] {
        if (self)
            if (auto* d = self->delegate_.get())
                d->scrollViewDidEndDecelerating(self);
    });
}

void ScrollView::beginDragging()
{
    if (!scrollEnabled_)
        return;
    dragging_ = true;
    if (auto* d = delegate_.get())
        d->scrollViewWillBeginDragging(this);
}

void ScrollView::dragBy(const QPoint& delta)
{
    if (!scrollEnabled_)
        return;
    // The content follows the pointer: moving it 10 px down lowers the offset by 10. An axis whose
    // content fits is held still, except that the vertical axis stays free while paging.
    QPoint o = offset_ - delta;
    if (contentSize_.width() <= width())
        o.setX(offset_.x());
    if (contentSize_.height() <= height() && !paging_)
        o.setY(offset_.y());
    applyOffset(clampOffset(o));
}

void ScrollView::endDragging()
{
    if (!dragging_)
        return;
    dragging_ = false;
    // willDecelerate is true only when paging, since only then does a snap animation follow.
    if (auto* d = delegate_.get())
        d->scrollViewDidEndDragging_willDecelerate(this, paging_);
    if (paging_)
        snapToPage();
}

void ScrollView::wheelEvent(QWheelEvent* e)
{
    if (!scrollEnabled_) {
        e->ignore();
        return;
    }
    QPoint d = e->pixelDelta();
    if (d.isNull())
        d = e->angleDelta() / 2;
    if (paging_) {
        // One notch turns one page.
        wheelAccum_ += (std::abs(d.x()) > std::abs(d.y())) ? d.x() : d.y();
        // A 60 px notch flips one page. A positive delta moves back a page. Pages run horizontally
        // when the content is wider than the frame.
        if (std::abs(wheelAccum_) >= 60) {
            const bool horizontal = contentSize_.width() > width();
            const int step = wheelAccum_ > 0 ? -1 : 1;
            wheelAccum_ = 0;
            QPoint to = horizontal ? QPoint(offset_.x() + step * width(), offset_.y())
                                   : QPoint(offset_.x(), offset_.y() + step * height());
            QPointer<ScrollView> self(this);
            const QPoint from = offset_, target = clampOffset(to);
            animate(this, 0.25, [this, from, target](double t) { applyOffset(from + (target - from) * t); }, [self] {
                if (self)
                    if (auto* dl = self->delegate_.get())
                        dl->scrollViewDidEndDecelerating(self);
            });
        }
        e->accept();
        return;
    }
    QPoint o = offset_ - d;
    if (e->modifiers() & Qt::ShiftModifier)
        o = QPoint(offset_.x() - d.y(), offset_.y());
    // A turn of the wheel is the desktop's drag: the delegate hears it begin and end, so
    // what reacts to a finished drag reacts to the wheel too. A drag already under way
    // (a mouse button held) keeps its own begin and end.
    const bool ownGesture = !dragging_;
    if (ownGesture)
        beginDragging();
    applyOffset(clampOffset(o));
    if (ownGesture)
        endDragging();
    e->accept();
}

void ScrollView::mousePressEvent(QMouseEvent* e)
{
    // Only the left button drags. A right press opens a menu, which takes its release, so
    // a drag begun by it would never end and the wheel would no longer count as one.
    if (e->button() != Qt::LeftButton) {
        e->ignore();
        return;
    }
    // lastPos_ is the reference for each move's delta.
    dragStart_ = lastPos_ = e->position().toPoint();
    beginDragging();
    e->accept();
}

void ScrollView::mouseMoveEvent(QMouseEvent* e)
{
    // Moves without a left-button press that began a drag are ignored.
    if (!dragging_)
        return;
    QPoint p = e->position().toPoint();
    dragBy(p - lastPos_);
    lastPos_ = p;
}

void ScrollView::mouseReleaseEvent(QMouseEvent*) { endDragging(); }

} // namespace ui
