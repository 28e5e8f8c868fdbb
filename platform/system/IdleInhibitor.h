#pragma once
#include <QString>

// Keeps the screen awake while something plays: an inhibition over the freedesktop
// ScreenSaver interface when a session bus exists, nothing without one. Main thread.
namespace sys {

class IdleInhibitor {
public:
    static IdleInhibitor& shared();

    // On: asks the screen saver to stay away (once); off: releases that request.
    void setIdleTimerDisabled(bool disabled, const QString& reason = QStringLiteral("Playing video"));
    bool isIdleTimerDisabled() const { return disabled_; }
    // Whether the screen saver took the request (false without a session bus).
    bool isInhibiting() const { return cookie_ != 0; }

private:
    IdleInhibitor() = default;
    bool disabled_ = false;
    unsigned cookie_ = 0;
};

} // namespace sys
