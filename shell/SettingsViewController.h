#pragma once
#include "shell/PasscodeLockViewController.h"

#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

#include <QPointer>
#include <QUrl>

namespace ui {
class Switch;
}

// The "Setting" tab: the passcode lock (on/off, change; unlocking with a fingerprint only
// where the hardware exists, which it never does here), the review page and the
// feedback mail. Keeps no state: every row is read again from the lock when the table
// loads.
class SettingsViewController : public ui::ViewController,
                               public ui::TableViewDataSource,
                               public ui::TableViewDelegate,
                               public PasscodeLockViewControllerDelegate {
    Q_OBJECT
public:
    explicit SettingsViewController(QObject* parent = nullptr);

    ui::TableView* tableView() const { return tableView_; }

    void loadView() override;

    int numberOfSectionsInTableView(ui::TableView*) override { return 2; }
    int tableView_numberOfRowsInSection(ui::TableView* tableView, int section) override;
    ui::TableViewCell* tableView_cellForRowAtIndexPath(ui::TableView* tableView, const ui::IndexPath& ip) override;
    double tableView_heightForRowAtIndexPath(ui::TableView*, const ui::IndexPath&) override { return 80; }
    void tableView_didSelectRowAtIndexPath(ui::TableView* tableView, const ui::IndexPath& ip) override;

    void turnPasscode(ui::Switch* sender);
    void turnTouchId(ui::Switch* sender);
    void showLockViewForEnablingPasscode();
    void showLockViewForChangingPasscode();
    void showLockViewForTurningPasscodeOff();
    void passcodeViewControllerWillClose() override;

    bool isTouchIDAvailable() const;
    // "<name>, Version <short version> (<build number>)".
    static QString appNameAndVersionNumberDisplayString();
    // The build number, fixed when the build is configured.
    static QString buildNumber();
    // The machine's model as its firmware names it (maker and product), under `root`
    // (tests give a folder of their own); the processor's architecture when the firmware
    // names nothing.
    static QString machineModel(const QString& root = QString());
    // Depth-first search for a descendant whose class name is `className`; focuses it.
    static bool setMFMailFieldAsFirstResponder_mfMailField(QWidget* view, const QString& className);

    // The review page: the reviews list from system 7.0 on, the product page before.
    // Store host and identifier are settings ("StoreHost", "StoreAppID", else the
    // identifier the rating prompt learned); without a host nothing opens and an alert
    // says that no review page is set up.
    static QUrl reviewPageURL(float systemVersion);
    void openReviewPage();
    // The feedback mail as a mailto: address (recipient: the setting "FeedbackEmail";
    // without it the mail program asks for one).
    static QString feedbackBody(float systemVersion);
    static QUrl feedbackMailURL(float systemVersion);
    void sendFeedbackMail();

private:
    // Hands `url` to the desktop; when nothing opened it, an alert with `title` and `failure`.
    void openOrSay(const QUrl& url, const QString& title, const QString& failure);
    // The alert that answers a tap whose page or mail did not open.
    static void sayNotOpened(const QString& title, const QString& failure);
    QPointer<ui::TableView> tableView_;
};
