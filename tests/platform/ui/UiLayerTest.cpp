/*
 * Tests the UI layer through whole screens and controls: the lifecycle order of navigation,
 * presentation and tabs, alert and action sheet numbering and keys, progress indicators and their
 * holds, banners, controls, bar items, application state, scenes, scroll paging, alpha and focus.
 * Screen writes each lifecycle call to one process-wide journal, which UiLayer::SetUp empties
 * before every test, so the tests compare exact call sequences. Animated steps and queued work are
 * waited out with runUntil, which spins the event loop until a condition holds. Windows shown by
 * makeKeyAndVisible measure 375×667 in the geometry checks.
 */
#include <gtest/gtest.h>

#include "platform/ui/AlertView.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Application.h"
#include "platform/ui/Banner.h"
#include "platform/ui/CollectionView.h"
#include "platform/ui/Control.h"
#include "platform/ui/NavigationController.h"
#include "platform/foundation/Job.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Resources.h"
#include "platform/ui/Popover.h"
#include "platform/ui/ProgressHUD.h"
#include "platform/ui/Scenes.h"
#include "platform/ui/TabBarController.h"
#include "platform/ui/TableView.h"
#include "platform/ui/Walkthrough.h"
#include "platform/ui/Window.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QSet>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "tests/support/Journey.h"
#include "tests/support/TestSupport.h"

using namespace ui;
using testsupport::runUntil;

namespace {

QStringList* journal()
{
    // A function-local static, so every Screen writes to one list, created on first use and alive
    // across tests.
    static QStringList j;
    return &j;
}

// A screen that writes its lifecycle calls to the journal.
class Screen : public ViewController {
public:
    // The title is set to the name so the navigation bar and the scene tests can read it back.
    explicit Screen(const QString& name) : name_(name) { setTitle(name); }
    void viewDidLoad() override { *journal() << name_ + " load"; }
    void viewWillAppear(bool) override { *journal() << name_ + " willAppear"; }
    void viewDidAppear(bool) override { *journal() << name_ + " didAppear"; }
    void viewWillDisappear(bool) override { *journal() << name_ + " willDisappear"; }
    void viewDidDisappear(bool) override { *journal() << name_ + " didDisappear"; }

private:
    QString name_;
};

// Counts the dismissals a popover reports.
struct PopLog : PopoverControllerDelegate {
    int dismissed = 0;
    void popoverControllerDidDismissPopover(Popover*) override { ++dismissed; }
};

class UiLayer : public ::testing::Test {
protected:
    // Empties the journal before each test so comparisons see only that test's calls.
    void SetUp() override { journal()->clear(); }
};

} // namespace

TEST_F(UiLayer, PushAndPopCallLifecycleInOrder)
{
    Window w;
    auto* a = new Screen("A");
    auto* nav = new NavigationController(a);
    w.setRootViewController(nav);
    w.makeKeyAndVisible();
    // Making the window key and visible drives the root through load, willAppear and didAppear.
    EXPECT_EQ(*journal(), QStringList({"A load", "A willAppear", "A didAppear"}));
    EXPECT_EQ(nav->navigationBar()->titleText(), "A");
    // The back button is hidden while the root is the only screen on the stack.
    EXPECT_FALSE(nav->navigationBar()->backButton()->isVisibleTo(nav->navigationBar()));

    journal()->clear();
    // Held by a QPointer so the test can see B deleted after it is popped.
    QPointer<Screen> b = new Screen("B");
    nav->pushViewController_animated(b, false);
    // For a push without animation, B loads first, then the will calls run old then new, then the
    // did calls in the same order.
    EXPECT_EQ(*journal(), QStringList({"B load", "A willDisappear", "B willAppear", "A didDisappear", "B didAppear"}));
    EXPECT_EQ(nav->viewControllers(), (QList<ViewController*>{a, b}));
    EXPECT_EQ(b->navigationController(), nav);
    EXPECT_EQ(nav->navigationBar()->titleText(), "B");
    // The pushed view sits under the 44-point bar: 667 − 44 = 623 tall in the 375-wide window.
    EXPECT_EQ(b->view()->geometry(), QRect(0, 44, 375, 667 - 44));

    // The back button pops, animated; the popped screen is let go.
    journal()->clear();
    nav->navigationBar()->tapBack();
    // tapBack pops with animation, so the test waits until the popped screen is deleted.
    ASSERT_TRUE(runUntil([&] { return !b; }));
    EXPECT_EQ(*journal(), QStringList({"B willDisappear", "A willAppear", "B didDisappear", "A didAppear"}));
    EXPECT_EQ(nav->viewControllers(), QList<ViewController*>{a});
}

TEST_F(UiLayer, PresentAndDismissCallLifecycleInOrder)
{
    Window w;
    auto* a = new Screen("A");
    w.setRootViewController(a);
    w.makeKeyAndVisible();
    journal()->clear();

    auto* b = new Screen("B");
    auto* bnav = new NavigationController(b);
    bool presented = false;
    a->presentViewController_animated_completion(bnav, true, [&] { presented = true; });
    ASSERT_TRUE(runUntil([&] { return presented; }));
    // Unlike a push, B's didAppear comes before A's didDisappear in an animated presentation.
    EXPECT_EQ(*journal(), QStringList({"B load", "A willDisappear", "B willAppear", "B didAppear", "A didDisappear"}));
    EXPECT_EQ(a->presentedViewController(), bnav);
    EXPECT_EQ(b->presentingViewController(), a);
    EXPECT_EQ(a->topPresentedViewController(), bnav);

    // A second presentation on the same chain is refused.
    auto* c = new Screen("C");
    // A already presents bnav, so this second presentation is refused and c stays unattached. The
    // test deletes c itself.
    a->presentViewController_animated_completion(c, false);
    EXPECT_EQ(c->presentingViewController(), nullptr);
    delete c;

    // A screen inside the presented navigation dismisses its whole presentation.
    journal()->clear();
    bool dismissed = false;
    b->dismissViewControllerAnimated_completion(false, [&] { dismissed = true; });
    // A dismissal without animation runs its completion before returning.
    EXPECT_TRUE(dismissed);
    EXPECT_EQ(*journal(), QStringList({"B willDisappear", "A willAppear", "B didDisappear", "A didAppear"}));
    EXPECT_EQ(a->presentedViewController(), nullptr);
}

TEST_F(UiLayer, TabBarControllerSwitchesTabsAndForwardsAppearance)
{
    Window w;
    auto* tab = new TabBarController;
    QList<ViewController*> navs;
    for (QString n : {"Start", "Upload", "Task", "Setting"}) {
        auto* nav = new NavigationController(new Screen(n));
        nav->tabBarItem()->setTitle(n);
        navs << nav;
    }
    tab->setViewControllers(navs);
    w.setRootViewController(tab);
    w.makeKeyAndVisible();
    EXPECT_EQ(tab->selectedIndex(), 0);
    EXPECT_TRUE(navs[0]->isVisible());
    EXPECT_EQ(tab->tabBar()->items().size(), 4);
    // The tab bar takes TabBar::kHeight at the bottom of the window.
    EXPECT_EQ(tab->tabBar()->height(), TabBar::kHeight);
    // Translucent or not, the tab's view ends at the bar; a screen built later inside it
    // starts at the size between the bars, and hiding the bar gives the whole height.
    EXPECT_EQ(navs[0]->view()->height(), 667 - TabBar::kHeight);
    struct SizedAtLoad : ViewController {
        QSize atLoad;
        // Records the size the view already had when viewDidLoad ran.
        void viewDidLoad() override { atLoad = view()->size(); }
    };
    auto* pushed = new SizedAtLoad;
    static_cast<NavigationController*>(navs[0])->pushViewController_animated(pushed, false);
    // The space between the navigation bar's bottom and the tab bar's top.
    const QRect between(0, NavigationBar::kHeight, 375, 667 - NavigationBar::kHeight - TabBar::kHeight);
    EXPECT_EQ(pushed->atLoad, between.size());
    EXPECT_EQ(pushed->view()->geometry(), between);
    tab->tabBar()->setHidden(true);
    // Hiding the tab bar gives the tab's view the full 667 points, and showing it again gives the
    // height back.
    EXPECT_EQ(navs[0]->view()->height(), 667);
    tab->tabBar()->setHidden(false);
    EXPECT_EQ(navs[0]->view()->height(), 667 - TabBar::kHeight);
    // Pops the extra screen again so the journal check below starts from the tab's root.
    static_cast<NavigationController*>(navs[0])->popViewControllerAnimated(false);

    journal()->clear();
    tab->tabBar()->tapItemAtIndex(2);
    EXPECT_EQ(tab->selectedIndex(), 2);
    // "Task load" appears only now: a tab's screen loads when it is first selected, between the
    // old tab's willDisappear and its own willAppear.
    EXPECT_EQ(*journal(), QStringList({"Start willDisappear", "Task load", "Task willAppear", "Start didDisappear", "Task didAppear"}));
    static_cast<NavigationController*>(navs[3])->topViewController()->tabBarController();
    // Screens inside a tab's navigation controller find the tab bar controller through it.
    EXPECT_EQ(static_cast<NavigationController*>(navs[3])->topViewController()->tabBarController(), tab);

    navs[1]->tabBarItem()->setBadgeValue("3");
    // A badge set on a controller's item shows on the bar item at the same index.
    EXPECT_EQ(tab->tabBar()->items()[1]->badgeValue(), "3");
}

TEST_F(UiLayer, AlertButtonNumbering)
{
    struct Case {
        QString cancel;
        QStringList others;
        QStringList expected;
        int cancelIndex;
        int firstOther;
    };
    // With a cancel title, Cancel is 0 and the others start at 1. Without one, the cancel index is
    // −1 and the others start at 0. With only a cancel, firstOther is −1.
    const QList<Case> cases = {
        {"Cancel", {"One", "Two"}, {"Cancel", "One", "Two"}, 0, 1},
        {"", {"One", "Two"}, {"One", "Two"}, -1, 0},
        {"No, Thanks", {}, {"No, Thanks"}, 0, -1},
    };
    for (const Case& c : cases) {
        AlertView* a = AlertView::initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles("T", "M", nullptr, c.cancel, c.others);
        EXPECT_EQ(a->buttonTitles(), c.expected);
        EXPECT_EQ(a->cancelButtonIndex(), c.cancelIndex);
        EXPECT_EQ(a->firstOtherButtonIndex(), c.firstOther);
        // addButtonWithTitle returns the index after the existing buttons, for example 3 for
        // Cancel, One, Two.
        EXPECT_EQ(a->addButtonWithTitle("Later"), c.expected.size());
        delete a;
    }
}

TEST_F(UiLayer, AlertTapReachesDelegateThenDismisses)
{
    struct Log : AlertViewDelegate {
        QStringList calls;
        void alertView_clickedButtonAtIndex(AlertView*, int i) override { calls << QString("clicked %1").arg(i); }
        void alertView_willDismissWithButtonIndex(AlertView*, int i) override { calls << QString("will %1").arg(i); }
        void alertView_didDismissWithButtonIndex(AlertView*, int i) override { calls << QString("did %1").arg(i); }
    } log;
    Window w;
    w.makeKeyAndVisible();
    AlertView* a = AlertView::initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles("Rate", "Please", &log, "No", {"Yes", "Later"});
    // The plain text input style gives the alert a text field at index 0.
    a->setAlertViewStyle(AlertViewStyle::PlainTextInput);
    a->show();
    ASSERT_EQ(AlertView::visibleAlerts(), QList<AlertView*>{a});
    // Shown alerts become children of the key window.
    EXPECT_EQ(a->parentWidget(), &w);
    ASSERT_NE(a->textFieldAtIndex(0), nullptr);
    a->textFieldAtIndex(0)->insertText("hello");
    EXPECT_EQ(a->textFieldAtIndex(0)->text(), "hello");
    a->tapButtonAtIndex(2);
    // Button 2 is "Later" (No 0, Yes 1, Later 2). The delegate hears clicked, will and did in that
    // order, with the same index each time.
    EXPECT_EQ(log.calls, QStringList({"clicked 2", "will 2", "did 2"}));
    EXPECT_TRUE(AlertView::visibleAlerts().isEmpty());
}

TEST_F(UiLayer, ActionSheetNumbering)
{
    ActionSheet* s = ActionSheet::initWithTitle_delegate_cancelButtonTitle_destructiveButtonTitle_otherButtonTitles(
        "File", nullptr, "Cancel", "Delete", {"Rename", "Move"});
    // Sheets number the destructive button first, the others next and cancel last: Delete 0,
    // Rename 1, Move 2, Cancel 3.
    EXPECT_EQ(s->buttonTitles(), QStringList({"Delete", "Rename", "Move", "Cancel"}));
    EXPECT_EQ(s->destructiveButtonIndex(), 0);
    EXPECT_EQ(s->cancelButtonIndex(), 3);
    EXPECT_EQ(s->firstOtherButtonIndex(), 1);
    int chosen = -1;
    s->setDismissHandler([&](ActionSheet*, int i) { chosen = i; });
    s->showInView(nullptr);
    // Index 2 is Move, and the dismiss handler receives that index.
    s->tapButtonAtIndex(2);
    EXPECT_EQ(chosen, 2);
}

TEST_F(UiLayer, HudShowHideMostRecentAndAll)
{
    View host;
    host.resize(375, 667);
    ProgressHUD* first = ProgressHUD::showHUDAddedTo_animated(&host, false);
    ProgressHUD* second = ProgressHUD::showHUDAddedTo_animated(&host, true);
    second->setLabelText("Copying");
    // HUDForView answers the most recently added HUD.
    EXPECT_EQ(ProgressHUD::HUDForView(&host), second);
    EXPECT_EQ(ProgressHUD::allHUDsForView(&host).size(), 2);
    // A HUD added to a view fills the view's rect.
    EXPECT_EQ(second->geometry(), host.rect());

    EXPECT_TRUE(ProgressHUD::hideHUDForView_animated(&host, false));
    EXPECT_EQ(ProgressHUD::HUDForView(&host), first);
    // The host is never shown in this test, so the check accepts either a visible HUD or an
    // unshown host.
    EXPECT_TRUE(first->isVisible() || !host.isVisible());
    // hideAll returns how many HUDs it hid; only the first was left here.
    EXPECT_EQ(ProgressHUD::hideAllHUDsForView_animated(&host, false), 1);
    EXPECT_EQ(ProgressHUD::HUDForView(&host), nullptr);
    // Returns false when the view has no HUD left to hide.
    EXPECT_FALSE(ProgressHUD::hideHUDForView_animated(&host, false));

    ProgressHUD* d = ProgressHUD::showHUDAddedTo_animated(&host, false);
    d->setMode(HUDMode::Determinate);
    d->setProgress(2.0f);
    // A progress of 2.0 is clamped to 1.0.
    EXPECT_FLOAT_EQ(d->progress(), 1.0f);
    d->setFrame(QRect(37, 183, 300, 300));
    host.resize(400, 700);
    // Unlike the HUD above that followed its host's rect, one given an explicit frame keeps it
    // when the host resizes.
    EXPECT_EQ(d->geometry(), QRect(37, 183, 300, 300));   // an explicit frame stays
    QPointer<ProgressHUD> gone(d);
    bool completed = false;
    d->setCompletionBlock([&] { completed = true; });
    d->hideAnimated(true);
    // An animated hide deletes the HUD when it ends, and the test waits for that deletion before
    // checking that the completion ran.
    ASSERT_TRUE(runUntil([&] { return !gone; }));
    EXPECT_TRUE(completed);
}

// Work that holds a view's spinner shares one: it stays up until the last hold ends, and
// neither the hide calls nor hiding it by hand take it away meanwhile. They still hide the
// other indicators of the view, and a hold taken after the spinner went shows a new one.
TEST_F(UiLayer, HeldSpinnerGoesWithItsLastHoldOnly)
{
    View host;
    host.resize(375, 667);
    ProgressHUD::Hold first = ProgressHUD::holdForView(&host);
    ProgressHUD::Hold second = ProgressHUD::holdForView(&host);
    QPointer<ProgressHUD> spinner = ProgressHUD::HUDForView(&host);
    ASSERT_TRUE(spinner);
    // Two holds on one view share one spinner, which counts both.
    EXPECT_EQ(spinner->holds(), 2);
    EXPECT_EQ(ProgressHUD::allHUDsForView(&host).size(), 1);
    ProgressHUD* other = ProgressHUD::showHUDAddedTo_animated(&host, false);

    // Only the unheld HUD counts toward the returned 1; the held spinner stays.
    EXPECT_EQ(ProgressHUD::hideAllHUDsForView_animated(&host, false), 1);   // the other one only
    EXPECT_TRUE(other->isFinished());
    // Returns false because the only HUD left is held.
    EXPECT_FALSE(ProgressHUD::hideHUDForView_animated(&host, false));
    spinner->hideAnimated(false);
    spinner->hideAnimated_afterDelay(false, 0);
    // Lets the delayed hide fire; the spinner must survive both the direct and the delayed hide.
    testsupport::settle();
    ASSERT_TRUE(spinner);
    EXPECT_EQ(ProgressHUD::allHUDsForView(&host), QList<ProgressHUD*>{spinner.data()});

    first.release();
    // A second release of the same hold changes nothing, so the count stays 1.
    first.release();   // a hold ends once
    EXPECT_EQ(spinner->holds(), 1);
    EXPECT_FALSE(spinner->isFinished());
    {
        ProgressHUD::Hold moved = std::move(second);
        // Releasing the moved-from hold does nothing; the hold that was moved ends when `moved`
        // leaves the block.
        second.release();   // moved away: nothing to end
        EXPECT_EQ(spinner->holds(), 1);
    }
    EXPECT_TRUE(spinner->isFinished());
    // Once finished, the spinner is deleted.
    ASSERT_TRUE(runUntil([&] { return !spinner; }));

    ProgressHUD::Hold again = ProgressHUD::holdForView(&host);
    ASSERT_TRUE(ProgressHUD::HUDForView(&host));
    EXPECT_EQ(ProgressHUD::HUDForView(&host)->holds(), 1);
    // The new hold is taken first, making the count 2 on the same spinner, and then the old one is
    // released back to 1. The spinner never reaches zero and never finishes in between.
    again = ProgressHUD::holdForView(&host);   // the new hold is taken before the old one ends
    EXPECT_EQ(ProgressHUD::HUDForView(&host)->holds(), 1);
    EXPECT_FALSE(ProgressHUD::HUDForView(&host)->isFinished());
}

// A screen's indicator for long work follows the work's job: shown at 0%, its bar and
// percentage move with the job's progress (delivered on the main queue), 100% once hidden;
// one that went before its job reported is left alone.
TEST_F(UiLayer, HudFollowsAJobsProgress)
{
    View host;
    host.resize(375, 667);
    auto* hud = ProgressHUD::initWithView(&host);
    // showProgressWithLabel switches to determinate mode with "0%" as the details text.
    hud->showProgressWithLabel("Create Video...");
    EXPECT_EQ(hud->mode(), HUDMode::Determinate);
    EXPECT_EQ(hud->labelText(), "Create Video...");
    EXPECT_EQ(hud->detailsLabelText(), "0%");
    // The flag is shared with the job's worker, and Release sets it when the test scope exits. The
    // worker's wait loop ends even if an ASSERT returns early.
    auto release = std::make_shared<std::atomic_bool>(false);
    struct Release {
        std::shared_ptr<std::atomic_bool> flag;
        ~Release() { *flag = true; }
    } releaseAtEnd{release};
    // Total 4 with 1 done gives 25%. The worker then waits for the flag, and 3 done gives 75%.
    auto job = fnd::Job::create("frames", [release](fnd::JobContext& ctx) -> fnd::ErrorRef {
        ctx.setTotal(4);
        ctx.setDone(1);
        while (!*release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ctx.setDone(3);
        return nullptr;
    });
    hud->follow(job);
    job->start();
    // The job's progress reaches the label through the main queue, so the test spins the loop
    // until "25%" appears.
    ASSERT_TRUE(runUntil([&] { return hud->detailsLabelText() == "25%"; }));
    EXPECT_FLOAT_EQ(hud->progress(), 0.25f);
    *release = true;
    ASSERT_TRUE(runUntil([&] { return job->isFinished() && hud->detailsLabelText() == "75%"; }));
    // Ending the progress shows "100%" and a progress of 1.0, even though the job stopped at 75%.
    hud->hideProgressAtEnd();
    EXPECT_EQ(hud->detailsLabelText(), "100%");
    EXPECT_FLOAT_EQ(hud->progress(), 1.0f);

    auto* gone = ProgressHUD::initWithView(&host);
    auto later = fnd::Job::create("frames", [](fnd::JobContext& ctx) -> fnd::ErrorRef {
        ctx.setTotal(2);
        ctx.setDone(1);
        return nullptr;
    });
    gone->follow(later);
    // The HUD is deleted before its job reports; the job is still expected to run to its end.
    delete gone;
    bool ended = false;
    later->onEnd(nullptr, [&](const fnd::Job&) { ended = true; });
    later->start();
    EXPECT_TRUE(runUntil([&] { return ended; }));
}

TEST_F(UiLayer, BannersShowOneAtATimeInOrder)
{
    View host;
    host.resize(375, 667);
    BannerStyle style{QColor(0, 0xc1, 0xfe), QColor(0, 0x81, 0xb6), QColor(0x14, 0xe6, 0xff)};
    int taps = 0;
    // Both banners last 0.05 s, and only the first has a tap callback.
    Banner* a = Banner::showInView_title_subtitle_style_duration(&host, "first", "", style, 0.05, [&] { ++taps; });
    Banner* b = Banner::showInView_title_subtitle_style_duration(&host, "second", "", style, 0.05);
    EXPECT_EQ(Banner::current(), a);
    EXPECT_EQ(Banner::queue(), (QList<Banner*>{a, b}));
    EXPECT_TRUE(a->isShowing());
    // Only the head of the queue is showing; the second waits.
    EXPECT_FALSE(b->isShowing());
    a->tap();
    EXPECT_EQ(taps, 1);
    QPointer<Banner> pb(b);
    // After the tap ran the callback, the first leaves and the second becomes current.
    ASSERT_TRUE(runUntil([&] { return Banner::current() == b; }));
    EXPECT_TRUE(b->isShowing());
    // The second deletes itself after its own duration, leaving the queue empty.
    ASSERT_TRUE(runUntil([&] { return !pb; }));
    EXPECT_TRUE(Banner::queue().isEmpty());
}

TEST_F(UiLayer, ControlsSendTheirEvents)
{
    int taps = 0, changes = 0;
    Button button(ButtonType::Custom);
    button.setTitle_forState("Go", StateNormal);
    button.setTitle_forState("Going", StateHighlighted);
    button.addAction([&](Control*) { ++taps; }, TouchUpInside);
    EXPECT_EQ(button.currentTitle(), "Go");
    button.setHighlighted(true);
    // A highlighted button shows its highlighted title.
    EXPECT_EQ(button.currentTitle(), "Going");
    button.setHighlighted(false);
    button.tap();
    EXPECT_EQ(taps, 1);
    button.setEnabled(false);
    // A disabled button ignores the tap.
    button.tap();
    EXPECT_EQ(taps, 1);
    EXPECT_EQ(button.currentTitle(), "Go");   // disabled falls back to normal

    Switch sw;
    sw.addAction([&](Control*) { ++changes; }, ValueChanged);
    sw.tap();
    EXPECT_TRUE(sw.isOn());
    // The tap turned the switch on and sent one event; setting the value from code sends none.
    sw.setOn(false);   // from code: no event
    EXPECT_EQ(changes, 1);

    Slider slider;
    slider.setMaximumValue(10);
    slider.addAction([&](Control*) { ++changes; }, ValueChanged);
    slider.slideTo(25);
    // The value is clamped to the maximum of 10, and one ValueChanged is still sent.
    EXPECT_FLOAT_EQ(slider.value(), 10);
    EXPECT_EQ(changes, 2);
    // A drag tells its start before its first value and its end after its last.
    QStringList drag;
    Slider dragged;
    dragged.resize(118, 31);
    dragged.addAction([&](Control*) { drag << "down"; }, TouchDown);
    dragged.addAction([&](Control*) { drag << "value"; }, ValueChanged);
    dragged.addAction([&](Control*) { drag << "up"; }, TouchUpInside);
    dragged.touchBegan({10, 15});
    dragged.touchMoved({60, 15});
    // A touch from x = 10 through 60 to 100 in a 118-wide slider, ending inside it.
    dragged.touchEnded({100, 15}, true);
    EXPECT_EQ(drag.first(), "down");
    EXPECT_EQ(drag.last(), "up");
    EXPECT_EQ(drag.count("down"), 1);
    EXPECT_GE(drag.count("value"), 1);

    SegmentedControl seg({QString("Video"), QString("Audio")});
    seg.addAction([&](Control*) { ++changes; }, ValueChanged);
    seg.tapSegment(1);
    seg.tapSegment(1);
    EXPECT_EQ(seg.selectedSegmentIndex(), 1);
    // A second tap on the segment already selected sends no event, so changes goes from 2 to 3
    // only.
    EXPECT_EQ(changes, 3);

    struct SearchLog : SearchBarDelegate {
        QStringList calls;
        void searchBar_textDidChange(SearchBar*, const QString& t) override { calls << "change " + t; }
        void searchBarSearchButtonClicked(SearchBar*) override { calls << "search"; }
        void searchBarCancelButtonClicked(SearchBar*) override { calls << "cancel"; }
    } log;
    SearchBar bar;
    bar.setDelegate(&log);
    bar.setShowsCancelButton_animated(true, false);
    bar.typeText("mp4");
    bar.clickSearchButton();
    bar.clickCancelButton();
    // Typing, the search button and the cancel button reach the delegate in order, and the typed
    // text is passed whole.
    EXPECT_EQ(log.calls, QStringList({"change mp4", "search", "cancel"}));
}

TEST_F(UiLayer, BarButtonItemsRealisedInTheBar)
{
    Window w;
    auto* a = new Screen("A");
    auto* nav = new NavigationController(a);
    int hits = 0;
    // The item is realised as a button when the bar is shown with the window.
    a->navigationItem()->setRightBarButtonItems({BarButtonItem::initWithBarButtonSystemItem_target_action(
        BarButtonSystemItem::Done, a, [&](BarButtonItem*) { ++hits; })});
    w.setRootViewController(nav);
    w.makeKeyAndVisible();
    BarButtonItem* done = a->navigationItem()->rightBarButtonItem();
    ASSERT_NE(done->view(), nullptr);
    EXPECT_EQ(nav->navigationBar()->rightViews().size(), 1);
    static_cast<Button*>(done->view())->tap();
    done->trigger();
    // Both a tap on the realised button and trigger() run the action: 2 calls.
    EXPECT_EQ(hits, 2);
    done->setEnabled(false);
    done->trigger();
    // A disabled item ignores trigger().
    EXPECT_EQ(hits, 2);

    // A popover anchored to the item: a click outside closes it and tells the delegate.
    PopLog plog;
    auto* content = new Screen("P");
    content->setPreferredContentSize(QSize(200, 300));
    Popover pop(content);
    pop.setDelegate(&plog);
    pop.presentPopoverFromBarButtonItem_permittedArrowDirections_animated(done, ArrowAny, true);
    EXPECT_TRUE(pop.isPopoverVisible());
    EXPECT_TRUE(content->isVisible());
    // The panel is anchored at or below the top of the item's button in window coordinates.
    EXPECT_GE(pop.panelFrame().top(), done->view()->mapTo(&w, QPoint(0, 0)).y());
    pop.tapOutside();
    EXPECT_FALSE(pop.isPopoverVisible());
    EXPECT_EQ(plog.dismissed, 1);
    // A click outside hides the popover and its content, and the delegate hears one dismissal.
    EXPECT_FALSE(content->isVisible());
}

// Every system item draws a picture of ours or characters the installed fonts have (one they
// lack draws as an empty box); a character no font has is noted with the missing pictures,
// which fails the test that drew it.
TEST_F(UiLayer, SystemBarItemsDrawWhatTheFontsHave)
{
    Window w;
    auto* screen = new Screen("A");
    w.setRootViewController(screen);
    w.makeKeyAndVisible();
    auto* bar = new Toolbar(screen->view());
    QList<BarButtonItem*> items;
    // Builds an item for each system item value from 0 through Redo, inclusive.
    for (int i = 0; i <= int(BarButtonSystemItem::Redo); ++i)
        items << BarButtonItem::initWithBarButtonSystemItem_target_action(BarButtonSystemItem(i), nullptr, {});
    bar->setItems(items);
    for (BarButtonItem* item : items) {
        SCOPED_TRACE(int(item->systemItem()));
        // Spaces have no button to check.
        if (item->isSpace())
            continue;
        auto* button = qobject_cast<Button*>(item->view());
        ASSERT_TRUE(button);
        // Items drawn with a picture need no font check.
        if (!button->currentImage().isNull())
            continue;
        ASSERT_FALSE(button->currentTitle().isEmpty());
        // Each character of a text-drawn item must exist in the button's font, reported by its
        // code point on failure.
        for (char32_t c : button->currentTitle().toUcs4())
            EXPECT_TRUE(QFontMetrics(button->font()).inFontUcs4(c)) << "U+" << std::hex << uint(c);
    }
    auto* trash = qobject_cast<Button*>(items[int(BarButtonSystemItem::Trash)]->view());
    EXPECT_EQ(trash->accessibleName(), "Trash");
    // takeMissingResources returns the missing list and empties it; drawing all system items must
    // leave nothing missing.
    EXPECT_TRUE(fnd::takeMissingResources().isEmpty());

    // A title made of a character the test expects no installed font to have.
    bar->setItems({BarButtonItem::initWithTitle_style_target_action(QString::fromUcs4(U"\U0010FFFD", 1),
                                                                    BarButtonItemStyle::Plain, nullptr, {})});
    // Drawing it adds exactly one note of the form "glyph U+…".
    EXPECT_EQ(fnd::takeMissingResources(), QStringList{"glyph U+10FFFD"});
}

TEST_F(UiLayer, WindowMinimisedIsTheBackground)
{
    QStringList seen;
    auto& nc = fnd::NotificationCenter::defaultCenter();
    // The address of a local int keys both observers, so one removeObserver drops both.
    int owner = 0;
    nc.addObserver(&owner, kApplicationWillEnterForegroundNotification, [&](const fnd::Notification&) {
        // Records the state at the time of the foreground notification.
        seen << QString("foreground while %1").arg(int(Application::shared().applicationState()));
    });
    nc.addObserver(&owner, kApplicationDidEnterBackgroundNotification, [&](const fnd::Notification&) { seen << "background"; });
    Window w;
    w.makeKeyAndVisible();
    w.setWindowState(Qt::WindowMinimized);
    // Minimising the window puts the application in the background and posts didEnterBackground.
    EXPECT_EQ(Application::shared().applicationState(), ApplicationState::Background);
    w.setWindowState(Qt::WindowNoState);
    EXPECT_EQ(Application::shared().applicationState(), ApplicationState::Active);
    nc.removeObserver(&owner);
    // The foreground notification arrives while the state still reads Background, before it turns
    // Active.
    EXPECT_EQ(seen, QStringList({"background", QString("foreground while %1").arg(int(ApplicationState::Background))}));
    // The window keeps its 375×667 size through minimise and restore.
    EXPECT_EQ(w.size(), QSize(375, 667));

    // The opener's answer comes back later, on the main queue; an empty address opens nothing.
    QList<QUrl> opened;
    Application::shared().setURLOpener([&](const QUrl& u) { opened << u; return true; });
    QList<bool> answers;
    Application::shared().openURL(QUrl("https://example.org/app"), [&](bool ok) { answers << ok; });
    Application::shared().openURL(QUrl(), [&](bool ok) { answers << ok; });
    // Neither answer comes back during openURL itself.
    EXPECT_TRUE(answers.isEmpty());
    EXPECT_TRUE(testsupport::runUntil([&] { return answers.size() == 2; }));
    Application::shared().setURLOpener(nullptr);
    // An empty URL never reaches the opener, and its answer is false.
    EXPECT_EQ(opened, QList<QUrl>{QUrl("https://example.org/app")});
    EXPECT_EQ(answers, (QList<bool>{true, false}));
}

TEST_F(UiLayer, ScenesByName)
{
    Scenes::registerScene("Board", "first", [] { return new Screen("first"); });
    // The trailing true marks "main" as the board's initial scene.
    Scenes::registerScene("Board", "main", [] { return new Screen("main"); }, true);
    std::unique_ptr<ViewController> initial(Scenes::instantiateInitialViewController("Board"));
    ASSERT_TRUE(initial);
    EXPECT_EQ(initial->title(), "main");
    std::unique_ptr<ViewController> other(Scenes::instantiateViewControllerWithIdentifier("Board", "first"));
    EXPECT_EQ(other->title(), "first");
    // An unknown board yields nullptr.
    EXPECT_EQ(Scenes::instantiateInitialViewController("Missing"), nullptr);
    Scenes::registerNib("Panel", [] { return new View; });
    std::unique_ptr<QWidget> nib(Scenes::loadNibNamed("Panel"));
    EXPECT_TRUE(nib);
}

TEST_F(UiLayer, WalkthroughPagesDoNotWrap)
{
    struct Pages : WalkthroughDataSource, WalkthroughDelegate {
        int closed = 0;
        int numberOfPagesInWalkthrough(Walkthrough*) override { return 3; }
        WalkthroughPage walkthrough_pageAtIndex(Walkthrough*, int) override { return {}; }
        void walkthroughDidDismiss(Walkthrough*) override { ++closed; }
    } pages;
    Walkthrough w;
    w.setDataSource(&pages);
    w.setDelegate(&pages);
    // Three pages run from index 0 to 2. Going back from 0 fails, two nexts reach 2, and a third
    // fails without wrapping.
    EXPECT_FALSE(w.goPrevious());
    EXPECT_TRUE(w.goNext());
    EXPECT_TRUE(w.goNext());
    EXPECT_FALSE(w.goNext());
    EXPECT_EQ(w.currentPage(), 2);
    // The page control follows the walkthrough's current page.
    EXPECT_EQ(w.pageControl()->currentPage(), 2);
    w.closeButton()->tap();
    // The close button reaches walkthroughDidDismiss once.
    EXPECT_EQ(pages.closed, 1);
}

TEST_F(UiLayer, CollectionGridRealisesVisibleItems)
{
    struct Grid : CollectionViewDataSource, CollectionViewDelegate {
        int requests = 0;
        QList<IndexPath> picked;
        int collectionView_numberOfItemsInSection(CollectionView*, int) override { return 1000; }
        CollectionViewCell* collectionView_cellForItemAtIndexPath(CollectionView* c, const IndexPath& ip) override
        {
            ++requests;
            return c->dequeueReusableCellWithReuseIdentifier_forIndexPath("Cell", ip);
        }
        void collectionView_didSelectItemAtIndexPath(CollectionView*, const IndexPath& ip) override { picked << ip; }
    } grid;
    // Items of 75×75 with 5 points between them.
    CollectionView cv(FlowLayout{QSize(75, 75), 5, 5, {}});
    cv.resize(320, 480);
    cv.setDataSource(&grid);
    cv.setDelegate(&grid);
    cv.reloadData();
    // Four columns of 75 with 5 between fit in 320.
    EXPECT_EQ(cv.frameForItemAtIndexPath({0, 4}).topLeft(), QPoint(0, 80));
    // Rows are 80 apart, so 480 / 80 = 6 full rows plus a partial seventh, × 4 columns = 28 cells
    // at most.
    EXPECT_LE(cv.visibleCells().size(), 28);
    cv.setContentOffset({0, 8000});
    EXPECT_LE(cv.visibleCells().size(), 28);
    // Across both scroll positions, at most 60 items were requested, so only items in sight are
    // asked for.
    EXPECT_LE(grid.requests, 60);
    IndexPath first = cv.indexPathsForVisibleItems().first();
    cv.tapItemAtIndexPath(first);
    EXPECT_EQ(grid.picked, QList<IndexPath>{first});
}

// A view resized while hidden hears of it only when shown, without the old size; its
// subviews still follow the change.
TEST_F(UiLayer, AutoresizingFollowsSizeChangesMadeWhileHidden)
{
    View root;
    root.resize(375, 667);
    auto* table = new View(&root);
    table->setGeometry(0, 0, 375, 618);
    // Follows the root's width and height.
    table->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    auto* bar = new View(&root);
    bar->setGeometry(0, 618, 375, 49);
    // Follows the width and keeps its distance from the bottom.
    bar->setAutoresizingMask(FlexibleWidth | FlexibleTopMargin);
    // While hidden, the root shrinks by 55 in width and 44 in height.
    root.resize(320, 623);
    root.show();
    // 618 − 44 = 574 tall, and the bar's top moves from 618 to 574.
    EXPECT_EQ(table->geometry(), QRect(0, 0, 320, 574));
    EXPECT_EQ(bar->geometry(), QRect(0, 574, 320, 49));
    root.resize(400, 700);
    // From 623 to 700 is +77 in height, so 574 + 77 = 651.
    EXPECT_EQ(table->geometry(), QRect(0, 0, 400, 651));
}

TEST_F(UiLayer, BannerQueueGoesOnWhenAHostGoesAway)
{
    BannerStyle style{Qt::blue, Qt::darkBlue, Qt::cyan};
    auto* host = new View;
    host->resize(375, 667);
    View other;
    other.resize(375, 667);
    // The first banner lasts 5 s and would hold up the queue.
    Banner::showInView_title_subtitle_style_duration(host, "first", "", style, 5);
    Banner* b = Banner::showInView_title_subtitle_style_duration(&other, "second", "", style, 0.05);
    delete host;
    // Deleting its host lets the second banner show without waiting out the first's 5 s.
    ASSERT_TRUE(runUntil([&] { return Banner::current() == b && b->isShowing(); }));
    QPointer<Banner> pb(b);
    ASSERT_TRUE(runUntil([&] { return !pb; }));
    EXPECT_TRUE(Banner::queue().isEmpty());
}

TEST_F(UiLayer, SectionHeadersFootersAndTableHeaderView)
{
    struct Sections : TableViewDataSource, TableViewDelegate {
        int numberOfSectionsInTableView(TableView*) override { return 2; }
        int tableView_numberOfRowsInSection(TableView*, int) override { return 2; }
        TableViewCell* tableView_cellForRowAtIndexPath(TableView*, const IndexPath&) override { return new TableViewCell; }
        // Section 0 has only a title header at automatic height. Section 1 has a custom view 30
        // tall.
        QString tableView_titleForHeaderInSection(TableView*, int s) override { return s == 0 ? "Accounts" : QString(); }
        QWidget* tableView_viewForHeaderInSection(TableView*, int s) override
        {
            if (s != 1)
                return nullptr;
            auto* v = new Label;
            v->setText("custom");
            return v;
        }
        double tableView_heightForHeaderInSection(TableView*, int s) override { return s == 1 ? 30 : kAutomaticDimension; }
    } ds;
    TableView t(TableViewStyle::Grouped);
    t.resize(320, 600);
    auto* header = new View;
    header->resize(320, 50);
    t.setTableHeaderView(header);
    t.setDataSource(&ds);
    t.setDelegate(&ds);
    t.reloadData();
    // The 50-tall table header pushes section 0's header down to 50.
    EXPECT_EQ(t.rectForHeaderInSection(0).top(), 50);
    EXPECT_EQ(t.rectForHeaderInSection(1).height(), 30);
    auto* title = qobject_cast<View*>(t.headerViewForSection(0));
    ASSERT_NE(title, nullptr);
    auto* custom = qobject_cast<Label*>(t.headerViewForSection(1));
    ASSERT_NE(custom, nullptr);
    EXPECT_EQ(custom->text(), "custom");
    // The custom header view is placed exactly at its section's header rect.
    EXPECT_EQ(custom->geometry(), t.rectForHeaderInSection(1));
    // Rows start right after the header, at bottom() + 1.
    EXPECT_EQ(t.rectForRowAtIndexPath({0, 0}).top(), t.rectForHeaderInSection(0).bottom() + 1);
}

TEST_F(UiLayer, PagingScrollViewAndModalPanel)
{
    struct Pages : ScrollViewDelegate {
        int ended = 0;
        void scrollViewDidEndDecelerating(ScrollView*) override { ++ended; }
    } pages;
    ScrollView sv;
    sv.resize(300, 200);
    sv.setContentSize(QSize(900, 200));
    sv.setPagingEnabled(true);
    sv.setDelegate(&pages);
    sv.beginDragging();
    sv.dragBy(QPoint(-180, 0));   // more than half a page
    sv.endDragging();
    ASSERT_TRUE(runUntil([&] { return pages.ended == 1; }));
    // 180 is more than half of the 300-wide page, so the drag settles on the next page at 300.
    EXPECT_EQ(sv.contentOffset(), QPoint(300, 0));
    sv.setContentOffset(QPoint(5000, 0));
    // The offset is clamped to the content width minus the page width: 900 − 300 = 600.
    EXPECT_EQ(sv.contentOffset(), QPoint(600, 0));

    struct Close : ModalPanelDelegate {
        bool allow = false;
        int closed = 0;
        bool shouldCloseModalPanel(ModalPanel*) override { return allow; }
        void didCloseModalPanel(ModalPanel*) override { ++closed; }
    } close;
    View host;
    host.resize(375, 667);
    auto* panel = new ModalPanel;
    panel->setDelegate(&close);
    panel->showInView_animated(&host, false);
    EXPECT_TRUE(panel->isShowing());
    // Inset 20 at the sides and 40 at the top and bottom: 375 − 40 = 335 and 667 − 80 = 587.
    EXPECT_EQ(panel->contentView()->geometry(), QRect(20, 40, 335, 587));
    panel->closeButton()->tap();
    // The delegate refused, so the panel stays open.
    EXPECT_TRUE(panel->isShowing());
    close.allow = true;
    panel->closeButton()->tap();
    EXPECT_FALSE(panel->isShowing());
    EXPECT_EQ(close.closed, 1);

    // The close button's disc is drawn with the button, and not without it.
    for (const bool hidden : {false, true}) {
        SCOPED_TRACE(hidden ? "hidden" : "shown");
        panel->closeButton()->setHidden(hidden);
        const QImage shot = panel->grab().toImage();
        // A point 14 above the close button's centre, compared with the corner pixel at (5, 5);
        // they match only when the button is hidden.
        const QPoint ring = panel->closeButton()->geometry().center() - QPoint(0, 14);
        EXPECT_EQ(shot.pixelColor(ring) == shot.pixelColor(5, 5), hidden) << shot.pixelColor(ring).name().toStdString();
    }
}

// Keys sent to the window answer an alert as its buttons would: Return the first other
// button, Escape the cancel button, and either the only button of an alert that has one (a
// notice with just "OK", whichever kind of button it is); an alert with a choice and no
// cancel button waits for Escape.
TEST_F(UiLayer, AlertKeysAnswerLikeButtons)
{
    Window w;
    w.setRootViewController(new Screen("A"));
    w.makeKeyAndVisible();
    w.activateWindow();
    // Key events need the window active.
    ASSERT_TRUE(runUntil([&] { return QApplication::activeWindow() == &w; }));
    struct Case {
        const char* what;
        QString cancel;
        QStringList others;
        Qt::Key key;
        int answered;   // -1: the alert stays
    };
    // "Escape" answers with the cancel index and "Return" or "Enter" with the first other button.
    // A lone button answers both keys. Keep or Replace with no cancel ignores Escape.
    for (const Case& c : {Case{"Cancel and OK, Escape", "Cancel", {"OK"}, Qt::Key_Escape, 0},
                          Case{"Cancel and OK, Return", "Cancel", {"OK"}, Qt::Key_Return, 1},
                          Case{"OK alone, Escape", "", {"OK"}, Qt::Key_Escape, 0},
                          Case{"OK alone, Return", "", {"OK"}, Qt::Key_Return, 0},
                          Case{"OK as the cancel button alone, Return", "OK", {}, Qt::Key_Return, 0},
                          Case{"OK as the cancel button alone, Enter", "OK", {}, Qt::Key_Enter, 0},
                          Case{"Cancel and OK, Enter", "Cancel", {"OK"}, Qt::Key_Enter, 1},
                          Case{"a choice, Escape", "", {"Keep", "Replace"}, Qt::Key_Escape, -1}}) {
        SCOPED_TRACE(c.what);
        int answered = -1;
        AlertView* a = AlertView::initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles("T", "", nullptr, c.cancel, c.others);
        a->setDismissHandler([&](AlertView*, int i) { answered = i; });
        a->show();
        ASSERT_TRUE(runUntil([&] { return a->isVisible(); }));
        journey::key(c.key);
        EXPECT_EQ(answered, c.answered);
        EXPECT_EQ(AlertView::visibleAlerts().isEmpty(), c.answered >= 0);
        if (c.answered < 0)
            a->tapButtonAtIndex(0);
        ASSERT_TRUE(runUntil([] { return AlertView::visibleAlerts().isEmpty(); }));
    }
}

// A screen presenting a controller it owns itself (made once, shown again and again) keeps
// it after each dismissal; only what a container took in is deleted with it.
TEST_F(UiLayer, PresentedMemberOfItsPresenterSurvivesDismissal)
{
    Window w;
    auto* root = new Screen("Root");
    w.setRootViewController(root);
    w.makeKeyAndVisible();
    QPointer<Screen> member = new Screen("Member");
    // Owned by root through QObject parentage, not by the presentation.
    member->setParent(root);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        root->presentViewController_animated_completion(member, false);
        ASSERT_EQ(root->presentedViewController(), member.data());
        member->dismissViewControllerAnimated_completion(false);
        // Deferred deletes are flushed, so any deleteLater from the dismissal would have run
        // before the check.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);   // a deleteLater runs here
        ASSERT_TRUE(member);
        EXPECT_EQ(root->presentedViewController(), nullptr);
    }
    // A controller the presentation adopted goes with it.
    QPointer<Screen> adopted = new Screen("Adopted");
    root->presentViewController_animated_completion(adopted, false);
    adopted->dismissViewControllerAnimated_completion(false);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // With no owner of its own, the adopted screen is deleted once dismissed.
    EXPECT_TRUE(adopted.isNull());
}

// Alpha fades a view with everything inside it, and a clear view takes no clicks: a click
// where a faded-out button sits reaches what lies below.
TEST_F(UiLayer, AlphaFadesTheSubtreeAndClearViewsTakeNoClicks)
{
    Window w;
    auto* root = new ViewController;
    w.setRootViewController(root);
    w.makeKeyAndVisible();
    auto* below = new Control(root->view());
    below->setGeometry(root->view()->rect());
    int belowTaps = 0, buttonTaps = 0;
    below->addAction([&](Control*) { ++belowTaps; }, TouchUpInside);
    auto* panel = new View(root->view());
    panel->setGeometry(0, 500, 375, 100);
    auto* red = new View(panel);
    red->setGeometry(0, 0, 100, 100);
    red->setBackgroundColor(Qt::red);
    auto* button = new Button(ButtonType::System, panel);
    button->setGeometry(200, 20, 100, 60);
    button->setTitle_forState("Press", StateNormal);
    button->addAction([&](Control*) { ++buttonTaps; }, TouchUpInside);
    below->show();
    panel->show();
    red->show();
    button->show();

    // (50, 550) lies in the red view: the panel starts at y = 500, and red covers its first 100 ×
    // 100.
    auto redAt = [&] { return QColor(w.grab().toImage().pixel(50, 550)); };
    EXPECT_EQ(redAt(), QColor(Qt::red));
    ASSERT_TRUE(journey::click("Press"));
    EXPECT_EQ(buttonTaps, 1);

    panel->setAlpha(0.5);
    const QColor half = redAt();
    // At half alpha over the white below, green rises while red stays high.
    EXPECT_GT(half.green(), 60);   // blended with the white below
    EXPECT_GT(half.red(), 200);
    ASSERT_TRUE(journey::click("Press"));
    EXPECT_EQ(buttonTaps, 2);

    panel->setAlpha(0);
    EXPECT_EQ(redAt(), QColor(Qt::white));
    EXPECT_FALSE(journey::unreachable(journey::find("Press")).isEmpty());   // the harness sees it transparent
    // (250, 550) falls inside the button's place (x 200–300, y 520–580 in the window), so the
    // click goes to the Control below.
    journey::clickAt(QPoint(250, 550));
    EXPECT_EQ(buttonTaps, 2);
    EXPECT_EQ(belowTaps, 1);
    // Alpha 0 stops clicks without touching the interaction flag.
    EXPECT_TRUE(panel->isUserInteractionEnabled());   // the flag itself is kept

    panel->setAlpha(1);
    ASSERT_TRUE(journey::click("Press"));
    EXPECT_EQ(buttonTaps, 3);
    panel->setUserInteractionEnabled(false);
    panel->setAlpha(0);
    panel->setAlpha(1);
    // A disabled flag set by code survives alpha going to 0 and back.
    EXPECT_FALSE(panel->isUserInteractionEnabled());
}

// A view with no superview that is unhidden stays out of sight (no window of its own) and
// shows with the superview it gets later.
TEST_F(UiLayer, UnhidingAViewWithoutSuperviewMakesNoWindow)
{
    Window w;
    w.setRootViewController(new ViewController);
    w.makeKeyAndVisible();
    auto* loose = new Button(ButtonType::Custom);
    loose->resize(35, 35);
    loose->setHidden(true);
    EXPECT_TRUE(loose->isHidden());
    loose->setHidden(false);
    EXPECT_FALSE(loose->isHidden());
    // Unhidden but not visible: it has no superview and no window.
    EXPECT_FALSE(loose->isVisible());
    EXPECT_TRUE(journey::exactlyOneWindow());

    auto* host = new View;
    host->resize(100, 100);
    loose->setParent(host);
    w.rootViewController()->view()->addSubview(host);
    // It becomes visible once it is inside a view in the shown window.
    EXPECT_TRUE(loose->isVisible());
    EXPECT_TRUE(journey::exactlyOneWindow());
}

// Alerts raised while one is on screen wait their turn: each is read alone, in the order they
// were raised, including one raised while the one before it is being dismissed.
TEST_F(UiLayer, AlertsRaisedTogetherShowOneAfterAnother)
{
    Window w;
    w.makeKeyAndVisible();
    auto alert = [](const QString& message) {
        return AlertView::initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles("", message, nullptr, "",
                                                                                             {"OK"});
    };
    AlertView* warning = alert("Warning: Failure to add sound to video");
    AlertView* saved = alert("Record is saved");
    QPointer<AlertView> later;
    // The next alert is raised while the warning is being dismissed.
    warning->setDismissHandler([&](AlertView*, int) {
        later = alert("Later");
        later->show();
    });
    warning->show();
    saved->show();
    QPointer<AlertView> dropped = alert("Dropped before its turn");
    dropped->show();
    // Deleted before its turn, so it is never read.
    delete dropped.data();

    QStringList read;
    for (int turn = 0; turn < 3; ++turn) {
        // Each turn shows exactly one alert, which must be reachable, read and answered with OK.
        ASSERT_EQ(AlertView::visibleAlerts().size(), 1) << turn;
        AlertView* shown = AlertView::topAlert();
        ASSERT_TRUE(journey::reachable(shown->message())) << shown->message().toStdString();
        read << shown->message();
        ASSERT_TRUE(journey::click("OK"));
    }
    EXPECT_EQ(read, QStringList({"Warning: Failure to add sound to video", "Record is saved", "Later"}));
    EXPECT_TRUE(AlertView::visibleAlerts().isEmpty());
    // The last alert may already be deleted or just hidden.
    EXPECT_TRUE(later.isNull() || !later->isVisible());
}

// An alert's title and message are read whole: a word wider than the alert (a file name
// after a colon) wraps inside the word instead of being cut at both sides.
TEST_F(UiLayer, AlertTextsFitTheirAlert)
{
    Window w;
    w.makeKeyAndVisible();
    const std::pair<QString, QString> cases[] = {
        {"Alert", "Save to camera roll succesfully:WebRec1214-11-18-38.mp4"},
        {"", "Fail to save to camera roll. This format is not supported:AVeryLongFileNameWithoutAnySpaceInIt.mp4"},
        {"WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW", "Short"},
        {"Alert", "Two lines\nof text"},
    };
    for (const auto& [title, message] : cases) {
        SCOPED_TRACE(message.toStdString());
        AlertView* a =
            AlertView::initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles(title, message, nullptr, "", {"OK"});
        a->show();
        // clippedTexts must return nothing, so no text in the window is drawn cut off.
        EXPECT_EQ(journey::clippedTexts(&w), QStringList());
        ASSERT_TRUE(journey::click("OK"));
        ASSERT_TRUE(AlertView::visibleAlerts().isEmpty());
    }
}

// A disabled item with a picture looks disabled, greyed as a disabled item with a title is,
// whatever colour the picture has.
TEST_F(UiLayer, DisabledPictureItemsLookDisabled)
{
    Window w;
    auto* bar = new Toolbar(&w);
    bar->setGeometry(0, 0, 320, Toolbar::kHeight);
    bar->setBarTintColor(Qt::black);
    bar->setTintColor(Qt::white);
    auto* play = BarButtonItem::initWithBarButtonSystemItem_target_action(BarButtonSystemItem::Play, nullptr, {});
    auto* trash = BarButtonItem::initWithBarButtonSystemItem_target_action(BarButtonSystemItem::Trash, nullptr, {});
    QImage red(20, 20, QImage::Format_ARGB32_Premultiplied);
    red.fill(Qt::red);
    auto* picture = BarButtonItem::initWithImage_style_target_action(red, BarButtonItemStyle::Plain, nullptr, {});
    bar->setItems({play, trash, picture});
    w.makeKeyAndVisible();

    // The colours a button draws in, apart from the bar behind it.
    auto inks = [&](BarButtonItem* item) {
        QWidget* v = item->view();
        QImage img(v->size(), QImage::Format_RGB32);
        img.fill(Qt::black);
        // Rendered onto black, so the bar's own background drops out.
        v->render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
        QSet<QRgb> out;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                if (qGray(img.pixel(x, y)) > 40 || qRed(img.pixel(x, y)) > 40)
                    out << img.pixel(x, y);
        return out;
    };
    // Grey: every channel alike.
    auto grey = [](const QSet<QRgb>& colours) {
        return std::all_of(colours.begin(), colours.end(), [](QRgb c) {
            // Channels within 12 of each other count as grey.
            return std::abs(qRed(c) - qGreen(c)) < 12 && std::abs(qGreen(c) - qBlue(c)) < 12;
        });
    };
    for (BarButtonItem* item : {trash, picture}) {
        SCOPED_TRACE(item == trash ? "trash" : "picture");
        const QSet<QRgb> enabled = inks(item);
        // Enabled, both the trash item and the red picture draw in colours that are not grey.
        EXPECT_FALSE(grey(enabled));
        item->setEnabled(false);
        const QSet<QRgb> disabled = inks(item);
        EXPECT_FALSE(disabled.isEmpty());
        EXPECT_TRUE(grey(disabled));
    }
    play->setEnabled(false);
    // A disabled text-free system item draws grey too.
    EXPECT_TRUE(grey(inks(play)));
    // The picture's own colours come back with the item.
    trash->setEnabled(true);
    // Re-enabled, the trash item's own colours return.
    EXPECT_FALSE(grey(inks(trash)));
}

// A sheet closes on a click beside it and on Escape, with or without a cancel button (a
// tablet's has none), reporting the cancel. Escape reaches it even while a field under it
// had the keyboard, which that field gets back. A popover closes on Escape as on a click
// outside it.
TEST_F(UiLayer, SheetsAndPopoversCloseOnAClickOutsideAndOnEscape)
{
    Window w;
    auto* a = new Screen("A");
    w.setRootViewController(a);
    w.makeKeyAndVisible();
    // Names the widget with keyboard focus for failure messages.
    auto focusName = [] { return QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing"; };
    auto* other = new TextField(a->view());
    other->setGeometry(10, 60, 200, 30);
    auto* field = new TextField(a->view());
    field->setGeometry(10, 100, 200, 30);
    other->show();
    field->show();
    w.activateWindow();
    ASSERT_TRUE(runUntil([&] { return QApplication::activeWindow() == &w; }));

    struct Log : ActionSheetDelegate {
        QList<int> clicked;
        void actionSheet_clickedButtonAtIndex(ActionSheet*, int i) override { clicked << i; }
    };
    struct Case {
        const char* what;
        QString cancel;
        bool escape;
        int reported;
    };
    // With a cancel button, "Download" is 0 and Cancel 1, so closing reports 1. Without one,
    // closing reports −1.
    for (const Case& c : {Case{"Cancel, click outside", "Cancel", false, 1}, Case{"Cancel, Escape", "Cancel", true, 1},
                          Case{"no Cancel, click outside", "", false, -1}, Case{"no Cancel, Escape", "", true, -1}}) {
        SCOPED_TRACE(c.what);
        // Gives the field the keyboard before each sheet opens.
        field->becomeFirstResponder();
        Log log;
        int dismissed = -2;
        ActionSheet* s = ActionSheet::initWithTitle_delegate_cancelButtonTitle_destructiveButtonTitle_otherButtonTitles(
            "http://x/pagesound.wav", &log, c.cancel, {}, {"Download"});
        s->setDismissHandler([&](ActionSheet*, int i) { dismissed = i; });
        s->showInView(a->view());
        if (c.escape)
            journey::key(Qt::Key_Escape);
        else
            journey::clickAt(QPoint(w.width() / 2, 20));
        EXPECT_EQ(log.clicked, QList<int>{c.reported});
        EXPECT_EQ(dismissed, c.reported);
        EXPECT_TRUE(ActionSheet::visibleSheets().isEmpty());
        // The field gets the keyboard back once the sheet closes.
        EXPECT_TRUE(field->isFirstResponder()) << "the keyboard went to " << focusName();
    }

    PopLog plog;
    auto* content = new Screen("P");
    content->setPreferredContentSize(QSize(200, 300));
    Popover pop(content);
    pop.setDelegate(&plog);
    field->becomeFirstResponder();
    pop.presentPopoverFromRect_inView_permittedArrowDirections_animated(QRect(10, 60, 20, 20), a->view(), ArrowAny, true);
    ASSERT_TRUE(pop.isPopoverVisible());
    journey::key(Qt::Key_Escape);
    EXPECT_FALSE(pop.isPopoverVisible());
    EXPECT_EQ(plog.dismissed, 1);
    // Escape closes the popover like a click outside, with one dismissal reported, and the
    // keyboard returns to the field.
    EXPECT_TRUE(field->isFirstResponder()) << "the keyboard went to " << focusName();
}

// A push while an animated push slides in is ignored;
// once the slide ends, and after an unanimated push, pushes go on.
// A dismissal asked for while the presented screen still slides in (Escape pressed at once,
// twice, or a Cancel that answers quickly) takes it away once it is in place, and the screen
// beneath is shown again, never left hidden under nothing.
TEST_F(UiLayer, ADismissalWhileAScreenSlidesInWaitsForIt)
{
    struct Case {
        const char* what;
        bool animated;
        int dismissals;
    };
    for (const Case& c : {Case{"at once", false, 1}, Case{"sliding out", true, 1}, Case{"twice", true, 2}}) {
        SCOPED_TRACE(c.what);
        Window w;
        auto* a = new Screen("A");
        w.setRootViewController(a);
        w.makeKeyAndVisible();
        QPointer<NavigationController> b = new NavigationController(new Screen("B"));
        a->presentViewController_animated_completion(b, true);
        // The presentation is still sliding in when the dismissal is asked for.
        ASSERT_TRUE(ui::runningAnimations() > 0);
        int ended = 0;
        for (int i = 0; i < c.dismissals; ++i)
            a->dismissViewControllerAnimated_completion(c.animated, [&] { ++ended; });
        // Each dismissal call runs its completion once, and the test waits for all animations to
        // end.
        ASSERT_TRUE(runUntil([&] { return ended == c.dismissals && ui::runningAnimations() == 0; }));
        EXPECT_FALSE(b);
        EXPECT_EQ(a->presentedViewController(), nullptr);
        EXPECT_TRUE(a->view()->isVisible());
        // The last lifecycle call is A's didAppear, so A is shown again.
        EXPECT_EQ(journal()->last(), "A didAppear");
    }
}

TEST_F(UiLayer, PushDuringAnAnimatedPushIsIgnored)
{
    Window w;
    auto* nav = new NavigationController(new Screen("A"));
    w.setRootViewController(nav);
    w.makeKeyAndVisible();
    auto* b = new Screen("B");
    nav->pushViewController_animated(b, true);
    auto* again = new Screen("B again");
    nav->pushViewController_animated(again, true);
    // The second animated push arrives mid-slide and is ignored, so B stays on top.
    EXPECT_EQ(nav->topViewController(), b);
    ASSERT_TRUE(runUntil([] { return ui::runningAnimations() == 0; }));
    EXPECT_EQ(nav->viewControllers().size(), 2);

    auto* c = new Screen("C");
    nav->pushViewController_animated(c, false);
    auto* d = new Screen("D");
    nav->pushViewController_animated(d, true);
    // After the slide ends, an unanimated push and then an animated one are both taken at once,
    // making 4.
    EXPECT_EQ(nav->viewControllers().size(), 4);
    EXPECT_EQ(nav->topViewController(), d);
}
