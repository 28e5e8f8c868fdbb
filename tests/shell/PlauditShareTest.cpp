/*
 * Tests the rating and share prompts of PlauditShare using a fake store lookup, a fake clock and
 * the shared settings store. The fixture builds one prompt per simulated launch and counts uses
 * through background and foreground cycles. It also records every URL the prompt opens and every
 * delegate notice it sends. The tests check when lookups are sent, which alert shows, and what
 * each button writes to the settings. They also cover how lookup errors, missing browsers and the
 * passcode lock hold back or change the prompts. A last test drives HttpsAppStoreLookup directly
 * against a plain-http address and a closed local port.
 */
#include <gtest/gtest.h>

#include "platform/ui/AlertView.h"
#include "platform/ui/Application.h"
#include "platform/foundation/Log.h"
#include "shell/PasscodeLock.h"
#include "shell/PasscodeLockViewController.h"
#include "shell/PlauditShare.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Window.h"
#include "platform/foundation/Queues.h"
#include "platform/foundation/UserDefaults.h"

#include "tests/support/TestSupport.h"

#include <QScopeGuard>
#include <QTcpServer>

using testsupport::runUntil;
using testsupport::spin;
using namespace PlauditKeys;

namespace {

// The store's lookup answered locally: every request is recorded and answered on a
// later turn of the event loop (or held until release()).
class FakeLookup : public AppStoreLookup {
public:
    // Every URL asked for, in order, so tests can count lookups and check whether the query went
    // by bundleId= or by id=.
    QList<QUrl> requests;
    AppStoreLookupResult answer;
    bool hold = false;
    // Completions kept while hold is true; a test answers them by hand to simulate a lookup that
    // is still pending.
    QList<Completion> held;
    void lookup(const QUrl& url, Completion done) override
    {
        requests << url;
        if (hold) {
            held << done;
            return;
        }
        // The answer is copied at request time, so a later found() or assignment to answer cannot
        // change a reply that is already queued.
        AppStoreLookupResult a = answer;
        // The reply comes on a later turn of the event loop, never inside lookup() itself, so the
        // prompt always sees its request as pending first.
        fnd::mainAsync([done, a] { done(a); });
    }
    // Builds a 200 reply with one result. The default bundle matches the one launch() sets, so the
    // result is accepted; a bundle that differs turns into PlauditErrorDomain code 1 in
    // LookupFailuresShowNothingAndTryAgainNextUse.
    void found(quint64 trackId, const QString& version = "1.0", const QString& bundle = "org.example.reelbox")
    {
        // For example, found(12345) yields trackId 12345, which later appears as id12345 in the
        // store page URL; the third member, nullptr, means no transport error.
        answer = {200, QStringLiteral(R"({"resultCount":1,"results":[{"bundleId":"%1","trackId":%2,"primaryGenreId":6008,"version":"%3"}]})")
                            .arg(bundle).arg(trackId).arg(version).toUtf8(), nullptr};
    }
};

// Each delegate callback is appended as one word to calls, in arrival order; errors keeps the
// reported errors so tests can check their domain and code.
struct Notices : QObject, PlauditShareDelegate {
    QStringList calls;
    QList<fnd::ErrorRef> errors;
    void PlauditDidDetectAppUpdate() override { calls << "update"; }
    void PlauditDidPromptForRating() override { calls << "prompt"; }
    void PlauditCouldNotConnectToAppStore(const fnd::ErrorRef& e) override
    {
        calls << "error";
        errors << e;
    }
    void PlauditUserDidDeclineToRateApp() override { calls << "decline"; }
    void PlauditUserDidAttemptToRateApp() override { calls << "rate"; }
    void PlauditUserDidRequestReminderToRateApp() override { calls << "remind"; }
};

// One installation of the program: runs (launches) and returns from the background
// under a fake clock, with the settings the application gives the prompt.
class Prompt : public ::testing::Test {
protected:
    // Pins the fake clock, points the prompt at the test store's lookup and page addresses,
    // creates a fresh fake lookup, and installs a URL opener that records each URL and reports
    // success.
    void SetUp() override
    {
        fnd::setLogQuiet(true);
        // A fixed UTC instant, so the hour and day arithmetic in the tests is exact.
        now = QDateTime(QDate(2026, 3, 2), QTime(10, 0), Qt::UTC);
        auto& d = fnd::UserDefaults::standard();
        d.setObject(StoreLookupAddress, "https://store.test/");
        d.setObject(StorePageAddress, "https://store.test/pages");
        d.synchronize();
        lookup = std::make_shared<FakeLookup>();
        ui::Application::shared().setURLOpener([this](const QUrl& u) {
            opened << u;
            return true;
        });
    }
    void TearDown() override
    {
        closeAlerts();
        prompt.reset();
        // The opener lambda captures this fixture, so it must be removed before the fixture is
        // destroyed.
        ui::Application::shared().setURLOpener(nullptr);
        fnd::setLogQuiet(false);
    }
    static void closeAlerts()
    {
        // Button index -1 closes the alert without choosing any of its buttons.
        for (ui::AlertView* a : ui::AlertView::visibleAlerts())
            a->dismissWithClickedButtonIndex_animated(-1, false);
    }

    // A new process: a new prompt object, configured, then its queued launch check.
    void launch(const QString& version = "1.0")
    {
        // The old prompt is destroyed before the new one is built, so two prompts never exist at
        // once, just as in separate processes.
        prompt.reset();
        prompt = std::make_unique<PlauditShare>(true);
        PlauditShare& p = *prompt;
        p.setApplicationName("Reelbox");
        p.setApplicationVersion(version);
        p.setApplicationBundleID("org.example.reelbox");
        p.setAppStoreCountry("us");
        // With zero days required, only use counts matter: the rating comes due at 15 uses and the
        // share request at 10.
        p.setOnlyPromptIfLatestVersion(false);
        p.setDaysUntilPrompt(0);
        p.setUsesUntilPrompt(15);
        p.setApplicationShareLink("https://reel.example/app");
        p.setApplicationShareText("https://reel.example/app");
        p.setDaysUntilPromptShare(0);
        p.setUsesUntilPromptShare(10);
        // A maximum of 0 keeps share requests off unless a test sets shareRequests before its
        // first launch.
        p.setMaxPromptShare(shareRequests ? 10 : 0);
        p.setOnceTimeShared(true);
        p.setLookup(lookup);
        // The prompt reads the fixture's now, so a test moves time simply by assigning to now.
        p.setClock([this] { return now; });
        p.setDelegate(&notices);
        // Runs the queued launch check, so the use count is already updated when launch() returns.
        settle();
    }
    void returnFromBackground()
    {
        // One trip to the background and back counts as one use.
        ui::Application::shared().enterBackground();
        ui::Application::shared().enterForeground();
        settle();
    }
    // Uses until the total reaches n (the first one a launch when none ran yet).
    void useUntil(int n)
    {
        // For example, useUntil(15) on a fresh fixture is one launch, which is use 1, followed by
        // 14 returns.
        if (!prompt)
            launch();
        while (uses() < n)
            returnFromBackground();
    }
    void settle() { testsupport::settle(); }
    // The use count lives in the shared settings, not in the prompt, so it survives launch() and
    // can be reset by a version change.
    qint64 uses() const { return fnd::UserDefaults::standard().integerForKey(UseCount); }
    ui::AlertView* ratingAlert() { return prompt ? prompt->visibleAlert() : nullptr; }
    // A desktop without a browser: every page the prompt opens stays closed.
    static void noBrowser()
    {
        // An opener that reports failure for every URL.
        ui::Application::shared().setURLOpener([](const QUrl&) { return false; });
    }
    // The user hears that nothing opened: an alert under the request's title.
    static ::testing::AssertionResult saysNoBrowserOpened(const QString& title, const QString& message)
    {
        // Waits for an alert with this message to reach the top, then checks its title; the
        // failure text says which of the two did not match.
        if (!runUntil([&] { return ui::AlertView::topAlert() && ui::AlertView::topAlert()->message() == message; }))
            return ::testing::AssertionFailure() << "no alert \"" << message.toStdString() << "\"";
        if (ui::AlertView::topAlert()->title() != title)
            return ::testing::AssertionFailure() << "titled \"" << ui::AlertView::topAlert()->title().toStdString() << "\"";
        return ::testing::AssertionSuccess();
    }

    QDateTime now;
    std::shared_ptr<FakeLookup> lookup;
    std::unique_ptr<PlauditShare> prompt;
    Notices notices;
    QList<QUrl> opened;
    // Read by launch() to decide the share maximum.
    bool shareRequests = false;
};

} // namespace

TEST_F(Prompt, FirstLaunchStartsCountingAndAsksNothing)
{
    launch();
    auto& d = fnd::UserDefaults::standard();
    EXPECT_EQ(d.stringForKey(LastVersionUsed), "1.0");
    EXPECT_EQ(uses(), 1);
    EXPECT_EQ(d.dateForKey(FirstUsed), now);
    EXPECT_TRUE(lookup->requests.isEmpty());
    // No last-used version was stored before, so the first launch reports an update.
    EXPECT_EQ(notices.calls, QStringList({"update"}));
}

TEST_F(Prompt, RatingDueOnFifteenthUseThenRatedForGood)
{
    lookup->found(12345);
    // Fourteen uses fall short of fifteen, so no lookup is sent.
    useUntil(14);
    EXPECT_TRUE(lookup->requests.isEmpty());
    returnFromBackground();
    ASSERT_EQ(lookup->requests.size(), 1);
    // The store id is not known yet, so the lookup goes by bundle id under the country code.
    EXPECT_EQ(lookup->requests[0], QUrl("https://store.test/us/lookup?bundleId=org.example.reelbox"));
    ASSERT_TRUE(runUntil([&] { return ratingAlert() != nullptr; }));
    ui::AlertView* a = ratingAlert();
    EXPECT_EQ(a->title(), "Rate Reelbox");
    EXPECT_TRUE(a->message().startsWith("If you enjoy using Reelbox, would you mind"));
    EXPECT_EQ(a->buttonTitles(), QStringList({"No, Thanks", "Rate it 5 stars ★★★★★", "Rate it 1 stars ★", "Remind Me Later"}));
    EXPECT_EQ(prompt->appStoreID(), 12345u);

    // Index 1 is the five-star button; the opened page is StorePageAddress followed by /app/id and
    // the track id.
    a->tapButtonAtIndex(1);
    EXPECT_EQ(opened, QList<QUrl>{QUrl("https://store.test/pages/app/id12345")});
    EXPECT_TRUE(prompt->ratedThisVersion());
    EXPECT_EQ(prompt->visibleAlert(), nullptr);

    // Known by its identifier now; rated, so no more lookups this version.
    returnFromBackground();
    returnFromBackground();
    // Once the version is rated, later uses send no further lookup.
    EXPECT_EQ(lookup->requests.size(), 1);
    EXPECT_EQ(notices.calls, QStringList({"update", "prompt", "rate"}));
}

TEST_F(Prompt, DeclineEndsThisVersionAndAnUpdateStartsAgain)
{
    lookup->found(777);
    useUntil(15);
    ASSERT_TRUE(runUntil([&] { return ratingAlert() != nullptr; }));
    ratingAlert()->tapButtonAtIndex(0);
    EXPECT_TRUE(prompt->declinedThisVersion());
    returnFromBackground();
    EXPECT_EQ(lookup->requests.size(), 1);

    // The next version counts afresh; a known store id is asked for by id.
    launch("1.1");
    EXPECT_EQ(uses(), 1);
    useUntil(14);
    EXPECT_EQ(lookup->requests.size(), 1);
    returnFromBackground();
    ASSERT_EQ(lookup->requests.size(), 2);
    EXPECT_EQ(lookup->requests[1], QUrl("https://store.test/us/lookup?id=777"));
    EXPECT_TRUE(runUntil([&] { return ratingAlert() != nullptr; }));
}

TEST_F(Prompt, RemindKeepsQuietForOneDay)
{
    lookup->found(1);
    useUntil(15);
    ASSERT_TRUE(runUntil([&] { return ratingAlert() != nullptr; }));
    // Index 3 is Remind Me Later; it stores the current time as LastReminded.
    ratingAlert()->tapButtonAtIndex(3);
    EXPECT_EQ(fnd::UserDefaults::standard().dateForKey(LastReminded), now);
    // 23 hours is short of a day, so no lookup is sent; one more hour reaches the full day and the
    // prompt asks again.
    now = now.addSecs(23 * 3600);
    returnFromBackground();
    EXPECT_EQ(lookup->requests.size(), 1);
    now = now.addSecs(3600);
    returnFromBackground();
    EXPECT_EQ(lookup->requests.size(), 2);
    EXPECT_TRUE(runUntil([&] { return ratingAlert() != nullptr; }));
}

TEST_F(Prompt, OneStarApologisesAndOpensNothing)
{
    lookup->found(5);
    useUntil(15);
    ASSERT_TRUE(runUntil([&] { return ratingAlert() != nullptr; }));
    // Index 2, one star, counts as rated but opens no page and shows an apology instead.
    ratingAlert()->tapButtonAtIndex(2);
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_TRUE(prompt->ratedThisVersion());
    ASSERT_EQ(ui::AlertView::visibleAlerts().size(), 1);
    ui::AlertView* sorry = ui::AlertView::topAlert();
    EXPECT_TRUE(sorry->title().isEmpty());
    EXPECT_EQ(sorry->message(), "We are so sorry. Please tell us why our app did not satisfy your needs.");
    EXPECT_EQ(sorry->buttonTitles(), QStringList({"OK"}));
}

TEST_F(Prompt, WithoutCancelLabelTheButtonsKeepTheirMeaning)
{
    lookup->found(9);
    useUntil(14);
    // With an empty cancel label, No, Thanks is dropped, so index 0 becomes the five-star button
    // and still opens the page.
    prompt->setCancelButtonLabel("");
    returnFromBackground();
    ASSERT_TRUE(runUntil([&] { return ratingAlert() != nullptr; }));
    EXPECT_EQ(ratingAlert()->buttonTitles(), QStringList({"Rate it 5 stars ★★★★★", "Rate it 1 stars ★", "Remind Me Later"}));
    ratingAlert()->tapButtonAtIndex(0);
    EXPECT_EQ(opened.size(), 1);
    EXPECT_TRUE(prompt->ratedThisVersion());
}

TEST_F(Prompt, LookupFailuresShowNothingAndTryAgainNextUse)
{
    struct Case {
        AppStoreLookupResult answer;
        QString domain;
        int code;
    };
    const QList<Case> cases = {
        {{503, "busy", nullptr}, "HTTPResponseErrorDomain", 503},
        {{200, R"({"results":[{"bundleId":"org.other.app","trackId":3}]})", nullptr}, "PlauditErrorDomain", 1},
        {{200, "{not json", nullptr}, "NSCocoaErrorDomain", 3840},
        {{0, {}, fnd::makeError("NSURLErrorDomain", -1009, "offline")}, "NSURLErrorDomain", -1009},
    };
    launch();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.domain.toStdString());
        lookup->answer = c.answer;
        // The first case brings uses up to 15; each later case adds one use (16, 17, 18), since
        // after a failure the prompt stays due and asks again on the next use.
        useUntil(int(uses()) < 15 ? 15 : int(uses()) + 1);
        ASSERT_TRUE(runUntil([&] { return !prompt->checkingForPrompt(); }));
        ASSERT_FALSE(notices.errors.isEmpty());
        EXPECT_EQ(notices.errors.last()->domain, c.domain);
        EXPECT_EQ(notices.errors.last()->code, c.code);
        EXPECT_EQ(ratingAlert(), nullptr);
    }
    // One lookup per case, four in all.
    EXPECT_EQ(lookup->requests.size(), cases.size());

    // A newer version in the store counts only when asked to prompt for the latest only.
    lookup->found(4, "2.0");
    prompt->setOnlyPromptIfLatestVersion(true);
    returnFromBackground();
    ASSERT_TRUE(runUntil([&] { return !prompt->checkingForPrompt(); }));
    // The store holds a newer version than 1.0 and only the latest version may prompt, so this is
    // reported as error code 3.
    EXPECT_EQ(notices.errors.last()->code, 3);
}

TEST_F(Prompt, NotFoundWithoutStoreIdStaysSilentForTheRun)
{
    lookup->answer = {200, R"({"resultCount":0,"results":[]})", nullptr};
    useUntil(15);
    settle();
    EXPECT_EQ(ratingAlert(), nullptr);
    // A not-found reply without a known store id leaves the check open for the rest of the run, so
    // later uses send no new lookup.
    EXPECT_TRUE(prompt->checkingForPrompt());
    returnFromBackground();
    EXPECT_EQ(lookup->requests.size(), 1);
    // The next run asks again.
    launch();
    useUntil(int(uses()) + 1);
    EXPECT_EQ(lookup->requests.size(), 2);
}

TEST_F(Prompt, OneLookupAtATime)
{
    lookup->hold = true;
    useUntil(15);
    // The lookup is held, so this return finds one already pending and sends no second request.
    returnFromBackground();
    EXPECT_EQ(lookup->requests.size(), 1);
    lookup->found(42);
    // The held completion is answered by hand, and the alert shows at once, without waiting for
    // the event loop.
    lookup->held.takeFirst()(lookup->answer);
    EXPECT_NE(ratingAlert(), nullptr);
}

TEST_F(Prompt, UsesPerWeekAtTheFirstInstantIsFinite)
{
    launch();
    prompt->setUsesPerWeekForPrompt(1);
    // One use at the first instant gives 1.0 rather than a division by zero; two weeks later, the
    // same single use gives 0.5.
    EXPECT_FLOAT_EQ(prompt->usesPerWeek(), 1.0f);
    now = now.addDays(14);
    EXPECT_FLOAT_EQ(prompt->usesPerWeek(), 0.5f);
}

TEST_F(Prompt, ShareAskedOnTenthUseAndBrowserShareCountsAsAnswer)
{
    shareRequests = true;
    useUntil(9);
    EXPECT_EQ(prompt->shareVisibleAlert(), nullptr);
    returnFromBackground();
    ui::AlertView* share = prompt->shareVisibleAlert();
    ASSERT_NE(share, nullptr);
    EXPECT_EQ(share->title(), "Share Reelbox");
    EXPECT_EQ(share->buttonTitles(), QStringList({"No, Thanks", "Share Facebook", "Share Twitter"}));
    // No, Thanks counts as an answer: the answer count becomes 1, the share use count restarts at
    // 0, and the delegate hears decline.
    share->tapButtonAtIndex(0);
    auto& d = fnd::UserDefaults::standard();
    EXPECT_EQ(d.integerForKey(ShareSharedVersionCount), 1);
    EXPECT_EQ(d.integerForKey(ShareUseCount), 0);
    EXPECT_TRUE(notices.calls.contains("decline"));

    // The wait starts again: ten more uses.
    for (int i = 0; i < 9; ++i)
        returnFromBackground();
    EXPECT_EQ(prompt->shareVisibleAlert(), nullptr);
    returnFromBackground();
    ASSERT_NE(prompt->shareVisibleAlert(), nullptr);
    prompt->shareVisibleAlert()->tapButtonAtIndex(1);
    ASSERT_EQ(opened.size(), 1);
    EXPECT_TRUE(opened[0].toString().contains("reel.example"));
    // A share in the browser cannot be confirmed: it counts as an answer once the page opened.
    ASSERT_TRUE(runUntil([&] { return d.integerForKey(ShareSharedVersionCount) == 2; }));
    EXPECT_TRUE(d.boolForKey(ShareSharedOnceTime));
    // A completed share ends the requests for this version: the tenth use after it,
    // and any later one, asks nothing.
    for (int i = 0; i < 12; ++i) {
        returnFromBackground();
        ASSERT_EQ(prompt->shareVisibleAlert(), nullptr) << "use " << i + 1 << " after the share";
    }
    // The next version waits ten uses again; the answers given so far still count.
    launch("1.1");
    useUntil(9);
    EXPECT_EQ(prompt->shareVisibleAlert(), nullptr);
    returnFromBackground();
    ASSERT_NE(prompt->shareVisibleAlert(), nullptr);
    EXPECT_EQ(d.integerForKey(ShareSharedVersionCount), 2);
}

TEST_F(Prompt, ShareThatNoBrowserTookRecordsNothing)
{
    shareRequests = true;
    noBrowser();
    useUntil(10);
    ASSERT_NE(prompt->shareVisibleAlert(), nullptr);
    prompt->shareVisibleAlert()->tapButtonAtIndex(1);
    ASSERT_TRUE(saysNoBrowserOpened("Share Reelbox", "No browser could open the share page."));
    closeAlerts();
    auto& d = fnd::UserDefaults::standard();
    // A share page that no browser opened records no answer, so the request stays open.
    EXPECT_EQ(d.integerForKey(ShareSharedVersionCount), 0);
    EXPECT_FALSE(d.boolForKey(ShareSharedOnceTime));
    // Still waiting for an answer: the next use asks again.
    returnFromBackground();
    EXPECT_NE(prompt->shareVisibleAlert(), nullptr);
}

TEST_F(Prompt, RatingPageThatNoBrowserTookSaysSo)
{
    lookup->found(12345);
    noBrowser();
    useUntil(15);
    ASSERT_TRUE(runUntil([&] { return ratingAlert() != nullptr; }));
    ratingAlert()->tapButtonAtIndex(1);
    ASSERT_TRUE(saysNoBrowserOpened("Rate Reelbox", "No browser could open the review page."));
    EXPECT_EQ(ui::AlertView::visibleAlerts().size(), 1);
    // The rating alert is gone and only the notice about the browser remains.
    EXPECT_EQ(prompt->visibleAlert(), nullptr);
}

// The store was found but no address of its pages is set: the rating tap says so.
TEST_F(Prompt, RatingWithoutAStorePageSaysSo)
{
    lookup->found(12345);
    fnd::UserDefaults::standard().removeObjectForKey(StorePageAddress);
    useUntil(15);
    ASSERT_TRUE(runUntil([&] { return ratingAlert() != nullptr; }));
    ratingAlert()->tapButtonAtIndex(1);
    ASSERT_TRUE(saysNoBrowserOpened("Rate Reelbox", "No review page is set up."));
}

TEST_F(Prompt, ShareNeverAgainAfterTenAnswers)
{
    shareRequests = true;
    auto& d = fnd::UserDefaults::standard();
    // Nine earlier answers are stored, so this request is the last one the maximum of 10 allows.
    d.setObject(ShareSharedVersionCount, 9);
    d.synchronize();
    useUntil(10);
    ASSERT_NE(prompt->shareVisibleAlert(), nullptr);
    prompt->shareVisibleAlert()->tapButtonAtIndex(2);   // Twitter
    ASSERT_TRUE(runUntil([&] { return d.integerForKey(ShareSharedVersionCount) == 10; }));
    // The answer count is not reset by a version change, so with 10 answers no further share
    // request is shown.
    launch("2.0");   // a new version does not reset the answers
    useUntil(12);
    EXPECT_EQ(prompt->shareVisibleAlert(), nullptr);
}

TEST_F(Prompt, RequestsWaitUntilThePasscodeLockOpens)
{
    shareRequests = true;
    lookup->found(31);
    launch();   // the prompt hears the application before the lock does, as in the program
    // Raising the rating threshold to 20 lets the share request, due at 10, come due alone first.
    prompt->setUsesUntilPrompt(20);
    ui::setAnimationsEnabled(false);
    auto animations = qScopeGuard([] { ui::setAnimationsEnabled(true); });
    ui::Window window;
    window.makeKeyAndVisible();
    auto& code = PasscodeLock::sharedLock();
    ASSERT_TRUE(code.setPasscode("2580"));
    // A one-hour timer keeps the lock from coming back on each return, until the timer is set to 0
    // below.
    code.setTimerDuration(3600);
    PasscodeLockViewController* lock = PasscodeLockViewController::sharedUser();

    // The share request comes due while the lock is up: it waits for the right code.
    lock->showLockScreenWithAnimation(false);
    ASSERT_TRUE(lock->isLockScreenShowing());
    useUntil(10);
    EXPECT_EQ(prompt->shareVisibleAlert(), nullptr);
    EXPECT_TRUE(ui::AlertView::visibleAlerts().isEmpty());
    // A wrong code keeps the lock up, and the request keeps waiting.
    lock->typeCode("1111");
    EXPECT_TRUE(ui::AlertView::visibleAlerts().isEmpty());
    lock->typeCode("2580");
    ASSERT_FALSE(lock->isLockScreenShowing());
    ASSERT_NE(prompt->shareVisibleAlert(), nullptr);
    prompt->shareVisibleAlert()->tapButtonAtIndex(0);

    // Both requests come due on the return that brings the lock up: neither shows over it,
    // the rating not even after its store lookup answered.
    useUntil(19);
    ASSERT_FALSE(lock->isLockScreenShowing());
    code.setTimerDuration(0);
    returnFromBackground();
    ASSERT_TRUE(lock->isLockScreenShowing());
    ASSERT_EQ(lookup->requests.size(), 1);
    ASSERT_TRUE(runUntil([&] { return !prompt->checkingForPrompt(); }));
    settle();
    EXPECT_EQ(ratingAlert(), nullptr);
    EXPECT_EQ(prompt->shareVisibleAlert(), nullptr);
    EXPECT_TRUE(ui::AlertView::visibleAlerts().isEmpty());
    EXPECT_FALSE(notices.calls.contains("prompt"));
    lock->typeCode("2580");
    ASSERT_FALSE(lock->isLockScreenShowing());
    EXPECT_NE(ratingAlert(), nullptr);
    EXPECT_NE(prompt->shareVisibleAlert(), nullptr);
    EXPECT_TRUE(notices.calls.contains("prompt"));
    // The two are read one after the other.
    const QList<ui::AlertView*> both{ratingAlert(), prompt->shareVisibleAlert()};
    // Only one alert is visible at a time; the second one appears after the first is dismissed.
    ASSERT_EQ(ui::AlertView::visibleAlerts().size(), 1);
    ui::AlertView* first = ui::AlertView::topAlert();
    EXPECT_TRUE(both.contains(first));
    first->dismissWithClickedButtonIndex_animated(-1, false);
    ASSERT_EQ(ui::AlertView::visibleAlerts().size(), 1);
    EXPECT_TRUE(both.contains(ui::AlertView::topAlert()));
    EXPECT_NE(ui::AlertView::topAlert(), first);
    closeAlerts();
}

TEST(StoreLookup, HttpsOnlyAndConnectionErrorsAreDelivered)
{
    HttpsAppStoreLookup lookup;
    AppStoreLookupResult plain;
    bool gotPlain = false;
    lookup.lookup(QUrl("http://127.0.0.1:9/us/lookup"), [&](const AppStoreLookupResult& r) {
        plain = r;
        gotPlain = true;
    });
    // The completion is not called inside lookup(); it arrives later.
    EXPECT_FALSE(gotPlain);   // never inline
    ASSERT_TRUE(runUntil([&] { return gotPlain; }));
    ASSERT_TRUE(plain.error);
    // A plain-http address is refused before any connection, with error code -1022.
    EXPECT_EQ(plain.error->code, -1022);

    // A port nobody listens on: the connection error arrives, on the main thread.
    QTcpServer probe;
    // The test takes a free local port and closes it again, so nothing listens there.
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();
    AppStoreLookupResult refused;
    bool got = false;
    lookup.lookup(QUrl(QString("https://127.0.0.1:%1/us/lookup").arg(port)), [&](const AppStoreLookupResult& r) {
        EXPECT_TRUE(fnd::isMainThread());
        refused = r;
        got = true;
    });
    ASSERT_TRUE(runUntil([&] { return got; }));
    // A refused connection brings no HTTP status, so the status is 0 and the error is set.
    EXPECT_EQ(refused.httpStatus, 0);
    EXPECT_TRUE(refused.error);
}
