#pragma once
#include "cloud/CloudAuth.h"
#include "cloud/CloudStores.h"
#include "shell/HUDTableViewController.h"

#include "platform/ui/Popover.h"

#include <QPointer>

namespace ui {
class BarButtonItem;
}

// The root screen of the "Upload" tab: the Wi-Fi transfer row and one row per cloud
// service. A signed-in service opens the file manager over its store and shows a sign-out
// button; a signed-out one starts its sign-in in the browser, and the tab follows the
// sign-in when its tokens arrive (and, as before, retries at its next appearance).
class CloudAccessViewController : public HUDTableViewController {
    Q_OBJECT
public:
    static constexpr double kRowHeight = 80;
    // The follow-up of a pending sign-in after the tab is shown again.
    static constexpr int kFollowUpMs = 1000;

    explicit CloudAccessViewController(QObject* parent = nullptr);
    ~CloudAccessViewController() override;

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    double tableView_heightForRowAtIndexPath(ui::TableView* tv, const ui::IndexPath& ip) override;
    ui::TableViewCell* tableView_cellForRowAtIndexPath(ui::TableView* tv, const ui::IndexPath& ip) override;
    void tableView_didSelectRowAtIndexPath(ui::TableView* tv, const ui::IndexPath& ip) override;

    void btnSignOut(int row);
    void signInDropBox();
    void signInGoogleDrive();
    void signInSkyDrive();
    void showPlaylist(ui::BarButtonItem* sender);

    bool flagSigningDropBox() const { return flagSigningDropBox_; }
    bool flagSigningGDrive() const { return flagSigningGDrive_; }
    bool flagSigningOneDrive() const { return flagSigningOneDrive_; }
    ui::Popover* popover() const { return popover_; }

    // How the stores are made (the real stores unless a test puts its own).
    void setStoreFactory(CloudStoreFactory factory) { factory_ = std::move(factory); }
    // The store root each service opens on.
    static QString rootFor(cloud::Service service);
    static bool isSignedIn(cloud::Service service);

private:
    // A tap (or a follow-up, which leaves a sign-in still under way alone).
    void openService(cloud::Service service, bool followUp = false);
    void pushFileManager(cloud::Service service);
    void signInChanged(const QString& service, bool signedIn);
    void signInFailed(const QString& service, const QString& error);
    bool& flagFor(cloud::Service service);

    bool flagSigningDropBox_ = false;
    bool flagSigningGDrive_ = false;
    bool flagSigningOneDrive_ = false;
    QPointer<ui::Popover> popover_;
    CloudStoreFactory factory_;
};
