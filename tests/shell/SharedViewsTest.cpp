/*
 * Checks the shared shell widgets one at a time: the enlarged hit area of ButtonHit, the spacing
 * of MenuTableViewCell's toolbar, where MLPPopupMenu appears and how it reports a pick and hides,
 * how VideoPlayerView scales frames, and the Utils helpers for bar buttons, navigation bar style
 * and view snapshots. Each test builds its own widgets, so the tests share no state. Mouse input
 * goes through the local click helper, and runUntil waits on the event loop for animations and
 * decoding to finish.
 */
#include <gtest/gtest.h>

#include "shell/ButtonHit.h"
#include "platform/foundation/Device.h"
#include "shell/MLPPopupMenu.h"
#include "shell/MenuTableViewCell.h"
#include "platform/ui/NavigationController.h"
#include "shell/Utils.h"
#include "shell/VideoPlayerView.h"

#include "tests/support/TestSupport.h"
#include "platform/media/Player.h"

#include <QApplication>
#include <QMouseEvent>

using testsupport::runUntil;

namespace {

// Presses and releases the mouse at a point of a widget, as a click does.
void click(QWidget* w, const QPoint& p)
{
    // The event goes to the deepest child under the point, or to the widget itself when nothing is
    // there, which is how a real click would be routed.
    QWidget* target = w->childAt(p) ? w->childAt(p) : w;
    // The local position must be in the target's coordinates, while the global one is taken from
    // the outer widget, so both describe the same screen point.
    const QPoint local = target->mapFrom(w, p);
    QMouseEvent press(QEvent::MouseButtonPress, local, w->mapToGlobal(p), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, local, w->mapToGlobal(p), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(target, &release);
}

} // namespace

TEST(ButtonHit, TouchAreaReachesTwentyPointsBeyondEachEdge)
{
    ButtonHit* b = ButtonHit::initWithFrame(QRect(0, 0, 30, 30));
    struct Case {
        QPoint p;
        bool hit;
    };
    // The button is 30 wide, so its own pixels run from 0 to 29. Twenty more on each side give a
    // hit range of -20 to 49. That is why 49 hits, while 50 and -21 miss, and why (15, 50) misses
    // even though its x is inside.
    for (const Case& c : {Case{{-20, -20}, true}, Case{{49, 49}, true}, Case{{50, 50}, false}, Case{{-21, 0}, false},
                          Case{{15, 15}, true}, Case{{15, 50}, false}})
        EXPECT_EQ(b->hitTest_withEvent(c.p, nullptr) == b, c.hit) << c.p.x() << "," << c.p.y();
    // The test owns the button made by initWithFrame and deletes it itself.
    delete b;
}

TEST(ButtonHit, ClicksInTheEnlargedAreaReachOnlyAShownEnabledButton)
{
    ui::View row;
    row.resize(320, 60);
    // The button is a child of row, so it goes away with row. With a frame of 250..279 and 15..44,
    // the enlarged area is 230..299 and -5..64.
    auto* b = new ButtonHit(&row);
    b->setGeometry(250, 15, 30, 30);
    int taps = 0;
    b->addAction([&](ui::Control*) { ++taps; }, ui::TouchUpInside);
    row.show();

    // (240, 10) is 10 left of and 5 above the button, so only the enlarged area can catch it.
    // (200, 30) is 50 left of it, beyond the 20-point margin.
    click(&row, QPoint(240, 10));   // outside the button, inside its enlarged area
    EXPECT_EQ(taps, 1);
    click(&row, QPoint(200, 30));   // too far
    EXPECT_EQ(taps, 1);

    // The button is first disabled, then shown again as enabled but hidden. A click in either
    // state must not count a tap.
    b->setEnabled(false);
    click(&row, QPoint(240, 10));
    b->setEnabled(true);
    b->hide();
    click(&row, QPoint(240, 10));
    EXPECT_EQ(taps, 1);
    // A hidden button answers nullptr even for a point inside its own 30 by 30 frame.
    EXPECT_EQ(b->hitTest_withEvent(QPoint(5, 5), nullptr), nullptr);
}

TEST(MenuTableViewCell, ButtonsShareTheWidthBetweenSpaces)
{
    auto* a = ui::BarButtonItem::initWithTitle_style_target_action("A", ui::BarButtonItemStyle::Plain, nullptr, nullptr);
    auto* b = ui::BarButtonItem::initWithTitle_style_target_action("B", ui::BarButtonItemStyle::Plain, nullptr, nullptr);
    std::unique_ptr<MenuTableViewCell> cell(MenuTableViewCell::initWithItems({a, b}));
    QList<ui::BarButtonItem*> items = cell->toolbar()->items();
    ASSERT_EQ(items.size(), 5);
    EXPECT_TRUE(items[0]->isFlexibleSpace());
    // The same flexible-space item is used at both ends and between the buttons, so the toolbar
    // shares the free width among three equal spaces.
    EXPECT_EQ(items[0], items[2]);
    EXPECT_EQ(items[0], items[4]);
    EXPECT_EQ(items[1], a);
    EXPECT_EQ(items[3], b);
    EXPECT_EQ(cell->toolbar()->parentWidget(), cell.get());
    cell->resize(300, 44);
    cell->show();
    const int gapLeft = a->view()->x();
    // QRect::right() is x + width - 1, so the extra -1 is needed to measure the empty pixels
    // between the views. The 2-point tolerance absorbs integer rounding of the three shares.
    const int gapMiddle = b->view()->x() - a->view()->geometry().right() - 1;
    const int gapRight = 300 - b->view()->geometry().right() - 1;
    EXPECT_NEAR(gapLeft, gapMiddle, 2);
    EXPECT_NEAR(gapMiddle, gapRight, 2);
}

TEST(MLPPopupMenu, PadsTheAnchorAndLeavesTheTreeOnHide)
{
    struct Picked : MLPPopupMenuDelegate {
        QList<int> rows;
        void MLPPopupMenuDidSelected(int i) override { rows << i; }
    };
    auto picked = std::make_shared<Picked>();
    std::unique_ptr<MLPPopupMenuDataSource> ds(MLPPopupMenuDataSource::initWithItems({"841-music-playlist", "841-music-playlist"}));
    MLPPopupMenu* menu = MLPPopupMenu::initWithDataSource_andDelegate(ds.get(), picked);
    EXPECT_FALSE(menu->isPopped());
    // Hiding a menu that was never popped has no effect, and it must not leave the menu marked as
    // popped.
    menu->hide();   // not shown: nothing visible, still out of the tree
    EXPECT_FALSE(menu->isPopped());

    ui::View host;
    host.resize(320, 480);
    auto* anchor = new ui::View(&host);
    anchor->setGeometry(100, 400, 50, 30);
    menu->popInView_andPadding(anchor, 10);
    EXPECT_TRUE(menu->isPopped());
    // A padding of 10 is split evenly: the anchor's 50 width minus 10 gives 40, and 100 plus 5
    // gives x = 105.
    EXPECT_EQ(menu->x(), 105);
    EXPECT_EQ(menu->width(), 40);
    EXPECT_EQ(menu->height(), 2 * menu->rowHeight());
    // The menu slides until its bottom edge meets the anchor's top at y 400, which is why this
    // waits instead of checking once.
    ASSERT_TRUE(runUntil([&] { return menu->y() == 400 - menu->height(); }));   // slid up out of the anchor
    ASSERT_NE(menu->cellForRowAtIndexPath({0, 1}), nullptr);
    EXPECT_FALSE(menu->cellForRowAtIndexPath({0, 1})->imageView()->image().isNull());
    menu->tapRowAtIndexPath({0, 1});
    // Tapping row 1 sends exactly that index to the delegate, and the selection is cleared
    // afterwards.
    EXPECT_EQ(picked->rows, QList<int>{1});
    EXPECT_TRUE(menu->indexPathsForSelectedRows().isEmpty());

    QPointer<MLPPopupMenu> m(menu);
    menu->hide();
    // Hiding is animated, so the popped state only clears once the event loop has run. The
    // QPointer guards the check in case the menu is gone by then.
    ASSERT_TRUE(runUntil([&] { return !m->isPopped(); }));
    delete menu;
}

TEST(VideoPlayerView, PlayerDrawsIntoTheViewWithTheFillMode)
{
    // A red 4:3 clip in a square view: letter-boxed by default, covering it when filled.
    const QString clip = testsupport::makeTempDir() + "/red.mp4";
    // ffmpeg makes a one-second, 160x120 (4:3) solid red H.264 clip, so the picture's shape and
    // colour are known.
    ASSERT_TRUE(testsupport::ffmpeg({"-f", "lavfi", "-i", "color=c=red:s=160x120:r=30:d=1", "-c:v", "libx264", "-preset",
                                     "ultrafast", "-pix_fmt", "yuv420p", clip})
                    .ok());
    VideoPlayerView v;
    v.resize(100, 100);
    media::Player player(media::PlayerItem::withURL(clip));
    v.setPlayer(&player);
    EXPECT_EQ(v.player(), &player);
    EXPECT_EQ(player.videoOutput(), &v);
    EXPECT_EQ(v.contentMode(), ui::ContentMode::ScaleAspectFit);
    // Frames are decoded asynchronously, so the test waits until the view holds one.
    ASSERT_TRUE(runUntil([&] { return !v.currentFrame().isNull(); }));
    // The thresholds allow for colour drift from yuv420p encoding, so pure red is not required.
    auto isRed = [](QRgb c) { return qRed(c) > 200 && qGreen(c) < 60 && qBlue(c) < 60; };
    EXPECT_TRUE(isRed(v.currentFrame().pixel(v.currentFrame().width() / 2, v.currentFrame().height() / 2)));
    QImage fit = v.grab().toImage();
    EXPECT_TRUE(isRed(fit.pixel(50, 50)));
    // When fitted into 100x100, the 4:3 frame becomes 100x75, leaving bars 12.5 high above and
    // below it. Row 3 lies in the top bar.
    EXPECT_EQ(qRed(fit.pixel(50, 3)), 0);   // the bars above and below
    v.setVideoFillMode("AVLayerVideoGravityResizeAspectFill");
    EXPECT_EQ(v.contentMode(), ui::ContentMode::ScaleAspectFill);
    // When filling, the frame is scaled to about 133x100 and cropped, so row 3 is now red.
    EXPECT_TRUE(isRed(v.grab().toImage().pixel(50, 3)));
    v.setVideoFillMode("AVLayerVideoGravityResizeAspect");
    EXPECT_EQ(v.contentMode(), ui::ContentMode::ScaleAspectFit);
    // Detaching clears the player's output and also the view's last frame.
    v.setPlayer(nullptr);
    EXPECT_EQ(player.videoOutput(), nullptr);
    EXPECT_TRUE(v.currentFrame().isNull());
}

TEST(UtilsUi, BarButtonsFadeWhenHeldOrDisabled)
{
    int hits = 0;
    QObject target;
    std::unique_ptr<ui::Button> image(Utils::createBarButton_position_target_selector(
        "841-music-playlist", ui::HorizontalAlignment::Left, &target, [&] { ++hits; }));
    // The image button comes with a fixed 35x35 frame, whatever the size of the image.
    EXPECT_EQ(image->geometry(), QRect(0, 0, 35, 35));
    EXPECT_TRUE(image->isExclusiveTouch());
    EXPECT_FALSE(image->isMultipleTouchEnabled());
    EXPECT_EQ(image->contentHorizontalAlignment(), ui::HorizontalAlignment::Left);
    const QImage normal = image->imageForState(ui::StateNormal);
    ASSERT_FALSE(normal.isNull());
    image->setHighlighted(true);
    const QImage held = image->currentImage();
    image->setHighlighted(false);
    image->setEnabled(false);
    // A disabled button shows the same faded image as a held one.
    EXPECT_EQ(image->currentImage(), held);
    auto maxAlpha = [](const QImage& i) {
        int m = 0;
        for (int y = 0; y < i.height(); ++y)
            for (int x = 0; x < i.width(); ++x)
                m = std::max(m, qAlpha(i.pixel(x, y)));
        return m;
    };
    // The held image's strongest alpha is about 60% of the normal one. The int() truncation and
    // resampling are why a difference of up to 3 is allowed.
    EXPECT_NEAR(maxAlpha(held), int(maxAlpha(normal) * 0.6), 3);
    image->setEnabled(true);
    image->tap();
    EXPECT_EQ(hits, 1);

    std::unique_ptr<ui::Button> text(Utils::createBarButtonWithTitle_textColor_position_target_action(
        "Next", 0x000000, ui::HorizontalAlignment::Right, &target, [&] { ++hits; }));
    EXPECT_EQ(text->geometry(), QRect(0, 0, 50, 35));
    EXPECT_EQ(text->currentTitle(), "Next");
    EXPECT_EQ(text->titleColorForState(ui::StateNormal), QColor(0, 0, 0));
    text->setEnabled(false);
    // Disabled text uses the title colour at 40% alpha, and the highlighted state uses the same
    // colour.
    EXPECT_EQ(text->currentTitleColor(), QColor::fromRgbF(0, 0, 0, 0.4f));
    EXPECT_EQ(text->titleColorForState(ui::StateHighlighted), QColor::fromRgbF(0, 0, 0, 0.4f));
    EXPECT_EQ(text->titleFont().pixelSize(), 14);
}

TEST(UtilsUi, NavigationBarStyleAppliesToBarsShownAfterwards)
{
    // The style is set on the appearance before the controller exists, so bars created afterwards
    // take it.
    Utils::configNavigationBar();
    ui::NavigationController nav(new ui::ViewController);
    nav.topViewController()->setTitle("Video Editor");
    ui::NavigationBar* bar = nav.navigationBar();
    EXPECT_EQ(bar->titleText(), "Video Editor");
    EXPECT_EQ(ui::NavigationBar::appearance().titleColor, QColor(Qt::black));
    EXPECT_EQ(ui::NavigationBar::appearance().titleFont.pixelSize(), 18);
    // A shadow colour with zero alpha means the title draws no visible shadow.
    EXPECT_EQ(ui::NavigationBar::appearance().titleShadowColor.alpha(), 0);
}

TEST(UtilsUi, SnapshotOfAViewAtTheScreenScale)
{
    ui::View clear;
    clear.resize(40, 20);
    QImage a = Utils::imageWithView(&clear);
    // The snapshot is in device pixels, so a 40x20 view gives 80x40 at a scale of 2.
    EXPECT_EQ(a.size(), QSize(40, 20) * fnd::Device::screenScale());
    EXPECT_TRUE(a.hasAlphaChannel());
    EXPECT_EQ(qAlpha(a.pixel(3, 3)), 0);

    ui::View red;
    red.resize(40, 20);
    red.setBackgroundColor(Qt::red);
    auto* child = new ui::View(&red);
    child->setGeometry(20, 0, 20, 20);
    child->setBackgroundColor(Qt::blue);
    QImage b = Utils::imageWithView(&red);
    // A view with an opaque background gives an image without alpha, while a clear one keeps its
    // alpha channel.
    EXPECT_FALSE(b.hasAlphaChannel());
    EXPECT_EQ(QColor(b.pixel(5, 5)), QColor(Qt::red));
    // The blue child covers the right half, so a point 5 pixels from the image's right edge
    // samples the child.
    EXPECT_EQ(QColor(b.pixel(b.width() - 5, 5)), QColor(Qt::blue));
}
