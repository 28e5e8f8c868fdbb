#pragma once
#include "platform/ui/Bars.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/WeakRef.h"

namespace ui {

class TabBarController;
class TabBarControllerDelegate {
public:
    virtual ~TabBarControllerDelegate() = default;
    virtual bool tabBarController_shouldSelectViewController(TabBarController*, ViewController*) { return true; }
    virtual void tabBarController_didSelectViewController(TabBarController*, ViewController*) {}
};

// Screens above a tab bar, one shown at a time. The shown screen's view ends at the bar's
// top edge whether the bar is translucent or not (no screen of ours insets its content
// for a bar), and takes the whole height while the bar is hidden.
class TabBarController : public ViewController {
    Q_OBJECT
public:
    explicit TabBarController(QObject* parent = nullptr);

    QList<ViewController*> viewControllers() const;
    void setViewControllers(const QList<ViewController*>& vcs) { setViewControllers_animated(vcs, false); }
    void setViewControllers_animated(const QList<ViewController*>& vcs, bool animated);
    int selectedIndex() const { return selected_; }
    void setSelectedIndex(int i);
    ViewController* selectedViewController() const;
    void setSelectedViewController(ViewController* vc);
    TabBar* tabBar();
    TabBarControllerDelegate* delegate() const { return delegate_.get(); }
    void setDelegate(TabBarControllerDelegate* d) { delegate_ = d; }
    void refreshTabBar();

    void loadView() override;
    QRect childContentRect() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    QList<ViewController*> childViewControllersForAppearance() const override;

private:
    void layout();
    void onTap(int i);
    QList<QPointer<ViewController>> vcs_;
    int selected_ = -1;
    TabBar* bar_ = nullptr;
    WeakRef<TabBarControllerDelegate> delegate_;
};

} // namespace ui
