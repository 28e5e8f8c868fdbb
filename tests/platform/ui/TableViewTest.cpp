/*
 * Tests TableView by pairing it with Rows, a data source and delegate that serves row texts from
 * nested string lists and records every call the table makes back to it. Fixture wires one Rows to
 * a plain table over a single section, and setDataSource and setDelegate come before reloadData
 * there. Each test then drives the table through its public calls, taps, swipes, or real mouse,
 * context-menu and wheel events. It checks both the table's answers and what Rows counted or
 * logged. The areas covered are row realisation and cell reuse, per-row heights, selection,
 * editing actions, reordering, blank rows, context menus, pointer input and accessory visibility.
 */
#include <gtest/gtest.h>

#include "platform/ui/Animation.h"
#include "platform/ui/TableView.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QWheelEvent>

using namespace ui;

namespace {

// A data source over a plain list of row texts, counting what the table asks for.
class Rows : public QObject, public TableViewDataSource, public TableViewDelegate {
public:
    // Starts as one empty section, so a table reloaded before a test fills it sees one section
    // with no rows. Tests replace it with their own lists, and the move callback edits it in
    // place.
    QList<QStringList> sections{{}};
    // Counts every cell request, while cellsMade counts only those where dequeue returned nothing
    // and a new cell was built. The gap between the two shows how much reuse took place.
    int cellRequests = 0;
    int cellsMade = 0;
    // Each flag answers alike for every row. The reorder test reloads the table after turning
    // movable on before it tries a move again.
    bool editable = false, movable = false;
    QList<TableViewRowAction> actions;
    QStringList log;
    // Filled by the move callback with each from/to pair the table reports.
    QList<std::pair<IndexPath, IndexPath>> moves;
    // Filled when a swipe's default Delete button commits its editing style.
    QList<IndexPath> committed;
    // When unset, every row answers kAutomaticDimension, which the per-row height test shows falls
    // back to the table's rowHeight.
    std::function<double(const IndexPath&)> height;

    int numberOfSectionsInTableView(TableView*) override { return int(sections.size()); }
    int tableView_numberOfRowsInSection(TableView*, int s) override { return int(sections[s].size()); }
    TableViewCell* tableView_cellForRowAtIndexPath(TableView* t, const IndexPath& ip) override
    {
        ++cellRequests;
        // Asks for a recycled cell under the same identifier that new cells are built with. A null
        // result is the only case where a cell is made and counted.
        TableViewCell* c = t->dequeueReusableCellWithIdentifier("Cell");
        if (!c) {
            c = new TableViewCell(CellStyle::Subtitle, "Cell");
            ++cellsMade;
        }
        // The text is set on every call, reused cell or new, so a recycled cell never keeps its
        // previous row's text.
        c->textLabel()->setText(sections[ip.section][ip.row]);
        return c;
    }
    bool tableView_canEditRowAtIndexPath(TableView*, const IndexPath&) override { return editable; }
    bool tableView_canMoveRowAtIndexPath(TableView*, const IndexPath&) override { return movable; }
    void tableView_commitEditingStyle_forRowAtIndexPath(TableView*, EditingStyle, const IndexPath& ip) override
    {
        committed << ip;
    }
    void tableView_moveRowAtIndexPath_toIndexPath(TableView*, const IndexPath& a, const IndexPath& b) override
    {
        moves << std::make_pair(a, b);
        // Keeps the model in step with the table's move. For five rows moving 0 to 3, takeAt(0)
        // leaves file 1 to 4, and inserting at 3 gives file 1, 2, 3, 0, 4, which the reorder test
        // expects.
        sections[b.section].insert(b.row, sections[a.section].takeAt(a.row));
    }
    double tableView_heightForRowAtIndexPath(TableView*, const IndexPath& ip) override
    {
        return height ? height(ip) : kAutomaticDimension;
    }
    void tableView_didSelectRowAtIndexPath(TableView*, const IndexPath& ip) override
    {
        // Logged as "select section.row", so tests can compare the whole sequence of callbacks as
        // strings.
        log << QString("select %1.%2").arg(ip.section).arg(ip.row);
    }
    void tableView_didDeselectRowAtIndexPath(TableView*, const IndexPath& ip) override
    {
        log << QString("deselect %1.%2").arg(ip.section).arg(ip.row);
    }
    QList<TableViewRowAction> tableView_editActionsForRowAtIndexPath(TableView*, const IndexPath&) override { return actions; }
};

// Produces "file 0" to "file n-1", so each row's text names its index and a reused cell can be
// checked for the row it now shows.
QStringList numbered(int n)
{
    QStringList out;
    for (int i = 0; i < n; ++i)
        out << QString("file %1").arg(i);
    return out;
}

struct Fixture {
    Rows rows;
    TableView table{TableViewStyle::Plain};
    // Defaults to 20 rows in a 375×440 table. At the 44-point row height the first test measures,
    // that is ten rows on screen and 880 points of content, twice the viewport.
    explicit Fixture(int n = 20, int height = 440)
    {
        rows.sections = {numbered(n)};
        table.resize(375, height);
        table.setDataSource(&rows);
        table.setDelegate(&rows);
        table.reloadData();
    }
};

} // namespace

// A folder of 10,000 files: only the rows in sight exist, scrolling hands the same few
// cells around, and the rows shown are the ones at the offset.
TEST(TableView, RealisesOnlyVisibleRowsAndReusesCells)
{
    Fixture f(10000, 440);
    // 10,000 rows × 44 = 440,000 points of content, even though only the rows in sight get cells.
    EXPECT_EQ(f.table.contentSize().height(), 10000 * 44);
    EXPECT_EQ(f.table.visibleCells().size(), 10);
    // The first load asks exactly once per visible row: 440 / 44 = 10.
    EXPECT_EQ(f.rows.cellRequests, 10);

    // Steps of 97 points, just over two rows, so each step drops rows and adds others. Ending with
    // at most 12 cells built means cells scrolled out are handed back through dequeue.
    for (int y = 0; y < 10000 * 44; y += 97)
        f.table.setContentOffset({0, y});
    EXPECT_LE(f.rows.cellsMade, 12);
    // An offset that is not a multiple of 44 can show a sliver of an eleventh row, hence 11 rather
    // than 10.
    EXPECT_LE(f.table.visibleCells().size(), 11);

    f.table.scrollToRowAtIndexPath_atScrollPosition_animated({0, 5000}, ScrollPosition::Top, false);
    QList<IndexPath> vis = f.table.indexPathsForVisibleRows();
    ASSERT_FALSE(vis.isEmpty());
    EXPECT_EQ(vis.first(), (IndexPath{0, 5000}));
    EXPECT_EQ(f.table.cellForRowAtIndexPath({0, 5000})->textLabel()->text(), "file 5000");
    // Row 4000 lies far outside the view after scrolling to 5000, so it has no cell.
    EXPECT_EQ(f.table.cellForRowAtIndexPath({0, 4000}), nullptr);
    // Row 5001 spans 5001 × 44 = 220,044 to 220,087, so y = 220,047 falls 3 points inside it.
    EXPECT_EQ(f.table.indexPathForRowAtPoint({10, 5001 * 44 + 3}), (IndexPath{0, 5001}));
}

TEST(TableView, PerRowHeightsPlaceRowsAndSections)
{
    Rows rows;
    rows.sections = {numbered(3), numbered(2)};
    // Row 1 of each section is 100 tall, and the others defer to the table's rowHeight of 60 set
    // below.
    rows.height = [](const IndexPath& ip) { return ip.row == 1 ? 100.0 : kAutomaticDimension; };
    TableView table(TableViewStyle::Grouped);
    table.resize(320, 600);
    table.setRowHeight(60);
    table.setDataSource(&rows);
    table.setDelegate(&rows);
    table.reloadData();
    EXPECT_EQ(table.numberOfSections(), 2);
    EXPECT_EQ(table.rectForRowAtIndexPath({0, 1}).height(), 100);
    // QRect::bottom() is top + height − 1, so "+ 1" means row 2 starts right after row 1 with no
    // gap.
    EXPECT_EQ(table.rectForRowAtIndexPath({0, 2}).top(), table.rectForRowAtIndexPath({0, 1}).bottom() + 1);
    // Strictly greater: the grouped style leaves space between section 0's last row and section
    // 1's first.
    EXPECT_GT(table.rectForRowAtIndexPath({1, 0}).top(), table.rectForRowAtIndexPath({0, 2}).bottom());
    // The rows take 60 + 100 + 60 + 60 + 100 = 380 points plus the section spacing, all within
    // 600, so all five are realised.
    EXPECT_EQ(table.visibleCells().size(), 5);
}

TEST(TableView, SingleAndMultipleSelection)
{
    Fixture f;
    f.table.tapRowAtIndexPath({0, 2});
    f.table.tapRowAtIndexPath({0, 4});
    // In single selection, the second tap deselects the first row before selecting the new one,
    // and the delegate hears the deselect between the two selects.
    EXPECT_EQ(f.rows.log, QStringList({"select 0.2", "deselect 0.2", "select 0.4"}));
    EXPECT_EQ(f.table.indexPathForSelectedRow(), (IndexPath{0, 4}));
    EXPECT_TRUE(f.table.cellForRowAtIndexPath({0, 4})->isSelected());
    EXPECT_FALSE(f.table.cellForRowAtIndexPath({0, 2})->isSelected());
    // Even when animated, the deselect empties the selected list at once; the check follows with
    // no waiting.
    f.table.deselectRowAtIndexPath_animated({0, 4}, true);
    EXPECT_TRUE(f.table.indexPathsForSelectedRows().isEmpty());

    f.rows.log.clear();
    f.table.setAllowsMultipleSelection(true);
    f.table.tapRowAtIndexPath({0, 1});
    f.table.tapRowAtIndexPath({0, 3});
    f.table.tapRowAtIndexPath({0, 1});
    // With multiple selection, a tap on an already selected row toggles it off and reports a
    // deselect.
    EXPECT_EQ(f.rows.log, QStringList({"select 0.1", "select 0.3", "deselect 0.1"}));
    EXPECT_EQ(f.table.indexPathsForSelectedRows(), QList<IndexPath>({{0, 3}}));

    // Selection survives scrolling away and back (the cell is a reused one).
    f.table.setContentOffset({0, 20 * 44});
    // The offset before this line takes rows 1 and 3 off screen and their cells back to reuse. The
    // cells fetched again here must get their selected state from the table's own list, not from
    // the cell.
    f.table.setContentOffset({0, 0});
    EXPECT_TRUE(f.table.cellForRowAtIndexPath({0, 3})->isSelected());
    EXPECT_FALSE(f.table.cellForRowAtIndexPath({0, 1})->isSelected());
}

TEST(TableView, MultiSelectDuringEditing)
{
    Fixture f;
    f.rows.editable = true;
    f.table.setAllowsMultipleSelectionDuringEditing(true);
    f.table.tapRowAtIndexPath({0, 0});
    EXPECT_EQ(f.table.indexPathsForSelectedRows().size(), 1);
    // Entering editing drops the one selection made by the tap before it.
    f.table.setEditing_animated(true, false);   // entering editing clears the selection
    EXPECT_TRUE(f.table.indexPathsForSelectedRows().isEmpty());
    f.table.tapRowAtIndexPath({0, 5});
    f.table.tapRowAtIndexPath({0, 6});
    // While editing with allowsMultipleSelectionDuringEditing, each tap adds its row instead of
    // replacing the last.
    EXPECT_EQ(f.table.indexPathsForSelectedRows(), QList<IndexPath>({{0, 5}, {0, 6}}));
    EXPECT_TRUE(f.table.cellForRowAtIndexPath({0, 5})->isEditing());
}

TEST(TableView, SwipeRevealsDeleteOrRowActions)
{
    Fixture f;
    // swipeRowAtIndexPath returns false and reveals nothing when the data source refuses editing.
    EXPECT_FALSE(f.table.swipeRowAtIndexPath({0, 1}));   // rows not editable

    f.rows.editable = true;
    ASSERT_TRUE(f.table.swipeRowAtIndexPath({0, 1}));
    // With no actions from the delegate, an editable row offers exactly one action titled
    // "Delete".
    EXPECT_EQ(f.table.swipedRowActionTitles(), QStringList({"Delete"}));
    EXPECT_EQ(f.table.cellForRowAtIndexPath({0, 1})->revealedActionTitles(), QStringList({"Delete"}));
    // A tap elsewhere only closes the swipe.
    f.table.tapRowAtIndexPath({0, 3});
    EXPECT_FALSE(f.table.swipedRow().isValid());
    EXPECT_TRUE(f.rows.log.isEmpty());

    f.table.swipeRowAtIndexPath({0, 2});
    // Tapping the default Delete button commits the editing style for that row through the data
    // source.
    f.table.cellForRowAtIndexPath({0, 2})->revealedActionButton(0)->tap();
    EXPECT_EQ(f.rows.committed, QList<IndexPath>({{0, 2}}));

    QList<std::pair<QString, IndexPath>> fired;
    auto handler = [&](const TableViewRowAction& a, const IndexPath& ip) { fired << std::make_pair(a.title, ip); };
    // Actions from the delegate replace the default Delete. The destructive one is given an
    // invalid QColor on purpose.
    f.rows.actions = {{RowActionStyle::Normal, "More", QColor(199, 199, 204), handler},
                      {RowActionStyle::Normal, "Share", QColor(255, 149, 0), handler},
                      {RowActionStyle::Destructive, "Delete", QColor(), handler}};
    f.table.swipeRowAtIndexPath({0, 4});
    TableViewCell* cell = f.table.cellForRowAtIndexPath({0, 4});
    ASSERT_EQ(cell->revealedActionTitles(), QStringList({"More", "Share", "Delete"}));
    EXPECT_EQ(cell->revealedActionButton(1)->backgroundColor(), QColor(255, 149, 0));
    // A Destructive action without a colour draws in (255, 59, 48), while Normal actions keep the
    // colour they were given.
    EXPECT_EQ(cell->revealedActionButton(2)->backgroundColor(), QColor(255, 59, 48));
    // Index 1 is "Share". Its handler gets the action and the swiped row, and the cell's revealed
    // actions are cleared afterwards.
    f.table.tapSwipedRowActionAtIndex(1);
    ASSERT_EQ(fired.size(), 1);
    EXPECT_EQ(fired[0].first, "Share");
    EXPECT_EQ(fired[0].second, (IndexPath{0, 4}));
    EXPECT_TRUE(cell->revealedActionTitles().isEmpty());
}

TEST(TableView, ReorderOnlyWhileEditingMovableRows)
{
    Fixture f(5);
    f.rows.editable = true;
    // Refused when not editing, even though the row is editable.
    EXPECT_FALSE(f.table.moveRowFromUser({0, 0}, {0, 3}));
    f.table.setEditing(true);
    // Refused while editing too, because canMove answers false.
    EXPECT_FALSE(f.table.moveRowFromUser({0, 0}, {0, 3}));   // not movable
    f.rows.movable = true;
    f.table.reloadData();
    // Accepted now: the table reports the move to the data source, whose callback reorders the
    // model.
    EXPECT_TRUE(f.table.moveRowFromUser({0, 0}, {0, 3}));
    EXPECT_EQ(f.rows.sections[0], QStringList({"file 1", "file 2", "file 3", "file 0", "file 4"}));
    // The cell at the destination shows the moved text, so the visible cells follow the model
    // after the move.
    EXPECT_EQ(f.table.cellForRowAtIndexPath({0, 3})->textLabel()->text(), "file 0");
}

TEST(TableView, MissingCellBecomesBlankRow)
{
    // Gives only a row count and no section count; the test expects one section of three rows from
    // it.
    struct Holes : TableViewDataSource {
        int tableView_numberOfRowsInSection(TableView*, int) override { return 3; }
        // Returns null for every row.
        TableViewCell* tableView_cellForRowAtIndexPath(TableView*, const IndexPath&) override { return nullptr; }
    } ds;
    TableView t;
    t.resize(320, 400);
    t.setDataSource(&ds);
    t.reloadData();
    // Each null answer still yields a visible cell, left with empty text.
    ASSERT_EQ(t.visibleCells().size(), 3);
    for (TableViewCell* c : t.visibleCells())
        EXPECT_TRUE(c->textLabel()->text().isEmpty());
}

TEST(TableView, ContextMenuActionsComeFromTheDelegate)
{
    struct Menu : Rows {
        QList<TableViewRowAction> tableView_contextMenuActionsForRowAtIndexPath(TableView*, const IndexPath& ip) override
        {
            // The handler captures the row the menu was built for and also receives the row it is
            // triggered on. "rename 2 2" shows both are row 2.
            return {{RowActionStyle::Default, "Rename", {}, [this, ip](const TableViewRowAction&, const IndexPath& at) {
                         log << QString("rename %1 %2").arg(ip.row).arg(at.row);
                     }}};
        }
    } rows;
    rows.sections = {numbered(4)};
    TableView t;
    t.resize(320, 400);
    t.setDataSource(&rows);
    t.setDelegate(&rows);
    t.reloadData();
    ASSERT_EQ(t.contextMenuActionsForRowAtIndexPath({0, 2}).size(), 1);
    // Triggering by index runs the handler of that action for the given row, without any menu
    // being shown.
    t.triggerContextMenuActionAtIndex({0, 2}, 0);
    EXPECT_EQ(rows.log, QStringList({"rename 2 2"}));
}

// A right click shows the row its menu acts on as the one selected row, and opens nothing;
// the checks of a multiple selection stay as the user made them, and a list without
// selection selects nothing.
TEST(TableView, RightClickSelectsTheRowItsMenuActsOn)
{
    struct Menu : Rows {
        QList<TableViewRowAction> tableView_contextMenuActionsForRowAtIndexPath(TableView*, const IndexPath&) override
        {
            // The action has no handler, so nothing runs when the menu appears; the test only
            // watches selection.
            return {{RowActionStyle::Default, "Rename", {}, {}}};
        }
    };
    struct Case {
        const char* name;
        bool multiple, allowed;
        QList<IndexPath> before, after;
    };
    // Single: selection moves from row 1 to the clicked row 3. Multiple: rows 1 and 2 stay as they
    // were. Selection not allowed: nothing is selected before or after.
    const Case cases[] = {
        {"single", false, true, {{0, 1}}, {{0, 3}}},
        {"multiple", true, true, {{0, 1}, {0, 2}}, {{0, 1}, {0, 2}}},
        {"no selection", false, false, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Menu rows;
        rows.sections = {numbered(6)};
        TableView t;
        t.resize(320, 400);
        t.setDataSource(&rows);
        t.setDelegate(&rows);
        t.setAllowsSelection(c.allowed);
        t.setAllowsMultipleSelection(c.multiple);
        t.reloadData();
        // The table is shown so the cell has screen coordinates for the event and the menu can
        // become visible.
        t.show();
        // Sets up the starting selection from code.
        for (const IndexPath& ip : c.before)
            t.selectRowAtIndexPath_animated_scrollPosition(ip, false, ScrollPosition::None);

        TableViewCell* cell = t.cellForRowAtIndexPath({0, 3});
        ASSERT_NE(cell, nullptr);
        // A mouse-reason context event at point (20, 20) inside row 3's cell, with its matching
        // global position.
        QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(20, 20), cell->mapToGlobal(QPoint(20, 20)));
        QCoreApplication::sendEvent(cell, &e);
        // The menu is looked up as a child of the table, and exactly one must exist.
        const QList<QMenu*> menus = t.findChildren<QMenu*>();
        ASSERT_EQ(menus.size(), 1);
        EXPECT_TRUE(menus.first()->isVisible());
        EXPECT_EQ(t.indexPathsForSelectedRows(), c.after);
        QList<IndexPath> shown;
        // Collects the rows whose cells draw as selected. They are sorted because the order of
        // visibleCells is not relied on.
        for (TableViewCell* v : t.visibleCells())
            if (v->isSelected())
                shown << t.indexPathForCell(v);
        std::sort(shown.begin(), shown.end());
        EXPECT_EQ(shown, c.after);
        // No select or deselect reaches the delegate, even in the single case where row 3 became
        // selected.
        EXPECT_TRUE(rows.log.isEmpty()) << rows.log.join(", ").toStdString();
        menus.first()->close();
    }
}

// A mouse click on a row goes the same way as tapRowAtIndexPath; a press that turns into
// a drag scrolls instead of selecting.
TEST(TableView, MouseClickSelectsAndDragScrolls)
{
    Fixture f(100);
    f.table.show();
    // Sends LeftButton as the button that changed, with `buttons` as the set held after the event.
    auto send = [](QWidget* w, QEvent::Type t, QPoint p, Qt::MouseButtons buttons) {
        QMouseEvent e(t, p, w->mapToGlobal(p), Qt::LeftButton, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(w, &e);
    };
    TableViewCell* cell = f.table.cellForRowAtIndexPath({0, 2});
    send(cell, QEvent::MouseButtonPress, {100, 20}, Qt::LeftButton);
    send(cell, QEvent::MouseButtonRelease, {100, 20}, Qt::NoButton);
    // A press and release at the same point of row 2 is a click, logged exactly as
    // tapRowAtIndexPath would log it.
    EXPECT_EQ(f.rows.log, QStringList({"select 0.2"}));

    // A real pointer path in screen coordinates; the row moves under it as the table scrolls.
    cell = f.table.cellForRowAtIndexPath({0, 5});
    // The drag is described in screen coordinates because the cell moves while the table scrolls.
    const QPoint start = cell->mapToGlobal(QPoint(100, 30));
    auto sendGlobal = [&](QEvent::Type t, QPoint g, Qt::MouseButtons buttons) {
        // The local position is recomputed from the global point on every event, so it follows the
        // moving cell.
        QMouseEvent e(t, cell->mapFromGlobal(g), g, Qt::LeftButton, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(cell, &e);
    };
    sendGlobal(QEvent::MouseButtonPress, start, Qt::LeftButton);
    sendGlobal(QEvent::MouseMove, start - QPoint(0, 20), Qt::LeftButton);
    sendGlobal(QEvent::MouseMove, start - QPoint(0, 100), Qt::LeftButton);
    sendGlobal(QEvent::MouseButtonRelease, start - QPoint(0, 100), Qt::NoButton);
    EXPECT_EQ(f.rows.log, QStringList({"select 0.2"}));
    // Dragging the pointer up 100 points scrolls the content by 100. The log is unchanged, so the
    // press on row 5 selected nothing.
    EXPECT_EQ(f.table.contentOffset().y(), 100);
}

// On a desktop the wheel scrolls: each turn reaches the delegate as a drag that begins
// and ends, while a drag under way keeps its own begin and end.
TEST(TableView, WheelTurnIsADragForTheDelegate)
{
    struct Watch : Rows {
        void scrollViewWillBeginDragging(ScrollView*) override { log << "begin"; }
        void scrollViewDidEndDragging_willDecelerate(ScrollView* s, bool) override
        {
            // Logs the offset at the end of each drag, so a test can see how far the scroll went.
            log << QString("end %1").arg(s->contentOffset().y());
        }
    } rows;
    rows.sections = {numbered(100)};
    TableView t;
    t.resize(375, 440);
    t.setDataSource(&rows);
    t.setDelegate(&rows);
    t.reloadData();
    auto wheel = [&](int angle) {
        const QPointF at(100, 100);
        // pixelDelta is empty and angleDelta is (0, angle), so the table sees only notch-based
        // wheel movement.
        QWheelEvent e(at, t.mapToGlobal(at), QPoint(), QPoint(0, angle), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&t, &e);
    };
    wheel(-120);
    wheel(120);
    // One notch of −120 scrolls down 60 points, and +120 scrolls back to 0. Each wheel event
    // brings its own begin and end.
    EXPECT_EQ(rows.log, QStringList({"begin", "end 60", "begin", "end 0"}));

    rows.log.clear();
    t.beginDragging();
    wheel(-120);
    t.endDragging();
    // With a drag already begun from code, the wheel adds no begin or end of its own, leaving one
    // pair that ends at 60.
    EXPECT_EQ(rows.log, QStringList({"begin", "end 60"}));
}

// An accessory view its owner hid (a row's spent download button) stays hidden through
// the row's layouts and when it is handed to a cell already hidden.
TEST(TableView, AccessoryViewHiddenByItsOwnerStaysHidden)
{
    // A cell on its own with no table, to test accessory layout directly.
    TableViewCell cell;
    cell.resize(375, 60);
    auto* shown = new View;
    shown->resize(40, 40);
    cell.setAccessoryView(shown);
    EXPECT_FALSE(shown->isHidden());
    shown->hide();
    cell.resize(400, 60);
    cell.layoutSubviews();
    // The accessory hidden by its owner stays hidden after the cell is resized and laid out again.
    EXPECT_TRUE(shown->isHidden());

    auto* spent = new View;
    spent->resize(40, 40);
    spent->hide();
    cell.setAccessoryView(spent);
    cell.layoutSubviews();
    // An accessory hidden before it is handed over stays hidden through setAccessoryView and the
    // next layout.
    EXPECT_TRUE(spent->isHidden());
}
