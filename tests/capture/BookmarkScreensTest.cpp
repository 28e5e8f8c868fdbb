/*
 * Drives the bookmark list, the history list, the bookmark edit form and the address suggestions
 * through their tables and bar buttons, and checks both what each screen shows and what reaches
 * the stored defaults. Each fixture test starts from empty history and bookmark keys in
 * UserDefaults, shows one screen as the root of a navigation controller in a window, and records
 * the screen's delegate calls in an Owner. The tests rely on when each change is written: bookmark
 * deletions stay in the list controller until a save, while bookmark and history moves write the
 * store at once. History swipes stay in memory until a later add or the trash saves them.
 */
#include "capture/DropBoxAutoCompleteViewController.h"
#include "capture/DropBoxBookmarkObject.h"
#include "capture/DropBoxBrowserHistory.h"
#include "capture/DropBoxEditBookmarkViewController.h"
#include "capture/DropBoxHistoryViewController.h"
#include "capture/DropBoxViewBookmarkViewController.h"
#include "platform/foundation/Device.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Animation.h"
#include "platform/ui/BarItems.h"
#include "platform/ui/Controls.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Window.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>

using namespace std::chrono_literals;

namespace {

// Delegate double that keeps every URL a screen asks to open and counts close requests; its
// dismiss answer is always true.
struct Owner : DropBoxViewBookmarkDelegate {
    QList<QUrl> opened;
    int closes = 0;
    void openThisURL(const QUrl& u) override { opened << u; }
    bool dismissViewBookmMarkViewController(QObject*) override
    {
        ++closes;
        return true;
    }
};

// Builds a history entry with the two keys the history store and storedHistory read, "title" and
// "url".
QVariantMap visit(const QString& title, const QString& url) { return {{"title", title}, {"url", url}}; }

// Reads bookmarks back from the store rather than from a screen, as "name=url" strings, so a whole
// list compares in one expectation.
QStringList storedBookmarks()
{
    QStringList out;
    for (const auto& b : DropBoxBookmarkObject::loadBookmarks())
        out << b->name() + "=" + b->url().toString();
    return out;
}

// Titles exactly as persisted under the history key, bypassing DropBoxBrowserHistory's in-memory
// list; an absent key yields an empty list.
QStringList storedHistory()
{
    QStringList out;
    for (const QVariant& v : fnd::UserDefaults::standard().objectForKey(DropBoxBrowserHistory::kDefaultsKey).toList())
        out << v.toMap().value("title").toString();
    return out;
}

class BookmarkScreens : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Animations are off so pushes and pops finish within settle(); the history is reloaded
        // after its key is removed so its in-memory list matches the empty store.
        ui::setAnimationsEnabled(false);
        fnd::UserDefaults::standard().removeObjectForKey(DropBoxBrowserHistory::kDefaultsKey);
        fnd::UserDefaults::standard().removeObjectForKey(DropBoxBookmarkObject::kDefaultsKey);
        DropBoxBrowserHistory::load();
    }
    void TearDown() override
    {
        // The window goes first and the event loop is settled before the next test; the tablet
        // flag is reset because some tests set it.
        window.reset();
        testsupport::settle();
        fnd::Device::setTablet(false);
    }
    // Shows the screen as the root of a navigation stack in a window.
    template <class T>
    T* show(T* vc)
    {
        // The owner is set as delegate before the screen is shown, so every call it makes,
        // including from screens it pushes, lands in owner.
        vc->setDelegate(&owner);
        nav = ui::NavigationController::initWithRootViewController(vc);
        window = std::make_unique<ui::Window>();
        window->resize(375, 667);
        window->setRootViewController(nav);
        window->makeKeyAndVisible();
        // Lets the window show and lay out before the test reads the table.
        testsupport::settle();
        return vc;
    }
    void storeThree()
    {
        // Writes a, b and c straight to the store; c uses https so both accepted schemes are
        // present. Call it before show so the list loads them.
        DropBoxBookmarkObject::saveBookmarks({DropBoxBookmarkObject::initWithName_andURL("a", QUrl("http://a.localhost/")),
                                              DropBoxBookmarkObject::initWithName_andURL("b", QUrl("http://b.localhost/")),
                                              DropBoxBookmarkObject::initWithName_andURL("c", QUrl("https://c.localhost/"))});
    }
    // Reloads first so the table reflects the controller's current array, then renders each row as
    // "text|detail"; a row without a cell becomes "?" so it shows in the comparison instead of
    // dereferencing null.
    static QStringList rows(ui::TableView* tv)
    {
        tv->reloadData();
        QStringList out;
        for (int r = 0; r < tv->numberOfRowsInSection(0); ++r) {
            ui::TableViewCell* c = tv->cellForRowAtIndexPath({0, r});
            out << (c ? c->textLabel()->text() + "|" + c->detailTextLabel()->text() : QStringLiteral("?"));
        }
        return out;
    }
    // A bar button of that kind on the right of the screen's bar or in its toolbar.
    static ui::BarButtonItem* barButton(ui::ViewController* vc, ui::BarButtonSystemItem kind, bool inToolbar)
    {
        // inToolbar picks the toolbar items, otherwise the right bar items; null and non-system
        // items are skipped, and nullptr when nothing matches lets tests assert absence.
        const auto items = inToolbar ? vc->toolbarItems() : vc->navigationItem()->rightBarButtonItems();
        for (auto* i : items)
            if (i && i->isSystemItem() && i->systemItem() == kind)
                return i;
        return nullptr;
    }

    Owner owner;
    ui::NavigationController* nav = nullptr;
    std::unique_ptr<ui::Window> window;
};

TEST_F(BookmarkScreens, BookmarkListShowsHistoryRowThenBookmarksAndOpensTheTappedOne)
{
    storeThree();
    auto* list = show(new DropBoxViewBookmarkViewController);
    EXPECT_EQ(list->title(), "Bookmarks");
    // Row 0 is History with an empty detail, so bookmark k sits at row k + 1.
    EXPECT_EQ(rows(list->tableView()), (QStringList{"History|", "a|http://a.localhost/", "b|http://b.localhost/",
                                                    "c|https://c.localhost/"}));

    // A deletion stays in memory until the open saves the list.
    list->tableView()->setEditing(true);
    // Row 3 is c; after its delete action the table has three rows but the store still holds three
    // bookmarks.
    ASSERT_TRUE(list->tableView()->swipeRowAtIndexPath({0, 3}));
    list->tableView()->tapSwipedRowActionAtIndex(0);
    EXPECT_EQ(list->tableView()->numberOfRowsInSection(0), 3);
    EXPECT_EQ(storedBookmarks().size(), 3);
    list->tableView()->setEditing(false);
    // With c gone, row 2 is b; a tap outside editing opens it, asks the owner to close once, and
    // saves the list, which is when c's deletion reaches the store.
    list->tableView()->tapRowAtIndexPath({0, 2});
    EXPECT_EQ(owner.opened, QList<QUrl>{QUrl("http://b.localhost/")});
    EXPECT_EQ(owner.closes, 1);
    EXPECT_EQ(storedBookmarks(), (QStringList{"a=http://a.localhost/", "b=http://b.localhost/"}));

    // The "History" row opens the history list for the same owner.
    list->tableView()->tapRowAtIndexPath({0, 0});
    // The History row pushes the history list onto the same navigation controller.
    auto* history = qobject_cast<DropBoxHistoryViewController*>(nav->topViewController());
    ASSERT_NE(history, nullptr);
    EXPECT_EQ(history->delegate(), &owner);
}

TEST_F(BookmarkScreens, BookmarkListEditingKeepsTheHistoryRowOnTopAndTheStoreFollows)
{
    struct Case {
        const char* what;
        ui::IndexPath from, to;
        bool moved;
        QStringList storedAtOnce;   // names in the store right after the move
    };
    const QStringList unchanged{"a", "b", "c"};
    // Rows count the History row, so {0, 3} is c and {0, 1} is a. A drop onto row 0 lands just
    // below History, giving the same order as a drop onto row 1; a move starting at row 0 is
    // refused and the store keeps a, b, c.
    const std::vector<Case> cases = {
        {"last to first bookmark", {0, 3}, {0, 1}, true, {"c", "a", "b"}},
        {"first to last", {0, 1}, {0, 3}, true, {"b", "c", "a"}},
        {"onto the History row stays below it", {0, 3}, {0, 0}, true, {"c", "a", "b"}},
        {"the History row does not move", {0, 0}, {0, 2}, false, unchanged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case stores three bookmarks again and shows a fresh controller, so no case sees an
        // earlier case's move.
        storeThree();
        auto* list = show(new DropBoxViewBookmarkViewController);
        list->tableView()->setEditing(true);
        EXPECT_EQ(list->tableView()->moveRowFromUser(c.from, c.to), c.moved);
        QStringList names;
        for (const auto& b : DropBoxBookmarkObject::loadBookmarks())
            names << b->name();
        EXPECT_EQ(names, c.storedAtOnce);
        EXPECT_EQ(rows(list->tableView()).value(0), "History|");
        // The History row offers no swipe action in any of the cases.
        EXPECT_FALSE(list->tableView()->swipeRowAtIndexPath({0, 0}));
    }
}

// Edit and Done are where the device puts them; editing a row opens the edit form on the
// list's own bookmark, and Done (phone) saves and closes.
TEST_F(BookmarkScreens, BookmarkListBarsByDeviceAndTheEditForm)
{
    // On a phone Edit is in the toolbar with Done on the right of the bar; on a tablet Edit is on
    // the right and the toolbar is hidden.
    for (const bool tablet : {false, true}) {
        SCOPED_TRACE(tablet ? "tablet" : "phone");
        fnd::Device::setTablet(tablet);
        storeThree();
        // Resets the close count so the phone check below sees only its own close.
        owner = {};
        auto* list = show(new DropBoxViewBookmarkViewController);
        ui::BarButtonItem* edit = barButton(list, ui::BarButtonSystemItem::Edit, !tablet);
        ASSERT_NE(edit, nullptr);
        EXPECT_EQ(barButton(list, ui::BarButtonSystemItem::Done, false) != nullptr, !tablet);
        EXPECT_EQ(nav->isToolbarHidden(), tablet);
        // After Edit, the same place holds a Done that ends editing.
        edit->trigger();
        EXPECT_TRUE(list->tableView()->isEditing());
        ui::BarButtonItem* doneEditing = barButton(list, ui::BarButtonSystemItem::Done, !tablet);
        ASSERT_NE(doneEditing, nullptr);

        // A tap on row 2 while editing opens the form on the list's element at index 1, the row
        // minus the History row.
        list->tableView()->tapRowAtIndexPath({0, 2});
        auto* form = qobject_cast<DropBoxEditBookmarkViewController*>(nav->topViewController());
        ASSERT_NE(form, nullptr);
        EXPECT_EQ(form->bookmark(), list->bookmarksArray().value(1));
        // Back from the form without animation; settle lets the list appear again before Done is
        // pressed.
        nav->popViewControllerAnimated(false);
        testsupport::settle();

        doneEditing->trigger();
        EXPECT_FALSE(list->tableView()->isEditing());
        ASSERT_NE(barButton(list, ui::BarButtonSystemItem::Edit, !tablet), nullptr);
        // Phone only: delete row 1 (a), then the right-hand Done both closes through the owner and
        // saves, so a is gone from the store.
        if (!tablet) {
            list->tableView()->setEditing(true);
            ASSERT_TRUE(list->tableView()->swipeRowAtIndexPath({0, 1}));
            list->tableView()->tapSwipedRowActionAtIndex(0);
            barButton(list, ui::BarButtonSystemItem::Done, false)->trigger();
            EXPECT_EQ(owner.closes, 1);
            EXPECT_EQ(storedBookmarks(), (QStringList{"b=http://b.localhost/", "c=https://c.localhost/"}));
        }
    }
}

// The form edits the list's own bookmark: the list shows the change when it appears again
// and stores it at its next save. An address that is not http(s) is dropped.
TEST_F(BookmarkScreens, EditFormChangesTheListsBookmarkAndRefusesOtherSchemes)
{
    struct Case {
        const char* typed;
        // An empty QUrl means the typed address was dropped.
        QUrl kept;
    };
    // Only http and https with a valid host are kept; an address with no scheme or with a space in
    // its host is dropped like the other schemes.
    const std::vector<Case> cases = {
        {"https://n.localhost/p?q=1", QUrl("https://n.localhost/p?q=1")},
        {"http://n.localhost/", QUrl("http://n.localhost/")},
        {"javascript:alert(1)", QUrl()},
        {"file:///etc/passwd", QUrl()},
        {"data:text/html,x", QUrl()},
        {"n.localhost/no-scheme", QUrl()},
        {"http://bad host/", QUrl()},
    };
    // The form is left either by Return in the address field, which answers false and goes back,
    // or by popping it; both must apply the edit.
    for (const bool byReturn : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.typed) + (byReturn ? " by Return" : " by Back"));
            storeThree();
            auto* list = show(new DropBoxViewBookmarkViewController);
            list->tableView()->setEditing(true);
            list->tableView()->tapRowAtIndexPath({0, 2});
            auto* form = qobject_cast<DropBoxEditBookmarkViewController*>(nav->topViewController());
            ASSERT_NE(form, nullptr);
            // Lets the form draw its rows before its fields are edited; the test below shows that
            // leaving before then changes nothing.
            testsupport::settle();
            EXPECT_EQ(form->title(), "Edit Bookmark");
            EXPECT_EQ(form->nameTextField()->text(), "b");
            EXPECT_EQ(form->urlTextField()->text(), "http://b.localhost/");
            form->nameTextField()->setText("Renamed");
            form->urlTextField()->setText(c.typed);
            if (byReturn)
                EXPECT_FALSE(form->textFieldShouldReturn(form->urlTextField()));
            else
                nav->popViewControllerAnimated(false);
            testsupport::settle();
            EXPECT_EQ(nav->topViewController(), list);
            // The list shows the new name at once, with the kept address or an empty detail for a
            // dropped one.
            EXPECT_EQ(rows(list->tableView()).value(2), "Renamed|" + c.kept.toString());
            // The store still has the old name until the list saves.
            EXPECT_EQ(DropBoxBookmarkObject::loadBookmarks().value(1)->name(), "b");   // not yet saved
            list->saveBookmarks();
            const auto stored = DropBoxBookmarkObject::loadBookmarks();
            ASSERT_EQ(stored.size(), 3);
            EXPECT_EQ(stored[1]->name(), "Renamed");
            EXPECT_EQ(stored[1]->url(), c.kept);
        }
    }
}

// Leaving the form before its rows were drawn keeps the bookmark as it was.
TEST_F(BookmarkScreens, EditFormLeftAtOnceChangesNothing)
{
    // Pushed and popped with no settle between, so the form never drew its fields; the bookmark at
    // index 0 (row 1) keeps its name and address.
    storeThree();
    auto* list = show(new DropBoxViewBookmarkViewController);
    list->tableView()->setEditing(true);
    list->tableView()->tapRowAtIndexPath({0, 1});
    ASSERT_NE(qobject_cast<DropBoxEditBookmarkViewController*>(nav->topViewController()), nullptr);
    nav->popViewControllerAnimated(false);
    testsupport::settle();
    ASSERT_EQ(nav->topViewController(), list);
    EXPECT_EQ(list->bookmarksArray().value(0)->name(), "a");
    EXPECT_EQ(list->bookmarksArray().value(0)->url(), QUrl("http://a.localhost/"));
}

TEST_F(BookmarkScreens, HistoryListShowsNewestFirstAndOpensTheTappedEntry)
{
    // Each add puts the visit first, so Page 3 ends up at row 0.
    for (int i = 1; i <= 3; ++i)
        DropBoxBrowserHistory::add(visit(QStringLiteral("Page %1").arg(i), QStringLiteral("http://h.localhost/%1").arg(i)));
    auto* history = show(new DropBoxHistoryViewController);
    EXPECT_EQ(history->title(), "History");
    EXPECT_EQ(rows(history->tableView()), (QStringList{"Page 3|http://h.localhost/3", "Page 2|http://h.localhost/2",
                                                       "Page 1|http://h.localhost/1"}));
    // Row 1 is Page 2, the second newest.
    history->tableView()->tapRowAtIndexPath({0, 1});
    EXPECT_EQ(owner.opened, QList<QUrl>{QUrl("http://h.localhost/2")});

    // While editing a tap opens nothing.
    history->tableView()->setEditing(true);
    history->tableView()->tapRowAtIndexPath({0, 0});
    EXPECT_EQ(owner.opened.size(), 1);
}

TEST_F(BookmarkScreens, HistorySwipeIsForgottenAtRestartUnlessSavedMoveAndTrashSave)
{
    // After four adds the order is P4, P3, P2, P1.
    for (int i = 1; i <= 4; ++i)
        DropBoxBrowserHistory::add(visit(QStringLiteral("P%1").arg(i), QStringLiteral("http://h.localhost/%1").arg(i)));
    auto* history = show(new DropBoxHistoryViewController);
    ui::TableView* tv = history->tableView();

    // Deleting P4 changes only the table; the store keeps all four.
    ASSERT_TRUE(tv->swipeRowAtIndexPath({0, 0}));
    tv->tapSwipedRowActionAtIndex(0);
    EXPECT_EQ(rows(tv).size(), 3);
    EXPECT_EQ(storedHistory(), (QStringList{"P4", "P3", "P2", "P1"}));
    DropBoxBrowserHistory::load();   // a restart brings it back
    EXPECT_EQ(rows(tv).size(), 4);

    // A later visit saves the deletion with it.
    tv->swipeRowAtIndexPath({0, 0});
    tv->tapSwipedRowActionAtIndex(0);
    DropBoxBrowserHistory::add(visit("P5", "http://h.localhost/5"));
    DropBoxBrowserHistory::load();
    EXPECT_EQ(storedHistory(), (QStringList{"P5", "P3", "P2", "P1"}));

    // A move is saved at once; an origin of -1 does nothing.
    EXPECT_EQ(rows(tv).size(), 4);
    tv->setEditing(true);
    // Moving P5 from row 0 to row 3 is written to the store before any add.
    ASSERT_TRUE(tv->moveRowFromUser({0, 0}, {0, 3}));
    EXPECT_EQ(storedHistory(), (QStringList{"P3", "P2", "P1", "P5"}));
    history->moveFromOriginal_toNew(-1, 0);
    EXPECT_EQ(storedHistory(), (QStringList{"P3", "P2", "P1", "P5"}));

    // Done closes without saving.
    tv->swipeRowAtIndexPath({0, 0});
    tv->tapSwipedRowActionAtIndex(0);
    history->doneButtonAction();
    EXPECT_EQ(owner.closes, 1);
    EXPECT_EQ(storedHistory().size(), 4);

    // Trash empties and saves; a restart shows an empty list.
    history->clearButtonAction();
    EXPECT_TRUE(rows(tv).isEmpty());
    DropBoxBrowserHistory::load();
    EXPECT_TRUE(DropBoxBrowserHistory::list().isEmpty());
    EXPECT_TRUE(rows(tv).isEmpty());
}

TEST_F(BookmarkScreens, HistoryTrashIsOnTheBarsUntilEditingEnds)
{
    // Trash and Edit are in the toolbar on a phone and on the right of the bar on a tablet.
    for (const bool tablet : {false, true}) {
        SCOPED_TRACE(tablet ? "tablet" : "phone");
        fnd::Device::setTablet(tablet);
        // The phone pass ends by emptying the history, so the tablet pass starts with this one
        // entry.
        DropBoxBrowserHistory::add(visit("P", "http://h.localhost/p"));
        owner = {};
        auto* history = show(new DropBoxHistoryViewController);
        ui::BarButtonItem* trash = barButton(history, ui::BarButtonSystemItem::Trash, !tablet);
        ui::BarButtonItem* edit = barButton(history, ui::BarButtonSystemItem::Edit, !tablet);
        ASSERT_NE(trash, nullptr);
        ASSERT_NE(edit, nullptr);
        // Only the phone has a Done beside the list, and it closes through the owner.
        if (!tablet) {
            ui::BarButtonItem* done = barButton(history, ui::BarButtonSystemItem::Done, false);
            ASSERT_NE(done, nullptr);
            done->trigger();
            EXPECT_EQ(owner.closes, 1);
        }
        edit->trigger();
        EXPECT_TRUE(history->tableView()->isEditing());
        // While editing, the Edit place holds a Done; once editing ends Edit is back and Trash is
        // no longer on the bars.
        barButton(history, ui::BarButtonSystemItem::Done, !tablet)->trigger();
        EXPECT_FALSE(history->tableView()->isEditing());
        EXPECT_NE(barButton(history, ui::BarButtonSystemItem::Edit, !tablet), nullptr);
        EXPECT_EQ(barButton(history, ui::BarButtonSystemItem::Trash, !tablet), nullptr);
        // The Trash item taken before editing still works after it left the bars, and empties the
        // store.
        trash->trigger();
        EXPECT_TRUE(storedHistory().isEmpty());
    }
}

struct Chooser : DropBoxAutoCompleteDelegate {
    QStringList chosen;
    // Records each chosen suggestion's address in order.
    void didSelectAutocomplete(const QString& url) override { chosen << url; }
};

// Titles and addresses are matched without regard to case, in history order, each entry once.
TEST(AddressSuggestions, MatchTitleOrAddressIgnoringCase)
{
    // This test has no fixture, so it clears and reloads the history itself.
    fnd::UserDefaults::standard().removeObjectForKey(DropBoxBrowserHistory::kDefaultsKey);
    DropBoxBrowserHistory::load();
    DropBoxBrowserHistory::add(visit("news", "http://news.localhost/cats-today"));
    DropBoxBrowserHistory::add(visit("Dogs", "http://pets.localhost/DOGS"));
    DropBoxBrowserHistory::add(visit("Cats Page", "http://pets.localhost/cats"));
    // History order: Cats Page, Dogs, news.
    struct Case {
        const char* query;
        QStringList titles;
    };
    // "CATS" matches Cats Page by its title and news by its address; the empty query matches
    // everything; "PETS.LOCALHOST" matches only by address.
    const std::vector<Case> cases = {
        {"", {"Cats Page", "Dogs", "news"}},
        {"CATS", {"Cats Page", "news"}},
        {"dogs", {"Dogs"}},
        {"PETS.LOCALHOST", {"Cats Page", "Dogs"}},
        {"news", {"news"}},
        {"zebra", {}},
    };
    // The controller is used without a window; its view is given a size so its table can lay out
    // rows.
    DropBoxAutoCompleteViewController s;
    s.view()->resize(320, 300);
    Chooser chooser;
    s.setDelegate(&chooser);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        // setQuery refilters both lsSuggest and the table's rows.
        s.setQuery(c.query);
        QStringList got;
        for (const QVariant& v : s.lsSuggest())
            got << v.toMap().value("title").toString();
        EXPECT_EQ(got, c.titles);
        ui::TableView* tv = s.myTableView();
        ASSERT_EQ(tv->numberOfRowsInSection(0), c.titles.size());
        if (!c.titles.isEmpty()) {
            ui::TableViewCell* cell = tv->cellForRowAtIndexPath({0, 0});
            ASSERT_NE(cell, nullptr);
            EXPECT_EQ(cell->textLabel()->text(), c.titles[0]);
            EXPECT_EQ(cell->detailTextLabel()->text(), s.lsSuggest()[0].toMap().value("url").toString());
            EXPECT_EQ(tv->rectForRowAtIndexPath({0, 0}).height(), 40);
        }
    }
    // With "cats", row 1 is news, and a tap hands its address to the delegate.
    s.setQuery("cats");
    s.myTableView()->tapRowAtIndexPath({0, 1});
    EXPECT_EQ(chooser.chosen, QStringList{"http://news.localhost/cats-today"});
}

} // namespace
