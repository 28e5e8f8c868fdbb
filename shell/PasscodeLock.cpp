/*
 * Keeps the passcode state in two stores: the code's hash in the keychain, and the failure count,
 * cool-down end, lock timer and fingerprint setting in user defaults. Each defaults write goes
 * through store, which synchronizes right after setting. checkPasscode ties them together: a
 * running cool-down blocks entry, a right code clears the count, and every fifth wrong one starts
 * a new cool-down. All times come from now(), which setClock can replace.
 */
#include "shell/PasscodeLock.h"

#include "platform/foundation/Keychain.h"
#include "platform/foundation/UserDefaults.h"

namespace {
const char* kTimerDurationKey = "PasscodeLock.timerDuration";
const char* kTimerStartKey = "PasscodeLock.timerStart";
const char* kFailedAttemptsKey = "PasscodeLock.failedAttempts";
const char* kCoolDownUntilKey = "PasscodeLock.coolDownUntil";
const char* kAllowTouchIDKey = "PasscodeLock.allowUnlockWithTouchID";

void store(const char* key, const QVariant& v)
{
    auto& d = fnd::UserDefaults::standard();
    d.setObject(key, v);
    d.synchronize();
}
} // namespace

PasscodeLock& PasscodeLock::sharedLock()
{
    static PasscodeLock lock;
    return lock;
}

QString PasscodeLock::keychainService() { return QStringLiteral("Reelbox"); }
QString PasscodeLock::keychainAccount() { return QStringLiteral("passcode"); }

bool PasscodeLock::isValidCode(const QString& code)
{
    // Length is checked first, so "12345" or an empty code fails before any character is looked
    // at. Only ASCII 0 to 9 pass.
    if (code.size() != kCodeLength)
        return false;
    for (QChar c : code)
        if (c < '0' || c > '9')
            return false;
    return true;
}

QString PasscodeLock::storedHash() const
{
    auto data = fnd::Keychain::data(keychainService(), keychainAccount());
    // Missing keychain data reads as the empty string, which the rest of the class treats as no
    // passcode.
    return data ? QString::fromLatin1(*data).trimmed() : QString();
}

bool PasscodeLock::doesPasscodeExist() const { return !storedHash().isEmpty(); }

bool PasscodeLock::setPasscode(const QString& code)
{
    if (!isValidCode(code))
        return false;
    const QString hash = fnd::Keychain::hashSecret(code);
    if (!fnd::Keychain::setData(keychainService(), keychainAccount(), hash.toLatin1()))
        return false;
    // A new code starts with no failures and no cool-down carried over from the old one.
    store(kFailedAttemptsKey, 0);
    store(kCoolDownUntilKey, QVariant());
    return true;
}

void PasscodeLock::deletePasscode()
{
    fnd::Keychain::remove(keychainService(), keychainAccount());
    store(kFailedAttemptsKey, 0);
    store(kCoolDownUntilKey, QVariant());
    store(kTimerStartKey, QVariant());
}

int PasscodeLock::failedAttempts() const
{
    return int(fnd::UserDefaults::standard().integerForKey(kFailedAttemptsKey));
}

int PasscodeLock::coolDownRemaining() const
{
    const QDateTime until = fnd::UserDefaults::standard().dateForKey(kCoolDownUntilKey);
    if (!until.isValid())
        return 0;
    // With the cool-down ending 45 s from now, left is 45; once that moment has passed, left is
    // negative and clamps to 0.
    const qint64 left = now().secsTo(until);
    // A clock set back must not extend the wait beyond one cool-down.
    return int(std::clamp<qint64>(left, 0, kCoolDownSeconds));
}

PasscodeLock::Check PasscodeLock::checkPasscode(const QString& code)
{
    if (coolDownRemaining() > 0)
        return Check::CoolingDown;
    const QString hash = storedHash();
    // An empty stored hash makes every code wrong, so checking with no passcode set still counts
    // failures.
    if (!hash.isEmpty() && isValidCode(code) && fnd::Keychain::verifySecret(code, hash)) {
        store(kFailedAttemptsKey, 0);
        store(kCoolDownUntilKey, QVariant());
        return Check::Accepted;
    }
    const int failed = failedAttempts() + 1;
    store(kFailedAttemptsKey, failed);
    // The count is not reset when a cool-down starts, so entry is refused for 60 s after the 5th,
    // 10th, 15th wrong code in a row.
    if (failed % kAttemptsBeforeCoolDown == 0)
        store(kCoolDownUntilKey, now().addSecs(kCoolDownSeconds));
    return Check::Wrong;
}

double PasscodeLock::timerDuration() const
{
    return std::max(0.0, fnd::UserDefaults::standard().doubleForKey(kTimerDurationKey));
}

void PasscodeLock::setTimerDuration(double seconds) { store(kTimerDurationKey, std::max(0.0, seconds)); }

void PasscodeLock::startTimer() { store(kTimerStartKey, now()); }

void PasscodeLock::resetTimer() { store(kTimerStartKey, QVariant()); }

bool PasscodeLock::didPasscodeTimerEnd() const
{
    const QDateTime start = fnd::UserDefaults::standard().dateForKey(kTimerStartKey);
    if (!start.isValid())
        return true;
    const qint64 elapsedMs = start.msecsTo(now());
    if (elapsedMs < 0)   // the clock went back: do not trust the start
        return true;
    // With a duration of 300, a start 299.5 s ago gives false and one 300 s or more ago gives
    // true; a duration of 0 is true at once.
    return double(elapsedMs) / 1000.0 >= timerDuration();
}

bool PasscodeLock::allowUnlockWithTouchID() const
{
    return fnd::UserDefaults::standard().boolForKey(kAllowTouchIDKey);
}

void PasscodeLock::setAllowUnlockWithTouchID(bool allow) { store(kAllowTouchIDKey, allow); }

void PasscodeLock::setClock(std::function<QDateTime()> clock) { clock_ = std::move(clock); }

QDateTime PasscodeLock::now() const { return clock_ ? clock_() : QDateTime::currentDateTime(); }
