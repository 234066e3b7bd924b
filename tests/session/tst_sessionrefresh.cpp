/*
 * Drives a SharedAuthManager through refresh, expiry, sign-out and account deletion against
 * in-process fakes, on a clock that the tests move by hand. A typical test stores a session in the
 * keychain, installs a client, which starts a restore and a refresh, and waits for that to settle
 * before it creates its own situation. Requests and replies need real turns of the event loop, so
 * they are awaited with the QTRY macros or qWaitFor, while time limits and timers run out only
 * when the test moves the clock. Results are read from three places that have to agree: the
 * manager's state, the stored tokens and the requests the fake service counted.
 */
#include "SessionTestFixture.h"

#include "backend/BackendConfiguration.h"
#include "session/CanonicalUserId.h"
#include "session/SharedAuthManager.h"
#include "support/FakeBackend.h"
#include "support/TestSupport.h"

#include <QSignalSpy>

#include <thread>

using namespace pendra;
using namespace pendra::test;

namespace {

// Builds an error as the service would report it. The code is 400 whatever the text says, even in
// the row that speaks of HTTP 503, so the phrase tests show the verdict coming from message, error
// code and body, not from the status.
AuthError serviceError(const QString& message, const QString& errorCode = {}, const QString& body = {})
{
    AuthError error;
    error.code = 400;
    error.message = message;
    error.errorCode = errorCode;
    error.body = body;
    return error;
}

} // namespace

// Refreshing the session: the time-limited race, the refresh timer, invalid sessions, the answer to
// rejected backend requests, sign-out and account deletion.
class TestSessionRefresh : public QObject {
    Q_OBJECT
    KeychainTestEnvironment m_env;
    // Members are destroyed in reverse order, so the manager goes before the server it talks to
    // and the clock it was given by reference. cleanup() resets them in the same order.
    std::unique_ptr<ManualClock> m_clock;
    std::unique_ptr<FakeAuthServer> m_server;
    std::unique_ptr<SharedAuthManager> m_manager;

    // A manager signed in to a fresh session of the fake service, with its client installed and the
    // start-up work done.
    FakeAuthServer::IssuedSession signIn(const FakeAuthServer::User& user = kAda)
    {
        // The tokens have to be in the keychain before the client is installed, because installing
        // it starts the restore from what is stored there. The start-up refresh has not been sent
        // when this returns. Tests that count requests or compare tokens therefore first wait for
        // waitForRotation(issued.refreshToken) and then for isAuthCheckInProgress() to turn false.
        const auto issued = m_server->createSession(user);
        KeychainManager().storeTokens(issued.accessToken, issued.refreshToken, double(issued.expiresAt));
        m_manager->setSupabaseClient(makeClient(*m_server, *m_clock));
        return issued;
    }

    // Waits until the session stored under refresh_token is no longer `previous` (a refresh landed).
    bool waitForRotation(const QString& previous)
    {
        // Runs the event loop while it waits, which is what lets the refresh proceed. An empty
        // stored token does not count as a rotation, so a session wiped by a sign-out gives false
        // after the wait instead of passing for a refresh.
        return QTest::qWaitFor([&] {
            const QString current = storedToken("refresh_token");
            return !current.isEmpty() && current != previous;
        });
    }

private slots:
    void initTestCase() { PENDRA_REQUIRE_KEYCHAIN(m_env); }

    // Runs before each test function and each data row, so no row sees the session, clock or
    // request counts of the one before. The stored session is wiped and the fake service put in
    // place before the manager is made, so that the manager never starts from leftovers or with
    // another service.
    void init()
    {
        qunsetenv("MOCK_AUTH");
        qunsetenv("REAL_AUTH");
        wipeStoredSession();
        // Whole seconds, so that expiries written as text come back exactly.
        m_clock = std::make_unique<ManualClock>(double(QDateTime::currentSecsSinceEpoch()));
        m_server = std::make_unique<FakeAuthServer>();
        m_server->useAsAuthService();
        m_manager = std::make_unique<SharedAuthManager>(*m_clock);
    }

    void cleanup()
    {
        // The manager goes first because it holds the clock by reference and its client talks to
        // the server. Objects it has released are deleted next, while server and clock still
        // exist.
        m_manager.reset();
        deleteReleasedObjects();
        m_server.reset();
        m_clock.reset();
    }

    // The expected interval is the time left minus 300 s, held between 60 s and 1800 s. With 1860
    // s left it is 1560 s; with 120 s left the difference is -180 s, so the lower bound of 60 s
    // applies; with 7200 s left it would be 6900 s and is cut to 1800 s. An invalid QVariant
    // stands for no stored expiry, which gives the longest interval.
    void refreshTimerInterval_data()
    {
        QTest::addColumn<QVariant>("expiresIn");
        QTest::addColumn<double>("interval");
        QTest::newRow("10 minutes ahead") << QVariant(600.0) << 300.0;
        QTest::newRow("2 minutes ahead: at least 60 s") << QVariant(120.0) << 60.0;
        QTest::newRow("2 hours ahead: at most 1800 s") << QVariant(7200.0) << 1800.0;
        QTest::newRow("31 minutes ahead") << QVariant(1860.0) << 1560.0;
        QTest::newRow("already passed") << QVariant(-10.0) << 60.0;
        QTest::newRow("no stored expiry") << QVariant() << 1800.0;
    }

    void refreshTimerInterval()
    {
        QFETCH(QVariant, expiresIn);
        QFETCH(double, interval);
        KeychainManager keychain;
        // Only a valid value is written, so the last row leaves the key absent. The expiry is
        // stored as text with three decimals, hence the small tolerance in the comparison below.
        if (expiresIn.isValid())
            keychain.saveToken(QString::number(m_clock->now() + expiresIn.toDouble(), 'f', 3), "token_expires_at");
        m_manager->scheduleTokenRefreshTimer();
        QVERIFY(m_manager->tokenRefreshTimer().isPending());
        QVERIFY(qAbs(m_manager->tokenRefreshTimer().delaySeconds() - interval) < 0.01);
        // Arming again replaces the timer.
        const ScheduledCall first = m_manager->tokenRefreshTimer();
        // The handle taken above still refers to the first call. If arming did not cancel it, two
        // timers would be pending and one refresh token could be sent twice.
        m_manager->scheduleTokenRefreshTimer();
        QVERIFY(!first.isPending());
    }

    void timerRefreshesAndRearms()
    {
        // Two refreshes happen here: the one every start makes, and the one the timer makes. The
        // token is read again after the first, since otherwise the second wait would be satisfied
        // at once by the start-up rotation.
        const auto issued = signIn();
        QTRY_VERIFY(m_manager->isUserSignedIn());
        QVERIFY(waitForRotation(issued.refreshToken)); // the start-up refresh
        const QString afterStart = storedToken("refresh_token");
        QTRY_VERIFY(!m_manager->isAuthCheckInProgress());
        // Read only after the check has settled, when the refresh has stored the new expiry. About
        // 3600 s of validity minus 300 s would be 3300 s, which the upper bound cuts to 1800 s.
        const double interval = m_manager->tokenRefreshTimer().delaySeconds();
        QVERIFY(qAbs(interval - 1800) < 1); // an hour of validity: the longest interval

        m_clock->advance(interval);
        QVERIFY(waitForRotation(afterStart));
        // The stored token can change before the manager takes over the new access token, so this
        // comparison is retried while the one on the rotation has already passed.
        QTRY_COMPARE(m_manager->accessToken(), storedToken("access_token"));
        QVERIFY(m_manager->tokenRefreshTimer().isPending());
        QVERIFY(m_server->isRefreshTokenLive(storedToken("refresh_token")));
    }

    // The race between a refresh and its time limit, with a client that no listener hears, so that
    // only the race decides what is applied.
    void refreshRace_data()
    {
        // A late answer may still be applied, but only if the stored refresh token is the one the
        // refresh was made with. If another sign-in has replaced it, or a sign-out has removed it,
        // applying the answer would overwrite or revive a session the user has left.
        QTest::addColumn<bool>("answerInTime");
        QTest::addColumn<QString>("storedMeanwhile"); // "used", "other", "none"
        QTest::addColumn<bool>("applied");

        QTest::newRow("answer within the limit") << true << "used" << true;
        QTest::newRow("late answer, stored token still the one used") << false << "used" << true;
        QTest::newRow("late answer, another session stored meanwhile") << false << "other" << false;
        QTest::newRow("late answer after sign-out") << false << "none" << false;
    }

    void refreshRace()
    {
        QFETCH(bool, answerInTime);
        QFETCH(QString, storedMeanwhile);
        QFETCH(bool, applied);

        const auto issued = m_server->createSession(kAda);
        KeychainManager keychain;
        keychain.storeTokens(issued.accessToken, issued.refreshToken, double(issued.expiresAt));
        // This client is never installed in the manager, so the manager does not listen to it. The
        // spy sees the session the client received even in the rows where the manager has to
        // ignore it.
        const auto client = makeClient(*m_server, *m_clock);
        QSignalSpy answered(client.get(), &AuthClient::authStateChanged);

        m_server->setHoldsTokenReplies(true);
        std::optional<SessionResult> result;
        m_manager->refreshSessionWithTimeout(client, issued.refreshToken, SharedAuthManager::refreshTimeLimit,
            [&](const SessionResult& r) { result = r; });
        // The clock may move only once the request has reached the server. Otherwise the limit
        // would run out on a refresh that was never sent, and there would be no late answer to
        // test.
        QTRY_COMPARE(m_server->heldReplyCount(), 1);

        if (answerInTime) {
            m_server->releaseHeldReplies();
            QTRY_VERIFY(result);
            QVERIFY(result->ok());
            // The time limit passing later changes nothing.
            m_clock->advance(8);
            // The callback writes to the same variable each time it is called, so a second call
            // reporting the time limit would turn this result into a failure.
            QVERIFY(result->ok());
            return;
        }

        // Moving the clock by 8 s is enough to run out refreshTimeLimit, and the callback has been
        // called by the time this returns. The failure counts as timed out and not as an invalid
        // session, so it cannot lead to a sign-out by itself.
        m_clock->advance(8);
        QVERIFY(result);
        QVERIFY(!result->ok());
        QVERIFY(result->failure.isTimedOut());
        QCOMPARE(result->failure.description(), QStringLiteral("Session restoration timed out"));
        QVERIFY(!SharedAuthManager::isSessionInvalidError(result->failure));

        // The stored token is changed between the time limit and the late answer, which is the
        // moment the check on the stored token exists for. In the "used" row nothing is changed.
        if (storedMeanwhile == QLatin1String("other"))
            keychain.saveToken(QStringLiteral("rt-of-a-newer-sign-in"), "refresh_token");
        else if (storedMeanwhile == QLatin1String("none"))
            m_manager->signOut();
        m_server->releaseHeldReplies();
        if (storedMeanwhile == QLatin1String("none")) {
            // Signing out cancelled the refresh: its answer is neither kept nor applied.
            QVERIFY(!m_manager->isUserSignedIn());
            QCOMPARE(storedToken("refresh_token"), QString());
            QVERIFY(!PendraSupabaseAuthStorage::storedSessionTokens());
            return;
        }
        // The client announces its new session in every remaining row. What differs is whether the
        // manager took it: both the access token in memory and the stored refresh token must match
        // the late session when it applies, and both must differ when it does not.
        QTRY_COMPARE(answered.size(), 1);
        const auto late = answered.first().first().value<AuthStateChange>().session;
        QVERIFY(late);
        QCOMPARE(m_manager->accessToken() == late->accessToken, applied);
        QCOMPARE(storedToken("refresh_token") == late->refreshToken, applied);
        if (applied)
            QVERIFY(m_manager->isUserSignedIn());
    }

    // A refresh result is current when the stored token is the one sent or the one received. The
    // second case arises when the new session was stored before the check: with rt-1 sent and rt-2
    // received, a stored rt-2 is still this refresh's own work, while rt-9 belongs to another
    // session.
    void refreshResultCurrency_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("used");
        QTest::addColumn<QVariant>("fresh");
        QTest::addColumn<bool>("current");
        QTest::newRow("stored is the one used") << "rt-1"
                                                << "rt-1" << QVariant("rt-2") << true;
        QTest::newRow("stored is already the new one") << "rt-2"
                                                       << "rt-1" << QVariant("rt-2") << true;
        QTest::newRow("stored is another") << "rt-9"
                                           << "rt-1" << QVariant("rt-2") << false;
        QTest::newRow("no new token") << "rt-9"
                                      << "rt-1" << QVariant() << false;
        QTest::newRow("nothing stored") << ""
                                        << "rt-1" << QVariant("rt-2") << false;
    }

    void refreshResultCurrency()
    {
        QFETCH(QString, stored);
        QFETCH(QString, used);
        QFETCH(QVariant, fresh);
        QFETCH(bool, current);
        if (!stored.isEmpty())
            KeychainManager().saveToken(stored, "refresh_token");
        // An invalid QVariant becomes nullopt, a refresh that brought no new token. Only a match
        // with the token used could then make the result current.
        const std::optional<QString> newToken = fresh.isValid() ? std::optional(fresh.toString()) : std::nullopt;
        QCOMPARE(m_manager->isRefreshResultCurrent(used, newToken), current);
    }

    // The phrases are matched without regard to case, and the body is searched as well as the
    // message. A wrong "true" here would sign users out over a passing fault, so the last rows
    // hold texts of lost connections and service trouble that must not match.
    void invalidSessionPhrases_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("errorCode");
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("invalid");

        QTest::newRow("service message") << "Invalid Refresh Token: Already Used"
                                         << "refresh_token_already_used"
                                         << "" << true;
        QTest::newRow("first phrase in capitals") << "INVALID REFRESH TOKEN"
                                                  << ""
                                                  << "" << true;
        QTest::newRow("not found") << "Refresh Token Not Found"
                                   << ""
                                   << "" << true;
        QTest::newRow("revoked") << "refresh token has been revoked"
                                 << ""
                                 << "" << true;
        QTest::newRow("already used") << "Refresh token already used"
                                      << ""
                                      << "" << true;
        QTest::newRow("refresh token expired") << "Refresh token is expired"
                                               << ""
                                               << "" << true;
        QTest::newRow("invalid grant") << "Invalid grant"
                                       << ""
                                       << "" << true;
        QTest::newRow("session not found") << "Session not found"
                                           << ""
                                           << "" << true;
        // The message alone says nothing about the session, so the verdict has to come from the
        // body. The underscored session_not_found is recognised there, although token_has_expired
        // below is not taken for "token has expired".
        QTest::newRow("only in the body") << "Bad request"
                                          << ""
                                          << R"({"error_code":"session_not_found"})" << true;
        QTest::newRow("jwt expired") << "JWT expired"
                                     << ""
                                     << "" << true;
        QTest::newRow("token is expired") << "invalid JWT: token is expired"
                                          << ""
                                          << "" << true;
        QTest::newRow("token has expired") << "Token has expired"
                                           << ""
                                           << "" << true;
        QTest::newRow("deleted user") << "User from sub claim in JWT does not exist"
                                      << ""
                                      << "" << true;
        QTest::newRow("underscores do not match") << "token_has_expired"
                                                  << ""
                                                  << "" << false;
        QTest::newRow("lost connection") << "The network connection was lost."
                                         << ""
                                         << "" << false;
        QTest::newRow("service trouble") << "The authentication service answered HTTP 503."
                                         << ""
                                         << "<html/>" << false;
    }

    void invalidSessionPhrases()
    {
        QFETCH(QString, message);
        QFETCH(QString, errorCode);
        QFETCH(QString, body);
        QFETCH(bool, invalid);
        // Both overloads must agree, since some callers hold the service's error and others the
        // failure of a whole refresh that wraps it.
        QCOMPARE(SharedAuthManager::isSessionInvalidError(serviceError(message, errorCode, body)), invalid);
        QCOMPARE(SharedAuthManager::isSessionInvalidError(SessionFailure { serviceError(message, errorCode, body) }),
            invalid);
    }

    void timeLimitIsNeverAnInvalidSession()
    {
        // A failure without a service error is the time limit having run out. Nothing was heard
        // from the service, so there is no ground for ending the session.
        QVERIFY(!SharedAuthManager::isSessionInvalidError(SessionFailure { std::nullopt }));
    }

    // A background refresh signs out only if the service called the session invalid, the manager
    // holds no access token and the same refresh token is still stored half a second later. Each
    // of the other rows breaks one of these conditions and expects the session to be kept.
    void backgroundRefreshFailures_data()
    {
        QTest::addColumn<QString>("failure"); // "network", "invalid"
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("replacedMeanwhile");
        QTest::addColumn<bool>("cleanSignOut");

        QTest::newRow("network error: tried again later") << "network" << true << false << false;
        QTest::newRow("invalid while signed in: kept") << "invalid" << true << false << false;
        QTest::newRow("invalid while signed out: clean sign-out") << "invalid" << false << false << true;
        QTest::newRow("invalid after another sign-in: kept") << "invalid" << false << true << false;
    }

    void backgroundRefreshFailures()
    {
        QFETCH(QString, failure);
        QFETCH(bool, signedIn);
        QFETCH(bool, replacedMeanwhile);
        QFETCH(bool, cleanSignOut);

        const auto issued = signIn();
        QVERIFY(waitForRotation(issued.refreshToken));
        QTRY_VERIFY(!m_manager->isAuthCheckInProgress());
        // Taken after the start-up refresh, so that it is the token the background refresh will
        // send and later waits cannot be satisfied by the earlier rotation.
        const QString current = storedToken("refresh_token");
        int clientResets = 0;
        m_manager->setOnSignOutForClientReset([&] { ++clientResets; });
        // Clears only the access token in memory. The stored refresh token stays, so there is
        // still something to send and to be refused.
        if (!signedIn)
            m_manager->setAccessToken(QString());

        if (failure == QLatin1String("network"))
            m_server->setHangsUpTokenRequests(true);
        else
            m_server->revokeSessions(kAda.id);
        ConsoleCapture console;
        m_manager->startBackgroundRefresh();
        // The start-up refresh was the first request, so a count of two shows that the background
        // refresh has reached the service.
        QTRY_VERIFY(m_server->requestCount("/auth/v1/token") >= 2);
        if (failure == QLatin1String("network")) {
            // A network error leaves the session alone and schedules another try in 300 s. Waiting
            // for that delay to appear matters: moving the clock earlier would pass the moment
            // before the retry existed.
            QTRY_VERIFY(m_clock->pendingDelays().contains(300.0));
            QCOMPARE(storedToken("refresh_token"), current);
            QVERIFY(m_manager->isUserSignedIn());
            // 300 s later it is tried again, and succeeds.
            m_server->setHangsUpTokenRequests(false);
            m_clock->advance(300);
            QVERIFY(waitForRotation(current));
            return;
        }
        // An invalid session is not acted on at once but looked at again after 0.5 s. That leaves
        // room for a new sign-in to store its token, which the row with replacedMeanwhile does
        // before the delay runs out.
        QTRY_VERIFY(m_clock->pendingDelays().contains(0.5));
        if (replacedMeanwhile)
            KeychainManager().saveToken(QStringLiteral("rt-of-a-newer-sign-in"), "refresh_token");
        m_clock->advance(0.5);
        QCOMPARE(clientResets, cleanSignOut ? 1 : 0);
        QCOMPARE(m_manager->authenticationError().has_value(), cleanSignOut);
        if (cleanSignOut) {
            // A clean sign-out is complete as soon as the delay has run: the reason is set, the
            // user is signed out and the stored token is gone. Leaving the token would make the
            // next start try the refused session again.
            QCOMPARE(*m_manager->authenticationError(), SharedAuthManager::sessionExpiredMessage);
            QVERIFY(!m_manager->isUserSignedIn());
            QCOMPARE(storedToken("refresh_token"), QString());
            QVERIFY(console.contains(QStringLiteral("🚨 Token refresh failed with an invalid stored session")));
        } else {
            // In the rows that keep the session the refresh timer has to stay armed as well, or
            // nothing would refresh the session later on.
            QVERIFY(!storedToken("refresh_token").isEmpty());
            QVERIFY(m_manager->tokenRefreshTimer().isPending());
        }
    }

    // A start with a stored session whose access token has run out asks the service. A session it has
    // ended signs out and says why. No answer (the network gone, a service that does not reply in
    // time) is no verdict: the user stays signed in from the stored session, which is refreshed once
    // the service answers again, or signed out with the reason if the service then says it has ended.
    // The loading screen gives way to the screen the restore decides on, never to the sign-in screen on
    // the way, however long the window takes to come up after the session manager is made.
    void storedSessionAtStart_data()
    {
        QTest::addColumn<QString>("service"); // "ended", "hangs up", "silent"
        QTest::addColumn<bool>("endedLater");
        QTest::addColumn<double>("windowDelay");
        QTest::newRow("session ended: signed out, told why") << "ended" << false << 0.0;
        QTest::newRow("network gone: stays, refreshed later") << "hangs up" << false << 0.0;
        QTest::newRow("no answer in time: stays, refreshed later") << "silent" << false << 0.0;
        QTest::newRow("no answer in time, window slow to come up: stays") << "silent" << false << 1.5;
        QTest::newRow("network gone, then found ended: signed out, told why") << "hangs up" << true << 0.0;
    }

    void storedSessionAtStart()
    {
        QFETCH(QString, service);
        QFETCH(bool, endedLater);
        QFETCH(double, windowDelay);
        // A negative lifetime issues an access token that ran out 60 s ago. The lifetime is put
        // back right after, so that the session a later refresh receives is valid for an hour.
        m_server->setAccessTokenLifetime(-60);
        const auto issued = m_server->createSession(kAda);
        m_server->setAccessTokenLifetime(3600);
        KeychainManager().storeTokens(issued.accessToken, issued.refreshToken, double(issued.expiresAt));
        if (service == QLatin1String("ended"))
            m_server->revokeSessions(kAda.id);
        else if (service == QLatin1String("hangs up"))
            m_server->setHangsUpTokenRequests(true);
        else
            m_server->setHoldsTokenReplies(true);
        // Set if there is ever a moment with no check running and no user signed in, the state
        // that would show the sign-in screen. It is looked at on both change signals, because the
        // order in which the two properties change decides whether that moment exists.
        bool signInScreenShown = false;
        const auto watchScreen
            = [&] { signInScreenShown |= !m_manager->isAuthCheckInProgress() && !m_manager->isUserSignedIn(); };
        connect(m_manager.get(), &SharedAuthManager::isAuthCheckInProgressChanged, this, watchScreen);
        connect(m_manager.get(), &SharedAuthManager::isUserSignedInChanged, this, watchScreen);

        // Time passes here before there is a client. Anything timed from the making of the manager
        // instead of from the start of the restore has already used up 1.5 s in the slow-window
        // row.
        m_clock->advance(windowDelay);
        m_manager->setSupabaseClient(makeClient(*m_server, *m_clock));
        QVERIFY(m_manager->isAuthCheckInProgress());
        // With the reply held back, only the time limit can end the check. The clock moves once
        // the request has arrived, as in the race test.
        if (service == QLatin1String("silent")) {
            QTRY_COMPARE(m_server->heldReplyCount(), 1);
            m_clock->advance(8);
        }
        QTRY_VERIFY(!m_manager->isAuthCheckInProgress());
        // The slot refers to a local variable but is bound to the test object, which outlives this
        // function, so the connections have to end here. The sign-out later in the endedLater row
        // is also expected to show the sign-in screen and must not be recorded.
        disconnect(m_manager.get(), nullptr, this, nullptr);
        if (service == QLatin1String("ended")) {
            QVERIFY(!m_manager->isUserSignedIn());
            QCOMPARE(m_manager->authenticationError(), std::optional(SharedAuthManager::sessionExpiredMessage));
            QCOMPARE(storedToken("refresh_token"), QString());
            return;
        }
        QVERIFY(m_manager->isUserSignedIn());
        QVERIFY(!signInScreenShown);
        QCOMPARE(m_manager->userEmail(), kAda.email);
        QCOMPARE(m_manager->authenticationError(), std::nullopt);
        // The stored session is untouched after a start without an answer, so the same refresh
        // token can be tried again or matched with the late answer.
        QCOMPARE(storedToken("refresh_token"), issued.refreshToken);

        if (endedLater)
            m_server->revokeSessions(kAda.id);
        m_server->setHangsUpTokenRequests(false);
        if (service == QLatin1String("silent")) {
            // The answer held back arrives after all.
            m_server->setHoldsTokenReplies(false);
            // Holding was switched off first, so a further refresh would be answered directly. The
            // late answer applies because the stored token is still the one it was requested with.
            m_server->releaseHeldReplies();
        } else {
            // The stored expiry has already passed, so the refresh timer runs at its shortest
            // interval, 60 s.
            m_clock->advance(60); // the refresh timer
        }
        if (endedLater) {
            // A refusal found by the timer takes the same path as in backgroundRefreshFailures: a
            // second look after 0.5 s, then the sign-out with its reason.
            QTRY_VERIFY(m_clock->pendingDelays().contains(0.5));
            m_clock->advance(0.5);
            QVERIFY(!m_manager->isUserSignedIn());
            QCOMPARE(m_manager->authenticationError(), std::optional(SharedAuthManager::sessionExpiredMessage));
            QCOMPARE(storedToken("refresh_token"), QString());
            return;
        }
        QVERIFY(waitForRotation(issued.refreshToken));
        QTRY_COMPARE(m_manager->accessToken(), storedToken("access_token"));
        QVERIFY(m_manager->isUserSignedIn());
    }

    // The service takes each refresh token once and ends the session when one comes back: refreshes
    // wanted at the same time with one token (the start-up restore, a rejected backend request, a
    // caller of the race) share one request and its answer.
    void oneRefreshInFlightPerToken()
    {
        const auto issued = m_server->createSession(kAda);
        KeychainManager().storeTokens(issued.accessToken, issued.refreshToken, double(issued.expiresAt));
        m_server->setHoldsTokenReplies(true);
        m_manager->setSupabaseClient(makeClient(*m_server, *m_clock));
        // The restore's request is now on its way and held, so the two refreshes wanted below fall
        // into the time in which it can be shared.
        QTRY_COMPARE(m_server->heldReplyCount(), 1);
        m_manager->handleAuthenticationFailure();
        std::optional<SessionResult> joined;
        m_manager->refreshSessionWithTimeout(m_manager->supabaseClient(), issued.refreshToken,
            SharedAuthManager::refreshTimeLimit, [&](const SessionResult& r) { joined = r; });

        m_server->releaseHeldReplies();
        QTRY_VERIFY(joined);
        // Had the token been sent a second time, the service would have ended the session and the
        // caller would get a failure here. The single token request counted below shows that the
        // caller received the restore's answer.
        QVERIFY2(joined->ok(), qPrintable(joined->failure.description()));
        QTRY_VERIFY(!m_manager->isStoredSessionRestoreInProgress());
        QTRY_VERIFY(!m_manager->isAuthCheckInProgress());
        QVERIFY(m_manager->isUserSignedIn());
        QCOMPARE(m_server->requestCount("/auth/v1/token"), 1);
        QCOMPARE(storedToken("refresh_token"), joined->session->refreshToken);
        QVERIFY(m_server->isRefreshTokenLive(storedToken("refresh_token")));
    }

    void timedOutRefreshRetriesWithAFreshClient()
    {
        const auto issued = signIn();
        QVERIFY(waitForRotation(issued.refreshToken));
        QTRY_VERIFY(!m_manager->isAuthCheckInProgress());
        const QString current = storedToken("refresh_token");

        // A client whose service never answers (nothing listens there once the server is gone).
        auto silentServer = std::make_unique<FakeAuthServer>();
        silentServer->setHoldsTokenReplies(true);
        // Replaces the working client with one whose refresh will time out. The manager's session
        // and stored token remain those of the real fake service, so the retry with the fresh
        // client can succeed with the same refresh token.
        m_manager->setSupabaseClient(makeClient(*silentServer, *m_clock));
        const auto fresh = makeClient(*m_server, *m_clock);
        m_manager->setOnRequestFreshSupabaseClient([&] { return fresh; });

        std::optional<SessionResult> result;
        m_manager->refreshSessionRecoveringClient(current, [&](const SessionResult& r) { result = r; });
        QTRY_COMPARE(silentServer->heldReplyCount(), 1);
        m_clock->advance(8);
        // The caller hears nothing of the first time-out. The manager asks for a fresh client,
        // repeats the refresh with it and reports only the outcome of that second attempt; the
        // fresh client then stays installed.
        QTRY_VERIFY(result);
        QVERIFY(result->ok());
        QCOMPARE(m_manager->supabaseClient(), fresh);
    }

    // When the application becomes active, a session is refreshed if less than 300 s are left or
    // the access token is missing. Exactly 300 s is not yet less, so 299 s is the first whole
    // second that refreshes. A running check holds the refresh back even with 10 s left, as it may
    // be refreshing already.
    void activationRefresh_data()
    {
        QTest::addColumn<double>("remaining");
        QTest::addColumn<bool>("emptyAccessToken");
        QTest::addColumn<bool>("checkRunning");
        QTest::addColumn<bool>("refreshes");
        QTest::newRow("exactly 300 s left") << 300.0 << false << false << false;
        QTest::newRow("299 s left") << 299.0 << false << false << true;
        QTest::newRow("empty access token") << 3000.0 << true << false << true;
        QTest::newRow("auth check running") << 10.0 << false << true << false;
    }

    void activationRefresh()
    {
        QFETCH(double, remaining);
        QFETCH(bool, emptyAccessToken);
        QFETCH(bool, checkRunning);
        QFETCH(bool, refreshes);

        const auto issued = signIn();
        QVERIFY(waitForRotation(issued.refreshToken));
        QTRY_VERIFY(!m_manager->isAuthCheckInProgress());
        const int before = m_server->requestCount("/auth/v1/token");
        // Overwrites the expiry stored by the start-up refresh, so the time left is exact. Nothing
        // moves the clock between here and the call, which is what makes the 300 s boundary
        // testable.
        KeychainManager().saveToken(QString::number(m_clock->now() + remaining, 'f', 3), "token_expires_at");
        if (emptyAccessToken)
            m_manager->setAccessToken(QString());
        if (checkRunning)
            m_manager->setIsAuthCheckInProgress(true);

        m_manager->refreshSessionIfNeeded();
        if (refreshes) {
            QTRY_COMPARE(m_server->requestCount("/auth/v1/token"), before + 1);
        } else {
            // Gives a request that was sent by mistake a chance to go out before the count is
            // compared. A QTRY comparison would pass at once, as the count starts out equal.
            QCoreApplication::processEvents();
            QCOMPARE(m_server->requestCount("/auth/v1/token"), before);
        }
    }

    // Timers count only the time the computer is awake: waking from a sleep longer than the session re-arms
    // the refresh timer from the stored expiry and refreshes a session that ran out or is about to.
    void wakeFromSleep_data()
    {
        QTest::addColumn<double>("leftOnWaking"); // seconds of validity left when the computer wakes
        QTest::addColumn<bool>("refreshes");
        QTest::addColumn<double>("timerDelay"); // the refresh timer's delay when nothing is refreshed
        QTest::newRow("slept past the expiry") << -3600.0 << true << 0.0;
        QTest::newRow("4 minutes left") << 240.0 << true << 0.0;
        QTest::newRow("20 minutes left") << 1200.0 << false << 900.0;
    }

    void wakeFromSleep()
    {
        QFETCH(double, leftOnWaking);
        QFETCH(bool, refreshes);
        QFETCH(double, timerDelay);

        const auto issued = signIn();
        QVERIFY(waitForRotation(issued.refreshToken));
        QTRY_VERIFY(!m_manager->isAuthCheckInProgress());
        const QString beforeSleep = storedToken("refresh_token");
        const int before = m_server->requestCount("/auth/v1/token");
        const auto expiry = KeychainManager().tokenExpiry();
        QVERIFY(expiry);
        QVERIFY(m_manager->tokenRefreshTimer().isPending());

        // jump() moves the time but leaves the timers' delays as they were, like a computer
        // asleep. With 3600 s of validity and 1200 s left on waking, the jump is 2400 s, and a
        // timer of 1800 s still has not fired.
        m_clock->jump(*expiry - m_clock->now() - leftOnWaking);
        m_manager->refreshSessionAfterWake();
        if (refreshes) {
            QVERIFY(waitForRotation(beforeSleep));
            QTRY_COMPARE(m_manager->accessToken(), storedToken("access_token"));
        } else {
            QCoreApplication::processEvents();
            QCOMPARE(m_server->requestCount("/auth/v1/token"), before);
            // With 1200 s left the new delay is 1200 - 300 = 900 s. Without re-arming, the timer
            // would still have its full 1800 s to run and would fire 600 s after the session had
            // expired.
            QVERIFY(qAbs(m_manager->tokenRefreshTimer().delaySeconds() - timerDelay) < 1);
            m_clock->advance(timerDelay);
            QVERIFY(waitForRotation(beforeSleep));
        }
    }

    // Failures less than 30 s after the last handled one are ignored, so a burst of rejected
    // requests causes a single refresh. The times are seconds from the start of the test. No row
    // advances the clock by more than 40 s in all, far short of the 1800 s timer, so the requests
    // counted come from the reported failures.
    void authenticationFailureCoolDown_data()
    {
        QTest::addColumn<QList<double>>("times");
        QTest::addColumn<QList<bool>>("handled");
        QTest::newRow("three within 5 s, a fourth 35 s after the first")
            << QList<double> { 0, 2, 5, 35 } << QList<bool> { true, false, false, true };
        QTest::newRow("just inside the cool-down") << QList<double> { 0, 29.9 } << QList<bool> { true, false };
        QTest::newRow("exactly 30 s later") << QList<double> { 0, 30 } << QList<bool> { true, true };
        // The stamp stays at 0 when the failure at 20 s is ignored, so 31 s is past the cool-down
        // and is handled. Had the stamp moved to 20, only 11 s would have passed. The failure at
        // 40 s is 9 s after the new stamp and is ignored.
        QTest::newRow("an ignored failure does not move the stamp")
            << QList<double> { 0, 20, 31, 40 } << QList<bool> { true, false, true, false };
        // A stamp that lies in the future must not block anything: the second failure is 3560 s
        // before the first and is handled. The stamp moves back with it, so -3550 falls 10 s later
        // and is ignored, and -3520 falls 40 s later and is handled.
        QTest::newRow("the clock set back an hour after the first")
            << QList<double> { 0, -3560, -3550, -3520 } << QList<bool> { true, true, false, true };
    }

    void authenticationFailureCoolDown()
    {
        QFETCH(QList<double>, times);
        QFETCH(QList<bool>, handled);

        const auto issued = signIn();
        QVERIFY(waitForRotation(issued.refreshToken));
        QTRY_VERIFY(!m_manager->isAuthCheckInProgress());
        const double start = m_clock->now();
        int expectedRefreshes = m_server->requestCount("/auth/v1/token");
        for (int i = 0; i < times.size(); ++i) {
            // A time before the current one is the clock set back (timers keep their delays).
            const double step = start + times[i] - m_clock->now();
            if (step < 0)
                m_clock->jump(step);
            else
                m_clock->advance(step);
            const QString before = storedToken("refresh_token");
            m_manager->handleAuthenticationFailure();
            // The stamp is set during the call and only for a handled failure, so it equals the
            // current time exactly when the failure was handled.
            QCOMPARE(m_manager->lastAuthFailureTime() == m_clock->now(), handled[i]);
            if (handled[i]) {
                ++expectedRefreshes;
                QVERIFY(waitForRotation(before));
            }
            // The exact total also shows that an ignored failure sent nothing, not only that a
            // handled one sent something.
            QTRY_COMPARE(m_server->requestCount("/auth/v1/token"), expectedRefreshes);
        }
        QVERIFY(m_manager->isUserSignedIn());
        QCOMPARE(m_manager->accessToken(), storedToken("access_token"));
    }

    // A rejected request signs the user out only when the session is known to be lost: there is no
    // refresh token to try, or the service refuses it. A time-out decides nothing, so the user
    // stays signed in with the stored token unchanged.
    void authenticationFailureOutcomes_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<bool>("signedOut");
        QTest::newRow("no stored refresh token") << "no-token" << true;
        QTest::newRow("session revoked on the service") << "revoked" << true;
        QTest::newRow("refresh times out, no fresh client") << "timeout" << false;
    }

    void authenticationFailureOutcomes()
    {
        QFETCH(QString, situation);
        QFETCH(bool, signedOut);
        const auto issued = signIn();
        QVERIFY(waitForRotation(issued.refreshToken));
        QTRY_VERIFY(!m_manager->isAuthCheckInProgress());
        const int before = m_server->requestCount("/auth/v1/token");
        const QString stored = storedToken("refresh_token");

        // Only the refresh token is removed. The manager still counts as signed in, which is why
        // this case ends in a sign-out with a message, unlike a rejection that comes after the
        // user signed out.
        if (situation == QLatin1String("no-token"))
            KeychainManager().deleteToken("refresh_token");
        else if (situation == QLatin1String("revoked"))
            m_server->revokeSessions(kAda.id);
        else
            m_server->setHoldsTokenReplies(true);
        m_manager->handleAuthenticationFailure();

        if (situation == QLatin1String("no-token")) {
            QCoreApplication::processEvents();
            QCOMPARE(m_server->requestCount("/auth/v1/token"), before); // the service is not asked
        } else if (situation == QLatin1String("timeout")) {
            // No callback for a fresh client is set in this test, so there is no second attempt
            // after the limit and the time-out is the final outcome.
            QTRY_COMPARE(m_server->heldReplyCount(), 1);
            m_clock->advance(8);
        }
        if (signedOut) {
            QTRY_VERIFY(!m_manager->isUserSignedIn());
            QCOMPARE(m_manager->authenticationError(), std::optional(SharedAuthManager::sessionExpiredMessage));
            QCOMPARE(storedToken("access_token"), QString());
        } else {
            QVERIFY(m_manager->isUserSignedIn());
            QCOMPARE(storedToken("refresh_token"), stored);
            QCOMPARE(m_manager->authenticationError(), std::nullopt);
        }
    }

    void authenticationFailureFromAnotherThread()
    {
        const auto issued = signIn();
        QVERIFY(waitForRotation(issued.refreshToken));
        QTRY_VERIFY(!m_manager->isAuthCheckInProgress());
        const QString before = storedToken("refresh_token");
        std::thread reporter([this] {
            for (int i = 0; i < 3; ++i)
                m_manager->handleAuthenticationFailure();
        });
        // join() blocks the test's thread and with it the event loop.
        // handleAuthenticationFailure() must therefore return without waiting for that thread, or
        // this would never end; the refresh itself follows once the loop runs again below.
        reporter.join();
        QVERIFY(waitForRotation(before));
        // Waited for, not read once, since the reports come from another thread and their effects
        // need turns of the event loop here.
        QTRY_VERIFY(m_manager->lastAuthFailureTime().has_value());
        QCoreApplication::processEvents();
        QCOMPARE(m_server->requestCount("/auth/v1/token"), 2); // start-up, then one for the three failures
    }

    void signOutEndsTheSessionEverywhere()
    {
        const auto issued = signIn();
        QVERIFY(waitForRotation(issued.refreshToken));
        QTRY_VERIFY(!m_manager->isAuthCheckInProgress());
        // Both tokens are read before the sign-out, which wipes them. They are needed afterwards
        // to check what the service was told and that it ended this very session.
        const QString accessToken = m_manager->accessToken();
        const QString refreshToken = storedToken("refresh_token");
        int clientResets = 0;
        m_manager->setOnSignOutForClientReset([&] { ++clientResets; });
        UserDefaults::appGroup().setValue(QStringLiteral("test_access_token"), QStringLiteral("x"));

        m_manager->signOut();
        // These checks follow the call with no wait: locally the user is signed out at once,
        // whatever the service answers. Telling the service and replacing the client come later.
        QVERIFY(!m_manager->isUserSignedIn());
        QCOMPARE(m_manager->accessToken(), QString());
        QCOMPARE(storedToken("access_token"), QString());
        QCOMPARE(storedToken("refresh_token"), QString());
        QVERIFY(!PendraSupabaseAuthStorage::storedSessionTokens());
        QVERIFY(!UserDefaults::appGroup().contains(QStringLiteral("test_access_token")));
        QVERIFY(!m_manager->isAuthStateListenerActive());

        // The service is told, with the session's own access token.
        QTRY_COMPARE(m_server->requestCount("/auth/v1/logout"), 1);
        const auto logout = m_server->requests("POST", "/auth/v1/logout").first();
        QCOMPARE(logout.headers.value("authorization"), "Bearer " + accessToken.toUtf8());
        QCOMPARE(logout.query.queryItemValue("scope"), QStringLiteral("global"));
        QVERIFY(!m_server->isRefreshTokenLive(refreshToken));
        // The client is given up only after the service has answered, since the request to end the
        // session goes through it. The manager is then back where a start begins: no client, no
        // restore attempted and the check running until a new client comes.
        QTRY_COMPARE(clientResets, 1);
        QVERIFY(!m_manager->supabaseClient());
        QVERIFY(!m_manager->hasAttemptedInitialSessionRestore());
        QVERIFY(m_manager->isAuthCheckInProgress());
        // Nobody installed a new client: the check settles 2 s later.
        m_clock->advance(2);
        QVERIFY(!m_manager->isAuthCheckInProgress());
    }

    // A request of the session rejected after the user signed out (a recording that stops at the sign-out ends
    // its session with that session's token) is no news: the sign-in screen says nothing of an expired session.
    void rejectionAfterSignOutSaysNothing()
    {
        const auto issued = signIn();
        QVERIFY(waitForRotation(issued.refreshToken));
        QTRY_VERIFY(!m_manager->isAuthCheckInProgress());
        // The application installs a new client once the service has ended the session.
        int clientResets = 0;
        // Installing a client inside the callback lets the check settle without the clock being
        // moved. It finds no stored session, so the user stays signed out.
        m_manager->setOnSignOutForClientReset([&] {
            ++clientResets;
            m_manager->setSupabaseClient(makeClient(*m_server, *m_clock));
        });
        m_manager->signOut();
        QTRY_COMPARE(clientResets, 1);
        QTRY_VERIFY(!m_manager->isAuthCheckInProgress());

        // There is no refresh token here, just as in the "no-token" row of
        // authenticationFailureOutcomes, but nobody is signed in any more. No message may appear,
        // and the sign-out must not run a second time, which the unchanged reset count shows.
        m_manager->handleAuthenticationFailure();
        QCoreApplication::processEvents();
        QVERIFY(!m_manager->isUserSignedIn());
        QCOMPARE(m_manager->authenticationError(), std::nullopt);
        QCOMPARE(clientResets, 1);
    }

    // Signed out while a refresh is on its way: the session the service sends back for it afterwards
    // is dropped, and nothing of it is kept to sign the user in again at the next start.
    void signOutWhileARefreshIsOnItsWay()
    {
        const auto issued = signIn();
        QVERIFY(waitForRotation(issued.refreshToken));
        QTRY_VERIFY(!m_manager->isAuthCheckInProgress());
        // Holds only the token replies. The answer to the sign-out still arrives, so the session
        // is already ended when the refresh's answer is let go.
        m_server->setHoldsTokenReplies(true);
        std::optional<SessionResult> result;
        m_manager->refreshSessionRecoveringClient(
            storedToken("refresh_token"), [&](const SessionResult& outcome) { result = outcome; });
        QTRY_COMPARE(m_server->heldReplyCount(), 1);

        m_manager->signOut();
        QTRY_VERIFY(m_manager->isAuthCheckInProgress()); // the service has ended the session
        m_server->releaseHeldReplies();
        QTRY_VERIFY(result);
        // The caller is still told an outcome, and it is a failure, although the service did send
        // a session back. Reporting success would let the caller go on with a session the user has
        // left.
        QVERIFY(!result->ok());
        QVERIFY(!PendraSupabaseAuthStorage::storedSessionTokens());
        // Runs out the refresh's time limit and the 2 s wait after a sign-out as well, so that
        // nothing still scheduled can sign the user in again.
        m_clock->advance(8);
        QVERIFY(!m_manager->isUserSignedIn());

        // A second manager on the same keychain plays the next start of the application. It would
        // pick up any part of the dropped session that had been stored.
        SharedAuthManager nextStart(*m_clock);
        nextStart.setSupabaseClient(makeClient(*m_server, *m_clock));
        QTRY_VERIFY(!nextStart.isAuthCheckInProgress());
        QVERIFY(!nextStart.isUserSignedIn());
    }

    // Signed out before the start's refresh of the stored session went out (in the same turn of the event
    // loop): the signed-out refresh token is not sent, and nothing of that restore ends the sign-out's
    // wait for the service or signs the user in again.
    void signOutBeforeTheStartsRefreshIsSent()
    {
        // Nothing between here and signOut() runs the event loop, so the start-up refresh is
        // wanted but not yet sent. A wait in between would send it and test a different case.
        signIn();
        QVERIFY(m_manager->isUserSignedIn());
        m_manager->signOut();
        QTRY_COMPARE(m_server->requestCount("/auth/v1/logout"), 1);
        QTRY_VERIFY(m_manager->isAuthCheckInProgress()); // the service has ended the session
        // The wait after the service's answer is 2 s, taken in two halves. If the abandoned
        // restore ended the check, it would already be over after the first second; it must end
        // only with the second.
        m_clock->advance(1);
        QVERIFY(m_manager->isAuthCheckInProgress());
        QCOMPARE(m_server->requestCount("/auth/v1/token"), 0);
        QVERIFY(!m_manager->isUserSignedIn());
        QVERIFY(!PendraSupabaseAuthStorage::storedSessionTokens());
        m_clock->advance(1);
        QVERIFY(!m_manager->isAuthCheckInProgress());
    }

    void signOutWithoutTheServiceStillSignsOut()
    {
        const auto issued = signIn();
        QVERIFY(waitForRotation(issued.refreshToken));
        QTRY_VERIFY(!m_manager->isAuthCheckInProgress());
        int clientResets = 0;
        m_manager->setOnSignOutForClientReset([&] { ++clientResets; });
        // Refuses the connection for the request that ends the session. A failed answer must
        // release the client just as a good one does, or the manager would be stuck with the old
        // client. The reset in cleanup() is then harmless, as the pointer is already empty.
        m_server.reset(); // no service any more
        m_manager->signOut();
        QVERIFY(!m_manager->isUserSignedIn());
        QTRY_COMPARE(clientResets, 1);
    }

    // Signed out while the service is slow to answer the sign-out, the user signs in again (as another
    // account, say): the sign-in link does not wait for that answer.
    void signInWhileTheServiceIsSlowToEndTheLastSession()
    {
        const auto issued = signIn();
        QVERIFY(waitForRotation(issued.refreshToken));
        QTRY_VERIFY(!m_manager->isAuthCheckInProgress());
        m_manager->setOnSignOutForClientReset(
            [this] { m_manager->setSupabaseClient(makeClient(*m_server, *m_clock)); });
        m_server->setHoldsLogoutReplies(true);
        m_manager->signOut();
        // The held reply is the one to the sign-out. From here until it is released, everything
        // has to work without the service having confirmed the end of the last session.
        QTRY_COMPARE(m_server->heldReplyCount(), 1);
        QTRY_VERIFY(!m_manager->isAuthCheckInProgress());

        const auto grace = m_server->createSession(kGrace);
        // The sign-in link brings the other account's session while the old sign-out is still
        // open. It must neither wait for that answer nor be treated as part of the old session.
        m_manager->handleAuthCallback(callbackURL(grace));
        QTRY_VERIFY(!m_manager->isAuthCheckInProgress());
        QCOMPARE(m_manager->authenticationError(), std::nullopt);
        QVERIFY(m_manager->isUserSignedIn());
        QCOMPARE(m_manager->userEmail(), kGrace.email);

        // The late answer ends nothing of the new session.
        m_server->releaseHeldReplies();
        // Also lets the 2 s wait that can follow a sign-out run out, so a leftover timer of the
        // old session would show its effect on the new one here.
        m_clock->advance(2);
        QCoreApplication::processEvents();
        QVERIFY(m_manager->isUserSignedIn());
        QCOMPARE(m_manager->userEmail(), kGrace.email);
        QVERIFY(m_server->isRefreshTokenLive(storedToken("refresh_token")));
    }

    // The text shown is the first of "message" and "error" that is not blank, and otherwise a
    // sentence with the status. A message of one space is passed over in favour of "Bad account";
    // with an empty message and an error holding only a line break, the status sentence is used. A
    // body that is not JSON, such as an HTML page, ends there too.
    void accountDeletion_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<int>("status"); // 0: the backend cannot be reached
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error"); // empty: deleted
        QTest::newRow("no content") << true << 204 << QByteArray() << "";
        QTest::newRow("server message") << true << 500 << QByteArray(R"({"message":"Deletion is paused"})")
                                        << "Deletion is paused";
        QTest::newRow("server error field") << true << 400 << QByteArray(R"({"error":"Bad account"})") << "Bad account";
        QTest::newRow("blank message") << true << 500 << QByteArray(R"({"message":" ","error":"Bad account"})")
                                       << "Bad account";
        QTest::newRow("blank texts") << true << 500 << QByteArray(R"({"message":"","error":"\n"})")
                                     << "Account deletion failed (status 500).";
        QTest::newRow("HTML refusal") << true << 403 << QByteArray("<html>Forbidden</html>")
                                      << "Account deletion failed (status 403).";
        QTest::newRow("not signed in") << false << 204 << QByteArray()
                                       << "You must be signed in to delete your account.";
        QTest::newRow("backend unreachable") << true << 0 << QByteArray() << "Could not reach Pendra servers: ";
    }

    void accountDeletion()
    {
        QFETCH(bool, signedIn);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, error);

        FakeBackend backend;
        if (status == 0) {
            // Points the application at a port where nothing is expected to listen, so the
            // connection fails and no status ever arrives. The variable is set before the
            // configuration is reset, so that the new address is the one in force.
            qputenv("PENDRA_API_BASE_URL", "http://127.0.0.1:1");
            resetBackendConfigurationForTesting();
        } else {
            backend.useAsBackend();
            backend.on("DELETE", "/api/account/delete", FakeResponse::text(body, status));
        }
        // The state is set directly, without a session at the fake service, since a deletion needs
        // only the access token and the signed-in flag. The recognisable token is looked for in
        // the request's header below.
        if (signedIn)
            m_manager->setAccessToken(QStringLiteral("access-token-for-deletion"));
        m_manager->setIsUserSignedIn(signedIn);

        bool done = false;
        std::optional<AccountDeletionError> failure;
        m_manager->deleteAccount(this, [&](std::optional<AccountDeletionError> e) {
            failure = e;
            done = true;
        });
        QTRY_VERIFY(done);
        if (error.isEmpty()) {
            QVERIFY(!failure);
            QVERIFY(!m_manager->isUserSignedIn());
            // The request must carry the token of the account being deleted. It is read from the
            // backend's record, because the manager has signed out by now.
            const auto request = backend.requests("DELETE", "/api/account/delete").first();
            QCOMPARE(request.header("Authorization"), QByteArray("Bearer access-token-for-deletion"));
            return;
        }
        QVERIFY(failure);
        // Only the beginning is compared, because the text for an unreachable backend goes on with
        // a description of the network error. The full text is printed if the check fails.
        QVERIFY2(failure->errorDescription().startsWith(error), qPrintable(failure->errorDescription()));
        // A failed deletion leaves the user signed in as before. Without a signed-in user the
        // refusal comes from the manager itself, and the backend receives no request at all.
        QCOMPARE(m_manager->isUserSignedIn(), signedIn);
        if (!signedIn)
            QCOMPARE(backend.requests().size(), 0);
    }

    // The answer to a deletion comes after the user signed out and, perhaps, in again meanwhile.
    void accountDeletedAfterSignOut_data()
    {
        QTest::addColumn<QString>("signedInMeanwhile"); // empty: nobody
        QTest::addColumn<bool>("signedInAfter");
        // A deletion that succeeds signs out the account it was started for, and no other. If the
        // same account has signed in again meanwhile it is signed out too, since it no longer
        // exists; another account stays.
        QTest::newRow("still signed out") << QString() << false;
        QTest::newRow("another account") << kGrace.id << true;
        QTest::newRow("the deleted account again") << kAda.id << false;
    }

    void accountDeletedAfterSignOut()
    {
        QFETCH(QString, signedInMeanwhile);
        QFETCH(bool, signedInAfter);

        FakeBackend backend;
        backend.useAsBackend();
        // The handler runs while the deletion is waiting for its answer, which places the sign-out
        // and the new sign-in exactly between request and reply. The 204 is returned only
        // afterwards.
        backend.onRequest("DELETE", "/api/account/delete", [&](const RecordedRequest&) {
            m_manager->signOut();
            if (!signedInMeanwhile.isEmpty()) {
                m_manager->setUserId(signedInMeanwhile);
                m_manager->setAccessToken(QStringLiteral("later-access-token"));
                m_manager->setIsUserSignedIn(true);
            }
            return FakeResponse::empty(204);
        });
        // The user id has to be set before the deletion starts, as it is what tells the deleted
        // account from the one signed in when the answer comes.
        m_manager->setUserId(kAda.id);
        m_manager->setAccessToken(QStringLiteral("access-token-for-deletion"));
        m_manager->setIsUserSignedIn(true);

        bool done = false;
        std::optional<AccountDeletionError> failure;
        m_manager->deleteAccount(this, [&](std::optional<AccountDeletionError> e) {
            failure = e;
            done = true;
        });
        QTRY_VERIFY(done);
        QVERIFY(!failure);
        QCOMPARE(m_manager->isUserSignedIn(), signedInAfter);
        // When the deleted account was signed in again, its id is cleared with it, so the expected
        // value is empty for that row as well as for the one where nobody signed in.
        QCOMPARE(m_manager->userId(), signedInAfter ? signedInMeanwhile : QString());
    }

    // The session ran out while the deletion was on its way, and another account signed in before
    // the backend answered: that account stays, and is not shown as being deleted.
    void accountDeletedAfterTheSessionExpired()
    {
        const auto ada = signIn(kAda);
        QVERIFY(waitForRotation(ada.refreshToken));
        QTRY_VERIFY(m_manager->isUserSignedIn() && !m_manager->isAuthCheckInProgress());

        FakeBackend backend;
        backend.useAsBackend();
        // The response begins but does not end, so the deletion stays unanswered until
        // closeStreams(). That leaves time to let the session expire and another account sign in.
        FakeResponse heldOpen = FakeResponse::chunked({}, 0, 200);
        heldOpen.keepOpen = true;
        backend.on("DELETE", "/api/account/delete", heldOpen);
        bool done = false;
        std::optional<AccountDeletionError> failure;
        m_manager->deleteAccount(this, [&](std::optional<AccountDeletionError> e) {
            failure = e;
            done = true;
        });
        QTRY_COMPARE(backend.openStreamCount(), 1);
        QVERIFY(m_manager->isDeletingAccount());

        // Revoking first makes the refresh that follows the rejected request fail as invalid,
        // which signs the user out with a message. This is a different way out than signOut()
        // being called by the user.
        m_server->revokeSessions(kAda.id);
        m_manager->handleAuthenticationFailure(); // a backend request refused with HTTP 401
        QTRY_COMPARE(m_manager->authenticationError(), SharedAuthManager::sessionExpiredMessage);
        QVERIFY(!m_manager->isUserSignedIn());

        const auto grace = m_server->createSession(kGrace);
        m_manager->handleAuthCallback(callbackURL(grace));
        QTRY_VERIFY(m_manager->isUserSignedIn() && !m_manager->isAuthCheckInProgress());
        QCOMPARE(m_manager->userId(), canonicalUserId(kGrace.id));
        // The deletion is still unanswered at this point, but it belongs to the earlier account. A
        // flag that merely followed the open request would show the new account as being deleted.
        QVERIFY(!m_manager->isDeletingAccount());

        backend.closeStreams();
        // The caller is still told that the deletion succeeded, while the account now signed in
        // keeps its state and its stored refresh token.
        QTRY_VERIFY(done);
        QVERIFY(!failure);
        QVERIFY(m_manager->isUserSignedIn());
        QCOMPARE(m_manager->userId(), canonicalUserId(kGrace.id));
        QVERIFY(!storedToken("refresh_token").isEmpty());
    }
};

// Runs the tests under a QCoreApplication without a window system. The application object is
// needed for the event loop on which network replies and signals are delivered.
QTEST_GUILESS_MAIN(TestSessionRefresh)
#include "tst_sessionrefresh.moc"
