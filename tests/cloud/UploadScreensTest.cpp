// The Upload tab (rows, sign-in follow-up, sign-out buttons, the Wi-Fi row) and the upload
// picker (files and whole folders from Documents, a bounded number of uploads at once,
// cancels), with the "Task" list receiving the upload rows.
#include "cloud/AbstractCloudUploadFile.h"
#include "cloud/CloudAccessViewController.h"
#include "cloud/CloudClient.h"
#include "cloud/CloudNotifications.h"
#include "cloud/CloudUploadQueue.h"
#include "cloud/SelectFileToUploadViewController.h"
#include "tests/cloud/CloudTestSupport.h"
#include "tests/cloud/FakeOAuthServer.h"

#include "DownloadManager/DownloadViewController.h"
#include "DownloadManager/WifiShareServer.h"
#include "files/FileManagerController.h"
#include "files/LocalFileDataSource.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Queues.h"
#include "platform/foundation/WorkPool.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Control.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TabBarController.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/Window.h"
#include "shell/ButtonHit.h"
#include "tests/support/FakeDesktop.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <sys/stat.h>
#include <thread>

#include <gtest/gtest.h>

using namespace cloudtest;
using namespace std::chrono_literals;
using cloud::Service;
using testsupport::runUntil;

namespace {

// A cloud store that lists nothing and keeps each upload open until the test ends it.
struct FakeUploadState {
    // One record per started upload: the local path handed to uploadFileAync and the store's
    // current folder at that moment, which is the cloud folder the file was meant to land in.
    struct Started {
        QString path, dir;
    };
    // Every upload begun, in start order; the picker tests compare it, with the Documents prefix
    // cut off, against the order the queue should start files in.
    QList<Started> started;
    // The local paths of cancelled uploads, as localDirUpload reported them when cancelUploadFile
    // ran.
    QStringList cancelled;
    // Uploads begun and not yet ended; raised in uploadFileAync and lowered by end only when the
    // store was still listed in active.
    int running = 0;
    // The highest value running ever reached, so a queue bounded to two leaves it at 2 however
    // many files pass through.
    int maxRunning = 0;
    // Raw pointers, not owners: each store drops itself on destruction so a test never calls
    // succeed on a store that is gone.
    QList<class FakeUploadStore*> active;   // uploads under way, in start order
};

// A store whose listings are always empty and whose file operations all report success on a later
// main-thread turn; an upload it begins stays open until the test calls succeed or the queue
// cancels it.
class FakeUploadStore : public AbstractFileDataSource, public AbstractCloudUploadFile {
public:
    // Every copy shares one FakeUploadState, so stores made by the tab, the picker or
    // duplicateDataSource all count into the same lists.
    explicit FakeUploadStore(std::shared_ptr<FakeUploadState> s, const QString& root = "/") : s_(std::move(s))
    {
        setRoot(root);
        setCurrDir(root);
    }
    // Only active is touched here; running is lowered by end alone.
    ~FakeUploadStore() override { s_->active.removeAll(this); }

    // The copy starts at the same root, and its current folder is reset to that root by the
    // constructor rather than copied.
    std::unique_ptr<AbstractFileDataSource> duplicateDataSource() const override
    {
        return std::make_unique<FakeUploadStore>(s_, root());
    }
    // Completions go through the main queue rather than being called at once, so callers see the
    // reply on a later turn as a service would give it.
    void doListFile(ListCompletion c) override { later([c] { c({}, nullptr); }); }
    void navigateToPath_complete(const QString&, ListCompletion c) override { later([c] { c({}, nullptr); }); }
    // A null error passed to the completion means the operation succeeded.
    void makePath_complete(const QString&, Done c) override { done(c); }
    void renamePath_toNewName_complete(const QString&, const QString&, Done c) override { done(c); }
    void duplicateFile_toPath_complete(const FileItem&, const QString&, Done c) override { done(c); }
    void duplicateFolder_toPath_complete(const FileItem&, const QString&, Done c) override { done(c); }
    void copyFile_toPath_complete(const FileItem&, const QString&, Done c) override { done(c); }
    void copyFolder_toPath_complete(const FileItem&, const QString&, Done c) override { done(c); }
    void moveFile_toPath_complete(const FileItem&, const QString&, Done c) override { done(c); }
    void moveFolder_toPath_complete(const FileItem&, const QString&, Done c) override { done(c); }
    void removeFile_complete(const FileItem&, Done c) override { done(c); }
    void removeFolder_complete(const FileItem&, Done c) override { done(c); }

    // The file's size on disk becomes the upload's total, so the 2048-byte clip gives a progress
    // total of 2048; the pre-increment lets maxRunning see the new count.
    void uploadFileAync(const QString& path) override
    {
        beginUpload(path, QFileInfo(path).size());
        s_->started << FakeUploadState::Started{path, currDir()};
        s_->active << this;
        s_->maxRunning = std::max(s_->maxRunning, ++s_->running);
    }
    // The path is recorded before end, and end lowers running only if the upload was still active,
    // so a cancel after succeed does not count twice.
    void cancelUploadFile() override
    {
        s_->cancelled << localDirUpload();
        end();
    }
    // The service accepted the file (reported on a later turn, as a service would).
    void succeed()
    {
        // The slot is released before the finish callback runs, so whatever the callback starts
        // next sees the running count already lowered.
        end();
        // The result is the local file's bare name, so "Documents/clip.mp4" finishes with
        // "clip.mp4", which the job then carries as its result.
        const QString name = QFileInfo(localDirUpload()).fileName();
        setIsComplete(true);
        // Both blocks are checked for null, since a store used outside the queue may have neither
        // set.
        if (progressBlock_)
            progressBlock_(1.0f);
        if (finishBlock_)
            finishBlock_(name);
    }

private:
    // removeAll returns how many entries went; lowering running only on a real removal keeps the
    // count from going below the true number after a repeated end.
    void end()
    {
        if (s_->active.removeAll(this))
            --s_->running;
    }
    // Every deferred reply goes through fnd::mainAsync, so it runs on the main thread on a later
    // turn of its loop.
    static void later(std::function<void()> f) { fnd::mainAsync(std::move(f)); }
    static void done(Done c) { later([c] { c(nullptr); }); }
    std::shared_ptr<FakeUploadState> s_;
};

// Builds a window whose tab bar holds the cloud tab and the "Task" list, records every store the
// tab asks for and every upload and Wi-Fi notification, and checks in TearDown that no issued
// token reached the console or an upload record.
class UploadScreens : public ::testing::Test {
protected:
    void SetUp() override
    {
        // CloudClient and CloudUploadQueue are shared across tests, so settings, the browser
        // opener and the queue width are reset here before each case builds its screens.
        fnd::ensureContainer();
        ui::setAnimationsEnabled(false);
        CloudClient::shareInstance()->reloadSettings();
        CloudClient::shareInstance()->setBrowserOpener(browser.opener());
        CloudUploadQueue::shared().setMaxConcurrent(CloudUploadQueue::kDefaultWidth);
        window = std::make_unique<ui::Window>();
        tabs = new ui::TabBarController;
        tab = new CloudAccessViewController;
        // The tab's factory records which service and root it was asked for and which authorizer
        // came with it, then returns a fake store sharing this fixture's upload state.
        tab->setStoreFactory([this](Service s, const QString& root, cloud::Authorizer* a) {
            made << qMakePair(s, root);
            authorizers << a;
            return std::make_unique<FakeUploadStore>(uploads, root);
        });
        tabNav = ui::NavigationController::initWithRootViewController(tab);
        tasks = DownloadViewController::initWithTitle("Task");
        tasks->setWifiServer(std::make_unique<QuietWifi>());
        tabs->setViewControllers({tabNav, ui::NavigationController::initWithRootViewController(tasks)});
        window->setRootViewController(tabs);
        window->makeKeyAndVisible();
        // Lets the first showing of the window finish before the observers are added and any test
        // taps a row.
        testsupport::settle();
        fnd::NotificationCenter::defaultCenter().addObserver(this, cloud::wifiFileEvent,
                                                             [this](const fnd::Notification&) { ++wifiEvents; });
        // Each upload notification's object is kept as a map; the tests read its "localFile" and
        // TearDown scans it for tokens.
        fnd::NotificationCenter::defaultCenter().addObserver(
            this, cloud::cloudUploadEvent, [this](const fnd::Notification& n) { uploadEvents << n.object.toMap(); });
    }
    // The leak check runs first while console and notifications are intact; then alerts are
    // dismissed and every service's sign-in cancelled, so no listener or retry outlives the case,
    // before the window goes and the queue width is restored.
    void TearDown() override
    {
        // No token in the console or in an upload's record.
        QByteArray records;
        for (const QVariantMap& m : uploadEvents)
            records += QVariant(m).toString().toUtf8() + m.value("localFile").toString().toUtf8();
        // firstLeak gives an empty string when none of the server's issued tokens appears in the
        // text.
        EXPECT_EQ(firstLeak(console.text() + records, server.allSecrets()), QString());
        fnd::NotificationCenter::defaultCenter().removeObserver(this);
        for (ui::AlertView* a : ui::AlertView::visibleAlerts())
            a->dismissWithClickedButtonIndex_animated(0, false);
        // Cancelled for all three services, whichever one the case touched, so a sign-in left open
        // cannot finish during a later case.
        for (Service s : {Service::Dropbox, Service::GoogleDrive, Service::OneDrive})
            CloudClient::shareInstance()->authorizer(s)->cancelSignIn();
        CloudClient::shareInstance()->setBrowserOpener(nullptr);
        window.reset();
        testsupport::settle();
        CloudUploadQueue::shared().setMaxConcurrent(CloudUploadQueue::kDefaultWidth);
    }

    void useFakeService(Service s) { server.endpoints().saveToSettings(s), CloudClient::shareInstance()->reloadSettings(); }
    // Reloading first makes the cell reflect the current sign-in state, such as a sign-out button
    // that appeared after a sign-in.
    ui::TableViewCell* tabCell(int row)
    {
        tab->tableView()->reloadData();
        return tab->tableView()->cellForRowAtIndexPath({0, row});
    }
    // Row 0 is the Wi-Fi row, then Dropbox at 1, GoogleDrive at 2, and every other service at 3.
    static int rowOf(Service s) { return s == Service::Dropbox ? 1 : s == Service::GoogleDrive ? 2 : 3; }
    static void settle()
    {
        testsupport::settleWork();
    }

    ConsoleCapture console;
    TestBrowser browser;
    FakeOAuthServer server;
    // Shared with every store the factory or openPicker makes, so a test sees uploads from both
    // paths in one place.
    std::shared_ptr<FakeUploadState> uploads = std::make_shared<FakeUploadState>();
    std::unique_ptr<ui::Window> window;
    ui::TabBarController* tabs = nullptr;
    CloudAccessViewController* tab = nullptr;
    ui::NavigationController* tabNav = nullptr;
    DownloadViewController* tasks = nullptr;
    // One entry per store the tab's factory built; a second tap on a signed-in row makes a second
    // one.
    QList<QPair<Service, QString>> made;
    QList<cloud::Authorizer*> authorizers;
    int wifiEvents = 0;
    QList<QVariantMap> uploadEvents;
};

// The table has four rows whose labels come from arrTable, none with a sign-out button while
// nobody is signed in; each tap on row 0 posts one Wi-Fi event, so two taps count 2.
TEST_F(UploadScreens, RowsAndTheWifiRow)
{
    ASSERT_EQ(tab->arrTable().size(), 4);
    EXPECT_EQ(tab->arrTable().mid(1), QVariantList({"Dropbox", "GoogleDrive", "OneDrive"}));
    for (int row = 0; row < 4; ++row) {
        ui::TableViewCell* cell = tabCell(row);
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell->textLabel()->text(), tab->arrTable()[row].toString());
        EXPECT_EQ(cell->accessoryView(), nullptr) << row;   // nobody is signed in
        EXPECT_EQ(cell->accessoryType(), ui::AccessoryType::DisclosureIndicator);
        EXPECT_FALSE(cell->imageView()->image().isNull()) << row;
    }
    tab->tableView()->tapRowAtIndexPath({0, 0});
    tab->tableView()->tapRowAtIndexPath({0, 0});
    EXPECT_EQ(wifiEvents, 2);
}

// The fixture's test browser completes the sign-in; once its tokens arrive the tab pushes the file
// manager by itself, built with GoogleDrive's root "root" and the client's own authorizer.
TEST_F(UploadScreens, TabFollowsABrowserSignInAndSignsOut)
{
    useFakeService(Service::GoogleDrive);
    tab->tableView()->tapRowAtIndexPath({0, rowOf(Service::GoogleDrive)});
    EXPECT_TRUE(tab->flagSigningGDrive());
    EXPECT_FALSE(tab->flagSigningDropBox());
    EXPECT_FALSE(tab->flagSigningOneDrive());

    // The tokens arrive from the browser: the tab opens the service without another tap.
    ASSERT_TRUE(runUntil([&] { return tabNav->topViewController() != tab; }));
    auto* fm = qobject_cast<FileManagerController*>(tabNav->topViewController());
    ASSERT_NE(fm, nullptr);
    EXPECT_EQ(fm->dataSource()->currDir(), "root");
    ASSERT_EQ(made.size(), 1);
    EXPECT_EQ(made[0], qMakePair(Service::GoogleDrive, QString("root")));
    EXPECT_EQ(authorizers[0], CloudClient::shareInstance()->authorizer(Service::GoogleDrive));
    EXPECT_FALSE(tab->flagSigningGDrive());

    // Back on the tab: only the signed-in row has a sign-out button; a tap opens at once.
    tabNav->popToRootViewControllerAnimated(false);
    settle();
    // Only GoogleDrive, the one signed-in service, has an accessory view; the other two rows have
    // none.
    for (Service s : {Service::Dropbox, Service::GoogleDrive, Service::OneDrive})
        EXPECT_EQ(tabCell(rowOf(s))->accessoryView() != nullptr, s == Service::GoogleDrive);
    tab->tableView()->tapRowAtIndexPath({0, rowOf(Service::GoogleDrive)});
    EXPECT_NE(qobject_cast<FileManagerController*>(tabNav->topViewController()), nullptr);
    EXPECT_EQ(made.size(), 2);
    tabNav->popToRootViewControllerAnimated(false);
    settle();

    auto* button = qobject_cast<ui::Button*>(tabCell(rowOf(Service::GoogleDrive))->accessoryView());
    ASSERT_NE(button, nullptr);
    EXPECT_FALSE(button->imageForState(ui::StateNormal).isNull());
    EXPECT_EQ(button->size(), QSize(35, 30));
    // Signing out takes effect at once locally, while the revoke reaches the fake server on a
    // later turn, hence the wait for its one /revoke request.
    button->sendActionsForControlEvents(ui::TouchUpInside);
    EXPECT_FALSE(CloudClient::shareInstance()->isLoginGDrive(nullptr));
    ASSERT_TRUE(runUntil([&] { return server.seenAt("/revoke").size() == 1; }));
    settle();
    // No reload here: after settle the tab must already have refreshed the row itself, leaving no
    // button and the plain disclosure indicator.
    ui::TableViewCell* cell = tab->tableView()->cellForRowAtIndexPath({0, rowOf(Service::GoogleDrive)});
    EXPECT_EQ(cell->accessoryView(), nullptr);
    EXPECT_EQ(cell->accessoryType(), ui::AccessoryType::DisclosureIndicator);
}

TEST_F(UploadScreens, FailedSignInIsShownAndRetriedWhenTheTabShowsAgain)
{
    // No browser could open the page: the tab says so, and tries again at its next showing.
    int opened = 0;
    // The opener counts each attempt and reports that no browser took the page.
    CloudClient::shareInstance()->setBrowserOpener([&opened](const QUrl&) { return ++opened, false; });
    useFakeService(Service::Dropbox);
    tab->tableView()->tapRowAtIndexPath({0, rowOf(Service::Dropbox)});
    EXPECT_TRUE(tab->flagSigningDropBox());
    ASSERT_TRUE(runUntil([] { return ui::AlertView::topAlert() != nullptr; }));
    EXPECT_EQ(ui::AlertView::topAlert()->message(), "No browser could open the sign-in page.");
    ui::AlertView::topAlert()->dismissWithClickedButtonIndex_animated(0, false);
    // Showing the tab again clears the flag and schedules a retry rather than opening at once, so
    // the count stays 1 after settling and only reaches 2 within the 30-second bound.
    tab->viewWillAppear(false);
    EXPECT_FALSE(tab->flagSigningDropBox());
    testsupport::settle();
    EXPECT_EQ(opened, 1);   // not at once: a moment later
    ASSERT_TRUE(runUntil([&] { return opened == 2; }, 30s));
    EXPECT_TRUE(tab->flagSigningDropBox());
    EXPECT_FALSE(tab->flagSigningGDrive());
    EXPECT_FALSE(tab->flagSigningOneDrive());
    // The failed sign-in never pushes the file manager.
    EXPECT_EQ(tabNav->topViewController(), tab);
}

// The desktop hands the sign-in page to no browser: the tab says so at once, not after the
// sign-in's ten-minute wait.
TEST_F(UploadScreens, SignInOnADesktopWithoutABrowserSaysSo)
{
    // With the opener cleared the client falls back to the desktop, faked once with no application
    // for the page and once with an opener that fails; both must raise the alert well within 30
    // seconds.
    for (const auto kind : {testsupport::FakeDesktop::Kind::NoApplication, testsupport::FakeDesktop::Kind::OpenerFails}) {
        SCOPED_TRACE(int(kind));
        testsupport::FakeDesktop desktop(kind);
        CloudClient::shareInstance()->setBrowserOpener(nullptr);
        useFakeService(Service::Dropbox);
        tab->tableView()->tapRowAtIndexPath({0, rowOf(Service::Dropbox)});
        ASSERT_TRUE(runUntil([] { return ui::AlertView::topAlert() != nullptr; }, 30s));
        EXPECT_EQ(ui::AlertView::topAlert()->message(), "No browser could open the sign-in page.");
        ui::AlertView::topAlert()->dismissWithClickedButtonIndex_animated(0, false);
        // The failure ends the sign-in; cancelSignIn is still called so the next kind starts with
        // nothing left under way.
        EXPECT_FALSE(CloudClient::shareInstance()->authorizer(Service::Dropbox)->isSigningIn());
        CloudClient::shareInstance()->authorizer(Service::Dropbox)->cancelSignIn();
        settle();
    }
}

TEST_F(UploadScreens, FollowUpLeavesASignInUnderWayAlone)
{
    // The page is open and the user is still busy with it when the tab shows again.
    int opened = 0;
    // The opener reports success but nothing answers the page, so the sign-in stays under way for
    // the rest of the case.
    CloudClient::shareInstance()->setBrowserOpener([&opened](const QUrl&) { return ++opened, true; });
    useFakeService(Service::OneDrive);
    tab->tableView()->tapRowAtIndexPath({0, rowOf(Service::OneDrive)});
    EXPECT_TRUE(tab->flagSigningOneDrive());
    // The follow-up clears the flag first and sets it again once the retry has looked at the
    // service; since a sign-in is still under way, it must not open a second page.
    tab->viewWillAppear(false);
    EXPECT_FALSE(tab->flagSigningOneDrive());
    // The follow-up ran (the service is followed again) without opening a second page.
    ASSERT_TRUE(runUntil([&] { return tab->flagSigningOneDrive(); }, 30s));
    testsupport::settle();
    EXPECT_EQ(opened, 1);
    EXPECT_TRUE(CloudClient::shareInstance()->authorizer(Service::OneDrive)->isSigningIn());

    // A service without its settings cannot be signed in to, and the tab says why.
    tab->tableView()->tapRowAtIndexPath({0, rowOf(Service::GoogleDrive)});
    ASSERT_TRUE(runUntil([] { return ui::AlertView::topAlert() != nullptr; }));
    EXPECT_TRUE(ui::AlertView::topAlert()->message().startsWith("GoogleDrive sign-in is not set up: "))
        << ui::AlertView::topAlert()->message().toStdString();
}

// ---------------------------------------------------------------- the picker

class UploadPicker : public UploadScreens {
protected:
    // The destination is the fake store's current folder; the local side lists Documents, created
    // if missing, and the picker is presented over the tab and settled so its listing is in
    // arrTable before the test looks for rows.
    SelectFileToUploadViewController* openPicker(const QString& dest)
    {
        auto cloudStore = std::make_unique<FakeUploadStore>(uploads);
        cloudStore->setCurrDir(dest);
        QDir().mkpath(fnd::documentsPath());
        auto* picker = static_cast<SelectFileToUploadViewController*>(CloudClient::shareInstance()->makeUploadPicker(
            std::move(cloudStore), LocalFileDataSource::initWithRoot_withOnlyDir(fnd::documentsPath(), false)));
        tab->presentViewController_animated_completion(ui::NavigationController::initWithRootViewController(picker),
                                                       false);
        settle();
        return picker;
    }
    // Rows are maps keyed by FileRecord::name; -1 means the name is not listed.
    static int row(SelectFileToUploadViewController* p, const QString& name)
    {
        for (int i = 0; i < p->arrTable().size(); ++i)
            if (p->arrTable()[i].toMap().value(FileRecord::name).toString() == name)
                return i;
        return -1;
    }
    // Reloads so the cell exists, then gives its upload button, or nullptr when the row or button
    // is missing.
    static ButtonHit* uploadButton(SelectFileToUploadViewController* p, int r)
    {
        p->tableView()->reloadData();
        ui::TableViewCell* c = p->tableView()->cellForRowAtIndexPath({0, r});
        return c ? qobject_cast<ButtonHit*>(c->accessoryView()) : nullptr;
    }
    // Strips Documents and the slash after it, so "<docs>/Album/a.txt" becomes "Album/a.txt".
    QStringList rowFiles() const
    {
        QStringList out;
        for (const auto& r : tasks->lsFileCloudUpload())
            out << r->localFile.mid(fnd::documentsPath().size() + 1);
        return out;
    }
    QStringList startedFiles() const
    {
        QStringList out;
        for (const auto& s : uploads->started)
            out << s.path.mid(fnd::documentsPath().size() + 1);
        return out;
    }
};

// The upload notification and the task row appear as soon as the button is pressed; after succeed
// the job ends with the file's bare name and its progress done equals the 2048-byte total.
TEST_F(UploadPicker, OneFileGoesIntoTheShownCloudFolder)
{
    const QString docs = fnd::documentsPath();
    testsupport::writeFile(docs + "/clip.mp4", QByteArray(2048, 'v'));
    auto* picker = openPicker("/Trips/2026");
    const int r = row(picker, "clip.mp4");
    ASSERT_GE(r, 0);
    ButtonHit* b = uploadButton(picker, r);
    ASSERT_NE(b, nullptr);
    b->sendActionsForControlEvents(ui::TouchUpInside);
    EXPECT_TRUE(b->isHidden());
    ASSERT_EQ(uploadEvents.size(), 1);
    EXPECT_EQ(uploadEvents[0].value("localFile").toString(), docs + "/clip.mp4");
    ASSERT_EQ(uploads->started.size(), 1);
    EXPECT_EQ(uploads->started[0].dir, "/Trips/2026");
    ASSERT_EQ(tasks->lsFileCloudUpload().size(), 1);
    const auto upload = tasks->lsFileCloudUpload()[0]->job;
    EXPECT_EQ(upload->progress().total, 2048);
    uploads->active[0]->succeed();
    ASSERT_TRUE(runUntil([&] { return tasks->lsFileCloudUpload()[0]->isDone; }));
    EXPECT_EQ(upload->state(), fnd::Job::State::Succeeded);
    EXPECT_EQ(*upload->result<QString>(), "clip.mp4");
    EXPECT_EQ(upload->progress().done, 2048);

    // A file row opens an empty picker; Done closes every level.
    picker->tableView()->tapRowAtIndexPath({0, r});
    settle();
    auto* inner = qobject_cast<SelectFileToUploadViewController*>(picker->navigationController()->topViewController());
    ASSERT_NE(inner, nullptr);
    EXPECT_TRUE(inner->arrTable().isEmpty());
    EXPECT_EQ(inner->dataSourceUpload()->currDir(), "/Trips/2026");
    inner->actionDone();
    settle();
    EXPECT_EQ(tab->presentedViewController(), nullptr);
}

// Five files over three levels and an empty folder; the empty one contributes no row, and with the
// width set to 2 only two uploads may run at once.
TEST_F(UploadPicker, FolderUploadsAreBoundedAndCancellable)
{
    const QString docs = fnd::documentsPath();
    for (const char* f : {"Album/a.txt", "Album/b.txt", "Album/z.txt", "Album/sub/c.txt", "Album/sub/deep/d.txt"})
        testsupport::writeFile(docs + "/" + f, QByteArray(100, 'x'));
    QDir().mkpath(docs + "/Album/empty");
    CloudUploadQueue::shared().setMaxConcurrent(2);
    auto* picker = openPicker("/Dest");
    const int r = row(picker, "Album");
    ASSERT_GE(r, 0);
    uploadButton(picker, r)->sendActionsForControlEvents(ui::TouchUpInside);

    // Every file, a folder's own files before its sub-folders, flat into the one folder.
    const QStringList all{"Album/a.txt", "Album/b.txt", "Album/z.txt", "Album/sub/c.txt", "Album/sub/deep/d.txt"};
    ASSERT_TRUE(runUntil([&] { return tasks->lsFileCloudUpload().size() == 5; }));
    EXPECT_EQ(rowFiles(), all);
    EXPECT_EQ(uploadEvents.size(), 5);
    EXPECT_EQ(startedFiles(), all.mid(0, 2));   // two at once, the rest wait
    // Five rows, two running, so three wait.
    EXPECT_EQ(CloudUploadQueue::shared().waitingCount(), 3);

    // Cancelling a waiting row: it never starts. Cancelling a running one frees its place.
    tasks->cancelUpload(4);
    EXPECT_EQ(CloudUploadQueue::shared().waitingCount(), 2);
    tasks->cancelUpload(0);
    EXPECT_EQ(uploads->cancelled, QStringList{docs + "/Album/a.txt"});
    EXPECT_EQ(startedFiles(), all.mid(0, 3));
    EXPECT_EQ(rowFiles(), QStringList({"Album/b.txt", "Album/z.txt", "Album/sub/c.txt"}));

    // Each succeed frees a place that the queue fills at once, so c.txt is started within this
    // loop; the loop stops when nothing is active, and the check after it expects four starts and
    // never more than two together.
    while (!uploads->active.isEmpty())
        uploads->active.first()->succeed();
    EXPECT_EQ(startedFiles(), all.mid(0, 4));
    EXPECT_EQ(uploads->maxRunning, 2);
    for (const auto& s : uploads->started)
        EXPECT_EQ(s.dir, "/Dest");
    ASSERT_EQ(tasks->lsFileCloudUpload().size(), 3);
    EXPECT_TRUE(runUntil([&] {
        for (const auto& row : tasks->lsFileCloudUpload())
            if (!row->isDone)
                return false;
        return true;
    }));
    EXPECT_EQ(CloudUploadQueue::shared().runningCount(), 0);
    EXPECT_EQ(CloudUploadQueue::shared().waitingCount(), 0);
}

// The upload's job is cancelled from another thread (as the program's end may): the store
// stops on the main thread, the place goes to the next upload, and the job ends cancelled,
// while the next one ends with the name the service gave.
TEST(UploadQueue, ACancelFromAnyThreadStopsTheStoreAndFreesItsPlace)
{
    // Raw queue test without the fixture: both stores share one state, and the same file is queued
    // twice.
    fnd::ensureContainer();
    auto state = std::make_shared<FakeUploadState>();
    const QString file = testsupport::writeFile(fnd::documentsPath() + "/q.bin", QByteArray(1000, 'q'));
    // One place free (uploads earlier cases left unfinished keep theirs).
    CloudUploadQueue::shared().setMaxConcurrent(CloudUploadQueue::shared().runningCount() + 1);
    auto first = CloudUploadQueue::shared().enqueue(std::make_shared<FakeUploadStore>(state), file);
    auto second = CloudUploadQueue::shared().enqueue(std::make_shared<FakeUploadStore>(state), file);
    EXPECT_EQ(state->started.size(), 1);
    // The cancel comes from a joined thread; the store's stop and the start of the second upload
    // happen on the main thread, which runUntil keeps turning.
    std::thread([first] { first->cancel(); }).join();
    ASSERT_TRUE(runUntil([&] { return first->isFinished() && state->started.size() == 2; }));
    EXPECT_EQ(first->state(), fnd::Job::State::Cancelled);
    EXPECT_EQ(state->cancelled, QStringList{file});
    ASSERT_EQ(state->active.size(), 1);
    state->active[0]->succeed();
    ASSERT_TRUE(runUntil([&] { return second->isFinished(); }));
    EXPECT_EQ(second->state(), fnd::Job::State::Succeeded);
    EXPECT_EQ(*second->result<QString>(), "q.bin");
    // Restores the shared queue's width for the cases after this one.
    CloudUploadQueue::shared().setMaxConcurrent(CloudUploadQueue::kDefaultWidth);
}

// A Documents that cannot be reached is said, not shown as an empty folder.
TEST_F(UploadPicker, ADocumentsThatCannotBeReachedIsSaid)
{
    // While `link` lives, Documents leads to a path under home that does not exist.
    const testsupport::DocumentsLink link(testsupport::home() + "/gone");
    auto* picker = openPicker("/");
    ASSERT_TRUE(runUntil([] { return ui::AlertView::topAlert() != nullptr; }));
    EXPECT_TRUE(ui::AlertView::topAlert()->message().startsWith("Documents cannot be reached: "))
        << ui::AlertView::topAlert()->message().toStdString();
    EXPECT_TRUE(picker->arrTable().isEmpty());
}

// A folder that went away after the picker listed it, or whose Documents went out of reach,
// is said when its upload is tapped; nothing starts.
TEST_F(UploadPicker, AFolderGoneSinceTheListingIsSaid)
{
    const QString docs = fnd::documentsPath();
    testsupport::writeFile(docs + "/Box/one.txt", "x");
    testsupport::writeFile(docs + "/Gone/two.txt", "x");
    auto* picker = openPicker("/");
    // Both rows are read from the listing before Gone is deleted, so its row is stale when tapped.
    const int box = row(picker, "Box"), gone = row(picker, "Gone");
    ASSERT_GE(box, 0);
    ASSERT_GE(gone, 0);
    ASSERT_TRUE(QDir(docs + "/Gone").removeRecursively());
    struct Case {
        int row;
        const char* said;
    } cases[] = {{gone, "The folder “Gone” is no longer there."}, {box, "Documents cannot be reached: "}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        if (c.row == box)
            ASSERT_TRUE(QDir().rename(docs, docs + ".away"));
        uploadButton(picker, c.row)->sendActionsForControlEvents(ui::TouchUpInside);
        ASSERT_TRUE(runUntil([] { return ui::AlertView::topAlert() != nullptr; }));
        EXPECT_TRUE(ui::AlertView::topAlert()->message().startsWith(c.said))
            << ui::AlertView::topAlert()->message().toStdString();
        ui::AlertView::topAlert()->dismissWithClickedButtonIndex_animated(0, false);
        settle();
    }
    // Neither tap may post an upload notification.
    EXPECT_TRUE(uploadEvents.isEmpty());
    ASSERT_TRUE(QDir().rename(docs + ".away", docs));
}

// A folder below the chosen one that cannot be read (here: deeper than the descriptors left
// to open it) is said, and nothing is sent, rather than the rest going without it.
TEST_F(UploadPicker, AFolderThatCannotBeReadIsSaidAndNothingIsSent)
{
    const QString docs = fnd::documentsPath();
    QString deep = docs + "/Deep";
    testsupport::writeFile(deep + "/top.txt", "x");
    // Sixty-four nested "d" folders sit below Deep, with one file at the top and one at the
    // bottom.
    for (int i = 0; i < 64; ++i)
        deep += "/d";
    testsupport::writeFile(deep + "/bottom.txt", "x");
    auto* picker = openPicker("/");
    const int r = row(picker, "Deep");
    ASSERT_GE(r, 0);
    ButtonHit* button = uploadButton(picker, r);
    ASSERT_NE(button, nullptr);
    {
        // The descriptor limit holds only inside this block, while the walk runs and the alert
        // appears; it is lifted before the message is checked.
        const testsupport::FewDescriptors few(24);
        ASSERT_TRUE(few.ok());
        button->sendActionsForControlEvents(ui::TouchUpInside);
        ASSERT_TRUE(runUntil([] { return ui::AlertView::topAlert() != nullptr; }));
    }
    // The message names the first unreadable folder by its path below Documents.
    EXPECT_TRUE(ui::AlertView::topAlert()->message().startsWith("The folder “Deep/d/d/"))
        << ui::AlertView::topAlert()->message().toStdString();
    settle();
    EXPECT_TRUE(uploadEvents.isEmpty());
}

// A folder its user may read but not enter (rw-, as "chmod -R 644" leaves folders), below
// the chosen one or chosen itself, is said by its name and nothing is sent, as one that
// cannot be opened is. Root passes every permission check, so the upload runs as nobody.
TEST_F(UploadPicker, AFolderItsUserMayNotEnterIsSaidAndNothingIsSent)
{
    // The threadsafe style runs the child in a fresh copy of the test binary, since the child must
    // give up root privileges and the parent may not.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const QString docs = fnd::documentsPath();
    testsupport::writeFile(docs + "/Up/top.txt", "x");
    testsupport::writeFile(docs + "/Up/Half/in.txt", "x");
    testsupport::writeFile(docs + "/Half/in.txt", "x");
    // Both Up/Half and Half get mode 0644, readable but not enterable, and Documents is handed to
    // the unprivileged user.
    ASSERT_TRUE(testsupport::handToUnprivileged(docs, {{"Up/Half", 0644}, {"Half", 0644}}));
    auto* picker = openPicker("/");
    struct Case {
        const char* chosen;
        const char* said;
    };
    const Case cases[] = {{"Up", "The folder “Up/Half” could not be read: permission was denied."},
                          {"Half", "The folder “Half” could not be read: permission was denied."}};
    // The fixture holds the console, so the child answers with a bit for each case that went
    // wrong (1: "Up", 2: "Half").
    const auto asNobody = [&] {
        // 100 means dropping privileges failed and 101 that a case's button was missing; otherwise
        // bit 0 marks "Up" and bit 1 marks "Half" as wrong.
        if (!testsupport::becomeUnprivileged())
            return 100;
        int wrong = 0;
        for (int i = 0; i < int(std::size(cases)); ++i) {
            ButtonHit* button = uploadButton(picker, row(picker, cases[i].chosen));
            if (!button)
                return 101;
            uploadEvents.clear();
            button->sendActionsForControlEvents(ui::TouchUpInside);
            // Waits for whichever comes first, an alert or an upload notification; the result is
            // judged just below rather than from runUntil.
            runUntil([&] { return ui::AlertView::topAlert() != nullptr || !uploadEvents.isEmpty(); });
            const QString said = ui::AlertView::topAlert() ? ui::AlertView::topAlert()->message() : QString();
            settle();
            // A case is wrong when the alert text differs in any way from the expected one or any
            // upload was announced.
            if (said != QString::fromUtf8(cases[i].said) || !uploadEvents.isEmpty())
                wrong |= 1 << i;
            if (ui::AlertView* shown = ui::AlertView::topAlert())
                shown->dismissWithClickedButtonIndex_animated(0, false);
            settle();
        }
        return wrong;
    };
    // std::_Exit ends the child with the bitmask as its code without running destructors, so exit
    // code 0 means both cases passed.
    EXPECT_EXIT(std::_Exit(asNobody()), ::testing::ExitedWithCode(0), "");
}

// The folder walk runs on after the tap: closing the picker right away must not stop it from
// sending both files, top folder first.
TEST_F(UploadPicker, FolderWalkGoesOnAfterThePickerCloses)
{
    const QString docs = fnd::documentsPath();
    for (const char* f : {"Box/one.txt", "Box/inner/two.txt"})
        testsupport::writeFile(docs + "/" + f, "x");
    auto* picker = openPicker("/");
    uploadButton(picker, row(picker, "Box"))->sendActionsForControlEvents(ui::TouchUpInside);
    picker->actionDone();
    ASSERT_TRUE(runUntil([&] { return uploadEvents.size() == 2; }));
    EXPECT_EQ(startedFiles(), QStringList({"Box/one.txt", "Box/inner/two.txt"}));
}

} // namespace
