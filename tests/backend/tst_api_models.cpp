/*
 * Checks how the backend's JSON records and TranscriptUtterance are decoded, encoded and compared.
 * A table drives the decoding rules: a row names a record, and decodeError turns that name into a
 * typed decode call and brings back the error text. The remaining tests decode or build records
 * directly, encode them and look at the resulting JSON, where an absent optional must leave no key
 * behind. Equality, hashing and the texts of BackendError are covered at the end.
 */
#include "backend/APIModels.h"
#include "backend/BackendError.h"
#include "platform/JsonCoding.h"
#include "store/TranscriptUtterance.h"

#include <QJsonDocument>
#include <QSet>
#include <QTest>

#include <cmath>
#include <limits>

using namespace pendra;

namespace {

// Decodes the named record from JSON text; returns the error description, or an empty text on success.
QString decodeError(const QString& record, const QByteArray& json)
{
    // The lambda is generic because each decode call returns a Result of a different type; only
    // the success test and the error text are needed here.
    const auto describe = [](const auto& result) { return result ? QString() : result.error().localizedDescription(); };
    if (record == QLatin1String("TranscriptUtterance"))
        return describe(decodeJson<TranscriptUtterance>(json));
    // The brackets in the name select the array decoder, which reports errors by element index.
    if (record == QLatin1String("[TranscriptUtterance]"))
        return describe(decodeJsonArray<TranscriptUtterance>(json));
    if (record == QLatin1String("StreamingTranscriptionResponse"))
        return describe(decodeJson<StreamingTranscriptionResponse>(json));
    if (record == QLatin1String("TemplatesResponse"))
        return describe(decodeJson<TemplatesResponse>(json));
    if (record == QLatin1String("HealthCheckResponse"))
        return describe(decodeJson<HealthCheckResponse>(json));
    if (record == QLatin1String("DeepgramAuthResponse"))
        return describe(decodeJson<DeepgramAuthResponse>(json));
    if (record == QLatin1String("TranscriptionSessionStartResponse"))
        return describe(decodeJson<TranscriptionSessionStartResponse>(json));
    if (record == QLatin1String("TranscriptionSessionEndResponse"))
        return describe(decodeJson<TranscriptionSessionEndResponse>(json));
    if (record == QLatin1String("LLMErrorResponse"))
        return describe(decodeJson<LLMErrorResponse>(json));
    // This text is neither empty nor a fragment used in the table, so a misspelt record name fails
    // its row whether the row expects success or an error.
    return QStringLiteral("unknown record in test table");
}

// The encoding must have succeeded, as value() is taken unchecked. Parsing the written text again
// shows exactly which keys were put out.
QJsonObject objectOf(const Result<QByteArray, JsonError>& encoded)
{
    return QJsonDocument::fromJson(encoded.value()).object();
}

} // namespace

class TestAPIModels : public QObject {
    Q_OBJECT
private slots:
    // The third column holds a part of the error text, chosen to pin down the key, the position or
    // the kind of mismatch without fixing the whole sentence.
    void strictDecoding_data()
    {
        QTest::addColumn<QString>("record");
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("errorFragment"); // empty: decodes

        QTest::newRow("utterance minimal")
            << "TranscriptUtterance" << QByteArray(R"({"id":"a","text":"t","isInterim":false})") << "";
        // Unknown keys are skipped, nested ones included, so the backend can add fields without
        // breaking the decoding.
        QTest::newRow("utterance unknown keys")
            << "TranscriptUtterance" << QByteArray(R"({"id":"a","text":"t","isInterim":true,"x":{"y":1}})") << "";
        // A missing flag is an error and does not count as false.
        QTest::newRow("utterance without isInterim") << "TranscriptUtterance" << QByteArray(R"({"id":"a","text":"t"})")
                                                     << "required key \"isInterim\" is missing";
        // The first element is good and the second lacks isInterim. One bad element rejects the
        // whole list, and the error carries its zero-based index, 1.
        QTest::newRow("stored array fails as a whole")
            << "[TranscriptUtterance]"
            << QByteArray(R"([{"id":"a","text":"t","isInterim":false},{"id":"b","text":"u"}])") << "[1]";
        // A fraction is refused, not rounded or cut to 2.
        QTest::newRow("fractional speaker")
            << "TranscriptUtterance" << QByteArray(R"({"id":"a","text":"t","isInterim":false,"speaker":2.5})")
            << "speaker: 2.5 is not a 64-bit integer";
        // 1e30 is a whole number but far above the 64-bit limit of about 9.2e18; it must be
        // refused, not clamped.
        QTest::newRow("speaker beyond 64 bits")
            << "TranscriptUtterance" << QByteArray(R"({"id":"a","text":"t","isInterim":false,"speaker":1e30})")
            << "not a 64-bit integer";
        QTest::newRow("text of wrong type")
            << "TranscriptUtterance" << QByteArray(R"({"id":"a","text":5,"isInterim":false})")
            << "text: expected a string, found a number";
        // For a required key, null is reported differently from a missing key. For an optional key
        // null means absent, as utteranceOptionalsAreAbsentAndLeftOut shows.
        QTest::newRow("required null") << "TranscriptUtterance"
                                       << QByteArray(R"({"id":null,"text":"t","isInterim":false})")
                                       << "required key \"id\" is null";
        // Types are not coerced: the text "false" does not pass as a boolean.
        QTest::newRow("isInterim as string")
            << "TranscriptUtterance" << QByteArray(R"({"id":"a","text":"t","isInterim":"false"})")
            << "isInterim: expected a boolean";
        // This is valid JSON of the wrong shape, whereas the next row fails already in the parser.
        QTest::newRow("not an object") << "TranscriptUtterance" << QByteArray(R"(["a"])") << "expected an object";
        QTest::newRow("not JSON") << "TranscriptUtterance" << QByteArray("{oops") << "not valid JSON";
        QTest::newRow("live result, all optional") << "StreamingTranscriptionResponse" << QByteArray("{}") << "";
        // The first word is good, so the error has to point into the nested list at index 1. Its
        // start value alone does not make a word.
        QTest::newRow("live result word without text")
            << "StreamingTranscriptionResponse" << QByteArray(R"({"words":[{"word":"hi"},{"start":1}]})")
            << "words[1]: required key \"word\" is missing";
        QTest::newRow("session start without ended_previous_sessions")
            << "TranscriptionSessionStartResponse" << QByteArray(R"({"session_id":"s","message":"m"})")
            << "ended_previous_sessions";
        QTest::newRow("session start complete")
            << "TranscriptionSessionStartResponse"
            << QByteArray(R"({"session_id":"s","message":"m","ended_previous_sessions":2})") << "";
        // category is missing from both templates without complaint; only the second one's missing
        // description is an error.
        QTest::newRow("template without description")
            << "TemplatesResponse"
            << QByteArray(R"({"templates":[{"key":"a","title":"A","description":"d"},{"key":"b","title":"B"}]})")
            << "templates[1]: required key \"description\" is missing";
        QTest::newRow("templates missing") << "TemplatesResponse" << QByteArray("{}") << "\"templates\" is missing";
        QTest::newRow("health status only") << "HealthCheckResponse" << QByteArray(R"({"status":"ok"})") << "";
        QTest::newRow("health without status") << "HealthCheckResponse" << QByteArray(R"({"message":"m"})") << "status";
        QTest::newRow("key missing") << "DeepgramAuthResponse" << QByteArray(R"({"token":"x"})")
                                     << "\"key\" is missing";
        QTest::newRow("end response") << "TranscriptionSessionEndResponse"
                                      << QByteArray(R"({"session_id":"s","message":"m"})") << "";
        // Inside the error object only message is required; type may be left out.
        QTest::newRow("error message only") << "LLMErrorResponse" << QByteArray(R"({"error":{"message":"m"}})") << "";
        QTest::newRow("error as a string")
            << "LLMErrorResponse" << QByteArray(R"({"error":"boom"})") << "error: expected an object, found a string";
    }
    void strictDecoding()
    {
        QFETCH(QString, record);
        QFETCH(QByteArray, json);
        QFETCH(QString, errorFragment);
        const QString error = decodeError(record, json);
        // An empty fragment needs a branch of its own, because contains() is true for an empty
        // string and would let any error pass.
        if (errorFragment.isEmpty())
            QVERIFY2(error.isEmpty(), qPrintable(error));
        else
            QVERIFY2(error.contains(errorFragment), qPrintable(error));
    }

    void utteranceOptionalsAreAbsentAndLeftOut()
    {
        // start and confidence are null while end and speaker are missing; both forms must decode
        // to an empty optional.
        const auto decoded = decodeJson<TranscriptUtterance>(
            R"({"id":"a","text":"t","isInterim":false,"start":null,"confidence":null})");
        QVERIFY(decoded);
        QVERIFY(!decoded->start && !decoded->end && !decoded->speaker && !decoded->confidence);
        const QJsonObject written = objectOf(encodeJson(*decoded));
        // QJsonObject returns its keys sorted, so the expected list is alphabetical. The absent
        // optionals must not come back as null entries.
        QCOMPARE(written.keys(), (QStringList { "id", "isInterim", "text" }));

        const auto timed
            = decodeJson<TranscriptUtterance>(R"({"id":"a","text":"t","isInterim":true,"start":3,"speaker":2})");
        QVERIFY(timed);
        // The JSON text has the integer 3, yet start is a floating-point field, so the comparison
        // is with 3.0.
        QCOMPARE(*timed->start, 3.0);
        QCOMPARE(*timed->speaker, qint64(2));
        // Encoding and decoding again must reproduce the record in full, with end and confidence
        // still absent.
        const auto roundTrip = decodeJson<TranscriptUtterance>(encodeJson(*timed).value());
        QVERIFY(roundTrip);
        QCOMPARE(*roundTrip, *timed);
    }

    void nonFiniteNumbersCannotBeEncoded()
    {
        // JSON cannot express NaN or infinity, so the encoder has to fail instead of writing
        // something else. The third initializer is start, the field the error text must name.
        TranscriptUtterance u { "a", "t", std::numeric_limits<double>::quiet_NaN(), std::nullopt, std::nullopt,
            std::nullopt, false };
        const auto encoded = encodeJson(u);
        QVERIFY(!encoded);
        QCOMPARE(encoded.error().domain(), JsonError::kEncodingErrorDomain);
        QVERIFY(encoded.error().localizedDescription().contains(QLatin1String("start")));
        // With start cleared, the infinite confidence is the only reason left for the array
        // encoding to fail.
        u.start.reset();
        u.confidence = std::numeric_limits<double>::infinity();
        QVERIFY(!encodeJsonArray(QList<TranscriptUtterance> { u }));
    }

    void endRequestLeavesAbsentFieldsOut()
    {
        // The last two initializers are transcription_text and duration_seconds; while empty they
        // must not appear as keys.
        TranscriptionSessionEndRequest request { "s1", "completed", std::nullopt, std::nullopt };
        QCOMPARE(objectOf(encodeJson(request)).keys(), (QStringList { "session_id", "status" }));
        request.transcription_text = QStringLiteral("hello");
        request.duration_seconds = 42;
        const QJsonObject full = objectOf(encodeJson(request));
        QCOMPARE(full.value("duration_seconds").toInteger(), 42);
        QCOMPARE(full.value("transcription_text").toString(), QStringLiteral("hello"));
    }

    void templatesAndErrorsDecodeTheirFields()
    {
        const auto templates = decodeJson<TemplatesResponse>(
            R"({"templates":[{"key":"k","title":"T","description":"D","category":"C"},{"key":"k2","title":"T2","description":"D2"}]})");
        QVERIFY(templates);
        QCOMPARE(templates->templates.size(), 2);
        // The comparison is with an optional, so it checks both that the category is present and
        // what it says.
        QCOMPARE(templates->templates[0].category, std::optional<QString>(QStringLiteral("C")));
        QVERIFY(!templates->templates[1].category);

        // The extra key beside error is ignored here as well.
        const auto error = decodeJson<LLMErrorResponse>(R"({"error":{"message":"m","type":"rate_limit"},"extra":1})");
        QVERIFY(error);
        QCOMPARE(error->error.message, QStringLiteral("m"));
        QCOMPARE(error->error.type, std::optional<QString>(QStringLiteral("rate_limit")));
        // Encoding must rebuild the nested object, with type inside error and not at the top
        // level.
        QCOMPARE(objectOf(encodeJson(*error)).value("error").toObject().value("type").toString(),
            QStringLiteral("rate_limit"));
    }

    // Equality covers the contents, not just the id: two versions of an utterance may share an id
    // and still differ. Code that looks for the same utterance has to compare ids itself.
    void utteranceIdentityEqualityAndHash()
    {
        const TranscriptUtterance a { "same", "one", 1.0, 2.0, 1, 0.9, false };
        TranscriptUtterance b = a;
        b.text = QStringLiteral("two");
        QVERIFY(a != b);
        QCOMPARE(a.id, b.id);
        TranscriptUtterance c = a;
        QCOMPARE(c, a);
        // QSet and QHash rely on equal values having equal hashes.
        QCOMPARE(qHash(c), qHash(a));
        // Presence matters: an absent value differs from a present zero.
        TranscriptUtterance d = a;
        d.speaker.reset();
        TranscriptUtterance e = a;
        e.speaker = 0;
        QVERIFY(d != e);
        // c equals a and is dropped as a duplicate, while b has the same id but another text and
        // stays, so two remain.
        QSet<TranscriptUtterance> set { a, b, c };
        QCOMPARE(set.size(), 2);
    }

    void transcriberErrorDescriptions()
    {
        const BackendError empty(LLMTranscriberError::emptyAccessToken);
        QCOMPARE(empty.localizedDescription(),
            QStringLiteral("Access token is empty. Please ensure user is authenticated."));
        // The typed case stays readable after the conversion to BackendError, so callers need not
        // compare texts.
        QVERIFY(empty.is(LLMTranscriberError::emptyAccessToken));
        const BackendError unauthorized(LLMTranscriberError::unauthorized);
        QCOMPARE(unauthorized.localizedDescription(), QStringLiteral("Authentication failed. Please sign in again."));
        QVERIFY(unauthorized != empty);
        // An error built from a domain, a code and a text has no transcriber case behind it, so
        // transcriberError() comes back empty.
        QVERIFY(!BackendError(QStringLiteral("X"), 1, QStringLiteral("x")).transcriberError());
    }
};

QTEST_GUILESS_MAIN(TestAPIModels)
#include "tst_api_models.moc"
