/*
 * Tests the settings screen. Its passcode row count follows whether a passcode exists, and the
 * passcode switch and change row open a passcode screen, either presented modally or pushed. The
 * review row builds a store address from stored defaults and the OS version, and the feedback row
 * builds a mail link. The machine model is read from firmware files under a chosen root. Each test
 * runs on a fresh window with animations off and no passcode. Open URLs go through a replaceable
 * opener, and teardown dismisses leftover alerts and clears that opener.
 */
#include "shell/PasscodeLock.h"
#include "shell/PasscodeLockViewController.h"
#include "shell/SettingsViewController.h"

#include "platform/foundation/Container.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Application.h"
#include "platform/ui/Controls.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Window.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSysInfo>
#include <QUrlQuery>
#include <gtest/gtest.h>

#include <memory>

namespace {

// Shared setup: a visible window whose root is a navigation controller holding the settings
// screen.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The container must exist before the settings screen and the passcode lock are used.
        fnd::ensureContainer();
        // With animations off, presenting, pushing and dismissing finish within a settle.
        ui::setAnimationsEnabled(false);
        // The lock is shared across tests, so each test starts with no passcode.
        PasscodeLock::sharedLock().deletePasscode();
        window_ = std::make_unique<ui::Window>();
        settings_ = new SettingsViewController;
        nav_ = ui::NavigationController::initWithRootViewController(settings_);
        window_->setRootViewController(nav_);
        window_->makeKeyAndVisible();
        // Lets the window finish showing before the test begins.
        testsupport::settle();
    }
    void TearDown() override
    {
        // Alerts left open by a test are closed so they cannot become the next test's top alert.
        for (ui::AlertView* a : ui::AlertView::visibleAlerts())
            a->dismissWithClickedButtonIndex_animated(0, false);
        // Puts back the default opener after tests that replace it.
        ui::Application::shared().setURLOpener(nullptr);
        // The window goes first, then pending events run, and only then are animations turned back
        // on.
        window_.reset();
        testsupport::settle();
        ui::setAnimationsEnabled(true);
    }

    ui::TableView* table() { return settings_->tableView(); }
    // Asks the table, so it reflects the last reloadData.
    int rows(int section) { return table()->numberOfRowsInSection(section); }
    // Builds the first cell of section 0 and returns its switch. The cell is kept in cells_, so
    // the switch lives until the test ends.
    ui::Switch* passcodeSwitch()
    {
        auto* cell = settings_->tableView_cellForRowAtIndexPath(table(), {0, 0});
        cells_.emplace_back(cell);
        return qobject_cast<ui::Switch*>(cell->accessoryView());
    }
    bool switchOn() { return passcodeSwitch()->isOn(); }
    // The passcode screen shown modally over the settings, or pushed onto them.
    PasscodeLockViewController* presentedScreen()
    {
        // A modal passcode screen arrives wrapped in its own navigation controller; its top
        // controller is the screen.
        auto* nav = qobject_cast<ui::NavigationController*>(settings_->rootAncestor()->presentedViewController());
        return nav ? qobject_cast<PasscodeLockViewController*>(nav->topViewController()) : nullptr;
    }
    PasscodeLockViewController* pushedScreen()
    {
        // Null unless the passcode screen is on top of the settings' own navigation stack.
        return qobject_cast<PasscodeLockViewController*>(nav_->topViewController());
    }

    std::unique_ptr<ui::Window> window_;
    SettingsViewController* settings_ = nullptr;
    ui::NavigationController* nav_ = nullptr;
    std::vector<std::unique_ptr<ui::TableViewCell>> cells_;
};

// With no passcode: sections of 1 and 2 rows and the switch off. Setting a code adds the change
// row.
TEST_F(SettingsTest, RowsFollowThePasscode)
{
    EXPECT_EQ(settings_->title(), "Setting");
    EXPECT_EQ(table()->numberOfSections(), 2);
    EXPECT_EQ(rows(0), 1);
    EXPECT_EQ(rows(1), 2);
    EXPECT_FALSE(switchOn());
    // The second row of section 1 is 80 points high.
    EXPECT_EQ(settings_->tableView_heightForRowAtIndexPath(table(), {1, 1}), 80);

    ASSERT_TRUE(PasscodeLock::sharedLock().setPasscode("1234"));
    // Needed so the table recounts rows after the passcode changes outside the screen.
    table()->reloadData();
    // No fingerprint reader: the Touch ID row never shows.
    EXPECT_EQ(rows(0), 2);
    EXPECT_TRUE(switchOn());
    QStringList texts;
    for (int s = 0; s < 2; ++s)
        for (int r = 0; r < rows(s); ++r) {
            auto* cell = settings_->tableView_cellForRowAtIndexPath(table(), {s, r});
            cells_.emplace_back(cell);
            texts << cell->textLabel()->text();
            EXPECT_FALSE(cell->imageView()->image().isNull());
        }
    // The four row titles in section order, each row with an icon.
    EXPECT_EQ(texts, QStringList({"App-Passcode", "Change Passcode", "Write Reviews", "Send Email"}));
}

// One passcode through its life: enable then cancel, enable, change, and turn off.
TEST_F(SettingsTest, EnableCancelChangeAndTurnOff)
{
    // Switch on, then cancel: nothing stored, the switch goes back off.
    passcodeSwitch()->tap();
    PasscodeLockViewController* screen = presentedScreen();
    ASSERT_TRUE(screen);
    // Turning the switch on presents a screen in Enable mode.
    EXPECT_EQ(screen->mode(), PasscodeSession::Mode::Enable);
    screen->typeCode("1234");
    screen->cancel();
    testsupport::settle();
    // Cancelling dismisses the screen and leaves the lock empty with the switch off.
    EXPECT_FALSE(settings_->rootAncestor()->presentedViewController());
    EXPECT_FALSE(PasscodeLock::sharedLock().doesPasscodeExist());
    EXPECT_FALSE(switchOn());
    EXPECT_EQ(rows(0), 1);

    // Switch on and finish: two rows, switch on.
    passcodeSwitch()->tap();
    screen = presentedScreen();
    ASSERT_TRUE(screen);
    screen->typeCode("1234");
    // After the first entry, the screen asks for the same code again.
    EXPECT_EQ(screen->promptText(), "Re-enter your new passcode");
    screen->typeCode("1234");
    testsupport::settle();
    EXPECT_FALSE(settings_->rootAncestor()->presentedViewController());
    EXPECT_TRUE(PasscodeLock::sharedLock().doesPasscodeExist());
    EXPECT_EQ(rows(0), 2);
    EXPECT_TRUE(switchOn());

    // "Change Passcode": old code, then the new one twice.
    table()->tapRowAtIndexPath({0, 1});
    screen = presentedScreen();
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->mode(), PasscodeSession::Mode::Change);
    screen->typeCode("9999");
    // A wrong old code is counted and shown as a failed attempt.
    EXPECT_EQ(screen->messageText(), "1 Passcode Failed Attempt");
    screen->typeCode("1234");
    screen->typeCode("5678");
    screen->typeCode("5678");
    testsupport::settle();
    EXPECT_FALSE(settings_->rootAncestor()->presentedViewController());
    // The new code is stored: 5678 is accepted.
    EXPECT_EQ(PasscodeLock::sharedLock().checkPasscode("5678"), PasscodeLock::Check::Accepted);

    // Switch off: the screen is pushed, not presented; the right code removes the passcode.
    passcodeSwitch()->tap();
    screen = pushedScreen();
    ASSERT_TRUE(screen);
    EXPECT_FALSE(settings_->rootAncestor()->presentedViewController());
    EXPECT_EQ(screen->mode(), PasscodeSession::Mode::TurnOff);
    screen->typeCode("5678");
    testsupport::settle();
    // The right code pops the pushed screen, back to the settings.
    EXPECT_EQ(nav_->topViewController(), settings_);
    EXPECT_FALSE(PasscodeLock::sharedLock().doesPasscodeExist());
    EXPECT_EQ(rows(0), 1);
    EXPECT_FALSE(switchOn());
}

// Backing out of the turn-off screen is a cancel: the code stays and the switch stays on.
TEST_F(SettingsTest, LeavingTheTurnOffScreenByBackKeepsThePasscode)
{
    ASSERT_TRUE(PasscodeLock::sharedLock().setPasscode("1357"));
    table()->reloadData();
    passcodeSwitch()->tap();
    ASSERT_TRUE(pushedScreen());
    nav_->popViewControllerAnimated(false);
    testsupport::settle();
    EXPECT_TRUE(PasscodeLock::sharedLock().doesPasscodeExist());
    EXPECT_TRUE(switchOn());
}

TEST_F(SettingsTest, ReviewPageAddress)
{
    QList<QUrl> opened;
    // Records each address and reports it opened.
    ui::Application::shared().setURLOpener([&opened](const QUrl& u) {
        opened << u;
        return true;
    });
    // No store configured: the row opens nothing and says so.
    table()->tapRowAtIndexPath({1, 0});
    EXPECT_TRUE(opened.isEmpty());
    ASSERT_TRUE(testsupport::runUntil([] { return ui::AlertView::topAlert() != nullptr; }));
    // Without a store host and app id, no address is opened and an alert explains why.
    EXPECT_EQ(ui::AlertView::topAlert()->message(), "No review page is set up.");
    ui::AlertView::topAlert()->dismissWithClickedButtonIndex_animated(0, false);

    // Stored defaults supply the host and app id for the address.
    fnd::UserDefaults::standard().setObject("StoreHost", "store.example");
    fnd::UserDefaults::standard().setObject("StoreAppID", "123456");
    struct Case {
        float version;
        QString path, query;
    };
    // OS versions 8.0 and 7.0 give the reviews path with type and id in the query; 6.1 gives a
    // path ending in the id, with no query.
    const std::vector<Case> cases = {
        {8.0f, "/WebObjects/MZStore.woa/wa/viewContentsUserReviews", "type=Purple+Software&id=123456"},
        {7.0f, "/WebObjects/MZStore.woa/wa/viewContentsUserReviews", "type=Purple+Software&id=123456"},
        {6.1f, "/app/id123456", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        const QUrl url = SettingsViewController::reviewPageURL(c.version);
        EXPECT_EQ(url.host(), "store.example");
        EXPECT_EQ(url.path(), c.path);
        EXPECT_EQ(url.query(), c.query);
    }

    table()->tapRowAtIndexPath({1, 0});
    ASSERT_EQ(opened.size(), 1);
    // The row opens the same address that version 8.0 builds.
    EXPECT_EQ(opened[0], SettingsViewController::reviewPageURL(8.0f));
    // Once the page opened the row stays selected, and no alert follows.
    testsupport::settle();
    // After a successful open, the row keeps its selection and no alert appears.
    EXPECT_EQ(table()->indexPathForSelectedRow(), (ui::IndexPath{1, 0}));
    EXPECT_FALSE(ui::AlertView::topAlert());

    // No browser: the tap is answered.
    ui::Application::shared().setURLOpener([](const QUrl&) { return false; });
    table()->tapRowAtIndexPath({1, 0});
    ASSERT_TRUE(testsupport::runUntil([] { return ui::AlertView::topAlert() != nullptr; }));
    EXPECT_EQ(ui::AlertView::topAlert()->title(), "Write Reviews");
    EXPECT_EQ(ui::AlertView::topAlert()->message(), "No browser could open the review page.");
}

// Checks the mail link's address, subject and body, and the alert shown when nothing can open it.
TEST_F(SettingsTest, FeedbackMail)
{
    const QString shortVersion = QCoreApplication::applicationVersion();
    // Set to a known short version; the guard restores it when the test ends.
    QCoreApplication::setApplicationVersion("3.7");
    auto restore = qScopeGuard([&] { QCoreApplication::setApplicationVersion(shortVersion); });
    QList<QUrl> opened;
    bool accept = true;
    // One opener for both halves; accept decides whether the open succeeds.
    ui::Application::shared().setURLOpener([&](const QUrl& u) {
        opened << u;
        return accept;
    });
    fnd::UserDefaults::standard().setObject("FeedbackEmail", "feedback@reelbox.example");
    table()->tapRowAtIndexPath({1, 1});
    ASSERT_EQ(opened.size(), 1);
    const QUrl mail = opened[0];
    EXPECT_EQ(mail.scheme(), "mailto");
    EXPECT_EQ(mail.path(), "feedback@reelbox.example");
    const QUrlQuery q(mail);
    EXPECT_EQ(q.queryItemValue("subject", QUrl::FullyDecoded), "Ombrix Feedback");
    const QString body = q.queryItemValue("body", QUrl::FullyDecoded);
    const QStringList lines = body.split('\n');
    // Seven lines: four empty lines, a line holding one space, the name-and-version line, and the
    // model line.
    ASSERT_EQ(lines.size(), 7);
    EXPECT_TRUE(body.startsWith("\n\n\n\n \n"));
    EXPECT_EQ(lines[5], SettingsViewController::appNameAndVersionNumberDisplayString());
    EXPECT_TRUE(lines[5].contains(", Version "));
    // The short version, then the build number (a count, not the version again).
    const QRegularExpressionMatch version =
        QRegularExpression(R"(^.+, Version 3\.7 \((\d+)\)$)").match(lines[5]);
    EXPECT_TRUE(version.hasMatch()) << lines[5].toStdString();
    EXPECT_EQ(version.captured(1), SettingsViewController::buildNumber());
    EXPECT_TRUE(lines[6].startsWith("Model:"));
    EXPECT_TRUE(lines[6].endsWith("(8.000000)"));
    // The machine, not the operating system.
    EXPECT_EQ(lines[6], "Model:" + SettingsViewController::machineModel() + " (8.000000)");
    EXPECT_FALSE(lines[6].contains(QSysInfo::prettyProductName())) << lines[6].toStdString();
    EXPECT_FALSE(ui::AlertView::topAlert());

    // No mail program: the alert, and nothing else.
    accept = false;
    table()->tapRowAtIndexPath({1, 1});
    ASSERT_TRUE(testsupport::runUntil([] { return ui::AlertView::topAlert() != nullptr; }));
    auto* alert = ui::AlertView::topAlert();
    EXPECT_EQ(alert->title(), "Email");
    EXPECT_EQ(alert->message(), "You need config your mail on Devices");
    EXPECT_EQ(alert->buttonTitles(), QStringList({"OK"}));
}

// Each case writes firmware files under a fresh temporary root and reads the model from there.
TEST(MachineModel, NamedByTheFirmware)
{
    struct Case {
        const char* name;
        // Each key is a path relative to the root; each value is the file's exact bytes.
        QMap<QString, QByteArray> files;   // path under the root -> contents
        QString model;                     // empty: the architecture fallback
    };
    const QString dmi = "sys/devices/virtual/dmi/id/";
    // Trailing newlines are dropped. The maker is not repeated when the product already names it,
    // and the version field supplies the name when product_name does not. Placeholder text counts
    // as no name. The device-tree model's trailing NUL byte is not part of the name.
    const std::vector<Case> cases = {
        {"maker and product", {{dmi + "sys_vendor", "Dell Inc.\n"}, {dmi + "product_name", "XPS 13 9310\n"}},
         "Dell Inc. XPS 13 9310"},
        {"product already names its maker",
         {{dmi + "sys_vendor", "HP\n"}, {dmi + "product_name", "HP EliteBook 840 G8 Notebook PC\n"}},
         "HP EliteBook 840 G8 Notebook PC"},
        {"model in the version field",
         {{dmi + "sys_vendor", "LENOVO\n"}, {dmi + "product_name", "20HRCTO1WW\n"},
          {dmi + "product_version", "ThinkPad X1 Carbon 5th\n"}},
         "LENOVO ThinkPad X1 Carbon 5th"},
        {"placeholders are no name",
         {{dmi + "sys_vendor", "To Be Filled By O.E.M.\n"}, {dmi + "product_name", "System Product Name\n"}}, ""},
        {"device tree", {{"proc/device-tree/model", QByteArray("Raspberry Pi 4 Model B Rev 1.4\0", 31)}},
         "Raspberry Pi 4 Model B Rev 1.4"},
        {"nothing at all", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new directory per case, so no file leaks from one case into the next.
        const QString root = testsupport::makeTempDir("machine");
        for (auto it = c.files.begin(); it != c.files.end(); ++it)
            testsupport::writeFile(root + "/" + it.key(), it.value());
        const QString model = SettingsViewController::machineModel(root);
        // An empty expected model means the fallback string built from the CPU architecture.
        if (!c.model.isEmpty())
            EXPECT_EQ(model, c.model);
        else
            EXPECT_EQ(model, "Unknown " + QSysInfo::currentCpuArchitecture() + " computer");
    }
}

} // namespace
