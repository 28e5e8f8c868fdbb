// Loaded into the real program (LD_PRELOAD) by the end-to-end tests: it drives the program
// as a user would, with clicks sent to the window where each control is drawn, and tells
// the test on stderr ("drive: <state>") how far it got. It knows the program only by what
// shows: the rows of a list, the buttons of a bar, files appearing in Documents.
//
//   REELBOX_TEST_DRIVE=record    open "Record Web Screen" (the home list's second row),
//                                 press the navigation bar's first right button (record)
//                                 and let the recording's file be written for 2 s
//   REELBOX_TEST_DRIVE=download  open "Record Web Screen", type REELBOX_TEST_URL into the
//                                 address field and press Return, take the first choice
//                                 ("Download") of the sheet the page's media brings up, and
//                                 let the download's data file be written for 1 s
//   REELBOX_TEST_QUIT=close      then close the window (otherwise the test sends a signal)
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMouseEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

void say(const char* what)
{
    std::fprintf(stderr, "drive: %s\n", what);
    std::fflush(stderr);
}

bool shown(QWidget* w) { return w && w->isVisible() && w->window() && w->window()->isVisible(); }

// A press and a release at the widget's centre, sent to its top-level window.
bool click(QWidget* w)
{
    QWidget* top = w->window();
    QWindow* window = top ? top->windowHandle() : nullptr;
    if (!window)
        return false;
    const QPointF at = w->mapTo(top, w->rect().center());
    const QPointF global = top->mapToGlobal(at);
    QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &release);
    return true;
}

// The n-th row (from the top) of the list on screen.
QWidget* listRow(int n)
{
    QList<QWidget*> rows;
    for (QWidget* w : QApplication::allWidgets())
        if (shown(w) && w->inherits("ui::TableViewCell"))
            rows << w;
    std::sort(rows.begin(), rows.end(), [](QWidget* a, QWidget* b) {
        return a->mapToGlobal(QPoint()).y() < b->mapToGlobal(QPoint()).y();
    });
    return rows.value(n);
}

// The rightmost control of the navigation bar at the top: a screen's first right item.
QWidget* firstRightBarButton()
{
    for (QWidget* bar : QApplication::allWidgets()) {
        if (!shown(bar) || !bar->inherits("ui::NavigationBar"))
            continue;
        QWidget* last = nullptr;
        for (QWidget* c : bar->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            if (c->isVisible() && c->inherits("ui::Control") && (!last || c->geometry().right() > last->geometry().right()))
                last = c;
        if (last)
            return last;
    }
    return nullptr;
}

// A file being written in Documents (the hidden scratch name every writer uses).
bool writingScratch(const QString& ext)
{
    const QString docs = qEnvironmentVariable("REELBOX_HOME") + "/Documents";
    QDirIterator it(docs, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo f(it.next());
        if (f.fileName().startsWith(".rbx-") && f.fileName().endsWith(ext))
            return true;
    }
    return false;
}

// Keys typed into the window, as a keyboard sends them to the focused control: what the
// control holds is selected first (Ctrl+A), so the text replaces it.
void type(QWidget* top, const QString& text, int key = 0)
{
    QWindow* window = top ? top->windowHandle() : nullptr;
    if (!window)
        return;
    auto send = [window](int k, const QString& t, Qt::KeyboardModifiers m = Qt::NoModifier) {
        QKeyEvent press(QEvent::KeyPress, k, m, t);
        QCoreApplication::sendEvent(window, &press);
        QKeyEvent release(QEvent::KeyRelease, k, m, t);
        QCoreApplication::sendEvent(window, &release);
    };
    if (!text.isEmpty())
        send(Qt::Key_A, QString(), Qt::ControlModifier);
    for (QChar c : text)
        send(0, QString(c));
    if (key)
        send(key, QString());
}

QWidget* shownOf(const char* className)
{
    for (QWidget* w : QApplication::allWidgets())
        if (shown(w) && w->inherits(className))
            return w;
    return nullptr;
}

// The topmost button of a sheet on screen: its first choice.
QWidget* firstSheetChoice()
{
    QWidget* sheet = shownOf("ui::ActionSheet");
    if (!sheet)
        return nullptr;
    QWidget* best = nullptr;
    for (QWidget* b : sheet->findChildren<QWidget*>())
        if (shown(b) && b->inherits("ui::Button") &&
            (!best || b->mapToGlobal(QPoint()).y() < best->mapToGlobal(QPoint()).y()))
            best = b;
    return best;
}

// A download's data file in its working folder under the caches folder.
bool downloadWriting()
{
    QDirIterator it(qEnvironmentVariable("REELBOX_HOME") + "/Library/Caches/Downloads", {"data.part"}, QDir::Files,
                    QDirIterator::Subdirectories);
    return it.hasNext();
}

void closeIfAsked()
{
    if (qEnvironmentVariable("REELBOX_TEST_QUIT") != "close")
        return;
    say("closing");
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible())
            w->close();
}

void downloadStep(int& step, QElapsedTimer& clock)
{
    switch (step) {
    case 0:
        if (QWidget* row = listRow(1); row && click(row)) {
            say("browser");
            step = 1;
            clock.start();
        }
        break;
    case 1:
        if (clock.elapsed() < 1000)
            break;
        if (auto* field = qobject_cast<QLineEdit*>(shownOf("QLineEdit")); field && click(field)) {
            const QString url = qEnvironmentVariable("REELBOX_TEST_URL");
            type(field->window(), url);
            // Typed before the field took the keys: again at the next turn.
            if (field->text() != url)
                break;
            type(field->window(), QString(), Qt::Key_Return);
            say("address typed");
            step = 2;
            clock.start();
        }
        break;
    case 2:
        if (QWidget* choice = firstSheetChoice(); choice && click(choice)) {
            say("download chosen");
            step = 3;
        } else if (clock.elapsed() > 20000) {
            step = 1;   // the page did not come: the address once more
        }
        break;
    case 3:
        if (downloadWriting()) {
            step = 4;
            clock.start();
        }
        break;
    case 4:
        if (clock.elapsed() < 1000)
            break;
        say("downloading");
        step = 5;
        closeIfAsked();
        break;
    }
}

void drive()
{
    const QString plan = qEnvironmentVariable("REELBOX_TEST_DRIVE");
    // The preload reaches the program's helper processes too: only the program is driven.
    if (plan.isEmpty() || QFileInfo(QCoreApplication::applicationFilePath()).fileName() != "reelbox")
        return;
    auto* timer = new QTimer(qApp);
    auto step = std::make_shared<int>(0);
    auto clock = std::make_shared<QElapsedTimer>();
    QObject::connect(timer, &QTimer::timeout, qApp, [timer, step, clock, plan] {
        if (plan == "download") {
            downloadStep(*step, *clock);
            return;
        }
        if (plan != "record")
            return;
        switch (*step) {
        case 0:
            // The home list's second row, "Record Web Screen".
            if (QWidget* row = listRow(1); row && click(row)) {
                say("browser");
                *step = 1;
                clock->start();
            }
            break;
        case 1:
            // The browser has slid in and laid out its toolbar.
            if (clock->elapsed() < 1000)
                break;
            if (QWidget* record = firstRightBarButton(); record && click(record)) {
                say("record pressed");
                *step = 2;
            }
            break;
        case 2:
            if (writingScratch(QStringLiteral(".mp4"))) {
                *step = 3;
                clock->start();
            }
            break;
        case 3:
            // Two seconds of pictures went to the encoder.
            if (clock->elapsed() < 2000)
                break;
            say("recording");
            *step = 4;
            if (qEnvironmentVariable("REELBOX_TEST_QUIT") == "close") {
                say("closing");
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (w->isVisible())
                        w->close();
            }
            break;
        default:
            timer->stop();
        }
    });
    timer->start(100);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(drive)
