/*
 * Tests ScrollViewWithPagingViewController through its buttons and a listener that logs the
 * indices it reports. The first test closes a middle page and checks three things: the remaining
 * pages are renumbered, the moved page answers taps and closes at its new index, and a lone last
 * page cannot be closed. The second test loads nine pages and checks that only eight slots get a
 * view.
 */
#include "capture/ScrollViewWithPagingViewController.h"
#include "platform/ui/Control.h"
#include "tests/capture/FakeWebView.h"

#include <gtest/gtest.h>

namespace {

// Keeps every reported index in order, so each expectation compares a whole call history.
struct Listener : ScrollViewWithPagingListener {
    QList<int> taps, removed;
    void didTapPage(int i) override { taps << i; }
    void didRemovePage(int i) override { removed << i; }
};

TEST(PageSwitcher, ClosingRenumbersAndTheLastPageStays)
{
    QWidget host;
    QList<ui::WebView*> pages;
    for (int i = 0; i < 3; ++i) {
        auto* w = new FakeWebView(&host);
        w->pageTitle = QStringLiteral("Page %1").arg(i);
        pages << w;
    }
    Listener l;
    auto* sw = ScrollViewWithPagingViewController::initWithMenu(pages);
    sw->setPageChangementEvent(&l);
    sw->view();
    sw->loadScrollViewWithPage(2);
    sw->closeButtonForSlot(1)->sendActionsForControlEvents(ui::TouchDown);
    EXPECT_EQ(l.removed, QList<int>{1});
    ASSERT_EQ(sw->menuList().size(), 2);
    // Removing index 1 from "Page 0", "Page 1", "Page 2" leaves "Page 0", "Page 2", so the former
    // third page now sits at index 1.
    EXPECT_EQ(sw->menuList()[1]->title(), "Page 2");
    // The page now in position 1 answers as 1, and its close button closes it.
    sw->tapButtonForSlot(1)->sendActionsForControlEvents(ui::TouchDown);
    EXPECT_EQ(l.taps, QList<int>{1});
    sw->closeButtonForSlot(1)->sendActionsForControlEvents(ui::TouchDown);
    // Both closes report index 1; the second one removes "Page 2", which the renumbering moved
    // there.
    EXPECT_EQ(l.removed, (QList<int>{1, 1}));
    // One page left: its close button does nothing.
    sw->closeButtonForSlot(0)->sendActionsForControlEvents(ui::TouchDown);
    EXPECT_EQ(sw->menuList().size(), 1);
    EXPECT_EQ(l.removed.size(), 2);
    delete sw;
}

TEST(PageSwitcher, NinthPageIsNotShown)
{
    QWidget host;
    QList<ui::WebView*> pages;
    for (int i = 0; i < 9; ++i)
        pages << new FakeWebView(&host);
    auto* sw = ScrollViewWithPagingViewController::initWithMenu(pages);
    sw->view();
    for (int i = 0; i < 9; ++i)
        sw->loadScrollViewWithPage(i);
    for (int i = 0; i < 8; ++i)
        EXPECT_NE(sw->pageViewForSlot(i), nullptr) << i;
    // Index 8 stays null even after loadScrollViewWithPage(8), so at most eight pages get a view.
    EXPECT_EQ(sw->pageViewForSlot(8), nullptr);
    delete sw;
}

} // namespace
