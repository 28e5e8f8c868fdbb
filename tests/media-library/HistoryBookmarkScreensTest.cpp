/*
 * Drives the history and bookmark table screens against their stores. Each case empties a store
 * and saves it, fills it with the store's add, builds the screen and forces its view. It then
 * calls the table callbacks directly and checks row text, popover height, the notification posted,
 * the hub's playing list and a delete.
 */
#include "media-library/NotificationManager.h"
#include "media-library/VideoBookMarkDAO.h"
#include "media-library/VideoBookmarkViewController.h"
#include "media-library/VideoHistoryDAO.h"
#include "media-library/VideoHistoryViewController.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Popover.h"
#include "platform/ui/TableViewCell.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace {
QVariantMap item(const QString& id, const QString& title = {})
{
    // A title is added only when given, so rows without one must fall back to showing the videoId.
    QVariantMap m{{"videoId", id}, {"src", 99}, {"url", "/" + id}};
    if (!title.isEmpty())
        m.insert("title", title);
    return m;
}
QString rowText(VideoItemListViewController* vc, int row)
{
    // The cell is owned here and freed on return; only its label text leaves the helper.
    std::unique_ptr<ui::TableViewCell> c(vc->tableView_cellForRowAtIndexPath(vc->myTableView(), {0, row}));
    return c->textLabel()->text();
}
} // namespace

TEST(HistoryBookmarkScreens, RowsPlayTheWholeListPostActionsDeleteAndFitThePopover)
{
    VideoHistoryDAO::list().clear();
    VideoHistoryDAO::save();
    for (int i = 1; i <= 3; ++i)
        VideoHistoryDAO::add(item(QString("h%1.mp4").arg(i), i == 2 ? "Second" : ""));
    auto* vc = new VideoHistoryViewController;
    auto* popover = ui::Popover::initWithContentViewController(vc);
    vc->setPopover(popover);
    vc->view();
    EXPECT_EQ(vc->title(), "History");
    // An untitled row shows its videoId, after eight leading spaces that the bookmark rows below
    // do not have.
    EXPECT_EQ(rowText(vc, 0), "        h1.mp4");
    EXPECT_EQ(rowText(vc, 1), "        Second");

    vc->fitPopover();
    EXPECT_EQ(popover->popoverContentSize().height(), 224);   // 3 x 60 + 44
    for (int i = 4; i <= 10; ++i)
        VideoHistoryDAO::add(item(QString("h%1.mp4").arg(i)));
    vc->fitPopover();
    // Ten rows would be 10 x 60 + 44 = 644, so the expected 465 shows the height stops growing by
    // then.
    EXPECT_EQ(popover->popoverContentSize().height(), 465);

    QVariantMap posted;
    fnd::NotificationCenter::defaultCenter().addObserver(vc, "show_action", [&](const fnd::Notification& n) {
        posted = n.userInfo;
    });
    vc->bookmarkClicked(2);
    // Row 2 is h3.mp4 because history keeps the oldest first.
    EXPECT_EQ(posted.value("videoId").toString(), "h3.mp4");

    auto* hub = NotificationManager::sharedIntance();
    vc->tableView_didSelectRowAtIndexPath(vc->myTableView(), {0, 2});
    EXPECT_EQ(hub->currentIndex(), 2);
    // Selecting a row hands the hub the whole history list, starting at that row.
    EXPECT_EQ(hub->currentPlayingList(), VideoHistoryDAO::list());

    vc->tableView_commitEditingStyle_forRowAtIndexPath(vc->myTableView(), ui::EditingStyle::Delete, {0, 0});
    // Rereading storage shows the delete was saved, not only dropped from memory: h1 is gone and
    // h2 comes first of nine.
    VideoHistoryDAO::load();
    EXPECT_EQ(VideoHistoryDAO::list().size(), 9);
    EXPECT_EQ(VideoHistoryDAO::list().first().toMap().value("videoId").toString(), "h2.mp4");
    fnd::NotificationCenter::defaultCenter().removeObserver(vc);
    hub->playVideo_inList_repeatAll(0, {}, false);
    delete popover;
}

TEST(HistoryBookmarkScreens, BookmarksReadTheStoreAfresh)
{
    VideoBookMarkDAO::list().clear();
    VideoBookMarkDAO::save();
    auto* vc = VideoBookmarkViewController::initWithTitle("Marks");
    vc->view();
    EXPECT_EQ(vc->title(), "Marks");
    EXPECT_EQ(vc->tableView_numberOfRowsInSection(vc->myTableView(), 0), 0);
    VideoBookMarkDAO::add(item("b.mp4", "Bee"));
    // No reload is called after the add, yet the row appears, so each cell is built from the store
    // as it is now.
    EXPECT_EQ(rowText(vc, 0), "Bee");
    delete vc;
}
