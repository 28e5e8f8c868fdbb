#include "tests/files/FilesTestUtil.h"
#include "files/LocalFileDataSource.h"

#include "shell/FileUtils.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/Queues.h"
#include "platform/foundation/ScratchFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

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
    testsupport::settle();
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
    testsupport::settle();
    EXPECT_EQ(r->calls, 1);
    EXPECT_TRUE(r->onMain);
    return *r;
}

std::unique_ptr<LocalFileDataSource> store(const QString& root, bool onlyDirs = false)
{
    return LocalFileDataSource::initWithRoot_withOnlyDir(root, onlyDirs);
}

FileItem itemAt(const QString& path) { return FileItem::fromRecord(recordOf(path)); }

// One change of a table of cases, named for the trace.
struct StoreCase {
    const char* what;
    std::function<void(AbstractFileDataSource::Done)> op;
};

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
    // Names that only look like the program's scratch files are a user's files.
    for (const char* n : {"tmp2", "GIFs.zip", ".rbx-notes.txt", ".rbx-create-7-1.zip.part"})
        writeFile(docs + "/" + n, "shown");
    fnd::ErrorRef scratchError;
    auto scratch = fnd::ScratchFile::create(docs, "mp4", &scratchError);   // an export under way
    ASSERT_TRUE(scratch) << (scratchError ? scratchError->description.toStdString() : "");
    for (const char* n : {"TNData.db", "TLogs", "tmp", "Temp", "GIFs", "__MACOSX"})
        QDir().mkpath(docs + "/" + n);
    Listing l = listLocal(*s);
    EXPECT_FALSE(l.error);
    EXPECT_EQ(l.names(), QStringList({".hidden", ".rbx-create-7-1.zip.part", ".rbx-notes.txt", "GIFs.zip", "a.txt", "b.txt", "tmp2", "A/"}));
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

    // A missing folder is said, not listed as an empty one.
    s->setCurrDir(docs + "/nope");
    Listing missing = listLocal(*s);
    EXPECT_TRUE(missing.records.isEmpty());
    ASSERT_TRUE(missing.error);
    EXPECT_EQ(missing.error->description, "The folder “nope” could not be read: it is no longer there.");
}

// A folder of Documents that cannot be read is said by its name and why, never listed as an
// empty folder: one its user may not open (---), one they may read but not enter (rw-, whose
// names would list with no kind or size), a chain of more links than the system follows,
// one gone since it was shown, one that is a file now. An empty one that may not be entered
// hides nothing and lists empty. Root passes every permission check, so this runs as nobody.
TEST(LocalStore, AFolderThatCannotBeListedIsSaid)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const QString docs = makeTempDir("Documents");
    writeFile(docs + "/Shut/a.txt", "a");
    writeFile(docs + "/Half/a.txt", "a");
    writeFile(docs + "/Half/Sub/b.txt", "b");
    writeFile(docs + "/Plain", "a file");
    QDir().mkpath(docs + "/Empty");
    QDir().mkpath(docs + "/Far");
    QString next = "Far";
    for (int i = 0; i < 41; ++i) {
        const QString link = QStringLiteral("Link%1").arg(i);
        ASSERT_TRUE(QFile::link(next, docs + "/" + link));
        next = link;
    }
    ASSERT_TRUE(testsupport::handToUnprivileged(docs, {{"Shut", 0}, {"Half", 0644}, {"Empty", 0644}}));
    struct Case {
        const char* folder;
        const char* said;   // "" for a listing with no error
    };
    const Case cases[] = {
        {"Shut", "The folder “Shut” could not be read: permission was denied."},
        {"Half", "The folder “Half” could not be read: permission was denied."},
        {"Link40", "The folder “Link40” could not be read: it leads through too many links."},
        {"Gone", "The folder “Gone” could not be read: it is no longer there."},
        {"Plain", "The folder “Plain” could not be read: it is no longer a folder."},
        {"Empty", ""},
    };
    const auto asNobody = [&] {
        if (!testsupport::becomeUnprivileged())
            return 100;
        int wrong = 0;
        for (bool onlyDirs : {false, true}) {
            auto s = store(docs, onlyDirs);
            for (const Case& c : cases) {
                s->setCurrDir(docs + "/" + c.folder);
                const Listing l = listLocal(*s);
                const QString said = l.error ? l.error->description : QString();
                if (said != QString::fromUtf8(c.said) || !l.records.isEmpty()) {
                    ++wrong;
                    fprintf(stderr, "%s: said \"%s\" and listed \"%s\"\n", c.folder, qPrintable(said),
                            qPrintable(l.names().join(" ")));
                }
            }
        }
        return wrong;
    };
    EXPECT_EXIT(std::_Exit(asNobody()), ::testing::ExitedWithCode(0), "");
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

// A link to a folder lists as that folder, sized by what lies below it; nothing below is
// followed (a file link adds its own size, a link back up ends the walk).
TEST(LocalStore, ALinkToAFolderListsAsThatFolder)
{
    QString docs = makeTempDir("Documents");
    QString outside = makeTempDir("outside");
    writeFile(outside + "/huge.bin", QByteArray(1 << 20, 'h'));
    writeFile(docs + "/F/small.txt", "s");
    ASSERT_TRUE(QFile::link(outside, docs + "/linkdir"));
    ASSERT_TRUE(QFile::link(outside + "/huge.bin", docs + "/F/link.bin"));
    ASSERT_TRUE(QFile::link(docs, outside + "/up"));
    Listing l = listLocal(*store(docs));
    EXPECT_EQ(l.names(), QStringList({"F/", "linkdir/"})) << l.names().join(" ").toStdString();
    EXPECT_GE(l.sizeOf("linkdir"), 1 << 20);
    EXPECT_LT(l.sizeOf("linkdir"), (1 << 20) + 4096);
    EXPECT_LT(l.sizeOf("F"), 1 << 16);

    // Opened, it lists what the folder it leads to holds.
    auto inside = store(docs);
    inside->setCurrDir(docs + "/linkdir");
    EXPECT_EQ(listLocal(*inside).names(), QStringList({"huge.bin", "up/"}));
}

// Every change to a link to a folder acts on the link: what it leads to stays as it was.
TEST(LocalStore, ChangesToALinkToAFolderActOnTheLink)
{
    QString docs = makeTempDir("Documents");
    QString outside = makeTempDir("outside");
    writeFile(outside + "/inside.txt", "in");
    writeFile(docs + "/Sub/keep.txt", "k");
    const QString link = docs + "/Elsewhere";
    auto s = store(docs);
    auto linkItem = [&](const QString& path) { return FileItem::fromRecord(recordOf(path)); };
    struct Case {
        const char* what;
        std::function<void(AbstractFileDataSource::Done)> op;
        QString linkAfter;   // where a link to `outside` is expected afterwards
        bool linkStays;      // the original link is still there
    };
    const Case cases[] = {
        {"rename", [&](auto done) { s->renamePath_toNewName_complete(link, "Renamed", done); }, docs + "/Renamed", false},
        {"copy as a folder", [&](auto done) { s->copyFolder_toPath_complete(linkItem(link), docs + "/Sub", done); },
         docs + "/Sub/Elsewhere", true},
        {"move as a folder", [&](auto done) { s->moveFolder_toPath_complete(linkItem(link), docs + "/Sub", done); },
         docs + "/Sub/Elsewhere", false},
        // Into the folder it leads to: the link goes there, not the folder into itself.
        {"move into what it leads to", [&](auto done) { s->moveFolder_toPath_complete(linkItem(link), link, done); },
         outside + "/Elsewhere", false},
        {"delete", [&](auto done) { s->removeFile_complete(linkItem(link), done); }, QString(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(docs).removeRecursively();
        writeFile(docs + "/Sub/keep.txt", "k");
        QFile::remove(outside + "/Elsewhere");
        ASSERT_TRUE(QFile::link(outside, link));
        EXPECT_FALSE(run(c.op).error);
        EXPECT_EQ(QFileInfo(link).isSymLink(), c.linkStays);
        if (!c.linkAfter.isEmpty()) {
            const QFileInfo after(c.linkAfter);
            EXPECT_TRUE(after.isSymLink());
            EXPECT_EQ(after.symLinkTarget(), outside);
        }
        EXPECT_EQ(readFile(outside + "/inside.txt"), "in");
        EXPECT_EQ(readFile(docs + "/Sub/keep.txt"), "k");
    }
}

// Documents itself a link, to another disk or to a folder beside it: every operation of
// the store, and the archive work that lands in Documents, works at its top.
TEST(LocalStore, EveryOperationWorksAtTheTopOfALinkedDocuments)
{
    using testsupport::LinkedDocuments;
    for (LinkedDocuments where : {LinkedDocuments::SameDisk, LinkedDocuments::OtherDisk}) {
        SCOPED_TRACE(testsupport::toString(where));
        QString why;
        const std::shared_ptr<void> linked = testsupport::linkDocuments(where, &why);
        if (!linked)
            GTEST_SKIP() << "no second file system: " << why.toStdString();
        const QString docs = fnd::documentsPath();
        ASSERT_TRUE(QFileInfo(docs).isSymLink());
        writeFile(docs + "/top.txt", "top");
        writeFile(docs + "/Sub/a.txt", "a");
        writeFile(docs + "/Sub/b.txt", "b");
        writeFile(docs + "/Sub/F/x.txt", "x");
        writeFile(docs + "/Sub/G/y.txt", "y");
        makeZip(docs + "/photos.zip", "with zipfile.ZipFile(path, 'w') as z:\n    z.writestr('p.txt', 'pic')\n");
        auto s = store(docs);
        auto item = [&](const QString& rel) { return FileItem::fromRecord(recordOf(docs + "/" + rel)); };
        auto archive = [&](const QString& name) { return ArchiveDataSource::initWithRoot_atLocal(docs + "/" + name, {}); };
        struct Case {
            const char* what;
            std::function<void(AbstractFileDataSource::Done)> op;
            QStringList there;   // relative to Documents, afterwards
            QStringList gone;
        };
        const Case cases[] = {
            {"new folder", [&](auto done) { s->makePath_complete("Trips", done); }, {"Trips"}, {}},
            {"new folder again", [&](auto done) { s->makePath_complete("Trips", done); }, {"Trips (1)"}, {}},
            {"rename", [&](auto done) { s->renamePath_toNewName_complete(docs + "/top.txt", "renamed.txt", done); },
             {"renamed.txt"}, {"top.txt"}},
            {"copy a file", [&](auto done) { s->copyFile_toPath_complete(item("Sub/a.txt"), docs, done); },
             {"a.txt", "Sub/a.txt"}, {}},
            {"move a file", [&](auto done) { s->moveFile_toPath_complete(item("Sub/b.txt"), docs, done); },
             {"b.txt"}, {"Sub/b.txt"}},
            {"copy a folder", [&](auto done) { s->copyFolder_toPath_complete(item("Sub/F"), docs, done); },
             {"F/x.txt", "Sub/F/x.txt"}, {}},
            {"move a folder", [&](auto done) { s->moveFolder_toPath_complete(item("Sub/G"), docs, done); },
             {"G/y.txt"}, {"Sub/G"}},
            {"delete", [&](auto done) { s->removeFile_complete(item("renamed.txt"), done); }, {}, {"renamed.txt"}},
            {"zip creation",
             [&](auto done) {
                 archive("Archive.zip")->doCreateZipFiles_complete({item("a.txt")}, [done](const QString&, fnd::ErrorRef e) { done(e); });
             },
             {"Archive.zip"}, {}},
            {"zip append", [&](auto done) { archive("Archive.zip")->doAppendFiles_complete({docs + "/F"}, done); }, {}, {}},
            {"extract", [&](auto done) { archive("photos.zip")->doExtractFiles_complete({}, done); }, {"photos/p.txt"}, {}},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            const Result r = run(c.op);
            EXPECT_FALSE(r.error) << r.error->description.toStdString();
            for (const QString& rel : c.there)
                EXPECT_TRUE(QFileInfo::exists(docs + "/" + rel)) << rel.toStdString();
            for (const QString& rel : c.gone)
                EXPECT_FALSE(QFileInfo::exists(docs + "/" + rel)) << rel.toStdString();
        }
        EXPECT_EQ(zipNames(docs + "/Archive.zip"), QStringList({"a.txt", "F/x.txt"}))
            << zipNames(docs + "/Archive.zip").join(" ").toStdString();
        // A name the disk cannot hold says so, not that it is taken.
        const Result tooLong = run([&](auto done) { s->makePath_complete(QString(1000, 'n'), done); });
        ASSERT_TRUE(tooLong.error);
        EXPECT_TRUE(tooLong.error->description.contains("too long")) << tooLong.error->description.toStdString();
        // The top lists what all that left, folders sized.
        const Listing l = listLocal(*s);
        EXPECT_EQ(l.names(), QStringList({"Archive.zip", "a.txt", "b.txt", "photos.zip", "F/", "G/", "Sub/", "Trips/",
                                          "Trips (1)/", "photos/"}))
            << l.names().join(" ").toStdString();
        EXPECT_EQ(l.sizeOf("F"), FileUtils::fileSize(docs + "/F"));
        EXPECT_GT(l.sizeOf("F"), 0);
    }
}

// Documents a link that leads nowhere (its disk not connected, its folder moved) or to a
// file: the listing and every change, the archive work included, say in words that
// Documents cannot be reached, and nothing is made or changed anywhere.
TEST(LocalStore, EveryOperationSaysWhenDocumentsCannotBeReached)
{
    const QString drive = makeTempDir("Drive");
    const QString outside = writeFile(makeTempDir("outside") + "/photo.jpg", "jpg");
    writeFile(drive + "/top.txt", "top");
    writeFile(drive + "/Sub/a.txt", "a");
    makeZip(drive + "/photos.zip", "with zipfile.ZipFile(path, 'w') as z:\n    z.writestr('p.txt', 'pic')\n");
    const testsupport::DocumentsLink link(drive);
    const QString docs = fnd::documentsPath();
    const QStringList held = treeOf(drive);
    auto s = store(docs);
    auto sub = store(docs);
    sub->setCurrDir(docs + "/Sub");
    auto item = [&](const QString& path) { return FileItem::fromRecord(recordOf(path)); };
    auto archive = [&](const QString& name) { return ArchiveDataSource::initWithRoot_atLocal(docs + "/" + name, {}); };
    struct Op {
        const char* what;
        std::function<void(AbstractFileDataSource::Done)> run;
    };
    const Op ops[] = {
        {"list", [&](auto done) { s->doListFile([done](const QVariantList&, fnd::ErrorRef e) { done(e); }); }},
        {"new folder", [&](auto done) { s->makePath_complete("Trips", done); }},
        {"new folder in a sub-folder", [&](auto done) { sub->makePath_complete("Trips", done); }},
        {"rename", [&](auto done) { s->renamePath_toNewName_complete(docs + "/top.txt", "renamed.txt", done); }},
        {"copy in", [&](auto done) { s->copyFile_toPath_complete(item(outside), docs, done); }},
        {"copy within", [&](auto done) { s->copyFile_toPath_complete(item(docs + "/Sub/a.txt"), docs, done); }},
        {"move", [&](auto done) { s->moveFile_toPath_complete(item(docs + "/top.txt"), docs + "/Sub", done); }},
        {"copy a folder", [&](auto done) { s->copyFolder_toPath_complete(item(docs + "/Sub"), docs, done); }},
        {"delete", [&](auto done) { s->removeFile_complete(item(docs + "/top.txt"), done); }},
        {"zip creation",
         [&](auto done) {
             archive("Archive.zip")->doCreateZipFiles_complete({item(outside)}, [done](const QString&, fnd::ErrorRef e) { done(e); });
         }},
        {"zip append", [&](auto done) { archive("photos.zip")->doAppendFiles_complete({outside}, done); }},
        {"extract", [&](auto done) { archive("photos.zip")->doExtractFiles_complete({}, done); }},
    };
    struct Away {
        const char* what;
        std::function<void()> make, undo;
    };
    const Away aways[] = {
        {"its folder moved", [&] { ASSERT_TRUE(QDir().rename(drive, drive + ".moved")); },
         [&] { ASSERT_TRUE(QDir().rename(drive + ".moved", drive)); }},
        {"a file in its place",
         [&] {
             ASSERT_TRUE(QDir().rename(drive, drive + ".moved"));
             writeFile(drive, "not a folder");
         },
         [&] {
             ASSERT_TRUE(QFile::remove(drive));
             ASSERT_TRUE(QDir().rename(drive + ".moved", drive));
         }},
    };
    for (const Away& away : aways) {
        SCOPED_TRACE(away.what);
        away.make();
        for (const Op& op : ops) {
            SCOPED_TRACE(op.what);
            const Result r = run(op.run);
            const QString said = r.error ? r.error->description : QStringLiteral("(no error)");
            EXPECT_TRUE(said.startsWith("Documents cannot be reached: ")) << said.toStdString();
        }
        EXPECT_EQ(treeOf(drive + ".moved"), held);
        away.undo();
        EXPECT_EQ(treeOf(drive), held);
    }
    // Back in reach, it lists again.
    EXPECT_EQ(listLocal(*s).names(), QStringList({"photos.zip", "top.txt", "Sub/"}));
}

// A Documents its user may not open (another user's folder, a disk mounted without their
// permission) is said, not listed as an empty folder, and nothing is made in it. Root opens
// everything, so the store runs as an unprivileged user in a child.
TEST(LocalStore, ADocumentsItsUserMayNotOpenIsSaid)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "switching to an unprivileged user needs root";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const QString docs = fnd::documentsPath();
    writeFile(docs + "/mine.txt", "mine");
    ASSERT_EQ(::chmod(QFile::encodeName(testsupport::home()).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(docs).constData(), 0700), 0);
    const auto asNobody = [&] {
        if (!testsupport::becomeUnprivileged())
            return 3;
        auto s = store(docs);
        const Listing l = listLocal(*s);
        const Result made = run([&](auto done) { s->makePath_complete("Trips", done); });
        const auto said = [](const fnd::ErrorRef& e) {
            return e && e->description.startsWith("Documents cannot be reached: ");
        };
        return said(l.error) && said(made.error) ? 0 : 1;
    };
    EXPECT_EXIT(std::_Exit(asNobody()), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(treeOf(docs), QStringList{"mine.txt"});
}

TEST(LocalStore, MakePathTakesOneSafeName)
{
    QString docs = makeTempDir("Documents");
    auto s = store(docs);
    for (int i = 0; i < 2; ++i)
        EXPECT_FALSE(run([&](auto done) { s->makePath_complete("New Folder", done); }).error);
    EXPECT_EQ(treeOf(docs), QStringList({"New Folder (1)/", "New Folder/"}));

    // A name of the program's scratch files would be made, then hidden and never shown.
    for (const QString& bad : {QString("/etc"), QString("a/b"), QString("."), QString(".."), QString(""),
                               QString("x") + QChar(0) + "y", QString("../up"),
                               QString(".rbx-0123456789abcdef0123456789abcdef.part")}) {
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
    // A scratch file's name would hide the file and let the start sweep it away.
    for (const char* bad : {"../a.txt", "sub/c.txt", "..", "", ".rbx-0123456789abcdef0123456789abcdef.part.txt"})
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

// A name that just fits the disk's 255 bytes, of 1- to 4-byte characters, is numbered by
// shortening its stem between whole characters, for a copy, a duplicate and a new folder
// alike; Python reads every name back as UTF-8 of at most 255 bytes.
TEST(LocalStore, LongNamesAreNumberedWithinTheDiskLimit)
{
    const QString docs = makeTempDir("Documents");
    auto s = store(docs);
    const QString sub = docs + "/sub";
    QDir().mkpath(sub);
    for (const QString& ch : {QString("n"), QString::fromUcs4(U"\u00E9"), QString::fromUcs4(U"\u20AC"),
                              QString::fromUcs4(U"\U0001F600")}) {
        const int width = int(ch.toUtf8().size());
        const QString stem = ch.repeated((255 - 4) / width);
        SCOPED_TRACE(width);
        const QString file = stem + ".txt", folder = ch.repeated(255 / width);
        writeFile(docs + "/" + file, "long");
        writeFile(sub + "/" + file, "taken");
        auto item = FileItem::fromRecord(recordOf(docs + "/" + file));
        const auto said = [](const Result& r) { return r.error ? r.error->description.toStdString() : ""; };
        EXPECT_EQ(said(run([&](auto done) { s->duplicateFile_toPath_complete(item, docs, done); })), "");
        EXPECT_EQ(said(run([&](auto done) { s->copyFile_toPath_complete(item, sub, done); })), "");
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(said(run([&](auto done) { s->makePath_complete(folder, done); })), "");
    }
    const auto listed = testsupport::python(R"(
import os, sys
count = bad = 0
for top, dirs, files in os.walk(sys.argv[1].encode()):
    for n in dirs + files:
        count += 1
        try:
            n.decode("utf-8", "strict")
        except UnicodeDecodeError:
            bad += 1
        bad += len(n) > 255
print(count, bad)
)",
                                           {docs});
    ASSERT_TRUE(listed.ok()) << listed.err.constData();
    // "sub", and for each width: the file, the one taken in sub, their two numbered copies,
    // and the folder twice.
    EXPECT_EQ(listed.out.trimmed(), "25 0");
    for (const QString& name : treeOf(docs))
        EXPECT_TRUE(name.endsWith(".txt") || name.endsWith("/")) << name.toStdString();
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

// Copies of one file into one folder at once: what each failed with, and the files of the
// folder afterwards (each checked to be whole).
static std::pair<QStringList, QStringList> copiesAtOnce(AbstractFileDataSource& s, const FileItem& item, const QString& folder,
                                                 int count)
{
    auto errors = std::make_shared<QStringList>();
    auto done = std::make_shared<int>(0);
    for (int i = 0; i < count; ++i)
        s.copyFile_toPath_complete(item, folder, [errors, done](fnd::ErrorRef e) {
            if (e)
                *errors << e->description;
            ++*done;
        });
    EXPECT_TRUE(testsupport::runUntil([&] { return *done == count; }, std::chrono::seconds(60)));
    const qint64 size = QFileInfo(item.cloudpath()).size();
    QStringList files = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    for (const QString& f : files)
        EXPECT_EQ(QFileInfo(folder + "/" + f).size(), size) << f.toStdString();
    return {*errors, files};
}

TEST(LocalStore, ConcurrentCopiesNeverShareATarget)
{
    QString docs = makeTempDir("Documents");
    auto s = store(docs);
    writeFile(docs + "/src/clip.mp4", QByteArray(200000, 'c'));
    const auto [errors, files] = copiesAtOnce(*s, FileItem::fromRecord(recordOf(docs + "/src/clip.mp4")), docs, 8);
    EXPECT_EQ(errors.join("; ").toStdString(), "");
    EXPECT_EQ(files.size(), 8) << files.join(",").toStdString();
}

// Into a Documents on a disk without hard links, unnamed files or a no-replace rename
// (exFAT, FAT: the USB disks users keep media on), every copy and move works and takes a
// free name where the name is taken, as on any disk, and no scratch file is left.
TEST(LocalStore, ADiskWithoutHardLinksTakesEveryCopyAndMove)
{
    const testsupport::LinklessDisk disk;
    if (disk.path().isEmpty())
        GTEST_SKIP() << "no disk without hard links can be mounted: " << disk.why().toStdString();
    const testsupport::DocumentsLink linked(disk.path());
    const QString docs = fnd::documentsPath();
    const QString away = makeTempDir("home-disk");
    writeFile(docs + "/clip.mp4", "movie");
    writeFile(docs + "/Sub/clip.mp4", "taken");
    writeFile(docs + "/Folder/x.txt", "x");
    writeFile(docs + "/Gone/g.txt", "g");
    writeFile(away + "/song.mp3", "song");
    writeFile(away + "/moved.mp3", "moved");
    writeFile(away + "/Album/a.txt", "a");
    writeFile(away + "/Trip/t.txt", "t");
    auto s = store(docs);
    const StoreCase cases[] = {
        {"a copy beside its source", [&](auto done) { s->copyFile_toPath_complete(itemAt(docs + "/clip.mp4"), docs, done); }},
        {"a duplicate", [&](auto done) { s->duplicateFile_toPath_complete(itemAt(docs + "/clip.mp4"), docs, done); }},
        {"a copy from another disk", [&](auto done) { s->copyFile_toPath_complete(itemAt(away + "/song.mp3"), docs, done); }},
        {"a move onto a taken name", [&](auto done) { s->moveFile_toPath_complete(itemAt(docs + "/clip.mp4"), docs + "/Sub", done); }},
        {"a move from another disk", [&](auto done) { s->moveFile_toPath_complete(itemAt(away + "/moved.mp3"), docs, done); }},
        {"a folder copy beside its source", [&](auto done) { s->copyFolder_toPath_complete(itemAt(docs + "/Folder"), docs, done); }},
        {"a folder copy from another disk", [&](auto done) { s->copyFolder_toPath_complete(itemAt(away + "/Album"), docs, done); }},
        {"a folder move", [&](auto done) { s->moveFolder_toPath_complete(itemAt(docs + "/Gone"), docs + "/Sub", done); }},
        {"a folder move from another disk", [&](auto done) { s->moveFolder_toPath_complete(itemAt(away + "/Trip"), docs, done); }},
        // The disk ignores case: the name found is the file itself.
        {"a rename of only the case", [&](auto done) { s->renamePath_toNewName_complete(docs + "/song.mp3", "Song.mp3", done); }},
    };
    for (const StoreCase& c : cases) {
        SCOPED_TRACE(c.what);
        const Result r = run(c.op);
        EXPECT_FALSE(r.error) << r.error->description.toStdString();
    }
    EXPECT_EQ(treeOf(docs).join(" ").toStdString(),
              "Album/ Album/a.txt Folder Copy(1)/ Folder Copy(1)/x.txt Folder/ Folder/x.txt Song.mp3 Sub/ Sub/Gone/ "
              "Sub/Gone/g.txt Sub/clip Move(1).mp4 Sub/clip.mp4 Trip/ Trip/t.txt clip Copy(1).mp4 clip Copy(2).mp4 moved.mp3");
    EXPECT_EQ(readFile(docs + "/Sub/clip Move(1).mp4"), "movie");
    EXPECT_EQ(readFile(docs + "/Sub/clip.mp4"), "taken");
    EXPECT_EQ(readFile(docs + "/clip Copy(2).mp4"), "movie");
    EXPECT_EQ(readFile(docs + "/Trip/t.txt"), "t");
    EXPECT_EQ(treeOf(away).join(" ").toStdString(), "Album/ Album/a.txt song.mp3");

    // Copies at once each take a name of their own: with no rename that refuses a taken name,
    // none may take the name another has just taken. Rounds of them, since in one round the
    // copies may happen to reach their names one after another.
    writeFile(docs + "/src/clip.mp4", QByteArray(20000, 'c'));
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        const QString many = docs + "/Many" + QString::number(round);
        ASSERT_TRUE(QDir().mkpath(many));
        const auto [errors, files] = copiesAtOnce(*s, itemAt(docs + "/src/clip.mp4"), many, 8);
        EXPECT_EQ(errors.join("; ").toStdString(), "");
        ASSERT_EQ(files.size(), 8) << files.join(",").toStdString();
    }
}

// On a disk that ignores case (exFAT), a rename to the name in another case takes, since
// the name found taken is the file's own; one to a name that Qt takes for the same in
// another case but the disk for another file beside it ("ǅ.txt" to "Ǆ.txt" beside
// "ǆ.txt", the micro sign beside a Greek mu) is refused, and every file keeps its bytes. A
// name as long as the disk takes is renamed in another case as well.
TEST(LocalStore, ARenameOntoANameTheDiskTakesForAnotherFileIsRefused)
{
    const testsupport::LinklessDisk disk;
    if (disk.path().isEmpty())
        GTEST_SKIP() << "no disk that ignores case can be mounted: " << disk.why().toStdString();
    const testsupport::DocumentsLink linked(disk.path());
    const QString docs = fnd::documentsPath();
    auto s = store(docs);
    const struct {
        QString from, to, beside;   // beside: another file in the folder, or none
        bool refused;
    } cases[] = {
        {"\u01C5.txt", "\u01C4.txt", "\u01C6.txt", true},
        {"5\u00B5s.txt", "5\u039Cs.txt", "5\u03BCs.txt", true},
        {"\u01C6.txt", "\u01C4.txt", "", false},
        {"Stra\u00DFe.pdf", "STRA\u00DFE.PDF", "", false},
        // Names as long as the disk takes (250 bytes in 1-, 2- and 3-byte letters)
        {QString(246, 'a') + ".jpg", QString(246, 'A') + ".JPG", "", false},
        {QString(123, QChar(0xE9)) + ".jpg", QString(123, QChar(0xC9)) + ".JPG", "", false},
        {QString(82, QChar(0x10D0)) + ".jpg", QString(82, QChar(0x1C90)) + ".JPG", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from.toStdString() + " to " + c.to.toStdString());
        QDir(docs).removeRecursively();
        QDir().mkpath(docs);
        writeFile(docs + "/" + c.from, "renamed");
        if (!c.beside.isEmpty())
            writeFile(docs + "/" + c.beside, "beside");
        const Result r = run([&](auto done) { s->renamePath_toNewName_complete(docs + "/" + c.from, c.to, done); });
        const QStringList got = filesWithBytes(docs);
        if (c.refused) {
            ASSERT_TRUE(r.error) << got.join(" | ").toStdString();
            EXPECT_EQ(r.error->description, QStringLiteral("“%1” could not be renamed to “%2”: an item named “%2” "
                                                           "already exists there.").arg(c.from, c.to));
            QStringList kept{c.from + "=renamed", c.beside + "=beside"};
            kept.sort();
            EXPECT_EQ(got, kept) << got.join(" | ").toStdString();
        } else {
            EXPECT_FALSE(r.error) << r.error->description.toStdString();
            EXPECT_EQ(got, QStringList({c.to + "=renamed"}));
        }
        // Nothing of the disk's probe is left beside them.
        EXPECT_EQ(QDir(docs).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).size(),
                  got.size());
    }

    // On a full disk, where a file still takes a name but a folder no room: a short name
    // takes another case; for a name as long as the disk takes the disk cannot be asked,
    // which is said as the full disk it is, never as the name being taken.
    QDir(docs).removeRecursively();
    QDir().mkpath(docs);
    const QString longName = QString(246, 'a') + ".jpg";
    writeFile(docs + "/foto.jpg", "renamed");
    writeFile(docs + "/" + longName, "long");
    const auto filled = testsupport::python("import sys\nwith open(sys.argv[1], 'wb', buffering=0) as f:\n"
                                            "    for block in (1 << 20, 4096, 512):\n"
                                            "        try:\n"
                                            "            while True:\n"
                                            "                f.write(b'x' * block)\n"
                                            "        except OSError:\n"
                                            "            pass\n",
                                            {docs + "/fill.bin"});
    ASSERT_TRUE(filled.ok()) << filled.err.constData();
    ASSERT_FALSE(QDir(docs).mkdir("no-room"));
    const Result shortName = run([&](auto done) { s->renamePath_toNewName_complete(docs + "/foto.jpg", "FOTO.JPG", done); });
    EXPECT_FALSE(shortName.error) << shortName.error->description.toStdString();
    const Result full = run([&](auto done) { s->renamePath_toNewName_complete(docs + "/" + longName, longName.toUpper(), done); });
    ASSERT_TRUE(full.error);
    EXPECT_EQ(full.error->description,
              QStringLiteral("“%1” could not be renamed to “%2”: the disk is full.").arg(longName, longName.toUpper()));
    QStringList left = QDir(docs).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    left.sort();
    EXPECT_EQ(left.join(" | ").toStdString(), QStringList({"FOTO.JPG", longName, "fill.bin"}).join(" | ").toStdString());
}

// A disk that refuses some characters in names (exFAT: ':', '?', '*', '|'): a copy, move,
// rename or new folder under such a name fails saying the name was not taken, never that
// the item is gone (it is still there), and leaves nothing on the disk.
TEST(LocalStore, ANameTheDiskRefusesIsNotSaidToBeGone)
{
    const testsupport::LinklessDisk disk;
    if (disk.path().isEmpty())
        GTEST_SKIP() << "no disk without hard links can be mounted: " << disk.why().toStdString();
    const testsupport::DocumentsLink linked(disk.path());
    const QString docs = fnd::documentsPath();
    const QString away = makeTempDir("home-disk");
    writeFile(docs + "/kept.txt", "kept");
    writeFile(away + "/a:b.mp3", "song");
    writeFile(away + "/Album/c*d.txt", "c");
    writeFile(away + "/Odd|Folder/e.txt", "e");
    auto s = store(docs);
    const StoreCase cases[] = {
        {"a file copied in", [&](auto done) { s->copyFile_toPath_complete(itemAt(away + "/a:b.mp3"), docs, done); }},
        {"a file moved in", [&](auto done) { s->moveFile_toPath_complete(itemAt(away + "/a:b.mp3"), docs, done); }},
        {"a folder holding such a file", [&](auto done) { s->copyFolder_toPath_complete(itemAt(away + "/Album"), docs, done); }},
        {"a folder of such a name", [&](auto done) { s->copyFolder_toPath_complete(itemAt(away + "/Odd|Folder"), docs, done); }},
        {"a rename", [&](auto done) { s->renamePath_toNewName_complete(docs + "/kept.txt", "what?.txt", done); }},
        {"a new folder", [&](auto done) { s->makePath_complete("A:B", done); }},
    };
    for (const StoreCase& c : cases) {
        SCOPED_TRACE(c.what);
        const Result r = run(c.op);
        ASSERT_TRUE(r.error);
        EXPECT_FALSE(r.error->description.contains("no longer exists")) << r.error->description.toStdString();
        EXPECT_TRUE(r.error->description.endsWith(": the disk it goes to does not take that name."))
            << r.error->description.toStdString();
    }
    EXPECT_EQ(treeOf(docs).join(" ").toStdString(), "kept.txt");
    EXPECT_EQ(treeOf(away).join(" ").toStdString(), "Album/ Album/c*d.txt Odd|Folder/ Odd|Folder/e.txt a:b.mp3");
}

// A folder whose names differ only in case (photos from a camera and a phone, "É" and "é",
// names of 255 bytes, folders "Dir" and "dir") copied onto a disk that ignores case: copied
// once, under its own name, every file kept with its bytes, the later of two names that the
// disk takes for one numbered; never copied again and again under "Copy(n)" names as if the
// folder's own name were taken. Two copies at once each take a name of their own.
TEST(LocalStore, NamesThatDifferOnlyInCaseCopyInOnePassOntoADiskThatIgnoresCase)
{
    const testsupport::LinklessDisk disk;
    if (disk.path().isEmpty())
        GTEST_SKIP() << "no disk without hard links can be mounted: " << disk.why().toStdString();
    const testsupport::DocumentsLink linked(disk.path());
    const QString docs = fnd::documentsPath();
    const QString away = makeTempDir("home-disk");
    const QString longStem = QString(251, QLatin1Char('p'));   // 255 bytes with ".JPG"
    writeFile(away + "/Photos/IMG_1.JPG", "camera");
    writeFile(away + "/Photos/IMG_1.jpg", "phone");
    writeFile(away + "/Photos/\u00C9t\u00E9.txt", "upper");
    writeFile(away + "/Photos/\u00E9t\u00E9.txt", "lower");
    writeFile(away + "/Photos/" + longStem + ".JPG", "long upper");
    writeFile(away + "/Photos/" + longStem + ".jpg", "long lower");
    writeFile(away + "/Photos/Dir/x.txt", "in Dir");
    writeFile(away + "/Photos/dir/x.txt", "in dir");
    const QStringList source = filesWithBytes(away + "/Photos");
    auto s = store(docs);
    const Result r = run([&](auto done) { s->copyFolder_toPath_complete(itemAt(away + "/Photos"), docs, done); });
    ASSERT_FALSE(r.error) << r.error->description.toStdString();
    EXPECT_EQ(QDir(docs).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).join(" ").toStdString(),
              "Photos");
    // What came over: every file's bytes, each once.
    QStringList bytes;
    for (const QString& line : filesWithBytes(docs + "/Photos"))
        bytes << line.section('=', 1);
    QStringList expected;
    for (const QString& line : source)
        expected << line.section('=', 1);
    bytes.sort();
    expected.sort();
    EXPECT_EQ(bytes.join(", ").toStdString(), expected.join(", ").toStdString());
    // Which of two came second depends on the order the source disk lists them in: the
    // numbered name holds the one of them that is not under the first name.
    const QStringList tree = treeOf(docs + "/Photos");
    for (const QString& numbered : {QStringLiteral("IMG_1 (1).jpg"), QStringLiteral("\u00E9t\u00E9 (1).txt"),
                                    QStringLiteral("Dir (1)/")}) {
        EXPECT_EQ(tree.filter(numbered, Qt::CaseInsensitive).size(), numbered.endsWith('/') ? 2 : 1)
            << numbered.toStdString() << ": " << tree.join(" | ").toStdString();
    }
    EXPECT_EQ(tree.filter(QRegularExpression("^p+ \\(1\\)\\.jpg$", QRegularExpression::CaseInsensitiveOption)).size(), 1)
        << tree.join(" | ").toStdString();

    // Two copies of it at once.
    auto left = std::make_shared<int>(2);
    auto errors = std::make_shared<QStringList>();
    for (int i = 0; i < 2; ++i)
        s->copyFolder_toPath_complete(itemAt(away + "/Photos"), docs + "/Photos/Dir", [=](fnd::ErrorRef e) {
            if (e)
                *errors << e->description;
            --*left;
        });
    ASSERT_TRUE(testsupport::runUntil([&] { return *left == 0; }, std::chrono::seconds(60)));
    EXPECT_EQ(errors->join("; ").toStdString(), "");
    EXPECT_EQ(QDir(docs + "/Photos/Dir").entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot).join(" ").toStdString(),
              "Photos Photos Copy(1)");
    for (const QString& copy : {QStringLiteral("Photos"), QStringLiteral("Photos Copy(1)")})
        EXPECT_EQ(filesWithBytes(docs + "/Photos/Dir/" + copy).size(), source.size()) << copy.toStdString();
}

// A folder refused for a name inside it (exFAT takes no ':' or '?'), for a link inside it
// (exFAT holds none), or stopped by a file that no longer fits, says which one and why in
// words, not only the folder's own name; nothing of the folder is left on the disk, not
// even hidden. A disk mounted read-only is said as such.
TEST(LocalStore, AFolderRefusedForANameInsideItNamesThatName)
{
    const testsupport::LinklessDisk disk;
    if (disk.path().isEmpty())
        GTEST_SKIP() << "no disk without hard links can be mounted: " << disk.why().toStdString();
    const testsupport::DocumentsLink linked(disk.path());
    const QString docs = fnd::documentsPath();
    const QString away = makeTempDir("home-disk");
    writeFile(away + "/Trip/a.txt", "a");
    writeFile(away + "/Trip/q:dir/b.txt", "b");
    writeFile(away + "/Deep/One/Two/what?.txt", "w");
    writeFile(away + "/Linked/a.txt", "a");
    ASSERT_TRUE(QFile::link("a.txt", away + "/Linked/to-a.txt"));
    // More than the disk holds: the file that did not fit is named.
    for (int i = 0; i < 4; ++i)
        writeFile(away + QStringLiteral("/Big/%1.bin").arg(i), QByteArray(6 << 20, char('a' + i)));
    auto s = store(docs);
    struct Case {
        const char* folder;
        const char* said;
    };
    for (const Case c : {Case{"Trip", "“Trip” could not be copied: “Trip/q:dir”: the disk it goes to does not take that name."},
                         Case{"Deep", "“Deep” could not be copied: “Deep/One/Two/what?.txt”: the disk it goes to does "
                                      "not take that name."},
                         Case{"Linked", "“Linked” could not be copied: “Linked/to-a.txt”: the disk it goes to cannot "
                                        "hold links."},
                         Case{"Big", "“Big” could not be copied: “Big/#.bin”: the disk is full."}}) {
        SCOPED_TRACE(c.folder);
        // Which file no longer fits depends on the order the source disk lists them in.
        const auto said = [&](const char* verb) {
            return QRegularExpression("^" + QRegularExpression::escape(QString::fromUtf8(c.said).replace("copied", verb))
                                                .replace("\\#", "[0-3]")
                                          + "$");
        };
        const Result r = run([&](auto done) { s->copyFolder_toPath_complete(itemAt(away + "/" + c.folder), docs, done); });
        ASSERT_TRUE(r.error);
        EXPECT_TRUE(said("copied").match(r.error->description).hasMatch()) << r.error->description.toStdString();
        const Result moved = run([&](auto done) { s->moveFolder_toPath_complete(itemAt(away + "/" + c.folder), docs, done); });
        ASSERT_TRUE(moved.error);
        EXPECT_TRUE(said("moved").match(moved.error->description).hasMatch()) << moved.error->description.toStdString();
    }
    // The disk mounted read-only: said so, nothing made.
    writeFile(away + "/Album/a.txt", "a");
    ASSERT_TRUE(testsupport::run("mount", {"-o", "remount,ro", disk.path()}).ok());
    const Result ro = run([&](auto done) { s->copyFolder_toPath_complete(itemAt(away + "/Album"), docs, done); });
    ASSERT_TRUE(ro.error);
    EXPECT_EQ(ro.error->description.toStdString(), "“Album” could not be copied: the disk is read-only.");
    EXPECT_EQ(treeOf(docs).join(" ").toStdString(), "");
    EXPECT_EQ(treeOf(away).size(), 18) << treeOf(away).join(" ").toStdString();
}

TEST(LocalStore, MoveAcrossFileSystems)
{
    const testsupport::OtherDiskFolder other;
    if (other.path().isEmpty())
        GTEST_SKIP() << "no second file system: " << other.why().toStdString();
    const QString shm = other.path();
    QString docs = makeTempDir("Documents");
    writeFile(shm + "/F/x.txt", "x");
    writeFile(shm + "/y.txt", "y");
    auto s = store(docs);
    EXPECT_FALSE(run([&](auto done) { s->moveFolder_toPath_complete(FileItem::fromRecord(recordOf(shm + "/F")), docs, done); }).error);
    EXPECT_FALSE(run([&](auto done) { s->moveFile_toPath_complete(FileItem::fromRecord(recordOf(shm + "/y.txt")), docs, done); }).error);
    EXPECT_EQ(readFile(docs + "/F/x.txt"), "x");
    EXPECT_EQ(readFile(docs + "/y.txt"), "y");
    EXPECT_FALSE(QFileInfo::exists(shm + "/F"));
    EXPECT_FALSE(QFileInfo::exists(shm + "/y.txt"));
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

namespace {

// Python's fd-relative walk (no path of ours, no length limit): each entry below `dir`
// relative to it, a file with its bytes; empty for a folder that does not exist.
QString deepTree(const QString& dir)
{
    auto r = testsupport::python(R"PY(
import os, sys
top = sys.argv[1]
if os.path.isdir(top):
    for root, dirs, files, fd in os.fwalk(top):
        rel = os.path.relpath(root, top)
        for d in sorted(dirs):
            print('D', len(rel), os.path.join(rel, d)[-40:])
        for f in sorted(files):
            h = os.open(f, os.O_RDONLY, dir_fd=fd)
            print('F', len(rel), os.path.join(rel, f)[-40:], os.read(h, 100))
            os.close(h)
)PY",
                                 {dir});
    EXPECT_TRUE(r.ok()) << r.err.constData();
    return QString::fromUtf8(r.out);
}

} // namespace

// A move may put a tree below a folder so deep that its paths pass what the system lets a
// path hold; the store can still copy that tree and remove it, leaving nothing behind.
TEST(LocalStore, TreesDeeperThanAPathCanNameAreCopiedAndRemoved)
{
    QString docs = makeTempDir("Documents");
    const QString seg(99, QLatin1Char('c'));
    // A 3,600-character chain with a file at its foot, made and read by Python.
    auto made = testsupport::python(R"PY(
import os, sys
fd = os.open(sys.argv[1], os.O_RDONLY)
for name in ['chain'] + [sys.argv[2]] * 36:
    os.mkdir(name, dir_fd=fd)
    fd = os.open(name, os.O_RDONLY, dir_fd=fd)
h = os.open('foot.txt', os.O_WRONLY | os.O_CREAT, dir_fd=fd)
os.write(h, b'at the foot')
os.symlink('foot.txt', 'link', dir_fd=fd)
)PY",
                                    {docs, seg});
    ASSERT_TRUE(made.ok()) << made.err.constData();
    const QString chain = deepTree(docs + "/chain");
    ASSERT_TRUE(chain.contains("b'at the foot'")) << chain.toStdString();
    // An 800-character folder to move it into.
    QString deep = docs;
    for (int i = 0; i < 8; ++i)
        deep += "/" + seg;
    ASSERT_TRUE(QDir().mkpath(deep));
    auto s = store(docs);

    EXPECT_FALSE(run([&](auto done) { s->moveFolder_toPath_complete(FileItem::fromRecord(recordOf(docs + "/chain")), deep, done); }).error);
    EXPECT_EQ(deepTree(deep + "/chain"), chain);
    const Result copied = run([&](auto done) { s->copyFolder_toPath_complete(FileItem::fromRecord(recordOf(deep + "/chain")), deep, done); });
    EXPECT_FALSE(copied.error) << copied.error->description.toStdString();
    EXPECT_EQ(deepTree(deep + "/chain Copy(1)"), chain);
    for (const QString name : {"chain", "chain Copy(1)"}) {
        const Result removed = run([&](auto done) { s->removeFolder_complete(FileItem::fromRecord(recordOf(deep + "/" + name)), done); });
        EXPECT_FALSE(removed.error) << removed.error->description.toStdString();
    }
    EXPECT_EQ(deepTree(deep), QString());
    EXPECT_TRUE(QDir(deep).isEmpty());
}

namespace {

// A chain of `levels` folders named `name` below `top`, with top.txt at its head and
// bottom.txt at its foot, made level by level relative to each folder, since its paths pass
// what a path may hold; removed with this.
class DeepChain {
public:
    DeepChain(const QString& top, int levels, const QByteArray& name = "d") : top_(top), name_(name)
    {
        writeFile(top + "/top.txt", "top");
        int fd = ::open(QFile::encodeName(top).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (int i = 0; i < levels && fd >= 0; ++i) {
            const int sub = ::mkdirat(fd, name.constData(), 0755) == 0 ? ::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
            ::close(fd);
            fd = sub;
        }
        if (fd < 0)
            return;
        const int f = ::openat(fd, "bottom.txt", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        ok_ = f >= 0 && ::write(f, "bottom", 6) == 6;
        if (f >= 0)
            ::close(f);
        ::close(fd);
    }
    ~DeepChain()
    {
        // Down to the foot, then up through ".." removing each level, so no path grows long
        // and no descriptor is held per level (rm -rf takes half a minute over one so deep).
        int fd = ::open(QFile::encodeName(top_).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        int depth = 0;
        for (int sub; fd >= 0 && (sub = ::openat(fd, name_.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) >= 0; ++depth) {
            ::close(fd);
            fd = sub;
        }
        if (fd >= 0)
            ::unlinkat(fd, "bottom.txt", 0);
        for (; fd >= 0 && depth > 0; --depth) {
            const int up = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(fd);
            fd = up;
            if (fd >= 0)
                ::unlinkat(fd, name_.constData(), AT_REMOVEDIR);
        }
        if (fd >= 0)
            ::close(fd);
        QDir(top_).removeRecursively();
    }
    bool ok() const { return ok_; }

private:
    QString top_;
    QByteArray name_;
    bool ok_ = false;
};

} // namespace

// A tree deeper than a thread's stack would hold a walk that calls itself, and than the
// descriptors a walk that keeps one open per level may take: zip creation stores both its
// files (as Python reads them back) and the listing sizes the folder as du does. The folder
// upload opens each file by its path: its walk finds both files of a tree whose paths fit what
// a path may hold, and refuses this one in words rather than send it in part. A zip keeps a
// name's length in 16 bits: a tree whose names inside it would pass that is refused in words.
TEST(LocalStore, ATreeTwentyThousandLevelsDeepIsWalkedWhole)
{
    constexpr int kLevels = 20000;
    // On a memory disk where the test may mount one, which removes such a tree at once.
    const testsupport::OtherDiskFolder disk(64);
    const QString docs = disk.path().isEmpty() ? makeTempDir("Documents") : disk.path();
    const DeepChain chain(docs + "/Deep", kLevels);
    ASSERT_TRUE(chain.ok());
    const QString bottom = QStringLiteral("Deep") + QStringLiteral("/d").repeated(kLevels) + "/bottom.txt";

    const DeepChain named(docs + "/Named", 1000);
    ASSERT_TRUE(named.ok());
    QStringList files;
    fnd::ErrorRef walked = LocalFileDataSource::filesBelow(docs + "/Named", fnd::CancelToken(), &files);
    EXPECT_FALSE(walked) << walked->description.toStdString();
    EXPECT_EQ(files, QStringList({docs + "/Named/top.txt", docs + "/Named" + QStringLiteral("/d").repeated(1000) + "/bottom.txt"}));
    walked = LocalFileDataSource::filesBelow(docs + "/Deep", fnd::CancelToken(), &files);
    ASSERT_TRUE(walked);
    EXPECT_EQ(walked->description, "The folder “Deep” could not be read: its folders are nested too deeply.");
    EXPECT_TRUE(files.isEmpty());

    const auto zipped = [&](const QString& folder) {
        auto made = std::make_shared<fnd::ErrorRef>();
        auto calls = std::make_shared<int>(0);
        ArchiveDataSource::initWithRoot_atLocal(docs + "/" + folder + ".zip", {})
            ->doCreateZipFiles_complete({FileItem::fromRecord(recordOf(docs + "/" + folder))},
                                        [made, calls](const QString&, fnd::ErrorRef e) {
                                            *made = e;
                                            ++*calls;
                                        });
        EXPECT_TRUE(testsupport::runUntil([&] { return *calls > 0; }));
        return *made;
    };
    const fnd::ErrorRef made = zipped("Deep");
    EXPECT_FALSE(made) << made->description.toStdString();
    EXPECT_EQ(zipNames(docs + "/Deep.zip"), QStringList({"Deep/top.txt", bottom}));
    EXPECT_EQ(zipTest(docs + "/Deep.zip"), QString());
    const QByteArray longName(200, 'n');
    const DeepChain longNames(docs + "/Long", 330, longName);
    ASSERT_TRUE(longNames.ok());
    const fnd::ErrorRef refused = zipped("Long");
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->description.startsWith("“Long/…/bottom.txt” cannot be added: its path in the archive is "))
        << refused->description.right(120).toStdString();
    EXPECT_FALSE(QFileInfo::exists(docs + "/Long.zip"));

    const auto du = testsupport::run("du", {"-s", "-b", docs + "/Deep"});
    ASSERT_TRUE(du.ok()) << du.err.constData();
    struct stat top;
    ASSERT_EQ(::lstat(QFile::encodeName(docs + "/Deep").constData(), &top), 0);
    const qint64 below = du.out.split('\t').value(0).toLongLong() - top.st_size;
    const Listing l = listLocal(*store(docs));
    EXPECT_FALSE(l.error);
    EXPECT_EQ(l.sizeOf("Deep"), below);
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

namespace {

// A unix socket file at path (the socket itself is closed; the file stays).
bool makeSocketFile(const QString& path)
{
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    struct sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    const QByteArray p = QFile::encodeName(path);
    if (size_t(p.size()) >= sizeof(addr.sun_path)) {
        ::close(fd);
        return false;
    }
    memcpy(addr.sun_path, p.constData(), size_t(p.size()));
    const bool ok = ::bind(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) == 0;
    ::close(fd);
    return ok;
}

} // namespace

// A target that is empty would resolve to "/", one holding a NUL is cut by the system at
// an existing folder (so every free name looked taken, for ever): both are refused at
// once, as is a target that is not a folder.
TEST(LocalStore, BadTargetFoldersAreRefused)
{
    QString docs = makeTempDir("Documents");
    auto s = store(docs);
    const QString name = QStringLiteral("reelbox-target-%1.txt").arg(::getpid());
    writeFile(docs + "/" + name, "f");
    writeFile(docs + "/F/inner.txt", "i");
    const QStringList before = treeOf(docs);
    const struct {
        const char* label;
        QString target;
    } targets[] = {
        {"empty", QString()},
        {"NUL", docs + QChar(0) + "x"},
        {"NUL inside a name", docs + "/F" + QChar(0) + "/G"},
        {"missing", docs + "/missing"},
        {"a file", docs + "/" + name},
    };
    for (const auto& t : targets) {
        SCOPED_TRACE(t.label);
        auto file = FileItem::fromRecord(recordOf(docs + "/" + name));
        auto folder = FileItem::fromRecord(recordOf(docs + "/F"));
        for (auto op : {&AbstractFileDataSource::copyFile_toPath_complete, &AbstractFileDataSource::moveFile_toPath_complete,
                        &AbstractFileDataSource::duplicateFile_toPath_complete}) {
            Result r = run([&](auto done) { (s.get()->*op)(file, t.target, done); });
            ASSERT_TRUE(r.error);
            EXPECT_FALSE(r.error->description.contains(docs)) << r.error->description.toStdString();
        }
        for (auto op : {&AbstractFileDataSource::copyFolder_toPath_complete,
                        &AbstractFileDataSource::moveFolder_toPath_complete}) {
            EXPECT_TRUE(run([&](auto done) { (s.get()->*op)(folder, t.target, done); }).error);
        }
    }
    EXPECT_EQ(treeOf(docs), before);
    EXPECT_FALSE(QFileInfo::exists("/" + name));
    QFile::remove("/" + name);
}

// A handle with a NUL would be cut at the folder that holds the entry: the change must
// not reach that folder.
TEST(LocalStore, HandlesWithANulNeverReachTheFolderBeforeIt)
{
    QString docs = makeTempDir("Documents");
    auto s = store(docs);
    writeFile(docs + "/F/keep.txt", "k");
    const QString cut = docs + "/F" + QChar(0) + "/x";
    EXPECT_TRUE(run([&](auto done) { s->removeFile_complete(FileItem::fromRecord(recordOf(cut)), done); }).error);
    EXPECT_TRUE(run([&](auto done) { s->renamePath_toNewName_complete(cut, "G", done); }).error);
    EXPECT_TRUE(run([&](auto done) { s->copyFolder_toPath_complete(FileItem::fromRecord(recordOf(cut)), docs, done); }).error);
    EXPECT_EQ(treeOf(docs), QStringList({"F/", "F/keep.txt"}));
    EXPECT_FALSE(run([&](auto done) { s->makePath_complete("G", done); }).error);
    s->setCurrDir(docs + "/G" + QChar(0) + "/H");
    EXPECT_TRUE(run([&](auto done) { s->makePath_complete("I", done); }).error);
    EXPECT_EQ(treeOf(docs), QStringList({"F/", "F/keep.txt", "G/"}));
}

// Pipes, sockets and devices hold no data to copy, and opening a pipe waits for a writer:
// inside a copied folder they are skipped; given as the item, they are refused.
TEST(LocalStore, SpecialFilesNeverBlockACopy)
{
    QString docs = makeTempDir("Documents");
    auto s = store(docs);
    writeFile(docs + "/F/a.txt", "a");
    writeFile(docs + "/F/sub/b.txt", "b");
    ASSERT_EQ(::mkfifo(QFile::encodeName(docs + "/F/pipe").constData(), 0644), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(docs + "/F/sub/pipe2").constData(), 0644), 0);
    ASSERT_TRUE(makeSocketFile(docs + "/F/sock"));
    auto folder = FileItem::fromRecord(recordOf(docs + "/F"));
    EXPECT_FALSE(run([&](auto done) { s->copyFolder_toPath_complete(folder, docs, done); }).error);
    EXPECT_FALSE(run([&](auto done) { s->duplicateFolder_toPath_complete(folder, docs, done); }).error);
    for (const char* copy : {"/F Copy(1)", "/F Copy(2)"}) {
        SCOPED_TRACE(copy);
        EXPECT_EQ(readFile(docs + copy + "/a.txt"), "a");
        EXPECT_EQ(readFile(docs + copy + "/sub/b.txt"), "b");
        EXPECT_EQ(QDir(docs + copy).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot),
                  QStringList({"a.txt", "sub"}));
        EXPECT_EQ(QDir(docs + copy + "/sub").entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot),
                  QStringList({"b.txt"}));
    }
    for (const char* special : {"/F/pipe", "/F/sock"}) {
        SCOPED_TRACE(special);
        Result r = run([&](auto done) { s->copyFile_toPath_complete(FileItem::fromRecord(recordOf(docs + special)), docs, done); });
        ASSERT_TRUE(r.error);
        EXPECT_TRUE(r.error->description.contains("pipe, socket or device")) << r.error->description.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(docs + "/pipe"));
    EXPECT_FALSE(QFileInfo::exists(docs + "/sock"));
}

TEST(LocalStore, ErrorsNameTheEntryAndTheCauseInWords)
{
    QString docs = makeTempDir("Documents");
    auto s = store(docs);
    writeFile(docs + "/a.txt", "a");
    writeFile(docs + "/b.txt", "b");
    struct Case {
        const char* label;
        std::function<void(AbstractFileDataSource::Done)> op;
        QString says;
    };
    const Case cases[] = {
        {"rename clash", [&](auto done) { s->renamePath_toNewName_complete(docs + "/a.txt", "b.txt", done); },
         "“a.txt” could not be renamed to “b.txt”: an item named “b.txt” already exists there."},
        {"rename of a missing entry", [&](auto done) { s->renamePath_toNewName_complete(docs + "/gone.txt", "c.txt", done); },
         "“gone.txt” could not be renamed to “c.txt”: it no longer exists."},
        {"folder below a file",
         [&](auto done) {
             s->setCurrDir(docs + "/a.txt/sub");
             s->makePath_complete("New", done);
         },
         "The folder “New” could not be created: a part of the path is a file, not a folder."},
        {"copy of a missing entry",
         [&](auto done) { s->copyFile_toPath_complete(FileItem::fromRecord(recordOf(docs + "/gone.txt")), docs, done); },
         "“gone.txt” could not be copied: it no longer exists."},
        {"remove of a missing entry",
         [&](auto done) { s->removeFile_complete(FileItem::fromRecord(recordOf(docs + "/gone.txt")), done); },
         "“gone.txt” could not be deleted: the item or the folder it goes to no longer exists."},
        {"folder into itself",
         [&](auto done) {
             QDir().mkpath(docs + "/F/in");
             s->moveFolder_toPath_complete(FileItem::fromRecord(recordOf(docs + "/F")), docs + "/F/in", done);
         },
         "“F” could not be moved: a folder cannot go into itself."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Result r = run(c.op);
        ASSERT_TRUE(r.error);
        EXPECT_EQ(r.error->description, c.says);
    }
    // The cause's code stays as the system gave it.
    Result clash = run(cases[0].op);
    EXPECT_EQ(clash.error->domain, "NSPOSIXErrorDomain");
    EXPECT_EQ(clash.error->code, EEXIST);
}

// A store serves one listing at a time: a new listing cancels the one under way, and so
// does the store's end; each still completes exactly once.
TEST(LocalStore, ANewListingOrTheStoresEndCancelsTheOneUnderWay)
{
    QString docs = makeTempDir("Documents");
    for (int f = 0; f < 40; ++f)
        for (int i = 0; i < 100; ++i)
            writeFile(docs + QStringLiteral("/d%1/f%2.txt").arg(f).arg(i), "x");
    auto s = store(docs);
    struct Call {
        int calls = 0;
        int rows = 0;
        fnd::ErrorRef error;
    };
    auto first = std::make_shared<Call>(), second = std::make_shared<Call>(), third = std::make_shared<Call>();
    auto record = [](std::shared_ptr<Call> c) {
        return [c](const QVariantList& r, fnd::ErrorRef e) {
            ++c->calls;
            c->rows = int(r.size());
            c->error = e;
        };
    };
    s->doListFile(record(first));
    s->doListFile(record(second));
    ASSERT_TRUE(testsupport::runUntil([&] { return first->calls && second->calls; }, std::chrono::seconds(60)));
    EXPECT_FALSE(second->error);
    EXPECT_EQ(second->rows, 40);
    // The older one either had finished already or ends cancelled, with no rows.
    if (first->error) {
        EXPECT_EQ(first->error->code, ECANCELED);
        EXPECT_EQ(first->rows, 0);
    } else {
        EXPECT_EQ(first->rows, 40);
    }
    s->doListFile(record(third));
    s.reset();
    ASSERT_TRUE(testsupport::runUntil([&] { return third->calls > 0; }, std::chrono::seconds(60)));
    testsupport::settle();
    EXPECT_EQ(first->calls + second->calls + third->calls, 3);
}
