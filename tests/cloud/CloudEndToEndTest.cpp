// The cloud subsystem joined end to end, with nothing fake between its parts: the Upload
// tab signs in against the fake sign-in server, the real store lists, uploads to and
// downloads from the fake service accepting the token that sign-in issued, and the "Task"
// list carries the rows.
#include "tests/cloud/CloudTestSupport.h"
#include "tests/cloud/FakeCloudServers.h"
#include "tests/cloud/FakeOAuthServer.h"

#include "cloud/CloudAccessViewController.h"
#include "cloud/CloudClient.h"
#include "cloud/CloudNotifications.h"
#include "cloud/CloudUploadQueue.h"
#include "cloud/SelectFileToUploadViewController.h"
#include "DownloadManager/DownloadInfo.h"
#include "DownloadManager/DownloadViewController.h"
#include "DownloadManager/TransferNotifications.h"
#include "files/FileManagerController.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Queues.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Animation.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TabBarController.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/Window.h"
#include "shell/ButtonHit.h"
#include "tests/support/Journey.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace cloudtest;
using namespace std::chrono_literals;
using cloud::Service;
using testsupport::runUntil;

namespace {

struct Case {
    FakeCloud::Kind kind;
    Service service;
    int row;            // on the Upload tab
    const char* root;   // the store's root handle
    const char* name;
};

const Case kCases[] = {
    {FakeCloud::Kind::Dropbox, Service::Dropbox, 1, "/", "Dropbox"},
    {FakeCloud::Kind::Google, Service::GoogleDrive, 2, "root", "Google"},
    {FakeCloud::Kind::Graph, Service::OneDrive, 3, "me/skydrive", "Graph"},
};

class CloudEndToEnd : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        fnd::ensureContainer();
        ui::setAnimationsEnabled(false);
        ASSERT_TRUE(fake.ok());
        // The service answers only to the token the sign-in server issued last.
        fake.setTokenSource([this] { return server.currentAccess(); });
        cloud::ServiceEndpoints e = fake.endpoints();
        const cloud::ServiceEndpoints signIn = server.endpoints();
        e.clientId = signIn.clientId;
        e.authorizeUrl = signIn.authorizeUrl;
        e.tokenUrl = signIn.tokenUrl;
        e.revokeUrl = signIn.revokeUrl;
        e.scopes = signIn.scopes;
        e.saveToSettings(GetParam().service);
        CloudClient::shareInstance()->reloadSettings();
        CloudClient::shareInstance()->setBrowserOpener(browser.opener());
        // One upload at a time (uploads earlier cases in this process left unfinished keep
        // their places).
        CloudUploadQueue::shared().setMaxConcurrent(CloudUploadQueue::shared().runningCount() + 1);

        window = std::make_unique<ui::Window>();
        auto* tabs = new ui::TabBarController;
        tab = new CloudAccessViewController;
        tabNav = ui::NavigationController::initWithRootViewController(tab);
        tasks = DownloadViewController::initWithTitle("Task");
        tasks->setWifiServer(std::make_unique<QuietWifi>());
        tabs->setViewControllers({tabNav, ui::NavigationController::initWithRootViewController(tasks)});
        window->setRootViewController(tabs);
        window->makeKeyAndVisible();
        testsupport::settle();
        auto& center = fnd::NotificationCenter::defaultCenter();
        for (const QString& name : {transfer::cloudUploadEvent, transfer::singleFileEvent, transfer::groupFileEvent})
            center.addObserver(this, name, [this](const fnd::Notification& n) {
                notices += QJsonDocument::fromVariant(n.userInfo).toJson();
                notices += QJsonDocument::fromVariant(n.object).toJson();
                notices += n.object.toString().toUtf8();
            });
    }
    void TearDown() override
    {
        fnd::NotificationCenter::defaultCenter().removeObserver(this);
        for (ui::AlertView* a : ui::AlertView::visibleAlerts())
            a->dismissWithClickedButtonIndex_animated(0, false);
        CloudClient* client = CloudClient::shareInstance();
        client->authorizer(GetParam().service)->cancelSignIn();
        switch (GetParam().service) {
        case Service::Dropbox: client->logoutFromDropbox(); break;
        case Service::GoogleDrive: client->logoutFromGDrive(); break;
        case Service::OneDrive: client->logoutFromOneDrive(); break;
        }
        client->setBrowserOpener(nullptr);
        window.reset();
        testsupport::settle();
        CloudUploadQueue::shared().setMaxConcurrent(CloudUploadQueue::kDefaultWidth);
        fake.setTokenSource(nullptr);
    }

    FileManagerController* fileManager() const { return qobject_cast<FileManagerController*>(tabNav->topViewController()); }
    static QStringList names(const QVariantList& records)
    {
        QStringList out;
        for (const QVariant& v : records)
            out << v.toMap().value("name").toString();
        return out;
    }
    QStringList rowFiles() const
    {
        QStringList out;
        for (const auto& r : tasks->lsFileCloudUpload())
            out << r->localFile.mid(fnd::documentsPath().size() + 1);
        return out;
    }

    ConsoleCapture console;
    TestBrowser browser;
    FakeOAuthServer server;   // outlives the fake, which asks it for the current token
    FakeCloud fake{GetParam().kind};
    std::unique_ptr<ui::Window> window;
    CloudAccessViewController* tab = nullptr;
    ui::NavigationController* tabNav = nullptr;
    DownloadViewController* tasks = nullptr;
    QByteArray notices;
};

TEST_P(CloudEndToEnd, SignInListUploadAndDownloadThroughTheScreens)
{
    const Case c = GetParam();
    const QString docs = fnd::documentsPath();
    const QString tag = QString::fromLatin1(c.name);
    QByteArray data;
    for (int i = 0; i < 200000; ++i)
        data.append(char(i * 13));
    const QByteArray inner("inside the folder");
    const QString file = "clip-" + tag + ".bin", folder = "Box-" + tag, album = "Album-" + tag;
    fake.addFile("root", file, data);
    const QString box = fake.addFolder("root", folder);
    fake.addFile(box, "in.bin", inner);
    fake.addFile(fake.addFolder(box, "deeper"), "deep.bin", "deep");
    fake.pageSize = 1;
    fake.redirectDownloads = true;

    // Sign in from the tab: the browser follows the authorise redirect to the listener, and
    // the tab opens the service's root once the tokens arrive.
    tab->tableView()->tapRowAtIndexPath({0, c.row});
    ASSERT_TRUE(runUntil([&] { return fileManager() != nullptr; }, 60s));
    FileManagerController* fm = fileManager();
    EXPECT_EQ(fm->dataSource()->currDir(), QString::fromLatin1(c.root));
    ASSERT_TRUE(runUntil([&] { return fm->items().size() == 2; }, 60s));
    QStringList listed = names(fm->items());
    listed.sort();
    EXPECT_EQ(listed, QStringList({folder, file}));
    EXPECT_EQ(server.seenAt("/token").size(), 1);
    EXPECT_FALSE(browser.d->opened.isEmpty());
    EXPECT_GE(fake.count(""), 2);   // one item a page

    // Upload a folder from Documents through the picker, one at a time; the first upload is
    // held by the service (429) and cancelled from the Task list.
    for (const char* f : {"/a.txt", "/b.txt", "/sub/c.txt"})
        testsupport::writeFile(docs + "/" + album + f, QByteArray("upload ") + f);
    fake.retryAfterSeconds = 60;
    fake.throttleNext = 1;
    fm->showSelectFileUploadView();
    auto* pickerNav = qobject_cast<ui::NavigationController*>(window->rootViewController()->presentedViewController());
    ASSERT_NE(pickerNav, nullptr);
    auto* picker = qobject_cast<SelectFileToUploadViewController*>(pickerNav->topViewController());
    ASSERT_NE(picker, nullptr);
    ASSERT_TRUE(runUntil([&] { return names(picker->arrTable()).contains(album); }));
    const int albumRow = names(picker->arrTable()).indexOf(album);
    picker->tableView()->reloadData();
    auto* button = qobject_cast<ButtonHit*>(picker->tableView()->cellForRowAtIndexPath({0, albumRow})->accessoryView());
    ASSERT_NE(button, nullptr);
    button->sendActionsForControlEvents(ui::TouchUpInside);
    const QStringList all{album + "/a.txt", album + "/b.txt", album + "/sub/c.txt"};
    ASSERT_TRUE(runUntil([&] { return tasks->lsFileCloudUpload().size() == 3; }));
    EXPECT_EQ(rowFiles(), all);
    ASSERT_TRUE(runUntil([&] { return fake.throttleNext.load() == 0; }));
    EXPECT_FALSE(tasks->lsFileCloudUpload()[0]->isDone);
    tasks->cancelUpload(0);
    EXPECT_EQ(rowFiles(), all.mid(1));
    ASSERT_TRUE(runUntil([&] {
        for (const auto& r : tasks->lsFileCloudUpload())
            if (!r->isDone)
                return false;
        return true;
    }, 20s));
    picker->actionDone();
    EXPECT_EQ(fake.dataOf(fake.childIds("root").value(fake.childNames("root").indexOf("b.txt"))), "upload /b.txt");
    EXPECT_EQ(fake.dataOf(fake.childIds("root").value(fake.childNames("root").indexOf("c.txt"))), "upload /sub/c.txt");
    EXPECT_FALSE(fake.childNames("root").contains("a.txt"));

    // Download a file and a folder into Documents through the file manager and the Task list,
    // after the service stopped taking the token it had: the sign-in refreshes it.
    const int refreshesBefore = server.issuedAccess().size();
    server.rejectCurrentAccess();
    ASSERT_TRUE(runUntil([&] { return fm->items().size() == 2 || fm->items().size() == 4; }));
    const int before = tasks->fetchGroup().size();
    const QStringList shown = names(fm->items());
    fm->downloadFile(shown.indexOf(file));
    fm->downloadFile(shown.indexOf(folder));
    ASSERT_TRUE(runUntil([&] { return tasks->fetchGroup().size() == before + 3; }, 60s));
    const bool finished = runUntil([&] {
        for (int i = before; i < tasks->fetchGroup().size(); ++i)
            if (tasks->fetchGroup()[i]->state() != DownloadInfo::Finished)
                return false;
        return true;
    }, 30s);
    EXPECT_TRUE(finished);
    EXPECT_EQ(testsupport::readFile(docs + "/" + file), data);
    EXPECT_EQ(testsupport::readFile(docs + "/" + folder + "/in.bin"), inner);
    EXPECT_EQ(testsupport::readFile(docs + "/" + folder + "/deeper/deep.bin"), "deep");
    EXPECT_EQ(server.issuedAccess().size(), refreshesBefore + 1);

    // Every request ended; the Dropbox ones are counted for the activity indicator.
    EXPECT_TRUE(runUntil([] { return CloudClient::shareInstance()->networkRequestCount() == 0; }, 60s))
        << CloudClient::shareInstance()->networkRequestCount();

    // No token anywhere but in an Authorization header to the service's own host.
    const QStringList secrets = server.allSecrets();
    ASSERT_FALSE(secrets.isEmpty());
    QByteArray seen;
    for (const auto& r : fake.requests()) {
        seen += r.uri + '\n';
        if (r.server == "other")
            EXPECT_TRUE(r.authorization.isEmpty()) << r.uri.toStdString();
    }
    for (const auto& s : server.seen())
        seen += s.uri + '\n';
    QByteArray records = QJsonDocument::fromVariant(fm->items()).toJson();
    for (const auto& d : tasks->fetchGroup())
        records += (d->urlStr() + '\n' + d->fileName() + '\n' + d->errorText() + '\n').toUtf8();
    EXPECT_EQ(firstLeak(seen, secrets), QString()) << "in a URL";
    EXPECT_EQ(firstLeak(records, secrets), QString()) << "in a record";
    EXPECT_TRUE(notices.contains(album.toUtf8() + "/b.txt") && notices.contains(file.toUtf8())) << notices.toStdString();
    EXPECT_EQ(firstLeak(notices, secrets), QString()) << "in a notification";
    EXPECT_EQ(firstLeak(console.text(), secrets), QString()) << "in the console";
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

INSTANTIATE_TEST_SUITE_P(Services, CloudEndToEnd, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// The same joined subsystem, driven by clicks on the window: a folder uploaded from the
// picker sends its own files and nothing that links below it lead to. The walk is the
// picker's, whatever the service, so one service shows it.
class CloudFolderUpload : public CloudEndToEnd {};

TEST_P(CloudFolderUpload, LinksBelowTheFolderAreNeitherEnteredNorSent)
{
    const QString docs = fnd::documentsPath();
    const QString outside = testsupport::makeTempDir("Outside");
    testsupport::writeFile(outside + "/secret.txt", "not for the cloud");
    testsupport::writeFile(docs + "/top.txt", "beside the folder");
    testsupport::writeFile(docs + "/Box/own.txt", "one");
    testsupport::writeFile(docs + "/Box/sub/deeper.txt", "two");
    // Two ways round in circles, one back up, one out of Documents, one to a file outside
    // the folder.
    const QList<QPair<QString, QString>> links{
        {".", "a"}, {".", "b"}, {"..", "back"}, {outside, "out"}, {"../top.txt", "note.txt"}};
    for (const auto& [target, name] : links)
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(docs + "/Box/" + name).constData()), 0);

    ASSERT_TRUE(journey::click("Dropbox"));
    ASSERT_TRUE(runUntil([&] { return fileManager() != nullptr; }, 60s));
    ASSERT_TRUE(journey::click("filemanager.bundle/upload"));
    ASSERT_TRUE(journey::waitFor("Box")) << journey::shownTexts().join(" | ").toStdString();
    ui::TableViewCell* row = journey::cellOf("Box");
    ASSERT_TRUE(row && row->accessoryView());
    ASSERT_TRUE(journey::click(journey::targetOf(row->accessoryView(), "Box's upload button")));

    const QStringList own{"Box/own.txt", "Box/sub/deeper.txt"};
    const auto allDone = [&] {
        for (const auto& r : tasks->lsFileCloudUpload())
            if (!r->isDone)
                return false;
        return true;
    };
    // Every own file reaches the service, or more uploads than that start.
    runUntil([&] { return rowFiles().size() > own.size() || (rowFiles().size() == own.size() && allDone()); }, 60s);
    testsupport::settleWork();
    EXPECT_EQ(rowFiles().join(" ").toStdString(), own.join(" ").toStdString());
    QStringList sent = fake.childNames("root");
    sent.sort();
    EXPECT_EQ(sent.join(" ").toStdString(), "deeper.txt own.txt");
    EXPECT_FALSE(notices.contains("secret.txt") || notices.contains("top.txt")) << notices.toStdString();
}

INSTANTIATE_TEST_SUITE_P(OneService, CloudFolderUpload, ::testing::Values(kCases[0]),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

} // namespace
