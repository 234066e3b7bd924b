/*
 * Tests KeychainManager through its public calls while checking the stored bytes directly through
 * Keychain, so a value has to be right both in the store and as the manager returns it. The cases
 * cover token reads, storing, the expiry value and its migration out of UserDefaults, then the
 * number formatting and parsing helpers. Keychain items and one UserDefaults entry are the state
 * that outlives a test, and init() clears them before each test function and each data row.
 * Console output is part of the contract: most token tests compare the captured lines exactly.
 */
#include "platform/Keychain.h"
#include "platform/UserDefaults.h"
#include "session/KeychainManager.h"
#include "session/SessionText.h"
#include "support/KeychainTestEnvironment.h"
#include "support/LockedKeyring.h"
#include "support/TestSupport.h"

#include <QTest>

#include <cfloat>
#include <cmath>
#include <limits>

using namespace pendra;

using OptionalText = std::optional<QString>;
using OptionalDouble = std::optional<double>;
Q_DECLARE_METATYPE(OptionalText)
Q_DECLARE_METATYPE(OptionalDouble)

namespace {
// Names both the keychain item and the UserDefaults entry that the migration reads, so init() has
// to clear it in both places.
const QString kExpiry = QStringLiteral("token_expires_at");
// Holds every key these tests write. A test that stores under another key must add it here, or
// init() leaves its item behind for the next test.
const QStringList kKeys { QStringLiteral("access_token"), QStringLiteral("refresh_token"), kExpiry };

// Reads the store without a manager, so nothing is migrated by looking. The status is dropped; the
// tests expect empty data where no item exists.
QByteArray currentItem(const QString& key)
{
    return Keychain::read(KeychainManager::currentService(), key).data;
}
} // namespace

class TestKeychainManager : public QObject {
    Q_OBJECT
    test::KeychainTestEnvironment m_env;

private slots:
    void initTestCase()
    {
        bool skip = false;
        const QString problem = m_env.problem(&skip);
        // The same text explains a skip and a failure, so the skip flag has to be looked at first.
        // A skip here leaves out all the tests of the class.
        if (skip)
            QSKIP(qPrintable(problem));
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }

    void init()
    {
        // Removal results are ignored, since most items do not exist at this point.
        for (const QString& key : kKeys) {
            Keychain::remove(KeychainManager::currentService(), key);
            Keychain::remove(KeychainManager::legacyService(), key);
        }
        // A leftover entry would be migrated by the next manager constructed and appear as an
        // expiry the test never stored.
        UserDefaults::standard().remove(kExpiry);
    }

    void legacyTokenMovesToCurrentService()
    {
        QCOMPARE(Keychain::write(KeychainManager::legacyService(), QStringLiteral("access_token"), "legacy-value"),
            int(Keychain::Success));
        KeychainManager manager;
        // Capturing starts after construction, so only lines logged by the reads count.
        test::ConsoleCapture console;
        QCOMPARE(manager.getToken(QStringLiteral("access_token")), OptionalText(QStringLiteral("legacy-value")));
        QCOMPARE(currentItem(QStringLiteral("access_token")), QByteArray("legacy-value"));
        // With the check above, this tells a move from a copy: the legacy item must be gone once
        // the current one exists.
        QCOMPARE(Keychain::read(KeychainManager::legacyService(), QStringLiteral("access_token")).status,
            int(Keychain::ItemNotFound));
        // A second read is served by the current service alone.
        QCOMPARE(manager.getToken(QStringLiteral("access_token")), OptionalText(QStringLiteral("legacy-value")));
        QVERIFY(console.lines().isEmpty());
    }

    // Having no token is an ordinary state, told apart from a failed read by the absence of any
    // console line.
    void missingTokenIsSilent()
    {
        KeychainManager manager;
        test::ConsoleCapture console;
        QCOMPARE(manager.getToken(QStringLiteral("refresh_token")), OptionalText());
        QVERIFY2(console.lines().isEmpty(), qPrintable(console.lines().join('\n')));
    }

    void notTextIsAFailure()
    {
        // The bytes 0xff and 0xfe never occur in UTF-8, so this item can be read but not turned
        // into text.
        Keychain::write(KeychainManager::currentService(), QStringLiteral("refresh_token"), QByteArray("\xff\xfe", 2));
        KeychainManager manager;
        test::ConsoleCapture console;
        QCOMPARE(manager.getToken(QStringLiteral("refresh_token")), OptionalText());
        QCOMPARE(console.lines(),
            QStringList { QStringLiteral("⚠️ KeychainManager.getToken(refresh_token): Failed with status 0 — ")
                + Keychain::message(0) });
    }

    void lockedItemWarnsOnceAndNeverPrompts()
    {
        test::LockedKeyring keyring;
        QVERIFY2(keyring.isValid(), qPrintable(keyring.errorString()));
        // The item has to go in before the lock, because a locked keyring does not accept new
        // items.
        QVERIFY(keyring.addItem(KeychainManager::currentService(), QStringLiteral("access_token"), "locked-value"));
        QVERIFY2(keyring.lock(), qPrintable(keyring.errorString()));

        KeychainManager manager;
        // Logged by each failing getToken() call, so it is expected from both reads below.
        const QString failed
            = QStringLiteral("⚠️ KeychainManager.getToken(access_token): Failed with status -25308 — ")
            + Keychain::message(-25308);
        {
            test::ConsoleCapture console;
            QCOMPARE(manager.getToken(QStringLiteral("access_token")), OptionalText());
            QCOMPARE(console.lines(),
                QStringList({ QStringLiteral("⚠️ KeychainManager: Current keychain item requires unavailable auth "
                                             "(-25308: ")
                        + Keychain::message(-25308) + QStringLiteral(")."),
                    failed }));
        }
        test::ConsoleCapture console;
        // A second manager logs the failure but not the warning, so the "already warned" state
        // outlives a single instance.
        QCOMPARE(KeychainManager().getToken(QStringLiteral("access_token")), OptionalText());
        QCOMPARE(console.lines(), QStringList { failed });
    }

    void storeTokens_data()
    {
        // An empty "stored" means no expiry item may remain, and an empty "line" means the call
        // must print nothing.
        QTest::addColumn<OptionalDouble>("expiry");
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QString>("line");
        const QString invalid
            = QStringLiteral("   ⚠️ Invalid expires_at value (%1) not stored. Removing any existing.");
        QTest::newRow("whole") << OptionalDouble(2.0) << QByteArray("2.0") << QString();
        QTest::newRow("epoch") << OptionalDouble(1700000000) << QByteArray("1700000000.0") << QString();
        QTest::newRow("fraction") << OptionalDouble(1700000000.25) << QByteArray("1700000000.25") << QString();
        // No expiry clears the old item silently, whereas the rejected values below clear it with
        // a warning.
        QTest::newRow("absent") << OptionalDouble() << QByteArray() << QString();
        QTest::newRow("zero") << OptionalDouble(0.0) << QByteArray() << invalid.arg(QStringLiteral("0.0"));
        QTest::newRow("negative") << OptionalDouble(-1.0) << QByteArray() << invalid.arg(QStringLiteral("-1.0"));
        QTest::newRow("infinity") << OptionalDouble(std::numeric_limits<double>::infinity()) << QByteArray()
                                  << invalid.arg(QStringLiteral("inf"));
        QTest::newRow("nan") << OptionalDouble(std::nan("")) << QByteArray() << invalid.arg(QStringLiteral("nan"));
        // DBL_MAX is finite and positive yet rejected, so a check for infinity and NaN alone would
        // not pass this row.
        QTest::newRow("largest finite") << OptionalDouble(DBL_MAX) << QByteArray()
                                        << invalid.arg(QStringLiteral("1.7976931348623157e+308"));
    }
    void storeTokens()
    {
        QFETCH(OptionalDouble, expiry);
        QFETCH(QByteArray, stored);
        QFETCH(QString, line);
        KeychainManager manager;
        // Seeds an expiry of 5.0 for every row. Without it, the rows that expect no item would
        // pass even if storeTokens() never removed anything.
        manager.storeTokens(QStringLiteral("old-access"), std::nullopt, 5.0);
        QCOMPARE(currentItem(kExpiry), QByteArray("5.0"));

        test::ConsoleCapture console;
        manager.storeTokens(QStringLiteral("new-access"), QStringLiteral("new-refresh"), expiry);
        // Both tokens must be stored even in the rows whose expiry is rejected.
        QCOMPARE(currentItem(QStringLiteral("access_token")), QByteArray("new-access"));
        QCOMPARE(currentItem(QStringLiteral("refresh_token")), QByteArray("new-refresh"));
        QCOMPARE(currentItem(kExpiry), stored);
        QCOMPARE(console.lines(), line.isEmpty() ? QStringList() : QStringList { line });
        if (!stored.isEmpty())
            QCOMPARE(manager.tokenExpiry(), expiry);
    }

    void tokenExpiry_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<OptionalDouble>("expected");
        QTest::newRow("decimal") << QStringLiteral("1700000000.5") << OptionalDouble(1700000000.5);
        QTest::newRow("integer text") << QStringLiteral("1700000000") << OptionalDouble(1700000000);
        QTest::newRow("exponent") << QStringLiteral("1.7e9") << OptionalDouble(1.7e9);
        // The whole text must be a number: surrounding space is not trimmed, and "1700000000x" is
        // not cut down to its digits.
        QTest::newRow("leading space") << QStringLiteral(" 1700000000") << OptionalDouble();
        QTest::newRow("trailing letter") << QStringLiteral("1700000000x") << OptionalDouble();
        // Zero and negative numbers parse, but do not count as an expiry.
        QTest::newRow("zero") << QStringLiteral("0") << OptionalDouble();
        QTest::newRow("negative") << QStringLiteral("-5") << OptionalDouble();
        QTest::newRow("infinite") << QStringLiteral("inf") << OptionalDouble();
        QTest::newRow("empty") << QString() << OptionalDouble();
    }
    void tokenExpiry()
    {
        QFETCH(QString, text);
        QFETCH(OptionalDouble, expected);
        // Written past the manager, since storeTokens() takes a number and could not produce most
        // of these texts.
        Keychain::write(KeychainManager::currentService(), kExpiry, text.toUtf8());
        QCOMPARE(KeychainManager().tokenExpiry(), expected);
    }

    void migrateLegacyTokenExpiry_data()
    {
        QTest::addColumn<QVariant>("defaultsValue");
        QTest::addColumn<QByteArray>("keychainBefore");
        QTest::addColumn<QByteArray>("keychainAfter");
        QTest::newRow("number, keychain empty") << QVariant(1700000000.5) << QByteArray() << QByteArray("1700000000.5");
        QTest::newRow("integer, keychain empty") << QVariant(1700000000) << QByteArray() << QByteArray("1700000000.0");
        // An existing keychain value wins: 42.0 stays, and the UserDefaults entry is dropped all
        // the same.
        QTest::newRow("number, keychain set") << QVariant(1700000000.5) << QByteArray("42.0") << QByteArray("42.0");
        // QVariant could convert this string to a number, but the migration accepts only values
        // held as numbers.
        QTest::newRow("text") << QVariant(QStringLiteral("1700000000")) << QByteArray() << QByteArray();
        QTest::newRow("negative") << QVariant(-1.0) << QByteArray() << QByteArray();
    }
    void migrateLegacyTokenExpiry()
    {
        QFETCH(QVariant, defaultsValue);
        QFETCH(QByteArray, keychainBefore);
        QFETCH(QByteArray, keychainAfter);
        if (!keychainBefore.isEmpty())
            Keychain::write(KeychainManager::currentService(), kExpiry, keychainBefore);
        // Must be set before the manager exists, because the constructor is what migrates it.
        UserDefaults::standard().setValue(kExpiry, defaultsValue);

        KeychainManager manager; // every construction runs the migration
        QCOMPARE(currentItem(kExpiry), keychainAfter);
        // Holds for every row, so values that are refused are discarded too and not tried again.
        QVERIFY(!UserDefaults::standard().contains(kExpiry));
        KeychainManager again;
        QCOMPARE(currentItem(kExpiry), keychainAfter);
    }

    void decimalText_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("whole") << 2.0 << QStringLiteral("2.0");
        QTest::newRow("negative") << -1.0 << QStringLiteral("-1.0");
        // The text is the shortest that reads back as the same double, not the longer exact binary
        // value.
        QTest::newRow("fraction") << 0.1 << QStringLiteral("0.1");
        QTest::newRow("epoch") << 1767225600.123 << QStringLiteral("1767225600.123");
        // Large and tiny values switch to an exponent with a sign and at least two digits, and
        // then carry no ".0".
        QTest::newRow("huge") << 1e16 << QStringLiteral("1e+16");
        QTest::newRow("tiny") << 1e-5 << QStringLiteral("1e-05");
    }
    void decimalText()
    {
        QFETCH(double, value);
        QFETCH(QString, text);
        QCOMPARE(shortestDecimal(value), text);
        QCOMPARE(parseWholeDouble(text), OptionalDouble(value));
        // Checks that a leading plus is accepted. A minus is cut off first, so "-1.0" becomes
        // "+1.0" and must parse as 1.0, hence fabs().
        QCOMPARE(parseWholeDouble(QStringLiteral("+") + text.mid(text.startsWith('-') ? 1 : 0)),
            OptionalDouble(std::fabs(value)));
        // One trailing space makes parseWholeDouble() refuse the text, while parseTrimmedDouble()
        // below accepts spaces, tabs and newlines at both ends.
        QCOMPARE(parseWholeDouble(text + QStringLiteral(" ")), OptionalDouble());
        QCOMPARE(parseTrimmedDouble(QStringLiteral("\n ") + text + QStringLiteral(" \t")), OptionalDouble(value));
    }
};

// Runs on QCoreApplication, so no display is needed. The Q_OBJECT class lives in this .cpp, which
// is why the generated .moc is included after it.
QTEST_GUILESS_MAIN(TestKeychainManager)
#include "tst_keychainmanager.moc"
