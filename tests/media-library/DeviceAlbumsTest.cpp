/*
 * Exercises the device-album list and the per-album thumbnail grid against a temporary photo
 * library. Library writes stub movies, real one-second clips and tiny PNGs into its folders.
 * Screens shows the album list in a window and opens an album by name as a row tap would. The
 * cases check which albums are listed and counted, the denied view, title cutting in a row cell,
 * the settings the grid is given, ordered multi-selection, and the copy and archive flows that
 * selection feeds. In the grid, section 0 holds the header row, section 1 the line and section 2
 * the thumbnail rows.
 */
#include "media-library/AssetCollectionViewController.h"
#include "media-library/ImageGroupTableViewCell.h"
#include "media-library/ImageGroupViewController.h"

#include "files/CreateArchiveViewController.h"
#include "files/MoveFileViewController.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/WorkPool.h"
#include "platform/library/PhotoLibrary.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Animation.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Window.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>

namespace {

struct Library : testsupport::PickerFolders {
    // Access refusal is set through a static call, so the destructor turns it off again for the
    // cases that follow.
    ~Library() { lib::PhotoLibrary::setAccessRefused(false); }
    // Enough of a movie for listings (the extension decides the kind).
    void video(const QString& rel) { testsupport::writeFile(videos + "/" + rel, "v"); }
    // A real clip: one second of H.264 test pattern.
    QString clip(const QString& rel)
    {
        const QString path = videos + "/" + rel;
        // The clip may sit in a subfolder, such as "Trip/a.mp4", so its folder is made first.
        QDir().mkpath(QFileInfo(path).path());
        // A failed encode is reported, but the path is still returned, so the case goes on and
        // fails at its own checks.
        EXPECT_TRUE(testsupport::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1", "-c:v", "libx264",
                                         "-pix_fmt", "yuv420p", path})
                        .ok());
        return path;
    }
    void photo(const QString& rel)
    {
        QDir().mkpath(QFileInfo(pictures + "/" + rel).path());
        // A 4x4 image saved in the format its extension names; a subfolder is made first as for
        // clips.
        QImage(4, 4, QImage::Format_RGB32).save(pictures + "/" + rel);
    }
};

// Lets queued calls and the pool's work run out.
void settle()
{
    testsupport::settleWork();
}

QString alertMessage()
{
    ui::AlertView* a = ui::AlertView::topAlert();
    // An empty string stands for no alert, so a check for "" passes when nothing is shown.
    return a ? a->message() : QString();
}

void closeAlerts()
{
    // Dismissing with button 0 closes every alert; settle then runs whatever the dismissals
    // queued.
    for (ui::AlertView* a : ui::AlertView::visibleAlerts())
        a->dismissWithClickedButtonIndex_animated(0, false);
    settle();
}

// The device albums screen in a shown window, as the user reaches an album.
struct Screens {
    ui::Window window;
    ImageGroupViewController* albums = new ImageGroupViewController;
    // The list is the navigation root, so open() can push an album and read it back as the top
    // controller.
    ui::NavigationController* nav = ui::NavigationController::initWithRootViewController(albums);
    Screens()
    {
        // Alerts outlive the case that raised them.
        closeAlerts();
        // With animations off, pushes and presentations finish without waiting on a timer.
        ui::setAnimationsEnabled(false);
        // A 320-wide window gives three thumbnails a row, as the grid cases expect.
        window.resize(320, 568);
        window.setRootViewController(nav);
        window.makeKeyAndVisible();
        // The album list loads asynchronously. Rows are read only after loading has ended.
        EXPECT_TRUE(testsupport::runUntil([&] { return !albums->isLoading(); }));
        settle();
    }
    ~Screens() { closeAlerts(); }
    AssetCollectionViewController* open(const QString& name)
    {
        // Finds the album's row by name and selects it as a tap would. If the selection pushed no
        // asset grid, the cast yields null.
        for (int i = 0; i < int(albums->groups().size()); ++i)
            if (albums->groups()[i].name == name) {
                albums->tableView_didSelectRowAtIndexPath(albums->tableView(), {0, i});
                settle();
                return qobject_cast<AssetCollectionViewController*>(nav->topViewController());
            }
        // A missing album fails the case but returns null, so callers ASSERT on the result.
        ADD_FAILURE() << "no album " << name.toStdString();
        return nullptr;
    }
    // Taps thumbnail `i` (album order) through the row cell the table shows.
    static void tap(AssetCollectionViewController* vc, int i)
    {
        // Thumbnail i lies in row i / n at column i % n; for example, with n = 3, thumbnail 4 is
        // in row 1, column 1.
        const int n = vc->assetsPerRow();
        // Scrolling the row to the top first makes cellForRowAtIndexPath return a cell for it.
        vc->tableView()->scrollToRowAtIndexPath_atScrollPosition_animated({2, i / n}, ui::ScrollPosition::Top, false);
        auto* cell = qobject_cast<AssetTableViewCell*>(vc->tableView()->cellForRowAtIndexPath({2, i / n}));
        ASSERT_TRUE(cell) << i;
        cell->tapAssetAtIndex(i % n);
    }
};

// File names in the order the vector holds them, so checks on it also check the order.
QStringList namesOf(const std::vector<lib::PhotoAsset>& assets)
{
    QStringList out;
    for (const auto& a : assets)
        out << a.fileName();
    return out;
}

QStringList zipNames(const QString& path)
{
    // Python's zipfile checks every member's CRC with testzip, and the asserted result fails the
    // run on a bad one. The member names are printed as JSON in archive order.
    auto r = testsupport::python("import sys, zipfile, json\n"
                                 "z = zipfile.ZipFile(sys.argv[1])\n"
                                 "assert z.testzip() is None\n"
                                 "print(json.dumps(z.namelist()))",
                                 {path});
    // The script's stderr is shown when it fails.
    EXPECT_TRUE(r.ok()) << r.err.constData();
    QStringList out;
    for (const auto& v : QJsonDocument::fromJson(r.out).array())
        out << v.toString();
    return out;
}

} // namespace

TEST(DeviceAlbums, AlbumsWithVideosOnlyAndTheirCounts)
{
    Library lib;
    // Three movies sit straight in the videos folder; ten photos, an empty folder and a folder of
    // photos alone sit among the pictures.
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
    // Only one album is listed, named "Camera Roll"; the photos-only and empty folders give none.
    ASSERT_EQ(vc->groups().size(), 1u);
    EXPECT_EQ(vc->groups()[0].name, "Camera Roll");
    // The data-source call returns a new cell, which the unique_ptr deletes at the end.
    std::unique_ptr<ui::TableViewCell> cell(vc->tableView_cellForRowAtIndexPath(vc->tableView(), {0, 0}));
    // The count covers the three movies and none of the photos.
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
    // The refusal is reset by the Library destructor.
    lib::PhotoLibrary::setAccessRefused(true);
    auto* vc = new ImageGroupViewController;
    vc->view();
    ASSERT_TRUE(testsupport::runUntil([&] { return !vc->isLoading(); }));
    EXPECT_FALSE(vc->deniedView()->isHidden());
    // With access refused, the denied view replaces the table.
    EXPECT_TRUE(vc->tableView()->isHidden());
    auto* lock = vc->deniedView()->findChild<ui::ImageView*>();
    ASSERT_TRUE(lock);
    EXPECT_FALSE(lock->image().isNull());
    // The denied view sits 40 points down from the top-left corner.
    EXPECT_EQ(vc->deniedView()->geometry().topLeft(), QPoint(0, 40));
    delete vc;
}

TEST(DeviceAlbums, LongNamesAreCutBeforeTheCount)
{
    ImageGroupTableViewCell cell("Cell");
    const QString name(40, QChar('W'));
    cell.titleLabel()->setText(name);
    cell.countLabel()->setText("(12)");
    // Measures with the title label's own font, so the expected widths match the layout's.
    const QFontMetrics fm(cell.titleLabel()->font());
    // Narrow: the name is cut to what is left beside the count; wide again (a reused
    // cell, a wider window): it shows whole.
    for (int width : {320, 1400, 320}) {
        cell.resize(width, 60);
        cell.layoutSubviews();
        const int W = cell.contentView()->width();
        // Room for the title is the content width less the count's width and a 10-point gap.
        const int room = W - fm.horizontalAdvance("(12)") - 10;
        const bool cut = fm.horizontalAdvance(name) > room;
        EXPECT_EQ(cut, width == 320);
        // The label keeps the whole name; only its width is limited.
        EXPECT_EQ(cell.titleLabel()->text(), name);
        // A cut title is exactly as wide as the room, and an uncut one as wide as its text.
        EXPECT_EQ(cell.titleLabel()->width(), cut ? room : fm.horizontalAdvance(name)) << width;
        const QString shown = fm.elidedText(name, Qt::ElideRight, cell.titleLabel()->width());
        // Cutting shows up as a trailing ellipsis when the name is drawn at the label's width.
        EXPECT_EQ(shown.endsWith(QChar(0x2026)), cut) << width;
        // The count always starts 10 points after the title's right edge.
        EXPECT_EQ(cell.countLabel()->x(), cell.titleLabel()->x() + cell.titleLabel()->width() + 10);
    }
}

TEST(DeviceAlbums, ATapHandsTheChoiceSettingsOnAndShowsThePoster)
{
    Library lib;
    lib.clip("Trip/a.mp4");
    Screens s;
    // The one album is named after the subfolder holding the clip.
    ASSERT_EQ(s.albums->groups().size(), 1u);
    auto* row = qobject_cast<ImageGroupTableViewCell*>(s.albums->tableView()->cellForRowAtIndexPath({0, 0}));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->titleLabel()->text(), "Trip");
    EXPECT_EQ(row->countLabel()->text(), "(1)");
    // The poster is a frame of the clip, made off this thread.
    EXPECT_TRUE(testsupport::runUntil([&] { return !row->iconView()->image().isNull(); }));

    // The settings below are the ones the album screen sets on the grid it pushes.
    auto* assets = s.open("Trip");
    ASSERT_TRUE(assets);
    EXPECT_EQ(assets->title(), "Trip");
    EXPECT_EQ(assets->filterType(), 2);
    EXPECT_TRUE(assets->fullScreenLayoutEnabled());
    EXPECT_TRUE(assets->allowsMultipleSelection());
    EXPECT_FALSE(assets->showsHeaderButton());
    EXPECT_FALSE(assets->showsFooterDescription());
    EXPECT_FALSE(assets->limitsMinimumNumberOfSelection());
    EXPECT_FALSE(assets->limitsMaximumNumberOfSelection());
    EXPECT_EQ(assets->maximumNumberOfSelection(), 0u);
    EXPECT_TRUE(s.nav->navigationBar()->isTranslucent());
    EXPECT_EQ(assets->tableView()->contentInset().top, 0);
    EXPECT_EQ(namesOf(assets->assets()), QStringList({"a.mp4"}));
}

TEST(DeviceAlbums, AnAlbumEmptiedAfterListingShowsNoRows)
{
    Library lib;
    lib.video("Gone/a.mp4");
    lib.video("Gone/b.mp4");
    Screens s;
    ASSERT_EQ(s.albums->groups().size(), 1u);
    // Both movies are deleted after the list was built, so the album opens with nothing in it.
    QFile::remove(lib.videos + "/Gone/a.mp4");
    QFile::remove(lib.videos + "/Gone/b.mp4");
    auto* assets = s.open("Gone");
    ASSERT_TRUE(assets);
    // Sections 0 to 2 (header, line and thumbnails) are all empty, and the table stays at the top.
    for (int section = 0; section < 3; ++section)
        EXPECT_EQ(assets->tableView()->numberOfRowsInSection(section), 0);
    EXPECT_EQ(assets->tableView()->contentOffset().y(), 0);
    // Nothing chosen, nothing to copy.
    assets->showCopyAction();
    // With nothing chosen, copying only asks for a choice.
    EXPECT_EQ(alertMessage(), "Please select at least one file");
}

TEST(AlbumAssets, RowsOfThreeChosenInOrderGoToTheCopyScreen)
{
    Library lib;
    for (int i = 1; i <= 7; ++i)
        lib.video(QString("Trip/t%1.mp4").arg(i));
    auto* vc = new AssetCollectionViewController;
    auto* nav = ui::NavigationController::initWithRootViewController(vc);
    // The grid is fed the album directly rather than through the list screen.
    vc->setAssetsGroup({lib::PhotoAlbum::Type::Album, "Trip"});
    vc->view()->resize(320, 480);
    vc->reloadData();
    // At width 320, three thumbnails fit a row with a margin of 5.
    EXPECT_EQ(vc->assetsPerRow(), 3);
    EXPECT_DOUBLE_EQ(vc->margin(), 5);
    // Seven movies at three a row make 3 rows; with the header off, section 0 has none.
    EXPECT_EQ(vc->tableView_numberOfRowsInSection(vc->tableView(), 2), 3);
    EXPECT_EQ(vc->tableView_numberOfRowsInSection(vc->tableView(), 0), 0);
    EXPECT_EQ(vc->tableView_heightForRowAtIndexPath(vc->tableView(), {2, 0}), 105);

    std::vector<std::unique_ptr<AssetTableViewCell>> rows;
    for (int r = 0; r < 3; ++r)
        rows.emplace_back(static_cast<AssetTableViewCell*>(vc->tableView_cellForRowAtIndexPath(vc->tableView(), {2, r})));
    // The last row holds the seventh movie alone (3 + 3 + 1).
    EXPECT_EQ(rows[2]->assets().size(), 1u);
    // Thumbnails 2, 5 and 1, in that order.
    rows[0]->tapAssetAtIndex(1);
    rows[1]->tapAssetAtIndex(1);
    rows[0]->tapAssetAtIndex(0);
    QStringList chosen;
    for (const auto& a : vc->arrSelected())
        chosen << a.fileName();
    // The choice keeps the order of the taps, not album order.
    EXPECT_EQ(chosen, QStringList({"t2.mp4", "t5.mp4", "t1.mp4"}));

    vc->showCopyAction();
    testsupport::settle();
    auto* presented = qobject_cast<ui::NavigationController*>(vc->rootAncestor()->presentedViewController());
    ASSERT_TRUE(presented);
    // The copy screen is presented inside its own navigation controller.
    auto* move = qobject_cast<MoveFileViewController*>(presented->topViewController());
    ASSERT_TRUE(move);
    ASSERT_EQ(move->lsFiles().size(), 3);
    // The copy screen gets the files in the same tap order, with t5 second.
    EXPECT_EQ(move->lsFiles()[1].asset.fileName(), "t5.mp4");
    vc->rootAncestor()->dismissViewControllerAnimated_completion(false);
    delete nav;
}

TEST(AlbumAssets, TheHeaderRowChoosesAllInOrderAndClearsAgain)
{
    Library lib;
    for (int i = 1; i <= 4; ++i)
        lib.video(QString("Trip/t%1.mp4").arg(i));
    Screens s;
    auto* vc = s.open("Trip");
    ASSERT_TRUE(vc);
    // The header is asked for by the screen's holder; here it is switched on after the
    // push, as a holder that asks for it would see it.
    vc->setShowsHeaderButton(true);
    vc->tableView()->reloadData();
    // With the header on, sections 0 and 1 each hold one row.
    ASSERT_EQ(vc->tableView()->numberOfRowsInSection(0), 1);
    ASSERT_EQ(vc->tableView()->numberOfRowsInSection(1), 1);
    vc->tableView()->setContentOffset({0, 0});
    // Reads the header's mark by its accessory's object name, or "none" when the cell or its
    // accessory is missing.
    auto mark = [&] {
        auto* header = vc->tableView()->cellForRowAtIndexPath({0, 0});
        return header && header->accessoryView() ? header->accessoryView()->objectName() : QString("none");
    };
    // "plus" marks a choice that is not whole.
    EXPECT_EQ(mark(), "plus");
    auto* line = vc->tableView()->cellForRowAtIndexPath({1, 0});
    ASSERT_TRUE(line);
    auto* drawn = line->findChild<ui::View*>("line");
    ASSERT_TRUE(drawn);
    EXPECT_EQ(drawn->geometry(), QRect(0, 0, vc->view()->width(), 1));

    // t3 and t1 first: the rest follows them in album order.
    Screens::tap(vc, 2);
    Screens::tap(vc, 0);
    // Screens::tap scrolled away, so the table returns to the top before the header row is tapped.
    vc->tableView()->setContentOffset({0, 0});
    vc->tableView()->tapRowAtIndexPath({0, 0});
    settle();
    // Choosing all keeps t3 and t1 first and appends the rest in album order.
    EXPECT_EQ(namesOf(vc->arrSelected()), QStringList({"t3.mp4", "t1.mp4", "t2.mp4", "t4.mp4"}));
    EXPECT_EQ(mark(), "minus");
    // Every thumbnail in the first row is shown as chosen.
    auto* firstRow = qobject_cast<AssetTableViewCell*>(vc->tableView()->cellForRowAtIndexPath({2, 0}));
    ASSERT_TRUE(firstRow);
    for (int i = 0; i < int(firstRow->assets().size()); ++i)
        EXPECT_TRUE(firstRow->isAssetSelectedAtIndex(i)) << i;

    // One thumbnail off: the choice is no longer whole and the mark says so.
    Screens::tap(vc, 1);
    // Tapping t2 again removes it and keeps the others' order.
    EXPECT_EQ(namesOf(vc->arrSelected()), QStringList({"t3.mp4", "t1.mp4", "t4.mp4"}));
    vc->tableView()->setContentOffset({0, 0});
    EXPECT_EQ(mark(), "plus");
    Screens::tap(vc, 1);
    vc->tableView()->setContentOffset({0, 0});
    // Choosing t2 again makes the choice whole, and the mark goes back to "minus".
    EXPECT_EQ(mark(), "minus");
    // The header again clears the choice.
    vc->tableView()->tapRowAtIndexPath({0, 0});
    settle();
    // The header tapped when the choice is whole clears it.
    EXPECT_TRUE(vc->arrSelected().empty());
    EXPECT_EQ(mark(), "plus");

    // With a maximum there is no header, and a choice beyond it is refused.
    vc->setLimitsMaximumNumberOfSelection(true);
    vc->setMaximumNumberOfSelection(2);
    vc->tableView()->reloadData();
    // A maximum removes the header row.
    EXPECT_EQ(vc->tableView()->numberOfRowsInSection(0), 0);
    for (int i = 0; i < 4; ++i)
        Screens::tap(vc, i);
    // Taps past the maximum of 2 are refused, so only the first two stay chosen.
    EXPECT_EQ(namesOf(vc->arrSelected()), QStringList({"t1.mp4", "t2.mp4"}));
}

TEST(AlbumAssets, NothingChosenAsksForAChoice)
{
    Library lib;
    lib.video("Trip/t1.mp4");
    Screens s;
    auto* vc = s.open("Trip");
    ASSERT_TRUE(vc);
    const struct {
        const char* what;
        std::function<void()> act;
    } cases[] = {
        {"copy", [&] { vc->showCopyAction(); }},
        {"archive", [&] { vc->showArchiveAction(); }},
    };
    // Copy and archive each alert with "Alert" and the same message, and neither pushes nor
    // presents a screen.
    for (const auto& c : cases) {
        c.act();
        settle();
        ASSERT_TRUE(ui::AlertView::topAlert()) << c.what;
        EXPECT_EQ(ui::AlertView::topAlert()->title(), "Alert") << c.what;
        EXPECT_EQ(alertMessage(), "Please select at least one file") << c.what;
        EXPECT_EQ(s.nav->topViewController(), vc) << c.what;
        EXPECT_FALSE(s.nav->rootAncestor()->presentedViewController()) << c.what;
        closeAlerts();
    }
    // The drop-down menu is never made: its actions do nothing.
    vc->showMoreAction(vc->navigationItem()->rightBarButtonItem());
    // Selecting item 0 with no menu made still leaves menuDown null and the album on top.
    vc->MLPPopupMenuDidSelected(0);
    EXPECT_EQ(vc->menuDown(), nullptr);
    EXPECT_EQ(s.nav->topViewController(), vc);
}

TEST(AlbumAssets, CopyPutsTheChosenClipsInADocumentsFolderAndReturnsToTheAlbums)
{
    Library lib;
    lib.clip("Trip/t1.mp4");
    lib.clip("Trip/t2.mp4");
    lib.clip("Trip/t3.mp4");
    const QString docs = fnd::documentsPath();
    QDir().mkpath(docs + "/Clips");
    // A file already named t2.mp4 waits in the target folder.
    testsupport::writeFile(docs + "/Clips/t2.mp4", "taken");
    Screens s;
    auto* vc = s.open("Trip");
    ASSERT_TRUE(vc);
    ASSERT_EQ(vc->navigationItem()->rightBarButtonItem()->title(), "Copy");
    // Thumbnails 1 and 2 are t2 and t3.
    Screens::tap(vc, 1);
    Screens::tap(vc, 2);
    // Triggers the right bar button, whose title "Copy" was checked above.
    vc->navigationItem()->rightBarButtonItem()->trigger();
    settle();
    auto* presented = qobject_cast<ui::NavigationController*>(s.nav->rootAncestor()->presentedViewController());
    ASSERT_TRUE(presented);
    auto* chooser = qobject_cast<MoveFileViewController*>(presented->topViewController());
    ASSERT_TRUE(chooser);
    // Documents holds one folder, Clips, shown as the chooser's one row.
    ASSERT_EQ(chooser->arrTable().size(), 1);
    // Selecting it pushes a second chooser that lists inside Clips.
    chooser->tableView_didSelectRowAtIndexPath(chooser->tableView(), {0, 0});
    settle();
    auto* inClips = qobject_cast<MoveFileViewController*>(presented->topViewController());
    ASSERT_TRUE(inClips && inClips != chooser);
    inClips->doCopyFile();
    // The copy ends by dismissing the presented chooser; the test waits for that.
    ASSERT_TRUE(testsupport::runUntil([&] { return !s.nav->rootAncestor()->presentedViewController(); }));
    settle();
    // Back at the album list; the copies sit beside what was there, under free names.
    EXPECT_EQ(s.nav->topViewController(), s.albums);
    // The existing t2.mp4 keeps its content, so the copied t2 was given another free name.
    EXPECT_EQ(testsupport::readFile(docs + "/Clips/t2.mp4"), "taken");
    QStringList made = QDir(docs + "/Clips").entryList(QDir::Files);
    made.removeAll("t2.mp4");
    made.sort();
    ASSERT_EQ(made.size(), 2) << made.join(",").toStdString();
    EXPECT_TRUE(made.contains("t3.mp4"));
    for (const QString& name : made)
        EXPECT_GT(testsupport::probeDuration(docs + "/Clips/" + name), 0.5) << name.toStdString();
}

TEST(AlbumAssets, ArchiveZipsTheChosenClipsInOrderAndStaysOnTheAlbum)
{
    Library lib;
    lib.clip("Trip/t1.mp4");
    lib.clip("Trip/t2.mp4");
    QDir().mkpath(fnd::documentsPath());
    Screens s;
    auto* vc = s.open("Trip");
    ASSERT_TRUE(vc);
    // Thumbnail 1 is chosen before thumbnail 0, so the order is t2, then t1.
    Screens::tap(vc, 1);
    Screens::tap(vc, 0);
    vc->showArchiveAction();
    settle();
    // The archive form is pushed onto the album's navigation stack, not presented.
    auto* form = qobject_cast<CreateArchiveViewController*>(s.nav->topViewController());
    ASSERT_TRUE(form);
    EXPECT_EQ(form->root(), fnd::documentsPath());
    EXPECT_EQ(form->delegate(), vc);
    ASSERT_TRUE(form->nameField());
    // The form may be deleted once it finishes, so the wait below checks the QPointer before
    // asking isWorking.
    QPointer<CreateArchiveViewController> guard(form);
    form->nameField()->setText("clips");
    // Pressing return in the name field starts the archive as "clips" in Documents.
    form->nameField()->pressReturn();
    ASSERT_TRUE(testsupport::runUntil([&] { return !guard || !guard->isWorking(); }));
    settle();
    // An empty message means no alert followed the archive.
    EXPECT_EQ(alertMessage(), "");
    EXPECT_EQ(s.nav->topViewController(), vc);
    // The zip lists the clips in the order they were chosen.
    EXPECT_EQ(zipNames(fnd::documentsPath() + "/clips.zip"), QStringList({"t2.mp4", "t1.mp4"}));
}

// A wider window fits more thumbnails in a row: rows made for the old width and reused
// take the new shape, and no item drops out of sight.
TEST(AlbumAssets, AWiderViewReshapesTheReusedRows)
{
    Library lib;
    for (int i = 1; i <= 8; ++i)
        lib.video(QString("Trip/t%1.mp4").arg(i));
    Screens s;
    auto* vc = s.open("Trip");
    ASSERT_TRUE(vc);
    const int height = vc->view()->height();
    // Width 320 gives 3 a row, and 430 gives 4. Going back to 320 checks that rows shaped for 4
    // are reshaped to 3.
    for (int width : {320, 430, 320}) {
        vc->view()->resize(width, height);
        vc->tableView()->reloadData();
        vc->tableView()->setContentOffset({0, 0});
        const int n = width / 100;
        // The row count is the ceiling of 8 / n: 3 rows for n = 3 and 2 rows for n = 4.
        EXPECT_EQ(vc->tableView()->numberOfRowsInSection(2), (8 + n - 1) / n) << width;
        QStringList seen;
        for (int r = 0; r < vc->tableView()->numberOfRowsInSection(2); ++r) {
            vc->tableView()->scrollToRowAtIndexPath_atScrollPosition_animated({2, r}, ui::ScrollPosition::Top, false);
            auto* cell = qobject_cast<AssetTableViewCell*>(vc->tableView()->cellForRowAtIndexPath({2, r}));
            ASSERT_TRUE(cell) << width << " row " << r;
            // Every row, the last one included, is laid out with n slots.
            EXPECT_EQ(cell->numberOfAssets(), n) << width;
            EXPECT_EQ(cell->margin(), std::round(vc->margin())) << width;
            // The last slot's right edge stays inside the view's width.
            EXPECT_LE(cell->frameOfAssetView(n - 1).right(), width) << width;
            for (const auto& a : cell->assets())
                seen << a.fileName();
        }
        // All eight movies are seen once across the rows.
        EXPECT_EQ(seen.size(), 8) << width;
    }
}
