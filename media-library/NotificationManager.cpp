#include "media-library/NotificationManager.h"

#include "media-library/VideoPlayListViewController.h"
#include "media-library/VistaImagePickerController.h"

#include "audio/AudioEditorViewController.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/FileOps.h"
#include "platform/foundation/Queues.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TabBarController.h"

#include <QDir>
#include <QPointer>

#include "platform/foundation/Log.h"

NotificationManager* NotificationManager::sharedIntance()
{
    static NotificationManager* hub = new NotificationManager; // lives for the whole run
    return hub;
}

NotificationManager::NotificationManager()
{
    setRegistered(this);
}

void NotificationManager::showPlaylists(QObject* owner, QPointer<ui::Popover>& slot, ui::BarButtonItem* sender)
{
    VideoPlayListViewController::showInPopover(owner, slot, sender);
}

void NotificationManager::registerNotification()
{
    registered_ = true;
}

void NotificationManager::setTabBarController(ui::TabBarController* controller)
{
    tabBarController_ = controller;
}

void NotificationManager::playVideo_inList_repeatAll(int index, const QVariantList& list, bool repeatAll)
{
    ++playRequests_;
    playingList_ = list;
    repeatAll_ = repeatAll;
    currentIndex_ = (index >= 0 && index < list.size()) ? index : -1;
    if (currentIndex_ >= 0)
        fnd::log(QStringLiteral("play %1").arg(list.at(currentIndex_).toMap().value(QStringLiteral("videoId")).toString()));
}

QString NotificationManager::fullPathOfItem(const QVariantMap& item)
{
    QString url = item.value(QStringLiteral("url")).toString();
    while (url.startsWith(QLatin1Char('/')))
        url.remove(0, 1);
    return QDir::cleanPath(fnd::documentsPath() + QLatin1Char('/') + url);
}

bool NotificationManager::editItem(const QVariantMap& item)
{
    if (item.value(QStringLiteral("src")).toInt() != 99)
        return false;
    const QString url = item.value(QStringLiteral("url")).toString().toLower();
    if (!url.endsWith(QStringLiteral(".mp3")) && !url.endsWith(QStringLiteral(".m4a")))
        return false;
    // Nothing outside Documents is opened, whatever the item says.
    if (!fnd::files::isWithin(fullPathOfItem(item), fnd::documentsPath()))
        return false;
    setPlayerActionVideo(item);
    showAudioEditor();
    return true;
}

VistaImagePickerController* NotificationManager::videoPicker(VistaImagePickerControllerDelegate* delegate)
{
    auto* picker = VistaImagePickerController::picker();
    picker->setFilterType(2);
    picker->setAllowsMultipleSelection(false);
    picker->setShowsNumberOfSelectedAssets(true);
    picker->setDelegate(delegate);
    return picker;
}

void NotificationManager::showAudioEditor()
{
    const QString path = fullPathOfItem(playerActionVideo_);
    QPointer<ui::TabBarController> tabs = tabBarController_;
    // On a later turn, once whatever asked for it (a sheet, a menu) has gone.
    fnd::mainAsync([tabs, path] {
        if (!tabs)
            return;
        auto* editor = AudioEditorViewController::initWithAudioItemPathForEdting(path);
        tabs->presentViewController_animated_completion(ui::NavigationController::initWithRootViewController(editor), true);
    });
}
