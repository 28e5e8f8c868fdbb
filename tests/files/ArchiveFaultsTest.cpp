// Hostile and damaged archives, made at test time, and the archive jobs' cancel.
#include "tests/files/FilesTestUtil.h"
#include "tests/support/Rar4Writer.h"

#include "platform/foundation/ScratchFile.h"

#include <QDir>
#include <QFileInfo>

using namespace filestest;
using testsupport::makeTempDir;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

// No working files (scratch names, ".part") anywhere below `dir`.
void expectNoScratch(const QString& dir)
{
    for (const QString& p : treeOf(dir)) {
        EXPECT_FALSE(p.contains(".part")) << p.toStdString();
        EXPECT_FALSE(fnd::ScratchFile::isScratchName(QFileInfo(p).fileName())) << p.toStdString();
    }
}

// Files only (folders left out).
QStringList filesOf(const QString& dir)
{
    QStringList out;
    for (const QString& p : treeOf(dir))
        if (!p.endsWith('/'))
            out << p;
    return out;
}

} // namespace

// Cut at many lengths, a RAR archive either comes out whole or reports an error; a file
// is never left under its name with fewer bytes than its header declares.
TEST(ArchiveFaults, TruncatedRarLeavesOnlyWholeFiles)
{
    QStringList sources;
    const QString fixtures = testsupport::sharedFixtures("rar");
    if (!fixtures.isEmpty() && QDir(fixtures).exists())
        for (const char* n : {"test_read_format_rar5_multiple_files.rar", "test_read_format_rar5_compressed.rar",
                              "test_read_format_rar5_solid.rar", "test_read_format_rar5_stored.rar",
                              "test_read_format_rar_binary_data.rar"})
            sources << fixtures + "/" + n;
    testsupport::Rar4Writer w;
    for (int i = 0; i < 4; ++i)
        w.addFile(QStringLiteral("d/f%1.bin").arg(i).toUtf8(), QByteArray(3000 + i * 1111, char('a' + i)));
    sources << w.write(makeTempDir("src") + "/stored4.rar");

    for (const QString& src : sources) {
        SCOPED_TRACE(QFileInfo(src).fileName().toStdString());
        const QByteArray whole = readFile(src);
        // bsdtar (the same library, none of our code) gives the reference files.
        const QString ref = makeTempDir("ref");
        auto b = testsupport::run("bsdtar", {"-xf", src, "-C", ref});
        ASSERT_TRUE(b.ok()) << b.err.constData();
        const QStringList refFiles = filesOf(ref);
        ASSERT_FALSE(refFiles.isEmpty());

        QList<int> cuts;
        const int step = std::max(1, int(whole.size()) / 40);
        for (int n = 8; n < whole.size(); n += step)
            cuts << n;
        cuts << whole.size() - 1 << whole.size() - 7 << whole.size() - 20;
        int reported = 0;
        for (int n : cuts) {
            SCOPED_TRACE(n);
            const QString dir = makeTempDir("cut");
            const QString rar = writeFile(dir + "/x.rar", whole.left(n));
            fnd::ErrorRef err = extract(rar);
            const QStringList got = filesOf(dir + "/x");
            for (const QString& f : got) {
                ASSERT_TRUE(refFiles.contains(f)) << f.toStdString();
                EXPECT_EQ(readFile(dir + "/x/" + f), readFile(ref + "/" + f)) << f.toStdString();
            }
            if (got != refFiles) {
                ASSERT_TRUE(err) << "incomplete extraction reported success";
                EXPECT_EQ(err->domain, "Error files");
            }
            reported += err ? 1 : 0;
            expectNoScratch(dir);
        }
        EXPECT_GT(reported, 0);
    }
}

// Many copies of one name: every copy comes out with its own content under the next free
// name, and a second extraction into the same folder gives the same names (the first
// run's files are replaced, not counted past).
TEST(ArchiveFaults, DuplicateNamesAreNumberedOnceAndAgainTheSame)
{
    const QString dir = makeTempDir();
    const QString zip = makeZip(dir + "/dup.zip", R"PY(
import warnings
warnings.simplefilter('ignore')
with zipfile.ZipFile(path, 'w') as zf:
    zf.writestr('a (2).txt', 'real entry')
    for i in range(3000):
        zf.writestr('a.txt', 'copy %d' % i)
    zf.writestr('a (1).txt', 'late real entry')
)PY");
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        ASSERT_FALSE(extract(zip));
        const QString out = dir + "/dup";
        EXPECT_EQ(readFile(out + "/a (2).txt"), "real entry");
        EXPECT_EQ(readFile(out + "/a.txt"), "copy 0");
        EXPECT_EQ(readFile(out + "/a (1).txt"), "copy 1");
        EXPECT_EQ(readFile(out + "/a (3).txt"), "copy 2");   // (2) is the real entry's
        EXPECT_EQ(readFile(out + "/a (2999).txt"), "copy 2998");
        EXPECT_EQ(readFile(out + "/a (3000).txt"), "copy 2999");
        // The real "a (1).txt" met after the copies took that name goes on counting.
        EXPECT_EQ(readFile(out + "/a (1) (1).txt"), "late real entry");
        EXPECT_EQ(filesOf(out).size(), 3002);
    }
}

// Sizes and offsets in Zip64 fields (every entry, small ones too), as Python's zipfile
// reads them.
TEST(ArchiveFaults, Zip64SizesAndOffsetsAreRead)
{
    const QString dir = makeTempDir();
    const QString zip = makeZip(dir + "/z64.zip", R"PY(
import os
zipfile.ZIP64_LIMIT = 0    # every size and offset goes into the Zip64 fields
with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED) as zf:
    zf.writestr('a.txt', 'alpha ' * 500)
    with zf.open('d/b.bin', 'w', force_zip64=True) as f:
        f.write(os.urandom(70000))
    zf.writestr('c.txt', 'charlie', compress_type=zipfile.ZIP_STORED)
)PY");
    ASSERT_EQ(zipTest(zip), "");
    auto r = testsupport::python(
        "import sys, zipfile\nprint(all(i.extra[:2] == b'\\x01\\x00' for i in zipfile.ZipFile(sys.argv[1]).infolist()))", {zip});
    ASSERT_EQ(r.out.trimmed(), "True");   // the fixture really uses the Zip64 fields
    Listing l = listArchive(zip);
    EXPECT_FALSE(l.error);
    EXPECT_EQ(l.names(), QStringList({"a.txt", "d/", "c.txt"}));
    ASSERT_FALSE(extract(zip));
    for (const char* name : {"a.txt", "d/b.bin", "c.txt"})
        EXPECT_EQ(readFile(dir + "/z64/" + name), zipRead(zip, name)) << name;
}

// A directory that points several entries at one stored entry is damaged; a directory
// that declares more than the disk holds is refused before anything is written.
TEST(ArchiveFaults, OverlapsAndOversizedDeclarationsWriteNothing)
{
    const QString dir = makeTempDir();
    // Three directory records for the one local entry of a.bin (names of the same length).
    const QString overlap = makeZip(dir + "/overlap.zip", R"PY(
import struct
with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED) as zf:
    zf.writestr('a.bin', b'\0' * (1 << 20))
b = open(path, 'rb').read()
cd = b.index(b'PK\x01\x02')
eocd = b.index(b'PK\x05\x06')
rec = b[cd:eocd]
recs = rec + rec.replace(b'a.bin', b'b.bin') + rec.replace(b'a.bin', b'c.bin')
end = bytearray(b[eocd:])
struct.pack_into('<HHII', end, 8, 3, 3, len(recs), cd)
open(path, 'wb').write(b[:cd] + recs + bytes(end))
)PY");
    // One small entry whose Zip64 size field declares 4 TiB.
    const QString huge = makeZip(dir + "/huge.zip", R"PY(
import struct
zipfile.ZIP64_LIMIT = 0
with zipfile.ZipFile(path, 'w', zipfile.ZIP_STORED) as zf:
    zf.writestr('first.txt', 'small')
    zf.writestr('big.bin', 'declared huge')
b = bytearray(open(path, 'rb').read())
cd = b.index(b'PK\x01\x02' , b.index(b'PK\x01\x02') + 4)   # big.bin's directory record
extra = cd + 46 + len('big.bin')
assert b[extra:extra + 2] == b'\x01\x00'
struct.pack_into('<Q', b, extra + 4, 4 << 40)
open(path, 'wb').write(bytes(b))
)PY");
    const struct {
        QString zip;
        int code;
        const char* words;
    } cases[] = {{overlap, 1000, "overlap"}, {huge, 1007, "free space"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zip.toStdString());
        Extracted x = extractFull(c.zip);
        ASSERT_TRUE(x.error);
        EXPECT_EQ(x.error->domain, "Error files");
        EXPECT_EQ(x.error->code, c.code);
        EXPECT_TRUE(x.error->description.contains(c.words)) << x.error->description.toStdString();
        EXPECT_TRUE(filesOf(dir + "/" + QFileInfo(c.zip).completeBaseName()).isEmpty());
    }
    expectNoScratch(dir);
}

// Links, "." and nameless entries are reported as skipped, also beside another failure;
// a selection that names nothing in the archive extracts nothing.
TEST(ArchiveFaults, SkippedEntriesAreReportedAndEmptySelectionsExtractNothing)
{
    const QString dir = makeTempDir();
    const QString body = R"PY(
with zipfile.ZipFile(path, 'w') as zf:
    zi = zipfile.ZipInfo('the-link')
    zi.create_system = 3
    zi.external_attr = (0o120777 << 16)
    zf.writestr(zi, '/etc/passwd')
    zf.writestr(zipfile.ZipInfo('.'), 'dot')
    zf.writestr(zipfile.ZipInfo(''), 'no name')
    zf.writestr('README', 'read me')
    zf.writestr('docs/a.txt', 'a')
)PY";
    const QString zip = makeZip(dir + "/skip.zip", body);
    fnd::ErrorRef err = extract(zip);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->code, 1001);
    for (const char* words : {"the-link", "\u201C.\u201D", "without a name"})
        EXPECT_TRUE(err->description.contains(QString::fromUtf8(words))) << words << " in " << err->description.toStdString();
    EXPECT_EQ(filesOf(dir + "/skip"), QStringList({"README", "docs/a.txt"}));

    // Another failure (a folder where README goes) keeps the skipped names in the report.
    const QString dir2 = makeTempDir();
    const QString zip2 = makeZip(dir2 + "/skip.zip", body);
    QDir().mkpath(dir2 + "/skip/README");
    err = extract(zip2);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->code, 1004);
    EXPECT_TRUE(err->description.contains("the-link")) << err->description.toStdString();
    EXPECT_TRUE(err->description.contains("without a name")) << err->description.toStdString();

    for (const QString& sel : {QStringLiteral(".."), QStringLiteral("do") + QChar(0) + QStringLiteral("cs"),
                               QStringLiteral("docs/../README"), QStringLiteral("/docs"), QString()}) {
        SCOPED_TRACE(sel.toStdString());
        const QString d = makeTempDir();
        const QString z = makeZip(d + "/s.zip", body);
        extract(z, {sel});
        EXPECT_TRUE(filesOf(d + "/s").isEmpty()) << filesOf(d + "/s").join(",").toStdString();
    }
}

// RAR 4 with one name twice in a row keeps both contents, as zip does.
TEST(ArchiveFaults, Rar4SameNameTwiceKeepsBoth)
{
    testsupport::Rar4Writer w;
    w.addFile("a.txt", "first");
    w.addFile("a.txt", "second");
    w.addFile("b.txt", "bee");
    w.addFile("b.txt", "bee again");
    w.addFile("b.txt", "bee thrice");
    w.addFile("c.txt", "sea");
    const QString dir = makeTempDir();
    const QString rar = w.write(dir + "/same.rar");
    auto lsar = testsupport::run("lsar", {rar});
    ASSERT_TRUE(lsar.ok());
    EXPECT_EQ(lsar.out.count("a.txt"), 2);   // the independent reader sees both
    EXPECT_EQ(listArchive(rar).names(), QStringList({"a.txt", "a.txt", "b.txt", "b.txt", "b.txt", "c.txt"}));
    ASSERT_FALSE(extract(rar));
    EXPECT_EQ(readFile(dir + "/same/a.txt"), "first");
    EXPECT_EQ(readFile(dir + "/same/a (1).txt"), "second");
    EXPECT_EQ(readFile(dir + "/same/b.txt"), "bee");
    EXPECT_EQ(readFile(dir + "/same/b (1).txt"), "bee again");
    EXPECT_EQ(readFile(dir + "/same/b (2).txt"), "bee thrice");
    EXPECT_EQ(readFile(dir + "/same/c.txt"), "sea");
}

// RAR 5 entries that need a password are reported as encrypted; the plain ones after
// them still come out.
TEST(ArchiveFaults, EncryptedRar5EntriesAreReportedAndPlainOnesExtracted)
{
    const QString fixtures = testsupport::sharedFixtures("rar");
    if (fixtures.isEmpty() || !QDir(fixtures).exists())
        GTEST_SKIP() << "shared RAR fixtures not present";
    const QString dir = makeTempDir();
    const QString rar = dir + "/enc.rar";
    ASSERT_TRUE(QFile::copy(fixtures + "/test_read_format_rar5_encrypted.rar", rar));
    fnd::ErrorRef err = extract(rar);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->domain, "Error files");
    EXPECT_EQ(err->code, 1002);
    EXPECT_TRUE(err->description.contains("b.txt")) << err->description.toStdString();
    // unar reads the plain entries one by one.
    for (const char* name : {"a.txt", "c.txt"}) {
        const QString ref = makeTempDir("ref");
        testsupport::run("unar", {"-q", "-no-directory", "-o", ref, rar, name});
        ASSERT_TRUE(QFileInfo::exists(ref + "/" + name)) << name;
        EXPECT_EQ(readFile(dir + "/enc/" + name), readFile(ref + "/" + name)) << name;
    }
    EXPECT_EQ(filesOf(dir + "/enc"), QStringList({"a.txt", "c.txt"}));
    expectNoScratch(dir);
}

// Cancelling extraction or zip creation stops the work and leaves nothing under a final
// name: no partial entry, no archive, no scratch file.
TEST(ArchiveFaults, CancelLeavesNothingUnderAFinalName)
{
    const QString dir = makeTempDir("Documents");
    // The cancel follows the start at once: an entry of 32 MB is far from written by then.
    const QString zip = makeZip(dir + "/big.zip", R"PY(
with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED, compresslevel=1) as zf:
    with zf.open('big.bin', 'w') as f:
        for i in range(32):
            f.write(bytes([i % 251]) * (1 << 20))
)PY");
    testsupport::Rar4Writer w;
    w.addFile("big.bin", QByteArray(32 << 20, 'r'));
    const QString rar = w.write(dir + "/big.rar");
    for (const QString& archive : {zip, rar}) {
        SCOPED_TRACE(archive.toStdString());
        auto done = std::make_shared<Extracted>();
        auto job = ArchiveDataSource::initWithRoot_atLocal(archive, QString())
                       ->extractFiles({}, [done](const QString& folder, fnd::ErrorRef e) {
                           done->folder = folder;
                           done->error = e;
                           ++done->calls;
                       });
        job->cancel();
        ASSERT_TRUE(testsupport::runUntil([&] { return done->calls > 0; }, std::chrono::seconds(120)));
        EXPECT_EQ(job->state(), fnd::Job::State::Cancelled);
        ASSERT_TRUE(done->error);
        EXPECT_EQ(done->error->code, 1008);
        EXPECT_FALSE(QFileInfo::exists(done->folder + "/big.bin"));
    }

    writeFile(dir + "/data.bin", QByteArray(300 << 20, 'd'));
    auto created = std::make_shared<int>(0);
    auto error = std::make_shared<fnd::ErrorRef>();
    auto job = ArchiveDataSource::initWithRoot_atLocal(dir + "/Out.zip", QString())
                   ->doCreateZipFiles_complete({FileItem::fromRecord({{FileRecord::cloudpath, dir + "/data.bin"}})},
                                               [created, error](const QString&, fnd::ErrorRef e) {
                                                   *error = e;
                                                   ++*created;
                                               });
    // Cancelled once it is under way.
    ASSERT_TRUE(testsupport::runUntil([&] { return job->progress().done > 0 || *created; }, std::chrono::seconds(60)));
    job->cancel();
    ASSERT_TRUE(testsupport::runUntil([&] { return *created > 0; }, std::chrono::seconds(120)));
    ASSERT_TRUE(*error);
    EXPECT_EQ((*error)->code, 1008);
    EXPECT_EQ(treeOf(dir), QStringList({"big.rar", "big.zip", "data.bin"}));
}

// Entries whose deflate data breaks off mid-stream leave nothing behind in the workers
// that read them: a sound archive extracted next comes out whole.
TEST(ArchiveFaults, ABrokenEntryLeavesNothingForTheNextArchive)
{
    const QString dir = makeTempDir();
    const QString broken = makeZip(dir + "/broken.zip", R"PY(
import random
random.seed(3)
words = 'lorem ipsum dolor sit amet archive entry data stream block'.split()
with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED) as zf:
    for i in range(48):
        zf.writestr('b%02d.txt' % i, ' '.join(random.choice(words) for _ in range(60000)))
b = bytearray(open(path, 'rb').read())
for info in zipfile.ZipFile(path).infolist():
    start = info.header_offset + 30 + len(info.filename)
    for k in range(2000, 2400):
        b[start + k] = random.randrange(256)
open(path, 'wb').write(bytes(b))
)PY");
    const QString good = makeZip(dir + "/good.zip", R"PY(
with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED) as zf:
    for i in range(48):
        zf.writestr('g%02d.txt' % i, ('line %d\n' % i) * 20000)
)PY");
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        fnd::ErrorRef err = extract(broken);
        ASSERT_TRUE(err);
        EXPECT_EQ(err->code, 1000);
        ASSERT_FALSE(extract(good)) << "round " << round;
        for (int i = 0; i < 48; ++i) {
            const QString name = QStringLiteral("g%1.txt").arg(i, 2, 10, QLatin1Char('0'));
            EXPECT_EQ(readFile(dir + "/good/" + name), QByteArray("line " + QByteArray::number(i) + "\n").repeated(20000))
                << name.toStdString();
        }
    }
}
