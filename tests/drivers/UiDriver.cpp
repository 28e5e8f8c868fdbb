// Loaded into the real program (LD_PRELOAD) by the end-to-end tests: it drives the program
// as a user would, with clicks sent to the window where each control is drawn, and tells
// the test on stderr ("drive: <state>") how far it got. It knows the program only by what
// shows: the rows of a list, the buttons of a bar, files appearing in Documents.
//
//   REELBOX_TEST_DRIVE=record    open "Record Web Screen" (the home list's second row),
//                                 press the navigation bar's first right button (record)
//                                 and let the recording's file be written for 2 s
//   REELBOX_TEST_DRIVE=make      open "Video Editor" (the home list's fifth row), import the
//                                 Videos folder's clip through the picker (the bar's
//                                 "btnImport", the albums' "Camera Roll" row, the clip's
//                                 cell), then on the "Export Video" tab press "CREATE VIDEO"
//                                 and wait until the movie's scratch file is being written
//   REELBOX_TEST_DRIVE=download  open "Record Web Screen", type REELBOX_TEST_URL into the
//                                 address field and press Return, take the first choice
//                                 ("Download") of the sheet the page's media brings up, and
//                                 let the download's data file be written for 1 s
//   REELBOX_TEST_DRIVE=voice     open "Record Audio" (the home list's sixth row), press its
//                                 "player_record" button and let the take be written for 2 s
//                                 (the microphone is a tone when the settings ask for one)
//   REELBOX_TEST_DRIVE=copyfolder open "File" (the home list's first row), swipe its first row
//                                 (a folder) to the left, press the revealed "Move" (the
//                                 leftmost of the row's buttons), open the chooser's second
//                                 row (a folder), press its "Copy" (the bar's rightmost
//                                 button), and wait until the copy has written a few files
//                                 there
//   REELBOX_TEST_QUIT=close      then close the window (otherwise the test sends a signal)
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

void say(const char* what)
{
    std::fprintf(stderr, "drive: %s\n", what);
    std::fflush(stderr);
}

bool shown(QWidget* w) { return w && w->isVisible() && w->window() && w->window()->isVisible(); }

// Whether a press at `at` (in w) would reach w: nothing covers it there.
bool reachableAt(QWidget* w, const QPoint& at)
{
    QWidget* top = w->window();
    QWidget* hit = top ? top->childAt(w->mapTo(top, at)) : nullptr;
    return hit && (hit == w || w->isAncestorOf(hit));
}

bool reachable(QWidget* w) { return shown(w) && reachableAt(w, w->rect().center()); }

// A press and a release at a point of the widget (its centre by default), sent to its
// top-level window.
bool click(QWidget* w, QPoint point = QPoint(-1, -1))
{
    QWidget* top = w->window();
    QWindow* window = top ? top->windowHandle() : nullptr;
    if (!window)
        return false;
    const QPointF at = w->mapTo(top, point.x() < 0 ? w->rect().center() : point);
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
        if (w->inherits("ui::TableViewCell") && reachable(w))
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

// The first reachable widget of a class (by its class name), or with an accessible name.
QWidget* reachableOf(const char* className, const QString& name = QString())
{
    for (QWidget* w : QApplication::allWidgets())
        if (w->inherits(className) && (name.isEmpty() || w->accessibleName() == name) && reachable(w))
            return w;
    return nullptr;
}

bool indicatorShown()
{
    for (QWidget* w : QApplication::allWidgets())
        if (w->inherits("ui::ProgressHUD") && shown(w))
            return true;
    return false;
}

// A file being written in a folder of the container (the hidden scratch name every writer
// uses).
bool writingScratch(const QString& ext, const QString& folder = QStringLiteral("Documents"))
{
    const QString docs = qEnvironmentVariable("REELBOX_HOME") + "/" + folder;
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

// A file under its own (not a scratch) name in a folder of the container.
bool finishedFile(const QString& ext, const QString& folder)
{
    QDirIterator it(qEnvironmentVariable("REELBOX_HOME") + "/" + folder, QDir::Files);
    while (it.hasNext()) {
        const QFileInfo f(it.next());
        if (!f.fileName().startsWith('.') && f.fileName().endsWith(ext))
            return true;
    }
    return false;
}

void closeWindowsIfAsked()
{
    if (qEnvironmentVariable("REELBOX_TEST_QUIT") != "close")
        return;
    say("closing");
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible())
            w->close();
}

// A drag from the centre of `w` 100 points to the left, sent to its top-level window.
bool swipeLeft(QWidget* w)
{
    QWidget* top = w->window();
    QWindow* window = top ? top->windowHandle() : nullptr;
    if (!window)
        return false;
    const QPointF from = w->mapTo(top, w->rect().center());
    auto send = [&](QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons) {
        QMouseEvent e(type, at, top->mapToGlobal(at), button, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(window, &e);
    };
    send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    for (int dx = 10; dx <= 100; dx += 10)
        send(QEvent::MouseMove, from - QPointF(dx, 0), Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, from - QPointF(100, 0), Qt::LeftButton, Qt::NoButton);
    return true;
}

// The leftmost of the buttons a swipe revealed on a row (as tall as the row).
QWidget* firstRevealedButton(QWidget* row)
{
    QWidget* best = nullptr;
    for (QWidget* b : row ? row->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly) : QList<QWidget*>())
        if (b->inherits("ui::Button") && b->height() == row->height() && reachable(b) && (!best || b->x() < best->x()))
            best = b;
    return best;
}

// The rightmost control that can be reached on a navigation bar: the first right item of
// the screen in front (a presented one covers the bar of the screen below it).
QWidget* frontRightBarButton()
{
    QWidget* best = nullptr;
    for (QWidget* bar : QApplication::allWidgets()) {
        if (!shown(bar) || !bar->inherits("ui::NavigationBar"))
            continue;
        for (QWidget* c : bar->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            if (c->inherits("ui::Control") && reachable(c)
                && (!best || c->mapToGlobal(c->rect().topRight()).x() > best->mapToGlobal(best->rect().topRight()).x()))
                best = c;
    }
    return best;
}

// A folder being copied into a folder of Documents (whatever its name, a hidden one
// included) that holds at least `files` files.
bool folderCopyUnderWay(int files)
{
    const QDir docs(qEnvironmentVariable("REELBOX_HOME") + "/Documents");
    for (const QString& folder : docs.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QDir in(docs.filePath(folder));
        for (const QString& copy : in.entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot))
            if (QDir(in.filePath(copy)).entryList(QDir::Files | QDir::Hidden).size() >= files)
                return true;
    }
    return false;
}

// A step of a plan: once `settleMs` have passed since the step before, `act` is tried
// every 100 ms until it is done; then `said` (if any) goes to the test.
struct Step {
    int settleMs;
    std::function<bool()> act;
    const char* said;
};

// Clicks what `find` gives, once it gives something.
std::function<bool()> clickOn(std::function<QWidget*()> find)
{
    return [find] {
        QWidget* w = find();
        return w && click(w);
    };
}

// The last step: the window is closed when the test asks for that (else it sends a signal).
const Step quit{0, [] {
                    closeWindowsIfAsked();
                    return true;
                }, nullptr};

std::vector<Step> recordPlan()
{
    return {
        // The home list's second row, "Record Web Screen".
        {0, clickOn([] { return listRow(1); }), "browser"},
        // The browser has slid in and laid out its toolbar.
        {1000, clickOn(firstRightBarButton), "record pressed"},
        {0, [] { return writingScratch(QStringLiteral(".mp4")); }, nullptr},
        // Two seconds of pictures went to the encoder.
        {2000, [] { return true; }, "busy: recording"},
        quit,
    };
}

std::vector<Step> voicePlan()
{
    return {
        // The home list's sixth row, "Record Audio".
        {0, clickOn([] { return listRow(5); }), "voice recorder"},
        // The screen has slid in; its record button is drawn.
        {1000, clickOn([] { return reachableOf("ui::Button", QStringLiteral("player_record")); }), nullptr},
        // The take is being written in Documents.
        {0, [] { return writingScratch(QStringLiteral(".m4a")); }, "record pressed"},
        {2000, [] { return true; }, "busy: recording a voice"},
        quit,
    };
}

std::vector<Step> makePlan()
{
    return {
        // The home list's fifth row, "Video Editor".
        {0, clickOn([] { return listRow(4); }), "video editor"},
        // The screen has slid in; its bar offers the import.
        {1000, clickOn([] { return reachableOf("ui::Button", QStringLiteral("btnImport")); }), "import pressed"},
        // The albums: "Local Videos", then "Camera Roll" once the library has been read.
        {1000, clickOn([] { return listRow(1); }), "album"},
        {1000, clickOn([] { return reachableOf("ui::CollectionViewCell"); }), "clip picked"},
        // Once the import has ended (its clip is in the caches and the indicator has gone),
        // the control bar's third segment, "Export Video".
        {1000,
         [] {
             QWidget* bar = reachableOf("ui::SegmentedControl");
             if (!bar || indicatorShown() || !finishedFile(QStringLiteral(".mp4"), QStringLiteral("Library/Caches/Video")))
                 return false;
             const QPoint third(bar->width() * 5 / 6, bar->height() / 2);
             return reachableAt(bar, third) && click(bar, third);
         },
         "make tab"},
        // The make panel's upper button, "CREATE VIDEO".
        {500,
         clickOn([]() -> QWidget* {
             QWidget* panel = reachableOf("MakeView");
             QWidget* create = nullptr;
             for (QWidget* b : panel ? panel->findChildren<QWidget*>() : QList<QWidget*>())
                 if (b->inherits("ui::Button") && reachable(b) && (!create || b->y() < create->y()))
                     create = b;
             return create;
         }),
         "create pressed"},
        // The movie is being written in the caches.
        {0, [] { return writingScratch(QStringLiteral(".mp4"), QStringLiteral("Library/Caches")); }, "busy: exporting"},
        quit,
    };
}

// The address typed and sent; once typed, the page's sheet is awaited, and the address is
// typed once more when the page did not come within 20 s.
bool typeAddress()
{
    auto* field = qobject_cast<QLineEdit*>(shownOf("QLineEdit"));
    if (!field || !click(field))
        return false;
    const QString url = qEnvironmentVariable("REELBOX_TEST_URL");
    type(field->window(), url);
    // Typed before the field took the keys: again at the next turn.
    if (field->text() != url)
        return false;
    type(field->window(), QString(), Qt::Key_Return);
    return true;
}

std::vector<Step> downloadPlan()
{
    auto typed = std::make_shared<QElapsedTimer>();
    return {
        // The home list's second row, "Record Web Screen".
        {0, clickOn([] { return listRow(1); }), "browser"},
        {1000,
         [typed] {
             if (!typeAddress())
                 return false;
             typed->start();
             return true;
         },
         "address typed"},
        {0,
         [typed] {
             if (QWidget* choice = firstSheetChoice(); choice && click(choice))
                 return true;
             if (typed->elapsed() > 20000 && typeAddress())
                 typed->start();   // the page did not come: the address once more
             return false;
         },
         "download chosen"},
        {0, [] { return downloadWriting(); }, nullptr},
        {1000, [] { return true; }, "busy: downloading"},
        quit,
    };
}

std::vector<Step> copyFolderPlan()
{
    return {
        // The home list's first row, "File".
        {0, clickOn([] { return listRow(0); }), "file manager"},
        // The list has been read: its first row is the folder to copy.
        {1000, [] { QWidget* row = listRow(0); return row && swipeLeft(row); }, "swiped"},
        {500, clickOn([] { return firstRevealedButton(listRow(0)); }), "move pressed"},
        // The chooser has slid up and listed the folders; its second row's chooser copies
        // into that folder.
        {1000, clickOn([] { return listRow(1); }), "folder chosen"},
        {1000, clickOn(frontRightBarButton), "copy pressed"},
        {0, [] { return folderCopyUnderWay(3); }, "busy: copying a folder"},
        quit,
    };
}

void drive()
{
    const QString plan = qEnvironmentVariable("REELBOX_TEST_DRIVE");
    // The preload reaches the program's helper processes too: only the program is driven.
    if (plan.isEmpty() || QFileInfo(QCoreApplication::applicationFilePath()).fileName() != "reelbox")
        return;
    auto steps = std::make_shared<std::vector<Step>>(plan == "record"     ? recordPlan()
                                                     : plan == "make"     ? makePlan()
                                                     : plan == "download" ? downloadPlan()
                                                     : plan == "voice"    ? voicePlan()
                                                     : plan == "copyfolder" ? copyFolderPlan()
                                                                          : std::vector<Step>());
    auto* timer = new QTimer(qApp);
    auto next = std::make_shared<size_t>(0);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    QObject::connect(timer, &QTimer::timeout, qApp, [timer, steps, next, clock] {
        if (*next >= steps->size()) {
            timer->stop();
            return;
        }
        const Step& step = (*steps)[*next];
        if (clock->elapsed() < step.settleMs || !step.act())
            return;
        if (step.said)
            say(step.said);
        ++*next;
        clock->start();
    });
    timer->start(100);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(drive)
