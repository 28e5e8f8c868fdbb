#include "DownloadManager/DAHTTPConnection.h"
#include "DownloadManager/HTTPServer.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/ScratchFile.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTcpServer>
#include <QUrl>

#include <mutex>

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// One HTTP answer as curl saved it: the status of the last response, the header block from that
// response's status line on, and the raw body.
struct Reply {
    int status = 0;
    QByteArray headers;
    QByteArray body;
    // Case-insensitive lookup of the first header line that starts with "name:". The lines come
    // from splitting on '\n', so trimmed() also drops the trailing '\r': "Content-Type:
    // text/html\r" gives "text/html". An absent header gives an empty array, which every
    // startsWith check treats as a mismatch.
    QByteArray header(const QByteArray& name) const
    {
        for (const QByteArray& line : headers.split('\n'))
            if (line.toLower().startsWith(name.toLower() + ":"))
                return line.mid(name.size() + 1).trimmed();
        return {};
    }
};

// A running server over a fresh Documents, and curl as the client.
class WifiServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Documents lives under the per-test home, so every test starts from an empty folder that
        // no other test has used.
        docs = testsupport::home() + "/Documents";
        QDir().mkpath(docs);
        server.setDocumentRoot(docs);
        server.setInterface("127.0.0.1");
        // Port 0 lets the system pick a free port, so tests never collide on a fixed one; the real
        // port is read back below, after start().
        server.setPort(0);
        server.setConnectionClass(&DAHTTPConnection::create);
        // ASSERT in SetUp stops the test body from running against a server that never listened.
        ASSERT_TRUE(server.start());
        // Built from listeningPort() and not from the requested port, because the requested port
        // is 0.
        base = QStringLiteral("http://127.0.0.1:%1").arg(server.listeningPort());
        // Read after start() because each start makes a new key, as AccessKeyIsRequired checks.
        key = QString::fromLatin1(server.accessKey());
    }

    // curl with the access key's cookie unless told otherwise; --path-as-is keeps "..".
    Reply request(const QString& path, QStringList extra = {}, bool withKey = true)
    {
        // A fresh directory per call, so a request whose curl fails leaves empty files instead of
        // the previous request's headers and body.
        const QString dir = testsupport::makeTempDir("curl");
        // -sS silences progress but keeps errors; -D and -o write headers and body to files;
        // --max-time bounds a server that never answers.
        QStringList args{"-sS", "--path-as-is", "--max-time", "30", "-D", dir + "/h", "-o", dir + "/b"};
        // withKey=false sends no cookie, so a test can send none or its own through extra.
        if (withKey)
            args << "-b" << "rbkey=" + key;
        // The extra options go before the URL so curl applies them to this request.
        args << extra << base + path;
        // curl's exit status is ignored: a failed transfer shows up as status 0 and empty header
        // and body files.
        testsupport::run("curl", args);
        Reply r;
        r.headers = testsupport::readFile(dir + "/h");
        r.body = testsupport::readFile(dir + "/b");
        // The last status line (after any 100 Continue).
        const auto lines = r.headers.split('\n');
        // Every status line overwrites the last one, so the final one wins: "HTTP/1.1 100
        // Continue" followed by "HTTP/1.1 200 OK" gives 200.
        for (const QByteArray& l : lines)
            if (l.startsWith("HTTP/"))
                r.status = l.split(' ').value(1).toInt();
        // Cuts the headers down to the last response's block, so header() does not find a header
        // from an interim 100 Continue.
        int last = r.headers.lastIndexOf("HTTP/");
        r.headers = r.headers.mid(last);
        return r;
    }

    // Writes a file at a path relative to Documents and returns what writeFile returns, the
    // written path.
    QString fixture(const QString& rel, const QByteArray& data) { return testsupport::writeFile(docs + "/" + rel, data); }

    // Uploads the files at the same time, one curl each (each its own connection, as two
    // browsers would); returns the status codes in file order.
    QList<QByteArray> uploadAtOnce(const QStringList& files, const QStringList& curlArgs)
    {
        // Starts every curl before it waits on any, so the uploads overlap; communicate() is then
        // called in list order, which keeps the printed codes in file order, each from curl's -w
        // "%{http_code}".
        const QString script = R"(
import json, subprocess, sys
base, key, extra, files = sys.argv[1], sys.argv[2], json.loads(sys.argv[3]), sys.argv[4:]
procs = [subprocess.Popen(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "-b", "rbkey=" + key] + extra +
                          ["-F", "file=@" + f, base + "/UPLOAD.action"], stdout=subprocess.PIPE) for f in files]
print(" ".join(p.communicate()[0].decode() for p in procs))
)";
        // The extra curl options travel as a single JSON argument, so options holding spaces reach
        // the script intact.
        QJsonArray extra;
        for (const QString& a : curlArgs)
            extra.append(a);
        auto r = testsupport::python(script, QStringList{base, key, QString::fromUtf8(QJsonDocument(extra).toJson(QJsonDocument::Compact))} + files);
        EXPECT_TRUE(r.ok()) << r.err.constData();
        // One code per file when all went well; empty output gives a one-element list holding an
        // empty array, which fails any comparison with real codes.
        return r.out.trimmed().split(' ');
    }

    // Absolute path of the Documents folder the server serves.
    QString docs;
    // A new server per test, destroyed with the fixture.
    HTTPServer server;
    // Scheme, host and port with no trailing slash; request paths supply the leading '/'.
    QString base;
    // The key the running server expects in the rbkey cookie.
    QString key;
};

// One progress report: the stored file's path, the bytes received so far, and the total length
// expected.
struct Report {
    QString path;
    qint64 upload, length;
};

// Collects "FILE_UPLOAD" reports (posted on the server's threads).
class UploadReports {
public:
    // Registers on construction, so only reports posted while the object lives are collected. The
    // callback runs on the server's threads, which is why it appends under m.
    UploadReports()
    {
        fnd::NotificationCenter::defaultCenter().addObserver(this, "FILE_UPLOAD", [this](const fnd::Notification& n) {
            std::lock_guard l(m);
            list.push_back({n.userInfo.value("filePath").toString(), n.userInfo.value("upload").toLongLong(),
                            n.userInfo.value("length").toLongLong()});
        });
    }
    // Removing the observer before the members go away keeps a late report from touching a
    // destroyed list.
    ~UploadReports() { fnd::NotificationCenter::defaultCenter().removeObserver(this); }
    // Returns a copy, in arrival order, of the reports whose path equals p exactly; the lock keeps
    // it from reading while a server thread appends.
    std::vector<Report> forPath(const QString& p)
    {
        std::lock_guard l(m);
        std::vector<Report> out;
        for (const Report& r : list)
            if (r.path == p)
                out.push_back(r);
        return out;
    }
    std::mutex m;
    std::vector<Report> list;
};

// Includes hidden and system entries, so leftover dot-named scratch files count. Tests use it to
// prove that nothing but the expected files appeared.
QStringList visibleEntries(const QString& dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
}

} // namespace

// The index page carries the listed folder in data-dir, empty for the root. The page's static
// pieces are served, and unknown paths get 404.
TEST_F(WifiServer, PageRoutesAndFolders)
{
    QDir().mkpath(docs + "/Video clips/inner");
    Reply index = request("/");
    EXPECT_EQ(index.status, 200);
    EXPECT_TRUE(index.body.contains("data-dir=\"\"")) << index.body.constData();
    EXPECT_TRUE(index.header("Content-Type").startsWith("text/html"));
    // A folder path with or without a trailing slash renders the page for that folder, with
    // data-dir still percent-encoded.
    for (const QString& folder : {"/Video%20clips", "/Video%20clips/"}) {
        Reply r = request(folder);
        EXPECT_EQ(r.status, 200) << folder.toStdString();
        EXPECT_TRUE(r.body.contains("data-dir=\"Video%20clips\"")) << folder.toStdString();
    }
    EXPECT_TRUE(request("/Video%20clips/inner/").body.contains("data-dir=\"Video%20clips/inner\""));
    // Each piece must come back with more than 50 bytes, so an empty or stub body fails as a
    // missing piece would.
    for (const QString& piece : {"/jquery.js", "/style.css", "/bg.png", "/threadbg.png", "/edit_delete.png",
                                 "/titlebg.png", "/file_icon/file-zip.png", "/file_icon/file-folder.png"}) {
        Reply r = request(piece);
        EXPECT_EQ(r.status, 200) << piece.toStdString();
        EXPECT_GT(r.body.size(), 50) << piece.toStdString();
    }
    EXPECT_EQ(request("/missing.txt").status, 404);
    EXPECT_EQ(request("/file_icon/no-such.png").status, 404);
}

// The listing is a JavaScript-style array with single-quoted strings. Apostrophes are
// backslash-escaped, folders get the folder icon, icons follow the extension in any letter case,
// scratch files and .DS_Store are left out, and ids number the entries.
TEST_F(WifiServer, ListingFormatIconsAndEscapes)
{
    QDir().mkpath(docs + "/empty");
    QDir().mkpath(docs + "/it's folder");
    fixture("it's.mp4", "x");
    fixture("a.ZIP", "x");
    fixture("photo.jpeg", "x");
    fnd::ErrorRef scratchError;
    // The ScratchFile stays open through the listing requests, so the server sees a file still
    // being written.
    auto scratch = fnd::ScratchFile::create(docs, "mp4", &scratchError);   // a file being written
    ASSERT_TRUE(scratch);
    // A user's file that only looks like one is listed like any other.
    fixture(".rbx-1.part", "mine");
    fixture(".DS_Store", "x");
    // An empty folder lists as an empty array, with no whitespace.
    EXPECT_EQ(request("/LIST.action/empty").body, "[]");
    Reply list = request("/LIST.action");
    EXPECT_EQ(list.status, 200);
    EXPECT_TRUE(list.body.startsWith("[{'path':") && list.body.endsWith("}]")) << list.body.constData();
    EXPECT_TRUE(list.body.contains("{'path':'it\\'s.mp4','name':'it\\'s.mp4', 'id':")) << list.body.constData();
    EXPECT_TRUE(list.body.contains("'name':'it\\'s folder', 'id':")) << list.body.constData();
    // The doubled escapes become one regex backslash, which matches the single literal backslash
    // in the body; \d+ accepts whatever id the folder got.
    QRegularExpression folderEntry("'path':'it\\\\'s folder','name':'it\\\\'s folder', 'id':\\d+,'icon':'file-folder.png'");
    EXPECT_TRUE(folderEntry.match(QString::fromUtf8(list.body)).hasMatch()) << list.body.constData();
    EXPECT_TRUE(list.body.contains("'path':'a.ZIP','name':'a.ZIP', 'id':"));
    EXPECT_TRUE(list.body.contains("'icon':'file-zip.png'"));
    EXPECT_TRUE(list.body.contains("'icon':'file-image.png'"));
    EXPECT_FALSE(list.body.contains(QFileInfo(scratch->path()).fileName().toUtf8()));
    EXPECT_TRUE(list.body.contains("'name':'.rbx-1.part'")) << list.body.constData();
    EXPECT_FALSE(list.body.contains("DS_Store"));
    // Ids count from 0 in listing order.
    EXPECT_EQ(list.body.count("'id':"), 6);
    // The trailing comma ends the number, so "'id':1" cannot match inside a longer id.
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(list.body.contains("'id':" + QByteArray::number(i) + ",")) << i;
    // A sub-folder's entries carry their path from Documents.
    fixture("empty/../sub/x.txt", "x");
    // Ids start again at 0 in each listing, and path runs from Documents, not from the listed
    // folder.
    EXPECT_TRUE(request("/LIST.action/sub").body.contains("{'path':'sub/x.txt','name':'x.txt', 'id':0"));
}

// Names that could break the single-quoted text, or that are not UTF-8, arrive escaped.
TEST(WifiListing, EscapesEveryCharacterThatCouldBreakTheQuoting)
{
    struct Case {
        QByteArray name;
        QByteArray escaped;
    } cases[] = {
        {"plain.txt", "plain.txt"},
        {"it's", "it\\'s"},
        {"back\\slash", "back\\\\slash"},
        {"a\nb\x01", "a\\u000Ab\\u0001"},
        {"<img src=x onerror=alert(1)>", "\\u003Cimg src=x onerror=alert(1)\\u003E"},
        {"q\"&", "q\\u0022\\u0026"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
        {"bad\xff\xc3", "bad\\uDCFF\\uDCC3"},
        {"over\xc0\xae", "over\\uDCC0\\uDCAE"},
        {"sep\xe2\x80\xa8", "sep\\u2028"},
        {"emoji\xf0\x9f\x98\x80", "emoji\xf0\x9f\x98\x80"},
    };
    // The failure message prints the name in hex, since many names hold control or invalid bytes.
    for (const Case& c : cases)
        EXPECT_EQ(DAHTTPConnection::escapeForListing(c.name), c.escaped) << c.name.toHex().constData();
}

TEST_F(WifiServer, DownloadsAreAttachmentsWithRangeAndHead)
{
    QByteArray data;
    // i*7 cycles through every byte value, zero included, so a truncated or re-encoded body fails
    // the comparison.
    for (int i = 0; i < 100000; ++i)
        data.append(char(i * 7));
    fixture("sub/clip one.bin", data);
    Reply whole = request("/sub/clip%20one.bin");
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body, data);
    EXPECT_EQ(whole.header("X-Content-Type-Options"), "nosniff");
    // Served as an attachment with nosniff and a generic type, whatever the file's extension.
    EXPECT_TRUE(whole.header("Content-Disposition").startsWith("attachment;")) << whole.headers.constData();
    EXPECT_EQ(whole.header("Accept-Ranges"), "bytes");
    EXPECT_EQ(whole.header("Content-Type"), "application/octet-stream");

    // HTTP ranges include both ends: 1000-1999 is 1000 bytes, as the Content-Range shows.
    Reply part = request("/sub/clip%20one.bin", {"-H", "Range: bytes=1000-1999"});
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.body, data.mid(1000, 1000));
    EXPECT_EQ(part.header("Content-Range"), "bytes 1000-1999/100000");
    // A suffix range: the last 10 bytes.
    Reply tail = request("/sub/clip%20one.bin", {"-H", "Range: bytes=-10"});
    EXPECT_EQ(tail.body, data.right(10));
    Reply beyond = request("/sub/clip%20one.bin", {"-H", "Range: bytes=100000-"});
    EXPECT_EQ(beyond.status, 416);
    EXPECT_EQ(beyond.header("Content-Range"), "bytes */100000");

    // -I makes curl send HEAD; Content-Length still gives the full size.
    Reply head = request("/sub/clip%20one.bin", {"-I"});
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("Content-Length"), "100000");
    EXPECT_FALSE(head.body.contains(data.left(64)));   // curl -I writes only the header
    // An uploaded page is served as a download, never as a page of this origin.
    fixture("evil.html", "<script>alert(1)</script>");
    // An .html file gets the same octet-stream attachment treatment as any other download.
    Reply html = request("/evil.html");
    EXPECT_EQ(html.header("Content-Type"), "application/octet-stream");
    EXPECT_TRUE(html.header("Content-Disposition").startsWith("attachment;"));
}

TEST_F(WifiServer, AccessKeyIsRequired)
{
    fixture("secret.txt", "s");
    // Static pieces and icons need the key too; nothing is served to a client without it.
    for (const QString& path : {"/", "/secret.txt", "/LIST.action", "/jquery.js", "/file_icon/file-zip.png"}) {
        // The first request sends no cookie; the second sends a wrong one through extra.
        EXPECT_EQ(request(path, {}, false).status, 403) << path.toStdString();
        EXPECT_EQ(request(path, {"-b", "rbkey=wrong"}, false).status, 403) << path.toStdString();
    }
    // A keyless delete is refused before anything is touched: the file is still there.
    EXPECT_EQ(request("/DELETE.action?file=secret.txt", {"-X", "POST"}, false).status, 403);
    EXPECT_TRUE(QFileInfo::exists(docs + "/secret.txt"));
    const QString payload = testsupport::writeFile(testsupport::makeTempDir("k") + "/sneaky.txt", "x");
    // A keyless upload is refused and stores nothing.
    EXPECT_EQ(request("/UPLOAD.action", {"-F", "file=@" + payload}, false).status, 403);
    EXPECT_FALSE(QFileInfo::exists(docs + "/sneaky.txt"));
    // A wrong key in the query is refused like a wrong cookie.
    EXPECT_EQ(request("/?key=wrong", {}, false).status, 403);
    // The address shown carries the key; the answer sets the cookie the page keeps.
    Reply first = request("/?key=" + key, {}, false);
    EXPECT_EQ(first.status, 200);
    // The key from the query comes back as the rbkey cookie value, ended by ';' and marked
    // HttpOnly.
    EXPECT_TRUE(first.header("Set-Cookie").startsWith("rbkey=" + key.toLatin1() + ";"));
    EXPECT_TRUE(first.header("Set-Cookie").contains("HttpOnly"));
    // serverURL ends with the real port and the key query, so opening it authenticates.
    EXPECT_TRUE(server.serverURL().endsWith(":" + QString::number(server.listeningPort()) + "/?key=" + key));
    // A new start makes a new key.
    server.stop();
    // The restart may bind a different port; only the key is compared afterwards.
    ASSERT_TRUE(server.start());
    EXPECT_NE(QString::fromLatin1(server.accessKey()), key);
}

TEST_F(WifiServer, DeleteIsPostOnlyAndNeverRemovesDocuments)
{
    fixture("a.txt", "a");
    fixture("folder/b.txt", "b");
    fixture("folder/deeper/c.txt", "c");
    // Plain GET and the DELETE method both get 405, and the file stays; only POST deletes.
    EXPECT_EQ(request("/DELETE.action?file=a.txt").status, 405);
    EXPECT_EQ(request("/DELETE.action?file=a.txt", {"-X", "DELETE"}).status, 405);
    EXPECT_TRUE(QFileInfo::exists(docs + "/a.txt"));
    EXPECT_EQ(request("/DELETE.action?file=a.txt", {"-X", "POST"}).status, 200);
    EXPECT_FALSE(QFileInfo::exists(docs + "/a.txt"));
    // Deleting a folder removes it with everything inside.
    EXPECT_EQ(request("/DELETE.action?file=folder", {"-X", "POST"}).status, 200);
    EXPECT_FALSE(QFileInfo::exists(docs + "/folder"));
    // No query, an empty name, "/", ".", an encoded slash and a wrong parameter all name nothing
    // inside Documents: 400, and Documents itself stays.
    for (const QString& q : {"", "?file=", "?file=/", "?file=.", "?file=%2F", "?x=1"}) {
        EXPECT_EQ(request("/DELETE.action" + q, {"-X", "POST"}).status, 400) << q.toStdString();
        EXPECT_TRUE(QFileInfo(docs).isDir()) << q.toStdString();
    }
}

// A delete that removes nothing says so with its reason, and what it could not remove
// stays; in a folder that lost only part of what it held, the first item that stayed is
// named. Root passes every permission check, so the refusals of a folder its user may not
// write come from a child running as nobody.
TEST_F(WifiServer, ARefusedDeleteSaysWhyAndKeepsTheItem)
{
    // The threadsafe style re-runs the test binary for the child, which runs this test's SetUp
    // again. The child therefore has its own server and key, over the same Documents on disk.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    fixture("Locked/in.txt", "in");
    fixture("Half/free.txt", "free");
    fixture("Half/Locked/in.txt", "in");
    fixture("here.txt", "here");
    // (The child that runs the deletes comes here again, over the same Documents.)
    QFile::remove(docs + "/Link");
    ASSERT_TRUE(QFile::link("Locked", docs + "/Link"));
    // One delete request and what it must produce.
    struct Case {
        const char* file;
        int status;
        const char* said;       // the answer's text; empty for the page of a delete done
        const char* stays;      // what is still there afterwards
    };
    // The order matters: each case's bit in the child's result is its index, and the Locked cases
    // run before anything is removed.
    const Case cases[] = {
        {"gone.txt", 404, "Not deleted: “gone.txt” (No such file or directory)\n", nullptr},
        {"nowhere/gone.txt", 404, "Not deleted: “gone.txt” (No such file or directory)\n", nullptr},
        // A folder reached through a link is not followed: nothing is there for the sender.
        {"Link/in.txt", 404, "Not deleted: “in.txt” (No such file or directory)\n", "Locked/in.txt"},
        {"", 400, "Nothing to delete: name an item inside Documents\n", nullptr},
        {"Locked/in.txt", 403, "Not deleted: “in.txt” (Permission denied)\n", "Locked/in.txt"},
        {"Locked", 403, "Not deleted: “Locked/in.txt” (Permission denied)\n", "Locked/in.txt"},
        {"Half", 403, "Not deleted: “Half/Locked/in.txt” (Permission denied)\n", "Half/Locked/in.txt"},
        {"here.txt", 200, "", nullptr},
    };
    // Mode 0555 leaves those folders readable and enterable but not writable, so a process that is
    // not root cannot unlink their entries.
    ASSERT_TRUE(testsupport::handToUnprivileged(docs, {{"Locked", 0555}, {"Half/Locked", 0555}}));
    // Built outside the lambda so the child uses its own SetUp's key.
    const QString cookie = "rbkey=" + key;
    // The fixture's helpers write under the case's folder, which nobody may not: curl
    // answers on its output, the status last.
    const auto asNobody = [&] {
        if (!testsupport::becomeUnprivileged())
            return 100;
        int wrong = 0;
        for (int i = 0; i < int(std::size(cases)); ++i) {
            const Case& c = cases[i];
            // -w appends a newline and the status after the body. toPercentEncoding keeps '/' as
            // is, so the folder separators reach the server unencoded.
            const auto r = testsupport::run("curl", {"-s", "-X", "POST", "-b", cookie, "-w", "\n%{http_code}",
                                                     base + "/DELETE.action?file=" + QUrl::toPercentEncoding(c.file, "/")});
            // The status follows the last newline, and the body keeps its own trailing newline.
            // For "Not deleted: …\n\n404" the body is "Not deleted: …\n" and the status is 404.
            const int cut = r.out.lastIndexOf('\n');
            const QByteArray body = r.out.left(cut), status = r.out.mid(cut + 1);
            // A case with empty text expects the HTML page a successful delete returns.
            const bool saidRight = *c.said ? body == c.said : body.contains("<html");
            if (status.toInt() != c.status || !saidRight || (c.stays && !QFileInfo::exists(docs + "/" + c.stays))) {
                // The details go to stderr, which EXPECT_EXIT shows when the exit code is not 0.
                std::fprintf(stderr, "%s: %s %s\n", c.file, status.constData(), body.constData());
                wrong |= 1 << i;
            }
        }
        // What could be removed went.
        if (QFileInfo::exists(docs + "/here.txt") || QFileInfo::exists(docs + "/Half/free.txt"))
            wrong |= 1 << 10;
        return wrong;
    };
    // std::_Exit ends the child without running destructors or atexit handlers, so the child's
    // fixture teardown does not run there. The empty pattern accepts any stderr, so only the exit
    // code decides.
    EXPECT_EXIT(std::_Exit(asNobody()), ::testing::ExitedWithCode(0), "");
}

// Two deletes of one folder at once (two browsers, a double click): what one removed is not
// reported by the other as left behind. Each answers that it deleted the folder, or that
// the folder was not there any more.
TEST_F(WifiServer, TwoDeletesOfOneFolderAtOnceEachSayWhatHappened)
{
    // Both curls start before either is waited on. Each line is the status, plus the trimmed body
    // for any answer that is not 200.
    const QString script = R"(
import subprocess, sys
base, key = sys.argv[1], sys.argv[2]
procs = [subprocess.Popen(["curl", "-s", "-X", "POST", "-w", "\n%{http_code}", "-b", "rbkey=" + key,
                           base + "/DELETE.action?file=Big"], stdout=subprocess.PIPE) for _ in range(2)]
for p in procs:
    out = p.communicate()[0].decode()
    body, status = out.rsplit("\n", 1)
    print(status, body.strip() if status != "200" else "")
)";
    // Five rounds with 3000 files each make the two deletes long enough to overlap, and give the
    // race several chances.
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        for (int i = 0; i < 3000; ++i)
            fixture(QStringLiteral("Big/f%1.txt").arg(i), "x");
        const auto r = testsupport::python(script, {base, key});
        ASSERT_TRUE(r.ok()) << r.err.constData();
        // A 200 line prints as "200 ", which trimmed() reduces to "200"; the only other answer
        // accepted is the exact 404 text.
        for (const QByteArray& line : r.out.trimmed().split('\n'))
            EXPECT_TRUE(line.trimmed() == "200" || line == "404 Not deleted: “Big” (No such file or directory)")
                << line.toStdString();
        // Whichever request won, the folder is gone.
        EXPECT_FALSE(QFileInfo::exists(docs + "/Big"));
    }
}

// A Documents mounted read-only (a disk that turned read-only, a share mounted so): each
// delete says so, and nothing goes.
TEST_F(WifiServer, DeletesOnAReadOnlyDocumentsSaySo)
{
    fixture("a.txt", "a");
    fixture("Box/in.txt", "in");
    // Bind-mounts the folder onto itself, then remounts that bind read-only. ok holds only when
    // both steps succeeded.
    struct ReadOnlyBind {
        explicit ReadOnlyBind(const QString& dir) : dir(dir)
        {
            mounted = testsupport::run("mount", {"--bind", dir, dir}).ok();
            ok = mounted && testsupport::run("mount", {"-o", "remount,ro,bind", dir}).ok();
        }
        ~ReadOnlyBind()
        {
            // Unmounts only what was mounted. -l detaches lazily, so handles still open in the
            // server do not block the unmount.
            if (mounted)
                testsupport::run("umount", {"-l", dir});
        }
        QString dir;
        bool mounted = false, ok = false;
    } readOnly(docs);
    // Mounting needs privileges that the test run may lack.
    if (!readOnly.ok)
        GTEST_SKIP() << "no read-only mount can be made here";
    // Both a file and a folder get 403 with the file system's reason.
    const struct {
        const char* file;
        const char* said;
    } cases[] = {
        {"a.txt", "Not deleted: “a.txt” (Read-only file system)\n"},
        {"Box", "Not deleted: “Box” (Read-only file system)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // The names are plain ASCII, so no percent-encoding is needed.
        const Reply r = request("/DELETE.action?file=" + QString::fromUtf8(c.file), {"-X", "POST"});
        EXPECT_EQ(r.status, 403);
        EXPECT_EQ(r.body.toStdString(), c.said);
    }
    EXPECT_TRUE(QFileInfo::exists(docs + "/a.txt"));
    EXPECT_TRUE(QFileInfo::exists(docs + "/Box/in.txt"));
}

TEST_F(WifiServer, UploadsOfSeveralPartsAndFreeNames)
{
    const QString src = testsupport::makeTempDir("src");
    const QByteArray one(300000, 'a'), two("second file");
    testsupport::writeFile(src + "/clip.mp4", one);
    testsupport::writeFile(src + "/notes.txt", two);
    testsupport::writeFile(src + "/README", "readme v1");
    UploadReports reports;
    // One form with two file parts and a plain field. The field stores no file, as the full
    // listing below proves.
    Reply r = request("/UPLOAD.action", {"-F", "file=@" + src + "/clip.mp4", "-F", "field=plain value", "-F",
                                         "file=@" + src + "/notes.txt"});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(testsupport::readFile(docs + "/clip.mp4"), one);
    EXPECT_EQ(testsupport::readFile(docs + "/notes.txt"), two);
    // Each further upload of a taken name takes the next free number before the extension:
    // clip-1.mp4, then clip-2.mp4.
    request("/UPLOAD.action", {"-F", "file=@" + src + "/clip.mp4"});
    request("/UPLOAD.action", {"-F", "file=@" + src + "/clip.mp4"});
    EXPECT_EQ(testsupport::readFile(docs + "/clip-1.mp4"), one);
    EXPECT_EQ(testsupport::readFile(docs + "/clip-2.mp4"), one);
    // A taken name without an extension gets a free name too; the first copy is kept.
    request("/UPLOAD.action", {"-F", "file=@" + src + "/README"});
    testsupport::writeFile(src + "/README", "readme v2");
    EXPECT_EQ(request("/UPLOAD.action", {"-F", "file=@" + src + "/README"}).status, 200);
    EXPECT_EQ(testsupport::readFile(docs + "/README"), "readme v1");
    EXPECT_EQ(testsupport::readFile(docs + "/README-1"), "readme v2");
    // The complete listing, hidden entries included, shows that no scratch file or stray field
    // file is left.
    EXPECT_EQ(visibleEntries(docs),
              (QStringList{"README", "README-1", "clip-1.mp4", "clip-2.mp4", "clip.mp4", "notes.txt"}));

    // Reports: start at 0, grow, end at upload == length; the end gives the file's own size,
    // not the whole request's (which holds both files of the form).
    for (const QString& name : {"clip.mp4", "notes.txt", "clip-1.mp4"}) {
        auto list = reports.forPath(docs + "/" + name);
        ASSERT_GE(list.size(), 2u) << name.toStdString();
        EXPECT_EQ(list.front().upload, 0);
        EXPECT_EQ(list.back().upload, list.back().length);
        EXPECT_EQ(list.back().length, name == "notes.txt" ? two.size() : one.size()) << name.toStdString();
        // Compares neighbouring pairs of all reports but the last, which requires progress never
        // to move backwards before the final report.
        for (size_t i = 1; i + 1 < list.size(); ++i)
            EXPECT_LE(list[i - 1].upload, list[i].upload);
        // Every report before the last stays below the length, so only the final report says
        // complete.
        for (size_t i = 0; i + 1 < list.size(); ++i)
            EXPECT_LT(list[i].upload, list[i].length);
    }

    // A taken name of 254 bytes: its numbered form fits 255 bytes by a shorter stem.
    const QString longStem(125, QChar(0xE9));
    // The same long name uploaded twice; the second upload takes the numbered form.
    for (const char* v : {"long v1", "long v2"}) {
        testsupport::writeFile(src + "/" + longStem + ".txt", v);
        EXPECT_EQ(request("/UPLOAD.action", {"-F", "file=@" + src + "/" + longStem + ".txt"}).status, 200);
    }
    EXPECT_EQ(testsupport::readFile(docs + "/" + longStem + ".txt"), "long v1");
    EXPECT_EQ(testsupport::readFile(docs + "/" + QString(124, QChar(0xE9)) + "-1.txt"), "long v2");
}

TEST_F(WifiServer, RefusedUploads)
{
    // No multipart boundary (also a quoted one works).
    EXPECT_EQ(request("/UPLOAD.action", {"-H", "Content-Type: text/plain", "--data-binary", "x"}).status, 400);
    const QString src = testsupport::writeFile(testsupport::makeTempDir("q") + "/q.txt", "quoted");
    // The boundary holds a space, so the header sends it quoted; the body uses it without quotes.
    QByteArray body = "--b q\r\nContent-Disposition: form-data; name=\"f\"; filename=\"q.txt\"\r\n\r\nquoted\r\n--b q--\r\n";
    const QString bodyFile = testsupport::writeFile(testsupport::makeTempDir("b") + "/body", body);
    EXPECT_EQ(request("/UPLOAD.action", {"-H", "Content-Type: multipart/form-data; boundary=\"b q\"",
                                         "--data-binary", "@" + bodyFile}).status, 200);
    EXPECT_EQ(testsupport::readFile(docs + "/q.txt"), "quoted");
    // More free space announced than the disk has.
    Reply big = request("/UPLOAD.action", {"-H", "Content-Type: multipart/form-data; boundary=b", "-H",
                                           "Content-Length: 9000000000000000", "--data-binary", "x"});
    EXPECT_EQ(big.status, 507);
    // A body cut short by a malformed boundary line leaves nothing.
    QByteArray bad = "--b\r\nContent-Disposition: form-data; filename=\"bad.txt\"\r\n\r\nabc\r\n--bXX";
    const QString badFile = testsupport::writeFile(testsupport::makeTempDir("c") + "/bad", bad);
    EXPECT_EQ(request("/UPLOAD.action", {"-H", "Content-Type: multipart/form-data; boundary=b", "--data-binary",
                                         "@" + badFile}).status, 400);
    EXPECT_FALSE(QFileInfo::exists(docs + "/bad.txt"));
    // Only the quoted-boundary upload remains; the refused ones left neither a file nor a scratch
    // copy.
    EXPECT_EQ(visibleEntries(docs), QStringList{"q.txt"});
}

// A file whose name leaves nothing to store it under (blanks, "..", control characters, a
// path ending in a separator: all legal names on the sender's disk) fails the request
// naming it, instead of a success with nothing stored; a file beside it is stored as usual.
TEST_F(WifiServer, AFileWithoutAUsableNameFailsTheUpload)
{
    const QString src = testsupport::writeFile(testsupport::makeTempDir("n") + "/f.txt", "data");
    const QString good = testsupport::writeFile(testsupport::makeTempDir("g") + "/good.txt", "good");
    // Two blanks, " .. ", two control bytes, and a path ending in a separator.
    const char* names[] = {"  ", " .. ", "\x01\x02", "dir/"};
    for (const char* name : names) {
        SCOPED_TRACE(QByteArray(name).toHex().toStdString());
        // curl's ";filename=" replaces the name sent for part a; part b is a normal file in the
        // same request.
        const Reply r = request("/UPLOAD.action", {"-F", QStringLiteral("a=@%1;filename=\"%2\"").arg(src, name),
                                                   "-F", "b=@" + good});
        EXPECT_EQ(r.status, 400) << r.body.constData();
        EXPECT_TRUE(r.body.startsWith("Not stored: ")) << r.body.constData();
        // The good file is stored even though the request fails, and it is removed after each
        // round, so every round starts from an empty Documents.
        EXPECT_EQ(visibleEntries(docs), QStringList{"good.txt"});
        QFile::remove(docs + "/good.txt");
    }
}

// A client that goes away in the middle of a part leaves nothing under a final name and
// no scratch file behind.
TEST_F(WifiServer, DroppedUploadLeavesNothing)
{
    // The headers announce 5,000,000 bytes more than the script sends; it sends 2,000,000 bytes of
    // the part, waits half a second and closes, leaving the server in the middle of the part.
    const QString script = R"(
import socket, sys, time
port, key = int(sys.argv[1]), sys.argv[2]
head = "--zz\r\nContent-Disposition: form-data; name=\"f\"; filename=\"dropped.bin\"\r\n\r\n"
body = head.encode() + b"x" * 2000000
s = socket.create_connection(("127.0.0.1", port))
s.sendall(("POST /UPLOAD.action HTTP/1.1\r\nHost: h\r\nCookie: rbkey=%s\r\n"
           "Content-Type: multipart/form-data; boundary=zz\r\nContent-Length: %d\r\n\r\n"
           % (key, len(body) + 5000000)).encode())
s.sendall(body)
time.sleep(0.5)
s.close()
)";
    UploadReports reports;
    auto r = testsupport::python(script, {QString::number(server.listeningPort()), key});
    ASSERT_TRUE(r.ok()) << r.err.constData();
    // Polls until Documents is empty, hidden entries included, and the server holds no connection.
    // Both must hold, since cleanup happens when the server notices the close.
    ASSERT_TRUE(testsupport::runUntil([&] { return visibleEntries(docs).isEmpty() && server.numberOfHTTPConnections() == 0; }))
        << visibleEntries(docs).join(",").toStdString();
    auto list = reports.forPath(docs + "/dropped.bin");
    // A non-empty list proves the part had started to be stored before the client went away.
    ASSERT_FALSE(list.empty());
    EXPECT_LT(list.back().upload, list.back().length);   // never reported complete
}

// Hostile paths and names touch nothing outside Documents and read nothing from there.
TEST_F(WifiServer, HostilePathsStayInsideDocuments)
{
    // The files sit outside Documents, one of them in Documents' parent, where a single ".." step
    // would reach.
    const QString outside = testsupport::home() + "/outside";
    testsupport::writeFile(outside + "/secret.txt", "TOP SECRET");
    testsupport::writeFile(outside + "/victim/keep.txt", "keep");
    testsupport::writeFile(testsupport::home() + "/secret.txt", "TOP SECRET");
    fixture("inside.txt", "inside");
    // One link to a folder outside and one to a file outside.
    QFile::link(outside, docs + "/link");
    QFile::link(outside + "/secret.txt", docs + "/filelink.txt");
    // No link is followed, so none is offered: every entry of a listing can be fetched.
    const Reply listing = request("/LIST.action");
    EXPECT_TRUE(listing.body.contains("'name':'inside.txt'")) << listing.body.constData();
    EXPECT_FALSE(listing.body.contains("link")) << listing.body.constData();

    // Traversals in many spellings: plain, percent-encoded, double-encoded, overlong UTF-8, NUL
    // bytes, backslashes and doubled slashes. They go through the file route, the icon route, the
    // listing route and through the links.
    const QStringList gets{
        "/../secret.txt",
        "/../outside/secret.txt",
        "/%2e%2e/secret.txt",
        "/%2E%2E/outside/secret.txt",
        "/..%2fsecret.txt",
        "/%2e%2e%2fsecret.txt",
        "/%252e%252e/secret.txt",
        "/%252e%252e%252fsecret.txt",
        "/file_icon/../../secret.txt",
        "/file_icon/..%2f..%2fsecret.txt",
        "/file_icon/%2e%2e/index.html",
        "/LIST.action/..",
        "/LIST.action/%2e%2e",
        "/LIST.action/link",
        "/LIST.action/../outside",
        "/link/secret.txt",
        "/filelink.txt",
        "/inside.txt%00.png",
        "/%00",
        "/%c0%ae%c0%ae/secret.txt",
        "/%c0%ae%c0%ae%c0%afsecret.txt",
        "/%e0%80%ae%e0%80%ae/secret.txt",
        "/..%5csecret.txt",
        "/..\\secret.txt",
        "//..//secret.txt",
        "/./../secret.txt",
    };
    for (const QString& path : gets) {
        Reply r = request(path);
        // Three checks per path: no outside content, no outside file name (a leaked listing), and
        // no success status.
        EXPECT_FALSE(r.body.contains("TOP SECRET")) << path.toStdString();
        EXPECT_FALSE(r.body.contains("secret.txt")) << path.toStdString();   // no listing of outside
        EXPECT_NE(r.status, 200) << path.toStdString();
    }
    // The same kinds of spellings for the delete parameter, plus absolute paths to the outside
    // folders and a path through the file link.
    const QStringList deletes{
        "../secret.txt",      "..%2Fsecret.txt",         "%2e%2e%2fsecret.txt", "../outside/secret.txt",
        "..",                 "%2e%2e",                  "/../secret.txt",      "link/secret.txt",
        "link/../link/secret.txt", "%252e%252e%252fsecret.txt", "..%5Csecret.txt", "..\\secret.txt",
        "%c0%ae%c0%ae%2fsecret.txt", "secret.txt%00",    "/",                   "",
        "%2F" + QUrl::toPercentEncoding(outside) + "%2Fsecret.txt",
        QUrl::toPercentEncoding(outside + "/victim"),
        "filelink.txt/..",
    };
    // The statuses are ignored; the outcome is judged on disk below.
    for (const QString& f : deletes)
        request("/DELETE.action?file=" + f, {"-X", "POST"});
    EXPECT_EQ(testsupport::readFile(outside + "/secret.txt"), "TOP SECRET");
    EXPECT_EQ(testsupport::readFile(outside + "/victim/keep.txt"), "keep");
    EXPECT_EQ(testsupport::readFile(testsupport::home() + "/secret.txt"), "TOP SECRET");
    EXPECT_EQ(testsupport::readFile(docs + "/inside.txt"), "inside");
    EXPECT_TRUE(QFileInfo(docs).isDir());

    // Upload names are reduced to one safe component inside Documents.
    const QString src = testsupport::writeFile(testsupport::makeTempDir("h") + "/payload", "payload");
    // A name as the client sends it, and where it must land.
    struct Name {
        QString sent;
        QString stored;   // empty: not stored
    } names[] = {
        {"../../outside/evil.txt", "evil.txt"},
        {"..\\..\\evil2.txt", "evil2.txt"},
        {"C:\\Users\\me\\evil3.txt", "evil3.txt"},
        {"/etc/evil4.txt", "evil4.txt"},
        {"..", ""},
        {".", ""},
        {"dir/..", ""},
    };
    for (const Name& n : names) {
        const QString before = visibleEntries(docs).join(",");
        // curl's ";filename=" sends n.sent as the part's file name.
        request("/UPLOAD.action", {"-F", "file=@" + src + ";filename=" + n.sent});
        // When nothing may be stored, the whole listing must be unchanged.
        if (!n.stored.isEmpty())
            EXPECT_EQ(testsupport::readFile(docs + "/" + n.stored), "payload") << n.sent.toStdString();
        else
            EXPECT_EQ(visibleEntries(docs).join(","), before) << n.sent.toStdString();
    }
    // Nothing was written into or removed from the outside folder.
    EXPECT_EQ(visibleEntries(outside), (QStringList{"secret.txt", "victim"}));
    EXPECT_FALSE(QFileInfo::exists(testsupport::home() + "/evil.txt"));
    // A link inside Documents may itself be deleted; its target outside stays.
    request("/DELETE.action?file=link", {"-X", "POST"});
    // The link is removed as a link, and the folder it pointed to keeps its content.
    EXPECT_FALSE(QFileInfo(docs + "/link").isSymLink());
    EXPECT_EQ(testsupport::readFile(outside + "/victim/keep.txt"), "keep");
}

TEST(WifiUploadNames, ReducedToOneSafeComponent)
{
    // Only the last component after '/' or '\' is kept, and control bytes (0x01, 0x7F) are
    // dropped. "..", empty names, a trailing separator and blanks leave nothing. Each of the four
    // bytes of C0 AE C0 AE is invalid UTF-8 and becomes one U+FFFD.
    struct Case {
        QByteArray raw;
        QString safe;
    } cases[] = {
        {"a.txt", "a.txt"},
        {"dir/a.txt", "a.txt"},
        {"dir\\a.txt", "a.txt"},
        {"a\x01\x7f" "b.txt", "ab.txt"},
        {"..", ""},
        {"", ""},
        {"x/", ""},
        {"  ", ""},
        {"\xc0\xae\xc0\xae", "\uFFFD\uFFFD\uFFFD\uFFFD"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DAHTTPConnection::safeUploadName(c.raw), c.safe) << c.raw.toHex().constData();
    // 304 bytes are cut to exactly 255 while the extension stays: 251 'n' plus ".mp4".
    const QString longName = DAHTTPConnection::safeUploadName(QByteArray(300, 'n') + ".mp4");
    EXPECT_EQ(longName.toUtf8().size(), 255);
    EXPECT_TRUE(longName.endsWith(".mp4"));
    // 400 bytes of two-byte characters plus ".txt". A 251-byte stem would split a character, so
    // the result can fall short of 255: 125 characters (250 bytes) plus 4 gives 254.
    const QString longUtf8 = DAHTTPConnection::safeUploadName(QString(200, QChar(0x00e9)).toUtf8() + ".txt");
    EXPECT_LE(longUtf8.toUtf8().size(), 255);
    EXPECT_TRUE(longUtf8.endsWith(".txt"));
    // A name of 255 bytes like the program's scratch files is marked, and still fits.
    const QString marked =
        DAHTTPConnection::safeUploadName(".rbx-0123456789abcdef0123456789abcdef.part." + QByteArray(212, 'x'));
    EXPECT_LE(marked.toUtf8().size(), 255);
    EXPECT_FALSE(fnd::ScratchFile::isScratchName(marked));
    EXPECT_TRUE(marked.endsWith("." + QString(212, 'x')));
}

// Names that are not UTF-8 are listed escaped and can still be downloaded and deleted.
TEST_F(WifiServer, NonUtf8NamesRoundTrip)
{
    // The name is built as bytes, since 0xFF is not valid UTF-8 and would not survive a QString;
    // encodeName turns Documents into its on-disk bytes.
    const QByteArray raw = QFile::encodeName(docs) + "/bad\xff.bin";
    FILE* f = ::fopen(raw.constData(), "wb");
    ASSERT_TRUE(f);
    ::fputs("odd", f);
    ::fclose(f);
    Reply list = request("/LIST.action");
    EXPECT_TRUE(list.body.contains("'path':'bad\\uDCFF.bin'")) << list.body.constData();
    // %FF decodes to the raw byte 0xFF, so the download finds the on-disk name.
    EXPECT_EQ(request("/bad%FF.bin").body, "odd");
    request("/DELETE.action?file=bad%FF.bin", {"-X", "POST"});
    // access() failing means the file was deleted through the same encoding.
    EXPECT_NE(::access(raw.constData(), F_OK), 0);
}

// With service types set and no Avahi daemon, the server serves all the same and
// publishes nothing.
TEST(WifiServerStart, ServesWithoutAPublicationDaemon)
{
    // The test needs a host with no daemon socket.
    if (::access("/run/avahi-daemon/socket", F_OK) == 0)
        GTEST_SKIP() << "an Avahi daemon runs here";
    HTTPServer server;
    server.setDocumentRoot(testsupport::home());
    server.setInterface("127.0.0.1");
    // A service type and a name ask for publication; with no daemon, publishedName stays empty.
    server.setTypes({"_http._tcp."});
    server.setName("Reelbox test");
    server.setConnectionClass(&DAHTTPConnection::create);
    ASSERT_TRUE(server.start());
    EXPECT_TRUE(server.publishedName().isEmpty());
    // serverURL carries the key in its query, so curl gets 200 without a cookie.
    auto r = testsupport::run("curl", {"-s", "-o", "/dev/null", "-w", "%{http_code}",
                                       server.serverURL()});
    EXPECT_EQ(r.out, "200");
}

// Two uploads at once, from two connections, each report their own file and counts.
TEST_F(WifiServer, ConcurrentUploadsKeepTheirOwnState)
{
    const QString src = testsupport::makeTempDir("two");
    testsupport::writeFile(src + "/one.bin", QByteArray(4 * 1024 * 1024, '1'));
    testsupport::writeFile(src + "/two.bin", QByteArray(3 * 1024 * 1024, '2'));
    UploadReports reports;
    // --limit-rate slows each upload so the two run at the same time on separate connections.
    EXPECT_EQ(uploadAtOnce({src + "/one.bin", src + "/two.bin"}, {"--limit-rate", "8M"}), (QList<QByteArray>{"200", "200"}));
    EXPECT_EQ(testsupport::readFile(docs + "/one.bin"), QByteArray(4 * 1024 * 1024, '1'));
    EXPECT_EQ(testsupport::readFile(docs + "/two.bin"), QByteArray(3 * 1024 * 1024, '2'));
    auto one = reports.forPath(docs + "/one.bin"), two = reports.forPath(docs + "/two.bin");
    ASSERT_GE(one.size(), 2u);
    ASSERT_GE(two.size(), 2u);
    EXPECT_EQ(one.back().upload, one.back().length);
    EXPECT_EQ(two.back().upload, two.back().length);
    // The files differ in size (4 MiB and 3 MiB), so equal final lengths would mean one report
    // stream carried the other's counts.
    EXPECT_NE(one.back().length, two.back().length);
    for (const Report& x : one)
        EXPECT_LE(x.upload, 4 * 1024 * 1024 + 1000);
    for (size_t i = 0; i + 1 < two.size(); ++i)
        EXPECT_LE(two[i].upload, 3 * 1024 * 1024);
}

TEST(WifiServerStart, TakenPortFallsBackToAFreeOneAndSaysSo)
{
    // Holds a loopback port for the whole test so the server's requested port is taken.
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
    HTTPServer server;
    server.setDocumentRoot(testsupport::home());
    server.setInterface("127.0.0.1");
    server.setPort(taken.serverPort());
    server.setConnectionClass(&DAHTTPConnection::create);
    // Falling back to a free port is on unless turned off, so start() succeeds elsewhere and
    // startFailure names the port it could not use.
    ASSERT_TRUE(server.start());
    EXPECT_NE(server.listeningPort(), taken.serverPort());
    EXPECT_GT(server.listeningPort(), 0);
    EXPECT_TRUE(server.startFailure().contains(QString::number(taken.serverPort()))) << server.startFailure().toStdString();
    // The URL shows the port actually bound.
    EXPECT_TRUE(server.serverURL().contains(":" + QString::number(server.listeningPort()) + "/"));
    server.stop();

    // With fallback off, the same taken port makes start() fail with EADDRINUSE in the error,
    // leave the server stopped and set startFailure.
    HTTPServer strict;
    strict.setInterface("127.0.0.1");
    strict.setPort(taken.serverPort());
    strict.setFallbackToFreePort(false);
    fnd::ErrorRef err;
    EXPECT_FALSE(strict.start(&err));
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->code, EADDRINUSE);
    EXPECT_FALSE(strict.isRunning());
    EXPECT_FALSE(strict.startFailure().isEmpty());
}

TEST_F(WifiServer, EveryRequestPostsFileChanged)
{
    // Atomic because the notifications can be posted on the server's threads.
    std::atomic_int count{0};
    // The observer captures count by reference, so it is removed at the end of the test before
    // count goes away.
    fnd::NotificationCenter::defaultCenter().addObserver(this, "filechanged", [&](const fnd::Notification&) { ++count; });
    fixture("d.txt", "d");
    request("/file_icon/file-zip.png");
    // A plain request posts exactly one "filechanged".
    EXPECT_EQ(count.load(), 1);
    request("/DELETE.action?file=d.txt", {"-X", "POST"});
    EXPECT_EQ(count.load(), 3);   // the request, then the delete
    fnd::NotificationCenter::defaultCenter().removeObserver(this);
}

// Without a Documents folder to serve, nothing is served: not the disk's root, not a
// listing, no delete; and a file in Documents' place takes no upload.
TEST_F(WifiServer, NoDocumentsFolderRefusesEveryRequest)
{
    // The victim sits in Documents' parent, outside anything the server may touch.
    const QString victim = testsupport::writeFile(testsupport::home() + "/victim.txt", "keep me");
    // Checks that the server works before Documents is moved.
    EXPECT_EQ(request("/").status, 200);
    ASSERT_TRUE(QDir().rename(docs, docs + ".away"));
    // The victim's absolute path without its leading '/', fully percent-encoded: the path it would
    // have relative to the disk's root.
    const QString victimRel = QUrl::toPercentEncoding(victim.mid(1));
    // Each must get 503 with the reason, instead of falling back to the disk's root.
    for (const QString& path : {"/etc/passwd", "/LIST.action/etc", "/", "/LIST.action"}) {
        Reply r = request(path);
        EXPECT_EQ(r.status, 503) << path.toStdString();
        EXPECT_TRUE(r.body.startsWith("Documents cannot be reached: ")) << r.body.toStdString();
        // "root:" would come from /etc/passwd's content.
        EXPECT_FALSE(r.body.contains("root:")) << path.toStdString();
    }
    request("/DELETE.action?file=" + victimRel, {"-X", "POST"});
    EXPECT_EQ(testsupport::readFile(victim), "keep me");

    // Something exists at Documents' path, but it is a file, not a folder.
    testsupport::writeFile(docs, "a file where Documents was");
    const QString src = testsupport::writeFile(testsupport::makeTempDir("nodocs") + "/u.txt", "upload");
    const Reply refused = request("/UPLOAD.action", {"-F", "file=@" + src});
    EXPECT_EQ(refused.status, 503);
    EXPECT_TRUE(refused.body.startsWith("Documents cannot be reached: ")) << refused.body.toStdString();
    // The file in Documents' place is untouched by the refused upload.
    EXPECT_EQ(testsupport::readFile(docs), "a file where Documents was");
    EXPECT_EQ(request("/etc/passwd").status, 503);
    // Documents is restored so the last request and teardown find the folder again.
    QFile::remove(docs);
    ASSERT_TRUE(QDir().rename(docs + ".away", docs));
    EXPECT_EQ(request("/").status, 200);
}

// Documents is a link whose folder goes away while a file is sent: the upload fails saying
// that Documents cannot be reached (or was moved, when the link now leads to another
// folder), and the file's scratch copy does not stay behind in the folder that went. A
// folder moved back before the end takes the file.
TEST_F(WifiServer, AnUploadWhoseDocumentsGoesAwayFailsSayingSoAndLeavesNothing)
{
    // Matches the size the script sends.
    constexpr int kSize = 4 * 1024 * 1024;
    // Sends 1 MiB, then waits up to 60 s for a ".rbx-" scratch file in the target before moving
    // the folder away. "back" moves it back, "another" makes a new empty folder in its place, and
    // "gone" leaves nothing. Connection: close lets the recv loop read the whole answer until the
    // server closes.
    const QString script = R"(
import os, socket, sys, time
port, key, target, away, then = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5]
size = 4 * 1024 * 1024
head = b'--zz\r\nContent-Disposition: form-data; name="f"; filename="big.bin"\r\n\r\n'
tail = b"\r\n--zz--\r\n"
s = socket.create_connection(("127.0.0.1", port))
s.sendall(("POST /UPLOAD.action HTTP/1.1\r\nHost: h\r\nCookie: rbkey=%s\r\nConnection: close\r\n"
           "Content-Type: multipart/form-data; boundary=zz\r\nContent-Length: %d\r\n\r\n"
           % (key, len(head) + size + len(tail))).encode())
s.sendall(head + b"x" * (1 << 20))
# The part's file is being written once its scratch file is in the folder.
deadline = time.time() + 60
while not any(n.startswith(".rbx-") for n in os.listdir(target)) and time.time() < deadline:
    time.sleep(0.01)
os.rename(target, away)
if then == "back":
    os.rename(away, target)
elif then == "another":
    os.mkdir(target)
s.sendall(b"x" * (size - (1 << 20)) + tail)
answer = b""
while True:
    chunk = s.recv(65536)
    if not chunk:
        break
    answer += chunk
sys.stdout.write(answer.decode("utf-8", "replace"))
)";
    // How each move ends: status and the start of the answer's text.
    struct Case {
        const char* then;
        int status;
        QString body;   // how the answer's text begins
    } cases[] = {
        {"gone", 503, "Not stored: big.bin (Documents cannot be reached: it leads to “%1”, which is not there"},
        {"another", 503, "Not stored: big.bin (Documents was moved while the file was sent)"},
        {"back", 200, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.then);
        // A new drive per case, so one case's leftovers cannot satisfy another's checks.
        const QString drive = testsupport::makeTempDir("Drive");
        const QString target = drive + "/docs", away = drive + "/elsewhere";
        ASSERT_TRUE(QDir().mkpath(target));
        // Kept for the whole case, since every path below assumes Documents leads to target.
        const testsupport::DocumentsLink link(target);
        UploadReports reports;
        auto r = testsupport::python(script, {QString::number(server.listeningPort()), key, target, away, c.then});
        ASSERT_TRUE(r.ok()) << r.err.constData();
        // The status line runs up to the first CRLF; its second field is the code.
        const QByteArray statusLine = r.out.left(r.out.indexOf("\r\n"));
        EXPECT_EQ(statusLine.split(' ').value(1).toInt(), c.status) << r.out.left(400).constData();
        // The body starts after the blank line that ends the headers.
        const QString body = QString::fromUtf8(r.out.mid(r.out.indexOf("\r\n\r\n") + 4));
        // Where the part was written: the target when stored, else the moved folder, since the
        // writing went on in the folder that moved.
        const QString landed = c.status == 200 ? target : away;
        if (c.status == 200) {
            EXPECT_EQ(visibleEntries(target).join(' ').toStdString(), "big.bin");
            EXPECT_EQ(QFileInfo(target + "/big.bin").size(), kSize);
        } else {
            // For "gone" the expected text names the target that the link leads to.
            const QString want = c.body.contains("%1") ? c.body.arg(target) : c.body;
            EXPECT_TRUE(body.startsWith(want)) << body.toStdString();
            // Nothing stays behind where the file was being written, nor where Documents leads now.
            EXPECT_EQ(visibleEntries(away).join(' ').toStdString(), "");
            EXPECT_EQ(visibleEntries(target).join(' ').toStdString(), "");
            // Reports use the path through Documents, not the real folder.
            auto list = reports.forPath(docs + "/big.bin");
            ASSERT_FALSE(list.empty());
            EXPECT_LT(list.back().upload, list.back().length);
        }
        // In every case, no scratch file is left where the part was written.
        EXPECT_EQ(visibleEntries(landed).filter(".rbx-").join(' ').toStdString(), "");
    }
}

// A small disk of its own for Documents: a tmpfs when the test may mount one, else a
// limit on file size for this process (writes past it fail as on a full disk).
class SmallDisk {
public:
    // Tries a tmpfs of kib KiB on dir first. If mounting is refused, it limits the size of files
    // this process may write instead, which covers the server too since it runs in this process.
    SmallDisk(const QString& dir, int kib)
    {
        QDir().mkpath(dir);
        auto m = testsupport::run("mount", {"-t", "tmpfs", "-o", QStringLiteral("size=%1k").arg(kib), "tmpfs", dir});
        if (m.ok()) {
            dir_ = dir;
            return;
        }
        ::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        struct rlimit rl = saved_;
        // Cast before multiplying so a large kib does not overflow int.
        rl.rlim_cur = rlim_t(kib) * 1024;
        limited_ = ::setrlimit(RLIMIT_FSIZE, &rl) == 0;
    }
    ~SmallDisk()
    {
        // A lazy unmount, so files still open do not keep the tmpfs mounted.
        if (!dir_.isEmpty())
            testsupport::run("umount", {"-l", dir_});
        if (limited_)
            ::setrlimit(RLIMIT_FSIZE, &saved_);
    }
    // Usable when either the mount or the limit took effect.
    bool ok() const { return !dir_.isEmpty() || limited_; }

private:
    // Empty unless the tmpfs was mounted.
    QString dir_;
    struct rlimit saved_ {};
    bool limited_ = false;
};

// Every file that is not stored whole is a failure to its sender and in the reports,
// whether the disk fills during one upload or under two at once.
TEST_F(WifiServer, UploadsThatDoNotFitFailAndLeaveNothing)
{
    // 2048 KiB: the 3 MiB file cannot fit, each 1500 KiB file fits alone, and both together (3000
    // KiB) cannot.
    SmallDisk disk(docs, 2048);
    ASSERT_TRUE(disk.ok());
    const QString src = testsupport::makeTempDir("full");
    testsupport::writeFile(src + "/big.bin", QByteArray(3 * 1024 * 1024, 'b'));
    testsupport::writeFile(src + "/p1.bin", QByteArray(1500 * 1024, '1'));
    testsupport::writeFile(src + "/p2.bin", QByteArray(1500 * 1024, '2'));
    UploadReports reports;
    // Chunked: no length announced, so nothing is refused before the disk fills.
    Reply r = request("/UPLOAD.action", {"-H", "Transfer-Encoding: chunked", "-F", "file=@" + src + "/big.bin"});
    EXPECT_EQ(r.status, 507) << r.body.constData();
    EXPECT_TRUE(r.body.contains("big.bin")) << r.body.constData();
    EXPECT_FALSE(QFileInfo::exists(docs + "/big.bin"));
    auto list = reports.forPath(docs + "/big.bin");
    ASSERT_FALSE(list.empty());
    EXPECT_LT(list.back().upload, list.back().length);

    // Chunked and rate-limited, so both uploads write at the same time and the disk fills in the
    // middle of them.
    const QList<QByteArray> codes = uploadAtOnce({src + "/p1.bin", src + "/p2.bin"},
                                                  {"-H", "Transfer-Encoding: chunked", "--limit-rate", "2M"});
    ASSERT_EQ(codes.size(), 2);
    const QByteArray want[] = {QByteArray(1500 * 1024, '1'), QByteArray(1500 * 1024, '2')};
    int stored = 0;
    for (int i = 0; i < 2; ++i) {
        const QString path = docs + QStringLiteral("/p%1.bin").arg(i + 1);
        if (codes[i] == "200") {
            EXPECT_EQ(testsupport::readFile(path), want[i]);
            ++stored;
        } else {
            EXPECT_EQ(codes[i], "507");
            EXPECT_FALSE(QFileInfo::exists(path));
        }
    }
    // 2 × 1500 KiB is more than 2048 KiB, so at most one can succeed.
    EXPECT_LE(stored, 1);   // both cannot fit
    // Hidden entries count too, so a leftover scratch file from the failed upload makes this fail.
    EXPECT_TRUE(visibleEntries(docs).size() == stored) << visibleEntries(docs).join(",").toStdString();
}

// Out of descriptors, an existing file is "busy" (503), never "not found".
TEST_F(WifiServer, OutOfDescriptorsIsBusyNotMissing)
{
    fixture("there.txt", "here");
    const quint16 port = server.listeningPort();
    std::vector<int> socks;
    // Four loopback connections to the server, opened while descriptors are still free.
    for (int i = 0; i < 4; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        socks.push_back(fd);
    }
    // Waits until the server has taken all four, so their descriptors are already open in this
    // process.
    ASSERT_TRUE(testsupport::runUntil([&] { return server.numberOfHTTPConnections() >= 4; }));
    // Every descriptor taken: set the limit to what is open now.
    struct rlimit saved;
    ::getrlimit(RLIMIT_NOFILE, &saved);
    // The highest descriptor number open now. With the limit at highest + 1, no number above it
    // can be opened.
    int highest = 0;
    for (const QString& e : QDir("/proc/self/fd").entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System))
        highest = std::max(highest, e.toInt());
    struct rlimit tight = saved;
    tight.rlim_cur = rlim_t(highest) + 1;
    const QByteArray get = "GET /there.txt HTTP/1.1\r\nHost: x\r\nCookie: rbkey=" + key.toLatin1() + "\r\n\r\n";
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    // Takes every free number below the limit, so the server's next open fails with EMFILE.
    std::vector<int> fillers;   // the free numbers below the limit
    for (int f; (f = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
        fillers.push_back(f);
    QList<QByteArray> answers;
    for (int fd : socks) {
        ::send(fd, get.constData(), size_t(get.size()), 0);
        char buf[512];
        // A 10 s receive timeout keeps a silent server from hanging the test.
        struct timeval tv {10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        // A timeout or error gives an empty answer, which fails the startsWith checks below.
        answers << QByteArray(buf, n > 0 ? int(n) : 0);
    }
    // The fillers go and the old limit returns before the sockets close and before the last
    // request, which needs descriptors.
    for (int f : fillers)
        ::close(f);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    for (int fd : socks)
        ::close(fd);
    for (const QByteArray& a : answers) {
        EXPECT_FALSE(a.startsWith("HTTP/1.1 404")) << a.constData();
        // Each answer is busy or the file, never 404. The first request meets no free descriptor,
        // so it must be 503.
        EXPECT_TRUE(a.startsWith("HTTP/1.1 503") || a.startsWith("HTTP/1.1 200")) << a.constData();
    }
    EXPECT_TRUE(answers.first().startsWith("HTTP/1.1 503")) << answers.first().constData();
    // With descriptors back, the same file is served normally.
    EXPECT_EQ(request("/there.txt").body, "here");
}

// A file cut short while it is sent ends the connection at once, not after the idle time.
TEST_F(WifiServer, AFileTruncatedWhileSentEndsTheDownload)
{
    const QString path = docs + "/shrinks.bin";
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // resize() makes a 256 MiB file without writing its content from the test.
        ASSERT_TRUE(f.resize(256LL * 1024 * 1024));
    }
    // A small receive buffer keeps the server from getting far ahead. After the first chunk the
    // script truncates the file to 1 MiB, reads until close, timeout or reset, and prints the
    // elapsed seconds and total bytes.
    const QString script = R"(
import socket, sys, time, os
port, key, path = int(sys.argv[1]), sys.argv[2], sys.argv[3]
s = socket.create_connection(("127.0.0.1", port))
s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
s.sendall(("GET /shrinks.bin HTTP/1.1\r\nHost: x\r\nCookie: rbkey=%s\r\n\r\n" % key).encode())
got = s.recv(65536)
os.truncate(path, 1024 * 1024)
s.settimeout(40)
t0 = time.time()
total = len(got)
try:
    while True:
        c = s.recv(1 << 20)
        if not c:
            break
        total += len(c)
except (socket.timeout, ConnectionResetError):
    pass
print("%.1f %d" % (time.time() - t0, total))
)";
    auto r = testsupport::python(script, {QString::number(server.listeningPort()), key, path});
    ASSERT_TRUE(r.ok()) << r.err.constData();
    const QList<QByteArray> out = r.out.trimmed().split(' ');
    ASSERT_EQ(out.size(), 2) << r.out.constData();
    // Well under the script's 40 s timeout: the server ended the transfer itself once the file
    // fell short.
    EXPECT_LT(out[0].toDouble(), 10.0) << r.out.constData();
    // Fewer bytes than the announced 256 MiB came back.
    EXPECT_LT(out[1].toLongLong(), 256LL * 1024 * 1024);
}

// A folder swapped for a link to the outside between the check and the use is never
// followed: open and list act on descriptors walked without following links.
TEST_F(WifiServer, AFolderSwappedForALinkIsNeverFollowed)
{
    const QString outside = testsupport::home() + "/outside-race";
    // A file fetch through a followed link would return "SECRET".
    testsupport::writeFile(outside + "/f.txt", "SECRET");
    testsupport::writeFile(outside + "/SECRET.txt", "x");   // shows in a listing that leaks
    fixture("d/f.txt", "inside");
    // A thread keeps swapping d between the real folder and a link to the outside. Meanwhile one
    // keep-alive connection alternates a file fetch and a listing for 6 s, reads each body by
    // Content-Length and counts bodies containing "SECRET". The output is leaks and total.
    const QString script = R"(
import os, socket, sys, threading, time
port, key, docs, outside = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
d, real, link = docs + "/d", docs + "/d.real", docs + "/d.link"
os.symlink(outside, link)
stop = False
def flip():
    while not stop:
        os.rename(d, real); os.rename(link, d)
        os.rename(d, link); os.rename(real, d)
t = threading.Thread(target=flip); t.start()
leaks = 0; n = 0; end = time.time() + 6
s = socket.create_connection(("127.0.0.1", port))
f = s.makefile("rb")
while time.time() < end:
    for path in ("/d/f.txt", "/LIST.action/d"):
        s.sendall(("GET %s HTTP/1.1\r\nHost: x\r\nCookie: rbkey=%s\r\n\r\n" % (path, key)).encode())
        status = f.readline(); length = 0
        while True:
            line = f.readline()
            if line in (b"\r\n", b""): break
            if line.lower().startswith(b"content-length:"): length = int(line.split(b":")[1])
        body = f.read(length)
        n += 1
        if b"SECRET" in body: leaks += 1
stop = True; t.join()
print(leaks, n)
)";
    auto r = testsupport::python(script, {QString::number(server.listeningPort()), key, docs, outside});
    ASSERT_TRUE(r.ok()) << r.err.constData();
    const QList<QByteArray> out = r.out.trimmed().split(' ');
    ASSERT_EQ(out.size(), 2) << r.out.constData();
    // No request, file or listing, may ever reach the outside folder.
    EXPECT_EQ(out[0], "0") << "outside file served " << out[0].constData() << " times in " << out[1].constData();
    // More than 100 requests means the swap had many chances to land between a check and a use.
    EXPECT_GT(out[1].toInt(), 100);
}

// Two browsers uploading one name at once get a file each, and each one's reports name
// the file it was stored as.
TEST_F(WifiServer, OneNameUploadedTwiceAtOnceMakesTwoFiles)
{
    const QString a = testsupport::makeTempDir("one"), b = testsupport::makeTempDir("two");
    // The same name with different content (A and B), so each stored file can be traced to its
    // sender.
    testsupport::writeFile(a + "/same.bin", QByteArray(3 * 1024 * 1024, 'A'));
    testsupport::writeFile(b + "/same.bin", QByteArray(3 * 1024 * 1024, 'B'));
    UploadReports reports;
    // Rate-limited so both uploads hold the name at the same time.
    EXPECT_EQ(uploadAtOnce({a + "/same.bin", b + "/same.bin"}, {"--limit-rate", "6M"}), (QList<QByteArray>{"200", "200"}));
    const QByteArray one = testsupport::readFile(docs + "/same.bin"), two = testsupport::readFile(docs + "/same-1.bin");
    ASSERT_EQ(one.size(), 3 * 1024 * 1024);
    ASSERT_EQ(two.size(), 3 * 1024 * 1024);
    // Different first bytes: each stored file holds one sender's whole content, not the same data
    // twice.
    EXPECT_NE(one.left(1), two.left(1));
    // Each stored name has its own complete report stream, so the second upload reports
    // same-1.bin, not same.bin.
    for (const QString& name : {"same.bin", "same-1.bin"}) {
        auto list = reports.forPath(docs + "/" + name);
        ASSERT_GE(list.size(), 2u) << name.toStdString();
        EXPECT_EQ(list.front().upload, 0);
        EXPECT_EQ(list.back().upload, list.back().length) << name.toStdString();
    }
}

TEST(WifiAccessKey, MatchesOnlyTheWholeKey)
{
    // The first argument is the key offered; the second is the key expected.
    EXPECT_TRUE(DAHTTPConnection::keyMatches("abc123", "abc123"));
    // A prefix, a longer string, one changed character, another letter case and an empty key are
    // all refused.
    for (const char* wrong : {"", "abc12", "abc1234", "abc124", "ABC123", "xbc123"})
        EXPECT_FALSE(DAHTTPConnection::keyMatches(wrong, "abc123")) << wrong;
    // Even two equal empty strings do not match.
    EXPECT_FALSE(DAHTTPConnection::keyMatches("", ""));
}
