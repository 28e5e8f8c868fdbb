/*
 * Drives the shown interface as a user would. It finds controls by the text they show or their
 * accessible name, including tab and segment titles. It checks that a user could reach each
 * control, then sends real mouse, wheel and key input through the window handle. waitFor polls
 * until animations stop and the target is reachable. click, press, drag and the menu helpers
 * return a readable failure instead of sending input that a user could not. clippedTexts measures
 * label and button texts against the room they are painted in.
 */
#include "tests/support/Journey.h"

#include "platform/ui/Animation.h"
#include "platform/ui/Bars.h"
#include "platform/ui/Control.h"
#include "platform/ui/Controls.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"
#include "tests/support/TestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QHash>
#include <QImage>
#include <QMenu>
#include <QTest>
#include <QTextLayout>
#include <QWheelEvent>
#include <QWindow>

namespace journey {

// The key window wins. Otherwise the first shown top-level is used, and nullptr when nothing is
// shown.
QWidget* window()
{
    if (auto* w = ui::Window::keyWindow())
        return w;
    const QList<QWidget*> shown = shownTopLevels();
    return shown.isEmpty() ? nullptr : shown.first();
}

QList<QWidget*> shownTopLevels()
{
    // A widget counts only when it is visible and not explicitly hidden.
    QList<QWidget*> out;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && !w->isHidden())
            out << w;
    return out;
}

::testing::AssertionResult exactlyOneWindow()
{
    // On failure, the message names every shown window's class and size, so a stray dialog or
    // popup is easy to spot.
    const QList<QWidget*> shown = shownTopLevels();
    if (shown.size() == 1)
        return ::testing::AssertionSuccess();
    auto r = ::testing::AssertionFailure() << shown.size() << " top-level windows:";
    for (QWidget* w : shown)
        r << " " << w->metaObject()->className() << "(" << w->width() << "x" << w->height() << ")";
    return r;
}

namespace {

// The texts a user reads on a widget (or that assistive tools announce).
QStringList textsOf(QWidget* w)
{
    QStringList t;
    if (!w->accessibleName().isEmpty())
        t << w->accessibleName();
    // The checks stop at the first matching type. Text fields give both their placeholder and
    // their text.
    if (auto* b = qobject_cast<ui::Button*>(w))
        t << b->currentTitle();
    else if (auto* l = qobject_cast<ui::Label*>(w))
        t << l->text();
    else if (auto* f = qobject_cast<ui::TextField*>(w))
        t << f->placeholder() << f->text();
    else if (auto* e = qobject_cast<QLineEdit*>(w))
        t << e->placeholderText() << e->text();
    else if (auto* a = qobject_cast<QAbstractButton*>(w))
        t << a->text();
    else if (auto* q = qobject_cast<QLabel*>(w))
        t << q->text();
    // Dropping empty strings means a blank placeholder never matches an empty search.
    t.removeAll(QString());
    return t;
}

// Multiplies the alpha of every ui::View from the widget up to its window; plain widgets count as
// 1. A view at 0.5 inside another at 0.5 comes to 0.25.
double effectiveAlpha(QWidget* w)
{
    double a = 1;
    for (QWidget* p = w; p; p = p->parentWidget())
        if (auto* v = qobject_cast<ui::View*>(p))
            a *= v->alpha();
    return a;
}

// Searches every shown top-level window, each one included, plus the key window, which is put
// first when it is not among them. Tab items and segments become targets covering only their own
// rect. Segments are equal slices: width 300 with 3 segments puts index 1 at x 100 with width 100.
QList<Target> candidates(const QString& s)
{
    QList<Target> out;
    QList<QWidget*> tops = shownTopLevels();
    if (QWidget* w = window(); w && !tops.contains(w))
        tops.prepend(w);
    for (QWidget* top : tops) {
        QList<QWidget*> all = top->findChildren<QWidget*>();
        all.prepend(top);
        for (QWidget* w : all) {
            if (auto* bar = qobject_cast<ui::TabBar*>(w)) {
                const auto items = bar->items();
                for (int i = 0; i < items.size(); ++i)
                    if (items[i] && items[i]->title() == s)
                        out << Target{bar, bar->itemRect(i), QStringLiteral("tab ") + s};
                continue;
            }
            if (auto* seg = qobject_cast<ui::SegmentedControl*>(w)) {
                const int n = seg->numberOfSegments();
                for (int i = 0; i < n; ++i)
                    if (seg->titleForSegmentAtIndex(i) == s)
                        out << Target{seg, QRect(seg->width() * i / n, 0, seg->width() / n, seg->height()),
                                      QStringLiteral("segment ") + s};
                continue;
            }
            if (textsOf(w).contains(s))
                out << Target{w, w->rect(), s};
        }
    }
    return out;
}

bool mapsBackTo(QWidget* hit, QWidget* target)
{
    // A missing hit, such as a point over no widget, never counts as the target.
    if (!hit)
        return false;
    if (hit == target || target->isAncestorOf(hit))
        return true;
    // A text drawn on a control that takes the press for it (a label on a row).
    return target->testAttribute(Qt::WA_TransparentForMouseEvents) && hit->isAncestorOf(target);
}

} // namespace

// Runs the checks in order and returns the first reason found; an empty string means a user could
// reach the target.
QString unreachable(const Target& t)
{
    QWidget* w = t.widget;
    if (!w)
        return QStringLiteral("not found");
    if (!w->isVisible())
        return QStringLiteral("'%1' is hidden").arg(t.what);
    if (t.rect.isEmpty())
        return QStringLiteral("'%1' has no size").arg(t.what);
    if (!w->isEnabled())
        return QStringLiteral("'%1' is disabled").arg(t.what);
    if (effectiveAlpha(w) < 0.01)
        return QStringLiteral("'%1' is transparent").arg(t.what);
    QWidget* top = w->window();
    if (top != window())
        return QStringLiteral("'%1' lies in a window of its own (%2)").arg(t.what, top->metaObject()->className());
    // The target's rect in window coordinates. Its centre must lie inside the window as well as
    // overlapping it.
    const QRect inTop(w->mapTo(top, t.rect.topLeft()), t.rect.size());
    if (!top->rect().contains(inTop.center()) || !top->rect().intersects(inTop))
        return QStringLiteral("'%1' lies outside the window at %2,%3").arg(t.what).arg(inTop.x()).arg(inTop.y());
    const QPoint global = w->mapToGlobal(t.rect.center());
    // The hit test uses the rect's centre, the same point the click helpers press.
    QWidget* hit = QApplication::widgetAt(global);
    // A tab bar drawn over the control (one the control covers, as the full-window player
    // covers the tabs, is no obstacle).
    for (QWidget* h = hit; h && !qobject_cast<ui::TabBar*>(w); h = h->parentWidget())
        if (qobject_cast<ui::TabBar*>(h) && !h->isAncestorOf(w))
            return QStringLiteral("'%1' lies under the tab bar").arg(t.what);
    // The reason names the covering widget's class and object name, or "nothing" when no widget
    // lies under the point.
    if (!mapsBackTo(hit, w))
        return QStringLiteral("'%1' is covered by %2").arg(t.what, hit ? QString::fromLatin1(hit->metaObject()->className()) + " '" + hit->objectName() + "'" : QStringLiteral("nothing"));
    return QString();
}

Target targetOf(QWidget* w, const QString& what)
{
    // Covers the whole widget. An empty `what` becomes the widget's class name, for use in
    // messages.
    return Target{w, w ? w->rect() : QRect(), what.isEmpty() && w ? QString::fromLatin1(w->metaObject()->className()) : what};
}

Target find(const QString& nameOrText)
{
    // Prefers the first reachable candidate, then the first visible one, then the first of any
    // kind. With no candidate it gives an empty Target.
    const QList<Target> all = candidates(nameOrText);
    for (const Target& t : all)
        if (unreachable(t).isEmpty())
            return t;
    for (const Target& t : all)
        if (t.widget->isVisible())
            return t;
    return all.isEmpty() ? Target{} : all.first();
}

Target waitFor(const QString& nameOrText, std::chrono::milliseconds timeout)
{
    Target t;
    // Like a user, it waits for the screen to stop moving.
    testsupport::runUntil([&] {
        // Searches again on every poll, so a control that appears or moves later is still picked
        // up.
        t = find(nameOrText);
        return ui::runningAnimations() == 0 && t && unreachable(t).isEmpty();
    }, timeout);
    // On a timeout with nothing found, the searched text is kept, so failure messages still say
    // what was asked for.
    if (!t)
        t.what = nameOrText;
    return t;
}

Target waitFor(const Target& t, std::chrono::milliseconds timeout)
{
    // Waits for this same widget and never searches again.
    testsupport::runUntil([&] { return ui::runningAnimations() == 0 && t && unreachable(t).isEmpty(); }, timeout);
    return t;
}

bool reachable(const QString& nameOrText) { return unreachable(find(nameOrText)).isEmpty(); }

ui::TableViewCell* cellOf(const QString& nameOrText)
{
    // Walks up from the found widget to the nearest table cell, and gives nullptr when there is
    // none.
    for (QWidget* w = find(nameOrText).widget; w; w = w->parentWidget())
        if (auto* cell = qobject_cast<ui::TableViewCell*>(w))
            return cell;
    return nullptr;
}

QStringList shownTexts()
{
    // Duplicates are dropped and first-seen order is kept. send prints this list when a click is
    // refused.
    QStringList out;
    for (QWidget* top : shownTopLevels())
        for (QWidget* w : top->findChildren<QWidget*>())
            if (w->isVisible())
                for (const QString& t : textsOf(w))
                    if (!out.contains(t))
                        out << t;
    return out;
}

// A click on a window that is not active makes it active first, as a window manager does;
// without one (a bare X server) nothing else would, and keys would then reach no control.
static void activate(QWidget* top)
{
    // Waits up to 5 s for the activation to take.
    if (QApplication::activeWindow() == top)
        return;
    top->activateWindow();
    testsupport::runUntil([top] { return QApplication::activeWindow() == top; }, std::chrono::seconds(5));
}

static ::testing::AssertionResult send(const Target& t, bool twice, Qt::MouseButton button = Qt::LeftButton)
{
    // A refused click reports its reason together with every text on screen.
    const QString why = unreachable(t);
    if (!why.isEmpty())
        return ::testing::AssertionFailure() << "cannot click " << t.what.toStdString() << ": " << why.toStdString()
                                             << "\n(shown: " << shownTexts().join(" | ").toStdString() << ")";
    QWidget* top = t.widget->window();
    activate(top);
    // The click goes to the window handle at the rect's centre, so the application's own routing
    // decides which widget receives it.
    const QPoint at = t.widget->mapTo(top, t.rect.center());
    if (twice)
        QTest::mouseDClick(top->windowHandle(), button, Qt::NoModifier, at);
    else
        QTest::mouseClick(top->windowHandle(), button, Qt::NoModifier, at);
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult click(const Target& t) { return send(t, false); }
::testing::AssertionResult doubleClick(const Target& t) { return send(t, true); }

::testing::AssertionResult click(const QString& nameOrText)
{
    // Waits for the target first, up to the header's default timeout, and then clicks.
    Target t = waitFor(nameOrText);
    return click(t);
}

::testing::AssertionResult rightClick(const Target& t) { return send(t, false, Qt::RightButton); }

::testing::AssertionResult rightClick(const QString& nameOrText)
{
    Target t = waitFor(nameOrText);
    return rightClick(t);
}

::testing::AssertionResult turnWheel(const Target& t, int angle)
{
    // Turns the wheel by a vertical angle delta in the same way as a click, after the same
    // reachability check.
    const QString why = unreachable(t);
    if (!why.isEmpty())
        return ::testing::AssertionFailure() << "cannot turn the wheel over " << t.what.toStdString() << ": "
                                             << why.toStdString();
    QWidget* top = t.widget->window();
    activate(top);
    const QPoint at = t.widget->mapTo(top, t.rect.center());
    // The window's own delivery: the widget under the pointer first, then its parents
    // until one takes the turn.
    QWidget* w = top->childAt(at);
    for (w = w ? w : top; w; w = w->parentWidget()) {
        QWheelEvent e(w->mapFrom(top, QPointF(at)), top->mapToGlobal(QPointF(at)), QPoint(), QPoint(0, angle),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        // A new event starts accepted, so it is cleared first. Acceptance after sendEvent then
        // means a widget took the turn.
        e.ignore();
        QCoreApplication::sendEvent(w, &e);
        if (e.isAccepted() || w->isWindow())
            break;
    }
    return ::testing::AssertionSuccess();
}

static QMenu* shownMenu()
{
    // Only a visible QMenu that is the active popup counts.
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    return menu && menu->isVisible() ? menu : nullptr;
}

QStringList menuEntries()
{
    QStringList out;
    if (QMenu* menu = shownMenu())
        for (QAction* a : menu->actions())
            if (a->isVisible() && !a->isSeparator())
                out << a->text();
    return out;
}

::testing::AssertionResult chooseFromMenu(const QString& entry)
{
    // Waits up to 20 s for a menu to show.
    QMenu* menu = nullptr;
    testsupport::runUntil([&] { return (menu = shownMenu()) != nullptr; }, std::chrono::seconds(20));
    if (!menu)
        return ::testing::AssertionFailure() << "no menu shows to choose " << entry.toStdString();
    for (QAction* a : menu->actions()) {
        // The first visible action with exactly this text decides. If it is disabled or lies
        // outside the menu, the call fails instead of trying a later duplicate.
        if (a->text() != entry || !a->isVisible())
            continue;
        const QRect r = menu->actionGeometry(a);
        if (!a->isEnabled() || r.isEmpty() || !menu->rect().contains(r.center()))
            return ::testing::AssertionFailure() << "menu entry " << entry.toStdString() << " cannot be chosen";
        QTest::mouseClick(menu->windowHandle(), Qt::LeftButton, Qt::NoModifier, r.center());
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "the menu has no " << entry.toStdString() << " (it has "
                                         << menuEntries().join(", ").toStdString() << ")";
}

::testing::AssertionResult press(const Target& t)
{
    // Sends only the press, so a test can act while the button is down. release ends it.
    const QString why = unreachable(t);
    if (!why.isEmpty())
        return ::testing::AssertionFailure() << "cannot press " << t.what.toStdString() << ": " << why.toStdString();
    QWidget* top = t.widget->window();
    activate(top);
    QTest::mousePress(top->windowHandle(), Qt::LeftButton, Qt::NoModifier, t.widget->mapTo(top, t.rect.center()));
    return ::testing::AssertionSuccess();
}

void release(const Target& t)
{
    // With no widget, the release goes to the current window at its origin.
    QWidget* top = t.widget ? t.widget->window() : window();
    const QPoint at = t.widget ? t.widget->mapTo(top, t.rect.center()) : QPoint();
    QTest::mouseRelease(top->windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
}

::testing::AssertionResult swipeLeft(const Target& t) { return drag(t, QPoint(-100, 0)); }

::testing::AssertionResult drag(const Target& t, const QPoint& by)
{
    ::testing::AssertionResult pressed = press(t);
    // A failed press is returned unchanged, and no moves follow.
    if (!pressed)
        return pressed;
    QWidget* top = t.widget->window();
    const QPoint from = t.widget->mapTo(top, t.rect.center());
    // Ten moves, each a tenth further. For by (-100,0) these are -10, -20, …, -100, followed by a
    // release at the end point.
    for (int step = 1; step <= 10; ++step)
        QTest::mouseMove(top->windowHandle(), from + by * step / 10);
    QTest::mouseRelease(top->windowHandle(), Qt::LeftButton, Qt::NoModifier, from + by);
    return ::testing::AssertionSuccess();
}

// Whether a painted text reaches past both sides of its room: ink in the outermost column
// at the left and at the right (the background is the colour most of the picture has).
static bool inkAtBothEdges(QWidget* w)
{
    // Renders the widget and its children onto a transparent image. The pixel value seen most
    // often is taken as the background.
    QImage img(w->size(), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    w->render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
    QHash<QRgb, int> count;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            ++count[img.pixel(x, y)];
    QRgb background = 0;
    int most = -1;
    for (auto it = count.cbegin(); it != count.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            background = it.key();
        }
    auto inked = [&](int x) {
        for (int y = 0; y < img.height(); ++y) {
            const QRgb c = img.pixel(x, y);
            // A column counts as inked when any pixel differs from the background by more than 60
            // summed over A, R, G and B. A grey of 230 on opaque white differs by 75 and counts.
            if (std::abs(qAlpha(c) - qAlpha(background)) + std::abs(qRed(c) - qRed(background)) +
                    std::abs(qGreen(c) - qGreen(background)) + std::abs(qBlue(c) - qBlue(background)) > 60)
                return true;
        }
        return false;
    };
    // The width must exceed one column so that the two edges are distinct columns.
    return img.width() > 1 && inked(0) && inked(img.width() - 1);
}

QStringList clippedTexts(QWidget* top)
{
    // Each entry is the text followed by its room as WxH. An empty list means nothing was found
    // cut off.
    QStringList out;
    if (!top)
        return out;
    // The room a text has and how it is laid out there, as the control paints it: on one
    // line, wrapped at words, or (a label of several lines) wrapped at words and inside a
    // word only where the word alone is wider than a line.
    enum class Wrap { None, Words, WordsOrAnywhere };
    auto fitsRoom = [](const QString& text, const QFont& font, const QSize& room, Wrap wrap) {
        const QFontMetrics fm(font);
        switch (wrap) {
        // A newline fails on one line, because a single-line control does not break there.
        case Wrap::None: return fm.horizontalAdvance(text) <= room.width() && !text.contains(QLatin1Char('\n'));
        case Wrap::Words: {
            const QRect laid = fm.boundingRect(QRect(QPoint(0, 0), room), Qt::TextWordWrap, text);
            return laid.height() <= room.height() && laid.width() <= room.width();
        }
        case Wrap::WordsOrAnywhere: {
            // Newlines become line separators so that QTextLayout breaks at them.
            QTextLayout layout(QString(text).replace(QLatin1Char('\n'), QChar::LineSeparator), font);
            QTextOption o;
            o.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
            layout.setTextOption(o);
            layout.beginLayout();
            qreal y = 0, widest = 0;
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
                line.setLineWidth(room.width());
                y += line.height();
                widest = std::max(widest, line.naturalTextWidth());
            }
            layout.endLayout();
            // One pixel of slack in height absorbs rounding in the line heights.
            return y <= room.height() + 1 && widest <= room.width();
        }
        }
        return true;
    };
    auto check = [&](const QString& text, const QFont& font, const QSize& room, Wrap wrap) {
        if (text.isEmpty() || room.isEmpty())
            return;
        if (!fitsRoom(text, font, room, wrap))
            out << QStringLiteral("%1 (%2x%3)").arg(text).arg(room.width()).arg(room.height());
    };
    for (QWidget* w : top->findChildren<QWidget*>()) {
        // Hidden or nearly transparent widgets are skipped, since no one reads them.
        if (!w->isVisible() || effectiveAlpha(w) < 0.01)
            continue;
        if (auto* l = qobject_cast<ui::Label*>(w)) {
            // Any line count other than 1 means the label wraps.
            const bool wraps = l->numberOfLines() != 1;
            const qsizetype before = out.size();
            check(l->text(), l->font(), l->size(), wraps ? Wrap::WordsOrAnywhere : Wrap::None);
            // However it is laid out, a text drawn past both sides is cut at both.
            if (wraps && out.size() == before && !l->text().isEmpty() && inkAtBothEdges(l))
                out << QStringLiteral("%1 (%2x%3, drawn past both sides)").arg(l->text()).arg(l->width()).arg(l->height());
        } else if (auto* b = qobject_cast<ui::Button*>(w)) {
            const ui::EdgeInsets in = b->contentEdgeInsets();
            // The room is the button minus its content insets. A 100x40 button with 10 on every
            // side leaves 80x20.
            QSize room = b->rect().adjusted(in.left, in.top, -in.right, -in.bottom).size();
            if (!b->currentImage().isNull())
                continue;   // a title beside a picture: the picture's size decides
            const QString t = b->currentTitle();
            check(t, b->titleFont(), room, t.contains(QLatin1Char('\n')) ? Wrap::Words : Wrap::None);
        }
    }
    return out;
}

void clickAt(const QPoint& windowPos)
{
    // Window coordinates in the current window, with no reachability check.
    QTest::mouseClick(window()->windowHandle(), Qt::LeftButton, Qt::NoModifier, windowPos);
}

void key(Qt::Key k, Qt::KeyboardModifiers mods)
{
    // Keys go to the active window when there is one, otherwise to window().
    QWidget* top = QApplication::activeWindow() ? QApplication::activeWindow() : window();
    QTest::keyClick(top->windowHandle(), k, mods);
}

void type(const QString& text)
{
    QWidget* top = QApplication::activeWindow() ? QApplication::activeWindow() : window();
    // Each character is sent as its own key click, in order.
    for (QChar c : text)
        QTest::keyClick(top->windowHandle(), c.toLatin1());
}

} // namespace journey
