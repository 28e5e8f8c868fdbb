#include "platform/foundation/FileOps.h"
#include "platform/foundation/Job.h"
#include "platform/foundation/Publish.h"
#include "platform/foundation/ScratchFile.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>

#include <cerrno>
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

// A made file reaches its folder under the first free name, on the disk it was made on and
// on another one, and the source goes; a name taken between the look and the move moves it
// on; a cancel, or a folder that cannot take it, leaves the source where it was and nothing
// in the folder.
TEST(Publish, AMadeFileReachesItsFolderOnAnyDisk)
{
    const ts::OtherDiskFolder other;
    if (other.path().isEmpty())
        GTEST_SKIP() << "no second file system: " << other.why().toStdString();
    const QByteArray movie(3 << 20, 'm');
    for (const bool acrossDisks : {false, true}) {
        SCOPED_TRACE(acrossDisks ? "across file systems" : "on one file system");
        const QString made = ts::makeTempDir("made");
        const QString folder = acrossDisks ? other.path() + "/docs" : ts::makeTempDir("docs");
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
