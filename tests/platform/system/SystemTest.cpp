/*
 * Exercises the system services through their shared instances: a notification's next fire time,
 * scheduling and delivery through the notification center, remote-control events and the
 * single-instance hand-over. The notification center is one shared object, so the delivery tests
 * cancel everything first and clear their handler at the end. This keeps one test's schedule and
 * handler out of the next.
 */
#include <gtest/gtest.h>

#include "platform/system/LocalNotifications.h"
#include "platform/system/RemoteControl.h"
#include "platform/system/SingleInstance.h"
#include "tests/support/TestSupport.h"

#include <QThread>
#include <QTimeZone>

using namespace sys;
namespace ts = testsupport;

TEST(LocalNotifications, DailyRepeatFiresAtTheNextWallClockTime)
{
    const QTimeZone zone("Europe/Berlin");
    LocalNotification n;
    n.timeZone = "Europe/Berlin";
    n.repeatInterval = RepeatInterval::Day;
    // The first fire date sets the time of day that every daily repeat keeps.
    n.fireDate = QDateTime(QDate(2026, 1, 1), QTime(12, 0), zone);
    struct Case { QDateTime now; QDateTime next; };
    // A now equal to a fire time returns that time itself; one second later the result moves to
    // the next day.
    const Case cases[] = {
        {QDateTime(QDate(2026, 5, 4), QTime(11, 0), zone), QDateTime(QDate(2026, 5, 4), QTime(12, 0), zone)},
        {QDateTime(QDate(2026, 5, 4), QTime(12, 0), zone), QDateTime(QDate(2026, 5, 4), QTime(12, 0), zone)},
        {QDateTime(QDate(2026, 5, 4), QTime(12, 0, 1), zone), QDateTime(QDate(2026, 5, 5), QTime(12, 0), zone)},
        // across the spring daylight-saving change the clock time stays 12:00
        {QDateTime(QDate(2026, 3, 28), QTime(13, 0), zone), QDateTime(QDate(2026, 3, 29), QTime(12, 0), zone)},
        // before the first fire date: the first fire date itself
        {QDateTime(QDate(2025, 12, 1), QTime(9, 0), zone), QDateTime(QDate(2026, 1, 1), QTime(12, 0), zone)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(n.nextFireDate(c.now), c.next) << c.now.toString().toStdString();

    LocalNotification once = n;
    once.repeatInterval = RepeatInterval::None;
    // A notification that does not repeat has no fire date after its own, so the result is
    // invalid.
    EXPECT_FALSE(once.nextFireDate(QDateTime(QDate(2026, 2, 1), QTime(0, 0), zone)).isValid());
}

TEST(LocalNotifications, ReplacingAllKeepsExactlyOneAcrossReloads)
{
    auto& c = LocalNotificationCenter::shared();
    // Two rounds of cancel-then-schedule, as two launches would do, must leave one notification,
    // not two.
    for (int launch = 0; launch < 2; ++launch) {
        LocalNotification n;
        n.fireDate = QDateTime::currentDateTime().addDays(7);
        n.alertBody = "Hey";
        n.applicationIconBadgeNumber = 1;
        n.repeatInterval = RepeatInterval::Day;
        n.userInfo = {{"ToDoItemKey", "item.eventName"}};
        c.cancelAllLocalNotifications();
        c.scheduleLocalNotification(n);
    }
    auto list = c.scheduledLocalNotifications();
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].alertBody, "Hey");
    EXPECT_EQ(list[0].repeatInterval, RepeatInterval::Day);
    EXPECT_EQ(list[0].userInfo.value("ToDoItemKey"), "item.eventName");
    // Cleared so that later tests start from an empty schedule.
    c.cancelAllLocalNotifications();
    EXPECT_TRUE(c.scheduledLocalNotifications().isEmpty());
}

TEST(LocalNotifications, DeliversADueNotificationToTheHandler)
{
    auto& c = LocalNotificationCenter::shared();
    c.cancelAllLocalNotifications();
    QList<LocalNotification> got;
    c.setDeliveryHandler([&](const LocalNotification& n) { got << n; });
    LocalNotification n;
    // Due in 300 ms; start() must run for delivery to happen, and runUntil waits up to 30 s.
    n.fireDate = QDateTime::currentDateTime().addMSecs(300);
    n.alertBody = "soon";
    c.scheduleLocalNotification(n);
    c.start();
    ASSERT_TRUE(ts::runUntil([&] { return !got.isEmpty(); }, std::chrono::seconds(30)));
    EXPECT_EQ(got[0].alertBody, "soon");
    // a one-off is gone once delivered
    EXPECT_TRUE(c.scheduledLocalNotifications().isEmpty());
    // The handler captures the local list by reference, so it is removed before the list goes out
    // of scope.
    c.setDeliveryHandler(nullptr);
}

// A machine too busy to wake the timer on time still delivers it once it does.
TEST(LocalNotifications, ATimerWokenLateStillDelivers)
{
    auto& c = LocalNotificationCenter::shared();
    c.cancelAllLocalNotifications();
    QList<LocalNotification> got;
    c.setDeliveryHandler([&](const LocalNotification& n) { got << n; });
    LocalNotification n;
    n.fireDate = QDateTime::currentDateTime().addMSecs(200);
    n.alertBody = "late";
    c.scheduleLocalNotification(n);
    // start() comes before the sleep, so the timer is already armed while the loop is blocked.
    c.start();
    // The event loop held for 2.5 s, as a loaded machine may hold it.
    QThread::msleep(2500);
    ASSERT_TRUE(ts::runUntil([&] { return !got.isEmpty(); }, std::chrono::seconds(30)));
    EXPECT_EQ(got[0].alertBody, "late");
    EXPECT_TRUE(c.scheduledLocalNotifications().isEmpty());
    c.setDeliveryHandler(nullptr);
}

TEST(RemoteControl, HandsEventsToTheReceiver)
{
    auto& rc = RemoteControl::shared();
    QList<RemoteControlSubtype> got;
    rc.beginReceivingRemoteControlEvents([&](const RemoteControlEvent& e) { got << e.subtype; });
    rc.deliver(RemoteControlSubtype::TogglePlayPause);
    rc.deliver(RemoteControlSubtype::NextTrack);
    rc.endReceivingRemoteControlEvents();
    // Delivered after the end call, so it reaches no receiver and is missing from the list.
    rc.deliver(RemoteControlSubtype::Play);
    EXPECT_EQ(got, (QList<RemoteControlSubtype>{RemoteControlSubtype::TogglePlayPause, RemoteControlSubtype::NextTrack}));
}

TEST(SingleInstance, ASecondStartHandsItsArgumentsToTheFirst)
{
    SingleInstance first;
    ASSERT_TRUE(first.claim({}));
    QStringList received;
    // Connected before the second instance claims, so the handler is already listening when the
    // forwarded arguments arrive.
    QObject::connect(&first, &SingleInstance::messageReceived, [&](const QStringList& a) { received = a; });
    SingleInstance second;
    // The second claim fails because the first instance holds the claim, and its arguments reach
    // the first one through messageReceived.
    EXPECT_FALSE(second.claim({"db-abc://1/connect?x=y"}));
    ASSERT_TRUE(ts::runUntil([&] { return !received.isEmpty(); }));
    EXPECT_EQ(received, QStringList{"db-abc://1/connect?x=y"});
}
