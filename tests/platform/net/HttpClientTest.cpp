/*
 * Drives the shared HttpClient against a local RangeServer: downloads to a file across redirects,
 * uploads from a whole file or a slice of one, refusal of non-HTTP schemes, cancellation, stall
 * time-outs, and files that change while they are sent. Each test fills an HttpClientRequest,
 * starts it with callbacks that write into an Outcome, then spins the event loop with runUntil
 * until finished sets done. The callbacks capture locals by reference, so those locals must
 * outlive the transfer, or the transfer must be cancelled before they go out of scope. The fixture
 * silences logging and requires the server to be up before each test body runs.
 */
#include "platform/foundation/Log.h"
#include "platform/net/HttpClient.h"
#include "tests/support/RangeServer.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {
// Filled only by the callbacks: done turns true only in finished, hops collects each hop as its
// headers arrive, and progress adds up the per-call byte counts.
struct Outcome {
    bool done = false;
    net::HttpResult result;
    QList<net::HttpHop> hops;
    qint64 progress = 0;
};

// Connects the headers, progress and finished callbacks to o by reference, so o must stay alive
// until finished fires or the returned id has been cancelled.
net::HttpClient::Id startInto(net::HttpClientRequest req, Outcome& o)
{
    net::HttpCallbacks cb;
    cb.headers = [&o](const net::HttpHop& h) { o.hops << h; };
    // Only the first argument is summed, so after a download progress should equal the bytes
    // written; the second argument is ignored.
    cb.progress = [&o](qint64 d, qint64) { o.progress += d; };
    cb.finished = [&o](const net::HttpResult& r) {
        o.result = r;
        o.done = true;
    };
    return net::HttpClient::shared().start(std::move(req), std::move(cb));
}

class HttpClientTest : public ::testing::Test {
protected:
    // A server that failed to start aborts the test here rather than surfacing later as time-outs.
    void SetUp() override
    {
        fnd::setLogQuiet(true);
        ASSERT_TRUE(server.ok());
    }
    // Restores logging so a quiet setting does not carry over into tests outside this fixture.
    void TearDown() override { fnd::setLogQuiet(false); }
    // A member, so each test gets its own server and its own request log.
    RangeServer server;
};
} // namespace

// A 3 MiB + 7 byte file is fetched through a 301 and then a 307, so the result should hold three
// hops: two redirects and the final 200.
TEST_F(HttpClientTest, StreamsABodyToAFileAndReportsEveryHop)
{
    const QString sum = server.addRandomFile("f.bin", 3 * 1024 * 1024 + 7);
    const QString out = testsupport::makeTempDir() + "/f.bin";
    Outcome o;
    net::HttpClientRequest req;
    req.url = QUrl(server.url("/redir/301/redir/307/m/x/f.bin"));
    req.outputPath = out;
    req.headers = {{"X-Token", "secret-token"}};
    startInto(req, o);
    // Spins the event loop for up to 30 s; without this the callbacks, which are delivered through
    // that loop, would never run.
    ASSERT_TRUE(testsupport::runUntil([&] { return o.done; }, 30s));
    // The streamed message is evaluated only when the assertion fails, which here means error is
    // set, so error is only dereferenced when an error is present.
    ASSERT_FALSE(o.result.error) << o.result.error->description.toStdString();
    EXPECT_EQ(o.result.status, 200);
    ASSERT_EQ(o.result.hops.size(), 3);
    EXPECT_EQ(o.result.hops[0].status, 301);
    EXPECT_EQ(o.result.hops[1].status, 307);
    EXPECT_EQ(o.result.hops[1].value("location"), "/m/x/f.bin");
    // The count from the headers callback must match result.hops, so every hop is reported as it
    // arrives and not only in the final result.
    EXPECT_EQ(o.hops.size(), 3);  // each hop was also reported as it came
    EXPECT_TRUE(o.result.effectiveUrl.endsWith("/m/x/f.bin"));
    // The sum of progress deltas equals the size on disk, and the content hash equals the one
    // returned by addRandomFile, so no byte was lost or duplicated while streaming.
    EXPECT_EQ(o.progress, QFileInfo(out).size());
    EXPECT_EQ(sha256sum(out), sum);
    // The extra header went with every hop's request.
    int withToken = 0;
    // Each entry is one request the server received; the count reaches three only if the extra
    // header was sent again after both redirects.
    for (const auto& r : server.requests())
        withToken += r.value("token").toString() == "secret-token";
    EXPECT_EQ(withToken, 3);
}

// PUTs a 2 MiB + 3 byte file; /echo replies with JSON carrying the length and sha256 of the body
// it received.
TEST_F(HttpClientTest, SendsABodyFromAFile)
{
    const QString in = testsupport::writeFile(testsupport::makeTempDir() + "/up.bin", QByteArray(2 * 1024 * 1024 + 3, 'u'));
    Outcome o;
    net::HttpClientRequest req;
    req.method = "PUT";
    req.url = QUrl(server.url("/echo"));
    req.uploadPath = in;
    startInto(req, o);
    ASSERT_TRUE(testsupport::runUntil([&] { return o.done; }, 30s));
    ASSERT_FALSE(o.result.error);
    const QJsonObject j = QJsonDocument::fromJson(o.result.body).object();
    EXPECT_EQ(j["length"].toInt(), 2 * 1024 * 1024 + 3);
    EXPECT_EQ(j["sha256"].toString(), sha256sum(in));
}

// A file to send that is a pipe (or a name swapped for one) fails at once in words, and
// the transfers beside it go on: they share the thread an open would wait on.
TEST_F(HttpClientTest, AFileToSendThatIsAPipeFailsAndHoldsNoOtherTransfer)
{
    const QString dir = testsupport::makeTempDir();
    // A FIFO at the upload path: opening it for reading blocks until a writer appears, which is
    // why a blocking open could hold up the shared thread.
    testsupport::NamedPipe pipe(dir + "/up.bin");
    ASSERT_TRUE(pipe.ok());
    Outcome sent, fetched;
    net::HttpClientRequest req;
    req.method = "PUT";
    req.url = QUrl(server.url("/echo"));
    req.uploadPath = pipe.path();
    startInto(req, sent);
    net::HttpClientRequest get;
    get.url = QUrl(server.url("/echo"));
    startInto(get, fetched);
    // EXPECT rather than ASSERT, so that even if this wait times out the test still reaches letGo
    // and the second wait, instead of returning with the pipe still held.
    EXPECT_TRUE(testsupport::runUntil([&] { return sent.done && fetched.done; }, 30s));
    pipe.letGo();
    ASSERT_TRUE(testsupport::runUntil([&] { return sent.done && fetched.done; }, 30s));
    ASSERT_TRUE(sent.result.error);
    // The error names the full path, so the caller can tell which file was refused.
    EXPECT_EQ(sent.result.error->description, pipe.path() + " is not a regular file");
    EXPECT_FALSE(fetched.result.error);
}

TEST_F(HttpClientTest, SendsOneSliceOfAFileAndReportsTheBytesSent)
{
    QByteArray data;
    // Fills 3 MiB with varying bytes, so a slice taken at the wrong offset would hash differently.
    for (int i = 0; i < 3 * 1024 * 1024; ++i)
        data.append(char(i * 31 + i / 7));
    const QString dir = testsupport::makeTempDir();
    const QString in = testsupport::writeFile(dir + "/up.bin", data);
    // The slice covers bytes 1000 to 2 MiB + 1004, which lies inside the 3 MiB file.
    const qint64 offset = 1000, length = 2 * 1024 * 1024 + 5;
    // Holds exactly the bytes the server should receive, so the test can compare the server's hash
    // against it.
    const QString slice = testsupport::writeFile(dir + "/slice.bin", data.mid(offset, length));
    Outcome o;
    qint64 lastSent = 0;
    int reports = 0;
    net::HttpClientRequest req;
    req.method = "POST";
    req.url = QUrl(server.url("/echo"));
    req.uploadPath = in;
    req.uploadOffset = offset;
    req.uploadLength = length;
    net::HttpCallbacks cb;
    // The reported count is cumulative: each report must be at least the previous one, and the
    // last may not exceed the slice length.
    cb.uploadProgress = [&](qint64 sent) {
        EXPECT_GE(sent, lastSent);
        lastSent = sent;
        ++reports;
    };
    cb.finished = [&o](const net::HttpResult& r) {
        o.result = r;
        o.done = true;
    };
    // Started directly rather than through startInto, because this test needs uploadProgress,
    // which startInto leaves unset.
    net::HttpClient::shared().start(std::move(req), std::move(cb));
    ASSERT_TRUE(testsupport::runUntil([&] { return o.done; }, 30s));
    ASSERT_FALSE(o.result.error);
    const QJsonObject j = QJsonDocument::fromJson(o.result.body).object();
    EXPECT_EQ(j["length"].toInt(), length);
    EXPECT_EQ(j["sha256"].toString(), sha256sum(slice));
    EXPECT_GE(reports, 1);
    EXPECT_LE(lastSent, length);
}

// Three ways to reach a non-HTTP scheme: a server redirect, a file URL and an ftp URL. Each must
// finish with an error and leave the output path empty; a size of 0 also holds if the file was
// never created, because QFileInfo reports 0 for a missing file.
TEST_F(HttpClientTest, RefusesOtherSchemesAlsoAfterARedirect)
{
    for (const QString& url : {server.url("/redirfile/x"), QStringLiteral("file:///etc/passwd"),
                               QStringLiteral("ftp://127.0.0.1/x")}) {
        Outcome o;
        net::HttpClientRequest req;
        req.url = QUrl(url);
        req.outputPath = testsupport::makeTempDir() + "/x";
        startInto(req, o);
        ASSERT_TRUE(testsupport::runUntil([&] { return o.done; }, 30s));
        EXPECT_TRUE(o.result.error) << url.toStdString();
        EXPECT_EQ(QFileInfo(req.outputPath).size(), 0) << url.toStdString();
    }
}

TEST_F(HttpClientTest, ACancelledRequestReportsNothingMore)
{
    server.addRandomFile("slow.bin", 1024 * 1024);
    Outcome o;
    net::HttpClientRequest req;
    req.url = QUrl(server.url("/m/slow64/slow.bin"));
    req.outputPath = testsupport::makeTempDir() + "/slow.bin";
    const auto id = startInto(req, o);
    // Waits for the first body bytes so that the cancel hits a transfer that is under way rather
    // than one still connecting.
    ASSERT_TRUE(testsupport::runUntil([&] { return o.progress > 0; }, 30s));
    net::HttpClient::shared().cancel(id);
    const qint64 seen = o.progress;
    // Once the transfer is gone and what it posted was delivered, nothing more can come.
    EXPECT_TRUE(testsupport::runUntil([] { return net::HttpClient::shared().runningCount() == 0; }, 30s));
    testsupport::settle();
    // After the cancel and the settle, finished must never have fired and progress must not have
    // grown past the snapshot taken right after cancel.
    EXPECT_FALSE(o.done);
    EXPECT_EQ(o.progress, seen);
}

// Requests part of a file from a path the server stalls on, with lowSpeedSeconds at 1; the test
// only expects the transfer to end in an error within the 60 s budget.
TEST_F(HttpClientTest, AStalledTransferTimesOut)
{
    server.addRandomFile("st.bin", 100000);
    Outcome o;
    net::HttpClientRequest req;
    req.url = QUrl(server.url("/m/stall5/st.bin"));
    req.headers = {{"Range", "bytes=10-20000"}};
    req.lowSpeedSeconds = 1;
    startInto(req, o);
    ASSERT_TRUE(testsupport::runUntil([&] { return o.done; }, 60s));
    EXPECT_TRUE(o.result.error);
}

// A file that is cut while it is sent fails at once saying so, instead of the server
// waiting for the bytes it was promised until the transfer is dropped as too slow; so does
// a slice asked past the end of a file cut before its request, and a file that grew while
// it was sent, which would otherwise reach the server as neither its old nor its new self.
TEST_F(HttpClientTest, AFileChangedWhileItIsSentFailsAtOnceSayingSo)
{
    constexpr qint64 MiB = 1024 * 1024;
    // offset and length select the slice to send, and length -1 is used for the whole-file cases.
    // whileSent chooses between resizing after sending has begun and resizing before the request
    // starts; newSize is the size the file is cut or grown to.
    struct Case {
        const char* what;
        qint64 offset, length;
        bool whileSent;
        qint64 newSize;
    } cases[] = {
        {"the whole file cut", 0, -1, true, 1000},
        {"a slice of it cut", MiB, 16 * MiB, true, 1000},
        {"a slice past its end", 8 * MiB, 4 * MiB, false, 1000},
        {"the whole file grown", 0, -1, true, 40 * MiB},
    };
    // Gives each case its own hold name, so a go file written by an earlier case cannot release
    // the server early for a later one.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Far more than the sockets between here and a server that reads nothing hold.
        const QString in = testsupport::makeTempDir() + "/clip.mov";
        QFile file(in);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(32 * MiB));
        file.close();
        // In the past-the-end case the file is cut to 1000 bytes before the request, so the slice
        // starting at 8 MiB lies wholly beyond the file.
        if (!c.whileSent)
            ASSERT_TRUE(QFile::resize(in, c.newSize));
        // The server reads the body only once it is told to.
        const QString go = QStringLiteral("go%1").arg(++n);
        Outcome o;
        bool sending = false;
        net::HttpClientRequest req;
        req.method = "PUT";
        // The server holds off reading this body until a file with this name appears in its root,
        // which happens at the write below.
        req.url = QUrl(server.url("/echo?hold=" + go));
        req.uploadPath = in;
        req.uploadOffset = c.offset;
        req.uploadLength = c.length;
        net::HttpCallbacks cb;
        // Set on the first upload report, meaning the client has started pushing body bytes.
        cb.uploadProgress = [&sending](qint64) { sending = true; };
        cb.finished = [&o](const net::HttpResult& r) {
            o.result = r;
            o.done = true;
        };
        const auto id = net::HttpClient::shared().start(std::move(req), std::move(cb));
        if (c.whileSent) {
            // A transfer that has already ended here failed before the file changed, which would
            // make the case meaningless, hence the following assert.
            ASSERT_TRUE(testsupport::runUntil([&] { return sending || o.done; }, 30s));
            ASSERT_FALSE(o.done);
            // The server is not reading yet, so most of the 32 MiB is still unsent and the resize
            // lands in the middle of the transfer.
            ASSERT_TRUE(QFile::resize(in, c.newSize));
        }
        testsupport::writeFile(server.root() + "/" + go, "go");
        // On a time-out the transfer is cancelled before the next iteration destroys o and
        // sending, which its callbacks still reference.
        if (!testsupport::runUntil([&] { return o.done; }, 30s)) {
            net::HttpClient::shared().cancel(id);
            ADD_FAILURE() << "no end 30 s after the file changed";
            continue;
        }
        ASSERT_TRUE(o.result.error);
        // The message uses the file name only, not the full temporary path.
        EXPECT_EQ(o.result.error->description, "clip.mov changed while it was sent");
    }
}
