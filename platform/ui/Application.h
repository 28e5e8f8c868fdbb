#pragma once
#include <QString>
#include <QUrl>

#include <functional>

namespace ui {

class Window;

enum class ApplicationState { Active, Inactive, Background };

// Notification names the application posts (fnd::NotificationCenter, main thread).
inline const QString kApplicationDidEnterBackgroundNotification = QStringLiteral("UIApplicationDidEnterBackgroundNotification");
inline const QString kApplicationWillEnterForegroundNotification = QStringLiteral("UIApplicationWillEnterForegroundNotification");
inline const QString kApplicationDidBecomeActiveNotification = QStringLiteral("UIApplicationDidBecomeActiveNotification");
inline const QString kApplicationWillResignActiveNotification = QStringLiteral("UIApplicationWillResignActiveNotification");

// The process-wide application: its state (the key window minimised or hidden is the
// background) and the opening of addresses in the desktop's handlers.
class Application {
public:
    // A stand-in for the desktop in tests: answers at once whether it took the address.
    using URLOpener = std::function<bool(const QUrl&)>;
    // Learns, on the main queue and after the call has returned, whether the address opened.
    using OpenDone = std::function<void(bool opened)>;
    static Application& shared();

    ApplicationState applicationState() const { return state_; }
    // Moves to the background / back to the foreground, posting the notifications in
    // UIKit's order (the will-enter-foreground notice still sees the background state).
    void enterBackground();
    void enterForeground();

    // Hands an address to the desktop's handler (browser, mail program, a file's own
    // application); `done` learns whether one took it. Tests replace the opener to watch
    // what would open; a null opener restores the desktop's.
    void openURL(const QUrl& url, OpenDone done = {});
    void setURLOpener(URLOpener opener) { opener_ = std::move(opener); }

    Window* keyWindow() const;
    int applicationIconBadgeNumber() const { return badge_; }
    void setApplicationIconBadgeNumber(int n) { badge_ = n; }

private:
    Application() = default;
    ApplicationState state_ = ApplicationState::Active;
    URLOpener opener_;
    int badge_ = 0;
};

} // namespace ui
