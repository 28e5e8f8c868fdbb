/*
 * Tests the GIF grid cell and the video thumbnail operation against real files: a two-frame GIF
 * written by a Python script and a generated clip whose brightness rises with the frame number.
 * The cell shows frame 0 until playGif, and check or uncheck only toggles the selection overlay.
 * The thumbnail operation runs through its job, and the test waits on an atomic flag set by the
 * completion block. It covers a cancel before start and a cancel while the work is held at a named
 * point.
 */
#include "platform/foundation/Job.h"
#include "tests/support/Python.h"
#include "tests/support/HoldWork.h"
#include "tests/support/TestSupport.h"
#include "tests/video-maker/ClipFixtures.h"
#include "video-maker/GetVideoThumbOperation.h"
#include "video-maker/GifCell.h"
#include "video-maker/GifItem.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <chrono>
#include <thread>

using namespace testsupport;
using namespace std::chrono_literals;

TEST(GifCell, StandsStillUntilPlayedAndShowsTheCoverOnCheck)
{
    const QString gif = makeTempDir() + "/c.gif";
    // The arguments are the output path, an 8 × 8 size, one colour per frame (red, then green) and
    // a delay of 5 for each frame.
    ASSERT_TRUE(run(python3Program(), {testsupport::sourcePath("scripts/gen/gifenc.py"), gif, "8", "8",
                                "[[255,0,0],[0,255,0]]", "[5,5]"})
                    .ok());
    GifCell cell;
    cell.resize(80, 80);
    EXPECT_FALSE(cell.selectedView()->isVisibleTo(&cell));
    const GifItemRef item = GifItem::fromFile(gif);
    ASSERT_TRUE(item->gifData());
    EXPECT_EQ(item->gifData()->frameCount(), 2);
    cell.configWithFile(item);
    EXPECT_EQ(cell.gifView()->currentFrameIndex(), 0);
    EXPECT_FALSE(cell.gifView()->isAnimating());
    // Checking shows the overlay but does not start the animation, so after 150 ms the cell is
    // still on frame 0.
    cell.check();
    EXPECT_TRUE(cell.selectedView()->isVisibleTo(&cell));
    EXPECT_FALSE(cell.gifView()->isAnimating());
    spin(150ms);
    EXPECT_EQ(cell.gifView()->currentFrameIndex(), 0);
    cell.playGif();
    // Only playGif advances the cell to frame 1.
    EXPECT_TRUE(runUntil([&] { return cell.gifView()->currentFrameIndex() == 1; }, 30s));
    cell.pauseGif();
    cell.uncheck();
    EXPECT_FALSE(cell.selectedView()->isVisibleTo(&cell));
    // A file that is not a GIF still gives an item, without an image.
    const GifItemRef broken = GifItem::fromFile(writeFile(makeTempDir() + "/x.gif", "nope"));
    EXPECT_FALSE(broken->gifData());
    cell.configWithFile(broken);
    EXPECT_TRUE(cell.gifView()->currentFrame().isNull());
}

// The still is taken at the start of the selection rounded down to whole seconds; a
// cancelled operation sets no image.
TEST(GetVideoThumbOperation, StillAtTheWholeSecondAndCancel)
{
    // Luma 4 x the frame number: frame 0 is black, frame 30 (1 s) is grey 120.
    const QString clip = clipfix::lumaRamp(makeTempDir() + "/ramp.mp4", 64, 3, 30, 4, false);
    ASSERT_FALSE(clip.isEmpty());
    struct Case {
        float start;
        int luma;
    };
    // Start 0.9 s rounds down to 0 s, frame 0, brightness 0. Start 1.5 s rounds down to 1 s, frame
    // 30, brightness 4 × 30 = 120. The tolerance of 12 allows for encoding.
    for (const Case& c : {Case{0.9f, 0}, Case{1.5f, 120}}) {
        auto video = VideoObject::initVideoWithURL_duration(QUrl::fromLocalFile(clip), 3);
        video->setStartSelect(c.start);
        auto op = GetVideoThumbOperation::initWithVideo(video);
        std::atomic_bool done{false};
        // The flag is atomic because the completion block may run on the worker thread while
        // runUntil polls it.
        op->setCompletionBlock([&] { done = true; });
        GetVideoThumbOperation::job(op)->start();
        ASSERT_TRUE(runUntil([&] { return done.load(); }));
        const QImage img = op->retImg();
        ASSERT_FALSE(img.isNull()) << c.start;
        EXPECT_NEAR(qGray(img.pixel(32, 32)), c.luma, 12) << c.start;
    }
    auto video = VideoObject::initVideoWithURL_duration(QUrl::fromLocalFile(clip), 3);
    auto op = GetVideoThumbOperation::initWithVideo(video);
    std::atomic_bool done{false};
    op->setCompletionBlock([&] { done = true; });
    // When cancelled before start, the completion still runs, no image is set and isCancelled
    // reports true.
    op->cancel();
    GetVideoThumbOperation::job(op)->start();
    ASSERT_TRUE(runUntil([&] { return done.load(); }));
    EXPECT_TRUE(op->retImg().isNull());
    EXPECT_TRUE(op->isCancelled());

    // Cancelled through its job once the work has begun (held there until the cancel).
    testsupport::HoldWork hold(QStringLiteral("files"));
    auto held = GetVideoThumbOperation::initWithVideo(video);
    auto job = GetVideoThumbOperation::job(held);
    job->start();
    // Waiting until the work reaches the hold point makes the cancel land during the run.
    EXPECT_TRUE(runUntil([&] { return hold.arrived() == 1; }));
    job->cancel();
    // The result is asserted only after release, so a failed wait does not leave the worker
    // blocked at the hold.
    const bool ended = runUntil([&] { return job->isFinished(); });
    hold.release();
    ASSERT_TRUE(ended);
    EXPECT_TRUE(held->isFinished());
    EXPECT_TRUE(held->retImg().isNull());
    EXPECT_TRUE(held->isCancelled());
}
