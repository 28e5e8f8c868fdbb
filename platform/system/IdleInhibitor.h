#pragma once
#include <QString>

#include <set>

// Keeps the screen awake while something needs it (a video playing, the camera open): an
// inhibition over the freedesktop ScreenSaver interface when a session bus exists, nothing
// without one. Several holders may want it at once; the screen saver is asked once while
// any holds it and released when the last lets go. The bus is never waited on. Main thread.
namespace sys {

class IdleInhibitor {
public:
    static IdleInhibitor& shared();

    // The application-wide switch (the phone's idle timer): one holder among the others.
    void setIdleTimerDisabled(bool disabled, const QString& reason = QStringLiteral("Playing video"));
    bool isIdleTimerDisabled() const { return holders_.count(this) > 0; }
    // A holder (any address that identifies it) takes or lets go of the inhibition.
    void hold(const void* holder, const QString& reason);
    void release(const void* holder);
    bool isHeldBy(const void* holder) const { return holders_.count(holder) > 0; }
    // Whether anybody holds it.
    bool isInhibited() const { return !holders_.empty(); }
    // Whether the screen saver took the request (false without a session bus).
    bool isInhibiting() const { return cookie_ != 0; }

private:
    IdleInhibitor() = default;
    void update(const QString& reason);
    std::set<const void*> holders_;
    bool asked_ = false;      // an Inhibit was sent and not yet undone
    unsigned cookie_ = 0;
    unsigned generation_ = 0; // tells a late reply whether it is still wanted
};

} // namespace sys
