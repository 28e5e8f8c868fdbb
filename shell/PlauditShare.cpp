/*
 * Decides when to ask the user to rate or share the application, from use counts, dates and
 * answers kept in user defaults. The launch runs queued on the main loop: a new version resets
 * every counter, then the launch counts as a use and both prompts are checked. A return from the
 * background counts a use, and the check waits until the application is active. Rating first looks
 * the application up on a store service; only a matching answer leads to the alert, whose buttons
 * end in answerRating. Sharing shows its alert at once and answerShare opens a share page. Either
 * prompt is held while the passcode lock is up and is shown when the lock opens.
 */
#include "shell/PlauditShare.h"

#include "shell/PasscodeLockViewController.h"

#include "platform/ui/Application.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Queues.h"
#include "platform/foundation/UserDefaults.h"

#include <QCollator>
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QUrlQuery>

#include <utility>

using namespace PlauditKeys;

namespace {

// Day and week lengths in seconds. They turn secsTo() spans into weeks and compare them against
// the day thresholds.
constexpr double kSecondsPerDay = 86400.0;
constexpr double kSecondsPerWeek = 604800.0;
const QString kErrorDomain = QStringLiteral("PlauditErrorDomain");

fnd::UserDefaults& defaults() { return fnd::UserDefaults::standard(); }

// Each write is followed by synchronize(), so every count and date is flushed as soon as it
// changes.
void store(const QString& key, const QVariant& v)
{
    defaults().setObject(key, v);
    defaults().synchronize();
}

// Uses over the weeks since a date; over no time at all the uses count as one week's.
float perWeek(qint64 uses, const QDateTime& since, const QDateTime& now)
{
    // Example: 14 uses with a first-use date 3.5 weeks ago give 4.0. An invalid date, or one at or
    // after now, gives 14, as if one week had passed.
    const double weeks = since.isValid() ? since.secsTo(now) / kSecondsPerWeek : 0;
    if (weeks <= 0)
        return float(uses);
    return float(uses) / float(weeks);
}

} // namespace

// The object is made on the first call with queueLaunch set and is never deleted.
PlauditShare* PlauditShare::sharedInstance()
{
    static PlauditShare* instance = nullptr;
    if (!instance)
        instance = new PlauditShare(true);
    return instance;
}

// With queueLaunch false, nothing here calls applicationLaunched(); the launch bookkeeping and the
// first check wait for an explicit call.
PlauditShare::PlauditShare(bool queueLaunch, QObject* parent) : QObject(parent)
{
    applicationName_ = QCoreApplication::applicationName();
    applicationVersion_ = QCoreApplication::applicationVersion();
    // An empty version falls back to "1.0", so the version keys compared later still get a value.
    if (applicationVersion_.isEmpty())
        applicationVersion_ = QStringLiteral("1.0");
    // The bundle ID is sent to the lookup and compared with its answer. It is the organization
    // domain plus the name, or the lowercased name when no domain is set. For example, domain
    // "example.org" and name "Notes" give "example.org.Notes".
    applicationBundleID_ = QCoreApplication::organizationDomain().isEmpty()
                               ? QCoreApplication::applicationName().toLower()
                               : QCoreApplication::organizationDomain() + "." + QCoreApplication::applicationName();
    // The current locale's territory code; it becomes a path segment of the lookup address.
    appStoreCountry_ = QLocale::territoryToCode(QLocale().territory());
    lookup_ = std::make_shared<HttpsAppStoreLookup>();
    auto& nc = fnd::NotificationCenter::defaultCenter();
    nc.addObserver(this, ui::kApplicationWillEnterForegroundNotification,
                   [this](const fnd::Notification&) { applicationWillEnterForeground(); });
    // The check runs once per return from the background. exchange clears the flag, so later
    // activations without a background trip do nothing.
    nc.addObserver(this, ui::kApplicationDidBecomeActiveNotification, [this](const fnd::Notification&) {
        if (std::exchange(foregroundCheckDue_, false))
            checkAndPrompt();
    });
    // Prompts held back while the lock screen was up are shown when the lock opens.
    nc.addObserver(this, kPasscodeLockDidUnlockNotification,
                   [this](const fnd::Notification&) { showHeldPrompts(); });
    if (queueLaunch) {
        // The queued call goes through a QPointer, so an object destroyed before the loop runs is
        // skipped.
        QPointer<PlauditShare> self(this);
        fnd::mainAsync([self] {
            if (self)
                self->applicationLaunched();
        });
    }
}

// This unregisters all three observers, whose callbacks capture this.
PlauditShare::~PlauditShare() { fnd::NotificationCenter::defaultCenter().removeObserver(this); }

// ---- texts

QString PlauditShare::localizedStringForKey_withDefault(const QString& key, const QString& defaultText)
{
    static const QString bundle = QStringLiteral("PlauditShare.bundle");
    static const QString table = QStringLiteral("PlauditShare");
    // The class's own table in its bundle is read first, otherwise the default text is used. The
    // program's Localizable table then overrides both when it has the key.
    QString text = fnd::hasLocalizedString(key, table, bundle) ? fnd::localizedString(key, table, bundle) : defaultText;
    // The program's own default table may replace any of them.
    if (fnd::hasLocalizedString(key, QStringLiteral("Localizable")))
        text = fnd::localizedString(key, QStringLiteral("Localizable"));
    return text;
}

// Every %@ becomes the application name; a text with no %@ comes back unchanged.
QString PlauditShare::filled(const QString& text) const
{
    QString t = text;
    return t.replace(QStringLiteral("%@"), applicationName_);
}

QString PlauditShare::messageTitle() const
{
    return filled(!messageTitle_.isEmpty() ? messageTitle_
                                          : localizedStringForKey_withDefault(QStringLiteral("PlauditMessageTitle"),
                                                                              QStringLiteral("Rate %@")));
}

QString PlauditShare::message() const
{
    if (!message_.isEmpty())
        return filled(message_);
    // One genre identifier, recorded by the store lookup, selects the game wording instead of the
    // application wording.
    if (appStoreGenreID_ == 6014)
        return filled(localizedStringForKey_withDefault(
            QStringLiteral("PlauditGameMessage"),
            QStringLiteral("If you enjoy playing %@, would you mind taking a moment to rate it? It won’t take more than a minute. Thanks for your support!")));
    return filled(localizedStringForKey_withDefault(
        QStringLiteral("PlauditAppMessage"),
        QStringLiteral("If you enjoy using %@, would you mind taking a moment to rate it? It won’t take more than a minute. Thanks for your support!")));
}

QString PlauditShare::cancelButtonLabel() const
{
    // The test is isNull, not isEmpty: a label that is set but empty is kept. The star buttons
    // instead fall back to their defaults when empty.
    if (!cancelButtonLabel_.isNull())
        return cancelButtonLabel_;
    return localizedStringForKey_withDefault(QStringLiteral("PlauditCancelButton"), QStringLiteral("No, Thanks"));
}

QString PlauditShare::rate5ButtonLabel() const
{
    return !rate5ButtonLabel_.isEmpty() ? rate5ButtonLabel_
                                        : localizedStringForKey_withDefault(QStringLiteral("PlauditRate5Button"),
                                                                            QStringLiteral("Rate it 5 stars ★★★★★"));
}

QString PlauditShare::rate1ButtonLabel() const
{
    return !rate1ButtonLabel_.isEmpty() ? rate1ButtonLabel_
                                        : localizedStringForKey_withDefault(QStringLiteral("PlauditRate1Button"),
                                                                            QStringLiteral("Rate it 1 stars ★"));
}

QString PlauditShare::remindButtonLabel() const
{
    // A label that is set but empty is returned as is. promptForRating then adds no remind button,
    // so answer 3 never comes.
    if (!remindButtonLabel_.isNull())
        return remindButtonLabel_;
    return localizedStringForKey_withDefault(QStringLiteral("PlauditRemindButton"), QStringLiteral("Remind Me Later"));
}

QString PlauditShare::applicationShareText() const
{
    if (!applicationShareText_.isEmpty())
        return applicationShareText_;
    // The two %@ are filled in order, the first with the name and the second with the share link.
    // For example, name "Notes" and link "L" end the text with "Notes to you. Give it a try:L". A
    // text with one %@ gets only the name.
    QString t = localizedStringForKey_withDefault(QStringLiteral("iShareText"),
                                                  QStringLiteral("I want to recommend %@ to you. Give it a try:%@"));
    int i = int(t.indexOf(QStringLiteral("%@")));
    if (i >= 0)
        t.replace(i, 2, applicationName_);
    i = int(t.indexOf(QStringLiteral("%@")));
    if (i >= 0)
        t.replace(i, 2, applicationShareLink_);
    return t;
}

QString PlauditShare::shareTitle() const
{
    return !shareTitle_.isEmpty() ? shareTitle_
                                  : filled(localizedStringForKey_withDefault(QStringLiteral("iShareTitle"), QStringLiteral("Share %@")));
}

QString PlauditShare::shareMessage() const
{
    return !shareMessage_.isEmpty()
               ? shareMessage_
               : filled(localizedStringForKey_withDefault(
                     QStringLiteral("iShareMessage"),
                     QStringLiteral("If you enjoy using %@, would you mind taking a moment to share it? It won’t take more than a minute. Thanks for your support!")));
}

QString PlauditShare::facebookButtonLabel() const
{
    return !facebookButtonLabel_.isEmpty() ? facebookButtonLabel_
                                           : localizedStringForKey_withDefault(QStringLiteral("iShareFacebookButton"),
                                                                               QStringLiteral("Share Facebook"));
}

QString PlauditShare::twitterButtonLabel() const
{
    return !twitterButtonLabel_.isEmpty() ? twitterButtonLabel_
                                          : localizedStringForKey_withDefault(QStringLiteral("iShareTwitterButton"),
                                                                              QStringLiteral("Share Twitter"));
}

// ---- stored state

quint64 PlauditShare::appStoreID() const { return quint64(std::max<qint64>(0, defaults().integerForKey(AppStoreID))); }

// RatedVersionChecked holds the version for which the user last picked five or one star;
// ratedAnyVersion only asks whether it was ever set.
bool PlauditShare::ratedThisVersion() const { return defaults().stringForKey(RatedVersionChecked) == applicationVersion_; }

bool PlauditShare::ratedAnyVersion() const { return !defaults().stringForKey(RatedVersionChecked).isEmpty(); }

bool PlauditShare::declinedThisVersion() const { return defaults().stringForKey(DeclinedVersion) == applicationVersion_; }

// Uses of the current version per week since FirstUsed; both values restart on each version
// change.
float PlauditShare::usesPerWeek() const
{
    return perWeek(defaults().integerForKey(UseCount), defaults().dateForKey(FirstUsed), now());
}

float PlauditShare::usesPerWeekShare() const
{
    return perWeek(defaults().integerForKey(ShareUseCount), defaults().dateForKey(FirstUsed), now());
}

// ---- launch and foreground

void PlauditShare::applicationLaunched()
{
    // This runs at most once per object, whether from the queued call or a direct one.
    if (launched_)
        return;
    launched_ = true;
    // A new or first-seen version restarts every count and date of both prompts. The declined and
    // rated versions are kept, since they are compared against the version itself.
    if (defaults().stringForKey(LastVersionUsed) != applicationVersion_ || !defaults().contains(LastVersionUsed)) {
        const QDateTime t = now();
        defaults().setObject(LastVersionUsed, applicationVersion_);
        defaults().setObject(FirstUsed, t);
        defaults().setObject(UseCount, 0);
        defaults().setObject(EventCount, 0);
        defaults().removeObjectForKey(LastReminded);
        defaults().setObject(ShareSharedOnceTime, false);
        defaults().setObject(ShareUseCount, 0);
        defaults().setObject(ShareFirstUsed, t);
        defaults().synchronize();
        if (auto* d = delegate_.get())
            d->PlauditDidDetectAppUpdate();
    }
    // The launch is counted before the decision, so a threshold of N uses can be met on the Nth
    // launch.
    countUse();
    checkAndPrompt();
}

void PlauditShare::applicationWillEnterForeground()
{
    // Only a return from the background counts as a use; other foreground notifications are
    // ignored.
    if (ui::Application::shared().applicationState() != ui::ApplicationState::Background)
        return;
    countUse();
    // The passcode lock comes up on this same notification; deciding once the application
    // is active finds it up, whichever of us heard the notification first.
    foregroundCheckDue_ = true;
}

// This asks without creating the shared lock controller.
bool PlauditShare::promptsHeldByLock() const { return PasscodeLockViewController::isLockScreenUp(); }

void PlauditShare::showHeldPrompts()
{
    // Each flag is cleared before its prompt. A prompt that finds the lock up again sets its flag
    // anew.
    if (std::exchange(ratingHeld_, false))
        promptForRating();
    if (std::exchange(shareHeld_, false))
        promptForSharing();
}

void PlauditShare::countUse()
{
    // The rating and share counts rise together. The share count alone is reset after each decline
    // or opened share.
    store(UseCount, defaults().integerForKey(UseCount) + 1);
    store(ShareUseCount, defaults().integerForKey(ShareUseCount) + 1);
}

// Rating goes through the store lookup and appears later, if at all; the share alert can appear at
// once. Each alert has its own visible-alert slot, so both can be up together.
void PlauditShare::checkAndPrompt()
{
    if (shouldPromptForRating())
        promptIfNetworkAvailable();
    if (shouldPromptForSharing())
        promptForSharing();
}

bool PlauditShare::shouldPromptForRating() const
{
    // Each test that fails returns false. The answers for this and any earlier version come first,
    // then age, counts, weekly rate and the reminder delay.
    if (ratedThisVersion())
        return false;
    if (ratedAnyVersion() && !promptAgainForEachNewVersion_)
        return false;
    if (declinedThisVersion())
        return false;
    const QDateTime first = defaults().dateForKey(FirstUsed);
    // With a day or rate threshold set, a missing first-use date blocks the prompt; with both at
    // zero this test passes.
    if ((daysUntilPrompt_ > 0 || usesPerWeekForPrompt_ != 0) && !first.isValid())
        return false;
    if (first.isValid() && first.secsTo(now()) < daysUntilPrompt_ * kSecondsPerDay)
        return false;
    // Uses and events are alternatives: the test passes when either count reaches its threshold.
    // For example, 3 of 10 uses but 5 of 5 events passes.
    if (quint64(defaults().integerForKey(UseCount)) < usesUntilPrompt_ &&
        quint64(defaults().integerForKey(EventCount)) < eventsUntilPrompt_)
        return false;
    if (usesPerWeek() < usesPerWeekForPrompt_)
        return false;
    const QDateTime reminded = defaults().dateForKey(LastReminded);
    // After "Remind Me Later", remindPeriod days must pass. For example, a remindPeriod of 1 and a
    // reminder 20 hours ago still block the prompt.
    if (reminded.isValid() && reminded.secsTo(now()) < remindPeriod_ * kSecondsPerDay)
        return false;
    return true;
}

// ---- store lookup

void PlauditShare::promptIfNetworkAvailable()
{
    // Only one lookup runs at a time; lookupSucceeded or lookupFailed clears the flag.
    if (checkingForPrompt_)
        return;
    checkingForPrompt_ = true;
    const QString base = defaults().stringForKey(StoreLookupAddress);
    if (base.isEmpty()) {
        lookupFailed(fnd::makeError(kErrorDomain, 0, QStringLiteral("No store lookup address is configured")));
        return;
    }
    // A trailing slash is dropped, then "/<country>/lookup" is appended. For example, a base
    // ending in "/" and country "US" give the path "/US/lookup". The query is ?id= when a store ID
    // is stored, otherwise ?bundleId=.
    QUrl url(base.endsWith('/') ? base.chopped(1) : base);
    url.setPath(url.path() + QStringLiteral("/%1/lookup").arg(appStoreCountry_));
    QUrlQuery q;
    if (appStoreID() != 0)
        q.addQueryItem(QStringLiteral("id"), QString::number(appStoreID()));
    else
        q.addQueryItem(QStringLiteral("bundleId"), applicationBundleID_);
    url.setQuery(q);
    QPointer<PlauditShare> self(this);
    // The reply may come after the object is gone; the QPointer drops it then.
    lookup_->lookup(url, [self](const AppStoreLookupResult& r) {
        if (self)
            self->handleLookup(r);
    });
}

void PlauditShare::handleLookup(const AppStoreLookupResult& r)
{
    fnd::ErrorRef error;
    // Only a 200 with a body is parsed. A status of 400 or more becomes an HTTP error, and
    // anything else passes on the lookup's own error.
    if (r.httpStatus == 200 && !r.body.isEmpty()) {
        QJsonParseError pe;
        QJsonDocument doc = QJsonDocument::fromJson(r.body, &pe);
        if (pe.error != QJsonParseError::NoError || !doc.isObject()) {
            error = fnd::makeError(QStringLiteral("NSCocoaErrorDomain"), 3840,
                                   pe.error != QJsonParseError::NoError ? pe.errorString() : QStringLiteral("Not a JSON object"));
        } else {
            const QJsonArray results = doc.object().value(QStringLiteral("results")).toArray();
            // The last entry of "results" is used. An empty list gives an empty object, whose
            // missing bundleId leads to the last two branches.
            const QJsonObject last = results.isEmpty() ? QJsonObject() : results.last().toObject();
            const QJsonValue bundle = last.value(QStringLiteral("bundleId"));
            if (bundle.isString() && bundle.toString() == applicationBundleID_) {
                // The genre and store ID are filled only when not yet known. The store ID is
                // persisted; the genre is kept in memory only.
                if (appStoreGenreID_ == 0)
                    appStoreGenreID_ = quint64(last.value(QStringLiteral("primaryGenreId")).toVariant().toULongLong());
                if (appStoreID() == 0) {
                    const quint64 id = last.value(QStringLiteral("trackId")).toVariant().toULongLong();
                    store(AppStoreID, id);
                }
                // Numeric collation ranks "1.10" above "1.9". A newer version on the store blocks
                // the prompt with error 3.
                if (onlyPromptIfLatestVersion_) {
                    QCollator numeric;
                    numeric.setNumericMode(true);
                    if (numeric.compare(last.value(QStringLiteral("version")).toString(), applicationVersion_) > 0)
                        error = fnd::makeError(kErrorDomain, 3, QStringLiteral("Installed app is not the latest version available"));
                }
            } else if (bundle.isString()) {
                error = fnd::makeError(kErrorDomain, 1,
                                       QStringLiteral("Application bundle ID does not match expected value of %1").arg(bundle.toString()));
            } else if (appStoreID() != 0) {
                error = fnd::makeError(kErrorDomain, 2, QStringLiteral("The application could not be found on the App Store."));
            } else {
                // This branch covers no bundleId in the answer and no stored store ID. The call's
                // only effect is its log line when no custom ratings URL is set, and no error is
                // set.
                ratingsPageURL();   // writes the line about the missing store identifier
            }
        }
    } else if (r.httpStatus >= 400) {
        error = fnd::makeError(QStringLiteral("HTTPResponseErrorDomain"), r.httpStatus,
                               QStringLiteral("The server returned a %1 error").arg(r.httpStatus));
    } else {
        error = r.error;
    }

    // This one domain and code is ignored once a store ID is known, so the prompt can still go
    // ahead.
    if (error && error->domain == QLatin1String("NSPOSIXErrorDomain") && error->code == 1 && appStoreID() != 0)
        error = nullptr;
    if (error)
        lookupFailed(error);
    else if (appStoreID() != 0)
        lookupSucceeded();
    // Otherwise nothing is delivered: no further lookup in this run.
}

void PlauditShare::lookupSucceeded()
{
    // A result that arrives after the flag was cleared is ignored.
    if (!checkingForPrompt_)
        return;
    checkingForPrompt_ = false;
    // The delegate can veto the alert even after a successful lookup.
    if (auto* d = delegate_.get(); d && !d->PlauditShouldPromptForRating())
        return;
    promptForRating();
}

void PlauditShare::lookupFailed(const fnd::ErrorRef& error)
{
    checkingForPrompt_ = false;
    if (error)
        fnd::log(QStringLiteral("Plaudit rating process failed because: %1").arg(error->description));
    else
        fnd::log(QStringLiteral("Plaudit rating process failed because an unknown error occured"));
    if (auto* d = delegate_.get())
        d->PlauditCouldNotConnectToAppStore(error);
}

// ---- rating alert

void PlauditShare::promptForRating()
{
    // Only one rating alert is shown at a time; a second request while it is up is dropped.
    if (visibleAlert_)
        return;
    // Never over the passcode lock: the request waits until the lock opens.
    if (promptsHeldByLock()) {
        ratingHeld_ = true;
        return;
    }
    QStringList others{rate5ButtonLabel(), rate1ButtonLabel()};
    // The buttons are cancel at 0, five stars at 1, one star at 2, and remind at 3 when present.
    ui::AlertView* alert = ui::AlertView::initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles(
        messageTitle(), message(), this, cancelButtonLabel(), others);
    if (!remindButtonLabel().isEmpty())
        alert->addButtonWithTitle(remindButtonLabel());
    visibleAlert_ = alert;
    alert->show();
    if (auto* d = delegate_.get())
        d->PlauditDidPromptForRating();
}

void PlauditShare::alertView_didDismissWithButtonIndex(ui::AlertView* alertView, int buttonIndex)
{
    // Answers are numbered as with a cancel button: 0 cancel, 1 first service/five stars...
    const int answer = alertView->cancelButtonIndex() < 0 ? buttonIndex + 1 : buttonIndex;
    if (alertView == visibleAlert_) {
        visibleAlert_ = nullptr;
        answerRating(answer);
    } else if (alertView == shareVisibleAlert_) {
        shareVisibleAlert_ = nullptr;
        answerShare(answer);
    }
}

void PlauditShare::answerRating(int answer)
{
    auto* d = delegate_.get();
    switch (answer) {
    case 0:
        // Declining records this version, which blocks the rating prompt until the version
        // changes.
        store(DeclinedVersion, applicationVersion_);
        if (d)
            d->PlauditUserDidDeclineToRateApp();
        break;
    case 1:
        store(RatedVersionChecked, applicationVersion_);
        if (d)
            d->PlauditUserDidAttemptToRateApp();
        // The delegate is read again after its callback. If it is gone by then, the page opens
        // without the veto question.
        if (!(d = delegate_.get()) || d->PlauditShouldOpenAppStore())
            openRatingsPageInAppStore();
        break;
    case 2: {
        // One star also marks the version as rated. It shows an apology alert with no delegate and
        // opens no store page.
        store(RatedVersionChecked, applicationVersion_);
        ui::AlertView* sorry = ui::AlertView::initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles(
            QString(),
            localizedStringForKey_withDefault(QStringLiteral("PlauditRate1Message"),
                                              QStringLiteral("We are so sorry. Please tell us why our app did not satisfy your needs.")),
            nullptr, localizedStringForKey_withDefault(QStringLiteral("PlauditRate1CancelBtn"), QStringLiteral("OK")), {});
        sorry->show();
        break;
    }
    case 3:
        // The time is recorded for the remindPeriod test in shouldPromptForRating.
        store(LastReminded, now());
        if (d)
            d->PlauditUserDidRequestReminderToRateApp();
        break;
    default: break;
    }
}

QUrl PlauditShare::ratingsPageURL() const
{
    // A custom ratings URL wins. Otherwise the page is built from StorePageAddress and the store
    // ID: a base ending in "/" and ID 42 give base + "/app/id42". With ID 0 the address is still
    // built after the log line.
    if (ratingsURL_.isValid() && !ratingsURL_.isEmpty())
        return ratingsURL_;
    if (appStoreID() == 0)
        fnd::log(QStringLiteral("Plaudit could not find the App Store ID for this application. If the application is not "
                                "intended for App Store release then you must specify a custom ratingsURL."));
    const QString base = defaults().stringForKey(StorePageAddress);
    if (base.isEmpty())
        return {};
    return QUrl((base.endsWith('/') ? base.chopped(1) : base) + QStringLiteral("/app/id%1").arg(appStoreID()));
}

bool PlauditShare::openRatingsPageInAppStore()
{
    // With neither a custom URL nor a store ID there is nothing to open; the caller gets false and
    // no alert is shown.
    if ((!ratingsURL_.isValid() || ratingsURL_.isEmpty()) && appStoreID() == 0)
        return false;
    const QUrl url = ratingsPageURL();
    if (url.isEmpty()) {
        // The user asked to rate: a missing setting must not leave the answer unanswered.
        fnd::log(QStringLiteral("Plaudit has no address of the store's pages (%1)").arg(StorePageAddress));
        showNoBrowser(messageTitle(), QStringLiteral("No review page is set up."));
        return false;
    }
    // The store's page in the browser; a desktop without one says so.
    ui::Application::shared().openURL(url, [title = messageTitle()](bool opened) {
        if (!opened)
            showNoBrowser(title, QStringLiteral("No browser could open the review page."));
    });
    return true;
}

void PlauditShare::showNoBrowser(const QString& title, const QString& message)
{
    // Both texts pass through the localization lookup before the alert is shown.
    ui::AlertView::initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles(
        title, fnd::L(message), nullptr, fnd::L(QStringLiteral("OK")), {})
        ->show();
}

// ---- share request

bool PlauditShare::shouldPromptForSharing() const
{
    // ShareSharedOnceTime stops share requests until the version changes. It is set only when
    // onceTimeShared_ is on and a share page opened.
    if (defaults().boolForKey(ShareSharedOnceTime))
        return false;
    // maxPromptShare_ caps declines plus opened shares. The count is not reset on a version
    // change.
    if (quint64(defaults().integerForKey(ShareSharedVersionCount)) >= maxPromptShare_)
        return false;
    const QDateTime first = defaults().dateForKey(ShareFirstUsed);
    if ((daysUntilPromptShare_ > 0 || usesPerWeekForPromptShare_ != 0) && !first.isValid())
        return false;
    if (first.isValid() && first.secsTo(now()) < daysUntilPromptShare_ * kSecondsPerDay)
        return false;
    // Unlike rating, sharing has no event count and no reminder delay.
    if (quint64(defaults().integerForKey(ShareUseCount)) < usesUntilPromptShare_)
        return false;
    if (usesPerWeekShare() < usesPerWeekForPromptShare_)
        return false;
    return true;
}

void PlauditShare::promptForSharing()
{
    if (shareVisibleAlert_)
        return;
    if (promptsHeldByLock()) {
        shareHeld_ = true;
        return;
    }
    // The buttons are cancel at 0, Facebook at 1 and Twitter at 2, matching answerShare.
    ui::AlertView* alert = ui::AlertView::initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles(
        shareTitle(), shareMessage(), this, cancelButtonLabel(), {facebookButtonLabel(), twitterButtonLabel()});
    shareVisibleAlert_ = alert;
    alert->show();
}

void PlauditShare::shareIncrementCount()
{
    // Each decline or opened share counts once and restarts the wait: uses go to zero and the
    // first-use date to now.
    store(ShareSharedVersionCount, defaults().integerForKey(ShareSharedVersionCount) + 1);
    store(ShareUseCount, 0);
    store(ShareFirstUsed, now());
}

void PlauditShare::answerShare(int answer)
{
    if (answer == 0) {
        shareIncrementCount();
        if (auto* d = delegate_.get())
            d->PlauditUserDidDeclineToRateApp();
    } else if (answer == 1 || answer == 2) {
        // Answer 1 opens the Facebook page and answer 2 the Twitter page; other answers do
        // nothing.
        openShare(answer == 1);
    }
}

void PlauditShare::openShare(bool facebook)
{
    const QString text = applicationShareText();
    if (facebook) {
        fnd::log(QStringLiteral("facebook"));
        fnd::log(QStringLiteral("[%1]").arg(text));
    } else {
        fnd::log(QStringLiteral("twitt"));
    }
    // A stored address pattern replaces the built-in one; its %1 takes the shared value.
    const QString key = facebook ? FacebookShareAddress : TwitterShareAddress;
    QString pattern = defaults().stringForKey(key);
    if (pattern.isEmpty())
        pattern = facebook ? QStringLiteral("https://www.facebook.com/sharer/sharer.php?u=%1")
                           : QStringLiteral("https://twitter.com/intent/tweet?text=%1");
    // Facebook gets the bare link when one is set, otherwise the full share text; Twitter always
    // gets the text. The value is percent-encoded before it replaces %1.
    const QString value = facebook && !applicationShareLink_.isEmpty() ? applicationShareLink_ : text;
    const QUrl url(pattern.arg(QString::fromLatin1(QUrl::toPercentEncoding(value))));
    QPointer<PlauditShare> self(this);
    ui::Application::shared().openURL(url, [self, title = shareTitle()](bool opened) {
        // No browser took the page: nothing was shared, so nothing is recorded and the
        // request comes again.
        if (!opened)
            showNoBrowser(title, QStringLiteral("No browser could open the share page."));
        if (!self || !opened)
            return;
        // The browser cannot tell us whether the post was made: an opened share page
        // counts as a completed share, so the request does not come back at every use.
        self->shareIncrementCount();
        if (self->onceTimeShared_)
            store(ShareSharedOnceTime, true);
    });
}
