/*
 * Keeps a stack of screens as weak pointers and shows the top one in a container view between a
 * navigation bar and a toolbar. Every push, pop and replacement goes through transition, which
 * adopts newcomers, swaps the stack, places the new top's view and starts a slide. The clean-up
 * (final geometry, hiding the old view, ending appearance calls, releasing removed screens,
 * telling the delegate) is stored in pending_ and run by finishPending, either when the slide ends
 * or when the next transition begins. transitionId_ ties each slide to its own transition, so an
 * older slide stops moving views. layout and refreshBars do nothing until the view is loaded.
 */
#include "platform/ui/NavigationController.h"

#include "platform/ui/Animation.h"
#include "platform/ui/ContainerView.h"

namespace ui {

NavigationController::NavigationController(ViewController* root, QObject* parent) : ViewController(parent)
{
    // The view is not loaded yet, so this takes transition's early branch: no slide and no
    // appearance calls.
    if (root)
        setViewControllers({root});
}

void NavigationController::loadView()
{
    auto* v = new ContainerView;
    v->resize(320, 480);
    // Each relayout of the container re-places the bars and the top screen.
    v->onLayout = [this] { layout(); };
    v->setBackgroundColor(Qt::white);
    setView(v);
    bar_ = new NavigationBar(v);
    toolbar_ = new Toolbar(v);
    toolbar_->hide();
    connect(bar_, &NavigationBar::backTapped, this, [this] { popViewControllerAnimated(true); });
    // A screen set before the view existed has no parent widget yet; it is attached here.
    if (ViewController* top = topViewController()) {
        top->view()->setParent(v);
        top->view()->show();
    }
    refreshBars();
    layout();
}

NavigationBar* NavigationController::navigationBar()
{
    // Called only to load the view, so bar_ exists before it is returned.
    view();
    return bar_;
}

Toolbar* NavigationController::toolbar()
{
    view();
    return toolbar_;
}

QList<ViewController*> NavigationController::viewControllers() const { return liveControllers(stack_); }

bool NavigationController::dismissWithEscape()
{
    ViewController* top = topViewController();
    return top && top->dismissWithEscape();
}

ViewController* NavigationController::topViewController() const
{
    // Scans from the end, so a deleted top screen falls back to the next live one below it.
    for (auto it = stack_.crbegin(); it != stack_.crend(); ++it)
        if (*it)
            return it->data();
    return nullptr;
}

ViewController* NavigationController::visibleViewController() const
{
    if (presentedViewController())
        return presentedViewController()->topPresentedViewController();
    return topViewController();
}

QList<ViewController*> NavigationController::childViewControllersForAppearance() const
{
    if (auto* t = topViewController())
        return {t};
    return {};
}

QRect NavigationController::contentRect()
{
    View* v = view();
    // With the bar shown and the toolbar hidden, the area starts at kHeight and runs to the
    // bottom; std::max keeps the height at 0 when the view is shorter than the bars.
    int top = barHidden_ ? 0 : NavigationBar::kHeight;
    int bottom = toolbarHidden_ ? 0 : Toolbar::kHeight;
    return QRect(0, top, v->width(), std::max(0, v->height() - top - bottom));
}

void NavigationController::layout()
{
    if (!isViewLoaded())
        return;
    View* v = view();
    bar_->setGeometry(0, 0, v->width(), NavigationBar::kHeight);
    bar_->setVisible(!barHidden_);
    toolbar_->setGeometry(0, v->height() - Toolbar::kHeight, v->width(), Toolbar::kHeight);
    toolbar_->setVisible(!toolbarHidden_);
    if (ViewController* t = topViewController()) {
        // While a transition is pending the slide owns the top view's position, and setting it
        // here would snap it into place mid-slide.
        if (!pending_) {
            t->view()->setGeometry(contentRect());
        }
    }
    // Raised last so a sliding screen view never covers the bars.
    bar_->raise();
    toolbar_->raise();
}

void NavigationController::refreshBars()
{
    if (!isViewLoaded())
        return;
    ViewController* top = topViewController();
    QString backTitle;
    const auto vcs = viewControllers();
    // The back title comes from the screen just below the top: its back item's title if it has
    // one, otherwise its own title.
    if (vcs.size() > 1) {
        ViewController* prev = vcs[vcs.size() - 2];
        backTitle = prev->navigationItem()->backBarButtonItem() ? prev->navigationItem()->backBarButtonItem()->title()
                                                                : prev->navigationItem()->title();
    }
    bar_->showItem(top ? top->navigationItem() : nullptr, vcs.size() > 1, backTitle);
    toolbar_->setItems(top ? top->toolbarItems() : QList<BarButtonItem*>{});
}

void NavigationController::setNavigationBarHidden_animated(bool hidden, bool)
{
    barHidden_ = hidden;
    layout();
}

void NavigationController::setToolbarHidden_animated(bool hidden, bool)
{
    toolbarHidden_ = hidden;
    layout();
}

void NavigationController::finishPending()
{
    pushing_ = false;
    if (pending_) {
        // pending_ is moved out and cleared before it runs, so a push or pop made from inside it
        // (by the delegate) finds nothing pending instead of running it twice. The id bump stops
        // the finished slide's frames and completion from acting.
        auto f = std::move(pending_);
        pending_ = nullptr;
        ++transitionId_;
        f();
    }
}

void NavigationController::pushViewController_animated(ViewController* vc, bool animated)
{
    if (!vc || stack_.contains(QPointer<ViewController>(vc)))
        return;
    // pushing_ is set only for an animated push and cleared when its pending step runs.
    if (pushing_) {
        // Nobody else holds a screen made for this push.
        if (!vc->parent())
            vc->deleteLater();
        return;
    }
    QList<ViewController*> s = viewControllers();
    s << vc;
    transition(s, true, animated);
}

ViewController* NavigationController::popViewControllerAnimated(bool animated)
{
    QList<ViewController*> s = viewControllers();
    // The root is never popped.
    if (s.size() <= 1)
        return nullptr;
    ViewController* top = s.takeLast();
    transition(s, false, animated);
    return top;
}

QList<ViewController*> NavigationController::popToRootViewControllerAnimated(bool animated)
{
    QList<ViewController*> s = viewControllers();
    if (s.size() <= 1)
        return {};
    QList<ViewController*> popped = s.mid(1);
    transition({s.first()}, false, animated);
    return popped;
}

QList<ViewController*> NavigationController::popToViewController_animated(ViewController* vc, bool animated)
{
    QList<ViewController*> s = viewControllers();
    int i = int(s.indexOf(vc));
    // Nothing is popped when vc is not on the stack or is already on top.
    if (i < 0 || i == s.size() - 1)
        return {};
    QList<ViewController*> popped = s.mid(i + 1);
    transition(s.mid(0, i + 1), false, animated);
    return popped;
}

void NavigationController::setViewControllers_animated(const QList<ViewController*>& vcs, bool animated)
{
    // Counts as a push when the new top is not already on the stack, or the list is empty.
    const bool push = vcs.isEmpty() || !stack_.contains(QPointer<ViewController>(vcs.last()));
    transition(vcs, push, animated);
}

void NavigationController::transition(const QList<ViewController*>& newStack, bool push, bool animated)
{
    // Settles any earlier transition first, so its removed screens are released and its views
    // placed before this one reads the stack.
    finishPending();
    ViewController* oldTop = topViewController();
    const QList<ViewController*> old = viewControllers();
    ViewController* newTop = newStack.isEmpty() ? nullptr : newStack.last();

    // Adopt the newcomers.
    for (ViewController* c : newStack) {
        if (!old.contains(c)) {
            adopt(c);
            addChildViewController(c);
        }
    }
    stack_.clear();
    for (ViewController* c : newStack)
        stack_ << c;
    QList<ViewController*> gone;
    for (ViewController* c : old)
        if (!newStack.contains(c))
            gone << c;

    // Appearance calls are sent only while this controller is itself appearing or on screen.
    const bool live = appearState() == AppearState::Appeared || appearState() == AppearState::Appearing;
    // With no view, or the same top screen, there is nothing to slide: removed screens are let go
    // at once.
    if (!isViewLoaded() || oldTop == newTop) {
        for (ViewController* c : gone) {
            c->removeFromParentViewController();
            if (c->isViewLoaded())
                c->view()->setParent(nullptr);
            release(c);
        }
        if (isViewLoaded()) {
            if (newTop && newTop->view()->parentWidget() != view()) {
                newTop->view()->setParent(view());
                newTop->view()->show();
            }
            refreshBars();
            layout();
        }
        return;
    }

    View* host = view();
    const QRect area = contentRect();
    // The delegate hears of the new screen before its view is loaded.
    if (auto* d = delegate_.get(); d && newTop)
        d->navigationController_willShowViewController_animated(this, newTop, animated);
    if (newTop)
        newTop->view();   // loads first, as UIKit does
    if (live && oldTop)
        oldTop->beginAppearanceTransition(false, animated);
    if (newTop) {
        View* nv = newTop->view();
        nv->setParent(host);
        // With a width of 320, a push starts the new view at x 320 and a pop starts it at x -106,
        // a third of the width to the left.
        nv->setGeometry(area.translated(animated ? (push ? area.width() : -area.width() / 3) : 0, 0));
        nv->show();
        // On a pop the new view goes under the old one, which slides off over it.
        if (!push && oldTop && oldTop->isViewLoaded())
            nv->stackUnder(oldTop->view());
        else
            nv->raise();
        if (live)
            newTop->beginAppearanceTransition(true, animated);
    }
    refreshBars();
    bar_->raise();
    toolbar_->raise();

    // Everything is captured as a QPointer so the deferred step copes with the controller or any
    // screen being deleted before it runs.
    QPointer<NavigationController> self(this);
    QPointer<ViewController> o(oldTop), n(newTop);
    QList<QPointer<ViewController>> goneP;
    for (ViewController* c : gone)
        goneP << c;
    const int id = ++transitionId_;
    pushing_ = push && animated;
    pending_ = [self, o, n, goneP, live, area, animated] {
        if (!self)
            return;
        if (n)
            n->view()->setGeometry(area);
        if (o && o != n && o->isViewLoaded())
            o->view()->hide();
        if (live) {
            if (o)
                o->endAppearanceTransition();
            if (n)
                n->endAppearanceTransition();
        }
        for (auto& g : goneP) {
            if (!g)
                continue;
            g->removeFromParentViewController();
            if (g->isViewLoaded())
                g->view()->setParent(nullptr);
            self->release(g);
        }
        if (auto* d = self->delegate_.get(); d && n)
            d->navigationController_didShowViewController_animated(self, n, animated);
    };
    QPointer<View> ov(oldTop && oldTop->isViewLoaded() ? oldTop->view() : nullptr);
    QPointer<View> nv(newTop ? newTop->view() : nullptr);
    // t runs from 0 to 1. For a push at width 320 and t 0.5, the new view sits at x 160 and the
    // old at x -53.
    animate(this, animated ? kTransitionSeconds : 0, [self, id, nv, ov, area, push](double t) {
        if (!self || self->transitionId_ != id)
            return;
        const int w = area.width();
        if (push) {
            if (nv)
                nv->move(area.x() + int((1 - t) * w), area.y());
            if (ov)
                ov->move(area.x() - int(t * w / 3), area.y());
        } else {
            if (ov)
                ov->move(area.x() + int(t * w), area.y());
            if (nv)
                nv->move(area.x() - int((1 - t) * w / 3), area.y());
        }
    }, [self, id] {
        // Finishes only if no later transition took over; one that did has already run
        // finishPending.
        if (self && self->transitionId_ == id)
            self->finishPending();
    });
}

} // namespace ui
