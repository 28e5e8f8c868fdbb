// PlauditShare is the rating and share prompts.
#pragma once
#include "platform/ui/AlertView.h"
#include "shell/AppStoreLookup.h"
#include "shell/PlauditShareDelegate.h"
#include "platform/ui/WeakRef.h"

#include <QDateTime>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <memory>

// User-defaults keys of the prompt.
namespace PlauditKeys {
inline const QString LastVersionUsed = QStringLiteral("PlauditLastVersionUsed");
inline const QString FirstUsed = QStringLiteral("PlauditFirstUsed");
inline const QString UseCount = QStringLiteral("PlauditUseCount");
inline const QString EventCount = QStringLiteral("PlauditEventCount");
inline const QString LastReminded = QStringLiteral("PlauditLastReminded");
inline const QString DeclinedVersion = QStringLiteral("PlauditDeclinedVersion");
inline const QString RatedVersionChecked = QStringLiteral("PlauditRatedVersionChecked");
inline const QString AppStoreID = QStringLiteral("PlauditAppStoreID");
inline const QString ShareUseCount = QStringLiteral("iShareUseCount");
inline const QString ShareFirstUsed = QStringLiteral("iShareFirstUsed");
inline const QString ShareSharedVersionCount = QStringLiteral("iShareSharedVersionCount");
inline const QString ShareSharedOnceTime = QStringLiteral("iShareSharedOnceTime");
// Addresses of the store (settings; nothing is built in): the lookup service's base
// ("https://host/"), the application pages' base, and the share pages' templates ("%1"
// is the percent-encoded share text or link).
inline const QString StoreLookupAddress = QStringLiteral("PlauditStoreLookupAddress");
inline const QString StorePageAddress = QStringLiteral("PlauditStorePageAddress");
inline const QString FacebookShareAddress = QStringLiteral("PlauditFacebookShareAddress");
inline const QString TwitterShareAddress = QStringLiteral("PlauditTwitterShareAddress");
} // namespace PlauditKeys

// Asks the user from time to time to rate the application and, separately, to share it.
// It counts uses of each version in the user defaults, decides at every launch and
// every return from the background, asks the store's lookup service before the rating
// request, shows the requests as alerts and carries out the answer. The ratings page
// and the share pages open in the desktop's browser. Main thread only.
class PlauditShare : public QObject, public ui::AlertViewDelegate {
    Q_OBJECT
public:
    static PlauditShare* sharedInstance();
    // queueLaunch: queue applicationLaunched for the next turn of the main loop (the
    // shared instance does); tests make instances that wait to be told.
    explicit PlauditShare(bool queueLaunch = true, QObject* parent = nullptr);
    ~PlauditShare() override;

    // ---- Settings of the rating request.
    QString applicationName() const { return applicationName_; }
    void setApplicationName(const QString& v) { applicationName_ = v; }
    QString applicationVersion() const { return applicationVersion_; }
    void setApplicationVersion(const QString& v) { applicationVersion_ = v; }
    QString applicationBundleID() const { return applicationBundleID_; }
    void setApplicationBundleID(const QString& v) { applicationBundleID_ = v; }
    QString appStoreCountry() const { return appStoreCountry_; }
    void setAppStoreCountry(const QString& v) { appStoreCountry_ = v; }
    quint64 appStoreGenreID() const { return appStoreGenreID_; }
    void setAppStoreGenreID(quint64 v) { appStoreGenreID_ = v; }
    quint64 usesUntilPrompt() const { return usesUntilPrompt_; }
    void setUsesUntilPrompt(quint64 v) { usesUntilPrompt_ = v; }
    quint64 eventsUntilPrompt() const { return eventsUntilPrompt_; }
    void setEventsUntilPrompt(quint64 v) { eventsUntilPrompt_ = v; }
    float daysUntilPrompt() const { return daysUntilPrompt_; }
    void setDaysUntilPrompt(float v) { daysUntilPrompt_ = v; }
    float usesPerWeekForPrompt() const { return usesPerWeekForPrompt_; }
    void setUsesPerWeekForPrompt(float v) { usesPerWeekForPrompt_ = v; }
    float remindPeriod() const { return remindPeriod_; }
    void setRemindPeriod(float v) { remindPeriod_ = v; }
    bool promptAgainForEachNewVersion() const { return promptAgainForEachNewVersion_; }
    void setPromptAgainForEachNewVersion(bool v) { promptAgainForEachNewVersion_ = v; }
    bool onlyPromptIfLatestVersion() const { return onlyPromptIfLatestVersion_; }
    void setOnlyPromptIfLatestVersion(bool v) { onlyPromptIfLatestVersion_ = v; }
    QUrl ratingsURL() const { return ratingsURL_; }
    void setRatingsURL(const QUrl& u) { ratingsURL_ = u; }
    // The texts: set ones are used as given (with "%@" filled); unset ones come from the
    // prompt's strings tables.
    QString messageTitle() const;
    void setMessageTitle(const QString& t) { messageTitle_ = t; }
    QString message() const;
    void setMessage(const QString& t) { message_ = t; }
    QString cancelButtonLabel() const;
    void setCancelButtonLabel(const QString& t) { cancelButtonLabel_ = t; }
    QString rate5ButtonLabel() const;
    void setRate5ButtonLabel(const QString& t) { rate5ButtonLabel_ = t; }
    QString rate1ButtonLabel() const;
    void setRate1ButtonLabel(const QString& t) { rate1ButtonLabel_ = t; }
    QString remindButtonLabel() const;
    void setRemindButtonLabel(const QString& t) { remindButtonLabel_ = t; }
    PlauditShareDelegate* delegate() const { return delegate_.get(); }
    void setDelegate(PlauditShareDelegate* d) { delegate_ = d; }

    // ---- Settings of the share request.
    quint64 usesUntilPromptShare() const { return usesUntilPromptShare_; }
    void setUsesUntilPromptShare(quint64 v) { usesUntilPromptShare_ = v; }
    float daysUntilPromptShare() const { return daysUntilPromptShare_; }
    void setDaysUntilPromptShare(float v) { daysUntilPromptShare_ = v; }
    float usesPerWeekForPromptShare() const { return usesPerWeekForPromptShare_; }
    void setUsesPerWeekForPromptShare(float v) { usesPerWeekForPromptShare_ = v; }
    quint64 maxPromptShare() const { return maxPromptShare_; }
    void setMaxPromptShare(quint64 v) { maxPromptShare_ = v; }
    bool onceTimeShared() const { return onceTimeShared_; }
    void setOnceTimeShared(bool v) { onceTimeShared_ = v; }
    QString applicationShareLink() const { return applicationShareLink_; }
    void setApplicationShareLink(const QString& v) { applicationShareLink_ = v; }
    QString applicationShareText() const;
    void setApplicationShareText(const QString& v) { applicationShareText_ = v; }
    QImage applicationShareImage() const { return applicationShareImage_; }
    void setApplicationShareImage(const QImage& v) { applicationShareImage_ = v; }
    QString shareTitle() const;
    void setShareTitle(const QString& t) { shareTitle_ = t; }
    QString shareMessage() const;
    void setShareMessage(const QString& t) { shareMessage_ = t; }
    QString facebookButtonLabel() const;
    void setFacebookButtonLabel(const QString& t) { facebookButtonLabel_ = t; }
    QString twitterButtonLabel() const;
    void setTwitterButtonLabel(const QString& t) { twitterButtonLabel_ = t; }

    // ---- Collaborators (tests replace them).
    void setLookup(std::shared_ptr<AppStoreLookup> lookup) { lookup_ = std::move(lookup); }
    void setClock(std::function<QDateTime()> now) { now_ = std::move(now); }

    // ---- Stored state, read.
    quint64 appStoreID() const;
    bool ratedThisVersion() const;
    bool ratedAnyVersion() const;
    bool declinedThisVersion() const;
    // Uses of this version per week since its first use; over no time at all (a first use
    // now) the uses count as one week's.
    float usesPerWeek() const;
    float usesPerWeekShare() const;

    // ---- Flow.
    void applicationLaunched();
    void applicationWillEnterForeground();
    bool shouldPromptForRating() const;
    void promptIfNetworkAvailable();
    // Shows the rating alert unless it is shown; while the passcode lock is up the
    // request is held and shown when the lock opens.
    void promptForRating();
    bool openRatingsPageInAppStore();
    bool shouldPromptForSharing() const;
    // The share alert, held over the passcode lock like the rating alert.
    void promptForSharing();
    // One answer to the share request: a decline or a share.
    void shareIncrementCount();
    bool checkingForPrompt() const { return checkingForPrompt_; }
    ui::AlertView* visibleAlert() const { return visibleAlert_; }
    ui::AlertView* shareVisibleAlert() const { return shareVisibleAlert_; }
    // The address the rating buttons open (empty when none can be made).
    QUrl ratingsPageURL() const;

    // A text of the prompt's bundle "PlauditShare.bundle", then of the default table.
    static QString localizedStringForKey_withDefault(const QString& key, const QString& defaultText);

    void alertView_didDismissWithButtonIndex(ui::AlertView* alertView, int buttonIndex) override;

private:
    QDateTime now() const { return now_ ? now_() : QDateTime::currentDateTimeUtc(); }
    void countUse();
    void checkAndPrompt();
    bool promptsHeldByLock() const;
    void showHeldPrompts();
    void handleLookup(const AppStoreLookupResult& r);
    void lookupSucceeded();
    void lookupFailed(const fnd::ErrorRef& error);
    void answerRating(int answer);
    void answerShare(int answer);
    void openShare(bool facebook);
    static void showNoBrowser(const QString& title, const QString& message);
    QString filled(const QString& text) const;

    QString applicationName_, applicationVersion_, applicationBundleID_, appStoreCountry_;
    quint64 appStoreGenreID_ = 0, usesUntilPrompt_ = 10, eventsUntilPrompt_ = 10;
    float daysUntilPrompt_ = 10, usesPerWeekForPrompt_ = 0, remindPeriod_ = 1;
    bool promptAgainForEachNewVersion_ = true, onlyPromptIfLatestVersion_ = true;
    QUrl ratingsURL_;
    QString messageTitle_, message_, cancelButtonLabel_, rate5ButtonLabel_, rate1ButtonLabel_, remindButtonLabel_;
    bool cancelSet_ = false;
    ui::WeakRef<PlauditShareDelegate> delegate_;
    quint64 usesUntilPromptShare_ = 10, maxPromptShare_ = 99;
    float daysUntilPromptShare_ = 10, usesPerWeekForPromptShare_ = 0;
    bool onceTimeShared_ = false;
    QString applicationShareLink_, applicationShareText_;
    QImage applicationShareImage_;
    QString shareTitle_, shareMessage_, facebookButtonLabel_, twitterButtonLabel_;

    std::shared_ptr<AppStoreLookup> lookup_;
    std::function<QDateTime()> now_;
    bool checkingForPrompt_ = false;
    bool launched_ = false;
    bool foregroundCheckDue_ = false;
    bool ratingHeld_ = false, shareHeld_ = false;
    QPointer<ui::AlertView> visibleAlert_, shareVisibleAlert_;
};
