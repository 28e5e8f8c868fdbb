/*
 * Declares the walkthrough view with its data source and delegate, both held through `WeakRef`, so
 * a QObject behind either reads as null once deleted.
 */
#pragma once
#include "platform/ui/Controls.h"
#include "platform/ui/WeakRef.h"

namespace ui {

struct WalkthroughPage {
    QString title;
    QImage image;
    QString description;
};

class Walkthrough;
class WalkthroughDataSource {
public:
    virtual ~WalkthroughDataSource() = default;
    virtual int numberOfPagesInWalkthrough(Walkthrough*) = 0;
    virtual WalkthroughPage walkthrough_pageAtIndex(Walkthrough*, int index) = 0;
    // The default gives no background, and a null image draws nothing.
    virtual QImage walkthrough_backgroundImageForPageAtIndex(Walkthrough*, int) { return {}; }
};

class WalkthroughDelegate {
public:
    virtual ~WalkthroughDelegate() = default;
    // The walkthrough's own close control ended it.
    virtual void walkthroughDidDismiss(Walkthrough*) {}
    // Receives the new page index, only when a turn changes it.
    virtual void walkthrough_didShowPage(Walkthrough*, int) {}
};

enum class WalkthroughDirection { Horizontal, Vertical };

// Paged help: full pictures with optional title and description over a background,
// a page control and a close control. Swipes, the wheel, goNext and goPrevious turn
// pages; it does not wrap.
class Walkthrough : public View {
    Q_OBJECT
public:
    explicit Walkthrough(QWidget* parent = nullptr);
    WalkthroughDataSource* dataSource() const { return dataSource_.get(); }
    // Setting a source reloads at once.
    void setDataSource(WalkthroughDataSource* d);
    WalkthroughDelegate* delegate() const { return delegate_.get(); }
    // Changing the delegate causes no reload or report.
    void setDelegate(WalkthroughDelegate* d) { delegate_ = d; }
    bool isBackgroundFixed() const { return fixedBackground_; }
    void setBackgroundFixed(bool f) { fixedBackground_ = f; update(); }
    WalkthroughDirection direction() const { return direction_; }
    // Takes effect at the next paint and the next swipe or wheel step, without a repaint of its
    // own.
    void setDirection(WalkthroughDirection d) { direction_ = d; }

    void reloadData();
    void showInView_animateDuration(QWidget* view, double seconds);
    int numberOfPages() const { return pages_; }
    int currentPage() const { return current_; }
    void goToPage_animated(int page, bool animated);
    bool goNext();
    bool goPrevious();
    // The close control's entry point.
    void close();
    PageControl* pageControl() const { return pageControl_; }
    Button* closeButton() const { return close_; }

protected:
    void layoutSubviews() override;
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;

private:
    void paintPage(class QPainter& p, int index, const QRectF& r, bool withBackground);
    WeakRef<WalkthroughDataSource> dataSource_;
    WeakRef<WalkthroughDelegate> delegate_;
    bool fixedBackground_ = false;
    WalkthroughDirection direction_ = WalkthroughDirection::Horizontal;
    // `current_` is the chosen page; `pos_` below is the fractional page shown while animating.
    int pages_ = 0, current_ = 0;
    double pos_ = 0;
    // Where the last press began, compared on release to detect a swipe.
    QPoint press_;
    PageControl* pageControl_;
    Button* close_;
    // Wheel units gathered toward one page turn, reset to zero after each turn.
    int wheelAccum_ = 0;
};

} // namespace ui
