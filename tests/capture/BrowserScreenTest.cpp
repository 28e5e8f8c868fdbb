#include "capture/DropBoxBrowserHistory.h"
#include "capture/DropBoxBrowserViewController.h"
#include "capture/DropBoxFileBrowserViewController.h"
#include "capture/DropBoxHistoryViewController.h"
#include "platform/foundation/Device.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Resources.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/BarItems.h"
#include "platform/ui/Bars.h"
#include "platform/ui/Controls.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Popover.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/Window.h"
#include "tests/capture/FakeWebView.h"
#include "tests/support/Journey.h"
#include "tests/support/TestSupport.h"

#include <QLineEdit>
#include <QUrlQuery>
#include <QToolButton>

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
        fnd::NotificationCenter::defaultCenter().addObserver(this, "GROUP_FILE_EVENT",
                                                             [this](const fnd::Notification& n) { groups << n.userInfo; });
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
        fnd::Device::setTablet(false);
    }
    // On screen as a user has it: pushed over the home screen, which keeps it after Back.
    DropBoxBrowserViewController* make(int width = 375)
    {
        window = std::make_unique<ui::Window>();
        window->resize(width, 667);
        auto* home = new ui::ViewController;
        nav = ui::NavigationController::initWithRootViewController(home);
        window->setRootViewController(nav);
        window->makeKeyAndVisible();
        // The window is the active one before the browser comes, as in the program, so the
        // address field does not get the keyboard by itself.
        EXPECT_TRUE(testsupport::runUntil([&] { return window->isActiveWindow(); }));
        browser = DropBoxBrowserViewController::initWithURL(QUrl("h.localhost"));
        browser->setParent(home);
        nav->pushViewController_animated(browser, false);
        testsupport::settle();
        browser->view()->resize(width, 603);
        return browser;
    }
    static QRect in(QWidget* w, QWidget* ancestor) { return QRect(w->mapTo(ancestor, QPoint(0, 0)), w->size()); }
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
    QList<QVariantMap> groups;
};

const QString kImages = QStringLiteral("DropBoxBrowser.bundle/images/");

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

// The found media as a user meets them: each row shows its kind and an open tick circle;
// a click on its circle ticks it (a click on the row changes nothing), the list reopened
// shows the same ticks, and
// "Start Download" sends exactly the ticked items; with none ticked it sends nothing and
// closes the list all the same.
TEST_F(BrowserScreen, FoundMediaTickedByClicksAndDownloaded)
{
    make();
    web->finish(QUrl("http://h.localhost/p.html"), "Page");
    web->answers = {{"document.body", QVariantList{"<a href='/a.mp3'>a</a><a href='/b.pdf'>b</a><a href='/c.zip'>c</a>",
                                                   "Page"}}};
    browser->detectFile();
    ASSERT_TRUE(browser->downloadPopover() && browser->downloadPopover()->isPopoverVisible());
    DropBoxFileBrowserViewController* list = browser->downloadAll();
    ASSERT_TRUE(journey::waitFor("Start Download").widget);

    const QImage off = fnd::resourceImage(kImages + "file-uncheck");
    const QImage on = fnd::resourceImage(kImages + "file-check");
    auto cell = [&](int row) { return list->myTableView()->cellForRowAtIndexPath({0, row}); };
    auto tick = [&](int row) { return cell(row) ? qobject_cast<ui::Button*>(cell(row)->accessoryView()) : nullptr; };
    // What the row's circle shows: "on", "off" or what is wrong with it.
    auto shown = [&](int row) -> std::string {
        ui::Button* b = tick(row);
        if (!b)
            return "no tick";
        const QString why = journey::unreachable(journey::targetOf(b, "tick"));
        if (!why.isEmpty())
            return why.toStdString();
        if (b->width() < 20 || b->height() < 20)
            return "a tick too small to see";
        const QImage img = b->currentImage();
        return img == on ? "on" : img == off ? "off" : "no picture";
    };
    auto ticks = [&] { return std::vector<std::string>{shown(0), shown(1), shown(2)}; };
    using Ticks = std::vector<std::string>;

    for (int row = 0; row < 3; ++row) {
        ui::TableViewCell* c = cell(row);
        ASSERT_TRUE(c);
        EXPECT_TRUE(c->imageView()->isVisible() && !c->imageView()->image().isNull()) << "row " << row << " has no icon";
    }
    EXPECT_EQ(cell(1)->imageView()->image(), fnd::resourceImage(kImages + "file-pdf"));
    EXPECT_EQ(ticks(), (Ticks{"off", "off", "off"}));

    ASSERT_TRUE(journey::click(journey::targetOf(cell(1), "the row of b.pdf")));
    testsupport::settle();
    EXPECT_EQ(ticks(), (Ticks{"off", "off", "off"}));
    ASSERT_TRUE(journey::click(journey::targetOf(tick(1), "the tick of b.pdf")));
    EXPECT_TRUE(testsupport::runUntil([&] { return shown(1) == "on"; })) << shown(1);
    ASSERT_TRUE(journey::click(journey::targetOf(tick(2), "the tick of c.zip")));
    EXPECT_TRUE(testsupport::runUntil([&] { return ticks() == Ticks{"off", "on", "on"}; })) << shown(0) << shown(1) << shown(2);

    // Closed with a click beside it and opened again from the action button.
    const QRect panel = browser->downloadPopover()->panelFrame();
    const QPoint beside = panel.left() > 10 ? QPoint(panel.left() / 2, panel.center().y())
                                            : QPoint((panel.right() + journey::window()->width()) / 2, panel.center().y());
    ASSERT_FALSE(panel.contains(beside));
    journey::clickAt(beside);
    ASSERT_TRUE(testsupport::runUntil([&] { return !browser->downloadPopover()->isPopoverVisible(); }));
    ASSERT_TRUE(journey::click(kImages + "done"));
    ASSERT_TRUE(testsupport::runUntil([&] { return browser->downloadPopover()->isPopoverVisible(); }));
    ASSERT_EQ(browser->downloadAll(), list);
    EXPECT_TRUE(testsupport::runUntil([&] { return ticks() == Ticks{"off", "on", "on"}; })) << shown(0) << shown(1) << shown(2);

    // A second click on the tick unticks it; the download takes the one still ticked.
    ASSERT_TRUE(journey::click(journey::targetOf(tick(1), "the tick of b.pdf")));
    EXPECT_TRUE(testsupport::runUntil([&] { return ticks() == Ticks{"off", "off", "on"}; })) << shown(0) << shown(1) << shown(2);
    ASSERT_TRUE(journey::click("Start Download"));
    ASSERT_EQ(posts.size(), 1);
    EXPECT_EQ(posts[0].value("urlStr"), "http://h.localhost/c.zip");
    EXPECT_TRUE(groups.isEmpty());
    EXPECT_TRUE(testsupport::runUntil([&] { return !browser->downloadPopover()->isPopoverVisible(); }));

    // Nothing ticked: "Start Download" sends nothing and closes the list.
    ASSERT_TRUE(journey::click(kImages + "done"));
    ASSERT_TRUE(testsupport::runUntil([&] { return browser->downloadPopover()->isPopoverVisible(); }));
    ASSERT_TRUE(journey::click(journey::targetOf(tick(2), "the tick of c.zip")));
    EXPECT_TRUE(testsupport::runUntil([&] { return ticks() == Ticks{"off", "off", "off"}; })) << shown(0) << shown(1) << shown(2);
    ASSERT_TRUE(journey::click("Start Download"));
    EXPECT_TRUE(testsupport::runUntil([&] { return !browser->downloadPopover()->isPopoverVisible(); }));
    EXPECT_EQ(posts.size(), 1);
    EXPECT_TRUE(groups.isEmpty());
}

// The web search field, on a phone as on a tablet, is wide enough to read and takes what is
// typed into the window; Return searches for it.
TEST_F(BrowserScreen, SearchFieldTakesTypedText)
{
    for (const bool tablet : {false, true}) {
        SCOPED_TRACE(tablet ? "tablet" : "phone");
        fnd::Device::setTablet(tablet);
        make(tablet ? 768 : 375);
        web->loads.clear();
        ASSERT_TRUE(journey::click(kImages + "708-search-toolbar"));
        ui::TextField* field = browser->searchBar()->textField();
        ASSERT_TRUE(testsupport::runUntil([&] { return field->isVisible() && field->isFirstResponder(); }));
        const QString why = journey::unreachable(journey::targetOf(field, "the search field"));
        EXPECT_TRUE(why.isEmpty()) << why.toStdString();
        EXPECT_GE(field->width(), 150);
        QWidget* bar = nav->navigationBar();
        EXPECT_TRUE(in(bar, window.get()).contains(in(field, window.get())));
        EXPECT_TRUE(journey::reachable("Cancel"));
        EXPECT_FALSE(in(field, window.get()).intersects(in(browser->searchBar()->cancelButton(), window.get())));

        journey::type("red cats");
        EXPECT_EQ(browser->searchBar()->text(), "red cats");
        QLineEdit* edit = field->lineEdit();
        EXPECT_GE(edit->width(), edit->fontMetrics().horizontalAdvance("red cats"));
        journey::key(Qt::Key_Return);
        ASSERT_EQ(web->loads.size(), 1);
        EXPECT_EQ(web->loads[0].host(), "www.google.com");
        EXPECT_EQ(QUrlQuery(web->loads[0]).queryItemValue("q"), "red cats");
        EXPECT_TRUE(testsupport::runUntil([&] { return !browser->searchBar()->isVisible(); }));
    }
}

// The address bar's clear button and its reload button lie side by side inside the field,
// editing or not, and the text ends before the reload button.
TEST_F(BrowserScreen, AddressBarClearAndReloadDoNotOverlap)
{
    make();
    web->finish(QUrl("http://h.localhost/a-rather-long-address/that/fills/the/field.html"), "Page");
    ui::TextField* field = browser->locationField();
    ui::Button* reload = browser->stopReloadButton();
    QLineEdit* edit = field->lineEdit();
    QWidget* bar = browser->toolBar();
    auto clear = [&]() -> QWidget* {
        for (auto* b : edit->findChildren<QToolButton*>())
            if (b->isVisible())
                return b;
        return nullptr;
    };
    for (const bool editing : {true, false}) {
        SCOPED_TRACE(editing ? "editing" : "not editing");
        if (editing) {
            ASSERT_TRUE(journey::click("Address"));
            ASSERT_TRUE(testsupport::runUntil([&] { return field->isFirstResponder(); }));
        } else {
            journey::key(Qt::Key_Return);   // the field gives up the keyboard
            ASSERT_TRUE(testsupport::runUntil([&] { return !field->isFirstResponder(); }));
        }
        const QRect fieldRect = in(field, bar);
        EXPECT_TRUE(bar->rect().contains(fieldRect));
        EXPECT_EQ(reload->isVisible(), !editing);
        ASSERT_TRUE(clear()) << "no clear button";
        EXPECT_TRUE(fieldRect.contains(in(clear(), bar)));
        if (!editing) {
            EXPECT_TRUE(fieldRect.contains(in(reload, bar)));
            EXPECT_FALSE(in(clear(), bar).intersects(in(reload, bar)));
            EXPECT_FALSE(in(edit, bar).intersects(in(reload, bar)));
            EXPECT_TRUE(journey::unreachable(journey::targetOf(reload, "reload")).isEmpty());
        }
    }
}

// A load the page cannot show (a file, or an address its server sends as a download) is
// offered for download as a long press offers it, and the sound the page still plays is not
// offered again for it; what the downloads cannot fetch, or what comes while offers are
// off, is told in words as a failed load is.
TEST_F(BrowserScreen, AFileThePageCannotShowIsOfferedOrTold)
{
    make();
    web->finish(QUrl("http://h.localhost/p"), "Page");
    web->answers = {{"document.title", "Page"}};
    web->playing = {"http://m.localhost/v.mp4"};
    browser->detectWebPage();   // as its timer does
    ASSERT_EQ(ui::ActionSheet::visibleSheets().size(), 1);
    ASSERT_TRUE(journey::click("Cancel"));
    ASSERT_TRUE(testsupport::runUntil([] { return ui::ActionSheet::visibleSheets().isEmpty(); }));

    // A link to a file: its load starts and ends stopped, as the file goes to be downloaded.
    const QUrl file("http://h.localhost/get?id=7");
    web->start();
    web->fail(ui::WebView::kCancelled);
    web->download(file);
    ASSERT_EQ(ui::ActionSheet::visibleSheets().size(), 1);
    ui::ActionSheet* sheet = ui::ActionSheet::visibleSheets()[0];
    EXPECT_EQ(sheet->title(), file.toString());
    // While the sheet is up the page cannot be clicked: what it asks for then adds nothing.
    web->download(file);
    web->download(QUrl("http://h.localhost/other.zip"));
    EXPECT_EQ(ui::ActionSheet::visibleSheets(), QList<ui::ActionSheet*>{sheet});
    ASSERT_TRUE(journey::click("Download"));
    ASSERT_EQ(posts.size(), 1);
    EXPECT_EQ(posts[0].value("urlStr"), file.toString());
    EXPECT_EQ(posts[0].value("fileName"), "Page");
    ASSERT_TRUE(testsupport::runUntil([] { return ui::ActionSheet::visibleSheets().isEmpty(); }));
    // The page still shows and plays its sound, offered once already.
    browser->detectWebPage();
    testsupport::settle();
    EXPECT_TRUE(ui::ActionSheet::visibleSheets().isEmpty()) << ui::ActionSheet::visibleSheets()[0]->title().toStdString();

    struct Case {
        const char* what;
        QString address;
        int utcOffset;
        QString words;
    };
    const QString data = "data:application/zip;base64," + QString(5000, QLatin1Char('A'));
    const QList<Case> told = {
        {"made by the page", "blob:http://h.localhost/1b2c", 3600, "cannot be downloaded from the page"},
        {"the whole file in its address", data, 3600, "cannot be downloaded from the page"},
        {"offers off", "http://h.localhost/f.zip", -28800, "cannot be shown in the browser"},
    };
    for (const Case& c : told) {
        SCOPED_TRACE(c.what);
        offset = c.utcOffset;
        web->download(QUrl(c.address));
        ASSERT_EQ(ui::AlertView::visibleAlerts().size(), 1);
        ui::AlertView* alert = ui::AlertView::visibleAlerts()[0];
        EXPECT_EQ(alert->title(), "Error");
        EXPECT_TRUE(alert->message().contains(c.words)) << alert->message().toStdString();
        EXPECT_TRUE(alert->message().contains(c.address.left(2048))) << alert->message().toStdString();
        EXPECT_LT(alert->message().size(), 2200);
        EXPECT_TRUE(ui::ActionSheet::visibleSheets().isEmpty());
        ASSERT_TRUE(journey::click("OK"));
        ASSERT_TRUE(testsupport::runUntil([] { return ui::AlertView::visibleAlerts().isEmpty(); }));
    }
    EXPECT_EQ(posts.size(), 1);

    // Once the browser is left, nothing comes up over the screen below.
    offset = 3600;
    nav->popViewControllerAnimated(false);
    testsupport::settle();
    web->download(file);
    web->download(QUrl("blob:http://h.localhost/2"));
    EXPECT_TRUE(ui::ActionSheet::visibleSheets().isEmpty());
    EXPECT_TRUE(ui::AlertView::visibleAlerts().isEmpty());
}

// A page may link an address of megabytes: its sheet shows the address cut (a wrapping
// label took 20 s of the window's time for 100,000 characters) and still downloads all of it.
TEST_F(BrowserScreen, AnAddressOfMegabytesIsShownCutAndDownloadedWhole)
{
    make();
    web->finish(QUrl("http://h.localhost/p"), "Page");
    web->answers = {{"document.title", "Page"}};
    const QString address = "http://h.localhost/get?" + QString(100000, QLatin1Char('a'));
    web->download(QUrl(address));
    ASSERT_EQ(ui::ActionSheet::visibleSheets().size(), 1);
    const QString title = ui::ActionSheet::visibleSheets()[0]->title();
    EXPECT_LE(title.size(), 2049);
    EXPECT_TRUE(title.startsWith(address.left(2048)));
    ASSERT_TRUE(journey::click("Download"));
    ASSERT_EQ(posts.size(), 1);
    EXPECT_EQ(posts[0].value("urlStr").toString().size(), address.size());
}

// A sheet or a list would take the keyboard from an address being typed: what comes while
// the user types (the page's sound, its found files, a file they clicked before) waits until
// the typing ends, and what the page reports does not replace the typed text.
TEST_F(BrowserScreen, NothingComesUpOverAnAddressBeingTyped)
{
    make();
    web->finish(QUrl("http://h.localhost/p.html"), "Page");
    web->answers = {{"document.body", QVariantList{"<a href='/a.mp3'>a</a>", "Page"}}, {"document.title", "Page"}};
    auto shown = [] {
        QStringList titles;
        for (ui::ActionSheet* s : ui::ActionSheet::visibleSheets())
            titles << s->title();
        return titles.join(", ").toStdString();
    };
    ASSERT_TRUE(journey::click("Address"));
    ASSERT_TRUE(testsupport::runUntil([&] { return browser->locationField()->isFirstResponder(); }));
    journey::key(Qt::Key_A, Qt::ControlModifier);
    journey::type("http://h.localhost/ne");
    web->playing = {"http://m.localhost/v.mp4"};
    browser->detectWebPage();   // as its timer does
    browser->detectFile();
    const QUrl file("http://h.localhost/get?id=7");
    web->download(file);
    web->fail(ui::WebView::kCancelled);   // the load that turned into the download ends
    testsupport::settle();
    EXPECT_TRUE(ui::ActionSheet::visibleSheets().isEmpty()) << shown();
    EXPECT_FALSE(browser->downloadPopover() && browser->downloadPopover()->isPopoverVisible());
    journey::type("xt.html");
    EXPECT_EQ(browser->locationField()->text().toStdString(), "http://h.localhost/next.html");

    // A click into the page ends the typing: the file is offered, then the sound at its next
    // probe, and the next scan opens the list.
    ASSERT_TRUE(journey::click(journey::targetOf(web, "the page")));
    ASSERT_TRUE(testsupport::runUntil([] { return !ui::ActionSheet::visibleSheets().isEmpty(); }));
    EXPECT_EQ(shown(), file.toString().toStdString());
    ASSERT_TRUE(journey::click("Cancel"));
    ASSERT_TRUE(testsupport::runUntil([] { return ui::ActionSheet::visibleSheets().isEmpty(); }));
    browser->detectWebPage();
    ASSERT_TRUE(testsupport::runUntil([] { return !ui::ActionSheet::visibleSheets().isEmpty(); }));
    EXPECT_EQ(shown(), "http://m.localhost/v.mp4");
    ASSERT_TRUE(journey::click("Cancel"));
    ASSERT_TRUE(testsupport::runUntil([] { return ui::ActionSheet::visibleSheets().isEmpty(); }));
    browser->detectFile();
    EXPECT_TRUE(browser->downloadPopover() && browser->downloadPopover()->isPopoverVisible());
    browser->downloadPopover()->dismissPopoverAnimated(false);

    // Typing that ends in a load of its own leaves behind what came meanwhile.
    ASSERT_TRUE(journey::click("Address"));
    ASSERT_TRUE(testsupport::runUntil([&] { return browser->locationField()->isFirstResponder(); }));
    journey::key(Qt::Key_A, Qt::ControlModifier);
    journey::type("http://h.localhost/q");
    web->download(QUrl("http://h.localhost/get?id=8"));
    journey::key(Qt::Key_Return);
    testsupport::settle();
    EXPECT_TRUE(ui::ActionSheet::visibleSheets().isEmpty()) << shown();
    ASSERT_FALSE(web->loads.isEmpty());
    EXPECT_EQ(web->loads.last(), QUrl("http://h.localhost/q"));
}

} // namespace
