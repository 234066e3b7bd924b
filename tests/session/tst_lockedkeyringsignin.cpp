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
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QMap>
#include <QWidget>

using namespace pendra;
using namespace pendra::test;

namespace {

using StringMap = QMap<QString, QString>;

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

// The keyring starts its prompter through the bus; without the display in the bus's activation
// environment the prompter could not show itself and the write would simply fail.
QString letPromptsShowOnTheDisplay()
{
    const QString display = qEnvironmentVariable("DISPLAY");
    if (display.isEmpty())
        return QStringLiteral("no DISPLAY: run the tests through scripts/test-env");
    qDBusRegisterMetaType<StringMap>();
    auto message = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("UpdateActivationEnvironment"));
    message.setArguments({ QVariant::fromValue(StringMap { { QStringLiteral("DISPLAY"), display } }) });
    const auto reply = QDBusConnection::sessionBus().call(message);
    return reply.type() == QDBusMessage::ErrorMessage ? reply.errorMessage() : QString();
}

} // namespace

Q_DECLARE_METATYPE(StringMap)

class TestLockedKeyringSignIn : public QObject {
    Q_OBJECT
    KeychainTestEnvironment m_env;

private slots:
    void initTestCase()
    {
        bool noBus = false;
        const QString problem = m_env.problem(&noBus);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        const QString display = letPromptsShowOnTheDisplay();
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

        // The callback's keyring writes return although the keyring waits for the user.
        manager.handleAuthCallback(callbackURL(issued));
        QVERIFY(Keychain::pendingWriteCount() > 0);
        QVERIFY(log.contains(QStringLiteral("The keyring is waiting for the user")));

        // Signed in from the callback and confirmed with the service, the tokens readable for this session.
        QTRY_VERIFY(manager.isUserSignedIn());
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
    }
};

QTEST_MAIN(TestLockedKeyringSignIn)
#include "tst_lockedkeyringsignin.moc"
