#include "tests/files/FilesTestUtil.h"
#include "files/LocalFileDataSource.h"

#include "shell/FileUtils.h"
#include "platform/foundation/Queues.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <sys/stat.h>

using namespace filestest;
using testsupport::makeTempDir;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

// Lists and waits for the completion, which never comes before the call returns and
// always comes on the main thread.
Listing listLocal(AbstractFileDataSource& s)
{
    auto l = std::make_shared<Listing>();
    auto onMain = std::make_shared<bool>(false);
    s.doListFile([l, onMain](const QVariantList& r, fnd::ErrorRef e) {
        l->records = r;
        l->error = e;
        *onMain = fnd::isMainThread();
        ++l->calls;
    });
    EXPECT_EQ(l->calls, 0);   // the walk runs off the caller's thread
    EXPECT_TRUE(testsupport::runUntil([&] { return l->calls > 0; }, std::chrono::seconds(60)));
    testsupport::spin(std::chrono::milliseconds(10));
    EXPECT_EQ(l->calls, 1);
    EXPECT_TRUE(*onMain);
    return *l;
}

QVariantMap recordOf(const QString& path)
{
    return {{FileRecord::name, QFileInfo(path).fileName()}, {FileRecord::cloudpath, path}};
}

struct Result {
    fnd::ErrorRef error;
    int calls = 0;
    bool onMain = false;
};

// Runs one change and waits for its completion on the main thread.
Result run(const std::function<void(AbstractFileDataSource::Done)>& op)
{
    auto r = std::make_shared<Result>();
    op([r](fnd::ErrorRef e) {
        r->error = e;
        r->onMain = fnd::isMainThread();
        ++r->calls;
    });
    EXPECT_TRUE(testsupport::runUntil([&] { return r->calls > 0; }, std::chrono::seconds(60)));
    testsupport::spin(std::chrono::milliseconds(10));
    EXPECT_EQ(r->calls, 1);
    EXPECT_TRUE(r->onMain);
    return *r;
}

std::unique_ptr<LocalFileDataSource> store(const QString& root, bool onlyDirs = false)
{
    return LocalFileDataSource::initWithRoot_withOnlyDir(root, onlyDirs);
}

} // namespace

TEST(LocalStore, ListingRecordsAndOrder)
{
    QString docs = makeTempDir("Documents");
    auto s = store(docs);
    Listing empty = listLocal(*s);
    EXPECT_TRUE(empty.records.isEmpty());
    EXPECT_FALSE(empty.error);

    writeFile(docs + "/b.txt", "bb");
    writeFile(docs + "/a.txt", "a");
    writeFile(docs + "/A/inner.bin", QByteArray(10, 'x'));
    writeFile(docs + "/A/sub/deeper.bin", QByteArray(100, 'y'));
    writeFile(docs + "/.hidden", "h");
    for (const char* n : {"tmp2", "GIFs.zip", ".rbx-notes.txt"})
        writeFile(docs + "/" + n, "shown");
    writeFile(docs + "/.rbx-create-7-1.zip.part", "a zip being written");
    for (const char* n : {"TNData.db", "TLogs", "tmp", "Temp", "GIFs", "__MACOSX"})
        QDir().mkpath(docs + "/" + n);
    Listing l = listLocal(*s);
    EXPECT_FALSE(l.error);
    EXPECT_EQ(l.names(), QStringList({".hidden", ".rbx-notes.txt", "GIFs.zip", "a.txt", "b.txt", "tmp2", "A/"}));
    QVariantMap a = l.records.last().toMap();
    EXPECT_EQ(a[FileRecord::cloudpath].toString(), docs + "/A");
    EXPECT_EQ(a[FileRecord::cloudtype].toString(), "Local");
    EXPECT_EQ(a[FileRecord::size].toLongLong(), FileUtils::fileSize(docs + "/A"));
    EXPECT_GT(a[FileRecord::size].toLongLong(), 110);
    EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d$").match(a[FileRecord::createdate].toString()).hasMatch());
    EXPECT_EQ(l.sizeOf("b.txt"), 2);

    // Folders only, in name order; case-sensitive (upper case first).
    QDir().mkpath(docs + "/b");
    QDir().mkpath(docs + "/C");
    auto dirs = store(docs, true);
    EXPECT_EQ(listLocal(*dirs).names(), QStringList({"A/", "C/", "b/"}));

    // A missing folder lists empty without an error.
    s->setCurrDir(docs + "/nope");
    Listing missing = listLocal(*s);
    EXPECT_TRUE(missing.records.isEmpty());
    EXPECT_FALSE(missing.error);
}

TEST(LocalStore, DuplicateStoreStartsAtTheRoot)
{
    QString docs = makeTempDir("Documents");
    auto s = store(docs, true);
    s->setCurrDir(docs + "/sub");
    auto d = s->duplicateDataSource();
    EXPECT_EQ(d->root(), docs);
    EXPECT_EQ(d->currDir(), docs);
    EXPECT_TRUE(d->isLoadOnlyDir());
    EXPECT_NE(dynamic_cast<LocalFileDataSource*>(d.get()), nullptr);
    EXPECT_TRUE(s->supportsMakeFile());
    EXPECT_FALSE(s->supportsDownloadURLRequest());
    EXPECT_FALSE(s->supportsStreamableUrl());
}

TEST(LocalStore, ListingDoesNotFollowLinks)
{
    QString docs = makeTempDir("Documents");
    QString outside = makeTempDir("outside");
    writeFile(outside + "/huge.bin", QByteArray(1 << 20, 'h'));
    writeFile(docs + "/F/small.txt", "s");
    ASSERT_TRUE(QFile::link(outside, docs + "/linkdir"));
    ASSERT_TRUE(QFile::link(outside + "/huge.bin", docs + "/F/link.bin"));
    Listing l = listLocal(*store(docs));
    EXPECT_EQ(l.names(), QStringList({"linkdir", "F/"}));   // a link to a folder is not a folder
    EXPECT_LT(l.sizeOf("linkdir"), 4096);
    EXPECT_LT(l.sizeOf("F"), 1 << 16);
}

TEST(LocalStore, MakePathTakesOneSafeName)
{
    QString docs = makeTempDir("Documents");
    auto s = store(docs);
    for (int i = 0; i < 2; ++i)
        EXPECT_FALSE(run([&](auto done) { s->makePath_complete("New Folder", done); }).error);
    EXPECT_EQ(treeOf(docs), QStringList({"New Folder (1)/", "New Folder/"}));

    for (const QString& bad : {QString("/etc"), QString("a/b"), QString("."), QString(".."), QString(""),
                               QString("x") + QChar(0) + "y", QString("../up")}) {
        SCOPED_TRACE(bad.toStdString());
        Result r = run([&](auto done) { s->makePath_complete(bad, done); });
        EXPECT_TRUE(r.error);
    }
    EXPECT_EQ(treeOf(docs), QStringList({"New Folder (1)/", "New Folder/"}));
    EXPECT_EQ(treeOf(QFileInfo(docs).path()).filter("up").size(), 0);

    // currDir is made when missing.
    s->setCurrDir(docs + "/x/y");
    EXPECT_FALSE(run([&](auto done) { s->makePath_complete("z", done); }).error);
    EXPECT_TRUE(QFileInfo(docs + "/x/y/z").isDir());
}

TEST(LocalStore, RenameRefusesTakenAndUnsafeNames)
{
    QString docs = makeTempDir("Documents");
    auto s = store(docs);
    writeFile(docs + "/a.txt", "a");
    writeFile(docs + "/b.txt", "b");
    EXPECT_TRUE(run([&](auto done) { s->renamePath_toNewName_complete(docs + "/a.txt", "b.txt", done); }).error);
    EXPECT_EQ(readFile(docs + "/a.txt"), "a");
    EXPECT_EQ(readFile(docs + "/b.txt"), "b");
    for (const char* bad : {"../a.txt", "sub/c.txt", "..", ""})
        EXPECT_TRUE(run([&](auto done) { s->renamePath_toNewName_complete(docs + "/a.txt", bad, done); }).error) << bad;
    EXPECT_FALSE(run([&](auto done) { s->renamePath_toNewName_complete(docs + "/a.txt", "c.txt", done); }).error);
    EXPECT_EQ(treeOf(docs), QStringList({"b.txt", "c.txt"}));
}

TEST(LocalStore, CopyAndMoveTakeFreeNames)
{
    QString docs = makeTempDir("Documents");
    auto s = store(docs);
    writeFile(docs + "/clip.mp4", "movie");
    writeFile(docs + "/sub/a.txt", "inner a");
    writeFile(docs + "/a.txt", "outer a");
    QDir().mkpath(docs + "/Folder");
    QDir().mkpath(docs + "/sub/Folder");

    auto clip = FileItem::fromRecord(recordOf(docs + "/clip.mp4"));
    EXPECT_FALSE(run([&](auto done) { s->copyFile_toPath_complete(clip, docs, done); }).error);
    EXPECT_FALSE(run([&](auto done) { s->duplicateFile_toPath_complete(clip, docs, done); }).error);
    EXPECT_EQ(readFile(docs + "/clip Copy(1).mp4"), "movie");
    EXPECT_EQ(readFile(docs + "/clip Copy(2).mp4"), "movie");

    EXPECT_FALSE(run([&](auto done) { s->moveFile_toPath_complete(FileItem::fromRecord(recordOf(docs + "/a.txt")), docs + "/sub", done); }).error);
    EXPECT_EQ(readFile(docs + "/sub/a Move(1).txt"), "outer a");
    EXPECT_FALSE(QFileInfo::exists(docs + "/a.txt"));
    EXPECT_FALSE(run([&](auto done) { s->moveFolder_toPath_complete(FileItem::fromRecord(recordOf(docs + "/Folder")), docs + "/sub", done); }).error);
    EXPECT_TRUE(QFileInfo(docs + "/sub/Folder Move(1)").isDir());

    EXPECT_FALSE(run([&](auto done) { s->copyFolder_toPath_complete(FileItem::fromRecord(recordOf(docs + "/sub")), docs, done); }).error);
    EXPECT_EQ(readFile(docs + "/sub Copy(1)/a.txt"), "inner a");
    EXPECT_FALSE(run([&](auto done) { s->duplicateFolder_toPath_complete(FileItem::fromRecord(recordOf(docs + "/sub")), docs, done); }).error);
    EXPECT_TRUE(QFileInfo(docs + "/sub Copy(2)").isDir());
}

TEST(LocalStore, FolderIntoItselfFails)
{
    QString docs = makeTempDir("Documents");
    auto s = store(docs);
    writeFile(docs + "/F/inner/x.txt", "x");
    auto f = FileItem::fromRecord(recordOf(docs + "/F"));
    QStringList before = treeOf(docs);
    EXPECT_TRUE(run([&](auto done) { s->copyFolder_toPath_complete(f, docs + "/F/inner", done); }).error);
    EXPECT_TRUE(run([&](auto done) { s->moveFolder_toPath_complete(f, docs + "/F", done); }).error);
    EXPECT_EQ(treeOf(docs), before);
}

TEST(LocalStore, ConcurrentCopiesNeverShareATarget)
{
    QString docs = makeTempDir("Documents");
    auto s = store(docs);
    writeFile(docs + "/src/clip.mp4", QByteArray(200000, 'c'));
    auto item = FileItem::fromRecord(recordOf(docs + "/src/clip.mp4"));
    auto errors = std::make_shared<int>(0);
    auto done = std::make_shared<int>(0);
    for (int i = 0; i < 8; ++i)
        s->copyFile_toPath_complete(item, docs, [errors, done](fnd::ErrorRef e) {
            *errors += e ? 1 : 0;
            ++*done;
        });
    ASSERT_TRUE(testsupport::runUntil([&] { return *done == 8; }, std::chrono::seconds(60)));
    EXPECT_EQ(*errors, 0);
    QStringList files = QDir(docs).entryList(QDir::Files);
    EXPECT_EQ(files.size(), 8) << files.join(",").toStdString();
    for (const QString& f : files)
        EXPECT_EQ(QFileInfo(docs + "/" + f).size(), 200000);
}

TEST(LocalStore, MoveAcrossFileSystems)
{
    QString shm = QStringLiteral("/dev/shm/reelbox-files-%1").arg(::getpid());
    QDir(shm).removeRecursively();
    if (!QDir().mkpath(shm))
        GTEST_SKIP() << "no /dev/shm";
    QString docs = makeTempDir("Documents");
    struct stat a, b;
    if (::stat(QFile::encodeName(shm).constData(), &a) != 0 || ::stat(QFile::encodeName(docs).constData(), &b) != 0
        || a.st_dev == b.st_dev) {
        QDir(shm).removeRecursively();
        GTEST_SKIP() << "/dev/shm is on the same file system";
    }
    writeFile(shm + "/F/x.txt", "x");
    writeFile(shm + "/y.txt", "y");
    auto s = store(docs);
    EXPECT_FALSE(run([&](auto done) { s->moveFolder_toPath_complete(FileItem::fromRecord(recordOf(shm + "/F")), docs, done); }).error);
    EXPECT_FALSE(run([&](auto done) { s->moveFile_toPath_complete(FileItem::fromRecord(recordOf(shm + "/y.txt")), docs, done); }).error);
    EXPECT_EQ(readFile(docs + "/F/x.txt"), "x");
    EXPECT_EQ(readFile(docs + "/y.txt"), "y");
    EXPECT_FALSE(QFileInfo::exists(shm + "/F"));
    EXPECT_FALSE(QFileInfo::exists(shm + "/y.txt"));
    QDir(shm).removeRecursively();
}

TEST(LocalStore, RemoveTakesFoldersWithTheirContents)
{
    QString docs = makeTempDir("Documents");
    auto s = store(docs);
    writeFile(docs + "/F/a/b.txt", "b");
    writeFile(docs + "/f.txt", "f");
    EXPECT_FALSE(run([&](auto done) { s->removeFile_complete(FileItem::fromRecord(recordOf(docs + "/F")), done); }).error);
    EXPECT_FALSE(run([&](auto done) { s->removeFolder_complete(FileItem::fromRecord(recordOf(docs + "/f.txt")), done); }).error);
    EXPECT_TRUE(treeOf(docs).isEmpty());
    EXPECT_TRUE(run([&](auto done) { s->removeFile_complete(FileItem::fromRecord(recordOf(docs + "/gone")), done); }).error);
}

TEST(LocalStore, LibraryItems)
{
    QString lib = makeTempDir("lib");
    QString docs = makeTempDir("Documents");
    auto s = store(docs);
    lib::PhotoAsset photo;
    photo.kind = lib::AssetKind::Photo;
    photo.filePath = writeFile(lib + "/IMG_1.jpg", "jpeg");
    lib::PhotoAsset movie;
    movie.kind = lib::AssetKind::Video;
    movie.filePath = lib + "/clip.mkv";
    auto ff = testsupport::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1", "-c:v", "mpeg4", movie.filePath});
    ASSERT_TRUE(ff.ok()) << ff.err.constData();
    lib::MusicItem song;
    song.title = "Song";
    song.filePath = writeFile(lib + "/01 song.mp3", "mp3 data");

    EXPECT_FALSE(run([&](auto done) { s->copyFile_toPath_complete(FileItem::fromAsset(photo), docs, done); }).error);
    EXPECT_FALSE(run([&](auto done) { s->moveFile_toPath_complete(FileItem::fromAsset(photo), docs, done); }).error);
    EXPECT_FALSE(run([&](auto done) { s->copyFile_toPath_complete(FileItem::fromAsset(movie), docs, done); }).error);
    EXPECT_FALSE(run([&](auto done) { s->copyFile_toPath_complete(FileItem::fromSong(song), docs, done); }).error);
    EXPECT_FALSE(run([&](auto done) { s->duplicateFile_toPath_complete(FileItem::fromSong(song), docs, done); }).error);
    EXPECT_FALSE(run([&](auto done) { s->duplicateFile_toPath_complete(FileItem::fromAsset(photo), docs, done); }).error);
    EXPECT_EQ(treeOf(docs), QStringList({"IMG_1 Copy(1).jpg", "IMG_1 Copy(2).jpg", "IMG_1.jpg", "Song Copy(1).mp3",
                                         "Song.mp3", "clip.mov"}));
    EXPECT_EQ(readFile(docs + "/IMG_1 Copy(2).jpg"), "jpeg");
    EXPECT_TRUE(QFileInfo::exists(photo.filePath));   // the library keeps its asset
    EXPECT_TRUE(testsupport::ffprobeJson(docs + "/clip.mov").contains("\"mov,mp4,m4a,3gp,3g2,mj2\""));
    EXPECT_EQ(readFile(docs + "/Song Copy(1).mp3"), "mp3 data");

    // Writing into a folder that is not there is an error, for duplicates too.
    for (const FileItem& item : {FileItem::fromAsset(photo), FileItem::fromSong(song)})
        EXPECT_TRUE(run([&](auto done) { s->duplicateFile_toPath_complete(item, docs + "/missing", done); }).error);
    // Library items are not folders and cannot be removed.
    EXPECT_TRUE(run([&](auto done) { s->copyFolder_toPath_complete(FileItem::fromAsset(photo), docs, done); }).error);
    EXPECT_TRUE(run([&](auto done) { s->removeFile_complete(FileItem::fromSong(song), done); }).error);
}

TEST(LocalStore, MakeFileWritesText)
{
    QString docs = makeTempDir("Documents");
    auto s = store(docs);
    EXPECT_FALSE(run([&](auto done) { s->makeFile_withContent_complete(docs + "/note.txt", "héllo", done); }).error);
    EXPECT_EQ(readFile(docs + "/note.txt"), "héllo");
}
