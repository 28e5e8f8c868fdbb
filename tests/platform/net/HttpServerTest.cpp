/*
 * Tests the embedded HttpServer and its helpers over loopback, driving it with curl, raw POSIX
 * sockets and a python3 child process. Each server test starts a server from localOptions plus a
 * factory of HttpConnection objects; for each request begin returns an HttpExchange, body receives
 * the request body in pieces, and finish produces the response. EchoConnection answers with
 * method, path, body byte count and decoded q, which tests compare as a string, while
 * FileConnection sends one file by descriptor. Further tests cover percent coding, Range parsing,
 * time-outs, per-address and descriptor limits, the watchdog thread's wake-ups, service publishing
 * and the default-route address.
 */
#include "platform/net/HostAddress.h"
#include "platform/net/HttpServer.h"
#include "platform/net/ServicePublisher.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <sys/resource.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <thread>

namespace {

// Echoes the body's size and the decoded query value "q".
class EchoConnection : public net::HttpConnection {
    // One exchange per request; it keeps the request and counts body bytes across every body call.
    class Ex : public net::HttpExchange {
    public:
        explicit Ex(net::HttpRequest r) : r_(std::move(r)) {}
        // Adds each chunk's size, so got_ is the total however the server splits the body, chunked
        // or not.
        bool body(const char*, size_t len) override
        {
            got_ += qint64(len);
            return true;
        }
        // Produces a line such as "GET /x/y 0 q=a b"; an absent q leaves the text ending in "q=".
        net::HttpResponse finish() override
        {
            return net::HttpResponse::text(200, r_.method + " " + r_.path + " " + QByteArray::number(got_) + " q=" +
                                                     r_.queryValue("q"));
        }

    private:
        // Copied, because begin only receives a const reference that need not outlive it.
        net::HttpRequest r_;
        qint64 got_ = 0;
    };

public:
    // A new exchange per request, so counts never carry over between requests on a connection.
    std::unique_ptr<net::HttpExchange> begin(const net::HttpRequest& r) override { return std::make_unique<Ex>(r); }
};

net::HttpServer::Options localOptions(quint16 port = 0)
{
    net::HttpServer::Options o;
    o.bindAddress = "127.0.0.1";
    o.port = port;
    o.threads = 2;
    return o;
}

// -sS hides the progress meter but keeps error text; --max-time 20 bounds each call if the server
// never answers.
testsupport::ProcessResult curl(const QStringList& args)
{
    return testsupport::run("curl", QStringList{"-sS", "--max-time", "20"} + args);
}

// Returns a descriptor connected to the loopback port, or -1 after closing the socket when connect
// fails.
int connectTo(quint16 port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

// Decoding happens exactly once: %252e becomes %2e, not a dot, and %2E%2e becomes "..". Truncated
// or non-hex escapes fail, and %00 is accepted.
TEST(PercentCoding, DecodeOnceAndRefuseMalformed)
{
    struct Case {
        const char* in;
        bool ok;
        const char* out;
    } cases[] = {
        {"a%20b", true, "a b"}, {"%252e", true, "%2e"}, {"%2E%2e", true, ".."}, {"%", false, ""},
        {"%4", false, ""},      {"%zz", false, ""},     {"%00", true, ""},      {"plain", true, "plain"},
    };
    for (const Case& c : cases) {
        QByteArray out;
        EXPECT_EQ(net::percentDecode(c.in, &out), c.ok) << c.in;
        // The %00 case is skipped here because a C string cannot hold its NUL; the check just
        // below uses an explicit length of 3.
        if (c.ok && QByteArray(c.in) != "%00")
            EXPECT_EQ(out, QByteArray(c.out)) << c.in;
    }
    QByteArray nul;
    ASSERT_TRUE(net::percentDecode("a%00b", &nul));
    EXPECT_EQ(nul, QByteArray("a\0b", 3));
    // The space becomes %20, the slash is left as is with this flag, and the non-ASCII letter
    // becomes its two UTF-8 bytes.
    EXPECT_EQ(net::percentEncode("a b/ü", true), "a%20b/%C3%BC");
}

// start returns a null error on success; the factory is called to make the connection objects.
TEST(HttpServer, StreamsBodiesAndAnswers)
{
    net::HttpServer server;
    ASSERT_EQ(server.start(localOptions(), [] { return std::make_unique<EchoConnection>(); }), nullptr);
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(server.listeningPort());
    // The q value arrives as a%20b and must be reported decoded as "a b".
    auto get = curl({base + "/x/y?q=a%20b"});
    EXPECT_EQ(get.out, "GET /x/y 0 q=a b");
    const QByteArray big(3 * 1024 * 1024 + 7, 'z');
    const QString file = testsupport::writeFile(testsupport::makeTempDir() + "/big", big);
    // A 3 MiB + 7 byte body must be counted in full, so every piece reaches the exchange.
    auto post = curl({"--data-binary", "@" + file, base + "/up"});
    EXPECT_EQ(post.out, "POST /up " + QByteArray::number(big.size()) + " q=");
    // Chunked transfer encoding reaches the handler in pieces too.
    auto chunked = curl({"-H", "Transfer-Encoding: chunked", "--data-binary", "@" + file, base + "/c"});
    EXPECT_EQ(chunked.out, "POST /c " + QByteArray::number(big.size()) + " q=");
    server.stop();
    EXPECT_FALSE(server.isRunning());
}

// Restarting never deadlocks with the server's own watchdog, which a start wakes and which
// looks at the running server while a start holds it.
TEST(HttpServer, RestartsNeverDeadlockWithItsWatchdog)
{
    // Runs 300 start/stop cycles on another thread and returns false as soon as any start reports
    // an error.
    net::HttpServer server;
    auto restarts = std::async(std::launch::async, [&server] {
        for (int i = 0; i < 300; ++i) {
            if (server.start(localOptions(), [] { return std::make_unique<EchoConnection>(); }))
                return false;
            server.stop();
        }
        return true;
    });
    // A future from std::async waits for its thread in its destructor, so a stuck thread would
    // also hang the test at exit.
    if (restarts.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "start and the watchdog wait on each other";
        std::abort();   // the stuck thread cannot be joined
    }
    EXPECT_TRUE(restarts.get());
}

// A second server on the port already held must report EADDRINUSE and be left not running with
// port 0.
TEST(HttpServer, TakenPortFailsWithAddressInUse)
{
    net::HttpServer a, b;
    ASSERT_EQ(a.start(localOptions(), [] { return std::make_unique<EchoConnection>(); }), nullptr);
    fnd::ErrorRef e = b.start(localOptions(a.listeningPort()), [] { return std::make_unique<EchoConnection>(); });
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, EADDRINUSE);
    EXPECT_FALSE(b.isRunning());
    EXPECT_EQ(b.listeningPort(), 0);
}

TEST(HttpServer, HeaderSizeIsBounded)
{
    net::HttpServer server;
    auto o = localOptions();
    o.maxHeaderBytes = 4096;
    ASSERT_EQ(server.start(o, [] { return std::make_unique<EchoConnection>(); }), nullptr);
    const QString url = QStringLiteral("http://127.0.0.1:%1/").arg(server.listeningPort());
    // An 8000-byte header exceeds maxHeaderBytes of 4096, so anything but 200 passes; the plain
    // request afterwards shows the server still serves.
    auto r = curl({"-o", "/dev/null", "-w", "%{http_code}", "-H", "X-Big: " + QString(8000, 'a'), url});
    EXPECT_NE(r.out, "200");
    EXPECT_EQ(curl({"-o", "/dev/null", "-w", "%{http_code}", url}).out, "200");
}

// Idle connections (up to the limit) do not keep a fresh request from being answered,
// and `stop` closes them.
TEST(HttpServer, IdleConnectionsDoNotBlockAFreshRequest)
{
    // perAddressLimit 400 lets all 300 idle loopback connections be accepted, since they all come
    // from one address.
    net::HttpServer server;
    auto o = localOptions();
    o.threads = 4;
    o.perAddressLimit = 400;
    ASSERT_EQ(server.start(o, [] { return std::make_unique<EchoConnection>(); }), nullptr);
    std::vector<int> idle;
    for (int i = 0; i < 300; ++i) {
        int fd = connectTo(server.listeningPort());
        ASSERT_GE(fd, 0);
        idle.push_back(fd);
    }
    // Waits until the server has really accepted the 300 before sending the fresh request, so the
    // idle connections are in place when it arrives.
    EXPECT_TRUE(testsupport::runUntil([&] { return server.connectionCount() >= 300; }));
    auto r = curl({QStringLiteral("http://127.0.0.1:%1/fresh").arg(server.listeningPort())});
    EXPECT_EQ(r.out, "GET /fresh 0 q=");
    server.stop();
    EXPECT_EQ(server.connectionCount(), 0);
    char c;
    // After stop, read returning 0 means end of stream: the server closed each idle connection in
    // an orderly way.
    for (int fd : idle) {
        EXPECT_EQ(::read(fd, &c, 1), 0);   // closed by the server
        ::close(fd);
    }
}

// 2,000 connections from one address trickling their request heads: the address gets its
// share and no more, and a normal request from another address is served at once.
TEST(HttpServer, OneAddressTricklingCannotTakeTheServer)
{
    net::HttpServer server;
    auto o = localOptions();
    o.bindAddress.clear();   // 127.0.0.2 reaches it too
    ASSERT_EQ(server.start(o, [] { return std::make_unique<EchoConnection>(); }), nullptr);
    QProcess attacker;
    attacker.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The child raises its own descriptor soft limit to the hard one so it can open that many
    // sockets, and prints a ready line once they are open.
    attacker.start("python3", {"-c", R"(
import resource, socket, sys, time
port = int(sys.argv[1])
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
socks = []
for i in range(min(2000, hard - 100)):
    try:
        s = socket.create_connection(("127.0.0.1", port), timeout=5)
        s.sendall(b"GET /slow HTTP/1.1\r\n")
        socks.append(s)
    except OSError:
        pass
print("ready", len(socks), flush=True)
while True:
    for s in socks:
        try: s.send(b"X")
        except OSError: pass
    time.sleep(0.5)
)", QString::number(server.listeningPort())});
    ASSERT_TRUE(attacker.waitForStarted(10000));
    // Opening up to 2000 connections can take a while, hence the two-minute wait for the ready
    // line.
    ASSERT_TRUE(testsupport::runUntil([&] { return attacker.canReadLine(); }, std::chrono::seconds(120)));
    const QByteArray ready = attacker.readLine();
    EXPECT_TRUE(ready.startsWith("ready")) << ready.constData();
    // However many connections the child opened, the server must hold at most perAddressLimit + 8.
    EXPECT_LE(server.connectionCount(), int(o.perAddressLimit) + 8);
    // Served while the trickling connections are all still open; how fast is the bench's
    // figure (bench/wifi/idle.sh), not something a loaded test machine can promise.
    auto r = curl({"--interface", "127.0.0.2", "--max-time", "10", "-o", "/dev/null", "-w", "%{http_code}",
                   QStringLiteral("http://127.0.0.1:%1/normal").arg(server.listeningPort())});
    EXPECT_EQ(r.out, "200") << r.err.constData();
    // Killing the child closes all its sockets before the server is destroyed.
    attacker.kill();
    attacker.waitForFinished(5000);
}

// A request head that trickles in is cut off after the head timeout, however often a
// byte arrives.
TEST(HttpServer, ASlowRequestHeadIsCutOff)
{
    net::HttpServer server;
    auto o = localOptions();
    // A one-second head deadline; the loop below sends a byte every 200 ms, so the close can only
    // come from the deadline, not from idleness.
    o.headerTimeoutMs = 1000;
    ASSERT_EQ(server.start(o, [] { return std::make_unique<EchoConnection>(); }), nullptr);
    const int fd = connectTo(server.listeningPort());
    ASSERT_GE(fd, 0);
    ::send(fd, "GET / HTTP/1.1\r\n", 16, MSG_NOSIGNAL);
    QElapsedTimer t;
    t.start();
    bool closed = false;
    while (!closed && t.elapsed() < 15000) {
        // MSG_NOSIGNAL turns a write to a closed socket into an error return instead of SIGPIPE.
        if (::send(fd, "X", 1, MSG_NOSIGNAL) < 0)
            closed = true;
        char c;
        const ssize_t n = ::recv(fd, &c, 1, MSG_DONTWAIT);
        // A recv of 0 is end of stream; an error other than would-block means a reset. Either way
        // the server closed the connection.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
            closed = true;
        if (!closed)
            testsupport::spin(std::chrono::milliseconds(200));
    }
    ::close(fd);
    EXPECT_TRUE(closed);
    // The loop gives up after 15 s; the close must come within 8 s of the first byte.
    EXPECT_LT(t.elapsed(), 8000);
    // A prompt request is not affected.
    auto r = curl({QStringLiteral("http://127.0.0.1:%1/ok").arg(server.listeningPort())});
    // A request that sends its head promptly is still served after the cut-off.
    EXPECT_EQ(r.out, "GET /ok 0 q=");
}

namespace {
// How often the server's watchdog thread has gone to sleep so far (-1: no such thread).
long watchdogSleeps()
{
    // Finds the thread by its comm name under /proc/self/task; its voluntary_ctxt_switches counts
    // the times it blocked of its own accord.
    const QDir tasks("/proc/self/task");
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + "/comm"));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != "rb-httpwatch")
            continue;
        QFile status(tasks.filePath(tid + "/status"));
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("voluntary_ctxt_switches:"))
                return line.mid(line.indexOf(':') + 1).trimmed().toLong();
    }
    return -1;
}
} // namespace

namespace {
// Sends one file, whatever is asked, as it stands when the request's head is in.
class FileConnection : public net::HttpConnection {
    class Ex : public net::HttpExchange {
    public:
        Ex(net::HttpRequest r, QString path) : r_(std::move(r)), path_(std::move(path)) {}
        // The file is opened and its size taken when the response is made, so bytes appended later
        // fall outside the stated length.
        net::HttpResponse finish() override
        {
            // O_CLOEXEC keeps the descriptor from leaking into child processes such as curl.
            const int fd = ::open(QFile::encodeName(path_).constData(), O_RDONLY | O_CLOEXEC);
            struct stat st;
            if (fd < 0 || ::fstat(fd, &st) != 0)
                return net::HttpResponse::text(500, "cannot open\n");
            // The request is passed along so that a Range header can select part of the file.
            return net::HttpResponse::file(r_, fd, quint64(st.st_size), "application/octet-stream");
        }

    private:
        net::HttpRequest r_;
        QString path_;
    };

public:
    // Every connection serves the same path, whatever URL is asked for.
    explicit FileConnection(QString path) : path_(std::move(path)) {}
    std::unique_ptr<net::HttpExchange> begin(const net::HttpRequest& r) override
    {
        return std::make_unique<Ex>(r, path_);
    }

private:
    QString path_;
};

// Whether the peer closed the connection (without waiting; takes a byte it sent).
bool closedByPeer(int fd)
{
    char c;
    const ssize_t n = ::recv(fd, &c, 1, MSG_DONTWAIT);
    // Without MSG_PEEK, a pending byte is consumed, which is why callers use this only where the
    // server sends nothing they need.
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}
} // namespace

// The watchdog sleeps until something is due, not every tenth of a second nor at every
// change of a file being sent.
TEST(HttpServer, WatchdogWakesOnlyWhenSomethingIsDue)
{
    const QString growing = testsupport::makeTempDir() + "/growing.bin";
    QByteArray first(8 * 1024 * 1024, '\0');   // more than the sockets hold
    // Fills the 8 MiB with varying bytes, so an offset or a mix of old and appended data would not
    // compare equal.
    for (int i = 0; i < first.size(); ++i)
        first[i] = char(i * 7 + i / 4096);
    testsupport::writeFile(growing, first);
    // At most `fixed` sleeps, and `perSecond` more for each second the case runs.
    struct Case {
        // Each case's wake-ups are bounded by fixed plus perSecond for each started second of its
        // run.
        const char* what;
        net::HttpServer::ConnectionFactory factory;
        std::function<void(quint16 port)> run;
        long fixed, perSecond;
    } cases[] = {
        // It wakes for the new connection and for the head's deadline of 1.5 s.
        {"a request head running out", [] { return std::make_unique<EchoConnection>(); },
         [](quint16 port) {
             // This connection sends a request line but never ends the head, so the server must
             // close it at the 1.5 s head deadline.
             const int fd = connectTo(port);
             EXPECT_GE(fd, 0);
             ::send(fd, "GET / HTTP/1.1\r\n", 16, MSG_NOSIGNAL);
             EXPECT_TRUE(testsupport::runUntil([&] { return closedByPeer(fd); }, std::chrono::seconds(30)));
             ::close(fd);
         },
         6, 0},
        // A slow client takes a file that a writer appends to in 4 KiB writes, one a
        // millisecond: the file's changes wake the watchdog at most once a tenth of a second,
        // and the client gets the file as it stood at its request.
        {"a file being sent while it is written", [growing] { return std::make_unique<FileConnection>(growing); },
         [&](quint16 port) {
             // The small receive buffer is set before connect, so the window stays small and the
             // server cannot push the 8 MiB into the socket; its send stays pending while the file
             // grows.
             const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
             const int small = 16 * 1024;
             ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
             sockaddr_in a{};
             a.sin_family = AF_INET;
             a.sin_port = htons(port);
             a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
             EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
             const QByteArray get = "GET /growing.bin HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
             ::send(fd, get.constData(), size_t(get.size()), MSG_NOSIGNAL);
             // MSG_PEEK leaves the byte for the final read; a first byte means the response, and
             // so the file size, has been fixed before the writer starts.
             EXPECT_TRUE(testsupport::runUntil([&] {
                 char c;
                 return ::recv(fd, &c, 1, MSG_DONTWAIT | MSG_PEEK) == 1;
             }));
             // Appends 1500 × 4 KiB blocks about a millisecond apart, so the file keeps changing
             // for at least 1.5 s while the send is still pending.
             std::thread writer([&growing] {
                 const int out = ::open(QFile::encodeName(growing).constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
                 const QByteArray block(4096, 'w');
                 for (int i = 0; i < 1500 && out >= 0; ++i) {
                     if (::write(out, block.constData(), size_t(block.size())) != block.size())
                         break;
                     std::this_thread::sleep_for(std::chrono::milliseconds(1));
                 }
                 if (out >= 0)
                     ::close(out);
             });
             writer.join();
             // Now the client reads it all.
             timeval patience{20, 0};
             ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
             // A 20 s receive time-out bounds the read loop if the server never closes.
             QByteArray answer;
             char buf[65536];
             ssize_t n;
             while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0)
                 answer.append(buf, int(n));
             ::close(fd);
             // The body must equal the 8 MiB as it stood at the request, with none of the appended
             // blocks.
             const int bodyAt = answer.indexOf("\r\n\r\n") + 4;
             EXPECT_TRUE(answer.startsWith("HTTP/1.1 200")) << answer.left(200).constData();
             EXPECT_TRUE(answer.mid(bodyAt) == first) << "a body of " << answer.size() - bodyAt << " bytes";
         },
         10, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        net::HttpServer server;
        auto o = localOptions();
        // 1.5 s is the head deadline the first case waits out.
        o.headerTimeoutMs = 1500;
        ASSERT_EQ(server.start(o, c.factory), nullptr);
        long before = -1;
        // Waits for the watchdog thread to exist and takes its count as the baseline.
        ASSERT_TRUE(testsupport::runUntil([&] { return (before = watchdogSleeps()) >= 0; }));
        QElapsedTimer t;
        t.start();
        c.run(server.listeningPort());
        // Whole seconds are rounded up: a run of 3.4 s with 10 fixed and 15 per second allows 10 +
        // 15 × 4 = 70 sleeps.
        const long bound = c.fixed + c.perSecond * long(t.elapsed() / 1000 + 1);
        const long sleeps = watchdogSleeps() - before;
        EXPECT_LE(sleeps, bound);
    }
}

// An upload that stops sending is closed at the idle time-out, whatever the watchdog waits
// for meanwhile: here the head of another connection, due only 15 s later.
TEST(HttpServer, ASilentUploadIsClosedAtTheIdleTimeout)
{
    net::HttpServer server;
    auto o = localOptions();
    // Idle time-out 2 s against a head time-out of 15 s, so the upload must be closed long before
    // the other connection's head deadline.
    o.idleTimeoutSec = 2;
    o.headerTimeoutMs = 15000;
    ASSERT_EQ(server.start(o, [] { return std::make_unique<EchoConnection>(); }), nullptr);
    // This connection never sends anything; its head deadline, 15 s away, is what the watchdog
    // would otherwise wait for.
    const int other = connectTo(server.listeningPort());
    ASSERT_GE(other, 0);
    // Waits until the silent connection is registered before the upload begins, so its distant
    // deadline is already pending.
    ASSERT_TRUE(testsupport::runUntil([&] { return server.connectionCount() == 1; }));
    const int fd = connectTo(server.listeningPort());
    ASSERT_GE(fd, 0);
    // Announces a body of 1,000,000 bytes but sends only 1000, then goes silent.
    const QByteArray head = "POST /up HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000\r\n\r\n" + QByteArray(1000, 'b');
    ASSERT_EQ(::send(fd, head.constData(), size_t(head.size()), MSG_NOSIGNAL), head.size());
    QElapsedTimer sinceLastByte;
    sinceLastByte.start();
    const bool closed = testsupport::runUntil([&] { return closedByPeer(fd); }, std::chrono::seconds(40));
    const qint64 ms = sinceLastByte.elapsed();
    ::close(fd);
    ::close(other);
    ASSERT_TRUE(closed);
    // The close must come about 2 s after the last byte: no earlier than 1.5 s, and well before
    // the 15 s head deadline.
    EXPECT_GE(ms, 1500);
    EXPECT_LT(ms, 7000);
}

// The server raises the process's soft descriptor limit to the hard one, and keeps its
// connection limit within what that leaves.
TEST(HttpServer, RaisesTheDescriptorLimitAndFitsItsConnectionsInIt)
{
    struct rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // With a hard limit of 256 or less, lowering the soft limit to 256 would not leave anything
    // for the server to raise.
    if (saved.rlim_max <= 256)
        GTEST_SKIP() << "the hard limit leaves nothing to raise";
    struct rlimit low = saved;
    low.rlim_cur = 256;
    // The soft limit is lowered so that raising it is observable.
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    net::HttpServer server;
    ASSERT_EQ(server.start(localOptions(), [] { return std::make_unique<EchoConnection>(); }), nullptr);
    struct rlimit now;
    ::getrlimit(RLIMIT_NOFILE, &now);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    // The limits are restored before any assertion, so a failure cannot leave the process with the
    // low soft limit; the server must have raised the soft limit to the hard one.
    EXPECT_EQ(now.rlim_cur, saved.rlim_max);
    // The connection limit must be positive and at most half the raised descriptor limit.
    EXPECT_LE(rlim_t(server.connectionLimit()), now.rlim_cur / 2);
    EXPECT_GT(server.connectionLimit(), 0u);
}

TEST(HttpServer, StopKeepingConnectionsServesThemButAcceptsNoMore)
{
    net::HttpServer server;
    ASSERT_EQ(server.start(localOptions(), [] { return std::make_unique<EchoConnection>(); }), nullptr);
    const quint16 port = server.listeningPort();
    int fd = connectTo(port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(testsupport::runUntil([&] { return server.connectionCount() == 1; }));
    // With true, the listening socket closes, so a new connect fails, while the connection
    // accepted before stop is still served.
    server.stop(true);
    EXPECT_FALSE(server.isRunning());
    EXPECT_LT(connectTo(port), 0);
    // sizeof req − 1 leaves out the terminating NUL, so only the request bytes are written.
    const char req[] = "GET /still HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    ASSERT_EQ(::write(fd, req, sizeof req - 1), ssize_t(sizeof req - 1));
    QByteArray answer;
    char buf[4096];
    ssize_t n;
    // Connection: close makes the server end the stream after its answer, so this loop stops at
    // end of stream.
    while ((n = ::read(fd, buf, sizeof buf)) > 0)
        answer.append(buf, int(n));
    ::close(fd);
    EXPECT_TRUE(answer.endsWith("GET /still 0 q=")) << answer.constData();
}

TEST(HttpServer, RangeHeaderVectors)
{
    struct Case {
        const char* range;
        int status;
        quint64 offset, length;
        const char* contentRange;
    } cases[] = {
        {"", 200, 0, 100, ""},
        {"bytes=0-9", 206, 0, 10, "bytes 0-9/100"},
        {"bytes=90-", 206, 90, 10, "bytes 90-99/100"},
        {"bytes=-5", 206, 95, 5, "bytes 95-99/100"},
        {"bytes=-500", 206, 0, 100, "bytes 0-99/100"},
        {"bytes=50-1000", 206, 50, 50, "bytes 50-99/100"},
        {"bytes=100-", 416, 0, 0, "bytes */100"},
        {"bytes=0-1,5-6", 200, 0, 100, ""},   // several ranges: the whole file
        {"bytes=9-3", 200, 0, 100, ""},
        {"items=0-3", 200, 0, 100, ""},
    };
    // The descriptor is −1 because only status, offset, length and headers are checked; no bytes
    // are sent.
    for (const Case& c : cases) {
        net::HttpRequest req;
        // An empty range string adds no header at all, which is the plain 200 case.
        if (*c.range)
            req.headers.append(qMakePair(QByteArray("range"), QByteArray(c.range)));
        net::HttpResponse r = net::HttpResponse::file(req, -1, 100, "application/octet-stream");
        EXPECT_EQ(r.status, c.status) << c.range;
        EXPECT_EQ(r.offset, c.offset) << c.range;
        EXPECT_EQ(r.length, c.length) << c.range;
        QByteArray cr;
        // The last Content-Range header wins, and the value stays empty if there is none.
        for (const auto& h : r.headers)
            if (h.first == "Content-Range")
                cr = h.second;
        EXPECT_EQ(cr, QByteArray(c.contentRange)) << c.range;
    }
}

// Without an Avahi daemon publication answers false at once and the caller goes on.
TEST(ServicePublisher, WithoutDaemonPublishesNothing)
{
    // The presence of the daemon's socket decides whether the no-daemon path can be tested here.
    if (::access("/run/avahi-daemon/socket", F_OK) == 0)
        GTEST_SKIP() << "an Avahi daemon runs here";
    net::ServicePublisher p;
    QElapsedTimer t;
    t.start();
    // Publishing twice checks that a failed attempt leaves no state that blocks or changes the
    // next one.
    EXPECT_FALSE(p.publish("Reelbox", {"_http._tcp."}, "local.", 8080, {}));
    EXPECT_FALSE(p.publish("Reelbox", {"_http._tcp."}, "local.", 8080, {}));
    // Both failed attempts together must return within 5 s.
    EXPECT_LT(t.elapsed(), 5000);
    EXPECT_FALSE(p.isPublished());
    EXPECT_TRUE(p.publishedName().isEmpty());
}

TEST(HostAddress, DefaultRouteAddressIsDottedIPv4OrEmpty)
{
    // Empty means no IPv4 interface other than loopback was found.
    const QString a = net::defaultRouteAddress();
    if (a.isEmpty())
        GTEST_SKIP() << "no IPv4 interface besides loopback";
    in_addr parsed;
    // inet_pton returns 1 only for a well-formed dotted IPv4 address, and the address must not be
    // a loopback one.
    EXPECT_EQ(::inet_pton(AF_INET, a.toLatin1().constData(), &parsed), 1) << a.toStdString();
    EXPECT_FALSE(a.startsWith("127."));
}
