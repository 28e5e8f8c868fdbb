/*
 * Drives the player's action sheet through the shared NotificationManager and checks what each
 * button leads to. Each case builds or posts the menu for an item map and taps a button by index.
 * It then checks the sheet's titles, the alerts raised, the playlist and bookmark stores, the
 * posted download record, the presented editor or the copied file. The fixture registers scenes
 * and the manager's observers before each case and dismisses every visible alert and sheet
 * afterwards. Button indexes shift with the item's "src" and with how many playlists setPlaylists
 * stored, so every case sets that count before tapping.
 */
#include "media-library/NotificationManager.h"
#include "media-library/VideoBookMarkDAO.h"
#include "media-library/VideoPlaylistDAO.h"

#include "audio/AudioEditorViewController.h"
#include "video-maker/VideoMakerStoryboards.h"
#include "video-maker/ViewController.h"

#include "platform/foundation/Container.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/NavigationController.h"

#include "tests/media-library/PlaybackFixtures.h"
#include "tests/support/RangeServer.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>

using namespace testsupport;

namespace {

// Builds the map the menu reads. The id defaults to "clip.mp4", so a caller that passes only src
// and url gets that name.
QVariantMap item(int src, const QString& url, const QString& id = "clip.mp4")
{
    return {{"videoId", id}, {"src", src}, {"url", url}};
}

// Replaces the stored playlists with n empty ones titled P1 to Pn and saves them, so the number of
// "Add to" buttons is known. With n = 0 no such button appears.
void setPlaylists(int n)
{
    QVariantList& l = VideoPlaylistDAO::list();
    // Clearing first keeps playlists left by an earlier case from adding buttons.
    l.clear();
    for (int i = 1; i <= n; ++i)
        l << QVariantMap{{"title", QString("P%1").arg(i)}, {"list", QVariantList()}};
    VideoPlaylistDAO::save();
}

// The sheet's titles for an item.
QStringList sheetFor(const QVariantMap& it)
{
    auto* hub = NotificationManager::sharedIntance();
    hub->setPlayerActionVideo(it);
    // The unique_ptr deletes the sheet on return, so each call reads a sheet freshly built from
    // the item set just before.
    std::unique_ptr<ui::ActionSheet> sheet(hub->makeActionMenu());
    return sheet->buttonTitles();
}

// hub is the same process-wide instance that sheetFor uses, so sheetFor and tap read the same
// manager.
struct Fixture : ::testing::Test {
    playfix::Tabs host;
    NotificationManager* hub = NotificationManager::sharedIntance();
    void SetUp() override
    {
        VideoMakerStoryboards::registerScenes();
        // This is what lets the "show_action" that tap posts produce hub->actionMenu().
        hub->registerNotification();
    }
    void TearDown() override
    {
        // Alerts are dismissed with button 0 and sheets with -1. settle then lets any work queued
        // by those dismissals run before the next case.
        for (ui::AlertView* a : ui::AlertView::visibleAlerts())
            a->dismissWithClickedButtonIndex_animated(0, false);
        for (ui::ActionSheet* s : ui::ActionSheet::visibleSheets())
            s->dismissWithClickedButtonIndex_animated(-1, false);
        settle();
    }
    // "show_action" as the player's button posts it, then a tap on button i.
    void tap(const QVariantMap& it, int i)
    {
        // The item goes as userInfo with an empty object, as the player posts it.
        fnd::NotificationCenter::defaultCenter().post("show_action", QVariant(), it);
        // An ASSERT in this void helper returns only from tap. The calling test goes on after a
        // failure here.
        ASSERT_TRUE(hub->actionMenu());
        ASSERT_TRUE(hub->actionMenu()->isVisible());
        hub->actionMenu()->tapButtonAtIndex(i);
    }
    ui::ViewController* presented()
    {
        // Work queued by the tap, such as a presentation, must run before the presented controller
        // is read.
        settleWork();
        auto* nav = qobject_cast<ui::NavigationController*>(host.tabs->presentedViewController());
        // Yields null when nothing is presented or the presented controller is not a navigation
        // controller.
        return nav ? nav->topViewController() : nullptr;
    }
};
using ActionMenu = Fixture;

} // namespace

TEST_F(ActionMenu, ButtonsBySourceAndPlaylistCount)
{
    const QString add = "Add to ";
    setPlaylists(1);
    // With one playlist, src 99 gives Edit, Save, P1 and Cancel; src 98 with an http url gives
    // Download, P1 and Cancel; src 97 gives only P1 and Cancel.
    EXPECT_EQ(sheetFor(item(99, "/clip.mp4")), (QStringList{"Edit", "Save to camera roll", add + "P1", "Cancel"}));
    EXPECT_EQ(sheetFor(item(98, "http://127.0.0.1:9/clip.mp4")), (QStringList{"Download", add + "P1", "Cancel"}));
    EXPECT_EQ(sheetFor(item(97, "/x/clip.mp4")), (QStringList{add + "P1", "Cancel"}));
    // A "src" that names nothing gets no buttons that would do nothing.
    EXPECT_EQ(sheetFor(item(5, "/clip.mp4")), QStringList{"Cancel"});
    // A map with neither "src" nor "url" also gets only Cancel.
    EXPECT_EQ(sheetFor({{"videoId", "clip.mp4"}}), QStringList{"Cancel"});

    setPlaylists(0);
    EXPECT_EQ(sheetFor(item(99, "/clip.mp4")), (QStringList{"Edit", "Save to camera roll", "Cancel"}));
    setPlaylists(12);
    const QStringList twelve = sheetFor(item(98, "http://127.0.0.1:9/clip.mp4"));
    // Twelve playlists plus Download plus Cancel make 14 titles.
    EXPECT_EQ(twelve.size(), 14);
    // Download takes index 0, so playlist Pk sits at index k; for example, P12 sits at index 12.
    EXPECT_EQ(twelve[12], add + "P12");
}

// Every playlist button adds to its own playlist, the eleventh and twelfth included.
TEST_F(ActionMenu, PlaylistButtonsMapToTheirPlaylists)
{
    setPlaylists(12);
    // Button indexes follow the layouts above. For src 99, Edit and Save come first, so Pk is at
    // k+1 and Cancel at 14. For src 98, Pk is at k. For src 97, Pk is at k-1. For src 5, index 0
    // is Cancel.
    const struct {
        QVariantMap item;
        int button;
        QString playlist;   // empty: no alert
    } cases[] = {
        {item(99, "/a.mp4", "a.mp4"), 2, "P1"},   {item(99, "/a.mp4", "a.mp4"), 13, "P12"},
        {item(98, "http://127.0.0.1:9/b.mp4", "b.mp4"), 1, "P1"},
        {item(98, "http://127.0.0.1:9/b.mp4", "b.mp4"), 11, "P11"},
        {item(97, "/x/c.mp4", "c.mp4"), 0, "P1"}, {item(97, "/x/c.mp4", "c.mp4"), 10, "P11"},
        {item(99, "/a.mp4", "a.mp4"), 14, ""},   // Cancel
        {item(5, "/a.mp4", "a.mp4"), 0, ""},     // Cancel
    };
    for (const auto& c : cases) {
        // Names the case in failure output.
        const QString what = QString("src %1 button %2").arg(c.item.value("src").toInt()).arg(c.button);
        tap(c.item, c.button);
        ui::AlertView* alert = ui::AlertView::topAlert();
        if (c.playlist.isEmpty()) {
            EXPECT_FALSE(alert) << what.toStdString();
            continue;
        }
        ASSERT_TRUE(alert) << what.toStdString();
        EXPECT_EQ(alert->title(), "Add to playlist");
        // The playlist alert's field starts with the item's videoId.
        EXPECT_EQ(alert->textFieldAtIndex(0)->text(), c.item.value("videoId").toString());
        alert->textFieldAtIndex(0)->setText("My " + c.item.value("videoId").toString());
        // Button 1 confirms the typed title.
        alert->tapButtonAtIndex(1);
        QVariantMap expected = c.item;
        expected.insert("title", "My " + c.item.value("videoId").toString());
        // The new entry is the playlist's last one and equals the item with the typed "title"
        // added.
        EXPECT_EQ(VideoPlaylistDAO::playlistForName(c.playlist).value(-1 + VideoPlaylistDAO::playlistForName(c.playlist).size()),
                  QVariant(expected))
            << what.toStdString();
    }
    // Already there (same "videoId", another folder): no alert, nothing changes.
    tap(item(99, "/other/a.mp4", "a.mp4"), 2);
    // P1 already holds an entry with videoId "a.mp4" from the loop, so the tap raises no alert
    // even though the folder differs.
    EXPECT_FALSE(ui::AlertView::topAlert());
    EXPECT_EQ(VideoPlaylistDAO::playlistForName("P1").size(), 3);   // a.mp4, b.mp4, c.mp4
    EXPECT_EQ(VideoPlaylistDAO::playlistForName("P11").size(), 2);  // b.mp4, c.mp4
    EXPECT_EQ(VideoPlaylistDAO::playlistForName("P12").size(), 1);

    // An emptied name adds nothing; "Cancel" neither.
    tap(item(99, "/d.mp4", "d.mp4"), 3);
    // Index 3 on a src-99 item is P2.
    ASSERT_TRUE(ui::AlertView::topAlert());
    ui::AlertView::topAlert()->textFieldAtIndex(0)->setText("");
    ui::AlertView::topAlert()->tapButtonAtIndex(1);
    tap(item(99, "/d.mp4", "d.mp4"), 3);
    ASSERT_TRUE(ui::AlertView::topAlert());
    ui::AlertView::topAlert()->tapButtonAtIndex(0);
    // Neither the empty name nor the Cancel button (index 0) left anything in P2.
    EXPECT_TRUE(VideoPlaylistDAO::playlistForName("P2").isEmpty());

    // The bookmark alert keeps the typed title.
    hub->setPlayerActionVideo(item(99, "/e.mp4", "e.mp4"));
    // This path takes the item from setPlayerActionVideo rather than from a posted notification.
    hub->addBoomarkVideo();
    ASSERT_TRUE(ui::AlertView::topAlert());
    // Unlike the playlist alert, the bookmark field starts empty.
    EXPECT_EQ(ui::AlertView::topAlert()->textFieldAtIndex(0)->text(), "");
    ui::AlertView::topAlert()->textFieldAtIndex(0)->setText("Evening");
    ui::AlertView::topAlert()->tapButtonAtIndex(1);
    ASSERT_EQ(VideoBookMarkDAO::list().size(), 1);
    EXPECT_EQ(VideoBookMarkDAO::list()[0].toMap().value("title").toString(), "Evening");
}

TEST_F(ActionMenu, DownloadPostsTheLinkRecordForDocuments)
{
    setPlaylists(1);
    QVariantMap posted;
    int posts = 0;
    // The observer is keyed by &posted so that it can be removed by that key at the end. The
    // lambda captures posted and posts by reference.
    fnd::NotificationCenter::defaultCenter().addObserver(&posted, "SINGLE_FILE_EVENT", [&](const fnd::Notification& n) {
        posted = n.userInfo;
        ++posts;
    });
    tap(item(98, "http://127.0.0.1:9/dl/b.mp4", "b.mp4"), 0);
    // The record names the file, the link and "/" as its destination.
    EXPECT_EQ(posted, (QVariantMap{{"fileName", "b.mp4"}, {"urlStr", "http://127.0.0.1:9/dl/b.mp4"}, {"destination", "/"}}));
    // With one playlist, src 98 lays out Download, P1 and Cancel, so index 2 is Cancel.
    tap(item(98, "http://127.0.0.1:9/dl/b.mp4", "b.mp4"), 2);   // Cancel
    // A count of one shows that Cancel posted nothing.
    EXPECT_EQ(posts, 1);
    // The lambda refers to locals of this test, so it is removed before they go out of scope.
    fnd::NotificationCenter::defaultCenter().removeObserver(&posted);
}

// Edit opens the video maker for movies and the audio editor for songs, by the
// lower-cased name; other names and paths out of Documents open nothing and say why.
TEST_F(ActionMenu, EditRoutesByExtension)
{
    setPlaylists(0);
    const QString docs = fnd::documentsPath();
    QDir().mkpath(docs + "/clips");
    writeFile(home() + "/out.mp4", "x");
    const QString kinds = "the editors open MP4 and MOV movies and MP3 and M4A songs.";
    const struct {
        QString url;
        const char* screen;   // "video", "audio" or "" (then the message says why)
        QString message;
    } cases[] = {
        {"/clips/A.MP4", "video", ""},
        {"/clips/b.mov", "video", ""},
        {"/song.M4A", "audio", ""},
        {"/song.mp3", "audio", ""},
        {"/clips/c.wav", "", "\u201Cc.wav\u201D cannot be edited: " + kinds},
        {"/../out.mp4", "", "\u201Cout.mp4\u201D cannot be edited: it lies outside Documents."},
        {"/clips/d.mp4.txt", "", "\u201Cd.mp4.txt\u201D cannot be edited: " + kinds},
    };
    // With no playlists, index 0 on a src-99 item is Edit.
    for (const auto& c : cases) {
        tap(item(99, c.url, QFileInfo(c.url).fileName()), 0);
        ui::ViewController* top = presented();
        const QString what = c.url;
        if (QString(c.screen) == "video") {
            auto* maker = qobject_cast<ViewController*>(top);
            ASSERT_TRUE(maker) << what.toStdString();
            // The path is Documents joined with the url and cleaned; for example, "/clips/A.MP4"
            // becomes Documents/clips/A.MP4, with its case kept.
            EXPECT_EQ(maker->videoItemPathForEditing(), QDir::cleanPath(docs + c.url));
        } else if (QString(c.screen) == "audio") {
            auto* editor = qobject_cast<AudioEditorViewController*>(top);
            ASSERT_TRUE(editor) << what.toStdString();
            EXPECT_EQ(editor->audioItemPathForEdting(), QDir::cleanPath(docs + c.url));
        } else {
            // A refused name presents nothing and instead leaves an alert with the reason.
            EXPECT_FALSE(top) << what.toStdString();
            ASSERT_TRUE(ui::AlertView::topAlert()) << what.toStdString();
            EXPECT_EQ(ui::AlertView::topAlert()->message().toStdString(), c.message.toStdString());
        }
        // The editors say that these files (which are not there) cannot be read.
        for (ui::AlertView* a : ui::AlertView::visibleAlerts())
            a->dismissWithClickedButtonIndex_animated(0, false);
        // The next case reads presented(), so the editor shown here must be gone before the loop
        // goes on.
        if (host.tabs->presentedViewController()) {
            host.tabs->dismissViewControllerAnimated_completion(false);
            runUntil([&] { return !host.tabs->presentedViewController(); });
        }
    }
}

// Save copies a movie into the library's videos folder and says so; a file the library
// cannot take gives the error at once and nothing is copied.
TEST_F(ActionMenu, SaveToTheLibrary)
{
    const QString videos = makeTempDir("Videos");
    // Points the library's videos folder at a fresh temporary folder, which every check below
    // reads; the variable is unset at the end.
    qputenv("REELBOX_VIDEOS_DIR", videos.toLocal8Bit());
    setPlaylists(0);
    const QVariantMap clip = playfix::movie("/Video/clip.mp4", 1);
    // With no playlists, index 1 is "Save to camera roll".
    tap(clip, 1);
    // The alert arrives only after the save has run, so the test waits for it.
    ASSERT_TRUE(runUntil([] { return ui::AlertView::topAlert() != nullptr; }));
    EXPECT_EQ(ui::AlertView::topAlert()->title(), "");
    EXPECT_EQ(ui::AlertView::topAlert()->message(), "Save to camera roll succesfully:clip.mp4");
    EXPECT_EQ(ui::AlertView::topAlert()->buttonTitles(), QStringList{"OK"});
    // Equal hashes show the library file is a byte copy of the Documents file.
    EXPECT_EQ(sha256sum(videos + "/clip.mp4"), sha256sum(fnd::documentsPath() + "/Video/clip.mp4"));
    ui::AlertView::topAlert()->tapButtonAtIndex(0);

    writeFile(fnd::documentsPath() + "/fake.mp4", "not a movie");
    tap(item(99, "/fake.mp4", "fake.mp4"), 1);
    ASSERT_TRUE(runUntil([] { return ui::AlertView::topAlert() != nullptr; }));
    EXPECT_EQ(ui::AlertView::topAlert()->title(), "Error");
    EXPECT_EQ(ui::AlertView::topAlert()->message(), "Fail to save to camera roll. This format is not supported:fake.mp4");
    // The rejected file gets an "Error" alert and leaves no copy behind.
    EXPECT_FALSE(QFileInfo::exists(videos + "/fake.mp4"));
    ui::AlertView::topAlert()->tapButtonAtIndex(0);

    // Nothing outside Documents is read, and the alert says why, as Edit does.
    writeFile(home() + "/out.mp4", "x");
    tap(item(99, "/../out.mp4", "out.mp4"), 1);
    ASSERT_TRUE(runUntil([] { return ui::AlertView::topAlert() != nullptr; }));
    EXPECT_EQ(ui::AlertView::topAlert()->message(), "\u201Cout.mp4\u201D cannot be saved to the camera roll: it lies outside Documents.");
    // After the three saves, the folder holds only the one accepted clip.
    EXPECT_EQ(QDir(videos).entryList(QDir::Files), QStringList{"clip.mp4"});
    qunsetenv("REELBOX_VIDEOS_DIR");
}
