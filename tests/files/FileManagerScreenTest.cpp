// The file manager screen driven through its entry points over a temporary Documents.
#include "files/CreateFolderViewController.h"
#include "tests/files/FakeCloudDataSource.h"
#include "files/FileHeaderSectionView.h"
#include "files/FileManagerNotifications.h"
#include "files/FileTableViewCell.h"
#include "files/MoveFileViewController.h"
#include "files/PdfViewerController.h"
#include "files/RenameFileViewController.h"
#include "tests/files/ScreenHost.h"
#include "files/SearchFileViewController.h"
#include "files/TextViewerController.h"

#include "cloud/CloudClient.h"
#include "cloud/SelectFileToUploadViewController.h"
#include "media-library/NotificationManager.h"
#include "platform/foundation/Device.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/TabBarController.h"
#include "platform/ui/Window.h"
#include "shell/FileUtils.h"
#include "platform/ui/Popover.h"
#include "shell/ButtonHit.h"

#include <QCoreApplication>
#include <QFile>
#include <QLineEdit>
#include <QPainter>
#include <QPdfWriter>
#include <QTcpServer>
#include <QWheelEvent>

#include <gtest/gtest.h>

using filestest::ScreenHost;
using namespace testsupport;
namespace N = FileManagerNotifications;

namespace {

// An empty relative path gives the Documents folder itself, with no trailing slash, so the result
// compares equal to the data sources' currDir() and root() below.
QString docs(const QString& rel = {})
{
    return rel.isEmpty() ? fnd::documentsPath() : fnd::documentsPath() + "/" + rel;
}

// Creates the parent folders first, then draws "page N" on each page. newPage is called before
// every page but the first, so pages = 2 gives a two-page file. The document is finished when the
// painter and the writer leave scope at the end of the function.
void makePdf(const QString& path, int pages)
{
    QDir().mkpath(QFileInfo(path).path());
    QPdfWriter w(path);
    QPainter p(&w);
    for (int i = 0; i < pages; ++i) {
        if (i)
            w.newPage();
        p.drawText(200, 200, QStringLiteral("page %1").arg(i + 1));
    }
}

// Records notifications of one name while alive.
struct Catcher {
    // The notification name this catcher observes.
    QString name;
    // The userInfo of each matching notification, in posting order.
    QList<QVariantMap> infos;
    // The catcher itself is the observer token, so the destructor can remove exactly this
    // observer. Only notifications posted while the catcher is alive are recorded.
    explicit Catcher(const QString& n) : name(n)
    {
        fnd::NotificationCenter::defaultCenter().addObserver(this, n, [this](const fnd::Notification& no) {
            infos << no.userInfo;
        });
    }
    ~Catcher() { fnd::NotificationCenter::defaultCenter().removeObserver(this); }
};

} // namespace

// Documents holds two files, a nested folder and a GIFs folder. The expected rows put the files
// (a.mp4 then b.txt) before the folder Zeta, and the GIFs folder is not listed at all.
TEST(FileManagerScreen, ListsDocumentsWithFilesFirstAndRowTexts)
{
    writeFile(docs("b.txt"), "hello");
    writeFile(docs("a.mp4"), QByteArray(2048, 'x'));
    writeFile(docs("Zeta/inner/deep.bin"), QByteArray(100, 'y'));
    writeFile(docs("GIFs/hidden.gif"), "gif");
    ScreenHost host(ScreenHost::documents());

    EXPECT_EQ(ScreenHost::names(host.fm->items()), (QStringList{"a.mp4", "b.txt", "Zeta"}));
    ASSERT_EQ(host.fm->tableView()->numberOfRowsInSection(0), 3);
    auto* cell = qobject_cast<FileTableViewCell*>(host.fm->tableView()->cellForRowAtIndexPath({0, 0}));
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->textLabel()->text(), "a.mp4");
    // 2048 bytes are shown as "2.0 KB".
    EXPECT_EQ(cell->lbFilesize()->text(), "2.0 KB");
    EXPECT_FALSE(cell->lbLastupdate()->text().isEmpty());
    EXPECT_FALSE(cell->imageView()->image().isNull());
    EXPECT_EQ(cell->accessoryType(), ui::AccessoryType::DisclosureIndicator);
    // A local screen has the play-list and add buttons, no upload button.
    EXPECT_EQ(host.fm->rightBarItems().size(), 2);
    EXPECT_EQ(host.fm->hud(), nullptr);
}

// A 320-point-wide header puts its segment control from x 70 up to x 300. right() is inclusive in
// QRect, hence the + 1.
TEST(FileManagerScreen, HeaderSegmentsSpanTheWidthOfAPhone)
{
    auto* header = FileHeaderSectionView::initWithFrame(QRect(0, 0, 320, 44));
    EXPECT_EQ(header->segmentControl()->geometry().left(), 70);
    EXPECT_EQ(header->segmentControl()->geometry().right() + 1, 300);
    EXPECT_TRUE(header->segmentControl()->isMomentary());
    delete header;
}

// The fake store returns b, a, C. That order differs from every sorted order checked below, so
// each step shows a real sort. C.mp4's date is empty.
TEST(FileManagerScreen, SortFlagIsSharedByTheThreeSegments)
{
    auto state = std::make_shared<FakeCloudState>();
    auto add = [&](const QString& n, qint64 size, const QString& date) {
        QVariantMap r = FakeCloudDataSource::addFile(*state, "/", n, "/" + n, size);
        r[FileRecord::createdate] = date;
        // The record was already appended by addFile, so the edited copy with its date must be
        // written back over the folder's last entry for the listing to carry it.
        state->folders["/"].last() = r;
    };
    add("b.mp4", 300, "2016-05-01 10:00");
    add("a.mp4", 100, "2014-01-01 09:00");
    add("C.mp4", 200, "");
    ScreenHost host(std::make_unique<FakeCloudDataSource>(state));
    ASSERT_EQ(host.fm->items().size(), 3);

    struct Step {
        int segment;
        QStringList expected;
    };
    // The one flag starts descending and flips on every tap, whichever segment. The
    // segments are momentary: none shows selected, before or after a tap.
    ui::SegmentedControl* control = host.fm->sectionView()->segmentControl();
    EXPECT_EQ(control->selectedSegmentIndex(), -1);
    // One direction flag flips on each tap, whichever segment is tapped: descending, ascending,
    // descending, ascending. In name order "C" sorts before "a" by code point, so name descending
    // gives b, a, C.
    const Step steps[] = {
        {1, {"b.mp4", "C.mp4", "a.mp4"}},   // size, largest first
        {2, {"C.mp4", "a.mp4", "b.mp4"}},   // date ascending: empty first, then oldest
        {0, {"b.mp4", "a.mp4", "C.mp4"}},    // name descending (upper case sorts first)
        {0, {"C.mp4", "a.mp4", "b.mp4"}},    // name ascending
    };
    // Each tap re-sorts the shown items at once; no settle is needed between the tap and the
    // check.
    for (const Step& s : steps) {
        control->tapSegment(s.segment);
        EXPECT_EQ(ScreenHost::names(host.fm->items()), s.expected) << "segment " << s.segment;
        EXPECT_EQ(control->selectedSegmentIndex(), -1) << "segment " << s.segment;
    }
    // The store's order is kept for searches.
    EXPECT_EQ(ScreenHost::names(host.fm->originalDataTable()), (QStringList{"b.mp4", "a.mp4", "C.mp4"}));
}

// "MP4" matches clip.mp4 regardless of case. The Clips folder is not matched, because only the
// name is searched, not the folder's contents. Opening search hides the navigation bar, and
// cancelling brings it back along with all three rows.
TEST(FileManagerScreen, SearchIgnoresCaseAndCancelShowsEveryRow)
{
    writeFile(docs("clip.mp4"), "v");
    writeFile(docs("notes.txt"), "t");
    writeFile(docs("Clips/x.mp4"), "v");
    ScreenHost host(ScreenHost::documents());

    host.fm->sectionView()->searchBtn()->tap();
    EXPECT_TRUE(host.fm->isSearchMode());
    EXPECT_TRUE(host.nav->isNavigationBarHidden());
    EXPECT_TRUE(host.fm->searchBar()->isVisible());
    host.fm->searchBar()->typeText("MP4");
    EXPECT_EQ(ScreenHost::names(host.fm->items()), (QStringList{"clip.mp4"}));

    host.fm->searchBar()->clickCancelButton();
    EXPECT_FALSE(host.fm->isSearchMode());
    EXPECT_FALSE(host.nav->isNavigationBarHidden());
    EXPECT_EQ(host.fm->items().size(), 3);
    EXPECT_EQ(host.fm->tableView()->numberOfRowsInSection(0), 3);
    // Later listings do not filter by the old text either.
    host.fm->getListFiles();
    ScreenHost::settle();
    EXPECT_FALSE(host.fm->isListing());
    EXPECT_EQ(host.fm->items().size(), 3);
}

// Tapping the Music row pushes a second controller. Its data source has currDir moved into Music
// while root stays at Documents. After the pop, the first screen's own source still points at
// Documents, so the sub-screen had a copy rather than the same source.
TEST(FileManagerScreen, OpeningAFolderPushesAScreenOnACopyOfTheStore)
{
    writeFile(docs("Music/song.mp3"), "m");
    writeFile(docs("Music/Live/take.m4a"), "m");
    writeFile(docs("top.txt"), "t");
    ScreenHost host(ScreenHost::documents());

    host.fm->tableView()->tapRowAtIndexPath({0, ScreenHost::rowOf(host.fm->items(), "Music")});
    ScreenHost::settle();
    auto* sub = qobject_cast<FileManagerController*>(host.nav->topViewController());
    ASSERT_NE(sub, nullptr);
    ASSERT_NE(sub, host.fm.data());
    EXPECT_EQ(sub->dataSource()->currDir(), docs("Music"));
    EXPECT_EQ(sub->dataSource()->root(), docs());
    EXPECT_EQ(ScreenHost::names(sub->items()), (QStringList{"song.mp3", "Live"}));

    host.nav->popViewControllerAnimated(false);
    ScreenHost::settle();
    EXPECT_EQ(host.fm->dataSource()->currDir(), docs());
    EXPECT_EQ(ScreenHost::names(host.fm->items()), (QStringList{"top.txt", "Music"}));
}

TEST(FileManagerScreen, NewFolderFormCreatesFreeNamesAndRefusesPaths)
{
    ScreenHost host(ScreenHost::documents());
    // Opens the new-folder form, types the given text and presses return. It then waits until the
    // form is destroyed or its HUD is gone, and returns a QPointer so the caller can see whether
    // the form still exists.
    auto createWith = [&](const QString& typed) {
        host.fm->showNewFolderView();
        ScreenHost::settle();
        QPointer<CreateFolderViewController> form =
            qobject_cast<CreateFolderViewController*>(host.nav->topViewController());
        EXPECT_TRUE(form);
        if (!form)
            return form;
        EXPECT_EQ(form->title(), "New Folder");
        form->view();
        ScreenHost::settle();
        EXPECT_NE(form->nameField(), nullptr);
        form->nameField()->setText(typed);
        form->nameField()->pressReturn();
        runUntil([&] { return !form || !form->hud(); });
        ScreenHost::settle();
        return form;
    };

    // A name of only whitespace creates "New Folder". Asking for "New Folder" again, once it
    // exists, gives the free name "New Folder (1)" instead of failing.
    createWith("  \t ");
    EXPECT_TRUE(QFileInfo(docs("New Folder")).isDir());
    EXPECT_EQ(host.nav->topViewController(), host.fm.data());
    createWith("New Folder");
    EXPECT_TRUE(QFileInfo(docs("New Folder (1)")).isDir());
    EXPECT_TRUE(ScreenHost::names(host.fm->items()).contains("New Folder (1)"));

    // A typed path never reaches the store; the form says so and stays, without a spinner.
    auto form = createWith("../escape");
    ASSERT_TRUE(form);
    EXPECT_EQ(host.nav->topViewController(), form.data());
    EXPECT_EQ(ScreenHost::alertMessage(),
              "Error to create folder ../escape\nA folder name cannot contain “/” or be “.” or “..”.");
    // Nothing named escape may appear at the home path, which is where "../escape" would land from
    // Documents.
    EXPECT_FALSE(QFileInfo::exists(fnd::homePath() + "/escape"));
    EXPECT_EQ(ui::ProgressHUD::allHUDsForView(form->view()).size(), 0);
    ScreenHost::closeAlerts();
}

// The fake store refuses changes to any name in failingNames, giving "refused <name>" as its
// reason. The form must stay open with no progress indicator left on it.
TEST(FileManagerScreen, FailedFolderCreationHidesTheIndicatorAndShowsTheError)
{
    auto state = std::make_shared<FakeCloudState>();
    state->failingNames << "Taken";
    ScreenHost host(std::make_unique<FakeCloudDataSource>(state));
    host.fm->showNewFolderView();
    ScreenHost::settle();
    auto* form = qobject_cast<CreateFolderViewController*>(host.nav->topViewController());
    ASSERT_NE(form, nullptr);
    form->view();
    form->nameField()->setText("Taken");
    form->nameField()->pressReturn();
    // The message names the folder and the store's reason.
    ASSERT_TRUE(runUntil([&] { return ScreenHost::alertMessage() == "Error to create folder Taken\nrefused Taken"; }));
    EXPECT_EQ(form->hud(), nullptr);
    EXPECT_EQ(ui::ProgressHUD::allHUDsForView(form->view()).size(), 0);
    EXPECT_EQ(host.nav->topViewController(), form);
    // The fake logs each call in its calls list, so "mkdir Taken" proves the request really
    // reached the store.
    EXPECT_TRUE(state->calls.contains("mkdir Taken"));
}

TEST(FileManagerScreen, RenameFormSplitsNameAndExtension)
{
    writeFile(docs("clip.mp4"), "v");
    writeFile(docs("README"), "r");
    writeFile(docs("keep.txt"), "k");
    QDir().mkpath(docs("a.b"));
    ScreenHost host(ScreenHost::documents());

    // Opens the rename form through the row's "Rename" action. Calling view() makes the form build
    // its fields before they are read.
    auto open = [&](const QString& name) -> RenameFileViewController* {
        host.fm->runRowAction(ScreenHost::rowOf(host.fm->items(), name), "Rename");
        ScreenHost::settle();
        auto* form = qobject_cast<RenameFileViewController*>(host.nav->topViewController());
        if (form)
            form->view();
        return form;
    };

    auto* form = open("clip.mp4");
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->title(), "Rename");
    // "clip.mp4" is split into a name field "clip" and an extension field "mp4". Pressing return
    // with "trip" renames the file to trip.mp4 and pops the form.
    EXPECT_EQ(form->nameField()->text(), "clip");
    ASSERT_NE(form->extField(), nullptr);
    EXPECT_EQ(form->extField()->text(), "mp4");
    form->nameField()->setText("trip");
    form->nameField()->pressReturn();
    ASSERT_TRUE(runUntil([&] { return QFileInfo::exists(docs("trip.mp4")); }));
    ScreenHost::settle();
    EXPECT_FALSE(QFileInfo::exists(docs("clip.mp4")));
    EXPECT_EQ(host.nav->topViewController(), host.fm.data());

    // Folders keep their whole name in one field.
    form = open("a.b");
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->nameField()->text(), "a.b");
    EXPECT_EQ(form->extField(), nullptr);
    host.nav->popViewControllerAnimated(false);
    ScreenHost::settle();

    // No extension: no trailing dot.
    form = open("README");
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->nameField()->text(), "README");
    form->nameField()->setText("READ");
    form->nameField()->pressReturn();
    ASSERT_TRUE(runUntil([&] { return QFileInfo::exists(docs("READ")); }));
    // A file with no extension renames to "READ", not "READ.".
    EXPECT_FALSE(QFileInfo::exists(docs("READ.")));
    ScreenHost::settle();

    // An empty extension, a path and a taken name are refused.
    form = open("keep.txt");
    ASSERT_NE(form, nullptr);
    // These cases are checked in the form itself, before any store call: a blank extension, then a
    // name holding a path. After that, "trip" plus "mp4" clashes with the trip.mp4 made above, and
    // the form stays open with both files unchanged.
    form->extField()->setText(" ");
    form->extField()->pressReturn();
    EXPECT_EQ(ScreenHost::alertMessage(), "Invalid file extension");
    ScreenHost::closeAlerts();
    form->nameField()->setText("../keep");
    form->nameField()->pressReturn();
    EXPECT_EQ(ScreenHost::alertMessage(), "Invalid file name");
    ScreenHost::closeAlerts();
    form->nameField()->setText("trip");
    form->extField()->setText("mp4");
    form->extField()->pressReturn();
    ASSERT_TRUE(runUntil([&] { return !ScreenHost::alertMessage().isEmpty(); }));
    EXPECT_EQ(host.nav->topViewController(), form);
    EXPECT_TRUE(QFileInfo::exists(docs("keep.txt")));
    EXPECT_EQ(readFile(docs("trip.mp4")), "v");
    ScreenHost::closeAlerts();

    // With both fields taken ("trip", then "mp4" above) the name reaches the store and is
    // taken there: the clash is told in words, without the entry's full path.
    form->nameField()->setText("trip");
    form->nameField()->pressReturn();
    ASSERT_TRUE(runUntil([&] { return !ScreenHost::alertMessage().isEmpty(); }));
    // The clash message quotes the old and new names, not full paths, and the form stays open.
    EXPECT_EQ(ScreenHost::alertMessage().toStdString(),
              "“keep.txt” could not be renamed to “trip.mp4”: an item named “trip.mp4” already exists there.");
    EXPECT_EQ(host.nav->topViewController(), form);
    EXPECT_EQ(readFile(docs("keep.txt")), "k");
    EXPECT_EQ(readFile(docs("trip.mp4")), "v");
    ScreenHost::closeAlerts();
}

// Cancel is the alert's cancel index, so dismissing the alert without a choice keeps the file and
// clears the marks. OK (index 0) on the folder Old removes it along with its file, and the list
// ends with a.txt alone and no progress indicator.
TEST(FileManagerScreen, DeleteAsksAndOnlyOkDeletes)
{
    writeFile(docs("a.txt"), "a");
    writeFile(docs("Old/x.txt"), "x");
    ScreenHost host(ScreenHost::documents());

    host.fm->runRowAction(ScreenHost::rowOf(host.fm->items(), "a.txt"), "Delete");
    ui::AlertView* alert = host.fm->deleteAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->title(), "Delete");
    EXPECT_EQ(alert->message(), "Do you want to delete files?");
    EXPECT_EQ(alert->buttonTitles(), (QStringList{"OK", "Cancel"}));
    // Closing the alert without choosing (its cancel gesture) is "Cancel".
    EXPECT_EQ(alert->buttonTitleAtIndex(alert->cancelButtonIndex()), "Cancel");
    alert->dismissWithClickedButtonIndex_animated(alert->cancelButtonIndex(), false);
    ScreenHost::settle();
    EXPECT_TRUE(QFileInfo::exists(docs("a.txt")));
    EXPECT_FALSE(host.fm->isMarkArray());

    host.fm->runRowAction(ScreenHost::rowOf(host.fm->items(), "Old"), "Delete");
    ASSERT_NE(host.fm->deleteAlert(), nullptr);
    host.fm->deleteAlert()->tapButtonAtIndex(0);
    ASSERT_TRUE(runUntil([&] { return !QFileInfo::exists(docs("Old")); }));
    ASSERT_TRUE(runUntil([&] { return host.fm->items().size() == 1; }));
    EXPECT_EQ(ScreenHost::names(host.fm->items()), (QStringList{"a.txt"}));
    EXPECT_EQ(host.fm->hud(), nullptr);
}

// Both removals fail and deferChanges holds them, so the test steps through them. The progress
// count includes failures ("1 / 2" after the first). The first failure alerts at once, and one
// alert covers the whole batch.
TEST(FileManagerScreen, DeleteCountsEveryRemovalAndReportsFailures)
{
    auto state = std::make_shared<FakeCloudState>();
    FakeCloudDataSource::addFile(*state, "/", "a.txt", "/a.txt");
    FakeCloudDataSource::addFile(*state, "/", "b.txt", "/b.txt");
    state->failingNames << "a.txt" << "b.txt";
    ScreenHost host(std::make_unique<FakeCloudDataSource>(state));
    ASSERT_EQ(host.fm->items().size(), 2);

    state->deferChanges = true;
    host.fm->markRow(0);
    host.fm->markRow(1);
    // Answer 0 is the alert's OK button, so this starts the removal of both marked rows.
    host.fm->deleteAlertAnswered(0);
    ASSERT_NE(host.fm->hud(), nullptr);
    EXPECT_EQ(host.fm->hud()->labelText(), "Processed: 0 / 2");
    ASSERT_EQ(state->deferred.size(), 2);
    // The number of listings before the releases lets the test detect the relisting that follows
    // the batch's last completion.
    const int listingsBefore = int(state->calls.filter("list ").size());

    state->releaseNext();
    EXPECT_EQ(host.fm->hud()->labelText(), "Processed: 1 / 2");
    EXPECT_EQ(ScreenHost::alertMessage(), "Error delete file\nrefused a.txt");
    state->releaseNext();
    ASSERT_TRUE(runUntil([&] { return state->calls.filter("list ").size() > listingsBefore; }));
    // One alert for the batch: the first failure's cause.
    EXPECT_EQ(ui::AlertView::visibleAlerts().size() + ui::AlertView::waitingAlerts().size(), 1);
    EXPECT_TRUE(state->calls.contains("remove /a.txt"));
    EXPECT_TRUE(state->calls.contains("remove /b.txt"));
    EXPECT_FALSE(host.fm->isMarkArray());
    ScreenHost::closeAlerts();
}

// With nothing marked, delete and move give the same alert. It is closed after each check so the
// next action's alert is the one read.
TEST(FileManagerScreen, NothingMarkedAsksForASelection)
{
    ScreenHost host(ScreenHost::documents());
    for (auto action : {&FileManagerController::showDeleteView, &FileManagerController::showMoveView}) {
        (host.fm->*action)();
        EXPECT_EQ(ScreenHost::alertMessage(), "Please select at least one file");
        ScreenHost::closeAlerts();
    }
}

// 2100 rows, with names zero-padded to four digits so they sort in number order. The mark on row
// 2099 must still reach the first list that buildListItemsToMove passes to its callback.
TEST(FileManagerScreen, MarksReachRowsBeyondTwoThousand)
{
    auto state = std::make_shared<FakeCloudState>();
    for (int i = 0; i < 2100; ++i)
        FakeCloudDataSource::addFile(*state, "/", QStringLiteral("f%1.txt").arg(i, 4, 10, QLatin1Char('0')),
                                     QStringLiteral("/f%1").arg(i));
    ScreenHost host(std::make_unique<FakeCloudDataSource>(state));
    ASSERT_EQ(host.fm->items().size(), 2100);
    host.fm->markRow(2099);
    QVariantList files;
    host.fm->buildListItemsToMove([&](const QVariantList& f, const QVariantList&) { files = f; });
    EXPECT_EQ(ScreenHost::names(files), (QStringList{"f2099.txt"}));
}

TEST(FileManagerScreen, MoveChooserCopiesAndMovesWithCounts)
{
    writeFile(docs("a.txt"), "a");
    writeFile(docs("B/keep.txt"), "k");
    writeFile(docs("A/inner.txt"), "i");
    ScreenHost host(ScreenHost::documents());

    // Move the folder A: the chooser never offers A itself.
    host.fm->runRowAction(ScreenHost::rowOf(host.fm->items(), "A"), "Move");
    ScreenHost::settle();
    auto* chooser = qobject_cast<MoveFileViewController*>(host.presented()->childViewControllers().value(0));
    ASSERT_NE(chooser, nullptr);
    // The chooser lists folders only, and never the folder being moved, so B is its one row. It
    // has a left bar button and two right ones, Copy then Move.
    ASSERT_TRUE(runUntil([&] { return chooser->arrTable().size() == 1; }));
    EXPECT_EQ(ScreenHost::names(chooser->arrTable()), (QStringList{"B"}));
    EXPECT_NE(chooser->navigationItem()->leftBarButtonItem(), nullptr);
    QStringList barTitles;
    for (auto* b : chooser->navigationItem()->rightBarButtonItems())
        barTitles << b->title();
    EXPECT_EQ(barTitles, (QStringList{"Copy", "Move"}));

    // Into B (a sub-folder chooser), then Move.
    chooser->tableView()->tapRowAtIndexPath({0, 0});
    ScreenHost::settle();
    auto* sub = qobject_cast<MoveFileViewController*>(host.presented()->childViewControllers().value(1));
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->dataSource()->currDir(), docs("B"));
    sub->doMoveFile();
    ASSERT_TRUE(runUntil([&] { return QFileInfo::exists(docs("B/A/inner.txt")); }));
    ASSERT_TRUE(runUntil([&] { return host.presented() == host.nav; }));
    ASSERT_TRUE(runUntil([&] { return !ScreenHost::names(host.fm->items()).contains("A"); }));

    // Copy a.txt into its own folder: a free name.
    host.fm->runRowAction(ScreenHost::rowOf(host.fm->items(), "a.txt"), "Move");
    ScreenHost::settle();
    chooser = qobject_cast<MoveFileViewController*>(host.presented()->childViewControllers().value(0));
    ASSERT_NE(chooser, nullptr);
    chooser->doCopyFile();
    EXPECT_EQ(chooser->hud() ? chooser->hud()->labelText() : QString(), "Processed: 0 / 1");
    ASSERT_TRUE(runUntil([&] { return QFileInfo::exists(docs("a Copy(1).txt")); }));
    EXPECT_EQ(readFile(docs("a.txt")), "a");
}

// Marking three rows gives the chooser two files and one folder. With changes deferred, all three
// copies wait. The first to be released, bad.txt, fails; that closes the chooser and triggers one
// relisting. The remaining two completions then arrive after the close.
TEST(FileManagerScreen, ChooserClosesOnceAndIgnoresLateCompletions)
{
    auto state = std::make_shared<FakeCloudState>();
    FakeCloudDataSource::addFile(*state, "/", "bad.txt", "/bad.txt");
    FakeCloudDataSource::addFile(*state, "/", "good.txt", "/good.txt");
    FakeCloudDataSource::addFolder(*state, "/", "Dir", "/Dir");
    state->failingNames << "bad.txt";
    ScreenHost host(std::make_unique<FakeCloudDataSource>(state));

    host.fm->markRow(0);
    host.fm->markRow(1);
    host.fm->markRow(2);
    host.fm->showMoveView();
    ScreenHost::settle();
    QPointer<MoveFileViewController> chooser =
        qobject_cast<MoveFileViewController*>(host.presented()->childViewControllers().value(0));
    ASSERT_TRUE(chooser);
    EXPECT_EQ(chooser->lsFiles().size(), 2);
    EXPECT_EQ(chooser->lsFolders().size(), 1);

    state->deferChanges = true;
    chooser->doCopyFile();
    ASSERT_EQ(state->deferred.size(), 3);
    const int listings = int(state->calls.filter("list /").size());
    state->releaseNext();   // the failed file copy closes the chooser at once
    EXPECT_TRUE(ScreenHost::alertMessage().contains("refused bad.txt"));
    EXPECT_TRUE(chooser->isClosed());
    ASSERT_TRUE(runUntil([&] { return host.presented() == host.nav; }));
    ScreenHost::closeAlerts();
    const int listingsAfterClose = int(state->calls.filter("list /").size());
    EXPECT_GT(listingsAfterClose, listings);
    // The loop is drained before the late completions are released, so any relisting or alert they
    // caused would show up in the counts below.
    settle();
    state->releaseNext();
    state->releaseNext();
    ScreenHost::settle();
    // The late completions neither told the file manager again nor showed anything.
    EXPECT_EQ(int(state->calls.filter("list /").size()), listingsAfterClose);
    EXPECT_EQ(ui::AlertView::visibleAlerts().size(), 0);
}

// Tapping c.mp4 builds the play list from the shown rows of playable kinds only, so b.txt is left
// out. Each entry is a map with the name, src 99 and the url shown. The tapped file's place in
// that list is its start index, here 1.
TEST(FileManagerScreen, MusicAndVideoPlayAsTheShownList)
{
    for (const char* n : {"a.mp3", "b.txt", "c.mp4", "d.m4a"})
        writeFile(docs(n), "x");
    ScreenHost host(ScreenHost::documents());
    auto* hub = NotificationManager::sharedIntance();

    host.fm->tableView()->tapRowAtIndexPath({0, ScreenHost::rowOf(host.fm->items(), "c.mp4")});
    const QVariantList expected{
        QVariantMap{{"videoId", "a.mp3"}, {"src", 99}, {"url", "/a.mp3"}},
        QVariantMap{{"videoId", "c.mp4"}, {"src", 99}, {"url", "/c.mp4"}},
        QVariantMap{{"videoId", "d.m4a"}, {"src", 99}, {"url", "/d.m4a"}},
    };
    EXPECT_EQ(hub->currentPlayingList(), expected);
    EXPECT_EQ(hub->currentIndex(), 1);
    EXPECT_FALSE(hub->repeatAll());

    // A filtered list plays as shown.
    host.fm->searchBtnTouch();
    host.fm->searchBar()->typeText("d.");
    host.fm->tableView()->tapRowAtIndexPath({0, 0});
    EXPECT_EQ(hub->currentPlayingList(), (QVariantList{expected[2]}));
    EXPECT_EQ(hub->currentIndex(), 0);
}

TEST(FileManagerScreen, CloudPlayListUsesDownloadLinksAndTheLastOfTwins)
{
    const QVariantList items{
        QVariantMap{{"name", "x.mp4"}, {"cloudpath", "id1"}, {"downloadurl", "https://c/1"}, {"isdir", false}},
        QVariantMap{{"name", "x.mp4"}, {"cloudpath", "id2"}, {"downloadurl", "https://c/2"}, {"isdir", false}},
        QVariantMap{{"name", "y.doc"}, {"cloudpath", "id3"}, {"downloadurl", "https://c/3"}, {"isdir", false}},
    };
    const QVariantList list = FileManagerController::buildPlayList(items, fnd::documentsPath());
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[1].toMap(), (QVariantMap{{"videoId", "x.mp4"}, {"src", 98}, {"url", "https://c/2"}}));
    EXPECT_EQ(FileManagerController::startIndexFor(list, "x.mp4"), 1);
    EXPECT_EQ(FileManagerController::startIndexFor(list, "missing.mp4"), 0);
}

// Tapping the broken PDF presents nothing, so the navigation stays the presented controller. The
// valid two-page file opens a modal viewer with the file manager as its delegate, and done()
// dismisses it.
TEST(FileManagerScreen, PdfOpensInTheViewerAndBrokenOnesAreIgnored)
{
    makePdf(docs("manual.pdf"), 2);
    writeFile(docs("broken.pdf"), "not a pdf at all");
    ScreenHost host(ScreenHost::documents());

    host.fm->tableView()->tapRowAtIndexPath({0, ScreenHost::rowOf(host.fm->items(), "broken.pdf")});
    ScreenHost::settle();
    EXPECT_EQ(host.presented(), host.nav);

    host.fm->tableView()->tapRowAtIndexPath({0, ScreenHost::rowOf(host.fm->items(), "manual.pdf")});
    ScreenHost::settle();
    auto* viewer = qobject_cast<PdfViewerController*>(host.presented());
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(viewer->pageCount(), 2);
    EXPECT_EQ(viewer->delegate(), static_cast<PdfViewerControllerDelegate*>(host.fm.data()));
    viewer->done();
    ASSERT_TRUE(runUntil([&] { return host.presented() == host.nav; }));
}

// A kind with no viewer posts openFile once, with the file's absolute path as its only userInfo
// entry.
TEST(FileManagerScreen, OtherKindsPostOpenFile)
{
    writeFile(docs("table.xls"), "x");
    ScreenHost host(ScreenHost::documents());
    Catcher open(N::openFile);
    host.fm->tableView()->tapRowAtIndexPath({0, 0});
    ASSERT_EQ(open.infos.size(), 1);
    EXPECT_EQ(open.infos[0], (QVariantMap{{"file", docs("table.xls")}}));
}

// A cloud screen whose listing fails is popped, leaving the Documents screen on top, and a login
// alert is shown.
TEST(FileManagerScreen, CloudListingErrorAlertsAndClosesTheScreen)
{
    auto state = std::make_shared<FakeCloudState>();
    state->listingFails = true;
    ScreenHost host(ScreenHost::documents());
    auto* cloud = FileManagerController::initWithDataSource(std::make_unique<FakeCloudDataSource>(state));
    host.nav->pushViewController_animated(cloud, false);
    ASSERT_TRUE(runUntil([&] { return host.nav->topViewController() == host.fm.data(); }));
    ui::AlertView* alert = ui::AlertView::topAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->title(), "Error");
    EXPECT_EQ(alert->message(), "Please try login again !");
}

// A cloud screen has three right bar items: upload is added to the two of a local screen. Tapping
// the row's accessory posts one singleFileEvent with the record's link, which is the fake's prefix
// plus the handle, hence the double slash. The button hides, even across a relayout.
TEST(FileManagerScreen, CloudFileDownloadsPostLinkRecords)
{
    auto state = std::make_shared<FakeCloudState>();
    FakeCloudDataSource::addFile(*state, "/", "box.mp4", "/box.mp4");
    ScreenHost host(std::make_unique<FakeCloudDataSource>(state));
    EXPECT_EQ(host.fm->rightBarItems().size(), 3);
    auto* cell = host.fm->tableView()->cellForRowAtIndexPath({0, 0});
    ASSERT_NE(cell, nullptr);
    auto* button = qobject_cast<ButtonHit*>(cell->accessoryView());
    ASSERT_NE(button, nullptr);

    Catcher events(N::singleFileEvent);
    button->tap();
    ASSERT_TRUE(runUntil([&] { return events.infos.size() == 1; }));
    // Other than Google Drive: the record's download link; the request only authorises.
    EXPECT_EQ(events.infos[0], (QVariantMap{{"fileName", "box.mp4"},
                                            {"urlStr", "https://content.example//box.mp4"},
                                            {"destination", "/"}}));
    EXPECT_EQ(state->requestedDownloads, (QStringList{"/box.mp4"}));
    EXPECT_TRUE(button->isHidden());
    // A new layout of the row keeps it hidden until the next listing.
    cell->resize(cell->width() + 1, cell->height());
    EXPECT_TRUE(button->isHidden());

    // Google Drive: the signed request's URL, asked for with the download link.
    auto gstate = std::make_shared<FakeCloudState>();
    gstate->cloudtype = FileRecord::typeGoogleDrive;
    FakeCloudDataSource::addFile(*gstate, "root", "doc.pdf", "gid-1");
    auto* google = FileManagerController::initWithDataSource(std::make_unique<FakeCloudDataSource>(gstate, "root"));
    host.nav->pushViewController_animated(google, false);
    ASSERT_TRUE(runUntil([&] { return google->items().size() == 1; }));
    google->downloadFile(0);
    ASSERT_TRUE(runUntil([&] { return events.infos.size() == 2; }));
    EXPECT_EQ(events.infos[1].value("urlStr").toString(),
              FakeCloudDataSource::requestUrlFor("https://content.example/gid-1"));
    EXPECT_EQ(events.infos[1].value("destination").toString(), "/");
}

// A folder download lists sub-folders by their handles. Each file's destination is its folder path
// under "/", for example "/Photos/Trip" for b.jpg. The entry named "../evil.jpg" gives no event,
// so exactly two events arrive.
TEST(FileManagerScreen, CloudFolderDownloadWalksSubFoldersByHandle)
{
    auto state = std::make_shared<FakeCloudState>();
    FakeCloudDataSource::addFolder(*state, "/", "Photos", "id-photos");
    FakeCloudDataSource::addFile(*state, "id-photos", "a.jpg", "id-a");
    FakeCloudDataSource::addFolder(*state, "id-photos", "Trip", "id-trip");
    FakeCloudDataSource::addFile(*state, "id-trip", "b.jpg", "id-b");
    FakeCloudDataSource::addFile(*state, "id-trip", "../evil.jpg", "id-evil");
    ScreenHost host(std::make_unique<FakeCloudDataSource>(state));

    Catcher events(N::singleFileEvent);
    host.fm->downloadFile(0);
    ASSERT_TRUE(runUntil([&] { return events.infos.size() == 2; }));
    ScreenHost::settle();
    ASSERT_EQ(events.infos.size(), 2);
    QMap<QString, QVariantMap> byName;
    for (const auto& i : events.infos)
        byName[i.value("fileName").toString()] = i;
    EXPECT_EQ(byName["a.jpg"].value("destination").toString(), "/Photos");
    EXPECT_EQ(byName["a.jpg"].value("urlStr").toString(), FakeCloudDataSource::requestUrlFor("id-a"));
    EXPECT_EQ(byName["b.jpg"].value("destination").toString(), "/Photos/Trip");
    EXPECT_TRUE(state->calls.contains("list id-trip"));
    // The screen's own store still shows its folder.
    EXPECT_EQ(host.fm->dataSource()->currDir(), "/");
}

// With path handles, downloading Trip from inside Photos keeps "/Photos" in the destinations.
// Odd's handle "/../Odd" climbs out of the store, so its file lands under "/Odd". Three events in
// all, and the Photos screen's own folder is unchanged.
TEST(FileManagerScreen, PathNamedFolderDownloadedFromASubFolderKeepsItsParents)
{
    // Handles are paths, as a store that names entries by path gives them.
    auto state = std::make_shared<FakeCloudState>();
    FakeCloudDataSource::addFolder(*state, "/", "Photos", "/Photos");
    FakeCloudDataSource::addFolder(*state, "/Photos", "Trip", "/Photos/Trip");
    FakeCloudDataSource::addFolder(*state, "/Photos", "Odd", "/../Odd");
    FakeCloudDataSource::addFile(*state, "/Photos/Trip", "a.jpg", "/Photos/Trip/a.jpg");
    FakeCloudDataSource::addFolder(*state, "/Photos/Trip", "Day 1", "/Photos/Trip/Day 1");
    FakeCloudDataSource::addFile(*state, "/Photos/Trip/Day 1", "b.jpg", "/Photos/Trip/Day 1/b.jpg");
    FakeCloudDataSource::addFile(*state, "/../Odd", "c.jpg", "/../Odd/c.jpg");
    ScreenHost host(std::make_unique<FakeCloudDataSource>(state));

    host.fm->tableView()->tapRowAtIndexPath({0, 0});
    ScreenHost::settle();
    auto* photos = qobject_cast<FileManagerController*>(host.nav->topViewController());
    ASSERT_NE(photos, nullptr);
    ASSERT_TRUE(runUntil([&] { return photos->items().size() == 2; }));

    Catcher events(N::singleFileEvent);
    photos->downloadFile(ScreenHost::rowOf(photos->items(), "Trip"));
    // A handle that climbs out of the store's top gives the folder's own name only.
    photos->downloadFile(ScreenHost::rowOf(photos->items(), "Odd"));
    ASSERT_TRUE(runUntil([&] { return events.infos.size() == 3; }));
    ScreenHost::settle();
    QMap<QString, QString> destinations;
    for (const auto& i : events.infos)
        destinations[i.value("fileName").toString()] = i.value("destination").toString();
    EXPECT_EQ(destinations, (QMap<QString, QString>{
                                {"a.jpg", "/Photos/Trip"}, {"b.jpg", "/Photos/Trip/Day 1"}, {"c.jpg", "/Odd"}}));
    EXPECT_EQ(photos->dataSource()->currDir(), "/Photos");
}

// A real window with a tab bar. Animations are off, so the scroll to the maximum offset takes
// effect at once. The last row's bottom, mapped into the tab controller's view, must sit at or
// above the translucent tab bar's top.
TEST(FileManagerScreen, LastRowScrollsClearOfTheTabBar)
{
    for (int i = 0; i < 30; ++i)
        writeFile(docs(QStringLiteral("f%1.txt").arg(i, 2, 10, QLatin1Char('0'))), "x");
    ui::setAnimationsEnabled(false);
    ui::Window window;
    auto* tabs = new ui::TabBarController;
    auto* fm = FileManagerController::initWithDataSource(ScreenHost::documents());
    auto* nav = ui::NavigationController::initWithRootViewController(fm);
    tabs->setViewControllers({nav, new ui::ViewController});
    window.setRootViewController(tabs);
    window.makeKeyAndVisible();
    ScreenHost::settle();
    ui::TableView* table = fm->tableView();
    ASSERT_EQ(table->numberOfRowsInSection(0), 30);
    ASSERT_TRUE(tabs->tabBar()->isTranslucent());

    table->setContentOffset(table->maximumContentOffset());
    const QRect last = table->rectForRowAtIndexPath({0, 29}).translated(-table->contentOffset());
    const QPoint bottom = table->mapTo(tabs->view(), QPoint(0, last.bottom()));
    EXPECT_LE(bottom.y(), tabs->tabBar()->geometry().top());
}

TEST(FileManagerScreen, HeaderHidesAndReturnsWithTheWheel)
{
    for (int i = 0; i < 30; ++i)
        writeFile(docs(QStringLiteral("f%1.txt").arg(i, 2, 10, QLatin1Char('0'))), "x");
    ScreenHost host(ScreenHost::documents());
    ui::TableView* table = host.fm->tableView();
    // Sends one wheel event at (100, 200) with no pixel delta, no buttons, no modifiers and no
    // scroll phase. A negative vertical angle scrolls down the list.
    auto turn = [&](int angle) {
        const QPointF at(100, 200);
        QWheelEvent e(at, table->mapToGlobal(at), QPoint(), QPoint(0, angle), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(table, &e);
        ScreenHost::settle();
    };
    ASSERT_EQ(host.fm->sectionView()->height(), 44);

    // Scrolling down collapses the 44-point header to 0 and leaves the top inset at
    // headerOffset(). Scrolling down again keeps it collapsed. Scrolling up restores both the
    // header and the extra 44 of inset.
    turn(-120);   // down the list
    EXPECT_EQ(host.fm->sectionView()->height(), 0);
    EXPECT_EQ(table->contentInset().top, host.fm->headerOffset());
    turn(-120);
    EXPECT_EQ(host.fm->sectionView()->height(), 0);
    turn(120);    // back up
    EXPECT_EQ(host.fm->sectionView()->height(), 44);
    EXPECT_EQ(table->contentInset().top, host.fm->headerOffset() + 44);
}

TEST(FileManagerScreen, RowLabelsStandFortyPointsBelowTheName)
{
    const QVariantMap record{{"name", "clip.mp4"}, {"isdir", false}, {"size", 2048},
                             {"createdate", "2016-03-01 10:00"}};
    struct Case {
        bool tablet;
        ui::AccessoryType accessory;
        int trailingMargin;
    };
    // Trailing margins: 20 on a phone of width 375, with or without a disclosure indicator, and
    // 200 on a tablet of width 768.
    const Case cases[] = {{false, ui::AccessoryType::None, 20},
                          {false, ui::AccessoryType::DisclosureIndicator, 20},
                          {true, ui::AccessoryType::DisclosureIndicator, 200}};
    // In every case the size label starts at the name's left, 40 points below the name's top, and
    // the date shares that top. Both labels keep their natural size and end within the 60-high
    // row; QRect bottoms are inclusive, so the limit is 59.
    for (const Case& c : cases) {
        fnd::Device::setTablet(c.tablet);
        const int width = c.tablet ? 768 : 375;
        FileTableViewCell cell;
        cell.fillWithRecord(record, FileUtils::getLogoFile("clip.mp4"));
        cell.setAccessoryType(c.accessory);
        cell.resize(width, 60);
        cell.layoutSubviews();
        // The name label lives in a child view, so its geometry is shifted by its parent's
        // position into cell coordinates. The other two labels are children of the cell itself, as
        // the asserts check.
        const QRect name = cell.textLabel()->geometry().translated(cell.textLabel()->parentWidget()->pos());
        const QRect size = cell.lbFilesize()->geometry();
        const QRect date = cell.lbLastupdate()->geometry();
        ASSERT_EQ(cell.lbFilesize()->parentWidget(), &cell);
        ASSERT_EQ(cell.lbLastupdate()->parentWidget(), &cell);
        const std::string at = "tablet " + std::to_string(c.tablet) + " accessory " + std::to_string(int(c.accessory));
        EXPECT_EQ(size.topLeft(), QPoint(name.left(), name.top() + 40)) << at;
        EXPECT_EQ(date.top(), name.top() + 40) << at;
        EXPECT_EQ(date.right() + 1, width - c.trailingMargin) << at;
        EXPECT_EQ(size.size(), cell.lbFilesize()->sizeHint()) << at;
        EXPECT_EQ(date.size(), cell.lbLastupdate()->sizeHint()) << at;
        // Both texts show whole inside the row.
        EXPECT_LE(size.bottom(), 59) << at;
        EXPECT_LE(date.bottom(), 59) << at;
    }
    // The tablet flag is global, so it is reset for the tests that follow.
    fnd::Device::setTablet(false);
}

TEST(FileManagerScreen, NoCheckRowTakesItsFramesThenItsConstraints)
{
    FileTableViewCell cell;
    cell.resize(375, 60);
    cell.lbFilesize()->setText("2.0 KB");
    cell.lbLastupdate()->setText("2016-03-01 10:00");
    cell.disableSelect();
    // Right after disableSelect, fixed frames apply on a 375-wide cell: the name is 285 wide at x
    // 50, the date 195 wide at y 30, and the size 80 wide at x 245.
    EXPECT_EQ(cell.iconView()->geometry(), QRect(10, 10, 30, 30));
    EXPECT_EQ(cell.lbfilename()->geometry(), QRect(50, 3, 375 - 90, 20));
    EXPECT_EQ(cell.lbLastupdate()->geometry(), QRect(50, 30, 375 - 180, 20));
    EXPECT_EQ(cell.lbFilesize()->geometry(), QRect(375 - 130, 30, 80, 20));

    // After the layout pass, the icon and name keep their frames while the two labels follow the
    // constraints: the size sits 40 below the name, and the date's right edge is at 355.
    ScreenHost::settle();   // the layout pass
    EXPECT_EQ(cell.iconView()->geometry(), QRect(10, 10, 30, 30));
    EXPECT_EQ(cell.lbfilename()->geometry(), QRect(50, 3, 375 - 90, 20));
    const QRect name = cell.textLabel()->geometry().translated(cell.contentView()->pos());
    EXPECT_EQ(cell.lbFilesize()->geometry().topLeft(), QPoint(name.left(), name.top() + 40));
    EXPECT_EQ(cell.lbLastupdate()->geometry().top(), name.top() + 40);
    EXPECT_EQ(cell.lbLastupdate()->geometry().right() + 1, 375 - 20);
}

// The kind label across each file icon's coloured band (x 8 to 56, y 30 to 50 of 64)
// stays inside the band: white text beyond it vanishes on the white row and reads as cut.
TEST(FileManagerScreen, FileKindIconLabelsFitTheirBand)
{
    // Each icon must be 64 by 64. It is drawn on black so that its transparent parts read dark. In
    // rows 30 to 49, a pixel is light when all of its channels are at least 160. Light pixels must
    // fall inside x 9 to 54 only, and there must be more than 20 of them.
    const QStringList names{"a.mp4", "a.mp3", "a.zip", "a.rar", "a.html", "a.jpg", "a.pdf", "a.ppt", "a.xls", "a.doc"};
    for (const QString& name : names) {
        const QImage icon = FileUtils::getLogoFile(name);
        ASSERT_EQ(icon.size(), QSize(64, 64)) << name.toStdString();
        QImage onBlack(icon.size(), QImage::Format_RGB32);
        onBlack.fill(Qt::black);
        QPainter(&onBlack).drawImage(0, 0, icon);
        int inside = 0, outside = 0;
        for (int y = 30; y < 50; ++y)
            for (int x = 0; x < 64; ++x) {
                const QColor c = onBlack.pixelColor(x, y);
                if (std::min({c.red(), c.green(), c.blue()}) < 160)
                    continue;
                (x >= 9 && x < 55 ? inside : outside)++;
            }
        EXPECT_GT(inside, 20) << name.toStdString() << ": no label drawn";
        EXPECT_EQ(outside, 0) << name.toStdString();
    }
}

// Texts open read-only; a page's remote pictures and style sheets are never fetched
// (a server on 127.0.0.1 sees no connection) and its scripts never run.
TEST(FileManagerScreen, TextKindsOpenInAReadOnlyViewerThatFetchesNothing)
{
    // A local server counts connection attempts. Opening the three texts and draining the
    // background work must leave the count at zero.
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    int connections = 0;
    QObject::connect(&server, &QTcpServer::newConnection, [&] { ++connections; });
    const QString remote = QStringLiteral("http://127.0.0.1:%1/").arg(server.serverPort());

    writeFile(docs("notes.txt"), QStringLiteral("h\u00e9llo w\u00f6rld\nline 2").toUtf8());
    writeFile(docs("page.html"),
              ("<html><head><link rel=\"stylesheet\" href=\"" + remote + "s.css\"></head><body>"
               "<p>Hello <b>there</b></p><img src=\"" + remote + "a.png\">"
               "<script>document.title = 'ran';</script></body></html>").toUtf8());
    writeFile(docs("memo.rtf"), QByteArray("{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Times;}}{\\colortbl;\\red0\\green0\\blue0;}"
                                           "{\\*\\generator Writer;}Caf\\'e9 {\\b bold}\\par na\\u239?ve \\{x\\}}"));
    ScreenHost host(ScreenHost::documents());

    struct Case {
        QString name;
        QString text;
    };
    // The HTML case drops the tags and the script. The RTF case must turn its escapes into the
    // accented letters and braces shown, with the paragraph mark becoming a newline.
    const Case cases[] = {{"notes.txt", QStringLiteral("h\u00e9llo w\u00f6rld\nline 2")},
                          {"page.html", "Hello there"},
                          {"memo.rtf", QStringLiteral("Caf\u00e9 bold\nna\u00efve {x}")}};
    for (const Case& c : cases) {
        host.fm->tableView()->tapRowAtIndexPath({0, ScreenHost::rowOf(host.fm->items(), c.name)});
        ScreenHost::settle();
        auto* viewer = qobject_cast<TextViewerController*>(host.nav->topViewController());
        ASSERT_NE(viewer, nullptr) << c.name.toStdString();
        EXPECT_EQ(viewer->title(), c.name);
        ASSERT_TRUE(runUntil([&] { return viewer->isLoaded(); }));
        EXPECT_TRUE(viewer->textView()->isReadOnly());
        // (A picture's place holds one object character.)
        EXPECT_EQ(viewer->textView()->toPlainText().remove(QChar(0xFFFC)).trimmed(), c.text) << c.name.toStdString();
        // The page's script would have set the title to "ran". Asking the viewer's resource loader
        // for the remote picture must give an invalid value.
        EXPECT_FALSE(viewer->textView()->toPlainText().contains("ran")) << c.name.toStdString();
        EXPECT_FALSE(viewer->textView()->loadResource(QTextDocument::ImageResource, QUrl(remote + "a.png")).isValid());
        host.nav->popViewControllerAnimated(false);
        ScreenHost::settle();
    }
    settleWork();
    EXPECT_EQ(connections, 0);

    // A cloud entry is no local file: the tap shows nothing.
    auto state = std::make_shared<FakeCloudState>();
    // The cloud entry's handle is a real local path, yet tapping it must still push no viewer.
    FakeCloudDataSource::addFile(*state, "/", "notes.txt", docs("notes.txt"));
    auto* cloud = FileManagerController::initWithDataSource(std::make_unique<FakeCloudDataSource>(state));
    host.nav->pushViewController_animated(cloud, false);
    ASSERT_TRUE(runUntil([&] { return cloud->items().size() == 1; }));
    cloud->tableView()->tapRowAtIndexPath({0, 0});
    ScreenHost::settle();
    EXPECT_EQ(host.nav->topViewController(), cloud);
}

TEST(FileManagerScreen, UploadPickerGetsTheShownCloudFolder)
{
    // The cloud client exists before the screen, as it would after launch. The upload picker gets
    // the sub-screen's cloud folder "/Sub" as its upload target and Documents as its local source.
    CloudClient::shareInstance(); // the launch starts the cloud client before any screen
    auto state = std::make_shared<FakeCloudState>();
    FakeCloudDataSource::addFolder(*state, "/", "Sub", "/Sub");
    ScreenHost host(std::make_unique<FakeCloudDataSource>(state));
    host.fm->tableView()->tapRowAtIndexPath({0, 0});
    ScreenHost::settle();
    auto* sub = qobject_cast<FileManagerController*>(host.nav->topViewController());
    ASSERT_NE(sub, nullptr);
    sub->showSelectFileUploadView();
    ScreenHost::settle();
    auto* picker = qobject_cast<SelectFileToUploadViewController*>(host.presented()->childViewControllers().value(0));
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->dataSourceUpload()->currDir(), "/Sub");
    EXPECT_EQ(picker->dataSource()->currDir(), docs());
}

TEST(FileManagerScreen, PlaylistButtonReplacesItsPopover)
{
    // A second trigger of the play-list button shows a new popover. The first one is either
    // deleted, which nulls the QPointer, or hidden.
    NotificationManager::sharedIntance(); // the launch registers the playback hub first
    ScreenHost host(ScreenHost::documents());
    ui::BarButtonItem* button = host.fm->rightBarItems().value(0);
    ASSERT_NE(button, nullptr);
    button->trigger();
    ScreenHost::settle();
    QPointer<ui::Popover> first = host.fm->popover();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isPopoverVisible());
    button->trigger();
    ScreenHost::settle();
    ASSERT_TRUE(host.fm->popover());
    EXPECT_NE(host.fm->popover(), first.data());
    EXPECT_TRUE(host.fm->popover()->isPopoverVisible());
    EXPECT_TRUE(!first || !first->isPopoverVisible());
}

TEST(FileManagerScreen, FullScreenFollowsThePlayer)
{
    ScreenHost host(ScreenHost::documents());
    // The screen follows the player's notifications: enter sets full screen, exit clears it.
    fnd::NotificationCenter::defaultCenter().post(N::willEnterFullScreen);
    EXPECT_TRUE(host.fm->isFullScreen());
    fnd::NotificationCenter::defaultCenter().post(N::willExitFullScreen);
    EXPECT_FALSE(host.fm->isFullScreen());
}

TEST(FileManagerScreen, SearchScreenMatchesAsTyped)
{
    auto rec = [](const QString& n) { return QVariant(QVariantMap{{"name", n}, {"isdir", false}, {"size", 5}}); };
    auto* screen = new SearchFileViewController;
    screen->setContentList({rec("clip.mp4"), rec("Clip2.mov"), rec("notes.txt")});
    screen->view();
    EXPECT_TRUE(screen->filtered().isEmpty());
    struct Case {
        QString query;
        QStringList expected;
    };
    // Unlike the file list's search, this screen matches case-sensitively ("clip" and "Clip" each
    // find one name). An empty query shows no rows, as does the state before any typing.
    const Case cases[] = {{"clip", {"clip.mp4"}}, {"Clip", {"Clip2.mov"}}, {"", {}}};
    for (const Case& c : cases) {
        screen->searchBar_textDidChange(screen->searchBar(), c.query);
        EXPECT_EQ(ScreenHost::names(screen->filtered()), c.expected) << c.query.toStdString();
        EXPECT_EQ(screen->myTableView()->numberOfRowsInSection(0), c.expected.size());
    }
    delete screen;
}

TEST(FileManagerScreen, RowActionsBySwipeAndByContextMenu)
{
    writeFile(docs("a.txt"), "a");
    writeFile(docs("b.txt"), "b");
    ScreenHost host(ScreenHost::documents());
    ui::TableView* table = host.fm->tableView();

    const QList<ui::TableViewRowAction> menu = table->contextMenuActionsForRowAtIndexPath({0, 1});
    ASSERT_EQ(menu.size(), 3);
    // The context menu offers Move, Rename and Delete, in that order and with these colours.
    const QStringList titles{"Move", "Rename", "Delete"};
    const QColor colours[] = {QColor(0xA3, 0x35, 0xD8), QColor(0x46, 0x7E, 0xF3), QColor(0xEA, 0x1C, 0x44)};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(menu[i].title, titles[i]);
        EXPECT_EQ(menu[i].backgroundColor, colours[i]);
    }

    // The context menu's "Delete" marks its own row only.
    host.fm->markRow(0);
    // The context menu's Delete (index 2) on row 1 replaces the existing mark on row 0 with a mark
    // on row 1 alone. Button 1 of the alert then cancels the delete.
    table->triggerContextMenuActionAtIndex({0, 1}, 2);
    ASSERT_NE(host.fm->deleteAlert(), nullptr);
    EXPECT_FALSE(host.fm->isMarked(0));
    EXPECT_TRUE(host.fm->isMarked(1));
    host.fm->deleteAlert()->tapButtonAtIndex(1);
    ScreenHost::settle();

    // A swipe offers the same three; "Rename" opens the form for that row.
    ASSERT_TRUE(table->swipeRowAtIndexPath({0, 0}));
    EXPECT_EQ(table->swipedRowActionTitles().size(), 3);
    // A swipe offers the same three actions. Their order is not assumed, so Rename is found by
    // title. The form for a.txt gets a data source whose currDir is the file's own path.
    const int rename = int(table->swipedRowActionTitles().indexOf("Rename"));
    ASSERT_GE(rename, 0);
    table->tapSwipedRowActionAtIndex(rename);
    ScreenHost::settle();
    auto* form = qobject_cast<RenameFileViewController*>(host.nav->topViewController());
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->oldFile().value(FileRecord::name).toString(), "a.txt");
    EXPECT_EQ(form->dataSource()->currDir(), docs("a.txt"));
}

// A name with emoji draws them, in colour, in the list and in the rename field: a character
// no installed font has would be noted as missing (and fail the test) and draw as a box.
TEST(FileManagerScreen, NamesWithEmojiDrawInTheListAndTheRenameField)
{
    const QString name = QString::fromUtf8("\xF0\x9F\x8D\x95 Pizza \xF0\x9F\x8E\x89.mp4");
    writeFile(docs(name), "v");
    ScreenHost host(ScreenHost::documents());
    // Pixels with colour in them (text alone is black, grey or white).
    auto colourful = [](QWidget* w) {
        QImage img(w->size(), QImage::Format_RGB32);
        img.fill(Qt::white);
        w->render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
        int n = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const QColor c = img.pixelColor(x, y);
                n += std::max({c.red(), c.green(), c.blue()}) - std::min({c.red(), c.green(), c.blue()}) > 60;
            }
        return n;
    };

    auto* cell = qobject_cast<FileTableViewCell*>(host.fm->tableView()->cellForRowAtIndexPath({0, 0}));
    ASSERT_NE(cell, nullptr);
    ASSERT_EQ(cell->textLabel()->text(), name);
    EXPECT_GT(colourful(cell->textLabel()), 20);

    host.fm->runRowAction(0, "Rename");
    ScreenHost::settle();
    auto* form = qobject_cast<RenameFileViewController*>(host.nav->topViewController());
    ASSERT_NE(form, nullptr);
    form->view();
    // The rename field shows the name without its ".mp4" extension. The selection is cleared
    // before rendering because its highlight colour would be counted too.
    ASSERT_EQ(form->nameField()->text(), QString::fromUtf8("\xF0\x9F\x8D\x95 Pizza \xF0\x9F\x8E\x89"));
    form->nameField()->resize(300, 30);
    form->nameField()->lineEdit()->deselect();   // the selection is drawn in colour too
    EXPECT_GT(colourful(form->nameField()), 20);
}
