#include "media-library/AssetCollectionViewController.h"
#include "media-library/ImageGroupTableViewCell.h"
#include "media-library/ImageGroupViewController.h"

#include "files/MoveFileViewController.h"
#include "platform/library/PhotoLibrary.h"
#include "platform/ui/NavigationController.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>

namespace {

struct Library {
    QString pictures = testsupport::makeTempDir("Pictures");
    QString videos = testsupport::makeTempDir("Videos");
    Library()
    {
        qputenv("REELBOX_PICTURES_DIR", QFile::encodeName(pictures));
        qputenv("REELBOX_VIDEOS_DIR", QFile::encodeName(videos));
    }
    ~Library()
    {
        qunsetenv("REELBOX_PICTURES_DIR");
        qunsetenv("REELBOX_VIDEOS_DIR");
        lib::PhotoLibrary::setAccessRefused(false);
    }
    // Enough of a movie for listings (the extension decides the kind).
    void video(const QString& rel) { testsupport::writeFile(videos + "/" + rel, "v"); }
    void photo(const QString& rel)
    {
        QDir().mkpath(QFileInfo(pictures + "/" + rel).path());
        QImage(4, 4, QImage::Format_RGB32).save(pictures + "/" + rel);
    }
};

} // namespace

TEST(DeviceAlbums, AlbumsWithVideosOnlyAndTheirCounts)
{
    Library lib;
    for (int i = 0; i < 3; ++i)
        lib.video(QString("v%1.mp4").arg(i));
    for (int i = 0; i < 10; ++i)
        lib.photo(QString("p%1.png").arg(i));
    QDir().mkpath(lib.pictures + "/Empty");
    lib.photo("Photos/only.png");

    auto* vc = new ImageGroupViewController;
    auto* nav = ui::NavigationController::initWithRootViewController(vc);
    vc->view();
    ASSERT_TRUE(testsupport::runUntil([&] { return !vc->isLoading(); }));
    ASSERT_EQ(vc->groups().size(), 1u);
    EXPECT_EQ(vc->groups()[0].name, "Camera Roll");
    std::unique_ptr<ui::TableViewCell> cell(vc->tableView_cellForRowAtIndexPath(vc->tableView(), {0, 0}));
    EXPECT_EQ(static_cast<ImageGroupTableViewCell*>(cell.get())->countLabel()->text(), "(3)");
    EXPECT_TRUE(vc->deniedView()->isHidden());

    vc->tableView_didSelectRowAtIndexPath(vc->tableView(), {0, 0});
    auto* assets = qobject_cast<AssetCollectionViewController*>(nav->topViewController());
    ASSERT_TRUE(assets);
    EXPECT_EQ(assets->title(), "Camera Roll");
    delete nav;
}

TEST(DeviceAlbums, AccessRefusedShowsTheDeniedView)
{
    Library lib;
    lib.video("v.mp4");
    lib::PhotoLibrary::setAccessRefused(true);
    auto* vc = new ImageGroupViewController;
    vc->view();
    ASSERT_TRUE(testsupport::runUntil([&] { return !vc->isLoading(); }));
    EXPECT_FALSE(vc->deniedView()->isHidden());
    EXPECT_TRUE(vc->tableView()->isHidden());
    delete vc;
}

TEST(DeviceAlbums, LongNamesAreCutBeforeTheCount)
{
    ImageGroupTableViewCell cell("Cell");
    cell.resize(320, 60);
    cell.titleLabel()->setText(QString(200, QChar('W')));
    cell.countLabel()->setText("(12)");
    cell.layoutSubviews();
    EXPECT_TRUE(cell.titleLabel()->text().endsWith(QChar(0x2026)));
    EXPECT_EQ(cell.countLabel()->x(), cell.titleLabel()->x() + cell.titleLabel()->width() + 10);
}

TEST(AlbumAssets, RowsOfThreeChosenInOrderGoToTheCopyScreen)
{
    Library lib;
    for (int i = 1; i <= 7; ++i)
        lib.video(QString("Trip/t%1.mp4").arg(i));
    auto* vc = new AssetCollectionViewController;
    auto* nav = ui::NavigationController::initWithRootViewController(vc);
    vc->setAssetsGroup({lib::PhotoAlbum::Type::Album, "Trip"});
    vc->view()->resize(320, 480);
    vc->reloadData();
    EXPECT_EQ(vc->assetsPerRow(), 3);
    EXPECT_DOUBLE_EQ(vc->margin(), 5);
    EXPECT_EQ(vc->tableView_numberOfRowsInSection(vc->tableView(), 2), 3);
    EXPECT_EQ(vc->tableView_numberOfRowsInSection(vc->tableView(), 0), 0);
    EXPECT_EQ(vc->tableView_heightForRowAtIndexPath(vc->tableView(), {2, 0}), 105);

    std::vector<std::unique_ptr<AssetTableViewCell>> rows;
    for (int r = 0; r < 3; ++r)
        rows.emplace_back(static_cast<AssetTableViewCell*>(vc->tableView_cellForRowAtIndexPath(vc->tableView(), {2, r})));
    EXPECT_EQ(rows[2]->assets().size(), 1u);
    // Thumbnails 2, 5 and 1, in that order.
    rows[0]->tapAssetAtIndex(1);
    rows[1]->tapAssetAtIndex(1);
    rows[0]->tapAssetAtIndex(0);
    QStringList chosen;
    for (const auto& a : vc->arrSelected())
        chosen << a.fileName();
    EXPECT_EQ(chosen, QStringList({"t2.mp4", "t5.mp4", "t1.mp4"}));

    vc->showCopyAction();
    testsupport::spin(std::chrono::milliseconds(10));
    auto* presented = qobject_cast<ui::NavigationController*>(vc->rootAncestor()->presentedViewController());
    ASSERT_TRUE(presented);
    auto* move = qobject_cast<MoveFileViewController*>(presented->topViewController());
    ASSERT_TRUE(move);
    ASSERT_EQ(move->lsFiles().size(), 3);
    EXPECT_EQ(move->lsFiles()[1].asset.fileName(), "t5.mp4");
    vc->rootAncestor()->dismissViewControllerAnimated_completion(false);
    delete nav;
}
