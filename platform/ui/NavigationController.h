#pragma once
#include "platform/ui/Bars.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/WeakRef.h"

namespace ui {

class NavigationController;
class NavigationControllerDelegate {
public:
    virtual ~NavigationControllerDelegate() = default;
    virtual void navigationController_willShowViewController_animated(NavigationController*, ViewController*, bool) {}
    virtual void navigationController_didShowViewController_animated(NavigationController*, ViewController*, bool) {}
};

// A stack of screens under a bar. Push and pop slide (when animated); the screens
// hear of their appearance in UIKit's order. A push while an animated push slides in is
// ignored, so a quick second tap on what pushed does not push again. A popped screen is let go (deleted later
// when the stack owned it).
class NavigationController : public ViewController {
    Q_OBJECT
public:
    explicit NavigationController(ViewController* root = nullptr, QObject* parent = nullptr);
    static NavigationController* initWithRootViewController(ViewController* root) { return new NavigationController(root); }

    QList<ViewController*> viewControllers() const;
    void setViewControllers(const QList<ViewController*>& vcs) { setViewControllers_animated(vcs, false); }
    void setViewControllers_animated(const QList<ViewController*>& vcs, bool animated);
    ViewController* topViewController() const;
    // Escape goes to the screen on top of the stack.
    bool dismissWithEscape() override;
    // The top screen, or what it presents.
    ViewController* visibleViewController() const;

    void pushViewController_animated(ViewController* vc, bool animated);
    ViewController* popViewControllerAnimated(bool animated);
    QList<ViewController*> popToRootViewControllerAnimated(bool animated);
    QList<ViewController*> popToViewController_animated(ViewController* vc, bool animated);

    NavigationBar* navigationBar();
    bool isNavigationBarHidden() const { return barHidden_; }
    void setNavigationBarHidden(bool h) { setNavigationBarHidden_animated(h, false); }
    void setNavigationBarHidden_animated(bool hidden, bool animated);
    Toolbar* toolbar();
    bool isToolbarHidden() const { return toolbarHidden_; }
    void setToolbarHidden(bool h) { setToolbarHidden_animated(h, false); }
    void setToolbarHidden_animated(bool hidden, bool animated);
    NavigationControllerDelegate* delegate() const { return delegate_.get(); }
    void setDelegate(NavigationControllerDelegate* d) { delegate_ = d; }

    // The rectangle the top screen's view fills, in the controller's view.
    QRect contentRect();
    QRect childContentRect() override { return contentRect(); }
    void refreshBars();

    void loadView() override;

protected:
    QList<ViewController*> childViewControllersForAppearance() const override;

private:
    void transition(const QList<ViewController*>& newStack, bool push, bool animated);
    void layout();
    void finishPending();
    QList<QPointer<ViewController>> stack_;
    NavigationBar* bar_ = nullptr;
    Toolbar* toolbar_ = nullptr;
    bool barHidden_ = false, toolbarHidden_ = true;
    std::function<void()> pending_;
    int transitionId_ = 0;
    bool pushing_ = false;   // an animated push is sliding in
    WeakRef<NavigationControllerDelegate> delegate_;
};

} // namespace ui
