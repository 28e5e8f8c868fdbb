/*
 * Shows a view controller's view in a panel with an arrow, laid over a window-wide overlay, plus a
 * dimmed modal panel with a close button. Popover::present builds the overlay and panel, picks the
 * side of the anchor, sizes and places the panel, and sends the content its appearance calls. A
 * press on the overlay, Escape, or a press on the bar the anchor sits in goes to tapOutside, which
 * asks the delegate and then dismisses. dismissPopoverAnimated undoes present: it removes the
 * event filters, takes back the content's view, restores focus and deletes the overlay later. The
 * popover never animates in or out; ModalPanel only animates its content growing in.
 */
#include "platform/ui/Popover.h"

#include "platform/ui/Animation.h"
#include "platform/ui/Bars.h"
#include "platform/ui/Window.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace ui {

namespace {
class PopoverOverlay : public View {
public:
    std::function<void()> onOutside;
    void mousePressEvent(QMouseEvent* e) override
    {
        // Accepted so the press goes no further up to the window.
        e->accept();
        if (onOutside)
            onOutside();
    }
    // Escape, here or from a field of the content that left it, is a tap outside.
    void keyPressEvent(QKeyEvent* e) override
    {
        if (e->key() != Qt::Key_Escape) {
            View::keyPressEvent(e);
            return;
        }
        e->accept();
        if (onOutside)
            onOutside();
    }
};
// Draws a rounded body joined to a triangle 13 pixels tall, above or below the body.
class PopoverPanel : public View {
public:
    unsigned arrow = ArrowUp;
    int arrowX = 0;
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QColor(0, 0, 0, 40));
        p.setBrush(QColor(248, 248, 248));
        // Half-pixel insets keep the one-pixel outline sharp; 13 pixels are kept free on the
        // arrow's side.
        QRectF body = QRectF(rect()).adjusted(0.5, arrow == ArrowUp ? 13 : 0.5, -0.5, arrow == ArrowDown ? -13 : -0.5);
        QPainterPath path;
        path.addRoundedRect(body, 8, 8);
        QPolygonF tri;
        if (arrow == ArrowUp)
            tri << QPointF(arrowX - 13, 13.5) << QPointF(arrowX, 0.5) << QPointF(arrowX + 13, 13.5);
        else
            tri << QPointF(arrowX - 13, height() - 13.5) << QPointF(arrowX, height() - 0.5) << QPointF(arrowX + 13, height() - 13.5);
        QPainterPath t;
        t.addPolygon(tri);
        // The union is drawn as one path, so no line separates the arrow from the body.
        p.drawPath(path.united(t));
    }
};
} // namespace

Popover::Popover(ViewController* content, QObject* parent) : QObject(parent), content_(content)
{
    // Content with no parent becomes a child of the popover and is deleted with it.
    if (content && !content->parent())
        content->setParent(this);
}

Popover::~Popover()
{
    if (overlay_)
        overlay_->deleteLater();
}

void Popover::setPopoverContentSize_animated(const QSize& s, bool)
{
    // Only stored; it takes effect at the next present.
    size_ = s;
}

QRect Popover::panelFrame() const { return panel_ ? panel_->geometry() : QRect(); }

void Popover::presentPopoverFromBarButtonItem_permittedArrowDirections_animated(BarButtonItem* item, unsigned dirs, bool)
{
    QWidget* anchor = item ? item->view() : nullptr;
    QWidget* win = anchor ? anchor->window() : Window::keyWindow();
    bar_ = nullptr;
    for (QWidget* w = anchor; w && !bar_; w = w->parentWidget())
        if (qobject_cast<NavigationBar*>(w) || qobject_cast<Toolbar*>(w))
            bar_ = w;
    // With no anchor the panel points at a 44-pixel square in the window's top right corner.
    QRect r = anchor ? QRect(anchor->mapTo(win, QPoint(0, 0)), anchor->size()) : QRect(win ? win->width() - 44 : 0, 0, 44, 44);
    // The presenter is the bar when there is one, so the bar being hidden dismisses the popover.
    presenter_ = bar_ ? bar_.data() : anchor;
    present(r, win, dirs);
}

void Popover::presentPopoverFromRect_inView_permittedArrowDirections_animated(const QRect& r, QWidget* view, unsigned dirs,
                                                                              bool)
{
    bar_ = nullptr;
    presenter_ = view;
    QWidget* win = view ? view->window() : Window::keyWindow();
    present(view ? QRect(view->mapTo(win, r.topLeft()), r.size()) : r, win, dirs);
}

void Popover::present(const QRect& anchor, QWidget* win, unsigned dirs)
{
    // Does nothing while shown or without content.
    if (visible_ || !content_)
        return;
    auto* overlay = new PopoverOverlay;
    overlay->onOutside = [this] { tapOutside(); };
    overlay_ = overlay;
    const QSize area = win ? win->size() : QSize(375, 667);
    if (win) {
        overlay->setParent(win);
        Window::registerOverlay(overlay);
        overlay->setProperty("ui_overlay_fill", true);
    }
    overlay->setGeometry(0, 0, area.width(), area.height());
    auto* panel = new PopoverPanel;
    panel->setParent(overlay);
    panel_ = panel;
    // Size comes from an explicit size, else the content's preferred size, else 320 by 480.
    QSize s = size_.isValid() && !size_.isEmpty() ? size_
              : content_->preferredContentSize().isValid() && !content_->preferredContentSize().isEmpty()
                  ? content_->preferredContentSize()
                  : QSize(320, 480);
    // Keeps 10 pixels free at each side and 40 in total vertically.
    s = s.boundedTo(QSize(area.width() - 20, area.height() - 40));
    const int below = area.height() - anchor.bottom() - 10;
    // With a window height of 667 and an anchor bottom of 64, below is 593; a 480-tall panel needs
    // 493, so it opens below with its arrow up.
    const bool down = (dirs & ArrowUp) && (below >= s.height() + 13 || !(dirs & ArrowDown) || below >= anchor.top());
    arrow_ = down ? ArrowUp : ArrowDown;
    // Shrinks the panel to fit the chosen side, less the arrow's 13 pixels.
    s.setHeight(std::min(s.height(), (down ? below : anchor.top() - 10) - 13));
    // Centred on the anchor, at least 10 pixels from each edge. With a window width of 375, a
    // panel width of 320 and an anchor centre of 350, x is clamped from 190 to 45; std::max keeps
    // the upper bound from falling below 10.
    int x = std::clamp(anchor.center().x() - s.width() / 2, 10, std::max(10, area.width() - 10 - s.width()));
    int y = down ? anchor.bottom() + 1 : anchor.top() - s.height() - 13;
    panel->arrow = arrow_;
    // The arrow stays 20 pixels from the panel's corners: continuing the example, 350 - 45 = 305
    // becomes 300.
    panel->arrowX = std::clamp(anchor.center().x() - x, 20, s.width() - 20);
    panel->setGeometry(x, y, s.width(), s.height() + 13);
    View* cv = content_->view();
    cv->setParent(panel);
    // The content is inset one pixel inside the outline and sits below the arrow when the panel
    // opens downward.
    cv->setGeometry(QRect(0, down ? 13 : 0, s.width(), s.height()).adjusted(1, 1, -1, -1));
    cv->show();
    // The bar's part outside the panel is left to the bar.
    if (bar_ && win && bar_->window() == win) {
        const QRect barRect(bar_->mapTo(win, QPoint(0, 0)), bar_->size());
        // The mask cuts the bar out of the overlay so presses reach the bar, but keeps the panel's
        // own area.
        overlay->setMask(QRegion(overlay->rect()) - QRegion(barRect) + QRegion(panel->geometry()));
        // An application-wide filter sees presses on the bar and its children.
        qApp->installEventFilter(this);
    }
    visible_ = true;
    if (presenter_)
        presenter_->installEventFilter(this);
    content_->beginAppearanceTransition(true, false);
    overlay->show();
    overlay->raise();
    overlay->setFocusPolicy(Qt::StrongFocus);
    // Focus is remembered for dismissal. The overlay takes focus unless focus is already inside
    // it, so Escape reaches its keyPressEvent.
    focusBefore_ = overlay->window()->focusWidget();
    if (!overlay->isAncestorOf(focusBefore_))
        overlay->setFocus(Qt::OtherFocusReason);
    content_->endAppearanceTransition();
}

void Popover::tapOutside()
{
    if (!visible_)
        return;
    // The delegate can refuse the dismissal.
    if (auto* d = delegate_.get(); d && !d->popoverControllerShouldDismissPopover(this))
        return;
    // Dismissing could delete the popover, so the delegate hears of it only if the popover is
    // still alive.
    QPointer<Popover> self(this);
    dismissPopoverAnimated(true);
    if (self)
        if (auto* d = delegate_.get())
            d->popoverControllerDidDismissPopover(this);
}

// A press on the bar it leaves usable is also a click outside.
bool Popover::eventFilter(QObject* o, QEvent* e)
{
    // Hidden by its screen's going, not by the window's own minimising.
    if (e->type() == QEvent::Hide && o == presenter_ && !e->spontaneous() && visible_) {
        // The Hide event itself still passes on unchanged.
        dismissPopoverAnimated(false);
        return QObject::eventFilter(o, e);
    }
    // Presses on the bar are watched but never consumed, so the bar still handles them.
    if (e->type() == QEvent::MouseButtonPress && visible_ && bar_ && o->isWidgetType()) {
        auto* w = static_cast<QWidget*>(o);
        if (w == bar_ || bar_->isAncestorOf(w))
            tapOutside();
    }
    return QObject::eventFilter(o, e);
}

void Popover::dismissPopoverAnimated(bool)
{
    if (!visible_)
        return;
    // Cleared first, so a call made during the dismissal returns at once.
    visible_ = false;
    qApp->removeEventFilter(this);
    if (presenter_)
        presenter_->removeEventFilter(this);
    if (content_)
        content_->beginAppearanceTransition(false, false);
    if (content_ && content_->isViewLoaded()) {
        content_->view()->hide();
        // Detached so the content's view is not deleted along with the overlay and panel.
        content_->view()->setParent(nullptr);
    }
    if (overlay_) {
        // Focus is restored only if it is still inside the overlay, so focus the user moved
        // elsewhere is left there.
        if (QWidget* f = overlay_->window()->focusWidget(); f == overlay_ || overlay_->isAncestorOf(f))
            Window::restoreFocus(focusBefore_, overlay_);
        overlay_->hide();
        overlay_->deleteLater();
    }
    if (content_)
        content_->endAppearanceTransition();
}

// ---- ModalPanel

ModalPanel::ModalPanel(QWidget* parent) : View(parent), content_(new View(this)), close_(new Button(ButtonType::Custom, this))
{
    setBackgroundColor(QColor(0, 0, 0, 110));
    content_->setBackgroundColor(Qt::white);
    close_->setTitle_forState(QStringLiteral("✕"), StateNormal);
    close_->setTitleColor_forState(Qt::white, StateNormal);
    close_->resize(30, 30);
    // The close button runs tapClose, which the delegate can refuse.
    close_->addAction([this](Control*) { tapClose(); }, TouchUpInside);
    // Hidden until showInView_animated.
    hide();
}

void ModalPanel::setMargin(const EdgeInsets& m)
{
    margin_ = m;
    layoutSubviews();
}

void ModalPanel::showInView_animated(QWidget* view, bool animated)
{
    // With no view given, the key window hosts the panel.
    if (!view)
        view = Window::keyWindow();
    if (view) {
        setParent(view);
        setGeometry(view->rect());
        Window::registerOverlay(this);
        setProperty("ui_overlay_fill", true);
    }
    showing_ = true;
    show();
    raise();
    layoutSubviews();
    QPointer<View> c(content_);
    // The target is the content's laid-out frame; the content grows from 60% to full size about
    // its centre, so a 300 by 400 target starts at 180 by 240.
    const QRect target = content_->geometry();
    animate(this, animated ? 0.2 : 0, [c, target](double t) {
        if (c) {
            double s = 0.6 + 0.4 * t;
            int w = int(target.width() * s), h = int(target.height() * s);
            c->setGeometry(target.center().x() - w / 2, target.center().y() - h / 2, w, h);
        }
    });
}

void ModalPanel::tapClose()
{
    // Ignored while not showing.
    if (!showing_)
        return;
    if (auto* d = delegate_.get(); d && !d->shouldCloseModalPanel(this))
        return;
    dismissAnimated(true);
}

void ModalPanel::dismissAnimated(bool)
{
    if (!showing_)
        return;
    showing_ = false;
    hide();
    // The delegate may delete the panel, so onClose_ runs only if the panel still exists.
    QPointer<ModalPanel> self(this);
    if (auto* d = delegate_.get())
        d->didCloseModalPanel(this);
    if (self && onClose_)
        onClose_();
}

void ModalPanel::layoutSubviews()
{
    // The content fills the panel less the margins; widths and heights below zero become 0.
    content_->setGeometry(margin_.left, margin_.top, std::max(0, width() - margin_.left - margin_.right),
                          std::max(0, height() - margin_.top - margin_.bottom));
    // The close button sits over the content's top left corner, 12 pixels outside it.
    close_->move(content_->x() - 12, content_->y() - 12);
    close_->raise();
}

void ModalPanel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), backgroundColor());
    // The close button's disc: none where the panel has no close button, or an empty ring
    // would look like a button that does nothing.
    if (close_->isHidden())
        return;
    // The disc is painted on the panel, under the close button's ✕.
    p.setPen(QPen(Qt::white, 2));
    p.setBrush(Qt::black);
    p.drawEllipse(QRectF(close_->geometry()).adjusted(1, 1, -1, -1));
}

} // namespace ui
