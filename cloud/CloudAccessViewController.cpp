/*
 * Drives the Upload tab's table. The Wi-Fi row posts wifiFileEvent, and each service row either
 * pushes a FileManagerController over a store made by factory_ or starts that service's sign-in
 * through CloudClient. A per-service flag (see flagFor) marks a sign-in this tab is waiting on.
 * openService sets it when the service is still signed out; signInChanged clears it once the
 * tokens arrive, and viewWillAppear clears it when it schedules a follow-up. Each cell's accessory
 * and sign-out button is rebuilt on every reload from the current sign-in state, so reloadData is
 * how a state change reaches the screen.
 */
#include "cloud/CloudAccessViewController.h"

#include "cloud/CloudClient.h"
#include "cloud/CloudNotifications.h"
#include "files/FileManagerController.h"
#include "files/PlaybackEntry.h"

#include "platform/foundation/Localization.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Queues.h"
#include "platform/foundation/Resources.h"
#include "platform/ui/BarItems.h"
#include "platform/ui/Control.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TableViewCell.h"

using cloud::Service;

namespace {
// Each text matches CloudClient::serviceName of its service. The texts serve as the table rows, as
// the keys the tap and sign-out handlers switch on, and as the image names under logocloud.bundle.
const QString kDropbox = QStringLiteral("Dropbox");
const QString kGoogleDrive = QStringLiteral("GoogleDrive");
const QString kOneDrive = QStringLiteral("OneDrive");

// Localized on every call, so rows are matched against the same localized text that viewDidLoad
// put into the table.
QString wifiRowText() { return fnd::L(QStringLiteral("Wifi Transfer")); }
} // namespace

// factory_ starts as makeCloudStore. setStoreFactory can replace it, and an empty factory makes
// pushFileManager log and do nothing.
CloudAccessViewController::CloudAccessViewController(QObject* parent)
    : HUDTableViewController(parent), factory_(&makeCloudStore)
{
    setTitle(fnd::L("Upload"));
}

CloudAccessViewController::~CloudAccessViewController()
{
    // The observers added in viewDidLoad capture this, so they must be removed before the object
    // goes.
    fnd::NotificationCenter::defaultCenter().removeObserver(this);
}

QString CloudAccessViewController::rootFor(Service service)
{
    // Each value is both the folder the store is created with and the folder pushFileManager makes
    // its current one.
    switch (service) {
    case Service::Dropbox: return QStringLiteral("/");
    case Service::GoogleDrive: return QStringLiteral("root");
    case Service::OneDrive: return QStringLiteral("me/skydrive");
    }
    return {};
}

bool CloudAccessViewController::isSignedIn(Service service)
{
    // Passes no controller, so checking the state never starts a sign-in.
    CloudClient* client = CloudClient::shareInstance();
    switch (service) {
    case Service::Dropbox: return client->dropboxSession()->isLinked();
    case Service::GoogleDrive: return client->isLoginGDrive(nullptr);
    case Service::OneDrive: return client->isLoginOneDrive(nullptr);
    }
    return false;
}

// Returns a reference, so callers read, set and clear the flag through one switch. OneDrive breaks
// out of the switch and lands on its own flag below.
bool& CloudAccessViewController::flagFor(Service service)
{
    switch (service) {
    case Service::Dropbox: return flagSigningDropBox_;
    case Service::GoogleDrive: return flagSigningGDrive_;
    case Service::OneDrive: break;
    }
    return flagSigningOneDrive_;
}

void CloudAccessViewController::viewDidLoad()
{
    HUDTableViewController::viewDidLoad();
    setArrTable({wifiRowText(), kDropbox, kGoogleDrive, kOneDrive});
    navigationItem()->setRightBarButtonItem(ui::BarButtonItem::initWithImage_style_target_action(
        fnd::resourceImage(QStringLiteral("841-music-playlist")), ui::BarButtonItemStyle::Plain, this,
        [this](ui::BarButtonItem* b) { showPlaylist(b); }));
    // No sign-in is awaited when the view loads, whatever the flags held before.
    flagSigningDropBox_ = flagSigningGDrive_ = flagSigningOneDrive_ = false;
    // The service name arrives as the notification object and the state in userInfo. Both handlers
    // filter by the flags, so sign-ins started elsewhere only refresh the table.
    fnd::NotificationCenter::defaultCenter().addObserver(
        this, cloud::signInChanged, [this](const fnd::Notification& n) {
            signInChanged(n.object.toString(), n.userInfo.value(QStringLiteral("signedIn")).toBool());
        });
    fnd::NotificationCenter::defaultCenter().addObserver(this, cloud::signInFailed, [this](const fnd::Notification& n) {
        signInFailed(n.object.toString(), n.userInfo.value(QStringLiteral("error")).toString());
    });
}

void CloudAccessViewController::viewWillAppear(bool animated)
{
    HUDTableViewController::viewWillAppear(animated);
    // Rebuilt first, so each row's sign-out button matches the current sign-in state.
    tableView()->reloadData();
    QPointer<CloudAccessViewController> self(this);
    // For each sign-in still awaited, clears the flag and tries again after kFollowUpMs (1000 ms)
    // as a follow-up. openService sets the flag again if the service is still signed out, so this
    // repeats at every appearance until it succeeds. The QPointer drops the retry if the
    // controller is gone by then.
    for (Service s : {Service::Dropbox, Service::GoogleDrive, Service::OneDrive}) {
        if (!flagFor(s))
            continue;
        flagFor(s) = false;
        fnd::mainAfter(kFollowUpMs, [self, s] {
            if (self)
                self->openService(s, true);
        });
    }
}

// The flag is left set, so the next appearance still follows up after the error is shown.
void CloudAccessViewController::signInFailed(const QString& service, const QString& error)
{
    // Only a sign-in this tab is waiting for is reported here.
    for (Service s : {Service::Dropbox, Service::GoogleDrive, Service::OneDrive})
        if (CloudClient::serviceName(s) == service && flagFor(s) && isVisible())
            showMessage(error);
}

void CloudAccessViewController::signInChanged(const QString& service, bool signedIn)
{
    // Before the view exists there is no table to reload; the flags stay as they are.
    if (!isViewLoaded())
        return;
    tableView()->reloadData();
    // A sign-out needs only the reload, which removes the row's sign-out button.
    if (!signedIn)
        return;
    // The sign-in this tab started has its tokens: open the service as a tap would.
    for (Service s : {Service::Dropbox, Service::GoogleDrive, Service::OneDrive}) {
        if (CloudClient::serviceName(s) != service || !flagFor(s))
            continue;
        // Cleared before openService runs, which now finds the tokens and pushes the file manager.
        // Had the service been still signed out, openService would set the flag again.
        flagFor(s) = false;
        openService(s);
    }
}

double CloudAccessViewController::tableView_heightForRowAtIndexPath(ui::TableView*, const ui::IndexPath&)
{
    return kRowHeight;
}

ui::TableViewCell* CloudAccessViewController::tableView_cellForRowAtIndexPath(ui::TableView* tv,
                                                                              const ui::IndexPath& ip)
{
    ui::TableViewCell* cell = tv->dequeueReusableCellWithIdentifier(QStringLiteral("Cell"));
    if (!cell)
        cell = new ui::TableViewCell(ui::CellStyle::Default, QStringLiteral("Cell"));
    // A reused cell keeps its previous accessory, so it is reset before deciding whether this row
    // gets a sign-out button.
    cell->setAccessoryView(nullptr);
    cell->setAccessoryType(ui::AccessoryType::DisclosureIndicator);
    const QString text = arrTable().value(ip.row).toString();
    if (text == wifiRowText()) {
        cell->imageView()->setImage(fnd::resourceImage(QStringLiteral("logocloud.bundle/wifi-share")));
    } else {
        // The row text names the logo, e.g. logocloud.bundle/Dropbox.png.
        cell->imageView()->setImage(fnd::resourceImage(QStringLiteral("logocloud.bundle/%1.png").arg(text)));
        bool signedIn = false;
        if (text == kOneDrive)
            signedIn = isSignedIn(Service::OneDrive);
        else if (text == kGoogleDrive)
            signedIn = isSignedIn(Service::GoogleDrive);
        else if (text == kDropbox)
            signedIn = isSignedIn(Service::Dropbox);
        // Each signed-in service row gets its own sign-out button. Its tag carries the row index,
        // which btnSignOut maps back to the row text through arrTable.
        if (signedIn) {
            auto* button = new ui::Button(ui::ButtonType::Custom);
            button->resize(35, 30);
            button->setImage_forState(fnd::resourceImage(QStringLiteral("logocloud.bundle/logout")), ui::StateNormal);
            button->setTag(ip.row);
            button->setAccessibleName(fnd::L(QStringLiteral("Sign out")));
            button->addTarget_action_forControlEvents(
                this, [this](ui::Control* c) { btnSignOut(c->tag()); }, ui::TouchUpInside);
            cell->setAccessoryView(button);
        }
    }
    cell->textLabel()->setText(text);
    return cell;
}

void CloudAccessViewController::tableView_didSelectRowAtIndexPath(ui::TableView*, const ui::IndexPath& ip)
{
    const QString text = arrTable().value(ip.row).toString();
    // This screen only posts wifiFileEvent, with no object, and pushes nothing for the Wi-Fi row.
    if (text == wifiRowText()) {
        fnd::NotificationCenter::defaultCenter().post(cloud::wifiFileEvent);
        return;
    }
    if (text == kOneDrive)
        signInSkyDrive();
    else if (text == kGoogleDrive)
        signInGoogleDrive();
    else if (text == kDropbox)
        signInDropBox();
}

void CloudAccessViewController::signInDropBox() { openService(Service::Dropbox); }

void CloudAccessViewController::signInGoogleDrive() { openService(Service::GoogleDrive); }

void CloudAccessViewController::signInSkyDrive() { openService(Service::OneDrive); }

void CloudAccessViewController::openService(Service service, bool followUp)
{
    CloudClient* client = CloudClient::shareInstance();
    // The follow-up leaves a sign-in the user is still busy with in the browser alone;
    // restarting it would open a second page and refuse the first one's answer.
    const bool pending = followUp && client->authorizer(service)->isSigningIn();
    // When pending, no controller is passed and the Dropbox link is skipped, so the check only
    // reads the state. Otherwise a signed-out service starts its sign-in here, and isLoginOneDrive
    // and isLoginGDrive restart any sign-in already under way.
    bool signedIn = false;
    switch (service) {
    case Service::OneDrive: signedIn = client->isLoginOneDrive(pending ? nullptr : this); break;
    case Service::GoogleDrive: signedIn = client->isLoginGDrive(pending ? nullptr : this); break;
    case Service::Dropbox:
        signedIn = client->dropboxSession()->isLinked();
        if (!signedIn && !pending)
            client->dropboxSession()->linkFromController(this);
        break;
    }
    // A signed-out service marks its sign-in as awaited; signInChanged or the next viewWillAppear
    // takes it from there.
    if (!signedIn) {
        flagFor(service) = true;
        return;
    }
    pushFileManager(service);
}

void CloudAccessViewController::pushFileManager(Service service)
{
    // The factory gets the service's root and its authorizer. A missing factory or a null store
    // ends here with a log line and no screen change.
    std::unique_ptr<AbstractFileDataSource> store =
        factory_ ? factory_(service, rootFor(service), CloudClient::shareInstance()->authorizer(service)) : nullptr;
    if (!store) {
        fnd::log(QStringLiteral("cloud: no store for %1 in this build").arg(CloudClient::serviceName(service)));
        return;
    }
    store->setCurrDir(rootFor(service));
    // The file manager is pushed only when the tab sits in a navigation controller, and it is
    // handed the store.
    if (auto* nav = navigationController())
        nav->pushViewController_animated(FileManagerController::initWithDataSource(std::move(store)), true);
}

void CloudAccessViewController::btnSignOut(int row)
{
    // The row comes from the button's tag. A text matching no service, such as the Wi-Fi row's,
    // signs nothing out.
    const QString text = arrTable().value(row).toString();
    CloudClient* client = CloudClient::shareInstance();
    if (text == kOneDrive)
        client->logoutFromOneDrive();
    else if (text == kGoogleDrive)
        client->logoutFromGDrive();
    else if (text == kDropbox)
        client->logoutFromDropbox();
    // The reload runs on a later main-queue turn, and only if the controller and its view still
    // exist.
    QPointer<CloudAccessViewController> self(this);
    fnd::mainAsync([self] {
        if (self && self->isViewLoaded())
            self->tableView()->reloadData();
    });
}

void CloudAccessViewController::showPlaylist(ui::BarButtonItem* sender)
{
    // Does nothing when no playback entry is registered.
    if (auto* playback = PlaybackEntry::registered())
        playback->showPlaylists(this, popover_, sender);
}
