#include "DownloadManager/DAHTTPConnection.h"
#include "DownloadManager/HTTPServer.h"
#include "tests/support/Python.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

namespace {

QStringList strings(const QJsonValue& v)
{
    QStringList out;
    for (const QJsonValue& x : v.toArray())
        out << x.toString();
    return out;
}

} // namespace

// The transfer page in a real headless Chromium: load, list, enter a folder, download,
// upload several files, delete with the confirmation, and a hostile name shown as text.
TEST(WifiPage, InHeadlessChromium)
{
    const QString chromium = QStandardPaths::findExecutable("chromium");
    if (chromium.isEmpty())
        GTEST_SKIP() << "chromium is not installed (scripts/setup installs it); the page test cannot run";
    const QString docs = testsupport::home() + "/Documents";
    const QString hostile = "<img src=x onerror=window.__xss=1>.txt";
    testsupport::writeFile(docs + "/Album/inside.txt", "inside the album");
    testsupport::writeFile(docs + "/" + hostile, "h");
    testsupport::writeFile(docs + "/keep.txt", "keep");
    testsupport::writeFile(docs + "/to-delete.txt", "bye");
    const QString src = testsupport::makeTempDir("uploads");
    QByteArray big;
    for (int i = 0; i < 3 * 1024 * 1024; ++i)
        big.append(char('a' + i % 26));
    testsupport::writeFile(src + "/big upload.bin", big);
    testsupport::writeFile(src + "/it's small.txt", "small one");

    HTTPServer server;
    server.setDocumentRoot(docs);
    server.setInterface("127.0.0.1");
    server.setPort(0);
    server.setConnectionClass(&DAHTTPConnection::create);
    ASSERT_TRUE(server.start());

    const QString downloads = testsupport::makeTempDir("downloads");
    const QString profile = testsupport::makeTempDir("profile");
    auto r = testsupport::run(testsupport::python3Program(),
                              {testsupport::sourcePath("tests/DownloadManager/wifi_page_driver.py"),
                               chromium, server.serverURL(), downloads, profile, src + "/big upload.bin",
                               src + "/it's small.txt"},
                              {}, 240);
    const QJsonObject o = QJsonDocument::fromJson(r.out).object();
    ASSERT_TRUE(o.value("ok").toBool()) << r.out.constData() << r.err.constData();

    EXPECT_EQ(strings(o.value("rootNames")).size(), 4);
    EXPECT_TRUE(strings(o.value("rootNames")).contains(hostile));
    EXPECT_TRUE(strings(o.value("rootNames")).contains("Album"));
    EXPECT_FALSE(o.value("xssRan").toBool());
    EXPECT_EQ(o.value("foreignImages").toInt(), 0);
    EXPECT_EQ(o.value("addressAfterLoad").toString(), "/");   // the key left the address bar

    EXPECT_EQ(strings(o.value("folderNames")), QStringList{"inside.txt"});
    EXPECT_TRUE(o.value("crumbs").toString().contains("Album"));
    EXPECT_EQ(strings(o.value("downloaded")), QStringList{"inside.txt"});
    EXPECT_EQ(testsupport::readFile(downloads + "/inside.txt"), "inside the album");

    EXPECT_TRUE(o.value("progressText").toString().startsWith("Uploaded 2")) << o.value("progressText").toString().toStdString();
    EXPECT_EQ(o.value("barWidth").toString(), "100%");
    EXPECT_TRUE(strings(o.value("afterUpload")).contains("big upload.bin"));
    EXPECT_TRUE(strings(o.value("afterUpload")).contains("it's small.txt"));
    EXPECT_EQ(testsupport::readFile(docs + "/big upload.bin"), big);
    EXPECT_EQ(testsupport::readFile(docs + "/it's small.txt"), "small one");

    EXPECT_EQ(o.value("dialogs").toArray().size(), 1);
    EXPECT_FALSE(strings(o.value("afterDelete")).contains("to-delete.txt"));
    EXPECT_FALSE(QFileInfo::exists(docs + "/to-delete.txt"));
    EXPECT_TRUE(QFileInfo::exists(docs + "/keep.txt"));
}
