// The archive screens, the file picker and the zip form driven through their entry points.
#include "files/ArchiveTableViewCell.h"
#include "files/ArchiveViewController.h"
#include "files/CreateArchiveViewController.h"
#include "files/FileTableViewCell.h"
#include "tests/files/FilesTestUtil.h"
#include "tests/files/ScreenHost.h"
#include "files/SelectFileViewController.h"

#include "shell/ButtonHit.h"
#include "tests/support/Rar4Writer.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <sys/stat.h>

using filestest::ScreenHost;
using namespace testsupport;

namespace {

// Returns the documents folder itself for an empty argument; otherwise joins with a slash, so
// docs("photos.zip") gives documentsPath() + "/photos.zip".
QString docs(const QString& rel = {})
{
    return rel.isEmpty() ? fnd::documentsPath() : fnd::documentsPath() + "/" + rel;
}

QString makePhotosZip()
{
    // The folder is created first so the zip can be written even on a fresh documents tree.
    QDir().mkpath(docs());
    // Two levels are laid down: a.txt and an explicit "docs/" entry at the top, and two files
    // inside docs. The tests below expect a top listing of a.txt and docs, and "2 Items" on the
    // docs row.
    return filestest::makeZip(docs("photos.zip"), R"PY(
with zipfile.ZipFile(path, 'w') as z:
    z.writestr('a.txt', 'top')
    z.writestr('docs/', '')
    z.writestr('docs/b.txt', 'bee')
    z.writestr('docs/c.txt', 'sea')
)PY");
}

// Opens the archive row of the file manager and waits for its first listing.
ArchiveViewController* openArchive(ScreenHost& host, const QString& name)
{
    // The tap goes through the file manager's own row handling, which is expected to present a
    // navigation controller with the archive screen on top; either cast failing yields null for
    // the caller's ASSERT_NE.
    host.fm->tableView()->tapRowAtIndexPath({0, ScreenHost::rowOf(host.fm->items(), name)});
    auto* nav = qobject_cast<ui::NavigationController*>(host.presented());
    if (!nav)
        return nullptr;
    auto* screen = qobject_cast<ArchiveViewController*>(nav->topViewController());
    if (!screen)
        return nullptr;
    // view() is touched before the checks below so the screen is loaded; the listing is then
    // expected to be running with the indicator up.
    screen->view();
    // The listing runs off the main thread under the indicator.
    EXPECT_TRUE(screen->isWorking());
    EXPECT_NE(screen->hud(), nullptr);
    // The result of runUntil is not checked here, so a listing that never ends falls through to
    // the caller's own assertions; settle() then drains pending main-thread work.
    runUntil([&] { return !screen->isWorking(); });
    ScreenHost::settle();
    return screen;
}

// Titles come back in menu order, which is what the comparisons with {"Extract", "Append"} and
// {"Extract"} depend on.
QStringList barTitles(ArchiveViewController* s)
{
    QStringList out;
    for (auto* i : s->menuAction()->items())
        out << i->title();
    return out;
}

// A delegate screen for the zip form.
class ZipFormOwner : public ui::ViewController, public CreateArchiveViewControllerDelegate,
                     public FileManagerControllerDelegate {
public:
    // Every name handed to createArchiveSuccess is kept in order, and reloads counts reload
    // callbacks, so a test can tell one success from several.
    QStringList created;
    int reloads = 0;
    void createArchiveSuccess(const QString& fileName) override { created << fileName; }
    void makeSomethingDidFinishReloadData() override { ++reloads; }
    // Returning true reports that this owner handles the reload callback, which lets reloads be
    // counted.
    bool answersMakeSomethingDidFinishReloadData() const override { return true; }
};

} // namespace

TEST(ArchiveScreen, BrowsesAZipAndExtractsTheMarkedRows)
{
    makePhotosZip();
    ScreenHost host(ScreenHost::documents());
    auto* top = openArchive(host, "photos.zip");
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->title(), "photos.zip");
    EXPECT_EQ(barTitles(top), (QStringList{"Extract", "Append"}));
    // Only direct children are listed: docs/b.txt and docs/c.txt sit under the docs row, not
    // beside a.txt.
    EXPECT_EQ(ScreenHost::names(top->arrTable()), (QStringList{"a.txt", "docs"}));
    auto* docsCell = qobject_cast<ArchiveTableViewCell*>(top->tableView()->cellForRowAtIndexPath({0, 1}));
    ASSERT_NE(docsCell, nullptr);
    EXPECT_EQ(docsCell->lbFileInfo()->text(), "2 Items");

    // Into docs: Extract alone; mark c.txt and extract.
    top->tableView()->tapRowAtIndexPath({0, 1});
    // Tapping the folder row pushes a second archive screen scoped to "docs"; settle() lets the
    // push finish before the top controller is read.
    ScreenHost::settle();
    auto* sub = qobject_cast<ArchiveViewController*>(top->navigationController()->topViewController());
    ASSERT_NE(sub, nullptr);
    ASSERT_NE(sub, top);
    ASSERT_TRUE(runUntil([&] { return !sub->isWorking(); }));
    EXPECT_EQ(sub->dataSource()->currPath(), "docs");
    // Append is offered only on the archive's top level, so the sub screen shows Extract alone.
    EXPECT_EQ(barTitles(sub), (QStringList{"Extract"}));
    EXPECT_EQ(ScreenHost::names(sub->arrTable()), (QStringList{"b.txt", "c.txt"}));
    auto* cCell = qobject_cast<ArchiveTableViewCell*>(sub->tableView()->cellForRowAtIndexPath({0, 1}));
    ASSERT_NE(cCell, nullptr);
    cCell->btnSelected()->tap();
    EXPECT_TRUE(sub->isMarked(1));
    // Marked rows are given as paths inside the archive, with the folder prefix, not as bare row
    // names.
    EXPECT_EQ(sub->buildExtractFiles(), (QStringList{"docs/c.txt"}));
    // Item 0 is Extract. Output goes to a folder named after the archive without its extension,
    // keeping the inner path, and the archive screens are dismissed so the host's own navigation
    // controller is presented again.
    sub->menuAction()->tapItemAtIndex(0);
    ASSERT_TRUE(runUntil([&] { return host.presented() == host.nav; }));
    EXPECT_EQ(readFile(docs("photos/docs/c.txt")), "sea");
    EXPECT_FALSE(QFileInfo::exists(docs("photos/docs/b.txt")));
    EXPECT_FALSE(QFileInfo::exists(docs("photos/a.txt")));
    // The file manager shows the new folder when it lists again.
    ASSERT_TRUE(runUntil([&] { return ScreenHost::names(host.fm->items()).contains("photos"); }));
}

TEST(ArchiveScreen, ExtractWithNothingMarkedAsksAndExtractsEverything)
{
    makePhotosZip();
    ScreenHost host(ScreenHost::documents());
    auto* top = openArchive(host, "photos.zip");
    ASSERT_NE(top, nullptr);
    top->tableView()->tapRowAtIndexPath({0, 1});
    ScreenHost::settle();
    auto* sub = qobject_cast<ArchiveViewController*>(top->navigationController()->topViewController());
    ASSERT_TRUE(runUntil([&] { return sub && !sub->isWorking(); }));

    sub->menuAction()->tapItemAtIndex(0);
    ui::AlertView* ask = sub->extractAllAlert();
    ASSERT_NE(ask, nullptr);
    EXPECT_EQ(ask->message(), "You did not select any files. Would you like to extract all files?");
    // Button 0 cancels; nothing is written, not even the target folder.
    ask->tapButtonAtIndex(0);   // Cancel
    ScreenHost::settle();
    EXPECT_FALSE(QFileInfo::exists(docs("photos")));

    sub->menuAction()->tapItemAtIndex(0);
    ASSERT_NE(sub->extractAllAlert(), nullptr);
    sub->extractAllAlert()->tapButtonAtIndex(1);   // OK: the whole archive, not only docs
    ASSERT_TRUE(runUntil([&] { return host.presented() == host.nav; }));
    // treeOf lists folders with a trailing slash; all four entries appear, so "extract all" covers
    // the whole archive even from the docs screen.
    EXPECT_EQ(filestest::treeOf(docs("photos")), (QStringList{"a.txt", "docs/", "docs/b.txt", "docs/c.txt"}));
}

TEST(ArchiveScreen, MarksSurviveScrollingAndSubFolderVisits)
{
    QDir().mkpath(docs());
    // 2100 top-level files plus a sub folder give 2101 rows, enough to reach row indices past
    // 2048.
    filestest::makeZip(docs("many.zip"), R"PY(
with zipfile.ZipFile(path, 'w') as z:
    for i in range(2100):
        z.writestr('f%04d.txt' % i, str(i))
    z.writestr('sub/x.txt', 'x')
)PY");
    ScreenHost host(ScreenHost::documents());
    auto* top = openArchive(host, "many.zip");
    ASSERT_NE(top, nullptr);
    ASSERT_EQ(top->arrTable().size(), 2101);
    // Rows past the first 2048 take marks like any other.
    top->selectFileExtracts(2099);
    top->selectFileExtracts(3);
    // Scrolling without animation makes the table create the cell for row 2099, so the check below
    // sees whether the mark is drawn on a freshly made cell.
    top->tableView()->scrollToRowAtIndexPath_atScrollPosition_animated({0, 2099}, ui::ScrollPosition::Top, false);
    ScreenHost::settle();
    auto* cell = qobject_cast<ArchiveTableViewCell*>(top->tableView()->cellForRowAtIndexPath({0, 2099}));
    ASSERT_NE(cell, nullptr);
    EXPECT_TRUE(cell->btnSelected()->isSelected());

    const int subRow = ScreenHost::rowOf(top->arrTable(), "sub");
    top->tableView()->tapRowAtIndexPath({0, subRow});
    ScreenHost::settle();
    auto* sub = qobject_cast<ArchiveViewController*>(top->navigationController()->topViewController());
    ASSERT_TRUE(runUntil([&] { return sub && !sub->isWorking(); }));
    // A mark on the sub screen belongs to that screen; after the pop, the top screen's list holds
    // only its own two marks.
    sub->selectFileExtracts(0);
    top->navigationController()->popViewControllerAnimated(false);
    ScreenHost::settle();
    EXPECT_EQ(top->buildExtractFiles(), (QStringList{"f0003.txt", "f2099.txt"}));
    top->extractfiles(top->buildExtractFiles());
    ASSERT_TRUE(runUntil([&] { return host.presented() == host.nav; }));
    EXPECT_EQ(filestest::treeOf(docs("many")), (QStringList{"f0003.txt", "f2099.txt"}));
}

TEST(ArchiveScreen, DamagedArchiveShowsTheErrorWithoutASpinner)
{
    // A file that starts the way a zip would, followed by plain text, so opening it fails while
    // reading entries.
    writeFile(docs("broken.zip"), QByteArray("PK\x03\x04 this is not really a zip archive", 40));
    ScreenHost host(ScreenHost::documents());
    auto* top = openArchive(host, "broken.zip");
    ASSERT_NE(top, nullptr);
    ASSERT_TRUE(runUntil([] { return ui::AlertView::topAlert() != nullptr; }));
    EXPECT_EQ(ui::AlertView::topAlert()->title(), "Error");
    // The domain, then the cause in words.
    EXPECT_TRUE(ui::AlertView::topAlert()->message().startsWith("Error files\n")) << ui::AlertView::topAlert()->message().toStdString();
    EXPECT_TRUE(ui::AlertView::topAlert()->message().contains("damaged")) << ui::AlertView::topAlert()->message().toStdString();
    // A failed listing must take the indicator down and leave the table empty.
    EXPECT_EQ(top->hud(), nullptr);
    EXPECT_EQ(top->arrTable().size(), 0);
    ScreenHost::closeAlerts();
}

TEST(ArchiveScreen, ExtractionFailureIsShownAndTheScreenStays)
{
    makePhotosZip();
    // A plain file takes the name of the folder the extraction would create, so extracting has
    // nowhere to write.
    writeFile(docs("photos"), "a file where the folder would go");
    ScreenHost host(ScreenHost::documents());
    auto* top = openArchive(host, "photos.zip");
    ASSERT_NE(top, nullptr);
    // An empty list asks for the whole archive, as in the RAR test below.
    top->extractfiles({});
    ASSERT_TRUE(runUntil([&] { return !top->isWorking(); }));
    ScreenHost::settle();
    ui::AlertView* alert = ui::AlertView::topAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->title(), "Error");
    EXPECT_FALSE(alert->message().isEmpty());
    EXPECT_EQ(top->hud(), nullptr);
    // On failure the archive screen is not dismissed, and the blocking file is left untouched.
    EXPECT_EQ(host.presented(), top->navigationController());
    EXPECT_EQ(readFile(docs("photos")), "a file where the folder would go");
    ScreenHost::closeAlerts();
}

TEST(ArchiveScreen, RarArchivesBrowseAndExtractWithoutAppend)
{
    QDir().mkpath(docs());
    // Rar4Writer builds the archive in the test, so no RAR fixture file is needed; "notes" appears
    // as a folder only through the path of its entry.
    Rar4Writer rar;
    rar.addFile("notes/one.txt", "first");
    rar.addFile("two.txt", "second");
    rar.write(docs("pack.rar"));
    ScreenHost host(ScreenHost::documents());
    auto* top = openArchive(host, "pack.rar");
    ASSERT_NE(top, nullptr);
    // RAR archives get Extract only; Append is offered for zips.
    EXPECT_EQ(barTitles(top), (QStringList{"Extract"}));
    EXPECT_EQ(ScreenHost::names(top->arrTable()), (QStringList{"notes", "two.txt"}));
    top->extractfiles({});
    ASSERT_TRUE(runUntil([&] { return host.presented() == host.nav; }));
    EXPECT_EQ(readFile(docs("pack/notes/one.txt")), "first");
    EXPECT_EQ(readFile(docs("pack/two.txt")), "second");
}

TEST(ArchiveScreen, AppendPicksFilesFromDocumentsAndListsThem)
{
    makePhotosZip();
    writeFile(docs("new1.txt"), "one");
    writeFile(docs("new2.txt"), "two");
    writeFile(docs("Sub/deep.txt"), "deep");
    ScreenHost host(ScreenHost::documents());
    auto* top = openArchive(host, "photos.zip");
    ASSERT_NE(top, nullptr);
    ui::NavigationController* anav = top->navigationController();

    // Item 1 is Append, which pushes the file picker onto the archive's own navigation controller.
    top->menuAction()->tapItemAtIndex(1);
    ScreenHost::settle();
    auto* picker = qobject_cast<SelectFileViewController*>(anav->topViewController());
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->title(), "Append");
    // The archive itself is not offered.
    EXPECT_FALSE(ScreenHost::names(picker->arrTable()).contains("photos.zip"));
    // A file row's tap does nothing; its check button marks it.
    const int r1 = ScreenHost::rowOf(picker->arrTable(), "new1.txt");
    const int r2 = ScreenHost::rowOf(picker->arrTable(), "new2.txt");
    picker->tableView()->tapRowAtIndexPath({0, r1});
    ScreenHost::settle();
    // The tap on a file row leaves the picker on top; only the check button or tapCheck marks a
    // row.
    EXPECT_EQ(anav->topViewController(), picker);
    auto* cell = qobject_cast<FileTableViewCell*>(picker->tableView()->cellForRowAtIndexPath({0, r1}));
    ASSERT_NE(cell, nullptr);
    ASSERT_NE(cell->btnSelected(), nullptr);
    cell->btnSelected()->tap();
    picker->tapCheck(r2);
    EXPECT_TRUE(picker->isMarked(r1));
    // Done returns to the archive screen, which appends the marked files and lists again. lsAppend
    // keeps full paths in row order, and zipTest reporting nothing means the rewritten archive
    // passes its integrity check.
    picker->actionDone();
    ASSERT_TRUE(runUntil([&] { return anav->topViewController() == top && !top->isWorking(); }));
    EXPECT_EQ(top->lsAppend(), (QStringList{docs("new1.txt"), docs("new2.txt")}));
    EXPECT_EQ(ScreenHost::names(top->arrTable()), (QStringList{"a.txt", "docs", "new1.txt", "new2.txt"}));
    EXPECT_EQ(filestest::zipTest(docs("photos.zip")), "");
    EXPECT_EQ(filestest::zipRead(docs("photos.zip"), "new2.txt"), "two");
}

// A file that cannot be added, and an archive that may not be changed (marked read-only):
// the alert names them and the cause in words, and the archive stays as it was.
TEST(ArchiveScreen, AppendFailureIsShownAndTheArchiveStaysAsItWas)
{
    // what labels the trace, chosen is a name under documents, mode is applied to the archive with
    // chmod, and said is the text the alert must contain.
    struct Case {
        const char* what;
        QString chosen;
        mode_t mode;
        QString said;
    };
    const Case cases[] = {
        {"a file that is gone", "gone.txt", 0644, "“gone.txt” cannot be added"},
        {"a read-only archive", "new.txt", 0444, "“photos.zip” is read-only"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        makePhotosZip();
        writeFile(docs("new.txt"), "new");
        // chmod runs before the snapshot, so the bytes compared afterwards are those of the
        // archive in the mode under test.
        ASSERT_EQ(::chmod(QFile::encodeName(docs("photos.zip")).constData(), c.mode), 0);
        const QByteArray before = readFile(docs("photos.zip"));
        ScreenHost host(ScreenHost::documents());
        auto* top = openArchive(host, "photos.zip");
        ASSERT_NE(top, nullptr);
        // The picker's delegate method is called directly with a full path, skipping the picker
        // screens.
        top->selectFileDidSelected({docs(c.chosen)});
        ASSERT_TRUE(runUntil([&] { return !top->isWorking(); }));
        ScreenHost::settle();
        ui::AlertView* alert = ui::AlertView::topAlert();
        ASSERT_NE(alert, nullptr);
        EXPECT_EQ(alert->title(), "Error");
        // No developer's domain, no full path.
        EXPECT_TRUE(alert->message().contains(c.said)) << alert->message().toStdString();
        EXPECT_FALSE(alert->message().contains("NSPOSIXErrorDomain")) << alert->message().toStdString();
        // Neither the POSIX error domain nor the full documents path may reach the user.
        EXPECT_FALSE(alert->message().contains(docs())) << alert->message().toStdString();
        EXPECT_EQ(readFile(docs("photos.zip")), before);
        EXPECT_EQ(ScreenHost::names(top->arrTable()), (QStringList{"a.txt", "docs"}));
        ScreenHost::closeAlerts();
        // The archive is removed so the next case writes a fresh file instead of one left with the
        // previous mode.
        QFile::remove(docs("photos.zip"));
    }
}

TEST(ArchiveScreen, PickerMarksBelongToEachScreen)
{
    writeFile(docs("top.txt"), "t");
    writeFile(docs("Sub/one.txt"), "1");
    writeFile(docs("Sub/two.txt"), "2");
    writeFile(docs("Sub/a.zip"), "z");

    struct Owner : ui::ViewController, SelectFileViewControllerDelegate {
        QList<QStringList> answers;
        void selectFileDidSelected(const QStringList& p) override { answers << p; }
    };
    // With animations off, pushes and pops complete within settle().
    ui::setAnimationsEnabled(false);
    ui::Window window;
    auto* owner = new Owner;
    auto* nav = ui::NavigationController::initWithRootViewController(owner);
    window.setRootViewController(nav);
    window.makeKeyAndVisible();

    auto* picker = new SelectFileViewController;
    picker->setDelegate(owner);
    picker->setDataSource(ScreenHost::documents());
    // Hiding Sub/a.zip leaves Sub with two rows; the root lists top.txt before Sub.
    picker->setArrDontShow({docs("Sub/a.zip")});
    nav->pushViewController_animated(picker, false);
    ScreenHost::settle();
    ASSERT_EQ(ScreenHost::names(picker->arrTable()), (QStringList{"top.txt", "Sub"}));
    picker->tapCheck(0);

    picker->tableView()->tapRowAtIndexPath({0, 1});
    ScreenHost::settle();
    auto* sub = qobject_cast<SelectFileViewController*>(nav->topViewController());
    ASSERT_NE(sub, nullptr);
    ASSERT_NE(sub, picker);
    EXPECT_EQ(ScreenHost::names(sub->arrTable()), (QStringList{"one.txt", "two.txt"}));
    // A pushed sub picker starts with no marks, even though row 0 is marked on the screen below
    // it.
    EXPECT_FALSE(sub->isMarked(0));
    sub->tapCheck(0);
    sub->tapCheck(1);
    // Done on the sub screen pops back to the owner and sends one answer holding only that
    // screen's marks, without top.txt.
    sub->actionDone();
    ScreenHost::settle();
    EXPECT_EQ(nav->topViewController(), owner);
    ASSERT_EQ(owner->answers.size(), 1);
    EXPECT_EQ(owner->answers[0], (QStringList{docs("Sub/one.txt"), docs("Sub/two.txt")}));
}

TEST(ArchiveScreen, ZipFormNames)
{
    struct Case {
        QString typed, expected;
    };
    const Case cases[] = {
        {"", "Archive.zip"},
        {"photos", "photos.zip"},
        {"photos.zip", "photos.zip"},
        {"photos.ZIP", "photos.ZIP.zip"},
        // What is added never takes a name that fits past 255 bytes.
        {QString(252, 'a'), QString(251, 'a') + ".zip"},
        {QString(127, QChar(0xE9)) + "x", QString(125, QChar(0xE9)) + ".zip"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CreateArchiveViewController::archiveNameFor(c.typed).toStdString(), c.expected.toStdString());
}

TEST(ArchiveScreen, ZipFormCreatesUnderAFreeNameAndRefusesPaths)
{
    writeFile(docs("pics/x.png"), "png");
    writeFile(docs("pics/s/y.png"), "yy");
    writeFile(docs("note.txt"), "note");
    // An existing Archive.zip forces the empty name onto the next free "Archive (1).zip", and the
    // taken file must keep its contents.
    writeFile(docs("Archive.zip"), "taken");
    ui::setAnimationsEnabled(false);
    ui::Window window;
    auto* owner = new ZipFormOwner;
    auto* nav = ui::NavigationController::initWithRootViewController(owner);
    window.setRootViewController(nav);
    window.makeKeyAndVisible();

    QList<FileItem> items;
    for (const QString& n : {QStringLiteral("pics"), QStringLiteral("note.txt")})
        items << FileItem::fromRecord({{FileRecord::name, n}, {FileRecord::cloudpath, docs(n)}});
    // Each call pushes a fresh form, types the name and presses return. The QPointer goes null
    // once the form is deleted, so callers use it to tell whether the form stayed up after a
    // refusal.
    auto submit = [&](const QString& typed) {
        auto* form = CreateArchiveViewController::initWithRootDir_withListFile(docs(), items);
        form->setDelegate(owner);
        nav->pushViewController_animated(form, false);
        ScreenHost::settle();
        EXPECT_EQ(form->title(), "New Archive");
        EXPECT_NE(form->nameField(), nullptr);
        QPointer<CreateArchiveViewController> guard(form);
        if (!form->nameField())
            return guard;
        form->nameField()->setText(typed);
        form->nameField()->pressReturn();
        // Waiting ends when the form is gone or has stopped working, covering both success and
        // refusal.
        runUntil([&] { return !guard || !guard->isWorking(); });
        ScreenHost::settle();
        return guard;
    };

    submit("");
    ASSERT_EQ(owner->created, (QStringList{"Archive (1).zip"}));
    EXPECT_EQ(owner->reloads, 1);
    EXPECT_EQ(nav->topViewController(), owner);
    QStringList names = filestest::zipNames(docs("Archive (1).zip"));
    names.sort();
    EXPECT_EQ(names, (QStringList{"note.txt", "pics/s/y.png", "pics/x.png"}));
    EXPECT_EQ(readFile(docs("Archive.zip")), "taken");

    // A path, and a name of the program's scratch files, which would be hidden and swept
    // away at the next start.
    const QString scratchShape = ".rbx-0123456789abcdef0123456789abcdef.part";
    // "../out" would climb out of documents, and the scratch-shaped name would be hidden and
    // removed at the next start; both are refused before anything is written.
    for (const QString& typed : {QString("../out"), scratchShape}) {
        auto refused = submit(typed);
        ASSERT_TRUE(refused);
        EXPECT_EQ(nav->topViewController(), refused.data());
        EXPECT_EQ(ScreenHost::alertMessage(), "Error to archive file " + typed + ".zip");
        ScreenHost::closeAlerts();
        nav->popViewControllerAnimated(false);
        ScreenHost::settle();
    }
    // Nothing may appear where "../out.zip" would land beside the documents folder.
    EXPECT_FALSE(QFileInfo::exists(fnd::homePath() + "/out.zip"));
    EXPECT_FALSE(QFileInfo::exists(docs(scratchShape + ".zip")));
    EXPECT_EQ(owner->created.size(), 1);

    // A typed name that fits 255 bytes, but not with ".zip" after it, is cut between whole
    // characters rather than failing once the whole archive is written.
    const QString parcel = QString::fromUcs4(U"\U0001F4E6");
    // Each typed name fits 255 bytes alone but not with ".zip": 252 ASCII bytes, 63 four-byte
    // characters (252 bytes) and 126 two-byte characters (252 bytes). All must be cut down rather
    // than fail.
    for (const QString& typed : {QString(252, 'a'), parcel.repeated(63), QString(126, QChar(0xE9))}) {
        SCOPED_TRACE(typed.toStdString());
        const qsizetype before = owner->created.size();
        auto form = submit(typed);
        // A missing creation is recorded and the loop moves on, closing the alert and popping any
        // form still up.
        if (owner->created.size() != before + 1) {
            ADD_FAILURE() << "not created: " << ScreenHost::alertMessage().toStdString();
            ScreenHost::closeAlerts();
            if (form)
                nav->popViewControllerAnimated(false);
            ScreenHost::settle();
            continue;
        }
        const QString made = owner->created.last();
        EXPECT_LE(QFile::encodeName(made).size(), 255);
        EXPECT_TRUE(made.endsWith(".zip"));
        // chopped(4) drops ".zip"; the rest must be a prefix of what was typed, so the cut fell
        // between whole characters and never split a surrogate pair.
        EXPECT_TRUE(typed.startsWith(made.chopped(4)));
        EXPECT_EQ(filestest::zipNames(docs(made)).size(), 3);
    }
    // A typed name the disk cannot take is said at once.
    const QString tooLong(300, 'z');
    auto refused = submit(tooLong);
    ASSERT_TRUE(refused);
    EXPECT_EQ(nav->topViewController(), refused.data());
    EXPECT_EQ(ScreenHost::alertMessage(), "Error to archive file " + tooLong + ".zip\nThe name is too long.");
    // Four creations: "Archive (1).zip" and the three cut names; the refusals added none.
    EXPECT_EQ(owner->created.size(), 4);
}

// The indicator shows a running job's progress as a bar, from the main queue, while the
// work is still going; a screen gone before the job ends is left alone.
TEST(ArchiveScreen, JobProgressShowsInTheIndicator)
{
    ui::setAnimationsEnabled(false);
    ui::Window window;
    auto* screen = new HUDTableViewController;
    auto* nav = ui::NavigationController::initWithRootViewController(screen);
    window.setRootViewController(nav);
    window.makeKeyAndVisible();
    ScreenHost::settle();
    screen->displayHUD();
    ASSERT_NE(screen->hud(), nullptr);

    // The flag is shared and atomic because the job's worker thread polls it while the test thread
    // sets it.
    auto release = std::make_shared<std::atomic_bool>(false);
    auto job = fnd::Job::create(QStringLiteral("bytes"), [release](fnd::JobContext& ctx) -> fnd::ErrorRef {
        // Total 200 with 50 done puts progress at 50 / 200 = 0.25, and the job then blocks so that
        // value can be seen while it is still running.
        ctx.setTotal(200);
        ctx.setDone(50);
        while (!*release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ctx.setDone(200);
        return nullptr;
    });
    // The indicator is tied to the job before start().
    showJobProgress(job, screen);
    job->start();
    ASSERT_TRUE(runUntil([&] { return screen->hud() && screen->hud()->progress() > 0.2f; }));
    EXPECT_EQ(screen->hud()->mode(), ui::HUDMode::Determinate);
    EXPECT_FLOAT_EQ(screen->hud()->progress(), 0.25f);
    EXPECT_FALSE(job->isFinished());
    *release = true;
    // After release, the job sets 200 of 200, so the bar must reach exactly 1.0 once it finishes.
    ASSERT_TRUE(runUntil([&] { return job->isFinished() && screen->hud()->progress() == 1.0f; }));
}
