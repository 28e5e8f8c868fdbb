#include "platform/system/IdleInhibitor.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusReply>

namespace sys {
namespace {
const QString kService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kPath = QStringLiteral("/org/freedesktop/ScreenSaver");
} // namespace

IdleInhibitor& IdleInhibitor::shared()
{
    static IdleInhibitor s;
    return s;
}

void IdleInhibitor::setIdleTimerDisabled(bool disabled, const QString& reason)
{
    if (disabled == disabled_)
        return;
    disabled_ = disabled;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface() || !bus.interface()->isServiceRegistered(kService))
        return;
    QDBusInterface saver(kService, kPath, kService, bus);
    if (disabled) {
        QDBusReply<uint> r = saver.call(QStringLiteral("Inhibit"), QCoreApplication::applicationName(), reason);
        cookie_ = r.isValid() ? r.value() : 0;
    } else if (cookie_ != 0) {
        saver.call(QDBus::NoBlock, QStringLiteral("UnInhibit"), cookie_);
        cookie_ = 0;
    }
}

} // namespace sys
