/*
 * Tests the photo library over two temporary roots, Pictures and Videos, named by
 * REELBOX_PICTURES_DIR and REELBOX_VIDEOS_DIR. The files are three-byte placeholders, so kind and
 * listing rest on names and extensions, not content. Albums come from PhotoLibrary::albums: a
 * top-level Camera Roll plus one album per sub-folder. Assets are listed per album, per filter or
 * for the whole library, and resolved back through assetForUrl. saveVideo copies a file into
 * Videos and reports failures as an error with a code.
 */
#include "platform/library/PhotoLibrary.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>

using lib::AssetFilter;
using lib::AssetKind;
using lib::PhotoAlbum;
using lib::PhotoAsset;
using lib::PhotoLibrary;
using testsupport::makeTempDir;
using testsupport::writeFile;

namespace {

// Member initializers run before the constructor body, so both folders exist before the variables
// point at them. The destructor unsets both rather than restoring earlier values.
struct Roots {
    QString pictures = makeTempDir("Pictures");
    QString videos = makeTempDir("Videos");
    Roots()
    {
        qputenv("REELBOX_PICTURES_DIR", QFile::encodeName(pictures));
        qputenv("REELBOX_VIDEOS_DIR", QFile::encodeName(videos));
    }
    ~Roots()
    {
        qunsetenv("REELBOX_PICTURES_DIR");
        qunsetenv("REELBOX_VIDEOS_DIR");
    }
};

// Sorts the names so comparisons do not depend on the library's own order, which is by date.
QStringList names(const std::vector<PhotoAsset>& assets)
{
    QStringList out;
    for (const auto& a : assets)
        out << a.fileName();
    out.sort();
    return out;
}

} // namespace

// The same whether the two folders are folders or links to them (as when they lie on
// another disk).
TEST(PhotoLibrary, AlbumsAndAssets)
{
    // Each pass makes fresh folders. The second pass points the variables at links while still
    // writing files through the real paths.
    for (bool linked : {false, true}) {
    SCOPED_TRACE(linked ? "folders that are links" : "folders");
    Roots r;
    if (linked) {
        const QString links = makeTempDir("links");
        ASSERT_TRUE(QFile::link(r.pictures, links + "/Pictures") && QFile::link(r.videos, links + "/Videos"));
        qputenv("REELBOX_PICTURES_DIR", QFile::encodeName(links + "/Pictures"));
        qputenv("REELBOX_VIDEOS_DIR", QFile::encodeName(links + "/Videos"));
    }
    writeFile(r.pictures + "/a.jpg", "jpg");
    writeFile(r.pictures + "/Screenshots/s1.PNG", "png");
    writeFile(r.pictures + "/Screenshots/readme.txt", "ignored");
    writeFile(r.pictures + "/Trip/t.jpeg", "jpe");
    writeFile(r.videos + "/v.mp4", "mp4");
    writeFile(r.videos + "/Trip/tv.mov", "mov");
    writeFile(r.videos + "/Trip/deeper/d.m4v", "m4v");
    // A hidden folder must give neither an album nor assets, as the counts below show.
    writeFile(r.pictures + "/.thumbnails/h.png", "png");

    // The roll holds the files directly in the two folders; each sub-folder is an album.
    const auto albums = PhotoLibrary::albums();
    // Trip merges pictures/Trip and videos/Trip, including the nested deeper/d.m4v. Screenshots
    // holds only s1.PNG because readme.txt is not media.
    ASSERT_EQ(albums.size(), 3u);
    EXPECT_EQ(albums[0].type, PhotoAlbum::Type::TopLevel);
    EXPECT_EQ(albums[0].name, "Camera Roll");
    EXPECT_EQ(albums[1].name, "Screenshots");
    EXPECT_TRUE(albums[1].isScreenshots());
    EXPECT_EQ(albums[2].name, "Trip");
    EXPECT_FALSE(albums[2].isScreenshots());

    EXPECT_EQ(names(PhotoLibrary::assets(albums[0])), QStringList({"a.jpg", "v.mp4"}));
    EXPECT_EQ(names(PhotoLibrary::assets(albums[0], AssetFilter::Videos)), QStringList({"v.mp4"}));
    EXPECT_EQ(names(PhotoLibrary::assets(albums[0], AssetFilter::Photos)), QStringList({"a.jpg"}));
    EXPECT_EQ(names(PhotoLibrary::assets(albums[2])), QStringList({"d.m4v", "t.jpeg", "tv.mov"}));
    EXPECT_EQ(names(PhotoLibrary::screenshots()), QStringList({"s1.PNG"}));

    // The whole library, every asset in both folders.
    const auto all = PhotoLibrary::assets({});
    EXPECT_EQ(names(all), QStringList({"a.jpg", "d.m4v", "s1.PNG", "t.jpeg", "tv.mov", "v.mp4"}));
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end(),
                               [](const PhotoAsset& x, const PhotoAsset& y) { return x.date < y.date; }));
    for (const auto& a : all) {
        // The extension decides the kind, matched regardless of case, as s1.PNG shows.
        EXPECT_EQ(a.kind, a.fileName().endsWith(".jpg") || a.fileName().endsWith(".jpeg") || a.fileName().endsWith(".PNG")
                              ? AssetKind::Photo
                              : AssetKind::Video);
        EXPECT_TRUE(a.date.isValid());
        // Three bytes, the length of each written placeholder.
        EXPECT_EQ(a.size, 3);
        EXPECT_TRUE(a.url.toString().section('?', 0, 0).endsWith(a.fileName())) << a.url.toString().toStdString();
        const PhotoAsset back = PhotoLibrary::assetForUrl(a.url);
        EXPECT_EQ(back.filePath, a.filePath);
        EXPECT_EQ(back.id, a.id);
    }
    }
}

// The two folders may be one: set to the same path, or one a link to the other, or both
// links to it. Each file is listed once.
TEST(PhotoLibrary, TwoFoldersThatAreOneListEachFileOnce)
{
    Roots r;
    writeFile(r.pictures + "/a.jpg", "jpg");
    writeFile(r.pictures + "/v.mp4", "mp4");
    writeFile(r.pictures + "/Trip/t.jpeg", "jpe");
    const QString links = makeTempDir("links");
    ASSERT_TRUE(QFile::link(r.pictures, links + "/toPictures"));
    ASSERT_TRUE(QFile::link(links + "/toPictures", links + "/toTheLink"));
    const struct {
        const char* what;
        QString pictures, videos;
    } cases[] = {
        {"the same path", r.pictures, r.pictures + "/"},
        {"videos a link to pictures", r.pictures, links + "/toPictures"},
        {"pictures a link to a link to videos' folder", links + "/toTheLink", r.pictures},
        {"both links", links + "/toPictures", links + "/toTheLink"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        qputenv("REELBOX_PICTURES_DIR", QFile::encodeName(c.pictures));
        qputenv("REELBOX_VIDEOS_DIR", QFile::encodeName(c.videos));
        EXPECT_EQ(names(PhotoLibrary::assets({})).join(' ').toStdString(), "a.jpg t.jpeg v.mp4");
        const auto albums = PhotoLibrary::albums();
        // Camera Roll plus Trip; a merged folder must not give a second album.
        ASSERT_EQ(albums.size(), 2u);
        EXPECT_EQ(names(PhotoLibrary::assets(albums[0])).join(' ').toStdString(), "a.jpg v.mp4");
        EXPECT_EQ(names(PhotoLibrary::assets(albums[1])).join(' ').toStdString(), "t.jpeg");
    }
}

TEST(PhotoLibrary, UnsafeAlbumNamesAndUrlsAreRefused)
{
    Roots r;
    writeFile(r.pictures + "/a.jpg", "jpg");
    writeFile(makeTempDir("outside") + "/secret.jpg", "secret");
    // Album names that climb out of the roots give empty lists.
    EXPECT_TRUE(PhotoLibrary::assets({PhotoAlbum::Type::Album, ".."}).empty());
    EXPECT_TRUE(PhotoLibrary::assets({PhotoAlbum::Type::Album, "../outside"}).empty());
    // The first path segment names the root. An unknown root, the bare root folder and climbing
    // segments, plain or encoded, are refused.
    for (const char* text : {"photolib:///pictures/../outside/secret.jpg", "photolib:///pictures/%2E%2E/outside/secret.jpg",
                             "photolib:///other/a.jpg", "photolib:///pictures", "file:///etc/passwd"})
        EXPECT_TRUE(PhotoLibrary::assetForUrl(QUrl(text)).isNull()) << text;
    // a.jpg is the only asset, so index 0 is it.
    const PhotoAsset a = PhotoLibrary::assets({}).at(0);
    QUrl wrong = a.url;
    wrong.setQuery("id=ffffffffffffffff");
    EXPECT_TRUE(PhotoLibrary::assetForUrl(wrong).isNull());
}

TEST(PhotoLibrary, SaveVideoCopiesUnderAFreeName)
{
    Roots r;
    // Removing Videos checks that saveVideo creates the folder itself.
    QDir(r.videos).removeRecursively();   // made on demand
    const QString src = writeFile(makeTempDir("docs") + "/Export.mp4", "new video");

    PhotoAsset saved;
    // A null error means success, with saved filled in.
    ASSERT_EQ(PhotoLibrary::saveVideo(src, &saved), nullptr);
    EXPECT_EQ(saved.filePath, r.videos + "/Export.mp4");
    EXPECT_EQ(saved.kind, AssetKind::Video);
    EXPECT_EQ(testsupport::readFile(saved.filePath), "new video");
    EXPECT_EQ(PhotoLibrary::assetForUrl(saved.url).filePath, saved.filePath);

    // Export.mp4 already exists from the first save and Export-1.mp4 is taken, so the next free
    // name is Export-2.mp4. The existing file and the source stay unchanged.
    writeFile(r.videos + "/Export-1.mp4", "someone else's");
    ASSERT_EQ(PhotoLibrary::saveVideo(src, &saved), nullptr);
    EXPECT_EQ(saved.fileName(), "Export-2.mp4");
    EXPECT_EQ(testsupport::readFile(r.videos + "/Export-1.mp4"), "someone else's");
    EXPECT_EQ(testsupport::readFile(src), "new video");
}

TEST(PhotoLibrary, SaveVideoRefusesWhatItCannotKeep)
{
    Roots r;
    const QString dir = makeTempDir("docs");
    writeFile(dir + "/notes.txt", "text");
    QDir().mkpath(dir + "/folder.mp4");
    // A non-video extension is refused up front, and saveVideo then returns a non-null error.
    EXPECT_FALSE(PhotoLibrary::canSaveVideo(dir + "/notes.txt"));
    EXPECT_TRUE(PhotoLibrary::saveVideo(dir + "/notes.txt"));
    auto missing = PhotoLibrary::saveVideo(dir + "/missing.mp4");
    ASSERT_TRUE(missing);
    // A missing source reports ENOENT as the error code.
    EXPECT_EQ(missing->code, ENOENT);
    // A directory with a video extension is refused too.
    EXPECT_TRUE(PhotoLibrary::saveVideo(dir + "/folder.mp4"));
    // Roots recreated Videos empty, and none of the refusals added anything.
    EXPECT_TRUE(QDir(r.videos).isEmpty());
}
