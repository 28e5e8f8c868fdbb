// NotificationManager is the playback hub: the one full-screen player and what asks for it.
#pragma once
#include "files/PlaybackEntry.h"
#include "media-library/VideoPlayerViewController.h"

#include "platform/foundation/Error.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/TabBarController.h"

#include <QPointer>
#include <QVariantList>
#include <QVariantMap>

namespace fnd {
struct Notification;
}
namespace sys {
struct RemoteControlEvent;
}
namespace ui {
class TabBarController;
}

// The playback hub: one shared object that plays lists of video items (see VideoItem.h) in
// the one full-screen player laid over the tab bar controller, records played local items
// in the history, turns media keys into player commands, pauses and resumes around audio
// interruptions, and answers "show_action" with the item's action menu (edit, save to the
// library, download, add to a playlist). Main thread only.
class NotificationManager : public PlaybackEntry, public ui::ActionSheetDelegate, public ui::AlertViewDelegate {
public:
    static NotificationManager* sharedIntance();

    // Observes "show_action", "didReceiveRemoteControllEvent" and the audio session's
    // interruption and route-change notifications (once, at launch).
    void registerNotification();
    // The root tab bar controller the player is laid over and the editors are presented from.
    void setTabBarController(ui::TabBarController* controller);
    ui::TabBarController* tabBarController() const { return tabBarController_; }

    // Plays list[index] (an index outside the list plays nothing): records a local item in
    // the history, lays the player over the tab bar and starts it.
    void playVideo_inList_repeatAll(int index, const QVariantList& list, bool repeatAll) override;
    void showPlaylists(QObject* owner, QPointer<ui::Popover>& slot, ui::BarButtonItem* sender) override;
    // The audio editor for an ".mp3" or ".m4a" file under Documents (see PlaybackEntry).
    bool editItem(const QVariantMap& item) override;
    ui::NavigationController* videoPicker(VistaImagePickerControllerDelegate* delegate) override;
    // Plays the notification's item as a one-item list.
    void cachedPlayNotification(const fnd::Notification& notification);

    // The list last played (empty before the first play) and the player's item in it.
    const QVariantList& currentPlayingList() const { return playingList_; }
    int currentPlayingIndex() const;
    int currentIndex() const { return currentPlayingIndex(); }
    bool repeatAll() const { return repeatAll_; }
    int playRequests() const { return playRequests_; }
    VideoPlayerViewController* currentVideoController() const { return currentVideoController_; }
    bool isInterruptedDuringPlaying() const { return isInterruptedDuringPlaying_; }

    // The notification handlers.
    void didReceivedRemoteControlEvent(const sys::RemoteControlEvent& event);
    void didReceivedInterruptionNotification(const QVariantMap& userInfo);
    void didReceivedRouteChangeNotification();

    // The action menu.
    const QVariantMap& playerActionVideo() const { return playerActionVideo_; }
    void setPlayerActionVideo(const QVariantMap& item) { playerActionVideo_ = item; }
    QString playlistName() const { return playlistName_; }
    // Keeps the item and shows its sheet over the tab bar controller's view.
    void showAction(const QVariantMap& item);
    // A sheet for playerActionVideo: "Edit" and "Save to camera roll" for a Documents item,
    // "Download" for a remote one, "Add to <title>" for every playlist (not for an item
    // whose "src" names nothing), then "Cancel".
    ui::ActionSheet* makeActionMenu();
    // The sheet shown last (null once it closed).
    ui::ActionSheet* actionMenu() const { return sheet_; }
    void actionSheet_clickedButtonAtIndex(ui::ActionSheet* sheet, int index) override;
    void addPlaylistVideo();
    void addBoomarkVideo();
    void alertView_clickedButtonAtIndex(ui::AlertView* alert, int index) override;
    // The alert shown last by the menu (null once it closed).
    ui::AlertView* lastAlert() const { return alert_; }
    // The save's answer: a message naming the file.
    void video_didFinishSavingWithError(const QString& path, const fnd::ErrorRef& error);
    void showMessage(const QString& text);

    // Edit in the sheet: the editor that opens the item's kind, or a message saying why none does.
    void editActionVideo();
    // The editors for playerActionVideo, presented from the tab bar controller on a later
    // turn of the main loop; nothing for a path outside Documents.
    void showVideoEditor();
    void showAudioEditor();
    // The full path of a Documents item, confined to Documents (empty when it leads out).
    static QString fullPathOfItem(const QVariantMap& item);

    static constexpr int kBookmarkAlertTag = 10;
    static constexpr int kPlaylistAlertTag = 11;

private:
    NotificationManager();
    void addToPlaylist(const QVariantMap& playlist);
    void saveToCameraRoll();

    QPointer<ui::TabBarController> tabBarController_;
    QVariantList playingList_;
    bool repeatAll_ = false;
    bool registered_ = false;
    bool isInterruptedDuringPlaying_ = false;
    int playRequests_ = 0;
    QVariantMap playerActionVideo_;
    QString playlistName_;
    QPointer<VideoPlayerViewController> currentVideoController_;
    QPointer<ui::ActionSheet> sheet_;
    QPointer<ui::AlertView> alert_;
};
