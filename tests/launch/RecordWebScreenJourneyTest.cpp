// "Record Web Screen": a page of a loopback site is opened by typing its address into the
// browser's address bar, and the browser is left by Back.
#include "tests/launch/JourneyFixture.h"

#include "capture/DropBoxBrowserViewController.h"
#include "capture/DropBoxFileBrowserViewController.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/media/AudioInput.h"
#include "platform/media/AudioRecorder.h"
#include "platform/ui/Bars.h"
#include "platform/ui/Controls.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TableViewCell.h"
#include "tests/capture/LoopbackServer.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScreen>
#include <QTcpServer>
#include <QWindow>

using namespace std::chrono_literals;

namespace {

class RecordWebScreenJourney : public ProgramJourney {
protected:
    void SetUp() override
    {
        ProgramJourney::SetUp();
        server_.page("/start.html", "<title>Start</title><body>start</body>");
        server_.page("/typed.html", "<title>Typed page</title><body style='background:#0a0'>typed</body>");
        fnd::UserDefaults::standard().setObject(QStringLiteral("BrowserStartPage"), server_.url("/start.html"));
        launch(tablet_);
    }
    void TearDown() override
    {
        ProgramJourney::TearDown();
        media::AudioRecorder::setInputFactory({});
    }
    DropBoxBrowserViewController* openBrowser(const QString& title)
    {
        if (!journey::click("Record Web Screen"))
            return nullptr;
        auto* browser = dynamic_cast<DropBoxBrowserViewController*>(topScreen());
        if (browser && !testsupport::runUntil([&] { return browser->webView()->title() == title; }, 60s))
            ADD_FAILURE() << "the page '" << title.toStdString() << "' did not open";
        return browser;
    }
    // The page's view may take the keyboard while it is still being drawn (on a loaded
    // machine, after the click): as a user would, the address is typed again when it did
    // not arrive in the field.
    static void typeAddress(const QString& typed)
    {
        QLineEdit* field = nullptr;
        for (int attempt = 0; attempt < 3 && !(field && field->text() == typed); ++attempt) {
            ASSERT_TRUE(journey::click("Address"));
            EXPECT_TRUE(testsupport::runUntil([&] { return QApplication::focusWidget() && QApplication::focusWidget()->inherits("QLineEdit"); }, 30s))
                << "focus: " << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none")
                << " active: " << (QApplication::activeWindow() ? QApplication::activeWindow()->metaObject()->className() : "none");
            field = qobject_cast<QLineEdit*>(QApplication::focusWidget());
            journey::key(Qt::Key_A, Qt::ControlModifier);
            journey::type(typed);
        }
        ASSERT_TRUE(field && field->text() == typed);
    }
    // Replies to scripts sent to the page earlier come before this one's.
    static void waitForThePagesReplies(DropBoxBrowserViewController* browser)
    {
        bool replied = false;
        browser->webView()->evaluateJavaScript(QStringLiteral("1"), [&](const QVariant&) { replied = true; });
        ASSERT_TRUE(testsupport::runUntil([&] { return replied; }, 30s));
    }
    // The browser on a page titled `title` that plays a muted looping video served at `media`,
    // once the page's media sheet is up (null, with a failure, when it is not).
    DropBoxBrowserViewController* openPageThatPlays(const QString& title, const QString& media)
    {
        server_.page(media, testsupport::readFile(webm("red")), "video/webm");
        server_.page("/playing.html", QStringLiteral("<title>%1</title><body><video src='%2' autoplay muted loop></video></body>")
                                          .arg(title, media).toUtf8());
        fnd::UserDefaults::standard().setObject(QStringLiteral("BrowserStartPage"), server_.url("/playing.html"));
        DropBoxBrowserViewController* browser = openBrowser(title);
        if (browser && !testsupport::runUntil([] { return !ui::ActionSheet::visibleSheets().isEmpty(); }, 60s)) {
            ADD_FAILURE() << "the page's media sheet did not come";
            return nullptr;
        }
        return browser;
    }
    static QString sheetsShown()
    {
        QStringList titles;
        for (ui::ActionSheet* s : ui::ActionSheet::visibleSheets())
            titles << s->title();
        return titles.join(", ");
    }
    static QString webm(const QString& colour)
    {
        const QString path = testsupport::makeTempDir() + "/v.webm";
        EXPECT_TRUE(testsupport::ffmpeg({"-f", "lavfi", "-i", "color=c=" + colour + ":s=16x16:r=2", "-t", "120",
                                         "-c:v", "libvpx", "-b:v", "5k", path})
                        .ok());
        return path;
    }
    // What the window shows now, as the screen has it (not painted again for the test).
    static QImage onScreen(QWidget* w)
    {
        QWidget* top = w->window();
        const QRect r(w->mapTo(top, QPoint(0, 0)), w->size());
        return top->screen()->grabWindow(top->winId(), r.x(), r.y(), r.width(), r.height()).toImage();
    }
    static int redPixels(const QImage& img)
    {
        int n = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const QColor c = img.pixelColor(x, y);
                n += c.red() > 180 && c.green() < 110 && c.blue() < 110;
            }
        return n;
    }
    static QRect inWindow(QWidget* w) { return QRect(w->mapTo(w->window(), QPoint(0, 0)), w->size()); }
    // Back to the home menu. The page's media list may open over the browser when its scan
    // comes; a user closes it with a click beside it (which may be Back itself), then goes back.
    void leaveForHome(DropBoxBrowserViewController* browser)
    {
        ASSERT_TRUE(testsupport::runUntil([&] {
            if (atHome())
                return true;
            if (ui::Popover* list = browser->downloadPopover(); list && list->isPopoverVisible()) {
                const journey::Target back = journey::find("Back");
                if (back)
                    journey::clickAt(back.widget->mapTo(back.widget->window(), back.rect.center()));
                return false;
            }
            return bool(journey::click("Back"));
        }));
        EXPECT_TRUE(testsupport::runUntil([&] { return atHome(); }))
            << "sheets: " << sheetsShown().toStdString() << "\nshown: " << journey::shownTexts().join(" | ").toStdString();
    }

    bool tablet_ = false;
    LoopbackServer server_;
};

const QString kImages = QStringLiteral("DropBoxBrowser.bundle/images/");

// The address bar lies in sight, clear of the tab bar, and takes a click; Back leaves.
TEST_F(RecordWebScreenJourney, AddressBarInSightAndBackLeaves)
{
    ASSERT_TRUE(journey::click("Record Web Screen"));
    auto* browser = dynamic_cast<DropBoxBrowserViewController*>(topScreen());
    ASSERT_TRUE(browser);
    ASSERT_TRUE(testsupport::runUntil([&] { return browser->webView()->title() == "Start"; }, 60s));
    ASSERT_TRUE(journey::click("Address"));
    ASSERT_TRUE(journey::click("Back"));
    EXPECT_TRUE(testsupport::runUntil([&] { return atHome(); }));
}

// A typed address opens its page: the address bar keeps the keyboard focus it was clicked into.
TEST_F(RecordWebScreenJourney, TypedAddressOpensThePageAndBackLeaves)
{
    ASSERT_TRUE(journey::click("Record Web Screen"));
    ASSERT_TRUE(testsupport::runUntil([&] { return server_.requested.contains("/start.html"); }, 60s));
    auto* browser = dynamic_cast<DropBoxBrowserViewController*>(topScreen());
    ASSERT_TRUE(browser);
    ASSERT_TRUE(testsupport::runUntil([&] { return browser->webView()->title() == "Start"; }, 60s));

    const QString typed = server_.url("/typed.html");
    ASSERT_NO_FATAL_FAILURE(typeAddress(typed));
    journey::key(Qt::Key_Return);
    EXPECT_TRUE(testsupport::runUntil([&] { return browser->webView()->title() == "Typed page"; }, 60s))
        << browser->webView()->title().toStdString() << " / address: " << browser->url().toString().toStdString()
        << " / focus: " << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none");
    EXPECT_TRUE(server_.requested.contains("/typed.html"));

    ASSERT_TRUE(journey::click("Back"));
    EXPECT_TRUE(testsupport::runUntil([&] { return atHome(); }));
}

// Search takes the bar's buttons away while its field has the keyboard; a click into the
// page ends the search and brings them back.
TEST_F(RecordWebScreenJourney, ClickIntoThePageEndsTheSearch)
{
    DropBoxBrowserViewController* browser = openBrowser("Start");
    ASSERT_TRUE(browser);
    ASSERT_TRUE(journey::click(kImages + "708-search-toolbar"));
    ASSERT_TRUE(testsupport::runUntil([&] { return browser->searchBar()->isVisible(); }));
    EXPECT_FALSE(journey::reachable(kImages + "733-video-camera-toolbar"));

    ASSERT_TRUE(journey::click(journey::targetOf(browser->webView(), "the page")));
    EXPECT_TRUE(testsupport::runUntil([&] {
        return journey::reachable(kImages + "733-video-camera-toolbar") && journey::reachable(kImages + "728-clock-toolbar")
               && journey::find(kImages + "browserBack.png").widget && journey::find(kImages + "browserBack.png").widget->isVisible()
               && !browser->searchBar()->isVisible();
    })) << journey::shownTexts().join(" | ").toStdString();
    ASSERT_TRUE(journey::click("Back"));
    EXPECT_TRUE(testsupport::runUntil([&] { return atHome(); }));
}

// The found media: their count on the action button, and their list inside its popover,
// where a ticked item goes to the downloads.
TEST_F(RecordWebScreenJourney, FoundMediaCountedOnTheButtonAndListedInsideThePopover)
{
    server_.page("/b.pdf", "%PDF-1.4\n%%EOF\n", "application/pdf");
    server_.page("/links.html", "<title>Links</title><body><a href='/a-long-name-of-a-clip.mp4'>a</a>"
                                "<a href='/b.pdf'>b</a><a href='/c.zip'>c</a></body>");
    QList<QVariantMap> posted;
    fnd::NotificationCenter::defaultCenter().addObserver(this, "SINGLE_FILE_EVENT", [&](const fnd::Notification& n) {
        posted << n.userInfo;
    });
    const std::shared_ptr<void> stopObserving(nullptr, [this](void*) { fnd::NotificationCenter::defaultCenter().removeObserver(this); });
    fnd::UserDefaults::standard().setObject(QStringLiteral("BrowserStartPage"), server_.url("/links.html"));
    DropBoxBrowserViewController* browser = openBrowser("Links");
    ASSERT_TRUE(browser);

    // The scan opens the list by itself.
    ASSERT_TRUE(testsupport::runUntil([&] {
        return browser->downloadPopover() && browser->downloadPopover()->isPopoverVisible()
               && browser->downloadAll()->listFiles().size() == 3 && journey::find("Start Download").widget
               && journey::find("Start Download").widget->isVisible();
    }, 60s));
    // The count shows on the action button, under the list.
    QWidget* badge = browser->actionButtonItem()->badgeView();
    ASSERT_TRUE(badge && badge->isVisible()) << "no badge on the action button";
    EXPECT_EQ(badge->accessibleDescription(), "3");
    EXPECT_TRUE(journey::window()->rect().contains(inWindow(badge)));
    EXPECT_TRUE(testsupport::runUntil([&] { return redPixels(onScreen(badge)) > badge->width() * badge->height() / 3; }));

    DropBoxFileBrowserViewController* list = browser->downloadAll();
    const QRect panel = browser->downloadPopover()->panelFrame();
    ui::SearchBar* search = list->searchBar();
    const journey::Target start = journey::find("Start Download");
    // The search field takes the room the button leaves, inside the panel.
    EXPECT_TRUE(panel.contains(inWindow(search))) << "search bar at " << inWindow(search).x() << "," << inWindow(search).width();
    EXPECT_FALSE(inWindow(search).intersects(inWindow(start.widget)));
    EXPECT_GE(search->width(), inWindow(start.widget).left() - panel.left() - 24);
    const QList<ui::TableViewCell*> cells = list->myTableView()->visibleCells();
    ASSERT_EQ(cells.size(), 3);
    for (ui::TableViewCell* cell : cells) {
        EXPECT_TRUE(panel.contains(inWindow(cell))) << cell->textLabel()->text().toStdString();
        EXPECT_TRUE(journey::unreachable(journey::targetOf(cell->accessoryView(), "check mark")).isEmpty())
            << journey::unreachable(journey::targetOf(cell->accessoryView(), "check mark")).toStdString();
    }
    ui::TableViewCell* pdf = list->myTableView()->cellForRowAtIndexPath({0, 1});
    ASSERT_TRUE(pdf);
    ASSERT_TRUE(journey::click(journey::targetOf(pdf->accessoryView(), "check mark of b.pdf")));
    ASSERT_TRUE(journey::click("Start Download"));
    ASSERT_TRUE(testsupport::runUntil([&] { return !posted.isEmpty(); }));
    EXPECT_EQ(posted.size(), 1);
    EXPECT_EQ(posted[0].value("urlStr").toString(), server_.url("/b.pdf"));

    // The ticked item went to the downloads, which the Task tab shows.
    EXPECT_TRUE(testsupport::runUntil([] { return journey::shownTexts().contains("b.pdf"); }));
}

// A download chosen on the media sheet while the page's media list is open moves to the Task
// tab; the list goes with the browser it belongs to, and the Task list is in reach.
TEST_F(RecordWebScreenJourney, ADownloadFromTheSheetLeavesNoMediaListOverTheTaskTab)
{
    server_.page("/clip.mp4", QByteArray(4096, 'v'), "video/mp4");
    server_.page("/clips.html", "<title>Clips</title><body><a href='/clip.mp4'>a clip</a></body>");
    fnd::UserDefaults::standard().setObject(QStringLiteral("BrowserStartPage"), server_.url("/clips.html"));
    DropBoxBrowserViewController* browser = openBrowser("Clips");
    ASSERT_TRUE(browser);
    ASSERT_TRUE(testsupport::runUntil([&] { return browser->downloadPopover() && browser->downloadPopover()->isPopoverVisible(); }, 60s));

    browser->offerPlayingMedia(server_.url("/clip.mp4"));   // as its probe does when the page plays the clip
    ASSERT_TRUE(journey::waitFor("Download"));
    ASSERT_TRUE(journey::click("Download"));
    ASSERT_TRUE(testsupport::runUntil([] { return journey::shownTexts().contains("clip-Clips.mp4"); }))
        << journey::shownTexts().join(" | ").toStdString();
    EXPECT_TRUE(testsupport::runUntil([] { return journey::reachable("clip-Clips.mp4"); }))
        << journey::unreachable(journey::find("clip-Clips.mp4")).toStdString();
    EXPECT_FALSE(browser->downloadPopover() && browser->downloadPopover()->isPopoverVisible());
}

// Media that plays on a page is offered on that page only: while the next page loads,
// the old one still plays in the view but is not offered again.
TEST_F(RecordWebScreenJourney, PlayingMediaOfferedOnItsOwnPageOnly)
{
    server_.page("/v.webm", testsupport::readFile(webm("red")), "video/webm");
    server_.page("/w.webm", testsupport::readFile(webm("blue")), "video/webm");
    server_.page("/old.html", "<title>Old</title><body><video src='/v.webm' autoplay muted loop></video>"
                              "<a href='/new.html' style='display:block;height:2000px;background:#00f'>next</a></body>");
    server_.page("/new.html", "<title>New</title><body><video src='/w.webm' autoplay muted loop></video></body>");
    fnd::UserDefaults::standard().setObject(QStringLiteral("BrowserStartPage"), server_.url("/old.html"));
    DropBoxBrowserViewController* browser = openBrowser("Old");
    ASSERT_TRUE(browser);
    ASSERT_TRUE(testsupport::runUntil([] { return !ui::ActionSheet::visibleSheets().isEmpty(); }, 60s));
    EXPECT_EQ(ui::ActionSheet::visibleSheets()[0]->title(), server_.url("/v.webm"));
    ASSERT_TRUE(journey::click("Cancel"));
    ASSERT_TRUE(testsupport::runUntil([] { return ui::ActionSheet::visibleSheets().isEmpty(); }));

    // The next page is held by the server: the old one stays in the view, playing.
    server_.hold("/new.html");
    ASSERT_TRUE(journey::click(journey::targetOf(browser->webView(), "the link")));
    ASSERT_TRUE(testsupport::runUntil([&] { return server_.requested.contains("/new.html"); }, 30s));
    ASSERT_TRUE(testsupport::runUntil([&] { return browser->webView()->isLoading(); }, 30s));
    browser->detectWebPage();   // as its timer does
    waitForThePagesReplies(browser);
    testsupport::settle();
    EXPECT_TRUE(ui::ActionSheet::visibleSheets().isEmpty()) << "offered while the next page loads: " << sheetsShown().toStdString();

    server_.release("/new.html");
    ASSERT_TRUE(testsupport::runUntil([&] { return browser->webView()->title() == "New"; }, 60s));
    ASSERT_TRUE(testsupport::runUntil([] { return !ui::ActionSheet::visibleSheets().isEmpty(); }, 60s));
    EXPECT_EQ(sheetsShown(), server_.url("/w.webm"));
    ASSERT_TRUE(journey::click("Cancel"));
    leaveForHome(browser);
}

// A muted page recording: the record button blinks on the screen while it runs (its
// selected, red picture and its plain one in turn), and the saved video is in Documents.
TEST_F(RecordWebScreenJourney, RecordButtonBlinksWhileThePageIsRecorded)
{
    DropBoxBrowserViewController* browser = openBrowser("Start");
    ASSERT_TRUE(browser);
    ASSERT_TRUE(journey::click(kImages + "774-sound-3-toolbar"));
    ASSERT_TRUE(browser->isDisabledSound());
    ASSERT_TRUE(journey::click(kImages + "733-video-camera-toolbar"));
    ASSERT_TRUE(browser->isRecording());
    bool sawSelected = false, sawPlain = false;
    EXPECT_TRUE(testsupport::runUntil([&] {
        if (QWidget* button = browser->recordButtonItem()->view()) {
            const int red = redPixels(onScreen(button));
            if (red > 40)
                sawSelected = true;
            else if (red == 0)
                sawPlain = true;
        }
        return sawSelected && sawPlain;
    }, 30s)) << "selected seen: " << sawSelected << ", plain seen: " << sawPlain;
    ASSERT_TRUE(journey::click(kImages + "733-video-camera-toolbar"));
    ASSERT_TRUE(testsupport::runUntil([] {
        for (ui::AlertView* a : ui::AlertView::visibleAlerts())
            if (a->message() == "Record is saved. Please go to Local File")
                return true;
        return false;
    }, 60s));
    const QString path = browser->recordingPath();
    ASSERT_TRUE(journey::click("OK"));
    EXPECT_TRUE(testsupport::runUntil([&] { return atHome(); }));
    const QJsonObject probe = QJsonDocument::fromJson(testsupport::ffprobeJson(path)).object();
    EXPECT_EQ(probe.value("streams").toArray().first().toObject().value("codec_type").toString(), "video") << path.toStdString();
}

// An address that cannot be opened is told in words, with the address, not in the engine's
// error codes. Only loopback is reached: a closed port of our own, a name under the reserved
// "invalid" domain, ports the engine refuses to reach.
TEST_F(RecordWebScreenJourney, AddressesThatCannotBeOpenedAreToldInWords)
{
    DropBoxBrowserViewController* browser = openBrowser("Start");
    ASSERT_TRUE(browser);
    quint16 closed = 0;
    {
        QTcpServer s;
        ASSERT_TRUE(s.listen(QHostAddress::LocalHost, 0));
        closed = s.serverPort();
    }
    struct Case {
        QString what, address, words;
    };
    const QList<Case> cases = {
        {"refused", QStringLiteral("http://127.0.0.1:%1/page.html").arg(closed), "refused"},
        {"no such name", "http://nothing-here.invalid/page.html", "could not be found"},
        {"unsafe port", "http://127.0.0.1:6000/page.html", "not allowed"},
        {"port 1", "http://127.0.0.1:1/", "not allowed"},
        // No host name has so long a label: nothing is looked up.
        {"name too long", "http://" + QString(1000, QLatin1Char('a')) + "/", "not a valid address"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what.toStdString());
        ASSERT_NO_FATAL_FAILURE(typeAddress(c.address));
        journey::key(Qt::Key_Return);
        ASSERT_TRUE(testsupport::runUntil([] { return !ui::AlertView::visibleAlerts().isEmpty(); }, 60s));
        const QString message = ui::AlertView::topAlert()->message();
        EXPECT_EQ(ui::AlertView::topAlert()->title(), "Error");
        EXPECT_TRUE(message.contains(c.address)) << message.toStdString();
        EXPECT_TRUE(message.contains(c.words)) << message.toStdString();
        EXPECT_FALSE(message.contains("net::") || message.contains("ERR_")) << message.toStdString();
        ASSERT_TRUE(journey::click("OK"));
        ASSERT_TRUE(testsupport::runUntil([] { return ui::AlertView::visibleAlerts().isEmpty(); }));
    }
}

// A click on a link to a file the page cannot show (a zip, or an address its server sends as
// a download) offers that file for download, as a long press offers it; the sound the page
// plays, offered once already, is not offered again in its place.
TEST_F(RecordWebScreenJourney, AFileThePageCannotShowIsOfferedNotThePagesSoundAgain)
{
    QList<QVariantMap> posted;
    fnd::NotificationCenter::defaultCenter().addObserver(this, "SINGLE_FILE_EVENT", [&](const fnd::Notification& n) {
        posted << n.userInfo;
    });
    const std::shared_ptr<void> stopObserving(nullptr, [this](void*) { fnd::NotificationCenter::defaultCenter().removeObserver(this); });
    server_.page("/sound.webm", testsupport::readFile(webm("red")), "video/webm");
    server_.page("/files/pack", QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0'), "application/zip");
    server_.page("/report", "a report\n", "text/plain", "Content-Disposition: attachment; filename=\"report.txt\"\r\n");
    server_.page("/files.html",
                 "<title>Files</title><body style='margin:0'><video src='/sound.webm' autoplay muted loop></video>"
                 "<a href='/files/pack' style='position:absolute;left:0;top:100px;width:300px;height:100px'>pack</a>"
                 "<a href='/report' style='position:absolute;left:0;top:250px;width:300px;height:100px'>report</a></body>");
    fnd::UserDefaults::standard().setObject(QStringLiteral("BrowserStartPage"), server_.url("/files.html"));
    DropBoxBrowserViewController* browser = openBrowser("Files");
    ASSERT_TRUE(browser);
    ASSERT_TRUE(testsupport::runUntil([] { return !ui::ActionSheet::visibleSheets().isEmpty(); }, 60s));
    EXPECT_EQ(sheetsShown().toStdString(), server_.url("/sound.webm").toStdString());
    ASSERT_TRUE(journey::click("Cancel"));
    // The sound is the page's one found file: its list opens once the sheet is gone.
    ASSERT_TRUE(testsupport::runUntil([&] { return browser->downloadPopover() && browser->downloadPopover()->isPopoverVisible(); }, 30s));
    journey::key(Qt::Key_Escape);
    ASSERT_TRUE(testsupport::runUntil([&] { return !browser->downloadPopover()->isPopoverVisible(); }));

    struct Link {
        const char* what;
        QRect at;
        QString path;
    };
    const QList<Link> links = {{"a zip", QRect(0, 100, 300, 100), "/files/pack"},
                               {"sent as a download", QRect(0, 250, 300, 100), "/report"}};
    for (const Link& link : links) {
        SCOPED_TRACE(link.what);
        ASSERT_TRUE(journey::click(journey::Target{browser->webView(), link.at, link.what}));
        ASSERT_TRUE(testsupport::runUntil([] { return !ui::ActionSheet::visibleSheets().isEmpty(); }, 30s));
        EXPECT_EQ(sheetsShown().toStdString(), server_.url(link.path).toStdString());
        ASSERT_TRUE(journey::click("Cancel"));
        ASSERT_TRUE(testsupport::runUntil([] { return ui::ActionSheet::visibleSheets().isEmpty(); }));
    }
    // The page still plays its sound; looked at again, it is not offered again.
    browser->detectWebPage();   // as its timer does
    waitForThePagesReplies(browser);
    testsupport::settle();
    EXPECT_TRUE(ui::ActionSheet::visibleSheets().isEmpty()) << sheetsShown().toStdString();

    // Download takes the file the sheet names.
    ASSERT_TRUE(journey::click(journey::Target{browser->webView(), links[0].at, links[0].what}));
    ASSERT_TRUE(testsupport::runUntil([] { return !ui::ActionSheet::visibleSheets().isEmpty(); }, 30s));
    ASSERT_TRUE(journey::click("Download"));
    ASSERT_TRUE(testsupport::runUntil([&] { return !posted.isEmpty(); }));
    EXPECT_EQ(posted.size(), 1);
    EXPECT_EQ(posted[0].value("urlStr").toString().toStdString(), server_.url("/files/pack").toStdString());
}

// A sound the page starts while an address is being typed is not offered over the address
// field: every typed key lands in the field, and the sound is offered once the typing ends.
TEST_F(RecordWebScreenJourney, ASoundThatStartsWhileAnAddressIsTypedWaitsForTheTyping)
{
    server_.page("/sound.webm", testsupport::readFile(webm("red")), "video/webm");
    server_.page("/quiet.html", "<title>Quiet</title><body><video id=v src='/sound.webm' muted loop></video></body>");
    fnd::UserDefaults::standard().setObject(QStringLiteral("BrowserStartPage"), server_.url("/quiet.html"));
    DropBoxBrowserViewController* browser = openBrowser("Quiet");
    ASSERT_TRUE(browser);
    const QString typed = server_.url("/typed.html");
    ASSERT_NO_FATAL_FAILURE(typeAddress(typed.left(20)));

    // The page starts its sound (as its own timer would); the probe sees it.
    browser->webView()->evaluateJavaScript(QStringLiteral("document.getElementById('v').play(); 1"), {}, true);
    bool playing = false;
    ASSERT_TRUE(testsupport::runUntil([&] {
        browser->webView()->probePlayingMedia([&](const QStringList& s) { playing = playing || !s.isEmpty(); });
        return playing;
    }, 30s));
    // The page is looked at once it has loaded (its video may keep it loading a while).
    ASSERT_TRUE(testsupport::runUntil([&] { return !browser->webView()->isLoading(); }, 60s));
    browser->detectWebPage();   // as its timer does
    waitForThePagesReplies(browser);
    testsupport::settle();
    EXPECT_TRUE(ui::ActionSheet::visibleSheets().isEmpty()) << "offered while typing: " << sheetsShown().toStdString();
    journey::type(typed.mid(20));
    EXPECT_EQ(browser->locationField()->text().toStdString(), typed.toStdString());

    // A click into the page ends the typing; the sound is offered then.
    ASSERT_TRUE(journey::click(journey::targetOf(browser->webView(), "the page")));
    ASSERT_TRUE(testsupport::runUntil([] { return !ui::ActionSheet::visibleSheets().isEmpty(); }, 30s));
    EXPECT_EQ(sheetsShown().toStdString(), server_.url("/sound.webm").toStdString());
    ASSERT_TRUE(journey::click("Cancel"));
    leaveForHome(browser);
}

// Each shown alert as "title: message", bottom first.
QStringList alertsShown()
{
    QStringList shown;
    for (ui::AlertView* a : ui::AlertView::visibleAlerts())
        shown << a->title() + ": " + a->message();
    return shown;
}


// A microphone that opens and never gives a sound.
class SilentMicrophone final : public media::AudioInput {
public:
    bool open(const media::PcmFormat& wanted, fnd::ErrorRef*) override
    {
        fmt_ = wanted;
        return true;
    }
    void start(Sink, EndHandler) override {}
    void stop() override {}
    media::PcmFormat format() const override { return fmt_; }

private:
    media::PcmFormat fmt_;
};

// Five quick clicks on the record button: the first two start and stop one short take, the
// others, while it is saved, start nothing; the take keeps the sound the microphone gave.
// The microphone hands over nothing before the stop asks for what it holds, as one whose
// first delivery had not come yet.
TEST_F(RecordWebScreenJourney, QuickClicksOnRecordSaveOneShortTakeWithItsSound)
{
    media::AudioRecorder::setInputFactory(
        [] { return media::AudioInput::tone(440, 0.5, 0, media::AudioInput::Pacing::HeldUntilStop); });
    DropBoxBrowserViewController* browser = openBrowser("Start");
    ASSERT_TRUE(browser);
    const journey::Target record = journey::find(kImages + "733-video-camera-toolbar");
    ASSERT_TRUE(record);
    // The later clicks land where the button is, whatever covers it by then.
    const QPoint at = record.widget->mapTo(record.widget->window(), record.rect.center());
    ASSERT_TRUE(journey::click(record));
    ASSERT_TRUE(browser->isRecording());
    const QString path = browser->recordingPath();
    for (int i = 0; i < 4; ++i) {
        journey::clickAt(at);
        testsupport::spin(std::chrono::milliseconds(i == 0 ? 0 : 150));
    }
    ASSERT_TRUE(testsupport::runUntil([] { return !ui::AlertView::visibleAlerts().isEmpty(); }, 60s));
    testsupport::settleWork();
    EXPECT_EQ(alertsShown().join(" | ").toStdString(), ": Record is saved. Please go to Local File");
    EXPECT_EQ(QDir(fnd::documentsPath()).entryList({"WebRec*"}, QDir::Files), QStringList{QFileInfo(path).fileName()});
    EXPECT_EQ(testsupport::streamKinds(path).join(" ").toStdString(), "audio video") << path.toStdString();
    ASSERT_TRUE(journey::click("OK"));
    EXPECT_TRUE(testsupport::runUntil([&] { return atHome(); }));
}

// A take the microphone gave nothing to: the warning is shown alone, and the saved alert,
// whose button leaves the browser, only after it; the movie is kept without sound.
TEST_F(RecordWebScreenJourney, SoundThatCouldNotBeAddedIsToldBeforeSaved)
{
    media::AudioRecorder::setInputFactory([] { return std::make_unique<SilentMicrophone>(); });
    DropBoxBrowserViewController* browser = openBrowser("Start");
    ASSERT_TRUE(browser);
    ASSERT_TRUE(journey::click(kImages + "733-video-camera-toolbar"));
    ASSERT_TRUE(browser->isRecording());
    const QString path = browser->recordingPath();
    ASSERT_TRUE(journey::click(kImages + "733-video-camera-toolbar"));
    ASSERT_TRUE(testsupport::runUntil([] { return !ui::AlertView::visibleAlerts().isEmpty(); }, 60s));
    testsupport::settleWork();
    EXPECT_EQ(alertsShown(), QStringList{"Warning: Failure to add sound to video"});
    EXPECT_EQ(testsupport::streamKinds(path), QStringList{"video"}) << path.toStdString();
    ASSERT_TRUE(journey::click("OK"));
    ASSERT_TRUE(testsupport::runUntil([] { return !ui::AlertView::visibleAlerts().isEmpty(); }));
    EXPECT_EQ(alertsShown(), QStringList{": Record is saved. Please go to Local File"});
    ASSERT_TRUE(journey::click("OK"));
    EXPECT_TRUE(testsupport::runUntil([&] { return atHome(); }));
}

// On a tablet the media sheet has no Cancel: a click beside it or Escape closes it, and
// nothing is downloaded.
class TabletMediaSheet : public RecordWebScreenJourney, public ::testing::WithParamInterface<bool> {
protected:
    TabletMediaSheet() { tablet_ = true; }
};

TEST_P(TabletMediaSheet, ClosesWithoutADownload)
{
    const bool escape = GetParam();
    QList<QVariantMap> posted;
    fnd::NotificationCenter::defaultCenter().addObserver(this, "SINGLE_FILE_EVENT", [&](const fnd::Notification& n) {
        posted << n.userInfo;
    });
    const std::shared_ptr<void> stopObserving(nullptr, [this](void*) { fnd::NotificationCenter::defaultCenter().removeObserver(this); });
    DropBoxBrowserViewController* browser = openPageThatPlays("Sound", "/pagesound.webm");
    ASSERT_TRUE(browser);
    ui::ActionSheet* sheet = ui::ActionSheet::visibleSheets()[0];
    EXPECT_EQ(sheet->title(), server_.url("/pagesound.webm"));
    EXPECT_EQ(sheet->buttonTitles(), QStringList{"Download"});
    ASSERT_TRUE(journey::waitFor("Download"));

    if (escape)
        journey::key(Qt::Key_Escape);
    else
        journey::clickAt(QPoint(journey::window()->width() / 2, 30));
    ASSERT_TRUE(testsupport::runUntil([] { return ui::ActionSheet::visibleSheets().isEmpty(); }))
        << "still shown: " << sheetsShown().toStdString();
    waitForThePagesReplies(browser);
    EXPECT_TRUE(posted.isEmpty()) << posted[0].value("urlStr").toString().toStdString();
    leaveForHome(browser);
}

INSTANTIATE_TEST_SUITE_P(ClickOutsideOrEscape, TabletMediaSheet, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Escape" : "ClickOutside"; });

// The page's media list opens by itself when the media sheet is cancelled (it waits while the
// sheet is up); the buttons of the bar it hangs from still answer the first click.
TEST_F(RecordWebScreenJourney, BarAnswersTheFirstClickAfterTheMediaSheet)
{
    DropBoxBrowserViewController* browser = openPageThatPlays("Media", "/v.webm");
    ASSERT_TRUE(browser);
    ASSERT_TRUE(journey::click("Cancel"));
    ASSERT_TRUE(testsupport::runUntil([&] { return browser->downloadPopover() && browser->downloadPopover()->isPopoverVisible(); }, 30s));

    ASSERT_TRUE(journey::click(kImages + "728-clock-toolbar"));
    EXPECT_TRUE(testsupport::runUntil([&] { return browser->popover() && browser->popover()->isPopoverVisible(); }));
    EXPECT_FALSE(browser->downloadPopover()->isPopoverVisible());
    journey::key(Qt::Key_Escape);
    ASSERT_TRUE(testsupport::runUntil([&] { return !browser->popover()->isPopoverVisible(); }));
    leaveForHome(browser);
}

} // namespace

// The window keeps the size the browser's bar lays out for: a request to make it narrower is
// refused, and there Back, the page's back and forward and every other item stand apart.
TEST_F(RecordWebScreenJourney, WindowRefusesToShrinkBelowWhereTheBarLaysOut)
{
    QWidget* window = journey::window();
    const QSize least = window->minimumSize();
    ASSERT_GT(least.width(), 0);
    auto* browser = openBrowser("Start");
    ASSERT_TRUE(browser);
    window->windowHandle()->resize(250, least.height());
    EXPECT_TRUE(testsupport::runUntil([&] {
        return window->width() >= least.width() && window->windowHandle()->width() >= least.width();
    }, 20s)) << window->width();

    ui::NavigationBar* bar = browser->navigationController()->navigationBar();
    ASSERT_FALSE(bar->backButton()->isHidden());
    QList<QPair<QString, QRect>> shown{{"Back", inWindow(bar->backButton())}};
    for (ui::BarButtonItem* item : browser->navigationItem()->rightBarButtonItems())
        if (item->view() && item->view()->isVisible())
            shown.append({item == browser->backButtonItem()      ? QString("page back")
                          : item == browser->forwardButtonItem() ? QString("page forward")
                                                                 : QString("item %1").arg(shown.size()),
                          inWindow(item->view())});
    for (int i = 0; i < shown.size(); ++i) {
        EXPECT_TRUE(window->rect().contains(shown[i].second)) << shown[i].first.toStdString();
        for (int j = i + 1; j < shown.size(); ++j)
            EXPECT_FALSE(shown[i].second.intersects(shown[j].second))
                << shown[i].first.toStdString() << " and " << shown[j].first.toStdString() << " "
                << shown[i].second.left() << "-" << shown[i].second.right() << ", " << shown[j].second.left() << "-"
                << shown[j].second.right();
    }
    EXPECT_TRUE(journey::reachable("Back"));
}
