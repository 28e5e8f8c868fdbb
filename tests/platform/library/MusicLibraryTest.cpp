/*
 * Tests the music library scan against a temporary folder that the REELBOX_MUSIC_DIR variable
 * points at. The helpers make real songs with ffmpeg, with chosen tags, codec, length and optional
 * cover art. Each case sets the root through a MusicRoot guard before its first library call. The
 * cases check that scanning with MusicLibrary::items and resolving through itemForAssetUrl and
 * itemForFile agree on the same path and id. They also cover artwork, link and pipe handling, and
 * whether the root comes from the environment or the stored setting.
 */
#include "platform/library/MusicLibrary.h"

#include "platform/foundation/UserDefaults.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <atomic>
#include <thread>

#include <unistd.h>

using lib::MusicItem;
using lib::MusicLibrary;
using testsupport::makeTempDir;

namespace {

// Points the library at a folder for one test case.
struct MusicRoot {
    // The destructor removes the variable instead of restoring an earlier value. The
    // RootFromEnvironmentThenSetting case shows this variable takes precedence over the stored
    // MusicLibraryPath setting.
    explicit MusicRoot(const QString& path) { qputenv("REELBOX_MUSIC_DIR", QFile::encodeName(path)); }
    ~MusicRoot() { qunsetenv("REELBOX_MUSIC_DIR"); }
};

// Builds an ffmpeg command for a 440 Hz lavfi sine, with each tag passed as a key=value -metadata
// pair. For example, makeSong(p, {"title=Beta"}, "aac", 3) runs "-f lavfi -i
// sine=frequency=440:duration=3 -metadata title=Beta -c:a aac p". A failed ASSERT here only
// returns from this helper, not from the calling test.
void makeSong(const QString& path, const QStringList& tags, const QString& codec = "libmp3lame", double seconds = 2)
{
    // Creates parent folders such as "sub" so nested song paths can be written.
    QDir().mkpath(QFileInfo(path).path());
    QStringList args{"-f", "lavfi", "-i", QStringLiteral("sine=frequency=440:duration=%1").arg(seconds)};
    for (const QString& t : tags)
        args << "-metadata" << t;
    args << "-c:a" << codec << path;
    auto r = testsupport::ffmpeg(args);
    ASSERT_TRUE(r.ok()) << r.err.toStdString();
}

// Makes a 32x32 red PNG next to out, then stream-copies the song and the picture into out as an
// ID3v2.3 attached picture. The PNG is deleted so that only out remains in the folder.
void addCover(const QString& song, const QString& out)
{
    const QString cover = QFileInfo(out).path() + "/cover.png";
    ASSERT_TRUE(testsupport::ffmpeg({"-f", "lavfi", "-i", "color=c=red:s=32x32", "-frames:v", "1", cover}).ok());
    auto r = testsupport::ffmpeg({"-i", song, "-i", cover, "-map", "0", "-map", "1", "-c", "copy", "-id3v2_version",
                                  "3", "-disposition:v", "attached_pic", out});
    ASSERT_TRUE(r.ok()) << r.err.toStdString();
    QFile::remove(cover);
}

// Returns a pointer into items, which is valid only while the vector lives. On duplicate titles it
// gives the first match, and nullptr when no title matches.
const MusicItem* byTitle(const std::vector<MusicItem>& items, const QString& title)
{
    for (const auto& i : items)
        if (i.title == title)
            return &i;
    return nullptr;
}

} // namespace

// The text and jpg files must be skipped, so only the three audio files count, including the one
// in a sub-folder.
TEST(MusicLibrary, ScansSongsWithTheirTags)
{
    const QString root = makeTempDir("Music");
    MusicRoot guard(root);
    makeSong(root + "/a.mp3", {"title=Alpha", "artist=Ann", "album=First"});
    makeSong(root + "/sub/b.m4a", {"title=Beta", "artist=Bob", "album=Second"}, "aac", 3);
    makeSong(root + "/untagged.mp3", {});
    testsupport::writeFile(root + "/notes.txt", "not a song");
    testsupport::writeFile(root + "/sub/cover.jpg", "not a song either");

    const auto items = MusicLibrary::items();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].title, "Alpha");   // sorted by title
    EXPECT_EQ(items[1].title, "Beta");
    // "untagged" is the file name without its extension.
    EXPECT_EQ(items[2].title, "untagged"); // no title tag: the file name

    const MusicItem* a = byTitle(items, "Alpha");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->artist, "Ann");
    EXPECT_EQ(a->album, "First");
    EXPECT_NEAR(a->duration, 2.0, 0.15);
    EXPECT_EQ(a->filePath, root + "/a.mp3");
    EXPECT_FALSE(a->hasArtwork);

    const MusicItem* b = byTitle(items, "Beta");
    ASSERT_TRUE(b);
    EXPECT_NEAR(b->duration, 3.0, 0.15);
    // The query carries the song's id, which lookups compare (see the wrong-id check in
    // AssetUrlsOutsideTheLibraryAreRefused).
    EXPECT_EQ(b->assetUrl.scheme(), "musiclib");
    // The text before '?' ends with the song's own extension.
    EXPECT_TRUE(b->assetUrl.toString().section('?', 0, 0).endsWith(".m4a")) << b->assetUrl.toString().toStdString();
    // Sixteen characters per id, distinct between songs.
    EXPECT_EQ(b->itemId.size(), 16);
    EXPECT_NE(a->itemId, b->itemId);

    // The asset URL leads back to the same song; the id does not change between scans.
    const MusicItem again = MusicLibrary::itemForAssetUrl(b->assetUrl);
    EXPECT_EQ(again.filePath, b->filePath);
    EXPECT_EQ(again.itemId, b->itemId);
    // Index 1 is Beta because of the title sort, so a fresh scan must yield the same id.
    EXPECT_EQ(MusicLibrary::items()[1].itemId, b->itemId);
    EXPECT_EQ(MusicLibrary::itemForFile(root + "/sub/b.m4a").itemId, b->itemId);
}

TEST(MusicLibrary, NamesWithSpacesAndUnicodeRoundTrip)
{
    const QString root = makeTempDir("Music");
    MusicRoot guard(root);
    // The space, '#', '?' and non-ASCII letters would break a URL built without encoding, since
    // '?' and '#' start a query and a fragment.
    makeSong(root + "/Mix #1/Ünïcode song?.mp3", {"title=Odd"});
    const auto items = MusicLibrary::items();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_TRUE(items[0].assetUrl.toString().section('?', 0, 0).endsWith(".mp3"));
    // Reparsing the URL from its string form checks that the encoding survives text.
    EXPECT_EQ(MusicLibrary::itemForAssetUrl(QUrl(items[0].assetUrl.toString())).filePath, items[0].filePath);
}

TEST(MusicLibrary, Artwork)
{
    const QString root = makeTempDir("Music");
    MusicRoot guard(root);
    // The plain song is made outside the root, so only the covered copy is scanned.
    const QString plain = makeTempDir("plain") + "/plain.mp3";
    makeSong(plain, {"title=Covered"});
    addCover(plain, root + "/covered.mp3");
    const auto items = MusicLibrary::items();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_TRUE(items[0].hasArtwork);
    const QImage art = MusicLibrary::artwork(items[0]);
    ASSERT_FALSE(art.isNull());
    EXPECT_EQ(art.size(), QSize(32, 32));
    // A default MusicItem has no artwork and yields a null image.
    EXPECT_TRUE(MusicLibrary::artwork(MusicItem{}).isNull());
}

TEST(MusicLibrary, AssetUrlsOutsideTheLibraryAreRefused)
{
    const QString root = makeTempDir("Music");
    MusicRoot guard(root);
    makeSong(root + "/a.mp3", {"title=A"});
    makeSong(makeTempDir("outside") + "/secret.mp3", {"title=S"});
    const MusicItem a = MusicLibrary::items().at(0);

    // Covers parent segments plain and percent-encoded, an absolute path, a form without slashes,
    // another scheme and a non-song extension.
    for (const char* text : {"musiclib:///../outside/secret.mp3", "musiclib:///%2E%2E/outside/secret.mp3",
                             "musiclib:////etc/passwd", "musiclib:a.mp3", "file:///etc/passwd", "musiclib:///a.txt"})
        EXPECT_TRUE(MusicLibrary::itemForAssetUrl(QUrl(text)).isNull()) << text;

    QUrl wrongId = a.assetUrl;
    wrongId.setQuery("id=0000000000000000");
    EXPECT_TRUE(MusicLibrary::itemForAssetUrl(wrongId).isNull());

    EXPECT_TRUE(MusicLibrary::itemForFile(makeTempDir("x") + "/secret.mp3").isNull());

    // After deletion, the same URL that resolved before gives a null item, so existence is checked
    // at lookup time.
    QFile::remove(root + "/a.mp3");
    EXPECT_TRUE(MusicLibrary::itemForAssetUrl(a.assetUrl).isNull());
}

// A link back to the library's own folder must not make the scan loop or list songs twice;
// a Music folder that is itself a link (to another disk) is scanned.
TEST(MusicLibrary, FolderLinksAreNotEntered)
{
    const QString root = makeTempDir("Music");
    MusicRoot guard(root);
    makeSong(root + "/a.mp3", {"title=A"});
    // "loop" points at the root itself; a count of one shows it is neither followed nor listed.
    ASSERT_EQ(::symlink(QFile::encodeName(root).constData(), QFile::encodeName(root + "/loop").constData()), 0);
    EXPECT_EQ(MusicLibrary::items().size(), 1u);
    const QString linked = makeTempDir("elsewhere") + "/Music";
    ASSERT_EQ(::symlink(QFile::encodeName(root).constData(), QFile::encodeName(linked).constData()), 0);
    // Overrides the outer guard. Both destructors unset the variable.
    MusicRoot throughLink(linked);
    EXPECT_EQ(MusicLibrary::items().size(), 1u);
}

// A song swapped for a named pipe between the scan's look at it and its reading never
// holds the scan: every scan ends, with the song's tags when it read the song, and with its
// name alone when it found the pipe where the song had been (which a scan that opens the
// name and waits on the pipe never gets to).
TEST(MusicLibrary, ASongSwappedForAPipeNeverHoldsTheScan)
{
    const QString root = makeTempDir("music");
    MusicRoot r(root);
    const QString song = makeTempDir("songs") + "/song.mp3";
    makeSong(song, {"title=Flip"});
    testsupport::FlippingName name(root + "/flip.mp3", song);
    ASSERT_TRUE(name.ok());
    std::atomic<int> tagged{0}, nameOnly{0};
    const std::string missed = name.tryWhileFlipping(
        4,
        [&] {
            const auto items = MusicLibrary::items();
            if (byTitle(items, "Flip"))
                ++tagged;
            else if (byTitle(items, "flip"))
                ++nameOnly;
        },
        [&] { return tagged > 0 && nameOnly > 0; });
    // The returned text is printed with both counts when it is not empty.
    EXPECT_EQ(missed, "") << tagged << " scans read the song, " << nameOnly << " found the pipe in its place";
}

TEST(MusicLibrary, RootFromEnvironmentThenSetting)
{
    const QString fromSetting = makeTempDir("SettingMusic");
    // Stored before the environment guard so that precedence can be seen in both states.
    fnd::UserDefaults::standard().setObject("MusicLibraryPath", fromSetting);
    {
        MusicRoot guard(makeTempDir("EnvMusic"));
        EXPECT_TRUE(MusicLibrary::rootPath().endsWith("/EnvMusic"));
    }
    EXPECT_EQ(MusicLibrary::rootPath(), fromSetting);
    // Removed so that later cases fall back to the default root, which must not be empty.
    fnd::UserDefaults::standard().removeObjectForKey("MusicLibraryPath");
    EXPECT_FALSE(MusicLibrary::rootPath().isEmpty());
}

TEST(MusicLibrary, MissingRootIsEmpty)
{
    MusicRoot guard(testsupport::home() + "/no-such-folder");
    // A missing root gives an empty list rather than an error.
    EXPECT_TRUE(MusicLibrary::items().empty());
}
