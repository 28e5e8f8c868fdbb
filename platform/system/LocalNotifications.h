#pragma once
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantMap>

#include <functional>

// In-app stand-in for the phone's local notifications: scheduled notifications are kept
// in user defaults (so they survive restarts and "replace all" really replaces), and a
// timer delivers the next one while the program runs, as a desktop notification when a
// session bus exists and through the delivery handler.
namespace sys {

enum class RepeatInterval { None = 0, Day = 16 };

struct LocalNotification {
    QDateTime fireDate;
    QString timeZone;                 // empty: the system's current zone
    QString alertBody;
    QString alertAction;
    QString soundName;
    int applicationIconBadgeNumber = 0;
    RepeatInterval repeatInterval = RepeatInterval::None;
    QVariantMap userInfo;

    QVariantMap toMap() const;
    static LocalNotification fromMap(const QVariantMap& m);
    // The next delivery at or after `now`; invalid when a one-off lies in the past.
    QDateTime nextFireDate(const QDateTime& now) const;
};

class LocalNotificationCenter : public QObject {
    Q_OBJECT
public:
    static LocalNotificationCenter& shared();

    QList<LocalNotification> scheduledLocalNotifications() const;
    void scheduleLocalNotification(const LocalNotification& n);
    void cancelAllLocalNotifications();

    int applicationIconBadgeNumber() const;
    void setApplicationIconBadgeNumber(int n);

    // Called on the main thread when a notification is delivered while running.
    void setDeliveryHandler(std::function<void(const LocalNotification&)> handler);
    // Arms the timer for the nearest delivery (call once the program runs).
    void start();

private:
    LocalNotificationCenter();
    void save(const QList<LocalNotification>& list);
    void rearm();
    void deliverDue();
    QTimer timer_;
    std::function<void(const LocalNotification&)> handler_;
    bool started_ = false;
};

// A desktop notification over D-Bus (org.freedesktop.Notifications); false when no
// session bus or notification service answers.
bool showDesktopNotification(const QString& title, const QString& body);

} // namespace sys
