#include <gtest/gtest.h>

#include "platform/foundation/Device.h"
#include "platform/ui/NavigationController.h"
#include "platform/foundation/Resources.h"
#include "shell/TourGuideViewController.h"
#include "platform/ui/Window.h"

namespace {

// The home screen's part: present the help, then the picker once the help has closed.
class Home : public ui::ViewController, public TourGuideViewControllerDelegate {
public:
    int closed = 0;
    bool pickerShown = false;
    void dismissTourGuideViewController() override
    {
        ++closed;
        auto* picker = new ui::ViewController;
        presentViewController_animated_completion(picker, false);
        pickerShown = presentedViewController() == picker;
    }
};

struct Help {
    ui::Window w;
    Home* home = new Home;
    TourGuideViewController* guide = new TourGuideViewController;
    Help()
    {
        w.setRootViewController(home);
        w.makeKeyAndVisible();
        guide->setDelegate(home);
        home->presentViewController_animated_completion(new ui::NavigationController(guide), false);
    }
};

} // namespace

TEST(TourGuide, EightPicturePagesWithoutWrapping)
{
    Help h;
    ui::Walkthrough* wt = h.guide->walkthrough();
    ASSERT_NE(wt, nullptr);
    EXPECT_EQ(h.guide->title(), "Help");
    EXPECT_EQ(wt->numberOfPages(), 8);
    for (int i = 0; i < 8; ++i) {
        ui::WalkthroughPage p = h.guide->walkthrough_pageAtIndex(wt, i);
        EXPECT_TRUE(p.title.isEmpty());
        EXPECT_TRUE(p.description.isEmpty());
        EXPECT_FALSE(p.image.isNull()) << i;
    }
    EXPECT_EQ(TourGuideViewController::pageImageName(7), "screen-help.bundle/help-07");
    EXPECT_FALSE(wt->isBackgroundFixed());

    ui::NavigationItem* item = h.guide->navigationItem();
    ASSERT_EQ(item->leftBarButtonItems().size(), 2);
    ui::BarButtonItem* previous = item->leftBarButtonItems()[0];
    ui::BarButtonItem* next = item->leftBarButtonItems()[1];
    EXPECT_EQ(previous->style(), ui::BarButtonItemStyle::Done);
    EXPECT_FALSE(previous->image().isNull());
    previous->trigger();
    EXPECT_EQ(wt->currentPage(), 0);
    for (int i = 0; i < 10; ++i)
        next->trigger();
    EXPECT_EQ(wt->currentPage(), 7);
    EXPECT_EQ(h.home->closed, 0);
}

TEST(TourGuide, DoneAndTheCloseControlGoStraightOnToThePicker)
{
    {
        Help h;
        ui::BarButtonItem* done = h.guide->navigationItem()->rightBarButtonItem();
        ASSERT_NE(done, nullptr);
        EXPECT_EQ(done->title(), "Done");
        done->trigger();
        EXPECT_EQ(h.home->closed, 1);
        EXPECT_TRUE(h.home->pickerShown);
    }
    {
        Help h;
        h.guide->goNextPage(nullptr);
        h.guide->walkthrough()->closeButton()->tap();
        EXPECT_EQ(h.home->closed, 1);
        EXPECT_TRUE(h.home->pickerShown);
    }
}

TEST(TourGuide, BackgroundFollowsTheDevice)
{
    TourGuideViewController g;
    for (bool tablet : {false, true}) {
        fnd::Device::setTablet(tablet);
        const QString name = TourGuideViewController::backgroundImageName();
        EXPECT_EQ(name, tablet ? "screen-help.bundle/bg-pad.jpg" : "screen-help.bundle/bg.jpg");
        QImage bg = g.walkthrough_backgroundImageForPageAtIndex(nullptr, 3);
        EXPECT_EQ(bg.size(), tablet ? QSize(768, 1024) : QSize(375, 667));
    }
    fnd::Device::setTablet(false);
}
