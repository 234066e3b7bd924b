/*
 * Exercises the decoding, carriage and encoding of the sign-in callback payload, and the
 * normalising of user ids. Tests with a matching _data slot run once per row, and QFETCH picks up
 * that row's columns. Payloads are written as raw JSON text, so number spelling, nulls and key
 * case reach the decoder exactly as typed. Decoding takes the current time as an argument, so the
 * expected expiry values are fixed numbers and do not depend on the real clock.
 */
#include "session/AuthCallbackData.h"
#include "session/CanonicalUserId.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace pendra;

namespace {
// Handed to decode() as the current time, in seconds, which keeps the fallback expiry predictable.
constexpr double kNow = 1800000000.0;
// The expiry expected when the payload has no usable one: one hour after kNow, 1800003600.
constexpr double kFallback = kNow + 3600;

// Builds a payload by splicing raw JSON, so expiresAt must already be valid JSON, including the
// quotes if it is text. With "1" the result ends in "user":{"id":"u-1"},"expires_at":1}.
QByteArray payload(const QByteArray& expiresAt, const QByteArray& user = R"({"id":"u-1"})")
{
    QByteArray json = R"({"access_token":"access-token-value","refresh_token":"refresh-value","user":)" + user;
    // Tests for a null array, not an empty one: a default-constructed QByteArray leaves the key
    // out, while the bytes null write a JSON null.
    if (!expiresAt.isNull())
        json += ",\"expires_at\":" + expiresAt;
    return json + "}";
}
} // namespace

class TestAuthCallbackData : public QObject {
    Q_OBJECT
private slots:
    // Rows fall into two groups: a positive finite number, bare or as text, is taken as it is, and
    // the rest end at kFallback without failing the decode.
    void expiresAtIsReadTolerantly_data()
    {
        QTest::addColumn<QByteArray>("expiresAt");
        QTest::addColumn<double>("expected");
        QTest::newRow("number") << QByteArray("1800001234") << 1800001234.0;
        QTest::newRow("fractional number") << QByteArray("1800001234.5") << 1800001234.5;
        QTest::newRow("text") << QByteArray("\"1800001234\"") << 1800001234.0;
        // The doubled backslashes survive into the JSON as \n and \t escapes, so the decoded text
        // really has a line feed and a tab around the number.
        QTest::newRow("padded text with fraction") << QByteArray("\" \\n1800001234.25\\t \"") << 1800001234.25;
        QTest::newRow("absent") << QByteArray() << kFallback;
        QTest::newRow("null") << QByteArray("null") << kFallback;
        QTest::newRow("zero") << QByteArray("0") << kFallback;
        QTest::newRow("negative") << QByteArray("-1") << kFallback;
        QTest::newRow("negative text") << QByteArray("\"-1.0\"") << kFallback;
        QTest::newRow("not a number") << QByteArray("\"soon\"") << kFallback;
        // The whole text has to be a number; a numeric prefix such as 1800001234 is not enough.
        QTest::newRow("trailing letters") << QByteArray("\"1800001234abc\"") << kFallback;
        QTest::newRow("empty text") << QByteArray("\"\"") << kFallback;
        QTest::newRow("infinite text") << QByteArray("\"inf\"") << kFallback;
        QTest::newRow("boolean") << QByteArray("true") << kFallback;
        QTest::newRow("object") << QByteArray("{}") << kFallback;
    }
    void expiresAtIsReadTolerantly()
    {
        QFETCH(QByteArray, expiresAt);
        QFETCH(double, expected);
        QString error;
        const auto data = AuthCallbackData::decode(payload(expiresAt), kNow, &error);
        QVERIFY2(data, qPrintable(error));
        // QCOMPARE on doubles allows a relative difference of about 1e-12, roughly 0.002 at this
        // size, so the .25 and .5 fractions are still told apart.
        QCOMPARE(data->expiresAt, expected);
        QCOMPARE(data->accessToken, QStringLiteral("access-token-value"));
        QCOMPARE(data->refreshToken, QStringLiteral("refresh-value"));
    }

    // Each row breaks one thing and names the exact text expected in the error argument, so
    // rewording a decoder message means changing its row here.
    void malformedPayloadsFail_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("error");
        QTest::newRow("not json") << QByteArray("access_token=x") << QStringLiteral("not a JSON object");
        QTest::newRow("array") << QByteArray("[]") << QStringLiteral("not a JSON object");
        QTest::newRow("no access token") << QByteArray(R"({"refresh_token":"r","user":{"id":"u"}})")
                                         << QStringLiteral("missing \"access_token\"");
        QTest::newRow("refresh token not text")
            << QByteArray(R"({"access_token":"a","refresh_token":5,"user":{"id":"u"}})")
            << QStringLiteral("\"refresh_token\" is not text");
        QTest::newRow("no user") << QByteArray(R"({"access_token":"a","refresh_token":"r"})")
                                 << QStringLiteral("missing \"user\"");
        QTest::newRow("user not an object") << QByteArray(R"({"access_token":"a","refresh_token":"r","user":"u"})")
                                            << QStringLiteral("\"user\" is not an object");
        QTest::newRow("user without id") << QByteArray(
            R"({"access_token":"a","refresh_token":"r","user":{"email":"e"}})")
                                         << QStringLiteral("missing \"id\"");
        QTest::newRow("numeric id") << QByteArray(R"({"access_token":"a","refresh_token":"r","user":{"id":7}})")
                                    << QStringLiteral("\"id\" is not text");
        QTest::newRow("email not text") << QByteArray(
            R"({"access_token":"a","refresh_token":"r","user":{"id":"u","email":1}})")
                                        << QStringLiteral("\"email\" is not text");
        // Key lookup is case-sensitive: "Access_Token" counts as a missing "access_token".
        QTest::newRow("key in another case")
            << QByteArray(R"({"Access_Token":"a","refresh_token":"r","user":{"id":"u"}})")
            << QStringLiteral("missing \"access_token\"");
    }
    void malformedPayloadsFail()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, error);
        QString reported;
        QVERIFY(!AuthCallbackData::decode(json, kNow, &reported));
        QCOMPARE(reported, error);
    }

    void optionalUserFields()
    {
        // A missing key and an explicit null must come out alike, as an empty optional.
        for (const QByteArray& user :
            { QByteArray(R"({"id":"u"})"), QByteArray(R"({"id":"u","email":null,"user_metadata":null})") }) {
            // The error argument is left out here, so it is optional for callers.
            const auto data = AuthCallbackData::decode(payload("1", user), kNow);
            QVERIFY(data);
            QCOMPARE(data->user.id, QStringLiteral("u"));
            QVERIFY(!data->user.email);
            QVERIFY(!data->user.userMetadata);
        }
        const auto withEmail = AuthCallbackData::decode(payload("1", R"({"id":"u","email":"a@b.c"})"), kNow);
        QCOMPARE(withEmail->user.email, std::optional<QString>(QStringLiteral("a@b.c")));
    }

    void metadataKeepsEachScalarKind()
    {
        // The literal 9007199254740993 is 2^53 + 1, which a double cannot hold; it would round to
        // 9007199254740992. The "big" entry therefore shows that integers do not pass through a
        // double on the way.
        const auto data = AuthCallbackData::decode(
            payload("1",
                R"({"id":"u","user_metadata":{"name":"Ada","verified":true,"age":36,"big":9007199254740993,)"
                R"("whole":2.0,"score":0.75,"avatar":null}})"),
            kNow);
        QVERIFY(data && data->user.userMetadata);
        const auto& m = *data->user.userMetadata;
        // Seven counts the null "avatar" too: a null entry stays in the map as a null value.
        QCOMPARE(m.size(), 7);
        QCOMPARE(m.value("name"), AnyCodable(QStringLiteral("Ada")));
        QCOMPARE(m.value("name").text(), std::optional<QString>(QStringLiteral("Ada")));
        QCOMPARE(m.value("verified"), AnyCodable(true));
        QCOMPARE(m.value("age"), AnyCodable(qint64(36)));
        QCOMPARE(m.value("big"), AnyCodable(qint64(9007199254740993)));
        // A number without a fractional part becomes an integer even when spelled 2.0, so it
        // compares equal to qint64(2).
        QCOMPARE(m.value("whole"), AnyCodable(qint64(2)));
        QCOMPARE(m.value("score"), AnyCodable(0.75));
        QVERIFY(m.value("avatar").isNull());
        // text() answers only for text; a boolean is not turned into the word "true".
        QVERIFY(!m.value("verified").text());
    }

    void nonScalarMetadataIsSkipped()
    {
        const auto data = AuthCallbackData::decode(
            payload("1", R"({"id":"u","user_metadata":{"name":"Ada","roles":[],"address":{"city":"X"},"list":[1]}})"),
            kNow);
        QVERIFY(data && data->user.userMetadata);
        // The empty list, the object and the filled list are left out one by one, without failing
        // the decode or losing "name".
        QCOMPARE(data->user.userMetadata->keys(), QStringList { QStringLiteral("name") });
        // Metadata that is not an object at all is dropped the same way.
        const auto listed = AuthCallbackData::decode(payload("1", R"({"id":"u","user_metadata":["x"]})"), kNow);
        QVERIFY(listed);
        QVERIFY(!listed->user.userMetadata);
    }

    void carriage_data()
    {
        QTest::addColumn<QString>("data");
        // Tokens chosen so that the base64 text holds both '+' and '/'.
        const QByteArray json = R"({"access_token":"a>?~","refresh_token":"r??","user":{"id":"u"}})";
        const QString standard = QString::fromLatin1(json.toBase64());
        // Guards the rows below: without both characters, the url-safe and space variants would no
        // longer differ from the standard text in the way they are meant to.
        QVERIFY(standard.contains('+') && standard.contains('/'));
        QTest::newRow("standard") << standard;
        // Here '-' and '_' stand in for '+' and '/', and the trailing '=' signs are gone.
        QTest::newRow("url-safe without padding")
            << QString::fromLatin1(json.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
        QString spaced = standard;
        // Form-style query decoding turns '+' into a space, so a space has to be read back as '+'.
        // replace() edits the copy in place, which is why standard is copied first.
        QTest::newRow("plus signs as spaces") << spaced.replace('+', ' ');
    }
    void carriage()
    {
        QFETCH(QString, data);
        const auto bytes = AuthCallbackData::decodeCarriage(data);
        QVERIFY(bytes);
        const auto decoded = AuthCallbackData::decode(*bytes, kNow);
        QVERIFY(decoded);
        QCOMPARE(decoded->accessToken, QStringLiteral("a>?~"));
        QCOMPARE(decoded->refreshToken, QStringLiteral("r??"));
    }

    void carriageRejectsWhatIsNotBase64_data()
    {
        QTest::addColumn<QString>("data");
        QTest::newRow("punctuation") << QStringLiteral("eyJh!GciOi");
        QTest::newRow("non-ascii") << QStringLiteral("eyJhé");
        // Five characters cannot be base64: four make three bytes, and a single one left over
        // carries 6 bits, less than a byte.
        QTest::newRow("one character too many") << QStringLiteral("eyJhb");
        // The length, eight, would be fine; only the '=' before the end makes this invalid.
        QTest::newRow("padding inside") << QStringLiteral("ey=hbGci");
    }
    void carriageRejectsWhatIsNotBase64()
    {
        QFETCH(QString, data);
        QVERIFY(!AuthCallbackData::decodeCarriage(data));
    }

    void encodeRoundTrips()
    {
        AuthCallbackData data;
        data.accessToken = QStringLiteral("access");
        data.refreshToken = QStringLiteral("refresh");
        data.expiresAt = 1800001234.5;
        data.user.id = QStringLiteral("u");
        QJsonObject written = QJsonDocument::fromJson(data.encode()).object();
        // Unset optional fields are left out of the written object, not written as null.
        QCOMPARE(written.value("user").toObject().keys(), QStringList { QStringLiteral("id") });
        QCOMPARE(written.value("expires_at").toDouble(), 1800001234.5);
        QCOMPARE(AuthCallbackData::decode(data.encode(), kNow), std::optional<AuthCallbackData>(data));

        data.user.email = QStringLiteral("a@b.c");
        // One entry for each scalar kind, null included, so the round trip below covers the whole
        // set.
        data.user.userMetadata
            = QMap<QString, AnyCodable> { { "name", AnyCodable(QStringLiteral("Ada")) }, { "n", AnyCodable(qint64(3)) },
                  { "f", AnyCodable(0.5) }, { "b", AnyCodable(false) }, { "z", AnyCodable() } };
        written = QJsonDocument::fromJson(data.encode()).object();
        // A missing key would give an undefined value, for which isNull() is false, so this also
        // proves that "z" was written.
        QVERIFY(written.value("user").toObject().value("user_metadata").toObject().value("z").isNull());
        QCOMPARE(AuthCallbackData::decode(data.encode(), kNow), std::optional<AuthCallbackData>(data));
    }

    void canonicalUserId_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("canonical");
        const QString lower = QStringLiteral("3f2b8c1e-9d4a-4b6e-8f1a-2c3d4e5f6a7b");
        QTest::newRow("lower") << lower << lower;
        QTest::newRow("upper") << lower.toUpper() << lower;
        QTest::newRow("braced, padded") << QStringLiteral(" {") + lower.toUpper() + QStringLiteral("}\n") << lower;
        QTest::newRow("nil") << QStringLiteral("00000000-0000-0000-0000-000000000000")
                             << QStringLiteral("00000000-0000-0000-0000-000000000000");
        // An id that is not a UUID is only trimmed; its letter case is kept, as two such ids may
        // differ by case alone.
        QTest::newRow("not a uuid") << QStringLiteral(" User-42 ") << QStringLiteral("User-42");
        // A UUID followed by anything else is not a UUID, so it is neither cut short nor
        // lowercased.
        QTest::newRow("uuid with a tail")
            << lower.toUpper() + QStringLiteral("x") << lower.toUpper() + QStringLiteral("x");
    }
    void canonicalUserId()
    {
        QFETCH(QString, id);
        QFETCH(QString, canonical);
        // The namespace is spelled out because this slot has the same name and would otherwise
        // hide the function.
        QCOMPARE(pendra::canonicalUserId(id), canonical);
        // Canonical ids must map to themselves, so applying the function twice does no harm.
        QCOMPARE(pendra::canonicalUserId(canonical), canonical);
    }
};

QTEST_GUILESS_MAIN(TestAuthCallbackData)
#include "tst_authcallbackdata.moc"
