// "Record Video" with the synthetic camera: the mixer opens the camera, whose filter chooser
// opens again and again; a take is recorded with the record button; the camera is left by
// its arrow or by Escape, and the mixer by Done.
#include "tests/launch/JourneyFixture.h"

#include "capture/SCameraViewController.h"
#include "platform/capture/CameraDevice.h"
#include "platform/capture/CameraFilters.h"
#include "platform/capture/LiveMovieWriter.h"
#include "platform/foundation/UserDefaults.h"
#include "shell/Utils.h"

#include <QCameraDevice>

using namespace std::chrono_literals;

namespace {

class RecordVideoJourney : public ProgramJourney {
protected:
    void SetUp() override
    {
        ProgramJourney::SetUp();
        fnd::UserDefaults::standard().setObject(QString::fromLatin1(cap::CameraDevice::SyntheticSettingKey), true);
        cap::CameraDevice::shared().setCameraLister([] { return QList<QCameraDevice>{}; });
        cap::CameraDevice::shared().useSettingSource();
        if (!tablet())
            launch();
    }
    virtual bool tablet() const { return false; }

    // The filter chooser over the camera: every tile and Cancel within reach, Cancel and
    // Escape close it and leave the camera in front.
    void chooserFitsAndCancels()
    {
        ASSERT_TRUE(journey::click("Record Video"));
        ASSERT_TRUE(journey::waitFor("btnChooseFilter"));
        auto* camera = dynamic_cast<SCameraViewController*>(delegate_->tabbar()->topPresentedViewController());
        ASSERT_TRUE(camera);
        auto chooserShown = [camera] { return camera->presentedViewController() == camera->chooseFilterView(); };
        for (int close = 0; close < 2; ++close) {
            SCOPED_TRACE(close == 0 ? "Cancel" : "Escape");
            ASSERT_TRUE(journey::click("btnChooseFilter"));
            ASSERT_TRUE(testsupport::runUntil(chooserShown));
            for (int i = 0; i < cap::FilterCount; ++i)
                EXPECT_TRUE(journey::waitFor(cap::filterName(i))) << i;
            ASSERT_TRUE(journey::waitFor("Cancel"));
            if (close == 0)
                ASSERT_TRUE(journey::click("Cancel"));
            else
                journey::key(Qt::Key_Escape);
            ASSERT_TRUE(testsupport::runUntil([&] { return !camera->presentedViewController() && journey::reachable("btnChooseFilter"); }));
            // Escape closed the chooser only, not the camera behind it.
            EXPECT_EQ(delegate_->tabbar()->topPresentedViewController(), camera);
        }
    }
};

class RecordVideoTabletJourney : public RecordVideoJourney {
protected:
    void SetUp() override
    {
        RecordVideoJourney::SetUp();
        launch(true);
    }
    bool tablet() const override { return true; }
};

TEST_F(RecordVideoJourney, FilterChooserFitsAndCancelsOnAPhone)
{
    chooserFitsAndCancels();
}

TEST_F(RecordVideoTabletJourney, FilterChooserFitsAndCancelsOnATablet)
{
    chooserFitsAndCancels();
}

TEST_F(RecordVideoJourney, ChooserTwiceATakeAndBackHome)
{
    ASSERT_TRUE(journey::click("Record Video"));   // the mixer, and the camera over it
    ASSERT_TRUE(journey::waitFor("btnChooseFilter"));
    auto* camera = dynamic_cast<SCameraViewController*>(delegate_->tabbar()->topPresentedViewController());
    ASSERT_TRUE(camera);

    // Cancel, a pick, and once more: each time the chooser opens over the live camera.
    ASSERT_TRUE(journey::click("btnChooseFilter"));
    ASSERT_TRUE(journey::click("Cancel"));
    ASSERT_TRUE(journey::click("btnChooseFilter"));
    ASSERT_TRUE(journey::click(cap::filterName(2)));
    ASSERT_TRUE(journey::click("btnChooseFilter"));
    ASSERT_TRUE(journey::click("Cancel"));
    ASSERT_TRUE(journey::exactlyOneWindow());

    // A take: the record button held for two seconds of the stopwatch, and until the take
    // holds more than the shortest one kept (a starved machine's camera delivers late).
    const journey::Target record = journey::waitFor("Record");
    ASSERT_TRUE(journey::press(record));
    EXPECT_TRUE(testsupport::runUntil([&] {
        return camera->lblTimer()->text() >= Utils::timeFormatted(2) && camera->movieWriter()
               && camera->movieWriter()->duration() > 1.2f;
    }, 60s)) << camera->lblTimer()->text().toStdString();
    journey::release(record);
    ASSERT_TRUE(testsupport::runUntil([&] { return camera->arrListVideo().size() == 1; }, 30s));
    const QString take = camera->arrListVideo().first()->sVideoAssertUrl().toLocalFile();
    // A take that plays; how much of the two seconds a starved machine's camera delivers
    // varies.
    EXPECT_GT(testsupport::probeDuration(take), 0.5) << take.toStdString();

    // The arrow hands the take to the mixer, whose Done leads home.
    ASSERT_TRUE(journey::click("btnGoMerge"));
    ASSERT_TRUE(journey::click("Done"));
    EXPECT_TRUE(testsupport::runUntil([&] { return atHome(); }));
}

TEST_F(RecordVideoJourney, LeavesBeforeATakeByTheArrowOrEscape)
{
    ASSERT_TRUE(journey::click("Record Video"));
    ASSERT_TRUE(journey::click("btnGoMerge"));
    ASSERT_TRUE(journey::click("btnRecordVideo"));
    ASSERT_TRUE(journey::waitFor("btnChooseFilter"));
    journey::key(Qt::Key_Escape);
    ASSERT_TRUE(journey::click("Done"));
    EXPECT_TRUE(testsupport::runUntil([&] { return atHome(); }));
}

} // namespace
