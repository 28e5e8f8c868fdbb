// "File": the file manager over Documents, driven by clicks: a PDF opens in the reader and is
// left by Done, a picture opens in the desktop's own viewer (or says that none can), the sort
// segments sort and stay unselected, a row's menu acts on the row shown selected, and Back
// leads home.
#include "tests/launch/JourneyFixture.h"

#include "files/CreateArchiveViewController.h"
#include "files/FileHeaderSectionView.h"
#include "files/FileManagerController.h"
#include "files/FileTableViewCell.h"
#include "files/MoveFileViewController.h"
#include "files/PdfViewerController.h"
#include "files/RenameFileViewController.h"
#include "files/SelectFileViewController.h"
#include "platform/system/DesktopHandoff.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Controls.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TableViewCell.h"
#include "launch/HomeViewController.h"
#include "tests/files/FilesTestUtil.h"
#include "tests/support/FakeDesktop.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QUrl>
#include <QWindow>

#include <algorithm>
#include <functional>

using namespace std::chrono_literals;

namespace {

class FileJourney : public ProgramJourney {
protected:
    void SetUp() override
    {
        ProgramJourney::SetUp();
        QDir().mkpath(fnd::documentsPath());
        png_ = fnd::documentsPath() + "/shot.png";
        QImage picture(16, 16, QImage::Format_RGB32);
        picture.fill(Qt::red);
        ASSERT_TRUE(picture.save(png_));
        pdf_ = fnd::documentsPath() + "/manual.pdf";
        {
            QPdfWriter w(pdf_);
            QPainter p(&w);
            p.drawText(200, 200, QStringLiteral("page 1"));
            w.newPage();
            p.drawText(200, 200, QStringLiteral("page 2"));
        }
        launch();
    }
    void TearDown() override
    {
        ProgramJourney::TearDown();
        QFile::remove(png_);
        QFile::remove(pdf_);
    }
    FileManagerController* openFileManager()
    {
        EXPECT_TRUE(journey::click("File"));
        EXPECT_TRUE(journey::waitFor("shot.png"));
        return qobject_cast<FileManagerController*>(topScreen());
    }
    QString png_, pdf_;
};

TEST_F(FileJourney, PdfAndPictureOpenAndSortSegmentsStayUnselected)
{
    testsupport::FakeDesktop desktop(testsupport::FakeDesktop::Kind::Opens);
    FileManagerController* fm = openFileManager();
    ASSERT_TRUE(fm);

    // Every click sorts (the one direction flag flips each time, whichever segment) and no
    // segment stays selected, before or after.
    ui::SegmentedControl* sort = fm->sectionView()->segmentControl();
    EXPECT_EQ(sort->selectedSegmentIndex(), -1);
    struct Step {
        const char* segment;
        const char* key;
        bool ascending;
    };
    const Step steps[] = {{"Size", "size", false}, {"Date", "createdate", true}, {"Name", "name", false}, {"Name", "name", true}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.segment);
        ASSERT_TRUE(journey::click(step.segment));
        QStringList shown;
        const auto inOrder = [&](const QVariant& a, const QVariant& b) {
            const QVariant x = a.toMap().value(step.key), y = b.toMap().value(step.key);
            const int c = QString(step.key) == "size" ? int(x.toLongLong() > y.toLongLong()) - int(x.toLongLong() < y.toLongLong())
                                                      : QString::compare(x.toString(), y.toString());
            return step.ascending ? c < 0 : c > 0;
        };
        for (const QVariant& v : fm->items())
            shown << v.toMap().value("name").toString();
        EXPECT_TRUE(std::is_sorted(fm->items().begin(), fm->items().end(), inOrder)) << shown.join(" ").toStdString();
        EXPECT_EQ(sort->selectedSegmentIndex(), -1);
    }

    // The PDF in the program's reader, left by its Done.
    ASSERT_TRUE(journey::click("manual.pdf"));
    ASSERT_TRUE(journey::waitFor("Done"));
    auto* reader = qobject_cast<PdfViewerController*>(delegate_->tabbar()->topPresentedViewController());
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->pageCount(), 2);
    ASSERT_TRUE(journey::click("Done"));
    ASSERT_TRUE(journey::waitFor("shot.png"));
    // Escape leaves it as Done does.
    ASSERT_TRUE(journey::click("manual.pdf"));
    ASSERT_TRUE(journey::waitFor("Done"));
    ASSERT_TRUE(qobject_cast<PdfViewerController*>(delegate_->tabbar()->topPresentedViewController()));
    journey::key(Qt::Key_Escape);
    ASSERT_TRUE(testsupport::runUntil([&] { return delegate_->tabbar()->topPresentedViewController() == delegate_->tabbar(); }));
    ASSERT_TRUE(journey::waitFor("shot.png"));

    // The picture in the desktop's application.
    ASSERT_TRUE(journey::click("shot.png"));
    ASSERT_TRUE(testsupport::runUntil([&] { return !desktop.opened().isEmpty(); }))
        << journey::shownTexts().join(" | ").toStdString();
    EXPECT_EQ(desktop.opened(), QStringList{png_});
    ASSERT_TRUE(testsupport::runUntil([] { return sys::DesktopHandoff::shared().pending() == 0; }));
    testsupport::settle();
    EXPECT_TRUE(ui::AlertView::visibleAlerts().isEmpty());

    ASSERT_TRUE(journey::click("Back"));
    EXPECT_TRUE(testsupport::runUntil([&] { return atHome(); }));
    // Back home, the "File" row stays selected.
    auto* home = qobject_cast<HomeViewController*>(topScreen());
    ASSERT_TRUE(home);
    EXPECT_EQ(home->tableView()->indexPathForSelectedRow(), (ui::IndexPath{0, 0}));
}

TEST_F(FileJourney, PictureWithNoApplicationSaysSo)
{
    ASSERT_TRUE(openFileManager());
    // A bare desktop (nothing for pictures), and one whose viewer fails to start.
    for (auto kind : {testsupport::FakeDesktop::Kind::NoApplication, testsupport::FakeDesktop::Kind::OpenerFails}) {
        SCOPED_TRACE(int(kind));
        testsupport::FakeDesktop desktop(kind);
        ASSERT_TRUE(journey::click("shot.png"));
        ASSERT_TRUE(journey::waitFor("No application can open this file."))
            << journey::shownTexts().join(" | ").toStdString();
        EXPECT_EQ(ui::AlertView::topAlert()->title(), "shot.png");
        // The answer is the desktop's: the offscreen platform's own opener refuses
        // everything without asking anyone, which would say the same on any desktop.
        EXPECT_TRUE(desktop.consulted());
        if (kind == testsupport::FakeDesktop::Kind::OpenerFails)
            EXPECT_EQ(desktop.opened(), QStringList{png_}) << desktop.opened().join(", ").toStdString();
        ASSERT_TRUE(journey::click("OK"));
        EXPECT_TRUE(testsupport::runUntil([] { return ui::AlertView::visibleAlerts().isEmpty(); }));
    }
    ASSERT_TRUE(journey::click("Back"));
    EXPECT_TRUE(testsupport::runUntil([&] { return atHome(); }));
}

TEST_F(FileJourney, NameFormsTakeTheKeyboardAtOnce)
{
    // The forms raise the keyboard as they open: the user types straight away, with no
    // click into the field first.
    FileManagerController* fm = openFileManager();
    ASSERT_TRUE(fm);
    const auto record = [fm](const QString& name) {
        for (int i = 0; i < fm->items().size(); ++i)
            if (fm->items()[i].toMap().value("name").toString() == name)
                return i;
        return -1;
    };
    struct Case {
        const char* form;
        std::function<void()> open;
        const char* shown;   // the field's placeholder, when it shows
        QString typed;
        QString made;        // the entry it makes in Documents
    };
    const Case cases[] = {
        {"new folder", [] { EXPECT_TRUE(journey::click("filemanager.bundle/add")); }, "Enter folder's name", "Trips", "Trips"},
        {"new archive",
         [&] {
             const int shot = record("shot.png");
             ASSERT_GE(shot, 0);
             auto* form = CreateArchiveViewController::initWithRootDir_withListFile(
                 fnd::documentsPath(), {FileItem::fromRecord(fm->items()[shot].toMap())});
             form->setDelegate(fm);
             fm->navigationController()->pushViewController_animated(form, true);
         },
         "Enter archive's name", "shots", "shots.zip"},
        // The name part is selected, so typing replaces it and keeps the extension.
        {"rename", [&] { fm->showRenameView(record("shot.png")); }, nullptr, "pic", "pic.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.form);
        c.open();
        ASSERT_TRUE(testsupport::runUntil([&] { return topScreen() != fm; }));
        if (c.shown)
            ASSERT_TRUE(journey::waitFor(c.shown));
        journey::type(c.typed);
        journey::key(Qt::Key_Return);
        EXPECT_TRUE(testsupport::runUntil([&] { return topScreen() == fm; }))
            << journey::shownTexts().join(" | ").toStdString();
        EXPECT_TRUE(journey::waitFor(c.made)) << journey::shownTexts().join(" | ").toStdString();
        EXPECT_TRUE(QFileInfo::exists(fnd::documentsPath() + "/" + c.made));
        // A form left open (the keys went elsewhere) is closed for the next case.
        if (topScreen() != fm)
            fm->navigationController()->popToViewController_animated(fm, false);
    }
    EXPECT_TRUE(QFileInfo(fnd::documentsPath() + "/Trips").isDir());
    if (QFileInfo::exists(fnd::documentsPath() + "/pic.png"))
        png_ = fnd::documentsPath() + "/pic.png";
}

// Sorted by size, then the list goes back to the store's order (a search cancelled, left
// with Escape or cleared, a folder left): no segment claims an order, on this screen or the sub-folder's.
TEST_F(FileJourney, NoSegmentShowsSelectedWhenTheStoreOrderComesBack)
{
    testsupport::writeFile(fnd::documentsPath() + "/a-small.txt", "1");
    testsupport::writeFile(fnd::documentsPath() + "/zz-large.bin", QByteArray(100000, 'x'));
    FileManagerController* fm = openFileManager();
    ASSERT_TRUE(fm);
    ASSERT_TRUE(journey::waitFor("zz-large.bin"));
    ui::SegmentedControl* sort = fm->sectionView()->segmentControl();
    const auto names = [fm] {
        QStringList out;
        for (const QVariant& v : fm->items())
            out << v.toMap().value("name").toString();
        return out;
    };
    const QStringList storeOrder = names();

    struct Case {
        const char* name;
        std::function<void()> backToTheStoreOrder;
    };
    const Case cases[] = {
        {"search cancelled", [] {
             ASSERT_TRUE(journey::click("filemanager.bundle/708-search"));
             journey::type("a");
             ASSERT_TRUE(journey::click("Cancel"));
         }},
        {"search left with Escape", [] {
             ASSERT_TRUE(journey::click("filemanager.bundle/708-search"));
             journey::type("a");
             journey::key(Qt::Key_Escape);
         }},
        {"search cleared", [] {
             ASSERT_TRUE(journey::click("filemanager.bundle/708-search"));
             journey::type("zz");
             ASSERT_TRUE(testsupport::runUntil([] { return !journey::reachable("manual.pdf"); }));
             journey::key(Qt::Key_Backspace);
             journey::key(Qt::Key_Backspace);
             ASSERT_TRUE(journey::waitFor("manual.pdf"));
             ASSERT_TRUE(journey::click("Cancel"));
         }},
        {"folder left", [&] {
             ASSERT_TRUE(journey::click("Video"));
             ASSERT_TRUE(testsupport::runUntil([&] { return topScreen() != fm && journey::reachable("Size"); }));
             auto* sub = qobject_cast<FileManagerController*>(topScreen());
             ASSERT_TRUE(sub);
             EXPECT_EQ(sub->sectionView()->segmentControl()->selectedSegmentIndex(), -1);
             ASSERT_TRUE(journey::click("Back"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sort->selectedSegmentIndex(), -1);
        ASSERT_TRUE(journey::click("Size"));
        EXPECT_EQ(sort->selectedSegmentIndex(), -1);
        ASSERT_NE(names(), storeOrder);
        c.backToTheStoreOrder();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(testsupport::runUntil([&] { return topScreen() == fm && journey::reachable("Size"); }));
        ASSERT_TRUE(testsupport::runUntil([&] { return names() == storeOrder; })) << names().join(" ").toStdString();
        EXPECT_EQ(sort->selectedSegmentIndex(), -1);
    }
}

// A right click opens the row's menu on that row: it shows selected, alone, while the menu
// is up and after the menu is closed, and the menu's entries act on it. The list scrolls
// and its header hides with the wheel as before.
TEST_F(FileJourney, RowMenuActsOnTheRowShownSelected)
{
    testsupport::FakeDesktop desktop(testsupport::FakeDesktop::Kind::Opens);
    // Enough rows below the two to scroll the list.
    for (int i = 0; i < 20; ++i)
        testsupport::writeFile(fnd::documentsPath() + QStringLiteral("/z%1.txt").arg(i, 2, 10, QLatin1Char('0')), "z");
    FileManagerController* fm = openFileManager();
    ASSERT_TRUE(fm);
    const auto shownSelected = [fm] {
        QStringList out;
        for (ui::TableViewCell* cell : fm->tableView()->visibleCells())
            if (cell->isSelected())
                out << cell->textLabel()->text();
        return out;
    };
    const QStringList entries{"Move", "Rename", "Delete"};

    // The picture opened last stays selected, as a click leaves it.
    ASSERT_TRUE(journey::click("shot.png"));
    ASSERT_TRUE(testsupport::runUntil([&] { return !desktop.opened().isEmpty(); }));
    ASSERT_EQ(shownSelected(), QStringList{"shot.png"}) << shownSelected().join(", ").toStdString();

    ASSERT_TRUE(journey::rightClick("manual.pdf"));
    ASSERT_TRUE(testsupport::runUntil([&] { return journey::menuEntries() == entries; }))
        << journey::menuEntries().join(", ").toStdString();
    EXPECT_EQ(shownSelected(), QStringList{"manual.pdf"}) << shownSelected().join(", ").toStdString();
    // The right click opened nothing.
    EXPECT_EQ(delegate_->tabbar()->topPresentedViewController(), delegate_->tabbar());
    EXPECT_EQ(desktop.opened(), QStringList{png_});

    journey::key(Qt::Key_Escape);
    ASSERT_TRUE(testsupport::runUntil([] { return journey::menuEntries().isEmpty(); }));
    EXPECT_EQ(shownSelected(), QStringList{"manual.pdf"}) << shownSelected().join(", ").toStdString();
    const journey::Target list = journey::targetOf(fm->tableView(), "the list");
    ASSERT_TRUE(journey::turnWheel(list, -120));
    EXPECT_TRUE(testsupport::runUntil([&] { return fm->sectionView()->height() == 0; }));
    ASSERT_TRUE(journey::turnWheel(list, 120));
    EXPECT_TRUE(testsupport::runUntil([&] { return fm->sectionView()->height() == 44 && journey::reachable("shot.png"); }));

    ASSERT_TRUE(journey::rightClick("shot.png"));
    EXPECT_EQ(shownSelected(), QStringList{"shot.png"}) << shownSelected().join(", ").toStdString();
    ASSERT_TRUE(journey::chooseFromMenu("Rename"));
    ASSERT_TRUE(testsupport::runUntil([&] { return qobject_cast<RenameFileViewController*>(topScreen()); }));
    EXPECT_EQ(qobject_cast<RenameFileViewController*>(topScreen())->oldFile().value("name").toString(), "shot.png");
    ASSERT_TRUE(journey::click("Back"));
    ASSERT_TRUE(testsupport::runUntil([&] { return topScreen() == fm && journey::reachable("manual.pdf"); }))
        << (topScreen() == fm ? "" : "the file list is not on top; ")
        << journey::unreachable(journey::find("manual.pdf")).toStdString() << "\n(shown: "
        << journey::shownTexts().join(" | ").toStdString() << ")";
}

// A name far too long for the disk is refused with a message that quotes it: the message
// loses lines from its middle so that its reason is read and its OK stays inside the
// window, and a click on OK closes it.
TEST_F(FileJourney, RefusedLongNameLeavesTheAlertsOKInReach)
{
    FileManagerController* fm = openFileManager();
    ASSERT_TRUE(fm);
    const QString longName(1000, QLatin1Char('n'));
    struct Case {
        const char* form;
        std::function<void()> open;
    };
    const Case cases[] = {
        {"new folder", [] { EXPECT_TRUE(journey::click("filemanager.bundle/add")); }},
        {"rename",
         [] {
             ASSERT_TRUE(journey::rightClick("shot.png"));
             ASSERT_TRUE(testsupport::runUntil([] { return !journey::menuEntries().isEmpty(); }));
             ASSERT_TRUE(journey::chooseFromMenu("Rename"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.form);
        c.open();
        ASSERT_TRUE(testsupport::runUntil([&] { return topScreen() != fm; }));
        journey::type(longName);
        journey::key(Qt::Key_Return);
        ASSERT_TRUE(testsupport::runUntil([] { return ui::AlertView::topAlert() != nullptr; }));
        // The reason, at the message's end, is drawn whole.
        const QStringList reason = journey::shownTexts().filter("the name is too long");
        EXPECT_EQ(reason.size(), 1) << journey::shownTexts().join(" | ").toStdString();
        EXPECT_TRUE(journey::clippedTexts(journey::window()).filter("the name is too long").isEmpty())
            << journey::clippedTexts(journey::window()).join(" | ").toStdString();
        EXPECT_TRUE(journey::click("OK")) << journey::unreachable(journey::find("OK")).toStdString();
        EXPECT_TRUE(testsupport::runUntil([] { return ui::AlertView::visibleAlerts().isEmpty(); }));
        while (!ui::AlertView::visibleAlerts().isEmpty())
            ui::AlertView::topAlert()->dismissWithClickedButtonIndex_animated(0, false);
        fm->navigationController()->popToViewController_animated(fm, false);
    }
}

// A folder of the list that cannot be read once tapped (gone since it was listed, a file
// now, a chain of more links than the system follows) is said in an alert; after it the
// reason stands where the rows would be, whole and in reach, so the empty list is not taken
// for an empty folder. Back leads to the list, which shows its rows and no reason.
TEST_F(FileJourney, AFolderThatCannotBeReadSaysWhyInPlaceOfItsRows)
{
    const QString docs = fnd::documentsPath();
    struct Case {
        const char* folder;
        std::function<void(const QString& path)> spoil;
        const char* why;
    };
    const Case cases[] = {
        {"Gone", [](const QString& path) { ASSERT_TRUE(QDir(path).removeRecursively()); }, "it is no longer there"},
        {"Plain",
         [](const QString& path) {
             ASSERT_TRUE(QDir(path).removeRecursively());
             testsupport::writeFile(path, "a file now");
         },
         "it is no longer a folder"},
        {"Looped",
         [&](const QString& path) {
             ASSERT_TRUE(QDir(path).removeRecursively());
             QString next = "Far";
             for (int i = 0; i < 40; ++i) {
                 const QString link = QStringLiteral(".link%1").arg(i);
                 ASSERT_TRUE(QFile::link(next, docs + "/" + link));
                 next = link;
             }
             ASSERT_TRUE(QFile::link(next, path));
         },
         "it leads through too many links"},
    };
    QDir().mkpath(docs + "/Far");
    for (const Case& c : cases)
        testsupport::writeFile(docs + "/" + c.folder + "/inside.txt", "inside");
    FileManagerController* fm = openFileManager();
    ASSERT_TRUE(fm);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        ASSERT_TRUE(journey::waitFor(c.folder));
        c.spoil(docs + "/" + c.folder);
        ASSERT_TRUE(journey::click(c.folder));
        ASSERT_TRUE(testsupport::runUntil([] { return ui::AlertView::topAlert() != nullptr; }));
        const QString said = QStringLiteral("The folder “%1” could not be read: %2.").arg(c.folder, c.why);
        EXPECT_EQ(ui::AlertView::topAlert()->message(), said);
        ASSERT_TRUE(journey::click("OK"));
        ASSERT_TRUE(testsupport::runUntil([] { return ui::AlertView::visibleAlerts().isEmpty(); }));
        auto* shown = qobject_cast<FileManagerController*>(topScreen());
        ASSERT_TRUE(shown && shown != fm);
        EXPECT_EQ(shown->tableView()->numberOfRowsInSection(0), 0);
        EXPECT_TRUE(journey::reachable(said)) << journey::unreachable(journey::find(said)).toStdString() << " / "
                                              << journey::shownTexts().join(" | ").toStdString();
        EXPECT_TRUE(journey::clippedTexts(journey::window()).filter(c.why).isEmpty())
            << journey::clippedTexts(journey::window()).join(" | ").toStdString();
        ASSERT_TRUE(journey::click("Back"));
        ASSERT_TRUE(testsupport::runUntil([&] { return topScreen() == fm; }));
        EXPECT_TRUE(journey::waitFor("shot.png"));
        EXPECT_FALSE(journey::reachable(said));
    }
}

// The folder chooser of a row's "Move" and the picker of an archive's "Append" say why a
// folder opened in them cannot be read (here: gone since it was listed), instead of showing
// it as a folder with nothing in it; once the alert is answered the reason stays, whole and
// in reach, where the rows would be.
TEST_F(FileJourney, ChooserAndPickerSayWhyAFolderCannotBeRead)
{
    const QString docs = fnd::documentsPath();
    QDir().mkpath(docs + "/Target");
    QDir().mkpath(docs + "/Source");
    filestest::makeZip(docs + "/photos.zip", "with zipfile.ZipFile(path, 'w') as z:\n    z.writestr('a.txt', 'a')\n");
    FileManagerController* fm = openFileManager();
    ASSERT_TRUE(fm);
    const auto saysGone = [](const char* folder) -> ::testing::AssertionResult {
        if (!testsupport::runUntil([] { return ui::AlertView::topAlert() != nullptr; }))
            return ::testing::AssertionFailure() << "nothing said; shown: " << journey::shownTexts().join(" | ").toStdString();
        const QString said = ui::AlertView::topAlert()->message();
        if (said != QStringLiteral("The folder “%1” could not be read: it is no longer there.").arg(folder))
            return ::testing::AssertionFailure() << "said: " << said.toStdString();
        if (auto r = journey::click("OK"); !r)
            return r;
        if (!testsupport::runUntil([] { return ui::AlertView::visibleAlerts().isEmpty(); }))
            return ::testing::AssertionFailure() << "the alert stayed";
        if (!journey::reachable(said))
            return ::testing::AssertionFailure() << "after the alert the list says nothing: "
                                                 << journey::unreachable(journey::find(said)).toStdString() << "; shown: "
                                                 << journey::shownTexts().join(" | ").toStdString();
        if (const QStringList cut = journey::clippedTexts(journey::window()).filter(folder); !cut.isEmpty())
            return ::testing::AssertionFailure() << "cut: " << cut.join(" | ").toStdString();
        return ::testing::AssertionSuccess();
    };

    {
        SCOPED_TRACE("Move");
        ASSERT_TRUE(journey::swipeLeft(journey::waitFor("shot.png")));
        ASSERT_TRUE(journey::click("Move"));
        ASSERT_TRUE(testsupport::runUntil([&] { return qobject_cast<MoveFileViewController*>(topScreen()); }));
        ASSERT_TRUE(journey::waitFor("Target"));
        ASSERT_TRUE(QDir(docs + "/Target").removeRecursively());
        ASSERT_TRUE(journey::click("Target"));
        EXPECT_TRUE(saysGone("Target"));
        ASSERT_TRUE(journey::click("Back"));
        ASSERT_TRUE(journey::click(journey::waitFor("Cancel")));
        ASSERT_TRUE(testsupport::runUntil([&] { return topScreen() == fm; }));
    }
    {
        SCOPED_TRACE("Append");
        ASSERT_TRUE(journey::click(journey::waitFor("photos.zip")));
        ASSERT_TRUE(journey::click(journey::waitFor("Append")));
        ASSERT_TRUE(testsupport::runUntil([&] { return qobject_cast<SelectFileViewController*>(topScreen()); }));
        ASSERT_TRUE(journey::waitFor("Source"));
        ASSERT_TRUE(QDir(docs + "/Source").removeRecursively());
        ASSERT_TRUE(journey::click("Source"));
        EXPECT_TRUE(saysGone("Source"));
    }
}

// Escape is the Cancel of the folder chooser (from inside a folder too) and of an
// archive's sheet; with an alert over the sheet it closes the alert only. Nothing is moved
// or extracted.
TEST_F(FileJourney, EscapeIsCancelOfTheChooserAndTheArchiveSheet)
{
    const QString docs = fnd::documentsPath();
    QDir().mkpath(docs + "/Target/Inner");
    filestest::makeZip(docs + "/photos.zip", "with zipfile.ZipFile(path, 'w') as z:\n    z.writestr('a.txt', 'a')\n");
    FileManagerController* fm = openFileManager();
    ASSERT_TRUE(fm);
    const auto backAtTheList = [&] {
        return testsupport::runUntil([&] { return topScreen() == fm; }) && journey::waitFor("shot.png");
    };
    {
        SCOPED_TRACE("the chooser, from inside a folder");
        ASSERT_TRUE(journey::rightClick(journey::waitFor("shot.png")));
        ASSERT_TRUE(journey::chooseFromMenu("Move"));
        ASSERT_TRUE(testsupport::runUntil([&] { return qobject_cast<MoveFileViewController*>(topScreen()); }));
        ASSERT_TRUE(journey::click(journey::waitFor("Target")));
        ASSERT_TRUE(journey::waitFor("Inner"));
        journey::key(Qt::Key_Escape);
        EXPECT_TRUE(backAtTheList()) << journey::shownTexts().join(" | ").toStdString();
        EXPECT_TRUE(QFileInfo::exists(png_));
    }
    {
        SCOPED_TRACE("the archive's sheet");
        ASSERT_TRUE(journey::click(journey::waitFor("photos.zip")));
        ASSERT_TRUE(journey::click(journey::waitFor("Extract")));
        ASSERT_TRUE(testsupport::runUntil([] { return ui::AlertView::topAlert() != nullptr; }));
        journey::key(Qt::Key_Escape);
        ASSERT_TRUE(testsupport::runUntil([] { return ui::AlertView::visibleAlerts().isEmpty(); }));
        EXPECT_TRUE(journey::reachable("Extract")) << "the sheet went with the alert";
        journey::key(Qt::Key_Escape);
        EXPECT_TRUE(backAtTheList()) << journey::shownTexts().join(" | ").toStdString();
        EXPECT_FALSE(QFileInfo::exists(docs + "/photos")) << "extracted";
    }
}

} // namespace


// The window keeps the size its screens lay out for: a request to make it narrower is
// refused, and there the list's size and date stand apart, inside the window.
TEST_F(FileJourney, WindowRefusesToShrinkBelowWhereTheListLaysOut)
{
    QWidget* window = journey::window();
    const QSize least = window->minimumSize();
    ASSERT_GT(least.width(), 0);
    window->windowHandle()->resize(250, least.height());
    EXPECT_TRUE(testsupport::runUntil([&] {
        return window->width() >= least.width() && window->windowHandle()->width() >= least.width();
    }, 20s)) << window->width();

    openFileManager();
    auto* cell = dynamic_cast<FileTableViewCell*>(journey::cellOf("shot.png"));
    ASSERT_TRUE(cell);
    auto inWindow = [&](QWidget* w) { return QRect(w->mapTo(window, QPoint(0, 0)), w->size()); };
    const QRect size = inWindow(cell->lbFilesize()), date = inWindow(cell->lbLastupdate());
    EXPECT_FALSE(cell->lbFilesize()->text().isEmpty());
    EXPECT_FALSE(cell->lbLastupdate()->text().isEmpty());
    EXPECT_FALSE(size.intersects(date)) << size.right() << " " << date.left();
    EXPECT_TRUE(window->rect().contains(size));
    EXPECT_TRUE(window->rect().contains(date));
}

namespace {

// A file whose link leads out of Documents is listed but never opened, and every way in
// says so in words: a click or a double click on each kind of file, the files of a listed
// folder that leads out (the folder itself lists), and the player's list reaching one, with
// its Edit and Save to camera roll. Nothing opens and nothing goes to the desktop.
TEST_F(FileJourney, AFileLinkedFromOutsideDocumentsIsRefusedInWords)
{
    testsupport::FakeDesktop desktop(testsupport::FakeDesktop::Kind::Opens);
    const QString out = testsupport::makeTempDir("Outside");
    testsupport::writeFile(out + "/note.txt", "not for the program");
    testsupport::writeFile(out + "/page.html", "<p>not for the program</p>");
    ASSERT_TRUE(QFile::copy(pdf_, out + "/book.pdf"));
    ASSERT_TRUE(QFile::copy(png_, out + "/pic.png"));
    filestest::makeZip(out + "/pack.zip", "with zipfile.ZipFile(path, 'w') as z:\n    z.writestr('a.txt', 'a')\n");
    const QString links = fnd::documentsPath() + "/Links";
    ASSERT_TRUE(QDir().mkpath(links));
    for (const QString& clip : {out + "/clip.mp4", links + "/a-in.mp4"})
        ASSERT_TRUE(testsupport::ffmpeg({"-f", "lavfi", "-i", "testsrc=s=64x48:r=10:d=20", "-c:v", "libx264", "-pix_fmt",
                                         "yuv420p", clip})
                        .ok());
    const QStringList files{"note.txt", "page.html", "book.pdf", "pic.png", "pack.zip", "clip.mp4"};
    for (const QString& name : files)
        ASSERT_TRUE(QFile::link(out + "/" + name, links + "/" + name));
    ASSERT_TRUE(QFile::link(out, links + "/Away"));
    FileManagerController* fm = openFileManager();
    ASSERT_TRUE(fm);
    ASSERT_TRUE(journey::click("Links"));
    ASSERT_TRUE(journey::waitFor("Away"));
    ui::ViewController* list = topScreen();

    // One alert that names the file and says why; its OK leaves the list as it was.
    const auto refused = [&](const QString& name, const QString& verb) -> ::testing::AssertionResult {
        if (!testsupport::runUntil([] { return ui::AlertView::topAlert() != nullptr; }))
            return ::testing::AssertionFailure() << name.toStdString() << ": no alert";
        testsupport::settle();
        const QString said = ui::AlertView::topAlert()->message();
        const QString want = QStringLiteral("\u201C%1\u201D cannot be %2: it lies outside Documents.").arg(name, verb);
        if (said != want || ui::AlertView::visibleAlerts().size() != 1)
            return ::testing::AssertionFailure() << name.toStdString() << " said \"" << said.toStdString() << "\" in "
                                                 << ui::AlertView::visibleAlerts().size() << " alert(s)";
        if (auto r = journey::click("OK"); !r)
            return r;
        if (!testsupport::runUntil([] { return ui::AlertView::visibleAlerts().isEmpty(); }))
            return ::testing::AssertionFailure() << name.toStdString() << ": the alert stayed";
        return ::testing::AssertionSuccess();
    };
    const auto nothingOpened = [&] {
        return topScreen() == list && delegate_->tabbar()->topPresentedViewController() == delegate_->tabbar();
    };
    for (const QString& name : files) {
        SCOPED_TRACE(name.toStdString());
        ASSERT_TRUE(journey::click(journey::waitFor(name)));
        EXPECT_TRUE(refused(name, "opened"));
        EXPECT_TRUE(nothingOpened());
    }
    ASSERT_TRUE(journey::doubleClick(journey::waitFor("book.pdf")));
    EXPECT_TRUE(refused("book.pdf", "opened"));
    EXPECT_TRUE(nothingOpened());

    // The folder lists what it holds; its files are refused all the same.
    ASSERT_TRUE(journey::click("Away"));
    ASSERT_TRUE(journey::waitFor("pack.zip"));
    ASSERT_NE(topScreen(), list);
    ASSERT_TRUE(journey::click("note.txt"));
    EXPECT_TRUE(refused("note.txt", "opened"));
    ASSERT_TRUE(journey::click("Back"));
    ASSERT_TRUE(testsupport::runUntil([&] { return topScreen() == list; }));

    // The player's list reaches the clip from the one before it.
    ASSERT_TRUE(journey::click(journey::waitFor("a-in.mp4")));
    ASSERT_TRUE(journey::click(journey::waitFor("player.bundle/playback_next")));
    EXPECT_TRUE(refused("clip.mp4", "played"));
    for (const auto& [action, verb] : {std::pair{"Edit", "edited"}, std::pair{"Save to camera roll", "saved to the camera roll"}}) {
        SCOPED_TRACE(action);
        ASSERT_TRUE(journey::click(journey::waitFor("player.bundle/212-action2")));
        ASSERT_TRUE(journey::click(journey::waitFor(action)));
        EXPECT_TRUE(refused("clip.mp4", verb));
    }
    ASSERT_TRUE(journey::click("Done"));
    EXPECT_TRUE(journey::waitFor("Away"));
    EXPECT_EQ(desktop.opened(), QStringList());
}

} // namespace
