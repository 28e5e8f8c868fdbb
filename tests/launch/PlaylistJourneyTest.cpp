// A playlist in Documents that names a network address (a Wi-Fi upload keeps whatever name
// it came with, "movie.mp4" here): the video picker's Local Videos lists it and looks for its
// picture and length, and the file list plays it. Neither fetches anything: the loopback
// server never hears of it, and playing it says that it cannot be played.
#include "tests/launch/JourneyFixture.h"

#include "media-library/VideoPlaylistDAO.h"
#include "media-library/VistaImagePickerController.h"
#include "media-library/VistaLocalVideoViewController.h"
#include "tests/support/RangeServer.h"

#include <QDir>
#include <QFile>

using namespace std::chrono_literals;

namespace {

class PlaylistJourney : public ProgramJourney {};

TEST_F(PlaylistJourney, APlaylistNamingTheNetworkIsListedAndPlayedWithoutFetching)
{
    const testsupport::PickerFolders pickers;
    const QString video = fnd::documentsPath() + "/Video";
    QDir().mkpath(video + "/parts");
    ASSERT_TRUE(testsupport::ffmpeg({"-f", "lavfi", "-i", "testsrc=s=96x64:r=10:d=2", "-f", "lavfi", "-i", "sine=d=2",
                                     "-c:v", "libx264", "-preset", "ultrafast", "-g", "10", "-c:a", "aac", "-f", "hls",
                                     "-hls_time", "1", "-hls_list_size", "0", video + "/parts/list.m3u8"})
                    .ok());
    RangeServer server;
    ASSERT_TRUE(server.ok());
    ASSERT_TRUE(QFile::copy(video + "/parts/list1.ts", server.root() + "/w0.ts"));
    testsupport::writeFile(video + "/movie.mp4", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\nparts/list0.ts\n#EXTINF:1.0,\n"
                                                     + server.url("/m//w0.ts").toUtf8() + "\n#EXT-X-ENDLIST\n");
    launch();

    ASSERT_TRUE(journey::click("File"));
    ASSERT_TRUE(journey::click(journey::waitFor("Video")));
    ASSERT_TRUE(journey::click(journey::waitFor("movie.mp4")));
    const bool alerted = testsupport::runUntil([] { return ui::AlertView::topAlert() != nullptr; });
    EXPECT_TRUE(alerted && ui::AlertView::topAlert()->message().contains("cannot be played"))
        << (alerted ? ui::AlertView::topAlert()->message().toStdString() : "no alert");
    if (alerted)
        ASSERT_TRUE(journey::click("OK"));
    ASSERT_TRUE(journey::click(journey::waitFor("Done")));
    ASSERT_TRUE(journey::click("Back"));
    ASSERT_TRUE(journey::click(journey::waitFor("Back")));
    ASSERT_TRUE(testsupport::runUntil([&] { return atHome(); }));

    ASSERT_TRUE(journey::click("Video Editor"));
    ASSERT_TRUE(journey::click("btnImport"));
    ASSERT_TRUE(journey::click(journey::waitFor("Local Videos")));
    VistaLocalVideoViewController* grid = nullptr;
    ASSERT_TRUE(testsupport::runUntil([&] {
        grid = qobject_cast<VistaLocalVideoViewController*>(topScreen());
        return grid && !grid->isLoading() && grid->durationAt(0) >= 0;
    }, 60s));
    ASSERT_EQ(grid->assets(), QList<QUrl>({QUrl::fromLocalFile(video + "/movie.mp4")}));
    EXPECT_EQ(grid->durationTextAt(0), "00:00");
    testsupport::settleWork();

    EXPECT_TRUE(server.requests().isEmpty()) << server.requests().size() << " requests, the first for "
                                             << server.requests().value(0)["path"].toString().toStdString();
}

// A playlist needs a name: "OK" on an empty or blank name says so and makes nothing, and
// the name typed next makes the playlist; on the phone's layout and the tablet's.
class NamelessPlaylistJourney : public ProgramJourney, public ::testing::WithParamInterface<bool> {};

TEST_P(NamelessPlaylistJourney, ANewPlaylistWithoutANameIsRefusedSayingSo)
{
    launch(GetParam());
    const qsizetype before = VideoPlaylistDAO::list().size();
    ASSERT_TRUE(journey::click("841-music-playlist"));
    for (const QString typed : {QString(), QStringLiteral("   ")}) {
        SCOPED_TRACE("typed \"" + typed.toStdString() + "\"");
        ASSERT_TRUE(journey::click(journey::waitFor("+")));
        ASSERT_TRUE(journey::waitFor("Enter Playlist name"));
        journey::type(typed);
        ASSERT_TRUE(journey::click("OK"));
        ASSERT_TRUE(journey::waitFor("Please enter a playlist name")) << journey::shownTexts().join(" | ").toStdString();
        ASSERT_TRUE(journey::click("OK"));
        ASSERT_TRUE(testsupport::runUntil([] { return ui::AlertView::topAlert() == nullptr; }));
        EXPECT_EQ(VideoPlaylistDAO::list().size(), before);
    }
    ASSERT_TRUE(journey::click("+"));
    ASSERT_TRUE(journey::waitFor("Enter Playlist name"));
    journey::type("Road trip");
    journey::key(Qt::Key_Return);
    EXPECT_TRUE(journey::waitFor("Road trip")) << journey::shownTexts().join(" | ").toStdString();
    EXPECT_EQ(VideoPlaylistDAO::list().size(), before + 1);
}

INSTANTIATE_TEST_SUITE_P(Layouts, NamelessPlaylistJourney, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Tablet" : "Phone");
                         });

} // namespace
