#include "platform/Keychain.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QTest>

using namespace pendra;
using namespace std::chrono_literals;

namespace {

const QString kService = QStringLiteral("com.pendra.notes.tst-keychain-unresponsive");

const char* const kBusConfig = "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                               "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>"
                               "<policy context=\"default\"><allow send_destination=\"*\"/><allow "
                               "eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
                               "</busconfig>\n";

// A Secret Service that takes every call and answers none, as one does while it waits for the user at
// an unlock prompt, or when it is stuck.
class SilentSecretService : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage&, const QDBusConnection&) override
    {
        ++m_calls;
        return true; // taken, never answered
    }
    int calls() const { return m_calls; }

private:
    int m_calls = 0;
};

} // namespace

// Keyring calls must never hold their caller (the GUI thread, in the application) while the Secret
// Service does not answer. This program's first keyring call is made on a bus of its own, where the
// service is silent.
class TestUnresponsiveKeyring : public QObject {
    Q_OBJECT
    QTemporaryFile m_config;
    QProcess m_bus;
    SilentSecretService m_service;
    const QString m_connectionName = QStringLiteral("silent-secret-service");

private slots:
    void initTestCase()
    {
        Keychain::setTestModeEnabled(true);
        // A bus that starts no services, so that nothing but the silent one can take the name.
        QVERIFY(m_config.open());
        m_config.write(kBusConfig);
        m_config.close();
        m_bus.start(QStringLiteral("dbus-daemon"),
            { QStringLiteral("--config-file=") + m_config.fileName(), "--nofork", "--print-address=1" });
        QVERIFY2(m_bus.waitForStarted(), qPrintable(m_bus.errorString()));
        QTRY_VERIFY(m_bus.canReadLine());
        const QString address = QString::fromUtf8(m_bus.readLine()).trimmed();
        qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
        QDBusConnection connection = QDBusConnection::connectToBus(address, m_connectionName);
        QVERIFY2(connection.isConnected(), qPrintable(connection.lastError().message()));
        QVERIFY(connection.registerService(QStringLiteral("org.freedesktop.secrets")));
        QVERIFY(connection.registerVirtualObject(
            QStringLiteral("/org/freedesktop/secrets"), &m_service, QDBusConnection::SubPath));
    }

    void cleanupTestCase()
    {
        // Calls still waiting end with the bus.
        QDBusConnection::disconnectFromBus(m_connectionName);
        m_bus.kill();
        m_bus.waitForFinished();
        Keychain::finishPendingWrites(3s);
    }

    // The service serves its calls on this very thread: a write that waited for its answer here would
    // never get one.
    void writesGoOnWithoutTheCaller()
    {
        QCOMPARE(Keychain::write(kService, QStringLiteral("a"), "kept"), int(Keychain::Success));
        QCOMPARE(Keychain::pendingWriteCount(), 1);
        QTRY_VERIFY(m_service.calls() > 0);
        // Reads of the item answer what the write under way will leave.
        const auto read = Keychain::read(kService, QStringLiteral("a"));
        QCOMPARE(read.status, int(Keychain::Success));
        QCOMPARE(read.data, QByteArray("kept"));
        QCOMPARE(Keychain::remove(kService, QStringLiteral("a")), int(Keychain::Success));
        QCOMPARE(Keychain::read(kService, QStringLiteral("a")).status, int(Keychain::ItemNotFound));
        QCOMPARE(Keychain::pendingWriteCount(), 2);
    }

    // A read has nothing to show meanwhile: it waits a bounded time, and once the service is known to
    // be stuck the next ones fail at once.
    void readsOfOtherItemsAreBounded()
    {
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("did not answer a read within 3000 ms"));
        QCOMPARE(Keychain::read(kService, QStringLiteral("b")).status, int(Keychain::NotAvailable));
        QCOMPARE(Keychain::read(kService, QStringLiteral("c")).status, int(Keychain::NotAvailable));
        QVERIFY(!Keychain::isAvailable());
        // Read together, the item with a write under way still answers what that write will leave.
        const auto together = Keychain::readMany({ { kService, QStringLiteral("a") }, { kService, "b" } });
        QCOMPARE(together.at(0).status, int(Keychain::ItemNotFound));
        QCOMPARE(together.at(1).status, int(Keychain::NotAvailable));
    }
};

QTEST_GUILESS_MAIN(TestUnresponsiveKeyring)
#include "tst_keychain_unresponsive.moc"
