/*
 * Checks the history, bookmark and playlist stores through their static list, add, remove, load
 * and save calls, and through the UserDefaults keys they write. list() is memory only and can be
 * cleared without touching storage. load rereads storage into it, so clearing and then loading
 * shows what was actually written. Every case starts with freshStores.
 */
#include "media-library/VideoBookMarkDAO.h"
#include "media-library/VideoHistoryDAO.h"
#include "media-library/VideoPlaylistDAO.h"

#include "platform/foundation/UserDefaults.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

QVariantMap item(const QString& id, const QString& url = {})
{
    // An empty url defaults to "/" plus the id, so two items can share an id while their urls
    // differ.
    return {{"videoId", id}, {"src", 99}, {"url", url.isEmpty() ? "/" + id : url}};
}

QStringList ids(const QVariantList& l)
{
    QStringList out;
    for (const auto& v : l)
        out << v.toMap().value("videoId").toString();
    return out;
}

QStringList titles(const QVariantList& l)
{
    QStringList out;
    for (const auto& v : l)
        out << v.toMap().value("title").toString();
    return out;
}

// Each case has its own empty container; the stores' memory is read afresh from it.
void freshStores()
{
    // Memory is cleared before load, so nothing from an earlier case remains when storage is
    // empty.
    VideoHistoryDAO::list().clear();
    VideoBookMarkDAO::list().clear();
    VideoHistoryDAO::load();
    VideoBookMarkDAO::load();
    VideoPlaylistDAO::load();
}

} // namespace

TEST(PlaybackStores, HistoryKeepsTheLastTenDistinctOldestFirst)
{
    freshStores();
    // Eleven adds to a store that keeps ten drop f1, the oldest, and leave f2 to f11.
    for (int i = 1; i <= 11; ++i)
        VideoHistoryDAO::add(item(QString("f%1.mp4").arg(i)));
    QStringList want;
    for (int i = 2; i <= 11; ++i)
        want << QString("f%1.mp4").arg(i);
    EXPECT_EQ(ids(VideoHistoryDAO::list()), want);
    // Played again: not moved, not duplicated.
    VideoHistoryDAO::add(item("f2.mp4"));
    EXPECT_EQ(ids(VideoHistoryDAO::list()), want);
    // Written at once: a fresh read gives the same.
    VideoHistoryDAO::list().clear();
    VideoHistoryDAO::load();
    EXPECT_EQ(ids(VideoHistoryDAO::list()), want);
    // The raw array under _history matches, so add wrote through without any save call.
    EXPECT_EQ(ids(fnd::UserDefaults::standard().arrayForKey("_history")), want);
}

TEST(PlaybackStores, ItemsAreMatchedByVideoIdOnly)
{
    freshStores();
    VideoBookMarkDAO::add(item("a.mp4", "/x/a.mp4"));
    VideoBookMarkDAO::add(item("a.mp4", "/y/a.mp4"));   // same name, other folder
    VideoBookMarkDAO::add(item("A.mp4"));
    // The /y/ copy is refused as a duplicate id, while A.mp4 is kept, so the id match is
    // case-sensitive.
    EXPECT_EQ(ids(VideoBookMarkDAO::list()), QStringList({"a.mp4", "A.mp4"}));
    // existedTitle answers true for "a.mp4 copy", although no stored item has that id.
    EXPECT_TRUE(VideoBookMarkDAO::existedTitle("a.mp4 copy"));
    // remove changes memory only; save carries it.
    VideoBookMarkDAO::remove(item("a.mp4"));
    VideoBookMarkDAO::load();
    // The load brought a.mp4 back, which shows the remove had changed memory only.
    EXPECT_EQ(ids(VideoBookMarkDAO::list()), QStringList({"a.mp4", "A.mp4"}));
    VideoBookMarkDAO::remove(item("a.mp4"));
    VideoBookMarkDAO::save();
    VideoBookMarkDAO::list().clear();
    VideoBookMarkDAO::load();
    EXPECT_EQ(ids(VideoBookMarkDAO::list()), QStringList({"A.mp4"}));

    VideoPlaylistDAO::add({{"title", "Mix"}, {"list", QVariantList{item("a.mp4", "/x/a.mp4")}}});
    // Playlist membership also compares videoId only, so the /y/ item counts as present. The title
    // must match in case, so "mix" is not found.
    EXPECT_TRUE(VideoPlaylistDAO::existed_inPlayList(item("a.mp4", "/y/a.mp4"), "Mix"));
    EXPECT_FALSE(VideoPlaylistDAO::existed_inPlayList(item("a.mp4"), "mix"));
}

TEST(PlaybackStores, FirstRunStoresOnePlaylistAndAnEmptyStoreStaysEmpty)
{
    freshStores();
    // On first load the playlist store writes a single empty playlist titled Playlist.
    const QVariantList stored = fnd::UserDefaults::standard().arrayForKey("_playlist-reel-box-key");
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored[0].toMap().value("title").toString(), "Playlist");
    EXPECT_TRUE(stored[0].toMap().value("list").toList().isEmpty());

    VideoPlaylistDAO::list().clear();
    VideoPlaylistDAO::save();
    VideoPlaylistDAO::load();   // as at the next start
    // Once an empty list has been saved, load does not bring the default playlist back.
    EXPECT_TRUE(VideoPlaylistDAO::list().isEmpty());
}

TEST(PlaybackStores, PlaylistsByExactTitle)
{
    freshStores();
    VideoPlaylistDAO::add({{"title", "Mix"}, {"list", QVariantList()}});
    VideoPlaylistDAO::add({{"title", "Mix"}, {"list", QVariantList{item("x")}}});
    VideoPlaylistDAO::add({{"title", "mix"}, {"list", QVariantList()}});
    // The second Mix is refused, while lowercase mix is kept as a distinct title.
    EXPECT_EQ(titles(VideoPlaylistDAO::list()), QStringList({"Playlist", "Mix", "mix"}));
    // Mix's list is still empty, so the refused add did not replace it.
    EXPECT_TRUE(VideoPlaylistDAO::playlistForName("Mix").isEmpty());

    // An unknown title writes nothing.
    const QVariant before = fnd::UserDefaults::standard().objectForKey("_playlist-reel-box-key");
    VideoPlaylistDAO::setPlaylist_forName({item("z")}, "Nope");
    // The raw stored value is compared, so even a rewrite of the same contents would still pass.
    EXPECT_EQ(fnd::UserDefaults::standard().objectForKey("_playlist-reel-box-key"), before);

    VideoPlaylistDAO::setPlaylist_forName({item("b"), item("a")}, "mix");
    // Reloading shows setPlaylist_forName saved the new list in its given order, b then a.
    VideoPlaylistDAO::load();
    EXPECT_EQ(ids(VideoPlaylistDAO::playlistForName("mix")), QStringList({"b", "a"}));

    for (int i = 0; i < 9; ++i)
        VideoPlaylistDAO::add({{"title", QString("P%1").arg(i)}, {"list", QVariantList()}});
    // The three earlier playlists plus nine new ones make 12.
    ASSERT_EQ(VideoPlaylistDAO::list().size(), 12);
    const QVariantList top = VideoPlaylistDAO::topList();
    // topList is the first ten playlists, in stored order.
    EXPECT_EQ(titles(top), titles(VideoPlaylistDAO::list()).mid(0, 10));
}
