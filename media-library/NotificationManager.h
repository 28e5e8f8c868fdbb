#pragma once
#include "media-library/PlaybackEntry.h"

#include <QVariantList>
#include <QVariantMap>

namespace ui {
class TabBarController;
}

// The playback hub: one shared object that plays lists of video items (each a map with
// "videoId", "src" 99 = a file under Documents with "url" relative to it, 98 = a remote
// "url") in the full-screen player laid over the tab bar controller.
//
// This is the least form the file manager needs: it keeps the playing list and the start
// index; the player screen replaces its body. Main thread only.
class NotificationManager : public PlaybackEntry {
public:
    static NotificationManager* sharedIntance();

    // Observes the remote-control and audio-session notifications (once, at launch).
    void registerNotification();
    // The root tab bar controller the player is laid over; it lives for the whole run.
    void setTabBarController(ui::TabBarController* controller);
    ui::TabBarController* tabBarController() const { return tabBarController_; }

    // Plays list[index]; an index outside the list plays nothing.
    void playVideo_inList_repeatAll(int index, const QVariantList& list, bool repeatAll) override;
    void showPlaylists(QObject* owner, QPointer<ui::Popover>& slot, ui::BarButtonItem* sender) override;
    bool editItem(const QVariantMap& item) override;
    VistaImagePickerController* videoPicker(VistaImagePickerControllerDelegate* delegate) override;

    // The item the action menu acts on.
    const QVariantMap& playerActionVideo() const { return playerActionVideo_; }
    void setPlayerActionVideo(const QVariantMap& item) { playerActionVideo_ = item; }
    // Presents the audio editor for playerActionVideo's file, wrapped in a navigation
    // controller, from the tab bar controller; queued on the main queue.
    void showAudioEditor();
    // The full path of a Documents item ("src" 99): Documents joined with its "url".
    static QString fullPathOfItem(const QVariantMap& item);

    // What the last playVideo_inList_repeatAll asked for.
    const QVariantList& currentPlayingList() const { return playingList_; }
    int currentIndex() const { return currentIndex_; }
    bool repeatAll() const { return repeatAll_; }
    int playRequests() const { return playRequests_; }

private:
    NotificationManager();
    ui::TabBarController* tabBarController_ = nullptr;
    QVariantList playingList_;
    int currentIndex_ = -1;
    bool repeatAll_ = false;
    bool registered_ = false;
    int playRequests_ = 0;
    QVariantMap playerActionVideo_;
};
