// The "Upload" tab: its Wi-Fi transfer row starts the sharing server and shows the Task
// list with the address to enter on a computer, where curl reads the page; the row again
// stops the server, and the "Start" tab leads home.
#include "tests/launch/JourneyFixture.h"

#include "platform/ui/Animation.h"

#include <QUrl>

using namespace std::chrono_literals;

namespace {

class UploadTabJourney : public ProgramJourney {
protected:
    void SetUp() override
    {
        ProgramJourney::SetUp();
        launch();
    }
};

// The address the Task list shows under "Enter this url on Computer Browser".
QString shownAddress()
{
    for (const QString& t : journey::shownTexts())
        if (t.startsWith("http://"))
            return t;
    return {};
}

// curl's HTTP status for the address.
QString statusOf(const QString& url)
{
    return QString::fromLatin1(
        testsupport::run("curl", {"-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "20", url}).out);
}

TEST_F(UploadTabJourney, WifiTransferStartsShowsItsAddressAndStops)
{
    ASSERT_TRUE(journey::click("Upload"));
    ASSERT_TRUE(journey::click("Wifi Transfer"));
    // The Task list comes forward with the server's address.
    ASSERT_TRUE(journey::waitFor("Enter this url on Computer Browser")) << journey::shownTexts().join(" | ").toStdString();
    QString url;
    ASSERT_TRUE(testsupport::runUntil([&] { return !(url = shownAddress()).isEmpty(); }, 30s))
        << journey::shownTexts().join(" | ").toStdString();
    EXPECT_TRUE(journey::reachable(url)) << journey::unreachable(journey::find(url)).toStdString();
    EXPECT_EQ(statusOf(url), "200") << url.toStdString();

    const auto port = quint16(QUrl(url).port());
    ASSERT_TRUE(testsupport::listensOn(port)) << url.toStdString();

    // The row again stops the server; the address goes. Another test may serve on the freed
    // port at once, so what shows the stop is that nothing of ours listens there and the
    // address no longer opens Documents.
    ASSERT_TRUE(journey::click("Upload"));
    ASSERT_TRUE(journey::click("Wifi Transfer"));
    EXPECT_TRUE(testsupport::runUntil([&] { return shownAddress().isEmpty(); }, 30s))
        << journey::shownTexts().join(" | ").toStdString();
    EXPECT_FALSE(testsupport::listensOn(port)) << url.toStdString();
    EXPECT_NE(statusOf(url), "200");

    ASSERT_TRUE(journey::click("Start"));
    EXPECT_TRUE(testsupport::runUntil([&] { return atHome(); }));
}

// With nothing set up for the services (a new user's settings), a tap on a service's row
// says which settings are missing and in which file a user puts them.
TEST_F(UploadTabJourney, AServiceWithoutSettingsSaysWhatToSetWhere)
{
    const QString file = fnd::preferencesPath() + "/reelbox.ini";
    struct Row {
        const char* row;
        const char* prefix;
    };
    ASSERT_TRUE(journey::click("Upload"));
    for (const Row& r : {Row{"Dropbox", "cloud.dropbox."}, Row{"GoogleDrive", "cloud.gdrive."}, Row{"OneDrive", "cloud.onedrive."}}) {
        SCOPED_TRACE(r.row);
        ASSERT_TRUE(journey::click(r.row));
        ASSERT_TRUE(testsupport::runUntil([] { return ui::AlertView::topAlert() != nullptr; }, 30s));
        const QString said = ui::AlertView::topAlert()->message();
        for (const char* key : {"clientId", "authorizeUrl", "tokenUrl"})
            EXPECT_TRUE(said.contains(QLatin1String(r.prefix) + key)) << said.toStdString();
        EXPECT_TRUE(said.contains(file)) << said.toStdString();
        EXPECT_TRUE(journey::reachable("OK")) << journey::unreachable(journey::find("OK")).toStdString();
        ASSERT_TRUE(journey::click("OK"));
        ASSERT_TRUE(testsupport::runUntil([] { return ui::AlertView::topAlert() == nullptr; }));
    }
}

} // namespace
