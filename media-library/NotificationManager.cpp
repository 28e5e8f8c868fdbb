#include "NotificationManager.h"

#include "platform/foundation/Log.h"

NotificationManager* NotificationManager::sharedIntance()
{
    static NotificationManager* hub = new NotificationManager; // lives for the whole run
    return hub;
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
