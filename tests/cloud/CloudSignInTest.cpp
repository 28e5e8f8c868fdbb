// The browser sign-in of the cloud services against a fake authorisation server on
// 127.0.0.1: the loopback redirect with PKCE and state, the code exchange, refresh and
// its failures, sign-out with revoke, and that no token reaches the console, a URL or a
// notification.
#include "cloud/CloudClient.h"
#include "cloud/CloudNotifications.h"
#include "cloud/OAuthAuthorizer.h"
#include "tests/cloud/CloudTestSupport.h"
#include "tests/cloud/FakeOAuthServer.h"

#include "platform/foundation/Keychain.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/net/HttpClient.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Application.h"
#include "launch/ReelboxDelegate.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrlQuery>

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace cloudtest;
using cloud::OAuthAuthorizer;
using cloud::Service;
using testsupport::runUntil;

namespace {

// Holds what one asynchronous callback reported. The tests spin the event loop until called turns
// true, then read error or token.
struct Outcome {
    bool called = false;
    fnd::ErrorRef error;
    QString token;
};

// Each test gets its own fake authorisation server, test browser and console capture. TearDown
// then searches every output the test produced for any secret that server issued.
class SignInTest : public ::testing::Test {
protected:
    // Every signInChanged notification is kept so that TearDown can search it for tokens and a
    // test can count and inspect the notifications.
    void SetUp() override
    {
        fnd::NotificationCenter::defaultCenter().addObserver(this, cloud::signInChanged,
                                                             [this](const fnd::Notification& n) { notes << n; });
    }
    void TearDown() override
    {
        // The observer's block captures this, so it is removed before the fixture's members are
        // destroyed.
        fnd::NotificationCenter::defaultCenter().removeObserver(this);
        // No token anywhere it must never be: the console, an address the browser or the
        // server saw, a notification.
        const QStringList secrets = server.allSecrets();
        // firstLeak returns the first secret found, or an empty string when none is present, which
        // is the value every check here expects.
        EXPECT_EQ(firstLeak(console.text(), secrets), QString()) << "token in the console";
        QByteArray uris;
        for (const auto& s : server.seen())
            uris += s.uri + '\n';
        uris += browser.d->opened.join('\n').toUtf8();
        EXPECT_EQ(firstLeak(uris, secrets), QString()) << "token in a URL";
        QByteArray noteText;
        // For each notification, the object, the stringified userInfo and the userInfo keys joined
        // by commas are concatenated, so a token used as a key name is caught too.
        for (const auto& n : notes)
            noteText += n.object.toString().toUtf8() + QVariant(n.userInfo).toString().toUtf8() +
                        n.userInfo.keys().join(',').toUtf8();
        EXPECT_EQ(firstLeak(noteText, secrets), QString()) << "token in a notification";
    }

    // Builds an authorizer on the fake server's endpoints. Each signed-in state change it reports
    // is appended to changes, which the tests compare with sequences such as {true} or {true,
    // false}.
    std::unique_ptr<OAuthAuthorizer> make(Service s = Service::GoogleDrive)
    {
        auto a = std::make_unique<OAuthAuthorizer>(s, server.endpoints());
        a->setStateChanged([this](bool in) { changes << in; });
        return a;
    }
    // The completion block writes into a local Outcome by reference, so the event loop is run
    // until it fires. On timeout the EXPECT fails and the Outcome comes back with called still
    // false.
    Outcome signIn(OAuthAuthorizer& a)
    {
        Outcome o;
        a.signIn(browser.opener(), [&o](const fnd::ErrorRef& e) {
            o.called = true;
            o.error = e;
        });
        EXPECT_TRUE(runUntil([&] { return o.called; }));
        return o;
    }
    // Waits in the same way for accessToken, whose callback brings either a token or an error.
    Outcome token(OAuthAuthorizer& a)
    {
        Outcome o;
        a.accessToken([&o](const QString& t, const fnd::ErrorRef& e) {
            o.called = true;
            o.token = t;
            o.error = e;
        });
        EXPECT_TRUE(runUntil([&] { return o.called; }));
        return o;
    }
    // A keychain item is a file at itemPath, so its existence tells whether tokens are stored for
    // the service.
    static bool keychainHolds(Service s)
    {
        return QFileInfo::exists(fnd::Keychain::itemPath(OAuthAuthorizer::keychainService(),
                                                         OAuthAuthorizer::keychainAccount(s)));
    }
    // GET /api/check with the token; the status.
    long check(const QString& token)
    {
        // A bearer request to the fake server's check endpoint. Its status shows whether the
        // server currently accepts the token.
        net::HttpClientRequest r;
        r.url = server.url("/api/check");
        r.headers << qMakePair(QByteArray("Authorization"), "Bearer " + token.toUtf8());
        // -1 means no answer yet. The finished block writes status by reference, so the function
        // waits for it before returning.
        long status = -1;
        net::HttpCallbacks cb;
        cb.finished = [&status](const net::HttpResult& res) { status = res.status; };
        net::HttpClient::shared().start(std::move(r), std::move(cb));
        EXPECT_TRUE(runUntil([&] { return status != -1; }));
        return status;
    }

    ConsoleCapture console;
    FakeOAuthServer server;
    TestBrowser browser;
    QList<fnd::Notification> notes;
    QList<bool> changes;
};

TEST_F(SignInTest, BrowserSignInStoresTokensInTheKeychain)
{
    auto a = make();
    const Outcome o = signIn(*a);
    ASSERT_FALSE(o.error) << o.error->description.toStdString();
    EXPECT_TRUE(a->canAuthorize());
    EXPECT_EQ(changes, QList<bool>{true});
    // S256 is the PKCE method that sends a SHA-256 digest of the verifier rather than the verifier
    // itself.
    EXPECT_EQ(server.lastChallengeMethod(), "S256");
    EXPECT_FALSE(server.verifierChecksFailed());

    // The authorise address: our client, a loopback redirect, a state and a challenge.
    ASSERT_FALSE(browser.d->opened.isEmpty());
    // The first address opened is the authorise request. redirect_uri is fully decoded so that its
    // host can be compared.
    const QUrlQuery q{QUrl(browser.d->opened.first())};
    const QUrl redirect(q.queryItemValue("redirect_uri", QUrl::FullyDecoded));
    EXPECT_EQ(redirect.host(), "127.0.0.1");
    EXPECT_FALSE(q.queryItemValue("state").isEmpty());
    // PKCE verifiers are at least 43 characters, and a base64url SHA-256 challenge is exactly 43.
    EXPECT_GE(q.queryItemValue("code_challenge").size(), 43);
    EXPECT_EQ(q.queryItemValue("client_id"), "test-client");

    // The code went only into the token request's body; the verifier matched.
    const auto tokenCalls = server.seenAt("/token");
    ASSERT_EQ(tokenCalls.size(), 1);
    EXPECT_EQ(tokenCalls[0].method, "POST");
    EXPECT_EQ(tokenCalls[0].form("grant_type"), "authorization_code");
    EXPECT_GE(tokenCalls[0].form("code_verifier").size(), 43);

    // Stored at mode 0600 and read back by a new authorizer (the next run).
    ASSERT_TRUE(keychainHolds(Service::GoogleDrive));
    // Masking st_mode with 0777 drops the file-type bits and leaves only the permissions. 0600
    // means only the owner can read and write the file.
    struct stat st {};
    ASSERT_EQ(::stat(fnd::Keychain::itemPath(OAuthAuthorizer::keychainService(),
                                             OAuthAuthorizer::keychainAccount(Service::GoogleDrive))
                         .toLocal8Bit()
                         .constData(),
                     &st),
              0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A second authorizer for the same service must find the stored tokens on its own, as the next
    // program run would.
    auto again = make();
    EXPECT_TRUE(again->canAuthorize());
    const Outcome t = token(*again);
    EXPECT_EQ(t.token, server.currentAccess());
    EXPECT_EQ(check(t.token), 200);

    // One-shot: the listener is closed once its redirect came; the same answer again is
    // not taken.
    QString answered;
    // The redirect the browser followed is the opened address made of redirect_uri plus a query
    // carrying the code and state.
    for (const QString& u : browser.d->opened)
        if (u.startsWith(redirect.toString() + "?"))
            answered = u;
    ASSERT_FALSE(answered.isEmpty());
    browser.d->follow = false;
    long status = -1;
    net::HttpClientRequest r;
    r.url = QUrl(answered);
    net::HttpCallbacks cb;
    bool failed = false;
    cb.finished = [&](const net::HttpResult& res) {
        status = res.status;
        failed = bool(res.error);
    };
    net::HttpClient::shared().start(std::move(r), std::move(cb));
    ASSERT_TRUE(runUntil([&] { return status != -1 || failed; }));
    // Either the connection fails because the listener has closed, or it answers 410. Both show
    // that the same code cannot be delivered twice.
    EXPECT_TRUE(failed || status == 410) << status;
}

TEST_F(SignInTest, DeniedSignInStoresNothing)
{
    // With authorise denied, the callback must report AuthDenied, nothing may be stored, no code
    // exchange may happen and no state change may be reported.
    server.setDenyAuthorize(true);
    auto a = make();
    const Outcome o = signIn(*a);
    ASSERT_TRUE(o.error);
    EXPECT_EQ(o.error->domain, cloud::kAuthErrorDomain);
    EXPECT_EQ(o.error->code, cloud::AuthDenied);
    EXPECT_FALSE(a->canAuthorize());
    EXPECT_FALSE(a->isSigningIn());
    EXPECT_FALSE(keychainHolds(Service::GoogleDrive));
    EXPECT_TRUE(server.seenAt("/token").isEmpty());
    EXPECT_TRUE(changes.isEmpty());
}

// A service whose settings are incomplete names the keys it misses and the file they go
// in; added there by hand, as a user would in an editor, they are what a sign-in reads.
TEST_F(SignInTest, MissingSettingsAreNamedWithTheFileThatHoldsThem)
{
    // Only clientId is saved, so the settings lack authorizeUrl and tokenUrl. The error must name
    // those two keys and not the one that is present.
    const cloud::ServiceEndpoints full = server.endpoints();
    cloud::ServiceEndpoints partial;
    partial.clientId = full.clientId;
    partial.saveToSettings(Service::GoogleDrive);
    OAuthAuthorizer before(Service::GoogleDrive, cloud::ServiceEndpoints::fromSettings(Service::GoogleDrive));
    const Outcome refused = signIn(before);
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->code, cloud::AuthNotConfigured);
    const QString said = refused.error->description;
    EXPECT_TRUE(said.contains("cloud.gdrive.authorizeUrl and cloud.gdrive.tokenUrl are missing")) << said.toStdString();
    EXPECT_FALSE(said.contains("clientId")) << said.toStdString();
    // The refusal happens before any browser is opened.
    EXPECT_TRUE(browser.d->opened.isEmpty());

    // The description names the settings file. The pattern captures the run of non-space
    // characters ending in .ini that follows "settings file".
    const QRegularExpressionMatch file = QRegularExpression("settings file (\\S+\\.ini)").match(said);
    ASSERT_TRUE(file.hasMatch()) << said.toStdString();
    QFile ini(file.captured(1));
    ASSERT_TRUE(ini.open(QIODevice::Append | QIODevice::Text)) << ini.fileName().toStdString();
    // Appends key=value lines, as a user editing the file would. toEncoded gives the URL as bytes.
    ini.write("cloud.gdrive.authorizeUrl=" + full.authorizeUrl.toEncoded() + "\n");
    ini.write("cloud.gdrive.tokenUrl=" + full.tokenUrl.toEncoded() + "\n");
    ini.close();
    // Synchronising before fromSettings reads again is what lets the edited file be seen by the
    // next authorizer.
    fnd::UserDefaults::standard().synchronize();
    OAuthAuthorizer after(Service::GoogleDrive, cloud::ServiceEndpoints::fromSettings(Service::GoogleDrive));
    const Outcome o = signIn(after);
    EXPECT_FALSE(o.error) << o.error->description.toStdString();
    EXPECT_TRUE(after.canAuthorize());
}

TEST_F(SignInTest, ListenerIgnoresCallbacksWithAnotherState)
{
    // Any local program can reach the listener's port; its guesses must not end the
    // sign-in the user is completing in the browser.
    browser.d->follow = false;
    auto a = make();
    Outcome o;
    a->signIn(browser.opener(), [&o](const fnd::ErrorRef& e) {
        o.called = true;
        o.error = e;
    });
    // With following off, the browser stops at the redirect and records it in lastLocation, so the
    // test delivers it to the listener itself. finished reaching 1 marks that point.
    ASSERT_TRUE(runUntil([&] { return browser.d->finished == 1; }));
    const QUrl redirect = browser.d->lastLocation;
    ASSERT_EQ(redirect.host(), "127.0.0.1");
    // Returns the HTTP status, or -1 when the request failed without an answer.
    auto get = [](const QUrl& url) {
        long status = -1;
        bool failed = false;
        net::HttpClientRequest r;
        r.url = url;
        net::HttpCallbacks cb;
        cb.finished = [&](const net::HttpResult& res) {
            status = res.status;
            failed = bool(res.error);
        };
        net::HttpClient::shared().start(std::move(r), std::move(cb));
        EXPECT_TRUE(runUntil([&] { return status != -1 || failed; }));
        return failed ? -1 : status;
    };
    // Wrong state, no state, an error with an empty state and an error with a wrong state. Each
    // must get 400 and leave the sign-in running.
    for (const char* query : {"code=CODE-forged&state=forged", "code=CODE-forged", "error=access_denied&state=",
                              "error=access_denied&state=x"}) {
        SCOPED_TRACE(query);
        QUrl forged = redirect;
        forged.setQuery(QString::fromLatin1(query));
        EXPECT_EQ(get(forged), 400);
        EXPECT_TRUE(a->isSigningIn());
    }
    // None of the forged calls completed the sign-in.
    EXPECT_FALSE(o.called);

    // The browser's own redirect still completes the sign-in.
    EXPECT_EQ(get(redirect), 200);
    // Exactly one token request shows that the forged code was never exchanged.
    ASSERT_TRUE(runUntil([&] { return o.called; }));
    EXPECT_FALSE(o.error) << o.error->description.toStdString();
    EXPECT_TRUE(a->canAuthorize());
    EXPECT_EQ(server.seenAt("/token").size(), 1);
}

TEST_F(SignInTest, ExpiredTokenRefreshOutcomes)
{
    using RA = FakeOAuthServer::RefreshAnswer;
    // code is the error expected when no fresh token comes back.
    struct Case {
        const char* name;
        RA answer;
        bool fresh;         // a new token came back
        bool signedIn;      // still signed in afterwards
        int code;
    };
    const std::vector<Case> cases = {
        {"renewed", RA::Ok, true, true, 0},
        {"refresh refused: invalid_grant", RA::InvalidGrant, false, false, cloud::AuthSessionEnded},
        {"an unrelated 400", RA::Unrelated400, false, true, cloud::AuthServiceFailed},
        {"service busy", RA::ServerError, false, true, cloud::AuthServiceFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        changes.clear();
        // Tokens that live less than the slack are refreshed before every use.
        server.setAccessLifetime(30);
        // Reset before each sign-in, so the previous case's refresh answer does not carry over.
        server.setRefreshAnswer(RA::Ok);
        auto a = make();
        ASSERT_FALSE(signIn(*a).error);
        const QString first = server.currentAccess();
        server.setRefreshAnswer(c.answer);
        const Outcome t = token(*a);
        // An error is expected exactly in the cases that yield no fresh token.
        EXPECT_EQ(bool(t.error), !c.fresh);
        if (c.fresh) {
            EXPECT_NE(t.token, first);
            EXPECT_EQ(check(t.token), 200);
        } else {
            EXPECT_EQ(t.error->code, c.code);
            EXPECT_TRUE(t.token.isEmpty());
        }
        // Only invalid_grant ends the session: canAuthorize turns false, the keychain item goes
        // and changes gains a false. An unrelated 400 or a server error keeps the stored tokens
        // and reports AuthServiceFailed.
        EXPECT_EQ(a->canAuthorize(), c.signedIn);
        EXPECT_EQ(keychainHolds(Service::GoogleDrive), c.signedIn);
        const QList<bool> expected = c.signedIn ? QList<bool>{true} : QList<bool>({true, false});
        EXPECT_EQ(changes, expected);
        // Signing out leaves no keychain item behind for the next case.
        a->signOut();
    }
}

TEST_F(SignInTest, RejectedTokenIsRefreshedOnceForAllRequests)
{
    auto a = make();
    ASSERT_FALSE(signIn(*a).error);
    const Outcome t = token(*a);
    ASSERT_EQ(check(t.token), 200);
    // The count so far includes the code exchange at sign-in, so later counts are taken relative
    // to it.
    const int refreshesBefore = int(server.seenAt("/token").size());

    // The service stops taking the token: two requests see 401 and both report it.
    server.rejectCurrentAccess();
    ASSERT_EQ(check(t.token), 401);
    // Both reports name the same rejected token before any refresh has answered. The authorizer
    // must join them into one refresh, and the server then sees one new /token request.
    QList<Outcome> retried(2);
    for (Outcome& o : retried)
        a->tokenRejected(t.token, [&o](const QString& tok, const fnd::ErrorRef& e) {
            o.called = true;
            o.token = tok;
            o.error = e;
        });
    ASSERT_TRUE(runUntil([&] { return retried[0].called && retried[1].called; }));
    EXPECT_EQ(int(server.seenAt("/token").size()) - refreshesBefore, 1);
    for (const Outcome& o : retried) {
        ASSERT_FALSE(o.error);
        EXPECT_NE(o.token, t.token);
        EXPECT_EQ(check(o.token), 200);
    }
    // A late report of the old token gets the new one without another refresh.
    Outcome late;
    // A report of the old token arriving after the refresh has finished gets the already refreshed
    // token.
    a->tokenRejected(t.token, [&late](const QString& tok, const fnd::ErrorRef&) {
        late.called = true;
        late.token = tok;
    });
    ASSERT_TRUE(runUntil([&] { return late.called; }));
    EXPECT_EQ(late.token, retried[0].token);
    EXPECT_EQ(int(server.seenAt("/token").size()) - refreshesBefore, 1);
}

TEST_F(SignInTest, SignOutRevokesAtTheService)
{
    // Whatever state the access token is in at the service, signing out leaves no token
    // there that could be renewed.
    struct Case {
        Service service;
        bool accessExpired;
    };
    // Each service with its access token either live or already rejected by the service. The
    // revoke must work in both states.
    for (const Case& c : {Case{Service::GoogleDrive, false}, Case{Service::GoogleDrive, true},
                          Case{Service::Dropbox, false}, Case{Service::Dropbox, true}}) {
        SCOPED_TRACE(CloudClient::serviceName(c.service).toStdString() + (c.accessExpired ? ", expired" : ", live"));
        auto a = make(c.service);
        ASSERT_FALSE(signIn(*a).error);
        // The refresh token issued by this sign-in is checked afterwards to be dead at the server.
        const QString refresh = server.issuedRefresh().last();
        if (c.accessExpired)
            server.rejectCurrentAccess();
        const int before = int(server.seenAt("/revoke").size());
        bool revoked = false;
        // Local state is cleared at once: canAuthorize and the keychain are checked before the
        // revoke callback has run.
        a->signOut([&] { revoked = true; });
        EXPECT_FALSE(a->canAuthorize());
        EXPECT_FALSE(keychainHolds(c.service));
        ASSERT_TRUE(runUntil([&] { return revoked; }));
        EXPECT_EQ(int(server.seenAt("/revoke").size()), before + 1);
        EXPECT_FALSE(server.refreshAlive(refresh));
        // After sign-out, asking for a token reports AuthNotSignedIn rather than trying a refresh.
        Outcome t = token(*a);
        ASSERT_TRUE(t.error);
        EXPECT_EQ(t.error->code, cloud::AuthNotSignedIn);
    }
}

TEST_F(SignInTest, DropboxRedirectThroughTheUrlEntry)
{
    // The browser hands the redirect to the program as a URL instead of the listener.
    CloudClient* client = CloudClient::shareInstance();
    // The shared client reads the fake server's endpoints as Dropbox settings only after
    // reloadSettings.
    server.endpoints().saveToSettings(Service::Dropbox);
    client->reloadSettings();
    browser.d->follow = false;
    client->setBrowserOpener(browser.opener());
    DropboxSession* session = client->dropboxSession();
    ASSERT_FALSE(session->isLinked());
    // Starts the browser sign-in with no presenting controller. With following off, the redirect
    // stops in lastLocation.
    session->linkFromController(nullptr);
    ASSERT_TRUE(runUntil([&] { return browser.d->finished == 1; }));
    const QUrl redirect = browser.d->lastLocation;
    ASSERT_TRUE(redirect.isValid());

    // Another state, or no code, is not ours.
    QUrl forged = redirect;
    // Replaces only the state and keeps the real code, so the rejection rests on the state alone.
    QUrlQuery fq(forged);
    fq.removeAllQueryItems("state");
    fq.addQueryItem("state", "forged");
    forged.setQuery(fq);
    EXPECT_FALSE(session->handleOpenURL(forged));
    EXPECT_FALSE(session->handleOpenURL(QUrl("db-key://1/connect")));

    bool settled = false;
    // Accepting the URL starts the code exchange. whenLinkSettles waits for it to finish before
    // isLinked is checked.
    EXPECT_TRUE(session->handleOpenURL(redirect));
    session->whenLinkSettles([&] { settled = true; });
    ASSERT_TRUE(runUntil([&] { return settled; }));
    EXPECT_TRUE(session->isLinked());
    EXPECT_FALSE(session->handleOpenURL(redirect));   // used once
    // Exactly one notification is expected, reporting Dropbox as signed in.
    ASSERT_EQ(notes.size(), 1);
    EXPECT_EQ(notes[0].object.toString(), "Dropbox");
    EXPECT_TRUE(notes[0].userInfo.value("signedIn").toBool());

    // Logout unlinks at once. The revoke reaches the server later, so it is waited for.
    client->logoutFromDropbox();
    EXPECT_FALSE(session->isLinked());
    ASSERT_TRUE(runUntil([&] { return server.seenAt("/revoke").size() == 1; }));
    // The client is shared across tests, so it must not keep an opener that points at this test's
    // browser.
    client->setBrowserOpener(nullptr);
}

TEST_F(SignInTest, LaunchConfirmsTheLinkOnceTheCodeIsExchanged)
{
    // The program opened with the sign-in redirect: the code is exchanged first, and only
    // then does the launch judge the link (it must not unlink a sign-in still completing).
    CloudClient* client = CloudClient::shareInstance();
    server.endpoints().saveToSettings(Service::Dropbox);
    client->reloadSettings();
    browser.d->follow = false;
    client->setBrowserOpener(browser.opener());
    client->dropboxSession()->linkFromController(nullptr);
    ASSERT_TRUE(runUntil([&] { return browser.d->finished == 1; }));

    ReelboxDelegate delegate;
    // Opening the program with the redirect must be accepted, and the code exchange must finish
    // before the launch checks the link.
    EXPECT_TRUE(delegate.application_openURL_sourceApplication_annotation(&ui::Application::shared(),
                                                                          browser.d->lastLocation, QString(), QVariant()));
    // The success alert appears once the link is confirmed. It is dismissed so that no alert is
    // left behind.
    ASSERT_TRUE(runUntil([] { return ui::AlertView::topAlert() != nullptr; }));
    EXPECT_EQ(ui::AlertView::topAlert()->title(), "Login Successfull!");
    ui::AlertView::topAlert()->dismissWithClickedButtonIndex_animated(0, false);
    EXPECT_TRUE(client->dropboxSession()->isLinked());
    // No revoke means the launch did not undo the link that was still completing.
    EXPECT_TRUE(server.seenAt("/revoke").isEmpty());
    client->logoutFromDropbox();
    client->setBrowserOpener(nullptr);
}

TEST(CloudClientActivity, IndicatorFollowsOverlappingDropboxRequests)
{
    CloudClient* c = CloudClient::shareInstance();
    // The client is shared, so the count must start at zero for the checks below to hold.
    ASSERT_EQ(c->networkRequestCount(), 0u);
    c->networkRequestStarted();
    c->networkRequestStarted();
    // The indicator stays on while any request is outstanding, counting two overlapping starts.
    EXPECT_TRUE(c->networkActivityIndicatorVisible());
    c->networkRequestStopped();
    EXPECT_TRUE(c->networkActivityIndicatorVisible());
    c->networkRequestStopped();
    EXPECT_FALSE(c->networkActivityIndicatorVisible());
    // A stray stop never wraps the count round (which would keep the indicator on).
    c->networkRequestStopped();
    EXPECT_EQ(c->networkRequestCount(), 0u);
    // After the stray stop, one start and one stop still hide the indicator, so the count stayed
    // at zero.
    c->networkRequestStarted();
    c->networkRequestStopped();
    EXPECT_FALSE(c->networkActivityIndicatorVisible());
}

} // namespace
