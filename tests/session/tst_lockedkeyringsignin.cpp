// Signing in while the keyring that new items go to is locked: the Secret Service puts up its unlock
// prompt (a real one, on the test display) and waits for the user. The window must go on painting and
// closing meanwhile, the session is shown at once, and the waiting write ends within its bounds with a
// clear log line.
#include "SessionTestFixture.h"

#include "session/SharedAuthManager.h"
#include "support/LockedKeyring.h"
#include "support/LogCapture.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QWidget>

#include <functional>

using namespace pendra;
using namespace pendra::test;

namespace {

const QString kService = QStringLiteral("com.pendra.notes.tst-locked-keyring");

class CountingWindow : public QWidget {
public:
    int paints = 0;
    int closes = 0;

protected:
    void paintEvent(QPaintEvent*) override { ++paints; }
    void closeEvent(QCloseEvent* event) override
    {
        ++closes;
        QWidget::closeEvent(event);
    }
};

} // namespace

class TestLockedKeyringSignIn : public QObject {
    Q_OBJECT
    KeychainTestEnvironment m_env;

private slots:
    void initTestCase()
    {
        bool noBus = false;
        const QString problem = m_env.problem(&noBus);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        const QString display = LockedKeyring::letPromptsShowOnTheDisplay();
        QVERIFY2(display.isEmpty(), qPrintable(display));
        wipeStoredSession();
    }

    void signInWhileTheKeyringAsksToBeUnlocked()
    {
        LockedKeyring keyring;
        QVERIFY2(keyring.isValid(), qPrintable(keyring.errorString()));
        QVERIFY2(keyring.makeDefault(), qPrintable(keyring.errorString()));
        QVERIFY2(keyring.lock(), qPrintable(keyring.errorString()));

        ManualClock clock;
        FakeAuthServer server;
        server.useAsAuthService();
        SharedAuthManager manager(clock);
        manager.setSupabaseClient(makeClient(server, clock));
        QTRY_VERIFY(!manager.isAuthCheckInProgress());
        const auto issued = server.createSession(kAda);

        CountingWindow window;
        window.resize(320, 200);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        LogCapture log;

        // Confirmed with the service, the callback's session is stored: its keyring writes return
        // although the keyring waits for the user, and the tokens are readable for this session.
        manager.handleAuthCallback(callbackURL(issued));
        QTRY_VERIFY(manager.isUserSignedIn());
        QVERIFY(Keychain::pendingWriteCount() > 0);
        QTRY_VERIFY(log.contains(QStringLiteral("The keyring is waiting for the user")));
        QTRY_VERIFY(!manager.isAuthCheckInProgress());
        QCOMPARE(manager.userEmail(), kAda.email);
        QCOMPARE(storedToken("access_token"), manager.accessToken());

        // The window is drawn and closes while the prompt is still up.
        const int paints = window.paints;
        window.update();
        QTRY_VERIFY(window.paints > paints);
        QVERIFY(window.close());
        QCOMPARE(window.closes, 1);
        QVERIFY(!window.isVisible());
        QVERIFY(Keychain::pendingWriteCount() > 0);

        // The user closes the prompt (each waiting write brings up its own): every write ends, each with a
        // log line saying why, and the items read as before the sign-in (there were none).
        QTRY_VERIFY_WITH_TIMEOUT((LockedKeyring::closePromptWindows(), Keychain::pendingWriteCount() == 0), 20000);
        QVERIFY(log.contains(QStringLiteral("Cannot create an item in a locked collection")));
        QCOMPARE(storedToken("refresh_token"), QString());
        QCOMPARE(storedToken("access_token"), QString());
        // The user goes on signed in, and is told the next start will not find the session.
        QTRY_COMPARE(manager.authenticationError(), std::optional(SharedAuthManager::sessionNotSavedMessage));
        QVERIFY(manager.isUserSignedIn());
    }

    // A start while the keyring that holds the session is locked (a desktop that signs in without a
    // password leaves it so): a start never prompts, so the session cannot be read. The sign-in screen
    // says why instead of looking like a sign-out, and the session is left for when it is unlocked.
    void startWhileTheSessionsKeyringIsLocked()
    {
        LockedKeyring keyring;
        QVERIFY2(keyring.isValid(), qPrintable(keyring.errorString()));
        ManualClock clock;
        FakeAuthServer server;
        server.useAsAuthService();
        const auto issued = server.createSession(kAda);
        holdSession(keyring, issued);
        QVERIFY(!QTest::currentTestFailed());
        QVERIFY2(keyring.lock(), qPrintable(keyring.errorString()));
        // As at a start after the login, the daemon holds the keyring as read from its file.
        QVERIFY2(keyring.rereadFromFile(), qPrintable(keyring.errorString()));

        SharedAuthManager manager(clock);
        manager.setSupabaseClient(makeClient(server, clock));
        QTRY_VERIFY(!manager.isAuthCheckInProgress());
        QVERIFY(!manager.isUserSignedIn());
        QCOMPARE(manager.authenticationError(),
            std::optional(QStringLiteral("Your keyring is locked, so Pendra could not read your saved sign-in. "
                                         "Unlock it and reopen Pendra, or sign in again.")));
        QCOMPARE(LockedKeyring::promptWindowCount(), 0);
        QVERIFY2(keyring.unlock(), qPrintable(keyring.errorString()));
        QCOMPARE(storedToken("refresh_token"), issued.refreshToken);
        // Opening Pendra again, as the message asks, looks at the session once more: it signs in, and the
        // message is not left to greet the user on the signed-in screen.
        manager.refreshSessionIfNeeded();
        QTRY_VERIFY(manager.isUserSignedIn());
        QCOMPARE(manager.authenticationError(), std::nullopt);
        wipeStoredSession();
    }

    // The keyring that holds the session locks while Pendra runs (one that locks when idle), and the
    // backend then turns a request down: the session cannot be read, which is no sign that it has
    // ended. The user stays signed in with the session kept, and once the keyring is unlocked the next
    // rejected request refreshes it.
    void rejectedRequestWhileTheSessionsKeyringIsLocked()
    {
        LockedKeyring keyring;
        QVERIFY2(keyring.isValid(), qPrintable(keyring.errorString()));
        ManualClock clock;
        FakeAuthServer server;
        server.useAsAuthService();
        holdSession(keyring, server.createSession(kAda));
        QVERIFY(!QTest::currentTestFailed());
        SharedAuthManager manager(clock);
        manager.setSupabaseClient(makeClient(server, clock));
        QTRY_VERIFY(!manager.isAuthCheckInProgress());
        QTRY_VERIFY(!manager.isStoredSessionRestoreInProgress());
        QTRY_COMPARE(Keychain::pendingWriteCount(), 0);
        QVERIFY(manager.isUserSignedIn());
        const QString stored = storedToken("refresh_token");
        const int refreshes = server.requestCount("/auth/v1/token");

        QVERIFY2(keyring.lock(), qPrintable(keyring.errorString()));
        manager.handleAuthenticationFailure();
        QTRY_VERIFY(manager.lastAuthFailureTime().has_value());
        QCoreApplication::processEvents();
        QVERIFY(manager.isUserSignedIn());
        QCOMPARE(manager.authenticationError(), std::nullopt);
        QCOMPARE(server.requestCount("/auth/v1/token"), refreshes);

        QVERIFY2(keyring.unlock(), qPrintable(keyring.errorString()));
        QCOMPARE(storedToken("refresh_token"), stored);
        clock.advance(SharedAuthManager::authFailureCooldownSeconds);
        manager.handleAuthenticationFailure();
        QTRY_VERIFY(!storedToken("refresh_token").isEmpty() && storedToken("refresh_token") != stored);
        QVERIFY(manager.isUserSignedIn());
        QTRY_COMPARE(Keychain::pendingWriteCount(), 0);
        wipeStoredSession();
    }

    // Signing out while the keyring that holds the session is locked: its items cannot be removed. The
    // user is told, no start signs in with them (nor says the keyring hides a session), and the first
    // start after the keyring is unlocked removes them.
    void signOutWhileTheSessionsKeyringIsLocked()
    {
        LockedKeyring keyring;
        QVERIFY2(keyring.isValid(), qPrintable(keyring.errorString()));
        ManualClock clock;
        FakeAuthServer server;
        server.useAsAuthService();
        const auto issued = server.createSession(kAda);
        holdSession(keyring, issued);
        QVERIFY(!QTest::currentTestFailed());
        const auto start = [&](const std::function<void(SharedAuthManager&)>& check) {
            SharedAuthManager manager(clock);
            manager.setSupabaseClient(makeClient(server, clock));
            QTRY_VERIFY(!manager.isAuthCheckInProgress());
            QTRY_VERIFY(!manager.isStoredSessionRestoreInProgress());
            QTRY_COMPARE(Keychain::pendingWriteCount(), 0);
            check(manager);
        };

        start([&](SharedAuthManager& manager) {
            QVERIFY(manager.isUserSignedIn());
            QVERIFY2(keyring.lock(), qPrintable(keyring.errorString()));
            manager.signOut();
            QVERIFY(!manager.isUserSignedIn());
            QCOMPARE(manager.authenticationError(), std::optional(SharedAuthManager::sessionNotRemovedMessage));
            QTRY_VERIFY(manager.isAuthCheckInProgress());
            clock.advance(2);
            QVERIFY(!manager.isAuthCheckInProgress());
            QVERIFY(!manager.isUserSignedIn());
            QCOMPARE(manager.authenticationError(), std::optional(SharedAuthManager::sessionNotRemovedMessage));
        });
        // The next login finds the keyring locked and reads it from its file.
        QVERIFY2(keyring.rereadFromFile(), qPrintable(keyring.errorString()));
        start([](SharedAuthManager& manager) {
            QVERIFY(!manager.isUserSignedIn());
            QCOMPARE(manager.authenticationError(), std::nullopt);
        });
        QCOMPARE(LockedKeyring::promptWindowCount(), 0);

        QVERIFY2(keyring.unlock(), qPrintable(keyring.errorString()));
        start([](SharedAuthManager& manager) {
            QVERIFY(!manager.isUserSignedIn());
            // Its mark goes once the keyring has done the removal, which a busy one answers before doing.
            QTRY_VERIFY(!UserDefaults::standard().contains(SharedAuthManager::signOutPendingKey));
        });
        QCOMPARE(storedToken("access_token"), QString());
        QCOMPARE(storedToken("refresh_token"), QString());
        QVERIFY(!UserDefaults::standard().contains(SharedAuthManager::signOutPendingKey));
    }

    // "Continue to Sign In" on the loading screen, while the restore waits for the service and the keyring
    // that holds the session is locked: the session cannot be removed, so it is held off as a sign-out's
    // is. Neither the restore's late answer nor the keyring's unlock brings it back.
    void continueToSignInWhileTheSessionsKeyringIsLocked()
    {
        LockedKeyring keyring;
        QVERIFY2(keyring.isValid(), qPrintable(keyring.errorString()));
        ManualClock clock;
        FakeAuthServer server;
        server.useAsAuthService();
        server.setAccessTokenLifetime(-60);
        holdSession(keyring, server.createSession(kAda));
        QVERIFY(!QTest::currentTestFailed());
        {
            server.setHoldsTokenReplies(true);
            SharedAuthManager manager(clock);
            manager.setSupabaseClient(makeClient(server, clock));
            QTRY_COMPARE(server.heldReplyCount(), 1);
            QVERIFY(manager.isAuthCheckInProgress());
            QVERIFY2(keyring.lock(), qPrintable(keyring.errorString()));
            manager.setIsAuthCheckInProgress(false);
            manager.resetToSignedOut();
            manager.abandonStoredSession();
            QCOMPARE(manager.authenticationError(), std::optional(SharedAuthManager::sessionNotRemovedMessage));
            server.setHoldsTokenReplies(false);
            server.releaseHeldReplies();
            QTRY_VERIFY(!manager.isStoredSessionRestoreInProgress());
            QTRY_COMPARE(Keychain::pendingWriteCount(), 0);
            QVERIFY(!manager.isUserSignedIn());
        }
        deleteReleasedObjects();
        QVERIFY2(keyring.unlock(), qPrintable(keyring.errorString()));
        startsSignedOut(server, clock);
        QCOMPARE(storedToken("refresh_token"), QString());
    }

    // A sign-in after a sign-out whose session the locked keyring kept, where the new session's writes wait
    // for the user and then fail (the user closes the unlock prompt): the signed-out session is still
    // there, and still held off once the keyring is unlocked.
    void signInAfterAnUnfinishedSignOutThatIsNotSaved()
    {
        LockedKeyring keyring;
        QVERIFY2(keyring.isValid(), qPrintable(keyring.errorString()));
        ManualClock clock;
        FakeAuthServer server;
        server.useAsAuthService();
        const auto signedOut = server.createSession(kAda);
        holdSession(keyring, signedOut);
        QVERIFY(!QTest::currentTestFailed());
        {
            SharedAuthManager manager(clock);
            manager.setSupabaseClient(makeClient(server, clock));
            QTRY_VERIFY(!manager.isAuthCheckInProgress());
            QTRY_COMPARE(Keychain::pendingWriteCount(), 0);
            QVERIFY(manager.isUserSignedIn());
            lockAsDefault(keyring);
            manager.signOut();
            QCOMPARE(manager.authenticationError(), std::optional(SharedAuthManager::sessionNotRemovedMessage));
            QTRY_VERIFY(manager.isAuthCheckInProgress());
            clock.advance(2);

            manager.setSupabaseClient(makeClient(server, clock));
            manager.handleAuthCallback(callbackURL(server.createSession(kGrace)));
            QTRY_COMPARE(manager.userEmail(), kGrace.email);
            QTRY_VERIFY_WITH_TIMEOUT((LockedKeyring::closePromptWindows(), Keychain::pendingWriteCount() == 0), 20000);
            QTRY_COMPARE(manager.authenticationError(), std::optional(SharedAuthManager::sessionNotSavedMessage));
        }
        deleteReleasedObjects();
        QVERIFY2(keyring.unlock(), qPrintable(keyring.errorString()));
        startsSignedOut(server, clock);
        QCOMPARE(storedToken("refresh_token"), QString());
    }

    // A sign-out while another keyring write waits for the user: its removals answer at once and fail once
    // the prompt goes (the keyring stays locked). The sign-out still holds at the next starts.
    void signOutAnsweredBeforeTheKeyringRemovesIt()
    {
        LockedKeyring keyring;
        QVERIFY2(keyring.isValid(), qPrintable(keyring.errorString()));
        ManualClock clock;
        FakeAuthServer server;
        server.useAsAuthService();
        holdSession(keyring, server.createSession(kAda));
        lockAsDefault(keyring);
        QVERIFY(!QTest::currentTestFailed());
        const auto start = [&] {
            auto manager = std::make_unique<SharedAuthManager>(clock);
            manager->setSupabaseClient(makeClient(server, clock));
            static_cast<void>(QTest::qWaitFor(
                [&] { return !manager->isAuthCheckInProgress() && Keychain::pendingWriteCount() == 0; }, 5000));
            return manager;
        };

        {
            const auto manager = start();
            QVERIFY(!manager->isAuthCheckInProgress());
            QCOMPARE(Keychain::write(kService, QStringLiteral("p"), "v"), int(Keychain::Success));
            QTRY_VERIFY(LockedKeyring::promptWindowCount() > 0);
            manager->signOut();
            QTRY_VERIFY_WITH_TIMEOUT((LockedKeyring::closePromptWindows(), Keychain::pendingWriteCount() == 0), 20000);
            QVERIFY(UserDefaults::standard().boolValue(SharedAuthManager::signOutPendingKey));
        }
        {
            const auto manager = start();
            QVERIFY(!manager->isAuthCheckInProgress());
            QVERIFY(!manager->isUserSignedIn());
        }
        QVERIFY2(keyring.unlock(), qPrintable(keyring.errorString()));
        {
            const auto manager = start();
            QVERIFY(!manager->isUserSignedIn());
            QTRY_VERIFY(!UserDefaults::standard().contains(SharedAuthManager::signOutPendingKey));
        }
        QCOMPARE(storedToken("refresh_token"), QString());
        Keychain::remove(kService, QStringLiteral("p"));
    }

    // Writes made while the prompt is up queue behind it in order and answer at once: only the write
    // that put the prompt up says it waits for the user. Reads answer what the queue will leave, and
    // once the user unlocks the keyring every item holds the last value written for it.
    void writesQueueBehindThePromptInOrder()
    {
        LockedKeyring keyring;
        lockAsDefault(keyring);
        LogCapture log;

        QCOMPARE(Keychain::write(kService, QStringLiteral("a"), "a1"), int(Keychain::Success));
        QTRY_VERIFY(LockedKeyring::promptWindowCount() > 0);

        // Saved as the session code saves: update, else add.
        QCOMPARE(Keychain::update(kService, QStringLiteral("b"), "b1"), int(Keychain::ItemNotFound));
        QCOMPARE(Keychain::add(kService, QStringLiteral("b"), "b1"), int(Keychain::Success));
        QCOMPARE(Keychain::update(kService, QStringLiteral("b"), "b2"), int(Keychain::Success));
        QCOMPARE(Keychain::write(kService, QStringLiteral("a"), "a2"), int(Keychain::Success));
        QCOMPARE(Keychain::write(kService, QStringLiteral("c"), "c1"), int(Keychain::Success));
        QCOMPARE(Keychain::remove(kService, QStringLiteral("c")), int(Keychain::Success));
        QCOMPARE(Keychain::pendingWriteCount(), 6);
        QCOMPARE(log.messages().filter(QStringLiteral("The keyring is waiting for the user")).size(), 1);

        QCOMPARE(Keychain::read(kService, QStringLiteral("a")).data, QByteArray("a2"));
        QCOMPARE(Keychain::read(kService, QStringLiteral("b")).data, QByteArray("b2"));
        QCOMPARE(Keychain::read(kService, QStringLiteral("c")).status, int(Keychain::ItemNotFound));

        // The user unlocks the keyring at the prompt.
        QVERIFY2(keyring.unlock(), qPrintable(keyring.errorString()));
        QTRY_VERIFY_WITH_TIMEOUT((LockedKeyring::closePromptWindows(), Keychain::pendingWriteCount() == 0), 20000);
        QVERIFY(!log.contains(QStringLiteral("failed")));
        QCOMPARE(Keychain::read(kService, QStringLiteral("a")).data, QByteArray("a2"));
        QCOMPARE(Keychain::read(kService, QStringLiteral("b")).data, QByteArray("b2"));
        QCOMPARE(Keychain::read(kService, QStringLiteral("c")).status, int(Keychain::ItemNotFound));
        Keychain::remove(kService, QStringLiteral("a"));
        Keychain::remove(kService, QStringLiteral("b"));
    }

    // Quitting gives up the writes still waiting and names them. The prompt that is up stays with the
    // user (dismissing it would make the keyring daemon abort); the writes behind it end without
    // asking again once the user closes it, and the daemon goes on serving. A later write asks anew.
    void quittingGivesUpTheWaitingWrites()
    {
        LockedKeyring keyring;
        lockAsDefault(keyring);
        const QString daemon = secretServiceOwner();
        QVERIFY(!daemon.isEmpty());
        LogCapture log;

        QCOMPARE(Keychain::write(kService, QStringLiteral("q1"), "v1"), int(Keychain::Success));
        QTRY_VERIFY(LockedKeyring::promptWindowCount() > 0);
        QCOMPARE(Keychain::write(kService, QStringLiteral("q2"), "v2"), int(Keychain::Success));

        QVERIFY(!Keychain::finishPendingWrites(std::chrono::milliseconds(0)));
        QVERIFY(log.contains(QStringLiteral("not written: q1 (%1), q2 (%1)").arg(kService)));

        // The user closes the prompt; the write given up behind it does not bring up another.
        QTRY_VERIFY_WITH_TIMEOUT((LockedKeyring::closePromptWindows(), Keychain::pendingWriteCount() == 0), 20000);
        QCOMPARE(log.messages().filter(QStringLiteral("The keyring is waiting for the user")).size(), 1);
        QCOMPARE(secretServiceOwner(), daemon);
        QCOMPARE(Keychain::read(kService, QStringLiteral("q1")).status, int(Keychain::ItemNotFound));
        QCOMPARE(Keychain::read(kService, QStringLiteral("q2")).status, int(Keychain::ItemNotFound));

        QCOMPARE(Keychain::write(kService, QStringLiteral("q3"), "v3"), int(Keychain::Success));
        QTRY_VERIFY(LockedKeyring::promptWindowCount() > 0);
        QVERIFY2(keyring.unlock(), qPrintable(keyring.errorString()));
        QTRY_VERIFY_WITH_TIMEOUT((LockedKeyring::closePromptWindows(), Keychain::pendingWriteCount() == 0), 20000);
        QCOMPARE(Keychain::read(kService, QStringLiteral("q3")).data, QByteArray("v3"));
        Keychain::remove(kService, QStringLiteral("q3"));
    }

private:
    static void lockAsDefault(LockedKeyring& keyring)
    {
        QVERIFY2(keyring.isValid(), qPrintable(keyring.errorString()));
        QVERIFY2(keyring.makeDefault(), qPrintable(keyring.errorString()));
        QVERIFY2(keyring.lock(), qPrintable(keyring.errorString()));
    }

    // The keyring holds the session's tokens where the app keeps them.
    static void holdSession(LockedKeyring& keyring, const FakeAuthServer::IssuedSession& issued)
    {
        for (const auto& [account, token] :
            { std::pair { "access_token", issued.accessToken }, std::pair { "refresh_token", issued.refreshToken } })
            QVERIFY2(keyring.addItem(KeychainManager::currentService(), QLatin1String(account), token.toUtf8()),
                qPrintable(keyring.errorString()));
    }

    // A start finds no session to restore, and removes the one a sign-out left behind.
    static void startsSignedOut(const FakeAuthServer& server, ManualClock& clock)
    {
        SharedAuthManager manager(clock);
        manager.setSupabaseClient(makeClient(server, clock));
        QTRY_VERIFY(!manager.isAuthCheckInProgress());
        QTRY_VERIFY(!manager.isStoredSessionRestoreInProgress());
        QVERIFY(!manager.isUserSignedIn());
        QTRY_VERIFY(!UserDefaults::standard().contains(SharedAuthManager::signOutPendingKey));
    }

    static QString secretServiceOwner()
    {
        return QDBusConnection::sessionBus().interface()->serviceOwner(QStringLiteral("org.freedesktop.secrets"));
    }
};

QTEST_MAIN(TestLockedKeyringSignIn)
#include "tst_lockedkeyringsignin.moc"
