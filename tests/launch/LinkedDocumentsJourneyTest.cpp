// "File" over a Documents that is a link (to another disk, or to a folder on the same
// disk), driven by clicks and keys on the program's window: new folders, copies and moves
// land at its top; a link to a folder inside it opens as that folder and appends to a zip
// as what it holds.
#include "tests/launch/JourneyFixture.h"

#include "files/ArchiveViewController.h"
#include "files/FileManagerController.h"
#include "files/FileTableViewCell.h"
#include "files/MoveFileViewController.h"
#include "files/SelectFileViewController.h"
#include "shell/ButtonHit.h"
#include "tests/files/FilesTestUtil.h"
#include "tests/support/FakeDesktop.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QPdfWriter>

using testsupport::LinkedDocuments;
using testsupport::writeFile;

namespace {

class LinkedDocumentsJourney : public ProgramJourney, public ::testing::WithParamInterface<LinkedDocuments> {
protected:
    void SetUp() override
    {
        ProgramJourney::SetUp();
        QString why;
        linked_ = testsupport::linkDocuments(GetParam(), &why);
        if (!linked_)
            GTEST_SKIP() << "no second file system: " << why.toStdString();
        docs_ = fnd::documentsPath();
        ASSERT_TRUE(QFileInfo(docs_).isSymLink());
    }
    void TearDown() override
    {
        ProgramJourney::TearDown();
        linked_.reset();
    }
    FileManagerController* openFileManager(const QString& shown)
    {
        launch();
        EXPECT_TRUE(journey::click("File"));
        EXPECT_TRUE(journey::waitFor(shown)) << journey::shownTexts().join(" | ").toStdString();
        return qobject_cast<FileManagerController*>(topScreen());
    }
    // The alerts shown now, as text (empty when none).
    std::string alertsShown() const
    {
        QStringList out;
        for (ui::AlertView* a : ui::AlertView::visibleAlerts())
            out << a->title() + ": " + a->message();
        return out.join(" | ").toStdString();
    }
    std::shared_ptr<void> linked_;
    QString docs_;
};

// The add button's form at the top, with a name and with none (the default name).
TEST_P(LinkedDocumentsJourney, NewFoldersAtItsTop)
{
    QDir().mkpath(docs_ + "/Sub");
    FileManagerController* fm = openFileManager("Sub");
    ASSERT_TRUE(fm);
    struct Folder {
        QString typed, made;
    };
    for (const Folder& f : {Folder{"Trips", "Trips"}, Folder{"", "New Folder"}}) {
        SCOPED_TRACE(f.made.toStdString());
        ASSERT_TRUE(journey::click("filemanager.bundle/add"));
        ASSERT_TRUE(journey::waitFor("Enter folder's name"));
        journey::type(f.typed);
        journey::key(Qt::Key_Return);
        ASSERT_TRUE(testsupport::runUntil([&] { return topScreen() == fm; }))
            << alertsShown() << " / " << journey::shownTexts().join(" | ").toStdString();
        EXPECT_TRUE(journey::waitFor(f.made));
        EXPECT_TRUE(QFileInfo(docs_ + "/" + f.made).isDir());
    }
}

// A link to a file opens as that file, so its row shows that file's size, not the link's.
TEST_P(LinkedDocumentsJourney, ALinkToAFileShowsTheSizeOfWhatItLeadsTo)
{
    writeFile(docs_ + "/archive.zip", QByteArray(3000, 'z'));
    ASSERT_TRUE(QFile::link("archive.zip", docs_ + "/archive-link.zip"));
    ASSERT_TRUE(openFileManager("archive-link.zip"));
    for (const QString& name : {QStringLiteral("archive.zip"), QStringLiteral("archive-link.zip")}) {
        auto* cell = qobject_cast<FileTableViewCell*>(journey::cellOf(name));
        ASSERT_TRUE(cell) << name.toStdString();
        EXPECT_EQ(cell->lbFilesize()->text().toStdString(), "2.9 KB") << name.toStdString();
    }
}

TEST_P(LinkedDocumentsJourney, CopiesAndMovesReachItsTop)
{
    writeFile(docs_ + "/Sub/a.txt", "a");
    writeFile(docs_ + "/Sub/b.txt", "b");
    writeFile(docs_ + "/Sub/F/x.txt", "x");
    writeFile(docs_ + "/Sub/G/y.txt", "y");
    FileManagerController* fm = openFileManager("Sub");
    ASSERT_TRUE(fm);

    // From a sub-folder, a row's "Move" action opens the chooser at the top of Documents,
    // whose own buttons copy or move there.
    ASSERT_TRUE(journey::click("Sub"));
    ASSERT_TRUE(journey::waitFor("a.txt"));
    ui::ViewController* sub = topScreen();
    ASSERT_NE(sub, fm);
    struct Transfer {
        const char* row;
        const char* button;
    };
    for (const Transfer& t : {Transfer{"a.txt", "Copy"}, Transfer{"b.txt", "Move"}, Transfer{"F", "Copy"},
                              Transfer{"G", "Move"}}) {
        SCOPED_TRACE(t.row);
        ASSERT_TRUE(journey::swipeLeft(journey::waitFor(t.row)));
        ASSERT_TRUE(journey::click("Move"));
        ASSERT_TRUE(testsupport::runUntil([&] { return qobject_cast<MoveFileViewController*>(topScreen()); }));
        ASSERT_TRUE(journey::click(t.button));
        ASSERT_TRUE(testsupport::runUntil([&] { return topScreen() == sub; }));
        testsupport::settle();
        EXPECT_EQ(alertsShown(), "");
        EXPECT_TRUE(QFileInfo::exists(docs_ + "/" + t.row)) << t.row;
        EXPECT_EQ(QFileInfo::exists(docs_ + "/Sub/" + t.row), QLatin1String(t.button) == "Copy") << t.row;
        for (ui::AlertView* a : ui::AlertView::visibleAlerts())
            a->dismissWithClickedButtonIndex_animated(0, false);
    }
    EXPECT_EQ(testsupport::readFile(docs_ + "/F/x.txt"), "x");
    EXPECT_EQ(testsupport::readFile(docs_ + "/G/y.txt"), "y");
}

TEST_P(LinkedDocumentsJourney, ALinkToAFolderOpensAsItAndAppendsWhatItHolds)
{
    testsupport::FakeDesktop desktop(testsupport::FakeDesktop::Kind::NoApplication);
    const QString shared = testsupport::makeTempDir("Shared");
    writeFile(shared + "/inside.txt", "in");
    ASSERT_TRUE(QFile::link(docs_, shared + "/up"));   // a way back up: never walked
    ASSERT_TRUE(QFile::link(shared, docs_ + "/Elsewhere"));
    filestest::makeZip(docs_ + "/photos.zip", "with zipfile.ZipFile(path, 'w') as z:\n    z.writestr('a.txt', 'top')\n");
    FileManagerController* fm = openFileManager("Elsewhere");
    ASSERT_TRUE(fm);

    ASSERT_TRUE(journey::click("Elsewhere"));
    ASSERT_TRUE(journey::waitFor("inside.txt")) << alertsShown();
    auto* opened = qobject_cast<FileManagerController*>(topScreen());
    ASSERT_TRUE(opened && opened != fm);
    EXPECT_EQ(opened->dataSource()->currDir(), docs_ + "/Elsewhere");
    ASSERT_TRUE(journey::click("Back"));
    ASSERT_TRUE(testsupport::runUntil([&] { return topScreen() == fm; }));

    // Appended to a zip from the archive screen's picker: what the folder holds, under its name.
    ASSERT_TRUE(journey::click("photos.zip"));
    ASSERT_TRUE(journey::click("Append"));
    ASSERT_TRUE(testsupport::runUntil([&] { return qobject_cast<SelectFileViewController*>(topScreen()); }))
        << (topScreen() ? topScreen()->metaObject()->className() : "none") << " / "
        << journey::shownTexts().join(" | ").toStdString();
    ASSERT_TRUE(journey::waitFor("Elsewhere"));
    auto* row = qobject_cast<FileTableViewCell*>(journey::cellOf("Elsewhere"));
    ASSERT_TRUE(row && row->btnSelected());
    ASSERT_TRUE(journey::click(journey::targetOf(row->btnSelected(), "Elsewhere's check button")));
    ASSERT_TRUE(journey::click("Done"));
    auto* archive = qobject_cast<ArchiveViewController*>(topScreen());
    ASSERT_TRUE(testsupport::runUntil([&] {
        archive = qobject_cast<ArchiveViewController*>(topScreen());
        return archive && !archive->isWorking();
    }));
    ASSERT_TRUE(journey::waitFor("Elsewhere")) << alertsShown();
    testsupport::settle();
    EXPECT_EQ(alertsShown(), "");
    EXPECT_EQ(filestest::zipNames(docs_ + "/photos.zip"), QStringList({"a.txt", "Elsewhere/inside.txt"}))
        << filestest::zipNames(docs_ + "/photos.zip").join(" ").toStdString();
}

// Documents a link whose folder went away while the program ran (moved, or its disk
// pulled out): a new folder, a delete and the list itself each say in words that Documents
// cannot be reached, and nothing is made where it led.
class DanglingDocumentsJourney : public ProgramJourney {
protected:
    // The message of the alert on top once one shows; empty when none does.
    static QString alertSays()
    {
        if (!testsupport::runUntil([] { return ui::AlertView::topAlert() != nullptr; }))
            return {};
        return ui::AlertView::topAlert()->message();
    }
    // Answers the alert on top with a click on its OK.
    static ::testing::AssertionResult answerOK()
    {
        ui::AlertView* shown = ui::AlertView::topAlert();
        if (!shown)
            return ::testing::AssertionFailure() << "no alert";
        if (auto r = journey::click("OK"); !r)
            return r;
        if (!testsupport::runUntil([&] { return ui::AlertView::topAlert() != shown; }))
            return ::testing::AssertionFailure() << "the alert stayed";
        return ::testing::AssertionSuccess();
    }
};

TEST_F(DanglingDocumentsJourney, EveryStepSaysDocumentsCannotBeReached)
{
    const QString drive = testsupport::makeTempDir("Drive");
    writeFile(drive + "/top.txt", "top");
    writeFile(drive + "/Sub/a.txt", "a");
    const testsupport::DocumentsLink link(drive);
    launch();
    ASSERT_TRUE(journey::click("File"));
    ASSERT_TRUE(journey::waitFor("top.txt"));
    auto* fm = qobject_cast<FileManagerController*>(topScreen());
    ASSERT_TRUE(fm);
    ASSERT_TRUE(QDir().rename(drive, drive + ".moved"));
    const auto unreachable = [](const QString& said) { return said.contains("Documents cannot be reached: "); };

    ASSERT_TRUE(journey::swipeLeft(journey::waitFor("top.txt")));
    ASSERT_TRUE(journey::click("Delete"));
    ASSERT_TRUE(testsupport::runUntil([] { return ui::AlertView::topAlert() != nullptr; }));
    ASSERT_TRUE(answerOK());   // "Do you want to delete files?"
    QString said = alertSays();
    EXPECT_TRUE(said.startsWith("Error delete file") && unreachable(said)) << said.toStdString();
    ASSERT_TRUE(answerOK());
    // The list that follows says it too, and shows nothing but the reason in place of its rows.
    said = alertSays();
    EXPECT_TRUE(unreachable(said)) << said.toStdString();
    ASSERT_TRUE(answerOK());
    EXPECT_EQ(fm->tableView()->numberOfRowsInSection(0), 0);
    EXPECT_TRUE(journey::reachable(said)) << journey::shownTexts().join(" | ").toStdString();

    ASSERT_TRUE(journey::click("filemanager.bundle/add"));
    ASSERT_TRUE(journey::waitFor("Enter folder's name"));
    journey::type("Trips");
    journey::key(Qt::Key_Return);
    said = alertSays();
    EXPECT_TRUE(unreachable(said)) << said.toStdString();
    ASSERT_TRUE(answerOK());
    ASSERT_TRUE(journey::click("Back"));
    ASSERT_TRUE(testsupport::runUntil([&] { return topScreen() == fm; }));
    // Shown again, the list is read again, and says so again.
    said = alertSays();
    EXPECT_TRUE(unreachable(said)) << said.toStdString();
    ASSERT_TRUE(answerOK());

    // Opened afresh from the home menu, the list says so at once.
    ASSERT_TRUE(journey::click("Back"));
    ASSERT_TRUE(testsupport::runUntil([&] { return atHome(); }));
    ASSERT_TRUE(journey::click("File"));
    said = alertSays();
    EXPECT_TRUE(unreachable(said)) << said.toStdString();
    ASSERT_TRUE(answerOK());

    EXPECT_FALSE(QFileInfo::exists(drive));
    EXPECT_FALSE(QFileInfo::exists(drive + ".moved/Trips"));
    EXPECT_EQ(testsupport::readFile(drive + ".moved/top.txt"), "top");
}

// The other ways into a Documents that went away say so as well: rows of the list shown
// before (a PDF, a clip), a clip of the playing list, a voice recording and the video
// picker's Local Videos. None opens nothing in silence, blames the file or shows no videos.
TEST_F(DanglingDocumentsJourney, EveryWayInSaysDocumentsCannotBeReached)
{
    const testsupport::PickerFolders pickers;
    const QString drive = testsupport::makeTempDir("Drive");
    {
        QPdfWriter w(drive + "/guide.pdf");
        QPainter p(&w);
        p.drawText(200, 200, QStringLiteral("guide"));
    }
    ASSERT_TRUE(testsupport::ffmpeg({"-f", "lavfi", "-i", "testsrc=s=64x48:r=10:d=1", "-c:v", "libx264", "-pix_fmt",
                                     "yuv420p", drive + "/clip.mp4"})
                    .ok());
    const testsupport::DocumentsLink link(drive);
    launch();
    ASSERT_TRUE(journey::click("File"));
    // Played once, the clip is on the playing list.
    ASSERT_TRUE(journey::click(journey::waitFor("clip.mp4")));
    ASSERT_TRUE(journey::click(journey::waitFor("Done")));
    ASSERT_TRUE(journey::waitFor("guide.pdf"));
    ASSERT_TRUE(QDir().rename(drive, drive + ".moved"));
    const auto saysUnreachable = [] {
        const QString said = alertSays();
        if (!said.contains("Documents cannot be reached: "))
            return ::testing::AssertionFailure() << "said: " << said.toStdString();
        return answerOK();
    };

    for (const char* row : {"guide.pdf", "clip.mp4"}) {
        SCOPED_TRACE(row);
        ASSERT_TRUE(journey::click(row));
        EXPECT_TRUE(saysUnreachable());
        if (journey::reachable("Done"))   // a player that opened anyway
            ASSERT_TRUE(journey::click("Done"));
    }
    ASSERT_TRUE(journey::click("Back"));
    ASSERT_TRUE(testsupport::runUntil([&] { return atHome(); }));

    ASSERT_TRUE(journey::click("841-music-playlist"));
    ASSERT_TRUE(journey::click(journey::waitFor("clip.mp4")));
    EXPECT_TRUE(saysUnreachable());
    ASSERT_TRUE(journey::click(journey::waitFor("Done")));
    ASSERT_TRUE(testsupport::runUntil([&] { return atHome(); }));

    ASSERT_TRUE(journey::click("Record Audio"));
    ASSERT_TRUE(journey::click(journey::waitFor("player_record")));
    EXPECT_TRUE(saysUnreachable());
    ASSERT_TRUE(journey::click("Back"));
    ASSERT_TRUE(testsupport::runUntil([&] { return atHome(); }));

    ASSERT_TRUE(journey::click("Video Editor"));
    ASSERT_TRUE(journey::click("btnImport"));
    ASSERT_TRUE(journey::click(journey::waitFor("Local Videos")));
    EXPECT_TRUE(saysUnreachable());
}

INSTANTIATE_TEST_SUITE_P(Links, LinkedDocumentsJourney,
                         ::testing::Values(LinkedDocuments::OtherDisk, LinkedDocuments::SameDisk),
                         [](const ::testing::TestParamInfo<LinkedDocuments>& info) {
                             return std::string(info.param == LinkedDocuments::OtherDisk ? "OtherDisk" : "SameDisk");
                         });

} // namespace
