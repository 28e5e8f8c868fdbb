#pragma once
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>

// Remote-control events (media keys, desktop media controls) arrive over MPRIS2 on the
// session bus and are handed to one receiver as the phone's event subtypes.
namespace sys {

enum class RemoteControlSubtype {
    Play = 100,
    Pause = 101,
    Stop = 102,
    TogglePlayPause = 103,
    NextTrack = 104,
    PreviousTrack = 105,
};

struct RemoteControlEvent {
    RemoteControlSubtype subtype;
};

class RemoteControl : public QObject {
    Q_OBJECT
public:
    static RemoteControl& shared();

    // Starts receiving: publishes the MPRIS2 service when a session bus exists (false when
    // none; events can still be injected with deliver()).
    bool beginReceivingRemoteControlEvents(std::function<void(const RemoteControlEvent&)> receiver);
    void endReceivingRemoteControlEvents();
    bool isReceiving() const { return bool(receiver_); }

    // Now-playing information shown by the desktop: "title", "artist", "album", "duration"
    // (seconds) and "artwork" (the full path of a picture file).
    void setNowPlayingInfo(const QVariantMap& info);
    QVariantMap nowPlayingInfo() const { return nowPlaying_; }

    // Delivers one event as if it came from the bus.
    void deliver(RemoteControlSubtype subtype);

private:
    RemoteControl() = default;
    std::function<void(const RemoteControlEvent&)> receiver_;
    QVariantMap nowPlaying_;
    QObject* player_ = nullptr;   // the published player interface
    bool registered_ = false;
};

} // namespace sys
Q_DECLARE_METATYPE(sys::RemoteControlEvent)
