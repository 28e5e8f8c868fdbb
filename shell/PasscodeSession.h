#pragma once
#include "shell/PasscodeLock.h"

#include <QString>

// One run of a passcode screen as a state machine, so the screens only show prompts and
// pass on what was typed:
//   Enable:  new code, then the same again  -> the code is stored
//   Change:  current code, new code, again  -> the new code replaces the old
//   TurnOff: current code                   -> the passcode is removed
//   Unlock:  current code                   -> the lock opens
// A typed code that differs on confirmation sends the user back to "new code".
class PasscodeSession {
public:
    enum class Mode { Enable, Change, TurnOff, Unlock };
    enum class Step { EnterCurrent, EnterNew, ConfirmNew, Finished };
    enum class Outcome {
        Next,          // moved on to the next step
        Invalid,       // not a well-formed code; nothing changed
        WrongCode,     // the current code did not match (counted)
        CoolingDown,   // too many wrong codes; entry refused for now
        Mismatch,      // confirmation differed; back to EnterNew
        StoreFailed,   // the new code could not be stored; back to EnterNew
        Done,          // the session reached its goal
    };

    PasscodeSession(Mode mode, PasscodeLock& lock = PasscodeLock::sharedLock());

    Mode mode() const { return mode_; }
    Step step() const { return step_; }
    bool isFinished() const { return step_ == Step::Finished; }

    Outcome enter(const QString& code);

    // Texts for the screen (keys of the strings table, looked up by the caller).
    QString title() const;
    QString prompt() const;
    // A line under the prompt after the last outcome ("" when none).
    QString message() const { return message_; }

private:
    Mode mode_;
    PasscodeLock& lock_;
    Step step_;
    QString newCode_;   // held only between "new" and "confirm", in memory
    QString message_;
};
