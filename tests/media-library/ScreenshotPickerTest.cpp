/*
 * Tests the screenshot picker against a temporary pictures folder that environment variables point
 * it to. Each test writes PNGs into a "Screenshots" folder, pushes a KelpAssetTablePicker for that
 * album onto a KelpImagePickerController and waits with runUntil until isLoading() is false,
 * because assets load asynchronously. Selection numbers are checked through the picker's
 * selectionOrder register and each item's order(). doneAction, or a tap in immediate-return mode,
 * hands the chosen items to the Delegate, which records what it got and how often. Every test
 * deletes the picker that the grid was pushed onto.
 */
#include "media-library/KelpAlbumPickerController.h"
#include "media-library/KelpAssetTablePicker.h"
#include "media-library/KelpImagePickerController.h"

#include "platform/foundation/Device.h"
#include "platform/foundation/NotificationCenter.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>

namespace {

struct Library {
    // Each Library gets fresh temporary folders; the constructor points the environment variables
    // at them and the destructor unsets them, so the next test or loop case starts with nothing
    // left over.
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
    }
    // Writes a 30×50 gray PNG at a path relative to the pictures folder, creating missing
    // subfolders, and returns the full path so callers can change the file afterwards.
    QString png(const QString& rel)
    {
        const QString path = pictures + "/" + rel;
        QDir().mkpath(QFileInfo(path).path());
        QImage img(30, 50, QImage::Format_RGB32);
        img.fill(Qt::gray);
        EXPECT_TRUE(img.save(path, "PNG"));
        return path;
    }
};

// A PNG with an eXIf chunk: a photo, not a screenshot.
void addExif(const QString& path)
{
    // The script reads the first chunk's length from bytes 8 to 11 and inserts the new chunk right
    // after that chunk (8 signature bytes plus 12 bytes of length, type and CRC plus n data
    // bytes), with a CRC over type and data, so the file is still a well-formed PNG.
    const char* script = R"(
import sys, struct, zlib
p = sys.argv[1]
d = open(p, 'rb').read()
n = struct.unpack('>I', d[8:12])[0]
at = 8 + 12 + n
t = b'II\x2a\x00\x08\x00\x00\x00\x00\x00'
c = struct.pack('>I', len(t)) + b'eXIf' + t + struct.pack('>I', zlib.crc32(b'eXIf' + t) & 0xffffffff)
open(p, 'wb').write(d[:at] + c + d[at:])
)";
    // ASSERT_TRUE in a void helper returns only from the helper on failure; the calling test goes
    // on, but the failure is still recorded.
    ASSERT_TRUE(testsupport::python(script, {path}).ok());
}

struct Delegate : KelpImagePickerControllerDelegate {
    QVariantList info;
    int finished = 0;
    // Keeps the last info list and counts calls, so tests can check both that the callback came
    // exactly once and what it carried.
    void kelpImagePickerController_didFinishPickingMediaWithInfo(KelpImagePickerController*, const QVariantList& i) override
    {
        info = i;
        ++finished;
    }
    void kelpImagePickerControllerDidCancel(KelpImagePickerController*) override {}
};

QString nameOf(const QVariant& v)
{
    // Each info entry is a map; the file name is taken from the path of its kPickerReferenceURL
    // value.
    return QFileInfo(v.toMap().value(kPickerReferenceURL).toUrl().path()).fileName();
}

} // namespace

TEST(ScreenshotPicker, ListsOnlyScreenshotsInRowsAndSkipsBrokenFiles)
{
    Library lib;
    // The nine plain PNGs are the only expected screenshots; the five with eXIf, the JPEG, the
    // truncated PNG and the hidden dot-file must all be left out.
    for (int i = 0; i < 9; ++i)
        lib.png(QString("Screenshots/s%1.png").arg(i));
    for (int i = 0; i < 5; ++i)
        addExif(lib.png(QString("Screenshots/photo%1.png").arg(i)));
    QImage(10, 10, QImage::Format_RGB32).save(lib.pictures + "/Screenshots/j.jpg", "JPEG");
    // The PNG is written whole, read back and rewritten without its last 20 bytes, so it exists
    // but cannot be fully decoded.
    const QByteArray whole = testsupport::readFile(lib.png("Screenshots/cut.png"));
    testsupport::writeFile(lib.pictures + "/Screenshots/cut.png", whole.left(whole.size() - 20));
    lib.png("Screenshots/.hidden.png");

    auto* picker = KelpImagePickerController::picker();
    auto* grid = new KelpAssetTablePicker({lib::PhotoAlbum::Type::Album, "Screenshots"});
    grid->setParentPicker(picker);
    picker->pushViewController_animated(grid, false);
    grid->view()->resize(320, 480);
    // The loading title shows before the asynchronous scan ends, and "Screens" after it.
    EXPECT_EQ(grid->title(), "Searching screenshot");
    ASSERT_TRUE(testsupport::runUntil([&] { return !grid->isLoading(); }));
    EXPECT_EQ(grid->title(), "Screens");
    ASSERT_EQ(grid->kelpAssets().size(), 9u);
    // Nine items in four columns make three rows (4, 4, 1), so row index 2 holds a single asset.
    EXPECT_EQ(grid->columns(), 4);
    EXPECT_EQ(grid->tableView_numberOfRowsInSection(grid->tableView(), 0), 3);
    EXPECT_EQ(grid->assetsForIndexPath({0, 2}).size(), 1u);
    for (const auto& a : grid->kelpAssets())
        EXPECT_TRUE(a->asset().fileName().startsWith("s")) << a->asset().fileName().toStdString();
    delete picker;
}

TEST(ScreenshotPicker, OrderNumbersCloseTheGapAndDoneKeepsTheOrderOfChoice)
{
    Library lib;
    for (const char* n : {"a.png", "b.png", "c.png", "d.png"})
        lib.png(QString("Screenshots/") + n);
    Delegate d;
    auto* picker = KelpImagePickerController::picker();
    picker->setImagePickerDelegate(&d);
    auto* grid = new KelpAssetTablePicker({lib::PhotoAlbum::Type::Album, "Screenshots"});
    grid->setParentPicker(picker);
    picker->pushViewController_animated(grid, false);
    grid->view();
    ASSERT_TRUE(testsupport::runUntil([&] { return !grid->isLoading(); }));
    const auto& items = grid->kelpAssets();
    ASSERT_EQ(items.size(), 4u);
    // Chosen: d, a, c (numbers 1, 2, 3), then a is un-chosen.
    items[3]->setSelected(true);
    items[0]->setSelected(true);
    items[2]->setSelected(true);
    EXPECT_EQ(picker->selectionOrder().count(), 3);
    items[0]->setSelected(false);
    EXPECT_EQ(items[3]->order(), 1);
    EXPECT_EQ(items[2]->order(), 2);
    EXPECT_EQ(items[0]->order(), 0);
    EXPECT_EQ(picker->selectionOrder().count(), 2);
    // The next choice takes the next number.
    items[1]->setSelected(true);
    EXPECT_EQ(items[1]->order(), 3);

    grid->doneAction();
    ASSERT_EQ(d.finished, 1);
    QStringList names;
    for (const auto& v : d.info)
        names << nameOf(v);
    // The delegate gets items in the order of their numbers, d then c then b, not in file order.
    EXPECT_EQ(names, QStringList({"d.png", "c.png", "b.png"}));

    // Leaving the grid clears the register.
    grid->viewWillDisappear(false);
    EXPECT_EQ(picker->selectionOrder().count(), 0);
    delete picker;
}

TEST(ScreenshotPicker, TheMaximumRefusesOneMore)
{
    Library lib;
    lib.png("Screenshots/a.png");
    lib.png("Screenshots/b.png");
    auto* picker = KelpImagePickerController::picker();
    // With a maximum of one image, the second setSelected(true) is refused and the count stays at
    // 1.
    picker->setMaximumImagesCount(1);
    auto* grid = new KelpAssetTablePicker({lib::PhotoAlbum::Type::Album, "Screenshots"});
    grid->setParentPicker(picker);
    picker->pushViewController_animated(grid, false);
    grid->view();
    ASSERT_TRUE(testsupport::runUntil([&] { return !grid->isLoading(); }));
    grid->kelpAssets()[0]->setSelected(true);
    grid->kelpAssets()[1]->setSelected(true);
    EXPECT_TRUE(grid->kelpAssets()[0]->selected());
    EXPECT_FALSE(grid->kelpAssets()[1]->selected());
    EXPECT_EQ(grid->totalSelectedAssets(), 1);
    delete picker;
}

TEST(ScreenshotPicker, ColumnsFollowTheDevice)
{
    // Phone, 9 items in 4 columns: 3 rows, last with 1; tablet, 8 items in 8 columns: 1 full row
    // of 8; tablet, 9 items: 2 rows, last with 1.
    const struct {
        bool tablet;
        int items, columns, rows, lastRow;
    } cases[] = {
        {false, 9, 4, 3, 1},
        {true, 8, 8, 1, 8},
        {true, 9, 8, 2, 1},
    };
    for (const auto& c : cases) {
        Library lib;
        fnd::Device::setTablet(c.tablet);
        for (int i = 0; i < c.items; ++i)
            lib.png(QString("Screenshots/s%1.png").arg(i));
        auto* picker = KelpImagePickerController::picker();
        auto* grid = new KelpAssetTablePicker({lib::PhotoAlbum::Type::Album, "Screenshots"});
        grid->setParentPicker(picker);
        // The album list's grids come from a plain initialiser: the rule applies on load.
        grid->setColumns(0);
        picker->pushViewController_animated(grid, false);
        grid->view();
        EXPECT_TRUE(testsupport::runUntil([&] { return !grid->isLoading(); }));
        EXPECT_EQ(grid->columns(), c.columns) << c.tablet;
        EXPECT_EQ(grid->tableView_numberOfRowsInSection(grid->tableView(), 0), c.rows) << c.tablet;
        EXPECT_EQ(int(grid->assetsForIndexPath({0, c.rows - 1}).size()), c.lastRow) << c.tablet;
        delete picker;
        // Resets the tablet flag so the next case and later tests start as a phone.
        fnd::Device::setTablet(false);
    }
}

// A screenshot taken (or deleted) while the grid is open: the list follows the library
// and what was chosen stays chosen, numbered without a gap.
TEST(ScreenshotPicker, ALibraryChangeKeepsTheChoices)
{
    Library lib;
    for (const char* n : {"a.png", "b.png", "c.png", "d.png"})
        lib.png(QString("Screenshots/") + n);
    Delegate d;
    auto* picker = KelpImagePickerController::picker();
    picker->setImagePickerDelegate(&d);
    auto* grid = new KelpAssetTablePicker({lib::PhotoAlbum::Type::Album, "Screenshots"});
    grid->setParentPicker(picker);
    picker->pushViewController_animated(grid, false);
    grid->view();
    ASSERT_TRUE(testsupport::runUntil([&] { return !grid->isLoading(); }));
    ASSERT_EQ(grid->kelpAssets().size(), 4u);
    // c, a and b take numbers 1, 2 and 3; once c is removed, a and b must close the gap as 1 and
    // 2.
    grid->kelpAssets()[2]->setSelected(true);   // c: 1
    grid->kelpAssets()[0]->setSelected(true);   // a: 2
    grid->kelpAssets()[1]->setSelected(true);   // b: 3

    QFile::remove(lib.pictures + "/Screenshots/c.png");
    lib.png("Screenshots/e.png");
    // Posting the change notification starts a reload; the wait checks for four items, loading
    // done and the new e.png last, so it does not stop on the old list.
    fnd::NotificationCenter::defaultCenter().post(lib::kPhotoLibraryChangedNotification);
    ASSERT_TRUE(testsupport::runUntil([&] { return grid->kelpAssets().size() == 4u && !grid->isLoading()
                                                   && grid->kelpAssets().back()->asset().fileName() == "e.png"; }));
    QStringList chosen;
    for (const auto& a : grid->kelpAssets())
        if (a->selected())
            chosen << QString("%1:%2").arg(a->asset().fileName()).arg(a->order());
    EXPECT_EQ(chosen, QStringList({"a.png:1", "b.png:2"}));
    EXPECT_EQ(picker->selectionOrder().count(), 2);
    grid->kelpAssets().back()->setSelected(true);
    // The new file's choice follows the two kept ones as number 3.
    EXPECT_EQ(grid->kelpAssets().back()->order(), 3);

    grid->doneAction();
    QStringList names;
    for (const auto& v : d.info)
        names << nameOf(v);
    // The delegate gets a, b and e in the order of their numbers after the renumbering.
    EXPECT_EQ(names, QStringList({"a.png", "b.png", "e.png"}));
    delete picker;
}

namespace {

struct SkipNamed : KelpAssetPickerFilterDelegate {
    QString name;
    // Returning true leaves the asset out of the grid; only the file whose name matches is
    // skipped.
    bool assetTablePicker_isAssetFilteredOut(KelpAssetTablePicker*, KelpAsset* item) override
    {
        return item->asset().fileName() == name;
    }
};

} // namespace

TEST(ScreenshotPicker, TheAlbumListPassesItsFilterAndTitlesItself)
{
    Library lib;
    for (const char* n : {"a.png", "b.png", "c.png"})
        lib.png(QString("Screenshots/") + n);
    auto* picker = KelpImagePickerController::picker();
    auto* albums = qobject_cast<KelpAlbumPickerController*>(picker->topViewController());
    ASSERT_TRUE(albums);
    // The filter is held by a shared pointer handed to the album list, which passes it on to the
    // grid it opens.
    auto filter = std::make_shared<SkipNamed>();
    filter->name = "b.png";
    albums->setAssetPickerFilterDelegate(filter);
    albums->view();
    // The album list's loading title ends in "..." and changes to "Select screenshot" once loading
    // ends.
    EXPECT_EQ(albums->title(), "Searching screenshot...");
    ASSERT_TRUE(testsupport::runUntil([&] { return !albums->isLoading(); }));
    EXPECT_EQ(albums->title(), "Select screenshot");
    // Finds the row of the screenshots album; if there were several, the last one would be kept.
    int row = -1;
    for (int i = 0; i < int(albums->albums().size()); ++i)
        if (albums->albums()[i].isScreenshots())
            row = i;
    ASSERT_GE(row, 0);
    albums->tableView_didSelectRowAtIndexPath(albums->tableView(), {0, row});
    auto* grid = qobject_cast<KelpAssetTablePicker*>(picker->topViewController());
    ASSERT_TRUE(grid);
    grid->view();
    ASSERT_TRUE(testsupport::runUntil([&] { return !grid->isLoading(); }));
    QStringList names;
    for (const auto& a : grid->kelpAssets())
        names << a->asset().fileName();
    EXPECT_EQ(names, QStringList({"a.png", "c.png"}));
    // Outside immediate-return mode the grid shows a right bar button.
    EXPECT_TRUE(grid->navigationItem()->rightBarButtonItem());
    delete picker;
}

TEST(ScreenshotPicker, ImmediateReturnHandsOverEachChoiceAtOnce)
{
    Library lib;
    lib.png("Screenshots/a.png");
    lib.png("Screenshots/b.png");
    Delegate d;
    auto* picker = KelpImagePickerController::picker();
    picker->setImagePickerDelegate(&d);
    auto* grid = new KelpAssetTablePicker({lib::PhotoAlbum::Type::Album, "Screenshots"});
    grid->setParentPicker(picker);
    // Immediate return must be set before the grid is shown; with it, no Done button appears and a
    // tap is the answer.
    grid->setImmediateReturn(true);
    picker->pushViewController_animated(grid, false);
    grid->view();
    ASSERT_TRUE(testsupport::runUntil([&] { return !grid->isLoading(); }));
    // No Done button: a tap is the answer.
    EXPECT_FALSE(grid->navigationItem()->rightBarButtonItem());
    grid->kelpAssets()[1]->setSelected(true);
    // The delegate is not called inside setSelected; it is called later, which is why the next
    // line waits for it.
    EXPECT_EQ(d.finished, 0);
    ASSERT_TRUE(testsupport::runUntil([&] { return d.finished == 1; }));
    ASSERT_EQ(d.info.size(), 1);
    EXPECT_EQ(nameOf(d.info[0]), "b.png");
    // A choice made cannot be taken back here.
    grid->kelpAssets()[1]->setSelected(false);
    EXPECT_TRUE(grid->kelpAssets()[1]->selected());
    delete picker;
}
