/*
 * Builds the settings table and routes its taps: section 0 drives the shared passcode lock
 * controller, section 1 opens the review page or a feedback mail through the desktop's URL
 * handler. Row counts and cells are computed from the lock's state on every call, and
 * passcodeViewControllerWillClose reloads the table once this controller is the lock's delegate,
 * which turnPasscode sets. The static helpers build the store and mailto URLs from user-defaults
 * settings and describe the machine for the mail body; a missing host or an address nothing opens
 * ends in an alert.
 */
#include "shell/SettingsViewController.h"

#include "shell/DeviceDetector.h"

#include "platform/foundation/Localization.h"
#include "platform/foundation/Resources.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Application.h"
#include "platform/ui/Controls.h"

#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QSysInfo>
#include <QUrlQuery>

namespace {
const QString kStoreHostKey = QStringLiteral("StoreHost");
const QString kStoreAppIDKey = QStringLiteral("StoreAppID");
const QString kFeedbackEmailKey = QStringLiteral("FeedbackEmail");

// Both callers pass an empty fallback, so an unset key and an empty stored string both give an
// empty result.
QString setting(const QString& key, const QString& fallback)
{
    const QString v = fnd::UserDefaults::standard().stringForKey(key);
    return v.isEmpty() ? fallback : v;
}

// One line of a firmware text file, or empty when absent or a placeholder the board
// maker left in.
QString firmwareText(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // Device-tree strings end in NUL; DMI ones in a line break.
    QString text = QString::fromUtf8(f.read(256)).section(QChar(0), 0, 0).section('\n', 0, 0).simplified();
    static const QStringList placeholders = {
        "to be filled by o.e.m.", "to be filled by oem", "o.e.m.", "oem", "default string", "system product name",
        "system manufacturer", "system version", "not specified", "not applicable", "none", "invalid",
        "unknown", "0123456789", "type1productconfigid", "all series", "x.x"};
    // Compared lowercased, so "Default String" and "default string" are both dropped.
    if (placeholders.contains(text.toLower()))
        return {};
    return text;
}
} // namespace

#ifndef REELBOX_BUILD_NUMBER
// Builds that don't define the macro report build "0".
#define REELBOX_BUILD_NUMBER "0"
#endif

SettingsViewController::SettingsViewController(QObject* parent) : ui::ViewController(parent)
{
    setTitle(fnd::L("Setting"));
}

void SettingsViewController::loadView()
{
    auto* root = new ui::View;
    root->setBackgroundColor(Qt::white);
    root->setAutoresizesSubviews(true);
    root->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);
    setView(root);

    tableView_ = new ui::TableView(ui::TableViewStyle::Grouped, root);
    // The table fills the root, and its autoresizing mask keeps it so when the root resizes.
    tableView_->setGeometry(0, 0, root->width(), root->height());
    tableView_->setDataSource(this);
    tableView_->setDelegate(this);
    tableView_->setSeparatorInset({});
    tableView_->setSeparatorStyle(ui::SeparatorStyle::SingleLine);
    tableView_->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);
}

int SettingsViewController::tableView_numberOfRowsInSection(ui::TableView*, int section)
{
    if (section == 0) {
        // Without a passcode only the on/off row shows; with one, the change row follows, and the
        // fingerprint row comes third where available, matching the rows cellForRowAtIndexPath
        // builds.
        if (!PasscodeLockViewController::doesPasscodeExist())
            return 1;
        return isTouchIDAvailable() ? 3 : 2;
    }
    return section == 1 ? 2 : 0;
}

ui::TableViewCell* SettingsViewController::tableView_cellForRowAtIndexPath(ui::TableView*, const ui::IndexPath& ip)
{
    // A fresh cell for every request: the rows change with the passcode's state.
    auto* cell = new ui::TableViewCell(ui::CellStyle::Default, QStringLiteral("LeftDemoTable"));
    cell->setBackgroundColor(Qt::transparent);
    QString text, icon = QStringLiteral("Settings.bundle/icon-passcode");
    if (ip.section == 0) {
        auto* lock = PasscodeLockViewController::sharedUser();
        if (ip.row == 0) {
            text = fnd::L("App-Passcode");
            auto* sw = new ui::Switch;
            sw->setOn(PasscodeLockViewController::doesPasscodeExist());
            // The switch's own value is not read: turnPasscode decides from whether a passcode
            // exists, and the lock screen settles the real state.
            sw->addTarget_action_forControlEvents(this, [this](ui::Control* c) {
                turnPasscode(static_cast<ui::Switch*>(c));
            }, ui::ValueChanged);
            cell->setAccessoryView(sw);
        } else if (ip.row == 1) {
            text = fnd::L("Change Passcode");
        } else {
            text = fnd::L("Unlock with TouchId");
            auto* sw = new ui::Switch;
            sw->setOn(lock->allowUnlockWithTouchID());
            // turnTouchId flips the stored flag rather than copying the switch's value.
            sw->addTarget_action_forControlEvents(this, [this](ui::Control* c) {
                turnTouchId(static_cast<ui::Switch*>(c));
            }, ui::ValueChanged);
            cell->setAccessoryView(sw);
        }
    } else if (ip.section == 1) {
        if (ip.row == 0) {
            text = fnd::L("Write Reviews");
            icon = QStringLiteral("Settings.bundle/icon-hearts");
        } else {
            text = fnd::L("Send Email");
            icon = QStringLiteral("Settings.bundle/icon-message");
        }
    }
    cell->textLabel()->setText(text);
    cell->imageView()->setImage(fnd::resourceImage(icon));
    return cell;
}

void SettingsViewController::tableView_didSelectRowAtIndexPath(ui::TableView*, const ui::IndexPath& ip)
{
    // Row 0 has no tap action of its own, its switch handles it; a tap on the fingerprint row also
    // opens the change-passcode screen.
    if (ip.section == 0 && (ip.row == 1 || ip.row == 2))
        showLockViewForChangingPasscode();
    else if (ip.section == 1 && ip.row == 0)
        openReviewPage();
    else if (ip.section == 1 && ip.row == 1)
        sendFeedbackMail();
}

void SettingsViewController::turnPasscode(ui::Switch*)
{
    // Makes this controller the lock's delegate so that closing the lock screen reloads the table
    // here.
    PasscodeLockViewController::sharedUser()->setDelegate(this);
    if (PasscodeLockViewController::doesPasscodeExist())
        showLockViewForTurningPasscodeOff();
    else
        showLockViewForEnablingPasscode();
}

void SettingsViewController::turnTouchId(ui::Switch*)
{
    auto* lock = PasscodeLockViewController::sharedUser();
    lock->setAllowUnlockWithTouchID(!lock->allowUnlockWithTouchID());
}

void SettingsViewController::showLockViewForEnablingPasscode()
{
    PasscodeLockViewController::sharedUser()->showForEnablingPasscodeInViewController_asModal(this, true);
}

void SettingsViewController::showLockViewForChangingPasscode()
{
    PasscodeLockViewController::sharedUser()->showForChangingPasscodeInViewController_asModal(this, true);
}

void SettingsViewController::showLockViewForTurningPasscodeOff()
{
    // Unlike enabling and changing, this screen is shown with the modal flag false.
    PasscodeLockViewController::sharedUser()->showForDisablingPasscodeInViewController_asModal(this, false);
}

void SettingsViewController::passcodeViewControllerWillClose()
{
    // The QPointer is null before loadView or after the table is destroyed.
    if (tableView_)
        tableView_->reloadData();
}

bool SettingsViewController::isTouchIDAvailable() const
{
    // Systems before 8.0 never offer the fingerprint row.
    if (DeviceDetector::systemVersion() < 8.0f)
        return false;
    return PasscodeLock::isTouchIDAvailable();
}

QString SettingsViewController::buildNumber()
{
    return QStringLiteral(REELBOX_BUILD_NUMBER);
}

QString SettingsViewController::appNameAndVersionNumberDisplayString()
{
    // The display name wins; the plain application name fills in when it is unset.
    QString name = QGuiApplication::applicationDisplayName();
    if (name.isEmpty())
        name = QCoreApplication::applicationName();
    return QStringLiteral("%1, Version %2 (%3)").arg(name, QCoreApplication::applicationVersion(), buildNumber());
}

QString SettingsViewController::machineModel(const QString& root)
{
    // An empty root reads the real /sys; a test passes a folder holding the same relative paths.
    const QString dmi = root + QStringLiteral("/sys/devices/virtual/dmi/id/");
    const QString vendor = firmwareText(dmi + QStringLiteral("sys_vendor"));
    QString product = firmwareText(dmi + QStringLiteral("product_name"));
    // This maker keeps the model's name in the version field and a part number in the name.
    if (vendor.compare(QLatin1String("LENOVO"), Qt::CaseInsensitive) == 0) {
        const QString version = firmwareText(dmi + QStringLiteral("product_version"));
        if (!version.isEmpty())
            product = version;
    }
    if (!product.isEmpty()) {
        // The vendor is prefixed only when the product does not already start with it: vendor
        // "Acme" with product "Box" gives "Acme Box", while product "Acme Box" stays as is.
        if (vendor.isEmpty() || product.startsWith(vendor, Qt::CaseInsensitive))
            return product;
        return vendor + QLatin1Char(' ') + product;
    }
    // Boards described by a device tree (most ARM machines).
    for (const QString& path : {QStringLiteral("/proc/device-tree/model"), QStringLiteral("/sys/firmware/devicetree/base/model")}) {
        const QString model = firmwareText(root + path);
        if (!model.isEmpty())
            return model;
    }
    // For example "Unknown x86_64 computer".
    return QStringLiteral("Unknown %1 computer").arg(QSysInfo::currentCpuArchitecture());
}

bool SettingsViewController::setMFMailFieldAsFirstResponder_mfMailField(QWidget* view, const QString& className)
{
    if (!view)
        return false;
    // Each widget child is checked and then searched before its next sibling, so the first match
    // in depth-first order gets focus; non-widget children are neither checked nor searched.
    for (QObject* o : view->children()) {
        auto* w = qobject_cast<QWidget*>(o);
        if (!w)
            continue;
        if (QString::fromLatin1(w->metaObject()->className()) == className) {
            w->setFocus();
            return true;
        }
        if (!w->children().isEmpty() && setMFMailFieldAsFirstResponder_mfMailField(w, className))
            return true;
    }
    return false;
}

QUrl SettingsViewController::reviewPageURL(float systemVersion)
{
    QString id = fnd::UserDefaults::standard().stringForKey(kStoreAppIDKey);
    // Without the store identifier setting, the identifier the rating prompt stored is used.
    if (id.isEmpty()) {
        const qint64 learned = fnd::UserDefaults::standard().integerForKey(QStringLiteral("PlauditAppStoreID"));
        id = QString::number(learned);
    }
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    // An unset host leaves the URL's host empty, which openReviewPage checks before opening.
    url.setHost(setting(kStoreHostKey, QString()));
    // At 7.0 or later the reviews page with the identifier in its query; earlier, the path /app/id
    // followed by the identifier.
    if (systemVersion >= 7.0f) {
        url.setPath(QStringLiteral("/WebObjects/MZStore.woa/wa/viewContentsUserReviews"));
        url.setQuery(QStringLiteral("type=Purple+Software&id=") + id);
    } else {
        url.setPath(QStringLiteral("/app/id") + id);
    }
    return url;
}

void SettingsViewController::openReviewPage()
{
    const QUrl url = reviewPageURL(DeviceDetector::systemVersion());
    if (url.host().isEmpty()) {
        // No store is configured (a default install): the tap is answered all the same.
        sayNotOpened(fnd::L("Write Reviews"), fnd::L("No review page is set up."));
        return;
    }
    openOrSay(url, fnd::L("Write Reviews"), fnd::L("No browser could open the review page."));
}

void SettingsViewController::openOrSay(const QUrl& url, const QString& title, const QString& failure)
{
    // A desktop without a program for the address must not leave the tap unanswered.
    ui::Application::shared().openURL(url, [title, failure](bool opened) {
        if (!opened)
            sayNotOpened(title, failure);
    });
}

void SettingsViewController::sayNotOpened(const QString& title, const QString& failure)
{
    // An alert with no delegate and only an OK button, shown at once.
    ui::AlertView::initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles(title, failure, nullptr,
                                                                                          fnd::L("OK"), {})
            ->show();
}

QString SettingsViewController::feedbackBody(float systemVersion)
{
    // Leading blank lines leave room for the sender's text above the details.
    QString body = QStringLiteral("\n\n\n\n ");
    body += QStringLiteral("\n%1").arg(appNameAndVersionNumberDisplayString());
    // The system version is written with six decimals, so 8.1 reads "8.100000".
    body += QStringLiteral("\nModel:%1 (%2)").arg(machineModel()).arg(double(systemVersion), 0, 'f', 6);
    return body;
}

QUrl SettingsViewController::feedbackMailURL(float systemVersion)
{
    QUrl url;
    url.setScheme(QStringLiteral("mailto"));
    // The recipient is the mailto path; an unset setting leaves it empty.
    url.setPath(setting(kFeedbackEmailKey, QString()));
    QUrlQuery q;
    // Spaces and line breaks must survive as %20 and %0A, not '+'.
    q.addQueryItem(QStringLiteral("subject"), QString::fromLatin1(QUrl::toPercentEncoding("Ombrix Feedback")));
    q.addQueryItem(QStringLiteral("body"),
                   QString::fromLatin1(QUrl::toPercentEncoding(feedbackBody(systemVersion))));
    // The values were encoded above; the query is taken back fully encoded and set in strict mode
    // so those escapes arrive unchanged.
    url.setQuery(q.query(QUrl::FullyEncoded), QUrl::StrictMode);
    return url;
}

void SettingsViewController::sendFeedbackMail()
{
    // No mail program took the address: the alert says so.
    openOrSay(feedbackMailURL(DeviceDetector::systemVersion()), fnd::L("Email"),
              fnd::L("You need config your mail on Devices"));
}
