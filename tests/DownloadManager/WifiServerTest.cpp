#include "DownloadManager/DAHTTPConnection.h"
#include "DownloadManager/HTTPServer.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/ScratchFile.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTcpServer>
#include <QUrl>

#include <mutex>

namespace {

struct Reply {
    int status = 0;
    QByteArray headers;
    QByteArray body;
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
        docs = testsupport::home() + "/Documents";
        QDir().mkpath(docs);
        server.setDocumentRoot(docs);
        server.setInterface("127.0.0.1");
        server.setPort(0);
        server.setConnectionClass(&DAHTTPConnection::create);
        ASSERT_TRUE(server.start());
        base = QStringLiteral("http://127.0.0.1:%1").arg(server.listeningPort());
        key = QString::fromLatin1(server.accessKey());
    }

    // curl with the access key's cookie unless told otherwise; --path-as-is keeps "..".
    Reply request(const QString& path, QStringList extra = {}, bool withKey = true)
    {
        const QString dir = testsupport::makeTempDir("curl");
        QStringList args{"-sS", "--path-as-is", "--max-time", "30", "-D", dir + "/h", "-o", dir + "/b"};
        if (withKey)
            args << "-b" << "rbkey=" + key;
        args << extra << base + path;
        testsupport::run("curl", args);
        Reply r;
        r.headers = testsupport::readFile(dir + "/h");
        r.body = testsupport::readFile(dir + "/b");
        // The last status line (after any 100 Continue).
        const auto lines = r.headers.split('\n');
        for (const QByteArray& l : lines)
            if (l.startsWith("HTTP/"))
                r.status = l.split(' ').value(1).toInt();
        int last = r.headers.lastIndexOf("HTTP/");
        r.headers = r.headers.mid(last);
        return r;
    }

    QString fixture(const QString& rel, const QByteArray& data) { return testsupport::writeFile(docs + "/" + rel, data); }

    QString docs;
    HTTPServer server;
    QString base;
    QString key;
};

struct Report {
    QString path;
    qint64 upload, length;
};

// Collects "FILE_UPLOAD" reports (posted on the server's threads).
class UploadReports {
public:
    UploadReports()
    {
        fnd::NotificationCenter::defaultCenter().addObserver(this, "FILE_UPLOAD", [this](const fnd::Notification& n) {
            std::lock_guard l(m);
            list.push_back({n.userInfo.value("filePath").toString(), n.userInfo.value("upload").toLongLong(),
                            n.userInfo.value("length").toLongLong()});
        });
    }
    ~UploadReports() { fnd::NotificationCenter::defaultCenter().removeObserver(this); }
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

QStringList visibleEntries(const QString& dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
}

} // namespace

TEST_F(WifiServer, PageRoutesAndFolders)
{
    QDir().mkpath(docs + "/Video clips/inner");
    Reply index = request("/");
    EXPECT_EQ(index.status, 200);
    EXPECT_TRUE(index.body.contains("data-dir=\"\"")) << index.body.constData();
    EXPECT_TRUE(index.header("Content-Type").startsWith("text/html"));
    for (const QString& folder : {"/Video%20clips", "/Video%20clips/"}) {
        Reply r = request(folder);
        EXPECT_EQ(r.status, 200) << folder.toStdString();
        EXPECT_TRUE(r.body.contains("data-dir=\"Video%20clips\"")) << folder.toStdString();
    }
    EXPECT_TRUE(request("/Video%20clips/inner/").body.contains("data-dir=\"Video%20clips/inner\""));
    for (const QString& piece : {"/jquery.js", "/style.css", "/bg.png", "/threadbg.png", "/edit_delete.png",
                                 "/titlebg.png", "/file_icon/file-zip.png", "/file_icon/file-folder.png"}) {
        Reply r = request(piece);
        EXPECT_EQ(r.status, 200) << piece.toStdString();
        EXPECT_GT(r.body.size(), 50) << piece.toStdString();
    }
    EXPECT_EQ(request("/missing.txt").status, 404);
    EXPECT_EQ(request("/file_icon/no-such.png").status, 404);
}

TEST_F(WifiServer, ListingFormatIconsAndEscapes)
{
    QDir().mkpath(docs + "/empty");
    QDir().mkpath(docs + "/it's folder");
    fixture("it's.mp4", "x");
    fixture("a.ZIP", "x");
    fixture("photo.jpeg", "x");
    fnd::ErrorRef scratchError;
    auto scratch = fnd::ScratchFile::create(docs, "mp4", &scratchError);   // a file being written
    ASSERT_TRUE(scratch);
    // A user's file that only looks like one is listed like any other.
    fixture(".rbx-1.part", "mine");
    fixture(".DS_Store", "x");
    EXPECT_EQ(request("/LIST.action/empty").body, "[]");
    Reply list = request("/LIST.action");
    EXPECT_EQ(list.status, 200);
    EXPECT_TRUE(list.body.startsWith("[{'path':") && list.body.endsWith("}]")) << list.body.constData();
    EXPECT_TRUE(list.body.contains("{'path':'it\\'s.mp4','name':'it\\'s.mp4', 'id':")) << list.body.constData();
    EXPECT_TRUE(list.body.contains("'name':'it\\'s folder', 'id':")) << list.body.constData();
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
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(list.body.contains("'id':" + QByteArray::number(i) + ",")) << i;
    // A sub-folder's entries carry their path from Documents.
    fixture("empty/../sub/x.txt", "x");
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
    for (const Case& c : cases)
        EXPECT_EQ(DAHTTPConnection::escapeForListing(c.name), c.escaped) << c.name.toHex().constData();
}

TEST_F(WifiServer, DownloadsAreAttachmentsWithRangeAndHead)
{
    QByteArray data;
    for (int i = 0; i < 100000; ++i)
        data.append(char(i * 7));
    fixture("sub/clip one.bin", data);
    Reply whole = request("/sub/clip%20one.bin");
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body, data);
    EXPECT_EQ(whole.header("X-Content-Type-Options"), "nosniff");
    EXPECT_TRUE(whole.header("Content-Disposition").startsWith("attachment;")) << whole.headers.constData();
    EXPECT_EQ(whole.header("Accept-Ranges"), "bytes");
    EXPECT_EQ(whole.header("Content-Type"), "application/octet-stream");

    Reply part = request("/sub/clip%20one.bin", {"-H", "Range: bytes=1000-1999"});
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.body, data.mid(1000, 1000));
    EXPECT_EQ(part.header("Content-Range"), "bytes 1000-1999/100000");
    Reply tail = request("/sub/clip%20one.bin", {"-H", "Range: bytes=-10"});
    EXPECT_EQ(tail.body, data.right(10));
    Reply beyond = request("/sub/clip%20one.bin", {"-H", "Range: bytes=100000-"});
    EXPECT_EQ(beyond.status, 416);
    EXPECT_EQ(beyond.header("Content-Range"), "bytes */100000");

    Reply head = request("/sub/clip%20one.bin", {"-I"});
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("Content-Length"), "100000");
    EXPECT_FALSE(head.body.contains(data.left(64)));   // curl -I writes only the header
    // An uploaded page is served as a download, never as a page of this origin.
    fixture("evil.html", "<script>alert(1)</script>");
    Reply html = request("/evil.html");
    EXPECT_EQ(html.header("Content-Type"), "application/octet-stream");
    EXPECT_TRUE(html.header("Content-Disposition").startsWith("attachment;"));
}

TEST_F(WifiServer, AccessKeyIsRequired)
{
    fixture("secret.txt", "s");
    for (const QString& path : {"/", "/secret.txt", "/LIST.action", "/jquery.js", "/file_icon/file-zip.png"}) {
        EXPECT_EQ(request(path, {}, false).status, 403) << path.toStdString();
        EXPECT_EQ(request(path, {"-b", "rbkey=wrong"}, false).status, 403) << path.toStdString();
    }
    EXPECT_EQ(request("/DELETE.action?file=secret.txt", {"-X", "POST"}, false).status, 403);
    EXPECT_TRUE(QFileInfo::exists(docs + "/secret.txt"));
    const QString payload = testsupport::writeFile(testsupport::makeTempDir("k") + "/sneaky.txt", "x");
    EXPECT_EQ(request("/UPLOAD.action", {"-F", "file=@" + payload}, false).status, 403);
    EXPECT_FALSE(QFileInfo::exists(docs + "/sneaky.txt"));
    EXPECT_EQ(request("/?key=wrong", {}, false).status, 403);
    // The address shown carries the key; the answer sets the cookie the page keeps.
    Reply first = request("/?key=" + key, {}, false);
    EXPECT_EQ(first.status, 200);
    EXPECT_TRUE(first.header("Set-Cookie").startsWith("rbkey=" + key.toLatin1() + ";"));
    EXPECT_TRUE(first.header("Set-Cookie").contains("HttpOnly"));
    EXPECT_TRUE(server.serverURL().endsWith(":" + QString::number(server.listeningPort()) + "/?key=" + key));
    // A new start makes a new key.
    server.stop();
    ASSERT_TRUE(server.start());
    EXPECT_NE(QString::fromLatin1(server.accessKey()), key);
}

TEST_F(WifiServer, DeleteIsPostOnlyAndNeverRemovesDocuments)
{
    fixture("a.txt", "a");
    fixture("folder/b.txt", "b");
    fixture("folder/deeper/c.txt", "c");
    EXPECT_EQ(request("/DELETE.action?file=a.txt").status, 405);
    EXPECT_EQ(request("/DELETE.action?file=a.txt", {"-X", "DELETE"}).status, 405);
    EXPECT_TRUE(QFileInfo::exists(docs + "/a.txt"));
    EXPECT_EQ(request("/DELETE.action?file=a.txt", {"-X", "POST"}).status, 200);
    EXPECT_FALSE(QFileInfo::exists(docs + "/a.txt"));
    EXPECT_EQ(request("/DELETE.action?file=folder", {"-X", "POST"}).status, 200);
    EXPECT_FALSE(QFileInfo::exists(docs + "/folder"));
    for (const QString& q : {"", "?file=", "?file=/", "?file=.", "?file=%2F", "?x=1"}) {
        request("/DELETE.action" + q, {"-X", "POST"});
        EXPECT_TRUE(QFileInfo(docs).isDir()) << q.toStdString();
    }
}

TEST_F(WifiServer, UploadsOfSeveralPartsAndFreeNames)
{
    const QString src = testsupport::makeTempDir("src");
    const QByteArray one(300000, 'a'), two("second file");
    testsupport::writeFile(src + "/clip.mp4", one);
    testsupport::writeFile(src + "/notes.txt", two);
    testsupport::writeFile(src + "/README", "readme v1");
    UploadReports reports;
    Reply r = request("/UPLOAD.action", {"-F", "file=@" + src + "/clip.mp4", "-F", "field=plain value", "-F",
                                         "file=@" + src + "/notes.txt"});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(testsupport::readFile(docs + "/clip.mp4"), one);
    EXPECT_EQ(testsupport::readFile(docs + "/notes.txt"), two);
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
    EXPECT_EQ(visibleEntries(docs),
              (QStringList{"README", "README-1", "clip-1.mp4", "clip-2.mp4", "clip.mp4", "notes.txt"}));

    // Reports: start at 0, grow, end at upload == length (the whole body's size).
    for (const QString& name : {"clip.mp4", "notes.txt", "clip-1.mp4"}) {
        auto list = reports.forPath(docs + "/" + name);
        ASSERT_GE(list.size(), 2u) << name.toStdString();
        EXPECT_EQ(list.front().upload, 0);
        EXPECT_EQ(list.back().upload, list.back().length);
        EXPECT_GT(list.back().length, name == "notes.txt" ? two.size() : one.size());
        for (size_t i = 1; i + 1 < list.size(); ++i)
            EXPECT_LE(list[i - 1].upload, list[i].upload);
        for (size_t i = 0; i + 1 < list.size(); ++i)
            EXPECT_LT(list[i].upload, list[i].length);
    }
}

TEST_F(WifiServer, RefusedUploads)
{
    // No multipart boundary (also a quoted one works).
    EXPECT_EQ(request("/UPLOAD.action", {"-H", "Content-Type: text/plain", "--data-binary", "x"}).status, 400);
    const QString src = testsupport::writeFile(testsupport::makeTempDir("q") + "/q.txt", "quoted");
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
    EXPECT_EQ(visibleEntries(docs), QStringList{"q.txt"});
}

// A client that goes away in the middle of a part leaves nothing under a final name and
// no scratch file behind.
TEST_F(WifiServer, DroppedUploadLeavesNothing)
{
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
    ASSERT_TRUE(testsupport::runUntil([&] { return visibleEntries(docs).isEmpty() && server.numberOfHTTPConnections() == 0; }))
        << visibleEntries(docs).join(",").toStdString();
    auto list = reports.forPath(docs + "/dropped.bin");
    ASSERT_FALSE(list.empty());
    EXPECT_LT(list.back().upload, list.back().length);   // never reported complete
}

// Hostile paths and names touch nothing outside Documents and read nothing from there.
TEST_F(WifiServer, HostilePathsStayInsideDocuments)
{
    const QString outside = testsupport::home() + "/outside";
    testsupport::writeFile(outside + "/secret.txt", "TOP SECRET");
    testsupport::writeFile(outside + "/victim/keep.txt", "keep");
    testsupport::writeFile(testsupport::home() + "/secret.txt", "TOP SECRET");
    fixture("inside.txt", "inside");
    QFile::link(outside, docs + "/link");
    QFile::link(outside + "/secret.txt", docs + "/filelink.txt");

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
        EXPECT_FALSE(r.body.contains("TOP SECRET")) << path.toStdString();
        EXPECT_FALSE(r.body.contains("secret.txt")) << path.toStdString();   // no listing of outside
        EXPECT_NE(r.status, 200) << path.toStdString();
    }
    const QStringList deletes{
        "../secret.txt",      "..%2Fsecret.txt",         "%2e%2e%2fsecret.txt", "../outside/secret.txt",
        "..",                 "%2e%2e",                  "/../secret.txt",      "link/secret.txt",
        "link/../link/secret.txt", "%252e%252e%252fsecret.txt", "..%5Csecret.txt", "..\\secret.txt",
        "%c0%ae%c0%ae%2fsecret.txt", "secret.txt%00",    "/",                   "",
        "%2F" + QUrl::toPercentEncoding(outside) + "%2Fsecret.txt",
        QUrl::toPercentEncoding(outside + "/victim"),
        "filelink.txt/..",
    };
    for (const QString& f : deletes)
        request("/DELETE.action?file=" + f, {"-X", "POST"});
    EXPECT_EQ(testsupport::readFile(outside + "/secret.txt"), "TOP SECRET");
    EXPECT_EQ(testsupport::readFile(outside + "/victim/keep.txt"), "keep");
    EXPECT_EQ(testsupport::readFile(testsupport::home() + "/secret.txt"), "TOP SECRET");
    EXPECT_EQ(testsupport::readFile(docs + "/inside.txt"), "inside");
    EXPECT_TRUE(QFileInfo(docs).isDir());

    // Upload names are reduced to one safe component inside Documents.
    const QString src = testsupport::writeFile(testsupport::makeTempDir("h") + "/payload", "payload");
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
        request("/UPLOAD.action", {"-F", "file=@" + src + ";filename=" + n.sent});
        if (!n.stored.isEmpty())
            EXPECT_EQ(testsupport::readFile(docs + "/" + n.stored), "payload") << n.sent.toStdString();
        else
            EXPECT_EQ(visibleEntries(docs).join(","), before) << n.sent.toStdString();
    }
    EXPECT_EQ(visibleEntries(outside), (QStringList{"secret.txt", "victim"}));
    EXPECT_FALSE(QFileInfo::exists(testsupport::home() + "/evil.txt"));
    // A link inside Documents may itself be deleted; its target outside stays.
    request("/DELETE.action?file=link", {"-X", "POST"});
    EXPECT_FALSE(QFileInfo(docs + "/link").isSymLink());
    EXPECT_EQ(testsupport::readFile(outside + "/victim/keep.txt"), "keep");
}

TEST(WifiUploadNames, ReducedToOneSafeComponent)
{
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
    const QString longName = DAHTTPConnection::safeUploadName(QByteArray(300, 'n') + ".mp4");
    EXPECT_EQ(longName.toUtf8().size(), 255);
    EXPECT_TRUE(longName.endsWith(".mp4"));
    const QString longUtf8 = DAHTTPConnection::safeUploadName(QString(200, QChar(0x00e9)).toUtf8() + ".txt");
    EXPECT_LE(longUtf8.toUtf8().size(), 255);
    EXPECT_TRUE(longUtf8.endsWith(".txt"));
}

// Names that are not UTF-8 are listed escaped and can still be downloaded and deleted.
TEST_F(WifiServer, NonUtf8NamesRoundTrip)
{
    const QByteArray raw = QFile::encodeName(docs) + "/bad\xff.bin";
    FILE* f = ::fopen(raw.constData(), "wb");
    ASSERT_TRUE(f);
    ::fputs("odd", f);
    ::fclose(f);
    Reply list = request("/LIST.action");
    EXPECT_TRUE(list.body.contains("'path':'bad\\uDCFF.bin'")) << list.body.constData();
    EXPECT_EQ(request("/bad%FF.bin").body, "odd");
    request("/DELETE.action?file=bad%FF.bin", {"-X", "POST"});
    EXPECT_NE(::access(raw.constData(), F_OK), 0);
}

// With service types set and no Avahi daemon, the server serves all the same and
// publishes nothing.
TEST(WifiServerStart, ServesWithoutAPublicationDaemon)
{
    if (::access("/run/avahi-daemon/socket", F_OK) == 0)
        GTEST_SKIP() << "an Avahi daemon runs here";
    HTTPServer server;
    server.setDocumentRoot(testsupport::home());
    server.setInterface("127.0.0.1");
    server.setTypes({"_http._tcp."});
    server.setName("Reelbox test");
    server.setConnectionClass(&DAHTTPConnection::create);
    ASSERT_TRUE(server.start());
    EXPECT_TRUE(server.publishedName().isEmpty());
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
    const QString script = R"(
import subprocess, sys
base, key, a, b = sys.argv[1:5]
procs = [subprocess.Popen(["curl", "-s", "-o", "/dev/null", "-b", "rbkey=" + key, "--limit-rate", "8M",
                           "-F", "file=@" + f, base + "/UPLOAD.action"]) for f in (a, b)]
sys.exit(max(p.wait() for p in procs))
)";
    auto r = testsupport::python(script, {base, key, src + "/one.bin", src + "/two.bin"});
    ASSERT_TRUE(r.ok()) << r.err.constData();
    EXPECT_EQ(testsupport::readFile(docs + "/one.bin"), QByteArray(4 * 1024 * 1024, '1'));
    EXPECT_EQ(testsupport::readFile(docs + "/two.bin"), QByteArray(3 * 1024 * 1024, '2'));
    auto one = reports.forPath(docs + "/one.bin"), two = reports.forPath(docs + "/two.bin");
    ASSERT_GE(one.size(), 2u);
    ASSERT_GE(two.size(), 2u);
    EXPECT_EQ(one.back().upload, one.back().length);
    EXPECT_EQ(two.back().upload, two.back().length);
    EXPECT_NE(one.back().length, two.back().length);
    for (const Report& x : one)
        EXPECT_LE(x.upload, 4 * 1024 * 1024 + 1000);
    for (size_t i = 0; i + 1 < two.size(); ++i)
        EXPECT_LE(two[i].upload, 3 * 1024 * 1024);
}

TEST(WifiServerStart, TakenPortFallsBackToAFreeOneAndSaysSo)
{
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
    HTTPServer server;
    server.setDocumentRoot(testsupport::home());
    server.setInterface("127.0.0.1");
    server.setPort(taken.serverPort());
    server.setConnectionClass(&DAHTTPConnection::create);
    ASSERT_TRUE(server.start());
    EXPECT_NE(server.listeningPort(), taken.serverPort());
    EXPECT_GT(server.listeningPort(), 0);
    EXPECT_TRUE(server.startFailure().contains(QString::number(taken.serverPort()))) << server.startFailure().toStdString();
    EXPECT_TRUE(server.serverURL().contains(":" + QString::number(server.listeningPort()) + "/"));
    server.stop();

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
    std::atomic_int count{0};
    fnd::NotificationCenter::defaultCenter().addObserver(this, "filechanged", [&](const fnd::Notification&) { ++count; });
    fixture("d.txt", "d");
    request("/file_icon/file-zip.png");
    EXPECT_EQ(count.load(), 1);
    request("/DELETE.action?file=d.txt", {"-X", "POST"});
    EXPECT_EQ(count.load(), 3);   // the request, then the delete
    fnd::NotificationCenter::defaultCenter().removeObserver(this);
}
