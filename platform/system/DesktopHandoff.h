#pragma once
#include <QString>
#include <QUrl>

#include <functional>

// Hands a file or an address to the desktop's own application for it (a picture viewer, the
// browser, the mail program) and learns whether the desktop took it. The desktop's opener
// (xdg-open) reports success as soon as it starts on some desktops and only when the
// application closes on others, so the outcome comes back later: a failure when the opener
// cannot start or ends with an error, success when it ends well or is still running (an
// application holds it) after a short settling time. A file is first checked for an
// application for its type (xdg-mime), so a desktop without one answers at once. Nothing is
// ever passed through a shell: the address is one argument of the opener. Main thread.
namespace sys {

class DesktopHandoff {
public:
    // Called once, on the main queue, never inside the call that started the hand-off.
    using Done = std::function<void(bool opened)>;

    static DesktopHandoff& shared();

    // A local file (a file: address goes to openFile).
    void openUrl(const QUrl& url, Done done);
    void openFile(const QString& path, Done done);

    // How long an opener may run before an application is taken to hold it.
    int settleMs() const { return settleMs_; }
    void setSettleMs(int ms) { settleMs_ = ms; }
    // Hand-offs whose outcome is not known yet, and openers still running.
    int pending() const { return pending_; }
    int running() const { return running_; }

private:
    DesktopHandoff() = default;
    void start(bool file, const QString& path, const QUrl& url, Done done);
    friend struct HandoffRun;
    int settleMs_ = 3000;
    int pending_ = 0;
    int running_ = 0;
};

} // namespace sys
