#include "DownloadManager/DownloadRoom.h"
#include "DownloadManager/RavelDownloadManager.h"
#include "DownloadManager/SegmentPlacer.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/FileOps.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/ScratchFile.h"
#include "tests/support/RangeServer.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <limits>
#include <atomic>
#include <thread>
#include <fcntl.h>
#include <time.h>
#include <csignal>
#include <cstdio>
#include <functional>

using namespace std::chrono_literals;

namespace {

// The end of the download's job; a cancelled one (a pause) is neither.
struct Watcher {
    bool finished = false, failed = false;
    fnd::ErrorRef error;
    QString result;
    void watch(RavelDownloadManager* r)
    {
        r->job()->onEnd(r, [this](const fnd::Job& job) {
            if (job.state() == fnd::Job::State::Succeeded) {
                finished = true;
                if (const QString* path = job.result<QString>())
                    result = *path;
            } else if (job.state() == fnd::Job::State::Failed) {
                failed = true;
                error = job.error();
            }
        });
    }
    bool ended() const { return finished || failed; }
};

class Downloader : public ::testing::Test {
protected:
    void SetUp() override
    {
        fnd::ensureContainer();
        fnd::setLogQuiet(true);
        ASSERT_TRUE(server.ok());
    }
    void TearDown() override { fnd::setLogQuiet(false); }

    std::unique_ptr<RavelDownloadManager> make(const QString& url, const QString& name, int chunks = 10)
    {
        auto r = std::make_unique<RavelDownloadManager>(QUrl(url));
        r->setDownloadDestinationPath(RavelDownloadManager::workingFolderFor(url, name) + '/' + name);
        r->setTotalChunk(chunks);
        r->setNumberOfWorkers(3);
        r->setRetryDelayMs(10);
        w.watch(r.get());
        return r;
    }
    bool run(RavelDownloadManager* r, std::chrono::milliseconds t = 90s)
    {
        r->startAsynchronous();
        return testsupport::runUntil([&] { return w.ended(); }, t);
    }
    QStringList docs(const QString& sub = QString()) const
    {
        return QDir(fnd::documentsPath() + sub).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }
    // A retry of the segment list at `url` into Documents/hls ends with the whole list there,
    // each segment with its bytes, asking the server only for `fetched` segments again, and
    // its working folder gone.
    void expectARetryPlacesTheList(const QString& url, const QList<QUrl>& segments, const QStringList& sums,
                                   int fetched = 0)
    {
        const qsizetype asked = server.requests().size();
        w = Watcher();
        auto retry = make(url, "list.m3u8");
        retry->setLsUrl(segments);
        retry->setSaveToDir("hls");
        ASSERT_TRUE(run(retry.get()));
        EXPECT_TRUE(w.finished) << (w.error ? w.error->description.toStdString() : "");
        EXPECT_EQ(server.requests().size(), asked + fetched);
        QStringList names;
        for (int k = 0; k < sums.size(); ++k) {
            names << QStringLiteral("segment_%1.ts").arg(k);
            EXPECT_EQ(sha256sum(fnd::documentsPath() + "/hls/" + names.last()), sums[k]) << k;
        }
        EXPECT_EQ(docs("/hls"), names);
        const QFileInfo work(QFileInfo(retry->downloadDestinationPath()).path());
        EXPECT_FALSE(work.exists());
        EXPECT_EQ(QDir(work.path()).entryList({".placed-*"}, QDir::Dirs | QDir::Hidden).join(' ').toStdString(), "");
    }
    // A list of `count` segments the server holds, "<prefix>0.ts" of `bytes` bytes and each
    // next one 1000 bytes more.
    struct ServedList {
        QStringList sums, urls;
        QList<QUrl> segments;
    };
    ServedList serveList(const QString& prefix, int count, qint64 bytes)
    {
        ServedList list;
        for (int i = 0; i < count; ++i) {
            const QString name = QStringLiteral("%1%2.ts").arg(prefix).arg(i);
            list.sums << server.addRandomFile(name, bytes + 1000 * i);
            list.urls << server.url("/m//" + name);
            list.segments << QUrl(list.urls.last());
        }
        return list;
    }
    int rangedRequests() const
    {
        int n = 0;
        for (const auto& o : server.requests())
            n += o.value("range").isString() ? 1 : 0;
        return n;
    }

    RangeServer server;
    Watcher w;
};

} // namespace

TEST(DownloaderSplit, KeysCoverTheFileOnceInOrder)
{
    // The vectors of the design, then every small size against every part count: the
    // ranges are contiguous, start at 0 and end at the last byte.
    EXPECT_EQ(RavelDownloadManager::splitKeys(1000, 10, true),
              QStringList({"0-100", "101-200", "201-300", "301-400", "401-500", "501-600", "601-700", "701-800",
                           "801-900", "901-999"}));
    const QStringList k1005 = RavelDownloadManager::splitKeys(1005, 10, true);
    EXPECT_EQ(k1005.size(), 11);
    EXPECT_EQ(k1005.at(9), "901-1000");
    EXPECT_EQ(k1005.last(), "1001-1004");
    EXPECT_EQ(RavelDownloadManager::splitKeys(5000000, -1, true),
              QStringList({"0-1000000", "1000001-2000000", "2000001-3000000", "3000001-4000000", "4000001-4999999"}));
    EXPECT_EQ(RavelDownloadManager::splitKeys(0, 10, true), QStringList({"0-0"}));
    EXPECT_EQ(RavelDownloadManager::splitKeys(777, 10, false), QStringList({"0-776"}));
    for (qint64 total = 1; total <= 40; ++total)
        for (int chunks : {-1, 1, 2, 3, 7, 10, 64}) {
            qint64 next = 0;
            for (const QString& k : RavelDownloadManager::splitKeys(total, chunks, true)) {
                const qint64 f = k.section('-', 0, 0).toLongLong(), l = k.section('-', 1).toLongLong();
                ASSERT_EQ(f, next) << total << " in " << chunks;
                ASSERT_GE(l, f);
                next = l + 1;
            }
            ASSERT_EQ(next, total) << total << " in " << chunks;
        }
}

TEST(DownloaderNames, OutsideNamesBecomeOneSafeComponent)
{
    struct Case {
        QByteArray header;
        QString name;
    } cases[] = {
        {"attachment; filename=\"a b.mp4\"", "a b.mp4"},
        {"attachment; filename*=UTF-8''%E2%82%AC%20rates.txt; filename=\"x.txt\"", QString::fromUtf8("€ rates.txt")},
        {"attachment; filename=\"../../evil.txt\"", "evil.txt"},
        {"attachment; filename=\"..\\\\..\\\\win.txt\"", "win.txt"},
        {"attachment; filename=\"..\"", ""},
        {"attachment; filename=\"/etc/passwd\"", "passwd"},
        {"attachment; filename=\"a\x01\x1f" "b.txt\"", "ab.txt"},
        {"inline", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RavelDownloadManager::fileNameFromHeader(c.header), c.name) << c.header.constData();
    EXPECT_EQ(RavelDownloadManager::fileNameFromUrl("http://h/a/watch?v=abc"), "watch.unknown");
    EXPECT_EQ(RavelDownloadManager::fileNameFromUrl("http://h/a/my%20clip.mp4?t=1"), "my clip.mp4");
    EXPECT_EQ(RavelDownloadManager::fileNameFromUrl("http://h/a/%2E%2E"), "download.unknown");
    const QString longName = QString(300, 'x') + ".mp4";
    const QString cut = RavelDownloadManager::safeFileName(longName);
    EXPECT_LE(cut.toUtf8().size(), 255);
    EXPECT_TRUE(cut.endsWith(".mp4"));
    EXPECT_EQ(net::HttpClient::loggable(QUrl("https://u:p@host:8443/private/path?token=SECRET#x")),
              "https://host:8443");
}

TEST_F(Downloader, ServersThatMisbehaveStillGiveTheWholeFile)
{
    // Each flag set is one kind of server; the file must arrive byte for byte.
    struct Case {
        const char* flags;
        int workersRangedAtMost;   // -1: no check
    } cases[] = {
        {"", -1}, {"noar", 1}, {"badar", 1}, {"ignore", -1}, {"nolen", 0}, {"wrongcr", -1},
        {"short2", -1}, {"reset2", -1}, {"fail3", -1}, {"fail1", -1},
    };
    int i = 0;
    for (const auto& c : cases) {
        w = Watcher();
        const QString name = QStringLiteral("f%1.bin").arg(i++);
        const QString sum = server.addRandomFile(name, 300001 + i);
        const int before = rangedRequests();
        auto r = make(server.url(QStringLiteral("/m/%1/%2").arg(c.flags, name)), name);
        ASSERT_TRUE(run(r.get())) << c.flags;
        // "fail1" fails the probe itself: that is a failure, never "finished".
        if (QByteArray(c.flags) == "fail1") {
            EXPECT_TRUE(w.failed);
            EXPECT_FALSE(w.finished);
            EXPECT_FALSE(QFileInfo::exists(fnd::documentsPath() + '/' + name));
            continue;
        }
        ASSERT_TRUE(w.finished) << c.flags << " " << (w.error ? w.error->description.toStdString() : "");
        EXPECT_EQ(r->finalFilePath(), fnd::documentsPath() + '/' + name) << c.flags;
        EXPECT_EQ(w.result, r->finalFilePath()) << c.flags;
        EXPECT_EQ(sha256sum(r->finalFilePath()), sum) << c.flags;
        EXPECT_EQ(r->totalReceived(), QFileInfo(r->finalFilePath()).size()) << c.flags;
        if (c.workersRangedAtMost >= 0)
            EXPECT_LE(rangedRequests() - before, c.workersRangedAtMost) << c.flags;
        // The working folder is gone once the file is in place.
        EXPECT_FALSE(QFileInfo::exists(QFileInfo(r->downloadDestinationPath()).path())) << c.flags;
    }
}

TEST_F(Downloader, AStalledRangeIsDroppedAndAskedAgain)
{
    const QString sum = server.addRandomFile("s.bin", 200000);
    auto r = make(server.url("/m/stall1/s.bin"), "s.bin");
    r->setLowSpeedTimeout(1);
    ASSERT_TRUE(run(r.get(), 60s));
    ASSERT_TRUE(w.finished);
    EXPECT_EQ(sha256sum(r->finalFilePath()), sum);
}

TEST_F(Downloader, RetriesAreBoundedAndEndInAFailure)
{
    server.addRandomFile("e.bin", 100000);
    auto r = make(server.url("/m/fail500/e.bin"), "e.bin");
    ASSERT_TRUE(run(r.get(), 60s));
    EXPECT_TRUE(w.failed);
    EXPECT_FALSE(w.finished);
    EXPECT_TRUE(docs().isEmpty());
    // Each range is asked again after a pause, a handful of times at most, not a hundred;
    // a server error is no reason to give up ranges for one stream.
    EXPECT_GT(rangedRequests(), 3);
    EXPECT_LE(rangedRequests(), 3 * 7);
    for (const auto& o : server.requests())
        EXPECT_NE(o.value("range").toString(), "bytes=0-99999");
}

TEST_F(Downloader, EveryRedirectKindUpdatesTheUrl)
{
    const QString sum = server.addRandomFile("r.bin", 250000);
    for (int code : {301, 302, 303, 307, 308}) {
        w = Watcher();
        const QString name = QStringLiteral("r%1.bin").arg(code);
        auto r = make(server.url(QStringLiteral("/redir/%1/m/x/r.bin").arg(code)), name);
        ASSERT_TRUE(run(r.get())) << code;
        ASSERT_TRUE(w.finished) << code;
        EXPECT_EQ(r->url().path(), "/m/x/r.bin") << code;
        EXPECT_EQ(sha256sum(r->finalFilePath()), sum) << code;
    }
    // The ranges went to the new address, never to the redirecting one.
    for (const auto& o : server.requests())
        if (o.value("range").isString())
            EXPECT_TRUE(o.value("path").toString().startsWith("/m/")) << o.value("path").toString().toStdString();
}

TEST_F(Downloader, RedirectNamesTheFile)
{
    const QString sum = server.addRandomFile("n.bin", 1000);
    auto r = make(server.url("/redircd/302/m/x/n.bin"), "n.bin");
    ASSERT_TRUE(run(r.get()));
    ASSERT_TRUE(w.finished);
    EXPECT_EQ(QFileInfo(r->finalFilePath()).fileName(), "a b.mp4");
    w = Watcher();
    auto u = make(server.url("/redir/302/m/x/n.bin"), "watch.unknown");
    ASSERT_TRUE(run(u.get()));
    ASSERT_TRUE(w.finished);
    EXPECT_EQ(QFileInfo(u->finalFilePath()).fileName(), "n.bin");
    EXPECT_EQ(sha256sum(u->finalFilePath()), sum);
}

TEST_F(Downloader, RedirectToAnotherSchemeIsRefused)
{
    auto r = make(server.url("/redirfile/x"), "x.bin");
    ASSERT_TRUE(run(r.get()));
    EXPECT_TRUE(w.failed);
    EXPECT_FALSE(w.finished);
    EXPECT_TRUE(docs().isEmpty());
}

TEST_F(Downloader, ServerNamesStayInsideTheirFolder)
{
    // Content-Disposition variants, traversal among them: the file lands directly in
    // Documents under a safe name, and nothing appears anywhere else under the home.
    struct Case {
        const char* flag;
        QString name;
    } cases[] = {
        {"cd1", "a b.mp4"},  {"cd2", QString::fromUtf8("€ rates.txt")}, {"cd3", "evil.txt"},
        {"cd4", "win.txt"},  {"cd5", "c5.bin"},                         {"cd6", "plain.bin"},
        {"cd7", "passwd"},
    };
    for (const auto& c : cases) {
        w = Watcher();
        const QString file = QStringLiteral("%1.bin").arg(QString::fromLatin1(c.flag).replace("cd", "c"));
        const QString sum = server.addRandomFile(file, 5000);
        auto r = make(server.url(QStringLiteral("/m/%1/%2").arg(c.flag, file)), file);
        ASSERT_TRUE(run(r.get())) << c.flag;
        ASSERT_TRUE(w.finished) << c.flag << " " << (w.error ? w.error->description.toStdString() : "");
        EXPECT_EQ(r->finalFilePath(), fnd::documentsPath() + '/' + c.name) << c.flag;
        EXPECT_EQ(sha256sum(r->finalFilePath()), sum) << c.flag;
    }
    EXPECT_FALSE(QFileInfo::exists(testsupport::home() + "/evil.txt"));
    EXPECT_FALSE(QFileInfo::exists(fnd::cachesPath() + "/evil.txt"));
    EXPECT_EQ(QDir(fnd::documentsPath()).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList());
}

TEST_F(Downloader, AFinishedFileNeverReplacesAnExistingOne)
{
    const QString sum = server.addRandomFile("clip.mp4", 4000);
    testsupport::writeFile(fnd::documentsPath() + "/clip.mp4", "mine");
    testsupport::writeFile(fnd::documentsPath() + "/Music/clip.mp4", "mine too");
    auto r = make(server.url("/m/x/clip.mp4"), "clip.mp4");
    ASSERT_TRUE(run(r.get()));
    ASSERT_TRUE(w.finished);
    EXPECT_EQ(r->finalFilePath(), fnd::documentsPath() + "/clip-1.mp4");
    EXPECT_EQ(testsupport::readFile(fnd::documentsPath() + "/clip.mp4"), "mine");
    w = Watcher();
    auto m = make(server.url("/m/y/clip.mp4"), "clip.mp4");
    m->setSaveToDir("Music");
    ASSERT_TRUE(run(m.get()));
    ASSERT_TRUE(w.finished);
    EXPECT_EQ(m->finalFilePath(), fnd::documentsPath() + "/Music/clip-1.mp4");
    EXPECT_EQ(sha256sum(m->finalFilePath()), sum);
}

TEST_F(Downloader, AFailedMoveIsAFailure)
{
    server.addRandomFile("mv.bin", 3000);
    auto r = make(server.url("/m/x/mv.bin"), "mv.bin");
    r->setSaveToDir("NotThere");
    ASSERT_TRUE(run(r.get()));
    EXPECT_TRUE(w.failed);
    EXPECT_FALSE(w.finished);
    EXPECT_TRUE(r->finalFilePath().isEmpty());
}

TEST_F(Downloader, APausedDownloadResumesInANewManagerAndOnlyFetchesWhatIsMissing)
{
    const qint64 size = 2 * 1024 * 1024;
    const QString sum = server.addRandomFile("big.bin", size);
    const QString url = server.url("/m/slow512/big.bin");
    {
        auto first = make(url, "big.bin");
        first->startAsynchronous();
        // Wait until some ranges are in, then pause and drop the manager.
        ASSERT_TRUE(testsupport::runUntil([&] { return first->totalReceived() > size / 2; }, 30s));
        first->cancel();
        // The pause ends the job as cancelled, at once, not when the transfers would have.
        ASSERT_TRUE(testsupport::runUntil([&] { return first->job()->isFinished(); }, 5s));
        EXPECT_EQ(first->job()->state(), fnd::Job::State::Cancelled);
        EXPECT_FALSE(w.ended());
    }
    const int sentBefore = rangedRequests();
    auto second = make(url, "big.bin");
    second->setNumberOfWorkers(10);
    ASSERT_TRUE(run(second.get(), 60s));
    ASSERT_TRUE(w.finished);
    EXPECT_EQ(sha256sum(second->finalFilePath()), sum);
    // At least the ranges finished before the pause were not asked again.
    EXPECT_LT(rangedRequests() - sentBefore, 10);
    EXPECT_EQ(second->totalReceived(), size);
    // The resume asked with the validator it saved.
    bool ifRange = false;
    for (const auto& o : server.requests())
        ifRange = ifRange || o.value("ifrange").isString();
    EXPECT_TRUE(ifRange);
}

TEST_F(Downloader, AFileChangedBetweenPauseAndResumeIsFetchedAgain)
{
    const qint64 size = 1024 * 1024;
    server.addRandomFile("chg.bin", size);
    const QString url = server.url("/m/slow512/chg.bin");
    {
        auto first = make(url, "chg.bin");
        first->startAsynchronous();
        ASSERT_TRUE(testsupport::runUntil([&] { return first->totalReceived() > size / 3; }, 30s));
        first->cancel();
    }
    const QString newSum = server.addRandomFile("chg.bin", size);  // same size, new content
    auto second = make(server.url("/m/x/chg.bin"), "chg.bin");
    // Same working folder as the first manager: the resume finds its ledger.
    second->setDownloadDestinationPath(RavelDownloadManager::workingFolderFor(url, "chg.bin") + "/chg.bin");
    ASSERT_TRUE(run(second.get()));
    ASSERT_TRUE(w.finished);
    EXPECT_EQ(sha256sum(second->finalFilePath()), newSum);
}

TEST_F(Downloader, WorkingFolderIsUnderTheCachesFolderPerDownload)
{
    const QString a = RavelDownloadManager::workingFolderFor("http://h/a.mp4", "a.mp4");
    const QString b = RavelDownloadManager::workingFolderFor("http://h/b/a.mp4", "a.mp4");
    EXPECT_NE(a, b);
    EXPECT_TRUE(a.startsWith(fnd::cachesPath() + "/"));
    // On the file system of Documents, so the finished file moves in with one rename.
    struct stat sa, sd;
    ASSERT_TRUE(fnd::files::createDirectory(a, true) == nullptr);
    ASSERT_EQ(::stat(QFile::encodeName(a).constData(), &sa), 0);
    ASSERT_EQ(::stat(QFile::encodeName(fnd::documentsPath()).constData(), &sd), 0);
    EXPECT_EQ(sa.st_dev, sd.st_dev);
}

TEST_F(Downloader, AnIdleWorkerTakesHalfOfARunningRange)
{
    // One range and three workers: the idle ones split what the first still has to fetch,
    // and the split ranges still make the whole file.
    const qint64 size = 12 * 1024 * 1024;
    const QString sum = server.addRandomFile("split.bin", size);
    auto r = make(server.url("/m/slow4096/split.bin"), "split.bin", 1);
    ASSERT_TRUE(run(r.get(), 60s));
    ASSERT_TRUE(w.finished);
    EXPECT_EQ(sha256sum(r->finalFilePath()), sum);
    EXPECT_GE(rangedRequests(), 3);
    EXPECT_EQ(r->totalReceived(), size);
}

TEST_F(Downloader, ASegmentListLandsInOrderAndAResumeFetchesOnlyWhatIsMissing)
{
    QStringList sums;
    QList<QUrl> segments;
    for (int i = 0; i < 4; ++i) {
        const QString name = QStringLiteral("seg%1.ts").arg(i);
        sums << server.addRandomFile(name, i == 2 ? 12000 : 3000 + 1000 * i);
        // The second segment fails once, the third comes slowly (about 3 s).
        const QString flags = i == 1 ? "fail1" : i == 2 ? "slow4" : "";
        segments << QUrl(server.url("/m/" + flags + "/" + name));
    }
    ASSERT_TRUE(QDir().mkpath(fnd::documentsPath() + "/hls"));
    const QString url = server.url("/list.m3u8");
    {
        // A paused run: some segments whole, the slow one cut off.
        auto first = make(url, "list.m3u8");
        first->setLsUrl(segments);
        first->setNumberOfWorkers(4);
        first->startAsynchronous();
        const QDir work(QFileInfo(first->downloadDestinationPath()).path());
        ASSERT_TRUE(testsupport::runUntil([&] { return work.entryList({"*.part"}, QDir::Files).size() == 3; }, 30s));
        first->cancel();
    }
    const int before = int(server.requests().size());
    auto second = make(url, "list.m3u8");
    second->setLsUrl(segments);
    second->setSaveToDir("/hls");
    ASSERT_TRUE(run(second.get(), 60s));
    ASSERT_TRUE(w.finished);
    // Only the slow segment was asked again, and nothing asked for a range.
    QStringList again;
    for (int i = before; i < server.requests().size(); ++i)
        again << server.requests()[i].value("path").toString();
    EXPECT_EQ(again, QStringList{"/m/slow4/seg2.ts"});
    EXPECT_EQ(rangedRequests(), 0);
    EXPECT_EQ(docs("/hls"), (QStringList{"segment_0.ts", "segment_1.ts", "segment_2.ts", "segment_3.ts"}));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(sha256sum(fnd::documentsPath() + QStringLiteral("/hls/segment_%1.ts").arg(i)), sums[i]) << i;
}

// A segment list that cannot be placed fails saying why before its first segment is
// fetched: a folder outside Documents or missing (neither is made), or a segment's name
// taken by another file, which stays as it was.
TEST_F(Downloader, ASegmentListThatCannotBePlacedFailsBeforeFetching)
{
    QList<QUrl> segments;
    for (int i = 0; i < 3; ++i) {
        server.addRandomFile(QStringLiteral("s%1.ts").arg(i), 400000);
        segments << QUrl(server.url(QStringLiteral("/m//s%1.ts").arg(i)));
    }
    const QString hls = fnd::documentsPath() + "/hls";
    testsupport::writeFile(hls + "/segment_1.ts", "someone else's");
    struct Case {
        const char* dir;
        int code;
    } cases[] = {{"/../escape", 3}, {"/missing", 4}, {"hls", EEXIST}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dir);
        w = Watcher();
        const qsizetype asked = server.requests().size();
        // A list of its own each time, with nothing fetched yet.
        auto r = make(server.url(QStringLiteral("/list.m3u8?%1").arg(c.code)), "list.m3u8");
        r->setLsUrl(segments);
        r->setSaveToDir(QString::fromLatin1(c.dir));
        ASSERT_TRUE(run(r.get()));
        EXPECT_TRUE(w.failed);
        ASSERT_NE(w.error, nullptr);
        EXPECT_EQ(w.error->code, c.code) << w.error->description.toStdString();
        EXPECT_FALSE(w.error->description.contains(testsupport::home())) << w.error->description.toStdString();
        EXPECT_EQ(server.requests().size(), asked);
        EXPECT_FALSE(QFileInfo::exists(fnd::documentsPath() + "/../escape"));
        EXPECT_FALSE(QFileInfo::exists(fnd::documentsPath() + "/missing"));
    }
    EXPECT_EQ(docs("/hls"), QStringList{"segment_1.ts"});
    EXPECT_EQ(testsupport::readFile(hls + "/segment_1.ts"), "someone else's");
}

// A Documents that cannot be reached (its link's folder gone, or a file in its place) is
// said in words before anything is fetched: a download into it or a folder of it, and a
// segment list.
TEST_F(Downloader, ADocumentsThatCannotBeReachedIsSaidBeforeFetching)
{
    server.addRandomFile("whole.bin", 3 << 20);
    QList<QUrl> segments;
    for (int i = 0; i < 2; ++i) {
        server.addRandomFile(QStringLiteral("u%1.ts").arg(i), 100000);
        segments << QUrl(server.url(QStringLiteral("/m//u%1.ts").arg(i)));
    }
    const QString drive = testsupport::makeTempDir("Drive");
    ASSERT_TRUE(QDir().mkpath(drive + "/away/hls"));
    testsupport::writeFile(drive + "/a file", "not a folder");
    struct Case {
        const char* what;
        bool list;
        const char* sub;
    } cases[] = {{"a download", false, ""}, {"a download into a folder", false, "hls"},
                 {"a segment list", true, "hls"}};
    int n = 0;
    for (const QString& target : {drive + "/gone", drive + "/a file"}) {
        const testsupport::DocumentsLink link(target);
        for (const Case& c : cases) {
            SCOPED_TRACE(target.toStdString() + ", " + c.what);
            w = Watcher();
            const qsizetype asked = server.requests().size();
            const QString url = c.list ? server.url(QStringLiteral("/list.m3u8?%1").arg(++n))
                                       : server.url(QStringLiteral("/m/x/whole.bin?%1").arg(++n));
            auto r = make(url, c.list ? "list.m3u8" : "whole.bin");
            if (c.list)
                r->setLsUrl(segments);
            r->setSaveToDir(QString::fromLatin1(c.sub));
            ASSERT_TRUE(run(r.get()));
            EXPECT_TRUE(w.failed);
            ASSERT_NE(w.error, nullptr);
            EXPECT_TRUE(w.error->description.startsWith("Documents cannot be reached: "))
                << w.error->description.toStdString();
            // At most the probe asked the server; no range, no segment.
            EXPECT_LE(server.requests().size(), asked + (c.list ? 0 : 1));
            EXPECT_EQ(rangedRequests(), 0);
        }
    }
    EXPECT_EQ(QDir(drive + "/away/hls").entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
}

namespace {

// The environment that tells the child below what to place and where to stop.
const char* const kChildHome = "RB_SEGMENT_CHILD_HOME";
const char* const kChildList = "RB_SEGMENT_CHILD_LIST";
const char* const kChildSegments = "RB_SEGMENT_CHILD_SEGMENTS";
const char* const kChildStop = "RB_SEGMENT_CHILD_STOP";

} // namespace

// Run only as the child of the test below: places a segment list into Documents/hls of
// the parent's container and kills itself (SIGKILL) at the step of the placing it is told
// ("sweep 3"). A stop that ends in "half" first takes the first mark out of the folder
// being removed, as a removal cut short does.
TEST(SegmentListChild, DISABLED_PlacesUntilKilled)
{
    ASSERT_TRUE(qEnvironmentVariableIsSet(kChildHome));
    qputenv("REELBOX_HOME", qgetenv(kChildHome));
    fnd::setLogQuiet(true);
    const QString stop = qEnvironmentVariable(kChildStop);
    const QString url = qEnvironmentVariable(kChildList);
    const QFileInfo work(RavelDownloadManager::workingFolderFor(url, "list.m3u8"));
    SegmentPlacer::setStepWatch([stop, work](const QString& step, int k) {
        if (!stop.startsWith(QStringLiteral("%1 %2").arg(step).arg(k)))
            return;
        if (stop.endsWith(" half"))
            for (const QString& placed :
                 QDir(work.path()).entryList({".placed-" + work.fileName() + "-*"}, QDir::Dirs | QDir::Hidden))
                QFile::remove(work.path() + '/' + placed + "/segment-1-2.placing");
        std::printf("stopping at %s\n", qPrintable(stop));
        std::fflush(stdout);
        ::kill(::getpid(), SIGKILL);
    });
    QList<QUrl> segments;
    for (const QString& u : qEnvironmentVariable(kChildSegments).split(' '))
        segments << QUrl(u);
    RavelDownloadManager r{QUrl(url)};
    r.setDownloadDestinationPath(work.filePath() + "/list.m3u8");
    r.setLsUrl(segments);
    r.setSaveToDir("hls");
    Watcher w;
    w.watch(&r);
    r.startAsynchronous();
    testsupport::runUntil([&] { return w.ended(); }, 120s);
    ADD_FAILURE() << "not stopped at " << stop.toStdString() << (w.error ? ": " + w.error->description.toStdString() : "");
}

namespace {

// Runs the child test `test` of this program with `vars` added to its environment, until it
// kills itself saying `stopping`.
void runUntilKilled(const QString& test, const QList<std::pair<const char*, QString>>& vars, const QByteArray& stopping)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const auto& [name, value] : vars)
        env.insert(name, value);
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=" + test, "--gtest_also_run_disabled_tests"});
    ASSERT_TRUE(child.waitForFinished(180000));
    const QByteArray out = child.readAllStandardOutput();
    ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << out.toStdString();
    ASSERT_TRUE(out.contains(stopping)) << out.toStdString();
}

// The segment list at `url` placed by the child above into Documents/hls, killed at `stop`.
void placeUntilKilled(const QString& url, const QStringList& segmentUrls, const QString& stop)
{
    runUntilKilled("SegmentListChild.DISABLED_PlacesUntilKilled",
                   {{kChildHome, testsupport::home()}, {kChildList, url}, {kChildSegments, segmentUrls.join(' ')},
                    {kChildStop, stop}},
                   "stopping at " + stop.toUtf8());
}

} // namespace

// A segment list killed at any step of its placing (before a segment's mark, between its
// mark and its move, once all are in place, while its working folder goes, whole or with a
// mark already removed) is retried: the retry knows the segments it had moved as its own,
// fetches nothing again, and the folder holds the whole list, each segment with its bytes.
// On Documents' own disk, and on another one where segments are copied.
TEST_F(Downloader, ASegmentListKilledWhilePlacingIsPlacedWholeByARetry)
{
    constexpr int kSegments = 3;
    const ServedList list = serveList("k", kSegments, 100000);
    const QStringList &sums = list.sums, &urls = list.urls;
    const QList<QUrl>& segments = list.segments;
    QStringList stops;
    for (int k = 0; k < kSegments; ++k)
        stops << QStringLiteral("mark %1").arg(k) << QStringLiteral("move %1").arg(k);
    stops << QStringLiteral("clear %1").arg(kSegments) << QStringLiteral("sweep %1").arg(kSegments)
          << QStringLiteral("sweep %1 half").arg(kSegments);
    for (const bool otherDisk : {false, true}) {
        std::unique_ptr<testsupport::DocumentsOnOtherDisk> elsewhere;
        if (otherDisk) {
            elsewhere = std::make_unique<testsupport::DocumentsOnOtherDisk>();
            if (elsewhere->path().isEmpty()) {
                std::printf("no second file system, the copy is not tried: %s\n", qPrintable(elsewhere->why()));
                continue;
            }
        }
        for (const QString& stop : stops) {
            SCOPED_TRACE((otherDisk ? "other disk, " : "same disk, ") + stop.toStdString());
            const QString hls = fnd::documentsPath() + "/hls";
            QDir(hls).removeRecursively();
            ASSERT_TRUE(QDir().mkpath(hls));
            // A list of its own (its own working folder) for each stop.
            const QString url = server.url(QStringLiteral("/list.m3u8?%1-%2").arg(otherDisk).arg(stop));
            ASSERT_NO_FATAL_FAILURE(placeUntilKilled(url, urls, stop));

            if (stop.endsWith(" half")) {
                // Retried into another folder, where another file has the name of the segment
                // whose mark went, the list takes that file for no segment of its own.
                const QString other = fnd::documentsPath() + "/other";
                testsupport::writeFile(other + "/segment_0.ts", "someone else's");
                w = Watcher();
                auto elsewhere = make(url, "list.m3u8");
                elsewhere->setLsUrl(segments);
                elsewhere->setSaveToDir("other");
                ASSERT_TRUE(run(elsewhere.get()));
                EXPECT_TRUE(w.failed);
                EXPECT_EQ(w.error ? w.error->code : 0, EEXIST);
                EXPECT_EQ(testsupport::readFile(other + "/segment_0.ts"), "someone else's");
                QDir(other).removeRecursively();
            }
            expectARetryPlacesTheList(url, segments, sums);
        }
    }
}

// A segment list placed on a Documents disk without room for it fails saying so, and what
// was not placed stays in the working folder: a disk short of room beforehand takes none of
// the segments, one that something else filled meanwhile keeps those already placed. Once
// there is room, a retry places the rest without fetching anything again.
TEST_F(Downloader, ASegmentListDocumentsCannotHoldFailsAndARetryPlacesTheRest)
{
    constexpr int kSegments = 6;
    const testsupport::DocumentsOnOtherDisk small(2);
    if (small.path().isEmpty())
        GTEST_SKIP() << "no small disk: " << small.why().toStdString();
    QStringList sums;
    QList<QUrl> segments;
    for (int i = 0; i < kSegments; ++i) {
        const QString name = QStringLiteral("s%1.ts").arg(i);
        sums << server.addRandomFile(name, 300000);
        segments << QUrl(server.url("/m//" + name));
    }
    struct RealDisk {
        ~RealDisk() { RavelDownloadManager::setFreeSpaceReading(nullptr); }
    } realDiskAfter;
    for (const bool filledMeanwhile : {false, true}) {
        SCOPED_TRACE(filledMeanwhile ? "filled meanwhile" : "short beforehand");
        const QString hls = fnd::documentsPath() + "/hls";
        ASSERT_TRUE(QDir().mkpath(hls));
        // 1 MiB of the 2 is taken: about three of the six segments fit.
        testsupport::writeFile(fnd::documentsPath() + "/filler", QByteArray(1024 * 1024, 'f'));
        if (filledMeanwhile)
            RavelDownloadManager::setFreeSpaceReading([](const QString&) { return qint64(1) << 40; });
        const QString url = server.url(filledMeanwhile ? "/list.m3u8?b" : "/list.m3u8?a");
        w = Watcher();
        auto first = make(url, "list.m3u8");
        first->setLsUrl(segments);
        first->setSaveToDir("hls");
        ASSERT_TRUE(run(first.get()));
        EXPECT_TRUE(w.failed);
        if (w.error) {
            EXPECT_EQ(w.error->code, ENOSPC) << w.error->description.toStdString();
        }
        const QStringList placed = docs("/hls");
        if (filledMeanwhile) {
            EXPECT_GT(placed.size(), 0);
            EXPECT_LT(placed.size(), kSegments);
        } else {
            EXPECT_EQ(placed.join(' ').toStdString(), "");
        }
        // The first segments in order, whole; the others wait in the working folder.
        for (int i = 0; i < placed.size(); ++i) {
            EXPECT_EQ(placed[i], QStringLiteral("segment_%1.ts").arg(i));
            EXPECT_EQ(sha256sum(hls + '/' + placed[i]), sums[i]) << i;
        }
        const QDir work(QFileInfo(first->downloadDestinationPath()).path());
        EXPECT_EQ(work.entryList({"*.part"}, QDir::Files).size(), kSegments - placed.size());

        RavelDownloadManager::setFreeSpaceReading(nullptr);
        ASSERT_TRUE(QFile::remove(fnd::documentsPath() + "/filler"));
        expectARetryPlacesTheList(url, segments, sums);
        QDir(hls).removeRecursively();
    }
}

// The finished file's name is chosen before its first range, as an upload's is: a taken
// name is numbered (one without a "." at its end, a long one in a shortened stem, or in a
// shortened extension when that alone is too long, so that it fits 255 bytes), however many
// numbers are taken; when no name can be had, the download fails before the server has sent
// the file.
TEST_F(Downloader, ATakenNameIsNumberedOrRefusedBeforeTheFileIsFetched)
{
    const QString e125(125, QChar(0xE9));   // 250 bytes
    const QString dotted = "." + QString(254, 'h');   // 255 bytes and no stem to shorten
    struct Case {
        const char* what;
        QString name, sub;
        int taken;          // the name and its first numbers, taken in the folder beforehand
        QString expected;   // empty: no name can be had
        int code;
    } cases[] = {
        {"a name without a dot", "README", "", 1, "README-1", 0},
        {"a name whose number would pass 255 bytes", e125 + ".bin", "", 1, QString(124, QChar(0xE9)) + "-1.bin", 0},
        {"a name taken 10,000 times", "many.bin", "Music", 10000, "many-10000.bin", 0},
        {"a dotted name of 255 bytes: its extension gives way", dotted, "", 1, "-1." + QString(252, 'h'), 0},
        {"an extension of 250 bytes", "a." + QString(250, 'x'), "", 10, "a-10." + QString(250, 'x'), 0},
        {"a folder that is not there", "x.bin", "NotThere", 0, "", 4},
    };
    const qint64 bigSize = 32 * 1024 * 1024;
    const QString small = server.addRandomFile("small.bin", 200000);
    server.addRandomFile("big.bin", bigSize);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString folder = fnd::documentsPath() + (c.sub.isEmpty() ? "" : "/" + c.sub);
        if (c.sub != "NotThere")
            ASSERT_TRUE(QDir().mkpath(folder));
        const int dot = c.name.lastIndexOf('.');
        for (int n = 0; n < c.taken; ++n) {
            const QString taken = n == 0 ? c.name
                                  : dot < 0 ? QStringLiteral("%1-%2").arg(c.name).arg(n)
                                            : QStringLiteral("%1-%2%3").arg(c.name.left(dot)).arg(n).arg(c.name.mid(dot));
            const int fd = ::open(QFile::encodeName(folder + '/' + taken).constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            ASSERT_GE(fd, 0) << n;
            ::close(fd);
        }
        const bool fails = c.expected.isEmpty();
        const int rangedBefore = rangedRequests();
        const qint64 sentBefore = server.bytesSent();
        w = Watcher();
        auto r = make(server.url(fails ? "/m/x/big.bin" : "/m/x/small.bin"), c.name);
        r->setSaveToDir(c.sub);
        ASSERT_TRUE(run(r.get()));
        if (!fails) {
            EXPECT_TRUE(w.finished) << (w.error ? w.error->description.toStdString() : "");
            EXPECT_EQ(r->finalFilePath().toStdString(), (folder + '/' + c.expected).toStdString());
            EXPECT_EQ(sha256sum(folder + '/' + c.expected).toStdString(), small.toStdString());
            continue;
        }
        EXPECT_TRUE(w.failed);
        if (w.error) {
            EXPECT_EQ(w.error->code, c.code) << w.error->description.toStdString();
        }
        // Refused before any range: the server sent at most what the probe's socket took.
        EXPECT_EQ(rangedRequests(), rangedBefore);
        ASSERT_TRUE(testsupport::runUntil([&] { return server.answered() == server.requests().size(); }));
        EXPECT_LT(server.bytesSent() - sentBefore, bigSize / 2);
    }
}

// A folder of Documents that is a link to another folder of Documents (listed and opened
// as that folder) takes downloads and segment lists into the folder it leads to; one that
// leads outside Documents is refused before anything is fetched, as a path outside is.
TEST_F(Downloader, AFolderThatIsALinkTakesWhatItLeadsToInsideDocuments)
{
    const QString sum = server.addRandomFile("into.bin", 200000);
    QStringList sums;
    QList<QUrl> segments;
    for (int i = 0; i < 2; ++i) {
        sums << server.addRandomFile(QStringLiteral("l%1.ts").arg(i), 50000);
        segments << QUrl(server.url(QStringLiteral("/m//l%1.ts").arg(i)));
    }
    const QString docs = fnd::documentsPath();
    const QString outside = testsupport::makeTempDir("Outside");
    ASSERT_TRUE(QDir().mkpath(docs + "/Real"));
    ASSERT_TRUE(QFile::link(docs + "/Real", docs + "/Linked"));
    ASSERT_TRUE(QFile::link(outside, docs + "/Away"));
    int n = 0;
    for (const bool list : {false, true}) {
        for (const char* sub : {"Linked", "Away"}) {
            SCOPED_TRACE(std::string(list ? "a segment list into " : "a download into ") + sub);
            const bool inside = QString::fromLatin1(sub) == "Linked";
            w = Watcher();
            const qsizetype asked = server.requests().size();
            auto r = list ? make(server.url(QStringLiteral("/list.m3u8?%1").arg(++n)), "list.m3u8")
                          : make(server.url(QStringLiteral("/m/x/into.bin?%1").arg(++n)), "into.bin");
            if (list)
                r->setLsUrl(segments);
            r->setSaveToDir(QString::fromLatin1(sub));
            ASSERT_TRUE(run(r.get()));
            if (!inside) {
                EXPECT_TRUE(w.failed);
                ASSERT_NE(w.error, nullptr);
                EXPECT_EQ(w.error->code, 3) << w.error->description.toStdString();
                EXPECT_LE(server.requests().size(), asked + (list ? 0 : 1));
                continue;
            }
            ASSERT_TRUE(w.finished) << (w.error ? w.error->description.toStdString() : "");
            if (list) {
                EXPECT_EQ(sha256sum(docs + "/Real/segment_0.ts"), sums[0]);
                EXPECT_EQ(sha256sum(docs + "/Real/segment_1.ts"), sums[1]);
            } else {
                EXPECT_EQ(sha256sum(docs + "/Real/into.bin"), sum);
            }
            EXPECT_TRUE(QFileInfo(docs + "/Linked").isSymLink());
        }
    }
    EXPECT_EQ(QDir(outside).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden), QStringList());
}

// A size that cannot be real never reaches the split: it is refused against the free
// space, and the split itself never overflows or runs away.
TEST_F(Downloader, AHugeSizeIsRefusedAndTheSplitStaysBounded)
{
    const qint64 max = std::numeric_limits<qint64>::max();
    for (int chunks : {10, -1, 3}) {
        const QStringList keys = RavelDownloadManager::splitKeys(max, chunks, true);
        ASSERT_LE(keys.size(), 10001) << chunks;
        qint64 next = 0;
        for (const QString& k : keys) {
            ASSERT_EQ(k.section('-', 0, 0).toLongLong(), next) << chunks;
            next = k.section('-', 1).toLongLong() + 1;
            ASSERT_GT(next, 0) << chunks;
        }
        EXPECT_EQ(keys.last().section('-', 1).toLongLong(), max - 1) << chunks;
    }
    server.addRandomFile("h.bin", 10);
    auto r = make(server.url("/m/huge/h.bin"), "h.bin");
    ASSERT_TRUE(run(r.get(), 60s));
    EXPECT_TRUE(w.failed);
    ASSERT_NE(w.error, nullptr);
    EXPECT_EQ(w.error->code, ENOSPC);
    EXPECT_EQ(rangedRequests(), 0);
}

// A server that changes the file mid-download and ignores If-Range: every range reply's
// validator is checked, the download starts again, and the file is the new one whole.
TEST_F(Downloader, AFileChangedMidDownloadIsNeverStitched)
{
    const QString old = server.addRandomFile("v.bin", 1000000);
    auto reversed = testsupport::python(
        "import hashlib,sys; print(hashlib.sha256(open(sys.argv[1],'rb').read()[::-1]).hexdigest())",
        {server.root() + "/v.bin"});
    ASSERT_TRUE(reversed.ok());
    auto r = make(server.url("/m/change2/v.bin"), "v.bin");
    r->setNumberOfWorkers(1);
    ASSERT_TRUE(run(r.get()));
    ASSERT_TRUE(w.finished) << (w.error ? w.error->description.toStdString() : "");
    EXPECT_EQ(sha256sum(r->finalFilePath()), QString::fromLatin1(reversed.out.trimmed()));
    bool ifRange = false;
    for (const auto& o : server.requests())
        ifRange = ifRange || o.value("ifrange").isString();
    EXPECT_TRUE(ifRange);
}

// Names of the downloader's own working files, and the scratch pattern, are ordinary
// download names.
TEST_F(Downloader, NamesLikeWorkingFilesDownloadWhole)
{
    for (const QString name : {"data.part", "ledger.json", ".rbx-1.part"}) {
        w = Watcher();
        const QString sum = server.addRandomFile("wf.bin", 200000);
        auto r = make(server.url("/m/x/wf.bin?" + name), name);
        ASSERT_TRUE(run(r.get())) << name.toStdString();
        ASSERT_TRUE(w.finished) << name.toStdString() << (w.error ? w.error->description.toStdString() : "");
        EXPECT_EQ(r->finalFilePath(), fnd::documentsPath() + '/' + name);
        EXPECT_EQ(sha256sum(r->finalFilePath()), sum) << name.toStdString();
    }
    // The sweep of stale scratch files leaves a user's look-alike alone.
    fnd::ScratchFile::removeStale({fnd::documentsPath()});
    EXPECT_TRUE(QFileInfo::exists(fnd::documentsPath() + "/.rbx-1.part"));
    const QString exact = ".rbx-0123456789abcdef0123456789abcdef.part";
    EXPECT_EQ(RavelDownloadManager::safeFileName(exact), "_" + exact);
    // Such a name of 255 bytes is marked too, and still fits.
    const QString tail = "." + QString(212, 'x');
    const QString marked = RavelDownloadManager::safeFileName(exact + tail);
    EXPECT_LE(marked.toUtf8().size(), 255);
    EXPECT_FALSE(fnd::ScratchFile::isScratchName(marked));
    EXPECT_TRUE(marked.endsWith(tail));
}

// Documents on another file system: the file is copied in, appears whole under its name,
// and the working copy is gone; a segment list's segments are copied into their folder.
TEST_F(Downloader, ADocumentsOnAnotherFileSystemReceivesTheFile)
{
    const QString docs = fnd::documentsPath();
    const testsupport::DocumentsOnOtherDisk elsewhere;
    if (elsewhere.path().isEmpty())
        GTEST_SKIP() << "no second file system: " << elsewhere.why().toStdString();
    const QString sum = server.addRandomFile("x.bin", 3000000);
    auto r = make(server.url("/m/x/x.bin"), "x.bin");
    ASSERT_TRUE(run(r.get()));
    ASSERT_TRUE(w.finished) << (w.error ? w.error->description.toStdString() : "");
    EXPECT_EQ(r->finalFilePath(), docs + "/x.bin");
    EXPECT_EQ(sha256sum(r->finalFilePath()), sum);
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(r->downloadDestinationPath()).path()));

    // A segment list lands in its folder there too.
    ASSERT_TRUE(QDir().mkpath(docs + "/hls"));
    w = Watcher();
    const QString segment = server.addRandomFile("seg0.ts", 3000);
    auto list = make(server.url("/list.m3u8"), "list.m3u8");
    list->setLsUrl({QUrl(server.url("/m//seg0.ts"))});
    list->setSaveToDir("/hls");
    ASSERT_TRUE(run(list.get()));
    EXPECT_TRUE(w.finished);
    EXPECT_EQ(sha256sum(docs + "/hls/segment_0.ts"), segment);
}

// Two downloads whose files are whole at the same moment, onto a Documents on another disk
// with room for one of them: one is copied in whole, the other fails at once saying that
// Documents has no room for it, leaves nothing there and keeps its whole file for a retry.
TEST_F(Downloader, TwoDownloadsFinishingTogetherOntoADiskWithRoomForOneFinishOne)
{
    constexpr qint64 kSize = 3 * 1024 * 1024;
    const testsupport::DocumentsOnOtherDisk small(5);
    if (small.path().isEmpty())
        GTEST_SKIP() << "no small disk: " << small.why().toStdString();
    const QStringList names{"one.bin", "two.bin"};
    // Each whole file waits to be placed until the other is whole too.
    std::atomic_bool both{false};
    fnd::Job::setBeforeWork(QStringLiteral("download step"), [&both, names](const fnd::Job& step) {
        if (!step.name().startsWith(QStringLiteral("moving into Documents")))
            return;
        testsupport::holdUntil(
            [&] {
                const QStringList running = fnd::Job::running();
                both = both || std::all_of(names.begin(), names.end(), [&](const QString& n) {
                    return running.contains(QStringLiteral("moving into Documents (%1)").arg(n));
                });
                return both || step.token().isCancelled();
            },
            120s);
    });
    struct Unhook {
        ~Unhook() { fnd::Job::setBeforeWork(QString(), nullptr); }
    } unhook;
    struct One {
        QString sum;
        Watcher w;
        std::unique_ptr<RavelDownloadManager> r;
    };
    std::vector<One> all(names.size());
    for (int i = 0; i < names.size(); ++i) {
        all[i].sum = server.addRandomFile(names[i], kSize);
        const QString url = server.url("/m/x/" + names[i]);
        all[i].r = std::make_unique<RavelDownloadManager>(QUrl(url));
        all[i].r->setDownloadDestinationPath(RavelDownloadManager::workingFolderFor(url, names[i]) + '/' + names[i]);
        all[i].r->setRetryDelayMs(10);
        all[i].w.watch(all[i].r.get());
    }
    for (One& o : all)
        o.r->startAsynchronous();
    ASSERT_TRUE(testsupport::runUntil(
        [&] { return std::all_of(all.begin(), all.end(), [](const One& o) { return o.w.ended(); }); }, 120s));
    QStringList finished;
    for (int i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i].toStdString());
        const One& o = all[i];
        if (o.w.finished) {
            finished << names[i];
            EXPECT_EQ(sha256sum(o.r->finalFilePath()), o.sum);
            continue;
        }
        ASSERT_NE(o.w.error, nullptr);
        EXPECT_EQ(o.w.error->code, ENOSPC);
        EXPECT_TRUE(o.w.error->description.startsWith("Not enough free space in Documents for " + names[i]))
            << o.w.error->description.toStdString();
        EXPECT_EQ(QFileInfo(QFileInfo(o.r->downloadDestinationPath()).path() + "/data.part").size(), kSize);
    }
    ASSERT_EQ(finished.size(), 1) << finished.join(' ').toStdString();
    // Only the finished file: no scratch copy of the other.
    EXPECT_EQ(docs(), finished);
}

namespace {
// What a file or tree takes on its disk.
qint64 allocatedBytes(const QString& path)
{
    qint64 sum = 0;
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) == 0)
        sum += qint64(st.st_blocks) * 512;
    fnd::files::walk(path, [&](const QString&, const struct stat& s) {
        sum += qint64(s.st_blocks) * 512;
        return true;
    });
    return sum;
}

// A working folder as a download leaves it: its data and ledger, last touched `age` ago.
QString workingFolder(const QString& id, qint64 bytes, int ageSeconds)
{
    const QString dir = fnd::cachesPath() + "/Downloads/" + id;
    testsupport::writeFile(dir + "/data.part", QByteArray(int(bytes), 'd'));
    testsupport::writeFile(dir + "/ledger.json", R"({"totalBytes":"1","done":[]})");
    struct timespec when[2];
    clock_gettime(CLOCK_REALTIME, &when[0]);
    when[0].tv_sec -= ageSeconds;
    when[1] = when[0];
    for (const QString& p : {dir + "/data.part", dir + "/ledger.json", dir})
        ::utimensat(AT_FDCWD, QFile::encodeName(p).constData(), when, 0);
    return dir;
}
} // namespace

// Working folders of an earlier run hold their space: a download short of room removes
// those that no manager holds, oldest first and only as many as it needs; a folder a
// manager of this run holds stays, and when even all the others would not make room,
// nothing is removed.
TEST_F(Downloader, ADownloadShortOfRoomRemovesOnlyWorkingFoldersNobodyHolds)
{
    constexpr qint64 KiB = 1024;
    struct Case {
        qint64 diskKiB, fileBytes;
        bool finishes;
        QStringList kept;   // of the earlier run's folders
    } cases[] = {
        {5 * 1024, 1536 * KiB, true, {"run1-b", "run1-c"}},
        {4608, 4096 * KiB, false, {"run1-a", "run1-b", "run1-c"}},
        {64 * 1024, 1536 * KiB, true, {"run1-a", "run1-b", "run1-c"}},
    };
    // A disk of `disk` bytes holding the working folders and Documents.
    std::atomic<qint64> disk{0};
    RavelDownloadManager::setFreeSpaceReading([&disk](const QString&) {
        return std::max<qint64>(0, disk.load() - allocatedBytes(fnd::cachesPath() + "/Downloads") -
                                       allocatedBytes(fnd::documentsPath()));
    });
    struct RealDisk {
        ~RealDisk() { RavelDownloadManager::setFreeSpaceReading(nullptr); }
    } realDiskAfter;
    int i = 0;
    for (const auto& c : cases) {
        w = Watcher();
        QDir(fnd::cachesPath() + "/Downloads").removeRecursively();
        disk = c.diskKiB * KiB;
        // The oldest folder belongs to a paused download of this run.
        const QString held = workingFolder("held", 1024 * KiB, 400);
        RavelDownloadManager paused{QUrl(server.url("/m/x/paused.bin"))};
        paused.setDownloadDestinationPath(held + "/paused.bin");
        workingFolder("run1-a", 1024 * KiB, 300);
        workingFolder("run1-b", 1024 * KiB, 200);
        workingFolder("run1-c", 1024 * KiB, 100);
        const QString name = QStringLiteral("room%1.bin").arg(i++);
        const QString sum = server.addRandomFile(name, c.fileBytes);
        const int before = rangedRequests();
        auto r = make(server.url("/m/x/" + name), name);
        ASSERT_TRUE(run(r.get())) << c.diskKiB;
        EXPECT_EQ(w.finished, c.finishes) << c.diskKiB << " " << (w.error ? w.error->description.toStdString() : "");
        if (c.finishes) {
            EXPECT_EQ(sha256sum(r->finalFilePath()), sum) << c.diskKiB;
        } else {
            ASSERT_NE(w.error, nullptr);
            EXPECT_EQ(w.error->code, ENOSPC);
            EXPECT_EQ(rangedRequests(), before);
        }
        QStringList kept;
        for (const QString& id : {"run1-a", "run1-b", "run1-c"})
            if (QFileInfo::exists(fnd::cachesPath() + "/Downloads/" + id))
                kept << id;
        EXPECT_EQ(kept, c.kept) << c.diskKiB;
        EXPECT_EQ(QFileInfo(held + "/data.part").size(), 1024 * KiB) << c.diskKiB;
        EXPECT_TRUE(QFileInfo::exists(held + "/ledger.json")) << c.diskKiB;
    }
}

// A segment list killed while it is placed (between two segments, once all are in place,
// while its working folder goes) keeps no segment in the caches folder for good: after the
// restart, downloads short of room take the segments it had not placed, as they take an
// earlier download's folder, but never what tells its retry which segments in the folder
// are its own. The retry fetches again only what was not placed and places the list whole.
TEST_F(Downloader, ASegmentListKilledWhilePlacingIsRetriedAfterRoomWasMade)
{
    const ServedList list = serveList("r", 3, 60000);
    const struct {
        const char* stop;
        int unplaced;
    } cases[] = {{"move 1", 2}, {"clear 3", 0}, {"sweep 3", 0}};
    for (const auto& c : cases) {
        const QString stop = QString::fromLatin1(c.stop);
        SCOPED_TRACE(c.stop);
        const QString hls = fnd::documentsPath() + "/hls";
        QDir(hls).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(hls));
        const QString url = server.url("/list.m3u8?room-" + stop);
        ASSERT_NO_FATAL_FAILURE(placeUntilKilled(url, list.urls, stop));
        const QString earlier = workingFolder("earlier", 4096, 60);
        // What downloads meeting a full disk do, as often as there is anything to take.
        for (int n = 0; DownloadRoom::removeOldestLeftover(); ++n)
            ASSERT_LT(n, 10);
        EXPECT_FALSE(QFileInfo::exists(earlier));
        QStringList kept;
        fnd::files::walk(DownloadRoom::downloadsRoot(), [&](const QString& path, const struct stat& st) {
            if (S_ISREG(st.st_mode) && !path.endsWith(".placing"))
                kept << path;
            return true;
        });
        EXPECT_EQ(kept.join(' ').toStdString(), "");
        expectARetryPlacesTheList(url, list.segments, list.sums, c.unplaced);
    }
}

// A segment list dropped after a stop while it was placed (its working folder with marks,
// or the folder under its "placed" name) leaves nothing of its own in the caches folder.
TEST_F(Downloader, ADroppedSegmentListLeavesNothingInTheCaches)
{
    const ServedList list = serveList("d", 3, 40000);
    for (const char* stop : {"move 1", "sweep 3"}) {
        SCOPED_TRACE(stop);
        const QString hls = fnd::documentsPath() + "/hls";
        QDir(hls).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(hls));
        const QString url = server.url(QStringLiteral("/list.m3u8?drop-%1").arg(stop));
        ASSERT_NO_FATAL_FAILURE(placeUntilKilled(url, list.urls, QString::fromLatin1(stop)));
        const QString id = QFileInfo(RavelDownloadManager::workingFolderFor(url, "list.m3u8")).fileName();
        auto ofTheList = [&] {
            return QDir(DownloadRoom::downloadsRoot())
                .entryList({id + "*", ".placed-" + id + "-*"}, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        };
        ASSERT_FALSE(ofTheList().isEmpty());
        auto dropped = make(url, "list.m3u8");
        dropped->setLsUrl(list.segments);
        dropped->setSaveToDir("hls");
        dropped->removeWorkingFiles();
        EXPECT_TRUE(testsupport::runUntil([&] { return ofTheList().isEmpty(); }, 30s))
            << ofTheList().join(' ').toStdString();
    }
}

// A pause that comes while the finished file is being moved into Documents stops the move:
// nothing appears there, the whole file stays for a resume, and the resume only moves it.
TEST_F(Downloader, APauseDuringTheMoveIntoDocumentsKeepsTheFileForAResume)
{
    const QString sum = server.addRandomFile("mv2.bin", 400000);
    const QString url = server.url("/m/x/mv2.bin");
    std::atomic_bool moving{false};
    fnd::Job::setBeforeWork(QStringLiteral("download step"), [&moving](const fnd::Job& step) {
        if (!step.name().startsWith(QStringLiteral("moving into Documents")))
            return;
        moving = true;
        for (int i = 0; i < 6000 && !step.token().isCancelled(); ++i)
            std::this_thread::sleep_for(10ms);
    });
    struct Unhook {
        ~Unhook() { fnd::Job::setBeforeWork(QString(), nullptr); }
    } unhook;
    {
        auto first = make(url, "mv2.bin");
        first->startAsynchronous();
        ASSERT_TRUE(testsupport::runUntil([&] { return moving.load(); }));
        first->cancel();
        ASSERT_TRUE(testsupport::runUntil([&] { return first->job()->isFinished(); }));
        EXPECT_EQ(first->job()->state(), fnd::Job::State::Cancelled);
        EXPECT_TRUE(docs().isEmpty());
        const QString work = QFileInfo(first->downloadDestinationPath()).path();
        EXPECT_EQ(QFileInfo(work + "/data.part").size(), 400000);
    }
    fnd::Job::setBeforeWork(QString(), nullptr);
    const int sent = rangedRequests();
    auto second = make(url, "mv2.bin");
    ASSERT_TRUE(run(second.get()));
    ASSERT_TRUE(w.finished) << (w.error ? w.error->description.toStdString() : "");
    EXPECT_EQ(rangedRequests(), sent);
    EXPECT_EQ(sha256sum(second->finalFilePath()), sum);
}

namespace {
// A small disk for the case's whole container: a tmpfs mounted in the case's home becomes
// REELBOX_HOME, so the working folders and Documents share its room.
class SmallHome {
public:
    explicit SmallHome(int mib) : outer_(qgetenv("REELBOX_HOME"))
    {
        dir_ = testsupport::makeTempDir(QStringLiteral("smallhome"));
        const auto m = testsupport::run("mount", {"-t", "tmpfs", "-o", QStringLiteral("size=%1m").arg(mib), "tmpfs", dir_});
        error_ = m.ok() ? QByteArray() : m.err;
        if (!m.ok())
            return;
        qputenv("REELBOX_HOME", QFile::encodeName(dir_));
        fnd::ensureContainer();
    }
    ~SmallHome()
    {
        qputenv("REELBOX_HOME", outer_);
        if (error_.isEmpty())
            testsupport::run("umount", {"-l", dir_});
    }
    bool ok() const { return error_.isEmpty(); }
    QByteArray error() const { return error_; }

private:
    QByteArray outer_, error_;
    QString dir_;
};
} // namespace

// Downloads started together on a small disk that holds three earlier runs' working
// folders: each claims room beside what the others still have to write, the oldest
// folders go only as far as needed, and one that cannot fit even with all of them gone
// says so before any range and removes nothing. A download of unknown size that fills
// the disk removes the oldest folder and writes on, or says why it cannot.
TEST_F(Downloader, DownloadsStartedTogetherMakeRoomForEachOther)
{
    constexpr qint64 MiB = 1048576;
    struct Case {
        const char* what;
        QList<int> mib;   // one download each, started together
        bool sized;       // false: no Content-Length, the body ends with the connection
        int failing;
        QStringList kept;
    } cases[] = {
        {"two that fit once one folder goes", {5, 5}, true, 0, {"run1-b", "run1-c"}},
        {"two that fit once two folders go", {7, 7}, true, 0, {"run1-c"}},
        {"two that cannot both fit with every folder gone", {11, 11}, true, 1, {"run1-b", "run1-c"}},
        {"one of unknown size that fills the disk", {10}, false, 0, {"run1-b", "run1-c"}},
        {"one of unknown size larger than the disk", {25}, false, 1, {}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // 20 MiB, of which the earlier runs' folders take 12.
        SmallHome home(20);
        ASSERT_TRUE(home.ok()) << "a tmpfs must be mountable for this test: " << home.error().constData();
        workingFolder("run1-a", 4 * MiB, 300);
        workingFolder("run1-b", 4 * MiB, 200);
        workingFolder("run1-c", 4 * MiB, 100);
        struct One {
            QString name, sum;
            Watcher w;
            std::unique_ptr<RavelDownloadManager> r;
        };
        std::vector<One> all(c.mib.size());
        for (int i = 0; i < c.mib.size(); ++i) {
            One& o = all[i];
            o.name = QStringLiteral("room%1.bin").arg(n++);
            o.sum = server.addRandomFile(o.name, c.mib[i] * MiB);
            const QString url = server.url((c.sized ? "/m/x/" : "/m/nolen/") + o.name);
            o.r = std::make_unique<RavelDownloadManager>(QUrl(url));
            o.r->setDownloadDestinationPath(RavelDownloadManager::workingFolderFor(url, o.name) + '/' + o.name);
            o.r->setRetryDelayMs(10);
            o.w.watch(o.r.get());
        }
        for (One& o : all)
            o.r->startAsynchronous();
        ASSERT_TRUE(testsupport::runUntil(
            [&] { return std::all_of(all.begin(), all.end(), [](const One& o) { return o.w.ended(); }); }, 120s));
        int failing = 0;
        for (const One& o : all) {
            SCOPED_TRACE(o.name.toStdString());
            if (o.w.finished) {
                EXPECT_EQ(o.r->finalFilePath(), fnd::documentsPath() + '/' + o.name);
                EXPECT_EQ(sha256sum(o.r->finalFilePath()), o.sum);
                continue;
            }
            ++failing;
            ASSERT_NE(o.w.error, nullptr);
            EXPECT_EQ(o.w.error->code, ENOSPC);
            EXPECT_TRUE(o.w.error->description.startsWith("Not enough free space for " + o.name + ": "))
                << o.w.error->description.toStdString();
            EXPECT_FALSE(QFileInfo::exists(fnd::documentsPath() + '/' + o.name));
            if (c.sized) {
                // Refused before any range was asked.
                int ranged = 0;
                for (const auto& q : server.requests())
                    ranged += q.value("path").toString().endsWith(o.name) && q.value("range").isString();
                EXPECT_EQ(ranged, 0);
            }
        }
        EXPECT_EQ(failing, c.failing);
        QStringList kept;
        for (const QString& id : {"run1-a", "run1-b", "run1-c"})
            if (QFileInfo::exists(fnd::cachesPath() + "/Downloads/" + id))
                kept << id;
        EXPECT_EQ(kept.join(' ').toStdString(), c.kept.join(' ').toStdString());
    }
}

// A download whose folder lies on a stalled stick (its FUSE daemon stopped while the file
// is put there) holds no other download: one into Documents' own disk finishes meanwhile,
// and those whose file is whole and wait for the stick are paused or dropped at once and,
// once the stick answers again, put nothing there. The stalled one is then placed whole,
// and the paused one by its resume.
TEST_F(Downloader, ADownloadOntoAStalledStickHoldsNoOther)
{
    testsupport::LinklessDisk stick(32);
    if (stick.path().isEmpty())
        GTEST_SKIP() << "nothing can be mounted: " << stick.why().toStdString();
    const QString usb = fnd::documentsPath() + "/usb";
    ASSERT_TRUE(stick.showAt(usb));
    const QStringList names{"a.bin", "b.bin", "c.bin", "d.bin"};
    QStringList sums;
    for (const QString& name : names)
        sums << server.addRandomFile(name, name == "a.bin" ? 4 << 20 : 1 << 20);
    // The moves onto the stick begin once it is stalled.
    std::atomic_bool reached{false}, stalled{false};
    fnd::Job::setBeforeWork(QStringLiteral("download step"), [&](const fnd::Job& step) {
        if (step.name() != QStringLiteral("moving into Documents (a.bin)") &&
            step.name() != QStringLiteral("moving into Documents (c.bin)") &&
            step.name() != QStringLiteral("moving into Documents (d.bin)"))
            return;
        reached = true;
        testsupport::holdUntil([&] { return stalled.load() || step.token().isCancelled(); }, 120s);
    });
    struct Unhook {
        ~Unhook() { fnd::Job::setBeforeWork(QString(), nullptr); }
    } unhook;
    struct One {
        Watcher w;
        std::unique_ptr<RavelDownloadManager> r;
    };
    std::vector<std::unique_ptr<One>> all;
    auto start = [&](const QString& name, const QString& sub) {
        auto one = std::make_unique<One>();
        const QString url = server.url("/m/x/" + name);
        one->r = std::make_unique<RavelDownloadManager>(QUrl(url));
        one->r->setDownloadDestinationPath(RavelDownloadManager::workingFolderFor(url, name) + '/' + name);
        one->r->setSaveToDir(sub);
        one->w.watch(one->r.get());
        one->r->startAsynchronous();
        all.push_back(std::move(one));
        return all.back().get();
    };
    auto moving = [](const QString& name) {
        return fnd::Job::running().contains(QStringLiteral("moving into Documents (%1)").arg(name));
    };

    One* a = start("a.bin", "usb");
    One* c = start("c.bin", "usb");
    One* d = start("d.bin", "usb");
    ASSERT_TRUE(testsupport::runUntil(
        [&] { return reached.load() && moving("a.bin") && moving("c.bin") && moving("d.bin"); }, 90s));
    ASSERT_TRUE(stick.stall());
    stalled = true;
    One* b = start("b.bin", "");
    EXPECT_TRUE(testsupport::runUntil([&] { return b->w.ended(); }, 60s)) << "held by the stalled stick";
    EXPECT_TRUE(b->w.finished) << (b->w.error ? b->w.error->description.toStdString() : "");
    if (b->w.finished)
        EXPECT_EQ(sha256sum(fnd::documentsPath() + "/b.bin"), sums[1]);

    c->r->cancel();
    EXPECT_TRUE(testsupport::runUntil([&] { return c->r->job()->isFinished(); }, 15s)) << "the pause did nothing";
    EXPECT_EQ(c->r->job()->state(), fnd::Job::State::Cancelled);
    const std::shared_ptr<fnd::Job> dropped = d->r->job();
    d->r.reset();
    EXPECT_TRUE(testsupport::runUntil([&] { return dropped->isFinished(); }, 15s)) << "the drop did nothing";
    EXPECT_FALSE(a->w.ended());

    stick.resume();
    ASSERT_TRUE(testsupport::runUntil([&] { return a->w.ended() && !moving("c.bin") && !moving("d.bin"); }, 120s));
    ASSERT_TRUE(a->w.finished) << (a->w.error ? a->w.error->description.toStdString() : "");
    EXPECT_EQ(sha256sum(usb + "/a.bin"), sums[0]);
    EXPECT_EQ(docs("/usb"), QStringList{"a.bin"});
    const int sent = rangedRequests();
    One* resumed = start("c.bin", "usb");
    ASSERT_TRUE(testsupport::runUntil([&] { return resumed->w.ended(); }, 60s));
    ASSERT_TRUE(resumed->w.finished) << (resumed->w.error ? resumed->w.error->description.toStdString() : "");
    EXPECT_EQ(rangedRequests(), sent);
    EXPECT_EQ(sha256sum(usb + "/c.bin"), sums[2]);
    EXPECT_EQ(docs("/usb"), (QStringList{"a.bin", "c.bin"}));
}

namespace {

const char* const kWriterHome = "RB_WRITER_CHILD_HOME";
const char* const kWriterUrl = "RB_WRITER_CHILD_URL";
const char* const kWriterSub = "RB_WRITER_CHILD_SUB";
const char* const kWriterStep = "RB_WRITER_CHILD_STEP";

} // namespace

// Run only as the child of the test below: downloads a file into Documents/<sub> of the
// parent's container and kills itself (SIGKILL) at the step it is given: "written" once the
// file is whole under its name there, before its working data goes; "moved" once that went.
TEST(WriterChild, DISABLED_WritesOutUntilKilled)
{
    ASSERT_TRUE(qEnvironmentVariableIsSet(kWriterHome));
    qputenv("REELBOX_HOME", qgetenv(kWriterHome));
    fnd::setLogQuiet(true);
    const QString at = qEnvironmentVariable(kWriterStep);
    SegmentPlacer::setStepWatch([at](const QString& step, int) {
        if (step != at)
            return;
        std::printf("stopping once %s\n", qPrintable(step));
        std::fflush(stdout);
        ::kill(::getpid(), SIGKILL);
    });
    const QString url = qEnvironmentVariable(kWriterUrl);
    RavelDownloadManager r{QUrl(url)};
    r.setDownloadDestinationPath(RavelDownloadManager::workingFolderFor(url, "k.bin") + "/k.bin");
    r.setSaveToDir(qEnvironmentVariable(kWriterSub));
    Watcher w;
    w.watch(&r);
    r.startAsynchronous();
    testsupport::runUntil([&] { return w.ended(); }, 120s);
    ADD_FAILURE() << "not stopped once " << qPrintable(at) << (w.error ? ": " + w.error->description.toStdString() : "");
}

// A download killed while its whole file was written out (under its name on a stick, its
// working data not yet gone; or renamed into place on Documents' own disk), or once its data
// went before its working folder was cleared, is retried: the retry takes the file of its
// own bytes under its name for its own and writes no second copy. A mark that was changed
// meanwhile (turned into a link to a pipe, or naming a folder outside Documents that holds
// the same bytes) is not the download's: the retry neither waits on it nor reads or removes
// anything outside, and writes its file under the next name. A file of the same size but of other bytes there (the user's) keeps its name and
// bytes, and the retry's file takes the next name.
TEST_F(Downloader, ARetryAfterAKillDuringTheWriteOutWritesNoSecondCopy)
{
    testsupport::LinklessDisk stick(32);
    ASSERT_FALSE(stick.path().isEmpty()) << "an exFAT disk must be mountable for this test: "
                                         << stick.why().toStdString();
    ASSERT_TRUE(stick.showAt(fnd::documentsPath() + "/usb"));
    constexpr qint64 size = 1 << 20;
    const QString sum = server.addRandomFile("k.bin", size);
    const struct Case {
        const char* what;
        const char* sub;
        bool theirs;   // the name then holds another file of the same size
        const char* step = "written";
        enum { Kept, Pipe, Outside } mark = Kept;
    } cases[] = {
        {"on a stick", "usb", false},
        {"on a stick, the name then another file's of the same size", "usb", true},
        {"on Documents' own disk", "own", false},
        {"on a stick, killed once its data went", "usb", false, "moved"},
        {"on Documents' own disk, killed once its data went", "own", false, "moved"},
        {"the mark a link to a pipe", "usb", false, "written", Case::Pipe},
        {"the mark naming a folder outside Documents", "own", false, "written", Case::Outside},
    };
    const QString outside = testsupport::makeTempDir("outside");
    const QByteArray pipe = QFile::encodeName(outside + "/pipe");
    ASSERT_EQ(::mkfifo(pipe.constData(), 0600), 0);
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString folder = fnd::documentsPath() + '/' + c.sub;
        QDir(folder).removeRecursively();   // a mount point keeps its folder
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString url = server.url(QStringLiteral("/m/x/k.bin?kill%1").arg(n++));
        ASSERT_NO_FATAL_FAILURE(runUntilKilled("WriterChild.DISABLED_WritesOutUntilKilled",
                                               {{kWriterHome, testsupport::home()}, {kWriterUrl, url},
                                                {kWriterSub, QString::fromLatin1(c.sub)},
                                                {kWriterStep, QString::fromLatin1(c.step)}},
                                               QByteArray("stopping once ") + c.step));
        ASSERT_EQ(sha256sum(folder + "/k.bin"), sum);
        const QByteArray theirs(size, 'u');
        if (c.theirs)
            testsupport::writeFile(folder + "/k.bin", theirs);
        const QString mark = RavelDownloadManager::workingFolderFor(url, "k.bin") + "/placing";
        ASSERT_TRUE(QFileInfo::exists(mark));
        if (c.mark == Case::Pipe)
            ASSERT_TRUE(QFile::remove(mark) && QFile::link(QFile::decodeName(pipe), mark));
        if (c.mark == Case::Outside) {
            ASSERT_TRUE(QFile::copy(folder + "/k.bin", outside + "/k.bin"));
            testsupport::writeFile(mark, outside.toUtf8());
        }
        const bool second = c.mark != Case::Kept;

        w = Watcher();
        auto retry = make(url, "k.bin");
        retry->setSaveToDir(c.sub);
        const bool ran = run(retry.get());
        // A reader stuck on the pipe is let go, whatever the outcome.
        if (const int fd = ::open(pipe.constData(), O_WRONLY | O_NONBLOCK); fd >= 0)
            ::close(fd);
        ASSERT_TRUE(ran) << "the retry did not end";
        ASSERT_TRUE(w.finished) << (w.error ? w.error->description.toStdString() : "");
        const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
        const QString expected = c.theirs || second ? "k-1.bin k.bin" : "k.bin";
        EXPECT_EQ(names.join(' ').toStdString(), expected.toStdString());
        EXPECT_EQ(QFileInfo(retry->finalFilePath()).fileName().toStdString(), c.theirs || second ? "k-1.bin" : "k.bin");
        if (c.mark == Case::Outside)
            EXPECT_EQ(sha256sum(outside + "/k.bin").toStdString(), sum.toStdString());
        if (c.theirs)
            EXPECT_EQ(testsupport::readFile(folder + "/k.bin"), theirs);
        EXPECT_EQ(sha256sum(retry->finalFilePath()).toStdString(), sum.toStdString());
        EXPECT_FALSE(QFileInfo::exists(QFileInfo(retry->downloadDestinationPath()).path()));
        for (const QString& name : names)
            QFile::remove(folder + '/' + name);
    }
}

// A folder changed while the whole file is written into it (the folder renamed and a link
// outward left under its name, or the folder moved out of Documents): the download reports
// the file where it is, inside Documents, or fails in words, never a path that now leads
// outside Documents or to nothing.
TEST_F(Downloader, AFolderChangedDuringTheWriteOutIsReportedWhereTheFileIs)
{
    testsupport::LinklessDisk stick(32);
    ASSERT_FALSE(stick.path().isEmpty()) << "an exFAT disk must be mountable for this test: "
                                         << stick.why().toStdString();
    const QString docs = fnd::documentsPath();
    ASSERT_TRUE(stick.showAt(docs + "/usb"));
    const QString sum = server.addRandomFile("k.bin", 1 << 20);
    struct Case {
        const char* what;
        QString parent;    // the folder's parent in Documents
        QString outside;   // beside it on its disk, outside Documents
        bool movedOut;     // the folder itself goes outside Documents
    };
    const Case cases[] = {
        {"on a stick, renamed and a link outward left", docs + "/usb", stick.path() + "/outside", false},
        {"on Documents' own disk, renamed and a link outward left", docs + "/own", testsupport::home() + "/outside",
         false},
        {"on Documents' own disk, moved out of Documents", docs + "/own", testsupport::home() + "/outside", true},
    };
    const Case* now = nullptr;
    SegmentPlacer::setStepWatch([&](const QString& step, int) {
        if (step != QLatin1String("written"))
            return;
        if (now->movedOut) {
            QDir().rename(now->parent + "/in", now->outside + "/in");
        } else {
            QDir().rename(now->parent + "/in", now->parent + "/in2");
            QFile::link(now->outside, now->parent + "/in");
        }
    });
    struct Unhook {
        ~Unhook() { SegmentPlacer::setStepWatch(nullptr); }
    } unhook;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        now = &c;
        QDir(c.outside).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(c.outside));
        ASSERT_TRUE(QDir().mkpath(c.parent + "/in"));
        w = Watcher();
        auto r = make(server.url(QStringLiteral("/m/x/k.bin?changed%1").arg(n++)), "k.bin");
        r->setSaveToDir(QDir(docs).relativeFilePath(c.parent + "/in"));
        ASSERT_TRUE(run(r.get()));
        if (c.movedOut) {
            EXPECT_TRUE(w.failed) << r->finalFilePath().toStdString();
            EXPECT_EQ(w.error ? w.error->description.toStdString() : "(no error)",
                      "The folder “in” was moved out of Documents or removed while “k.bin” was written into it");
        } else {
            EXPECT_TRUE(w.finished) << (w.error ? w.error->description.toStdString() : "");
            EXPECT_EQ(r->finalFilePath().toStdString(), (c.parent + "/in2/k.bin").toStdString());
            EXPECT_EQ(sha256sum(r->finalFilePath()).toStdString(), sum.toStdString());
            EXPECT_EQ(QDir(c.outside).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
        }
        QFile::remove(c.parent + "/in");
        QDir(c.parent + "/in").removeRecursively();
        QDir(c.parent + "/in2").removeRecursively();
        QDir(c.outside).removeRecursively();
    }
}

// A download whose whole file waits for room on a stick (another download's copy keeps
// that room) writes it, once there is room, into the folder it checked or nowhere: a link
// in Documents turned outward meanwhile, its folder renamed or removed, are said in words by
// the folder's name, nothing is written outside Documents, and the whole file is kept.
TEST_F(Downloader, AFolderChangedWhileItsFileWaitsForRoomIsSaidInWords)
{
    testsupport::LinklessDisk stick(32);
    ASSERT_FALSE(stick.path().isEmpty()) << "an exFAT disk must be mountable for this test: "
                                         << stick.why().toStdString();
    const QString docs = fnd::documentsPath(), usb = docs + "/usb";
    ASSERT_TRUE(stick.showAt(usb));
    const QString outside = stick.path() + "/outside";   // the same stick, seen outside Documents
    ASSERT_TRUE(QDir().mkpath(outside));
    constexpr qint64 MiB = 1048576;
    const QString sumA = server.addRandomFile("a.bin", 3 * MiB);
    server.addRandomFile("b.bin", 2 * MiB);
    struct Case {
        const char* what;
        const char* sub;
        std::function<void()> change;
        const char* said;
        bool list = false;   // the waiting download is a segment list of b.bin alone
    };
    const auto turnOutward = [&] {
        QFile::remove(docs + "/link");
        QFile::link(outside, docs + "/link");
    };
    const Case cases[] = {
        {"a link turned outward", "link", turnOutward,
         "The folder “link” now leads outside Documents: it changed while “b.bin” waited for room on its disk"},
        {"the folder renamed", "usb/in", [&] { QDir().rename(usb + "/in", usb + "/in2"); },
         "The folder “in” was renamed or removed while “b.bin” waited for room on its disk"},
        {"the folder removed", "usb/in", [&] { QDir().rmdir(usb + "/in"); },
         "The folder “in” was renamed or removed while “b.bin” waited for room on its disk"},
        {"a segment list's link turned outward", "link", turnOutward,
         "The folder “link” now leads outside Documents: it changed while “list.m3u8” waited for room on its disk",
         true},
    };
    // The stick holds 4 MiB more: room for a.bin or b.bin, not for both at once.
    std::atomic_bool bWaits{false}, aHeld{false}, release{false};
    QString bFolder;
    RavelDownloadManager::setFreeSpaceReading([&](const QString& folder) -> qint64 {
        if (folder == bFolder)
            bWaits = true;
        return folder.startsWith(docs + '/') ? 4 * MiB : qint64(1) << 40;
    });
    // a.bin keeps its room while it is held once written; b.bin's move starts only then.
    SegmentPlacer::setStepWatch([&](const QString& step, int) {
        if (step == QLatin1String("written")) {
            aHeld = true;
            testsupport::holdUntil([&] { return release.load(); }, 120s);
        }
    });
    fnd::Job::setBeforeWork(QStringLiteral("download step"), [&](const fnd::Job& step) {
        if (step.name() == QStringLiteral("moving into Documents (b.bin)") ||
            step.name() == QStringLiteral("moving the segments into place (list.m3u8)"))
            testsupport::holdUntil([&] { return aHeld.load() || step.token().isCancelled(); }, 120s);
    });
    struct Unhook {
        ~Unhook()
        {
            fnd::Job::setBeforeWork(QString(), nullptr);
            SegmentPlacer::setStepWatch(nullptr);
            RavelDownloadManager::setFreeSpaceReading(nullptr);
        }
    } unhook;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bWaits = aHeld = release = false;
        ASSERT_TRUE(QDir().mkpath(usb + "/in"));
        QFile::remove(docs + "/link");
        ASSERT_TRUE(QFile::link(usb + "/in", docs + "/link"));
        bFolder = docs + '/' + c.sub;
        Watcher wa, wb;
        auto a = make(server.url(QStringLiteral("/m/x/a.bin?%1").arg(n)), "a.bin");
        a->setSaveToDir("usb");
        wa.watch(a.get());
        auto b = c.list ? make(server.url(QStringLiteral("/list.m3u8?%1").arg(n++)), "list.m3u8")
                        : make(server.url(QStringLiteral("/m/x/b.bin?%1").arg(n++)), "b.bin");
        if (c.list)
            b->setLsUrl({QUrl(server.url("/m//b.bin"))});
        b->setSaveToDir(c.sub);
        wb.watch(b.get());
        a->startAsynchronous();
        b->startAsynchronous();
        ASSERT_TRUE(testsupport::runUntil([&] { return bWaits.load() || wb.ended(); }, 90s));
        ASSERT_FALSE(wb.ended()) << (wb.error ? wb.error->description.toStdString() : "");
        c.change();
        release = true;
        ASSERT_TRUE(testsupport::runUntil([&] { return wa.ended() && wb.ended(); }, 90s));
        EXPECT_TRUE(wa.finished) << (wa.error ? wa.error->description.toStdString() : "");
        EXPECT_EQ(sha256sum(usb + "/a.bin"), sumA);
        EXPECT_EQ(QDir(outside).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).join(' ').toStdString(),
                  "");
        EXPECT_TRUE(wb.failed) << b->finalFilePath().toStdString();
        EXPECT_EQ(wb.error ? wb.error->description.toStdString() : "(no error)", c.said);
        const QString kept = c.list ? "/segment-1-2.part" : "/data.part";
        EXPECT_EQ(QFileInfo(QFileInfo(b->downloadDestinationPath()).path() + kept).size(), 2 * MiB);
        QFile::remove(usb + "/a.bin");
        QDir(outside).removeRecursively();
        QDir().mkpath(outside);
        QDir(usb + "/in").removeRecursively();
        QDir(usb + "/in2").removeRecursively();
    }
}

// A folder on a read-only stick is said before anything is fetched; a stick that turns
// read-only once the file is whole fails the move in words and keeps the file, which a
// retry puts there without fetching it again once the stick can be written.
TEST_F(Downloader, AReadOnlyStickIsSaidAndLosesNothing)
{
    testsupport::LinklessDisk stick(16);
    if (stick.path().isEmpty())
        GTEST_SKIP() << "nothing can be mounted: " << stick.why().toStdString();
    const QString usb = fnd::documentsPath() + "/usb";
    ASSERT_TRUE(stick.showAt(usb));
    auto readOnly = [&](bool ro) {
        return testsupport::run("mount", {"-o", ro ? "remount,bind,ro" : "remount,bind,rw", usb}).ok();
    };
    const QString sum = server.addRandomFile("ro.bin", 1 << 20);
    const QString url = server.url("/m/x/ro.bin");
    ASSERT_TRUE(readOnly(true));
    auto first = make(url, "ro.bin");
    first->setSaveToDir("usb");
    ASSERT_TRUE(run(first.get()));
    EXPECT_TRUE(w.failed);
    ASSERT_NE(w.error, nullptr);
    EXPECT_EQ(w.error->code, EROFS) << w.error->description.toStdString();
    EXPECT_EQ(w.error->description.toStdString(), "The folder “usb” cannot be written: its disk is read-only");
    EXPECT_EQ(rangedRequests(), 0);
    // A segment list too, before its first segment.
    const qsizetype asked = server.requests().size();
    w = Watcher();
    auto list = make(server.url("/list.m3u8?ro"), "list.m3u8");
    list->setLsUrl({QUrl(server.url("/m/x/ro.bin"))});
    list->setSaveToDir("usb");
    ASSERT_TRUE(run(list.get()));
    ASSERT_NE(w.error, nullptr);
    EXPECT_EQ(w.error->code, EROFS) << w.error->description.toStdString();
    EXPECT_EQ(server.requests().size(), asked);

    // Whole, then the stick turns read-only before the move.
    ASSERT_TRUE(readOnly(false));
    fnd::Job::setBeforeWork(QStringLiteral("download step"), [&](const fnd::Job& step) {
        if (step.name().startsWith(QStringLiteral("moving into Documents")))
            readOnly(true);
    });
    struct Unhook {
        ~Unhook() { fnd::Job::setBeforeWork(QString(), nullptr); }
    } unhook;
    w = Watcher();
    auto second = make(url, "ro.bin");
    second->setSaveToDir("usb");
    ASSERT_TRUE(run(second.get()));
    EXPECT_TRUE(w.failed);
    ASSERT_NE(w.error, nullptr);
    EXPECT_EQ(w.error->code, EROFS) << w.error->description.toStdString();
    EXPECT_TRUE(w.error->description.contains("read-only")) << w.error->description.toStdString();
    EXPECT_EQ(QFileInfo(QFileInfo(second->downloadDestinationPath()).path() + "/data.part").size(), 1 << 20);
    fnd::Job::setBeforeWork(QString(), nullptr);
    ASSERT_TRUE(readOnly(false));
    const int sent = rangedRequests();
    w = Watcher();
    auto retry = make(url, "ro.bin");
    retry->setSaveToDir("usb");
    ASSERT_TRUE(run(retry.get()));
    ASSERT_TRUE(w.finished) << (w.error ? w.error->description.toStdString() : "");
    EXPECT_EQ(rangedRequests(), sent);
    EXPECT_EQ(sha256sum(usb + "/ro.bin"), sum);
    EXPECT_EQ(docs("/usb"), QStringList{"ro.bin"});
}
