/*
 * Launches the application delegate inside the test process and checks what launching builds: the
 * window with four tabs and the home menu, the folders, and one daily noon reminder. It also
 * checks what launching sweeps: files a crashed or earlier run left in the working folders, while
 * files held by a running writer, or by another program claiming the folders, stay. Further tests
 * cover the passcode lock at launch and on return from the background, the reposting of
 * remote-control events, the handling of sign-in redirects through a fake cloud session, and the
 * clearing of the badge. The fixture's launch() drops any earlier delegate before making a new
 * one, so a test may launch twice. TearDown puts back the shared singletons a test changed.
 */
#include "launch/HomeViewController.h"
#include "shell/PasscodeLock.h"
#include "shell/PasscodeLockViewController.h"
#include "launch/ReelboxDelegate.h"
#include "shell/SettingsViewController.h"
#include "shell/Utils.h"
#include "shell/SoundManager.h"

#include "cloud/CloudAccessViewController.h"
#include "cloud/CloudClient.h"
#include "DownloadManager/DownloadViewController.h"

#include "platform/foundation/Container.h"
#include "platform/foundation/FileOps.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/ScratchFile.h"
#include "platform/foundation/WorkPool.h"
#include "platform/media/AudioSession.h"
#include "platform/system/LocalNotifications.h"
#include "platform/system/RemoteControl.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Application.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TabBarController.h"
#include "platform/ui/Window.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include "tests/support/HoldWork.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

class LaunchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fnd::ensureContainer();
        ui::setAnimationsEnabled(false);
    }
    // Visible alerts are dismissed and the app is returned to the foreground before the delegate
    // goes, so no later test starts in the background or under an alert.
    void TearDown() override
    {
        for (ui::AlertView* a : ui::AlertView::visibleAlerts())
            a->dismissWithClickedButtonIndex_animated(0, false);
        ui::Application::shared().enterForeground();
        // The background test installs a clock lambda that captures its local time by reference.
        // Clearing the clock keeps the shared lock from calling into that dead frame.
        PasscodeLock::sharedLock().setClock(nullptr);
        // FakeSession holds a pointer to a test's local counter. Dropping the session stops any
        // later call from writing through that pointer.
        CloudClient::shareInstance()->setDropboxSession(nullptr);
        delegate_.reset();
        testsupport::settle();
        ui::setAnimationsEnabled(true);
    }

    // Resetting first ends the old delegate before the new one launches. EXPECT rather than ASSERT
    // lets the helper still return the delegate when launching reports failure.
    ReelboxDelegate* launch()
    {
        delegate_.reset();
        delegate_ = std::make_unique<ReelboxDelegate>();
        EXPECT_TRUE(delegate_->application_didFinishLaunchingWithOptions(&ui::Application::shared(), {}));
        return delegate_.get();
    }
    static bool lockShowing() { return PasscodeLockViewController::sharedUser()->isLockScreenShowing(); }

    std::unique_ptr<ReelboxDelegate> delegate_;
};

// Returns the first controller on a tab's navigation stack cast to T. It returns null when the tab
// is not a navigation controller, when its stack is empty (value(0) yields null), or when the root
// has another type.
template <class T>
T* rootOf(ui::ViewController* vc)
{
    auto* nav = qobject_cast<ui::NavigationController*>(vc);
    return nav ? dynamic_cast<T*>(nav->viewControllers().value(0)) : nullptr;
}

TEST_F(LaunchTest, BuildsTheFourTabsAndTheHomeMenu)
{
    // The window must be key with the tab bar as its root. The four tabs are checked for titles,
    // images and root screen types, with Start selected. Background music, the playback audio
    // category and remote-control receiving are checked as well.
    ReelboxDelegate* d = launch();
    ASSERT_TRUE(d->window());
    EXPECT_EQ(ui::Window::keyWindow(), d->window());
    EXPECT_EQ(d->window()->rootViewController(), d->tabbar());

    const QList<ui::ViewController*> tabs = d->tabbar()->viewControllers();
    ASSERT_EQ(tabs.size(), 4);
    QStringList titles;
    for (auto* t : tabs) {
        titles << t->tabBarItem()->title();
        EXPECT_FALSE(t->tabBarItem()->image().isNull());
        EXPECT_FALSE(t->tabBarItem()->selectedImage().isNull());
    }
    EXPECT_EQ(titles, QStringList({"Start", "Upload", "Task", "Setting"}));
    EXPECT_TRUE(rootOf<HomeViewController>(tabs[0]));
    EXPECT_TRUE(rootOf<CloudAccessViewController>(tabs[1]));
    auto* task = rootOf<DownloadViewController>(tabs[2]);
    ASSERT_TRUE(task);
    EXPECT_EQ(task->title(), "Task");
    EXPECT_TRUE(rootOf<SettingsViewController>(tabs[3]));
    EXPECT_EQ(d->tabbar()->selectedIndex(), 0);
    EXPECT_TRUE(SoundManager::sharedManager().allowsBackgroundMusic());
    EXPECT_EQ(media::AudioSession::sharedInstance().category(), media::AudioSession::CategoryPlayback);
    EXPECT_TRUE(sys::RemoteControl::shared().isReceiving());

    auto* home = rootOf<HomeViewController>(tabs[0]);
    home->view();
    QStringList rows;
    for (const QVariant& v : home->arrTable())
        rows << v.toString();
    EXPECT_EQ(rows, QStringList({"File", "Record Web Screen", "Screenshot Video", "Record Video", "Video Editor",
                                 "Record Audio"}));
    EXPECT_EQ(home->tableView()->numberOfRowsInSection(0), 6);
}

TEST_F(LaunchTest, TwoLaunchesKeepTheFoldersAndExactlyOneReminder)
{
    // A file already in Record and a stale reminder three days ahead are set up before launching
    // twice. Each launch must keep the file and leave exactly one reminder, so the stale one is
    // replaced and the second launch adds no duplicate.
    const QString docs = fnd::documentsPath();
    fnd::files::createDirectory(docs + "/Record", true);
    testsupport::writeFile(docs + "/Record/keep.m4a", "x");
    auto& notes = sys::LocalNotificationCenter::shared();
    sys::LocalNotification stale;
    stale.fireDate = QDateTime::currentDateTime().addDays(3);
    stale.alertBody = "stale";
    notes.scheduleLocalNotification(stale);

    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        launch();
        EXPECT_TRUE(fnd::files::isDirectory(docs + "/Video"));
        EXPECT_TRUE(fnd::files::isDirectory(docs + "/Record"));
        EXPECT_EQ(testsupport::readFile(docs + "/Record/keep.m4a"), "x");
        const auto scheduled = notes.scheduledLocalNotifications();
        ASSERT_EQ(scheduled.size(), 1);
        const sys::LocalNotification& r = scheduled.front();
        EXPECT_EQ(r.alertBody, "Hey, Would you like to edit video?");
        EXPECT_EQ(r.applicationIconBadgeNumber, 1);
        EXPECT_EQ(r.repeatInterval, sys::RepeatInterval::Day);
        EXPECT_EQ(r.userInfo.value("ToDoItemKey").toString(), "item.eventName");
        // The reminder's local time is exactly noon, later than now, and at most 24 * 3600 = 86400
        // seconds away.
        EXPECT_EQ(r.fireDate.toLocalTime().time(), QTime(12, 0));
        EXPECT_GT(r.fireDate, QDateTime::currentDateTime());
        EXPECT_LE(QDateTime::currentDateTime().secsTo(r.fireDate), 24 * 3600);
    }
}

// What a crashed run left is swept at the start: half-written files, a page's sound take
// that was never laid under its movie and the pictures copied for a slideshow; what a
// running writer holds and files that merely look like scratch files stay.
TEST_F(LaunchTest, WhatACrashLeftIsSweptAndHeldFilesKept)
{
    const QString docs = fnd::documentsPath();
    fnd::files::createDirectory(docs + "/Video", true);
    // Only the exact scratch-file name shape is swept. The .rbx-notes.txt file shares the prefix
    // and must stay.
    const QString left = docs + "/Video/.rbx-00000000000000000000000000000001.part.mp4";
    testsupport::writeFile(left, "half a movie");
    testsupport::writeFile(docs + "/Video/.rbx-notes.txt", "not ours");
    const QString sound = testsupport::writeFile(fnd::tmpPath() + "/sound.m4a", "a page's take");
    const QString picked = testsupport::writeFile(fnd::tmpPath() + "/Screenshots/screen_0.png", "a picked screenshot");
    fnd::ErrorRef err;
    // A scratch file still held open while launching must survive the sweep.
    auto held = fnd::ScratchFile::create(fnd::cachesPath(), "m4a", &err);
    ASSERT_TRUE(held);
    launch();
    // Checked at once, without waiting, while the half-written movie and the picked screenshot are
    // awaited. The test therefore expects those two to go later, off the launch path.
    EXPECT_FALSE(QFile::exists(sound));
    EXPECT_TRUE(testsupport::runUntil([&] { return !QFile::exists(left); }));
    // Waiting for the work pool to go idle makes sure a sweep still running cannot remove the held
    // file after this check.
    fnd::WorkPool::shared().waitUntilIdle();
    EXPECT_TRUE(QFile::exists(held->path()));
    EXPECT_TRUE(QFile::exists(docs + "/Video/.rbx-notes.txt"));
    EXPECT_TRUE(testsupport::runUntil([&] { return !QFile::exists(picked); }));
}

// What the screens of the last run worked on goes at the next start (camera takes, the
// video maker's clips and exports, the audio operations' files, sticker frames, picked
// screenshots), and with it what a removal cut short by a kill left; a link among them goes
// without what it leads to. Nothing else of the container goes, nor a take recorded at once
// while the removal still waits, nor anything while another program holds the folders.
TEST_F(LaunchTest, WorkingFilesOfTheLastRunGoAtTheStart)
{
    using testsupport::writeFile;
    const QString caches = fnd::cachesPath();
    const QString outside = writeFile(testsupport::makeTempDir("Outside") + "/clip.mp4", "the user's");
    const QStringList working = {
        writeFile(caches + "/TmpVideo/recordVideo-1.m4v", "a take"),
        writeFile(caches + "/Video/Export.mp4", "a sticker screen's input"),
        writeFile(caches + "/Video/video(0).mp4", "a clip"),
        writeFile(caches + "/Audio/audio(0).m4a", "a song"),
        writeFile(fnd::tmpPath() + "/Screenshots/screen_0.png", "a picked screenshot"),
        writeFile(caches + "/.rbx-discard-4d2b/Video/deep/left.mp4", "left by a kill"),
    };
    // A link among the working files to a file of the user's: the link must go, and its target
    // must stay among the others.
    ASSERT_TRUE(QFile::link(outside, caches + "/TmpVideo/link.m4v"));
    // A working folder that is itself a link to a folder of the user's.
    const QString usersFolder = QFileInfo(outside).path();
    // A working folder that is itself a link to the user's folder: only the link goes, and the
    // user's clip inside must remain.
    ASSERT_TRUE(QFile::link(usersFolder, caches + "/ImageVideo"));
    const QStringList others = {
        writeFile(caches + "/Downloads/movie.mp4.part0", "a download's part"),
        writeFile(fnd::tmpPath() + "/0A1B.m4a", "a commentary take"),
        writeFile(fnd::documentsPath() + "/Video/Export.mp4", "a movie"),
        outside,
    };
    // Lists the working files that still exist, plus each of the two links that is still a
    // symbolic link. An empty result means all were removed.
    const auto left = [&] {
        QStringList out;
        for (const QString& f : working)
            if (QFileInfo::exists(f))
                out << f;
        for (const QString& link : {caches + "/TmpVideo/link.m4v", caches + "/ImageVideo"})
            if (QFileInfo(link).isSymLink())
                out << link;
        return out;
    };

    {
        // Another program on this container: nothing of its goes.
        const std::shared_ptr<void> held = fnd::claimWorkingFolders();
        ASSERT_TRUE(held);
        launch();
        testsupport::settleWork();
        // While another holder keeps the folders, nothing goes: the six working files plus the two
        // links still remain.
        EXPECT_EQ(left().size(), working.size() + 2) << left().join(", ").toStdString();
        // The delegate is dropped inside the block, before the claim is released at the block's
        // end.
        delegate_.reset();
    }

    // The folder removal is held, so a take written after launching is surely made while the
    // removal still waits. It must survive along with the others.
    testsupport::HoldWork hold(QStringLiteral("folders"));
    launch();
    const QString fresh = writeFile(Utils::cachePath() + "/recordVideo-2.m4v", "a take of this run");
    ASSERT_TRUE(testsupport::runUntil([&] { return hold.arrived() == 1; }));
    hold.release();
    EXPECT_TRUE(testsupport::runUntil([&] { return left().isEmpty(); })) << left().join(", ").toStdString();
    testsupport::settleWork();
    // No .rbx-discard-* entries may remain in the caches folder, counting hidden ones, so the
    // leftover of an interrupted removal is gone too.
    EXPECT_EQ(QDir(caches).entryList({".rbx-discard-*"}, QDir::AllEntries | QDir::Hidden), QStringList());
    for (const QString& f : others + QStringList{fresh})
        EXPECT_TRUE(QFileInfo::exists(f)) << f.toStdString();
}

TEST_F(LaunchTest, ReminderFiresAtTheNextNoon)
{
    const QDate day(2026, 3, 1);
    struct Case {
        QTime now;
        int dayOffset;
    };
    // Any time before noon gives noon the same day. Noon itself and later give noon the next day,
    // so 12:00:00 counts as already past.
    const std::vector<Case> cases = {
        {QTime(0, 0), 0}, {QTime(11, 59, 59), 0}, {QTime(12, 0), 1}, {QTime(12, 0, 1), 1}, {QTime(23, 59), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.now.toString().toStdString());
        const QDateTime fire = ReelboxDelegate::reminderFireDate(QDateTime(day, c.now));
        EXPECT_EQ(fire, QDateTime(day.addDays(c.dayOffset), QTime(12, 0)));
    }
    // Daily repeat: the scheduler's next delivery after the first one is the next noon.
    const sys::LocalNotification n = ReelboxDelegate::makeReminder(QDateTime(day, QTime(9, 0)));
    // For a reminder made at 9:00, the scheduler's next delivery after 13:00 four days later is
    // noon on the fifth day.
    EXPECT_EQ(n.nextFireDate(QDateTime(day.addDays(4), QTime(13, 0))), QDateTime(day.addDays(5), QTime(12, 0)));
}

TEST_F(LaunchTest, LockScreenOnlyWhenAPasscodeExistsAndItsTimerEnded)
{
    struct Case {
        const char* name;
        bool passcode;
        double timerSeconds;
        bool startedJustNow;
        bool lock;
    };
    // The lock shows only with a passcode and no running timer. A 600-second duration that was
    // never started still locks.
    const std::vector<Case> cases = {
        {"no passcode", false, 0, false, false},
        {"passcode, timer ended", true, 0, false, true},
        {"passcode, timer running", true, 600, true, false},
        {"passcode, timer never started", true, 600, false, true},
    };
    auto& lock = PasscodeLock::sharedLock();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The passcode is deleted at the start of each case, so one case's code does not carry
        // into the next.
        lock.deletePasscode();
        if (c.passcode)
            ASSERT_TRUE(lock.setPasscode("4321"));
        lock.setTimerDuration(c.timerSeconds);
        if (c.startedJustNow)
            lock.startTimer();
        launch();
        EXPECT_EQ(lockShowing(), c.lock);
        if (c.lock) {
            // The lock covers the whole window and only the right code opens it.
            auto* screen = PasscodeLockViewController::sharedUser();
            // The lock view sits directly in the window and fills its rect. Cancel and a wrong
            // code both leave it up, and only the set code removes it.
            EXPECT_EQ(screen->view()->parentWidget(), delegate_->window());
            EXPECT_EQ(screen->view()->geometry(), delegate_->window()->rect());
            screen->cancel();
            EXPECT_TRUE(lockShowing());
            screen->typeCode("1111");
            EXPECT_TRUE(lockShowing());
            screen->typeCode("4321");
            EXPECT_FALSE(lockShowing());
        }
    }
}

TEST_F(LaunchTest, ReturnFromTheBackgroundLocksWhenTheTimerEnded)
{
    auto& lock = PasscodeLock::sharedLock();
    ASSERT_TRUE(lock.setPasscode("2468"));
    QDateTime now = QDateTime::currentDateTime();
    // The lambda reads now by reference, so moving now moves the lock's clock.
    lock.setClock([&now] { return now; });
    lock.setTimerDuration(60);
    lock.startTimer();
    launch();
    ASSERT_FALSE(lockShowing());

    auto& app = ui::Application::shared();
    app.enterBackground();
    // 30 seconds is within the 60-second duration, so returning does not lock.
    now = now.addSecs(30);
    app.enterForeground();
    EXPECT_FALSE(lockShowing());

    app.enterBackground();
    // 61 more seconds passes the 60-second duration whether counted from the start or from the
    // second move to the background.
    now = now.addSecs(61);
    app.enterForeground();
    EXPECT_TRUE(lockShowing());
    PasscodeLockViewController::sharedUser()->typeCode("2468");
    EXPECT_FALSE(lockShowing());
}

TEST_F(LaunchTest, RemoteControlEventsAreRepostedOnce)
{
    // The observer is added only after launching and removed right after the delivery. Exactly one
    // notification proves the event is reposted a single time, with no object and with the event
    // and its subtype in userInfo.
    launch();
    QList<fnd::Notification> seen;
    int owner = 0;
    fnd::NotificationCenter::defaultCenter().addObserver(&owner, "didReceiveRemoteControllEvent",
                                                         [&seen](const fnd::Notification& n) { seen << n; });
    sys::RemoteControl::shared().deliver(sys::RemoteControlSubtype::NextTrack);
    fnd::NotificationCenter::defaultCenter().removeObserver(&owner);
    ASSERT_EQ(seen.size(), 1);
    EXPECT_FALSE(seen[0].object.isValid());
    ASSERT_TRUE(seen[0].userInfo.value("event").canConvert<sys::RemoteControlEvent>());
    EXPECT_EQ(seen[0].userInfo.value("event").value<sys::RemoteControlEvent>().subtype,
              sys::RemoteControlSubtype::NextTrack);
}

// A session whose answers are fixed at construction. It counts unlinkAll calls through the
// caller's int, which must outlive the session.
class FakeSession : public DropboxSession {
public:
    FakeSession(bool recognise, bool linked, int* unlinks) : recognise_(recognise), linked_(linked), unlinks_(unlinks) {}
    bool handleOpenURL(const QUrl&) override { return recognise_; }
    bool isLinked() const override { return linked_; }
    void unlinkAll() override { ++*unlinks_; }

private:
    bool recognise_, linked_;
    int* unlinks_;
};

TEST_F(LaunchTest, SignInRedirects)
{
    struct Case {
        const char* name;
        bool recognise, linked;
        bool handled;
        int unlinks;
        bool alert;
    };
    // An unrecognised redirect is not handled. A recognised one with no linked account is handled
    // with exactly one unlinkAll call and no alert. A recognised one while linked is handled and
    // shows a single-button success alert.
    const std::vector<Case> cases = {
        {"not ours", false, false, false, 0, false},
        {"ours, no account linked", true, false, true, 1, false},
        {"ours, signed in", true, true, true, 0, true},
    };
    ReelboxDelegate* d = launch();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int unlinks = 0;
        // Each case installs a fresh session with its own counter, so counts from earlier cases do
        // not add up.
        CloudClient::shareInstance()->setDropboxSession(std::make_unique<FakeSession>(c.recognise, c.linked, &unlinks));
        const bool handled = d->application_openURL_sourceApplication_annotation(
            &ui::Application::shared(), QUrl("db-key://1/connect?oauth_token=secret"), QString(), QVariant());
        EXPECT_EQ(handled, c.handled);
        EXPECT_EQ(unlinks, c.unlinks);
        auto* alert = ui::AlertView::topAlert();
        EXPECT_EQ(alert != nullptr, c.alert);
        if (alert) {
            EXPECT_EQ(alert->title(), "Login Successfull!");
            EXPECT_EQ(alert->buttonTitles(), QStringList({"OK"}));
            alert->dismissWithClickedButtonIndex_animated(0, false);
        }
    }
}

TEST_F(LaunchTest, ArrivingReminderClearsTheBadge)
{
    ReelboxDelegate* d = launch();
    ui::Application::shared().setApplicationIconBadgeNumber(5);
    // A null notification leaves the badge at 5. A reminder built by the delegate clears both the
    // application's badge and the notification center's badge.
    d->application_didReceiveLocalNotification(&ui::Application::shared(), nullptr);
    EXPECT_EQ(ui::Application::shared().applicationIconBadgeNumber(), 5);
    const sys::LocalNotification n = ReelboxDelegate::makeReminder(QDateTime::currentDateTime());
    d->application_didReceiveLocalNotification(&ui::Application::shared(), &n);
    EXPECT_EQ(ui::Application::shared().applicationIconBadgeNumber(), 0);
    EXPECT_EQ(sys::LocalNotificationCenter::shared().applicationIconBadgeNumber(), 0);
}

} // namespace
