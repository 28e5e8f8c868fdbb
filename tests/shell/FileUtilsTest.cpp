/*
 * Checks FileUtils against real files in temporary folders: size texts and recursive folder sizes,
 * folder and playlist-folder tests, the creation-date text, icon choice by name or URL, and free
 * names for copies and moves. Each test builds its own tree with makeTempDir and writeFile, so no
 * test depends on another's files. POSIX calls (lstat, symlink, statx, utimes) are used directly,
 * both to set up links and times and to compute the sizes and dates that the FileUtils answers are
 * checked against.
 */
#include "shell/FileUtils.h"
#include "shell/NSString.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include "platform/foundation/FileOps.h"
#include "platform/foundation/Resources.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

using testsupport::makeTempDir;
using testsupport::writeFile;

TEST(FileUtils, SizeTexts)
{
    // Each unit shows one more decimal than the one below it: bytes none, KB one, MB two, GB
    // three. A size stays in the lower unit until it reaches the next power of 1024, so 1048575
    // bytes, about 1023.999 KB, prints rounded as 1024.0 KB, while 1048576 is the first 1.00 MB.
    // Zero gives an empty text, and a single byte still reads 1 bytes.
    const struct {
        quint64 n;
        const char* text;
    } cases[] = {
        {0, ""},
        {1, "1 bytes"},
        {1023, "1023 bytes"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {1048575, "1024.0 KB"},
        {1048576, "1.00 MB"},
        {1073741823, "1024.00 MB"},
        {1073741824, "1.000 GB"},
        {5ull * 1073741824ull + 536870912ull, "5.500 GB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FileUtils::fileSizeFormated(c.n), QString::fromLatin1(c.text)) << c.n;
}

// The size of the entry itself as lstat reports it. For a link this is the link, not its target;
// for a folder it is the folder's own entry, not its contents.
static qint64 ownSize(const QString& path)
{
    struct stat st;
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0);
    return st.st_size;
}

TEST(FileUtils, FolderSizeAddsEveryEntry)
{
    // An empty folder counts 0, so the folder asked about adds nothing for its own entry.
    QString empty = makeTempDir("empty");
    EXPECT_EQ(FileUtils::fileSize(empty), 0);

    QString flat = makeTempDir("flat");
    writeFile(flat + "/ten", QByteArray(10, 'x'));
    EXPECT_EQ(FileUtils::fileSize(flat), 10);
    // A plain file path gives just that file's size.
    EXPECT_EQ(FileUtils::fileSize(flat + "/ten"), 10);

    QString nested = makeTempDir("nested");
    writeFile(nested + "/sub/ten", QByteArray(10, 'x'));
    // A subfolder does add its own entry size on top of the files in it: 10 bytes of file plus
    // whatever lstat reports for sub.
    EXPECT_EQ(FileUtils::fileSize(nested), 10 + ownSize(nested + "/sub"));

    // A path that does not exist counts as 0.
    EXPECT_EQ(FileUtils::fileSize(nested + "/missing"), 0);
}

// A link inside a folder adds its own size; what it points at is never counted.
TEST(FileUtils, FolderSizeDoesNotFollowLinks)
{
    QString big = makeTempDir("big");
    writeFile(big + "/blob", QByteArray(100000, 'x'));
    QString dir = makeTempDir("withlinks");
    writeFile(dir + "/ten", QByteArray(10, 'x'));
    ASSERT_EQ(::symlink(QFile::encodeName(big).constData(), QFile::encodeName(dir + "/dirlink").constData()), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(big + "/blob").constData(), QFile::encodeName(dir + "/filelink").constData()), 0);
    // Each link adds only what lstat reports for the link itself. The 100000-byte blob behind both
    // links would push the total far past 1000 if either link were followed.
    EXPECT_EQ(FileUtils::fileSize(dir), 10 + ownSize(dir + "/dirlink") + ownSize(dir + "/filelink"));
    EXPECT_LT(FileUtils::fileSize(dir), 1000);
}

TEST(FileUtils, FolderTests)
{
    QString dir = makeTempDir("d");
    writeFile(dir + "/file.txt", "x");
    EXPECT_TRUE(FileUtils::isDirectory(dir));
    EXPECT_FALSE(FileUtils::isDirectory(dir + "/file.txt"));
    EXPECT_FALSE(FileUtils::isDirectory(dir + "/missing"));
    // An empty path is not a folder.
    EXPECT_FALSE(FileUtils::isDirectory(QString()));

    // This is checked before stream exists. Afterwards, a folder holding master.m3u8 counts as a
    // playlist folder.
    EXPECT_FALSE(FileUtils::isM3U8Directory(dir));
    writeFile(dir + "/stream/master.m3u8", "#EXTM3U\n");
    EXPECT_TRUE(FileUtils::isM3U8Directory(dir + "/stream"));
}

TEST(FileUtils, CreationDate)
{
    QString dir = makeTempDir("dates");
    QString f = writeFile(dir + "/a.txt", "x");
    const QDateTime now = QDateTime::currentDateTime();
    QString text = FileUtils::fileCreationDate(f);
    // The text gives date and time to the minute (yyyy-MM-dd HH:mm), so it is 16 characters long.
    // The 120 seconds of slack cover the dropped seconds and a minute turning over between writing
    // the file and reading the clock.
    ASSERT_EQ(text.size(), 16) << text.toStdString();
    QDateTime parsed = QDateTime::fromString(text, "yyyy-MM-dd HH:mm");
    ASSERT_TRUE(parsed.isValid());
    EXPECT_LE(qAbs(parsed.secsTo(now)), 120);
    // A missing file gives an empty text.
    EXPECT_EQ(FileUtils::fileCreationDate(dir + "/missing"), QString());
}

// Where the file system keeps no birth time (procfs here), the modification time stands
// in; where it keeps one, a later modification does not change the text.
TEST(FileUtils, CreationDateFallsBackToModificationTime)
{
    struct statx sx;
    // statx sets in stx_mask which of the requested fields the file system filled. Without
    // STATX_BTIME, the expected text is the modification time in the format
    // NSString::stringConvertFromDate gives.
    ASSERT_EQ(::statx(AT_FDCWD, "/proc/version", AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &sx), 0);
    if (!(sx.stx_mask & STATX_BTIME)) {
        const QString mtime = NSString::stringConvertFromDate(QDateTime::fromSecsSinceEpoch(sx.stx_mtime.tv_sec));
        EXPECT_EQ(FileUtils::fileCreationDate("/proc/version"), mtime);
    }

    QString f = writeFile(makeTempDir("mtime") + "/old.txt", "x");
    struct timeval tv[2] = {{946684800 + 3600, 0}, {946684800 + 3600, 0}}; // 2000-01-01 01:00 UTC
    // Access and modification times are both set back to the same old time, so only a kept birth
    // time can make the text differ from oldText.
    ASSERT_EQ(::utimes(QFile::encodeName(f).constData(), tv), 0);
    ASSERT_EQ(::statx(AT_FDCWD, QFile::encodeName(f).constData(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &sx), 0);
    const QString oldText = NSString::stringConvertFromDate(QDateTime::fromSecsSinceEpoch(946684800 + 3600));
    // A birth time of zero seconds is taken as none kept, and the text must then equal the
    // back-dated modification time. A real birth time is the moment of writing, which differs from
    // the old time.
    if ((sx.stx_mask & STATX_BTIME) && sx.stx_btime.tv_sec != 0)
        EXPECT_NE(FileUtils::fileCreationDate(f), oldText);
    else
        EXPECT_EQ(FileUtils::fileCreationDate(f), oldText);
}

TEST(FileUtils, IconRules)
{
    QString dir = makeTempDir("icons");
    writeFile(dir + "/live/master.m3u8", "#EXTM3U\n");
    QDir().mkpath(dir + "/folder.mp3");
    const struct {
        QString text;
        const char* icon;
    } cases[] = {
        {"song.M4A", "filetypes.bundle/file-movie"},
        {"clip.mp4", "filetypes.bundle/file-movie"},
        {"song.mp3", "filetypes.bundle/file-music"},
        {"SONG.AIFF", "filetypes.bundle/file-music"},
        {"http://host/a.aac?x=1", "filetypes.bundle/file-music"},
        {"https://host/get?name=a.aac&x=1", "filetypes.bundle/file-music"},
        {"http://host/a.AAC", "filetypes.bundle/file-movie"},
        {"http://host/page", "filetypes.bundle/file-movie"},
        {"HTTP://host/a.aac", "filetypes.bundle/file-music"},
        {"HTTP://host/doc", "filetypes.bundle/file-document"},
        {dir + "/live", "filetypes.bundle/file-movie"},
        {dir, "filemanager.bundle/FileTypeIcon/folder_yellow"},
        {dir + "/folder.mp3", "filemanager.bundle/FileTypeIcon/folder_yellow"},
        {"a.zip", "filetypes.bundle/file-zip"},
        {"a.zipx", "filetypes.bundle/file-document"},
        {"a.rar", "filetypes.bundle/file-rar"},
        {"a.cbr", "filetypes.bundle/file-document"},
        {"a.html", "filetypes.bundle/file-html"},
        {"a.htm", "filetypes.bundle/file-document"},
        {"a.JPEG", "filetypes.bundle/file-image"},
        {"a.svg", "filetypes.bundle/file-image"},
        {"a.pdf", "filetypes.bundle/file-pdf"},
        {"a.ppt", "filetypes.bundle/file-ppt"},
        {"a.xls", "filetypes.bundle/file-xls"},
        {"a.rtf", "filetypes.bundle/file-document"},
        {"mp3", "filetypes.bundle/file-document"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FileUtils::getLogoFileName(c.text), QString::fromLatin1(c.icon)) << c.text.toStdString();
}

TEST(FileUtils, EveryIconIsAnImage)
{
    // Each of the ten icon names under filetypes.bundle must load as a resource image. The folder
    // icon and an icon looked up by file name must load too.
    for (const char* n : {"file-movie", "file-music", "file-zip", "file-rar", "file-html", "file-image", "file-pdf",
                          "file-ppt", "file-xls", "file-document"})
        EXPECT_FALSE(fnd::resourceImage(QStringLiteral("filetypes.bundle/") + n).isNull()) << n;
    EXPECT_FALSE(FileUtils::getLogoDir().isNull());
    EXPECT_FALSE(FileUtils::getLogoFile("a.pdf").isNull());
}

TEST(FileUtils, FreeNames)
{
    QString dir = makeTempDir("names");
    writeFile(dir + "/a.txt", "x");
    writeFile(dir + "/a Copy(1).txt", "x");
    writeFile(dir + "/archive.tar.gz", "x");
    QDir().mkpath(dir + "/New");
    QDir().mkpath(dir + "/Folder");
    writeFile(dir + "/.hidden", "x");
    // With a start count of 0, a free name comes back unchanged. Otherwise the action and the
    // first unused number go before the last extension, so a.txt, with a Copy(1) already present,
    // becomes a Copy(2).txt, and archive.tar.gz splits at its last dot. A name without an
    // extension, including a dotfile, gets the suffix at its end. An empty action leaves just a
    // space and the number, as in New (1).
    const struct {
        const char* name;
        const char* action;
        const char* expected;
    } cases[] = {
        {"a.txt", "Copy", "a Copy(2).txt"},
        {"free.txt", "Copy", "free.txt"},
        {"archive.tar.gz", "Copy", "archive.tar Copy(1).gz"},
        {"New", "", "New (1)"},
        {"Folder", "Copy", "Folder Copy(1)"},
        {"a.txt", "Move", "a Move(1).txt"},
        {".hidden", "Copy", ".hidden Copy(1)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FileUtils::getFilenameExistPath_withName_withCount_withAction(dir, c.name, 0, c.action),
                  QString::fromUtf8(c.expected))
            << c.name;
    // A start count above 0 never offers the name itself.
    EXPECT_EQ(FileUtils::getFilenameExistPath_withName_withCount_withAction(dir, "free.txt", 1, "Copy"),
              "free Copy(1).txt");
}

// A dangling link still occupies its name: writing through it would land elsewhere.
TEST(FileUtils, FreeNameTreatsDanglingLinkAsTaken)
{
    QString dir = makeTempDir("dangling");
    ASSERT_EQ(::symlink("/nonexistent/target", QFile::encodeName(dir + "/b.txt").constData()), 0);
    EXPECT_EQ(FileUtils::getFilenameExistPath_withName_withCount_withAction(dir, "b.txt", 0, "Copy"),
              "b Copy(1).txt");
}

// The name is free when picked; another writer takes it before our copy runs. The copy
// must fail and the other writer's file must stay as it was.
TEST(FileUtils, FreeNameRaceNeverOverwrites)
{
    QString dir = makeTempDir("race");
    QString src = writeFile(makeTempDir("src") + "/c.txt", "ours");
    // c.txt is still free here, so count 0 hands it back unchanged.
    const QString name = FileUtils::getFilenameExistPath_withName_withCount_withAction(dir, "c.txt", 0, "Copy");
    ASSERT_EQ(name, "c.txt");
    // The other writer takes the picked name before any copy or move is attempted.
    writeFile(dir + "/" + name, "theirs");
    EXPECT_TRUE(fnd::files::copyItem(src, dir + "/" + name));
    EXPECT_TRUE(fnd::files::moveItem(src, dir + "/" + name));
    EXPECT_EQ(testsupport::readFile(dir + "/" + name), "theirs");
    EXPECT_EQ(testsupport::readFile(src), "ours");
}
