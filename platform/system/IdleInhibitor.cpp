/*
 * Tracks a set of holders and keeps at most one ScreenSaver cookie while that set is non-empty.
 * hold and release change the set and call update, which acts only when the wanted state flips.
 * Inhibit is sent without waiting, and a generation counter lets a late reply learn whether its
 * cookie is still wanted or must be handed back.
 */
#include "platform/system/IdleInhibitor.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace sys {
namespace {
const QString kService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kPath = QStringLiteral("/org/freedesktop/ScreenSaver");

void unInhibit(QDBusConnection& bus, unsigned cookie)
{
    QDBusMessage m = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("UnInhibit"));
    m << cookie;
    bus.send(m);
}
} // namespace

IdleInhibitor& IdleInhibitor::shared()
{
    static IdleInhibitor s;
    return s;
}

void IdleInhibitor::setIdleTimerDisabled(bool disabled, const QString& reason)
{
    if (disabled)
        hold(this, reason);
    else
        release(this);
}

void IdleInhibitor::hold(const void* holder, const QString& reason)
{
    // A set, so holding twice with the same address counts once and a single release undoes it.
    holders_.insert(holder);
    update(reason);
}

void IdleInhibitor::release(const void* holder)
{
    holders_.erase(holder);
    update(QString());
}

void IdleInhibitor::update(const QString& reason)
{
    const bool want = !holders_.empty();
    // Only a change between no holders and some holders reaches the bus.
    if (want == asked_)
        return;
    asked_ = want;
    ++generation_;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!want) {
        // While an Inhibit is still pending the cookie is 0 here; its reply then sees asked_ false
        // and undoes itself.
        if (cookie_ != 0 && bus.isConnected())
            unInhibit(bus, cookie_);
        cookie_ = 0;
        return;
    }
    if (!bus.isConnected())
        return;
    QDBusMessage m = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Inhibit"));
    m << QCoreApplication::applicationName() << reason;
    // Asked without waiting: the cookie arrives later, and is handed straight back when
    // the inhibition was released (or asked again) meanwhile.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(m), QCoreApplication::instance());
    // E.g. hold sends with generation 1; a release (2) and a new hold (3) before the reply make
    // the first reply see 1 ≠ 3 and be undone, while the second keeps its cookie.
    const unsigned generation = generation_;
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [this, generation](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        QDBusPendingReply<uint> reply = *w;
        // An error reply leaves cookie_ at 0, so isInhibiting stays false.
        if (reply.isError())
            return;
        if (generation == generation_ && asked_) {
            cookie_ = reply.value();
        } else {
            QDBusConnection bus = QDBusConnection::sessionBus();
            unInhibit(bus, reply.value());
        }
    });
}

} // namespace sys
