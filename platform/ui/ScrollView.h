#pragma once
#include "platform/ui/View.h"
#include "platform/ui/WeakRef.h"

class QScrollBar;

namespace ui {

class ScrollView;
class ScrollViewDelegate {
public:
    virtual ~ScrollViewDelegate() = default;
    virtual void scrollViewDidScroll(ScrollView*) {}
    virtual void scrollViewWillBeginDragging(ScrollView*) {}
    virtual void scrollViewDidEndDragging_willDecelerate(ScrollView*, bool) {}
    virtual void scrollViewDidEndDecelerating(ScrollView*) {}
    virtual void scrollViewDidEndScrollingAnimation(ScrollView*) {}
};

// A view whose content is larger than itself. Subviews added with addSubview() live in
// content coordinates; the content offset moves them all at once. Wheel, scroll bars
// and dragging scroll; with paging on, the offset rests on multiples of the bounds.
// Without paging, each wheel turn reaches the delegate as a drag that begins and ends.
class ScrollView : public View {
    Q_OBJECT
public:
    explicit ScrollView(QWidget* parent = nullptr);

    View* contentView() const { return content_; }
    void addSubview(QWidget* w);
    QSize contentSize() const { return contentSize_; }
    void setContentSize(const QSize& s);
    QPoint contentOffset() const { return offset_; }
    void setContentOffset(const QPoint& p) { setContentOffset_animated(p, false); }
    void setContentOffset_animated(const QPoint& p, bool animated);
    EdgeInsets contentInset() const { return inset_; }
    void setContentInset(const EdgeInsets& e);
    bool isPagingEnabled() const { return paging_; }
    void setPagingEnabled(bool p) { paging_ = p; }
    bool isScrollEnabled() const { return scrollEnabled_; }
    void setScrollEnabled(bool e) { scrollEnabled_ = e; }
    bool bounces() const { return bounces_; }
    void setBounces(bool b) { bounces_ = b; }
    bool showsVerticalScrollIndicator() const { return showsV_; }
    void setShowsVerticalScrollIndicator(bool s);
    bool showsHorizontalScrollIndicator() const { return showsH_; }
    void setShowsHorizontalScrollIndicator(bool s);
    ScrollViewDelegate* delegate() const { return delegate_.get(); }
    void setDelegate(ScrollViewDelegate* d) { delegate_ = d; }
    // The largest offset the content allows.
    QPoint maximumContentOffset() const;
    // The visible rectangle in content coordinates.
    QRect visibleContentRect() const { return QRect(offset_, size()); }
    void scrollRectToVisible_animated(const QRect& r, bool animated);

    // Dragging entry points (a drag with the mouse on the content reaches them).
    void beginDragging();
    void dragBy(const QPoint& delta);
    void endDragging();

protected:
    // Called after every change of the offset, before the delegate hears of it.
    virtual void contentOffsetChanged() {}
    void layoutSubviews() override;
    void wheelEvent(QWheelEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    QPoint clampOffset(const QPoint& p) const;
    void applyOffset(const QPoint& p);

private:
    void syncBars();
    void snapToPage();
    View* content_;
    QScrollBar* vbar_;
    QScrollBar* hbar_;
    QSize contentSize_;
    QPoint offset_;
    EdgeInsets inset_;
    bool paging_ = false, scrollEnabled_ = true, bounces_ = true, showsV_ = true, showsH_ = true;
    bool syncing_ = false;
    bool dragging_ = false;
    QPoint dragStart_, lastPos_;
    int wheelAccum_ = 0;
    WeakRef<ScrollViewDelegate> delegate_;
};

} // namespace ui
