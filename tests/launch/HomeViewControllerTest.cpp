/*
 * Drives a home screen controller placed as the root of a navigation controller in a window, and
 * checks its six menu rows, its playlist popover and its screenshot pipeline. In that pipeline,
 * picked library items are copied into a screenshots folder while progress texts are emitted, and
 * then a slideshow screen is pushed. The fixture points the picture and video folders at fresh
 * temporary folders before building the window, so each test sees only the screenshots it writes
 * itself. The screenshot() and item() helpers turn a written PNG into the picker's info map.
 * pick() feeds such maps to the controller's picker callback and spins the event loop until the
 * copied-paths signal arrives. Tests call settle() after each UI step so pushes, presentations and
 * dismissals finish before anything is checked.
 */
#include "launch/HomeViewController.h"

#include "capture/DropBoxBrowserViewController.h"
#include "media-library/KelpAlbumPickerController.h"
#include "media-library/KelpAssetTablePicker.h"
#include "media-library/KelpImagePickerController.h"
#include "media-library/VideoPlayListViewController.h"
#include "video-maker/PhotoAlbumScreen.h"
#include "video-maker/VideoMakerStoryboards.h"

#include "platform/foundation/Container.h"
#include "platform/foundation/FileOps.h"
#include "platform/library/PhotoLibrary.h"
#include "platform/ui/Animation.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Popover.h"
#include "platform/ui/ProgressHUD.h"
#include "platform/ui/TabBarController.h"
#include "platform/ui/Window.h"
#include "tests/support/HoldWork.h"
#include "tests/support/TestSupport.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QImageReader>
#include <gtest/gtest.h>

#include <memory>

namespace {

class HomeTest : public ::testing::Test {
protected:
    // The environment variables are set and animations turned off before the window and controller
    // exist. This way transitions finish within one settle(), and the screenshots written under
    // pictures_ are the ones the library lookups in item() find.
    void SetUp() override
    {
        fnd::ensureContainer();
        ui::setAnimationsEnabled(false);
        VideoMakerStoryboards::registerScenes();
        pictures_ = testsupport::makeTempDir("Pictures");
        qputenv("REELBOX_PICTURES_DIR", pictures_.toLocal8Bit());
        qputenv("REELBOX_VIDEOS_DIR", testsupport::makeTempDir("Videos").toLocal8Bit());
        // home_ and nav_ are kept only as raw pointers. The window owns the hierarchy, so
        // resetting window_ ends both, as the close-during-copy test relies on.
        window_ = std::make_unique<ui::Window>();
        home_ = new HomeViewController;
        nav_ = ui::NavigationController::initWithRootViewController(home_);
        window_->setRootViewController(nav_);
        window_->makeKeyAndVisible();
        testsupport::settle();
    }
    void TearDown() override
    {
        // The window goes first and settle() runs afterwards, so deferred deletions and queued
        // work of the closed screens finish before animations are turned back on for the next
        // test.
        window_.reset();
        qunsetenv("REELBOX_PICTURES_DIR");
        qunsetenv("REELBOX_VIDEOS_DIR");
        testsupport::settle();
        ui::setAnimationsEnabled(true);
    }

    // A screenshot in the library; returns its reference URL as the picker gives it.
    QVariantMap screenshot(const QString& name, const QColor& color)
    {
        // Every pixel of the picture has one colour, so reading a single pixel such as (5, 5) of a
        // copy tells which source it came from.
        QImage img(60, 100, QImage::Format_RGB32);
        img.fill(color);
        const QString path = pictures_ + "/Screenshots/" + name;
        // QImage::save does not create missing folders, so the Screenshots folder is made first.
        QDir().mkpath(pictures_ + "/Screenshots");
        EXPECT_TRUE(img.save(path, "PNG"));
        return item(path);
    }
    // Matches the library's screenshots by exact file path and builds the picker's info map from
    // the photo media type and the asset URL. A path the library does not list records a non-fatal
    // failure and yields an empty map, so the test goes on.
    QVariantMap item(const QString& path)
    {
        for (const auto& a : lib::PhotoLibrary::screenshots())
            if (a.filePath == path)
                return {{kPickerMediaType, kPickerMediaTypePhoto}, {kPickerReferenceURL, a.url}};
        ADD_FAILURE() << "not in the library: " << path.toStdString();
        return {};
    }
    // Runs the pipeline for the picked items; returns the progress texts.
    QStringList pick(const QVariantList& info, QStringList* paths)
    {
        QStringList texts;
        bool done = false;
        // Both lambdas capture locals of this frame by reference, which is why both connections
        // are dropped before returning. A later emission would otherwise write into a dead frame.
        auto c1 = QObject::connect(home_, &HomeViewController::screenshotProgress,
                                   [&texts](const QString& t, float) { texts << t; });
        auto c2 = QObject::connect(home_, &HomeViewController::screenshotsCopied, [&](const QStringList& p) {
            *paths = p;
            done = true;
        });
        // The picker callback is called directly with no picker object, so no picker screen is
        // involved.
        home_->kelpImagePickerController_didFinishPickingMediaWithInfo(nullptr, info);
        // EXPECT rather than ASSERT, so a timed-out wait still reaches the disconnects below and
        // returns the texts gathered so far.
        EXPECT_TRUE(testsupport::runUntil([&] { return done; }));
        QObject::disconnect(c1);
        QObject::disconnect(c2);
        return texts;
    }
    // Null when the home view has no progress HUD on it, which is how tests check that the
    // indicator was hidden.
    ui::ProgressHUD* hud() { return ui::ProgressHUD::HUDForView(home_->view()); }
    // Progress may skip steps the screen had no turn to show (or show one twice), but never
    // goes back, shows only the copy's own steps and ends at the last.
    static void expectRisingTo(const QStringList& texts, const QStringList& steps)
    {
        // The last text must be the final step. Each text's index in steps may repeat or jump
        // ahead but never fall below the highest seen. With steps 25/50/75/100%, the texts 50%,
        // 50%, 100% give indices 1, 1, 3 and pass, while 75% followed by 50% fails (1 < 2). A text
        // not in steps has index -1 and always fails.
        ASSERT_FALSE(texts.isEmpty());
        EXPECT_EQ(texts.last(), steps.last());
        int at = 0;
        for (const QString& t : texts) {
            const int i = int(steps.indexOf(t));
            EXPECT_GE(i, at) << t.toStdString() << " out of order in " << texts.join(' ').toStdString();
            at = std::max(at, i);
        }
    }

    QString pictures_;
    std::unique_ptr<ui::Window> window_;
    HomeViewController* home_ = nullptr;
    ui::NavigationController* nav_ = nullptr;
};

// Each of the six rows must show its key from rowKeys(), a non-null image and a disclosure
// indicator, and each row must be 80 points high. The title is empty and there is one right bar
// button.
TEST_F(HomeTest, RowsTitleAndPlaylistButton)
{
    EXPECT_EQ(home_->tableView()->numberOfRowsInSection(0), 6);
    EXPECT_EQ(home_->title(), "");
    EXPECT_EQ(home_->navigationItem()->rightBarButtonItems().size(), 1);
    for (int r = 0; r < 6; ++r) {
        auto* cell = home_->tableView()->cellForRowAtIndexPath({0, r});
        ASSERT_TRUE(cell);
        EXPECT_EQ(cell->textLabel()->text(), HomeViewController::rowKeys()[r]);
        EXPECT_FALSE(cell->imageView()->image().isNull()) << r;
        EXPECT_EQ(cell->accessoryType(), ui::AccessoryType::DisclosureIndicator);
        EXPECT_EQ(home_->tableView_heightForRowAtIndexPath(home_->tableView(), {0, r}), 80);
    }
}

TEST_F(HomeTest, RowsOpenTheirFeaturesByKeyNotByTitle)
{
    // Titles as another language would give them: the rows still open their features.
    QVariantList translated;
    // Six made-up titles replace the table's data, so the rows below can only reach their features
    // by position.
    for (int i = 0; i < 6; ++i)
        translated << QStringLiteral("Zeile %1").arg(i);
    home_->setArrTable(translated);
    home_->tableView()->reloadData();

    // Row 1 pushes a browser. After a pop, tapping the row again must push the very same object.
    home_->tableView()->tapRowAtIndexPath({0, 1});
    testsupport::settle();
    auto* browser = qobject_cast<DropBoxBrowserViewController*>(nav_->topViewController());
    ASSERT_TRUE(browser);
    nav_->popViewControllerAnimated(false);
    testsupport::settle();
    home_->tableView()->tapRowAtIndexPath({0, 1});
    testsupport::settle();
    EXPECT_EQ(nav_->topViewController(), browser);   // the same browser all run long
    nav_->popViewControllerAnimated(false);

    home_->tableView()->tapRowAtIndexPath({0, 3});
    testsupport::settle();
    // Rows 3 and 4 present a navigation controller from the root ancestor rather than pushing onto
    // nav_, so the test looks there for it.
    auto* mixer = qobject_cast<ui::NavigationController*>(home_->rootAncestor()->presentedViewController());
    ASSERT_TRUE(mixer);
    EXPECT_EQ(QString(mixer->topViewController()->metaObject()->className()), "MixVideoAudioViewController");
    home_->dismissViewControllerAnimated_completion(false);
    testsupport::settle();

    home_->tableView()->tapRowAtIndexPath({0, 4});
    testsupport::settle();
    auto* editor = qobject_cast<ui::NavigationController*>(home_->rootAncestor()->presentedViewController());
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->topViewController()->title(), "Video Editor");
    home_->dismissViewControllerAnimated_completion(false);
    testsupport::settle();

    // Rows 5 and 0 push onto nav_; they are told apart by class name.
    home_->tableView()->tapRowAtIndexPath({0, 5});
    testsupport::settle();
    EXPECT_EQ(QString(nav_->topViewController()->metaObject()->className()), "RecorderView");
    nav_->popViewControllerAnimated(false);
    testsupport::settle();

    home_->tableView()->tapRowAtIndexPath({0, 0});
    testsupport::settle();
    EXPECT_EQ(QString(nav_->topViewController()->metaObject()->className()), "FileManagerController");
}

TEST_F(HomeTest, PlaylistButtonReplacesAnOpenPopover)
{
    // Triggering the first right bar button opens a popover holding a navigation controller with
    // the playlist. The playlist is given back that same popover.
    ui::BarButtonItem* button = home_->lsButtonItems().value(0);
    ASSERT_TRUE(button);
    button->trigger();
    QPointer<ui::Popover> first = home_->popover();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isPopoverVisible());
    auto* nav = qobject_cast<ui::NavigationController*>(first->contentViewController());
    ASSERT_TRUE(nav);
    auto* list = qobject_cast<VideoPlayListViewController*>(nav->topViewController());
    ASSERT_TRUE(list);
    EXPECT_EQ(list->popover(), first.data());

    button->trigger();
    testsupport::settle();
    ASSERT_TRUE(home_->popover());
    EXPECT_NE(home_->popover(), first.data());
    EXPECT_TRUE(home_->popover()->isPopoverVisible());
    EXPECT_TRUE(!first || !first->isPopoverVisible());
}

TEST_F(HomeTest, ScreenshotPipelineFromTheRowThroughThePicker)
{
    // Three screenshots in the library, of which two are chosen below; b stays unselected.
    const QVariantMap a = screenshot("a.png", Qt::red);
    const QVariantMap b = screenshot("b.png", Qt::green);
    screenshot("c.png", Qt::blue);

    // Help pages first, then the picker with its album list and screenshot grid.
    home_->tableView()->tapRowAtIndexPath({0, 2});
    testsupport::settle();
    ASSERT_TRUE(home_->rootAncestor()->presentedViewController());
    home_->dismissViewControllerAnimated_completion(false);
    home_->dismissTourGuideViewController();
    testsupport::settle();
    auto* picker = qobject_cast<KelpImagePickerController*>(home_->rootAncestor()->presentedViewController());
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->maximumImagesCount(), 1000);

    lib::PhotoAlbum shots{lib::PhotoAlbum::Type::Album, "Screenshots"};
    // The grid for the Screenshots album is built and pushed by hand, as a tap in the album list
    // would. Its assets load asynchronously, hence the wait on isLoading().
    auto* grid = new KelpAssetTablePicker(shots);
    grid->setParentPicker(picker);
    picker->pushViewController_animated(grid, false);
    ASSERT_TRUE(testsupport::runUntil([&] { return !grid->isLoading(); }));
    EXPECT_EQ(grid->title(), "Screens");
    ASSERT_EQ(grid->kelpAssets().size(), 3u);
    // Chosen as c, then a.
    grid->kelpAssets()[2]->setSelected(true);
    grid->kelpAssets()[0]->setSelected(true);

    QStringList paths;
    bool done = false;
    QObject::connect(home_, &HomeViewController::screenshotsCopied, [&](const QStringList& p) {
        paths = p;
        done = true;
    });
    grid->doneAction();
    ASSERT_TRUE(testsupport::runUntil([&] { return done; }));
    const QString dir = HomeViewController::screenshotsFolder();
    EXPECT_EQ(paths, QStringList({dir + "/screen_0.png", dir + "/screen_1.png"}));
    EXPECT_EQ(QImage(paths[0]).pixelColor(5, 5), QColor(Qt::blue));
    EXPECT_EQ(QImage(paths[1]).pixelColor(5, 5), QColor(Qt::red));
    Q_UNUSED(a);
    Q_UNUSED(b);
}

// Four items go in and two are unusable: gone.png is deleted after it entered the library, and
// broken.png holds text. The outputs are named by the item's position among the picked items. That
// gives screen_0 and screen_3, not screen_0 and screen_1.
TEST_F(HomeTest, ScreenshotCopySkipsWhatCannotBeUsedAndAlwaysEnds)
{
    // A stale file from an earlier run, a picture that vanished, and a file that is no picture.
    testsupport::writeFile(HomeViewController::screenshotsFolder() + "/screen_9.png", "old");
    const QVariantMap one = screenshot("one.png", Qt::red);
    const QVariantMap gone = screenshot("gone.png", Qt::green);
    QFile::remove(pictures_ + "/Screenshots/gone.png");
    testsupport::writeFile(pictures_ + "/Screenshots/broken.png", "not a picture");
    const QVariantMap broken = item(pictures_ + "/Screenshots/broken.png");
    const QVariantMap two = screenshot("two.png", Qt::blue);

    QStringList paths;
    const QStringList texts = pick({one, gone, broken, two}, &paths);
    // Four items give four steps of 25%, and skipped items still count as steps.
    expectRisingTo(texts, {"25%", "50%", "75%", "100%"});
    const QString dir = HomeViewController::screenshotsFolder();
    EXPECT_TRUE(dir.startsWith(fnd::tmpPath()));
    EXPECT_EQ(paths, QStringList({dir + "/screen_0.png", dir + "/screen_3.png"}));
    for (const QString& p : paths)
        EXPECT_TRUE(QImageReader(p).canRead()) << p.toStdString();
    EXPECT_EQ(QDir(dir).entryList(QDir::Files), QStringList({"screen_0.png", "screen_3.png"}));
    // After the signal, the HUD is gone and the processing flag is cleared. One settle() later,
    // the slideshow screen is on top holding exactly the copied paths.
    EXPECT_FALSE(hud());
    EXPECT_FALSE(home_->isProcessingScreenshots());
    testsupport::settle();
    auto* album = qobject_cast<PhotoAlbumScreen*>(nav_->topViewController());
    ASSERT_TRUE(album);
    EXPECT_EQ(album->imageChoosenArray(), paths);
}

// Closing the home screen while the picked screenshots are being copied does not wait for
// the copy: it is stopped, and what it copied goes.
TEST_F(HomeTest, ClosingDuringTheScreenshotCopyStopsIt)
{
    // 200 copies of a PNG padded with 256 << 10 = 262144 zero bytes each, about 50 MiB in all, so
    // the copy runs long enough to be interrupted.
    constexpr int kCount = 200;
    QImage img(60, 100, QImage::Format_RGB32);
    img.fill(Qt::red);
    QByteArray png;
    {
        // The buffer's scope closes before the padding is appended to the same byte array.
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(img.save(&buffer, "PNG"));
    }
    // Padded after the picture's end, so that each copy takes a while.
    png.append(QByteArray(256 << 10, '\0'));
    for (int i = 0; i < kCount; ++i)
        testsupport::writeFile(pictures_ + QStringLiteral("/Screenshots/%1.png").arg(i, 4, 10, QLatin1Char('0')), png);
    QVariantList info;
    for (const auto& a : lib::PhotoLibrary::screenshots())
        info << QVariantMap{{kPickerMediaType, kPickerMediaTypePhoto}, {kPickerReferenceURL, a.url}};
    ASSERT_EQ(info.size(), kCount);

    // The copy is held once under way, so that the close surely comes while it runs however
    // fast the disk is; a cancel lets it go on at once.
    testsupport::HoldWork hold(QStringLiteral("files"));
    home_->kelpImagePickerController_didFinishPickingMediaWithInfo(nullptr, info);
    // Waits until the copy has reached the hold at least once, so the close below surely lands
    // mid-copy.
    ASSERT_TRUE(testsupport::runUntil([&] { return hold.arrived() > 0; }));
    const QString dir = HomeViewController::screenshotsFolder();
    window_.reset();   // the home screen goes with its window
    // Fewer than 200 files present right after the close means the close did not block until the
    // copy finished.
    EXPECT_LT(QDir(dir).entryList(QDir::Files).size(), kCount) << "the close waited for the whole copy";
    // Releasing the hold and draining the work lets the cancelled copy finish. Its folder must
    // then be gone entirely.
    hold.release();
    testsupport::settleWork();
    EXPECT_FALSE(fnd::files::exists(dir));
}

TEST_F(HomeTest, ThreeItemsProgressInOrder)
{
    QStringList paths;
    const QStringList texts =
        pick({screenshot("1.png", Qt::red), screenshot("2.png", Qt::green), screenshot("3.png", Qt::blue)}, &paths);
    // Three items give 33%, 67% and 100%, since two thirds (66.67%) is shown rounded to 67%.
    expectRisingTo(texts, {"33%", "67%", "100%"});
    EXPECT_EQ(paths.size(), 3);
}

TEST_F(HomeTest, NothingUsableHidesTheIndicatorAndShowsNoSlideshow)
{
    const QVariantMap gone = screenshot("gone.png", Qt::green);
    QFile::remove(pictures_ + "/Screenshots/gone.png");
    // A non-empty start value proves the signal really delivered an empty list rather than never
    // touching it.
    QStringList paths{"sentinel"};
    pick({gone}, &paths);
    EXPECT_TRUE(paths.isEmpty());
    EXPECT_FALSE(hud());
    testsupport::settle();
    // No usable item means no slideshow is pushed; home stays on top.
    EXPECT_EQ(nav_->topViewController(), home_);
}

TEST_F(HomeTest, EmptyChoiceOnlyClosesThePicker)
{
    // An empty choice must leave no HUD, no processing flag and no screenshots folder, and must
    // push nothing.
    home_->kelpImagePickerController_didFinishPickingMediaWithInfo(nullptr, {});
    testsupport::settle();
    EXPECT_FALSE(hud());
    EXPECT_FALSE(home_->isProcessingScreenshots());
    EXPECT_FALSE(fnd::files::exists(HomeViewController::screenshotsFolder()));
    EXPECT_EQ(nav_->topViewController(), home_);
}

TEST_F(HomeTest, NoSecondPipelineWhileOneRuns)
{
    const QVariantMap one = screenshot("one.png", Qt::red);
    bool done = false;
    QObject::connect(home_, &HomeViewController::screenshotsCopied, [&](const QStringList&) { done = true; });
    home_->kelpImagePickerController_didFinishPickingMediaWithInfo(nullptr, {one});
    // The flag is already set right after the callback returns, because the copy finishes later in
    // the event loop.
    ASSERT_TRUE(home_->isProcessingScreenshots());
    EXPECT_TRUE(hud());
    // The row does nothing while the copy runs.
    home_->tableView()->tapRowAtIndexPath({0, 2});
    EXPECT_FALSE(home_->rootAncestor()->presentedViewController());
    ASSERT_TRUE(testsupport::runUntil([&] { return done; }));
    // The finished copy pushed the slideshow, so the test returns to home before the second tap,
    // which must present again.
    nav_->popToRootViewControllerAnimated(false);
    testsupport::settle();
    home_->tableView()->tapRowAtIndexPath({0, 2});
    EXPECT_TRUE(home_->rootAncestor()->presentedViewController());
}

TEST_F(HomeTest, PickerListsAlbumsAndCancelOnlyCloses)
{
    screenshot("a.png", Qt::red);
    QDir().mkpath(pictures_ + "/Holiday");
    // An empty Holiday folder is still listed as an album, and the album names come back in the
    // order checked below.
    home_->pickScreenshot();
    testsupport::settle();
    auto* picker = qobject_cast<KelpImagePickerController*>(home_->rootAncestor()->presentedViewController());
    ASSERT_TRUE(picker);
    auto* albums = qobject_cast<KelpAlbumPickerController*>(picker->topViewController());
    ASSERT_TRUE(albums);
    // Calling view() starts the album list's loading, which is then awaited.
    albums->view();
    ASSERT_TRUE(testsupport::runUntil([&] { return !albums->isLoading(); }));
    QStringList names;
    for (const auto& a : albums->albums())
        names << a.name;
    EXPECT_EQ(names, QStringList({"Camera Roll", "Holiday", "Screenshots"}));
    // Tapping an album opens its screenshots.
    albums->tableView()->tapRowAtIndexPath({0, 2});
    testsupport::settle();
    EXPECT_TRUE(qobject_cast<KelpAssetTablePicker*>(picker->topViewController()));

    // The album list's right bar button cancels. It closes the picker and starts no copy, so there
    // is no flag and no HUD.
    albums->navigationItem()->rightBarButtonItem()->trigger();
    testsupport::settle();
    EXPECT_FALSE(home_->rootAncestor()->presentedViewController());
    EXPECT_FALSE(home_->isProcessingScreenshots());
    EXPECT_FALSE(hud());
}

} // namespace

// The slideshow's Add opens the screenshot picker (at most 10000) and takes its choice.
TEST_F(HomeTest, SlideshowAddGoesThroughTheScreenshotPicker)
{
    // First a normal pick, which leaves the slideshow on top with one photo.
    QStringList paths;
    pick({screenshot("one.png", Qt::red)}, &paths);
    testsupport::settle();
    auto* album = qobject_cast<PhotoAlbumScreen*>(nav_->topViewController());
    ASSERT_TRUE(album);
    const QVariantMap two = screenshot("two.png", Qt::blue);

    // The Add button presents the picker with a limit of 10000 and images only. The added copy is
    // named screen_add_0 and appended after the existing photos.
    album->toolbarButton(PhotoAlbumScreen::kToolbarAdd)->trigger();
    testsupport::settle();
    auto* picker = qobject_cast<KelpImagePickerController*>(home_->rootAncestor()->presentedViewController());
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->maximumImagesCount(), 10000);
    EXPECT_TRUE(picker->onlyImages());
    QStringList added;
    QObject::connect(album, &PhotoAlbumScreen::screenshotsAdded, [&](const QStringList& p) { added = p; });
    picker->selectedAssets({two});
    ASSERT_TRUE(testsupport::runUntil([&] { return !added.isEmpty(); }));
    EXPECT_FALSE(home_->rootAncestor()->presentedViewController());
    EXPECT_EQ(added, QStringList({HomeViewController::screenshotsFolder() + "/screen_add_0.png"}));
    EXPECT_EQ(album->photos(), paths + added);
    EXPECT_EQ(QImage(added[0]).pixelColor(5, 5), QColor(Qt::blue));

    // Cancelling only closes it.
    album->addPhoto();
    testsupport::settle();
    picker = qobject_cast<KelpImagePickerController*>(home_->rootAncestor()->presentedViewController());
    ASSERT_TRUE(picker);
    // Cancelling closes the picker and leaves the slideshow's two photos unchanged.
    picker->cancelImagePicker();
    testsupport::settle();
    EXPECT_FALSE(home_->rootAncestor()->presentedViewController());
    EXPECT_EQ(album->photos().size(), 2);
}
