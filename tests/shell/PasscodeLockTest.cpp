/*
 * Tests PasscodeLock, the shared store for the passcode, its failed attempts and its lock timer,
 * together with PasscodeSession, which steps a user through enabling, changing, turning off or
 * unlocking. Sessions read and write the lock, so each case first deletes any passcode and sets
 * the one it needs. The fixture replaces the lock's clock with now_, so cool-downs and the timer
 * are moved by editing now_ rather than by waiting. Storage is checked on disk: a salted
 * PBKDF2-SHA256 hash that only its owner can read.
 */
#include "shell/PasscodeLock.h"
#include "shell/PasscodeSession.h"

#include "platform/foundation/Container.h"
#include "platform/foundation/FileOps.h"
#include "platform/foundation/Keychain.h"
#include "tests/support/TestSupport.h"
#include "platform/foundation/UserDefaults.h"

#include <QDirIterator>
#include <gtest/gtest.h>

namespace {

using Mode = PasscodeSession::Mode;
using Step = PasscodeSession::Step;
using Outcome = PasscodeSession::Outcome;

class PasscodeLockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fnd::ensureContainer();
        now_ = QDateTime(QDate(2026, 3, 1), QTime(10, 0));
        lock().setClock([this] { return now_; });
    }
    // The clock lambda captures this fixture, which is destroyed after the test, so the shared
    // lock must not keep it.
    void TearDown() override { lock().setClock(nullptr); }
    static PasscodeLock& lock() { return PasscodeLock::sharedLock(); }

    // Runs a whole session; returns the outcome of each entry.
    static std::vector<Outcome> drive(Mode mode, const QStringList& codes)
    {
        PasscodeSession s(mode);
        std::vector<Outcome> out;
        for (const QString& c : codes)
            out.push_back(s.enter(c));
        return out;
    }

    QDateTime now_;
};

TEST_F(PasscodeLockTest, SessionsFollowTheirSteps)
{
    struct Case {
        const char* name;
        QString existing;          // passcode before the session ("" none)
        Mode mode;
        QStringList codes;
        std::vector<Outcome> outcomes;
        QString acceptedAfter;     // a code that must open the lock after ("" no passcode)
    };
    const std::vector<Case> cases = {
        {"enable", "", Mode::Enable, {"1234", "1234"}, {Outcome::Next, Outcome::Done}, "1234"},
        {"enable mismatch then retry", "", Mode::Enable, {"1234", "4321", "5555", "5555"},
         {Outcome::Next, Outcome::Mismatch, Outcome::Next, Outcome::Done}, "5555"},
        {"enable rejects malformed", "", Mode::Enable, {"12a4", "123", "12345", "0000", "0000"},
         {Outcome::Invalid, Outcome::Invalid, Outcome::Invalid, Outcome::Next, Outcome::Done}, "0000"},
        {"change", "1111", Mode::Change, {"1111", "2222", "2222"}, {Outcome::Next, Outcome::Next, Outcome::Done},
         "2222"},
        {"change with wrong old code", "1111", Mode::Change, {"9999", "1111", "2222", "2223"},
         {Outcome::WrongCode, Outcome::Next, Outcome::Next, Outcome::Mismatch}, "1111"},
        {"turn off", "1111", Mode::TurnOff, {"1111"}, {Outcome::Done}, ""},
        {"turn off wrong code keeps it", "1111", Mode::TurnOff, {"1112"}, {Outcome::WrongCode}, "1111"},
        {"unlock", "1111", Mode::Unlock, {"0000", "1111"}, {Outcome::WrongCode, Outcome::Done}, "1111"},
        {"entries after done are ignored", "1111", Mode::Unlock, {"1111", "1111"},
         {Outcome::Done, Outcome::Invalid}, "1111"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lock().deletePasscode();
        if (!c.existing.isEmpty())
            ASSERT_TRUE(lock().setPasscode(c.existing));
        // In the wrong-old-code case, 9999 is refused, 1111 passes, 2222 becomes the new code and
        // 2223 fails confirmation, so the stored code stays 1111.
        EXPECT_EQ(drive(c.mode, c.codes), c.outcomes);
        EXPECT_EQ(lock().doesPasscodeExist(), !c.acceptedAfter.isEmpty());
        if (!c.acceptedAfter.isEmpty()) {
            EXPECT_EQ(lock().checkPasscode(c.acceptedAfter), PasscodeLock::Check::Accepted);
            // The old code is expected to be Wrong only when the session replaced it with a
            // different one.
            if (c.acceptedAfter != c.existing && !c.existing.isEmpty())
                EXPECT_EQ(lock().checkPasscode(c.existing), PasscodeLock::Check::Wrong);
        }
    }
}

TEST_F(PasscodeLockTest, SessionStepsAndPrompts)
{
    ASSERT_TRUE(lock().setPasscode("1357"));
    PasscodeSession s(Mode::Change);
    EXPECT_EQ(s.step(), Step::EnterCurrent);
    EXPECT_EQ(s.prompt(), "Enter your old passcode");
    EXPECT_EQ(s.enter("1357"), Outcome::Next);
    EXPECT_EQ(s.step(), Step::EnterNew);
    EXPECT_EQ(s.enter("2468"), Outcome::Next);
    EXPECT_EQ(s.prompt(), "Re-enter your new passcode");
    EXPECT_EQ(s.enter("2460"), Outcome::Mismatch);
    EXPECT_EQ(s.step(), Step::EnterNew);
    EXPECT_EQ(s.message(), "Passcodes did not match. Try again.");
}

TEST_F(PasscodeLockTest, OnlyASaltedHashReachesTheDisk)
{
    ASSERT_TRUE(lock().setPasscode("8642"));
    ASSERT_TRUE(lock().setPasscode("8642"));   // same code twice: a new salt each time
    const QString item = fnd::Keychain::itemPath(PasscodeLock::keychainService(), PasscodeLock::keychainAccount());
    const QByteArray stored = testsupport::readFile(item);
    EXPECT_TRUE(stored.startsWith("pbkdf2-sha256$")) << stored.toStdString();
    struct stat st {};
    ASSERT_TRUE(fnd::files::lstatPath(item, &st));
    // The keychain item must be readable and writable by its owner alone (mode 0600).
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The clear code appears in no file of the container.
    lock().checkPasscode("8642");
    lock().checkPasscode("1111");
    // Flushes the defaults so that their file holds the latest values when it is scanned.
    fnd::UserDefaults::standard().synchronize();
    QDirIterator it(fnd::homePath(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    int files = 0;
    while (it.hasNext()) {
        const QString path = it.next();
        ++files;
        EXPECT_FALSE(testsupport::readFile(path).contains("8642")) << path.toStdString();
    }
    // More than one file must be seen, so the scan covers more than the keychain item alone.
    EXPECT_GT(files, 1);
}

TEST_F(PasscodeLockTest, WrongCodesCoolDownAndSurviveUntilARightOne)
{
    ASSERT_TRUE(lock().setPasscode("1234"));
    // One fewer than the limit: these wrong codes are counted but start no cool-down.
    for (int i = 1; i < PasscodeLock::kAttemptsBeforeCoolDown; ++i)
        EXPECT_EQ(lock().checkPasscode("0000"), PasscodeLock::Check::Wrong);
    EXPECT_EQ(lock().coolDownRemaining(), 0);
    EXPECT_EQ(lock().checkPasscode("0000"), PasscodeLock::Check::Wrong);
    EXPECT_EQ(lock().failedAttempts(), PasscodeLock::kAttemptsBeforeCoolDown);
    // The attempt that reaches the limit starts a cool-down of the full length, since the clock
    // has not moved.
    EXPECT_EQ(lock().coolDownRemaining(), PasscodeLock::kCoolDownSeconds);

    // Even the right code is refused during the cool-down, and the refusal is not counted.
    EXPECT_EQ(lock().checkPasscode("1234"), PasscodeLock::Check::CoolingDown);
    PasscodeSession s(Mode::Unlock);
    EXPECT_EQ(s.enter("1234"), Outcome::CoolingDown);
    // With the clock still fixed, the session reports the full remaining cool-down in its message.
    EXPECT_EQ(s.message(), "Try again in 60 seconds");
    EXPECT_EQ(lock().failedAttempts(), PasscodeLock::kAttemptsBeforeCoolDown);

    // Moving the clock by exactly the cool-down ends it; the right code is then accepted and the
    // failure count is reset to 0.
    now_ = now_.addSecs(PasscodeLock::kCoolDownSeconds);
    EXPECT_EQ(lock().coolDownRemaining(), 0);
    EXPECT_EQ(s.enter("1234"), Outcome::Done);
    EXPECT_EQ(lock().failedAttempts(), 0);
}

TEST_F(PasscodeLockTest, TimerDecidesWhetherTheLockIsDue)
{
    struct Case {
        const char* name;
        bool passcode;
        double duration;
        qint64 startedSecondsAgo;   // -1: never started; -2: started in the future
        bool due;
    };
    const std::vector<Case> cases = {
        {"no passcode", false, 0, -1, false},
        {"no passcode, timer ended", false, 60, 600, false},
        {"never started", true, 60, -1, true},
        {"zero duration locks at once", true, 0, 0, true},
        {"running", true, 60, 59, false},
        {"just ended", true, 60, 60, true},
        {"long ended", true, 60, 3600, true},
        {"clock went back", true, 60, -2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lock().deletePasscode();
        if (c.passcode)
            ASSERT_TRUE(lock().setPasscode("2580"));
        lock().setTimerDuration(c.duration);
        lock().resetTimer();
        if (c.startedSecondsAgo != -1) {
            const QDateTime saved = now_;
            // The timer is started at a shifted time and the clock is put back, so the case's age
            // is measured from now_. For a 60 s duration, a start 59 s ago is still running and a
            // start 60 s ago is due. A value of -2 starts the timer 120 s ahead, as if the clock
            // went back, and the lock is then due.
            now_ = c.startedSecondsAgo == -2 ? saved.addSecs(120) : saved.addSecs(-c.startedSecondsAgo);
            lock().startTimer();
            now_ = saved;
        }
        EXPECT_EQ(lock().isLockDue(), c.due);
    }
}

TEST_F(PasscodeLockTest, TouchIDIsNeverAvailableButItsSettingIsKept)
{
    // Touch ID is reported unavailable, yet the allow setting still stores and returns what it is
    // given.
    EXPECT_FALSE(PasscodeLock::isTouchIDAvailable());
    EXPECT_FALSE(lock().allowUnlockWithTouchID());
    lock().setAllowUnlockWithTouchID(true);
    EXPECT_TRUE(lock().allowUnlockWithTouchID());
}

} // namespace
