/*
 * Publishes the process as a media player on the D-Bus session bus, following the MPRIS2
 * interfaces, and turns the bus's Play, Pause, Next and similar calls into RemoteControlEvent
 * values for one receiver. Two adaptors hang off the shared RemoteControl object. The root
 * interface reports a player that can neither quit nor raise. The player interface's slots call
 * deliver(), and its Metadata property is built from the stored now-playing map.
 * beginReceivingRemoteControlEvents must run first for the service to exist; after that,
 * setNowPlayingInfo pushes each change to listeners as a PropertiesChanged signal.
 */
#include "platform/system/RemoteControl.h"

#include "platform/foundation/Log.h"

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QUrl>

namespace sys {

namespace {

// Root interface adaptor: QDBusAbstractAdaptor exports its declared properties and slots on the
// parent object, so registering the parent at the object path publishes them.
class MprisRoot : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(bool CanQuit READ canQuit)
    Q_PROPERTY(bool CanRaise READ canRaise)
    Q_PROPERTY(bool HasTrackList READ hasTrackList)
    Q_PROPERTY(QString Identity READ identity)
public:
    explicit MprisRoot(QObject* parent) : QDBusAbstractAdaptor(parent) {}
    bool canQuit() const { return false; }
    bool canRaise() const { return false; }
    bool hasTrackList() const { return false; }
    // The name desktops show for the player is whatever application name QCoreApplication holds.
    QString identity() const { return QCoreApplication::applicationName(); }
public slots:
    // These bodies are empty because CanQuit and CanRaise report false; a bus client may still
    // call them and nothing happens.
    void Raise() {}
    void Quit() {}
};

// Player interface adaptor: every capability flag reads true through yes(), and each control slot
// forwards to rc_->deliver, which reaches the receiver only while one is set.
class MprisPlayer : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(bool CanPlay READ yes)
    Q_PROPERTY(bool CanPause READ yes)
    Q_PROPERTY(bool CanGoNext READ yes)
    Q_PROPERTY(bool CanGoPrevious READ yes)
    Q_PROPERTY(bool CanControl READ yes)
    Q_PROPERTY(QVariantMap Metadata READ metadata)
public:
    MprisPlayer(QObject* parent, RemoteControl* rc) : QDBusAbstractAdaptor(parent), rc_(rc) {}
    bool yes() const { return true; }
    QVariantMap metadata() const
    {
        // The metadata is rebuilt from the now-playing map on every read, and keys missing from
        // that map are left out rather than sent empty.
        const QVariantMap info = rc_->nowPlayingInfo();
        QVariantMap m;
        // A fixed track id object path is always present, even when the map is empty.
        m["mpris:trackid"] = QVariant::fromValue(QDBusObjectPath("/org/reelbox/track/0"));
        if (info.contains("title"))
            m["xesam:title"] = info.value("title");
        if (info.contains("artist"))
            m["xesam:artist"] = QStringList{info.value("artist").toString()};
        if (info.contains("album"))
            m["xesam:album"] = info.value("album");
        if (info.contains("duration"))
            m["mpris:length"] = qlonglong(info.value("duration").toDouble() * 1e6);
        if (info.contains("artwork"))
            m["mpris:artUrl"] = QUrl::fromLocalFile(info.value("artwork").toString()).toString();
        return m;
    }
public slots:
    void Play() { rc_->deliver(RemoteControlSubtype::Play); }
    void Pause() { rc_->deliver(RemoteControlSubtype::Pause); }
    void PlayPause() { rc_->deliver(RemoteControlSubtype::TogglePlayPause); }
    void Stop() { rc_->deliver(RemoteControlSubtype::Stop); }
    void Next() { rc_->deliver(RemoteControlSubtype::NextTrack); }
    void Previous() { rc_->deliver(RemoteControlSubtype::PreviousTrack); }

private:
    // Not owned. In the only construction shown, it is also the parent, which owns this adaptor.
    RemoteControl* rc_;
};

} // namespace

RemoteControl& RemoteControl::shared()
{
    // Function-local static: it is created on the first call and lives until the program exits.
    static RemoteControl rc;
    return rc;
}

bool RemoteControl::beginReceivingRemoteControlEvents(std::function<void(const RemoteControlEvent&)> receiver)
{
    // The receiver is replaced on every call, even when the service is already registered, so a
    // repeat call only changes who hears events.
    receiver_ = std::move(receiver);
    if (registered_)
        return true;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        fnd::log("no session bus: media keys are not received");
        return false;
    }
    // Both adaptors become children of this object; the root one needs no back pointer because it
    // holds no state.
    new MprisRoot(this);
    // player_ keeps the player adaptor so that setNowPlayingInfo can read its metadata for the
    // change signal.
    player_ = new MprisPlayer(this, this);
    // The process id is appended to the service name so that two running copies do not clash on
    // the bus.
    if (!bus.registerObject("/org/mpris/MediaPlayer2", this) ||
        !bus.registerService(QStringLiteral("org.mpris.MediaPlayer2.reelbox.instance%1")
                                 .arg(QCoreApplication::applicationPid()))) {
        fnd::log("media keys: could not publish the player service");
        return false;
    }
    // This is set only when both the object and the service registered.
    registered_ = true;
    return true;
}

// Only the receiver is dropped; the bus service stays published, so later bus calls reach
// deliver() and are ignored there.
void RemoteControl::endReceivingRemoteControlEvents() { receiver_ = nullptr; }

void RemoteControl::setNowPlayingInfo(const QVariantMap& info)
{
    nowPlaying_ = info;
    // The info is stored even without a bus, so nowPlayingInfo() still returns it.
    if (!registered_ || !player_)
        return;
    // Listeners (the desktop's media controls) hear of the new track at once.
    QDBusMessage changed = QDBusMessage::createSignal(QStringLiteral("/org/mpris/MediaPlayer2"),
                                                     QStringLiteral("org.freedesktop.DBus.Properties"),
                                                     QStringLiteral("PropertiesChanged"));
    // PropertiesChanged takes the interface name, then the changed properties, then the
    // invalidated property names, which are empty here.
    changed << QStringLiteral("org.mpris.MediaPlayer2.Player")
            << QVariantMap{{QStringLiteral("Metadata"), static_cast<MprisPlayer*>(player_)->metadata()}} << QStringList();
    QDBusConnection::sessionBus().send(changed);
}

void RemoteControl::deliver(RemoteControlSubtype subtype)
{
    // Events that arrive while no receiver is set are dropped.
    if (receiver_)
        receiver_(RemoteControlEvent{subtype});
}

} // namespace sys

#include "RemoteControl.moc"
