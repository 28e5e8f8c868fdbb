/*
 * Shows one of several child screens above a TabBar inside a ContainerView built on first load.
 * vcs_ holds guarded pointers to the children and selected_ indexes into it, with -1 for no
 * selection. layout() puts the bar along the bottom and the selected child's view in
 * childContentRect(); it runs when the container lays out, when the bar's translucency changes and
 * when the bar is shown or hidden. Taps on the bar pass the delegate's veto before
 * setSelectedIndex(), which swaps views and, while the controller is on screen, wraps the swap in
 * appearance transitions.
 */
#include "platform/ui/TabBarController.h"
#include "platform/ui/ContainerView.h"

#include <QEvent>

namespace ui {

TabBarController::TabBarController(QObject* parent) : ViewController(parent) {}

void TabBarController::loadView()
{
    auto* v = new ContainerView;
    v->resize(320, 480);
    v->setBackgroundColor(Qt::white);
    v->onLayout = [this] { layout(); };
    setView(v);
    bar_ = new TabBar(v);
    bar_->installEventFilter(this);
    connect(bar_, &TabBar::itemTapped, this, &TabBarController::onTap);
    connect(bar_, &TabBar::translucencyChanged, this, &TabBarController::layout);
    refreshTabBar();
    // setSelectedIndex() reparents the new child's view only once this view is loaded, so a
    // selection made before loading is attached here.
    if (ViewController* s = selectedViewController()) {
        s->view()->setParent(v);
        s->view()->show();
    }
    layout();
}

TabBar* TabBarController::tabBar()
{
    // Called for its side effect before returning bar_, which only loadView() assigns.
    view();
    return bar_;
}

QList<ViewController*> TabBarController::viewControllers() const { return liveControllers(vcs_); }

ViewController* TabBarController::selectedViewController() const
{
    return selected_ >= 0 && selected_ < vcs_.size() ? vcs_[selected_].data() : nullptr;
}

QList<ViewController*> TabBarController::childViewControllersForAppearance() const
{
    if (auto* s = selectedViewController())
        return {s};
    return {};
}

void TabBarController::refreshTabBar()
{
    if (!bar_)
        return;
    QList<TabBarItem*> items;
    for (auto& c : vcs_)
        items << (c ? c->tabBarItem() : nullptr);
    bar_->setItems(items);
    bar_->setSelectedIndex(selected_);
}

QRect TabBarController::childContentRect()
{
    // The screens end at the bar's top edge (translucent or not), so nothing of theirs lies
    // under it; a screen that hides the bar gets the whole height.
    View* v = view();
    const int h = bar_->isHidden() ? v->height() : v->height() - TabBar::kHeight;
    return QRect(0, 0, v->width(), std::max(0, h));
}

void TabBarController::layout()
{
    if (!isViewLoaded())
        return;
    View* v = view();
    bar_->setGeometry(0, v->height() - TabBar::kHeight, v->width(), TabBar::kHeight);
    if (ViewController* s = selectedViewController())
        s->view()->setGeometry(childContentRect());
    // The child's view was reparented after the bar was created, so without this it would stack
    // above the bar.
    bar_->raise();
}

bool TabBarController::eventFilter(QObject* watched, QEvent* event)
{
    // Reacting to the bar's own show and hide lets childContentRect() switch between the full
    // height and the height minus the bar.
    if (watched == bar_ && (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent))
        layout();
    return ViewController::eventFilter(watched, event);
}

void TabBarController::setViewControllers_animated(const QList<ViewController*>& vcs, bool)
{
    ViewController* oldSel = selectedViewController();
    const bool live = appearState() == AppearState::Appeared;
    for (auto& c : vcs_) {
        if (c && !vcs.contains(c.data())) {
            if (live && c == oldSel)
                c->beginAppearanceTransition(false, false);
            if (c->isViewLoaded())
                c->view()->setParent(nullptr);
            if (live && c == oldSel)
                c->endAppearanceTransition();
            c->removeFromParentViewController();
            release(c);
        }
    }
    vcs_.clear();
    for (ViewController* c : vcs) {
        adopt(c);
        addChildViewController(c);
        vcs_ << c;
    }
    // Computed before selected_ is reset: the old index is clamped into the new list, so selected_
    // 3 with two new children gives 1, and no prior selection gives 0.
    int sel = vcs.isEmpty() ? -1 : std::clamp(selected_ < 0 ? 0 : selected_, 0, int(vcs.size()) - 1);
    // Reset so that setSelectedIndex(sel) below is not stopped by its i == selected_ check.
    selected_ = -1;
    // A surviving selection keeps its controller at its new index without any appearance
    // transition.
    if (oldSel && vcs.contains(oldSel))
        selected_ = int(vcs.indexOf(oldSel));
    refreshTabBar();
    if (selected_ < 0 && sel >= 0)
        setSelectedIndex(sel);
    else
        layout();
}

void TabBarController::setSelectedIndex(int i)
{
    if (i < 0 || i >= vcs_.size() || i == selected_)
        return;
    ViewController* old = selectedViewController();
    ViewController* now = vcs_[i];
    // Unlike setViewControllers_animated, transitions also run while the controller is still
    // appearing.
    const bool live = appearState() == AppearState::Appeared || appearState() == AppearState::Appearing;
    if (live && old)
        old->beginAppearanceTransition(false, false);
    selected_ = i;
    if (isViewLoaded() && now) {
        // Reparents only when loaded; otherwise loadView() attaches the selected view.
        now->view()->setParent(view());
        now->view()->show();
    }
    if (live && now)
        now->beginAppearanceTransition(true, false);
    if (old && old->isViewLoaded())
        old->view()->hide();
    layout();
    if (live && old)
        old->endAppearanceTransition();
    if (live && now)
        now->endAppearanceTransition();
    if (bar_)
        bar_->setSelectedIndex(selected_);
}

void TabBarController::setSelectedViewController(ViewController* vc)
{
    for (int i = 0; i < vcs_.size(); ++i)
        if (vcs_[i] == vc)
            setSelectedIndex(i);
}

void TabBarController::onTap(int i)
{
    if (i < 0 || i >= vcs_.size())
        return;
    ViewController* vc = vcs_[i];
    if (auto* d = delegate_.get(); d && !d->tabBarController_shouldSelectViewController(this, vc))
        return;
    setSelectedIndex(i);
    // Sent even when i was already selected and setSelectedIndex() changed nothing.
    if (auto* d = delegate_.get())
        d->tabBarController_didSelectViewController(this, vc);
}

} // namespace ui
