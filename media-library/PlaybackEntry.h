#pragma once
#include <QPointer>
#include <QVariantList>

class QObject;
namespace ui {
class BarButtonItem;
class Popover;
}

// What earlier subsystems (the file manager, the cloud tab) ask of playback. The playback
// hub registers itself here when it is created, so the callers link nothing of this folder;
// until then their requests are dropped. Main thread only.
class PlaybackEntry {
public:
    virtual ~PlaybackEntry() = default;

    // Plays list[index] of video items in the full player.
    virtual void playVideo_inList_repeatAll(int index, const QVariantList& list, bool repeatAll) = 0;
    // Shows the playlists in a popover from `sender`, replacing the one held in `slot`
    // (owned by `owner`).
    virtual void showPlaylists(QObject* owner, QPointer<ui::Popover>& slot, ui::BarButtonItem* sender) = 0;

    static PlaybackEntry* registered() { return slot(); }
    static void setRegistered(PlaybackEntry* entry) { slot() = entry; }

private:
    static PlaybackEntry*& slot()
    {
        static PlaybackEntry* entry = nullptr;
        return entry;
    }
};
