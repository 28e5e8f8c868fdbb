/*
 * Tests the filter chooser in two ways. First, the tile size follows the window while the grid and
 * the Cancel button stay inside it. Second, the tiles show filtered, tile-sized copies of frames
 * from the shared synthetic camera, and the camera side follows setIsFaceCamera. Cancel and tile
 * taps are reported to a delegate. The screen size and tablet flag are global settings of
 * fnd::Device; the tests set them and restore phone defaults afterwards.
 */
#include "capture/SCameraChooseFilterViewController.h"
#include "platform/capture/CameraDevice.h"
#include "platform/capture/CameraFilters.h"
#include "platform/capture/PreviewView.h"
#include "platform/capture/VideoCamera.h"
#include "platform/foundation/Device.h"
#include "platform/ui/Control.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

using namespace cap;

namespace {
// Logs delegate calls as strings, so a sequence of calls compares as one list.
struct Screen : SCameraChooseFilterViewControllerDelegate {
    QStringList calls;
    void didCancelChooseFilter() override { calls << "cancel"; }
    void didSelectFilter(int i) override { calls << QString("select %1").arg(i); }
};
} // namespace

TEST(SCameraChooseFilterViewController, TilesFollowTheWidthAndFitTheWindow)
{
    // A third of the width each, unless four rows and Cancel would not fit under each other
    // (the tablet's window): then as large as fits.
    struct Case { QSizeF window; float size; };
    for (const Case& c : {Case{{320, 568}, 100}, Case{{375, 667}, 118}, Case{{768, 1024}, 230}}) {
        SCOPED_TRACE(c.window.width());
        fnd::Device::setScreenSize(c.window);
        SCameraChooseFilterViewController chooser;
        chooser.setupCamera();
        chooser.view()->resize(c.window.toSize());
        EXPECT_FLOAT_EQ(chooser.size(), c.size);
        // Tile index 11 is the last of twelve tiles (four rows of three). Its holder is the float
        // size truncated to int, e.g. 118 → 118×118.
        EXPECT_EQ(chooser.tileHolder(11)->size(), QSize(int(c.size), int(c.size)));
        const QRect window(QPoint(0, 0), c.window.toSize());
        const QRect grid = chooser.grid()->geometry();
        EXPECT_TRUE(window.contains(grid)) << grid.bottom();
        ui::Button* cancel = nullptr;
        // Picks the Cancel button by its normal-state title; if several match, the last one found
        // wins.
        for (auto* b : chooser.view()->findChildren<ui::Button*>())
            if (b->titleForState(ui::StateNormal) == "Cancel")
                cancel = b;
        ASSERT_TRUE(cancel);
        EXPECT_TRUE(window.contains(cancel->geometry())) << cancel->geometry().bottom();
        // Cancel must start strictly below the grid's bottom edge, not overlap it.
        EXPECT_GT(cancel->geometry().top(), grid.bottom());
    }
    // These settings are global, so they are restored here to keep later tests off the
    // tablet-sized window.
    fnd::Device::setScreenSize(QSizeF(375, 667));
    fnd::Device::setTablet(false);
}

TEST(SCameraChooseFilterViewController, TilesFilterSmallCopiesOfTheSharedCamera)
{
    fnd::Device::setTablet(false);
    // With a manual clock, frames arrive only when deliverNextFrame is called.
    CameraDevice::shared().useSynthetic(std::make_shared<ManualClock>());
    Screen screen;
    SCameraChooseFilterViewController chooser;
    chooser.setDelegate(&screen);
    chooser.setupCamera();
    chooser.view();
    EXPECT_FALSE(chooser.isSetupFilter());
    // The filters are set up on appearance, not by setupCamera or view().
    chooser.viewDidAppear(false);
    EXPECT_TRUE(chooser.isSetupFilter());
    EXPECT_EQ(CameraDevice::shared().subscriberCount(), 1);   // one subscriber, no second device
    CameraDevice::shared().deliverNextFrame();
    testsupport::settle();
    const QSize tile = chooser.tilePixelSize();
    const QImage plain = chooser.tilePreview(0)->currentImage();
    ASSERT_FALSE(plain.isNull());
    for (int i = 0; i < FilterCount; ++i) {
        const QImage img = chooser.tilePreview(i)->currentImage();
        // Filtered images must match applyFilter on tile 0's unfiltered, tile-sized image, so
        // filtering runs after scaling down.
        ASSERT_EQ(img.size(), tile) << i;   // filtered at the tile's size, not the camera's
        if (i > 0)
            EXPECT_EQ(img, applyFilter(i, plain)) << i;
    }
    // Twice on the front camera, then the back: the side follows the camera screen.
    chooser.setIsFaceCamera(true);
    chooser.viewDidAppear(false);
    EXPECT_TRUE(chooser.videoCamera()->isFrontFacing());
    // The chooser's front camera is not mirrored.
    EXPECT_FALSE(chooser.videoCamera()->horizontallyMirrorFrontFacingCamera());
    // Appearing again on the same side keeps the camera front-facing.
    chooser.viewDidAppear(false);
    EXPECT_TRUE(chooser.videoCamera()->isFrontFacing());
    chooser.setIsFaceCamera(false);
    chooser.viewDidAppear(false);
    EXPECT_FALSE(chooser.videoCamera()->isFrontFacing());

    chooser.touchCancel();
    EXPECT_EQ(screen.calls, QStringList{"cancel"});
    // Cancel stops capturing; startCamera restarts it so the tap can be checked.
    EXPECT_FALSE(chooser.videoCamera()->isCapturing());
    chooser.startCamera();
    chooser.didTapOnFilter(chooser.tileHolder(9));
    EXPECT_EQ(screen.calls, (QStringList{"cancel", "select 9"}));
    // Selecting a filter leaves the shared device stopped.
    EXPECT_FALSE(CameraDevice::shared().isRunning());
}
