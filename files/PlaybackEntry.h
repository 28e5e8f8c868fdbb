#pragma once
#include "platform/foundation/Registered.h"

#include <QPointer>
#include <QVariantList>
#include <QVariantMap>

class QObject;
class VistaImagePickerControllerDelegate;
namespace ui {
class BarButtonItem;
class NavigationController;
class Popover;
}

// What earlier subsystems (the file manager, the cloud tab) ask of playback. The playback
// hub registers itself here when it is created, so the callers link nothing of this folder;
// until then their requests are dropped. Main thread only.
class PlaybackEntry : public fnd::Registered<PlaybackEntry> {
public:
    virtual ~PlaybackEntry() = default;

    // Plays list[index] of video items in the full player.
    virtual void playVideo_inList_repeatAll(int index, const QVariantList& list, bool repeatAll) = 0;
    // Shows the playlists in a popover from `sender`, replacing the one held in `slot`
    // (owned by `owner`).
    virtual void showPlaylists(QObject* owner, QPointer<ui::Popover>& slot, ui::BarButtonItem* sender) = 0;
    // The "Edit" of a video item: opens the editor that fits it (the audio editor for an
    // ".mp3" or ".m4a" file under Documents) over the tab bar on the next turn of the main
    // loop; false, and nothing opens, when no editor fits.
    virtual bool editItem(const QVariantMap& item) = 0;
    // A new video picker for the video maker (videos only, one at a time, showing how many
    // are chosen) reporting to `delegate`; the caller presents it. Null when there is none.
    virtual ui::NavigationController* videoPicker(VistaImagePickerControllerDelegate* delegate)
    {
        (void)delegate;
        return nullptr;
    }
};
