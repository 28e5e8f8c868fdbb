#pragma once
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>

// Drives the program's real window as a user does: a control is found by its accessible
// name or its text, must be visible, inside the window, clear of the tab bar and not
// covered by anything, and then gets a real click (or key) sent to the top-level window
// at its centre. A control that is hidden, covered, off-screen, under the tab bar or in a
// stray window fails the step.
namespace ui {
class TableViewCell;
}

namespace journey {

// Something a user can click: a widget, or a part of one (a tab bar item).
struct Target {
    QPointer<QWidget> widget;
    QRect rect;   // in the widget's coordinates
    QString what;
    explicit operator bool() const { return !widget.isNull(); }
};

// The window the program shows (the key window).
QWidget* window();
// Shown top-level widgets; the program must have exactly one.
QList<QWidget*> shownTopLevels();
::testing::AssertionResult exactlyOneWindow();

// Finds a control shown in the window by accessible name or text (buttons' titles,
// labels, text fields' placeholders, tab bar items' and segments' titles). Among several, a reachable
// one is preferred.
Target find(const QString& nameOrText);
// A control the test located itself (a picture cell with no text).
Target targetOf(QWidget* w, const QString& what = QString());
// Waits (generously) until such a control is reachable.
Target waitFor(const QString& nameOrText, std::chrono::milliseconds timeout = std::chrono::seconds(20));
// The same for a control the test located itself.
Target waitFor(const Target& t, std::chrono::milliseconds timeout = std::chrono::seconds(20));
// Why a user could not click it (empty when they can).
QString unreachable(const Target& t);
bool reachable(const QString& nameOrText);
// The table row that shows this text (to read its accessory, or click its switch).
ui::TableViewCell* cellOf(const QString& nameOrText);

// A click (or double click) at the control's centre, sent to its top-level window. Fails,
// sending nothing, when the control cannot be reached.
::testing::AssertionResult click(const QString& nameOrText);
::testing::AssertionResult click(const Target& t);
::testing::AssertionResult doubleClick(const Target& t);
// A right click at the control's centre (a row's menu). Fails, sending nothing, when the
// control cannot be reached.
::testing::AssertionResult rightClick(const QString& nameOrText);
::testing::AssertionResult rightClick(const Target& t);
// The entries of the shown pop-up menu (empty when none shows), and a click on one of them.
QStringList menuEntries();
::testing::AssertionResult chooseFromMenu(const QString& entry);
// A turn of the mouse wheel over the control's centre (120 a notch; negative turns go
// down the page), sent to its top-level window.
::testing::AssertionResult turnWheel(const Target& t, int angle);
// A press held until release() (a long press).
::testing::AssertionResult press(const Target& t);
void release(const Target& t);
// A finger dragged leftwards across the control (a table row shows its actions).
::testing::AssertionResult swipeLeft(const Target& t);
// A press at the control's centre dragged by `by` in ten steps, then released there.
::testing::AssertionResult drag(const Target& t, const QPoint& by);
// What the shown windows offer to read (for failure messages).
QStringList shownTexts();
// A click at a point of the window (window coordinates), wherever it lands.
void clickAt(const QPoint& windowPos);
// The shown labels and button titles under `top` that do not fit where they are drawn
// (cut off or shortened with an ellipsis), each as "text (width of room)".
QStringList clippedTexts(QWidget* top);
// Keys and typed text go to the top-level window, which hands them to its focus.
void key(Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier);
void type(const QString& text);

} // namespace journey
