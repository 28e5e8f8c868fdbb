/*
 * Tests the help walkthrough the way the home screen uses it. Help puts Home in a window and
 * presents a TourGuideViewController, wrapped in a navigation controller, with Home as its
 * delegate. Home's dismiss callback counts the closes and presents a picker. The tests check the
 * eight image-only pages and their previous and next buttons, that Done and the close control each
 * lead to one close, the background chosen per device, and that the SVG pictures stay inside their
 * frame and are never drawn larger than their pixel size. The tablet flag and the animation switch
 * are global, so the tests that change them restore them.
 */
#include <gtest/gtest.h>

#include "platform/foundation/Device.h"
#include "platform/ui/NavigationController.h"
#include "platform/foundation/Resources.h"
#include "shell/TourGuideViewController.h"
#include "platform/ui/Window.h"
#include "platform/ui/Animation.h"
#include "tests/support/TestSupport.h"

#include <QPainter>
#include <QSvgRenderer>

namespace {

// The home screen's part: present the help, then the picker once the help has closed.
class Home : public ui::ViewController, public TourGuideViewControllerDelegate {
public:
    int closed = 0;
    // This records whether presentedViewController is the picker right after presenting, so the
    // tests can tell a presentation that took effect from one that did not.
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
    explicit Help(bool animated = false)
    {
        // The window must have its root and be visible, and the delegate must be set, before the
        // help is presented. Otherwise the dismiss callback would have no Home to reach.
        w.setRootViewController(home);
        w.makeKeyAndVisible();
        guide->setDelegate(home);
        home->presentViewController_animated_completion(new ui::NavigationController(guide), animated);
    }
};

// Width of the near-black part of a picture (the drawn phone's body), 0 when none.
int darkWidth(const QImage& picture)
{
    // Converting to ARGB32 lets each scan line be read directly as QRgb values.
    const QImage img = picture.convertToFormat(QImage::Format_ARGB32);
    int left = img.width(), right = -1;
    for (int y = 0; y < img.height(); ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            const QRgb c = line[x];
            // Only nearly opaque pixels with every channel below 48 count as the phone's dark
            // body.
            if (qAlpha(c) > 200 && qRed(c) < 48 && qGreen(c) < 48 && qBlue(c) < 48) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
        }
    }
    // If dark pixels span from column 10 to column 19, the width is 10. If none were found, right
    // stays -1 and the width is 0.
    return right < 0 ? 0 : right - left + 1;
}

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
    // "Previous" on the first page keeps it at page 0.
    previous->trigger();
    EXPECT_EQ(wt->currentPage(), 0);
    // Ten presses of "next" stop at the last page, index 7, without wrapping around or closing the
    // help.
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
        // The close control is tried from page 1, not only from the first page.
        h.guide->goNextPage(nullptr);
        h.guide->walkthrough()->closeButton()->tap();
        EXPECT_EQ(h.home->closed, 1);
        EXPECT_TRUE(h.home->pickerShown);
    }
    {
        // Done and then the close control while the help still slides in: the picker once,
        // when the help is gone.
        Help h(true);
        // This case needs the presentation still animating, so that Done and close both arrive
        // mid-slide.
        ASSERT_GT(ui::runningAnimations(), 0);
        h.guide->navigationItem()->rightBarButtonItem()->trigger();
        h.guide->walkthrough()->closeButton()->tap();
        ASSERT_TRUE(testsupport::runUntil([&] { return h.home->closed > 0 && ui::runningAnimations() == 0; }));
        // Settling lets any later events run, so a second dismiss callback would show up in the
        // count.
        testsupport::settle();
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
        // The phone and tablet backgrounds have their own pixel sizes, 375x667 and 768x1024.
        EXPECT_EQ(bg.size(), tablet ? QSize(768, 1024) : QSize(375, 667));
    }
    // The tablet flag is global, so it is reset for the tests that follow.
    fnd::Device::setTablet(false);
}

TEST(TourGuide, PicturesKeepEverythingInsideTheirFrame)
{
    // Each picture drawn with a wide margin around its own frame: nothing (a subtitle
    // running past the edges) may land in the margin, or the page cuts it off.
    for (int i = 0; i < TourGuideViewController::kPages; ++i) {
        SCOPED_TRACE(i);
        const QString path = fnd::resourcePath(TourGuideViewController::pageImageName(i) + ".svg");
        ASSERT_FALSE(path.isEmpty());
        QSvgRenderer svg(path);
        ASSERT_TRUE(svg.isValid());
        const QRectF frame = svg.viewBoxF();
        // The view box is widened by a full frame width on every side and drawn at twice the size.
        // For a 100x200 frame, that gives a 600x800 image with the frame at 200..399 by 200..599.
        const qreal margin = frame.width();
        svg.setViewBox(frame.adjusted(-margin, -margin, margin, margin));
        QImage img(((frame.size() + QSizeF(2 * margin, 2 * margin)) * 2).toSize(), QImage::Format_ARGB32);
        img.fill(Qt::transparent);
        {
            QPainter p(&img);
            svg.render(&p);
        }
        const QRect inside = QRectF(margin * 2, margin * 2, frame.width() * 2, frame.height() * 2).toRect();
        int outside = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                if (!inside.adjusted(-1, -1, 1, 1).contains(x, y) && qAlpha(img.pixel(x, y)) > 0)
                    ++outside;
        EXPECT_EQ(outside, 0);
    }
}

TEST(TourGuide, PicturesAreNeverEnlargedOnScreen)
{
    // With animations off, page changes happen at once, so grab shows the page that was asked for.
    ui::setAnimationsEnabled(false);
    for (bool tablet : {false, true}) {
        SCOPED_TRACE(tablet ? "tablet" : "phone");
        fnd::Device::setTablet(tablet);
        Help h;
        testsupport::settle();
        ui::Walkthrough* wt = h.guide->walkthrough();
        ASSERT_GT(wt->width(), 0);
        for (int page : {0, 5}) {
            wt->goToPage_animated(page, false);
            const QImage shown = wt->grab().toImage();
            const QImage picture = h.guide->walkthrough_pageAtIndex(wt, page).image;
            // The picture's share taken by the phone it draws tells how wide the whole
            // picture is on screen.
            const int bodyInPicture = darkWidth(picture), bodyOnScreen = darkWidth(shown);
            ASSERT_GT(bodyInPicture, 0);
            ASSERT_GT(bodyOnScreen, 0);
            // For example, if the body is 100 pixels wide in a 400-pixel picture and 50 on screen,
            // the picture is drawn 200 wide.
            const double widthOnScreen = double(bodyOnScreen) * picture.width() / bodyInPicture;
            // The on-screen width, scaled by the device pixel ratio, may exceed the picture's own
            // width by at most 2%.
            EXPECT_GE(picture.width() * 1.02, widthOnScreen * wt->devicePixelRatioF())
                << "picture " << picture.width() << " px drawn " << widthOnScreen << " px wide";
        }
    }
    fnd::Device::setTablet(false);
    ui::setAnimationsEnabled(true);
}
