/*
 * Checks HUDTableViewController, the list screen base, both as it is and through Menu, a subclass
 * with its own cells and row height. Rows come from setArrTable. The table's height follows its
 * view inside a tab bar and navigation stack or a modal presentation, and the footer room stays
 * the same across scrolling and reloads. The progress indicator shows once, relabels and goes
 * away, and the message alert offers a single OK button.
 */
#include <gtest/gtest.h>

#include "platform/ui/AlertView.h"
#include "shell/HUDTableViewController.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TabBarController.h"
#include "platform/ui/Window.h"

#include "tests/support/TestSupport.h"

using testsupport::runUntil;

namespace {

// A list screen in the shape the home menu has: texts as rows, its own cells and heights.
class Menu : public HUDTableViewController {
public:
    // Reuses a queued cell under the Cell identifier, creating one only when none is free, and
    // labels it with the row's arrTable entry. QVariantList::value gives an empty text for a row
    // past the end.
    ui::TableViewCell* tableView_cellForRowAtIndexPath(ui::TableView* t, const ui::IndexPath& ip) override
    {
        ui::TableViewCell* c = t->dequeueReusableCellWithIdentifier("Cell");
        if (!c)
            c = new ui::TableViewCell(ui::CellStyle::Default, "Cell");
        c->textLabel()->setText(arrTable().value(ip.row).toString());
        return c;
    }
    double tableView_heightForRowAtIndexPath(ui::TableView*, const ui::IndexPath&) override { return 80; }
};

} // namespace

TEST(HudTable, EmptyUntilRowsAreSetAndBlankCellsNeverNull)
{
    HUDTableViewController base;
    // The comma operator calls view() first, so the view and its table are set up before
    // tableView() is read.
    ui::TableView* t = (base.view(), base.tableView());
    t->reloadData();
    // Before setArrTable, the base shows no rows.
    EXPECT_EQ(t->numberOfRowsInSection(0), 0);
    EXPECT_EQ(t->style(), ui::TableViewStyle::Grouped);

    base.setArrTable({"a", "b", "c"});
    t->reloadData();
    ASSERT_EQ(t->visibleCells().size(), 3);
    // The base row height is 60, against Menu's 80 further down.
    EXPECT_EQ(t->rectForRowAtIndexPath({0, 0}).height(), 60);
    // Asked directly, the base hands back a non-null cell, which the caller then deletes.
    ui::TableViewCell* direct = base.tableView_cellForRowAtIndexPath(t, {0, 1});
    ASSERT_NE(direct, nullptr);
    delete direct;

    Menu menu;
    menu.view();
    menu.setArrTable({"File", "Record Audio"});
    menu.tableView()->reloadData();
    EXPECT_EQ(menu.tableView()->rectForRowAtIndexPath({0, 1}).height(), 80);
    EXPECT_EQ(menu.tableView()->cellForRowAtIndexPath({0, 1})->textLabel()->text(), "Record Audio");
}

TEST(HudTable, TableEndsAboveTheTabBarOnlyInsideOne)
{
    ui::Window w;
    auto* tab = new ui::TabBarController;
    auto* root = new Menu;
    auto* nav = new ui::NavigationController(root);
    tab->setViewControllers({nav});
    w.setRootViewController(tab);
    w.makeKeyAndVisible();
    auto* pushed = new Menu;
    nav->pushViewController_animated(pushed, false);
    // The root view sits between the navigation bar and the tab bar; the table fills it.
    EXPECT_EQ(pushed->view()->height(), 667 - ui::NavigationBar::kHeight - ui::TabBar::kHeight);
    // The table fills its view exactly; the room for the bars is taken from the view, not again
    // from the table.
    EXPECT_EQ(pushed->tableView()->height(), pushed->view()->height());

    auto* modal = new Menu;
    pushed->presentViewController_animated_completion(modal, false);
    // A presented screen's table likewise matches its own view's height.
    EXPECT_EQ(modal->tableView()->height(), modal->view()->height());
}

TEST(HudTable, FooterRoomIsFixed)
{
    Menu m;
    m.view()->resize(375, 400);
    QVariantList rows;
    for (int i = 0; i < 30; ++i)
        rows << QString::number(i);
    m.setArrTable(rows);
    ui::TableView* t = m.tableView();
    t->reloadData();
    // Content height for 30 rows of 80, taken before the footer is asked for again and again.
    const int before = t->contentSize().height();
    // Scrolling the footer in and out of sight, and reloading, asks for it again and again.
    for (int i = 0; i < 5; ++i) {
        t->setContentOffset(t->maximumContentOffset());
        t->setContentOffset({0, 0});
        t->reloadData();
    }
    EXPECT_EQ(t->contentSize().height(), before);
    // The footer room is a bottom inset of kBottomMargin. So the furthest scroll is the content
    // height plus that margin, less the visible table height.
    EXPECT_EQ(t->contentInset().bottom, HUDTableViewController::kBottomMargin);
    EXPECT_EQ(t->maximumContentOffset().y(), before + HUDTableViewController::kBottomMargin - t->height());
}

TEST(HudTable, HudShowsOnceRelabelsAndHides)
{
    Menu m;
    m.view()->resize(375, 667);
    m.changeTextHUD("nothing yet");   // no indicator: nothing happens
    EXPECT_EQ(m.hud(), nullptr);

    m.displayHUD();
    ui::ProgressHUD* hud = m.hud();
    ASSERT_NE(hud, nullptr);
    // The indicator is a 300 by 300 box centred on the view and spins without a progress value.
    EXPECT_EQ(hud->geometry().size(), QSize(300, 300));
    EXPECT_EQ(hud->geometry().center(), m.view()->rect().center());
    EXPECT_EQ(hud->mode(), ui::HUDMode::Indeterminate);
    // A second display while one shows reuses it: no spinner is left behind.
    m.displayHUD();
    EXPECT_EQ(m.hud(), hud);
    EXPECT_EQ(ui::ProgressHUD::allHUDsForView(m.view()).size(), 1);
    m.changeTextHUD("Processed: 1 / 3");
    EXPECT_EQ(hud->labelText(), "Processed: 1 / 3");

    // dismissHUD clears hud() at once, but the widget itself goes later; this guard turns null
    // once it has been deleted.
    QPointer<ui::ProgressHUD> gone(hud);
    m.dismissHUD();
    EXPECT_EQ(m.hud(), nullptr);
    EXPECT_TRUE(ui::ProgressHUD::allHUDsForView(m.view()).isEmpty());
    ASSERT_TRUE(runUntil([&] { return !gone; }));
    m.dismissHUD();   // none shown: nothing happens
}

TEST(HudTable, MessageAlertHasOneOkButton)
{
    Menu m;
    // The alert is titled Alert with OK as its only button and no cancel index. So index 0 is OK,
    // and tapping it closes the alert.
    m.showMessage("Error files");
    ASSERT_EQ(ui::AlertView::visibleAlerts().size(), 1);
    ui::AlertView* a = ui::AlertView::topAlert();
    EXPECT_EQ(a->title(), "Alert");
    EXPECT_EQ(a->message(), "Error files");
    EXPECT_EQ(a->buttonTitles(), QStringList({"OK"}));
    EXPECT_EQ(a->cancelButtonIndex(), -1);
    a->tapButtonAtIndex(0);
    EXPECT_TRUE(ui::AlertView::visibleAlerts().isEmpty());
}
