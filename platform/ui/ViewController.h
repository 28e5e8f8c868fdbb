#pragma once
#include "platform/ui/BarItems.h"
#include "platform/ui/View.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>

namespace ui {

class NavigationController;
class TabBarController;
class Window;

enum class ModalPresentationStyle { FullScreen, FormSheet, OverFullScreen };
enum class AppearState { Disappeared, Appearing, Appeared, Disappearing };

// A screen: it owns a root view made on first use (loadView, then viewDidLoad) and hears
// of its appearance through the four view{Will,Did}{Appear,Disappear} calls, in UIKit's
// order, from the window, its container or a presentation.
//
// Ownership: a container (navigation or tab controller, window, presentation, popover)
// takes a controller that has no QObject parent as its child and deletes it (later)
// when it lets it go; a controller with a parent of its own is never deleted by one.
class ViewController : public QObject {
    Q_OBJECT
public:
    explicit ViewController(QObject* parent = nullptr);
    ~ViewController() override;

    View* view();
    bool isViewLoaded() const { return view_ != nullptr; }
    void setView(View* v);

    virtual void loadView();
    // The size a root view made in loadView starts with.
    QSize initialViewSize() const;
    virtual void viewDidLoad() {}
    virtual void viewWillAppear(bool animated) { Q_UNUSED(animated); }
    virtual void viewDidAppear(bool animated) { Q_UNUSED(animated); }
    virtual void viewWillDisappear(bool animated) { Q_UNUSED(animated); }
    virtual void viewDidDisappear(bool animated) { Q_UNUSED(animated); }

    QString title() const { return title_; }
    virtual void setTitle(const QString& t);
    NavigationItem* navigationItem();
    TabBarItem* tabBarItem();
    void setTabBarItem(TabBarItem* item);
    QList<BarButtonItem*> toolbarItems() const { return toolbarItems_; }
    void setToolbarItems(const QList<BarButtonItem*>& items);

    ViewController* parentViewController() const { return parent_; }
    QList<ViewController*> childViewControllers() const;
    void addChildViewController(ViewController* child);
    void removeFromParentViewController();
    NavigationController* navigationController() const;
    TabBarController* tabBarController() const;
    // The window the controller's view is in, or null.
    Window* window() const;

    // Presentation. Presenting while this controller's chain already presents
    // something is refused (logged, completion not called). Completions run on the
    // main thread after the transition.
    void presentViewController_animated_completion(ViewController* vc, bool animated,
                                                   std::function<void()> completion = {});
    void dismissViewControllerAnimated_completion(bool animated, std::function<void()> completion = {});
    ViewController* presentedViewController() const { return presented_; }
    ViewController* presentingViewController() const;
    ModalPresentationStyle modalPresentationStyle() const { return modalStyle_; }
    void setModalPresentationStyle(ModalPresentationStyle s) { modalStyle_ = s; }
    QSize preferredContentSize() const { return preferred_; }
    void setPreferredContentSize(const QSize& s) { preferred_ = s; }

    bool isEditing() const { return editing_; }
    virtual void setEditing_animated(bool editing, bool animated);
    BarButtonItem* editButtonItem();

    AppearState appearState() const { return appear_; }
    bool isVisible() const { return appear_ == AppearState::Appeared; }
    // Appearance forwarding, for containers: begin...(true) calls viewWillAppear, end...
    // calls viewDidAppear (and the same for disappearing); both reach the controllers
    // childViewControllersForAppearance() names.
    void beginAppearanceTransition(bool appearing, bool animated);
    void endAppearanceTransition();

    // Escape while this screen is presented on top and no alert or sheet is over it: closes
    // it as its own Cancel, Done or close control would. False when it has none.
    virtual bool dismissWithEscape() { return false; }

    // The controller of a chain of presentations that sits on top (this one when it
    // presents nothing).
    ViewController* topPresentedViewController();
    // The outermost container of this controller (itself when it has no parent).
    ViewController* rootAncestor();
    // For containers: the rectangle a child's view fills in this controller's view.
    virtual QRect childContentRect() { return QRect(); }

protected:
    virtual QList<ViewController*> childViewControllersForAppearance() const { return {}; }
    // Takes a child into this container (ownership as described above).
    void adopt(ViewController* child);
    // Lets a child go: deletes it later when this container owns it.
    void release(ViewController* child);
    // The controllers of a list that still exist, in order.
    static QList<ViewController*> liveControllers(const QList<QPointer<ViewController>>& list);

private:
    friend class Window;
    void dismissPresented(bool animated, std::function<void()> completion);
    void hostPresented(ViewController* vc, bool animated, std::function<void()> completion);
    void runAfterTransition();
    QPointer<View> view_;
    QString title_;
    NavigationItem* navItem_ = nullptr;
    QPointer<TabBarItem> tabItem_;
    QList<BarButtonItem*> toolbarItems_;
    QPointer<ViewController> parent_;
    QPointer<ViewController> adoptedBy_;   // the container that made itself this one's owner
    QList<QPointer<ViewController>> children_;
    QPointer<ViewController> presented_, presenting_;
    ModalPresentationStyle modalStyle_ = ModalPresentationStyle::FullScreen;
    QSize preferred_;
    bool editing_ = false;
    BarButtonItem* editItem_ = nullptr;
    AppearState appear_ = AppearState::Disappeared;
    bool lastAnimated_ = false;
    bool transitioning_ = false;
    bool coveredByPresented_ = false;
    // A dismissal asked for while a presentation or dismissal still moves: run when it ends.
    std::function<void()> afterTransition_;
};

} // namespace ui
