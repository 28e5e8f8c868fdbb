/*
 * Tests the browser history and bookmark stores, which persist through the shared user defaults.
 * SetUp clears both keys and reloads history, so no test sees another's data. The tests cover the
 * history cap and duplicate handling, recovery from a malformed stored value, seeding of default
 * bookmarks, round-trip order, and the add-bookmark form's save and scheme checks.
 */
#include "capture/DropBoxAddBookmarkViewController.h"
#include "capture/DropBoxBookmarkObject.h"
#include "capture/DropBoxBrowserHistory.h"
#include "platform/foundation/UserDefaults.h"

#include <gtest/gtest.h>

namespace {

QVariantMap entry(int i, const QString& title = {})
{
    return {{"title", title.isNull() ? QStringLiteral("Page %1").arg(i) : title},
            {"url", QStringLiteral("http://h.localhost/%1").arg(i)}};
}

class BrowserStores : public ::testing::Test {
protected:
    void SetUp() override
    {
        fnd::UserDefaults::standard().removeObjectForKey(DropBoxBrowserHistory::kDefaultsKey);
        fnd::UserDefaults::standard().removeObjectForKey(DropBoxBookmarkObject::kDefaultsKey);
        // Reloads after clearing so the in-memory history matches the now empty defaults.
        DropBoxBrowserHistory::load();
    }
};

TEST_F(BrowserStores, HistoryKeepsTwentyNewestFirstOncePerAddress)
{
    // Adds 21 entries against a cap of 20, so entry 1, the oldest, should drop out and entry 21
    // should come first.
    for (int i = 1; i <= 21; ++i)
        DropBoxBrowserHistory::add(entry(i));
    QVariantList l = DropBoxBrowserHistory::list();
    ASSERT_EQ(l.size(), 20);
    EXPECT_EQ(l.first().toMap().value("url"), "http://h.localhost/21");
    EXPECT_EQ(l.last().toMap().value("url"), "http://h.localhost/2");

    // A known address keeps its place and title; an untitled page is not kept.
    DropBoxBrowserHistory::add(entry(5, "Another title"));
    // An empty title and a missing title are both expected to leave the list unchanged.
    DropBoxBrowserHistory::add(entry(99, ""));
    DropBoxBrowserHistory::add({{"url", "http://h.localhost/98"}});
    EXPECT_EQ(DropBoxBrowserHistory::list(), l);

    // Saved under the stored key, and read back at the next launch.
    const QVariantList stored = fnd::UserDefaults::standard().objectForKey("DROPBOX_HISTOY_OBJ").toList();
    EXPECT_EQ(stored.size(), 20);
    // Empties the in-memory list, so the reload must restore the same twenty entries from the
    // stored key.
    DropBoxBrowserHistory::removeAll();
    DropBoxBrowserHistory::load();
    EXPECT_EQ(DropBoxBrowserHistory::list(), l);
}

TEST_F(BrowserStores, HistoryIgnoresAStoredValueThatIsNoList)
{
    // A string where a list is expected must leave history empty rather than be read as entries.
    fnd::UserDefaults::standard().setObject("DROPBOX_HISTOY_OBJ", QStringLiteral("garbage"));
    DropBoxBrowserHistory::load();
    EXPECT_TRUE(DropBoxBrowserHistory::list().isEmpty());
}

TEST_F(BrowserStores, DefaultBookmarksSeededOnceAndEmptyListKept)
{
    // With no stored key, loading should seed three default bookmarks, the third being Google.
    DropBoxAddBookmarkViewController::load();
    auto list = DropBoxBookmarkObject::loadBookmarks();
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list[2]->name(), "Google.com");
    EXPECT_EQ(list[2]->url(), QUrl("http://google.com"));

    // Saving an empty list still writes the key, so the next load must not seed the defaults
    // again.
    DropBoxBookmarkObject::saveBookmarks({});
    DropBoxAddBookmarkViewController::load();
    EXPECT_TRUE(DropBoxBookmarkObject::loadBookmarks().isEmpty());
    EXPECT_TRUE(fnd::UserDefaults::standard().contains("DROPBOX_BOOKMARK_OBJ"));
}

TEST_F(BrowserStores, BookmarksRoundTripInOrder)
{
    DropBoxBookmarkObject::List l = {DropBoxBookmarkObject::initWithName_andURL("b", QUrl("https://b.localhost/x?y=1")),
                                     DropBoxBookmarkObject::initWithName_andURL("a", QUrl("http://a.localhost/"))};
    DropBoxBookmarkObject::saveBookmarks(l);
    const auto back = DropBoxBookmarkObject::loadBookmarks();
    ASSERT_EQ(back.size(), 2);
    EXPECT_EQ(back[0]->name(), "b");
    EXPECT_EQ(back[0]->url(), QUrl("https://b.localhost/x?y=1"));
    EXPECT_EQ(back[1]->name(), "a");
}

// Counts dismiss calls so the test can check that the form closes exactly once.
struct AddDelegate : DropBoxAddBookmarkDelegate {
    int told = 0;
    void dismissAddBookmMarkViewController(DropBoxAddBookmarkViewController*) override { ++told; }
};

TEST_F(BrowserStores, AddFormSavesOncePerSaveAndRefusesOtherSchemes)
{
    DropBoxBookmarkObject::saveBookmarks({DropBoxBookmarkObject::initWithName_andURL("a", QUrl("http://a.localhost/"))});
    AddDelegate d;
    {
        DropBoxAddBookmarkViewController form;
        form.setDelegate(&d);
        form.setBookmark_url("x", QUrl("http://x.localhost/"));
        form.view();
        form.nameTextField()->setText("Typed");
        form.nameTextField()->becomeFirstResponder();
        EXPECT_TRUE(form.saveAction());
        // Ending the edit triggers a second save attempt, and the count staying at 1 with two
        // stored bookmarks shows it adds nothing.
        form.textFieldDidEndEditing(form.nameTextField());   // the end of editing asks again
        EXPECT_EQ(d.told, 1);
        const auto stored = DropBoxBookmarkObject::loadBookmarks();
        ASSERT_EQ(stored.size(), 2);
        EXPECT_EQ(stored[1]->name(), "Typed");
    }
    // Script, file and data schemes, and an address already stored, are each refused, so the store
    // stays at two.
    for (const char* bad : {"javascript:alert(1)", "file:///etc/passwd", "data:text/html,x", "http://a.localhost/"}) {
        DropBoxAddBookmarkViewController form;
        form.setDelegate(&d);
        form.setBookmark_url("bad", QUrl(bad));
        form.view();
        EXPECT_FALSE(form.saveAction()) << bad;
    }
    EXPECT_EQ(DropBoxBookmarkObject::loadBookmarks().size(), 2);
}

} // namespace
