// Hostile and damaged archives, made at test time, and the archive jobs' cancel.
#include "tests/files/FilesTestUtil.h"
#include "tests/support/HoldWork.h"
#include "tests/support/Rar4Writer.h"
#include "tests/support/Rar5Writer.h"

#include "files/RarArchiveReader.h"
#include "platform/foundation/FileOps.h"
#include "platform/foundation/ScratchFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <optional>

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
// that declares more than the disk holds is refused before anything is written, also
// when the declared sizes add up past what 64 bits hold.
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
    // Small stored entries whose Zip64 size fields declare the given sizes (None: their own).
    auto declaring = [&](const QString& name, const QString& sizes) {
        return makeZip(dir + "/" + name, QStringLiteral(R"PY(
import struct
sizes = [%1]
zipfile.ZIP64_LIMIT = 0
with zipfile.ZipFile(path, 'w', zipfile.ZIP_STORED) as zf:
    for i in range(len(sizes)):
        zf.writestr('e%d.bin' % i, 'small')
b = bytearray(open(path, 'rb').read())
cd = b.index(b'PK\x01\x02')
for size in sizes:
    extra = cd + 46 + len('e0.bin')
    assert b[extra:extra + 2] == b'\x01\x00'
    if size is not None:
        struct.pack_into('<Q', b, extra + 4, size)
    cd = b.find(b'PK\x01\x02', cd + 4)
open(path, 'wb').write(bytes(b))
)PY").arg(sizes));
    };
    // One entry declaring 4 TiB; two declaring 2^64 - 1 bytes each, whose sum wraps.
    const QString huge = declaring("huge.zip", "None, 4 << 40");
    const QString wrapping = declaring("wrap.zip", "(1 << 64) - 1, (1 << 64) - 1");
    const struct {
        QString zip;
        int code;
        const char* words;
    } cases[] = {{overlap, 1000, "overlap"}, {huge, 1007, "free space"}, {wrapping, 1007, "free space"}};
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

namespace {

// A stored RAR 5 archive made by Python at test time; with `blake`, its second entry
// carries a BLAKE2sp hash (eight BLAKE2s leaves over interleaved 64-byte blocks, one
// root) in its hash record instead of a CRC-32.
QString makeRar5Stored(const QString& path, bool blake)
{
    const QString script = QStringLiteral(R"PY(
import hashlib, struct, sys, zlib
path, blake = sys.argv[1], sys.argv[2] == '1'
def vint(n):
    out = bytearray()
    while True:
        b, n = n & 0x7F, n >> 7
        out.append(b | (0x80 if n else 0))
        if not n:
            return bytes(out)
def block(body):
    hs = vint(len(body))
    return struct.pack('<I', zlib.crc32(hs + body)) + hs + body
def b2sp(data):
    p = dict(digest_size=32, fanout=8, depth=2, leaf_size=0, inner_size=32)
    leaves = [hashlib.blake2s(node_offset=i, node_depth=0, last_node=(i == 7), **p) for i in range(8)]
    for i in range(0, len(data), 64):
        leaves[(i // 64) % 8].update(data[i:i + 64])
    root = hashlib.blake2s(node_offset=0, node_depth=1, last_node=True, **p)
    for leaf in leaves:
        root.update(leaf.digest())
    try:
        import ctypes
        ref = ctypes.create_string_buffer(32)
        ctypes.CDLL('libb2.so.1').blake2sp(ref, data, None, 32, len(data), 0)
        assert ref.raw == root.digest()
    except OSError:
        pass
    return root.digest()
files = [('first.txt', b'stored entry one\n' * 3), ('d/second.bin', bytes(range(200)) * 3), ('third.txt', b'3')]
out = bytearray(b'Rar!\x1a\x07\x01\x00')
out += block(vint(1) + vint(0) + vint(0))
for i, (name, data) in enumerate(files):
    hashed = blake and i == 1
    extra = b''
    if hashed:
        rec = vint(2) + vint(0) + b2sp(data)
        extra = vint(len(rec)) + rec
    name = name.encode()
    fields = vint(0 if hashed else 4) + vint(len(data)) + vint(0x20)
    fields += b'' if hashed else struct.pack('<I', zlib.crc32(data))
    fields += vint(0) + vint(0) + vint(len(name)) + name
    flags = 2 | (1 if extra else 0)
    body = vint(2) + vint(flags) + (vint(len(extra)) if extra else b'') + vint(len(data)) + fields + extra
    out += block(body) + data
out += block(vint(5) + vint(0) + vint(0))
open(path, 'wb').write(out)
)PY");
    auto r = testsupport::python(script, {path, blake ? "1" : "0"});
    EXPECT_TRUE(r.ok()) << r.err.constData();
    return path;
}

QStringList rarFixtures(const QStringList& names)
{
    QStringList out;
    const QString fixtures = testsupport::sharedFixtures("rar");
    if (!fixtures.isEmpty() && QDir(fixtures).exists())
        for (const QString& n : names)
            out << fixtures + "/" + n;
    return out;
}

// Where each block of a RAR 5 archive begins (and where the last one ends).
QList<int> rar5Boundaries(const QString& path)
{
    auto r = testsupport::python(R"PY(
import sys
b = open(sys.argv[1], 'rb').read()
def vint(p):
    v = s = 0
    while True:
        c = b[p]; p += 1; v |= (c & 0x7F) << s; s += 7
        if not c & 0x80:
            return v, p
pos, out = 8, []
while pos < len(b):
    out.append(pos)
    hs, p = vint(pos + 4)
    end = p + hs
    t, p = vint(p); fl, p = vint(p)
    if fl & 1: _, p = vint(p)
    ds = vint(p)[0] if fl & 2 else 0
    pos = end + ds
out.append(pos)
print(' '.join(map(str, out)))
)PY",
                                 {path});
    EXPECT_TRUE(r.ok()) << r.err.constData();
    QList<int> out;
    for (const QByteArray& v : r.out.trimmed().split(' '))
        out << v.toInt();
    return out;
}

} // namespace

// Every flipped byte of a RAR archive gives an error or the very bytes of the sound
// archive: stored entries are checked against their CRC-32 or BLAKE2sp, and in solid
// archives a damaged entry is not written before the library notices at the next one.
TEST(ArchiveFaults, FlippedRarBytesNeverGiveAWrongFile)
{
    const QString src = makeTempDir("src");
    QStringList sources{makeRar5Stored(src + "/blake.rar", true)};
    sources << rarFixtures({"test_read_format_rar5_stored.rar", "test_read_format_rar5_solid.rar",
                            "test_read_format_rar5_compressed.rar", "test_read_format_rar_filter.rar"});
    testsupport::Rar4Writer w;
    w.addFile("a.txt", "stored in RAR 4");
    w.addFile("b.bin", QByteArray(300, 'b'));
    sources << w.write(src + "/stored4.rar");
    // unar (sharing no code with ours) checks the CRCs of the archive made here (the
    // BLAKE2sp is checked against the reference library where it is installed).
    auto t = testsupport::run("lsar", {"-t", sources.first()});
    ASSERT_TRUE(t.ok() && t.out.contains(" 0 failed")) << t.out.constData();
    for (const QString& archive : sources) {
        SCOPED_TRACE(QFileInfo(archive).fileName().toStdString());
        const QByteArray whole = readFile(archive);
        const QString ref = makeTempDir("ref");
        ASSERT_TRUE(testsupport::run("bsdtar", {"-xf", archive, "-C", ref}).ok());
        const QStringList refFiles = filesOf(ref);
        ASSERT_FALSE(refFiles.isEmpty());
        const QString good = makeTempDir();
        ASSERT_FALSE(extract(writeFile(good + "/x.rar", whole)));
        ASSERT_EQ(filesOf(good + "/x"), refFiles);

        // Every byte of the RAR 5 stored archives, a spread over the others.
        const bool stored = archive.contains("blake") || archive.contains("rar5_stored");
        const int step = stored ? 1 : std::max(1, int(whole.size()) / 60);
        int reported = 0;
        for (int pos = 0; pos < whole.size(); pos += step) {
            SCOPED_TRACE(pos);
            QByteArray bad = whole;
            bad[pos] = char(bad[pos] ^ 0x55);
            const QString dir = makeTempDir("flip");
            fnd::ErrorRef err = extract(writeFile(dir + "/x.rar", bad));
            const QStringList got = filesOf(dir + "/x");
            for (const QString& f : got) {
                ASSERT_TRUE(refFiles.contains(f)) << f.toStdString();
                ASSERT_EQ(readFile(dir + "/x/" + f), readFile(ref + "/" + f)) << f.toStdString() << " written wrong";
            }
            if (got != refFiles) {
                ASSERT_TRUE(err) << "files missing and success reported";
            }
            reported += err ? 1 : 0;
            expectNoScratch(dir);
            QDir(dir).removeRecursively();
        }
        EXPECT_GT(reported, 0);
    }
}

// RAR 5 always ends with its end-of-archive header: cut anywhere, and in particular
// right between two headers, the archive is damaged for listing and extraction alike.
TEST(ArchiveFaults, Rar5CutAnywhereIsDamaged)
{
    const QString src = makeTempDir("src");
    QStringList sources{makeRar5Stored(src + "/crc.rar", false)};
    sources << rarFixtures({"test_read_format_rar5_multiple_files.rar", "test_read_format_rar5_solid.rar"});
    for (const QString& archive : sources) {
        SCOPED_TRACE(QFileInfo(archive).fileName().toStdString());
        const QByteArray whole = readFile(archive);
        const QList<int> boundaries = rar5Boundaries(archive);
        ASSERT_EQ(boundaries.last(), whole.size());
        ArchiveEntries all;
        ASSERT_FALSE(RarArchiveReader::readDirectory(archive, &all));
        // Every length of the archive made here; around each header of the others.
        QList<int> cuts;
        if (archive.startsWith(src)) {
            for (int n = 8; n < whole.size(); ++n)
                cuts << n;
        } else {
            for (int b : boundaries)
                cuts << b - 1 << b << b + 1;
            cuts.removeIf([&](int n) { return n < 8 || n >= whole.size(); });
        }
        const QString dir = makeTempDir("cut");
        for (int n : cuts) {
            SCOPED_TRACE(n);
            const QString cut = writeFile(dir + "/c.rar", whole.left(n));
            ArchiveEntries entries;
            fnd::ErrorRef err = RarArchiveReader::readDirectory(cut, &entries);
            ASSERT_TRUE(err) << "a cut archive listed " << entries.size() << " of " << all.size() << " entries";
            EXPECT_EQ(err->code, 1000);
        }
        for (int n : boundaries.mid(1, boundaries.size() - 2)) {
            SCOPED_TRACE(n);
            const QString d = makeTempDir("cut");
            Listing l = listArchive(writeFile(d + "/x.rar", whole.left(n)));
            ASSERT_TRUE(l.error);
            EXPECT_EQ(l.error->code, 1000);
            fnd::ErrorRef err = extract(d + "/x.rar");
            ASSERT_TRUE(err);
            EXPECT_EQ(err->code, 1000);
        }
    }
}

namespace {

// Three stored entries, the middle one's header lying about a size; `says` is what an
// independent reader (`tool`, given the archive last) makes of the archive.
struct LyingRar {
    const char* what;
    QByteArray bytes;
    QStringList tool;
    QStringList says;
};

std::vector<LyingRar> lyingRars()
{
    std::vector<LyingRar> out;
    {
        testsupport::Rar4Writer w;
        w.addFile("a.txt", "first");
        w.addFile("loop.bin", "second");
        // The header (40 bytes and the name) and this packed size add up to 2^64: the
        // next header would be this one again.
        w.declarePackedSize(quint64(0) - quint64(40 + 8));
        w.addFile("c.txt", "third");
        // bsdtar lists the entry before and refuses the size (lsar loops on it).
        out.push_back({"RAR 4 packed size pointing back at its header", w.bytes(), {"bsdtar", "-tf"}, {"a.txt", "Invalid sizes"}});
    }
    auto rar5 = [](const std::function<void(testsupport::Rar5Writer&)>& lie) {
        testsupport::Rar5Writer w;
        w.addFile("a.txt", "first");
        w.addFile("b.txt", "second");
        lie(w);
        w.addFile("c.txt", "third");
        return w.bytes();
    };
    // A record of ten bytes of size and one of type whose size takes the sum back to the
    // record's start. lsar skips it and lists all three.
    out.push_back({"RAR 5 extra record whose size wraps", rar5([](auto& w) { w.addExtraRecord(7, "xx", quint64(0) - 10); }),
                   {"lsar"}, {"a.txt", "b.txt", "c.txt"}});
    // lsar lists the entry before and fails on the name.
    for (quint64 length : {quint64(100), quint64(1) << 40})
        out.push_back({"RAR 5 name running past its header", rar5([length](auto& w) { w.declareNameLength(length); }), {"lsar"},
                       {"a.txt", "parsing failed"}});
    {
        // A block of an unknown type, to be skipped, whose data ends four bytes into the
        // next header.
        testsupport::Rar5Writer w;
        w.addFile("a.txt", "first");
        w.addUnknownBlock(6, "u", 1 + 4);
        w.addFile("b.txt", "bbbbb");
        out.push_back({"RAR 5 unknown block whose data runs into the next header", w.bytes(), {"lsar"}, {"a.txt"}});
    }
    return out;
}

// The child's part: one archive listed and extracted, each also cancelled while its work
// runs, in memory that stays bounded. Every completion must come and say so; a work that
// does not end ends this process at once, since its worker could never be joined.
void lyingRarInChild(const QString& archive)
{
    const bool measured = resetPeakMemory();
    const qint64 before = memoryStatus("VmRSS:");
    const QString folder = ArchiveDataSource::initWithRoot_atLocal(archive, QString())->destination();
    for (bool cancelling : {true, false})
    for (bool extracting : {false, true}) {
        const std::string what = std::string(extracting ? "extraction" : "listing") + (cancelling ? ", cancelled" : "");
        SCOPED_TRACE(what);
        struct Done {
            fnd::ErrorRef error;
            qsizetype records = 0;
            int calls = 0;
        };
        auto done = std::make_shared<Done>();
        std::optional<testsupport::HoldWork> hold;
        if (cancelling)
            hold.emplace(extracting ? "bytes" : "entries");
        auto src = ArchiveDataSource::initWithRoot_atLocal(archive, QString());
        const std::shared_ptr<fnd::Job> job =
            extracting ? src->extractFiles({}, [done](const QString&, fnd::ErrorRef e) {
                done->error = e;
                ++done->calls;
            })
                       : src->doNavigateToPath_complete(QString(), [done](const QVariantList& r, fnd::ErrorRef e) {
                             done->error = e;
                             done->records = r.size();
                             ++done->calls;
                         });
        if (cancelling) {
            // Cancelled once its work is under way.
            ASSERT_TRUE(testsupport::runUntil([&] { return hold->arrived() > 0; }, std::chrono::seconds(30)));
            job->cancel();
        }
        if (!testsupport::runUntil([&] { return done->calls > 0; }, std::chrono::seconds(30))) {
            ADD_FAILURE() << what << " never completed";
            std::fflush(stdout);
            std::_Exit(3);
        }
        ASSERT_TRUE(done->error);
        EXPECT_EQ(done->error->code, cancelling ? 1008 : 1000) << done->error->description.toStdString();
        if (!cancelling) {
            EXPECT_TRUE(done->error->description.contains("damaged")) << done->error->description.toStdString();
        }
        EXPECT_EQ(done->records, 0);
        // Only the sound entry before the lie may come out, whole.
        for (const QString& f : filesOf(folder))
            EXPECT_TRUE(f == "a.txt" && readFile(folder + "/a.txt") == "first") << f.toStdString();
        expectNoScratch(QFileInfo(archive).path());
    }
    if (measured) {
        EXPECT_LT(memoryStatus("VmHWM:") - before, 64 * 1024) << "kB above the resident size before";
    }
}

} // namespace

// Headers that lie about their sizes (a packed size that points the next header back at
// itself, an extra record whose size wraps a 64-bit sum, a name that runs past its
// header) make a damaged archive for listing and extraction alike, at once and in bounded
// memory, and a cancel while the work runs gets its completion. Each archive is read by a
// child of this program ended at a deadline, so that a reader that loops fails this test
// instead of holding the test program.
TEST(ArchiveFaults, RarHeadersThatLieAboutTheirSizesAreDamaged)
{
    if (const QByteArray archive = qgetenv("REELBOX_LYING_RAR"); !archive.isEmpty())
        return lyingRarInChild(QString::fromLocal8Bit(archive));
    for (const LyingRar& c : lyingRars()) {
        SCOPED_TRACE(c.what);
        EXPECT_LT(c.bytes.size(), 200);
        // A folder of its own: lsar takes numbered names beside it for volumes of one archive.
        const QString rar = writeFile(makeTempDir() + "/lying.rar", c.bytes);
        const auto t = testsupport::run(c.tool.first(), c.tool.mid(1) << rar, {}, 60);
        for (const QString& words : c.says)
            EXPECT_TRUE((t.out + t.err).contains(words.toUtf8())) << c.tool.join(' ').toStdString() << ": " << (t.out + t.err).constData();

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("REELBOX_LYING_RAR", rar);
        QProcess child;
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {"--gtest_filter=ArchiveFaults.RarHeadersThatLieAboutTheirSizesAreDamaged"});
        ASSERT_TRUE(child.waitForStarted(30000));
        const bool ended = child.waitForFinished(300000);
        if (!ended) {
            child.kill();
            child.waitForFinished();
        }
        const QByteArray out = child.readAll();
        ASSERT_TRUE(ended) << "the child did not end:\n" << out.constData();
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << out.constData();
        EXPECT_EQ(child.exitCode(), 0) << out.constData();
        EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.constData();
    }
}

// Two RAR 5 volumes one after the other in one file, with the main headers marked as
// volumes or only the end header saying that more follow: whatever the library makes of
// the boundary, the entry behind it is either read with its checksum or the archive is
// reported damaged; it is never lost, nor written with bytes its checksum refuses.
TEST(ArchiveFaults, SecondVolumeInOneFileIsCheckedOrReported)
{
    for (bool marked : {true, false})
    for (const QByteArray& second : {QByteArray("bbbbb"), QByteArray("bbbXb")}) {
        SCOPED_TRACE(second.toStdString() + (marked ? ", volumes marked" : ", only the end header"));
        testsupport::Rar5Writer first, next;
        first.setVolume(marked ? std::optional<quint64>(0) : std::nullopt, true);
        first.addFile("a.txt", "aaaaa");
        next.setVolume(marked ? std::optional<quint64>(1) : std::nullopt, false);
        next.addFile("b.txt", second);
        next.declareCrcOf("bbbbb");
        const QString dir = makeTempDir();
        const QString rar = writeFile(dir + "/two.rar", first.bytes() + next.bytes());

        Listing l = listArchive(rar);
        if (!l.error) {
            EXPECT_EQ(l.names(), QStringList({"a.txt", "b.txt"}));
        } else {
            EXPECT_EQ(l.error->code, 1000);
        }
        fnd::ErrorRef err = extract(rar);
        EXPECT_EQ(readFile(dir + "/two/a.txt"), "aaaaa");
        if (!err) {
            EXPECT_EQ(second, "bbbbb");
            EXPECT_EQ(readFile(dir + "/two/b.txt"), "bbbbb");
        } else {
            EXPECT_EQ(err->code, 1000);
            EXPECT_TRUE(err->description.contains("damaged")) << err->description.toStdString();
            EXPECT_EQ(filesOf(dir + "/two"), QStringList({"a.txt"}));
        }
        EXPECT_TRUE(l.error || second == "bbbbb") << "listed as sound with a changed byte";
        expectNoScratch(dir);
    }
}

// A solid RAR 5 archive whose entries need a password still lists its names (readable
// without one); extraction names the encrypted entries.
TEST(ArchiveFaults, EncryptedSolidRarListsItsNames)
{
    const QStringList enc = rarFixtures({"test_read_format_rar5_encrypted.rar"});
    if (enc.isEmpty())
        GTEST_SKIP() << "shared RAR fixtures not present";
    const QString dir = makeTempDir();
    // The fixture with its archive marked solid (flag 4 in the main header).
    auto r = testsupport::python(R"PY(
import struct, sys, zlib
b = bytearray(open(sys.argv[1], 'rb').read())
assert b[12:17] == bytes([0x0a, 0x01, 0x05, 0x06, 0x00])   # size, type 1, flags, extra size, archive flags
b[16] |= 4
struct.pack_into('<I', b, 8, zlib.crc32(bytes(b[12:23])))
open(sys.argv[2], 'wb').write(b)
)PY",
                                 {enc.first(), dir + "/solid5.rar"});
    ASSERT_TRUE(r.ok()) << r.err.constData();
    const QString archive = dir + "/solid5.rar";
    // lsar reads the names as well.
    auto lsar = testsupport::run("lsar", {archive});
    ASSERT_TRUE(lsar.ok());
    ArchiveEntries entries;
    ASSERT_FALSE(RarArchiveReader::readDirectory(archive, &entries));
    QStringList names;
    for (const ArchiveEntry& e : entries) {
        names << e.rawName;
        EXPECT_TRUE(lsar.out.contains(e.rawName.toUtf8())) << e.rawName.toStdString();
    }
    EXPECT_EQ(names.size(), lsar.out.trimmed().split('\n').size() - 1) << lsar.out.constData();
    Listing l = listArchive(archive);
    EXPECT_FALSE(l.error) << l.error->description.toStdString();
    EXPECT_FALSE(l.records.isEmpty());
    fnd::ErrorRef err = extract(archive);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->code, 1002) << err->description.toStdString();
    expectNoScratch(dir);
    EXPECT_EQ(l.names(), QStringList({"a.txt", "b.txt", "c.txt", "d.txt"}));
}

// The library reads no solid RAR 4 entry after the first: that is said as it is, not as
// damage.
TEST(ArchiveFaults, SolidRar4IsReportedAsUnsupported)
{
    testsupport::Rar4Writer w;
    w.setSolid(true);
    w.addFile("one.txt", "first");
    w.addFile("two.txt", "second");
    const QString dir = makeTempDir();
    const QString rar = w.write(dir + "/solid.rar");
    auto lsar = testsupport::run("lsar", {rar});
    ASSERT_TRUE(lsar.ok() && lsar.out.contains("two.txt")) << lsar.out.constData();
    Listing l = listArchive(rar);
    ASSERT_TRUE(l.error);
    EXPECT_EQ(l.error->code, 1009);
    EXPECT_TRUE(l.error->description.contains("solid RAR 4")) << l.error->description.toStdString();
    fnd::ErrorRef err = extract(rar);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->code, 1009);
    EXPECT_TRUE(filesOf(dir + "/solid").size() <= 1);
    expectNoScratch(dir);
}

// RAR archives whose data needs a password keep their names readable, RAR 4 or 5, solid
// or not: they list as lsar lists them, and extraction says a password is needed, writing
// nothing.
TEST(ArchiveFaults, EncryptedRarListsItsNamesSolidOrNot)
{
    for (bool rar5 : {false, true})
    for (bool solid : {false, true}) {
        SCOPED_TRACE(std::string(rar5 ? "RAR 5, " : "RAR 4, ") + (solid ? "solid" : "not solid"));
        auto fill = [solid](auto w) {
            w.setSolid(solid);
            w.setEncrypted(true);
            w.addFile("one.txt", "first");
            w.addFolder("docs");
            w.addFile("docs/two.txt", "second file");
            w.addFile("three.txt", QByteArray(40, 't'));
            return w.bytes();
        };
        const QByteArray bytes = rar5 ? fill(testsupport::Rar5Writer()) : fill(testsupport::Rar4Writer());
        const QString dir = makeTempDir();
        const QString rar = writeFile(dir + "/locked.rar", bytes);
        auto lsar = testsupport::run("lsar", {rar});
        ASSERT_TRUE(lsar.ok()) << lsar.out.constData();
        for (const char* name : {"one.txt", "docs/two.txt", "three.txt"})
            ASSERT_TRUE(lsar.out.contains(name)) << lsar.out.constData();
        Listing l = listArchive(rar);
        ASSERT_FALSE(l.error) << l.error->description.toStdString();
        EXPECT_EQ(l.names(), QStringList({"one.txt", "docs/", "three.txt"}));
        EXPECT_EQ(listArchive(rar, "docs").names(), QStringList({"two.txt"}));
        fnd::ErrorRef err = extract(rar);
        ASSERT_TRUE(err);
        EXPECT_EQ(err->code, 1002) << err->description.toStdString();
        EXPECT_TRUE(err->description.contains("password")) << err->description.toStdString();
        EXPECT_TRUE(filesOf(dir + "/locked").isEmpty());
        expectNoScratch(dir);
    }
}

// Folder entries marked only by the MS-DOS directory attribute are folders; an entry in
// a compression method this program does not read is reported by that method's name,
// and the others still come out.
TEST(ArchiveFaults, ZipFolderAttributesAndUnsupportedMethods)
{
    const QString dir = makeTempDir();
    const QString zip = makeZip(dir + "/m.zip", R"PY(
with zipfile.ZipFile(path, 'w') as zf:
    for name in ('photos', 'photos/2016', 'empty'):
        zi = zipfile.ZipInfo(name)
        zi.external_attr = 0x10
        zf.writestr(zi, b'')
    zf.writestr('photos/2016/a.txt', 'in a folder')
    zf.writestr('l.txt', 'lzma ' * 100, compress_type=zipfile.ZIP_LZMA)
    zf.writestr('b.txt', 'bzip2 ' * 100, compress_type=zipfile.ZIP_BZIP2)
    zf.writestr('plain.txt', 'plain')
)PY");
    ASSERT_EQ(zipTest(zip), "");
    EXPECT_EQ(listArchive(zip).names(), QStringList({"photos/", "empty/", "l.txt", "b.txt", "plain.txt"}));
    EXPECT_EQ(listArchive(zip, "photos").names(), QStringList({"2016/"}));
    fnd::ErrorRef err = extract(zip);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->code, 1009);
    EXPECT_FALSE(err->description.contains("damaged")) << err->description.toStdString();
    EXPECT_TRUE(err->description.contains("l.txt") && err->description.contains("LZMA")) << err->description.toStdString();
    EXPECT_EQ(treeOf(dir + "/m"), QStringList({"empty/", "photos/", "photos/2016/", "photos/2016/a.txt", "plain.txt"}));
    EXPECT_EQ(readFile(dir + "/m/photos/2016/a.txt"), "in a folder");
}

// Entries whose folders would make a path longer than the system allows are refused, so
// that everything extraction makes can be deleted and copied again by its path.
TEST(ArchiveFaults, FolderChainsBeyondThePathLimitAreRefused)
{
    const QString dir = makeTempDir("Documents");
    const QString zip = makeZip(dir + "/deep.zip", R"PY(
part = 'f' * 200
with zipfile.ZipFile(path, 'w') as zf:
    zf.writestr('/'.join([part] * 30) + '/', '')          # a folder entry 6 KB deep
    zf.writestr('/'.join([part] * 25) + '/deep.txt', 'x')  # a file 5 KB deep
    zf.writestr('/'.join([part] * 3) + '/ok.txt', 'fine')
)PY");
    fnd::ErrorRef err = extract(zip);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->code, 1001);
    EXPECT_TRUE(err->description.contains("longer than the system allows")) << err->description.toStdString();
    const QString part(200, 'f');
    EXPECT_EQ(readFile(dir + "/deep/" + part + "/" + part + "/" + part + "/ok.txt"), "fine");
    // Every path made fits, so the store can copy and delete the folder.
    auto r = testsupport::python(
        "import os, sys\nprint(max(len(os.path.join(d, n).encode()) for d, ds, fs in os.walk(sys.argv[1]) for n in ds + fs))",
        {dir + "/deep"});
    ASSERT_TRUE(r.ok()) << r.err.constData();
    EXPECT_LT(r.out.trimmed().toInt(), PATH_MAX);
    EXPECT_FALSE(fnd::files::copyItem(dir + "/deep", dir + "/deep2"));
    EXPECT_FALSE(fnd::files::removeItem(dir + "/deep"));
    EXPECT_FALSE(fnd::files::removeItem(dir + "/deep2"));
}
