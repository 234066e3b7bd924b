// A start while the Secret Service does not answer (stuck, or not yet up at the login): the stored
// session cannot be read. The sign-in screen says why when a session was saved, instead of passing for
// a sign-out, and says nothing on a computer where none ever was.
#include "SessionTestFixture.h"

#include "session/SharedAuthManager.h"
#include "support/PrivateBus.h"

#include <QDBusVirtualObject>

using namespace pendra;
using namespace pendra::test;

namespace {

// Takes every call and answers none.
class SilentSecretService : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage&, const QDBusConnection&) override { return true; }
};

} // namespace

class TestUnresponsiveKeyringStart : public QObject {
    Q_OBJECT
    KeychainTestEnvironment m_env;
    PrivateBus m_bus;
    SilentSecretService m_service;

private slots:
    void initTestCase()
    {
        QVERIFY(m_bus.isRunning());
        // Before the first keyring call, which connects to the session bus.
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_bus.address().toUtf8());
        QDBusConnection connection = m_bus.connect(QStringLiteral("secret-service"));
        QVERIFY(connection.registerService(QStringLiteral("org.freedesktop.secrets")));
        QVERIFY(connection.registerVirtualObject(
            QStringLiteral("/org/freedesktop/secrets"), &m_service, QDBusConnection::SubPath));
    }

    void startWithoutAnAnswer_data()
    {
        QTest::addColumn<bool>("sessionSaved");
        QTest::addColumn<std::optional<QString>>("error");
        QTest::newRow("a session was saved") << true << std::optional(SharedAuthManager::sessionNotReadMessage);
        QTest::newRow("none ever was") << false << std::optional<QString>();
    }

    void startWithoutAnAnswer()
    {
        QFETCH(bool, sessionSaved);
        QFETCH(std::optional<QString>, error);
        UserDefaults::standard().remove(SharedAuthManager::sessionSavedKey);
        if (sessionSaved)
            UserDefaults::standard().setValue(SharedAuthManager::sessionSavedKey, true);

        ManualClock clock;
        FakeAuthServer server;
        server.useAsAuthService();
        SharedAuthManager manager(clock);
        manager.setSupabaseClient(makeClient(server, clock));
        QTRY_VERIFY(!manager.isAuthCheckInProgress());
        QVERIFY(!manager.isUserSignedIn());
        QCOMPARE(manager.authenticationError(), error);
        // Nothing was removed or forgotten: the next start tries again.
        QCOMPARE(UserDefaults::standard().boolValue(SharedAuthManager::sessionSavedKey), sessionSaved);
    }
};

QTEST_MAIN(TestUnresponsiveKeyringStart)
#include "tst_unresponsivekeyringstart.moc"
