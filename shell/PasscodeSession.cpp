/*
 * Drives one passcode screen through its steps. The constructor starts Enable at EnterNew and
 * every other mode at EnterCurrent. enter() checks each typed code against the PasscodeLock, then
 * stores the code, removes it or moves the step on. Each outcome also sets or clears the message
 * line, and title() and prompt() read the mode and step to pick the screen's texts. Once the step
 * is Finished, enter() returns Invalid for anything typed.
 */
#include "shell/PasscodeSession.h"

#include "platform/foundation/Localization.h"

PasscodeSession::PasscodeSession(Mode mode, PasscodeLock& lock)
    : mode_(mode), lock_(lock), step_(mode == Mode::Enable ? Step::EnterNew : Step::EnterCurrent)
{
}

// A running cool-down wins over the count. For example, 3 failures and no cool-down give the
// plural text with 3; exactly 1 failure gives the singular text.
static QString attemptsText(const PasscodeLock& lock)
{
    if (int left = lock.coolDownRemaining(); left > 0)
        return fnd::L("Try again in %1 seconds").replace("%1", QString::number(left));
    const int n = lock.failedAttempts();
    if (n == 1)
        return fnd::L("1 Passcode Failed Attempt");
    return fnd::L("%1 Passcode Failed Attempts").replace("%1", QString::number(n));
}

PasscodeSession::Outcome PasscodeSession::enter(const QString& code)
{
    if (step_ == Step::Finished)
        return Outcome::Invalid;
    if (!PasscodeLock::isValidCode(code))
        return Outcome::Invalid;

    switch (step_) {
    case Step::EnterCurrent:
        // Only Accepted falls through. A wrong code or a cool-down leaves the step at
        // EnterCurrent, so the user types the current code again.
        switch (lock_.checkPasscode(code)) {
        case PasscodeLock::Check::CoolingDown:
            message_ = attemptsText(lock_);
            return Outcome::CoolingDown;
        case PasscodeLock::Check::Wrong:
            message_ = attemptsText(lock_);
            return Outcome::WrongCode;
        case PasscodeLock::Check::Accepted:
            break;
        }
        message_.clear();
        if (mode_ == Mode::Change) {
            step_ = Step::EnterNew;
            return Outcome::Next;
        }
        // Unlock also ends here and simply finishes; only TurnOff removes the stored passcode.
        if (mode_ == Mode::TurnOff)
            lock_.deletePasscode();
        step_ = Step::Finished;
        return Outcome::Done;

    case Step::EnterNew:
        newCode_ = code;
        message_.clear();
        step_ = Step::ConfirmNew;
        return Outcome::Next;

    case Step::ConfirmNew: {
        // The pending code is copied out, overwritten with '0' characters and cleared before
        // either branch, so the member holds nothing after a confirmation attempt.
        const bool same = code == newCode_;
        const QString chosen = newCode_;
        newCode_.fill(QChar('0'));
        newCode_.clear();
        if (!same) {
            message_ = fnd::L("Passcodes did not match. Try again.");
            step_ = Step::EnterNew;
            return Outcome::Mismatch;
        }
        // A failed store returns the user to choosing a new code, and nothing was saved.
        if (!lock_.setPasscode(chosen)) {
            message_ = fnd::L("The passcode could not be saved.");
            step_ = Step::EnterNew;
            return Outcome::StoreFailed;
        }
        message_.clear();
        step_ = Step::Finished;
        return Outcome::Done;
    }
    case Step::Finished:
        break;
    }
    return Outcome::Invalid;
}

QString PasscodeSession::title() const
{
    switch (mode_) {
    case Mode::Enable: return fnd::L("Enable Passcode");
    case Mode::Change: return fnd::L("Change Passcode");
    case Mode::TurnOff: return fnd::L("Turn Off Passcode");
    case Mode::Unlock: return fnd::L("Enter Passcode");
    }
    return {};
}

QString PasscodeSession::prompt() const
{
    switch (step_) {
    case Step::EnterCurrent:
        return mode_ == Mode::Change ? fnd::L("Enter your old passcode") : fnd::L("Enter your passcode");
    case Step::EnterNew: return fnd::L("Enter your new passcode");
    case Step::ConfirmNew: return fnd::L("Re-enter your new passcode");
    case Step::Finished: break;
    }
    return {};
}
