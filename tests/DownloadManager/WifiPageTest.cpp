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

// Serves `docs` on loopback and drives the transfer page in Chromium with the page driver
// (downloads into `downloads`; `args` after those the driver always takes): what it reported,
// "ok" true once it went through all of it. `said` gets what it printed.
QJsonObject drivePage(const QString& chromium, const QString& docs, const QString& downloads, const QStringList& args,
                      QByteArray* said)
{
    HTTPServer server;
    server.setDocumentRoot(docs);
    server.setInterface("127.0.0.1");
    server.setPort(0);
    server.setConnectionClass(&DAHTTPConnection::create);
    if (!server.start()) {
        *said = "the server did not start";
        return {};
    }
    const auto r = testsupport::run(testsupport::python3Program(),
                                    QStringList{testsupport::sourcePath("tests/DownloadManager/wifi_page_driver.py"), chromium,
                                                server.serverURL(), downloads, testsupport::makeTempDir("profile")}
                                        + args,
                                    {}, 240);
    *said = r.out + r.err;
    return QJsonDocument::fromJson(r.out).object();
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

    const QString downloads = testsupport::makeTempDir("downloads");
    QByteArray said;
    const QJsonObject o = drivePage(chromium, docs, downloads, {src + "/big upload.bin", src + "/it's small.txt"}, &said);
    ASSERT_TRUE(o.value("ok").toBool()) << said.constData();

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

// What the device refuses, the page says in the device's words: a delete in a folder mounted
// read-only (the file stays listed), and a delete and a listing while Documents is moved
// away; the listing's line goes once the folder lists again.
TEST(WifiPage, RefusalsAreShownInTheDevicesWords)
{
    const QString chromium = QStandardPaths::findExecutable("chromium");
    if (chromium.isEmpty())
        GTEST_SKIP() << "chromium is not installed (scripts/setup installs it); the page test cannot run";
    const QString docs = testsupport::home() + "/Documents";
    testsupport::writeFile(docs + "/Kept/kept.txt", "kept");
    testsupport::writeFile(docs + "/a.txt", "a");
    const QString kept = docs + "/Kept";
    if (!testsupport::run("mount", {"--bind", kept, kept}).ok())
        GTEST_SKIP() << "no read-only mount can be made here";
    struct Unmount {
        QString dir;
        ~Unmount() { testsupport::run("umount", {"-l", dir}); }
    } unmount{kept};
    ASSERT_TRUE(testsupport::run("mount", {"-o", "remount,ro,bind", kept}).ok());
    const QString upload = testsupport::writeFile(testsupport::makeTempDir("uploads") + "/back.txt", "back");

    QByteArray said;
    const QJsonObject o = drivePage(chromium, docs, testsupport::makeTempDir("downloads"), {"--refusals=" + docs, upload}, &said);
    ASSERT_TRUE(o.value("ok").toBool()) << said.constData();

    EXPECT_EQ(o.value("readOnlyDelete").toString().toStdString(),
              "The delete failed (403). Not deleted: “kept.txt” (Read-only file system)");
    EXPECT_EQ(strings(o.value("readOnlyNames")), QStringList{"kept.txt"});
    EXPECT_EQ(o.value("readOnlyStatus").toString().toStdString(), "");
    EXPECT_TRUE(QFileInfo::exists(kept + "/kept.txt"));

    const QString away = o.value("awayStatus").toString();
    EXPECT_TRUE(o.value("awayDelete").toString().startsWith("The delete failed (503). Documents cannot be reached: "))
        << o.value("awayDelete").toString().toStdString();
    EXPECT_TRUE(away.startsWith("This folder cannot be listed (503). Documents cannot be reached: ")) << away.toStdString();
    // Nothing is known of the folder: it is not said to be empty.
    EXPECT_EQ(strings(o.value("awayNames")), QStringList{});
    EXPECT_EQ(o.value("awayList").toString().toStdString(), "");
    EXPECT_TRUE(QFileInfo::exists(docs + "/a.txt"));

    EXPECT_EQ(o.value("backStatus").toString().toStdString(), "");
    EXPECT_TRUE(strings(o.value("backNames")).contains("back.txt"));
    EXPECT_TRUE(strings(o.value("backNames")).contains("a.txt"));
}
