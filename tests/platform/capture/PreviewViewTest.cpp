#include "platform/capture/PreviewView.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <atomic>
#include <thread>

using namespace cap;

// The pipeline thread keeps sending to a preview's target while the screen that showed it
// goes away: the late frames are taken calmly, and nothing is posted to a freed widget.
TEST(PreviewView, FramesFromThePipelineOutliveTheWidget)
{
    Frame f;
    f.image = QImage(16, 16, QImage::Format_RGB32);
    f.image.fill(Qt::red);
    for (int round = 0; round < 50; ++round) {
        auto* view = new PreviewView;
        std::shared_ptr<PreviewTarget> target = view->target();
        std::atomic<bool> stop{false};
        std::thread pipeline([&] {
            while (!stop.load())
                target->newFrame(f);
        });
        QCoreApplication::processEvents();
        delete view;
        QCoreApplication::processEvents();
        stop = true;
        pipeline.join();
        target->newFrame(f);   // the last holder of the target, after the widget
        QCoreApplication::processEvents();
        EXPECT_GT(target->framesReceived(), 0);
    }
}

TEST(PreviewView, PaintsOnlyTheNewestFrame)
{
    PreviewView view;
    Frame f;
    f.image = QImage(8, 8, QImage::Format_RGB32);
    for (int n = 1; n <= 5; ++n) {
        f.number = n;
        view.target()->newFrame(f);
    }
    ASSERT_TRUE(testsupport::runUntil([&] { return view.currentFrameNumber() == 5; }));
    EXPECT_EQ(view.paintedFrames(), 1);
}
