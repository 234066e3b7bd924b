/*
 * Runs sign-in links through the real session manager and URL router against a fake service, a
 * test keychain and a clock moved by hand. A link enters either at the manager's
 * handleAuthCallback or at the router, which queues it until configure hands the manager over. The
 * service then exchanges the link's refresh token for a new pair, and the tests compare what is
 * shown, what is stored and which tokens are still live. Many hold the service's reply to look at
 * the state in between. Each test starts from a wiped store with new objects.
 */
#include "SessionTestFixture.h"

#include "session/AuthURLRouter.h"
#include "session/SharedAuthManager.h"
#include "support/TestSupport.h"

#include <QScopeGuard>
#include <QSignalSpy>

using namespace pendra;
using namespace pendra::test;

namespace {
// Put into one legacy link as its code parameter, then searched for in the console output, since
// it must not be printed either.
const QString kOAuthCode = QStringLiteral("oauth-authorisation-code-4f1d9c2b");
}

// Sign-in callback URLs: the session manager's handling of the web sign-in's callback, and the router
// that every URL opened in the application passes through.
class TestAuthCallback : public QObject {
    Q_OBJECT
    KeychainTestEnvironment m_env;
    // Members are destroyed in reverse order, so the router and the manager, both built with this
    // clock, go before it and before the server. Keep the clock and the server declared first.
    std::unique_ptr<ManualClock> m_clock;
    std::unique_ptr<FakeAuthServer> m_server;
    std::unique_ptr<SharedAuthManager> m_manager;
    std::unique_ptr<AuthURLRouter> m_router;

    // The router and manager as the application wires them, the manager handed over.
    void configure()
    {
        // This installs the router's client in the manager, which also starts the restore of a
        // stored session. The wait covers the sign-in check alone: a restore may still be running
        // afterwards, so tests that read stored tokens wait for isStoredSessionRestoreInProgress
        // as well. A failed check in here ends this helper, not the test that called it.
        m_router->configure(m_manager.get());
        QTRY_VERIFY(!m_manager->isAuthCheckInProgress());
    }

    // Secrets must never reach a console line whole.
    static void verifyNoSecretIn(const QStringList& lines, const QStringList& secrets)
    {
        // Pass no empty secret: every string contains the empty one, so a token that was
        // unexpectedly missing from the keychain would fail on the first line printed. A shortened
        // form of a token passes, as the search is for the whole value.
        for (const QString& line : lines)
            for (const QString& secret : secrets)
                QVERIFY2(!line.contains(secret), qPrintable(QStringLiteral("secret in: ") + line));
    }

    // Each line appears, after the one before it.
    static void verifyInOrder(const QStringList& seen, const QStringList& lines)
    {
        // Lines are matched whole, and others may stand between them. With a, x, b seen, the list
        // a, b is found at 0 and then, searching from 1, at 2. The list b, a fails: b is at 2 and
        // nothing is left from 3 on. A line listed twice has to be printed twice.
        qsizetype from = 0;
        for (const QString& line : lines) {
            const qsizetype at = seen.indexOf(line, from);
            QVERIFY2(at >= 0, qPrintable(QStringLiteral("missing or out of order: ") + line));
            from = at + 1;
        }
    }

private slots:
    // A skip or failure in initTestCase keeps the rest of the class from running, so the tests
    // below can take a working keychain for granted.
    void initTestCase() { PENDRA_REQUIRE_KEYCHAIN(m_env); }

    void init()
    {
        // Values inherited from the shell that starts the tests would otherwise carry over into
        // the objects made below.
        qunsetenv("MOCK_AUTH");
        qunsetenv("REAL_AUTH");
        wipeStoredSession();
        m_clock = std::make_unique<ManualClock>();
        m_server = std::make_unique<FakeAuthServer>();
        // The router makes its first client when it is constructed, from the configuration, so the
        // fake service has to be the configured one before that. Tests that blank SUPABASE_URL do
        // not put it back and count on this call in the next init.
        m_server->useAsAuthService();
        m_manager = std::make_unique<SharedAuthManager>(*m_clock);
        m_router = std::make_unique<AuthURLRouter>(*m_clock);
        // Replaces the raising of the main window, as there is none in these tests. A test that
        // makes its own router and delivers a link through it sets this again where needed.
        m_router->setBringMainWindowToFront([] {});
    }

    void cleanup()
    {
        // The order counts. The router goes first because it was given the manager, then the
        // manager. Clients are deleted from the event loop, so their pending deletions are run
        // while the server they talk to and the clock they were made with still exist.
        m_router.reset();
        m_manager.reset();
        deleteReleasedObjects();
        m_server.reset();
        m_clock.reset();
    }

    void callbackFailures_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("message");

        // A session that just passes each local check: 21 characters of access token, 6 of refresh
        // token, an hour to run. The rows below spoil one field each, by the smallest step (20
        // characters, 5 characters, one second ago), so the message shows which check refused it.
        // The expired row also proves that 21 and 6 are long enough.
        const auto issued = [] {
            FakeAuthServer::IssuedSession s;
            s.accessToken = QStringLiteral("a").repeated(21);
            s.refreshToken = QStringLiteral("r").repeated(6);
            s.expiresAt = QDateTime::currentSecsSinceEpoch() + 3600;
            s.user = kAda;
            return s;
        };
        const QString base = kAppIdentifier + QStringLiteral("://auth-success");
        QTest::newRow("no data") << base + "?other=1"
                                 << "Invalid callback URL: missing data parameter";
        // A name without an equals sign has no value, so the search goes on to the fragment. There
        // is none here, hence the same message as for a missing name.
        QTest::newRow("data without a value, no fragment") << base + "?data"
                                                           << "Invalid callback URL: missing data parameter";
        // %21 is an exclamation mark, which is not in the base64 alphabet, so decoding is what
        // fails.
        QTest::newRow("not base64") << base + "?data=%21%21%21"
                                    << "Invalid callback data: could not decode base64";
        // Decodes well and is valid JSON, but lacks the refresh token, the expiry and the user, so
        // the failure is in reading the payload.
        QTest::newRow("not the payload") << base + "?data=" + base64Url(R"({"access_token":"x"})")
                                         << "Invalid callback data: could not parse authentication information";
        auto shortAccess = issued();
        shortAccess.accessToken = QStringLiteral("a").repeated(20);
        QTest::newRow("access token of 20 characters")
            << callbackURL(shortAccess).toString() << "Invalid authentication tokens received in callback.";
        auto shortRefresh = issued();
        shortRefresh.refreshToken = QStringLiteral("r").repeated(5);
        QTest::newRow("refresh token of 5 characters")
            << callbackURL(shortRefresh).toString() << "Invalid authentication tokens received in callback.";
        auto expired = issued();
        expired.expiresAt = QDateTime::currentSecsSinceEpoch() - 1;
        QTest::newRow("expired") << callbackURL(expired).toString()
                                 << "Received expired authentication token from callback.";
    }

    void callbackFailures()
    {
        QFETCH(QString, url);
        QFETCH(QString, message);

        // A signed-in user with a stored session: a bad callback must leave that session alone.
        const auto current = m_server->createSession(kGrace);
        // Stored before the client is installed, because installing the client is what starts the
        // restore that signs Grace in.
        KeychainManager().storeTokens(current.accessToken, current.refreshToken, double(current.expiresAt));
        m_manager->setSupabaseClient(makeClient(*m_server, *m_clock));
        QTRY_VERIFY(m_manager->isUserSignedIn());
        QTRY_VERIFY(!m_manager->isStoredSessionRestoreInProgress());
        QVERIFY(!m_manager->isAuthCheckInProgress());
        // Read only now that the restore is over. The restore refreshes the session and stores a
        // new pair, so values taken earlier would differ for a reason that has nothing to do with
        // the bad link.
        const QString storedAccess = storedToken("access_token");
        const QString storedRefresh = storedToken("refresh_token");

        m_manager->handleAuthCallback(QUrl(url));
        QTRY_COMPARE(m_manager->authenticationError(), std::optional<QString>(message));
        QVERIFY(!m_manager->isAuthCheckInProgress());
        QVERIFY(!m_manager->isStoredSessionRestoreInProgress());
        QCOMPARE(storedToken("access_token"), storedAccess);
        QCOMPARE(storedToken("refresh_token"), storedRefresh);
        QVERIFY(m_manager->isUserSignedIn());
        QCOMPARE(m_manager->userEmail(), kGrace.email);
    }

    // The link's session is neither stored nor shown until the service has accepted it.
    void validCallbackSignsInOnceConfirmed()
    {
        // With nothing stored the first check ends signed out. Waiting for that keeps it from
        // being mistaken for the check that the link starts below.
        m_manager->setSupabaseClient(makeClient(*m_server, *m_clock));
        QTRY_VERIFY(!m_manager->isAuthCheckInProgress());
        const auto issued = m_server->createSession(kAda);
        ConsoleCapture console;

        // Holding the reply freezes the sign-in between the request and the answer, which is where
        // an early store or an early display would show.
        m_server->setHoldsTokenReplies(true);
        m_manager->handleAuthCallback(callbackURL(issued));
        // Checked without a wait: the flag has to be up when handleAuthCallback returns, so that
        // the interface shows the check at once.
        QVERIFY(m_manager->isAuthCheckInProgress());
        // A held reply means that the service has received the request. The checks that follow
        // therefore describe a sign-in under way, not one that has yet to start.
        QTRY_COMPARE(m_server->heldReplyCount(), 1);
        QVERIFY(!m_manager->isUserSignedIn());
        QVERIFY(m_manager->accessToken().isEmpty());
        QVERIFY(m_manager->isAuthCheckInProgress());
        QCOMPARE(storedToken("refresh_token"), QString());

        m_server->releaseHeldReplies();
        QTRY_VERIFY(m_manager->isUserSignedIn());
        QVERIFY(!m_manager->isAuthCheckInProgress());
        // Confirming exchanges the link's refresh token for a new one. Storing the link's own
        // token would leave a spent one for the next start, so the stored token must be the live
        // one from the answer.
        QVERIFY(!m_server->isRefreshTokenLive(issued.refreshToken));
        QVERIFY(m_server->isRefreshTokenLive(storedToken("refresh_token")));
        QCOMPARE(m_manager->accessToken(), storedToken("access_token"));
        QCOMPARE(m_manager->userId(), kAda.id);
        QCOMPARE(m_manager->userName(), QStringLiteral("Ada Lovelace"));
        QVERIFY(!m_manager->isStoredSessionRestoreInProgress());
        QVERIFY(m_manager->tokenRefreshTimer().isPending());
        QCOMPARE(m_manager->authenticationError(), std::nullopt);
        // Both pairs are searched for: the one the link carried and the one the service gave in
        // return. The stored tokens are read here, after the sign-in, so they are the new ones.
        verifyNoSecretIn(console.lines(),
            { issued.accessToken, issued.refreshToken, storedToken("refresh_token"), storedToken("access_token") });
    }

    // Any web page can open a sign-in link. One the service does not accept changes nothing: the session
    // that was there (or none) stays, stored and shown, and the user is told the link failed.
    void confirmationFailure_data()
    {
        // How the rows are read: an empty message means that no error may be shown. An empty
        // ending means that the message must match exactly. With both set, the text in between is
        // the network's own and only has to be there.
        QTest::addColumn<QString>("failure"); // "revoked", "network", "superseded"
        QTest::addColumn<bool>("signedInBefore");
        QTest::addColumn<QString>("message"); // with detail: its opening
        QTest::addColumn<QString>("ending"); // with detail: its ending
        const QString refused = QStringLiteral("This sign-in link was refused.");
        QTest::newRow("refused, signed out") << "revoked" << false << refused + " Please sign in again."
                                             << "";
        QTest::newRow("refused, signed in")
            << "revoked" << true << refused + " You are still signed in as grace@example.com."
            << "";
        // The network's own words end no sentence: the next one does not run on from them.
        QTest::newRow("network error, signed in") << "network" << true << "Could not complete the sign-in: "
                                                  << ". You are still signed in as grace@example.com.";
        QTest::newRow("network error, signed out") << "network" << false << "Could not complete the sign-in: "
                                                   << ". Please sign in again.";
        QTest::newRow("refused after a later link signed in") << "superseded" << false << ""
                                                              << "";
    }

    void confirmationFailure()
    {
        QFETCH(QString, failure);
        QFETCH(bool, signedInBefore);
        QFETCH(QString, message);
        QFETCH(QString, ending);

        if (signedInBefore) {
            const auto current = m_server->createSession(kGrace);
            KeychainManager().storeTokens(current.accessToken, current.refreshToken, double(current.expiresAt));
        }
        // Installing the client restores Grace's session in the rows that stored one. Both flags
        // must be down before the snapshots, or the restore's own refresh would change the tokens
        // being compared.
        m_manager->setSupabaseClient(makeClient(*m_server, *m_clock));
        QTRY_VERIFY(!m_manager->isAuthCheckInProgress());
        QTRY_VERIFY(!m_manager->isStoredSessionRestoreInProgress());
        QCOMPARE(m_manager->isUserSignedIn(), signedInBefore);
        const QString storedAccess = storedToken("access_token");
        const QString storedRefresh = storedToken("refresh_token");
        const QString shownAccess = m_manager->accessToken();

        const auto issued = m_server->createSession(kAda);
        // A connection that is cut gives no reply to hold, so this case is kept apart. In the
        // others Ada's session is revoked before the link is opened, which makes the service
        // refuse it, and the refusal is held so that a later link can overtake it.
        if (failure == QLatin1String("network")) {
            m_server->setHangsUpTokenRequests(true);
        } else {
            m_server->revokeSessions(kAda.id);
            m_server->setHoldsTokenReplies(true);
        }
        m_manager->handleAuthCallback(callbackURL(issued));
        // At least one, not exactly one: restoring Grace's session asks at the same path, so the
        // count may already have started.
        QTRY_VERIFY(m_server->requestCount("/auth/v1/token") >= 1);
        if (failure != QLatin1String("network")) {
            QTRY_COMPARE(m_server->heldReplyCount(), 1);
            if (failure == QLatin1String("superseded")) {
                // New requests are answered again while Ada's refusal stays held. Grace's link is
                // thus confirmed first, and the release below delivers the refusal to a manager
                // that has moved on.
                m_server->setHoldsTokenReplies(false);
                m_manager->handleAuthCallback(callbackURL(m_server->createSession(kGrace)));
                QTRY_VERIFY(m_manager->isUserSignedIn());
            }
            m_server->releaseHeldReplies();
        }
        QTRY_VERIFY(!m_manager->isAuthCheckInProgress());
        // One wait for both kinds of row: an error must appear where a message is expected, and
        // none may be there in the superseded row.
        QTRY_VERIFY(m_manager->authenticationError().has_value() == !message.isEmpty());
        // Gives anything still queued a chance to run before the checks that nothing else has
        // changed.
        QCoreApplication::processEvents();
        QVERIFY(!m_manager->isStoredSessionRestoreInProgress());
        // The refusal belongs to a link that no longer counts, so it must neither sign Grace out
        // nor show an error. The rest of the test compares with the state before the link, which
        // does not apply here.
        if (failure == QLatin1String("superseded")) {
            QVERIFY(m_manager->isUserSignedIn());
            QCOMPARE(m_manager->userEmail(), kGrace.email);
            QCOMPARE(m_manager->accessToken(), storedToken("access_token"));
            QVERIFY(m_server->isRefreshTokenLive(storedToken("refresh_token")));
            QCOMPARE(m_manager->authenticationError(), std::nullopt);
            return;
        }
        const QString shown = m_manager->authenticationError().value_or(QString());
        if (ending.isEmpty())
            QCOMPARE(shown, message);
        else
            QVERIFY2(
                shown.startsWith(message) && shown.endsWith(ending) && shown.size() > message.size() + ending.size(),
                qPrintable(shown));
        QCOMPARE(m_manager->isUserSignedIn(), signedInBefore);
        QCOMPARE(m_manager->accessToken(), shownAccess);
        QCOMPARE(storedToken("access_token"), storedAccess);
        QCOMPARE(storedToken("refresh_token"), storedRefresh);
        if (signedInBefore) {
            QCOMPARE(m_manager->userEmail(), kGrace.email);
            // Equal strings in the keychain are not enough: the service must still accept the
            // token, or the user would be signed out at the next refresh.
            QVERIFY(m_server->isRefreshTokenLive(storedRefresh));
        }
    }

    // The service answers after the time limit: the user is told, and the answer, when it comes, still
    // signs in (the service has spent the link's refresh token by then).
    void confirmationAfterTheTimeLimit()
    {
        m_manager->setSupabaseClient(makeClient(*m_server, *m_clock));
        QTRY_VERIFY(!m_manager->isAuthCheckInProgress());
        const auto issued = m_server->createSession(kAda);
        m_server->setHoldsTokenReplies(true);
        m_manager->handleAuthCallback(callbackURL(issued));
        QTRY_COMPARE(m_server->heldReplyCount(), 1);

        // The limit is in nanoseconds and the clock takes seconds, hence the division: a limit of
        // 5,000,000,000 would be 5.0. The message is compared right after this, without a wait, so
        // the timeout has to fire within advance.
        m_clock->advance(double(SharedAuthManager::refreshTimeLimit) / 1e9);
        QCOMPARE(m_manager->authenticationError(),
            std::optional(QStringLiteral("The sign-in service did not answer in time. Please sign in again.")));
        QVERIFY(!m_manager->isAuthCheckInProgress());
        QVERIFY(!m_manager->isUserSignedIn());

        // The answer arrives after the user was told of the timeout. Dropping it would lose the
        // session, because its new refresh token exists nowhere else by now. The sign-in must go
        // through and also take the timeout message away.
        m_server->releaseHeldReplies();
        QTRY_VERIFY(m_manager->isUserSignedIn());
        QCOMPARE(m_manager->userEmail(), kAda.email);
        QCOMPARE(m_manager->accessToken(), storedToken("access_token"));
        QVERIFY(m_server->isRefreshTokenLive(storedToken("refresh_token")));
        QCOMPARE(m_manager->authenticationError(), std::nullopt);
    }

    // Two sign-ins in a row, or a refresh of the signed-in session and then a sign-in to another account:
    // the first one's answer comes only after the sign-in has been confirmed. The later sign-in stays, with
    // its own stored session, also in the client's own record that the next start begins with.
    void laterSignInStaysWhenTheEarlierOneIsConfirmedLate_data()
    {
        // The first column says what is left waiting at the service, the second which kind of link
        // signs Grace in meanwhile. In the refresh rows Ada is fully signed in before that.
        QTest::addColumn<QString>("first"); // "link", "old-style link", "refresh"
        QTest::addColumn<bool>("thenOldStyle");
        QTest::newRow("two sign-in links") << "link" << false;
        QTest::newRow("an old-style link, then a sign-in link") << "old-style link" << false;
        QTest::newRow("a refresh of the session, then a sign-in link") << "refresh" << false;
        QTest::newRow("a refresh of the session, then an old-style link") << "refresh" << true;
    }

    void laterSignInStaysWhenTheEarlierOneIsConfirmedLate()
    {
        QFETCH(QString, first);
        QFETCH(bool, thenOldStyle);
        // Carries the tokens as plain fragment parameters, without the encoded payload and its
        // user data, so who signed in has to come from the service.
        const auto oldStyleLink = [](const FakeAuthServer::IssuedSession& session) {
            return QUrl(kAppIdentifier + QStringLiteral("://auth-callback#access_token=") + session.accessToken
                + QStringLiteral("&refresh_token=") + session.refreshToken + QStringLiteral("&expires_in=3600"));
        };
        configure();
        // Kept for the request made near the end: it has to go through the very client whose late
        // reply is being waited for.
        const auto client = m_manager->supabaseClient();
        QVERIFY(client);
        const auto ada = m_server->createSession(kAda);
        const auto grace = m_server->createSession(kGrace);
        // A refresh needs a session to renew. Ada's sign-in is brought to its end before replies
        // are held, so the one held reply below is that of the refresh.
        if (first == QLatin1String("refresh")) {
            m_manager->handleAuthCallback(callbackURL(ada));
            QTRY_VERIFY(m_manager->isUserSignedIn() && !m_manager->isStoredSessionRestoreInProgress());
        }

        m_server->setHoldsTokenReplies(true);
        if (first == QLatin1String("old-style link"))
            QVERIFY(m_router->handleIncomingURL(oldStyleLink(ada)));
        else if (first == QLatin1String("link"))
            m_manager->handleAuthCallback(callbackURL(ada));
        else
            m_manager->handleAuthenticationFailure(); // a backend request was turned away
        // The first request must have reached the service before holding is switched off, or it
        // would be answered at once and there would be no late reply to test.
        QTRY_COMPARE(m_server->heldReplyCount(), 1);
        m_server->setHoldsTokenReplies(false);
        if (thenOldStyle) {
            QVERIFY(m_router->handleIncomingURL(oldStyleLink(grace)));
            QTRY_COMPARE(m_manager->userId(), kGrace.id);
        } else {
            // The restore flag covers a link's confirmation too: it is up when this call returns
            // and comes down when the sign-in is settled. That is why the user can be compared
            // directly after the wait.
            m_manager->handleAuthCallback(callbackURL(grace));
            QTRY_VERIFY(!m_manager->isStoredSessionRestoreInProgress());
            QCOMPARE(m_manager->userId(), kGrace.id);
        }
        // Taken while Ada's reply is still held. After the release the same token must be found in
        // the keychain and in the client's own record.
        const QString graceRefreshToken = storedToken("refresh_token");
        QVERIFY(m_server->isRefreshTokenLive(graceRefreshToken));

        m_server->releaseHeldReplies();
        // A request of the same client made after the release is answered after the late reply.
        bool answered = false;
        client->user(
            m_manager->accessToken(), this, [&answered](const Result<AuthUser, AuthError>&) { answered = true; });
        QTRY_VERIFY(answered);
        QCoreApplication::processEvents();
        QCOMPARE(m_manager->userId(), kGrace.id);
        QCOMPARE(m_manager->userName(), QStringLiteral("Grace"));
        QCOMPARE(storedToken("refresh_token"), graceRefreshToken);
        QCOMPARE(m_manager->accessToken(), storedToken("access_token"));
        // The client's record is separate from the manager's keychain items, and a late reply
        // could overwrite one and leave the other. A missing record gives an empty token, which
        // fails the comparison without reading an empty optional.
        QCOMPARE(PendraSupabaseAuthStorage::storedSessionTokens().value_or(StoredSessionTokens {}).refreshToken,
            graceRefreshToken);

        // Acts out the next start. The new manager is given its client directly, as the router was
        // configured with the manager replaced here. If the late reply had put Ada into the
        // client's record, this restore is where she would come back.
        m_manager = std::make_unique<SharedAuthManager>(*m_clock);
        m_manager->setSupabaseClient(makeClient(*m_server, *m_clock));
        QTRY_VERIFY(!m_manager->isStoredSessionRestoreInProgress());
        QCOMPARE(m_manager->userId(), kGrace.id);
    }

    // A sign-in link opened again later (the browser reloads or restores the page that opened it): its
    // refresh token was spent when the sign-in was confirmed, and the service ends a session whose spent
    // token comes back. The link changes nothing, and the session signed in stays and keeps working.
    void reopenedSignInLinkKeepsTheSession_data()
    {
        // The rows differ in who is signed in when Ada's link is opened for the second time, and
        // in whether the manager that first handled it still exists.
        QTest::addColumn<bool>("afterAnotherSignIn");
        QTest::addColumn<bool>("afterARestart");
        QTest::newRow("the same link") << false << false;
        QTest::newRow("an earlier link, after another sign-in") << true << false;
        QTest::newRow("the same link, after a restart") << false << true;
    }

    void reopenedSignInLinkKeepsTheSession()
    {
        QFETCH(bool, afterAnotherSignIn);
        QFETCH(bool, afterARestart);
        m_manager->setSupabaseClient(makeClient(*m_server, *m_clock));
        QTRY_VERIFY(!m_manager->isAuthCheckInProgress());
        const auto ada = m_server->createSession(kAda);
        m_manager->handleAuthCallback(callbackURL(ada));
        QTRY_VERIFY(!m_manager->isStoredSessionRestoreInProgress());
        if (afterAnotherSignIn) {
            m_manager->handleAuthCallback(callbackURL(m_server->createSession(kGrace)));
            QTRY_VERIFY(!m_manager->isStoredSessionRestoreInProgress());
        }
        // A new manager knows nothing from memory, so for this row to pass, the knowledge that the
        // link was used has to be kept outside the manager.
        if (afterARestart) {
            m_manager = std::make_unique<SharedAuthManager>(*m_clock);
            m_manager->setSupabaseClient(makeClient(*m_server, *m_clock));
            QTRY_VERIFY(!m_manager->isStoredSessionRestoreInProgress());
            QTRY_VERIFY(!m_manager->isAuthCheckInProgress());
            QVERIFY(m_manager->isUserSignedIn());
        }
        const QString userId = m_manager->userId();
        const QString refreshToken = storedToken("refresh_token");
        // Goes past the few seconds in which the same data is dropped as a repeat (3 s is ignored
        // and 10 s processed in repeatedCallback). The link is therefore really looked at again
        // and has to be recognised as spent.
        m_clock->advance(30);

        m_manager->handleAuthCallback(callbackURL(ada));
        QTRY_VERIFY(!m_manager->isStoredSessionRestoreInProgress());
        QVERIFY(!m_manager->isAuthCheckInProgress());
        QVERIFY(m_manager->isUserSignedIn());
        QCOMPARE(m_manager->userId(), userId);
        QCOMPARE(m_manager->authenticationError(), std::nullopt);
        QCOMPARE(storedToken("refresh_token"), refreshToken);
        // This would fail if the spent token had been sent: the service would have ended the whole
        // session, including the newer token that is stored.
        QVERIFY(m_server->isRefreshTokenLive(refreshToken));
    }

    // Without a session bus the keyring keeps nothing: the sign-in goes on, and the user is told that the
    // next start will not find it. Nor is there anything for the sign-out to remove, or to speak of.
    void signInThatTheKeyringDoesNotKeep()
    {
        m_manager->setSupabaseClient(makeClient(*m_server, *m_clock));
        QTRY_VERIFY(!m_manager->isAuthCheckInProgress());
        const auto issued = m_server->createSession(kAda);
        const QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        // Used twice: by the guard when a failed check leaves the test early, and by hand near the
        // end. Without it the later tests would run without a keyring.
        const auto restoreBus = [&] {
            qputenv("DBUS_SESSION_BUS_ADDRESS", bus);
            qputenv("XDG_RUNTIME_DIR", runtime);
        };
        auto restore = qScopeGuard(restoreBus);
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        qunsetenv("XDG_RUNTIME_DIR");
        // Makes sure that the keyring is really out of reach. If this write succeeded, the message
        // expected below would never come and the test would prove nothing.
        QCOMPARE(Keychain::write(KeychainManager::currentService(), QStringLiteral("probe"), "x"),
            int(Keychain::NotAvailable));

        m_manager->handleAuthCallback(callbackURL(issued));
        QTRY_VERIFY(m_manager->isUserSignedIn());
        QVERIFY(!m_manager->isAuthCheckInProgress());
        QCOMPARE(m_manager->userEmail(), kAda.email);
        QCOMPARE(m_manager->authenticationError(), std::optional(SharedAuthManager::sessionNotSavedMessage));

        // The session still lasts the run: the refresh timer renews it, and so does a rejected request.
        const QString first = m_manager->accessToken();
        // Half an hour is enough for the refresh timer to fire. With nothing in the keyring, the
        // refresh token has to come from memory.
        m_clock->advance(1800);
        QTRY_VERIFY(m_manager->accessToken() != first);
        const QString second = m_manager->accessToken();
        // What the application calls when a backend request is rejected. It has to renew from
        // memory as well, and a different access token shows that it did.
        m_manager->handleAuthenticationFailure();
        QTRY_VERIFY(m_manager->accessToken() != second);
        QVERIFY(m_manager->isUserSignedIn());
        QCOMPARE(m_manager->authenticationError(), std::optional(SharedAuthManager::sessionNotSavedMessage));
        // One request to confirm the link, one from the timer and one after the rejected request.
        // A higher number would mean that a spent refresh token may have been sent again.
        QCOMPARE(m_server->requestCount("/auth/v1/token"), 3);

        m_manager->signOut();
        QVERIFY(!m_manager->isUserSignedIn());
        QCOMPARE(m_manager->authenticationError(), std::nullopt);
        // The pending mark must not be left behind, since no stored session is waiting to be
        // removed.
        QVERIFY(!UserDefaults::standard().contains(SharedAuthManager::signOutPendingKey));
        // The keyring has to be reachable again for the last check to say anything about its
        // contents. Dismissing the guard keeps the same restore from running a second time.
        restoreBus();
        restore.dismiss();
        QCOMPARE(storedToken("refresh_token"), QString());
    }

    // Nothing can confirm the link's session without a client: it is refused, and nothing is stored.
    void callbackWithoutAClientIsRefused()
    {
        // No client is installed in this test, neither directly nor through the router. The link
        // itself is a good one, so the refusal can come only from the missing client.
        const auto issued = m_server->createSession(kAda);
        m_manager->handleAuthCallback(callbackURL(issued));
        QTRY_COMPARE(m_manager->authenticationError(), std::optional(QStringLiteral("Supabase client not ready.")));
        QVERIFY(!m_manager->isAuthCheckInProgress());
        QVERIFY(!m_manager->isUserSignedIn());
        QVERIFY(m_manager->accessToken().isEmpty());
        QCOMPARE(storedToken("refresh_token"), QString());
        // The message alone would not show that the link's refresh token was left unspent. No
        // token request at all does.
        QCOMPARE(m_server->requestCount("/auth/v1/token"), 0);
    }

    void repeatedCallback_data()
    {
        // Two points around the limit for repeats: 3 seconds is inside it and 10 seconds outside.
        // Other data is processed even with no time between, so it is the data that is remembered
        // and not just the time.
        QTest::addColumn<double>("after");
        QTest::addColumn<bool>("sameData");
        QTest::addColumn<bool>("processed");
        QTest::newRow("same data 3 s later") << 3.0 << true << false;
        QTest::newRow("same data 10 s later") << 10.0 << true << true;
        QTest::newRow("other data at once") << 0.0 << false << true;
    }

    void repeatedCallback()
    {
        QFETCH(double, after);
        QFETCH(bool, sameData);
        QFETCH(bool, processed);
        // The data decodes to exclamation marks, which are not base64. The link thus fails at once
        // with an error, without client or service, and the error is the sign that the link was
        // processed.
        const QUrl first = kAppIdentifier + QStringLiteral("://auth-success?data=%21%21");
        const QUrl second = sameData ? first : QUrl(kAppIdentifier + QStringLiteral("://auth-success?data=%21%21%21"));
        m_manager->handleAuthCallback(first);
        QVERIFY(m_manager->authenticationError());
        // Cleared so that an error seen at the end can only come from the second link.
        m_manager->setAuthenticationError(std::nullopt);
        m_clock->advance(after);
        m_manager->handleAuthCallback(second);
        QCOMPARE(m_manager->authenticationError().has_value(), processed);
    }

    void dataParameter_data()
    {
        // An invalid QVariant means that no parameter is to be found, which is different from one
        // found with an empty value.
        QTest::addColumn<QString>("url");
        QTest::addColumn<QVariant>("data");
        const QString base = kAppIdentifier + QStringLiteral("://auth-success");
        // The first of two data parameters wins, and %2B is decoded to a plus sign.
        QTest::newRow("query") << base + "?x=1&data=abc%2Bd&data=second" << QVariant("abc+d");
        // A query parameter with an empty value is found and ends the search, so the fragment is
        // not asked. Without the equals sign, two rows down, the fragment is used.
        QTest::newRow("empty value counts") << base + "?data=#data=frag" << QVariant("");
        QTest::newRow("only in the fragment") << base + "#a=1&data=frag%3D&b=2" << QVariant("frag=");
        QTest::newRow("no value: fragment") << base + "?data#data=frag" << QVariant("frag");
        QTest::newRow("name is case-sensitive") << base + "?Data=abc" << QVariant();
        QTest::newRow("nowhere") << base << QVariant();
    }

    void dataParameter()
    {
        QFETCH(QString, url);
        QFETCH(QVariant, data);
        const auto found = SharedAuthManager::callbackDataParameter(QUrl(url));
        QCOMPARE(found.has_value(), data.isValid());
        if (found)
            QCOMPARE(*found, data.toString());
    }

    void fragmentParameters()
    {
        // Split at the ampersands, the empty pieces, "=x", "b=" and "f" give nothing, as they lack
        // a key with a value. "c=3=4" is cut at its first equals sign, %41%42 becomes AB, and the
        // malformed %zz stays as written. The second a replaces the first, which leaves four
        // entries.
        const auto parameters
            = AuthURLRouter::parseFragmentParameters(QStringLiteral("&a=1&&=x&b=&c=3=4&d=%41%42&e=%zz&a=2&f"));
        const QMap<QString, QString> expected { { "a", "2" }, { "c", "3=4" }, { "d", "AB" }, { "e", "%zz" } };
        QCOMPARE(parameters, expected);

        // The query is read a little differently from the fragment: "c=" is kept with an empty
        // value here, while "b=" was dropped there. A name without an equals sign is dropped in
        // both, and the last value of a repeated name wins in both.
        const auto query = AuthURLRouter::queryParameters(QUrl(QStringLiteral("x://h/p?a=1&b&a=%20two&c=")));
        const QMap<QString, QString> expectedQuery { { "a", " two" }, { "c", "" } };
        QCOMPARE(query, expectedQuery);
        QVERIFY(AuthURLRouter::queryParameters(QUrl(QStringLiteral("x://h/p"))).isEmpty());
    }

    // One piece of a fragment: leading "=" signs are passed over, the key ends at the next "=" and a
    // piece without a value after it is ignored.
    void fragmentPiece_data()
    {
        QTest::addColumn<QString>("piece");
        QTest::addColumn<QString>("key"); // empty: the piece is ignored
        QTest::addColumn<QString>("value");
        QTest::newRow("key and value") << QStringLiteral("k=v") << QStringLiteral("k") << QStringLiteral("v");
        QTest::newRow("leading equals") << QStringLiteral("=k=v") << QStringLiteral("k") << QStringLiteral("v");
        QTest::newRow("several leading equals")
            << QStringLiteral("==k=%41") << QStringLiteral("k") << QStringLiteral("A");
        // The key ends at the first equals sign after it, and what follows belongs to the value,
        // so "k==v" gives "=v".
        QTest::newRow("value keeps its equals")
            << QStringLiteral("k==v") << QStringLiteral("k") << QStringLiteral("=v");
        // The first equals sign is passed over and the second ends the key k. Nothing follows it,
        // so the piece counts as one without a value.
        QTest::newRow("leading equals, empty value") << QStringLiteral("=k=") << QString() << QString();
        QTest::newRow("leading equals, no value") << QStringLiteral("=k") << QString() << QString();
        QTest::newRow("only equals") << QStringLiteral("==") << QString() << QString();
        QTest::newRow("no equals") << QStringLiteral("k") << QString() << QString();
    }
    void fragmentPiece()
    {
        QFETCH(QString, piece);
        QFETCH(QString, key);
        QFETCH(QString, value);
        QMap<QString, QString> expected;
        // An empty key in the row stands for a piece that is ignored, and the expected map then
        // stays empty.
        if (!key.isEmpty())
            expected.insert(key, value);
        QCOMPARE(AuthURLRouter::parseFragmentParameters(piece), expected);
    }

    // The client the router makes at start comes from the configuration; it is installed in the session
    // manager when that is handed over, and fresh ones are made on request.
    void clientFromTheConfiguration_data()
    {
        QTest::addColumn<bool>("configured");
        QTest::addColumn<QStringList>("lines"); // in this order
        QTest::newRow("configured") << true
                                    << QStringList { QStringLiteral(
                                                         "🏗️ Initializing Supabase client synchronously"),
                                           QStringLiteral("✅ Supabase client configured successfully (sync)."),
                                           QStringLiteral("🔧 About to call authManager.setSupabaseClient") };
        QTest::newRow("not configured")
            << false
            << QStringList { QStringLiteral("🏗️ Initializing Supabase client synchronously"),
                   QStringLiteral("⚠️ Supabase configuration not found in Info.plist. Supabase features disabled."),
                   QStringLiteral("⚠️ Supabase client not available at initial configure - authentication features "
                                  "may not work"),
                   QStringLiteral("⚠️ Cannot build fresh Supabase client — config missing from Info.plist") };
    }
    void clientFromTheConfiguration()
    {
        QFETCH(bool, configured);
        QFETCH(QStringList, lines);
        // Blanked before the new router is made, because the router reads the configuration in its
        // constructor. The one from init already has a client and would not show this case.
        if (!configured)
            qputenv("SUPABASE_URL", "");
        ConsoleCapture console;
        // Made again inside the capture, as the first lines expected are printed during
        // construction.
        m_router = std::make_unique<AuthURLRouter>(*m_clock);
        QCOMPARE(bool(m_router->supabaseClient()), configured);
        m_router->configure(m_manager.get());
        // The very same client, not one of equal settings. In the row without configuration both
        // pointers are null and still compare equal.
        QCOMPARE(m_manager->supabaseClient(), m_router->supabaseClient());
        QCOMPARE(bool(m_router->buildSupabaseClient()), configured);
        verifyInOrder(console.lines(), lines);
        QCOMPARE(console.contains(QStringLiteral("Cannot build fresh")), !configured);
    }

    // After a sign-out the router makes a new client and gives it to the manager, unless a session is
    // active; without a configuration the manager keeps its client, and with it the signed-in user.
    void reconfigureAfterSignOut_data()
    {
        // The rows cover the three ways out: a new client, the old one kept for an active session,
        // and no configuration to build from.
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("configured");
        QTest::addColumn<QStringList>("lines"); // in this order
        QTest::addColumn<bool>("replaced"); // the manager runs on the router's new client
        QTest::newRow("signed out") << false << true
                                    << QStringList { QStringLiteral("✅ Supabase client configured successfully."),
                                           QStringLiteral(
                                               "🔄 Re-configuring AuthManager with new SupabaseClient instance.") }
                                    << true;
        QTest::newRow("session active")
            << true << true
            << QStringList { QStringLiteral(
                   "⚠️ Skipping Supabase client re-initialization - existing client has active session") }
            << false;
        QTest::newRow("configuration gone")
            << true << false
            << QStringList { QStringLiteral(
                                 "⚠️ Supabase configuration not found in Info.plist. Supabase features disabled."),
                   QStringLiteral("⚠️ Supabase client became nil during initialization.") }
            << false;
    }
    void reconfigureAfterSignOut()
    {
        QFETCH(bool, signedIn);
        QFETCH(bool, configured);
        QFETCH(QStringList, lines);
        QFETCH(bool, replaced);
        configure();
        const AuthClientPtr first = m_router->supabaseClient();
        QVERIFY(first);
        QCOMPARE(m_manager->supabaseClient(), first);
        // Only the flag is set, with no real sign-in, so the active session row needs no tokens
        // and nothing from the service.
        m_manager->setIsUserSignedIn(signedIn);
        // Blanked after configure, so that the manager already has a working client when the
        // configuration disappears.
        if (!configured)
            qputenv("SUPABASE_URL", "");
        ConsoleCapture console;
        m_router->reconfigureSupabaseClient();
        verifyInOrder(console.lines(), lines);
        const QStringList outcomes { QStringLiteral("✅ Supabase client configured successfully."),
            QStringLiteral("🔄 Re-configuring AuthManager with new SupabaseClient instance."),
            QStringLiteral("⚠️ Skipping Supabase client re-initialization - existing client has active session"),
            QStringLiteral("⚠️ Supabase configuration not found in Info.plist. Supabase features disabled."),
            QStringLiteral("⚠️ Supabase client became nil during initialization.") };
        // verifyInOrder does not notice extra lines. This does: each outcome line must be printed
        // exactly in the rows that list it, so a run that both skips and replaces the client would
        // fail.
        for (const QString& outcome : outcomes)
            QCOMPARE(console.lines().contains(outcome), lines.contains(outcome));
        QCOMPARE(bool(m_router->supabaseClient()), configured);
        // Signed out gives a new client and an active session the same one. When the configuration
        // is gone the router ends up with null, which also differs from the first client although
        // nothing was replaced.
        QCOMPARE(m_router->supabaseClient() != first, replaced || !configured);
        // The manager follows the router only when the client was replaced. When the router loses
        // its client, the manager must stay on the first one.
        QCOMPARE(m_manager->supabaseClient(), replaced ? m_router->supabaseClient() : first);
        QCOMPARE(m_manager->isUserSignedIn(), signedIn);
    }

    void incomingURLs_data()
    {
        // The last two columns are independent: one says whether the router accepts the URL, the
        // other whether isAuthSuccessURL recognises its form.
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("taken");
        QTest::addColumn<bool>("authSuccess");
        const QString scheme = kAppIdentifier;
        // The form test looks at the host or path and not at the scheme, so it says yes here. It
        // is handleIncomingURL that refuses the URL for its scheme.
        QTest::newRow("other scheme") << "https://auth-success?data=x" << false << true;
        QTest::newRow("no scheme") << "auth-success" << false << true;
        QTest::newRow("other host") << scheme + "://settings" << false << false;
        QTest::newRow("auth-success") << scheme + "://auth-success?data=x" << true << true;
        QTest::newRow("mac-app-success") << scheme + "://mac-app-success?data=x" << true << true;
        QTest::newRow("host in capitals") << scheme + "://AUTH-SUCCESS?data=x" << true << true;
        // With a single slash there is no host and the name is in the path, where its surrounding
        // slashes must not matter.
        QTest::newRow("path form") << scheme + ":/auth-success/?data=x" << true << true;
        // Accepted by the router, but not of the auth-success form, because it carries its tokens
        // directly in the fragment.
        QTest::newRow("legacy form") << scheme + "://auth-callback#access_token=x" << true << false;
    }

    void incomingURLs()
    {
        QFETCH(QString, url);
        QFETCH(bool, taken);
        QFETCH(bool, authSuccess);
        QCOMPARE(AuthURLRouter::isAuthSuccessURL(QUrl(url)), authSuccess);
        // Before the hand-over, callbacks are queued and everything else refused.
        QCOMPARE(m_router->handleIncomingURL(QUrl(url)), taken);
        QCOMPARE(m_router->pendingAuthCallbackURL().has_value(), taken);
    }

    void onlyTheLastQueuedCallbackIsReplayed()
    {
        const auto first = m_server->createSession(kGrace);
        const auto second = m_server->createSession(kAda);
        // A stored session that must not be restored: a fresh callback is waiting.
        KeychainManager().storeTokens(first.accessToken, first.refreshToken, double(first.expiresAt));
        ConsoleCapture console;
        // Text handed over at start is remembered twice: as the early captured URL and as the
        // pending callback. The next link replaces the pending one alone, which is why the two
        // differ below.
        QVERIFY(m_router->handleOpenedURLText(callbackURL(first).toString()));
        QVERIFY(m_router->handleIncomingURL(callbackURL(second)));
        // A refused URL must leave the queue as it is, so the pending link is still the second
        // one.
        QVERIFY(!m_router->handleIncomingURL(QUrl(kAppIdentifier + QStringLiteral("://settings"))));
        QCOMPARE(m_router->pendingAuthCallbackURL(), std::optional(callbackURL(second)));
        QCOMPARE(m_router->earlyCapturedURL(), std::optional(callbackURL(first)));

        configure();
        QVERIFY(!m_router->pendingAuthCallbackURL());
        QVERIFY(console.contains(QStringLiteral("⏸️ Skipping initial stored-session restore")));
        QVERIFY(console.contains(QStringLiteral("🔁 Replaying queued auth-success callback")));
        QTRY_VERIFY(storedToken("refresh_token") != second.refreshToken && !storedToken("refresh_token").isEmpty());
        QCOMPARE(m_manager->userEmail(), kAda.email);
        QVERIFY(m_server->isRefreshTokenLive(first.refreshToken)); // never used
        // The query is searched for too: it holds the tokens in base64, where a search for the
        // plain tokens would not find them.
        verifyNoSecretIn(console.lines(),
            { first.accessToken, first.refreshToken, second.accessToken, second.refreshToken,
                callbackURL(second).query() });
    }

    void legacyCallback_data()
    {
        // {A} and {R} are filled in by the test with the tokens of a session made there, since the
        // server for a row does not exist yet when the rows are written.
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QVariant>("expiresIn");
        QTest::newRow("fragment with expires_in and an authorisation code")
            << "#access_token={A}&refresh_token={R}&expires_in=3600&code=" + kOAuthCode << QVariant(3600.0);
        // Tokens may be split between the two parts. The fragment's access token wins over the one
        // in the query, and the query supplies the refresh token that the fragment lacks.
        QTest::newRow("access in fragment, refresh in query")
            << "?refresh_token={R}&access_token=ignored#access_token={A}" << QVariant();
        // From here on the lifetime is there but unusable: zero, negative, a word, or a number
        // after a space (%20). Each is treated as if none had been given, and the sign-in goes on.
        QTest::newRow("expires_in zero") << "#access_token={A}&refresh_token={R}&expires_in=0" << QVariant();
        QTest::newRow("expires_in negative") << "#access_token={A}&refresh_token={R}&expires_in=-5" << QVariant();
        QTest::newRow("expires_in a word") << "#access_token={A}&refresh_token={R}&expires_in=soon" << QVariant();
        QTest::newRow("expires_in with a leading space")
            << "#access_token={A}&refresh_token={R}&expires_in=%203600" << QVariant();
    }

    void legacyCallback()
    {
        QFETCH(QString, suffix);
        QFETCH(QVariant, expiresIn);
        // Someone signed in already: the callback's tokens replace that session only once the service
        // has accepted them.
        const auto current = m_server->createSession(kGrace);
        KeychainManager().storeTokens(current.accessToken, current.refreshToken, double(current.expiresAt));
        configure();
        // The restore has to be over before the snapshots, and before replies are held. Otherwise
        // Grace's own refresh could be the held reply instead of the callback's.
        QTRY_VERIFY(!m_manager->isStoredSessionRestoreInProgress());
        const QString storedRefresh = storedToken("refresh_token");
        const auto storedExpiry = KeychainManager().tokenExpiry();
        const QString shownAccess = m_manager->accessToken();
        const auto issued = m_server->createSession(kAda);
        ConsoleCapture console;
        QString tail = suffix;
        tail.replace(QStringLiteral("{A}"), issued.accessToken).replace(QStringLiteral("{R}"), issued.refreshToken);
        m_server->setHoldsTokenReplies(true);
        QVERIFY(m_router->handleIncomingURL(QUrl(kAppIdentifier + QStringLiteral("://auth-callback") + tail)));
        // The row's value is only asked whether it exists. The 3600.0 in the line is written out,
        // so a row with another lifetime would need this check changed.
        if (expiresIn.isValid())
            QVERIFY(console.contains(QStringLiteral("🕒 Converted expires_in (3600.0s) to absolute expiresAt: ")));
        else
            QVERIFY(console.contains(QStringLiteral("⚠️ No expires_in found in callback parameters")));
        // Neither stored nor published while the service has not answered.
        QTRY_COMPARE(m_server->heldReplyCount(), 1);
        QCOMPARE(storedToken("refresh_token"), storedRefresh);
        QCOMPARE(KeychainManager().tokenExpiry(), storedExpiry);
        QCOMPARE(m_manager->accessToken(), shownAccess);
        m_server->releaseHeldReplies();
        QTRY_COMPARE(m_manager->userEmail(), kAda.email);
        QVERIFY(m_manager->isUserSignedIn());
        QVERIFY(!m_server->isRefreshTokenLive(issued.refreshToken));
        QCOMPARE(m_manager->accessToken(), storedToken("access_token"));
        QVERIFY(m_server->isRefreshTokenLive(storedToken("refresh_token")));
        // Rows without a usable expires_in expect the same hour, so the stored expiry has to come
        // from the service's answer and not from the link. The 5 seconds leave room for the time
        // the test itself takes.
        QVERIFY(qAbs(*KeychainManager().tokenExpiry() - (m_clock->now() + 3600)) < 5);
        QVERIFY(console.contains(QStringLiteral("✅ Successfully refreshed session with callback refresh token.")));
        verifyNoSecretIn(console.lines(), { issued.accessToken, issued.refreshToken, kOAuthCode });
    }

    void legacyCallbackFailures_data()
    {
        // The tokens here are too short to be real, which does not matter: these links fail before
        // any token is sent. The rows differ in how far a link gets.
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<bool>("withClient");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("line");
        QTest::newRow("no client") << "#access_token=a&refresh_token=b" << false << "Supabase client not ready."
                                   << "❌ Supabase client not available for auth-callback.";
        QTest::newRow("no parameters") << "" << true << "Authentication callback invalid: Missing token data."
                                       << "❌ OAuth callback URL is missing fragment and query parameters";
        QTest::newRow("no refresh token")
            << "#access_token=a&expires_in=5" << true << "Tokens missing in authentication callback."
            << "❌ Access token or refresh token not found";
        // The parameter is there but empty, unlike the row above where it is missing. This ends
        // with a console line and no message for the user, which the empty third column stands
        // for.
        QTest::newRow("empty access token") << "?access_token=&refresh_token=refresh-token-1" << true << ""
                                            << "Passed accessToken parameter is empty";
    }

    void legacyCallbackFailures()
    {
        QFETCH(QString, suffix);
        QFETCH(bool, withClient);
        QFETCH(QString, message);
        QFETCH(QString, line);
        // Someone already signed in, whose session must survive: any web page can open a broken link.
        const auto current = m_server->createSession(kGrace);
        KeychainManager().storeTokens(current.accessToken, current.refreshToken, double(current.expiresAt));
        if (withClient) {
            configure();
            QTRY_VERIFY(!m_manager->isStoredSessionRestoreInProgress());
            QVERIFY(m_manager->isUserSignedIn());
        } else {
            // A factory that returns null leaves both router and manager without a client. No
            // restore can sign Grace in then, so the flag is set by hand to have a signed-in state
            // that must survive.
            m_router->setClientFactory([] { return nullptr; });
            m_router->configure(m_manager.get());
            m_manager->setIsUserSignedIn(true);
        }
        const QString storedAccess = storedToken("access_token");
        const QString storedRefresh = storedToken("refresh_token");
        ConsoleCapture console;
        // Raised by hand so that the failure has something to end. Left standing, it would keep
        // the interface waiting for a check that is over.
        m_manager->setIsAuthCheckInProgress(true);
        const QString shownAccess = m_manager->accessToken();
        QVERIFY(m_router->handleIncomingURL(QUrl(kAppIdentifier + QStringLiteral("://auth-callback") + suffix)));
        // Without a message there is no error to wait for, so the end of the check is the sign
        // that the link has been dealt with.
        if (!message.isEmpty())
            QTRY_COMPARE(m_manager->authenticationError(), std::optional(message));
        else
            QTRY_VERIFY(!m_manager->isAuthCheckInProgress());
        QVERIFY(console.contains(line));
        QVERIFY(m_manager->isUserSignedIn());
        QCOMPARE(m_manager->accessToken(), shownAccess);
        QCOMPARE(storedToken("access_token"), storedAccess);
        QCOMPARE(storedToken("refresh_token"), storedRefresh);
    }

    // Any web page can open such a link: tokens that the service refuses must not end the session
    // stored, and the user who opened it is told.
    void refusedLegacyCallbackKeepsTheStoredSession()
    {
        const auto current = m_server->createSession(kGrace);
        KeychainManager().storeTokens(current.accessToken, current.refreshToken, double(current.expiresAt));
        // The router hands over its client and Grace's stored session is restored. The snapshots
        // below are taken after that, when her tokens no longer change.
        configure();
        QTRY_VERIFY(!m_manager->isStoredSessionRestoreInProgress());
        QVERIFY(m_manager->isUserSignedIn());
        const QString storedAccess = storedToken("access_token");
        const QString storedRefresh = storedToken("refresh_token");
        const QString shownAccess = m_manager->accessToken();

        ConsoleCapture console;
        m_manager->setIsAuthCheckInProgress(true);
        // The access token is 60 characters long (20 taken three times) and a refresh token is
        // present. The link therefore passes for complete, and it is the service that turns it
        // down.
        QVERIFY(m_router->handleIncomingURL(QUrl(kAppIdentifier + QStringLiteral("://auth-callback#access_token=")
            + QStringLiteral("forged-access-token-").repeated(3) + QStringLiteral("&refresh_token=forged-refresh"))));
        // The line ends with the service's reason, so only its fixed beginning is looked for.
        QTRY_VERIFY(console.contains(QStringLiteral("❌ Error refreshing session with callback refresh token: ")));
        QTRY_VERIFY(!m_manager->isAuthCheckInProgress());
        QCOMPARE(m_manager->authenticationError(),
            std::optional(
                QStringLiteral("This sign-in link was refused. You are still signed in as grace@example.com.")));
        QVERIFY(m_manager->isUserSignedIn());
        QCOMPARE(m_manager->accessToken(), shownAccess);
        QCOMPARE(m_manager->userEmail(), kGrace.email);
        QCOMPARE(storedToken("access_token"), storedAccess);
        QCOMPARE(storedToken("refresh_token"), storedRefresh);
        // The refused request must not have cost Grace anything at the service either: her stored
        // token has to remain usable.
        QVERIFY(m_server->isRefreshTokenLive(storedRefresh));
    }

    // An old-style sign-in link opened again, as a new-style one can be: its refresh token was spent by the
    // sign-in, and sending it again made the service end the session signed in with it.
    void reopenedLegacySignInLinkKeepsTheSession()
    {
        configure();
        const auto ada = m_server->createSession(kAda);
        const QUrl link(kAppIdentifier + QStringLiteral("://auth-callback#access_token=") + ada.accessToken
            + QStringLiteral("&refresh_token=") + ada.refreshToken);
        QVERIFY(m_router->handleIncomingURL(link));
        QTRY_COMPARE(m_manager->userEmail(), kAda.email);
        QTRY_VERIFY(!m_manager->isAuthCheckInProgress());
        const QString refreshToken = storedToken("refresh_token");
        // Counts requests of every kind, so that any contact with the service over the reopened
        // link is noticed, not just one at the token path.
        const qsizetype sent = m_server->requests().size();
        m_clock->advance(30);

        // The link is recognised without a request, so there is no reply to wait for. Raising the
        // flag gives the wait below something to see, and shows that the reopened link ends the
        // check.
        m_manager->setIsAuthCheckInProgress(true);
        QVERIFY(m_router->handleIncomingURL(link));
        QTRY_VERIFY(!m_manager->isAuthCheckInProgress());
        QCOMPARE(m_server->requests().size(), sent);
        QVERIFY(m_manager->isUserSignedIn());
        QCOMPARE(m_manager->userEmail(), kAda.email);
        QCOMPARE(m_manager->authenticationError(), std::nullopt);
        QCOMPARE(storedToken("refresh_token"), refreshToken);
        QVERIFY(m_server->isRefreshTokenLive(refreshToken));
    }

    // A sign-in link that failed because the service could not be reached, or had a fault, brought no session:
    // opened again once the service answers (the browser's prompt clicked again), it signs in. One the service
    // refused is not sent again.
    void failedSignInLinkOpenedAgain_data()
    {
        // The question in each row is whether the service gave a verdict. A fault or silence
        // leaves the link usable, while a refusal settles it.
        QTest::addColumn<bool>("oldStyle");
        QTest::addColumn<QString>("failure"); // "server error", "no answer", "refused"
        QTest::newRow("server error") << false << "server error";
        QTest::newRow("no answer") << false << "no answer";
        QTest::newRow("old-style link, server error") << true << "server error";
        QTest::newRow("old-style link, no answer") << true << "no answer";
        QTest::newRow("refused") << false << "refused";
    }

    void failedSignInLinkOpenedAgain()
    {
        QFETCH(bool, oldStyle);
        QFETCH(QString, failure);
        configure();
        const auto ada = m_server->createSession(kAda);
        const QUrl link = oldStyle ? QUrl(kAppIdentifier + QStringLiteral("://auth-callback#access_token=")
                              + ada.accessToken + QStringLiteral("&refresh_token=") + ada.refreshToken)
                                   : callbackURL(ada);
        // Opening is the same action both times, which is the point of the test. The new style
        // goes straight to the manager and the old style through the router.
        const auto open = [&] {
            if (oldStyle)
                QVERIFY(m_router->handleIncomingURL(link));
            else
                m_manager->handleAuthCallback(link);
        };
        // The hang-up lasts until it is switched off below, while the other two failures apply to
        // the next token request alone. The refusal is recognised by its error code, as a server
        // error also arrives as a reply.
        if (failure == QLatin1String("no answer"))
            m_server->setHangsUpTokenRequests(true);
        else if (failure == QLatin1String("server error"))
            m_server->failNextTokenRequest(500, QJsonObject { { "code", 500 }, { "msg", "Internal server error" } });
        else
            m_server->failNextTokenRequest(400,
                QJsonObject { { "code", 400 }, { "error_code", "refresh_token_not_found" },
                    { "msg", "Invalid Refresh Token: Refresh Token Not Found" } });
        open();
        QTRY_VERIFY(m_manager->authenticationError().has_value());
        QTRY_VERIFY(!m_manager->isAuthCheckInProgress());
        // None of the failures may sign anyone in, so a sign-in seen later has to come from the
        // second opening.
        QVERIFY(!m_manager->isUserSignedIn());
        m_server->setHangsUpTokenRequests(false);
        // Taken after the first attempt has ended, so the comparison below does not depend on how
        // many requests that attempt made.
        const int sent = m_server->requestCount("/auth/v1/token");
        m_clock->advance(30);

        open();
        // A refused link stays quiet: the count has not moved, so the refusal was remembered and
        // the service was not asked again.
        if (failure == QLatin1String("refused")) {
            QTRY_VERIFY(!m_manager->isAuthCheckInProgress());
            QCOMPARE(m_server->requestCount("/auth/v1/token"), sent);
            QVERIFY(!m_manager->isUserSignedIn());
            return;
        }
        QTRY_VERIFY(m_manager->isUserSignedIn());
        QTRY_VERIFY(!m_manager->isAuthCheckInProgress());
        QCOMPARE(m_manager->userEmail(), kAda.email);
        QCOMPARE(m_manager->authenticationError(), std::nullopt);
        QCOMPARE(m_manager->accessToken(), storedToken("access_token"));
        QVERIFY(m_server->isRefreshTokenLive(storedToken("refresh_token")));
    }

    // Pendra started by a sign-in link (a browser that restores the page that opened it, the next morning)
    // puts off its check of the saved session for the link: a link that then signs no one in leaves the
    // user on that saved session, not on the sign-in screen until the next start.
    void launchedByALinkThatFailsKeepsTheSavedSession_data()
    {
        // In the first row the link's own refresh token was spent by the earlier sign-in. In the
        // second the service has never seen the tokens.
        QTest::addColumn<bool>("refused");
        QTest::newRow("the link, hours later") << false;
        QTest::newRow("a link the service refuses") << true;
    }

    void launchedByALinkThatFailsKeepsTheSavedSession()
    {
        QFETCH(bool, refused);
        configure();
        const auto ada = m_server->createSession(kAda);
        // Spends the link and leaves a saved session, as the evening before would have. The
        // restart below has this session to fall back on.
        m_manager->handleAuthCallback(callbackURL(ada));
        QTRY_VERIFY(!m_manager->isStoredSessionRestoreInProgress());
        QVERIFY(m_manager->isUserSignedIn());
        m_router.reset();
        m_manager.reset();
        // The new objects share this clock, so for them eight hours (28,800 s) have passed since
        // the link was issued.
        m_clock->advance(8 * 3600);

        QUrl link = callbackURL(ada);
        if (refused) {
            // Ada's user data with tokens the service does not know. The lengths, 40 and 20
            // characters, pass the local checks, and the expiry is an hour ahead of the moved
            // clock, so the refusal has to come from the service.
            FakeAuthServer::IssuedSession forged = ada;
            forged.accessToken = QStringLiteral("forged-access-token-").repeated(2);
            forged.refreshToken = QStringLiteral("forged-refresh-token");
            forged.expiresAt = qint64(m_clock->now()) + 3600;
            link = callbackURL(forged);
        }
        m_manager = std::make_unique<SharedAuthManager>(*m_clock);
        m_router = std::make_unique<AuthURLRouter>(*m_clock);
        m_router->setBringMainWindowToFront([] {});
        // Delivered before configure, as at a real launch. The link is queued, and configure puts
        // off the restore of the saved session in its favour.
        QVERIFY(m_router->handleOpenedURLText(link.toString()));
        m_router->configure(m_manager.get());
        QTRY_VERIFY(m_manager->isUserSignedIn());
        QTRY_VERIFY(!m_manager->isAuthCheckInProgress());
        QCOMPARE(m_manager->userId(), kAda.id);
        // In contrast to a link refused while the application is running, no error is expected
        // here: the user simply finds the saved session.
        QCOMPARE(m_manager->authenticationError(), std::nullopt);
        QVERIFY(m_server->isRefreshTokenLive(storedToken("refresh_token")));
    }

    // The same link delivered twice at once (a double click on the browser's prompt, a launch and its
    // hand-over): the second is the sign-in already under way, not a spent link to complain of.
    void legacySignInLinkOpenedTwiceSignsInOnce()
    {
        configure();
        const auto ada = m_server->createSession(kAda);
        const QUrl link(kAppIdentifier + QStringLiteral("://auth-callback#access_token=") + ada.accessToken
            + QStringLiteral("&refresh_token=") + ada.refreshToken);
        // Keeps the first sign-in unfinished while the second copy arrives, so the link is neither
        // new nor already spent at that moment.
        m_server->setHoldsTokenReplies(true);
        // Counts every change, so an error that was shown for a moment and then cleared is caught
        // too. The final value alone would not reveal it.
        QSignalSpy errors(m_manager.get(), &SharedAuthManager::authenticationErrorChanged);
        QVERIFY(m_router->handleIncomingURL(link));
        QVERIFY(m_router->handleIncomingURL(link));
        QTRY_COMPARE(m_server->heldReplyCount(), 1);
        // If the second copy had started a request of its own, it would get the chance to go out
        // here, before the first reply is released, and would show up in the count at the end.
        QCoreApplication::processEvents();
        m_server->releaseHeldReplies();
        QTRY_COMPARE(m_manager->userEmail(), kAda.email);
        QVERIFY(m_manager->isUserSignedIn());
        QCOMPARE(m_manager->authenticationError(), std::nullopt);
        QCOMPARE(errors.count(), 0);
        QCOMPARE(m_server->requestCount(QStringLiteral("/auth/v1/token")), 1);
    }

    // What the sign-in screen said before (a session that had expired) is over once a link signs in: it
    // must not come back as an alert over the notes.
    void legacySignInLinkClearsTheEarlierError()
    {
        configure();
        // Set by hand after configure, when the first check is over, so nothing but the sign-in
        // below is left to clear it.
        m_manager->setAuthenticationError(SharedAuthManager::sessionExpiredMessage);
        const auto ada = m_server->createSession(kAda);
        QVERIFY(m_router->handleIncomingURL(QUrl(kAppIdentifier + QStringLiteral("://auth-callback#access_token=")
            + ada.accessToken + QStringLiteral("&refresh_token=") + ada.refreshToken)));
        QTRY_VERIFY(m_manager->isUserSignedIn());
        QCOMPARE(m_manager->userEmail(), kAda.email);
        QCOMPARE(m_manager->authenticationError(), std::nullopt);
    }

    void staleLegacyCallbackFailureChangesNothing()
    {
        configure();
        const auto issued = m_server->createSession(kAda);
        // Revoked before the link is opened, so the held reply is a refusal that is delivered
        // after the newer sign-in has been put in place.
        m_server->revokeSessions(kAda.id);
        m_server->setHoldsTokenReplies(true);
        ConsoleCapture console;
        QVERIFY(m_router->handleIncomingURL(QUrl(kAppIdentifier + QStringLiteral("://auth-callback#access_token=")
            + issued.accessToken + QStringLiteral("&refresh_token=") + issued.refreshToken)));
        QTRY_COMPARE(m_server->heldReplyCount(), 1);
        // A newer sign-in has stored its own session meanwhile.
        KeychainManager().saveToken(QStringLiteral("rt-of-a-newer-sign-in"), "refresh_token");
        // The stored token and this flag together make up the newer sign-in. The refusal still to
        // come speaks of tokens that are no longer the current ones, and must not undo it.
        m_manager->setIsUserSignedIn(true);
        m_server->releaseHeldReplies();
        QTRY_VERIFY(console.contains(QStringLiteral("⏭️ Ignoring stale legacy auth callback failure")));
        QVERIFY(m_manager->isUserSignedIn());
    }

    // The whole road: a callback URL signs in against the service, and a new manager in the same
    // session (the next start of the application) finds the user signed in through the keychain.
    void signedInAfterARestart()
    {
        const auto issued = m_server->createSession(kAda);
        // The router has no manager yet, so the link is queued and then replayed by configure, as
        // when the application is started by the link.
        QVERIFY(m_router->handleOpenedURLText(callbackURL(issued).toString()));
        configure();
        QTRY_VERIFY(m_manager->isUserSignedIn());
        QTRY_VERIFY(!m_manager->isStoredSessionRestoreInProgress());
        // The token the service gave in exchange for the link's. It serves below as the mark of
        // the first run: the restart has to replace it with another.
        const QString confirmedRefresh = storedToken("refresh_token");
        QVERIFY(confirmedRefresh != issued.refreshToken);
        QVERIFY(m_server->isRefreshTokenLive(confirmedRefresh));

        // Quit.
        m_router.reset();
        m_manager.reset();

        // Start again.
        ConsoleCapture console;
        m_manager = std::make_unique<SharedAuthManager>(*m_clock);
        m_router = std::make_unique<AuthURLRouter>(*m_clock);
        // A manager by itself does not look at the keychain for a session. That begins when
        // configure gives it a client.
        QVERIFY(!m_manager->isUserSignedIn());
        // Called directly and not through the helper above, which waits. The next checks must hold
        // before the event loop has run, so what they see cannot come from the service.
        m_router->configure(m_manager.get());
        // Shown signed in at once from the stored access token...
        QVERIFY(m_manager->isUserSignedIn());
        QVERIFY(!m_manager->isAuthCheckInProgress());
        QCOMPARE(m_manager->userId(), kAda.id);
        QCOMPARE(m_manager->userEmail(), kAda.email);
        QCOMPARE(m_manager->userName(), QStringLiteral("Ada Lovelace"));
        // ...then refreshed in the background with the stored refresh token.
        QTRY_VERIFY(storedToken("refresh_token") != confirmedRefresh);
        // The refreshed token is stored before the restore is over, so this second wait is needed
        // before the shown and the stored access token are compared.
        QTRY_VERIFY(!m_manager->isStoredSessionRestoreInProgress());
        QVERIFY(m_server->isRefreshTokenLive(storedToken("refresh_token")));
        QCOMPARE(m_manager->accessToken(), storedToken("access_token"));
        QVERIFY(m_manager->isUserSignedIn());
        // This line would mean that the new start had missed the session saved by the first run.
        QVERIFY(!console.contains(QStringLiteral("No stored tokens")));
    }
};

QTEST_MAIN(TestAuthCallback)
#include "tst_authcallback.moc"
