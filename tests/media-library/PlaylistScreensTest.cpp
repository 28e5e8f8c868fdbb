/*
 * Drives the playlist screens by calling their table-view data source and delegate methods
 * directly, then checks the results against the shared notification hub and the playlist store.
 * Each test builds a Screens fixture, which reloads the stored playlists and makes the list
 * controller load its view before any table query. The hub is a shared instance that outlives each
 * test, so any test that starts playback resets it to an empty list at its end. Persistence is
 * checked by calling VideoPlaylistDAO::load() again, as a restart would.
 */
#include "media-library/NotificationManager.h"
#include "media-library/VideoPlayListViewController.h"
#include "media-library/VideoPlaylistDAO.h"

#include "platform/ui/AlertView.h"
#include "platform/ui/Controls.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TableViewCell.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

QVariantMap item(const QString& id, const QString& title = {})
{
    // The title key is added only when a title is given, so a missing title is a real absence and
    // the screens must fall back to the id.
    QVariantMap m{{"videoId", id}, {"src", 99}, {"url", "/" + id}};
    if (!title.isEmpty())
        m.insert("title", title);
    return m;
}

QStringList rowTexts(ui::TableView* t, int section)
{
    QStringList out;
    auto* ds = t->dataSource();
    // Asks the data source for every row's cell, as the table itself would, and keeps only the
    // label text; each cell is owned here and freed once it is read.
    for (int r = 0; r < ds->tableView_numberOfRowsInSection(t, section); ++r) {
        std::unique_ptr<ui::TableViewCell> cell(ds->tableView_cellForRowAtIndexPath(t, {section, r}));
        out << cell->textLabel()->text();
    }
    return out;
}

struct Screens {
    // list is declared before nav, so it already exists when nav is built around it; the
    // destructor deletes only nav.
    VideoPlayListViewController* list = new VideoPlayListViewController;
    ui::NavigationController* nav = ui::NavigationController::initWithRootViewController(list);
    Screens()
    {
        // Stored playlists are loaded before the view exists, so the first table pass already sees
        // them.
        VideoPlaylistDAO::load();
        nav->view()->resize(320, 400);
        // Touching view() makes the controller load its view and table, which the myTableView()
        // queries below rely on.
        list->view();
    }
    ~Screens() { delete nav; }
};

} // namespace

TEST(PlaylistScreens, NowPlayingShowsTheHubsListWithThePlayingItemInBlue)
{
    Screens s;
    auto* hub = NotificationManager::sharedIntance();
    // Starting from an empty play list makes the first state independent of earlier tests: section
    // 0 has no rows and no header.
    hub->playVideo_inList_repeatAll(0, {}, false);
    EXPECT_EQ(s.list->tableView_numberOfRowsInSection(s.list->myTableView(), 0), 0);
    EXPECT_TRUE(s.list->tableView_titleForHeaderInSection(s.list->myTableView(), 0).isEmpty());
    EXPECT_EQ(s.list->tableView_titleForHeaderInSection(s.list->myTableView(), 1), "Playlist");
    EXPECT_EQ(rowTexts(s.list->myTableView(), 1), QStringList({"Playlist"}));

    QVariantList five;
    for (int i = 1; i <= 5; ++i)
        five << item(QString("f%1.mp4").arg(i));
    // Index 2 is the third item, so the f3.mp4 row must be in the blue colour (0, 122, 255) and
    // the f4.mp4 row must not.
    hub->playVideo_inList_repeatAll(2, five, false);
    EXPECT_EQ(rowTexts(s.list->myTableView(), 0), QStringList({"f1.mp4", "f2.mp4", "f3.mp4", "f4.mp4", "f5.mp4"}));
    EXPECT_EQ(s.list->tableView_titleForHeaderInSection(s.list->myTableView(), 0), "Now Playing...");
    std::unique_ptr<ui::TableViewCell> third(s.list->tableView_cellForRowAtIndexPath(s.list->myTableView(), {0, 2}));
    std::unique_ptr<ui::TableViewCell> fourth(s.list->tableView_cellForRowAtIndexPath(s.list->myTableView(), {0, 3}));
    EXPECT_EQ(third->textLabel()->textColor(), QColor::fromRgbF(0, 122 / 255.0, 1, 1));
    EXPECT_NE(fourth->textLabel()->textColor(), QColor::fromRgbF(0, 122 / 255.0, 1, 1));

    // A tap in "Now Playing..." plays that row of the same list.
    const int before = hub->playRequests();
    // Row 4 is f5.mp4: the tap must add exactly one play request and keep the same five-item list
    // with 4 as the current index.
    s.list->tableView_didSelectRowAtIndexPath(s.list->myTableView(), {0, 4});
    EXPECT_EQ(hub->playRequests(), before + 1);
    EXPECT_EQ(hub->currentIndex(), 4);
    EXPECT_EQ(hub->currentPlayingList(), five);
    // Clears the hub so later tests begin with nothing playing.
    hub->playVideo_inList_repeatAll(0, {}, false);
}

TEST(PlaylistScreens, CreateDeleteAndEveryPlaylistReachable)
{
    Screens s;
    // "OK" with a name adds it; an empty name and "Cancel" add nothing.
    auto* alert = ui::AlertView::initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles("", "", nullptr, "Cancel", {"OK"});
    // The plain-text style gives the alert its text field at index 0; button index 1 is "OK" and
    // index 0 is "Cancel".
    alert->setAlertViewStyle(ui::AlertViewStyle::PlainTextInput);
    // Twelve names, more than ten, so the list has to show rows past the tenth.
    for (int i = 0; i < 12; ++i) {
        alert->textFieldAtIndex(0)->setText(QString("List %1").arg(i));
        s.list->alertView_clickedButtonAtIndex(alert, 1);
    }
    alert->textFieldAtIndex(0)->setText("");
    s.list->alertView_clickedButtonAtIndex(alert, 1);
    // An empty name is not taken, and the user is told a name is needed.
    ASSERT_TRUE(ui::AlertView::topAlert());
    EXPECT_EQ(ui::AlertView::topAlert()->message(), "Please enter a playlist name");
    // Dismisses the warning so it does not stay on top for the steps that follow.
    ui::AlertView::topAlert()->dismissWithClickedButtonIndex_animated(0, false);
    alert->textFieldAtIndex(0)->setText("Ignored");
    s.list->alertView_clickedButtonAtIndex(alert, 0);
    alert->textFieldAtIndex(0)->setText("List 3");   // exists
    s.list->alertView_clickedButtonAtIndex(alert, 1);
    delete alert;
    const QStringList rows = rowTexts(s.list->myTableView(), 1);
    // Thirteen rows: the one already there plus the twelve new names, while the cancelled, empty
    // and duplicate names add nothing.
    ASSERT_EQ(rows.size(), 13);   // beyond the first ten
    EXPECT_EQ(rows.last(), "List 11");

    // Deleting every playlist stores an empty list that the next start keeps.
    while (s.list->tableView_numberOfRowsInSection(s.list->myTableView(), 1) > 0)
        s.list->tableView_commitEditingStyle_forRowAtIndexPath(s.list->myTableView(), ui::EditingStyle::Delete, {1, 0});
    VideoPlaylistDAO::load();
    EXPECT_TRUE(VideoPlaylistDAO::list().isEmpty());
}

TEST(PlaylistScreens, DetailShowsTitlesOrIdsReordersDeletesAndPlaysTheWholeList)
{
    Screens s;
    VideoPlaylistDAO::add({{"title", "Mix"}, {"list", QVariantList{item("a.mp4", "Song A"), item("b.mp4"), item("c.mp4", "Song C")}}});
    s.list->myTableView()->reloadData();
    // Row 1 of section 1 is expected to be the newly added "Mix", after the one row already there.
    s.list->tableView_didSelectRowAtIndexPath(s.list->myTableView(), {1, 1});
    auto* detail = qobject_cast<VideoPlaylistDetailViewController*>(s.nav->topViewController());
    ASSERT_TRUE(detail);
    EXPECT_EQ(detail->title(), "Mix");
    detail->view();
    // A row without a title shows the item's id.
    EXPECT_EQ(rowTexts(detail->myTableView(), 0), QStringList({"Song A", "b.mp4", "Song C"}));

    detail->willEdit();
    EXPECT_TRUE(detail->myTableView()->isEditing());
    // Moving row 0 to row 2 turns A, b, C into b, C, A.
    detail->tableView_moveRowAtIndexPath_toIndexPath(detail->myTableView(), {0, 0}, {0, 2});
    detail->didEdit();
    EXPECT_FALSE(detail->myTableView()->isEditing());
    // Reloading from storage shows the new order was saved, not only held in memory.
    VideoPlaylistDAO::load();   // as after a restart
    EXPECT_EQ(rowTexts(detail->myTableView(), 0), QStringList({"b.mp4", "Song C", "Song A"}));

    // Row 0 is now b.mp4, so C and A remain.
    detail->tableView_commitEditingStyle_forRowAtIndexPath(detail->myTableView(), ui::EditingStyle::Delete, {0, 0});
    VideoPlaylistDAO::load();
    EXPECT_EQ(rowTexts(detail->myTableView(), 0), QStringList({"Song C", "Song A"}));

    auto* hub = NotificationManager::sharedIntance();
    // Row 1 is Song A; the hub gets the whole stored "Mix" list with index 1, not a single item.
    detail->tableView_didSelectRowAtIndexPath(detail->myTableView(), {0, 1});
    EXPECT_EQ(hub->currentIndex(), 1);
    EXPECT_EQ(hub->currentPlayingList(), VideoPlaylistDAO::playlistForName("Mix"));
    hub->playVideo_inList_repeatAll(0, {}, false);
}
