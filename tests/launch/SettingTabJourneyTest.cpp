// "Setting": the "App-Passcode" switch sets a passcode (typed once on the keyboard, confirmed
// on the keypad); at the next launch the lock takes the typed code at once, with no click into
// the window first; the switch turns the passcode off again and the "Start" tab leads home.
#include "tests/launch/JourneyFixture.h"

#include "shell/PasscodeLock.h"
#include "shell/PasscodeLockViewController.h"
#include "shell/SettingsViewController.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TableViewCell.h"
#include "tests/support/FakeDesktop.h"

#include <QApplication>

namespace {

class SettingTabJourney : public ProgramJourney {
protected:
    void SetUp() override
    {
        ProgramJourney::SetUp();
        PasscodeLock::sharedLock().deletePasscode();
        PasscodeLock::sharedLock().resetTimer();
        launch();
    }
    void TearDown() override
    {
        ProgramJourney::TearDown();
        PasscodeLock::sharedLock().deletePasscode();
    }
    static ::testing::AssertionResult clickPasscodeSwitch()
    {
        if (!journey::waitFor("App-Passcode"))
            return ::testing::AssertionFailure() << "no App-Passcode row";
        ui::TableViewCell* row = journey::cellOf("App-Passcode");
        if (!row || !row->accessoryView())
            return ::testing::AssertionFailure() << "the App-Passcode row has no switch";
        return journey::click(journey::targetOf(row->accessoryView(), "App-Passcode switch"));
    }
};

TEST_F(SettingTabJourney, PasscodeSetLocksTheNextLaunchAndIsTurnedOff)
{
    ASSERT_TRUE(journey::click("Setting"));
    ASSERT_FALSE(journey::shownTexts().contains("Change Passcode"));
    ASSERT_TRUE(clickPasscodeSwitch());
    ASSERT_TRUE(journey::waitFor("Enter your new passcode"));
    journey::type("2580");
    ASSERT_TRUE(journey::waitFor("Re-enter your new passcode"));
    for (const char* digit : {"2", "5", "8", "0"})
        ASSERT_TRUE(journey::click(QString::fromLatin1(digit)));
    ASSERT_TRUE(journey::waitFor("Change Passcode")) << journey::shownTexts().join(" | ").toStdString();
    EXPECT_TRUE(PasscodeLock::sharedLock().doesPasscodeExist());

    // The next launch opens under the lock, which has the keyboard by itself (on a desktop
    // without a window manager too).
    delegate_.reset();
    ReelboxDelegate::initialize();
    delegate_ = std::make_unique<ReelboxDelegate>();
    ASSERT_TRUE(delegate_->application_didFinishLaunchingWithOptions(&ui::Application::shared(), {}));
    auto* lock = PasscodeLockViewController::sharedUser();
    ASSERT_TRUE(testsupport::runUntil([&] { return lock->isLockScreenShowing(); }));
    ASSERT_TRUE(journey::waitFor("Enter your passcode"));
    EXPECT_TRUE(testsupport::runUntil([&] { return QApplication::activeWindow() == delegate_->window(); }))
        << "active: " << (QApplication::activeWindow() ? QApplication::activeWindow()->metaObject()->className() : "none");
    EXPECT_FALSE(journey::reachable("Record Video"));   // under the lock
    journey::type("2580");
    EXPECT_TRUE(testsupport::runUntil([&] { return !lock->isLockScreenShowing(); }));
    EXPECT_TRUE(testsupport::runUntil([&] { return atHome(); }));

    // Off again: the switch asks for the code.
    ASSERT_TRUE(journey::click("Setting"));
    ASSERT_TRUE(clickPasscodeSwitch());
    ASSERT_TRUE(journey::waitFor("Enter your passcode"));
    journey::type("2580");
    EXPECT_TRUE(testsupport::runUntil([&] { return !journey::shownTexts().contains("Change Passcode") && journey::reachable("App-Passcode"); }))
        << journey::shownTexts().join(" | ").toStdString();
    EXPECT_FALSE(PasscodeLock::sharedLock().doesPasscodeExist());

    ASSERT_TRUE(journey::click("Start"));
    EXPECT_TRUE(testsupport::runUntil([&] { return atHome(); }));
}

TEST_F(SettingTabJourney, MailAndReviewsOnADesktopWithoutApplicationsSaySo)
{
    // A bare desktop: the opener finds no mail program and no browser.
    testsupport::FakeDesktop desktop(testsupport::FakeDesktop::Kind::NoApplication);
    fnd::UserDefaults::standard().setObject("StoreHost", "store.example");
    fnd::UserDefaults::standard().setObject("StoreAppID", "123456");
    fnd::UserDefaults::standard().setObject("FeedbackEmail", "feedback@reelbox.example");
    ASSERT_TRUE(journey::click("Setting"));
    auto* settings = qobject_cast<SettingsViewController*>(
        qobject_cast<ui::NavigationController*>(delegate_->tabbar()->selectedViewController())->topViewController());
    ASSERT_TRUE(settings);

    struct Case {
        const char* row;
        const char* title;
        const char* message;
        const char* asked;   // what the desktop must have been asked about
    };
    const Case cases[] = {
        {"Send Email", "Email", "You need config your mail on Devices", "mailto"},
        {"Write Reviews", "Write Reviews", "No browser could open the review page.", "store.example"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        ASSERT_TRUE(journey::click(c.row));
        ASSERT_TRUE(journey::waitFor(c.message)) << journey::shownTexts().join(" | ").toStdString();
        EXPECT_EQ(ui::AlertView::topAlert()->title(), c.title);
        // The desktop said no: the offscreen platform's own opener refuses everything
        // without asking anyone.
        EXPECT_TRUE(desktop.consulted(c.asked));
        ASSERT_TRUE(journey::click("OK"));
        EXPECT_TRUE(testsupport::runUntil([] { return ui::AlertView::visibleAlerts().isEmpty(); }));
        // The tapped row stays selected.
        const ui::IndexPath selected = settings->tableView()->indexPathForSelectedRow();
        ASSERT_TRUE(selected.isValid());
        ASSERT_TRUE(settings->tableView()->cellForRowAtIndexPath(selected));
        EXPECT_EQ(settings->tableView()->cellForRowAtIndexPath(selected)->textLabel()->text(), c.row);
    }
    // The mail went to the opener's check only: no browser was started for it.
    for (const QString& arg : desktop.opened())
        EXPECT_FALSE(arg.startsWith("mailto:")) << arg.toStdString();
}

// A default install configures no store: the tap says so instead of doing nothing, and
// nothing is handed to the desktop.
TEST_F(SettingTabJourney, WriteReviewsWithoutAStoreSaysSo)
{
    testsupport::FakeDesktop desktop(testsupport::FakeDesktop::Kind::Opens);
    ASSERT_TRUE(journey::click("Setting"));
    ASSERT_TRUE(journey::click("Write Reviews"));
    ASSERT_TRUE(journey::waitFor("No review page is set up.")) << journey::shownTexts().join(" | ").toStdString();
    EXPECT_EQ(ui::AlertView::topAlert()->title(), "Write Reviews");
    ASSERT_TRUE(journey::click("OK"));
    EXPECT_TRUE(testsupport::runUntil([] { return ui::AlertView::visibleAlerts().isEmpty(); }));
    EXPECT_TRUE(desktop.opened().isEmpty()) << desktop.opened().join(" ").toStdString();
}

TEST_F(SettingTabJourney, ChangePasscodeRowStaysSelectedWhenTheScreenComesBack)
{
    ASSERT_TRUE(PasscodeLock::sharedLock().setPasscode("1357"));
    ASSERT_TRUE(journey::click("Setting"));
    auto* settings = qobject_cast<SettingsViewController*>(
        qobject_cast<ui::NavigationController*>(delegate_->tabbar()->selectedViewController())->topViewController());
    ASSERT_TRUE(settings);
    settings->tableView()->reloadData();
    ASSERT_TRUE(journey::click("Change Passcode"));
    ASSERT_TRUE(journey::waitFor("Enter your old passcode")) << journey::shownTexts().join(" | ").toStdString();
    ASSERT_TRUE(journey::click("Cancel"));
    ASSERT_TRUE(testsupport::runUntil([] { return journey::reachable("Change Passcode"); }));
    EXPECT_EQ(settings->tableView()->indexPathForSelectedRow(), (ui::IndexPath{0, 1}));
}

} // namespace
