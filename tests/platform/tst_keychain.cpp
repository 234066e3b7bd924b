#include "platform/Keychain.h"
#include "support/LockedKeyring.h"

#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace pendra;

namespace {
const QString kService = QStringLiteral("com.pendra.notes.tst-keychain");
}

class TestKeychain : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        Keychain::setTestModeEnabled(true);
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            QSKIP("No D-Bus session bus: run the tests through scripts/test-env");
        unreachableServiceFailsWithoutFallback();
        QVERIFY2(Keychain::isAvailable(),
            "No Secret Service answers on the session bus; the keychain tests need gnome-keyring (scripts/test-env)");
    }

    // A write the keyring is slow to answer (a busy machine) is answered early and finished later;
    // each test starts with none under way, as the statuses it expects depend on it.
    void cleanup()
    {
        using namespace std::chrono_literals;
        QVERIFY2(Keychain::finishPendingWrites(30s), "keyring writes were still under way after 30 s");
    }

    void writeReadReplaceRemove_data()
    {
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<QByteArray>("second");
        QTest::newRow("text") << QByteArray("first-value") << QByteArray("second-value");
        QTest::newRow("binary with NUL") << QByteArray("a\0b\xff", 4) << QByteArray("\0", 1);
        QTest::newRow("utf-8") << QStringLiteral("Grüße ✓").toUtf8() << QByteArray("{\"a\":1}");
    }
    void writeReadReplaceRemove()
    {
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, second);
        const QString account = QStringLiteral("round-trip");
        QCOMPARE(Keychain::update(kService, account, first), int(Keychain::ItemNotFound));
        QCOMPARE(Keychain::write(kService, account, first), int(Keychain::Success));
        auto read = Keychain::read(kService, account);
        QCOMPARE(read.status, int(Keychain::Success));
        QCOMPARE(read.data, first);

        QCOMPARE(Keychain::update(kService, account, second), int(Keychain::Success));
        QCOMPARE(Keychain::read(kService, account).data, second);

        QCOMPARE(Keychain::remove(kService, account), int(Keychain::Success));
        read = Keychain::read(kService, account);
        QCOMPARE(read.status, int(Keychain::ItemNotFound));
        QVERIFY(read.data.isEmpty());
        QCOMPARE(Keychain::remove(kService, account), int(Keychain::ItemNotFound));
    }

    void itemsAreKeyedByServiceAndAccount()
    {
        const QString other = kService + QStringLiteral(".other");
        QCOMPARE(Keychain::write(kService, QStringLiteral("a"), "service-a"), int(Keychain::Success));
        QCOMPARE(Keychain::write(other, QStringLiteral("a"), "other-a"), int(Keychain::Success));
        QCOMPARE(Keychain::write(kService, QStringLiteral("b"), "service-b"), int(Keychain::Success));

        QCOMPARE(Keychain::read(kService, QStringLiteral("a")).data, QByteArray("service-a"));
        QCOMPARE(Keychain::read(other, QStringLiteral("a")).data, QByteArray("other-a"));
        QCOMPARE(Keychain::read(kService, QStringLiteral("b")).data, QByteArray("service-b"));
        // An account that is a prefix of another is a different item.
        QCOMPARE(Keychain::read(kService, QString()).status, int(Keychain::ItemNotFound));
        // Read together, each item answers as it does alone.
        const std::vector<std::pair<QString, QString>> items { { kService, QStringLiteral("b") },
            { other, QStringLiteral("a") }, { kService, QString() }, { kService, QStringLiteral("a") } };
        const auto together = Keychain::readMany(items);
        QCOMPARE(together.size(), items.size());
        for (std::size_t i = 0; i < items.size(); ++i) {
            const auto alone = Keychain::read(items[i].first, items[i].second);
            QCOMPARE(together[i].status, alone.status);
            QCOMPARE(together[i].data, alone.data);
        }
        QCOMPARE(together[0].data, QByteArray("service-b"));

        QCOMPARE(Keychain::remove(kService, QStringLiteral("a")), int(Keychain::Success));
        QCOMPARE(Keychain::read(other, QStringLiteral("a")).data, QByteArray("other-a"));
        Keychain::remove(other, QStringLiteral("a"));
        Keychain::remove(kService, QStringLiteral("b"));
    }

    // A keyring locked while the daemon runs keeps its items' attributes readable; one locked since the
    // login is read from its file, where they are hashed. Both hold items of ours.
    void lockedItemIsNeverUnlocked_data()
    {
        QTest::addColumn<bool>("readFromFile");
        QTest::newRow("locked while running") << false;
        QTest::newRow("locked since the login") << true;
    }

    void lockedItemIsNeverUnlocked()
    {
        QFETCH(bool, readFromFile);
        test::LockedKeyring keyring;
        QVERIFY2(keyring.isValid(), qPrintable(keyring.errorString()));
        const QString account = QStringLiteral("locked");
        QVERIFY2(keyring.addItem(kService, account, "behind-the-lock"), qPrintable(keyring.errorString()));
        QCOMPARE(Keychain::read(kService, account).data, QByteArray("behind-the-lock"));
        QVERIFY2(keyring.lock(), qPrintable(keyring.errorString()));
        if (readFromFile)
            QVERIFY2(keyring.rereadFromFile(), qPrintable(keyring.errorString()));

        auto read = Keychain::read(kService, account);
        QCOMPARE(read.status, int(Keychain::InteractionNotAllowed));
        QVERIFY(read.data.isEmpty());
        const auto together = Keychain::readMany({ { kService, account } });
        QCOMPARE(together.front().status, int(Keychain::InteractionNotAllowed));
        QVERIFY(together.front().data.isEmpty());
        QCOMPARE(Keychain::remove(kService, account), int(Keychain::InteractionNotAllowed));

        // A write lands in the default keyring; reads then prefer that unlocked copy.
        QCOMPARE(Keychain::write(kService, account, "fresh"), int(Keychain::Success));
        QCOMPARE(Keychain::read(kService, account).data, QByteArray("fresh"));
        QCOMPARE(Keychain::readMany({ { kService, account } }).front().data, QByteArray("fresh"));
        QCOMPARE(Keychain::update(kService, account, "fresher"), int(Keychain::Success));
        QCOMPARE(Keychain::read(kService, account).data, QByteArray("fresher"));
        // Removing deletes the unlocked copy; what the locked keyring holds is never unlocked for it.
        QCOMPARE(Keychain::remove(kService, account), int(Keychain::InteractionNotAllowed));
        QCOMPARE(Keychain::read(kService, account).status, int(Keychain::InteractionNotAllowed));
        QVERIFY2(keyring.unlock(), qPrintable(keyring.errorString()));
        QCOMPARE(Keychain::read(kService, account).data, QByteArray("behind-the-lock"));
    }

    // Another application's item under the same service and account is not ours, locked or not.
    void itemsOfAnotherSchemaAreNotOurs_data() { lockedItemIsNeverUnlocked_data(); }

    void itemsOfAnotherSchemaAreNotOurs()
    {
        QFETCH(bool, readFromFile);
        test::LockedKeyring keyring;
        QVERIFY2(keyring.isValid(), qPrintable(keyring.errorString()));
        const QString account = QStringLiteral("theirs");
        QVERIFY2(keyring.addItem(kService, account, "not-ours", QStringLiteral("org.example.Other")),
            qPrintable(keyring.errorString()));
        for (const bool locked : { false, true }) {
            if (locked) {
                QVERIFY2(keyring.lock(), qPrintable(keyring.errorString()));
                if (readFromFile)
                    QVERIFY2(keyring.rereadFromFile(), qPrintable(keyring.errorString()));
            }
            QCOMPARE(Keychain::read(kService, account).status, int(Keychain::ItemNotFound));
            QCOMPARE(Keychain::readMany({ { kService, account } }).front().status, int(Keychain::ItemNotFound));
            QCOMPARE(Keychain::update(kService, account, "ours"), int(Keychain::ItemNotFound));
            QCOMPARE(Keychain::remove(kService, account), int(Keychain::ItemNotFound));
        }
    }

    // Without a session bus, the bus library would try to start one and hold each call for up to 25 s;
    // every call fails at once instead (even with a bus connection made earlier), and says why.
    void noSessionBusFailsAtOnce()
    {
        const QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        QTemporaryDir emptyRuntime;
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        qputenv("XDG_RUNTIME_DIR", emptyRuntime.path().toUtf8());
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("No D-Bus session bus.*keyring cannot be reached"));
        const int written = Keychain::write(kService, QStringLiteral("no-bus"), "secret");
        const int removed = Keychain::remove(kService, QStringLiteral("no-bus"));
        const auto read = Keychain::read(kService, QStringLiteral("no-bus"));
        const bool available = Keychain::isAvailable();
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus);
        qputenv("XDG_RUNTIME_DIR", runtime);
        QCOMPARE(written, int(Keychain::NotAvailable));
        QCOMPARE(removed, int(Keychain::NotAvailable));
        QCOMPARE(read.status, int(Keychain::NotAvailable));
        QVERIFY(!available);
        QCOMPARE(Keychain::pendingWriteCount(), 0);
        QCOMPARE(Keychain::read(kService, QStringLiteral("no-bus")).status, int(Keychain::ItemNotFound));
    }

    void messages()
    {
        QCOMPARE(Keychain::message(5), QStringLiteral("OSStatus 5"));
        for (int status : { 0, -128, -25293, -25291, -25300, -25308, -26276 }) {
            QVERIFY(!Keychain::message(status).isEmpty());
            QVERIFY(!Keychain::message(status).startsWith(QStringLiteral("OSStatus")));
        }
    }

private:
    // Runs before the first real connection: the bus connection is cached once it succeeds.
    void unreachableServiceFailsWithoutFallback()
    {
        const QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/pendra-bus");
        const int written = Keychain::write(kService, QStringLiteral("nowhere"), "secret");
        const auto read = Keychain::read(kService, QStringLiteral("nowhere"));
        const bool available = Keychain::isAvailable();
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus);
        QCOMPARE(written, int(Keychain::NotAvailable));
        QCOMPARE(read.status, int(Keychain::NotAvailable));
        QVERIFY(!available);
        QCOMPARE(Keychain::read(kService, QStringLiteral("nowhere")).status, int(Keychain::ItemNotFound));
    }
};

QTEST_GUILESS_MAIN(TestKeychain)
#include "tst_keychain.moc"
