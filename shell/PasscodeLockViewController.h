#pragma once
#include "shell/PasscodeSession.h"

#include "platform/ui/ViewController.h"
#include "platform/ui/WeakRef.h"

#include <QPointer>
#include <memory>

namespace ui {
class Label;
class Button;
class View;
} // namespace ui

// Posted on the main thread when the right code has opened the lock screen.
inline const QString kPasscodeLockDidUnlockNotification = QStringLiteral("PasscodeLockDidUnlockNotification");

// Told about the passcode screens. Every operation is optional.
class PasscodeLockViewControllerDelegate {
public:
    virtual ~PasscodeLockViewControllerDelegate() = default;
    // One of the screens is closing (finished or cancelled).
    virtual void passcodeViewControllerWillClose() {}
    virtual void passcodeWasEnteredSuccessfully() {}
};

// The passcode screens: a title, a prompt, four dots, a line for errors and a keypad
// (the keyboard's digits, Backspace and Escape work too). The logic is PasscodeSession's.
//
// The shared object (sharedUser) is the lock screen: it covers the key window until the
// right code is typed, and it watches the application's state: going to the background
// starts the lock timer, coming back shows the lock when the timer has ended. The other
// three flows get a fresh screen each time, shown in the given screen.
class PasscodeLockViewController : public ui::ViewController {
    Q_OBJECT
public:
    using Mode = PasscodeSession::Mode;
    explicit PasscodeLockViewController(Mode mode, QObject* parent = nullptr);
    ~PasscodeLockViewController() override;

    static PasscodeLockViewController* sharedUser();
    // Whether the lock screen covers the window now (without making the shared object).
    static bool isLockScreenUp();

    static bool doesPasscodeExist() { return PasscodeLock::sharedLock().doesPasscodeExist(); }
    static bool didPasscodeTimerEnd() { return PasscodeLock::sharedLock().didPasscodeTimerEnd(); }
    bool allowUnlockWithTouchID() const { return PasscodeLock::sharedLock().allowUnlockWithTouchID(); }
    void setAllowUnlockWithTouchID(bool allow) { PasscodeLock::sharedLock().setAllowUnlockWithTouchID(allow); }

    PasscodeLockViewControllerDelegate* delegate() const { return delegate_.get(); }
    void setDelegate(PasscodeLockViewControllerDelegate* d) { delegate_ = d; }

    // The lock over the key window (no way out but the right code).
    void showLockScreenWithAnimation(bool animated);
    bool isLockScreenShowing() const;
    // New code (modal), change (modal), turn off (pushed when not modal).
    void showForEnablingPasscodeInViewController_asModal(ui::ViewController* vc, bool asModal);
    void showForChangingPasscodeInViewController_asModal(ui::ViewController* vc, bool asModal);
    void showForDisablingPasscodeInViewController_asModal(ui::ViewController* vc, bool asModal);

    // What a screen shows and the ways to type (tests use these as a user would).
    Mode mode() const { return mode_; }
    const PasscodeSession& session() const { return *session_; }
    QString promptText() const;
    QString messageText() const;
    int typedDigits() const { return int(typed_.size()); }
    void typeDigit(int digit);
    void deleteDigit();
    void typeCode(const QString& code);
    void cancel();

    void loadView() override;
    void viewDidDisappear(bool animated) override;

protected:
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    void show(Mode mode, ui::ViewController* vc, bool asModal);
    void submit();
    void finish(bool success);
    void refresh();
    void observeApplication();

    Mode mode_;
    std::unique_ptr<PasscodeSession> session_;
    QString typed_;
    bool closed_ = false;
    bool modal_ = false;
    bool lockShowing_ = false;
    ui::WeakRef<PasscodeLockViewControllerDelegate> delegate_;
    QPointer<ui::Label> titleLabel_, promptLabel_, messageLabel_;
    QPointer<ui::View> dots_;
    QPointer<PasscodeLockViewController> owner_;   // the shared object a flow reports to
};
