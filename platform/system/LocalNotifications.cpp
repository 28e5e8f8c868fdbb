/*
 * Keeps scheduled notifications as a list of variant maps in user defaults and delivers them with
 * one single-shot timer. Every change goes through save, which writes and syncs the list and
 * re-arms the timer to the earliest next fire date. deliverDue shows whatever is due, drops
 * delivered one-offs and re-arms. Daily notifications stay listed and their next time is worked
 * out again from the first fire date and zone. Nothing is armed until start is called.
 */
#include "platform/system/LocalNotifications.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QTimeZone>

namespace sys {

static const char* kStoreKey = "reelbox.scheduledLocalNotifications";
static const char* kBadgeKey = "reelbox.applicationIconBadgeNumber";

QVariantMap LocalNotification::toMap() const
{
    return {{"fireDate", fireDate},
            {"timeZone", timeZone},
            {"alertBody", alertBody},
            {"alertAction", alertAction},
            {"soundName", soundName},
            {"badge", applicationIconBadgeNumber},
            {"repeatInterval", int(repeatInterval)},
            {"userInfo", userInfo}};
}

LocalNotification LocalNotification::fromMap(const QVariantMap& m)
{
    LocalNotification n;
    n.fireDate = m.value("fireDate").toDateTime();
    n.timeZone = m.value("timeZone").toString();
    n.alertBody = m.value("alertBody").toString();
    n.alertAction = m.value("alertAction").toString();
    n.soundName = m.value("soundName").toString();
    n.applicationIconBadgeNumber = m.value("badge").toInt();
    // A missing key reads as 0, which is None.
    n.repeatInterval = RepeatInterval(m.value("repeatInterval").toInt());
    n.userInfo = m.value("userInfo").toMap();
    return n;
}

QDateTime LocalNotification::nextFireDate(const QDateTime& now) const
{
    if (!fireDate.isValid())
        return {};
    if (repeatInterval == RepeatInterval::None)
        return fireDate >= now ? fireDate : QDateTime();
    // Daily: the same wall-clock time in the notification's zone, on the first day at
    // or after now (a daylight-saving change moves the instant, not the clock time).
    QTimeZone zone = timeZone.isEmpty() ? QTimeZone::systemTimeZone() : QTimeZone(timeZone.toUtf8());
    QDateTime local = fireDate.toTimeZone(zone);
    QDateTime nowLocal = now.toTimeZone(zone);
    // Today's date in the zone, at the original clock time.
    QDateTime candidate(nowLocal.date(), local.time(), zone);
    // Never before the first fire date, so a daily notification that begins next week does not
    // fire today.
    if (candidate < fireDate)
        candidate = fireDate.toTimeZone(zone);
    // E.g. fire time 08:00 and now 09:30 the same day: today's 08:00 is before now, so the result
    // is tomorrow's 08:00.
    while (candidate < now)
        candidate = QDateTime(candidate.date().addDays(1), local.time(), zone);
    return candidate;
}

LocalNotificationCenter& LocalNotificationCenter::shared()
{
    static LocalNotificationCenter c;
    return c;
}

LocalNotificationCenter::LocalNotificationCenter()
{
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] { deliverDue(); });
}

QList<LocalNotification> LocalNotificationCenter::scheduledLocalNotifications() const
{
    QList<LocalNotification> out;
    // Read from defaults on every call, so no cached copy can drift from what is stored.
    for (const QVariant& v : fnd::UserDefaults::standard().arrayForKey(kStoreKey))
        out << LocalNotification::fromMap(v.toMap());
    return out;
}

void LocalNotificationCenter::save(const QList<LocalNotification>& list)
{
    QVariantList raw;
    for (const auto& n : list)
        raw << n.toMap();
    auto& d = fnd::UserDefaults::standard();
    d.setObject(kStoreKey, raw);
    d.synchronize();
    // Each stored change re-arms, so a newly added earlier notification shortens the wait.
    rearm();
}

void LocalNotificationCenter::scheduleLocalNotification(const LocalNotification& n)
{
    auto list = scheduledLocalNotifications();
    list << n;
    save(list);
}

void LocalNotificationCenter::cancelAllLocalNotifications() { save({}); }

int LocalNotificationCenter::applicationIconBadgeNumber() const
{
    return int(fnd::UserDefaults::standard().integerForKey(kBadgeKey));
}

void LocalNotificationCenter::setApplicationIconBadgeNumber(int n)
{
    fnd::UserDefaults::standard().setObject(kBadgeKey, n);
}

void LocalNotificationCenter::setDeliveryHandler(std::function<void(const LocalNotification&)> handler)
{
    handler_ = std::move(handler);
}

void LocalNotificationCenter::start()
{
    started_ = true;
    rearm();
}

void LocalNotificationCenter::rearm()
{
    // Before start the timer stays idle even though notifications are saved.
    if (!started_)
        return;
    const QDateTime now = QDateTime::currentDateTime();
    QDateTime next;
    for (const auto& n : scheduledLocalNotifications()) {
        QDateTime f = n.nextFireDate(now);
        if (f.isValid() && (!next.isValid() || f < next))
            next = f;
    }
    if (!next.isValid()) {
        timer_.stop();
        return;
    }
    // QTimer takes an int of milliseconds; re-check at least daily.
    qint64 ms = std::clamp<qint64>(now.msecsTo(next), 0, 24LL * 3600 * 1000);
    timer_.start(int(ms));
}

void LocalNotificationCenter::deliverDue()
{
    const QDateTime now = QDateTime::currentDateTime();
    auto list = scheduledLocalNotifications();
    QList<LocalNotification> keep;
    for (const auto& n : list) {
        // A one-off still listed was never delivered: once its time has come it is due,
        // however late a busy machine woke the timer.
        QDateTime f = n.repeatInterval == RepeatInterval::None ? n.fireDate : n.nextFireDate(now.addSecs(-1));
        // One second of slack covers a timer that fires slightly early.
        bool due = f.isValid() && f <= now.addSecs(1);
        if (due) {
            showDesktopNotification(QCoreApplication::applicationName(), n.alertBody);
            if (handler_)
                handler_(n);
        }
        // Daily notifications are always kept; only delivered one-offs leave the list.
        if (!due || n.repeatInterval != RepeatInterval::None)
            keep << n;
    }
    // The list is written only when something was removed; the timer is re-armed either way.
    if (keep.size() != list.size())
        save(keep);
    else
        rearm();
}

bool showDesktopNotification(const QString& title, const QString& body)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        // Function-local flag, so the missing-bus message is logged once per process.
        static bool said = false;
        if (!said)
            fnd::log("no session bus: desktop notifications are off");
        said = true;
        return false;
    }
    QDBusInterface iface("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                         "org.freedesktop.Notifications", bus);
    if (!iface.isValid())
        return false;
    // Notify's arguments in order: application name, replaces id 0, no icon, summary, body, no
    // actions, no hints, and -1 for the server's default timeout.
    QDBusReply<uint> r = iface.call("Notify", QCoreApplication::applicationName(), uint(0), QString(), title, body,
                                    QStringList(), QVariantMap(), int(-1));
    return r.isValid();
}

} // namespace sys
