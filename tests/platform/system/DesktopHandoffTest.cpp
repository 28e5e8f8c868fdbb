/*
 * Tests how files and addresses are passed to the desktop's opener, using a FakeDesktop whose Kind
 * sets whether an application exists, the opener fails, the opener stays running, or no tools
 * exist. handOff starts one request through the shared DesktopHandoff and runs the event loop
 * until the answer comes. It records how many answers came and whether any came before the call
 * returned. The fake reports which types it was asked about and which arguments reached the
 * opener.
 */
#include <gtest/gtest.h>

#include "platform/system/DesktopHandoff.h"
#include "tests/support/FakeDesktop.h"
#include "tests/support/TestSupport.h"

#include <QImage>

#include <optional>

using namespace sys;
namespace ts = testsupport;
using Kind = ts::FakeDesktop::Kind;

namespace {

// Starts a hand-off and waits for its one answer.
struct Outcome {
    // Set by the answer; it stays empty while no answer has arrived.
    std::optional<bool> opened;
    int answers = 0;
    bool answeredInsideTheCall = false;
};

Outcome handOff(const std::function<void(DesktopHandoff::Done)>& start)
{
    auto out = std::make_shared<Outcome>();
    // True only while start runs, so an answer given synchronously is recorded as such.
    bool inside = true;
    start([out, &inside](bool opened) {
        out->opened = opened;
        ++out->answers;
        out->answeredInsideTheCall = inside;
    });
    inside = false;
    // A timeout fails the test but still returns, with opened left empty.
    EXPECT_TRUE(ts::runUntil([&] { return out->opened.has_value(); }));
    return *out;
}

QString picture(const QString& name)
{
    // Writes a real 8×8 PNG file, so the type the desktop is asked about is image/png.
    const QString path = ts::makeTempDir("files") + "/" + name;
    QImage img(8, 8, QImage::Format_RGB32);
    img.fill(Qt::blue);
    EXPECT_TRUE(img.save(path, "PNG"));
    return path;
}

} // namespace

TEST(DesktopHandoff, FileOpensOnlyWhereTheDesktopHasAnApplicationForIt)
{
    // Shell characters in the name reach the opener as they are: one argument, no shell.
    const QString png = picture("shot $(touch x) 'a' ;b.png");
    struct Case {
        Kind kind;
        bool opened;
        bool openerRan;
    };
    // NoApplication answers false without running the opener, whereas OpenerFails runs it and then
    // answers false.
    const Case cases[] = {
        {Kind::Opens, true, true},
        {Kind::NoApplication, false, false},   // a bare desktop answers without the opener
        {Kind::OpenerFails, false, true},
        {Kind::NoTools, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.kind));
        ts::FakeDesktop desktop(c.kind);
        const Outcome o = handOff([&](auto done) { DesktopHandoff::shared().openFile(png, done); });
        EXPECT_EQ(o.opened, c.opened);
        EXPECT_EQ(o.answers, 1);
        EXPECT_FALSE(o.answeredInsideTheCall);
        EXPECT_EQ(desktop.opened(), c.openerRan ? QStringList{png} : QStringList{});
        // With no tools nothing is asked, so the asked type is checked only for the other kinds.
        if (c.kind != Kind::NoTools)
            EXPECT_EQ(desktop.askedTypes().value(0), "image/png");
    }
    // Once every answer is in, the shared instance holds no queued or running requests.
    EXPECT_EQ(DesktopHandoff::shared().pending(), 0);
    EXPECT_EQ(DesktopHandoff::shared().running(), 0);

    // A file that is not there is never handed over.
    ts::FakeDesktop desktop(Kind::Opens);
    const Outcome gone = handOff([](auto done) { DesktopHandoff::shared().openFile("/no/such/file.png", done); });
    EXPECT_EQ(gone.opened, false);
    EXPECT_TRUE(desktop.askedTypes().isEmpty());
    EXPECT_TRUE(desktop.opened().isEmpty());
}

TEST(DesktopHandoff, AddressesGoToTheirHandler)
{
    const QUrl mail("mailto:feedback@reelbox.example?subject=Hi%20there&body=%0A%0A%24(id)");
    const QUrl page("https://store.example/app/id1?x=1&y=%22");
    struct Case {
        QUrl url;
        Kind kind;
        bool opened;
        QStringList asked;    // the scheme's handler is asked about, except for web pages
        bool openerRan;
    };
    // A mailto address asks for its scheme handler first. A web page goes straight to the opener,
    // so with NoApplication the opener still runs and the answer is false. The opener receives the
    // fully encoded form of the address.
    const Case cases[] = {
        {mail, Kind::Opens, true, {"x-scheme-handler/mailto"}, true},
        {mail, Kind::NoApplication, false, {"x-scheme-handler/mailto"}, false},
        {page, Kind::Opens, true, {}, true},
        {page, Kind::NoApplication, false, {}, true},
        {page, Kind::NoTools, false, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url.toString().toStdString() + " " + std::to_string(int(c.kind)));
        ts::FakeDesktop desktop(c.kind);
        const Outcome o = handOff([&](auto done) { DesktopHandoff::shared().openUrl(c.url, done); });
        EXPECT_EQ(o.opened, c.opened);
        EXPECT_EQ(o.answers, 1);
        EXPECT_FALSE(o.answeredInsideTheCall);
        EXPECT_EQ(desktop.askedTypes(), c.asked);
        EXPECT_EQ(desktop.opened(), c.openerRan ? QStringList{c.url.toString(QUrl::FullyEncoded)} : QStringList{});
    }
    // A file address is a file.
    const QString png = picture("p.png");
    // A file URL is handled as its path: its image type is asked about, and with no application
    // the answer is false.
    ts::FakeDesktop desktop(Kind::NoApplication);
    EXPECT_EQ(handOff([&](auto done) { DesktopHandoff::shared().openUrl(QUrl::fromLocalFile(png), done); }).opened,
              false);
    EXPECT_EQ(desktop.askedTypes().value(0), "image/png");
}

TEST(DesktopHandoff, AnOpenerThatStaysHasFoundAnApplication)
{
    // Some desktops' openers run as long as the viewer they started: that is success, and
    // how the viewer ends later changes nothing.
    ts::FakeDesktop desktop(Kind::OpenerStays);
    // The settle time is shortened to 100 ms for this test; the guard restores the shared value on
    // every exit, including after a failed ASSERT.
    const int settle = DesktopHandoff::shared().settleMs();
    DesktopHandoff::shared().setSettleMs(100);
    auto restore = qScopeGuard([&] { DesktopHandoff::shared().setSettleMs(settle); });
    const QString png = picture("p.png");
    int answers = 0;
    std::optional<bool> opened;
    DesktopHandoff::shared().openFile(png, [&](bool ok) {
        opened = ok;
        ++answers;
    });
    ASSERT_TRUE(ts::runUntil([&] { return opened.has_value(); }));
    EXPECT_EQ(opened, true);
    desktop.releaseOpener();
    // Right after the release, the opener still counts as running until the event loop sees it
    // exit.
    EXPECT_EQ(DesktopHandoff::shared().running(), 1);
    ASSERT_TRUE(ts::runUntil([&] { return DesktopHandoff::shared().running() == 0; }));
    // The opener's later exit must not produce a second answer.
    ts::settle();
    EXPECT_EQ(answers, 1);
}
