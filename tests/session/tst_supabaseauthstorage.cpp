/*
 * Exercises PendraSupabaseAuthStorage against a test keychain: storing, retrieving and removing
 * session records, and the functions that repair, convert and parse them. Records may sit in the
 * current service or the old client's one; retrieving brings them to the current service, repairs
 * them and passes the tokens on to KeychainManager, while storedSessionTokens() only reads. The
 * keychain and SUPABASE_URL outlive a single test, so both are reset before each test function and
 * data row. The console is captured as well, because the log lines are part of the expected
 * behaviour and must not reveal tokens.
 */
#include "platform/Keychain.h"
#include "session/KeychainManager.h"
#include "session/PendraSupabaseAuthStorage.h"
#include "support/KeychainTestEnvironment.h"
#include "support/TestSupport.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace pendra;

using OptionalBytes = std::optional<QByteArray>;
using OptionalDouble = std::optional<double>;
// Lets QTest carry the optionals through its data tables, where an empty one stands for "no
// result".
Q_DECLARE_METATYPE(OptionalBytes)
Q_DECLARE_METATYPE(OptionalDouble)

namespace {
const QString kKey = QStringLiteral("supabase.session");
const QByteArray kAccess = "eyJhbGciOiJIUzI1NiJ9.access-token-body.signature";
const QByteArray kRefresh = "refresh-token-secret-value";

// Drops the read status, so a failed read shows up only as wrong bytes. Tests that must prove an
// item is absent compare the status themselves.
QByteArray itemIn(const QString& service, const QString& key = kKey)
{
    return Keychain::read(service, key).data;
}

// Input that is not a JSON object gives an empty object, so later comparisons fail cleanly instead
// of crashing.
QJsonObject objectOf(const QByteArray& json)
{
    return QJsonDocument::fromJson(json).object();
}

double now()
{
    return double(QDateTime::currentSecsSinceEpoch());
}
} // namespace

class TestSupabaseAuthStorage : public QObject {
    Q_OBJECT
    test::KeychainTestEnvironment m_env;

private slots:
    // A skip or failure here keeps the whole class from running, so the tests below need no
    // environment check of their own.
    void initTestCase()
    {
        qunsetenv("SUPABASE_URL");
        bool skip = false;
        const QString problem = m_env.problem(&skip);
        if (skip)
            QSKIP(qPrintable(problem));
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }

    // Runs before each data row too. With the variable unset, sessionKeys() holds just the four
    // fixed names unless a test sets a URL itself.
    void init()
    {
        qunsetenv("SUPABASE_URL");
        PendraSupabaseAuthStorage::removeAllSessions();
        // The separate token items are filled by retrieve() and storeTokens(); leftovers could
        // make a later check pass for the wrong reason.
        for (const QString& key :
            { QStringLiteral("access_token"), QStringLiteral("refresh_token"), QStringLiteral("token_expires_at") })
            KeychainManager::shared().deleteToken(key);
    }

    void storeConvertsCamelCaseAndRepairsExpiry()
    {
        const QByteArray record
            = "{\"accessToken\":\"" + kAccess + "\",\"refreshToken\":\"" + kRefresh + "\",\"expiresAt\":-1}";
        PendraSupabaseAuthStorage storage;
        test::ConsoleCapture console;
        // The clock is read on both sides of the call, because a second may tick over while
        // store() runs.
        const double before = now();
        // The result converts to false on success, hence the negation here and at the other
        // store() and remove() calls.
        QVERIFY(!storage.store(kKey, record));
        const double after = now();

        const QJsonObject stored = objectOf(itemIn(KeychainManager::currentService()));
        // QJsonObject returns its keys sorted, so this order says nothing about the order in the
        // stored bytes.
        QCOMPARE(stored.keys(), QStringList({ "access_token", "expires_at", "refresh_token" }));
        QCOMPARE(stored.value("access_token").toString().toUtf8(), kAccess);
        const double expiry = stored.value("expires_at").toDouble();
        // A corrupt expiry is replaced by one an hour ahead: with a clock reading of 1000000 the
        // stored value would be 1003600.
        QVERIFY(expiry >= before + 3600 && expiry <= after + 3600);
        QCOMPARE(console.lines(),
            QStringList({ "🔧 [Auth] SupabaseAuthStorage.store: Converted camelCase keys to snake_case for key "
                          "'supabase.session'",
                "🔧 [Auth] SupabaseAuthStorage.store: Sanitized corrupt expires_at for key 'supabase.session'" }));
    }

    void storeKeepsACleanRecordByteForByte()
    {
        // The uneven spacing would be lost if the record were parsed and written again, so equal
        // bytes prove it was passed through. An expiry of 0 is not negative and needs no repair.
        const QByteArray record = "{ \"access_token\": \"a\",  \"refresh_token\": \"r\", \"expires_at\": 0 }";
        test::ConsoleCapture console;
        QVERIFY(!PendraSupabaseAuthStorage().store(kKey, record));
        QCOMPARE(itemIn(KeychainManager::currentService()), record);
        QVERIFY(console.lines().isEmpty());
        // Bytes that are not JSON at all are kept as given too.
        QVERIFY(!PendraSupabaseAuthStorage().store(kKey, "not json"));
        QCOMPARE(itemIn(KeychainManager::currentService()), QByteArray("not json"));
    }

    // An empty optional means the record needs no repair. The repaired values follow from the
    // fixed time that sanitizeExpiry() passes in.
    void sanitizeExpiry_data()
    {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<OptionalBytes>("repaired");
        // The replacement is a JSON number even where the corrupt value was text.
        QTest::newRow("nested text") << QByteArray(R"({"session":{"expires_at":"-5"}})")
                                     << OptionalBytes(R"({"session":{"expires_at":1003600}})");
        // With a leading space the text is not recognised as negative here, unlike in
        // StartupDataSanitizer, which accepts " -2 ".
        QTest::newRow("nested text, leading space")
            << QByteArray(R"({"session":{"expires_at":" -5"}})") << OptionalBytes();
        // The key keeps its camelCase spelling, as renaming is the separate job of
        // convertCamelCaseKeys().
        QTest::newRow("camel double") << QByteArray(R"({"expiresAt":-2.5,"x":1})")
                                      << OptionalBytes(R"({"expiresAt":1003600,"x":1})");
        // Only the negative expiry changes; the healthy 7 at the top level stays.
        QTest::newRow("current session") << QByteArray(R"({"currentSession":{"expiresAt":-1},"expires_at":7})")
                                         << OptionalBytes(R"({"currentSession":{"expiresAt":1003600},"expires_at":7})");
        QTest::newRow("positive") << QByteArray(R"({"expires_at":5})") << OptionalBytes();
        QTest::newRow("array at top") << QByteArray(R"([{"expires_at":-1}])") << OptionalBytes();
        // The repair does not search every level: an expiry below "user" is left alone, while
        // those below "session" and "currentSession" are mended.
        QTest::newRow("deeper member") << QByteArray(R"({"user":{"expires_at":-1}})") << OptionalBytes();
    }
    void sanitizeExpiry()
    {
        QFETCH(QByteArray, record);
        QFETCH(OptionalBytes, repaired);
        // The fraction is dropped, not rounded: 1000000.75 gives 1000000 + 3600 = 1003600, where
        // rounding would give 1003601.
        QCOMPARE(PendraSupabaseAuthStorage::sanitizeExpiry(record, 1000000.75), repaired);
    }

    void convertCamelCaseKeys_data()
    {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<OptionalBytes>("converted");
        // Keys are renamed at every depth shown, arrays included, and come out sorted because the
        // record is serialised anew.
        QTest::newRow("nested and arrays")
            << QByteArray(R"({"accessToken":"a","user":{"userMetadata":{"fullName":"X"}},"list":[{"tokenType":"b"}]})")
            << OptionalBytes(
                   R"({"access_token":"a","list":[{"token_type":"b"}],"user":{"user_metadata":{"full_name":"X"}}})");
        // Each capital becomes an underscore and a small letter, except that a leading one gets no
        // underscore: "ABC" turns into "a_b_c" and "Token" into "token".
        QTest::newRow("capitals") << QByteArray(R"({"Token":1,"ABC":2,"isExpired":false})")
                                  << OptionalBytes(R"({"a_b_c":2,"is_expired":false,"token":1})");
        // Camel case alone does not start a conversion. "fullName" is renamed in the first row
        // only because that record also has a session field.
        QTest::newRow("no session field") << QByteArray(R"({"userName":"x","fullName":"y"})") << OptionalBytes();
        QTest::newRow("snake case") << QByteArray(R"({"access_token":"a"})") << OptionalBytes();
        QTest::newRow("not json") << QByteArray("\"accessToken\"") << OptionalBytes();
    }
    void convertCamelCaseKeys()
    {
        QFETCH(QByteArray, record);
        QFETCH(OptionalBytes, converted);
        QCOMPARE(PendraSupabaseAuthStorage::convertCamelCaseKeys(record), converted);
    }

    // An empty access column means that no tokens are expected at all. Every row that does yield
    // tokens uses "r" as its refresh token, which the test relies on.
    void parseSessionTokens_data()
    {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<QString>("access");
        QTest::addColumn<OptionalDouble>("expiry");
        QTest::newRow("snake") << QByteArray(R"({"access_token":"a","refresh_token":"r","expires_at":12})")
                               << QStringLiteral("a") << OptionalDouble(12);
        QTest::newRow("camel, text expiry")
            << QByteArray(R"({"accessToken":"a","refreshToken":"r","expiresAt":" 12.5\n"})") << QStringLiteral("a")
            << OptionalDouble(12.5);
        // Tokens below "session" win over those at the top level, and a missing expiry does not
        // spoil the result.
        QTest::newRow("session member") << QByteArray(
            R"({"session":{"access_token":"s","refresh_token":"r"},"access_token":"top"})")
                                        << QStringLiteral("s") << OptionalDouble();
        // The parser reports a negative expiry as it stands; repairing or refusing it is left to
        // others.
        QTest::newRow("negative kept") << QByteArray(R"({"access_token":"a","refresh_token":"r","expires_at":-1})")
                                       << QStringLiteral("a") << OptionalDouble(-1);
        // The fallback differs by field: a null "access_token" gives way to "accessToken", but a
        // null "expires_at" yields no expiry even though "expiresAt" holds 3.
        QTest::newRow("null snake falls back to camel") << QByteArray(
            R"({"access_token":null,"accessToken":"c","refresh_token":"r","expires_at":null,"expiresAt":3})")
                                                        << QStringLiteral("c") << OptionalDouble();
        QTest::newRow("boolean expiry") << QByteArray(R"({"access_token":"a","refresh_token":"r","expires_at":true})")
                                        << QStringLiteral("a") << OptionalDouble();
        // An empty refresh token rejects the whole record, although the access token is present.
        QTest::newRow("empty refresh") << QByteArray(R"({"access_token":"a","refresh_token":""})") << QString()
                                       << OptionalDouble();
        QTest::newRow("no tokens") << QByteArray(R"({"user":{}})") << QString() << OptionalDouble();
        QTest::newRow("array") << QByteArray(R"([])") << QString() << OptionalDouble();
    }
    void parseSessionTokens()
    {
        QFETCH(QByteArray, record);
        QFETCH(QString, access);
        QFETCH(OptionalDouble, expiry);
        const auto tokens = PendraSupabaseAuthStorage::parseSessionTokens(record);
        // After this check the optional is set exactly when tokens were expected, so the block
        // below cannot quietly skip a row that should have had them.
        QCOMPARE(tokens.has_value(), !access.isEmpty());
        if (tokens) {
            QCOMPARE(tokens->accessToken, access);
            QCOMPARE(tokens->refreshToken, QStringLiteral("r"));
            QCOMPARE(tokens->expiresAt, expiry);
        }
    }

    void retrieveMovesAnOldClientRecordAndNeverLogsIt()
    {
        const QByteArray record
            = "{\"access_token\":\"" + kAccess + "\",\"refresh_token\":\"" + kRefresh + "\",\"expires_at\":1900000000}";
        QCOMPARE(Keychain::write(KeychainManager::oldClientService(), kKey, record), int(Keychain::Success));

        test::ConsoleCapture console;
        // The record is already in snake case with a positive expiry, so it must come back byte
        // for byte while it moves between services.
        QCOMPARE(PendraSupabaseAuthStorage().retrieve(kKey), OptionalBytes(record));
        QCOMPARE(itemIn(KeychainManager::currentService()), record);
        QCOMPARE(Keychain::read(KeychainManager::oldClientService(), kKey).status, int(Keychain::ItemNotFound));
        // The tokens reach the session's own items.
        KeychainManager manager;
        QCOMPARE(manager.getToken("access_token"), std::optional<QString>(QString::fromUtf8(kAccess)));
        QCOMPARE(manager.getToken("refresh_token"), std::optional<QString>(QString::fromUtf8(kRefresh)));
        QCOMPARE(manager.tokenExpiry(), OptionalDouble(1900000000));

        const QStringList lines = console.lines();
        QVERIFY(lines.contains(QStringLiteral("🔐 [Auth] SupabaseAuthStorage.retrieve(supabase.session): found %1 "
                                              "bytes in %2")
                                   .arg(record.size())
                                   .arg(KeychainManager::oldClientService())));
        // Makes sure the session summary was logged; without it, the search for tokens below could
        // pass on a log that never described the session.
        QVERIFY(std::any_of(lines.begin(), lines.end(),
            [](const QString& l) { return l.startsWith(QStringLiteral("🔐 [Auth] Session blob: ")); }));
        for (const QString& line : lines) {
            // The first 20 characters are the part of kAccess before its first dot, so even a
            // shortened token in the log fails the test.
            QVERIFY2(!line.contains(QString::fromUtf8(kAccess.left(20))), qPrintable(line));
            QVERIFY2(!line.contains(QString::fromUtf8(kRefresh)), qPrintable(line));
        }
    }

    void retrieveRepairsInPlace()
    {
        Keychain::write(KeychainManager::currentService(), kKey,
            R"({"accessToken":"access-token-value","refreshToken":"refresh","expiresAt":"-1"})");
        test::ConsoleCapture console;
        const auto bytes = PendraSupabaseAuthStorage().retrieve(kKey);
        // Must come before the dereference below, since an empty optional has no bytes to read.
        QVERIFY(bytes);
        const QJsonObject object = objectOf(*bytes);
        QCOMPARE(object.value("access_token").toString(), QStringLiteral("access-token-value"));
        // The repaired expiry lies an hour ahead, so the time that passes between retrieve() and
        // this check does not matter.
        QVERIFY(object.value("expires_at").toDouble() > now());
        // The repaired record is also written back, so the next retrieve() finds it already
        // mended.
        QCOMPARE(itemIn(KeychainManager::currentService()), *bytes);
        QVERIFY(console.contains(QStringLiteral("🔧 [Auth] SupabaseAuthStorage.retrieve: Converted camelCase keys to "
                                                "snake_case for key 'supabase.session'")));
        QVERIFY(console.contains(QStringLiteral(
            "🔧 [Auth] SupabaseAuthStorage.retrieve: Sanitized corrupt expires_at for key 'supabase.session'")));
    }

    void retrieveAndRemoveOfAMissingKey()
    {
        test::ConsoleCapture console;
        QCOMPARE(PendraSupabaseAuthStorage().retrieve(QStringLiteral("nothing.here")), OptionalBytes());
        QCOMPARE(console.lines(),
            QStringList { QStringLiteral("🔐 [Auth] SupabaseAuthStorage.retrieve(nothing.here): no data found") });
        // Removing a key that does not exist counts as success, so callers need not look for it
        // first.
        QVERIFY(!PendraSupabaseAuthStorage().remove(QStringLiteral("nothing.here")));
    }

    void removeClearsBothServices()
    {
        // Neither value is JSON, which shows that removal does not depend on readable content.
        Keychain::write(KeychainManager::currentService(), kKey, "current");
        Keychain::write(KeychainManager::oldClientService(), kKey, "old");
        QVERIFY(!PendraSupabaseAuthStorage().remove(kKey));
        QCOMPARE(PendraSupabaseAuthStorage::findSessionData(kKey).has_value(), false);
    }

    // A null url leaves the variable unset, while an empty one sets it to an empty string; both
    // must yield no derived key.
    void sessionKeys_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("derived");
        QTest::newRow("unset") << QString() << QString();
        QTest::newRow("project host") << QStringLiteral("https://abcd.supabase.co")
                                      << QStringLiteral("sb-abcd-auth-token");
        QTest::newRow("local host with port")
            << QStringLiteral("http://127.0.0.1:54321") << QStringLiteral("sb-127-auth-token");
        QTest::newRow("no host") << QStringLiteral("not a url") << QString();
        QTest::newRow("empty") << QStringLiteral("") << QString();
        // The host's first label is empty here, and a key without a project part must not be made.
        QTest::newRow("leading dot") << QStringLiteral("https://.example.com") << QString();
    }
    void sessionKeys()
    {
        QFETCH(QString, url);
        QFETCH(QString, derived);
        if (!url.isNull())
            qputenv("SUPABASE_URL", url.toUtf8());
        // The order counts, as a lookup takes the first key with usable tokens; a derived key goes
        // in front.
        QStringList expected { "supabase.auth.token", "supabase.session", "supabase.auth.session",
            "supabase.auth.currentSession" };
        if (!derived.isEmpty())
            expected.prepend(derived);
        QCOMPARE(PendraSupabaseAuthStorage::sessionKeys(), expected);
    }

    void storedSessionTokensReadsWithoutWriting()
    {
        qputenv("SUPABASE_URL", "https://abcd.supabase.co");
        const QByteArray corrupt = R"({"access_token":"access-1","refresh_token":"refresh-1","expires_at":-1})";
        // The wanted record has the earlier key but sits in the old client's service, while the
        // one written next has a later key in the current service. Key order must therefore
        // outweigh service order.
        Keychain::write(KeychainManager::oldClientService(), QStringLiteral("supabase.auth.session"), corrupt);
        Keychain::write(KeychainManager::currentService(), QStringLiteral("supabase.auth.currentSession"),
            R"({"access_token":"later","refresh_token":"later"})");
        // The derived key is searched first, but an empty object holds no tokens, so the search
        // has to go on.
        Keychain::write(KeychainManager::currentService(), QStringLiteral("sb-abcd-auth-token"), "{}");

        test::ConsoleCapture console;
        const auto tokens = PendraSupabaseAuthStorage::storedSessionTokens();
        QVERIFY(tokens);
        QCOMPARE(tokens->accessToken, QStringLiteral("access-1"));
        QCOMPARE(tokens->expiresAt, OptionalDouble(-1));
        QVERIFY(console.lines().isEmpty());
        // Unlike retrieve(), this lookup neither moves the record nor mends its expiry.
        QCOMPARE(itemIn(KeychainManager::oldClientService(), QStringLiteral("supabase.auth.session")), corrupt);

        // Handing them on stores both tokens and refuses the expiry.
        KeychainManager manager;
        // Stores a valid expiry first, so that the empty one checked below proves the old value
        // was cleared and not merely never set.
        manager.storeTokens(QStringLiteral("x"), QStringLiteral("y"), 5.0);
        manager.storeTokens(tokens->accessToken, tokens->refreshToken, tokens->expiresAt);
        QCOMPARE(manager.getToken("access_token"), std::optional<QString>("access-1"));
        QCOMPARE(manager.getToken("refresh_token"), std::optional<QString>("refresh-1"));
        QCOMPARE(manager.tokenExpiry(), OptionalDouble());
        QVERIFY(console.contains(QStringLiteral("   ⚠️ Invalid expires_at value (-1.0) not stored.")));

        PendraSupabaseAuthStorage::removeAllSessions();
        QVERIFY(!PendraSupabaseAuthStorage::storedSessionTokens());
        // SUPABASE_URL is still set here, so the loop covers the derived key as well as the fixed
        // ones.
        for (const QString& key : PendraSupabaseAuthStorage::sessionKeys())
            QVERIFY(!PendraSupabaseAuthStorage::findSessionData(key));
    }
};

QTEST_GUILESS_MAIN(TestSupabaseAuthStorage)
#include "tst_supabaseauthstorage.moc"
