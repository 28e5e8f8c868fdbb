// "File": the file manager over Documents, driven by clicks: a picture opens in the desktop's
// own viewer, and the sort segments show which order the list is in.
#include "tests/shell/JourneyFixture.h"

#include "files/FileManagerController.h"
#include "files/FileHeaderSectionView.h"
#include "platform/foundation/Container.h"
#include "platform/ui/Controls.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QUrl>

using namespace std::chrono_literals;

namespace {

// Stands in for the desktop: takes the file URLs the program asks it to open.
class DesktopOpener : public QObject {
    Q_OBJECT
public:
    DesktopOpener() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    ~DesktopOpener() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened << url; }
};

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
        launch();
    }
    void TearDown() override
    {
        ProgramJourney::TearDown();
        QFile::remove(png_);
    }
    QString png_;
    DesktopOpener desktop_;
};

TEST_F(FileJourney, PictureOpensInTheDesktopViewerAndSortShowsItsSegment)
{
    ASSERT_TRUE(journey::click("File"));
    auto* fm = qobject_cast<FileManagerController*>(topScreen());
    ASSERT_TRUE(fm);
    ASSERT_TRUE(journey::waitFor("shot.png"));

    ASSERT_TRUE(journey::click("Size"));
    ui::SegmentedControl* sort = fm->sectionView()->segmentControl();
    EXPECT_EQ(sort->selectedSegmentIndex(), 1);
    ASSERT_TRUE(journey::click("Date"));
    EXPECT_EQ(sort->selectedSegmentIndex(), 2);
    ASSERT_TRUE(journey::click("Name"));
    EXPECT_EQ(sort->selectedSegmentIndex(), 0);

    ASSERT_TRUE(journey::click("shot.png"));
    ASSERT_TRUE(testsupport::runUntil([&] { return !desktop_.opened.isEmpty(); }))
        << journey::shownTexts().join(" | ").toStdString();
    EXPECT_EQ(desktop_.opened, (QList<QUrl>{QUrl::fromLocalFile(png_)}));

    ASSERT_TRUE(journey::click("Back"));
    EXPECT_TRUE(testsupport::runUntil([&] { return atHome(); }));
}

} // namespace

#include "FileJourneyTest.moc"
