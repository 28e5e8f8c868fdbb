/*
 * Checks listArchive against zip archives written by Python's zipfile module, RAR4 archives from
 * Rar4Writer, and optional shared RAR fixtures. Each test builds or locates an archive, lists one
 * folder level inside it, and compares the Listing's names, sizes or error. Names appear in
 * archive order; folders carry a trailing "/", whether they were stored as entries or only implied
 * by deeper paths. Every damaged archive here is expected to produce no records and an error in
 * domain "Error files" with code 1000.
 */
#include "tests/files/FilesTestUtil.h"
#include "tests/support/Rar4Writer.h"

#include <QDir>

using namespace filestest;
using testsupport::makeTempDir;

namespace {

// One table row: zipBody is pasted after a `with ... as zf:` line and its indent, so it must stay
// a single line of semicolon-separated statements.
struct ListCase {
    const char* title;
    const char* zipBody;      // python statements with zf open for writing
    const char* at;
    QStringList expected;     // "x/" folders
};

} // namespace

TEST(ArchiveList, ZipLevelsByComponents)
{
    // The escaping case expects names starting with "../", "/" or a drive letter to be dropped. In
    // the backslash case the C++ literal yields Python source '\\', which is one backslash, so the
    // stored name is win\dir\f.txt and only "win/" appears at the top.
    const ListCase cases[] = {
        {"folder entry and file", "zf.writestr('a.txt','aaaa'*50); zf.writestr('docs/',''); zf.writestr('docs/b.txt','b')", "",
         {"a.txt", "docs/"}},
        {"inside a folder", "zf.writestr('a.txt','a'); zf.writestr('docs/',''); zf.writestr('docs/b.txt','b')", "docs", {"b.txt"}},
        {"folder inferred from a deeper name", "zf.writestr('a.txt','a'); zf.writestr('docs/b.txt','b')", "", {"a.txt", "docs/"}},
        {"extension-less file is a file", "zf.writestr('README','r')", "", {"README"}},
        {"long extension is a file", "zf.writestr('Info.plist','p'); zf.writestr('Main.storyboard','s')", "",
         {"Info.plist", "Main.storyboard"}},
        {"folder with a short extension", "zf.writestr('photos.old/',''); zf.writestr('photos.old/x.jpg','x')", "", {"photos.old/"}},
        {"archive order kept", "zf.writestr('b.txt','b'); zf.writestr('a/x.txt','x'); zf.writestr('a.txt','a')", "",
         {"b.txt", "a/", "a.txt"}},
        {"two levels down", "zf.writestr('d/2016/x.txt','x'); zf.writestr('d/2016/y/z.txt','z'); zf.writestr('d/top.txt','t')",
         "d/2016", {"x.txt", "y/"}},
        {"escaping names are not listed",
         "zf.writestr('../evil.txt','e'); zf.writestr('/abs.txt','a'); zf.writestr('ok.txt','o'); zf.writestr('C:/x.txt','c')",
         "", {"ok.txt"}},
        {"backslash separators", "zf.writestr('win\\\\dir\\\\f.txt','f')", "", {"win/"}},
    };
    // Every case's zip from one Python run.
    const QString dir = makeTempDir();
    // The loop appends one `with` block per case to this script, so all zips come from a single
    // interpreter run.
    QString script = QStringLiteral("import sys, zipfile\n");
    QStringList zips;
    for (const ListCase& c : cases) {
        // Each path is appended before the block is written, so zips.size() is then i+1, matching
        // sys.argv[i+1] (argv[0] is the script). For example, case0.zip is sys.argv[1].
        zips << QStringLiteral("%1/case%2.zip").arg(dir).arg(zips.size());
        script += QStringLiteral("with zipfile.ZipFile(sys.argv[%1], 'w', zipfile.ZIP_DEFLATED) as zf:\n    ").arg(zips.size()) +
                  QString::fromUtf8(c.zipBody) + '\n';
    }
    const auto made = testsupport::python(script, zips);
    ASSERT_TRUE(made.ok()) << made.err.constData();
    for (size_t i = 0; i < std::size(cases); ++i) {
        const ListCase& c = cases[i];
        SCOPED_TRACE(c.title);
        // The cast converts the size_t loop index into the QStringList index type.
        Listing l = listArchive(zips[qsizetype(i)], c.at);
        EXPECT_FALSE(l.error);
        EXPECT_EQ(l.names(), c.expected);
    }
}

TEST(ArchiveList, ZipSizes)
{
    // docs/b.txt is written twice, so the archive holds a duplicate name; docs/c has no entry of
    // its own.
    QString zip = makeZip(makeTempDir() + "/s.zip", R"PY(
with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED) as zf:
    zf.writestr('a.txt', 'hello world ' * 100)
    zf.writestr('docs/', '')
    zf.writestr('docs/b.txt', 'b')
    zf.writestr('docs/c/d.txt', 'd')
    zf.writestr('docs/c/e.txt', 'e')
    zf.writestr('docs/b.txt', 'again')
import json
print(json.dumps({i.filename: i.compress_size for i in zipfile.ZipFile(path).infolist()}))
)PY");
    // The expected size of a.txt is its compressed size, read back from Python so the test does
    // not depend on exact deflate output.
    auto r = testsupport::python("import zipfile,sys\nprint(zipfile.ZipFile(sys.argv[1]).getinfo('a.txt').compress_size)", {zip});
    Listing l = listArchive(zip);
    EXPECT_EQ(l.names(), QStringList({"a.txt", "docs/"}));
    EXPECT_EQ(l.sizeOf("a.txt"), QString::fromUtf8(r.out).trimmed().toLongLong());
    // The folder size is 2 here, the children b.txt and c/, so the duplicated b.txt is counted
    // once.
    EXPECT_EQ(l.sizeOf("docs"), 2);   // b.txt (twice) and c
}

TEST(ArchiveList, ZipNameEncodings)
{
    // 2 + 296 + 4 = 302 bytes in all; the name listed under "d" is 296 + 4 = 300 characters.
    QByteArray longName = QByteArray("d/") + QByteArray(296, 'n') + ".txt";   // 302 bytes
    // The entries cover a UTF-8 flagged name, CP437 and UTF-8 names without the flag, a long name,
    // and a 0x7075 extra field holding version 1, the CRC of the stored name and the real UTF-8
    // name.
    QString zip = makeZip(makeTempDir() + "/names.zip", QStringLiteral(R"PY(
import struct, zlib
with zipfile.ZipFile(path, 'w') as zf:
    zf.writestr('Grüße.txt', 'utf8 flagged')
    raw(zf, 'Ärger.txt'.encode('cp437'), 'cp437 without flag')
    raw(zf, 'naïve-utf8.txt'.encode('utf-8'), 'utf-8 without flag')
    zf.writestr('%1', 'long')
    # Unicode path extra field: CP437 bytes stored, the real name in the extra field
    stored = 'Hallo-Welt.txt'
    real = 'Привет.txt'.encode('utf-8')
    extra = struct.pack('<HHBI', 0x7075, 5 + len(real), 1, zlib.crc32(stored.encode())) + real
    zi = zipfile.ZipInfo(stored)
    zi.extra = extra
    zf.writestr(zi, 'extra field')
)PY").arg(QString::fromLatin1(longName)));
    Listing top = listArchive(zip);
    EXPECT_FALSE(top.error);
    // The last expected name is the one from the extra field, not the stored name.
    EXPECT_EQ(top.names(), QStringList({"Grüße.txt", "Ärger.txt", "naïve-utf8.txt", "d/", "Привет.txt"}));
    Listing d = listArchive(zip, "d");
    ASSERT_EQ(d.records.size(), 1);
    EXPECT_EQ(d.names().first().size(), 300);
}

TEST(ArchiveList, DamagedZipsGiveTheListingError)
{
    QString dir = makeTempDir();
    // Twenty deflated entries give a central directory with many headers to damage.
    QString good = makeZip(dir + "/good.zip", R"PY(
with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED) as zf:
    for i in range(20):
        zf.writestr('f%d.txt' % i, 'x' * 1000)
)PY");
    QByteArray bytes = testsupport::readFile(good);
    const struct {
        const char* title;
        QByteArray data;
    } cases[] = {
        {"truncated", bytes.left(bytes.size() / 2)},
        {"not a zip", QByteArray("this is not an archive at all, just text")},
        {"directory damaged", [&] {
             QByteArray b = bytes;
             // This finds the first central directory header signature; overwriting its second
             // byte breaks that signature.
             int cd = b.indexOf(QByteArray("PK\x01\x02", 4));
             b[cd + 1] = 'X';
             return b;
         }()},
        {"empty file", QByteArray()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        QString p = testsupport::writeFile(dir + "/bad.zip", c.data);
        Listing l = listArchive(p);
        // A failure yields no partial listing, even when half of the entries could still be read.
        EXPECT_TRUE(l.records.isEmpty());
        ASSERT_TRUE(l.error);
        EXPECT_EQ(l.error->domain, "Error files");
        EXPECT_EQ(l.error->code, 1000);
    }
}

TEST(ArchiveList, ManyEntriesAndZip64)
{
    // 70000 entries exceed the 65535 an ordinary end record can count, so zipfile writes zip64 end
    // records, and big.bin also gets a zip64 entry.
    QString zip = makeZip(makeTempDir() + "/many.zip", R"PY(
with zipfile.ZipFile(path, 'w') as zf:
    for i in range(70000):
        zf.writestr('e%05d' % i, b'')
    with zf.open('big.bin', 'w', force_zip64=True) as f:
        f.write(b'z' * 1000)
)PY");
    Listing l = listArchive(zip);
    EXPECT_FALSE(l.error);
    // 70000 empty entries plus big.bin.
    EXPECT_EQ(l.records.size(), 70001);
    EXPECT_EQ(l.names().last(), "big.bin");
}

TEST(ArchiveList, Rar4StoredArchive)
{
    // docs/sub is never added as a folder and is only implied by docs/sub/c.txt.
    testsupport::Rar4Writer w;
    w.addFile("a.txt", "alpha");
    w.addFolder("docs");
    w.addFile("docs/b.txt", "bravo!");
    w.addFile("empty.txt", "");
    w.addFile("docs/sub/c.txt", "c");
    QString rar = w.write(makeTempDir() + "/t.rar");

    // The writer's output is a RAR archive to an independent reader too.
    auto lsar = testsupport::run("lsar", {rar});
    ASSERT_TRUE(lsar.ok()) << lsar.err.constData();
    EXPECT_TRUE(lsar.out.contains("docs/b.txt"));

    Listing top = listArchive(rar);
    EXPECT_FALSE(top.error);
    EXPECT_EQ(top.names(), QStringList({"a.txt", "docs/", "empty.txt"}));
    EXPECT_EQ(top.sizeOf("a.txt"), 5);
    EXPECT_EQ(top.sizeOf("empty.txt"), 0);
    // docs holds b.txt and the implied sub/, so its size is 2.
    EXPECT_EQ(top.sizeOf("docs"), 2);
    EXPECT_EQ(listArchive(rar, "docs").names(), QStringList({"b.txt", "sub/"}));
}

TEST(ArchiveList, Rar4DamagedHeaderIsAnError)
{
    testsupport::Rar4Writer w;
    w.addFile("a.txt", "alpha");
    // Only the second file header has a bad CRC, yet the whole listing fails.
    w.addFile("b.txt", "bravo", /*damageHeaderCrc=*/true);
    Listing l = listArchive(w.write(makeTempDir() + "/bad.rar"));
    EXPECT_TRUE(l.records.isEmpty());
    ASSERT_TRUE(l.error);
    EXPECT_EQ(l.error->domain, "Error files");
    EXPECT_EQ(l.error->code, 1000);
}

TEST(ArchiveList, SharedRarFixtures)
{
    QString dir = testsupport::sharedFixtures("rar");
    // The fixtures are optional, so the test skips instead of failing when the directory is
    // absent.
    if (dir.isEmpty() || !QDir(dir).exists())
        GTEST_SKIP() << "shared RAR fixtures not present";
    const struct {
        const char* file;
        const char* at;
        QStringList expected;
    } cases[] = {
        {"test_read_format_rar.rar", "", {"test.txt", "testlink", "testdir/", "testemptydir/"}},
        {"test_read_format_rar5_multiple_files.rar", "", {"test1.bin", "test2.bin", "test3.bin", "test4.bin"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        Listing l = listArchive(dir + "/" + c.file, c.at);
        EXPECT_FALSE(l.error);
        EXPECT_EQ(l.names(), c.expected);
    }
    Listing uni = listArchive(dir + "/test_read_format_rar_unicode.rar");
    EXPECT_FALSE(uni.error);
    EXPECT_FALSE(uni.records.isEmpty());
    // Every name from the unicode fixture must decode without replacement characters.
    for (const QString& n : uni.names())
        EXPECT_FALSE(n.contains(QChar::ReplacementCharacter)) << n.toStdString();

    Listing bad = listArchive(dir + "/test_read_format_rar_invalid1.rar");
    ASSERT_TRUE(bad.error);
    EXPECT_EQ(bad.error->code, 1000);
}
