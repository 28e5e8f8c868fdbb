// "Record Web Screen": a page of a loopback site is opened by typing its address into the
// browser's address bar, and the browser is left by Back.
#include "tests/shell/JourneyFixture.h"

#include "capture/DropBoxBrowserViewController.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/capture/LoopbackServer.h"

#include <QApplication>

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
        launch();
    }
    LoopbackServer server_;
};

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

    ASSERT_TRUE(journey::click("Address"));
    EXPECT_TRUE(testsupport::runUntil([&] { return QApplication::focusWidget() && QApplication::focusWidget()->inherits("QLineEdit"); }, 30s))
        << "focus: " << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none")
        << " active: " << (QApplication::activeWindow() ? QApplication::activeWindow()->metaObject()->className() : "none");
    journey::key(Qt::Key_A, Qt::ControlModifier);
    journey::type(server_.url("/typed.html"));
    journey::key(Qt::Key_Return);
    EXPECT_TRUE(testsupport::runUntil([&] { return browser->webView()->title() == "Typed page"; }, 60s))
        << browser->webView()->title().toStdString() << " / address: " << browser->url().toString().toStdString()
        << " / focus: " << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none");
    EXPECT_TRUE(server_.requested.contains("/typed.html"));

    ASSERT_TRUE(journey::click("Back"));
    EXPECT_TRUE(testsupport::runUntil([&] { return atHome(); }));
}

} // namespace
