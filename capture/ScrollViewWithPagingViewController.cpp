/*
 * Shows a horizontally paging scroll view with one page per web view in the menu, each a stretched
 * snapshot of that web view under its title, with a close button and a tap area. Pages are built
 * lazily into a list of kSlots slots indexed by position; scrolling or changePage loads the
 * current page and its two neighbours. Closing a page removes its menu entry and slot, shifts
 * later pages one width left and renumbers them, then tells the listener. Buttons find their page
 * through their parent widget, so reported indices stay right after a removal.
 */
#include "capture/ScrollViewWithPagingViewController.h"

#include "platform/foundation/Resources.h"
#include "platform/ui/Control.h"
#include "platform/ui/Controls.h"
#include "platform/ui/WebView.h"
#include "shell/DeviceDetector.h"

#include <QPainter>

#include <cmath>

namespace {
// The page size used for page frames, fixed per device class rather than read from the screen.
QSize appFrame()
{
    return DeviceDetector::isIpad() ? QSize(768, 1024) : QSize(375, 667);
}
} // namespace

ScrollViewWithPagingViewController* ScrollViewWithPagingViewController::initWithMenu(const QList<ui::WebView*>& menu)
{
    auto* vc = new ScrollViewWithPagingViewController;
    for (auto* w : menu)
        vc->menuList_ << w;
    return vc;
}

// Every slot starts empty and only pages 0 and 1 are built here; the others are built as scrolling
// reaches them.
void ScrollViewWithPagingViewController::loadView()
{
    const QSize f = appFrame();
    scrollView_ = new ui::ScrollView;
    scrollView_->setBackgroundColor(Qt::gray);
    scrollView_->setGeometry(DeviceDetector::isIpad() ? QRect(0, 40, 1024, 728) : QRect(0, 0, f.width(), f.height() - 40));
    setView(scrollView_);
    pageControl_ = new ui::PageControl(scrollView_);
    pageControl_->hide();
    for (int i = 0; i < kSlots; ++i)
        slots_ << QPointer<QWidget>();
    scrollView_->setPagingEnabled(true);
    scrollView_->setContentSize(QSize(scrollView_->width() * pageCount(), scrollView_->height()));
    scrollView_->setShowsHorizontalScrollIndicator(false);
    scrollView_->setShowsVerticalScrollIndicator(false);
    scrollView_->setDelegate(this);
    pageControl_->setNumberOfPages(pageCount());
    pageControl_->setCurrentPage(0);
    loadScrollViewWithPage(0);
    loadScrollViewWithPage(1);
}

int ScrollViewWithPagingViewController::currentPageIndex() const
{
    return pageControl_ ? pageControl_->currentPage() : 0;
}

// Stretches to exactly size without keeping the aspect ratio; a null image leaves a transparent
// canvas of that size.
QImage ScrollViewWithPagingViewController::imageWithImage_scaledToSize(const QImage& image, const QSize& size)
{
    QImage out(size, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRect(QPoint(), size), image);
    return out;
}

QWidget* ScrollViewWithPagingViewController::pageViewForPage(int i)
{
    const QSize f = appFrame();
    const int W = f.width(), H = f.height(), S = scrollView_->width();
    const bool pad = DeviceDetector::isIpad();
    auto* page = new ui::View;
    // Page i sits at i times the scroll view's width, so paging by one width shows one page.
    page->setGeometry(S * i, 0, W, H);
    const QSize snap = pad ? QSize(768, 576) : QSize(200, 300);
    auto* image = new ui::ImageView(page);
    ui::WebView* web = menuList_.value(i);
    image->setImage(imageWithImage_scaledToSize(web ? web->snapshot() : QImage(), snap));
    // On a phone the 200 x 300 snapshot is centred: in a 375 x 667 frame its corner is at (87,
    // 183).
    image->setGeometry(pad ? QRect(QPoint(128, 96), snap) : QRect(QPoint((W - 200) / 2, (H - 300) / 2), snap));
    auto* close = ui::Button::buttonWithType(ui::ButtonType::Custom);
    close->setParent(page);
    close->setObjectName("close");
    close->setGeometry(image->x(), image->y(), 20, 20);
    close->setImage_forState(fnd::resourceImage("DropBoxBrowser.bundle/images/close"), ui::StateNormal);
    close->addTarget_action_forControlEvents(this, [this, close](ui::Control*) { closePage(close); }, ui::TouchDown);
    auto* label = new ui::Label(page);
    label->setGeometry(pad ? QRect(0, 20, 1024, 40) : QRect(0, 20, W, 40));
    label->setFont(QFont("Arial", 24));
    label->setTextColor(Qt::white);
    const QString title = web ? web->title() : QString();
    // A missing web view (index past the menu) or an empty title shows "+".
    label->setText(title.isEmpty() ? QStringLiteral("+") : title);
    auto* tap = ui::Button::buttonWithType(ui::ButtonType::Custom);
    tap->setParent(page);
    tap->setObjectName("tap");
    // The tap area is the snapshot inset by 25 on each side, leaving the top-left corner to the
    // close button.
    tap->setGeometry(image->geometry().adjusted(25, 25, -25, -25));
    tap->addTarget_action_forControlEvents(this, [this, tap](ui::Control*) { tapPage(tap); }, ui::TouchDown);
    close->raise();
    page->setProperty("position", i);
    slots_[i] = page;
    return page;
}

ui::Button* ScrollViewWithPagingViewController::closeButtonForSlot(int i) const
{
    QWidget* p = slots_.value(i);
    return p ? p->findChild<ui::Button*>("close") : nullptr;
}

ui::Button* ScrollViewWithPagingViewController::tapButtonForSlot(int i) const
{
    QWidget* p = slots_.value(i);
    return p ? p->findChild<ui::Button*>("tap") : nullptr;
}

void ScrollViewWithPagingViewController::loadScrollViewWithPage_force(int i, bool force)
{
    if (i < 0 || i >= pageCount() || i >= kSlots)
        return;
    QWidget* page = slots_.value(i);
    // force rebuilds an existing page, deleting the old one later; a page already in the scroll
    // view is not added again.
    if (!page || force) {
        if (page)
            page->deleteLater();
        page = pageViewForPage(i);
    }
    if (!page->parentWidget())
        scrollView_->addSubview(page);
}

void ScrollViewWithPagingViewController::scrollViewDidScroll(ui::ScrollView* sv)
{
    if (pageControlUsed_ || !pageControl_)
        return;
    const int S = std::max(1, sv->width());
    // The page changes when the offset passes half a page: with width 375, offset 100 gives
    // floor(-0.23) + 1 = 0 and offset 400 gives floor(0.57) + 1 = 1.
    const int page = int(std::floor((sv->contentOffset().x() - S / 2.0) / S)) + 1;
    pageControl_->setCurrentPage(page);
    loadScrollViewWithPage(page - 1);
    loadScrollViewWithPage(page);
    loadScrollViewWithPage(page + 1);
}

void ScrollViewWithPagingViewController::changePage()
{
    const int page = currentPageIndex();
    loadScrollViewWithPage(page - 1);
    loadScrollViewWithPage(page);
    loadScrollViewWithPage(page + 1);
    // While set, scrollViewDidScroll ignores offsets, so the animated scroll does not move the
    // page control.
    pageControlUsed_ = true;
    scrollView_->setContentOffset_animated(QPoint(page * scrollView_->width(), 0), true);
}

void ScrollViewWithPagingViewController::viewWillAppear(bool)
{
    // Every built page is detached from the scroll view first, then each page is rebuilt so
    // snapshots and titles are current.
    for (int i = 0; i < slots_.size(); ++i)
        if (slots_[i])
            slots_[i]->setParent(nullptr);
    for (int i = 0; i < pageCount(); ++i)
        loadScrollViewWithPage_force(i, true);
}

void ScrollViewWithPagingViewController::addNewPage()
{
    const int last = pageCount() - 1;
    scrollView_->setContentSize(QSize(scrollView_->width() * pageCount(), scrollView_->height()));
    pageControl_->setNumberOfPages(pageCount());
    loadScrollViewWithPage(last);
    // Scrolls to the new page only when its index is below kSlots, the slot limit
    // loadScrollViewWithPage_force also enforces.
    if (last < kSlots)
        scrollView_->setContentOffset_animated(QPoint(last * scrollView_->width(), 0), true);
}

int ScrollViewWithPagingViewController::positionOf(QWidget* page) const
{
    for (int i = 0; i < slots_.size(); ++i)
        if (slots_[i] == page)
            return i;
    return -1;
}

void ScrollViewWithPagingViewController::closePage(ui::Button* sender)
{
    closePageNum(positionOf(sender ? sender->parentWidget() : nullptr));
}

void ScrollViewWithPagingViewController::tapPage(ui::Button* sender)
{
    const int i = positionOf(sender ? sender->parentWidget() : nullptr);
    if (i >= 0 && listener_)
        listener_->didTapPage(i);
}

void ScrollViewWithPagingViewController::closePageNum(int i)
{
    // Nothing is closed with fewer than two pages, nor for an out-of-range index such as the -1
    // positionOf gives for an unknown page.
    if (pageCount() < 2 || i < 0 || i >= pageCount())
        return;
    if (QWidget* page = slots_.value(i)) {
        page->hide();
        page->deleteLater();
    }
    menuList_.removeAt(i);
    slots_.removeAt(i);
    // An empty slot is appended so the slot list keeps its length after the removal.
    slots_ << QPointer<QWidget>();
    reorderPage();
    if (listener_)
        listener_->didRemovePage(i);
}

void ScrollViewWithPagingViewController::reorderPage()
{
    scrollView_->setContentSize(QSize(scrollView_->width() * pageCount(), scrollView_->height()));
    pageControl_->setNumberOfPages(pageCount());
    // Later pages move left to their new index times the width, and their position property
    // follows.
    for (int i = 0; i < slots_.size(); ++i)
        if (QWidget* page = slots_[i]) {
            page->move(i * scrollView_->width(), page->y());
            page->setProperty("position", i);
        }
}
