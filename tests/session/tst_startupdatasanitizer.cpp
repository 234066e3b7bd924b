/*
 * Checks which stored values StartupDataSanitizer judges to be a corrupt session, and what it then
 * deletes from the user defaults and the keychain. A table settles the verdict on single values;
 * the two sanitize tests plant corrupt and healthy records side by side, run the sanitizer, and
 * compare its console lines with what is left in storage. Both run it a second time and expect
 * silence, since nothing corrupt should remain. SUPABASE_URL is shared by the whole process and
 * changes the list of keys, so a test that needs the derived key sets it first.
 */
#include "platform/AppIdentity.h"
#include "platform/Keychain.h"
#include "platform/UserDefaults.h"
#include "session/KeychainManager.h"
#include "session/StartupDataSanitizer.h"
#include "support/KeychainTestEnvironment.h"
#include "support/TestSupport.h"

#include <QTest>

using namespace pendra;

namespace {
const QString kRemoving = QStringLiteral("🧹 [StartupDataSanitizer] Removing corrupt Supabase key: ");
}

class TestStartupDataSanitizer : public QObject {
    Q_OBJECT
    test::KeychainTestEnvironment m_env;

private slots:
    // A value inherited from the shell would add a derived key and upset the counts in
    // derivedKeyOnlyWithConfiguration().
    void initTestCase() { qunsetenv("SUPABASE_URL"); }
    // Runs even after a failed check has returned early from a test, so the variable cannot leak
    // into the next one.
    void cleanup() { qunsetenv("SUPABASE_URL"); }

    void isCorruptStoredSession_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("corrupt");
        QTest::newRow("text -1") << QVariant(QStringLiteral("-1")) << true;
        QTest::newRow("padded negative text") << QVariant(QStringLiteral(" \n-3.5\t")) << true;
        QTest::newRow("positive text") << QVariant(QStringLiteral("5")) << false;
        // A bare number is not taken for a session, although the text "-1" is; inside a map, the
        // number -1 under an expiry key does count.
        QTest::newRow("number -1") << QVariant(-1) << false;
        QTest::newRow("double -1") << QVariant(-1.0) << false;
        QTest::newRow("boolean") << QVariant(true) << false;
        QTest::newRow("nested, spaced json text")
            << QVariant(QStringLiteral(R"({"session": {"expires_at": -1}, "user": {}})")) << true;
        QTest::newRow("other letter case") << QVariant(QStringLiteral(R"({"ExpiresAt": -3})")) << true;
        QTest::newRow("negative text in json") << QVariant(QStringLiteral(R"([{"EXPIRES_AT":" -2 "}])")) << true;
        QTest::newRow("zero expiry") << QVariant(QStringLiteral(R"({"expires_at": 0})")) << false;
        QTest::newRow("negative under another key") << QVariant(QStringLiteral(R"({"expires_in": -1})")) << false;
        QTest::newRow("not a number") << QVariant(QStringLiteral(R"({"expires_at": "never"})")) << false;
        // Text that does not parse as JSON can still be caught by an expiry marker within it.
        QTest::newRow("marker in non-json text") << QVariant(QStringLiteral(R"(junk "expiresAt":"-1.0" junk)")) << true;
        QTest::newRow("plain text") << QVariant(QStringLiteral("hello")) << false;
        QTest::newRow("json bytes") << QVariant(QByteArray(R"({"a":[{"expiresAt":"-2"}]})")) << true;
        QTest::newRow("bytes -1") << QVariant(QByteArray("-1")) << true;
        QTest::newRow("bytes with marker") << QVariant(QByteArray(R"(x"expires_at":-1)")) << true;
        // The same kind of broken JSON as the row above, but with -7 instead of -1: outside valid
        // JSON a negative expiry is not enough in itself.
        QTest::newRow("bytes, nested negative not json") << QVariant(QByteArray(R"(x{"expires_at":-7})")) << false;
        // The explicit length takes in the bytes ff, 2d and 31. They end in "-1" but are not valid
        // UTF-8, so the value is left alone.
        QTest::newRow("bytes not utf-8") << QVariant(QByteArray("\xff-1", 3)) << false;
        QTest::newRow("map") << QVariant(QVariantMap { { "session", QVariantMap { { "expires_at", -1 } } } }) << true;
        QTest::newRow("healthy map") << QVariant(QVariantMap { { "expires_at", 1700000000 } }) << false;
        QTest::newRow("list") << QVariant(QVariantList { 1, QVariantMap { { "expiresAt", QStringLiteral("-1") } } })
                              << true;
    }
    void isCorruptStoredSession()
    {
        QFETCH(QVariant, value);
        QFETCH(bool, corrupt);
        QCOMPARE(StartupDataSanitizer::isCorruptStoredSession(value), corrupt);
    }

    void sanitizeUserDefaults()
    {
        qputenv("SUPABASE_URL", "https://abcd.supabase.co");
        auto& standard = UserDefaults::standard();
        auto& group = UserDefaults::appGroup();
        const QString corrupt = QStringLiteral(R"({"currentSession":{"expires_at":-1}})");
        standard.setValue("supabase.session", QStringLiteral("-1"));
        standard.setValue("supabase.auth.session", -1); // a number, not a session
        standard.setValue("gotrue.session", QStringLiteral(R"({"expires_at":1700000000})"));
        standard.setValue("sb-abcd-auth-token", corrupt);
        // Removed for its name, which contains "supabase" in another letter case; "unrelated"
        // holds the same value and stays.
        standard.setValue("MySupaBaseCache", corrupt);
        standard.setValue("unrelated", corrupt);
        group.setValue("legacy-auth-token", QVariant(QByteArray(R"({"expiresAt":"-1"})")));
        // A corrupt value under a name that has nothing to do with sessions must survive in the
        // app group as well.
        group.setValue("theme", corrupt);

        test::ConsoleCapture console;
        StartupDataSanitizer::sanitizeUserDefaults();
        // The exact comparison also proves that the kept keys log nothing, and fixes the order:
        // standard defaults before the app group.
        QCOMPARE(console.lines(),
            QStringList({ kRemoving + "supabase.session", kRemoving + "sb-abcd-auth-token",
                kRemoving + "MySupaBaseCache", kRemoving + "legacy-auth-token" }));
        for (const char* removed : { "supabase.session", "sb-abcd-auth-token", "MySupaBaseCache" })
            QVERIFY2(!standard.contains(removed), removed);
        for (const char* kept : { "supabase.auth.session", "gotrue.session", "unrelated" })
            QVERIFY2(standard.contains(kept), kept);
        QVERIFY(!group.contains("legacy-auth-token"));
        QVERIFY(group.contains("theme"));

        // What was removed is gone from the files too.
        UserDefaults reread(kAppGroupSuite);
        QVERIFY(!reread.contains("legacy-auth-token"));

        // A fresh capture, so that the lines of the first run do not count against the second.
        test::ConsoleCapture again;
        StartupDataSanitizer::sanitizeUserDefaults();
        QVERIFY(again.lines().isEmpty());
    }

    void derivedKeyOnlyWithConfiguration()
    {
        QVERIFY(!StartupDataSanitizer::userDefaultsKeys().join(' ').contains("sb-abcd"));
        // These counts hold only while SUPABASE_URL is unset; the derived key would add to them.
        QCOMPARE(StartupDataSanitizer::userDefaultsKeys().size(), 10);
        QCOMPARE(StartupDataSanitizer::keychainAccounts().size(), 4);
        qputenv("SUPABASE_URL", "https://abcd.supabase.co");
        // The derived key goes last in the defaults list but first among the keychain accounts,
        // which matters to anyone comparing the two lists by position.
        QCOMPARE(StartupDataSanitizer::userDefaultsKeys().last(), QStringLiteral("sb-abcd-auth-token"));
        QCOMPARE(StartupDataSanitizer::keychainAccounts().first(), QStringLiteral("sb-abcd-auth-token"));
    }

    void sanitizeKeychain()
    {
        bool skip = false;
        // A problem with skip set means the keychain tests cannot run here, so the test is
        // skipped; a problem without it is a failure.
        const QString problem = m_env.problem(&skip);
        if (skip)
            QSKIP(qPrintable(problem));
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        qputenv("SUPABASE_URL", "https://abcd.supabase.co");

        const QString legacy = KeychainManager::legacyService();
        const QString current = KeychainManager::currentService();
        const QString old = KeychainManager::oldClientService();
        Keychain::write(legacy, "supabase.auth.currentSession", R"({"access_token":"a","expires_at":-1})");
        Keychain::write(current, "sb-abcd-auth-token", R"({"session":{"expiresAt":"-1"}})");
        Keychain::write(current, "supabase.session", R"({"expires_at":1700000000})");
        // Four bytes that are not UTF-8. The item must stay even though its account is a session
        // account and its data ends in "-1".
        Keychain::write(old, "supabase.auth.token", QByteArray("\xff\xfe-1", 4));
        Keychain::write(current, "access_token", "-1"); // not a session account

        test::ConsoleCapture console;
        StartupDataSanitizer::sanitizeKeychain();
        const QString line
            = QStringLiteral("🧹 [StartupDataSanitizer] Removed corrupt Supabase session from keychain (%1/%2)");
        // The current service's item is reported first although the legacy one was written first,
        // so the order comes from the sanitizer's own search.
        QCOMPARE(console.lines(),
            QStringList({ line.arg(current, "sb-abcd-auth-token"), line.arg(legacy, "supabase.auth.currentSession") }));
        QCOMPARE(Keychain::read(legacy, "supabase.auth.currentSession").status, int(Keychain::ItemNotFound));
        QCOMPARE(Keychain::read(current, "sb-abcd-auth-token").status, int(Keychain::ItemNotFound));
        QCOMPARE(Keychain::read(current, "supabase.session").status, int(Keychain::Success));
        QCOMPARE(Keychain::read(old, "supabase.auth.token").status, int(Keychain::Success));
        // The value "-1" would be judged corrupt, but the account name keeps the item out of
        // reach.
        QCOMPARE(Keychain::read(current, "access_token").status, int(Keychain::Success));

        test::ConsoleCapture again;
        StartupDataSanitizer::sanitizeKeychain();
        QVERIFY(again.lines().isEmpty());
    }
};

// Creates a QCoreApplication, so no display is needed, before it constructs the test object and
// its m_env.
QTEST_GUILESS_MAIN(TestStartupDataSanitizer)
#include "tst_startupdatasanitizer.moc"
