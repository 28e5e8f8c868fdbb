/*
 * Implements alerts and action sheets as full-window overlay views that build their box of labels,
 * fields and buttons when shown and delete themselves after dismissal. Both share helpers:
 * addChoiceButton routes each button to tapButtonAtIndex, and clickThenDismiss reports the click.
 * dismissInOrder runs will-dismiss, hide, did-dismiss and then the handler, stopping if any step
 * deleted the modal. Alerts keep two static lists, those on screen and those waiting, so an alert
 * shown while another is up queues and appears once the screen is free. Sheets keep their own
 * on-screen list and hand keyboard focus back when they close.
 */
#include "platform/ui/AlertView.h"

#include "platform/ui/Application.h"
#include "platform/ui/BarItems.h"
#include "platform/ui/Bars.h"
#include "platform/foundation/Device.h"
#include "platform/ui/Window.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>
#include <QTimer>

namespace ui {

// Alerts currently on screen, oldest first; present() appends, and dismissal or destruction
// removes.
static QList<AlertView*>& alerts()
{
    static QList<AlertView*> list;
    return list;
}

// Alerts shown while another is on screen, oldest first: each waits for the one before it
// to be dismissed, so that every message is read in turn.
static QList<AlertView*>& waiting()
{
    static QList<AlertView*> list;
    return list;
}

// Sheets on screen; showInView appends, and both dismissal and the destructor remove.
static QList<ActionSheet*>& sheets()
{
    static QList<ActionSheet*> list;
    return list;
}

// The text as it wraps at `width`, with the lines beyond `maxLines` taken from its middle
// and an ellipsis line in their place.
static QString withoutMiddleLines(const QString& text, const QFont& font, int width, int maxLines)
{
    // Hard newlines become line separators so that the layout breaks there inside its single
    // paragraph and the line count includes them.
    QString laid = text;
    laid.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(laid, font);
    QTextOption o;
    o.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(o);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine())
        line.setLineWidth(width);
    layout.endLayout();
    const int lines = layout.lineCount();
    if (lines <= maxLines)
        return text;
    const int tail = (maxLines - 1) / 2;
    const int head = maxLines - 1 - tail;
    const QTextLine lastHead = layout.lineAt(head - 1);
    const int tailStart = layout.lineAt(lines - tail).textStart();
    // The cut uses character offsets from the layout, which match the original text because each
    // newline was swapped one for one.
    return text.left(lastHead.textStart() + lastHead.textLength()).trimmed() + QStringLiteral("\n\u2026\n")
           + text.mid(tailStart).trimmed();
}

// Puts an overlay over the key window (or, with no window, shows it on its own).
static void showOverlay(QWidget* overlay, QWidget* host)
{
    if (!host)
        host = Window::keyWindow();
    if (host) {
        overlay->setParent(host);
        overlay->setGeometry(host->rect());
        Window::registerOverlay(overlay);
        overlay->setProperty("ui_overlay_fill", true);
    } else {
        overlay->setParent(nullptr);
        overlay->resize(fnd::Device::screenSize().toSize());
    }
    overlay->show();
    // Raising matters only inside a host, where the overlay must sit above its sibling widgets.
    if (host)
        overlay->raise();
}

// One button of an alert or a sheet: the cancel button is bold, a tap goes to the
// modal's own tap entry point.
template <class V>
static Button* addChoiceButton(V* modal, QWidget* box, QList<Button*>& buttons, const QString& title, int i,
                               bool isCancel)
{
    auto* b = new Button(ButtonType::System, box);
    b->setTitle_forState(title, StateNormal);
    if (isCancel) {
        QFont bf = b->font();
        bf.setBold(true);
        b->setTitleFont(bf);
    }
    // The index is captured, so the modal receives the button's position in titles_.
    b->addAction([modal, i](Control*) { modal->tapButtonAtIndex(i); }, TouchUpInside);
    buttons << b;
    return b;
}

// A tap: the delegate hears the click, then the modal dismisses with that button unless
// the delegate already deleted it.
template <class V, class D>
static void clickThenDismiss(V* modal, int i, const WeakRef<D>& delegate, void (D::*clicked)(V*, int))
{
    // QPointer becomes null if the delegate deletes the modal during the click, and dismissal is
    // then skipped.
    QPointer<V> self(modal);
    if (D* d = delegate.get())
        (d->*clicked)(modal, i);
    if (self)
        modal->dismissWithClickedButtonIndex_animated(i, true);
}

// The dismissal order an alert and a sheet share: the delegate hears "will", the modal
// leaves the screen, the delegate hears "did", then the handler runs. Any of these may
// delete the modal, so each later step runs only while it still exists.
template <class V, class D>
static void dismissInOrder(V* modal, int i, const WeakRef<D>& delegate, void (D::*willDismiss)(V*, int),
                           void (D::*didDismiss)(V*, int), const std::function<void(V*, int)>& handler,
                           QList<V*>& onScreen, bool& shown)
{
    QPointer<V> self(modal);
    if (D* d = delegate.get())
        (d->*willDismiss)(modal, i);
    if (!self)
        return;
    modal->hide();
    shown = false;
    // The modal leaves the screen and the on-screen list before did-dismiss, so the delegate
    // already sees it gone.
    onScreen.removeAll(modal);
    if (D* d = delegate.get())
        (d->*didDismiss)(modal, i);
    if (!self)
        return;
    if (handler)
        handler(modal, i);
    // deleteLater rather than delete, because the caller, such as a button's action, may still be
    // running inside this modal.
    if (self)
        modal->deleteLater();
}

AlertView::AlertView()
{
    // Translucent black dims whatever lies under the overlay.
    setBackgroundColor(QColor(0, 0, 0, 100));
    setFocusPolicy(Qt::StrongFocus);
}

AlertView::~AlertView()
{
    // The destructor keeps the static lists free of this pointer. If the alert was on screen, the
    // next waiting alert appears on a later event-loop turn rather than during destruction.
    waiting().removeAll(this);
    if (alerts().removeAll(this) > 0)
        QTimer::singleShot(0, QCoreApplication::instance(), &AlertView::showNextWaiting);
}

void AlertView::showNextWaiting()
{
    // The loop presents waiting alerts while none are on screen; present() adds to alerts(), so
    // normally just one appears.
    while (alerts().isEmpty() && !waiting().isEmpty())
        waiting().takeFirst()->present();
}

AlertView* AlertView::initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles(
    const QString& title, const QString& message, AlertViewDelegate* delegate, const QString& cancel,
    const QStringList& others)
{
    auto* a = new AlertView;
    a->title_ = title;
    a->message_ = message;
    a->delegate_ = delegate;
    // An empty cancel title means there is no cancel button: the index stays -1 and the other
    // buttons start at 0.
    if (!cancel.isEmpty()) {
        a->titles_ << cancel;
        a->cancelIndex_ = 0;
    }
    // Null strings are skipped, but empty non-null ones still add a button.
    for (const QString& o : others)
        if (!o.isNull())
            a->titles_ << o;
    return a;
}

int AlertView::addButtonWithTitle(const QString& title)
{
    titles_ << title;
    return int(titles_.size()) - 1;
}

int AlertView::firstOtherButtonIndex() const
{
    // With cancel at 0 this gives 1, and with no cancel it gives 0; it gives -1 when the cancel
    // button is the only one.
    for (int i = 0; i < titles_.size(); ++i)
        if (i != cancelIndex_)
            return i;
    return -1;
}

void AlertView::setAlertViewStyle(AlertViewStyle s)
{
    style_ = s;
    // Fields from an earlier style are discarded, so calling this twice does not stack fields.
    for (TextField* f : fields_)
        f->deleteLater();
    fields_.clear();
    auto make = [this](bool secure, const QString& placeholder) {
        auto* f = new TextField(this);
        f->setBorderStyle(TextBorderStyle::Line);
        f->setSecureTextEntry(secure);
        f->setPlaceholder(placeholder);
        QFont font = f->lineEdit()->font();
        font.setPixelSize(13);
        f->setFont(font);
        f->setBackgroundColor(Qt::white);
        fields_ << f;
    };
    switch (s) {
    case AlertViewStyle::Default: break;
    case AlertViewStyle::PlainTextInput: make(false, {}); break;
    case AlertViewStyle::SecureTextInput: make(true, {}); break;
    case AlertViewStyle::LoginAndPasswordInput:
        make(false, QStringLiteral("Login"));
        make(true, QStringLiteral("Password"));
        break;
    }
}

// Called from present(); it builds from the title, message, fields and button titles as they stand
// when the alert appears.
void AlertView::build()
{
    box_ = new View(this);
    box_->setBackgroundColor(QColor(248, 248, 248));
    titleLabel_ = new Label(box_);
    QFont tf = titleLabel_->font();
    tf.setPixelSize(17);
    tf.setBold(true);
    titleLabel_->setFont(tf);
    titleLabel_->setTextAlignment(TextAlignment::Center);
    titleLabel_->setNumberOfLines(0);
    titleLabel_->setText(title_);
    messageLabel_ = new Label(box_);
    QFont mf = messageLabel_->font();
    mf.setPixelSize(13);
    messageLabel_->setFont(mf);
    messageLabel_->setTextAlignment(TextAlignment::Center);
    messageLabel_->setNumberOfLines(0);
    messageLabel_->setText(message_);
    for (TextField* f : fields_)
        f->setParent(box_);
    for (int i = 0; i < titles_.size(); ++i)
        addChoiceButton(this, box_, buttons_, titles_[i], i, i == cancelIndex_);
}

void AlertView::show()
{
    // Repeated show() calls are ignored once the alert is on screen, dismissed or queued.
    if (shown_ || dismissed_ || waiting().contains(this))
        return;
    // The alert queues behind waiting alerts as well as a visible one, so the order of show()
    // calls is kept.
    if (!alerts().isEmpty() || !waiting().isEmpty()) {
        waiting() << this;
        return;
    }
    present();
}

void AlertView::present()
{
    build();
    shown_ = true;
    alerts() << this;
    showOverlay(this, nullptr);
    layoutSubviews();
    // The first text field takes the keyboard so typing starts at once; otherwise the alert takes
    // focus itself so that Escape and Return reach keyPressEvent.
    if (!fields_.isEmpty())
        fields_.first()->becomeFirstResponder();
    else
        setFocus(Qt::OtherFocusReason);
}

void AlertView::tapButtonAtIndex(int i)
{
    // Out-of-range indices and taps after dismissal are ignored.
    if (!shown_ || dismissed_ || i < 0 || i >= titles_.size())
        return;
    clickThenDismiss(this, i, delegate_, &AlertViewDelegate::alertView_clickedButtonAtIndex);
}

void AlertView::dismissWithClickedButtonIndex_animated(int i, bool)
{
    if (dismissed_)
        return;
    // This is set before any callback runs, so a delegate calling dismiss again from its callbacks
    // returns at once.
    dismissed_ = true;
    // A queued alert dismissed before it ever appeared simply leaves the queue.
    waiting().removeAll(this);
    dismissInOrder(this, i, delegate_, &AlertViewDelegate::alertView_willDismissWithButtonIndex,
                   &AlertViewDelegate::alertView_didDismissWithButtonIndex, handler_, alerts(), shown_);
    // This runs after dismissInOrder has removed the alert from alerts(), which lets the next
    // waiting one appear.
    showNextWaiting();
}

void AlertView::keyPressEvent(QKeyEvent* e)
{
    // Escape is the cancel button; Return the first other one. A notice with a single
    // button ("OK", made as either kind) takes both.
    if (e->key() == Qt::Key_Escape && (cancelIndex_ >= 0 || buttons_.size() == 1))
        tapButtonAtIndex(cancelIndex_ >= 0 ? cancelIndex_ : 0);
    else if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && (firstOtherButtonIndex() >= 0 || buttons_.size() == 1))
        tapButtonAtIndex(firstOtherButtonIndex() >= 0 ? firstOtherButtonIndex() : 0);
    else
        View::keyPressEvent(e);
}

QList<AlertView*> AlertView::visibleAlerts() { return alerts(); }
QList<AlertView*> AlertView::waitingAlerts() { return waiting(); }
AlertView* AlertView::topAlert() { return alerts().isEmpty() ? nullptr : alerts().last(); }

void AlertView::layoutSubviews()
{
    if (!box_)
        return;
    // The box is a fixed 270 pixels wide, and content sits 16 pixels in from each side, so text
    // wraps at 238.
    const int w = 270;
    int y = 20;
    titleLabel_->setVisible(!title_.isEmpty());
    if (!title_.isEmpty()) {
        QSize s = titleLabel_->sizeThatFits(QSize(w - 32, 0));
        titleLabel_->setGeometry(16, y, w - 32, s.height());
        y += s.height() + 4;
    }
    messageLabel_->setVisible(!message_.isEmpty());
    if (!message_.isEmpty()) {
        // A long message (a name typed at length) loses lines from its middle so that the
        // buttons stay in the window, clear of its bars, and its end (the reason) is read.
        const int below = 16 + int(fields_.size()) * 30 + (fields_.isEmpty() ? 0 : 8)
                          + (buttons_.size() == 2 ? 44 : int(buttons_.size()) * 44);
        const int lineHeight = QFontMetrics(messageLabel_->font()).lineSpacing();
        // The room leaves 64 pixels above and below for the window's bars and never drops below
        // one line.
        const int room = std::max(lineHeight, height() - 2 * 64 - y - below);
        int h = 0;
        // This starts from as many lines as fit, at least 3, and removes one at a time until the
        // shortened text fits; at 3 lines it stops even if the text still overflows.
        for (int lines = std::max(3, room / lineHeight);; --lines) {
            messageLabel_->setText(withoutMiddleLines(message_, messageLabel_->font(), w - 32, lines));
            h = messageLabel_->sizeThatFits(QSize(w - 32, 0)).height();
            if (h <= room || lines <= 3)
                break;
        }
        messageLabel_->setGeometry(16, y, w - 32, h);
        y += h;
    }
    y += 16;
    for (TextField* f : fields_) {
        f->setGeometry(16, y, w - 32, 26);
        y += 30;
    }
    if (!fields_.isEmpty())
        y += 8;
    const bool sideBySide = buttons_.size() == 2;
    if (sideBySide) {
        // Cancel at the left, the other at the right.
        int left = cancelIndex_ == 1 ? 1 : 0;
        buttons_[left]->setGeometry(0, y, w / 2, 44);
        buttons_[1 - left]->setGeometry(w / 2, y, w - w / 2, 44);
        y += 44;
    } else {
        // Stacked layout: the other buttons in order, then cancel last at the bottom.
        for (int i = 0; i < buttons_.size(); ++i) {
            if (i == cancelIndex_)
                continue;
            buttons_[i]->setGeometry(0, y, w, 44);
            y += 44;
        }
        if (cancelIndex_ >= 0 && cancelIndex_ < buttons_.size()) {
            buttons_[cancelIndex_]->setGeometry(0, y, w, 44);
            y += 44;
        }
    }
    // The box is centred in the overlay, and its top is clamped to 0 when the box is taller than
    // the overlay.
    box_->setGeometry((width() - w) / 2, std::max(0, (height() - y) / 2), w, y);
}

void AlertView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), backgroundColor());
    if (!box_)
        return;
    p.setRenderHint(QPainter::Antialiasing);
    // Separators between buttons.
    p.setPen(QColor(200, 200, 200));
    // Each button gets a line on its top edge, and a button away from the box's left edge also
    // gets one on its left, dividing a side-by-side pair.
    for (Button* b : buttons_) {
        QRect r = b->geometry().translated(box_->pos());
        p.drawLine(r.topLeft(), r.topRight());
        if (r.x() > box_->x())
            p.drawLine(r.topLeft(), r.bottomLeft());
    }
}

// ---- ActionSheet

ActionSheet::~ActionSheet() { sheets().removeAll(this); }

ActionSheet* ActionSheet::initWithTitle_delegate_cancelButtonTitle_destructiveButtonTitle_otherButtonTitles(
    const QString& title, ActionSheetDelegate* delegate, const QString& cancel, const QString& destructive,
    const QStringList& others)
{
    auto* s = new ActionSheet;
    s->setBackgroundColor(QColor(0, 0, 0, 100));
    s->title_ = title;
    s->delegate_ = delegate;
    // Destructive comes first at 0, the others next and cancel last; e.g. destructive, two others
    // and cancel give indices 0, 1 to 2, and 3.
    if (!destructive.isEmpty()) {
        s->destructiveIndex_ = 0;
        s->titles_ << destructive;
    }
    for (const QString& o : others)
        if (!o.isNull())
            s->titles_ << o;
    if (!cancel.isEmpty()) {
        s->cancelIndex_ = int(s->titles_.size());
        s->titles_ << cancel;
    }
    return s;
}

int ActionSheet::addButtonWithTitle(const QString& title)
{
    titles_ << title;
    return int(titles_.size()) - 1;
}

int ActionSheet::firstOtherButtonIndex() const
{
    for (int i = 0; i < titles_.size(); ++i)
        if (i != cancelIndex_ && i != destructiveIndex_)
            return i;
    return -1;
}

void ActionSheet::showInView(QWidget* view)
{
    // Only the first call builds and shows the sheet; later calls, or calls after dismissal, do
    // nothing.
    if (shown_ || dismissed_)
        return;
    box_ = new View(this);
    titleLabel_ = new Label(box_);
    QFont tf = titleLabel_->font();
    tf.setPixelSize(13);
    titleLabel_->setFont(tf);
    titleLabel_->setTextColor(QColor(143, 143, 143));
    titleLabel_->setTextAlignment(TextAlignment::Center);
    titleLabel_->setNumberOfLines(0);
    titleLabel_->setText(title_);
    for (int i = 0; i < titles_.size(); ++i) {
        Button* b = addChoiceButton(this, box_, buttons_, titles_[i], i, i == cancelIndex_);
        b->setBackgroundColor(QColor(250, 250, 250));
        if (i == destructiveIndex_)
            b->setTitleColor_forState(QColor(255, 59, 48), StateNormal);
    }
    shown_ = true;
    sheets() << this;
    // The sheet covers the given view's whole window; with no view, showOverlay falls back to the
    // key window.
    QWidget* host = view ? view->window() : nullptr;
    showOverlay(this, host);
    layoutSubviews();
    // Escape reaches the sheet, not the page or field under it; the keyboard goes back
    // there when the sheet closes.
    focusBefore_ = window()->focusWidget();
    setFocusPolicy(Qt::StrongFocus);
    setFocus(Qt::OtherFocusReason);
}

void ActionSheet::showFromBarButtonItem_animated(BarButtonItem* item, bool)
{
    showInView(item && item->view() ? item->view() : nullptr);
}

void ActionSheet::tapButtonAtIndex(int i)
{
    if (!shown_ || dismissed_ || i < 0 || i >= titles_.size())
        return;
    clickThenDismiss(this, i, delegate_, &ActionSheetDelegate::actionSheet_clickedButtonAtIndex);
}

void ActionSheet::dismissWithClickedButtonIndex_animated(int i, bool)
{
    if (dismissed_)
        return;
    dismissed_ = true;
    // Focus goes back only if the sheet still holds it, so focus already moved elsewhere is left
    // alone.
    if (window()->focusWidget() == this)
        Window::restoreFocus(focusBefore_, this);
    dismissInOrder(this, i, delegate_, &ActionSheetDelegate::actionSheet_willDismissWithButtonIndex,
                   &ActionSheetDelegate::actionSheet_didDismissWithButtonIndex, handler_, sheets(), shown_);
}

QList<ActionSheet*> ActionSheet::visibleSheets() { return sheets(); }

void ActionSheet::cancel()
{
    if (!shown_ || dismissed_)
        return;
    // With no cancel button, the click and dismissal report -1; tapButtonAtIndex would reject -1,
    // so the shared helper is called directly.
    if (cancelIndex_ >= 0 && cancelIndex_ < titles_.size())
        tapButtonAtIndex(cancelIndex_);
    else
        clickThenDismiss(this, -1, delegate_, &ActionSheetDelegate::actionSheet_clickedButtonAtIndex);
}

void ActionSheet::mousePressEvent(QMouseEvent* e)
{
    // Only a press outside the box cancels; a press inside the box that misses every button does
    // nothing.
    if (box_ && !box_->geometry().contains(e->position().toPoint()))
        cancel();
}

void ActionSheet::keyPressEvent(QKeyEvent* e)
{
    if (e->key() == Qt::Key_Escape)
        cancel();
    else
        View::keyPressEvent(e);
}

void ActionSheet::layoutSubviews()
{
    if (!box_)
        return;
    // The width is the overlay's width minus 8 on each side, capped at 400.
    const int w = std::min(width() - 16, 400);
    int y = 0;
    titleLabel_->setVisible(!title_.isEmpty());
    if (!title_.isEmpty()) {
        QSize s = titleLabel_->sizeThatFits(QSize(w - 32, 0));
        titleLabel_->setGeometry(16, 12, w - 32, s.height());
        y = s.height() + 24;
    }
    // Buttons are 57 tall with a 1-pixel gap between them; cancel sits 8 pixels below the others.
    for (int i = 0; i < buttons_.size(); ++i) {
        if (i == cancelIndex_)
            continue;
        buttons_[i]->setGeometry(0, y, w, 57);
        y += 58;
    }
    if (cancelIndex_ >= 0 && cancelIndex_ < buttons_.size()) {
        y += 8;
        buttons_[cancelIndex_]->setGeometry(0, y, w, 57);
        y += 57;
    }
    // Above a tab bar at the window's foot, so that every choice is in sight.
    int bottom = height();
    // Any visible tab bar whose bottom reaches this overlay's bottom edge lifts the sheet so it
    // sits just above the bar.
    if (QWidget* top = window())
        for (TabBar* bar : top->findChildren<TabBar*>())
            if (bar->isVisible()) {
                const QRect r(mapFrom(top, bar->mapTo(top, QPoint(0, 0))), bar->size());
                if (r.bottom() >= height() - 1)
                    bottom = std::min(bottom, r.top());
            }
    // The bottom edge sits 8 pixels above the chosen bottom, and the box is centred horizontally.
    box_->setGeometry((width() - w) / 2, bottom - y - 8, w, y);
}

void ActionSheet::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), backgroundColor());
    // The title area gets its own light fill, extending 12 pixels below the label.
    if (box_ && !title_.isEmpty())
        p.fillRect(QRect(box_->x(), box_->y(), box_->width(), titleLabel_->geometry().bottom() + 12), QColor(250, 250, 250));
}

} // namespace ui
