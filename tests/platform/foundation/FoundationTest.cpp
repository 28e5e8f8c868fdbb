#include <gtest/gtest.h>

#include "platform/foundation/Container.h"
#include "platform/foundation/Dates.h"
#include "platform/foundation/FileOps.h"
#include "platform/foundation/Keychain.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Queues.h"
#include "platform/foundation/SafeName.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/WorkPool.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QThread>
#include <atomic>
#include <sys/stat.h>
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

TEST(Queues, SerialQueueRunsInOrderAndOperationQueueCancels)
{
    SerialQueue q("Process Queue");
    std::vector<int> order;
    for (int i = 0; i < 50; ++i)
        q.async([&, i] { order.push_back(i); });
    q.waitUntilEmpty();
    ASSERT_EQ(order.size(), 50u);
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));

    OperationQueue oq(1);
    std::atomic_int ran{0};
    std::atomic_bool sawCancel{false};
    oq.addOperation([&](const std::atomic_bool& c) {
        while (!c)
            QThread::msleep(1);
        sawCancel = true;
    });
    for (int i = 0; i < 5; ++i)
        oq.addOperation([&](const std::atomic_bool&) { ++ran; });
    QThread::msleep(20);
    oq.cancelAllOperations();
    oq.waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(sawCancel);
    EXPECT_EQ(ran, 0);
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
