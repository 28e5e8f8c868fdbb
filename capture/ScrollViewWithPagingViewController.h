// ScrollViewWithPagingViewController is the browser's open-pages switcher.
#pragma once
#include "platform/ui/ScrollView.h"
#include "platform/ui/ViewController.h"

#include <QList>
#include <QPointer>

namespace ui {
class Button;
class PageControl;
class WebView;
}

class ScrollViewWithPagingListener {
public:
    virtual ~ScrollViewWithPagingListener() = default;
    virtual void didTapPage(int index) { Q_UNUSED(index); }
    virtual void didRemovePage(int index) { Q_UNUSED(index); }
};

// A paged switcher over the open pages: a snapshot and the title of each, a close button
// and a tap area. At most eight pages are shown; the last page cannot be closed.
class ScrollViewWithPagingViewController : public ui::ViewController, public ui::ScrollViewDelegate {
    Q_OBJECT
public:
    explicit ScrollViewWithPagingViewController(QObject* parent = nullptr) : ui::ViewController(parent) {}
    static constexpr int kSlots = 8;
    static ScrollViewWithPagingViewController* initWithMenu(const QList<ui::WebView*>& menu);

    int currentPageIndex() const;
    void addNewPage();
    void closePageNum(int index);
    void closePage(ui::Button* sender);
    void tapPage(ui::Button* sender);
    void changePage();
    void reorderPage();
    void loadScrollViewWithPage(int i) { loadScrollViewWithPage_force(i, false); }
    void loadScrollViewWithPage_force(int i, bool force);
    static QImage imageWithImage_scaledToSize(const QImage& image, const QSize& size);

    QList<QPointer<ui::WebView>>& menuList() { return menuList_; }
    ScrollViewWithPagingListener* pageChangementEvent() const { return listener_; }
    void setPageChangementEvent(ScrollViewWithPagingListener* l) { listener_ = l; }
    // The page view in slot i (null for a placeholder).
    QWidget* pageViewForSlot(int i) const { return slots_.value(i); }
    ui::Button* closeButtonForSlot(int i) const;
    ui::Button* tapButtonForSlot(int i) const;
    ui::ScrollView* scrollView() const { return scrollView_; }

    void loadView() override;
    void viewWillAppear(bool animated) override;
    void scrollViewDidScroll(ui::ScrollView*) override;

private:
    int pageCount() const { return int(menuList_.size()); }
    QWidget* pageViewForPage(int i);
    int positionOf(QWidget* page) const;

    ui::ScrollView* scrollView_ = nullptr;
    ui::PageControl* pageControl_ = nullptr;
    QList<QPointer<QWidget>> slots_;
    bool pageControlUsed_ = false;
    QList<QPointer<ui::WebView>> menuList_;
    ScrollViewWithPagingListener* listener_ = nullptr;
};
