#include "capture/SCameraChooseFilterViewController.h"
#include "platform/capture/CameraDevice.h"
#include "platform/capture/CameraFilters.h"
#include "platform/capture/PreviewView.h"
#include "platform/capture/VideoCamera.h"
#include "platform/foundation/Device.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

using namespace cap;

namespace {
struct Screen : SCameraChooseFilterViewControllerDelegate {
    QStringList calls;
    void didCancelChooseFilter() override { calls << "cancel"; }
    void didSelectFilter(int i) override { calls << QString("select %1").arg(i); }
};
} // namespace

TEST(SCameraChooseFilterViewController, TileSizeFollowsTheScreenWidth)
{
    struct Case { double width; float size; };
    for (const Case& c : {Case{320, 100}, Case{375, 118}, Case{768, 249}}) {
        fnd::Device::setScreenSize(QSizeF(c.width, 667));
        SCameraChooseFilterViewController chooser;
        chooser.setupCamera();
        chooser.view();
        EXPECT_FLOAT_EQ(chooser.size(), c.size) << c.width;
        EXPECT_EQ(chooser.tileHolder(11)->size(), QSize(int(c.size), int(c.size)));
    }
    fnd::Device::setTablet(false);
}

TEST(SCameraChooseFilterViewController, TilesFilterSmallCopiesOfTheSharedCamera)
{
    fnd::Device::setTablet(false);
    CameraDevice::shared().useSynthetic(std::make_shared<ManualClock>());
    Screen screen;
    SCameraChooseFilterViewController chooser;
    chooser.setDelegate(&screen);
    chooser.setupCamera();
    chooser.view();
    EXPECT_FALSE(chooser.isSetupFilter());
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
        ASSERT_EQ(img.size(), tile) << i;   // filtered at the tile's size, not the camera's
        if (i > 0)
            EXPECT_EQ(img, applyFilter(i, plain)) << i;
    }
    // Twice on the front camera, then the back: the side follows the camera screen.
    chooser.setIsFaceCamera(true);
    chooser.viewDidAppear(false);
    EXPECT_TRUE(chooser.videoCamera()->isFrontFacing());
    EXPECT_FALSE(chooser.videoCamera()->horizontallyMirrorFrontFacingCamera());
    chooser.viewDidAppear(false);
    EXPECT_TRUE(chooser.videoCamera()->isFrontFacing());
    chooser.setIsFaceCamera(false);
    chooser.viewDidAppear(false);
    EXPECT_FALSE(chooser.videoCamera()->isFrontFacing());

    chooser.touchCancel();
    EXPECT_EQ(screen.calls, QStringList{"cancel"});
    EXPECT_FALSE(chooser.videoCamera()->isCapturing());
    chooser.startCamera();
    chooser.didTapOnFilter(chooser.tileHolder(9));
    EXPECT_EQ(screen.calls, (QStringList{"cancel", "select 9"}));
    EXPECT_FALSE(CameraDevice::shared().isRunning());
}
