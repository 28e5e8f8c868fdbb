// "Task": the Wi-Fi button starts the transfer server, curl uploads two files of one form to
// the address the screen shows (on loopback), each shows with its check mark and its own size,
// "Clear" removes them, the Wi-Fi button stops the server and the "Start" tab leads home.
#include "tests/launch/JourneyFixture.h"

#include "platform/ui/TableViewCell.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QUrlQuery>

using namespace std::chrono_literals;

namespace {

class TaskTabJourney : public ProgramJourney {
protected:
    void SetUp() override
    {
        ProgramJourney::SetUp();
        QDir().mkpath(fnd::documentsPath());
        for (const QString& n : kNames)
            QFile::remove(fnd::documentsPath() + "/" + n);
        launch();
    }
    void TearDown() override
    {
        ProgramJourney::TearDown();
        for (const QString& n : kNames)
            QFile::remove(fnd::documentsPath() + "/" + n);
    }
    // curl, run beside the event loop (the server reports to the screen meanwhile).
    static int curlUpload(const QUrl& to, const QStringList& files)
    {
        QStringList args{"-sS", "--max-time", "60", "-o", "/dev/null", "-w", "%{http_code}"};
        for (const QString& f : files)
            args << "-F" << "file=@" + f;
        QProcess curl;
        curl.start("curl", args << to.toString());
        testsupport::runUntil([&] { return curl.state() == QProcess::NotRunning; }, 90s);
        return curl.readAllStandardOutput().toInt();
    }
    const QStringList kNames{"note.txt", "clip.bin"};
};

TEST_F(TaskTabJourney, WifiUploadShowsCheckedWithItsSizeAndClearRemovesIt)
{
    ASSERT_TRUE(journey::click("Task"));
    ASSERT_TRUE(journey::click("resource-dl.bundle/937-wifi-signal"));
    ASSERT_TRUE(journey::waitFor("Enter this url on Computer Browser"));

    // The address the screen shows, taken to loopback.
    QUrl shown;
    ASSERT_TRUE(testsupport::runUntil([&] {
        for (const QString& t : journey::shownTexts())
            if (t.startsWith("http://") && QUrlQuery(QUrl(t)).hasQueryItem("key"))
                shown = QUrl(t);
        return shown.isValid();
    })) << journey::shownTexts().join(" | ").toStdString();
    QUrl to = shown;
    to.setHost("127.0.0.1");
    to.setPath("/UPLOAD.action");

    const QString src = testsupport::makeTempDir("upload");
    const QByteArray note("eighteen bytes ok\n"), clip(40000, 'c');
    ASSERT_EQ(note.size(), 18);
    testsupport::writeFile(src + "/note.txt", note);
    testsupport::writeFile(src + "/clip.bin", clip);
    ASSERT_EQ(curlUpload(to, {src + "/note.txt", src + "/clip.bin"}), 200);
    EXPECT_EQ(testsupport::readFile(fnd::documentsPath() + "/note.txt"), note);
    EXPECT_EQ(testsupport::readFile(fnd::documentsPath() + "/clip.bin"), clip);

    // Each file's row: its check mark and its own size (not the whole form's).
    for (const auto& [name, size] : {std::pair{QStringLiteral("note.txt"), QStringLiteral("18 bytes/18 bytes")},
                                     std::pair{QStringLiteral("clip.bin"), QStringLiteral("39.1 KB/39.1 KB")}}) {
        ui::TableViewCell* row = nullptr;
        EXPECT_TRUE(testsupport::runUntil([&] {
            row = journey::reachable(name) ? journey::cellOf(name) : nullptr;
            return row && row->accessoryType() == ui::AccessoryType::Checkmark;
        })) << name.toStdString() << ": " << journey::shownTexts().join(" | ").toStdString();
        if (row)
            EXPECT_TRUE(row->detailTextLabel()->text().startsWith(size))
                << name.toStdString() << ": " << row->detailTextLabel()->text().toStdString();
    }

    ASSERT_TRUE(journey::click("Clear"));
    EXPECT_TRUE(testsupport::runUntil([&] { const QStringList shown = journey::shownTexts();
        return !shown.contains("note.txt") && !shown.contains("clip.bin"); }))
        << journey::shownTexts().join(" | ").toStdString();
    // Clear forgets the rows, not the files.
    EXPECT_TRUE(QFile::exists(fnd::documentsPath() + "/note.txt"));

    // The Wi-Fi button stops the server again.
    // The button shows its lit picture while the server runs, and is named after it.
    ASSERT_TRUE(journey::click("resource-dl.bundle/937-wifi-signal-selected"));
    EXPECT_TRUE(testsupport::runUntil([&] { return !journey::shownTexts().contains("Enter this url on Computer Browser"); }));
    EXPECT_NE(curlUpload(to, {src + "/note.txt"}), 200);

    ASSERT_TRUE(journey::click("Start"));
    EXPECT_TRUE(testsupport::runUntil([&] { return atHome(); }));
}

} // namespace
