#include "platform/foundation/Device.h"
#include "platform/foundation/FileOps.h"
#include "platform/foundation/Job.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"
#include "shell/Utils.h"
#include "tests/support/HoldWork.h"
#include "tests/support/Journey.h"
#include "tests/support/MediaDecode.h"
#include "tests/support/Python.h"
#include "tests/support/TestSupport.h"
#include "tests/video-maker/ClipFixtures.h"
#include "video-maker/AddGifViewController.h"
#include "video-maker/GifCell.h"
#include "video-maker/SelectGifViewController.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <cmath>

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

QString makeGif(const QString& path, const QString& colours, const QString& delays, int side = 16)
{
    const ProcessResult r = run(python3Program(), {testsupport::sourcePath("scripts/gen/gifenc.py"), path,
                                            QString::number(side), QString::number(side), colours, delays});
    return r.ok() ? path : QString();
}

int gifFrames(const QString& path)
{
    const ProcessResult r = run("ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                                            "stream=codec_name,nb_read_frames", "-of", "csv=p=0", path});
    const QStringList f = QString::fromUtf8(r.out).trimmed().split(',');
    return f.size() == 2 && f[0] == "gif" ? f[1].toInt() : -1;
}

struct Chosen : SelectGifViewControllerDelegate {
    QStringList paths;
    void selectedGif(const QString& path) override { paths << path; }
};

// The chooser presented over a root screen, as the video maker screens present it.
struct Chooser {
    ui::Window window;
    ui::ViewController* root = new ui::ViewController;
    SelectGifViewController* picker = new SelectGifViewController;
    Chosen chosen;
    Chooser()
    {
        window.setRootViewController(root);
        window.makeKeyAndVisible();
        picker->setDelegate(&chosen);
        root->presentViewController_animated_completion(ui::NavigationController::initWithRootViewController(picker), false);
    }
    bool loaded() { return runUntil([&] { return !picker->isLoading(); }, 30s); }
};

} // namespace

TEST(SelectGif, GridSizesAndListingOrder)
{
    EXPECT_EQ(SelectGifViewController::cellSideFor(375, SelectGifViewController::columnsFor(false)), 83);
    EXPECT_EQ(SelectGifViewController::cellSideFor(768, SelectGifViewController::columnsFor(true)), 100);
    const QDir gifs(Utils::gifDataPath());
    for (const char* name : {"10.gif", "2.gif", "1.gif", "a.GIF", "b.png"})
        writeFile(gifs.filePath(name), "x");
    EXPECT_EQ(SelectGifViewController::getGifs(), (QStringList{"1.gif", "2.gif", "10.gif"}));
}

// The first showing fills Documents/GIFs from the archive: at least a dozen animated GIFs
// that ffprobe reads; "Done" without touching the grid reports the first one.
TEST(SelectGif, FirstShowingUnpacksTheStickersAndDoneReportsTheFirst)
{
    Chooser c;
    c.picker->touchDone();   // still loading: nothing to report
    ASSERT_TRUE(c.loaded());
    EXPECT_FALSE(c.picker->loadError());
    const QStringList names = SelectGifViewController::getGifs();
    ASSERT_GE(names.size(), 12);
    ASSERT_EQ(c.picker->arrListGif().size(), names.size());
    for (const QString& n : names)
        EXPECT_GE(gifFrames(QDir(Utils::gifDataPath()).filePath(n)), 2) << n.toStdString();
    EXPECT_TRUE(c.picker->arrListGif().front()->gifData());
    auto* first = qobject_cast<GifCell*>(c.picker->collectionView()->cellForItemAtIndexPath(ui::IndexPath{0, 0}));
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->selectedView()->isVisibleTo(first));
    EXPECT_TRUE(c.chosen.paths.isEmpty());
    c.picker->touchDone();
    ASSERT_TRUE(runUntil([&] { return !c.chosen.paths.isEmpty(); }));
    EXPECT_EQ(c.chosen.paths, QStringList{QDir(Utils::gifDataPath()).filePath(names.front())});
}

// Escape is Cancel: the chooser goes and nothing is chosen.
TEST(SelectGif, EscapeClosesWithoutAChoice)
{
    Chooser c;
    ASSERT_TRUE(c.loaded());
    ASSERT_TRUE(journey::waitFor("Cancel"));
    journey::key(Qt::Key_Escape);
    EXPECT_TRUE(runUntil([&] { return !c.root->presentedViewController(); }));
    settle();
    EXPECT_TRUE(c.chosen.paths.isEmpty());
}

// With fewer than two stickers the archive is unpacked again, never over the user's own
// file; with two it is not.
TEST(SelectGif, UnpacksOnlyBelowTwoAndKeepsTheUsersFiles)
{
    const QDir gifs(Utils::gifDataPath());
    const QString own = makeGif(gifs.filePath("1.gif"), "[[255,0,0],[0,255,0]]", "[10,10]");
    ASSERT_FALSE(own.isEmpty());
    const QByteArray ownBytes = readFile(own);
    {
        Chooser c;
        ASSERT_TRUE(c.loaded());
        EXPECT_GE(c.picker->arrListGif().size(), 12);
        EXPECT_EQ(readFile(own), ownBytes);
    }
    for (const QString& n : SelectGifViewController::getGifs())
        if (n != "1.gif" && n != "2.gif")
            QFile::remove(gifs.filePath(n));
    Chooser again;
    ASSERT_TRUE(again.loaded());
    EXPECT_EQ(again.picker->arrListGif().size(), 2);
}

// A failed unpacking shows an error instead of a spinner for ever, and "Done" does nothing.
TEST(SelectGif, FailedUnpackingShowsAnError)
{
    fnd::files::createDirectory(Utils::documentPath(), true);
    writeFile(QDir(Utils::documentPath()).filePath("GIFs"), "a file where the sticker folder goes");
    Chooser c;
    ASSERT_TRUE(c.loaded());
    EXPECT_TRUE(c.picker->loadError());
    EXPECT_FALSE(c.picker->loadingView()->isVisible());
    ASSERT_NE(ui::AlertView::topAlert(), nullptr);
    c.picker->touchDone();
    settleWork();
    EXPECT_TRUE(c.chosen.paths.isEmpty());
    EXPECT_EQ(c.root->presentedViewController() != nullptr, true);
}

namespace {

// The sticker screen pushed on a navigation controller, as the video maker pushes it.
struct StickerScreen {
    ui::Window window;
    ui::NavigationController* nav = nullptr;
    AddGifViewController* screen = new AddGifViewController;
    StickerScreen(const QString& video, const QString& gif)
    {
        nav = ui::NavigationController::initWithRootViewController(new ui::ViewController);
        window.setRootViewController(nav);
        window.makeKeyAndVisible();
        if (!video.isEmpty())
            screen->setSVideoUrl(QUrl::fromLocalFile(video));
        screen->setSGifFilePath(gif);
        nav->pushViewController_animated(screen, false);
    }
    bool loaded() { return runUntil([&] { return screen->currentVideo() || !screen->loadFailure().isEmpty(); }, 30s); }
    QString alertMessage() const { return ui::AlertView::topAlert() ? ui::AlertView::topAlert()->message() : QString(); }
};

struct ScreenSize {
    explicit ScreenSize(QSizeF s) : old(fnd::Device::screenSize()) { fnd::Device::setScreenSize(s); }
    ~ScreenSize() { fnd::Device::setScreenSize(old); }
    QSizeF old;
};

bool near(const QColor& c, const QColor& want, int tolerance = 60)
{
    return std::abs(c.red() - want.red()) + std::abs(c.green() - want.green()) + std::abs(c.blue() - want.blue()) <= tolerance;
}

} // namespace

TEST(AddGif, SpanTextsAndStillReloads)
{
    const QString dir = makeTempDir();
    const QString gif = makeGif(dir + "/s.gif", "[[255,0,0]]", "[10]");
    struct Case {
        double seconds;
        const char* end;
    };
    for (const Case& c : {Case{4, "00:04.00"}, Case{30, "00:05.00"}}) {
        const QString video = clipfix::solid(dir + QStringLiteral("/v%1.mp4").arg(c.seconds), "blue", 64, 64, c.seconds, false);
        StickerScreen s(video, gif);
        ASSERT_TRUE(s.loaded());
        EXPECT_EQ(s.screen->lblStart()->text(), "00:00.00");
        EXPECT_EQ(s.screen->lblEnd()->text(), c.end);
        EXPECT_EQ(s.screen->lblLength()->text(), c.end);
        EXPECT_TRUE(runUntil([&] { return !s.screen->imgvThumbVideo()->image().isNull(); }));
        const int requests = s.screen->thumbRequests();
        s.screen->leftSelect_rightSelect_startSelect_endSelect_singleSelect(0, 0, 0, 3.5f, 0);
        EXPECT_EQ(s.screen->thumbRequests(), requests);   // only the end moved
        EXPECT_EQ(s.screen->lblEnd()->text(), "00:03.50");
        s.screen->leftSelect_rightSelect_startSelect_endSelect_singleSelect(0, 0, 1.25f, 3.5f, 0);
        EXPECT_EQ(s.screen->thumbRequests(), requests + 1);
        EXPECT_EQ(s.screen->lblLength()->text(), "00:02.25");
    }
}

// Over an edit area 320 points wide, a 640x640 video counts two pixels per point; a
// 640x360 one is shown in the middle band, and the sticker maps through that band.
TEST(AddGif, PlacementMapsThroughTheShownVideo)
{
    ScreenSize size(QSizeF(320, 568));
    // At screen scale 1 the canvas is the video's pixels.
    const qreal oldScale = fnd::Device::screenScale();
    fnd::Device::setScreenScale(1);
    struct Restore {
        qreal s;
        ~Restore() { fnd::Device::setScreenScale(s); }
    } restore{oldScale};
    const QString dir = makeTempDir();
    const QString gif = makeGif(dir + "/s.gif", "[[255,0,0]]", "[10]");
    {
        StickerScreen s(clipfix::solid(dir + "/sq.mp4", "blue", 640, 640, 1, false), gif);
        ASSERT_TRUE(s.loaded());
        ASSERT_NE(s.screen->stickerView(), nullptr);
        EXPECT_FLOAT_EQ(s.screen->scale(), 2.0f);
        // Dragged to the right edge: the content touches the video's right edge.
        StickerView* st = s.screen->stickerView();
        st->beginTouch(st->center());
        st->moveTouch(st->center() + QPointF(1000, 0));
        st->endTouch(st->center(), false);
        const QPointF c = s.screen->gifHolderCenter();
        const QRectF b = s.screen->gifHolderBounds();
        EXPECT_NEAR(c.x() + b.width() / 2, 640, 1e-3);
        EXPECT_NEAR(b.width(), 2 * (320.0 / 3 - 20), 1e-3);
    }
    {
        StickerScreen s(clipfix::solid(dir + "/wide.mp4", "blue", 640, 360, 1, false), gif);
        ASSERT_TRUE(s.loaded());
        ASSERT_NE(s.screen->stickerView(), nullptr);
        EXPECT_FLOAT_EQ(s.screen->scale(), 2.0f);
        // The sticker starts in the middle of the edit area, which is the video's middle.
        EXPECT_NEAR(s.screen->gifHolderCenter().x(), 320, 1e-3);
        EXPECT_NEAR(s.screen->gifHolderCenter().y(), 180, 1e-3);
    }
}

// The export draws the sticker over the chosen span only, keeps the sound, and saves
// under the first free "Export-GIF%@.mp4" name in Documents; "OK" goes back to the first
// screen.
TEST(AddGif, ExportSavesUnderAFreeNameWithTheStickerOverTheSpan)
{
    ScreenSize size(QSizeF(320, 568));
    const QString dir = makeTempDir();
    const QString gif = makeGif(dir + "/s.gif", "[[255,0,0]]", "[10]");
    // 480 pixels over 320 points (scale 1.5) at 15 fps: small, yet a lost scale or frame
    // rate would show.
    const QString video = clipfix::solid(dir + "/v.mp4", "0x202080", 480, 480, 4, true, {}, 15);
    const QDir docs(Utils::documentPath());
    fnd::files::createDirectory(docs.path(), true);
    writeFile(docs.filePath("Export-GIF.mp4"), "taken");
    writeFile(docs.filePath("Export-GIF-1.mp4"), "taken");
    StickerScreen s(video, gif);
    ASSERT_TRUE(s.loaded());
    s.screen->leftSelect_rightSelect_startSelect_endSelect_singleSelect(0, 0, 1, 2, 0);
    s.screen->touchExport();
    EXPECT_TRUE(s.screen->isExporting());
    ASSERT_TRUE(runUntil([&] { return !s.screen->isExporting(); }, 120s));
    EXPECT_EQ(s.alertMessage(), "Save video successfully!");
    EXPECT_EQ(s.screen->savedPath(), docs.filePath("Export-GIF-2.mp4"));
    EXPECT_EQ(readFile(docs.filePath("Export-GIF.mp4")), "taken");
    const clipfix::Probe p = clipfix::probe(s.screen->savedPath());
    EXPECT_EQ(p.codecTypes, (QStringList{"video", "audio"}));
    EXPECT_NEAR(p.duration, 4.0, 0.1);
    const auto frames = ffmpegVideoFrames(s.screen->savedPath());
    ASSERT_EQ(frames.size(), 60u);
    const QColor red(255, 0, 0), back(0x20, 0x20, 0x80);
    // Content of (320/3 - 20) points is 130 pixels wide, centred.
    for (int i : {7, 22, 30, 37, 50}) {
        const bool inSpan = i >= 15 && i <= 30;
        EXPECT_EQ(near(frames[size_t(i)].pixelColor(240, 240), red), inSpan) << "frame " << i;
        EXPECT_EQ(near(frames[size_t(i)].pixelColor(240 + 60, 240), red), inSpan) << "frame " << i;
        EXPECT_TRUE(near(frames[size_t(i)].pixelColor(240 + 71, 240), back)) << "frame " << i;
    }
    // No scratch movie is left in Documents.
    EXPECT_EQ(docs.entryList(QDir::Files | QDir::Hidden),
              (QStringList{"Export-GIF-1.mp4", "Export-GIF-2.mp4", "Export-GIF.mp4"}));
    ui::AlertView::topAlert()->tapButtonAtIndex(0);
    EXPECT_TRUE(runUntil([&] { return s.nav->viewControllers().size() == 1; }));
}

TEST(AddGif, FailedOrCancelledExport)
{
    const QString dir = makeTempDir();
    // Ten seconds: the cancel right after the start comes long before the end.
    const QString video = clipfix::solid(dir + "/v.mp4", "blue", 160, 160, 10, false);
    const QString notGif = writeFile(dir + "/bad.gif", "not a gif");
    {
        StickerScreen s(video, notGif);
        ASSERT_TRUE(s.loaded());
        s.screen->touchExport();
        ASSERT_TRUE(runUntil([&] { return !s.screen->isExporting(); }, 60s));
        EXPECT_EQ(s.alertMessage(), "Fail to export video. Please try again later!");
        EXPECT_TRUE(s.screen->savedPath().isEmpty());
        ui::AlertView::topAlert()->tapButtonAtIndex(0);
    }
    const QString gif = makeGif(dir + "/s.gif", "[[255,0,0]]", "[10]");
    StickerScreen s(video, gif);
    ASSERT_TRUE(s.loaded());
    s.screen->touchExport();
    s.screen->cancelExport();
    ASSERT_TRUE(runUntil([&] { return !s.screen->isExporting(); }, 60s));
    EXPECT_TRUE(s.screen->savedPath().isEmpty());
    EXPECT_EQ(s.nav->topViewController(), s.screen);   // still editing
    EXPECT_EQ(QDir(Utils::documentPath()).entryList(QDir::Files | QDir::Hidden), QStringList());
    EXPECT_EQ(QDir(Utils::videoCachePath()).entryList({"export-*"}, QDir::Files | QDir::Hidden), QStringList());
}

// A screen closed just as its export ends (the end on its way to the main queue) leaves no
// movie in the caches.
TEST(AddGif, ScreenClosedAsItsExportEndsLeavesNothingInTheCaches)
{
    const QString dir = makeTempDir();
    const QString gif = makeGif(dir + "/s.gif", "[[255,0,0]]", "[10]");
    StickerScreen s(clipfix::solid(dir + "/v.mp4", "blue", 64, 64, 1, false), gif);
    ASSERT_TRUE(s.loaded());
    const QStringList before = QDir(Utils::videoCachePath()).entryList(QDir::Files | QDir::Hidden);
    testsupport::HoldWork hold(QStringLiteral("frames"));
    s.screen->touchExport();
    ASSERT_TRUE(runUntil([&] { return hold.arrived() == 1; }, 60s));
    hold.open(1);
    // The export ends on its worker while the main queue stands still.
    ASSERT_TRUE(testsupport::holdUntil([] { return fnd::Job::running().isEmpty(); }));
    s.nav->popViewControllerAnimated(false);
    delete s.screen;
    s.screen = nullptr;
    hold.release();
    settleWork();
    settle();
    EXPECT_EQ(QDir(Utils::videoCachePath()).entryList(QDir::Files | QDir::Hidden), before);
    EXPECT_EQ(QDir(Utils::documentPath()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

// With no video given, the demo clip among the resources is decorated.
TEST(AddGif, DemoVideoWhenNoneIsGiven)
{
    const QString gif = makeGif(makeTempDir() + "/s.gif", "[[255,0,0]]", "[10]");
    StickerScreen s(QString(), gif);
    ASSERT_TRUE(s.loaded());
    ASSERT_TRUE(s.screen->currentVideo());
    const clipfix::Probe p = clipfix::probe(s.screen->sVideoUrl().toLocalFile());
    EXPECT_EQ(p.codecTypes, (QStringList{"video", "audio"}));
    EXPECT_GT(p.duration, 3);
    EXPECT_EQ(s.screen->lblStart()->text(), "00:00.00");
}

// "saved" only after the movie really reached Documents; a failed move is a failure.
TEST(AddGif, SuccessOnlyAfterTheMove)
{
    const QString dir = makeTempDir();
    const QString gif = makeGif(dir + "/s.gif", "[[255,0,0]]", "[10]");
    StickerScreen s(clipfix::solid(dir + "/v.mp4", "blue", 64, 64, 1, false), gif);
    ASSERT_TRUE(s.loaded());
    s.screen->saveToCameraRollWithVideo(QUrl::fromLocalFile(dir + "/gone.mp4"));
    ASSERT_TRUE(runUntil([&] { return !s.screen->isExporting(); }, 60s));
    // The failure, with what kept the movie out under it.
    EXPECT_TRUE(s.alertMessage().startsWith("Fail to export video. Please try again later!\n"))
        << s.alertMessage().toStdString();
    EXPECT_TRUE(s.screen->savedPath().isEmpty());
}

// The preview plays the span with the sticker placed as on the edit area; an empty span
// opens nothing.
TEST(AddGif, PreviewShowsTheStickerWhereItWasPlaced)
{
    qputenv("REELBOX_AUDIO_OUTPUT", "null");
    const QString dir = makeTempDir();
    const QString gif = makeGif(dir + "/s.gif", "[[255,0,0]]", "[10]");
    StickerScreen s(clipfix::solid(dir + "/v.mp4", "blue", 320, 320, 3, false), gif);
    ASSERT_TRUE(s.loaded());
    ASSERT_NE(s.screen->videoPlayerView(), nullptr);
    s.screen->leftSelect_rightSelect_startSelect_endSelect_singleSelect(0, 0, 0, 0, 0);
    s.screen->touchPlayVideo();
    EXPECT_FALSE(s.screen->videoPlayerView()->isVisible());
    s.screen->leftSelect_rightSelect_startSelect_endSelect_singleSelect(0, 0, 0, 2, 0);
    s.screen->touchPlayVideo();
    EXPECT_TRUE(runUntil([&] { return s.screen->videoPlayerView()->isVisible(); }));
    StickerView* p = s.screen->gifHolderPreview();
    EXPECT_EQ(p->center(), s.screen->gifHolderPreviewCenter());
    EXPECT_NEAR(p->contentBounds().width(), s.screen->gifHolderPreviewBounds().width(), 1e-6);
    // The preview surface is s = W - 70 points for an edit area of W: the same place, scaled.
    const double W = fnd::Device::screenSize().width();
    EXPECT_NEAR(p->center().x(), (W - 70) / 2, 1e-3);
    s.screen->videoPlayerView()->cancelPlayer();
}

// A movie whose picture ends before its sound: the screen's span runs to the sound's end,
// and so does the saved movie's picture, held under the sticker as the players hold it.
TEST(AddGif, APictureEndingBeforeItsSoundIsHeldUnderTheStickerToTheEnd)
{
    ScreenSize size(QSizeF(320, 568));
    const QString dir = makeTempDir();
    const QString gif = makeGif(dir + "/s.gif", "[[255,0,0]]", "[10]");
    const QString video = dir + "/short-picture.mp4";
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "color=c=0x202080:s=240x240:r=15:d=2", "-f", "lavfi", "-i", "sine=d=4",
                        "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", video})
                    .ok());
    StickerScreen s(video, gif);
    ASSERT_TRUE(s.loaded());
    EXPECT_EQ(s.screen->lblEnd()->text(), "00:04.00");
    EXPECT_EQ(s.screen->lblLength()->text(), "00:04.00");
    EXPECT_FLOAT_EQ(s.screen->trimControl()->endSelect(), 4.0f);
    ASSERT_TRUE(journey::click("btnExport.png"));
    ASSERT_TRUE(runUntil([&] { return ui::AlertView::topAlert() != nullptr; }, 120s));
    EXPECT_EQ(s.alertMessage(), "Save video successfully!");
    const PictureTrack picture = probePictureTrack(s.screen->savedPath());
    EXPECT_NEAR(picture.end, 4.0, 0.07);
    EXPECT_EQ(picture.pictures, 60);
    EXPECT_NEAR(probeDuration(s.screen->savedPath()), 4.0, 0.1);
    // The sticker shows on the held picture as on the decoded ones.
    const auto frames = ffmpegVideoFrames(s.screen->savedPath());
    ASSERT_GE(frames.size(), 60u);
    for (int i : {10, 45, 59})
        EXPECT_TRUE(near(frames[size_t(i)].pixelColor(120, 120), QColor(255, 0, 0))) << "frame " << i;
    ui::AlertView::topAlert()->tapButtonAtIndex(0);
}
