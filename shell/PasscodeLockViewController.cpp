/*
 * Shows the passcode screen. It serves either as the shared full-window lock (Unlock mode) or as a
 * pushed or modal screen to enable, change or turn off the code. Keypad taps and keyboard keys
 * both go through typeDigit, and at kCodeLength digits submit hands the code to a PasscodeSession,
 * whose prompt and message refresh draws. finish reports to the owning controller's delegate and
 * closes the screen the way it was shown. The shared instance also starts the lock timer when the
 * application leaves or quits, and raises the lock when it returns with the lock due.
 */
#include "shell/PasscodeLockViewController.h"

#include "platform/foundation/Localization.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Application.h"
#include "platform/ui/BarItems.h"
#include "platform/ui/Control.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QPainter>

namespace {

const QColor kBackground(239, 239, 244);
const QColor kInk(40, 40, 40);
const QColor kError(200, 40, 40);

// Four circles, filled for the digits typed so far.
class DotsView : public ui::View {
public:
    explicit DotsView(QWidget* parent = nullptr) : ui::View(parent) {}
    void setFilled(int n)
    {
        filled_ = n;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // With 4 dots of 16 px and gaps of 24 the row is 4*16+3*24 = 136 px wide; centred in a 320
        // px view it starts at x 92.
        const int d = 16, gap = 24;
        const int total = PasscodeLock::kCodeLength * d + (PasscodeLock::kCodeLength - 1) * gap;
        int x = (width() - total) / 2;
        const int y = (height() - d) / 2;
        for (int i = 0; i < PasscodeLock::kCodeLength; ++i, x += d + gap) {
            p.setPen(QPen(kInk, 1.5));
            // Dots before filled_ are solid and the rest only outlined; a count above kCodeLength
            // fills them all.
            p.setBrush(i < filled_ ? QBrush(kInk) : Qt::NoBrush);
            p.drawEllipse(QRectF(x, y, d, d));
        }
    }

private:
    int filled_ = 0;
};

constexpr int kKeySize = 64;

// A round key: an outline, filled while pressed.
QImage keyImage(bool pressed)
{
    QImage img(kKeySize, kKeySize, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(kInk, 1.2));
    p.setBrush(pressed ? QBrush(QColor(200, 200, 206)) : Qt::NoBrush);
    p.drawEllipse(QRectF(1, 1, kKeySize - 2, kKeySize - 2));
    return img;
}

} // namespace

PasscodeLockViewController::PasscodeLockViewController(Mode mode, QObject* parent)
    : ui::ViewController(parent), mode_(mode), session_(std::make_unique<PasscodeSession>(mode))
{
    setTitle(session_->title());
}

PasscodeLockViewController::~PasscodeLockViewController()
{
    // The observers registered under this object, one of which captures this, are removed so none
    // can run on a deleted controller.
    fnd::NotificationCenter::defaultCenter().removeObserver(this);
}

namespace {
// A QPointer, so if the shared controller is ever deleted this reads as null and sharedUser makes
// a new one.
QPointer<PasscodeLockViewController> g_shared;
} // namespace

bool PasscodeLockViewController::isLockScreenUp() { return g_shared && g_shared->isLockScreenShowing(); }

PasscodeLockViewController* PasscodeLockViewController::sharedUser()
{
    if (!g_shared) {
        // Parented to the application, so no container ever deletes it.
        g_shared = new PasscodeLockViewController(Mode::Unlock, QCoreApplication::instance());
        // Only the shared instance watches the application; controllers made by show never do.
        g_shared->observeApplication();
    }
    return g_shared;
}

void PasscodeLockViewController::observeApplication()
{
    auto& nc = fnd::NotificationCenter::defaultCenter();
    nc.addObserver(this, ui::kApplicationDidEnterBackgroundNotification, [](const fnd::Notification&) {
        if (PasscodeLock::sharedLock().doesPasscodeExist())
            PasscodeLock::sharedLock().startTimer();
    });
    nc.addObserver(this, ui::kApplicationWillEnterForegroundNotification, [this](const fnd::Notification&) {
        // isLockDue needs both a stored passcode and an ended timer.
        if (PasscodeLock::sharedLock().isLockDue())
            showLockScreenWithAnimation(false);
    });
    // Quitting counts as leaving, so the timer also spans a restart.
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [] {
        if (PasscodeLock::sharedLock().doesPasscodeExist())
            PasscodeLock::sharedLock().startTimer();
    });
}

void PasscodeLockViewController::loadView()
{
    auto* root = new ui::View;
    root->setBackgroundColor(kBackground);
    // Strong focus plus the filter on the root view let eventFilter take digit, Backspace and
    // Escape keys typed on the screen.
    root->setFocusPolicy(Qt::StrongFocus);
    root->installEventFilter(this);
    setView(root);
    // The window may go (and take the view with it) while the lock shows.
    connect(root, &QObject::destroyed, this, [this] { lockShowing_ = false; });

    auto place = [root](QWidget* v, int y, int h) { v->setGeometry(0, y, root->width(), h); };

    titleLabel_ = new ui::Label(root);
    titleLabel_->setTextAlignment(ui::TextAlignment::Center);
    QFont tf = titleLabel_->font();
    tf.setPointSize(17);
    tf.setBold(true);
    titleLabel_->setFont(tf);

    promptLabel_ = new ui::Label(root);
    promptLabel_->setTextAlignment(ui::TextAlignment::Center);
    dots_ = new DotsView(root);
    messageLabel_ = new ui::Label(root);
    messageLabel_->setTextAlignment(ui::TextAlignment::Center);
    messageLabel_->setTextColor(kError);

    // Keypad: 1-9, then an empty place, 0 and delete.
    const QStringList keys = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "", "0", "\u232B"};
    // One slot per key, with null for the empty place, so index i sits at row i/3 and column i%3
    // in the layout.
    QList<ui::Button*> buttons;
    for (int i = 0; i < keys.size(); ++i) {
        if (keys[i].isEmpty()) {
            buttons << nullptr;
            continue;
        }
        auto* b = new ui::Button(ui::ButtonType::System, root);
        // Index 11 is the delete key: it gets no round background, only its symbol.
        if (i != 11) {
            b->setBackgroundImage_forState(keyImage(false), ui::StateNormal);
            b->setBackgroundImage_forState(keyImage(true), ui::StateHighlighted);
        }
        b->setTitle_forState(keys[i], ui::StateNormal);
        b->setTitleColor_forState(kInk, ui::StateNormal);
        QFont f = b->titleFont();
        f.setPointSize(22);
        b->setTitleFont(f);
        b->setObjectName(i == 11 ? "key-delete" : "key-" + keys[i]);
        const QString key = keys[i];
        // Index 11 deletes; any other key types the digit parsed from its own text.
        b->addTarget_action_forControlEvents(this, [this, key, i](ui::Control*) {
            if (i == 11)
                deleteDigit();
            else
                typeDigit(key.toInt());
        }, ui::TouchUpInside);
        buttons << b;
    }

    auto layout = [root, place, buttons, this] {
        const int top = 40;
        place(titleLabel_, top, 28);
        place(promptLabel_, top + 50, 24);
        place(dots_, top + 84, 30);
        place(messageLabel_, top + 120, 22);
        const int bw = kKeySize, bh = kKeySize, gx = 22, gy = 12;
        // Three 64 px columns with 22 px gaps span 236 px, so in a 320 px root x0 is 42. The "0"
        // key (index 10) then sits at row 3, column 1, at x 128 and y 200+3*76 = 428.
        const int x0 = (root->width() - (3 * bw + 2 * gx)) / 2;
        const int y0 = top + 160;
        for (int i = 0; i < buttons.size(); ++i)
            if (buttons[i])
                buttons[i]->setGeometry(x0 + (i % 3) * (bw + gx), y0 + (i / 3) * (bh + gy), bw, bh);
    };
    // Reruns the layout on each resize of the root and returns false, so the resize still reaches
    // the view.
    struct Relayout : QObject {
        std::function<void()> fn;
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::Resize)
                fn();
            return false;
        }
    };
    auto* relayout = new Relayout;
    relayout->fn = layout;
    relayout->setParent(root);
    root->installEventFilter(relayout);
    layout();
    refresh();
}

void PasscodeLockViewController::refresh()
{
    if (!isViewLoaded())
        return;
    // Inside a navigation bar the bar shows the title.
    titleLabel_->setText(navigationController() ? QString() : session_->title());
    promptLabel_->setText(session_->prompt());
    messageLabel_->setText(session_->message());
    // The dots show only how many digits are typed, never which.
    static_cast<DotsView*>(dots_.data())->setFilled(int(typed_.size()));
}

QString PasscodeLockViewController::promptText() const { return session_->prompt(); }
QString PasscodeLockViewController::messageText() const { return session_->message(); }

void PasscodeLockViewController::typeDigit(int digit)
{
    // Digits outside 0-9 and any input after the session has finished are ignored.
    if (digit < 0 || digit > 9 || session_->isFinished())
        return;
    typed_ += QChar('0' + digit);
    refresh();
    // Reaching kCodeLength digits submits at once; there is no confirm key.
    if (typed_.size() == PasscodeLock::kCodeLength)
        submit();
}

void PasscodeLockViewController::deleteDigit()
{
    if (!typed_.isEmpty())
        typed_.chop(1);
    refresh();
}

void PasscodeLockViewController::typeCode(const QString& code)
{
    // Non-digits are skipped and each digit goes through typeDigit. A longer string therefore
    // submits after each kCodeLength digits and goes on typing into the next round.
    for (QChar c : code)
        if (c.isDigit())
            typeDigit(c.digitValue());
}

void PasscodeLockViewController::submit()
{
    const auto outcome = session_->enter(typed_);
    // typed_ is overwritten with zeros and then emptied whatever the outcome, so the next entry
    // starts from no digits.
    typed_.fill(QChar('0'));
    typed_.clear();
    refresh();
    // Only a Done outcome closes the screen; any other leaves it up for another try, showing the
    // session's new prompt and message.
    if (outcome == PasscodeSession::Outcome::Done)
        finish(true);
}

void PasscodeLockViewController::cancel()
{
    if (mode_ == Mode::Unlock)
        return;   // the lock has no way out but the code
    finish(false);
}

void PasscodeLockViewController::finish(bool success)
{
    // closed_ lets finish run once, whether it is reached by a right code, a cancel or the back
    // button.
    if (closed_)
        return;
    closed_ = true;
    // A screen made by show reports to its owner's delegate; the shared lock reports to its own.
    PasscodeLockViewController* reportTo = owner_ ? owner_.data() : this;
    if (auto* d = reportTo->delegate()) {
        if (success)
            d->passcodeWasEnteredSuccessfully();
    }
    // The lock sits in no container: its view is detached from the window by hand, the appearance
    // calls are made directly, and a successful unlock is posted.
    if (mode_ == Mode::Unlock) {
        if (auto* d = reportTo->delegate())
            d->passcodeViewControllerWillClose();
        lockShowing_ = false;
        beginAppearanceTransition(false, false);
        view()->hide();
        view()->setParent(nullptr);
        endAppearanceTransition();
        if (success)
            fnd::NotificationCenter::defaultCenter().post(kPasscodeLockDidUnlockNotification);
        return;
    }
    if (auto* d = reportTo->delegate())
        d->passcodeViewControllerWillClose();
    // A modal screen dismisses itself. A pushed one pops only while still on top, so a screen
    // already left by the back button is not popped again.
    if (modal_) {
        dismissViewControllerAnimated_completion(true);
    } else if (auto* nav = navigationController()) {
        if (nav->topViewController() == this)
            nav->popViewControllerAnimated(true);
    }
}

void PasscodeLockViewController::viewDidDisappear(bool animated)
{
    ui::ViewController::viewDidDisappear(animated);
    // Left with the navigation bar's back button: that is a cancel.
    if (!closed_ && mode_ != Mode::Unlock && !modal_) {
        auto* nav = navigationController();
        if (!nav || !nav->viewControllers().contains(this))
            finish(false);
    }
}

bool PasscodeLockViewController::eventFilter(QObject* o, QEvent* e)
{
    // Only key presses on the root view are taken here; everything else goes on to the base class.
    if (isViewLoaded() && o == view() && e->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(e);
        if (k->key() >= Qt::Key_0 && k->key() <= Qt::Key_9) {
            typeDigit(k->key() - Qt::Key_0);
            return true;
        }
        if (k->key() == Qt::Key_Backspace) {
            deleteDigit();
            return true;
        }
        if (k->key() == Qt::Key_Escape) {
            cancel();
            return true;
        }
    }
    return ui::ViewController::eventFilter(o, e);
}

bool PasscodeLockViewController::isLockScreenShowing() const
{
    return mode_ == Mode::Unlock && lockShowing_;
}

void PasscodeLockViewController::showLockScreenWithAnimation(bool animated)
{
    Q_UNUSED(animated);
    // Only the unlock controller shows the lock, and never a second time while it is up.
    if (mode_ != Mode::Unlock || isLockScreenShowing())
        return;
    ui::Window* w = ui::Window::keyWindow();
    // With no key window there is nowhere to show it, and the lock stays down.
    if (!w)
        return;
    // Each showing starts a fresh session with empty entry and reopens finish, which the last
    // unlock closed.
    session_ = std::make_unique<PasscodeSession>(Mode::Unlock);
    typed_.clear();
    closed_ = false;
    ui::View* v = view();
    v->setParent(w);
    v->setGeometry(w->rect());
    ui::setAutoresizingMask(v, ui::FlexibleWidth | ui::FlexibleHeight);
    ui::Window::registerOverlay(v);
    lockShowing_ = true;
    beginAppearanceTransition(true, false);
    v->show();
    v->raise();
    v->setFocus();
    w->activateWindow();   // the code is typed at once
    endAppearanceTransition();
    refresh();
}

void PasscodeLockViewController::show(Mode mode, ui::ViewController* vc, bool asModal)
{
    if (!vc)
        return;
    // A new controller for each request, reporting through owner_ to this controller's delegate.
    auto* screen = new PasscodeLockViewController(mode);
    screen->owner_ = this;
    screen->modal_ = asModal;
    // Modal screens get a Cancel item and a navigation controller of their own, while pushed ones
    // rely on the back button. With neither a modal request nor a navigation controller, the
    // screen is deleted unshown.
    if (asModal) {
        auto* cancelItem = ui::BarButtonItem::initWithBarButtonSystemItem_target_action(
            ui::BarButtonSystemItem::Cancel, screen, [screen](ui::BarButtonItem*) { screen->cancel(); });
        screen->navigationItem()->setLeftBarButtonItem(cancelItem);
        auto* nav = ui::NavigationController::initWithRootViewController(screen);
        vc->presentViewController_animated_completion(nav, true);
    } else if (auto* nav = vc->navigationController()) {
        nav->pushViewController_animated(screen, true);
    } else {
        delete screen;
        return;
    }
    // Focus goes to the new view so that keyboard digits reach its filter straight away.
    screen->view()->setFocus();
}

void PasscodeLockViewController::showForEnablingPasscodeInViewController_asModal(ui::ViewController* vc,
                                                                                 bool asModal)
{
    show(Mode::Enable, vc, asModal);
}

void PasscodeLockViewController::showForChangingPasscodeInViewController_asModal(ui::ViewController* vc,
                                                                                 bool asModal)
{
    show(Mode::Change, vc, asModal);
}

void PasscodeLockViewController::showForDisablingPasscodeInViewController_asModal(ui::ViewController* vc,
                                                                                  bool asModal)
{
    show(Mode::TurnOff, vc, asModal);
}
