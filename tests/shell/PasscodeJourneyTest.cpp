// The passcode lock at launch: the code is typed on the keyboard at once, with no click into
// the window first, and opens the home menu.
#include "tests/shell/JourneyFixture.h"

#include "shell/PasscodeLock.h"
#include "shell/PasscodeLockViewController.h"

#include <QApplication>

namespace {

class PasscodeJourney : public ProgramJourney {
protected:
    void TearDown() override
    {
        ProgramJourney::TearDown();
        PasscodeLock::sharedLock().deletePasscode();
    }
};

TEST_F(PasscodeJourney, CodeTypedAtLaunchOpensTheProgram)
{
    auto& lock = PasscodeLock::sharedLock();
    lock.deletePasscode();
    ASSERT_TRUE(lock.setPasscode("4321"));
    lock.setTimerDuration(0);
    fnd::Device::setTablet(false);
    ReelboxDelegate::initialize();
    delegate_ = std::make_unique<ReelboxDelegate>();
    ASSERT_TRUE(delegate_->application_didFinishLaunchingWithOptions(&ui::Application::shared(), {}));
    auto* screen = PasscodeLockViewController::sharedUser();
    ASSERT_TRUE(testsupport::runUntil([&] { return screen->isLockScreenShowing(); }));
    // The window has the keyboard by itself (on a desktop without a window manager too).
    EXPECT_TRUE(testsupport::runUntil([&] { return QApplication::activeWindow() == delegate_->window(); }))
        << "active: " << (QApplication::activeWindow() ? QApplication::activeWindow()->metaObject()->className() : "none");
    EXPECT_FALSE(journey::reachable(QStringLiteral("Record Video")));   // under the lock
    for (Qt::Key k : {Qt::Key_4, Qt::Key_3, Qt::Key_2, Qt::Key_1})
        journey::key(k);
    EXPECT_TRUE(testsupport::runUntil([&] { return !screen->isLockScreenShowing(); }));
    EXPECT_TRUE(testsupport::runUntil([&] { return atHome(); }));
}

} // namespace
