#include "media-library/NotificationManager.h"

#include "media-library/VideoPlayListViewController.h"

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
