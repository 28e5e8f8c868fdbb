#include <gtest/gtest.h>

#include "platform/foundation/Container.h"
#include "platform/foundation/Dates.h"
#include "platform/foundation/FileOps.h"
#include "platform/foundation/Job.h"
#include "platform/foundation/Keychain.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Queues.h"
#include "platform/foundation/SafeName.h"
#include "platform/foundation/ScratchFile.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/WorkPool.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace fnd;
namespace ts = testsupport;

TEST(SafeName, RefusesNamesThatLeaveTheirFolder)
{
    struct Case { QString name; bool ok; };
    const Case cases[] = {
        {"a.txt", true}, {"My Song.mp3", true}, {"..a", true}, {".hidden", true},
        {"", false}, {".", false}, {"..", false}, {"a/b", false}, {"/abs", false},
        {QString("a") + QChar(0) + "b", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isSafeName(c.name), c.ok) << c.name.toStdString();
    EXPECT_TRUE(isSafeRelativePath("docs/a.txt"));
    EXPECT_TRUE(isSafeRelativePath("docs/"));
    for (QString bad : {"../x", "a/../../x", "/etc/passwd", "C:/x", "a\\..\\x", "a//b", ""})
        EXPECT_FALSE(isSafeRelativePath(bad)) << bad.toStdString();
    EXPECT_EQ(safeJoin("/d", ".."), QString());
    EXPECT_EQ(safeJoin("/d", "x"), QString("/d/x"));
}

TEST(Container, FoldersLiveUnderTheHomeWithPrivateModes)
{
    ensureContainer();
    EXPECT_TRUE(documentsPath().startsWith(ts::home()));
    EXPECT_TRUE(QDir(documentsPath()).exists());
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(keychainPath()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(QFile::encodeName(tmpPath()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Working folders of ours that we may no longer enter or list (their modes changed: rw-,
// -wx, ---, a file 000) still go when discarded, and a folder of the user's that a link among
// them leads to keeps its mode and what it holds.
TEST(Container, DiscardedFoldersGoEvenWhereTheirModesShutUsOut)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const QString d = ts::makeTempDir("Reclaim");
    const QString caches = d + "/Caches";
    const QString work = caches + "/Work";
    const QString outside = d + "/Outside";
    ts::writeFile(outside + "/inner/keep", "keep");
    for (const char* f : {"/rw-/f", "/-wx/f", "/---/sub/f", "/zero"})
        ts::writeFile(work + f, "x");
    ASSERT_EQ(::symlink(QFile::encodeName(outside + "/inner").constData(), QFile::encodeName(work + "/link").constData()), 0);
    // The container's caches (where the claim on the working folders is taken) are the
    // user's own.
    ensureContainer();
    ASSERT_TRUE(ts::handToUnprivileged(cachesPath()));
    ASSERT_TRUE(ts::handToUnprivileged(d, {{"Caches/Work/rw-", 0600},
                                           {"Caches/Work/-wx", 0300},
                                           {"Caches/Work/---", 0},
                                           {"Caches/Work/zero", 0},
                                           {"Caches/Work", 0500},
                                           {"Outside/inner", 0500}}));

    // The child's exit code says what it found: 0 all gone and the user's folder as it was.
    const auto unprivileged = [&] {
        if (!ts::becomeUnprivileged())
            return 3;
        const auto job = discardFolders({work});
        if (!job || !ts::holdUntil([&] { return job->isFinished(); }))
            return 4;
        if (!QDir(caches).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty())
            return 5;
        struct stat st;
        if (::stat(QFile::encodeName(outside + "/inner").constData(), &st) != 0 || (st.st_mode & 0777) != 0500)
            return 6;
        return ts::readFile(outside + "/inner/keep") == "keep" ? 0 : 7;
    };
    EXPECT_EXIT(std::_Exit(unprivileged()), ::testing::ExitedWithCode(0), "");
}

// Another program on the same container (a second start that missed the first, a
// screenshot run) works in the same working folders: while it holds them, a discard here
// touches nothing of theirs; once it has ended, they go.
TEST(Container, DiscardLeavesTheWorkingFoldersOfAnotherRunningProgram)
{
    ensureContainer();
    const QString takes = cachesPath() + "/TmpVideo";
    const QString take = ts::writeFile(takes + "/recordVideo-1.m4v", "the other program's take");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t other = ::fork();
    if (other == 0) {
        const auto claim = claimWorkingFolders();
        const char c = claim ? 'y' : 'n';
        if (::write(ready[1], &c, 1) != 1)
            std::_Exit(1);
        for (;;)
            ::pause();
    }
    ASSERT_GT(other, 0);
    struct Reap {
        pid_t pid;
        void now()
        {
            if (pid > 0 && ::kill(pid, SIGKILL) == 0)
                ::waitpid(pid, nullptr, 0);
            pid = -1;
        }
        ~Reap() { now(); }
    } reap{other};
    char claimed = 0;
    ASSERT_EQ(::read(ready[0], &claimed, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    ASSERT_EQ(claimed, 'y');

    const auto refused = discardFolders({takes});
    if (refused)
        ts::holdUntil([&] { return refused->isFinished(); });
    EXPECT_FALSE(refused);
    EXPECT_EQ(ts::readFile(take), "the other program's take");

    reap.now();
    const auto job = discardFolders({takes});
    ASSERT_TRUE(job && ts::holdUntil([&] { return job->isFinished(); }));
    EXPECT_FALSE(QFileInfo::exists(take));
}

TEST(FileOps, CopyMoveAndRenameNeverReplace)
{
    QString d = ts::makeTempDir();
    ts::writeFile(d + "/a", "A");
    ts::writeFile(d + "/b", "B");
    EXPECT_TRUE(files::copyFile(d + "/a", d + "/b"));
    EXPECT_TRUE(files::copyItem(d + "/a", d + "/b"));
    EXPECT_TRUE(files::moveItem(d + "/a", d + "/b"));
    EXPECT_TRUE(files::renameNoReplace(d + "/a", d + "/b"));
    EXPECT_EQ(ts::readFile(d + "/b"), "B");
    EXPECT_FALSE(files::moveItem(d + "/a", d + "/c"));
    EXPECT_EQ(ts::readFile(d + "/c"), "A");
    EXPECT_FALSE(files::exists(d + "/a"));
    auto e = files::copyFile(d + "/missing", d + "/x");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code, ENOENT);
    EXPECT_FALSE(files::exists(d + "/x"));
}

TEST(FileOps, FolderTreesCopyWithLinksAsLinksAndNeverIntoThemselves)
{
    QString d = ts::makeTempDir();
    ts::writeFile(d + "/src/sub/f.txt", "hello");
    ts::writeFile(d + "/outside.txt", "secret");
    ASSERT_EQ(::symlink(QFile::encodeName(d + "/outside.txt").constData(),
                        QFile::encodeName(d + "/src/link").constData()), 0);
    EXPECT_FALSE(files::copyItem(d + "/src", d + "/dst"));
    EXPECT_EQ(ts::readFile(d + "/dst/sub/f.txt"), "hello");
    EXPECT_TRUE(files::isSymlink(d + "/dst/link"));
    EXPECT_TRUE(files::copyItem(d + "/src", d + "/src/sub/inner"));
    EXPECT_TRUE(files::moveItem(d + "/src", d + "/src/sub/inner"));
    EXPECT_FALSE(files::exists(d + "/src/sub/inner"));
    // removing a tree removes the link, not what it points to
    EXPECT_FALSE(files::removeItem(d + "/dst"));
    EXPECT_FALSE(files::exists(d + "/dst"));
    EXPECT_EQ(ts::readFile(d + "/outside.txt"), "secret");
}

namespace {

// Runs `op` in a child process whose file-size limit kills it (SIGXFSZ) once it has
// written `limit` bytes to a file: a copy stopped mid-way as by a kill. True when the
// child died that way.
bool killedMidway(const std::function<void()>& op, rlim_t limit)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_DFL);
        struct rlimit rl{limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &rl);
        op();
        ::_exit(0);
    }
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return false;
        }
        QThread::msleep(5);
    }
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ;
}

// Every file below `dir` (links and folders left out), relative, sorted.
QStringList filesBelow(const QString& dir)
{
    QStringList out;
    files::walk(dir, [&](const QString& p, const struct stat& st) {
        if (S_ISREG(st.st_mode))
            out << p.mid(dir.size() + 1);
        return true;
    });
    out.sort();
    return out;
}

} // namespace

// A copy or a move across file systems that is killed mid-way leaves no file under its
// final name: only whole files appear there, and what is left over is a scratch file
// that the start-up sweep removes (nothing else is removed by it).
TEST(FileOps, ACopyKilledMidwayLeavesNoPartialFile)
{
    QByteArray big(4 << 20, 0);
    for (int i = 0; i < big.size(); ++i)
        big[i] = char((i * 2654435761u) >> 24);
    // Another file system for the move, where there is one.
    const ts::OtherDiskFolder otherDisk;
    const QString other = otherDisk.path();
    const bool crossFs = !other.isEmpty();
    struct Case {
        const char* what;
        bool folder;
        bool acrossFs;
    } cases[] = {{"copy a file", false, false}, {"copy a folder", true, false}, {"move a file across file systems", false, true},
                 {"move a folder across file systems", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.acrossFs && !crossFs)
            continue;
        const QString d = ts::makeTempDir("killed");
        const QString srcRoot = c.acrossFs ? other + "/" + QFileInfo(d).fileName() : d + "/src";
        QDir().mkpath(srcRoot);
        QString src = srcRoot + "/big.bin";
        if (c.folder) {
            src = srcRoot + "/folder";
            ts::writeFile(src + "/small.txt", "whole");
            ts::writeFile(src + "/big.bin", big);
        } else {
            ts::writeFile(src, big);
        }
        ts::writeFile(d + "/target/keep.txt", "kept");
        const QString dst = d + "/target/" + QFileInfo(src).fileName();
        const QStringList before = filesBelow(srcRoot);
        ASSERT_TRUE(killedMidway([&] { c.acrossFs ? files::moveItem(src, dst) : files::copyItem(src, dst); }, 1 << 20));
        ScratchFile::removeStale({d});
        // The source is untouched; the target holds whole files or none.
        EXPECT_EQ(filesBelow(srcRoot), before);
        if (c.folder) {
            for (const QString& f : filesBelow(dst))
                EXPECT_EQ(ts::readFile(dst + "/" + f), ts::readFile(src + "/" + f)) << f.toStdString();
            EXPECT_FALSE(files::exists(dst + "/big.bin"));
        } else {
            EXPECT_FALSE(files::exists(dst)) << "a partial file under its final name";
        }
        EXPECT_EQ(ts::readFile(d + "/target/keep.txt"), "kept");
        for (const QString& f : filesBelow(d + "/target"))
            EXPECT_FALSE(ScratchFile::isScratchName(QFileInfo(f).fileName())) << f.toStdString();
        // Done again without the limit, the copy or move is whole.
        files::removeItem(dst);
        ASSERT_FALSE(c.acrossFs ? files::moveItem(src, dst) : files::copyItem(src, dst));
        EXPECT_EQ(ts::readFile(c.folder ? dst + "/big.bin" : dst), big);
        EXPECT_EQ(files::exists(src), !c.acrossFs);
        if (c.folder) {
            EXPECT_EQ(filesBelow(dst), (QStringList{"big.bin", "small.txt"}));
        }
    }
}

TEST(FileOps, TreeSizeAddsEntriesWithoutFollowingLinks)
{
    QString d = ts::makeTempDir();
    ts::writeFile(d + "/big", QByteArray(5000, 'x'));
    ts::writeFile(d + "/f/ten", QByteArray(10, 'x'));
    EXPECT_EQ(files::treeSize(d + "/missing"), 0);
    QDir().mkdir(d + "/empty");
    EXPECT_EQ(files::treeSize(d + "/empty"), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(d + "/big").constData(), QFile::encodeName(d + "/f/ln").constData()), 0);
    struct stat st;
    files::lstatPath(d + "/f/ln", &st);
    EXPECT_EQ(files::treeSize(d + "/f"), 10 + st.st_size);
}

// A removal asked to stop (the application's end) ends at once with ECANCELED and leaves
// what it had not reached; a removal without a stop takes the rest.
TEST(FileOps, RemovalStopsWhenAskedAndLeavesTheRest)
{
    const QString tree = ts::makeTempDir() + "/tree";
    QString deep = tree;
    for (int level = 0; level < 50; ++level)
        deep += "/d";
    for (int i = 0; i < 50; ++i)
        ts::writeFile(QStringLiteral("%1/f%2").arg(deep).arg(i), "x");
    int asked = 0;
    const fnd::ErrorRef stopped = files::removeItem(tree, [&asked] { return ++asked > 20; });
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->code, ECANCELED);
    EXPECT_EQ(asked, 21);
    EXPECT_TRUE(files::isDirectory(deep));
    EXPECT_FALSE(files::removeItem(tree));
    EXPECT_FALSE(files::exists(tree));
}

// A walk holds a few descriptors at any depth: on the way back up it opens each folder
// again through "..", checked to be the one it left, so a folder moved elsewhere meanwhile
// ends the walk naming it, instead of the walk going on from the folder it now lies in.
TEST(FileOps, AWalkHoldsFewDescriptorsAndComesBackOnlyToTheFolderItLeft)
{
    const QString d = ts::makeTempDir();
    const QString foot = "a" + QStringLiteral("/d").repeated(200) + "/foot.txt";
    ts::writeFile(d + "/top/" + foot, "foot");
    ts::writeFile(d + "/top/z/z.txt", "z");
    const auto openDescriptors = [] {
        return QDir("/proc/self/fd").entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System).size();
    };
    // The files met below top, relative to it; `atFoot` runs as the walk meets foot.txt.
    const auto walk = [&](const std::function<void()>& atFoot, QStringList* seen, QString* failed) {
        const int fd = ::open(QFile::encodeName(d + "/top").constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        return files::walkAt(
            fd, d + "/top",
            [&](const files::WalkItem& item) {
                if (S_ISREG(item.st.st_mode)) {
                    *seen << item.path.mid(d.size() + 5);
                    if (item.path.endsWith("/foot.txt"))
                        atFoot();
                }
                return true;
            },
            {}, failed);
    };

    const qsizetype before = openDescriptors();
    qsizetype atFoot = 0;
    QStringList seen;
    QString failed;
    EXPECT_EQ(walk([&] { atFoot = openDescriptors(); }, &seen, &failed), 0);
    EXPECT_EQ(seen, QStringList({foot, "z/z.txt"}));
    EXPECT_LT(atFoot - before, 80);

    seen.clear();
    const int err = walk([&] { EXPECT_TRUE(QDir().rename(d + "/top/a/d/d", d + "/top/moved")); }, &seen, &failed);
    EXPECT_EQ(err, ENOENT);
    EXPECT_EQ(failed, "a/d/d");
    EXPECT_EQ(seen, QStringList({foot}));
}

TEST(FileOps, CreateExclusiveRefusesATakenName)
{
    QString d = ts::makeTempDir();
    EXPECT_FALSE(files::createExclusive(d + "/n"));
    auto e = files::createExclusive(d + "/n");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code, EEXIST);
}

TEST(NotificationCenter, PostsSynchronouslyToObserversOfTheName)
{
    auto& nc = NotificationCenter::defaultCenter();
    int owner = 0;
    QStringList seen;
    nc.addObserver(&owner, "A", [&](const Notification& n) { seen << n.userInfo.value("k").toString(); });
    nc.addObserver(&owner, "B", [&](const Notification&) { seen << "B"; });
    nc.post("A", {}, {{"k", "v"}});
    EXPECT_EQ(seen, QStringList{"v"});
    nc.removeObserver(&owner);
    nc.post("A");
    nc.post("B");
    EXPECT_EQ(seen, QStringList{"v"});
    // an observer may remove itself while the post runs
    int o2 = 0;
    nc.addObserver(&o2, "C", [&](const Notification&) { nc.removeObserver(&o2); seen << "C"; });
    nc.post("C");
    nc.post("C");
    EXPECT_EQ(seen.count("C"), 1);
}

TEST(Queues, MainSyncFromAWorkerWaitsForTheMainThread)
{
    std::atomic_bool ranOnMain{false}, done{false};
    WorkPool::shared().async([&] {
        mainSync([&] { ranOnMain = isMainThread(); });
        done = true;
    });
    ASSERT_TRUE(ts::runUntil([&] { return done.load(); }));
    EXPECT_TRUE(ranOnMain);
}

TEST(Queues, SerialQueueRunsInOrder)
{
    SerialQueue q("Process Queue");
    std::vector<int> order;
    for (int i = 0; i < 50; ++i)
        q.async([&, i] { order.push_back(i); });
    q.waitUntilEmpty();
    ASSERT_EQ(order.size(), 50u);
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
}

TEST(UserDefaults, KeepsNestedValuesAcrossReopen)
{
    auto& d = UserDefaults::standard();
    QVariantMap rec{{"title", "Playlist"}, {"list", QVariantList{QVariantMap{{"videoId", "a.mp4"}, {"src", 99}}}}};
    d.setObject("_playlist", QVariantList{rec});
    d.setObject("flag", true);
    d.setObject("when", QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5)));
    ASSERT_TRUE(d.synchronize());
    QString path = d.filePath();
    // another home, then back: values come from the file
    QByteArray old = qgetenv("REELBOX_HOME");
    qputenv("REELBOX_HOME", (ts::home() + "/other").toLocal8Bit());
    EXPECT_FALSE(d.contains("flag"));
    qputenv("REELBOX_HOME", old);
    EXPECT_TRUE(d.boolForKey("flag"));
    EXPECT_EQ(d.arrayForKey("_playlist").value(0).toMap().value("list").toList().value(0).toMap().value("videoId"),
              "a.mp4");
    EXPECT_EQ(d.dateForKey("when"), QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5)));
    d.removeObjectForKey("flag");
    EXPECT_FALSE(d.contains("flag"));
}

TEST(Localization, ParsesTablesAndFallsBackToTheKey)
{
    auto t = parseStringsTable(R"(/* c */ "a" = "A"; // line
"quote \"x\"" = "Q\n"; "b"="B";)");
    EXPECT_EQ(t.value("a"), "A");
    EXPECT_EQ(t.value("quote \"x\""), "Q\n");
    EXPECT_EQ(t.value("b"), "B");
    EXPECT_EQ(L("Copy"), "Copy");
    EXPECT_EQ(L("No such key here"), "No such key here");
    EXPECT_EQ(localizedString("Other", "NoTable", "No.bundle"), "Other");
}

TEST(Dates, FormatsAndParsesThePatternsInUse)
{
    QDateTime t(QDate(2014, 3, 9), QTime(7, 5, 30));
    EXPECT_EQ(formatDate(t, "yyyy-MM-dd HH:mm"), "2014-03-09 07:05");
    EXPECT_EQ(formatDate(t, "MMdd-HH-mm-ss"), "0309-07-05-30");
    EXPECT_EQ(formatDate(QDateTime(), "yyyy"), "");
    QDateTime z = parseDate("2014-03-09T07:05:30Z", "yyyy-MM-dd'T'HH:mm:ssZ");
    ASSERT_TRUE(z.isValid());
    EXPECT_EQ(z.toUTC().time(), QTime(7, 5, 30));
    EXPECT_EQ(parseDate("2014-03-09T07:05:30+0200", "yyyy-MM-dd'T'HH:mm:ssZ").toUTC().time(), QTime(5, 5, 30));
    EXPECT_FALSE(parseDate("2014-03-09T07:05:30.123Z", "yyyy-MM-dd'T'HH:mm:ssZ").isValid());
}

TEST(Keychain, StoresPrivatelyAndHashesSecrets)
{
    ASSERT_TRUE(Keychain::setData("svc", "acct", "token"));
    EXPECT_EQ(Keychain::data("svc", "acct").value_or(""), "token");
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(Keychain::itemPath("svc", "acct")).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(Keychain::remove("svc", "acct"));
    EXPECT_FALSE(Keychain::data("svc", "acct"));

    QString h = Keychain::hashSecret("1234", 1000);
    EXPECT_FALSE(h.contains("1234"));
    EXPECT_NE(h, Keychain::hashSecret("1234", 1000));   // salted
    EXPECT_TRUE(Keychain::verifySecret("1234", h));
    EXPECT_FALSE(Keychain::verifySecret("1235", h));
    EXPECT_FALSE(Keychain::verifySecret("1234", "garbage"));
}
