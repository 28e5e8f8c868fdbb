#include "tests/files/FilesTestUtil.h"
#include "files/ArchiveErrors.h"
#include "files/ZipArchiveWriter.h"
#include "tests/support/HoldWork.h"

#include "platform/foundation/Container.h"
#include "platform/foundation/Queues.h"
#include "platform/foundation/ScratchFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace filestest;
using testsupport::makeTempDir;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

QVariantMap record(const QString& path)
{
    return {{FileRecord::name, QFileInfo(path).fileName()}, {FileRecord::cloudpath, path},
            {FileRecord::isdir, QFileInfo(path).isDir()}};
}

struct Created {
    QString name;
    fnd::ErrorRef error;
    bool onMain = false;
    int calls = 0;
};

Created create(const QString& wanted, const QList<FileItem>& items)
{
    auto src = ArchiveDataSource::initWithRoot_atLocal(wanted, QString());
    auto result = std::make_shared<Created>();
    src->doCreateZipFiles_complete(items, [result](const QString& name, fnd::ErrorRef e) {
        result->name = name;
        result->error = e;
        result->onMain = fnd::isMainThread();
        ++result->calls;
    });
    EXPECT_TRUE(testsupport::runUntil([&] { return result->calls > 0; }, std::chrono::seconds(120)));
    testsupport::settle();
    EXPECT_EQ(result->calls, 1);
    return *result;
}

fnd::ErrorRef append(const QString& zip, const QStringList& paths)
{
    auto err = std::make_shared<fnd::ErrorRef>();
    auto calls = std::make_shared<int>(0);
    ArchiveDataSource::initWithRoot_atLocal(zip, QString())->doAppendFiles_complete(paths, [err, calls](fnd::ErrorRef e) {
        EXPECT_TRUE(fnd::isMainThread());
        *err = e;
        ++*calls;
    });
    EXPECT_TRUE(testsupport::runUntil([&] { return *calls > 0; }, std::chrono::seconds(120)));
    testsupport::settle();
    EXPECT_EQ(*calls, 1);
    return *err;
}

QString unzipTest(const QString& zip)
{
    auto r = testsupport::run("unzip", {"-tqq", zip});
    return r.ok() ? QString() : QString::fromUtf8(r.out + r.err);
}

} // namespace

TEST(ZipCreate, ItemsBecomeEntries)
{
    QString docs = makeTempDir("Documents");
    writeFile(docs + "/a.txt", QByteArray("alpha\n").repeated(1000));
    writeFile(docs + "/F/x.png", "png bytes");
    writeFile(docs + "/F/s/y.png", "y");
    writeFile(docs + "/Grüße.txt", "utf-8 name");
    QDir().mkpath(docs + "/Empty");
    QFile::link(docs + "/a.txt", docs + "/F/link.txt");   // links are not followed
    Created c = create(docs + "/Archive.zip", {FileItem::fromRecord(record(docs + "/a.txt")),
                                               FileItem::fromRecord(record(docs + "/F")),
                                               FileItem::fromRecord(record(docs + "/Empty")),
                                               FileItem::fromRecord(record(docs + "/Grüße.txt"))});
    ASSERT_FALSE(c.error) << c.error->description.toStdString();
    EXPECT_TRUE(c.onMain);
    EXPECT_EQ(c.name, "Archive.zip");
    QString zip = docs + "/Archive.zip";
    QStringList names = zipNames(zip);
    names.sort();
    EXPECT_EQ(names, QStringList({"F/s/y.png", "F/x.png", "Grüße.txt", "a.txt"}));
    EXPECT_EQ(zipTest(zip), "");
    EXPECT_EQ(unzipTest(zip), "");
    EXPECT_EQ(zipRead(zip, "a.txt"), readFile(docs + "/a.txt"));
    EXPECT_EQ(zipRead(zip, "F/s/y.png"), "y");
    auto r = testsupport::python(
        "import zipfile,sys\ni=zipfile.ZipFile(sys.argv[1]).getinfo('a.txt')\nprint(i.compress_type, i.flag_bits & 0x800)", {zip});
    EXPECT_EQ(r.out.trimmed(), "8 2048");
    for (const QString& p : treeOf(docs))
        EXPECT_FALSE(p.contains(".part")) << p.toStdString();
}

TEST(ZipCreate, LibraryItemsAreStoredAsTheirFiles)
{
    QString lib = makeTempDir("lib");
    lib::PhotoAsset asset;
    asset.filePath = writeFile(lib + "/IMG_0001.JPG", "jpeg bytes");
    asset.kind = lib::AssetKind::Photo;
    lib::MusicItem song;
    song.title = "AC/DC Live";
    song.filePath = writeFile(lib + "/track01.mp3", "mp3 bytes");
    QString docs = makeTempDir("Documents");
    Created c = create(docs + "/Lib.zip", {FileItem::fromAsset(asset), FileItem::fromSong(song)});
    ASSERT_FALSE(c.error);
    EXPECT_EQ(zipNames(docs + "/Lib.zip"), QStringList({"IMG_0001.JPG", "AC_DC Live.mp3"}));
    EXPECT_EQ(zipRead(docs + "/Lib.zip", "AC_DC Live.mp3"), "mp3 bytes");
}

TEST(ZipCreate, FreeNamesAreTakenExclusively)
{
    QString docs = makeTempDir("Documents");
    writeFile(docs + "/Archive.zip", "existing");
    writeFile(docs + "/Archive (1).zip", "existing");
    writeFile(docs + "/f.txt", "f");
    Created c = create(docs + "/Archive.zip", {FileItem::fromRecord(record(docs + "/f.txt"))});
    ASSERT_FALSE(c.error);
    EXPECT_EQ(c.name, "Archive (2).zip");
    EXPECT_EQ(readFile(docs + "/Archive.zip"), "existing");

    // Several creations at once never pick the same name.
    auto done = std::make_shared<QStringList>();
    std::vector<std::unique_ptr<ArchiveDataSource>> srcs;
    for (int i = 0; i < 6; ++i) {
        srcs.push_back(ArchiveDataSource::initWithRoot_atLocal(docs + "/Same.zip", QString()));
        srcs.back()->doCreateZipFiles_complete({FileItem::fromRecord(record(docs + "/f.txt"))},
                                               [done](const QString& name, fnd::ErrorRef e) {
                                                   EXPECT_FALSE(e);
                                                   *done << name;
                                               });
    }
    ASSERT_TRUE(testsupport::runUntil([&] { return done->size() == 6; }, std::chrono::seconds(60)));
    QStringList names = *done;
    names.removeDuplicates();
    EXPECT_EQ(names.size(), 6);
    for (const QString& n : names)
        EXPECT_EQ(zipNames(docs + "/" + n), QStringList({"f.txt"}));
}

TEST(ZipCreate, UnreadableItemFailsAndLeavesNothing)
{
    QString docs = makeTempDir("Documents");
    writeFile(docs + "/ok.txt", "ok");
    Created c = create(docs + "/Broken.zip", {FileItem::fromRecord(record(docs + "/ok.txt")),
                                              FileItem::fromRecord(record(docs + "/missing.txt"))});
    ASSERT_TRUE(c.error);
    EXPECT_TRUE(c.onMain);
    EXPECT_EQ(c.error->code, ArchiveErrors::kUnreadableSource);
    EXPECT_EQ(c.error->description, "“missing.txt” cannot be added: it no longer exists");
    EXPECT_EQ(c.name, "Broken.zip");
    EXPECT_EQ(treeOf(docs), QStringList({"ok.txt"}));
}

// A folder swapped for a link to another one while its file is being added (after the
// walk saw it, between two of its chunks): the entry holds the file the walk saw, never
// bytes from where the link leads.
TEST(ZipCreate, AFolderSwappedForALinkWhileAddedGivesNothingOfWhereItLeads)
{
    const QString docs = makeTempDir("Documents");
    const QString outside = makeTempDir("outside");
    const qint64 size = 64 << 20;   // many chunks: most are read after the first is written
    writeFile(docs + "/F/sub/big.bin", QByteArray(size, 'a'));
    writeFile(outside + "/big.bin", QByteArray(size, 'S'));
    const QString zip = docs + "/F.zip";
    fnd::ErrorRef err;
    auto writer = ZipArchiveWriter::open(zip, false, &err);
    ASSERT_TRUE(writer) << err->description.toStdString();
    bool swapped = false;
    writer->setProgress([&](qint64, qint64) {
        if (std::exchange(swapped, true))
            return;
        ASSERT_TRUE(QDir().rename(docs + "/F/sub", docs + "/F/sub.was"));
        ASSERT_TRUE(QFile::link(outside, docs + "/F/sub"));
    });
    writer->addFolderContents(docs + "/F", "F");
    err = writer->finish();
    ASSERT_FALSE(err) << err->description.toStdString();
    ASSERT_TRUE(swapped);
    EXPECT_EQ(zipNames(zip), QStringList{"F/sub/big.bin"});
    const auto r = testsupport::python(
        "import sys, zipfile\nd = zipfile.ZipFile(sys.argv[1]).read('F/sub/big.bin')\nprint(len(d), d.count(b'S'))", {zip});
    ASSERT_TRUE(r.ok()) << r.err.constData();
    EXPECT_EQ(r.out.trimmed(), QByteArray::number(size) + " 0");
}

// A folder deeper than the descriptors left to open it: the archive holds its file or says
// it could not, never leaves it out without a word.
TEST(ZipCreate, AFolderThatCannotBeOpenedFailsTheArchive)
{
    const QString docs = makeTempDir("Documents");
    QString deep = docs + "/F";
    for (int i = 0; i < 64; ++i)
        deep += "/d";
    writeFile(deep + "/bottom.txt", "bottom");
    const QString zip = docs + "/F.zip";
    fnd::ErrorRef err;
    auto writer = ZipArchiveWriter::open(zip, false, &err);
    ASSERT_TRUE(writer) << err->description.toStdString();
    {
        const testsupport::FewDescriptors few(24);
        ASSERT_TRUE(few.ok());
        writer->addFolderContents(docs + "/F", "F");
    }
    err = writer->finish();
    writer.reset();
    if (err) {
        EXPECT_EQ(err->code, ArchiveErrors::kUnreadableSource) << err->description.toStdString();
        EXPECT_TRUE(err->description.contains("cannot be added")) << err->description.toStdString();
    } else {
        EXPECT_EQ(zipNames(zip).size(), 1);
    }
}

// A folder its user may read but not enter (rw-, as "chmod -R 644" leaves folders) or not
// open at all, whether chosen itself or met below a chosen one: creating or appending says it
// by its name and leaves nothing, instead of an archive made without it; an empty one too,
// since whether it is empty cannot be known without entering it. Root passes every
// permission check, so this runs as nobody.
TEST(ZipCreate, AFolderItsUserMayNotEnterFailsTheArchive)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const QString docs = makeTempDir("Documents");
    writeFile(docs + "/Up/top.txt", "top");
    writeFile(docs + "/Up/Half/in.txt", "in");
    writeFile(docs + "/Half/in.txt", "in");
    writeFile(docs + "/Shut/in.txt", "in");
    writeFile(docs + "/Bare/top.txt", "top");
    ASSERT_TRUE(QDir().mkpath(docs + "/Bare/Empty"));
    const QString zip = makeZip(docs + "/old.zip", R"PY(
with zipfile.ZipFile(path, 'w') as zf:
    zf.writestr('x.txt', 'x')
)PY");
    const QByteArray before = readFile(zip);
    ASSERT_TRUE(testsupport::handToUnprivileged(
        docs, {{"Up/Half", 0644}, {"Half", 0644}, {"Shut", 0}, {"Bare/Empty", 0644}}));
    struct Case {
        const char* chosen;
        const char* said;
    };
    const Case cases[] = {
        {"Up", "“Up/Half” cannot be added: permission was denied"},
        {"Half", "“Half” cannot be added: permission was denied"},
        {"Shut", "“Shut” cannot be added: permission was denied"},
        {"Bare", "“Bare/Empty” cannot be added: permission was denied"},
    };
    const auto asNobody = [&] {
        if (!testsupport::becomeUnprivileged())
            return 100;
        QStringList wrong;
        for (const Case& c : cases) {
            const QString chosen = docs + "/" + c.chosen;
            const Created made = create(chosen + ".zip", {FileItem::fromRecord(record(chosen))});
            const QString said = made.error ? made.error->description : QString();
            const bool zipped = QFileInfo::exists(chosen + ".zip");
            if (said != QString::fromUtf8(c.said) || zipped)
                wrong << QStringLiteral("%1: said \"%2\", %3").arg(c.chosen, said, zipped ? "zipped" : "no zip");
            const fnd::ErrorRef appended = append(zip, {chosen});
            const QString appendSaid = appended ? appended->description : QString();
            if (appendSaid != QString::fromUtf8(c.said) || readFile(zip) != before)
                wrong << QStringLiteral("%1 appended: said \"%2\"").arg(c.chosen, appendSaid);
        }
        if (QDir(docs).entryList(QDir::Files | QDir::Hidden) != QStringList({"old.zip"}))
            wrong << "left: " + QDir(docs).entryList(QDir::Files | QDir::Hidden).join(" ");
        for (const QString& w : wrong)
            fprintf(stderr, "%s\n", qPrintable(w));
        return int(wrong.size());
    };
    EXPECT_EXIT(std::_Exit(asNobody()), ::testing::ExitedWithCode(0), "");
}

TEST(ZipCreate, MoreThan65535EntriesGetZip64EndRecords)
{
    QString docs = makeTempDir("Documents");
    QString many = docs + "/many";
    QDir().mkpath(many);
    for (int i = 0; i < 70000; ++i) {
        int fd = ::open(QFile::encodeName(QStringLiteral("%1/f%2").arg(many).arg(i)).constData(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    Created c = create(docs + "/Many.zip", {FileItem::fromRecord(record(many))});
    ASSERT_FALSE(c.error);
    QString zip = docs + "/Many.zip";
    auto r = testsupport::python("import zipfile,sys\nprint(len(zipfile.ZipFile(sys.argv[1]).namelist()))", {zip});
    EXPECT_EQ(r.out.trimmed(), "70000") << r.err.constData();
    EXPECT_EQ(unzipTest(zip), "");
    Listing l = listArchive(zip, "many");
    EXPECT_EQ(l.records.size(), 70000);

    // Appending keeps the count right.
    writeFile(docs + "/one-more.txt", "x");
    ASSERT_FALSE(append(zip, {docs + "/one-more.txt"}));
    r = testsupport::python("import zipfile,sys\nprint(len(zipfile.ZipFile(sys.argv[1]).namelist()))", {zip});
    EXPECT_EQ(r.out.trimmed(), "70001") << r.err.constData();
    EXPECT_EQ(unzipTest(zip), "");
}

TEST(ZipCreate, LargeFileStreamsWithFlatMemory)
{
    QString docs = makeTempDir("Documents");
    QString big = docs + "/big.bin";
    {
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        QByteArray block(1 << 20, 0);
        for (int i = 0; i < 300; ++i) {
            for (int j = 0; j < block.size(); j += 4096)
                block[j] = char(i + j / 4096);   // not all zeros, still compressible
            f.write(block);
        }
    }
    bool measured = resetPeakMemory();
    qint64 before = memoryStatus("VmRSS:");
    Created c = create(docs + "/Big.zip", {FileItem::fromRecord(record(big))});
    ASSERT_FALSE(c.error);
    if (measured) {
        EXPECT_LT(memoryStatus("VmHWM:") - before, 128 * 1024) << "kB above the resident size before";
    }
    EXPECT_EQ(zipTest(docs + "/Big.zip"), "");
    auto r = testsupport::python("import zipfile,sys\nprint(zipfile.ZipFile(sys.argv[1]).getinfo('big.bin').file_size)",
                                 {docs + "/Big.zip"});
    EXPECT_EQ(r.out.trimmed(), QByteArray::number(300 << 20));
}

TEST(ZipAppend, AddsAfterTheOldEntries)
{
    QString docs = makeTempDir("Documents");
    QString zip = makeZip(docs + "/a.zip", R"PY(
with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED) as zf:
    zf.writestr('x.txt', 'old x')
    zf.writestr('keep/y.txt', 'old y')
)PY");
    writeFile(docs + "/in/x.txt", "new x");
    writeFile(docs + "/in/F/z.txt", "z");
    ASSERT_FALSE(append(zip, {docs + "/in/x.txt", docs + "/in/F"}));
    EXPECT_EQ(zipNames(zip), QStringList({"x.txt", "keep/y.txt", "x.txt", "F/z.txt"}));
    EXPECT_EQ(zipRead(zip, "", 0), "old x");
    EXPECT_EQ(zipRead(zip, "", 2), "new x");
    EXPECT_EQ(zipTest(zip), "");
    EXPECT_EQ(unzipTest(zip), "");
    // Both copies of x.txt come out with their own contents.
    ASSERT_FALSE(extract(zip));
    EXPECT_EQ(readFile(docs + "/a/x.txt"), "old x");
    EXPECT_EQ(readFile(docs + "/a/x (1).txt"), "new x");
}

TEST(ZipAppend, AFolderHoldingTheArchiveSkipsIt)
{
    QString docs = makeTempDir("Documents");
    writeFile(docs + "/box/a.txt", "a");
    QString zip = makeZip(docs + "/box/box.zip", R"PY(
with zipfile.ZipFile(path, 'w') as zf:
    zf.writestr('first.txt', 'f')
)PY");
    ASSERT_FALSE(append(zip, {docs + "/box"}));
    QStringList names = zipNames(zip);
    EXPECT_EQ(names.size(), 2) << names.join(",").toStdString();
    EXPECT_TRUE(names.contains("box/a.txt"));
    EXPECT_EQ(treeOf(docs + "/box"), QStringList({"a.txt", "box.zip"}));
}

// A file another operation is still writing into a chosen folder (a Wi-Fi upload, an export)
// is hidden there under a scratch name: neither a new archive nor an append takes it.
TEST(ZipCreate, AFileBeingWrittenInAChosenFolderIsLeftOut)
{
    const QString docs = makeTempDir("Documents");
    writeFile(docs + "/box/a.txt", "a");
    fnd::ErrorRef made;
    const auto writing = fnd::ScratchFile::create(docs + "/box", QStringLiteral("mp4"), &made);
    ASSERT_TRUE(writing) << made->description.toStdString();
    ASSERT_EQ(::write(writing->fd(), "half", 4), 4);

    const Created c = create(docs + "/box.zip", {FileItem::fromRecord(record(docs + "/box"))});
    ASSERT_FALSE(c.error) << c.error->description.toStdString();
    EXPECT_EQ(zipNames(docs + "/" + c.name).join(" ").toStdString(), "box/a.txt");

    const QString zip = makeZip(docs + "/old.zip", "with zipfile.ZipFile(path, 'w') as z:\n    z.writestr('old.txt', 'old')\n");
    ASSERT_FALSE(append(zip, {docs + "/box"}));
    EXPECT_EQ(zipNames(zip).join(" ").toStdString(), "old.txt box/a.txt");
}

TEST(ZipAppend, FailureLeavesTheArchiveAsItWas)
{
    QString docs = makeTempDir("Documents");
    QString zip = makeZip(docs + "/a.zip", R"PY(
with zipfile.ZipFile(path, 'w') as zf:
    zf.writestr('x.txt', 'x')
)PY");
    QByteArray before = readFile(zip);
    writeFile(docs + "/new.txt", "n");
    fnd::ErrorRef err = append(zip, {docs + "/new.txt", docs + "/missing.txt"});
    ASSERT_TRUE(err);
    EXPECT_EQ(readFile(zip), before);

    QString damaged = writeFile(docs + "/d.zip", "not a zip archive");
    err = append(damaged, {docs + "/new.txt"});
    ASSERT_TRUE(err);
    EXPECT_EQ(readFile(damaged), "not a zip archive");
    EXPECT_EQ(treeOf(docs), QStringList({"a.zip", "d.zip", "new.txt"}));
}

// A chosen link, added to a new archive or appended, stands for what it leads to, under
// its own name; links inside a chosen folder are left out, so a link back up ends there.
TEST(ZipAppend, AChosenLinkAddsWhatItLeadsTo)
{
    QString docs = makeTempDir("Documents");
    QString outside = makeTempDir("outside");
    writeFile(outside + "/inside.txt", "in");
    writeFile(outside + "/deep/more.txt", "more");
    ASSERT_TRUE(QFile::link(docs, outside + "/up"));
    ASSERT_TRUE(QFile::link(outside, docs + "/Elsewhere"));
    ASSERT_TRUE(QFile::link(outside + "/inside.txt", docs + "/note.txt"));
    const QStringList expected{"Elsewhere/deep/more.txt", "Elsewhere/inside.txt", "note.txt"};

    Created c = create(docs + "/New.zip", {FileItem::fromRecord(record(docs + "/Elsewhere")),
                                           FileItem::fromRecord(record(docs + "/note.txt"))});
    ASSERT_FALSE(c.error) << c.error->description.toStdString();
    QStringList created = zipNames(docs + "/New.zip");
    created.sort();
    EXPECT_EQ(created, expected) << created.join(" ").toStdString();

    makeZip(docs + "/Old.zip", "zipfile.ZipFile(path, 'w').close()\n");
    const fnd::ErrorRef e = append(docs + "/Old.zip", {docs + "/Elsewhere", docs + "/note.txt"});
    ASSERT_FALSE(e) << e->description.toStdString();
    QStringList appended = zipNames(docs + "/Old.zip");
    appended.sort();
    EXPECT_EQ(appended, expected) << appended.join(" ").toStdString();
    EXPECT_EQ(zipRead(docs + "/Old.zip", "note.txt"), "in");
    EXPECT_EQ(zipTest(docs + "/Old.zip"), "");
}

// An archive that is a link (straight, or through another link) is the one the user sees:
// the entries go into the archive it leads to, and the links stay links.
TEST(ZipAppend, AnArchiveThatIsALinkGrowsWhereItLeads)
{
    struct Case {
        const char* what;
        QStringList hops;   // the links from Documents to the archive, last one first
    };
    for (const Case& c : {Case{"one link", {"photos.zip"}}, Case{"a link to a link", {"photos.zip", "via.zip"}}}) {
        SCOPED_TRACE(c.what);
        const QString docs = makeTempDir("Documents");
        const QString elsewhere = makeTempDir("elsewhere");
        const QString real = makeZip(elsewhere + "/real.zip", "with zipfile.ZipFile(path, 'w') as z:\n    z.writestr('old.txt', 'old')\n");
        QString to = real;
        for (auto it = c.hops.crbegin(); it != c.hops.crend(); ++it) {
            ASSERT_TRUE(QFile::link(to, docs + "/" + *it));
            to = docs + "/" + *it;
        }
        writeFile(docs + "/new.txt", "new");
        const fnd::ErrorRef e = append(docs + "/photos.zip", {docs + "/new.txt"});
        ASSERT_FALSE(e) << e->description.toStdString();
        EXPECT_EQ(zipNames(real).join(" ").toStdString(), "old.txt new.txt");
        EXPECT_EQ(zipRead(real, "new.txt"), "new");
        EXPECT_EQ(zipTest(real), "");
        EXPECT_TRUE(QFileInfo(docs + "/photos.zip").isSymLink());
        EXPECT_EQ(QFileInfo(docs + "/photos.zip").canonicalFilePath().toStdString(), real.toStdString());
        EXPECT_EQ(treeOf(elsewhere).join(" ").toStdString(), "real.zip");
    }
}

// A zip creation killed while it writes into a folder that a link leads to leaves nothing
// there, not even until the next start's clean-up. The
// creation runs in a child of this program, on a file large enough to be caught mid-way.
TEST(ZipCreate, KilledWhileWritingBehindAFolderLinkLeavesNothing)
{
    if (const QByteArray into = qgetenv("REELBOX_ZIP_INTO"); !into.isEmpty()) {
        create(QString::fromLocal8Bit(into) + "/Big.zip", {FileItem::fromRecord(record(qEnvironmentVariable("REELBOX_ZIP_FROM")))});
        return;
    }
    fnd::ensureContainer();
    const QString docs = fnd::documentsPath();
    const QString behind = QFileInfo(makeTempDir("Behind")).canonicalFilePath();
    writeFile(behind + "/keep.txt", "kept");
    ASSERT_TRUE(QFile::link(behind, docs + "/Linked"));
    const int probe = ::open(QFile::encodeName(behind).constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
    if (probe < 0)
        GTEST_SKIP() << "the file system here has no unnamed files";
    ::close(probe);
    // Zeros take no room on the disk and still keep the compressor busy for a while.
    const QString big = makeTempDir("src") + "/big.bin";
    {
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.resize(qint64(4) << 30));
    }

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("REELBOX_ZIP_INTO", docs + "/Linked");
    env.insert("REELBOX_ZIP_FROM", big);
    // The child's own case folder, which its kill leaves behind, goes with this case's.
    env.insert("TMPDIR", makeTempDir("child"));
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=ZipCreate.KilledWhileWritingBehindAFolderLinkLeavesNothing"});
    ASSERT_TRUE(child.waitForStarted(30000));
    // The archive is being written: the child holds a file behind the link that has bytes.
    const QString fds = QStringLiteral("/proc/%1/fd").arg(child.processId());
    const auto writing = [&] {
        for (const QString& fd : QDir(fds).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            const QByteArray entry = QFile::encodeName(fds + "/" + fd);
            char to[4096];
            const ssize_t n = ::readlink(entry.constData(), to, sizeof to);
            struct stat st;
            if (n > 0 && QFile::decodeName(QByteArray(to, int(n))).startsWith(behind + "/")
                && ::stat(entry.constData(), &st) == 0 && st.st_size > 0)
                return true;
        }
        return false;
    };
    const bool caught = testsupport::runUntil([&] { return writing() || child.state() != QProcess::Running; },
                                               std::chrono::seconds(120));
    const bool running = child.state() == QProcess::Running;
    child.kill();   // SIGKILL
    child.waitForFinished(60000);
    ASSERT_TRUE(caught && running) << "the archive was done before it could be killed:\n" << child.readAll().constData();

    EXPECT_EQ(treeOf(behind).join(" ").toStdString(), "keep.txt");
    fnd::ScratchFile::removeStale({fnd::documentsPath(), fnd::cachesPath(), fnd::tmpPath()});
    EXPECT_EQ(treeOf(behind).join(" ").toStdString(), "keep.txt");
}

// On a Documents disk that fills, or one mounted read-only, creating, appending and
// extracting say so in words, as copies do ("the disk is full", "the disk is read-only"),
// naming the archive or the entry as the user sees it, never by a path; nothing
// half-written is left: no new archive, the old one as it was, and every extracted file
// whole (its bytes as Python's zipfile reads them from the archive).
TEST(ZipCreate, AFullOrReadOnlyDiskIsSaidInWordsAndLeavesNothingHalfWritten)
{
    const testsupport::DocumentsOnOtherDisk small(2);
    if (small.path().isEmpty())
        GTEST_SKIP() << "no small disk can be mounted: " << small.why().toStdString();
    const QString docs = fnd::documentsPath();
    QByteArray noise(4 << 20, 0);
    quint32 x = 2463534242u;
    for (char& c : noise) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = char(x);
    }
    const QString big = writeFile(makeTempDir("src") + "/noise.bin", noise);
    const QString old = makeZip(docs + "/old.zip", "with zipfile.ZipFile(path, 'w') as z:\n    z.writestr('x.txt', 'x')\n");
    const QByteArray before = readFile(old);
    // Small files whose declared sizes fit the free space, but each takes a page of the disk.
    const QString many = makeZip(docs + "/many.zip", "with zipfile.ZipFile(path, 'w') as z:\n"
                                                     "    for i in range(1000):\n"
                                                     "        z.writestr('f%04d.txt' % i, 'entry %d ' % i * 10)\n");
    // What extraction left in `folder`: how many files, and those that are not whole.
    const auto notWhole = [&](const QString& folder) {
        const auto r = testsupport::python("import os, sys, zipfile\n"
                                           "z = zipfile.ZipFile(sys.argv[1])\n"
                                           "names = set(z.namelist())\n"
                                           "files = os.listdir(sys.argv[2])\n"
                                           "bad = [f for f in files if f not in names or "
                                           "open(os.path.join(sys.argv[2], f), 'rb').read() != z.read(f)]\n"
                                           "print(len(files), ' '.join(bad))",
                                           {many, folder});
        EXPECT_TRUE(r.ok()) << r.err.constData();
        return QString::fromUtf8(r.out).trimmed();
    };
    const auto createArchive = [&] { return create(docs + "/Archive.zip", {FileItem::fromRecord(record(big))}).error; };
    struct Case {
        const char* what;
        bool readOnly;
        std::function<fnd::ErrorRef()> run;
        const char* said;     // a pattern
        const char* leaves;   // in Documents, but for what extraction left
    };
    const Case cases[] = {
        {"creation on a full disk", false, createArchive,
         "“Archive\\.zip” could not be made: the disk is full\\.", "many.zip old.zip"},
        {"append on a full disk", false, [&] { return append(old, {big}); },
         "Nothing was added to “old\\.zip”: the disk is full\\.", "many.zip old.zip"},
        {"extraction on a full disk", false, [&] { return extract(many); },
         "“many/f\\d{4}\\.txt” could not be extracted: the disk is full\\.", "many.zip many/ old.zip"},
        {"creation on a read-only disk", true, createArchive,
         "“Archive\\.zip” could not be made: the disk is read-only\\.", "many.zip old.zip"},
        {"append on a read-only disk", true, [&] { return append(old, {big}); },
         "Nothing was added to “old\\.zip”: the disk is read-only\\.", "many.zip old.zip"},
        {"extraction on a read-only disk", true, [&] { return extract(old); },
         "Nothing was extracted: the disk is read-only\\.", "many.zip old.zip"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.readOnly)
            ASSERT_TRUE(testsupport::run("mount", {"-o", "remount,ro", small.path()}).ok());
        const fnd::ErrorRef e = c.run();
        if (c.readOnly)
            ASSERT_TRUE(testsupport::run("mount", {"-o", "remount,rw", small.path()}).ok());
        ASSERT_TRUE(e);
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^%1$").arg(QString::fromUtf8(c.said))).match(e->description).hasMatch())
            << e->description.toStdString();
        EXPECT_EQ(readFile(old), before);
        const QStringList tree = treeOf(docs);
        const QStringList extracted = tree.filter(QRegularExpression("^many/."));
        if (!extracted.isEmpty()) {
            // Files that fitted are there whole; the one being written when the disk filled is not.
            const QString left = notWhole(docs + "/many");
            EXPECT_TRUE(QRegularExpression("^\\d+$").match(left).hasMatch()) << left.toStdString();
            EXPECT_TRUE(left.toInt() > 0 && left.toInt() < 1000) << left.toStdString();
            EXPECT_EQ(extracted.size(), left.toInt()) << extracted.join(" ").toStdString();
            ASSERT_TRUE(QDir(docs + "/many").removeRecursively());
        }
        EXPECT_EQ(QStringList(tree).filter(QRegularExpression("^(?!many/.)")).join(" ").toStdString(), c.leaves);
    }
}

// A folder whose inner path passes the 65,535 bytes a zip header can name: creating and
// appending fail naming the entry (shortened, it is that long), never the archive as if its
// own name were too long; no archive is left and the old one stays as it was.
TEST(ZipCreate, AnEntryPathTooLongForAZipIsNamed)
{
    const QString docs = makeTempDir("Documents");
    // 260 folders of 254 bytes below "Deep", made relative to each folder, since the path
    // passes what the system takes in one piece; removed the same way.
    const auto made = testsupport::python(R"PY(
import os, sys
fd = os.open(sys.argv[1], os.O_RDONLY)
for name in ['Deep'] + ['d' * 254] * 260:
    os.mkdir(name, dir_fd=fd)
    fd = os.open(name, os.O_RDONLY, dir_fd=fd)
os.close(os.open('leaf.txt', os.O_WRONLY | os.O_CREAT, dir_fd=fd))
)PY",
                                          {docs});
    ASSERT_TRUE(made.ok()) << made.err.constData();
    const std::shared_ptr<void> removeDeep(nullptr, [&](void*) {
        testsupport::python("import shutil, sys\nshutil.rmtree(sys.argv[1])", {docs + "/Deep"});
    });
    const QString old = makeZip(docs + "/old.zip", "with zipfile.ZipFile(path, 'w') as z:\n    z.writestr('x.txt', 'x')\n");
    const QByteArray before = readFile(old);
    struct Case {
        const char* what;
        std::function<fnd::ErrorRef()> run;
    };
    const Case cases[] = {
        {"creation", [&] { return create(docs + "/long.zip", {FileItem::fromRecord(record(docs + "/Deep"))}).error; }},
        {"append", [&] { return append(old, {docs + "/Deep"}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fnd::ErrorRef e = c.run();
        ASSERT_TRUE(e);
        EXPECT_EQ(e->code, ArchiveErrors::kEntryNameTooLong) << e->description.toStdString();
        EXPECT_TRUE(e->description.startsWith("“Deep/…/leaf.txt” cannot be added: its path in the archive is 66,"))
            << e->description.toStdString();
        EXPECT_FALSE(e->description.contains(".zip")) << e->description.toStdString();
        EXPECT_EQ(QDir(docs).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).join(" ").toStdString(),
                  "Deep old.zip");
        EXPECT_EQ(readFile(old), before);
    }
}

// Two appends to one archive at once: each is in the archive, or the one that found the
// other at work says so and added nothing; never two successes with one of them lost.
TEST(ZipAppend, TwoAppendsAtOnceNeverLoseOne)
{
    const QString docs = makeTempDir("Documents");
    const QString zip = makeZip(docs + "/a.zip", "with zipfile.ZipFile(path, 'w') as z:\n    z.writestr('old.txt', 'old')\n");
    // Enough for each to take a while on its own.
    const auto made = testsupport::python(
        "import os, sys\nfor n in sys.argv[1:]:\n    open(n, 'wb').write(os.urandom(8 << 20))\n",
        {docs + "/first.bin", docs + "/second.bin"});
    ASSERT_TRUE(made.ok()) << made.err.constData();
    struct Outcome {
        QString file;
        int calls = 0;
        fnd::ErrorRef error;
    };
    std::vector<std::shared_ptr<Outcome>> outcomes;
    {
        // Both are under way before either begins its work.
        testsupport::HoldWork hold(QStringLiteral("bytes"));
        for (const QString file : {"first.bin", "second.bin"}) {
            auto o = std::make_shared<Outcome>();
            o->file = file;
            outcomes.push_back(o);
            ArchiveDataSource::initWithRoot_atLocal(zip, QString())->doAppendFiles_complete({docs + "/" + file}, [o](fnd::ErrorRef e) {
                o->error = e;
                ++o->calls;
            });
        }
        ASSERT_TRUE(testsupport::runUntil([&] { return hold.arrived() == 2; }));
    }
    ASSERT_TRUE(testsupport::runUntil([&] { return outcomes[0]->calls && outcomes[1]->calls; }, std::chrono::seconds(120)));
    testsupport::settle();
    const QStringList names = zipNames(zip);
    int added = 0;
    for (const auto& o : outcomes) {
        SCOPED_TRACE(o->file.toStdString());
        EXPECT_EQ(o->calls, 1);
        if (!o->error) {
            ++added;
            EXPECT_TRUE(names.contains(o->file)) << "reported added, but the archive holds " << names.join(" ").toStdString();
        } else {
            EXPECT_EQ(o->error->code, ArchiveErrors::kArchiveBusy) << o->error->description.toStdString();
            EXPECT_TRUE(o->error->description.startsWith("“a.zip” is being added to by another operation"))
                << o->error->description.toStdString();
            EXPECT_FALSE(names.contains(o->file));
        }
    }
    EXPECT_GE(added, 1);
    EXPECT_EQ(names.size(), 1 + added) << names.join(" ").toStdString();
    EXPECT_EQ(zipTest(zip), "");
    EXPECT_EQ(treeOf(docs).join(" ").toStdString(), "a.zip first.bin second.bin");
}

// An append keeps who may read the archive; one its user may not change, marked read-only
// or reachable under a second name that would keep the old archive, is refused and stays
// as it was (root, who may write anything, is refused the same).
TEST(ZipAppend, TheArchiveKeepsItsModeAndOneThatMayNotChangeIsLeftAlone)
{
    struct Case {
        const char* what;
        mode_t mode;
        bool secondName;
        int refused;   // the error's code, 0 when the append is made
    };
    const Case cases[] = {
        {"private to its owner", 0600, false, 0},
        {"readable by its group", 0640, false, 0},
        {"read-only", 0444, false, ArchiveErrors::kArchiveReadOnly},
        {"with a second name", 0644, true, ArchiveErrors::kArchiveHardLinked},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString docs = makeTempDir("Documents");
        const QString zip = makeZip(docs + "/a.zip", "with zipfile.ZipFile(path, 'w') as z:\n    z.writestr('old.txt', 'old')\n");
        writeFile(docs + "/new.txt", "new");
        ASSERT_EQ(::chmod(QFile::encodeName(zip).constData(), c.mode), 0);
        if (c.secondName) {
            ASSERT_EQ(::link(QFile::encodeName(zip).constData(), QFile::encodeName(docs + "/also.zip").constData()), 0);
        }
        const QByteArray before = readFile(zip);
        const fnd::ErrorRef e = append(zip, {docs + "/new.txt"});
        struct stat st;
        ASSERT_EQ(::stat(QFile::encodeName(zip).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        if (!c.refused) {
            ASSERT_FALSE(e) << e->description.toStdString();
            EXPECT_EQ(zipNames(zip), QStringList({"old.txt", "new.txt"}));
            continue;
        }
        EXPECT_EQ(readFile(zip), before);
        if (c.secondName) {
            EXPECT_EQ(readFile(docs + "/also.zip"), before);
        }
        EXPECT_TRUE(e);
        if (!e)
            continue;
        EXPECT_EQ(e->code, c.refused) << e->description.toStdString();
        EXPECT_TRUE(e->description.startsWith("“a.zip” ")) << e->description.toStdString();
    }
}

// An unprivileged user: another user's archive is refused, and where no scratch file can be
// made (a folder the user may not write), creating and appending fail naming the archive,
// never the program's hidden scratch file. Root may write anything, so the work runs as
// "nobody" in a child, which checks what it finds there.
TEST(ZipAppend, AnArchiveOrFolderItsUserMayNotWriteIsSaidByTheArchivesName)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "switching to an unprivileged user needs root";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ASSERT_EQ(::chmod(QFile::encodeName(testsupport::home()).constData(), 0755), 0);
    const QString docs = makeTempDir("Documents");
    // Anyone may make files in "open", which holds root's archive; only root in "shut",
    // which holds nobody's.
    const QString open = docs + "/open", shut = docs + "/shut";
    QDir().mkpath(open);
    QDir().mkpath(shut);
    const QString zipBody = "with zipfile.ZipFile(path, 'w') as z:\n    z.writestr('old.txt', 'old')\n";
    makeZip(open + "/others.zip", zipBody);
    const QString mine = makeZip(shut + "/mine.zip", zipBody);
    const QString file = writeFile(docs + "/new.txt", "new");
    ASSERT_EQ(::chmod(QFile::encodeName(open).constData(), 0777), 0);
    ASSERT_EQ(::chown(QFile::encodeName(mine).constData(), 65534, 65534), 0);
    const QByteArray othersBefore = readFile(open + "/others.zip"), mineBefore = readFile(mine);
    const auto asNobody = [&] {
        if (!testsupport::becomeUnprivileged())
            return 3;
        int failed = 0;
        const auto expect = [&](const char* what, const fnd::ErrorRef& e, const QString& start) {
            const QString said = e ? e->description : QStringLiteral("(no error)");
            if (!said.startsWith(start) || said.contains(QLatin1Char('/'))) {
                fprintf(stderr, "%s: %s\n", what, qPrintable(said));
                ++failed;
            }
        };
        expect("another user's archive", append(open + "/others.zip", {file}), "“others.zip” is read-only");
        expect("an archive in a folder that cannot be written", append(mine, {file}),
               "Nothing was added to “mine.zip”: permission was denied.");
        expect("a new archive in a folder that cannot be written",
               create(shut + "/New.zip", {FileItem::fromRecord(record(file))}).error,
               "“New.zip” could not be made: permission was denied.");
        if (readFile(open + "/others.zip") != othersBefore || readFile(mine) != mineBefore
            || treeOf(docs) != QStringList({"new.txt", "open/", "open/others.zip", "shut/", "shut/mine.zip"})) {
            fprintf(stderr, "changed: %s\n", qPrintable(treeOf(docs).join(" ")));
            ++failed;
        }
        return failed;
    };
    EXPECT_EXIT(std::_Exit(asNobody()), ::testing::ExitedWithCode(0), "");
}

// On a disk without hard links, unnamed files or a no-replace rename (exFAT, where users
// keep media), archives are made under free names beside others, appended to and extracted,
// and no scratch file is left.
TEST(ZipCreate, ADiskWithoutHardLinksTakesArchives)
{
    const testsupport::LinklessDisk disk;
    if (disk.path().isEmpty())
        GTEST_SKIP() << "no disk without hard links can be mounted: " << disk.why().toStdString();
    const testsupport::DocumentsLink linked(disk.path());
    const QString docs = fnd::documentsPath();
    const QString taken = makeZip(docs + "/Archive.zip", "with zipfile.ZipFile(path, 'w') as z:\n    z.writestr('old.txt', 'old')\n");
    const QByteArray before = readFile(taken);
    writeFile(docs + "/Photos/a.txt", "a");
    const QString song = writeFile(makeTempDir("home-disk") + "/song.mp3", "song");

    const Created c = create(docs + "/Archive.zip", {FileItem::fromRecord(record(docs + "/Photos")), FileItem::fromRecord(record(song))});
    ASSERT_FALSE(c.error) << c.error->description.toStdString();
    EXPECT_EQ(c.name, "Archive (1).zip");
    EXPECT_EQ(zipNames(docs + "/Archive (1).zip"), QStringList({"Photos/a.txt", "song.mp3"}));
    EXPECT_EQ(readFile(taken), before);

    const fnd::ErrorRef appended = append(taken, {song});
    ASSERT_FALSE(appended) << appended->description.toStdString();
    EXPECT_EQ(zipNames(taken), QStringList({"old.txt", "song.mp3"}));
    EXPECT_EQ(zipTest(taken), "");

    const fnd::ErrorRef extracted = extract(taken);
    ASSERT_FALSE(extracted) << extracted->description.toStdString();
    EXPECT_EQ(treeOf(docs).join(" ").toStdString(),
              "Archive (1).zip Archive.zip Archive/ Archive/old.txt Archive/song.mp3 Photos/ Photos/a.txt");
}

// The archive removed while files are being added to it: the append says so and does not
// bring the archive back.
TEST(ZipAppend, AnArchiveRemovedMeanwhileIsNotBroughtBack)
{
    const QString docs = makeTempDir("Documents");
    const QString zip = makeZip(docs + "/a.zip", "with zipfile.ZipFile(path, 'w') as z:\n    z.writestr('old.txt', 'old')\n");
    // Enough to be still at work when the first bytes are reported.
    const auto made = testsupport::python("import os, sys\nopen(sys.argv[1], 'wb').write(os.urandom(48 << 20))\n",
                                          {docs + "/big.bin"});
    ASSERT_TRUE(made.ok()) << made.err.constData();
    auto error = std::make_shared<fnd::ErrorRef>();
    auto calls = std::make_shared<int>(0);
    const auto job = ArchiveDataSource::initWithRoot_atLocal(zip, QString())->doAppendFiles_complete(
        {docs + "/big.bin"}, [error, calls](fnd::ErrorRef e) {
            *error = e;
            ++*calls;
        });
    ASSERT_TRUE(testsupport::runUntil([&] { return job->progress().done > 0 || *calls; }));
    ASSERT_EQ(*calls, 0) << "the append was done before the archive could be removed";
    ASSERT_TRUE(QFile::remove(zip));
    ASSERT_TRUE(testsupport::runUntil([&] { return *calls > 0; }, std::chrono::seconds(120)));
    ASSERT_TRUE(*error);
    EXPECT_EQ((*error)->code, ArchiveErrors::kArchiveChanged) << (*error)->description.toStdString();
    EXPECT_TRUE((*error)->description.startsWith("“a.zip” was removed")) << (*error)->description.toStdString();
    EXPECT_EQ(treeOf(docs).join(" ").toStdString(), "big.bin");
}
