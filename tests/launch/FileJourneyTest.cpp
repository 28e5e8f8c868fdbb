// "File": the file manager over Documents, driven by clicks: a PDF opens in the reader and is
// left by Done, a picture opens in the desktop's own viewer (or says that none can), the sort
// segments show which order the list is in, and Back leads home.
#include "tests/launch/JourneyFixture.h"

#include "files/FileHeaderSectionView.h"
#include "files/FileManagerController.h"
#include "files/PdfViewerController.h"
#include "platform/system/DesktopHandoff.h"
#include "platform/ui/Controls.h"
#include "platform/ui/TableView.h"
#include "launch/HomeViewController.h"
#include "tests/support/FakeDesktop.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QUrl>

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

TEST_F(FileJourney, PdfAndPictureOpenAndSortShowsItsSegment)
{
    testsupport::FakeDesktop desktop(testsupport::FakeDesktop::Kind::Opens);
    FileManagerController* fm = openFileManager();
    ASSERT_TRUE(fm);

    // The segment the list is sorted by stays highlighted after its click.
    ui::SegmentedControl* sort = fm->sectionView()->segmentControl();
    ASSERT_TRUE(journey::click("Size"));
    EXPECT_EQ(sort->selectedSegmentIndex(), 1);
    ASSERT_TRUE(journey::click("Date"));
    EXPECT_EQ(sort->selectedSegmentIndex(), 2);
    ASSERT_TRUE(journey::click("Name"));
    EXPECT_EQ(sort->selectedSegmentIndex(), 0);

    // The PDF in the program's reader, left by its Done.
    ASSERT_TRUE(journey::click("manual.pdf"));
    ASSERT_TRUE(journey::waitFor("Done"));
    auto* reader = qobject_cast<PdfViewerController*>(delegate_->tabbar()->topPresentedViewController());
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->pageCount(), 2);
    ASSERT_TRUE(journey::click("Done"));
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
    ASSERT_TRUE(journey::click("filemanager.bundle/add"));
    ASSERT_TRUE(journey::waitFor("Enter folder's name"));
    journey::type("Trips");
    journey::key(Qt::Key_Return);
    ASSERT_TRUE(journey::waitFor("Trips")) << journey::shownTexts().join(" | ").toStdString();
    EXPECT_TRUE(QFileInfo(fnd::documentsPath() + "/Trips").isDir());

    // Rename: the name part is selected, so typing replaces it and keeps the extension.
    int shot = -1;
    for (int i = 0; i < fm->items().size(); ++i)
        if (fm->items()[i].toMap().value("name").toString() == "shot.png")
            shot = i;
    ASSERT_GE(shot, 0);
    fm->showRenameView(shot);
    ASSERT_TRUE(testsupport::runUntil([&] { return topScreen() != fm; }));
    journey::type("pic");
    journey::key(Qt::Key_Return);
    ASSERT_TRUE(journey::waitFor("pic.png")) << journey::shownTexts().join(" | ").toStdString();
    EXPECT_TRUE(QFileInfo::exists(fnd::documentsPath() + "/pic.png"));
    png_ = fnd::documentsPath() + "/pic.png";
}

} // namespace

