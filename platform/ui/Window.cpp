/*
 * Manages the program's top-level window: it owns or hosts a root controller whose view fills it,
 * and above that the presented screens and overlays. A file-level pointer marks the key window,
 * and only that window turns showing, hiding and minimising into the application entering the
 * foreground or background. Escape closes the top presented controller when no alert or sheet is
 * shown. Layout sizes the root view, presented screens that are not form sheets, and fill overlays
 * to at least the window's minimum size.
 */
#include "platform/ui/Window.h"

#include "platform/ui/AlertView.h"
#include "platform/ui/Application.h"
#include "platform/foundation/Device.h"
#include "platform/ui/ViewController.h"

#include <QEvent>
#include <QKeyEvent>
#include <QTimer>
#include <QWindowStateChangeEvent>

namespace ui {

// The key window, set only by makeKeyAndVisible; as a QPointer it reads null once that window is
// destroyed, which then stops the foreground and background reports.
static QPointer<Window> key;

Window::Window(QWidget* parent) : View(parent)
{
    setBackgroundColor(Qt::white);
    setFixedSize(fnd::Device::screenSize().toSize());
    setWindowTitle(QStringLiteral("Reelbox"));
}

Window::~Window()
{
    // The root is deleted only when this window owns it. root_ is cleared before the delete, so
    // anything reached during the deletion sees no root.
    if (root_ && root_->parent() == this) {
        ViewController* r = root_;
        root_ = nullptr;
        delete r;
    }
}

Window* Window::keyWindow() { return key; }

// An alert or sheet that let Escape through keeps the screen under it.
static bool alertOrSheetShown() { return !AlertView::visibleAlerts().isEmpty() || !ActionSheet::visibleSheets().isEmpty(); }

void Window::keyPressEvent(QKeyEvent* e)
{
    ViewController* top = root_ ? root_->topPresentedViewController() : nullptr;
    // Only a controller presented over the root is closed here; if dismissWithEscape returns
    // false, the key goes on to View.
    if (e->key() == Qt::Key_Escape && top && top != root_ && !alertOrSheetShown() && top->dismissWithEscape()) {
        e->accept();
        return;
    }
    View::keyPressEvent(e);
}

bool Window::escapeIsForRoot() const
{
    return root_ && root_->topPresentedViewController() == root_ && !alertOrSheetShown();
}

Window* Window::windowFor(const QWidget* w)
{
    return w ? qobject_cast<Window*>(w->window()) : nullptr;
}

void Window::setRootViewController(ViewController* vc)
{
    if (root_ == vc)
        return;
    // Appearance transitions run only while the window is visible; a root set while hidden gets
    // its appearance from showEvent.
    const bool live = isVisible();
    ViewController* old = root_;
    if (old) {
        if (live)
            old->beginAppearanceTransition(false, false);
        if (old->isViewLoaded())
            old->view()->setParent(nullptr);
        if (live)
            old->endAppearanceTransition();
        // A controller owned elsewhere is only detached, not deleted.
        if (old->parent() == this)
            old->deleteLater();
    }
    root_ = vc;
    if (!vc)
        return;
    if (!vc->parent())
        vc->setParent(this);
    View* v = vc->view();
    v->setParent(this);
    v->setGeometry(rect());
    v->show();
    // Lowered so that screens already presented and overlays stay above the new root.
    v->lower();
    if (live) {
        vc->beginAppearanceTransition(true, false);
        vc->endAppearanceTransition();
    }
}

void Window::makeKeyAndVisible()
{
    key = this;
    show();
}

void Window::showEvent(QShowEvent* e)
{
    View::showEvent(e);
    // A root set while the window was hidden is still Disappeared, so it receives its appear
    // transition here.
    if (root_ && root_->appearState() == AppearState::Disappeared) {
        root_->beginAppearanceTransition(true, false);
        root_->endAppearanceTransition();
    }
    if (key == this)
        Application::shared().enterForeground();
}

void Window::hideEvent(QHideEvent* e)
{
    View::hideEvent(e);
    // Only a hide the program makes itself sends the application to the background; minimising is
    // handled in changeEvent.
    if (key == this && !e->spontaneous())
        Application::shared().enterBackground();
}

void Window::changeEvent(QEvent* e)
{
    View::changeEvent(e);
    if (e->type() == QEvent::WindowStateChange && key == this) {
        if (windowState() & Qt::WindowMinimized)
            Application::shared().enterBackground();
        else
            Application::shared().enterForeground();
    }
}

void Window::resizeEvent(QResizeEvent* e)
{
    // A window made smaller than its minimum from outside (a window manager that ignores the
    // size hints, a resize request sent to the display server) is given its minimum back.
    if (isWindow() && (width() < minimumWidth() || height() < minimumHeight()))
        QTimer::singleShot(0, this, [this] {
            // Checked again on a later turn, so a size that has already come back is left alone.
            // expandedTo keeps any side already at or above its minimum: 300x900 with a minimum of
            // 390x844 becomes 390x900.
            if (width() < minimumWidth() || height() < minimumHeight())
                resize(size().expandedTo(minimumSize()));
        });
    View::resizeEvent(e);
}

void Window::layoutSubviews()
{
    // Until the minimum is back, screens keep it and the window shows part of them.
    const QRect area(QPoint(0, 0), size().expandedTo(minimumSize()));
    for (QObject* o : children()) {
        auto* w = qobject_cast<QWidget*>(o);
        if (!w)
            continue;
        // The root view, presented screens other than form sheets, and overlays marked to fill
        // take the whole area; other children keep their own geometry.
        if ((root_ && root_->isViewLoaded() && w == root_->view()) ||
            (w->property("ui_presented").toBool() && !w->property("ui_formsheet").toBool()) ||
            w->property("ui_overlay_fill").toBool())
            w->setGeometry(area);
    }
}

void Window::registerOverlay(QWidget* w) { w->setProperty("ui_overlay", true); }

void Window::restoreFocus(QWidget* before, QWidget* overlay)
{
    // Focus goes back only to a widget outside the overlay that can still take it. Otherwise focus
    // is cleared only if it lies inside the overlay, and focus held elsewhere is left as it is.
    if (before && before != overlay && !overlay->isAncestorOf(before) && before->isVisible() && before->isEnabled())
        before->setFocus(Qt::OtherFocusReason);
    else if (QWidget* f = overlay->window()->focusWidget(); f && (f == overlay || overlay->isAncestorOf(f)))
        f->clearFocus();
}

void Window::raiseOverlays()
{
    // Visible registered overlays are raised in child order, so the last child among them ends up
    // on top.
    for (QObject* o : children()) {
        auto* w = qobject_cast<QWidget*>(o);
        if (w && w->property("ui_overlay").toBool() && w->isVisible())
            w->raise();
    }
}

} // namespace ui
