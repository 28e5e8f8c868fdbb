#pragma once
#include <QDateTime>
#include <QString>

#include <functional>

// The passcode lock's state, without any screen: the code (kept only as a salted PBKDF2
// hash in the keychain store), the lock timer and the count of wrong entries.
//
// Timer: it starts when the program goes to the background (or quits); the lock is due
// again once `timerDuration` seconds have passed since then. With no start recorded the
// timer counts as ended, so a passcode set in an earlier run locks the next launch.
//
// Wrong entries: after every kAttemptsBeforeCoolDown consecutive wrong codes, entry is
// refused for kCoolDownSeconds. The count survives restarts and is cleared by a right code.
class PasscodeLock {
public:
    static constexpr int kCodeLength = 4;
    static constexpr int kAttemptsBeforeCoolDown = 5;
    static constexpr int kCoolDownSeconds = 60;

    static PasscodeLock& sharedLock();

    // A passcode is exactly kCodeLength decimal digits.
    static bool isValidCode(const QString& code);

    bool doesPasscodeExist() const;
    // Stores the hash of a valid code (replacing an older one); false when the code is not
    // valid or the store could not be written.
    bool setPasscode(const QString& code);
    void deletePasscode();

    enum class Check { Accepted, Wrong, CoolingDown };
    // Checks a code against the stored hash and counts the result. During a cool-down the
    // code is not even looked at.
    Check checkPasscode(const QString& code);
    int failedAttempts() const;
    // Seconds left of the current cool-down, 0 when entry is open.
    int coolDownRemaining() const;

    // Lock timer.
    double timerDuration() const;               // seconds; 0 (the default) locks every time
    void setTimerDuration(double seconds);
    void startTimer();                          // records "now" as the timer's start
    void resetTimer();                          // forgets the start (the timer counts as ended)
    bool didPasscodeTimerEnd() const;
    // A passcode exists and its timer has ended.
    bool isLockDue() const { return doesPasscodeExist() && didPasscodeTimerEnd(); }

    // Unlocking with a fingerprint: the setting is kept, the hardware never exists here.
    bool allowUnlockWithTouchID() const;
    void setAllowUnlockWithTouchID(bool allow);
    static bool isTouchIDAvailable() { return false; }

    // The clock, replaceable by tests.
    void setClock(std::function<QDateTime()> clock);
    QDateTime now() const;

    // Where the hash lives (tests check that no clear code reaches the disk).
    static QString keychainService();
    static QString keychainAccount();

private:
    PasscodeLock() = default;
    QString storedHash() const;
    std::function<QDateTime()> clock_;
};
