#include "launch/ReelboxDelegate.h"

#include "launch/HomeViewController.h"
#include "shell/PasscodeLockViewController.h"
#include "shell/PlauditShare.h"
#include "shell/SettingsViewController.h"
#include "shell/SoundManager.h"
#include "shell/Utils.h"

#include "cloud/CloudAccessViewController.h"
#include "cloud/CloudClient.h"
#include "DownloadManager/DownloadViewController.h"
#include "audio/SoundRecorder.h"
#include "capture/DropBoxAddBookmarkViewController.h"
#include "capture/DropBoxBrowserHistory.h"
#include "media-library/NotificationManager.h"
#include "media-library/VideoBookMarkDAO.h"
#include "media-library/VideoHistoryDAO.h"
#include "media-library/VideoPlaylistDAO.h"
#include "video-maker/PhotoAlbumScreen.h"
#include "video-maker/VideoMakerStoryboards.h"
#include "capture/SCameraViewController.h"
#include "files/FileManagerNotifications.h"

#include "platform/foundation/Container.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Resources.h"
#include "platform/foundation/ScratchFile.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/WorkPool.h"
#include "platform/media/AudioSession.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Application.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TabBarController.h"
#include "platform/ui/Window.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QDir>
#include <QTimeZone>

namespace {
QPointer<ReelboxDelegate> g_delegate;

ui::NavigationController* wrap(ui::ViewController* root, const QString& title, const QString& image)
{
    auto* nav = ui::NavigationController::initWithRootViewController(root);
    auto* item = new ui::TabBarItem;
    nav->setTabBarItem(item);
    item->setTitle(title);
    item->setImage(fnd::resourceImage("tabbar.bundle/" + image));
    item->setSelectedImage(fnd::resourceImage("tabbar.bundle/" + image + "-selected"));
    return nav;
}
} // namespace

ReelboxDelegate::ReelboxDelegate() { g_delegate = this; }

ReelboxDelegate::~ReelboxDelegate()
{
    sys::RemoteControl::shared().endReceivingRemoteControlEvents();
    sys::LocalNotificationCenter::shared().setDeliveryHandler(nullptr);
    fnd::NotificationCenter::defaultCenter().removeObserver(this);
    delete window_.data();   // with it the tab bar and its screens
}

void ReelboxDelegate::initialize()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    // The bundle's storyboards are there before anything runs.
    VideoMakerStoryboards::registerScenes();
    SCameraViewController::registerScenes();   // into the "SCamera" storyboard made above

    // The rating and share prompt, configured before the launch check it queued runs.
    PlauditShare* prompt = PlauditShare::sharedInstance();
    const QString domain = QCoreApplication::organizationDomain();
    const QString name = QCoreApplication::applicationName();
    prompt->setApplicationBundleID(domain.isEmpty() ? name.toLower() : domain + "." + name);
    prompt->setOnlyPromptIfLatestVersion(false);
    prompt->setDaysUntilPrompt(0);
    prompt->setUsesUntilPrompt(15);
    // The product's share link is a setting (nothing built in).
    const QString link = fnd::UserDefaults::standard().stringForKey(QStringLiteral("ApplicationShareLink"));
    prompt->setApplicationShareLink(link);
    prompt->setApplicationShareText(link);
    prompt->setDaysUntilPromptShare(0);
    prompt->setUsesUntilPromptShare(10);
    prompt->setMaxPromptShare(10);
    prompt->setOnceTimeShared(true);
    prompt->setApplicationShareImage(fnd::resourceImage(QStringLiteral("PlauditShare.bundle/Icon-72")));
}

ReelboxDelegate* ReelboxDelegate::sharedDelegate() { return g_delegate; }

bool ReelboxDelegate::application_didFinishLaunchingWithOptions(ui::Application* application, const QVariantMap&)
{
    Q_UNUSED(application);
    // 1. Default folders.
    makeDefaultDir();
    // The playback stores, read before any screen asks them (the playlist store writes
    // its first playlist on a first run).
    VideoHistoryDAO::load();
    VideoBookMarkDAO::load();
    VideoPlaylistDAO::load();
    // Half-written files left by a crash are removed in the background; files that a
    // running writer holds are left alone. A page's sound take that a crash left before it
    // was laid under its movie goes now, before any recording could make a new one.
    SoundRecorder::removeSound();
    fnd::WorkPool::shared().async([roots = QStringList{fnd::documentsPath(), fnd::cachesPath(), fnd::tmpPath()}] {
        if (const int n = fnd::ScratchFile::removeStale(roots))
            fnd::log(QStringLiteral("removed %1 stale scratch files").arg(n));
    });
    // What the screens of an earlier run worked on (camera takes, the video maker's clips
    // and exports, the audio operations' files, sticker frames, picked screenshots) is
    // needed by no screen now; it is taken out of the way before any screen opens and
    // removed in the background. Not while another program on this container uses it.
    workingFolders_ = fnd::claimWorkingFolders();
    if (workingFolders_)
        fnd::discardFolders(Utils::cacheFolderPaths() << PhotoAlbumScreen::screenshotsFolder());

    // The browser's history and its default bookmarks, read before any screen shows them.
    DropBoxBrowserHistory::load();
    DropBoxAddBookmarkViewController::load();

    // 2. The sound-effect player.
    SoundManager::sharedManager().setAllowsBackgroundMusic(true);
    SoundManager::sharedManager().prepareToPlay();

    // 3. Cloud client (its creation sets up the sessions; prepareToUse does nothing more).
    CloudClient::shareInstance();
    CloudClient::shareInstance()->prepareToUse();

    // 4. Audio category (nothing activates the session here), then remote-control events.
    media::AudioSession::sharedInstance().setCategory(media::AudioSession::CategoryPlayback);
    sys::RemoteControl::shared().beginReceivingRemoteControlEvents(
        [this](const sys::RemoteControlEvent& e) { remoteControlReceivedWithEvent(e); });

    // 5. A white window, key and visible before any root screen exists.
    window_ = new ui::Window;
    window_->setBackgroundColor(Qt::white);
    window_->makeKeyAndVisible();

    // 6. The tab bar; screens made in the order Start, Upload, Setting, Task.
    tabbar_ = new ui::TabBarController;
    auto* home = wrap(new HomeViewController, QStringLiteral("Start"), "714-camera");
    auto* upload = wrap(new CloudAccessViewController, fnd::L("Upload"), "732-cloud-upload");
    auto* setting = wrap(new SettingsViewController, fnd::L("Setting"), "740-gear");
    auto* task = wrap(DownloadViewController::initWithTitle(fnd::L("Task")), fnd::L("Task"), "776-recycle");

    // 7. Playback hub.
    NotificationManager::sharedIntance()->registerNotification();
    NotificationManager::sharedIntance()->setTabBarController(tabbar_);

    // 8. The four tabs in order, and the root of the window.
    tabbar_->setViewControllers({home, upload, task, setting});
    window_->setRootViewController(tabbar_);

    // 9. The daily reminder.
    scheduleNotification();
    auto& notes = sys::LocalNotificationCenter::shared();
    notes.setDeliveryHandler([this](const sys::LocalNotification& n) {
        application_didReceiveLocalNotification(&ui::Application::shared(), &n);
    });
    notes.start();

    // Files of kinds the program has no screen for (pictures, sheets) open in the
    // desktop's own application for them.
    fnd::NotificationCenter::defaultCenter().addObserver(
        this, FileManagerNotifications::openFile, [](const fnd::Notification& n) {
            const QString path = n.userInfo.value(FileManagerNotifications::keyFile).toString();
            if (path.isEmpty())
                return;
            ui::Application::shared().openURL(QUrl::fromLocalFile(path), [path](bool opened) {
                if (opened)
                    return;
                ui::AlertView::initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles(
                    QFileInfo(path).fileName(), fnd::L(QStringLiteral("No application can open this file.")), nullptr,
                    fnd::L(QStringLiteral("OK")), {})
                    ->show();
            });
        });

    // 10. The passcode lock, when a passcode exists and its timer has ended.
    PasscodeLockViewController* lock = PasscodeLockViewController::sharedUser();
    if (PasscodeLockViewController::doesPasscodeExist() && PasscodeLockViewController::didPasscodeTimerEnd())
        lock->showLockScreenWithAnimation(true);
    return true;
}

void ReelboxDelegate::makeDefaultDir()
{
    const QString documents = fnd::homePath() + "/Documents";
    fnd::log(documents);
    QDir dir;
    dir.mkdir(documents + "/Video");
    dir.mkdir(documents + "/Record");
}

QDateTime ReelboxDelegate::reminderFireDate(const QDateTime& now)
{
    const QTimeZone zone = QTimeZone::systemTimeZone();
    const QDateTime local = now.toTimeZone(zone);
    QDateTime fire(local.date(), QTime(12, 0), zone);
    if (fire <= now)
        fire = QDateTime(local.date().addDays(1), QTime(12, 0), zone);
    return fire;
}

sys::LocalNotification ReelboxDelegate::makeReminder(const QDateTime& now)
{
    sys::LocalNotification n;
    n.fireDate = reminderFireDate(now);
    n.timeZone = QString();   // the system's zone: the time follows the wall clock
    n.alertBody = kReminderBody;
    n.alertAction = fnd::localizedString(QStringLiteral("View Details"));
    n.soundName = QStringLiteral("default");
    n.applicationIconBadgeNumber = 1;
    n.repeatInterval = sys::RepeatInterval::Day;
    n.userInfo = {{QStringLiteral("ToDoItemKey"), QStringLiteral("item.eventName")}};
    return n;
}

void ReelboxDelegate::scheduleNotification()
{
    auto& center = sys::LocalNotificationCenter::shared();
    const sys::LocalNotification reminder = makeReminder(QDateTime::currentDateTime());
    if (!reminder.fireDate.isValid())
        return;   // keep whatever was scheduled
    center.cancelAllLocalNotifications();
    center.scheduleLocalNotification(reminder);
}

bool ReelboxDelegate::application_openURL_sourceApplication_annotation(ui::Application*, const QUrl& url,
                                                                       const QString&, const QVariant&)
{
    // Only the scheme and host: a redirect's query carries sign-in codes.
    fnd::log(QStringLiteral("openURL:%1").arg(url.toString(QUrl::RemoveQuery | QUrl::RemoveFragment |
                                                           QUrl::RemoveUserInfo)));
    DropboxSession* session = CloudClient::shareInstance()->dropboxSession();
    if (!session->handleOpenURL(url))
        return false;
    // The redirect's code is exchanged for tokens over the network; judge the link after that.
    session->whenLinkSettles([] {
        DropboxSession* s = CloudClient::shareInstance()->dropboxSession();
        if (s->isLinked()) {
            auto* alert = ui::AlertView::initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles(
                QStringLiteral("Login Successfull!"), QString(), nullptr, fnd::L("OK"), {});
            alert->show();
        } else {
            s->unlinkAll();
        }
    });
    return true;
}

void ReelboxDelegate::remoteControlReceivedWithEvent(const sys::RemoteControlEvent& event)
{
    fnd::NotificationCenter::defaultCenter().post(QStringLiteral("didReceiveRemoteControllEvent"), QVariant(),
                                                  {{QStringLiteral("event"), QVariant::fromValue(event)}});
}

void ReelboxDelegate::application_didReceiveLocalNotification(ui::Application* application,
                                                              const sys::LocalNotification* notification)
{
    if (!notification)
        return;
    // The formatter has neither a date nor a time style: the text is empty.
    fnd::log(QStringLiteral("Date:"));
    fnd::log(QStringLiteral("Item Name:%1").arg(notification->userInfo.value("ToDoItemKey").toString()));
    const int badge = notification->applicationIconBadgeNumber - 1;
    sys::LocalNotificationCenter::shared().setApplicationIconBadgeNumber(badge);
    if (application)
        application->setApplicationIconBadgeNumber(badge);
}
