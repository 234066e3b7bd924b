/*
 * Checks the sign-in state machine of SharedAuthManager: the start-up check and its watchdog,
 * development credentials, client installation, applying and wiping a session, token decoding and
 * restore. Tests that need a manager build their own on a ManualClock, so timeouts and expiry are
 * reached by moving the clock instead of waiting. State that outlives a manager, namely
 * environment variables, stored tokens and user defaults, is shared by the whole process, so
 * init() clears variables and the stored session before each test. The _data functions supply
 * rows, and the function of the same name runs once per row.
 */
#include "SessionTestFixture.h"

#include "session/SharedAuthManager.h"
#include "support/TestSupport.h"

#include <QSignalSpy>

using namespace pendra;
using namespace pendra::test;

namespace {

// A JWT whose payload is the given JSON text (signature not checked by anyone here).
QString jwtWithPayload(const QByteArray& payload)
{
    // The first and last segments are constant, so two tokens built here differ in their payload
    // alone. Cases that need the wrong number of segments are put together from this result or by
    // hand in jwtPayload_data().
    return QStringLiteral("eyJhbGciOiJIUzI1NiJ9.") + base64Url(payload) + QStringLiteral(".c2lnbmF0dXJl");
}

// Builds a session by hand, with no sign-in at a server. expiresAt is in seconds on the same scale
// as clock.now(); a test that wants an unexpired session passes a time ahead of its own clock.
AuthSession sessionFor(
    const FakeAuthServer::User& user, const QString& access, const QString& refresh, double expiresAt)
{
    AuthSession session;
    session.accessToken = access;
    session.refreshToken = refresh;
    session.expiresAt = expiresAt;
    session.user.id = user.id;
    session.user.email = user.email;
    session.user.userMetadata = user.userMetadata;
    return session;
}

} // namespace

// The instant the access-token restore cases are built and checked at.
constexpr qint64 kRestoreNow = 1'780'000'000;

class TestSharedAuthManager : public QObject {
    Q_OBJECT
    KeychainTestEnvironment m_env;

private slots:
    // Qt Test runs initTestCase() once, before the test functions, and runs none of them after a
    // skip or failure here. One check therefore covers the whole class.
    void initTestCase() { PENDRA_REQUIRE_KEYCHAIN(m_env); }

    // Runs before each test function and again before each data row, so a row can't inherit what
    // the row before it set.
    void init()
    {
        // These variables are process-wide. developmentCredentials() sets just the non-empty ones,
        // so a value left from an earlier row would otherwise turn a signed-out case into a
        // signed-in one.
        for (const char* name : { "REAL_AUTH", "TEST_ACCESS_TOKEN", "TEST_REFRESH_TOKEN", "TEST_ACCOUNT_EMAIL",
                 "MOCK_AUTH", "SUPABASE_URL", "SUPABASE_ANON_KEY" })
            qunsetenv(name);
        // storedTokens() depends on this: its last row saves no access token, and one left over
        // from the row before would make the pair look complete.
        wipeStoredSession();
    }

    // Runs after each test function and row, even a failed one. The test's local manager, clock
    // and server have been destroyed by then.
    void cleanup() { deleteReleasedObjects(); }

    void watchdogEndsALongCheck()
    {
        // Declared before the manager so that it outlives it: locals are destroyed in reverse
        // order, and the manager goes on scheduling work on this clock after construction.
        ManualClock clock;
        ConsoleCapture console;
        SharedAuthManager manager(clock);
        QVERIFY(manager.isAuthCheckInProgress());
        // Construction alone starts the check, and the single pending entry is its watchdog.
        QCOMPARE(clock.pendingCount(), 1);

        // Writing the value it already has neither starts nor stops a watchdog.
        manager.setIsAuthCheckInProgress(true);
        // A count of 2 would mean that a second watchdog had been scheduled beside the first.
        QCOMPARE(clock.pendingCount(), 1);

        // Gives the timeout something to clear. The empty name at the end then shows that the
        // signed-out state was really published, not just the flag lowered.
        manager.setUserName(QStringLiteral("stale"));
        // Tests both sides of the limit: after 7.9 s the check is still running, and 0.1 s more
        // makes 8 s, when the watchdog ends it.
        clock.advance(7.9);
        QVERIFY(manager.isAuthCheckInProgress());
        clock.advance(0.1);
        QVERIFY(!manager.isAuthCheckInProgress());
        QVERIFY(console.lines().contains(
            QStringLiteral("⏰ [Auth] Watchdog forcing isAuthCheckInProgress=false after 8s timeout")));
        // Not signed in: the signed-out state is published.
        QCOMPARE(manager.userName(), QString());
    }

    void checkThatEndsInTimeLeavesNoWatchdog()
    {
        ManualClock clock;
        // The capture starts before the manager exists, so the final check for an empty console
        // also covers output from the constructor.
        ConsoleCapture console;
        SharedAuthManager manager(clock);
        clock.advance(3);
        manager.setIsAuthCheckInProgress(false);
        // Ending the check must remove the scheduled entry, not just make it harmless when it
        // fires. Raising the flag again then schedules a fresh one, which brings the count back to
        // 1.
        QCOMPARE(clock.pendingCount(), 0);
        manager.setIsAuthCheckInProgress(true);
        QCOMPARE(clock.pendingCount(), 1);
        manager.setIsAuthCheckInProgress(false);
        // 60 s is far beyond the 8 s limit, so a watchdog left from either of the two checks would
        // have fired and written its console line.
        clock.advance(60);
        QVERIFY(console.lines().isEmpty());
        QVERIFY(!manager.isAuthCheckInProgress());
    }

    void developmentCredentials_data()
    {
        // An empty string in one of the four Env columns means that the variable stays unset,
        // because setEnv skips empty values.
        QTest::addColumn<QString>("realAuthEnv");
        QTest::addColumn<QString>("accessEnv");
        QTest::addColumn<QString>("refreshEnv");
        QTest::addColumn<QString>("emailEnv");
        QTest::addColumn<bool>("groupRealAuth");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("userName");
        QTest::addColumn<QString>("userEmail");

        QTest::newRow("switch and both tokens") << "1"
                                                << "dev-access-token"
                                                << "dev-refresh"
                                                << "dev@example.com" << false << true << "dev"
                                                << "dev@example.com";
        QTest::newRow("no e-mail: placeholder") << "1"
                                                << "dev-access-token"
                                                << "dev-refresh"
                                                << "" << false << true << "test.user"
                                                << "test.user@example.com";
        QTest::newRow("e-mail without @") << "1"
                                          << "dev-access-token"
                                          << "dev-refresh"
                                          << "developer" << false << true << "developer"
                                          << "developer";
        // The part before the @ is empty here, so the name falls back to a fixed text while the
        // address is kept as given. Without any @, as in the row above, the whole text serves as
        // the name.
        QTest::newRow("e-mail starting with @") << "1"
                                                << "dev-access-token"
                                                << "dev-refresh"
                                                << "@example.com" << false << true << "Test User"
                                                << "@example.com";
        // Both tokens are required. The switch with an access token alone leaves the manager
        // signed out, with the ordinary check running.
        QTest::newRow("only the access token") << "1"
                                               << "dev-access-token"
                                               << ""
                                               << "" << false << false << ""
                                               << "";
        QTest::newRow("tokens without the switch") << ""
                                                   << "dev-access-token"
                                                   << "dev-refresh"
                                                   << "" << false << false << ""
                                                   << "";
        QTest::newRow("the word true does not count") << "true"
                                                      << "dev-access-token"
                                                      << "dev-refresh"
                                                      << "" << false << false << ""
                                                      << "";
        // Differs from "tokens without the switch" only in the app-group value, which shows that
        // the switch may come from either place. The tokens still come from the environment.
        QTest::newRow("switch in the app-group suite") << ""
                                                       << "dev-access-token"
                                                       << "dev-refresh"
                                                       << "" << true << true << "test.user"
                                                       << "test.user@example.com";
    }

    void developmentCredentials()
    {
        QFETCH(QString, realAuthEnv);
        QFETCH(QString, accessEnv);
        QFETCH(QString, refreshEnv);
        QFETCH(QString, emailEnv);
        QFETCH(bool, groupRealAuth);
        QFETCH(bool, signedIn);
        QFETCH(QString, userName);
        QFETCH(QString, userEmail);

        const auto setEnv = [](const char* name, const QString& value) {
            if (!value.isEmpty())
                qputenv(name, value.toUtf8());
        };
        // The variables and the app-group switch must be in place before the manager is built,
        // since the sign-in state is compared right after construction.
        setEnv("REAL_AUTH", realAuthEnv);
        setEnv("TEST_ACCESS_TOKEN", accessEnv);
        setEnv("TEST_REFRESH_TOKEN", refreshEnv);
        setEnv("TEST_ACCOUNT_EMAIL", emailEnv);
        if (groupRealAuth)
            UserDefaults::appGroup().setValue(QStringLiteral("REAL_AUTH"), true);

        ManualClock clock;
        SharedAuthManager manager(clock);
#ifdef PENDRA_DEVELOPMENT_CREDENTIALS
        QCOMPARE(manager.isUserSignedIn(), signedIn);
        QCOMPARE(manager.isTestCredentialsActive(), signedIn);
        // A development session is complete at construction, so there is no check and no watchdog
        // (0 pending). Otherwise the normal start-up check is running with its one watchdog.
        QCOMPARE(manager.isAuthCheckInProgress(), !signedIn);
        QCOMPARE(clock.pendingCount(), signedIn ? 0 : 1);
        QCOMPARE(manager.userName(), userName);
        QCOMPARE(manager.userEmail(), userEmail);
        QCOMPARE(manager.accessToken(), signedIn ? accessEnv : QString());
        // Empty even in the signed-in rows: with development credentials, being signed in does not
        // imply that a user id is known.
        QCOMPARE(manager.userId(), QString());
        if (signedIn) {
            // A development session survives the signed-out reset, and no check or listener starts.
            manager.resetToSignedOut();
            QVERIFY(manager.isUserSignedIn());
            FakeAuthServer server;
            manager.setSupabaseClient(makeClient(server, clock));
            // The same call does start a listener for an ordinary manager, as
            // installingAndRemovingTheClient() checks.
            QVERIFY(!manager.isAuthStateListenerActive());
            QVERIFY(!manager.isAuthCheckInProgress());
        }
#else
        // Release builds ignore every development switch.
        Q_UNUSED(userName)
        Q_UNUSED(userEmail)
        Q_UNUSED(signedIn)
        QVERIFY(!manager.isUserSignedIn());
        // Holds for the rows with complete credentials too: the normal start-up check begins as if
        // no switch or token were set.
        QVERIFY(manager.isAuthCheckInProgress());
#endif
    }

    void clearTestCredentialsEmptiesBothSuites()
    {
        const QStringList keys { "test_access_token", "test_refresh_token", "test_account_email", "REAL_AUTH",
            "MOCK_AUTH", "MOCK_PERSISTED_AUTH" };
        // Each key is written to both suites first, so its absence afterwards proves removal from
        // that suite and not that it was never there.
        for (UserDefaults* suite : { &UserDefaults::standard(), &UserDefaults::appGroup() }) {
            for (const QString& key : keys)
                suite->setValue(key, QStringLiteral("x"));
            // A control value: it must survive, which rules out clearing by emptying the whole
            // suite.
            suite->setValue(QStringLiteral("unrelated"), 1);
        }
        SharedAuthManager::clearTestCredentials();
        for (UserDefaults* suite : { &UserDefaults::standard(), &UserDefaults::appGroup() }) {
            for (const QString& key : keys)
                QVERIFY2(!suite->contains(key), qPrintable(key));
            QVERIFY(suite->contains(QStringLiteral("unrelated")));
        }
    }

    void installingAndRemovingTheClient()
    {
        ManualClock clock;
        FakeAuthServer server;
        server.useAsAuthService();
        SharedAuthManager manager(clock);
        ConsoleCapture console;

        const auto first = makeClient(server, clock);
        manager.setSupabaseClient(first);
        QVERIFY(manager.isSupabaseClientSet());
        QVERIFY(manager.isAuthStateListenerActive());
        // Checked straight after the call, with no event loop in between: the stored tokens are
        // looked up while the client is being installed.
        QVERIFY(console.contains(QStringLiteral("No stored tokens")));
        // Nothing stored: the sign-in screen, after the initial event.
        QTRY_VERIFY(!manager.isAuthCheckInProgress());
        // QTRY_VERIFY processes events while it waits, which lets the initial session event
        // arrive. Finding no session still counts as an attempted restore.
        QVERIFY(manager.hasAttemptedInitialSessionRestore());
        QVERIFY(console.lines().contains(QStringLiteral("🔐 [Auth] Event: initialSession, hasSession: false")));

        // A second client replaces the listener without a second start-up check.
        const int noTokenLines = int(console.lines().filter(QStringLiteral("No stored tokens")).size());
        const auto second = makeClient(server, clock);
        manager.setSupabaseClient(second);
        QCOMPARE(manager.supabaseClient(), second);
        // A repeated start-up check would log the line again and raise the count above the one
        // taken before the swap.
        QCOMPARE(console.lines().filter(QStringLiteral("No stored tokens")).size(), noTokenLines);
        QVERIFY(manager.isAuthStateListenerActive());

        // The finished check left the manager signed out and idle. Both flags are raised by hand
        // so that the assertions after removing the client show a real change.
        manager.setIsUserSignedIn(true);
        manager.setIsAuthCheckInProgress(true);
        manager.setSupabaseClient(nullptr);
        QVERIFY(!manager.isSupabaseClientSet());
        QVERIFY(!manager.isUserSignedIn());
        QVERIFY(!manager.isAuthCheckInProgress());
        QVERIFY(!manager.isAuthStateListenerActive());
    }

    void applyingASession()
    {
        ManualClock clock;
        SharedAuthManager manager(clock);
        manager.setIsAuthCheckInProgress(true);
        // This error and the running check are set up so that the end of the test can show that
        // applySession() touches neither.
        manager.setAuthenticationError(QStringLiteral("earlier failure"));
        QSignalSpy signedIn(&manager, &SharedAuthManager::isUserSignedInChanged);
        // The observer reads the token from inside the signal, so it records what was published at
        // that moment. The token must be set before the signed-in change is announced.
        // resetToSignedOut() triggers the observer again, but only after the recorded value has
        // been compared.
        QString tokenSeenBySignedInObserver;
        connect(&manager, &SharedAuthManager::isUserSignedInChanged, this,
            [&] { tokenSeenBySignedInObserver = manager.accessToken(); });

        const double expiry = clock.now() + 3600;
        AuthSession session = sessionFor(
            kAda, QStringLiteral("access-token-of-ada-0123456789"), QStringLiteral("refresh-of-ada"), expiry);
        // An id in upper case must come out equal to kAda.id, so ids that differ only in case
        // don't look like two users.
        session.user.id = session.user.id.toUpper();
        manager.applySession(session);

        QVERIFY(manager.isUserSignedIn());
        QCOMPARE(signedIn.size(), 1);
        // Observers of one field already see the others.
        QCOMPARE(tokenSeenBySignedInObserver, session.accessToken);
        QCOMPARE(manager.userId(), kAda.id); // the one canonical (lower-case) form
        QCOMPARE(manager.userEmail(), kAda.email);
        QCOMPARE(manager.userName(), QStringLiteral("Ada Lovelace"));
        QCOMPARE(storedToken("access_token"), session.accessToken);
        QCOMPARE(storedToken("refresh_token"), session.refreshToken);
        // Read through a new KeychainManager, so the value comes from storage and not from the
        // manager under test.
        QCOMPARE(KeychainManager().tokenExpiry(), std::optional<double>(expiry));
        // A start that cannot read the keyring knows a session was there to read.
        QVERIFY(UserDefaults::standard().boolValue(SharedAuthManager::sessionSavedKey));
        QVERIFY(manager.tokenRefreshTimer().isPending());
        // Left to the callers.
        QCOMPARE(manager.authenticationError(), std::optional<QString>(QStringLiteral("earlier failure")));
        QVERIFY(manager.isAuthCheckInProgress());

        // Wiping the stored tokens leaves the published state alone.
        manager.clearStoredTokens();
        // Wiping storage and resetting the published state are separate steps: a full sign-out
        // needs both clearStoredTokens() and resetToSignedOut().
        QVERIFY(manager.isUserSignedIn());
        QCOMPARE(storedToken("refresh_token"), QString());
        QVERIFY(!UserDefaults::standard().contains(SharedAuthManager::sessionSavedKey));

        manager.resetToSignedOut();
        QVERIFY(!manager.isUserSignedIn());
        QCOMPARE(manager.accessToken(), QString());
        QCOMPARE(manager.userId(), QString());
        // A timer left pending would go off for a user who is no longer signed in.
        QVERIFY(!manager.tokenRefreshTimer().isPending());
    }

    void displayName_data()
    {
        QTest::addColumn<QByteArray>("metadata");
        // A QVariant can tell a missing address (invalid) from an empty one. The last two rows
        // need this: an empty address gives an empty name, a missing one gives "User".
        QTest::addColumn<QVariant>("email");
        QTest::addColumn<QString>("name");
        // Order of preference: name, then full_name, then the address. An empty text or a value
        // that is not text counts as absent and passes the choice on, as the next two rows show.
        QTest::newRow("name") << QByteArray(R"({"name":"Ada","full_name":"Ada L"})") << QVariant("a@x.org") << "Ada";
        QTest::newRow("empty name, full name")
            << QByteArray(R"({"name":"","full_name":"Ada L"})") << QVariant() << "Ada L";
        QTest::newRow("name that is a number") << QByteArray(R"({"name":42})") << QVariant("ada@x.org") << "ada";
        QTest::newRow("neither: e-mail before @") << QByteArray("{}") << QVariant("ada@x.org") << "ada";
        QTest::newRow("e-mail without @") << QByteArray("{}") << QVariant("ada") << "ada";
        QTest::newRow("empty e-mail") << QByteArray("{}") << QVariant("") << "";
        QTest::newRow("nothing") << QByteArray("{}") << QVariant() << "User";
    }

    void displayName()
    {
        QFETCH(QByteArray, metadata);
        QFETCH(QVariant, email);
        QFETCH(QString, name);
        // Turns the invalid QVariant into nullopt; an empty but valid one stays an empty string.
        const std::optional<QString> address = email.isValid() ? std::optional(email.toString()) : std::nullopt;
        QCOMPARE(SharedAuthManager::displayName(QJsonDocument::fromJson(metadata).object(), address), name);
    }

    void jwtPayload_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<bool>("decodes");
        const QByteArray object = R"({"sub":"u1"})";
        QTest::newRow("three parts") << jwtWithPayload(object) << true;
        // The payload itself is valid in this row and the next, so the number of segments is the
        // sole reason for refusal.
        QTest::newRow("two parts") << QStringLiteral("a.") + base64Url(object) << false;
        QTest::newRow("four parts") << jwtWithPayload(object) + QStringLiteral(".x") << false;
        // Valid base64 and valid JSON, yet refused, because claims must be a JSON object.
        QTest::newRow("array payload") << jwtWithPayload("[1,2]") << false;
        QTest::newRow("not base64") << QStringLiteral("a.***.c") << false;
        // Payload lengths 22, 23 and 24 need two, one and no padding characters.
        QTest::newRow("22 characters") << jwtWithPayload(R"({"sub":"1234567"})") << true;
        QTest::newRow("23 characters") << jwtWithPayload(R"({"sub":"12345678"})") << true;
        QTest::newRow("24 characters") << jwtWithPayload(R"({"sub":"12345678a"})") << true;
    }

    void jwtPayload()
    {
        QFETCH(QString, token);
        QFETCH(bool, decodes);
        // Compares success alone. That the claims are read correctly is covered by
        // restoreFromAccessToken().
        QCOMPARE(SharedAuthManager::decodeJWTPayload(token).has_value(), decodes);
    }

    void restoreFromAccessToken_data()
    {
        QTest::addColumn<QByteArray>("claims");
        QTest::addColumn<bool>("restored");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("email");
        // One instant for the rows and the clock: reading the wall clock twice can cross a second.
        const qint64 now = kRestoreNow;
        // Appends text to an object that already has its sub, so rest must be empty or begin with
        // a comma.
        const auto claims = [&](const QString& rest) {
            return (QStringLiteral(R"({"sub":"5B0C3C55-8F8E-4A52-9D0E-0A3F2D1C7B11")") + rest + QLatin1Char('}'))
                .toUtf8();
        };
        QTest::newRow("unexpired") << claims(QStringLiteral(R"(,"exp":%1,"email":"ada@x.org")").arg(now + 60)) << true
                                   << "ada"
                                   << "ada@x.org";
        // The boundary: exp equal to the current second is still accepted, while now - 1 in the
        // next row is refused. With no e-mail claim the name becomes "User" and the address stays
        // empty.
        QTest::newRow("expiring this second") << claims(QStringLiteral(R"(,"exp":%1)").arg(now)) << true << "User"
                                              << "";
        QTest::newRow("expired") << claims(QStringLiteral(R"(,"exp":%1)").arg(now - 1)) << false << ""
                                 << "";
        // Read as a number, 1 would lie far in the past and be refused. The restore succeeds, so
        // an exp that is not a number is treated as no expiry.
        QTest::newRow("exp as text") << claims(QStringLiteral(R"(,"exp":"1")")) << true << "User"
                                     << "";
        QTest::newRow("full name") << claims(QStringLiteral(R"(,"user_metadata":{"name":"","full_name":"Ada L"})"))
                                   << true << "Ada L"
                                   << "";
        // A missing or empty sub is refused, since there would be no user to attach the session
        // to.
        QTest::newRow("empty sub") << QByteArray(R"({"sub":""})") << false << ""
                                   << "";
        QTest::newRow("no sub") << QByteArray(R"({"email":"a@b.c"})") << false << ""
                                << "";
    }

    void restoreFromAccessToken()
    {
        QFETCH(QByteArray, claims);
        QFETCH(bool, restored);
        QFETCH(QString, name);
        QFETCH(QString, email);
        // The clock starts at the instant from which the rows computed exp, so the one-second
        // boundaries hold exactly.
        ManualClock clock { double(kRestoreNow) };
        SharedAuthManager manager(clock);
        manager.setAuthenticationError(QStringLiteral("old"));
        const QString token = jwtWithPayload(claims);
        QCOMPARE(manager.restoreSessionFromAccessToken(token), restored);
        QCOMPARE(manager.isUserSignedIn(), restored);
        // A refused token must leave nothing behind, neither the signed-in flag nor the token
        // itself.
        if (!restored) {
            QCOMPARE(manager.accessToken(), QString());
            return;
        }
        // The sub claim is written in upper case, so this also covers the conversion to the
        // canonical form on the restore path.
        QCOMPARE(manager.userId(), kAda.id);
        QCOMPARE(manager.accessToken(), token);
        QCOMPARE(manager.userName(), name);
        QCOMPARE(manager.userEmail(), email);
        // Unlike applySession(), a successful restore clears an earlier error itself.
        QCOMPARE(manager.authenticationError(), std::nullopt);
        // Holds also for the rows without a usable exp: a refresh is scheduled even when the token
        // doesn't say when it ends.
        QVERIFY(manager.tokenRefreshTimer().isPending());
        QVERIFY(manager.isAuthCheckInProgress()); // not touched
    }

    void storedTokens_data()
    {
        QTest::addColumn<QString>("access");
        QTest::addColumn<QString>("refresh");
        QTest::addColumn<bool>("present");
        QTest::newRow("both") << "a"
                              << "r" << true;
        QTest::newRow("empty refresh token") << "a"
                                             << "" << false;
        QTest::newRow("no access token") << ""
                                         << "r" << false;
    }

    void storedTokens()
    {
        QFETCH(QString, access);
        QFETCH(QString, refresh);
        QFETCH(bool, present);
        // The two kinds of absence differ: an empty access token is never saved, while an empty
        // refresh token is saved as an empty entry. Both must make hasStoredTokens() answer false.
        KeychainManager keychain;
        if (!access.isEmpty())
            keychain.saveToken(access, QStringLiteral("access_token"));
        keychain.saveToken(refresh, QStringLiteral("refresh_token"));
        ManualClock clock;
        SharedAuthManager manager(clock);
        QCOMPARE(manager.hasStoredTokens(), present);
    }
};

// Runs with QCoreApplication, so no display is needed but there is still an event loop for
// QTRY_VERIFY. The class with Q_OBJECT is defined in a .cpp file, so its generated .moc has to be
// included after it.
QTEST_GUILESS_MAIN(TestSharedAuthManager)
#include "tst_sharedauthmanager.moc"
