/*
 * Checks archive extraction end to end: each test builds a ZIP (through Python's zipfile via
 * makeZip, or the zip tool), a RAR (Rar4Writer) or copies shared RAR fixtures, runs extract, and
 * inspects the folder that appears beside the archive, named after it without its extension. A
 * null ErrorRef is success. On failure the tests check the error's domain and code, and check that
 * whatever could still be extracted was. The cases cover selections, replacing existing files,
 * names leaving the destination, links, duplicate and case-clashing names, names too long for the
 * disk, legacy name encodings, damage, encryption, a failing write, and memory use on a large
 * entry.
 */
#include "tests/files/FilesTestUtil.h"
#include "tests/support/Rar4Writer.h"
#include "platform/foundation/ScratchFile.h"

#include <QDir>
#include <QFileInfo>

#include <atomic>
#include <csignal>
#include <sys/resource.h>

using namespace filestest;
using testsupport::makeTempDir;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

// No working files of the extractor are left anywhere below `dir`.
void expectNoScratch(const QString& dir)
{
    // treeOf gives paths relative to dir, so any path holding ".part" anywhere fails the test and
    // is named in the message.
    for (const QString& p : treeOf(dir))
        EXPECT_FALSE(p.contains(".part")) << p.toStdString();
}

// The shared archive mixes deflated entries with one stored entry (deep/er/c.txt), explicit folder
// entries ending in '/', an empty folder, a zero-length file, and "docs2.txt", whose name begins
// like the folder "docs". No entry names "deep/" or "deep/er/", so those folders exist only
// through the file inside them.
QString standardZip(const QString& dir)
{
    return makeZip(dir + "/photos.zip", R"PY(
with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED) as zf:
    zf.writestr('a.txt', 'alpha ' * 1000)
    zf.writestr('README', 'read me')
    zf.writestr('Info.plist', '<plist/>')
    zf.writestr('docs/', '')
    zf.writestr('docs/b.txt', 'bravo')
    zf.writestr('docs2.txt', 'not in docs')
    zf.writestr('empty/', '')
    zf.writestr('zero.bin', '')
    zf.writestr('deep/er/c.txt', 'charlie', compress_type=zipfile.ZIP_STORED)
)PY");
}

} // namespace

TEST(ArchiveExtract, WholeZipBesideTheArchive)
{
    QString dir = makeTempDir();
    QString zip = standardZip(dir);
    ASSERT_FALSE(extract(zip));
    QString out = dir + "/photos";
    // The expected list is in byte order, capitals first, with folders ending in '/'; "deep/" and
    // "deep/er/" appear although the archive has no entries for them.
    EXPECT_EQ(treeOf(out), QStringList({"Info.plist", "README", "a.txt", "deep/", "deep/er/", "deep/er/c.txt", "docs/",
                                        "docs/b.txt", "docs2.txt", "empty/", "zero.bin"}));
    // Each file's bytes are compared with what zipRead gives for the same entry, so both the
    // deflated entries and the stored one are checked.
    for (const char* name : {"a.txt", "README", "Info.plist", "docs/b.txt", "docs2.txt", "deep/er/c.txt", "zero.bin"})
        EXPECT_EQ(readFile(out + "/" + name), zipRead(zip, name)) << name;
}

TEST(ArchiveExtract, SelectionTakesWholeComponents)
{
    // A selection matches whole path components: "docs" and "docs/" take the folder but not
    // "docs2.txt", "doc" matches nothing, and "deep/er" brings its parent "deep/" along.
    const struct {
        QStringList selection;
        QStringList expected;
    } cases[] = {
        {{"docs"}, {"docs/", "docs/b.txt"}},
        {{"docs/"}, {"docs/", "docs/b.txt"}},
        {{"a.txt", "deep/er"}, {"a.txt", "deep/", "deep/er/", "deep/er/c.txt"}},
        {{"doc"}, {}},
        {{"empty"}, {"empty/"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selection.join(",").toStdString());
        QString dir = makeTempDir();
        // Every case gets a fresh temporary folder, so one selection's output never shows up in
        // the next case's tree.
        ASSERT_FALSE(extract(standardZip(dir), c.selection));
        EXPECT_EQ(treeOf(dir + "/photos"), c.expected);
    }
}

TEST(ArchiveExtract, ExistingFilesAreReplacedAndFoldersRefuseAFile)
{
    QString dir = makeTempDir();
    QString zip = standardZip(dir);
    // A file that already exists under an entry's name is expected to be overwritten with the
    // archive's bytes.
    writeFile(dir + "/photos/a.txt", "old contents");
    // A folder under the entry's name cannot be replaced by a file, so README fails. The
    // assertions below check that the error is still returned and that every other entry came out.
    QDir().mkpath(dir + "/photos/README");   // a folder takes the file's name
    fnd::ErrorRef err = extract(zip);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->domain, "Error files");
    EXPECT_EQ(err->code, 1004);
    EXPECT_EQ(readFile(dir + "/photos/a.txt"), zipRead(zip, "a.txt"));
    EXPECT_TRUE(QFileInfo(dir + "/photos/README").isDir());
    EXPECT_EQ(readFile(dir + "/photos/docs/b.txt"), "bravo");   // the rest is extracted
    expectNoScratch(dir);
}

TEST(ArchiveExtract, NamesNeverLeaveTheDestination)
{
    QString dir = makeTempDir();
    QString zip = makeZip(dir + "/evil.zip", R"PY(
with zipfile.ZipFile(path, 'w') as zf:
    for n in ['../escape1.txt', '/tmp/abs-escape.txt', 'C:/drive.txt', 'ok/../../escape2.txt',
              '..\\escape3.txt', 'sub\\..\\..\\escape4.txt', 'good.txt', 'win\\dir\\inner.txt', './dot/x.txt']:
        zi = zipfile.ZipInfo('placeholder')
        zi.filename = n
        zf.writestr(zi, 'data of ' + n)
)PY");
    fnd::ErrorRef err = extract(zip);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->domain, "Error files");
    EXPECT_EQ(err->code, 1001);
    EXPECT_TRUE(err->description.contains("escape1.txt"));
    // Only the three harmless names survive: backslashes count as separators
    // ("win\\dir\\inner.txt" becomes win/dir/inner.txt) and "./" is dropped. Every name that
    // climbs out with "..", starts at the root or carries a drive letter is absent.
    EXPECT_EQ(treeOf(dir), QStringList({"evil.zip", "evil/", "evil/dot/", "evil/dot/x.txt", "evil/good.txt", "evil/win/",
                                        "evil/win/dir/", "evil/win/dir/inner.txt"}));
    // The absolute entry name must not have produced a file at that absolute path.
    EXPECT_FALSE(QFileInfo::exists("/tmp/abs-escape.txt"));
}

TEST(ArchiveExtract, LinksAreNeverCreatedNorFollowed)
{
    QString dir = makeTempDir();
    QString outside = makeTempDir("outside");
    writeFile(outside + "/victim.txt", "keep me");
    // create_system 3 with mode 0o120777 in the high bits of external_attr marks the entry as a
    // Unix symbolic link whose target text is the outside folder.
    QString zip = makeZip(dir + "/links.zip", QStringLiteral(R"PY(
with zipfile.ZipFile(path, 'w') as zf:
    zi = zipfile.ZipInfo('link-to-outside')
    zi.create_system = 3
    zi.external_attr = (0o120777 << 16)
    zf.writestr(zi, '%1')
    zf.writestr('sub/x.txt', 'through a link?')
    zf.writestr('victim.txt', 'replaced')
    zf.writestr('plain.txt', 'plain')
)PY").arg(outside));
    // The destination already holds links: a folder link and a file link.
    QDir().mkpath(dir + "/links");
    // A link already in the destination named "sub" points outside, so writing sub/x.txt through
    // it would land in the outside folder.
    ASSERT_TRUE(QFile::link(outside, dir + "/links/sub"));
    // A link named victim.txt points at the outside file: writing through it would change "keep
    // me".
    ASSERT_TRUE(QFile::link(outside + "/victim.txt", dir + "/links/victim.txt"));

    fnd::ErrorRef err = extract(zip);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->code, 1003);
    EXPECT_FALSE(QFileInfo::exists(dir + "/links/link-to-outside"));
    EXPECT_FALSE(QFileInfo::exists(outside + "/x.txt"));
    EXPECT_EQ(readFile(outside + "/victim.txt"), "keep me");
    // The file link was replaced by the file, not written through.
    EXPECT_FALSE(QFileInfo(dir + "/links/victim.txt").isSymLink());
    EXPECT_EQ(readFile(dir + "/links/victim.txt"), "replaced");
    EXPECT_EQ(readFile(dir + "/links/plain.txt"), "plain");
}

// A destination that is a link to a folder (the user's own, listed and opened as that
// folder) takes the entries; one that leads nowhere is said in words, and nothing is made
// where it leads.
TEST(ArchiveExtract, ADestinationThatIsALinkIsTheFolderItLeadsTo)
{
    const QString dir = makeTempDir();
    const QString elsewhere = makeTempDir("elsewhere");
    const QString zip = makeZip(dir + "/d.zip", R"PY(
with zipfile.ZipFile(path, 'w') as zf:
    zf.writestr('x.txt', 'ex')
    zf.writestr('sub/y.txt', 'why')
)PY");
    // The destination name "d" is a link to a real folder, so the entries are expected to land in
    // that folder while "d" remains a link.
    ASSERT_TRUE(QFile::link(elsewhere, dir + "/d"));
    fnd::ErrorRef err = extract(zip);
    ASSERT_FALSE(err) << err->description.toStdString();
    EXPECT_TRUE(QFileInfo(dir + "/d").isSymLink());
    EXPECT_EQ(treeOf(elsewhere), QStringList({"sub/", "sub/y.txt", "x.txt"}));
    EXPECT_EQ(readFile(elsewhere + "/sub/y.txt"), "why");

    ASSERT_TRUE(QFile::remove(dir + "/d"));
    // The link now points to a path that does not exist. The extraction must fail and must not
    // create that path.
    ASSERT_TRUE(QFile::link(elsewhere + "/gone", dir + "/d"));
    err = extract(zip);
    ASSERT_TRUE(err);
    // The description names the destination as “d” in curly quotes and does not include the full
    // temporary path.
    EXPECT_TRUE(err->description.contains("“d”")) << err->description.toStdString();
    EXPECT_FALSE(err->description.contains(dir)) << err->description.toStdString();
    EXPECT_FALSE(QFileInfo::exists(elsewhere + "/gone"));
}

TEST(ArchiveExtract, DuplicateNamesEachKeepTheirContent)
{
    QString dir = makeTempDir();
    QString zip = makeZip(dir + "/dup.zip", R"PY(
import warnings
warnings.simplefilter('ignore')
with zipfile.ZipFile(path, 'w') as zf:
    zf.writestr('a.txt', 'first')
    zf.writestr('d/b.txt', 'one')
    zf.writestr('a.txt', 'second')
    zf.writestr('d/b.txt', 'two')
)PY");
    ASSERT_FALSE(extract(zip));
    EXPECT_EQ(readFile(dir + "/dup/a.txt"), "first");
    // A second entry with the same name gets " (1)" before its extension, counted per folder
    // (d/b.txt gives d/b (1).txt), and each keeps the bytes written in its turn.
    EXPECT_EQ(readFile(dir + "/dup/a (1).txt"), "second");
    EXPECT_EQ(readFile(dir + "/dup/d/b.txt"), "one");
    EXPECT_EQ(readFile(dir + "/dup/d/b (1).txt"), "two");
}

// Entries whose names differ only in case ("a.txt" and "A.txt", "Dir/x.txt" and
// "dir/x.txt", "É" and "é", names of 255 bytes), extracted onto a disk that ignores case
// (exFAT): each comes out with its bytes, the later of two the disk takes for one name
// numbered, instead of replacing the earlier while the extraction reports success. On a
// disk that tells them apart they come out under their own names.
TEST(ArchiveExtract, NamesThatDifferOnlyInCaseEachComeOutOnADiskThatIgnoresCase)
{
    // Skipped when no case-ignoring disk can be mounted; disk.why() gives the reason.
    const testsupport::LinklessDisk disk;
    if (disk.path().isEmpty())
        GTEST_SKIP() << "no disk that ignores case can be mounted: " << disk.why().toStdString();
    const QString home = makeTempDir();
    // 'p' * 251 plus ".JPG" or ".jpg" makes names of exactly 255 bytes, so a numbered copy cannot
    // simply grow the name. Only the bytes are checked for those two.
    const char* entries = R"PY(
long = 'p' * 251
with zipfile.ZipFile(path, 'w') as zf:
    for name, data in [('a.txt', 'lower'), ('A.txt', 'upper'), ('Dir/x.txt', 'in Dir'), ('dir/x.txt', 'in dir'),
                       ('\u00c9t\u00e9.txt', 'E upper'), ('\u00e9t\u00e9.txt', 'e lower'),
                       (long + '.JPG', 'long upper'), (long + '.jpg', 'long lower')]:
        zf.writestr(name, data)
)PY";
    testsupport::Rar4Writer rar;
    for (const auto& [name, data] : {std::pair<QByteArray, QByteArray>{"a.txt", "lower"}, {"A.txt", "upper"},
                                     {"Dir/x.txt", "in Dir"}, {"dir/x.txt", "in dir"}})
        rar.addFile(name, data);
    struct Case {
        QString archive;
        int files;
    };
    // The same 8-entry ZIP goes on the case-ignoring disk and in an ordinary temporary folder. The
    // 4-entry RAR, with ASCII names only, goes on the disk only.
    for (const Case& c : {Case{makeZip(disk.path() + "/photos.zip", entries), 8}, Case{rar.write(disk.path() + "/t.rar"), 4},
                          Case{makeZip(home + "/photos.zip", entries), 8}}) {
        SCOPED_TRACE(c.archive.toStdString());
        ASSERT_FALSE(extract(c.archive));
        const QString out = c.archive.left(c.archive.lastIndexOf('.'));
        const QStringList got = filesWithBytes(out);
        QStringList bytes;
        for (const QString& line : got)
            bytes << line.section('=', 1);
        bytes.sort();
        EXPECT_EQ(bytes.size(), c.files) << got.join(" | ").toStdString();
        EXPECT_EQ(bytes.removeDuplicates(), 0) << got.join(" | ").toStdString();
        // On the ordinary folder every name stays as written.
        if (c.archive.startsWith(home)) {
            EXPECT_TRUE(got.contains("A.txt=upper")) << got.join(" | ").toStdString();
            EXPECT_TRUE(got.contains("dir/x.txt=in dir")) << got.join(" | ").toStdString();
        } else {
            EXPECT_TRUE(got.contains("a.txt=lower")) << got.join(" | ").toStdString();
            // On the case-ignoring disk "A.txt" is numbered, and the disk may show the copy in
            // either case, so both spellings are accepted.
            EXPECT_TRUE(got.contains("A (1).txt=upper") || got.contains("a (1).txt=upper")) << got.join(" | ").toStdString();
            EXPECT_TRUE(got.contains("Dir/x (1).txt=in dir")) << got.join(" | ").toStdString();
        }
        expectNoScratch(out);
    }
}

// A second extraction onto a disk that ignores case (exFAT), into the folder the first one
// made, where that folder holds a name whose other case Qt and the disk see differently
// ("Fußball": Qt's upper case is "FUSSBALL", exFAT keeps "ß"; "ﬁ", "ǅ", "ɐ", Georgian,
// Cherokee): names that differ only in case still each come out with their bytes, as
// Python's zipfile reads them from the archive, instead of one replacing the other.
TEST(ArchiveExtract, ASecondExtractionOntoADiskThatIgnoresCaseKeepsEveryEntryWhateverNamesTheFolderHolds)
{
    const testsupport::LinklessDisk disk;
    if (disk.path().isEmpty())
        GTEST_SKIP() << "no disk that ignores case can be mounted: " << disk.why().toStdString();
    // The folder's only name with a case, beside photos whose names differ only in case
    // (in a folder "2024", a name without case).
    const auto beside = [](const char* name) {
        // "2024" has no letters, so in these rows the file named by `name` is the folder's only
        // name with a case, beside two photos that differ only in case.
        return QStringLiteral("[('%1', 'named'), ('2024/IMG_1.jpg', 'phone'), ('2024/IMG_1.JPG', 'camera')]").arg(name);
    };
    const struct {
        const char* what;
        QString entries;   // a Python list of (name, bytes)
    } cases[] = {
        {"Fußball", "[('Fu\\u00dfball/IMG_1.jpg', 'phone'), ('Fu\\u00dfball/IMG_1.JPG', 'camera')]"},
        {"Straße.pdf", beside("Stra\\u00dfe.pdf")},
        {"ﬁle.txt", beside("\\ufb01le.txt")},
        {"ǅ", beside("\\u01c5")},
        {"ɐ", beside("\\u0250")},
        {"Georgian", beside("\\u10e4\\u10dd\\u10e2\\u10dd.jpg")},
        {"Cherokee", beside("\\uab70\\uab71.txt")},
    };
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case writes into its own rowN folder on the disk, so the first pass of every case
        // starts with no "Fotos" folder.
        const QString zip = makeZip(disk.path() + QStringLiteral("/row%1/Fotos.zip").arg(row++),
                                    QStringLiteral("import os\nos.makedirs(os.path.dirname(path), exist_ok=True)\n"
                                                   "with zipfile.ZipFile(path, 'w') as zf:\n"
                                                   "    for name, data in %1:\n"
                                                   "        zf.writestr(name, data)\n")
                                        .arg(c.entries));
        // Python's zipfile reads the archive's own file contents, sorted and space-joined (for
        // example "camera named phone"), as the reference for both passes.
        const auto archived = testsupport::python(
            "import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1])\n"
            "print(' '.join(sorted(z.read(i).decode() for i in z.infolist() if not i.is_dir())))",
            {zip});
        ASSERT_TRUE(archived.ok()) << archived.err.constData();
        const QString out = QFileInfo(zip).path() + "/Fotos";
        // The second pass extracts into the "Fotos" folder the first pass made. It must still end
        // with exactly the archive's set of contents, with none lost to a name the disk took as
        // the same.
        for (const char* pass : {"first", "second"}) {
            SCOPED_TRACE(pass);
            const fnd::ErrorRef err = extract(zip);
            ASSERT_FALSE(err) << err->description.toStdString();
            const QStringList got = filesWithBytes(out);
            QStringList bytes;
            for (const QString& line : got)
                bytes << line.section('=', 1);
            bytes.sort();
            EXPECT_EQ(bytes.join(' ').toStdString(), QString::fromUtf8(archived.out).trimmed().toStdString())
                << got.join(" | ").toStdString();
            expectNoScratch(out);
        }
    }
}

// Names the disk cannot take as they are come out cut between whole characters (a file
// keeping its extension, a copy its number), and a name of the program's scratch files
// comes out marked, so nothing is hidden or swept away at the next start.
TEST(ArchiveExtract, NamesTheDiskCannotTakeComeOutShortenedAndVisible)
{
    const QString dir = makeTempDir();
    const QString zip = makeZip(dir + "/names.zip", R"PY(
import warnings
warnings.simplefilter('ignore')
with zipfile.ZipFile(path, 'w') as zf:
    zf.writestr('\u4e2d' * 100 + '.txt', 'first')
    zf.writestr('\u4e2d' * 100 + '.txt', 'second')
    zf.writestr('\u00e9' * 150 + '/inner.txt', 'inner')
    zf.writestr('.rbx-0123456789abcdef0123456789abcdef.part', 'shape')
    zf.writestr('sub/.rbx-0123456789abcdef0123456789abcdef.part.mp4', 'shape too')
)PY");
    const fnd::ErrorRef err = extract(zip);
    ASSERT_FALSE(err) << err->description.toStdString();
    const QString out = dir + "/names/";
    const QString cjk = QString(QChar(0x4e2d));
    // Each CJK character is 3 bytes in UTF-8: 100 of them plus ".txt" make 304 bytes. 83
    // characters give 249 + 4 = 253 bytes, the most that fits in 255, since 84 would give 256.
    EXPECT_EQ(readFile(out + cjk.repeated(83) + ".txt"), "first");
    // " (1).txt" is 8 bytes, so the copy keeps 82 characters: 246 + 8 = 254, where 83 would reach
    // 257.
    EXPECT_EQ(readFile(out + cjk.repeated(82) + " (1).txt"), "second");
    // "é" is 2 bytes: 150 of them are 300 bytes, and 127 give 254, the most within 255. The folder
    // name is cut the same way.
    EXPECT_EQ(readFile(out + QString(QChar(0xe9)).repeated(127) + "/inner.txt"), "inner");
    // Names of the program's scratch shape come out prefixed with "_".
    EXPECT_EQ(readFile(out + "_.rbx-0123456789abcdef0123456789abcdef.part"), "shape");
    EXPECT_EQ(readFile(out + "sub/_.rbx-0123456789abcdef0123456789abcdef.part.mp4"), "shape too");
    // removeStale is expected to return 0 for this folder, and the next line checks that all 7
    // paths are still there: two CJK files, the é folder and its file, the top-level marked file,
    // sub/ and its marked file.
    EXPECT_EQ(fnd::ScratchFile::removeStale({out}), 0);
    EXPECT_EQ(treeOf(out).size(), 7);
}

TEST(ArchiveExtract, Cp437NamesComeOutDecoded)
{
    QString dir = makeTempDir();
    QString zip = makeZip(dir + "/old.zip", R"PY(
with zipfile.ZipFile(path, 'w') as zf:
    raw(zf, 'Übersicht/Ärger.txt'.encode('cp437'), 'cp437')
    zf.writestr('plain.txt', 'p')
)PY");
    ASSERT_FALSE(extract(zip));
    EXPECT_EQ(readFile(dir + "/old/Übersicht/Ärger.txt"), "cp437");
    EXPECT_EQ(readFile(dir + "/old/plain.txt"), "p");
}

TEST(ArchiveExtract, DamagedAndEncryptedZipsReportAndLeaveNoFile)
{
    QString dir = makeTempDir();
    // A stored entry with one byte flipped: only the CRC can tell.
    QString flipped = makeZip(dir + "/flip.zip", R"PY(
with zipfile.ZipFile(path, 'w') as zf:
    zf.writestr('good.txt', 'fine')
    zf.writestr('bad.txt', 'B' * 5000)
b = bytearray(open(path, 'rb').read())
i = b.index(b'B' * 100)
b[i + 50] ^= 0xFF
open(path, 'wb').write(bytes(b))
)PY");
    // Deflated data cut short inside the entry, directory intact.
    QString cut = makeZip(dir + "/cut.zip", R"PY(
import os
with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED) as zf:
    zf.writestr('bad.txt', os.urandom(20000))
    zf.writestr('good.txt', 'fine')
b = bytearray(open(path, 'rb').read())
info = zipfile.ZipFile(path).getinfo('bad.txt')
start = info.header_offset + 30 + len('bad.txt')
b[start + 100:start + 120] = bytes(20)
open(path, 'wb').write(bytes(b))
)PY");
    writeFile(dir + "/secret.txt", "top secret");
    // The zip tool with -P writes secret.txt encrypted with a password.
    auto z = testsupport::run("zip", {"-q", "-j", "-P", "pw", dir + "/enc.zip", dir + "/secret.txt"});
    ASSERT_TRUE(z.ok()) << z.err.constData();
    const struct {
        const char* zip;
        const char* outDir;
        int code;
    } cases[] = {{"flip.zip", "flip", 1000}, {"cut.zip", "cut", 1000}, {"enc.zip", "enc", 1002}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zip);
        fnd::ErrorRef err = extract(dir + "/" + c.zip);
        ASSERT_TRUE(err);
        EXPECT_EQ(err->domain, "Error files");
        EXPECT_EQ(err->code, c.code);
        QString out = dir + "/" + c.outDir;
        EXPECT_FALSE(QFileInfo::exists(out + "/bad.txt"));
        EXPECT_FALSE(QFileInfo::exists(out + "/secret.txt"));
        // Only the damaged archives also hold good.txt, and it must still come out; the encrypted
        // archive holds secret.txt alone.
        if (c.code == 1000) {
            EXPECT_EQ(readFile(out + "/good.txt"), "fine");
        }
        expectNoScratch(out);
    }
    // A truncated archive cannot be opened at all.
    QByteArray whole = readFile(flipped);
    // The last 30 bytes hold the whole 22-byte end-of-central-directory record, so the archive's
    // directory cannot be found.
    QString truncated = writeFile(dir + "/trunc.zip", whole.left(whole.size() - 30));
    fnd::ErrorRef err = extract(truncated);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->code, 1000);
}

TEST(ArchiveExtract, WriteFailureIsReported)
{
    QString dir = makeTempDir();
    QString zip = makeZip(dir + "/big.zip", R"PY(
with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED) as zf:
    zf.writestr('small.txt', 'ok')
    zf.writestr('big.bin', b'\0' * (4 << 20))
)PY");
    testsupport::Rar4Writer w;
    w.addFile("small.txt", "ok");
    // Both big entries are 4 MiB, above the 1 MiB limit set below; small.txt fits under it.
    w.addFile("big.bin", QByteArray(4 << 20, '\0'));
    QString rar = w.write(dir + "/rbig.rar");
    // A file size limit stands in for a full disk: writes past it fail.
    struct rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    // SIGXFSZ would end the process when a write passes the limit. Ignored, the write fails with
    // EFBIG instead.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = old;
    lim.rlim_cur = 1 << 20;
    setrlimit(RLIMIT_FSIZE, &lim);
    fnd::ErrorRef err = extract(zip);
    fnd::ErrorRef rarErr = extract(rar);
    // The limit and handler are restored before any assertion, since an ASSERT returning early
    // would leave the test process limited.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    // Both formats must report EFBIG in the POSIX domain, leave no partial big.bin, and still hold
    // small.txt.
    for (const auto& [e, out] : {std::pair{err, QString("big")}, std::pair{rarErr, QString("rbig")}}) {
        SCOPED_TRACE(out.toStdString());
        ASSERT_TRUE(e);
        EXPECT_EQ(e->domain, "NSPOSIXErrorDomain");
        EXPECT_EQ(e->code, EFBIG);
        EXPECT_FALSE(QFileInfo::exists(dir + "/" + out + "/big.bin"));
        EXPECT_EQ(readFile(dir + "/" + out + "/small.txt"), "ok");
    }
    expectNoScratch(dir);
}

TEST(ArchiveExtract, LargeEntryStreamsThroughAFixedBuffer)
{
    QString dir = makeTempDir();
    // Each block is 256 × 4096 bytes = 1 MiB, and 256 blocks make a 256 MiB entry.
    QString zip = makeZip(dir + "/large.zip", R"PY(
with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED, compresslevel=1) as zf:
    with zf.open('large.bin', 'w') as f:
        block = bytes(range(256)) * 4096
        for i in range(256):
            f.write(block)
)PY");
    // Peak resident memory is reset, so only this extraction counts.
    bool measured = resetPeakMemory();
    qint64 before = memoryStatus("VmRSS:");
    std::atomic<qint64> seen{0}, total{0};
    // The data source is driven directly so that its job's progress can be observed. The selection
    // {} is empty, and the size check below shows the whole entry comes out.
    auto src = ArchiveDataSource::initWithRoot_atLocal(zip, QString());
    fnd::ErrorRef err;
    bool done = false;
    auto job = src->doExtractFiles_complete({}, [&](fnd::ErrorRef e) {
        err = e;
        done = true;
    });
    // seen and total are atomics because the progress callback may run on another thread than the
    // one waiting in runUntil.
    job->onProgress(nullptr, [&](const fnd::JobProgress& p) {
        seen = p.done;
        total = p.total;
    });
    ASSERT_TRUE(testsupport::runUntil([&] { return done; }, std::chrono::seconds(120)));
    ASSERT_FALSE(err);
    EXPECT_EQ(seen.load(), 256LL << 20);   // progress reaches the whole
    EXPECT_EQ(total.load(), 256LL << 20);
    EXPECT_EQ(QFileInfo(dir + "/large/large.bin").size(), 256LL << 20);
    if (measured) {
        // VmHWM and VmRSS are in kB, so the peak may rise by less than 64 MiB while writing 256
        // MiB.
        EXPECT_LT(memoryStatus("VmHWM:") - before, 64 * 1024) << "kB above the resident size before";
    }
}

TEST(ArchiveExtract, Rar4Archive)
{
    QString dir = makeTempDir();
    testsupport::Rar4Writer w;
    w.addFile("a.txt", "alpha");
    w.addFolder("docs");
    w.addFile("docs/b.txt", "bravo");
    w.addFile("docs2.txt", "other");
    w.addFile("empty.txt", "");
    w.addFolder("emptydir");
    // Both escaping names make the error, while every other entry still comes out.
    w.addFile("../escape.txt", "evil");
    w.addFile("docs\\..\\..\\escape2.txt", "evil");
    QString rar = w.write(dir + "/t.rar");
    fnd::ErrorRef err = extract(rar);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->code, 1001);
    EXPECT_EQ(treeOf(dir + "/t"), QStringList({"a.txt", "docs/", "docs/b.txt", "docs2.txt", "empty.txt", "emptydir/"}));
    EXPECT_EQ(readFile(dir + "/t/docs/b.txt"), "bravo");
    EXPECT_EQ(QFileInfo(dir + "/t/empty.txt").size(), 0);   // an empty file is still a file
    EXPECT_FALSE(QFileInfo::exists(dir + "/escape.txt"));

    // A selected folder reports the escaping name found under it.
    QString dir2 = makeTempDir();
    // "docs\\..\\..\\escape2.txt" lies under the selected "docs", so selecting docs reports it as
    // well, while extracting only docs and its file.
    err = extract(w.write(dir2 + "/t.rar"), {"docs"});
    ASSERT_TRUE(err);
    EXPECT_EQ(err->code, 1001);
    EXPECT_EQ(treeOf(dir2 + "/t"), QStringList({"docs/", "docs/b.txt"}));

    // A large entry (written while it is decoded) whose data fails its CRC leaves nothing.
    testsupport::Rar4Writer large;
    QByteArray big(3 << 20, 'L');
    large.addFile("small.txt", "s");
    large.addFile("big.bin", big);
    QByteArray bytes = large.bytes();
    // The 3 MiB entry's bytes appear as they are in the archive, so indexOf finds its start and
    // the byte 2 MiB in is changed.
    bytes[bytes.indexOf(big.left(64)) + (2 << 20)] = 'X';
    QString dir4 = makeTempDir();
    err = extract(writeFile(dir4 + "/large.rar", bytes));
    ASSERT_TRUE(err);
    EXPECT_EQ(err->code, 1000);
    EXPECT_EQ(treeOf(dir4 + "/large"), QStringList({"small.txt"}));
    // The same for a small entry (read whole, then written).
    testsupport::Rar4Writer smallBad;
    smallBad.addFile("ok.txt", "fine");
    smallBad.addFile("s.txt", "hello world");
    QByteArray sb = smallBad.bytes();
    // The small entry's first byte is changed the same way.
    sb[sb.indexOf("hello world")] = 'J';
    err = extract(writeFile(dir4 + "/sbad.rar", sb));
    ASSERT_TRUE(err);
    EXPECT_EQ(err->code, 1000);
    EXPECT_EQ(treeOf(dir4 + "/sbad"), QStringList({"ok.txt"}));
    // Intact, it comes out whole.
    err = extract(writeFile(dir4 + "/large.rar", large.bytes()));
    ASSERT_FALSE(err);
    EXPECT_EQ(readFile(dir4 + "/large/big.bin"), big);

    testsupport::Rar4Writer bad;
    bad.addFile("a.txt", "alpha");
    bad.addFile("b.txt", "bravo", true);
    QString dir3 = makeTempDir();
    err = extract(bad.write(dir3 + "/bad.rar"));
    ASSERT_TRUE(err);
    EXPECT_EQ(err->code, 1000);
    // Besides code 1000, the archive built with b.txt's extra argument must leave no working file.
    expectNoScratch(dir3);
}

TEST(ArchiveExtract, SharedRarFixturesMatchUnar)
{
    QString fixtures = testsupport::sharedFixtures("rar");
    // Skipped when the fixture folder is not configured or is missing.
    if (fixtures.isEmpty() || !QDir(fixtures).exists())
        GTEST_SKIP() << "shared RAR fixtures not present";
    for (const char* name : {"test_read_format_rar.rar", "test_read_format_rar_binary_data.rar",
                             "test_read_format_rar_unicode.rar", "test_read_format_rar5_compressed.rar",
                             "test_read_format_rar5_solid.rar", "test_read_format_rar5_multiple_files.rar",
                             "test_read_format_rar_filter.rar"}) {
        SCOPED_TRACE(name);
        QString dir = makeTempDir();
        QString rar = dir + "/x.rar";
        ASSERT_TRUE(QFile::copy(fixtures + "/" + name, rar));
        // Links are never created, and are reported as skipped.
        if (fnd::ErrorRef err = extract(rar)) {
            EXPECT_EQ(err->code, 1001) << err->description.toStdString();
            EXPECT_TRUE(err->description.contains("links")) << err->description.toStdString();
        }
        QString ref = makeTempDir("ref");
        // unar is the reference; where it cannot read an archive (some RAR 5 solid
        // ones), bsdtar is.
        auto u = testsupport::run("unar", {"-q", "-no-directory", "-o", ref, rar});
        // When unar cannot read the archive, the reference folder is emptied and bsdtar extracts
        // it instead.
        if (!u.ok()) {
            QDir(ref).removeRecursively();
            QDir().mkpath(ref);
            u = testsupport::run("bsdtar", {"-xf", rar, "-C", ref});
        }
        ASSERT_TRUE(u.ok()) << u.err.constData();
        QStringList ours = treeOf(dir + "/x");
        QStringList theirs;
        // Links in the reference are left out, since this extractor never creates them, so both
        // trees must match path for path and file for file.
        for (const QString& p : treeOf(ref))
            if (!QFileInfo(ref + "/" + p).isSymLink())   // links are never created here
                theirs << p;
        EXPECT_EQ(ours, theirs);
        for (const QString& p : theirs)
            if (!p.endsWith('/')) {
                EXPECT_EQ(readFile(dir + "/x/" + p), readFile(ref + "/" + p)) << p.toStdString();
            }
    }
    // These fixtures are encrypted, truncated or invalid: each must fail in the "Error files"
    // domain and leave no working file.
    for (const char* name : {"test_read_format_rar_encryption_data.rar", "test_read_format_rar5_encrypted.rar",
                             "test_read_format_rar5_truncated_huff.rar", "test_read_format_rar_invalid1.rar"}) {
        SCOPED_TRACE(name);
        QString dir = makeTempDir();
        QString rar = dir + "/x.rar";
        ASSERT_TRUE(QFile::copy(fixtures + "/" + name, rar));
        fnd::ErrorRef err = extract(rar);
        ASSERT_TRUE(err);
        EXPECT_EQ(err->domain, "Error files");
        expectNoScratch(dir);
    }
}
