#include "capture/DropBoxBrowserHistory.h"
#include "capture/DropBoxBrowserViewController.h"
#include "capture/DropBoxFileBrowserViewController.h"
#include "capture/DropBoxHistoryViewController.h"
#include "platform/foundation/Device.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/BarItems.h"
#include "platform/ui/Bars.h"
#include "platform/ui/Controls.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Popover.h"
#include "platform/ui/Window.h"
#include "tests/capture/FakeWebView.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

class BrowserScreen : public ::testing::Test {
protected:
    void SetUp() override
    {
        fnd::UserDefaults::standard().removeObjectForKey(DropBoxBrowserHistory::kDefaultsKey);
        DropBoxBrowserHistory::load();
        DropBoxBrowserViewController::setUtcOffsetProvider([this] { return offset; });
        DropBoxBrowserViewController::setWebViewFactory([this](QWidget* p) { return web = new FakeWebView(p); });
        fnd::NotificationCenter::defaultCenter().addObserver(this, "SINGLE_FILE_EVENT",
                                                             [this](const fnd::Notification& n) { posts << n.userInfo; });
    }
    void TearDown() override
    {
        fnd::NotificationCenter::defaultCenter().removeObserver(this);
        for (auto* a : ui::AlertView::visibleAlerts())
            a->dismissWithClickedButtonIndex_animated(0, false);
        for (auto* s : ui::ActionSheet::visibleSheets())
            s->dismissWithClickedButtonIndex_animated(-1, false);
        window.reset();
        DropBoxBrowserViewController::setUtcOffsetProvider({});
        DropBoxBrowserViewController::setWebViewFactory({});
    }
    // On screen as a user has it: pushed over the home screen, which keeps it after Back.
    DropBoxBrowserViewController* make()
    {
        window = std::make_unique<ui::Window>();
        window->resize(375, 667);
        auto* home = new ui::ViewController;
        nav = ui::NavigationController::initWithRootViewController(home);
        window->setRootViewController(nav);
        window->makeKeyAndVisible();
        browser = DropBoxBrowserViewController::initWithURL(QUrl("h.localhost"));
        browser->setParent(home);
        nav->pushViewController_animated(browser, false);
        testsupport::settle();
        browser->view()->resize(375, 603);
        return browser;
    }
    void type(const QString& text)
    {
        browser->locationField()->setText(text);
        browser->textFieldShouldReturn(browser->locationField());
    }

    int offset = 3600;
    FakeWebView* web = nullptr;
    std::unique_ptr<ui::Window> window;
    ui::NavigationController* nav = nullptr;
    DropBoxBrowserViewController* browser = nullptr;
    QList<QVariantMap> posts;
};

TEST(BrowserGate, ClosedFromMinusEightFiftyNineToMinusSeven)
{
    for (auto [s, closed] : std::vector<std::pair<int, bool>>{
             {-25200, true}, {-32399, true}, {-28800, true}, {-25199, false}, {-32400, false}, {0, false}})
        EXPECT_EQ(DropBoxBrowserViewController::isGateClosed(s), closed) << s;
}

TEST_F(BrowserScreen, BarsByWidthAndGate)
{
    make();
    browser->view()->resize(321, 600);
    browser->buildNavigationBar();
    EXPECT_EQ(browser->lsButtonItems().size(), 7);
    browser->view()->resize(320, 600);
    browser->buildNavigationBar();
    EXPECT_EQ(browser->lsButtonItems().size(), 6);
    offset = -25200;
    browser->buildNavigationBar();
    EXPECT_EQ(browser->lsButtonItems().size(), 9);
    EXPECT_FALSE(browser->lsButtonItems().contains(browser->actionButtonItem()));
}

TEST_F(BrowserScreen, BarImagesAndTheAddressFieldOnPhoneAndTablet)
{
    for (const bool tablet : {false, true}) {
        SCOPED_TRACE(tablet ? "tablet" : "phone");
        fnd::Device::setTablet(tablet);
        make();
        browser->view()->resize(tablet ? 768 : 375, 603);
        browser->buildNavigationBar();
        EXPECT_EQ(browser->searchBar()->width(), tablet ? 320 : 80);
        for (auto* item : browser->lsButtonItems())
            EXPECT_FALSE(item->image().isNull());
        browser->enableDisableSound();
        EXPECT_FALSE(browser->soundButtonItem()->image().isNull());
        browser->enableDisableSound();

        // The stop/reload button is the field's right view, hidden while editing.
        ui::TextField* field = browser->locationField();
        ui::Button* stopReload = browser->stopReloadButton();
        EXPECT_EQ(stopReload->parentWidget(), field);
        EXPECT_FALSE(stopReload->imageForState(ui::StateNormal).isNull());
        EXPECT_EQ(stopReload->geometry().right(), field->width() - 1);
        const QRect before = field->geometry();
        browser->textFieldDidBeginEditing(field);
        EXPECT_TRUE(stopReload->isHidden());
        EXPECT_EQ(field->geometry(), tablet ? before : QRect(37, 7, 320, 31));
        browser->textFieldDidEndEditing(field);
        EXPECT_FALSE(stopReload->isHidden());
        EXPECT_EQ(field->geometry(), tablet ? before : QRect(37, 7, 320, 31));
        EXPECT_EQ(stopReload->geometry().right(), field->width() - 1);
        ASSERT_EQ(browser->toolBar()->items().size(), 1);
        EXPECT_EQ(browser->toolBar()->items()[0]->customView(), field);
    }
    fnd::Device::setTablet(false);
}

TEST_F(BrowserScreen, LoadsOnlyHttpAndHttps)
{
    make();
    web->loads.clear();
    type("h.localhost/a/b");
    type("https://s.localhost/x");
    for (const char* refused : {"file:///etc/passwd", "javascript:alert(1)", "data:text/html,<b>x</b>", "about:blank",
                                "ftp://f.localhost/x", "http://ad.doubleclick.net/x"})
        type(refused);
    EXPECT_EQ(web->loads, (QList<QUrl>{QUrl("http://h.localhost/a/b"), QUrl("https://s.localhost/x")}));
    // History entries and bookmarks go the same way.
    browser->openThisURL(QUrl("file:///etc/passwd"));
    EXPECT_EQ(web->loads.size(), 2);
}

TEST_F(BrowserScreen, FinishedPagesGoToHistoryAndFailuresAlertUnlessStopped)
{
    make();
    web->finish(QUrl("http://h.localhost/1"), "One");
    web->finish(QUrl("http://h.localhost/1"), "One");
    web->finish(QUrl("http://h.localhost/2"), "http://h.localhost/2");   // untitled
    ASSERT_EQ(DropBoxBrowserHistory::list().size(), 1);
    EXPECT_EQ(DropBoxBrowserHistory::list()[0].toMap().value("title"), "One");
    EXPECT_EQ(browser->locationField()->text(), "http://h.localhost/2");

    web->fail(ui::WebView::kCancelled);
    EXPECT_TRUE(ui::AlertView::visibleAlerts().isEmpty());
    web->fail(-105);
    ASSERT_EQ(ui::AlertView::visibleAlerts().size(), 1);
    EXPECT_EQ(ui::AlertView::visibleAlerts()[0]->title(), "Error");
}

TEST_F(BrowserScreen, HistoryPopoverLoadsTheTappedPageAndCloses)
{
    make();
    web->finish(QUrl("http://h.localhost/1"), "One");
    web->finish(QUrl("http://h.localhost/2"), "Two");
    web->loads.clear();
    browser->showHistory();
    ui::Popover* popover = browser->popover();
    ASSERT_TRUE(popover && popover->isPopoverVisible());
    auto* history = qobject_cast<DropBoxHistoryViewController*>(popover->contentViewController());
    ASSERT_NE(history, nullptr);
    // The list fills the popover, so its entries are seen.
    EXPECT_EQ(history->tableView()->geometry(), history->view()->rect());
    EXPECT_GT(history->view()->height(), 100);
    history->tableView()->reloadData();
    ASSERT_EQ(history->tableView()->numberOfRowsInSection(0), 2);
    history->tableView()->tapRowAtIndexPath({0, 1});
    EXPECT_EQ(web->loads, QList<QUrl>{QUrl("http://h.localhost/1")});
    EXPECT_EQ(browser->locationField()->text(), "http://h.localhost/1");
    EXPECT_TRUE(testsupport::runUntil([&] { return !popover->isPopoverVisible(); }));
}

TEST_F(BrowserScreen, PageScanOpensTheListOnChangeOnly)
{
    make();
    web->finish(QUrl("http://h.localhost/dir/page.html"), "Page");
    web->answers = {{"document.body", QVariantList{"<a href='sub/a.mp3'>x</a><a href='/b.pdf'>", "Page"}}};
    browser->detectFile();
    EXPECT_EQ(browser->actionBadge(), "2");
    EXPECT_TRUE(browser->actionButtonItem()->isEnabled());
    auto* first = browser->downloadAll();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->listFiles().value(0).toMap().value("urlStr"), "http://h.localhost/dir/sub/a.mp3");
    ASSERT_TRUE(browser->downloadPopover());
    browser->detectFile();   // while the list is on screen nothing changes
    EXPECT_EQ(browser->downloadAll(), first);
    browser->downloadPopover()->dismissPopoverAnimated(false);
    browser->detectFile();
    EXPECT_EQ(browser->downloadAll(), first);   // unchanged: not opened again

    web->answers = {{"document.body", QVariantList{"<a href='/b.pdf'><a href='sub/a.mp3'>x</a>", "Page"}}};
    browser->detectFile();
    EXPECT_NE(browser->downloadAll(), first);   // same count, new order
    browser->downloadPopover()->dismissPopoverAnimated(false);

    web->answers = {{"document.body", QVariantList{"<p>nothing</p>", "Page"}}};
    browser->detectFile();
    EXPECT_EQ(browser->actionBadge(), "0");
    EXPECT_FALSE(browser->actionButtonItem()->isEnabled());
}

TEST_F(BrowserScreen, PlayingMediaIsOfferedOnceAndForgottenOnNavigation)
{
    make();
    web->finish(QUrl("http://h.localhost/p"), "Page");
    web->playing = {"http://m.localhost/v.mp4"};
    browser->detectWebPage();
    ASSERT_TRUE(browser->longPressActionSheet());
    EXPECT_EQ(browser->longPressActionSheet()->title(), "http://m.localhost/v.mp4");
    auto* sheet = browser->longPressActionSheet();
    sheet->dismissWithClickedButtonIndex_animated(-1, false);
    browser->detectWebPage();
    EXPECT_TRUE(ui::ActionSheet::visibleSheets().isEmpty());   // offered once

    // Appended to the scan with the page title.
    web->answers = {{"document.body", QVariantList{"<p></p>", "Page"}}, {"document.title", "Page"}};
    browser->detectFile();
    EXPECT_EQ(browser->actionBadge(), "1");

    // A new page forgets it.
    web->finish(QUrl("http://h.localhost/q"), "Q");
    EXPECT_TRUE(browser->currentPlayingMusicUrl().isEmpty());
    for (const char* bad : {"blob:http://h.localhost/1", "data:video/mp4,x", "http://x.localhost/get_video?id=1"})
        browser->offerPlayingMedia(bad);
    EXPECT_TRUE(browser->currentPlayingMusicUrl().isEmpty());
}

TEST_F(BrowserScreen, EachSheetDownloadsTheAddressItOffers)
{
    make();
    web->finish(QUrl("http://h.localhost/p"), "Page");
    web->playing = {"http://m.localhost/first.mp4"};
    browser->detectWebPage();
    auto* first = browser->longPressActionSheet();
    ASSERT_TRUE(first);
    // A long press on a link while that sheet is up makes its own sheet.
    web->answers = {{"MyAppGetHTMLElementsAtPoint", QVariantList{",IMG,A,BODY,HTML,", "http://h.localhost/l.pdf",
                                                                 "http://h.localhost/i.png"}},
                    {"document.title", "Page"}};
    web->press(QPoint(10, 10));
    auto* second = browser->longPressActionSheet();
    ASSERT_TRUE(second && second != first);
    EXPECT_EQ(second->title(), "http://h.localhost/l.pdf");   // the link around the image wins

    first->tapButtonAtIndex(0);
    ASSERT_EQ(posts.size(), 1);
    EXPECT_EQ(posts[0].value("urlStr"), "http://m.localhost/first.mp4");
    EXPECT_EQ(posts[0].value("fileName"), "Page");
    second->tapButtonAtIndex(0);
    ASSERT_EQ(posts.size(), 2);
    EXPECT_EQ(posts[1].value("urlStr"), "http://h.localhost/l.pdf");

    // Only web addresses are offered.
    web->answers = {{"MyAppGetHTMLElementsAtPoint", QVariantList{",A,BODY,", "javascript:alert(1)", ""}}};
    web->press(QPoint(10, 10));
    EXPECT_EQ(browser->longPressActionSheet(), second);
}

// The screen is kept after Back; what the page answers once it has gone opens nothing over
// the screen below.
TEST_F(BrowserScreen, AnswersArrivingAfterBackOpenNothing)
{
    make();
    web->finish(QUrl("http://h.localhost/p"), "Page");
    web->answers = {{"document.body", QVariantList{"<a href='/b.pdf'>", "Page"}}};
    web->playing = {"http://m.localhost/v.mp4"};
    web->holdAnswers = true;
    browser->detectFile();
    browser->detectWebPage();
    nav->popViewControllerAnimated(false);
    testsupport::settle();
    ASSERT_FALSE(browser->isVisible());
    web->answerHeld();
    EXPECT_EQ(browser->downloadPopover(), nullptr);
    EXPECT_EQ(browser->longPressActionSheet(), nullptr);
    EXPECT_TRUE(ui::ActionSheet::visibleSheets().isEmpty());

    // Nor is the page scanned while the screen is away.
    web->scripts.clear();
    browser->detectFile();
    EXPECT_TRUE(web->scripts.isEmpty());
}

TEST_F(BrowserScreen, ClosedGateStopsDetection)
{
    offset = -28800;
    make();
    web->finish(QUrl("http://h.localhost/p"), "Page");
    web->answers = {{"document.body", QVariantList{"<a href='/b.pdf'>", "Page"}},
                    {"MyAppGetHTMLElementsAtPoint", QVariantList{",A,", "http://h.localhost/l.pdf", ""}}};
    web->playing = {"http://m.localhost/v.mp4"};
    const QString badge = browser->actionBadge();
    browser->detectFile();
    browser->detectWebPage();
    web->press(QPoint(1, 1));
    EXPECT_EQ(browser->actionBadge(), badge);
    EXPECT_EQ(browser->longPressActionSheet(), nullptr);
    EXPECT_EQ(browser->downloadAll(), nullptr);
}

} // namespace
