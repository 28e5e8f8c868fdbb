#pragma once
#include "platform/system/LocalNotifications.h"
#include "platform/system/RemoteControl.h"
#include "platform/ui/TabBarController.h"
#include "platform/ui/Window.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QVariantMap>

#include <memory>

namespace ui {
class Application;
} // namespace ui

// The application's delegate: brings the program up in a fixed order and then answers
// the few application callbacks (a sign-in redirect URL, remote-control events, the
// daily reminder). Main thread only.
class ReelboxDelegate : public QObject {
    Q_OBJECT
public:
    ReelboxDelegate();
    ~ReelboxDelegate() override;

    // The class initialisation: configures the rating and share prompt. Runs before the
    // delegate exists; later calls do nothing.
    static void initialize();
    // The delegate of the running program (null before one is made).
    static ReelboxDelegate* sharedDelegate();

    bool application_didFinishLaunchingWithOptions(ui::Application* application, const QVariantMap& options);
    void makeDefaultDir();
    void scheduleNotification();
    bool application_openURL_sourceApplication_annotation(ui::Application* application, const QUrl& url,
                                                          const QString& sourceApplication,
                                                          const QVariant& annotation);
    void remoteControlReceivedWithEvent(const sys::RemoteControlEvent& event);
    void application_didReceiveLocalNotification(ui::Application* application,
                                                 const sys::LocalNotification* notification);
    void applicationWillResignActive(ui::Application*) {}
    void applicationDidEnterBackground(ui::Application*) {}
    void applicationWillEnterForeground(ui::Application*) {}
    void applicationDidBecomeActive(ui::Application*) {}
    void applicationWillTerminate(ui::Application*) {}

    ui::Window* window() const { return window_; }
    ui::TabBarController* tabbar() const { return tabbar_; }

    // The reminder: the next 12:00 local wall-clock time strictly after `now`, repeated daily.
    static QDateTime reminderFireDate(const QDateTime& now);
    static sys::LocalNotification makeReminder(const QDateTime& now);
    static inline const QString kReminderBody = QStringLiteral("Hey, Would you like to edit video?");

private:
    QPointer<ui::Window> window_;
    QPointer<ui::TabBarController> tabbar_;
    std::shared_ptr<void> workingFolders_;   // this run's claim on the working folders
};
