/*
 * Runs the shared playback hub, which registers itself as the playback entry when it is built. It
 * plays lists in one reused full-screen player over the tab bar controller. Media keys, audio
 * interruptions and route changes reach that player through a guarded pointer that goes null once
 * the player is gone. The action menu keeps its item in playerActionVideo_ and builds a sheet
 * whose button layout depends on the item's source. The click handler maps the index back through
 * that same layout. Saving runs in a background job, and editors open on a later main-loop turn,
 * both only for paths inside Documents.
 */
#include "media-library/NotificationManager.h"

#include "media-library/VideoBookMarkDAO.h"
#include "media-library/VideoHistoryDAO.h"
#include "media-library/VideoItem.h"
#include "media-library/VideoPlayListViewController.h"
#include "media-library/VistaImagePickerController.h"
#include "media-library/VideoPlayerViewController.h"
#include "media-library/VideoPlaylistDAO.h"

#include "audio/AudioEditorViewController.h"
#include "video-maker/VideoEditing.h"

#include "platform/foundation/Localization.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Queues.h"
#include "platform/foundation/Job.h"
#include "platform/library/PhotoLibrary.h"
#include "platform/media/AudioSession.h"
#include "platform/system/RemoteControl.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Scenes.h"
#include "platform/ui/TabBarController.h"

#include <QFileInfo>

namespace {
const QString kTitle = QStringLiteral("title");
const QString kList = QStringLiteral("list");

// The text is lowercased once, so "Clip.MOV" matches ".mov"; an empty suffix list never matches.
bool endsWithAny(const QString& text, std::initializer_list<const char*> suffixes)
{
    const QString l = text.toLower();
    for (const char* s : suffixes)
        if (l.endsWith(QLatin1String(s)))
            return true;
    return false;
}
} // namespace

NotificationManager* NotificationManager::sharedIntance()
{
    // Made on the first call and never deleted. The constructor registers it, so
    // PlaybackEntry::registered() stays null until something first calls sharedIntance.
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
    // The flag is cleared on every call, including repeat calls that return early, so calling this
    // drops any pending resume after an interruption.
    isInterruptedDuringPlaying_ = false;
    // Without this guard, a second call would add every observer again and each notification would
    // be handled twice.
    if (registered_)
        return;
    registered_ = true;
    auto& center = fnd::NotificationCenter::defaultCenter();
    center.addObserver(this, QStringLiteral("show_action"),
                       [this](const fnd::Notification& n) { showAction(n.userInfo); });
    center.addObserver(this, QStringLiteral("didReceiveRemoteControllEvent"), [this](const fnd::Notification& n) {
        const QVariant e = n.userInfo.value(QStringLiteral("event"));
        // A userInfo without an "event" value that converts is ignored.
        if (e.canConvert<sys::RemoteControlEvent>())
            didReceivedRemoteControlEvent(e.value<sys::RemoteControlEvent>());
    });
    center.addObserver(this, media::AudioSession::InterruptionNotification,
                       [this](const fnd::Notification& n) { didReceivedInterruptionNotification(n.userInfo); });
    center.addObserver(this, media::AudioSession::RouteChangeNotification,
                       [this](const fnd::Notification&) { didReceivedRouteChangeNotification(); });
}

void NotificationManager::setTabBarController(ui::TabBarController* controller)
{
    tabBarController_ = controller;
}

int NotificationManager::currentPlayingIndex() const
{
    // With no player (none made yet, or destroyed) this reports 0, the same as the first item.
    return currentVideoController_ ? int(currentVideoController_->startIndex()) : 0;
}

void NotificationManager::playVideo_inList_repeatAll(int index, const QVariantList& list, bool repeatAll)
{
    // These are counted and stored before the index check, so an out-of-range request still
    // replaces playingList_ and repeatAll_ while playing nothing. For example, index 3 of a 3-item
    // list.
    ++playRequests_;
    repeatAll_ = repeatAll;
    playingList_ = list;
    if (index < 0 || index >= list.size())
        return;
    const QVariantMap item = list.at(index).toMap();
    // Remote items never go into the history; every other source does.
    if (VideoItem::src(item) != VideoItem::Remote)
        VideoHistoryDAO::add(item);

    VideoPlayerViewController* player = currentVideoController_;
    // The one player is reused while it lives: it takes the new list and index and starts again.
    if (player) {
        player->setVideoLs(list);
        player->setStartIndex(index);
        player->startPlaying();
    } else {
        player = VideoPlayerViewController::initWithVideoList_startIndex_repeatAll(list, index, repeatAll);
        // Held in a guarded pointer, so after the player is destroyed the next request builds a
        // fresh one.
        currentVideoController_ = player;
        player->view();   // loading the view starts playback
    }
    // Without a tab bar controller the player is made and started but not laid over anything.
    if (tabBarController_)
        player->showOver(tabBarController_->view());
}

void NotificationManager::cachedPlayNotification(const fnd::Notification& notification)
{
    // The notification's whole userInfo map becomes the single item, played at index 0 without
    // repeat.
    playVideo_inList_repeatAll(0, QVariantList{notification.userInfo}, false);
}

// Media keys --------------------------------------------------------------------------------

void NotificationManager::didReceivedRemoteControlEvent(const sys::RemoteControlEvent& event)
{
    VideoPlayerViewController* player = currentVideoController_;
    // Only the cases that log play, pause, toggle, next and previous act, and each needs a player.
    // Every other subtype is only logged.
    switch (int(event.subtype)) {
    case 100:
        fnd::log(QStringLiteral("UIEventSubtypeRemoteControlPlay"));
        // Play and pause say what they want: a second one changes nothing.
        if (player && !player->isPlaying())
            player->playDidTouch();
        break;
    case 101:
        fnd::log(QStringLiteral("UIEventSubtypeRemoteControlPause"));
        if (player && player->isPlaying())
            player->playDidTouch();
        break;
    case 102:
        fnd::log(QStringLiteral("UIEventSubtypeRemoteControlStop"));
        break;
    case 103:
        fnd::log(QStringLiteral("UIEventSubtypeRemoteControlTogglePlayPause"));
        // Toggle calls playDidTouch whatever the player's state, unlike the play and pause cases.
        if (player)
            player->playDidTouch();
        break;
    case 104:
        fnd::log(QStringLiteral("UIEventSubtypeRemoteControlNextTrack"));
        if (player)
            player->forwardDidTouch();
        break;
    case 105:
        fnd::log(QStringLiteral("UIEventSubtypeRemoteControlPreviousTrack"));
        if (player)
            player->rewindDidTouch();
        break;
    case 106:
        fnd::log(QStringLiteral("UIEventSubtypeRemoteControlBeginSeekingBackward"));
        break;
    case 107:
        fnd::log(QStringLiteral("UIEventSubtypeRemoteControlEndSeekingBackward"));
        break;
    case 108:
        fnd::log(QStringLiteral("UIEventSubtypeRemoteControlBeginSeekingForward"));
        break;
    case 109:
        fnd::log(QStringLiteral("UIEventSubtypeRemoteControlEndSeekingForward"));
        break;
    case 1:
        fnd::log(QStringLiteral("UIEventSubtypeMotionShake"));
        break;
    default:
        break;
    }
}

void NotificationManager::didReceivedInterruptionNotification(const QVariantMap& userInfo)
{
    VideoPlayerViewController* player = currentVideoController_;
    // Read before the type is checked, so the begin branch can record whether it was the one that
    // paused the player.
    const bool playing = player && player->isPlaying();
    const QVariant type = userInfo.value(media::AudioSession::InterruptionTypeKey);
    // A notification without the type key changes nothing, not even the resume flag.
    if (!type.isValid())
        return;
    if (type.toInt() == media::AudioSession::InterruptionBegan) {
        fnd::log(QStringLiteral("AVAudioSessionInterruptionTypeBegan"));
        if (playing)
            player->playDidTouch();
        // True only when this interruption found the player playing, so the end of an interruption
        // that began while paused does not start playback.
        isInterruptedDuringPlaying_ = playing;
    } else if (type.toInt() == media::AudioSession::InterruptionEnded) {
        fnd::log(QStringLiteral("AVAudioSessionInterruptionTypeEnded"));
        // One end answers one beginning: a second end finds the flag cleared.
        if (isInterruptedDuringPlaying_ && player && !player->isPlaying())
            player->playDidTouch();
        isInterruptedDuringPlaying_ = false;
    }
}

void NotificationManager::didReceivedRouteChangeNotification()
{
    fnd::log(QStringLiteral("didReceivedRouteChangeNotification"));
    VideoPlayerViewController* player = currentVideoController_;
    // Only a playing player is touched, with two playDidTouch calls in a row; a paused player is
    // left alone.
    if (player && player->isPlaying()) {
        player->playDidTouch();
        player->playDidTouch();
    }
}

// The action menu ---------------------------------------------------------------------------

void NotificationManager::showAction(const QVariantMap& item)
{
    // Kept for the click handler and the editors, which all read the item from here rather than
    // from the sheet.
    playerActionVideo_ = item;
    // Any open sheet is dismissed with index -1 before the new one replaces it. If that index
    // reaches actionSheet_clickedButtonAtIndex, the handler returns at once.
    if (sheet_)
        sheet_->dismissWithClickedButtonIndex_animated(-1, false);
    sheet_ = makeActionMenu();
    // With no tab bar controller the sheet is shown in a null view.
    sheet_->showInView(tabBarController_ ? static_cast<QWidget*>(tabBarController_->view()) : nullptr);
}

ui::ActionSheet* NotificationManager::makeActionMenu()
{
    // No cancel button is made here: "Cancel" is added last as an ordinary button, so its index
    // comes after the playlist buttons.
    auto* sheet = ui::ActionSheet::initWithTitle_delegate_cancelButtonTitle_destructiveButtonTitle_otherButtonTitles(
        QString(), this, QString(), QString(), {});
    // The layout is as follows. For Documents, 0 is Edit, 1 is Save, then the playlists. For
    // Remote, 0 is Download, then the playlists. For any other defined src, the playlists start at
    // 0.
    const int src = VideoItem::src(playerActionVideo_);
    if (src == VideoItem::Documents) {
        sheet->addButtonWithTitle(fnd::L(QStringLiteral("Edit")));
        sheet->addButtonWithTitle(fnd::L(QStringLiteral("Save to camera roll")));
    } else if (src == VideoItem::Remote) {
        sheet->addButtonWithTitle(fnd::L(QStringLiteral("Download")));
    }
    // An item whose "src" names nothing cannot be played from a playlist: no buttons for it.
    if (VideoItem::isDefinedSrc(src)) {
        const QString addTo = fnd::L(QStringLiteral("Add to"));
        // The titles follow the order of VideoPlaylistDAO::list(), which the click handler reads
        // again to map an index back to a playlist.
        for (const QVariant& p : VideoPlaylistDAO::list())
            sheet->addButtonWithTitle(QStringLiteral("%1 %2").arg(addTo, p.toMap().value(kTitle).toString()));
    }
    // With two playlists on a Documents item, Cancel sits at index 4.
    sheet->addButtonWithTitle(fnd::L(QStringLiteral("Cancel")));
    return sheet;
}

void NotificationManager::actionSheet_clickedButtonAtIndex(ui::ActionSheet*, int index)
{
    if (index < 0)
        return;
    const int src = VideoItem::src(playerActionVideo_);
    // An item with an undefined src has only a Cancel button, so every click on it is dropped.
    if (!VideoItem::isDefinedSrc(src))
        return;
    // Every playlist the sheet lists is reachable, however many there are.
    const QVariantList playlists = VideoPlaylistDAO::list();
    // Where the playlist buttons start in makeActionMenu's layout: 2 for Documents, 1 for Remote,
    // 0 otherwise.
    int first = 0;   // index of the first playlist button
    if (src == VideoItem::Remote) {
        if (index == 0) {
            // The download is asked for by notification: the file is named by the item's videoId
            // and sent to "/".
            fnd::NotificationCenter::defaultCenter().post(
                QStringLiteral("SINGLE_FILE_EVENT"), QVariant(),
                {{QStringLiteral("fileName"), VideoItem::videoId(playerActionVideo_)},
                 {QStringLiteral("urlStr"), VideoItem::url(playerActionVideo_)},
                 {QStringLiteral("destination"), QStringLiteral("/")}});
            return;
        }
        first = 1;
    } else if (src == VideoItem::Documents) {
        if (index == 0) {
            editActionVideo();
            return;
        }
        if (index == 1) {
            saveToCameraRoll();
            return;
        }
        first = 2;
    }
    // For a Documents item with two playlists, index 3 gives i 1, the second playlist. Index 4
    // (Cancel) gives i 2, which fails the bound, so nothing happens.
    const int i = index - first;
    if (i >= 0 && i < playlists.size())
        addToPlaylist(playlists.at(i).toMap());
}

void NotificationManager::editActionVideo()
{
    const QString url = VideoItem::url(playerActionVideo_);
    // The kind is judged by the url's ending, ignoring case: "a.MP4" is a movie, "a.m4a" a song,
    // and "a.wav" neither.
    const bool movie = endsWithAny(url, {".mov", ".mp4"});
    const bool song = !movie && endsWithAny(url, {".mp3", ".m4a"});
    // Edit is offered for every file: one that no editor opens says so rather than doing nothing.
    QString why;
    if (!movie && !song)
        why = QStringLiteral("the editors open MP4 and MOV movies and MP3 and M4A songs");
    else if (fullPathOfItem(playerActionVideo_).isEmpty())
        why = QStringLiteral("it lies outside Documents");
    if (!why.isEmpty()) {
        // The message quotes only the file name, e.g. "“a.wav” cannot be edited: the editors open
        // MP4 and MOV movies and MP3 and M4A songs."
        showMessage(QStringLiteral("\u201C%1\u201D cannot be edited: %2.").arg(QFileInfo(url).fileName(), why));
        return;
    }
    if (movie)
        showVideoEditor();
    else
        showAudioEditor();
}

void NotificationManager::addToPlaylist(const QVariantMap& playlist)
{
    const QString title = playlist.value(kTitle).toString();
    // An item already in that playlist opens no alert.
    if (VideoPlaylistDAO::existed_inPlayList(playerActionVideo_, title))
        return;
    // The name is kept for alertView_clickedButtonAtIndex, which appends to this playlist when the
    // alert is confirmed.
    playlistName_ = title;
    addPlaylistVideo();
}

void NotificationManager::addPlaylistVideo()
{
    auto* alert = ui::AlertView::initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles(
        fnd::L(QStringLiteral("Add to playlist")), QString(), this, fnd::L(QStringLiteral("Cancel")),
        {QStringLiteral("OK")});
    alert->setAlertViewStyle(ui::AlertViewStyle::PlainTextInput);
    // The field starts with the item's videoId, and whatever text is left there becomes the added
    // entry's title.
    alert->textFieldAtIndex(0)->setText(VideoItem::videoId(playerActionVideo_));
    // The tag tells the shared alert handler to write to the playlist rather than to the
    // bookmarks.
    alert->setTag(kPlaylistAlertTag);
    alert_ = alert;
    alert->show();
}

void NotificationManager::addBoomarkVideo()
{
    auto* alert = ui::AlertView::initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles(
        fnd::L(QStringLiteral("Add to Bookmark")), QString(), this, fnd::L(QStringLiteral("Cancel")),
        {QStringLiteral("OK")});
    alert->setAlertViewStyle(ui::AlertViewStyle::PlainTextInput);
    // The bookmark alert starts from the item's own title instead of its videoId.
    alert->textFieldAtIndex(0)->setText(playerActionVideo_.value(kTitle).toString());
    alert->setTag(kBookmarkAlertTag);
    alert_ = alert;
    alert->show();
}

void NotificationManager::alertView_clickedButtonAtIndex(ui::AlertView* alert, int index)
{
    // Only index 1 on an alert that has a text field goes on; after that, an empty text is dropped
    // too.
    if (index != 1 || !alert->textFieldAtIndex(0))
        return;
    const QString text = alert->textFieldAtIndex(0)->text();
    if (text.isEmpty())
        return;
    // Only this copy gets the typed title; playerActionVideo_ keeps its own.
    QVariantMap item = playerActionVideo_;
    item.insert(kTitle, text);
    if (alert->tag() == kPlaylistAlertTag) {
        // The playlist is read, appended to and written back whole, under the name addToPlaylist
        // kept.
        QVariantList items = VideoPlaylistDAO::playlistForName(playlistName_);
        items.append(item);
        VideoPlaylistDAO::setPlaylist_forName(items, playlistName_);
    } else if (alert->tag() == kBookmarkAlertTag) {
        // VideoBookMarkDAO::add writes at once, so no separate save is needed.
        VideoBookMarkDAO::add(item);
    }
}

void NotificationManager::saveToCameraRoll()
{
    const QString name = QFileInfo(VideoItem::url(playerActionVideo_)).fileName();
    // The path is empty when the item resolves outside Documents, and the save stops here before
    // any job is made.
    const QString path = fullPathOfItem(playerActionVideo_);
    // Said as the player and Edit say it, not blamed on the file's format.
    if (path.isEmpty()) {
        showMessage(QStringLiteral("\u201C%1\u201D cannot be saved to the camera roll: it lies outside Documents.").arg(name));
        return;
    }
    // The probe opens the movie and the save copies it: both in a job, off the GUI thread.
    // The copy takes its name in the library only when whole, so a save stopped at the
    // program's end leaves nothing there.
    auto job = fnd::Job::create(QStringLiteral("files"), [path](fnd::JobContext& ctx) -> fnd::ErrorRef {
        // The probe and the save both run in the job. An incompatible file skips the save, returns
        // no error and leaves false as the result.
        const bool compatible = !path.isEmpty() && lib::PhotoLibrary::isVideoCompatible(path);
        ctx.setResult(compatible);
        // The save's error, or null, becomes the job's error, which onEnd reads as j.error().
        return compatible ? lib::PhotoLibrary::saveVideo(path) : nullptr;
    });
    job->setName(QStringLiteral("saving %1 to the library").arg(name));
    // No owner is passed; the hub is fetched inside, since it lives for the whole run. A cancelled
    // job shows nothing.
    job->onEnd(nullptr, [path, name](const fnd::Job& j) {
        if (j.state() == fnd::Job::State::Cancelled)
            return;
        auto* hub = NotificationManager::sharedIntance();
        // A false result means the probe refused the file, so a format alert is shown in place of
        // the save's answer.
        if (!*j.result<bool>()) {
            auto* alert = ui::AlertView::initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles(
                QStringLiteral("Error"),
                QStringLiteral("%1:%2").arg(fnd::L(QStringLiteral("Fail to save to camera roll. This format is not supported")),
                                            name),
                nullptr, QStringLiteral("OK"), {});
            hub->alert_ = alert;
            alert->show();
            return;
        }
        // Reached only after a compatible probe, so any error here came from the save itself.
        hub->video_didFinishSavingWithError(path, j.error());
    });
    job->start();
}

void NotificationManager::video_didFinishSavingWithError(const QString& path, const fnd::ErrorRef& error)
{
    // Any error picks the failure text; otherwise the message reads like "Save to camera roll
    // succesfully:clip.mov".
    const QString message = error ? fnd::L(QStringLiteral("Fail to save to camera roll. This format is not supported"))
                                  : fnd::L(QStringLiteral("Save to camera roll succesfully"));
    if (error)
        fnd::log(QStringLiteral("save to the library: %1").arg(error->description));
    showMessage(QStringLiteral("%1:%2").arg(message, QFileInfo(path).fileName()));
}

void NotificationManager::showMessage(const QString& text)
{
    auto* alert = ui::AlertView::initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles(
        QString(), text, nullptr, QStringLiteral("OK"), {});
    // Held guardedly, so lastAlert() goes null once this alert closes.
    alert_ = alert;
    alert->show();
}

// Editors -----------------------------------------------------------------------------------

QString NotificationManager::fullPathOfItem(const QVariantMap& item) { return VideoItem::documentsPath(item); }

bool NotificationManager::editItem(const QVariantMap& item)
{
    // The editor opens only for Documents items ending in .mp3 or .m4a (any case) whose path stays
    // inside Documents. True tells the caller it opened.
    if (VideoItem::src(item) != VideoItem::Documents)
        return false;
    if (!endsWithAny(VideoItem::url(item), {".mp3", ".m4a"}))
        return false;
    // Nothing outside Documents is opened, whatever the item says.
    if (fullPathOfItem(item).isEmpty())
        return false;
    // Stored first because showAudioEditor resolves the path from playerActionVideo_.
    setPlayerActionVideo(item);
    showAudioEditor();
    return true;
}

ui::NavigationController* NotificationManager::videoPicker(VistaImagePickerControllerDelegate* delegate)
{
    auto* picker = VistaImagePickerController::picker();
    picker->setFilterType(2);
    picker->setAllowsMultipleSelection(false);
    picker->setShowsNumberOfSelectedAssets(true);
    picker->setDelegate(delegate);
    return picker;
}

void NotificationManager::showVideoEditor()
{
    // The path is resolved now, so changing playerActionVideo_ before the later turn does not
    // change which file opens.
    const QString path = fullPathOfItem(playerActionVideo_);
    if (path.isEmpty())
        return;
    // A guarded copy: if the tab bar controller is gone by the later turn, nothing is presented.
    QPointer<ui::TabBarController> tabs = tabBarController_;
    // On a later turn, once the sheet has gone.
    fnd::mainAsync([tabs, path] {
        if (!tabs)
            return;
        auto* nav = qobject_cast<ui::NavigationController*>(
            ui::Scenes::instantiateInitialViewController(QStringLiteral("VideoEditor")));
        if (!nav)
            return;
        // A root that is not VideoEditing is still presented, only without a path.
        if (auto* editor = dynamic_cast<VideoEditing*>(nav->topViewController()))
            editor->setVideoItemPathForEditing(path);
        tabs->presentViewController_animated_completion(nav, true);
    });
}

void NotificationManager::showAudioEditor()
{
    const QString path = fullPathOfItem(playerActionVideo_);
    if (path.isEmpty())
        return;
    QPointer<ui::TabBarController> tabs = tabBarController_;
    // On a later turn, once whatever asked for it (a sheet, a menu) has gone.
    fnd::mainAsync([tabs, path] {
        if (!tabs)
            return;
        // The editor is wrapped in its own navigation controller before being presented from the
        // tabs.
        auto* editor = AudioEditorViewController::initWithAudioItemPathForEdting(path);
        tabs->presentViewController_animated_completion(ui::NavigationController::initWithRootViewController(editor), true);
    });
}
