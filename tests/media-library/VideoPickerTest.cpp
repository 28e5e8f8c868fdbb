/*
 * Drives the video picker end to end: each test writes real clips with ffmpeg, builds a picker
 * with videoMakerPicker, waits in albumsOf for the albums list to finish loading, then opens a
 * grid by selecting a table row and taps its cells. Picks reach the test through Delegate, which
 * records what the picker reported so expectations can compare the exact URLs and how often they
 * came. Library derives from testsupport::PickerFolders and clears the refused-access flag on
 * destruction, so a test that refuses access does not leak that into later tests. Each test
 * deletes the picker it made, and the 2x test requires the process to run at a device pixel ratio
 * of 2.
 */
#include "media-library/VistaAlbumsViewController.h"
#include "media-library/VistaImagePickerController.h"
#include "media-library/VistaLocalVideoViewController.h"

#include "platform/foundation/Container.h"
#include "platform/library/PhotoLibrary.h"
#include "platform/ui/BarItems.h"
#include "platform/ui/CollectionView.h"
#include "platform/ui/View.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QApplication>
#include <QImage>

#include <unistd.h>

namespace {

// Encodes a test pattern of the given length as an mp4 at path, creating the parent folder first
// so the encoder has somewhere to write; a failed encode is only a non-fatal expectation, so the
// path is returned either way.
QString clip(const QString& path, double seconds)
{
    QDir().mkpath(QFileInfo(path).path());
    EXPECT_TRUE(testsupport::ffmpeg({"-f", "lavfi", "-i", QString("testsrc=size=64x48:rate=10:duration=%1").arg(seconds),
                                     "-pix_fmt", "yuv420p", "-c:v", "libx264", "-f", "mp4", path})
                    .ok());
    return path;
}

struct Library : testsupport::PickerFolders {
    // Runs after the test body, so a test that refused photo access leaves access granted for
    // whatever runs next.
    ~Library() { lib::PhotoLibrary::setAccessRefused(false); }
};

// Answers true to the did-select-URL query so the picker calls it, and appends every reported URL
// in order, so a test sees both which file was reported and how many times.
struct Delegate : VistaImagePickerControllerDelegate {
    QList<QUrl> urls;
    bool answersDidSelectURL() const override { return true; }
    void vista_imagePickerController_didSelectURL(VistaImagePickerController*, const QUrl& u) override { urls << u; }
};

// Every test uses the same setup: delegate attached, filter type 2, the selected count shown, and
// a fixed 320x568 view so the grid has a known width to lay out against.
VistaImagePickerController* videoMakerPicker(Delegate* d)
{
    auto* p = VistaImagePickerController::picker();
    p->setDelegate(d);
    p->setFilterType(2);
    p->setShowsNumberOfSelectedAssets(true);
    p->view()->resize(320, 568);
    return p;
}

VistaAlbumsViewController* albumsOf(VistaImagePickerController* p)
{
    // The albums list is the first controller on the picker's navigation stack; view() forces it
    // to load, and runUntil then spins the event loop until loading ends. A timeout is a non-fatal
    // failure, so the caller may still get a controller that is loading.
    auto* a = qobject_cast<VistaAlbumsViewController*>(p->viewControllers().first());
    a->view();
    EXPECT_TRUE(testsupport::runUntil([&] { return !a->isLoading(); }));
    return a;
}

} // namespace

TEST(VideoPicker, DurationTextKeepsItsRoundingAndItemsFitTheColumns)
{
    // The cases pin the rounding as it stands: any fraction rounds the seconds up (0.4 gives
    // 00:01, 61.2 gives 01:02), 59.5 gives 00:60 with no carry into the minutes, and zero or a
    // negative length give 00:00.
    struct {
        double s;
        const char* text;
    } cases[] = {{59.5, "00:60"}, {0.4, "00:01"}, {61.2, "01:02"}, {0, "00:00"}, {60, "01:00"}, {-1, "00:00"}};
    for (const auto& c : cases)
        EXPECT_EQ(VistaLocalVideoViewController::durationText(c.s), c.text) << c.s;
    // Both values agree with a gap of 2 beside every item: (320 - 2 x 5) / 4 = 77.5 and (568 - 2 x
    // 8) / 7 = 552 / 7.
    EXPECT_DOUBLE_EQ(VistaLocalVideoViewController::itemSide(320, 4), 77.5);
    EXPECT_NEAR(VistaLocalVideoViewController::itemSide(568, 7), 552.0 / 7, 1e-9);
}

TEST(VideoPicker, LocalVideosSkipHiddenFilesLinksAndOtherTypes)
{
    Library lib;
    const QString docs = fnd::documentsPath();
    // Only sub/a.MP4, sub/clip.mov and broken.mp4 must be found: an uppercase extension and a
    // nested folder still count, while the hidden file, the file in a hidden folder, the .m4v
    // file, the linked file and the linked folder are all left out.
    clip(docs + "/sub/a.MP4", 1);
    clip(docs + "/sub/clip.mov", 0.5);
    clip(docs + "/.hidden.mov", 0.5);
    clip(docs + "/.dir/in-hidden.mp4", 0.5);
    clip(docs + "/movie.m4v", 0.5);
    // The link targets live in a separate temporary folder, so following either link would reach
    // files outside the documents folder.
    const QString outside = clip(testsupport::makeTempDir("out") + "/far.mp4", 0.5);
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(docs + "/link.mp4").constData()), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(QFileInfo(outside).path()).constData(), QFile::encodeName(docs + "/linkdir").constData()), 0);
    // The right extension with content that is not a movie: it still counts as a video, and its
    // length must read 00:00.
    testsupport::writeFile(docs + "/broken.mp4", "not a movie");

    Delegate d;
    auto* picker = videoMakerPicker(&d);
    auto* albums = albumsOf(picker);
    EXPECT_EQ(albums->localVideoCount(), 3);   // a.MP4, clip.mov, broken.mp4

    // Row 0 of section 0 is the local-videos row; selecting it pushes the grid onto the picker's
    // stack.
    albums->tableView_didSelectRowAtIndexPath(albums->tableView(), {0, 0});
    auto* grid = qobject_cast<VistaLocalVideoViewController*>(picker->topViewController());
    ASSERT_TRUE(grid);
    // Loading alone is not enough: the first item's duration must also have become non-negative
    // before the duration texts below are read.
    ASSERT_TRUE(testsupport::runUntil([&] { return !grid->isLoading() && grid->durationAt(0) >= 0; }));
    QStringList names;
    for (const QUrl& u : grid->assets())
        names << u.fileName();
    // Sorted because this test does not fix the grid's order; indices for later taps are looked up
    // by URL instead.
    names.sort();
    EXPECT_EQ(names, QStringList({"a.MP4", "broken.mp4", "clip.mov"}));
    EXPECT_EQ(grid->footerText(), "3 Videos");
    const int broken = names.indexOf("broken.mp4") >= 0 ? int(grid->assets().indexOf(QUrl::fromLocalFile(docs + "/broken.mp4"))) : -1;
    ASSERT_GE(broken, 0);
    EXPECT_EQ(grid->durationTextAt(broken), "00:00");
    const int a = int(grid->assets().indexOf(QUrl::fromLocalFile(docs + "/sub/a.MP4")));
    // A clip of exactly one second reads 00:01.
    EXPECT_EQ(grid->durationTextAt(a), "00:01");

    // A tap in single selection reports the file URL once; the picker stays.
    grid->collectionView()->tapItemAtIndexPath({0, a});
    EXPECT_EQ(d.urls, QList<QUrl>({QUrl::fromLocalFile(docs + "/sub/a.MP4")}));
    EXPECT_EQ(picker->topViewController(), grid);
    delete picker;
}

TEST(VideoPicker, AlbumsWithCountsAndAccessRefusedLeavesLocalVideos)
{
    Library lib;
    // top.mp4 sits loose in the videos folder and Trip holds two clips plus a picture; Empty is a
    // picture folder with nothing in it, and mine.mp4 only feeds the local-videos row.
    clip(lib.videos + "/top.mp4", 0.5);
    clip(lib.videos + "/Trip/t1.mp4", 0.5);
    clip(lib.videos + "/Trip/t2.mp4", 0.5);
    QImage(8, 8, QImage::Format_RGB32).save(lib.pictures + "/Trip/p.png");
    QDir().mkpath(lib.pictures + "/Empty");
    clip(fnd::documentsPath() + "/mine.mp4", 0.5);

    Delegate d;
    auto* picker = videoMakerPicker(&d);
    auto* albums = albumsOf(picker);
    QStringList rows;
    for (const auto& g : albums->assetsGroups())
        rows << QString("%1 %2 %3").arg(g.album.name).arg(g.count).arg(g.lastPaths.size());
    EXPECT_EQ(rows, QStringList({"Camera Roll 1 1", "Empty 0 0", "Trip 2 2"}));

    // An album's grid reports the library URL.
    albums->tableView_didSelectRowAtIndexPath(albums->tableView(), {1, 2});
    auto* grid = qobject_cast<VistaLocalVideoViewController*>(picker->topViewController());
    ASSERT_TRUE(grid);
    ASSERT_TRUE(testsupport::runUntil([&] { return !grid->isLoading(); }));
    ASSERT_EQ(grid->assets().size(), 2);
    grid->collectionView()->tapItemAtIndexPath({0, 1});
    ASSERT_EQ(d.urls.size(), 1);
    EXPECT_TRUE(lib::PhotoLibrary::isAssetUrl(d.urls[0]));
    // Item 1 of Trip's grid is t2.mp4, and the reported URL resolves back to that file.
    EXPECT_EQ(lib::PhotoLibrary::assetForUrl(d.urls[0]).fileName(), "t2.mp4");
    delete picker;

    // With access refused the same delegate is reused: no albums are listed, yet section 0 keeps
    // its one row and still counts mine.mp4 from the documents folder.
    lib::PhotoLibrary::setAccessRefused(true);
    auto* refused = videoMakerPicker(&d);
    auto* albums2 = albumsOf(refused);
    EXPECT_TRUE(albums2->assetsGroups().empty());
    EXPECT_EQ(albums2->tableView_numberOfRowsInSection(albums2->tableView(), 0), 1);
    EXPECT_EQ(albums2->localVideoCount(), 1);
    delete refused;
}

TEST(VideoPicker, SelectionInfoAndPlaceholder)
{
    Delegate d;
    auto* picker = videoMakerPicker(&d);
    auto* albums = albumsOf(picker);
    albums->updateSelectionInfo();
    EXPECT_EQ(albums->selectionInfo(), "");
    // The URL list is appended to in place; the text only changes when updateSelectionInfo is
    // called again.
    picker->selectedAssetURLs() << QUrl("file:///a.mp4");
    albums->updateSelectionInfo();
    EXPECT_EQ(albums->selectionInfo(), "1 item selected");
    picker->selectedAssetURLs() << QUrl("file:///b.mp4");
    albums->updateSelectionInfo();
    EXPECT_EQ(albums->selectionInfo(), "2 items selected");

    // Three pixels of a 68x68 placeholder are pinned: the fill at a corner, the back frame's edge,
    // and the fill again at the centre.
    const QImage ph = VistaImagePickerController::placeholderImageWithSize(QSize(68, 68));
    EXPECT_EQ(ph.pixelColor(2, 2), QColor(239, 239, 244));
    EXPECT_EQ(ph.pixelColor(16, 30), QColor(179, 179, 182));   // the back frame's left edge
    EXPECT_EQ(ph.pixelColor(36, 36), QColor(239, 239, 244));   // hollow
    delete picker;
}

// Several items may be chosen: Done shows, enabled once the minimum is reached; the toolbar
// shows the count from the first choice and hides when none is left; Done reports the
// chosen files in order and Cancel reaches the delegate; with a maximum of 1 a new choice
// replaces the old one. The grid's footer counts the videos.
TEST(VideoPicker, MultipleSelectionWithToolbarDoneAndCancel)
{
    Library lib;
    const QString docs = fnd::documentsPath();
    for (const char* name : {"a.mp4", "b.mp4", "c.mp4"})
        clip(docs + "/" + name, 0.5);
    // Besides the URL list it inherits, records each list handed over by Done and counts cancels,
    // so the test can tell the multi-pick path from the single-pick one.
    struct Multi : Delegate {
        QList<QList<QUrl>> done;
        int cancels = 0;
        bool answersDidSelectAssets() const override { return true; }
        void vista_imagePickerController_didSelectAssets(VistaImagePickerController*, const QList<QUrl>& u) override
        {
            done << u;
        }
        bool answersDidCancel() const override { return true; }
        void vista_imagePickerControllerDidCancel(VistaImagePickerController*) override { ++cancels; }
    } d;
    auto* picker = videoMakerPicker(&d);
    picker->setAllowsMultipleSelection(true);
    picker->setMinimumNumberOfSelection(2);
    auto* albums = albumsOf(picker);
    // Called by hand because nothing in this test shows the view, and the bar buttons are checked
    // right after.
    albums->viewWillAppear(false);
    EXPECT_EQ(albums->navigationItem()->rightBarButtonItems(), QList<ui::BarButtonItem*>({albums->doneButton()}));
    EXPECT_FALSE(albums->doneButton()->isEnabled());
    // Three toolbar items with the selection text in the middle; it is disabled.
    ASSERT_EQ(albums->toolbarItems().size(), 3);
    EXPECT_EQ(albums->toolbarItems()[1], albums->selectionInfoItem());
    EXPECT_FALSE(albums->selectionInfoItem()->isEnabled());

    albums->tableView_didSelectRowAtIndexPath(albums->tableView(), {0, 0});
    auto* grid = qobject_cast<VistaLocalVideoViewController*>(picker->topViewController());
    ASSERT_TRUE(grid);
    ASSERT_TRUE(testsupport::runUntil([&] { return !grid->isLoading(); }));
    grid->viewWillAppear(false);
    EXPECT_EQ(grid->footerLabel()->text(), "3 Videos");
    EXPECT_EQ(grid->navigationItem()->rightBarButtonItems(), QList<ui::BarButtonItem*>({grid->doneButton()}));
    EXPECT_FALSE(grid->doneButton()->isEnabled());
    EXPECT_TRUE(picker->isToolbarHidden());
    const QList<QUrl> urls = grid->assets();
    ASSERT_EQ(urls.size(), 3);

    // Items are picked as 2 then 0, and Done must report them in that order rather than grid
    // order.
    grid->collectionView()->tapItemAtIndexPath({0, 2});
    EXPECT_FALSE(picker->isToolbarHidden());
    EXPECT_EQ(grid->selectionInfoItem()->title(), "1 item selected");
    EXPECT_FALSE(grid->doneButton()->isEnabled());
    grid->collectionView()->tapItemAtIndexPath({0, 0});
    EXPECT_EQ(grid->selectionInfoItem()->title(), "2 items selected");
    EXPECT_TRUE(grid->doneButton()->isEnabled());
    // In multiple selection no single URL is reported on a tap.
    EXPECT_TRUE(d.urls.isEmpty());
    grid->doneButton()->trigger();
    EXPECT_EQ(d.done, QList<QList<QUrl>>({{urls[2], urls[0]}}));

    // Tapping a chosen item again unchoses it; the toolbar stays while one choice is left and
    // hides once the text is empty.
    grid->collectionView()->tapItemAtIndexPath({0, 2});
    EXPECT_EQ(picker->selectedAssetURLs(), QList<QUrl>({urls[0]}));
    EXPECT_EQ(grid->selectionInfoItem()->title(), "1 item selected");
    EXPECT_FALSE(picker->isToolbarHidden());
    grid->collectionView()->tapItemAtIndexPath({0, 0});
    EXPECT_TRUE(picker->selectedAssetURLs().isEmpty());
    EXPECT_EQ(grid->selectionInfoItem()->title(), "");
    EXPECT_TRUE(picker->isToolbarHidden());

    // At most one: a second choice takes the place of the first.
    picker->setMinimumNumberOfSelection(1);
    picker->setMaximumNumberOfSelection(1);
    grid->collectionView()->tapItemAtIndexPath({0, 0});
    grid->collectionView()->tapItemAtIndexPath({0, 1});
    EXPECT_EQ(picker->selectedAssetURLs(), QList<QUrl>({urls[1]}));

    // The albums list's first left bar item is the one that reaches the delegate's cancel.
    albums->navigationItem()->leftBarButtonItems().first()->trigger();
    EXPECT_EQ(d.cancels, 1);
    delete picker;
}

namespace {

// At twice the pixel density (its own CTest entry): the grid's pictures have a pixel for each
// of the screen's. A video of stripes 4 pixels wide, shown 4 to 5 of its pixels to a screen
// pixel: a picture made for the screen keeps the stripes apart; one made at half that size
// and stretched shows them as an even grey.
TEST(VideoPickerAt2x, GridPicturesAreSharp)
{
    // Set through the environment of this test's own CTest entry; any other ratio would make the
    // sharpness check meaningless.
    ASSERT_EQ(qApp->devicePixelRatio(), 2.0) << "runs with QT_SCALE_FACTOR=2";
    Library lib;
    ASSERT_TRUE(QDir().mkpath(fnd::documentsPath()));
    // Stripes of 4 luma levels 16 then 235 repeat every 8 pixels, and -qp 0 keeps the encoding
    // lossless so the stripes survive into the file.
    const auto made = testsupport::ffmpeg({"-f", "lavfi", "-i", "nullsrc=size=640x640:rate=10:duration=2,geq=lum='if(lt(mod(X,8),4),16,235)':cb=128:cr=128",
                                           "-pix_fmt", "yuv420p", "-c:v", "libx264", "-qp", "0", fnd::documentsPath() + "/stripes.mp4"});
    ASSERT_TRUE(made.ok()) << made.err.toStdString();
    Delegate d;
    auto* picker = videoMakerPicker(&d);
    auto* albums = albumsOf(picker);
    albums->tableView_didSelectRowAtIndexPath(albums->tableView(), {0, 0});
    auto* grid = qobject_cast<VistaLocalVideoViewController*>(picker->topViewController());
    ASSERT_TRUE(grid);
    picker->view()->show();
    // Up to a minute is allowed because decoding a thumbnail from a 640x640 clip can be slow.
    ASSERT_TRUE(testsupport::runUntil([&] { return !grid->isLoading() && grid->visibleThumbnailsShown() == 1; }, std::chrono::seconds(60)));
    ui::CollectionViewCell* cell = grid->collectionView()->cellForItemAtIndexPath({0, 0});
    ASSERT_TRUE(cell);
    const QImage shot = cell->grab().toImage();
    // At a ratio of 2 a grabbed cell is twice its logical width, which is what makes a pixel-level
    // check possible.
    ASSERT_EQ(shot.width(), 2 * cell->width());
    // Across the middle row, away from the length's badge at the bottom.
    int lo = 255, hi = 0;
    // Scans the middle half of the row at a third of the height; a spread above 100 means light
    // and dark stripes are still told apart.
    for (int x = shot.width() / 4; x < 3 * shot.width() / 4; ++x) {
        const int g = qGray(shot.pixel(x, shot.height() / 3));
        lo = std::min(lo, g);
        hi = std::max(hi, g);
    }
    EXPECT_GT(hi - lo, 100) << "the stripes are grey from " << lo << " to " << hi;
    delete picker;
}

} // namespace
