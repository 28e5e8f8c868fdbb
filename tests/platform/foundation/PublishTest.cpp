#include "platform/foundation/Container.h"
#include "platform/foundation/FileOps.h"
#include "platform/foundation/Job.h"
#include "platform/foundation/Publish.h"
#include "platform/foundation/ScratchFile.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <utility>
#include <unistd.h>

using namespace fnd;
namespace ts = testsupport;

namespace {

QStringList firstNames(const NameList& names, int count)
{
    QStringList out;
    for (int n = 0; n < count; ++n)
        out << names(n);
    return out;
}

QStringList visibleAndHidden(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

TEST(Publish, NamesNumberBeforeTheExtension)
{
    struct Case {
        QString name;
        bool numberBare;
        QStringList first;
    } cases[] = {
        {"Export.mp4", true, {"Export.mp4", "Export-1.mp4", "Export-2.mp4"}},
        {"a.tar.gz", true, {"a.tar.gz", "a.tar-1.gz", "a.tar-2.gz"}},
        {"README", true, {"README", "README-1", "README-2"}},
        {"README", false, {"README", "", ""}},
        {".hidden", false, {".hidden", "-1.hidden", "-2.hidden"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(firstNames(dashNumbered(c.name, c.numberBare), 3), c.first) << c.name.toStdString();
    EXPECT_EQ(firstNames(onlyName("x.ts"), 2), (QStringList{"x.ts", ""}));

    const QString d = ts::makeTempDir();
    ts::writeFile(d + "/Export.mp4", "taken");
    ts::writeFile(d + "/Export-2.mp4", "taken");
    ASSERT_EQ(::symlink("nowhere", QFile::encodeName(d + "/Export-1.mp4").constData()), 0);
    // A dangling link holds its name.
    EXPECT_EQ(firstFreeName(d, dashNumbered("Export.mp4")), "Export-3.mp4");
    EXPECT_EQ(firstFreeName(d, dashNumbered("Other.mp4")), "Other.mp4");
    EXPECT_EQ(firstFreeName(d, onlyName("Export.mp4")), QString());
    // A folder path the system cuts short at a NUL finds every name taken: the search ends.
    const QString cut = d + QChar(0) + "cut";
    EXPECT_EQ(firstFreeName(cut, dashNumbered("a.mp4")), QString());
    int writes = 0;
    const ErrorRef e = writeUnderFreeName(cut, dashNumbered("a.mp4"), [&](const QString&) {
        ++writes;
        return ErrorRef();
    });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code, EEXIST);
    EXPECT_EQ(writes, 0);
}

// A name found taken inside a folder being written (an entry of a copied folder with no
// name left on a disk that ignores case) fails that write: the folder is not written again
// under the next name, and again, as if its own name were taken.
TEST(Publish, ANameTakenInsideTheItemIsNotTheItemsNameTaken)
{
    const QString d = ts::makeTempDir();
    QStringList tried;
    const ErrorRef e = writeUnderFreeName(d, dashNumbered("Photos"), [&](const QString& dst) {
        tried << QFileInfo(dst).fileName();
        auto inner = std::make_shared<Error>(*posixError(EEXIST, dst + "/IMG_1.jpg"));
        inner->inside = QStringLiteral("IMG_1.jpg");
        return ErrorRef(inner);
    });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code, EEXIST);
    EXPECT_EQ(e->inside, "IMG_1.jpg");
    EXPECT_EQ(tried.join(" ").toStdString(), "Photos");
}

// A made file reaches its folder under the first free name, on the disk it was made on and
// on another one, and the source goes; a name taken between the look and the move moves it
// on; a cancel, or a folder that cannot take it, leaves the source where it was and nothing
// in the folder.
// The disk a made file goes to: the one it was made on, another, or one without hard links,
// unnamed files or a no-replace rename (exFAT).
TEST(Publish, AMadeFileReachesItsFolderOnAnyDisk)
{
    const ts::OtherDiskFolder other;
    const ts::LinklessDisk linkless;
    const QByteArray movie(3 << 20, 'm');
    QStringList notTried;
    struct Disk {
        const char* what;
        QString top;   // empty: the container's own disk
        QString why;
    };
    const Disk disks[] = {{"on one file system", {}, {}},
                          {"across file systems", other.path(), other.why()},
                          {"onto a disk without hard links", linkless.path(), linkless.why()}};
    for (const Disk& disk : disks) {
        SCOPED_TRACE(disk.what);
        const bool acrossDisks = &disk != &disks[0];
        if (acrossDisks && disk.top.isEmpty()) {
            notTried << QStringLiteral("%1: %2").arg(disk.what, disk.why);
            continue;
        }
        const QString made = ts::makeTempDir("made");
        const QString folder = acrossDisks ? disk.top + "/docs" : ts::makeTempDir("docs");
        ASSERT_TRUE(QDir().mkpath(folder));
        ts::writeFile(folder + "/Export.mp4", "taken");

        const QString src = ts::writeFile(made + "/Export.mp4", movie);
        QString published;
        EXPECT_EQ(publishFile(src, folder, dashNumbered("Export.mp4"), CancelToken(), &published), nullptr);
        EXPECT_EQ(published, folder + "/Export-1.mp4");
        EXPECT_EQ(ts::readFile(published), movie);
        EXPECT_FALSE(files::exists(src));

        // A name taken between the look and the move: the next one is used.
        ts::writeFile(src, movie);
        bool raced = false;
        EXPECT_EQ(writeUnderFreeName(
                      folder, dashNumbered("Export.mp4"),
                      [&](const QString& dst) {
                          if (!std::exchange(raced, true))
                              ts::writeFile(dst, "raced");
                          return files::moveFile(src, dst, CancelToken());
                      },
                      &published),
                  nullptr);
        EXPECT_EQ(published, folder + "/Export-3.mp4");
        EXPECT_EQ(ts::readFile(folder + "/Export-2.mp4"), "raced");
        EXPECT_EQ(ts::readFile(published), movie);

        // A cancelled publish, a taken name with no other, a folder that is a file: the
        // source stays and the folder is as it was.
        ts::writeFile(src, movie);
        const QStringList before = visibleAndHidden(folder);
        CancelToken cancelled;
        cancelled.cancel();
        ErrorRef e = publishFile(src, folder, dashNumbered("New.mp4"), cancelled);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->code, ECANCELED);
        e = publishFile(src, folder, onlyName("Export.mp4"), CancelToken());
        ASSERT_TRUE(e);
        EXPECT_EQ(e->code, EEXIST);
        EXPECT_EQ(ts::readFile(folder + "/Export.mp4"), "taken");
        e = publishFile(src, folder + "/Export.mp4", dashNumbered("New.mp4"), CancelToken());
        ASSERT_TRUE(e);
        EXPECT_EQ(visibleAndHidden(folder), before);
        EXPECT_EQ(ts::readFile(src), movie);

        // Into a folder held from its check on: a link to it turned elsewhere on the same
        // disk meanwhile changes nothing of where the file goes.
        const QString link = ts::makeTempDir("links") + "/to";
        ASSERT_TRUE(QFile::link(folder, link));
        files::HeldFolder held;
        ASSERT_EQ(files::HeldFolder::open(link, &held), nullptr);
        const QString elsewhere = QFileInfo(folder).path() + "/elsewhere";
        ASSERT_TRUE(QDir().mkpath(elsewhere));
        ASSERT_TRUE(QFile::remove(link) && QFile::link(elsewhere, link));
        EXPECT_FALSE(held.stillAtPath());
        EXPECT_EQ(held.whereNow(), QFileInfo(folder).canonicalFilePath());
        EXPECT_EQ(publishFileInto(src, held, dashNumbered("Held.mp4"), CancelToken(), &published), nullptr);
        EXPECT_TRUE(ts::readFile(folder + "/Held.mp4") == movie) << "not in the folder held";
        // and it is said where it is, not by the link that now leads elsewhere.
        EXPECT_EQ(published.toStdString(), (QFileInfo(folder).canonicalFilePath() + "/Held.mp4").toStdString());
        EXPECT_EQ(visibleAndHidden(elsewhere).join(' ').toStdString(), "");
        ts::writeFile(src, movie);

        // The job form, for the main thread, ends with the published path.
        auto job = startPublishing(src, folder, dashNumbered("Export.mp4"));
        ASSERT_TRUE(ts::runUntil([&] { return job->isFinished(); }));
        EXPECT_EQ(job->state(), Job::State::Succeeded);
        EXPECT_EQ(job->resultOr<QString>(), folder + "/Export-4.mp4");
        EXPECT_EQ(ts::readFile(folder + "/Export-4.mp4"), movie);
        EXPECT_FALSE(files::exists(src));
        for (const QString& name : visibleAndHidden(folder))
            EXPECT_FALSE(ScratchFile::isScratchName(name)) << name.toStdString();
    }
    if (!notTried.isEmpty())
        GTEST_SKIP() << "not tried " << notTried.join("; ").toStdString();
}

// Into a Documents that cannot be reached (a link whose folder is gone, or that leads to a
// file), every way in says so in words before anything is written, and the source stays.
// A list with no free name left names the folder, not its path.
TEST(Publish, ADocumentsThatCannotBeReachedIsSaidBeforeAnythingIsWritten)
{
    const QString drive = ts::makeTempDir("Drive");
    const QString src = ts::writeFile(ts::makeTempDir("made") + "/Export.mp4", "movie");
    ts::writeFile(drive + "/a file", "not a folder");
    for (const QString& target : {drive + "/gone", drive + "/a file"}) {
        SCOPED_TRACE(target.toStdString());
        const ts::DocumentsLink link(target);
        const QString docs = documentsPath();
        int writes = 0;
        const auto write = [&](const QString&) {
            ++writes;
            return ErrorRef();
        };
        QString free;
        const ErrorRef errors[] = {
            publishFile(src, docs, dashNumbered("Export.mp4"), CancelToken()),
            writeUnderFreeName(docs + "/Sub", dashNumbered("Export.mp4"), write),
            findFreeName(docs, dashNumbered("Export.mp4"), &free),
        };
        for (const ErrorRef& e : errors) {
            ASSERT_TRUE(e);
            EXPECT_TRUE(e->description.startsWith("Documents cannot be reached: ")) << e->description.toStdString();
        }
        EXPECT_EQ(writes, 0);
        EXPECT_EQ(ts::readFile(src), "movie");
        EXPECT_EQ(ts::readFile(drive + "/a file"), "not a folder");
        EXPECT_FALSE(files::exists(drive + "/gone"));
    }
    const QString d = ts::makeTempDir("Full");
    ts::writeFile(d + "/x.mp4", "taken");
    const ErrorRef e = writeUnderFreeName(d, onlyName("x.mp4"), [](const QString&) { return ErrorRef(); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code, EEXIST);
    EXPECT_FALSE(e->description.contains(ts::home())) << e->description.toStdString();
    EXPECT_TRUE(e->description.contains("“Full”")) << e->description.toStdString();
}

// A whole scratch file takes the first free name in its own folder.
TEST(Publish, AScratchFileTakesTheFirstFreeName)
{
    const QString d = ts::makeTempDir();
    ts::writeFile(d + "/clip.mp4", "taken");
    ErrorRef e;
    auto scratch = ScratchFile::create(d, "mp4", &e);
    ASSERT_TRUE(scratch);
    ASSERT_EQ(::write(scratch->fd(), "new", 3), 3);
    QString published;
    EXPECT_EQ(publishScratch(*scratch, dashNumbered("clip.mp4"), &published), nullptr);
    EXPECT_EQ(published, d + "/clip-1.mp4");
    EXPECT_EQ(ts::readFile(published), "new");
    EXPECT_EQ(visibleAndHidden(d), (QStringList{"clip-1.mp4", "clip.mp4"}));
}

// Names past 255 bytes of 1- to 4-byte characters are cut between whole characters (a
// letter with its marks, joined emoji): the stem gives way first and keeps at least its first character, an extension too long for
// that is cut at its end, and a number always fits. The names are made on disk, and Python
// reads them back as UTF-8 of at most 255 bytes.
TEST(Publish, LongNamesAreCutBetweenWholeCharacters)
{
    const QString smile = QString::fromUcs4(U"\U0001F600"), euro = QString::fromUcs4(U"\u20AC");
    const QString e = QString::fromUcs4(U"\u00E9");
    const QString eMark = QString::fromUcs4(U"e\u0301");
    const QString family = QString::fromUcs4(U"\U0001F468\u200D\U0001F469\u200D\U0001F467");
    auto times = [](const QString& s, int n) { return s.repeated(n); };
    struct Case {
        const char* what;
        QString name;
        int n;
        QString expected;
    } cases[] = {
        {"4-byte stem of 256 bytes", times(smile, 64), 0, times(smile, 63)},
        {"4-byte stem and .mp4", times(smile, 64) + ".mp4", 0, times(smile, 62) + ".mp4"},
        {"4-byte stem numbered", times(smile, 63) + ".mp4", 1, times(smile, 62) + "-1.mp4"},
        {"3-byte bare name of 255 bytes numbered", times(euro, 85), 1, times(euro, 84) + "-1"},
        {"2-byte name of 255 bytes", times(e, 127) + "x", 0, times(e, 127) + "x"},
        {"long extension", "a." + QString(250, 'x'), 0, "a." + QString(250, 'x')},
        {"long extension numbered", "a." + QString(250, 'x'), 1, "a-1." + QString(250, 'x')},
        {"long extension to 255", "a." + QString(250, 'x'), 10, "a-10." + QString(250, 'x')},
        {"long extension shortened", "a." + QString(250, 'x'), 100, "a-100." + QString(249, 'x')},
        {"extension alone of 255 bytes", "." + QString(254, 'h'), 1, "-1." + QString(252, 'h')},
        {"4-byte extension", "a." + times(smile, 64), 0, "a." + times(smile, 63)},
        {"a sentence after a dot", "Chapter 1. " + QString(300, 'w'), 0, "Chapter 1. " + QString(244, 'w')},
        {"a sentence after a dot numbered", "Chapter 1. " + QString(300, 'w'), 2, "Chapter 1-2. " + QString(242, 'w')},
        // A letter keeps its marks, and a family of joined emoji stays whole or goes whole.
        {"letters with combining marks", times(eMark, 86) + ".mp4", 0, times(eMark, 83) + ".mp4"},
        {"joined emoji", times(family, 15) + ".mp4", 0, times(family, 13) + ".mp4"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dashNumbered(c.name)(c.n).toStdString(), c.expected.toStdString()) << c.what;

    // Every width, at every byte length around 255 and far past it, as a stem, beside a short
    // extension, as an extension, and as both.
    const QString d = ts::makeTempDir();
    QSet<QString> made;
    for (const QString& ch : {QString("n"), e, euro, smile}) {
        const int width = int(ch.toUtf8().size());
        for (int bytes : {250, 251, 252, 253, 254, 255, 256, 257, 258, 259, 260, 300, 1000}) {
            const QString run = times(ch, bytes / width);
            for (const QString& name : {run, run + ".mp4", "a." + run, run + "." + run}) {
                for (int n : {0, 1, 10, 100000}) {
                    const QString cut = dashNumbered(name)(n);
                    const std::string what = QStringLiteral("%1 bytes of %2-byte characters, %3, number %4")
                                                 .arg(bytes).arg(width).arg(name.size()).arg(n).toStdString();
                    ASSERT_FALSE(cut.isEmpty()) << what;
                    EXPECT_LE(cut.toUtf8().size(), kMaxNameBytes) << what;
                    EXPECT_EQ(QString::fromUtf8(cut.toUtf8()), cut) << what;
                    if (n > 0)
                        EXPECT_TRUE(cut.contains(QStringLiteral("-%1").arg(n))) << what;
                    // Nothing is lost that would have fitted.
                    if (name.toUtf8().size() + (n ? 1 + QString::number(n).size() : 0) > kMaxNameBytes)
                        EXPECT_GT(cut.toUtf8().size(), kMaxNameBytes - width) << what;
                    const int fd = ::open(QFile::encodeName(d + '/' + cut).constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
                    ASSERT_GE(fd, 0) << what << ": " << strerror(errno);
                    ::close(fd);
                    made.insert(cut);
                }
            }
        }
    }
    const auto listed = ts::python(R"(
import os, sys
names = os.listdir(sys.argv[1].encode())
bad = []
for n in names:
    try:
        n.decode("utf-8", "strict")
    except UnicodeDecodeError:
        bad.append(n)
    if len(n) > 255:
        bad.append(n)
print(len(names), len(bad))
)",
                                   {d});
    ASSERT_TRUE(listed.ok()) << listed.err.constData();
    EXPECT_EQ(listed.out.trimmed(), QByteArray::number(made.size()) + " 0");
}
