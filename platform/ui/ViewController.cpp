/*
 * Drives screen controllers. Each controller creates its root view lazily and keeps its own tree
 * of child controllers, through `parent_` and QPointer lists; this tree is separate from QObject
 * ownership, which `adopt` and `release` manage. Appearance callbacks follow a will/did state
 * machine that each begin and end passes down to the appearance children. A modal presentation is
 * hosted by the root ancestor, one at a time: `hostPresented` slides the new view up over the
 * window, and `transitioning_` blocks a second presentation. `dismissPresented` waits for a
 * running slide through `afterTransition_`, then slides the view down and lets the covered
 * presenter appear again.
 */
#include "platform/ui/ViewController.h"

#include "platform/ui/Animation.h"
#include "platform/foundation/Log.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TabBarController.h"
#include "platform/ui/Window.h"

#include "platform/foundation/Device.h"

#include <utility>

namespace ui {

ViewController::ViewController(QObject* parent) : QObject(parent) {}

ViewController::~ViewController()
{
    // A presented controller is deleted here only if this controller owns it as a QObject, and
    // before the view goes.
    if (presented_ && presented_->parent() == this)
        delete presented_.data();
    if (view_) {
        // `view_` is cleared before the delete, so code reached while the view is being destroyed
        // finds no view.
        View* v = view_;
        view_ = nullptr;
        delete v;
    }
}

View* ViewController::view()
{
    if (!view_) {
        // `loadView` may set a view. If an override sets none, an empty View stands in, and
        // `viewDidLoad` runs once, after either.
        loadView();
        if (!view_)
            setView(new View);
        viewDidLoad();
    }
    return view_;
}

// The previous view is neither reparented nor deleted here.
void ViewController::setView(View* v) { view_ = v; }

void ViewController::loadView()
{
    auto* v = new View;
    v->resize(initialViewSize());
    setView(v);
}

QSize ViewController::initialViewSize() const
{
    // A screen is built at the size its container will give it (inside a navigation and
    // tab controller: between the bars), so what it places against its bottom edge stays
    // in sight; otherwise at the window's size.
    if (parent_ && parent_->isViewLoaded()) {
        // The parent reports the area it gives a child; an invalid rect falls back to the screen
        // size.
        const QRect r = parent_->childContentRect();
        if (r.isValid())
            return r.size();
    }
    return fnd::Device::screenSize().toSize();
}

void ViewController::setTitle(const QString& t)
{
    title_ = t;
    // `navigationItem()` creates the item on demand, so the title always reaches it.
    navigationItem()->setTitle(t);
}

NavigationItem* ViewController::navigationItem()
{
    if (!navItem_) {
        navItem_ = new NavigationItem(this);
        navItem_->setTitle(title_);
    }
    return navItem_;
}

TabBarItem* ViewController::tabBarItem()
{
    if (!tabItem_) {
        tabItem_ = new TabBarItem(this);
        tabItem_->setTitle(title_);
    }
    return tabItem_;
}

void ViewController::setTabBarItem(TabBarItem* item)
{
    // An item with no QObject owner is taken into ownership; one that already has an owner keeps
    // it.
    if (item && !item->parent())
        item->setParent(this);
    tabItem_ = item;
    if (auto* tab = tabBarController())
        tab->refreshTabBar();
}

void ViewController::setToolbarItems(const QList<BarButtonItem*>& items)
{
    for (BarButtonItem* i : items)
        if (i && !i->parent())
            i->setParent(this);
    toolbarItems_ = items;
    if (auto* nav = navigationController())
        nav->refreshBars();
}

QList<ViewController*> ViewController::liveControllers(const QList<QPointer<ViewController>>& list)
{
    QList<ViewController*> out;
    // An entry whose controller was deleted reads null through its QPointer and is dropped.
    for (auto& c : list)
        if (c)
            out << c.data();
    return out;
}

QList<ViewController*> ViewController::childViewControllers() const { return liveControllers(children_); }

void ViewController::adopt(ViewController* child)
{
    // Only a parentless controller is taken. `adoptedBy_` records it, so `release` deletes only
    // what was taken here.
    if (!child->parent()) {
        child->setParent(this);
        child->adoptedBy_ = this;
    }
}

void ViewController::release(ViewController* child)
{
    // Only what this container took in goes: a controller whose owner made it this
    // container's child (a screen presenting a member of its own) stays with its owner.
    if (child && child->parent() == this && child->adoptedBy_ == this) {
        child->adoptedBy_ = nullptr;
        // Deleted on a later event-loop pass, so the caller's remaining steps still run first.
        child->deleteLater();
    }
}

void ViewController::addChildViewController(ViewController* child)
{
    // Adding an existing child is ignored; a child of another controller is detached from it
    // first.
    if (!child || child->parent_ == this)
        return;
    if (child->parent_)
        child->removeFromParentViewController();
    child->parent_ = this;
    children_ << child;
}

void ViewController::removeFromParentViewController()
{
    if (!parent_)
        return;
    parent_->children_.removeAll(QPointer<ViewController>(this));
    parent_ = nullptr;
}

NavigationController* ViewController::navigationController() const
{
    // The nearest navigation controller up the parent chain wins.
    for (ViewController* p = parent_; p; p = p->parent_)
        if (auto* n = qobject_cast<NavigationController*>(p))
            return n;
    return nullptr;
}

TabBarController* ViewController::tabBarController() const
{
    for (ViewController* p = parent_; p; p = p->parent_)
        if (auto* t = qobject_cast<TabBarController*>(p))
            return t;
    return nullptr;
}

Window* ViewController::window() const { return view_ ? Window::windowFor(view_) : nullptr; }

ViewController* ViewController::rootAncestor()
{
    ViewController* r = this;
    // Follows `parent_`, not QObject parents, to the top of the controller tree.
    while (r->parent_)
        r = r->parent_;
    return r;
}

ViewController* ViewController::topPresentedViewController()
{
    ViewController* t = rootAncestor();
    // From the root, follows the chain of presented controllers to the one in front.
    while (t->presented_)
        t = t->presented_;
    return t;
}

ViewController* ViewController::presentingViewController() const
{
    const ViewController* r = this;
    while (r->parent_)
        r = r->parent_;
    // `presenting_` is set only on the presented controller itself, so any of its descendants asks
    // their root ancestor.
    return r->presenting_;
}

void ViewController::setEditing_animated(bool editing, bool)
{
    editing_ = editing;
    if (editItem_) {
        // The edit button, if it was created, mirrors the state: "Done" in Done style while
        // editing, "Edit" in Plain style otherwise.
        editItem_->setTitle(editing ? QStringLiteral("Done") : QStringLiteral("Edit"));
        editItem_->setStyle(editing ? BarButtonItemStyle::Done : BarButtonItemStyle::Plain);
    }
}

BarButtonItem* ViewController::editButtonItem()
{
    if (!editItem_) {
        editItem_ = BarButtonItem::initWithTitle_style_target_action(
            editing_ ? QStringLiteral("Done") : QStringLiteral("Edit"), BarButtonItemStyle::Plain, this,
            [this](BarButtonItem*) { setEditing_animated(!editing_, true); });
        editItem_->setParent(this);
    }
    return editItem_;
}

void ViewController::beginAppearanceTransition(bool appearing, bool animated)
{
    // A begin in the direction already taken is ignored, so nested calls do not send
    // viewWillAppear twice. Example: Appearing with begin(false) still moves on to Disappearing.
    if (appearing && (appear_ == AppearState::Appeared || appear_ == AppearState::Appearing))
        return;
    if (!appearing && (appear_ == AppearState::Disappeared || appear_ == AppearState::Disappearing))
        return;
    lastAnimated_ = animated;
    appear_ = appearing ? AppearState::Appearing : AppearState::Disappearing;
    if (appearing) {
        // The view is loaded before viewWillAppear runs.
        view();
        viewWillAppear(animated);
    } else {
        viewWillDisappear(animated);
    }
    // Children start the same transition after this controller's will-callback.
    for (ViewController* c : childViewControllersForAppearance())
        if (c)
            c->beginAppearanceTransition(appearing, animated);
}

void ViewController::endAppearanceTransition()
{
    // Ends whichever direction is pending, and does nothing when none is. The children end after
    // this controller's did-callback.
    if (appear_ == AppearState::Appearing) {
        appear_ = AppearState::Appeared;
        viewDidAppear(lastAnimated_);
    } else if (appear_ == AppearState::Disappearing) {
        appear_ = AppearState::Disappeared;
        viewDidDisappear(lastAnimated_);
    } else {
        return;
    }
    for (ViewController* c : childViewControllersForAppearance())
        if (c)
            c->endAppearanceTransition();
}

// ---- presentation

void ViewController::presentViewController_animated_completion(ViewController* vc, bool animated,
                                                               std::function<void()> completion)
{
    if (!vc)
        return;
    // Presentations always hang off the root ancestor, so a screen inside a container presents on
    // its container's behalf.
    ViewController* presenter = rootAncestor();
    // Only one presentation at a time, whether shown or still sliding.
    if (presenter->presented_ || presenter->transitioning_) {
        fnd::log(QStringLiteral("Attempt to present %1 while a presentation is in progress or shown")
                     .arg(QString::fromLatin1(vc->metaObject()->className())));
        return;
    }
    // A controller that is already presented, or is a child of a container, is refused.
    if (vc->presenting_ || vc->parent_) {
        fnd::log(QStringLiteral("Attempt to present a controller that is already shown"));
        return;
    }
    presenter->hostPresented(vc, animated, std::move(completion));
}

void ViewController::hostPresented(ViewController* vc, bool animated, std::function<void()> completion)
{
    adopt(vc);
    presented_ = vc;
    vc->presenting_ = this;
    transitioning_ = true;

    Window* win = window();
    View* pv = vc->view();
    // Without a window, the view is placed in a screen-sized area.
    QRect area = win ? win->rect() : QRect(QPoint(0, 0), fnd::Device::screenSize().toSize());
    QRect target = area;
    // A form sheet on a tablet is centred at its preferred size, 540×620 by default, bounded by
    // the area. Example: a 1024×768 area gives x 241, y 73, because QRect::center() rounds down.
    if (vc->modalStyle_ == ModalPresentationStyle::FormSheet && fnd::Device::isTablet()) {
        QSize s = vc->preferred_.isValid() && !vc->preferred_.isEmpty() ? vc->preferred_ : QSize(540, 620);
        s = s.boundedTo(area.size());
        target = QRect(area.center().x() - s.width() / 2, area.center().y() - s.height() / 2, s.width(), s.height());
    }
    pv->setProperty("ui_presented", true);
    pv->setProperty("ui_formsheet", target != area);
    if (win) {
        pv->setParent(win);
    } else {
        pv->setParent(nullptr);
    }
    // When animated, the view starts one area-height below its target, out of sight.
    pv->setGeometry(target.translated(0, animated ? area.height() : 0));
    pv->show();
    pv->raise();
    // The window's overlays stay above the new view.
    if (win)
        win->raiseOverlays();

    // Only a FullScreen presentation covers the presenter, and the presenter disappears only if it
    // had fully appeared. `coveredByPresented_` remembers this for the dismissal.
    const bool covers = vc->modalStyle_ == ModalPresentationStyle::FullScreen;
    const bool presenterVisible = appear_ == AppearState::Appeared;
    if (covers && presenterVisible)
        beginAppearanceTransition(false, animated);
    coveredByPresented_ = covers && presenterVisible;
    vc->beginAppearanceTransition(true, animated);

    QPointer<ViewController> self(this), child(vc);
    QPointer<View> pview(pv);
    // t runs from 0 to 1, raising the view from below to its target. An unanimated presentation
    // has duration 0.
    animate(this, animated ? kTransitionSeconds : 0, [pview, target, area](double t) {
        if (pview)
            pview->move(target.x(), target.y() + int((1 - t) * area.height()));
    }, [self, child, covers, presenterVisible, completion] {
        // The QPointers guard against controllers deleted while the animation ran.
        if (!self)
            return;
        self->transitioning_ = false;
        if (child)
            child->endAppearanceTransition();
        if (covers && presenterVisible) {
            self->endAppearanceTransition();
            // The presenter's view is hidden once it is fully covered.
            if (self->view_)
                self->view_->hide();
        }
        if (completion)
            completion();
        // A dismissal queued while the view was sliding in runs only now.
        if (self)
            self->runAfterTransition();
    });
}

void ViewController::runAfterTransition()
{
    // The queue is emptied before the call, so the callback can queue a new one.
    if (auto next = std::exchange(afterTransition_, {}))
        next();
}

void ViewController::dismissViewControllerAnimated_completion(bool animated, std::function<void()> completion)
{
    // Called on the presenter, this dismisses what it presented; called on the presented
    // controller, it asks its presenter. With nothing presented, the completion runs at once.
    ViewController* r = rootAncestor();
    if (r->presented_)
        r->dismissPresented(animated, std::move(completion));
    else if (r->presenting_)
        r->presenting_->dismissPresented(animated, std::move(completion));
    else if (completion)
        completion();
}

void ViewController::dismissPresented(bool animated, std::function<void()> completion)
{
    // A screen still sliding in (or out) goes once it is in place: taken away mid-way, its
    // end would hide the screen beneath after the dismissal had shown it again.
    for (ViewController* moving = this; moving; moving = moving->presented_) {
        if (!moving->transitioning_)
            continue;
        QPointer<ViewController> self(this);
        moving->afterTransition_ = [self, animated, before = std::move(moving->afterTransition_),
                                    completion = std::move(completion)] {
            if (before)
                before();
            // Once the slide ends, the dismissal happens only if something is still presented.
            if (self && self->presented_)
                self->dismissPresented(animated, completion);
            else if (completion)
                completion();
        };
        return;
    }
    ViewController* vc = presented_;
    if (!vc)
        return;
    // Everything presented above vc goes at once, without animation.
    if (vc->presented_)
        vc->dismissPresented(false, {});
    transitioning_ = true;
    const bool covers = vc->modalStyle_ == ModalPresentationStyle::FullScreen;
    // A presenter hidden under a full-screen view is shown again so it is in place while that view
    // slides away.
    if (covers && view_)
        view_->show();
    vc->beginAppearanceTransition(false, animated);
    // The presenter reappears only if this presentation had covered it.
    const bool reappear = coveredByPresented_;
    coveredByPresented_ = false;
    if (reappear)
        beginAppearanceTransition(true, animated);

    QPointer<ViewController> self(this), child(vc);
    QPointer<View> pv(vc->view_);
    const QPoint start = pv ? pv->pos() : QPoint();
    // The view slides down by its parent's height, or by the screen height when it has no parent.
    const int h = pv && pv->parentWidget() ? pv->parentWidget()->height() : fnd::Device::screenSize().toSize().height();
    animate(this, animated ? kTransitionSeconds : 0, [pv, start, h](double t) {
        if (pv)
            pv->move(start.x(), start.y() + int(t * h));
    }, [self, child, pv, reappear, completion] {
        if (pv) {
            pv->hide();
            // The view is detached but not deleted; deleting the controller in its destructor
            // takes it along.
            pv->setParent(nullptr);
        }
        if (child) {
            child->endAppearanceTransition();
            // Cleared so that vc can be presented again.
            child->presenting_ = nullptr;
        }
        if (self) {
            self->presented_ = nullptr;
            self->transitioning_ = false;
            if (reappear)
                self->endAppearanceTransition();
            if (child)
                self->release(child);
        }
        if (completion)
            completion();
        if (self)
            self->runAfterTransition();
    });
}

} // namespace ui
