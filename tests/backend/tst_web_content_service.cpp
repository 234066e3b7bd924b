/*
 * Drives the web page and YouTube transcript client against a fake HTTP server and checks what it
 * sends, how it reads replies, which errors it reports and when it retries, times out or stays
 * silent. A typical test registers a reply on m_backend, gets a client from makeService, starts a
 * call and runs the event loop until the completion has filled an optional. Time comes from a
 * manual clock, so delays and limits pass only when a test advances it. The server, session and
 * clock are shared between tests; init clears the server's routes and recorded requests, but not
 * the clock.
 */
#include "backend/BackendConfiguration.h"
#include "backend/BackendRequest.h"
#include "backend/WebContentService.h"
#include "support/FakeBackend.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>

using namespace pendra;
using namespace pendra::test;
using namespace std::chrono_literals;

// QTest keeps table cells as QVariant, so the types used as columns are registered as metatypes.
Q_DECLARE_METATYPE(FakeResponse)
Q_DECLARE_METATYPE(QList<FakeResponse>)
Q_DECLARE_METATYPE(std::optional<QByteArray>)
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// Expected for an HTTP 404 whose body offers no better message. The next text is for a successful
// reply that holds no transcript.
const QString kNotAvailable = QStringLiteral(
    "Transcript not available for this video. The creator may have disabled transcripts or the video hasn't been "
    "transcribed yet.");
// Reported with code 404 even though the HTTP status was 200.
const QString kNoTranscript = QStringLiteral(
    "No transcript available for this video. The video may not have captions or the transcript service couldn't "
    "access it.");
const QString kRateLimited
    = QStringLiteral("YouTube transcript service is temporarily rate-limited. Please try again shortly.");
// The fallback when a failed reply has no body, or one unfit to show to a user, such as markup or
// a long plain text.
const QString kGeneric = QStringLiteral("YouTube transcript service error. Please try again later.");
const QString kDomain = QStringLiteral("WebContentService");

// What a failed call is expected to report: domain, code and the description (exact, or a prefix ending in "*").
struct ExpectedError {
    // An empty domain in a YouTube table row means that the call should succeed.
    QString domain;
    // 0 leaves the code unchecked.
    int code = 0;
    // An empty text leaves the description unchecked.
    QString description;
};

// The QCOMPARE and QVERIFY2 macros return from this helper only. A mismatch marks the test as
// failed, but the caller goes on with its next line.
void verifyError(const BackendError& error, const ExpectedError& expected)
{
    QCOMPARE(error.domain(), expected.domain);
    if (expected.code != 0)
        QCOMPARE(error.code(), expected.code);
    // For "The data is not valid JSON*", chopped(1) drops the star and the rest must open the
    // message, so a parser detail after it may vary.
    if (expected.description.endsWith(QLatin1Char('*')))
        QVERIFY2(error.localizedDescription().startsWith(expected.description.chopped(1)),
            qPrintable(error.localizedDescription()));
    else if (!expected.description.isEmpty())
        QCOMPARE(error.localizedDescription(), expected.description);
}

// Builds the expectation for errors in the service's own domain, as opposed to the transcriber,
// URL and JSON decoding domains.
ExpectedError serviceError(int code, const QString& description)
{
    return { kDomain, code, description };
}

} // namespace

// The macro specialises a Qt template, so it has to stand outside the unnamed namespace and after
// the full definition of the struct.
Q_DECLARE_METATYPE(ExpectedError)

class TestWebContentService : public QObject {
    Q_OBJECT

    FakeBackend m_backend;
    // Shared by the tests and outliving their clients, so a call can finish after its client is
    // gone. QSignalSpy also watches it to learn when a reply has ended.
    QNetworkAccessManager m_session;
    // The outer spaces would disappear if the client trimmed the token, which the header check
    // would notice.
    QString m_token = QStringLiteral(" token-with-spaces ");
    // Time stands still for the services unless a test moves it.
    ManualClock m_clock { 0 };

    // A null token, the default, selects m_token, while any other value is passed on as it is. The
    // caller owns the client, which lets a test release it in the middle of a call.
    std::unique_ptr<WebContentService> makeService(const QString& token = {})
    {
        return std::make_unique<WebContentService>(&m_session, token.isNull() ? m_token : token, m_clock);
    }

    // True once a 429 has been answered with a retry waiting on the clock.
    bool retryIsWaiting() const
    {
        // The retry delay is divided by 1000 to compare it with the clock's delays, which are in
        // seconds. Looking for this exact value tells the retry apart from other timers on the
        // same clock, such as a request's time limit.
        return m_clock.pendingDelays().contains(double(WebContentService::kYouTubeRetryDelay.count()) / 1000.0);
    }

    // Runs the event loop until a completion fills the slot. After the timeout it returns an empty
    // optional, so the caller has to test the result before using it. The timeout is in real time
    // and does not move the manual clock.
    template <typename T>
    static std::optional<Result<T, BackendError>> waitFor(
        std::optional<Result<T, BackendError>>& slot, int timeoutMs = 10000)
    {
        (void)QTest::qWaitFor([&] { return slot.has_value(); }, timeoutMs);
        return slot;
    }

    // Turns the callback call into a blocking one by moving the outcome into a local and waiting
    // for it. The space in the default address is deliberate input for the request test, which
    // expects it unescaped.
    std::optional<Result<WebPageContent, BackendError>> fetchPage(
        WebContentService& service, const QString& url = QStringLiteral("https://example.com/a b"))
    {
        std::optional<Result<WebPageContent, BackendError>> result;
        service.fetchWebPageContent(url, this, [&](Result<WebPageContent, BackendError> r) { result = std::move(r); });
        return waitFor(result);
    }

    // Works like fetchPage, with a fixed video address. Only the timestamps flag varies, as it
    // ends up in the request body.
    std::optional<Result<YouTubeTranscript, BackendError>> fetchVideo(
        WebContentService& service, bool timestamps = false)
    {
        std::optional<Result<YouTubeTranscript, BackendError>> result;
        service.fetchYouTubeTranscript(QStringLiteral("https://youtu.be/xyz"), timestamps, this,
            [&](Result<YouTubeTranscript, BackendError> r) { result = std::move(r); });
        return waitFor(result);
    }

private slots:
    // Runs once before the tests. A test that points the base URL elsewhere has to call
    // useAsBackend again before it ends, or the following tests would miss the fake server.
    void initTestCase()
    {
        QVERIFY(m_backend.isListening());
        m_backend.useAsBackend();
    }
    // QTest calls this before each test function and each data row, so request counts start at
    // zero. m_clock keeps its time, which is why tests that need absolute times create a clock of
    // their own.
    void init()
    {
        m_backend.clearRoutes();
        m_backend.clearRequests();
    }

    void requestsCarryTheTokenAndTheAddressAsGiven()
    {
        m_backend.on("POST", "/api/parse-url", FakeResponse::json(QJsonObject { { "title", "T" } }));
        m_backend.on("POST", "/api/youtube/transcript", FakeResponse::json(QJsonObject { { "transcript", "hi" } }));
        auto service = makeService();
        // Testing the optional shows only that the call completed; the requests recorded by the
        // server are examined below.
        QVERIFY(fetchPage(*service));
        QVERIFY(fetchVideo(*service, true));
        const auto page = m_backend.requests("POST", "/api/parse-url");
        QCOMPARE(page.size(), 1);
        // Two spaces follow Bearer: one is the separator and the other is the first character of
        // the token.
        QCOMPARE(page[0].header("Authorization"), QByteArray("Bearer  token-with-spaces "));
        QCOMPARE(page[0].header("Content-Type"), QByteArray("application/json"));
        // The whole body is compared, so an extra key would fail the test, as would an address
        // with the space turned into %20.
        QCOMPARE(page[0].json().object(), (QJsonObject { { "url", "https://example.com/a b" } }));
        const auto video = m_backend.requests("POST", "/api/youtube/transcript");
        QCOMPARE(video.size(), 1);
        QCOMPARE(video[0].header("Authorization"), QByteArray("Bearer  token-with-spaces "));
        // No test passes a language: the client adds "en" itself.
        QCOMPARE(video[0].json().object(),
            (QJsonObject { { "url", "https://youtu.be/xyz" }, { "language", "en" }, { "includeTimestamps", true } }));
    }

    // The rows separate three kinds of outcome: a JSON object, which succeeds even without known
    // keys; a failed status, which puts the status and perhaps the body into the message; and a
    // successful status with an unusable body.
    void webPageReplies_data()
    {
        QTest::addColumn<FakeResponse>("response");
        QTest::addColumn<bool>("succeeds");
        QTest::addColumn<std::optional<QString>>("title");
        QTest::addColumn<std::optional<QString>>("text");
        QTest::addColumn<ExpectedError>("error");

        const std::optional<QString> none;
        const ExpectedError noError;
        QTest::newRow("title and text") << FakeResponse::json(QJsonObject { { "title", "T" }, { "text", "body" },
            { "x", 1 } }) << true << std::optional<QString>("T")
                                        << std::optional<QString>("body") << noError;
        QTest::newRow("title only") << FakeResponse::json(QJsonObject { { "title", "T" } }) << true
                                    << std::optional<QString>("T") << none << noError;
        // Both fields are optional, so an object without them is still a success.
        QTest::newRow("empty object") << FakeResponse::json(QJsonObject {}) << true << none << none << noError;
        // A title of the wrong type counts as absent and does not fail the whole reply.
        QTest::newRow("numeric title") << FakeResponse::json(QJsonObject { { "title", 5 } }) << true << none << none
                                       << noError;
        QTest::newRow("500 with a short body")
            << FakeResponse::text("boom", 500) << false << none << none
            << serviceError(500, "Web page parse API request failed with status code: 500 Response: boom");
        // Without a body the message ends after the status code. The row with an empty body,
        // further down, keeps the word "Response:" with nothing after it.
        QTest::newRow("502 without a body")
            << FakeResponse::noBody(502) << false << none << none
            << serviceError(502, "Web page parse API request failed with status code: 502");
        // The markup is left out of the message, although a short plain body such as "boom" is
        // quoted.
        QTest::newRow("502 proxy error page")
            << FakeResponse::text("<html>\r\n<head><title>502 Bad Gateway</title></head>\r\n<body>\r\n"
                                  "<center><h1>502 Bad Gateway</h1></center>\r\n</body>\r\n</html>\r\n",
                   502)
            << false << none << none << serviceError(502, "Web page parse API request failed with status code: 502");
        QTest::newRow("500 with an empty body")
            << FakeResponse::empty(500) << false << none << none
            << serviceError(500, "Web page parse API request failed with status code: 500 Response: ");
        // Code 0 means that only the domain and the text are compared. The server's "no" does not
        // appear in the message.
        QTest::newRow("401") << FakeResponse::text("no", 401) << false << none << none
                             << ExpectedError { BackendError::kTranscriberErrorDomain, 0,
                                    "Authentication failed. Please sign in again." };
        // Valid JSON that is not an object gets the service's own code 33, whereas text that does
        // not parse gives a decoding error.
        QTest::newRow("array") << FakeResponse::json(QJsonArray { 1 }) << false << none << none
                               << serviceError(33, "Unexpected response format");
        QTest::newRow("not JSON") << FakeResponse::text("<html>") << false << none << none
                                  << ExpectedError { JsonError::kDecodingErrorDomain, 0,
                                         "The data is not valid JSON*" };
        // An empty body is still handed to the JSON parser and fails there. A reply with no body
        // at all is caught earlier, with code 32.
        QTest::newRow("empty success body") << FakeResponse::empty(200) << false << none << none
                                            << ExpectedError { JsonError::kDecodingErrorDomain, 0, {} };
        QTest::newRow("success without a body")
            << FakeResponse::noBody(200) << false << none << none << serviceError(32, "No data received");
    }
    void webPageReplies()
    {
        QFETCH(FakeResponse, response);
        QFETCH(bool, succeeds);
        m_backend.on("POST", "/api/parse-url", response);
        auto service = makeService();
        const auto result = fetchPage(*service);
        QVERIFY(result);
        QCOMPARE(result->ok(), succeeds);
        if (succeeds) {
            // QTEST compares the value with the column of that name in the current row.
            QTEST(result->value().title, "title");
            QTEST(result->value().text, "text");
        } else {
            // Fetched only for failing rows, since the successful ones carry a default
            // ExpectedError.
            QFETCH(ExpectedError, error);
            verifyError(result->error(), error);
        }
    }

    // A server can send a long error body, and the description built from it has to stay short
    // enough to show or log.
    void replyBodiesInErrorsAreBounded()
    {
        m_backend.on("POST", "/api/parse-url", FakeResponse::text(QByteArray(5000, 'x'), 500));
        // The long text sits under a known key here, so it is not discarded like a long plain body
        // but shortened.
        m_backend.on("POST", "/api/youtube/transcript",
            FakeResponse::json(QJsonObject { { "error", QString(5000, QLatin1Char('e')) } }, 500));
        auto service = makeService();
        const auto page = fetchPage(*service);
        QVERIFY(page && !page->ok());
        QVERIFY(page->error().localizedDescription().size() < 700);
        // The message still names the full length of the body, 5000, although it quotes only a
        // part of it.
        QVERIFY(page->error().localizedDescription().contains(QStringLiteral("5000 characters in all")));
        const auto video = fetchVideo(*service);
        QVERIFY(video && !video->ok());
        QCOMPARE(video->error().code(), 500);
        QVERIFY(video->error().localizedDescription().size() < 600);
    }

    // The successful rows fix the order in which the client looks for a transcript, and the
    // failing ones the order in which it looks for a message. In failing rows the transcript
    // column is not compared.
    void youTubeReplies_data()
    {
        QTest::addColumn<FakeResponse>("response");
        QTest::addColumn<QString>("transcript"); // expected on success
        QTest::addColumn<std::optional<QString>>("title");
        QTest::addColumn<std::optional<QString>>("description");
        QTest::addColumn<ExpectedError>("error"); // expected on failure (empty domain: success)

        const std::optional<QString> none;
        const ExpectedError ok;
        // Takes the reply as raw text, so a row decides the exact bytes, including spacing that
        // QJsonObject would not keep.
        const auto json
            = [](const char* text, int status = 200) { return FakeResponse::json(QByteArray(text), status); };
        QTest::newRow("transcript only") << json(R"({"transcript":"hello"})") << "hello" << none << none << ok;
        // The top-level title wins over the one in data, while the description is taken from data.
        QTest::newRow("title, data description, transcript")
            << json(R"({"title":"T","data":{"description":"D","title":"ignored"},"transcript":"hello"})") << "hello"
            << std::optional<QString>("T") << std::optional<QString>("D") << ok;
        // The title falls back to data, but the top-level transcript "t" still wins over the
        // nested "x".
        QTest::newRow("title inside data") << json(R"({"data":{"title":"DT","transcript":"x"},"transcript":"t"})")
                                           << "t" << std::optional<QString>("DT") << none << ok;
        // A text key alone is not enough. The next two rows show that text or content is used once
        // a transcript or error key is present, even if the transcript is null.
        QTest::newRow("text without transcript or error key")
            << json(R"({"text":"words"})") << "" << none << none << serviceError(404, kNoTranscript);
        QTest::newRow("null transcript, text")
            << json(R"({"transcript":null,"text":"words"})") << "words" << none << none << ok;
        // Usable content outweighs the error key, so the call succeeds.
        QTest::newRow("error and content")
            << json(R"({"error":"partial","content":"the content"})") << "the content" << none << none << ok;
        // An object cannot be read as text, so the search moves on to the transcript inside data.
        QTest::newRow("transcript inside data")
            << json(R"({"transcript":{"x":1},"data":{"transcript":"nested"}})") << "nested" << none << none << ok;
        // The HTTP status is 200, but an error with no content makes the call fail with code 400.
        // The text is trimmed and gets a prefix.
        QTest::newRow("only error") << json(R"({"error":"  bad video  "})") << "" << none << none
                                    << serviceError(400, "YouTube API error: bad video");
        // A lone message is trimmed too, but is reported with code 404 and without a prefix.
        QTest::newRow("only message") << json(R"({"message":" Video is private "})") << "" << none << none
                                      << serviceError(404, "Video is private");
        // A transcript the client cannot read as text is kept as the reply itself, written out again.
        QTest::newRow("numeric transcript: the reply is kept")
            << json(R"({"transcript":42})")
            << "Could not parse transcript from response: {\n    \"transcript\": 42\n}\n"
            << none << none << ok;
        // The title is still read from the reply, even though the segments are not turned into
        // text.
        QTest::newRow("transcript as timed segments: the reply is kept")
            << json(R"({"title":"Talk","transcript":[{"start":0,"text":"Hello there"}]})")
            << "Could not parse transcript from response: {\n    \"title\": \"Talk\",\n    \"transcript\": [\n        "
               "{\n"
               "            \"start\": 0,\n            \"text\": \"Hello there\"\n        }\n    ]\n}\n"
            << std::optional<QString>("Talk") << none << ok;
        // An empty string is no transcript, while the single space two rows below is: the value is
        // not trimmed before the test.
        QTest::newRow("empty transcript")
            << json(R"({"transcript":""})") << "" << none << none << serviceError(404, kNoTranscript);
        QTest::newRow("nothing known") << json(R"({"other":1})") << "" << none << none
                                       << serviceError(404, kNoTranscript);
        QTest::newRow("one space is content") << json(R"({"transcript":" "})") << " " << none << none << ok;
        // The original text is kept with its spacing, unlike the object rows above, where the
        // reply is written out again with indentation.
        QTest::newRow("array: its text is the transcript")
            << json(R"(["a", "b"])") << R"(["a", "b"])" << none << none << ok;
        QTest::newRow("not JSON") << FakeResponse::text("plain words") << "" << none << none
                                  << ExpectedError { JsonError::kDecodingErrorDomain, 0, {} };
        QTest::newRow("success without a body")
            << FakeResponse::noBody(200) << "" << none << none << serviceError(42, "No data received");
        // An error saying that no transcript was found is replaced by the fixed text. Other
        // wording, as in the next row, is trimmed and passed on.
        QTest::newRow("404 no transcript words") << json(R"({"error":"No Transcript found for xyz"})", 404) << ""
                                                 << none << none << serviceError(404, kNotAvailable);
        QTest::newRow("404 own words") << json(R"({"error":"  Video unavailable  "})", 404) << "" << none << none
                                       << serviceError(404, "Video unavailable");
        QTest::newRow("404 blank error") << json(R"({"error":"   "})", 404) << "" << none << none
                                         << serviceError(404, kNotAvailable);
        QTest::newRow("404 without body")
            << FakeResponse::noBody(404) << "" << none << none << serviceError(404, kNotAvailable);
        // A plain body is ignored for a 404, whereas the row "500 short plain body" shows it being
        // used for a 500.
        QTest::newRow("404 not JSON") << FakeResponse::text("Not here", 404) << "" << none << none
                                      << serviceError(404, kNotAvailable);
        QTest::newRow("500 nested message") << json(R"({"error":{"message":"inner failure"}})", 500) << "" << none
                                            << none << serviceError(500, "inner failure");
        QTest::newRow("503 data message")
            << json(R"({"data":{"message":"later"}})", 503) << "" << none << none << serviceError(503, "later");
        QTest::newRow("500 short plain body")
            << FakeResponse::text("  oops  ", 500) << "" << none << none << serviceError(500, "oops");
        // One character over the 240 that parseAPIErrorBody accepts for plain text, so the generic
        // message takes over.
        QTest::newRow("500 long plain body")
            << FakeResponse::text(QByteArray(241, 'x'), 500) << "" << none << none << serviceError(500, kGeneric);
        QTest::newRow("500 without body")
            << FakeResponse::noBody(500) << "" << none << none << serviceError(500, kGeneric);
        // A gateway's error page in front of the backend: its markup would tell the user nothing.
        QTest::newRow("502 proxy error page") << FakeResponse::text(
            "<html>\r\n<head><title>502 Bad Gateway</title></head>\r\n<body>\r\n"
            "<center><h1>502 Bad Gateway</h1></center>\r\n</body>\r\n</html>\r\n",
            502) << "" << none << none << serviceError(502, kGeneric);
        // The 401 is decided before the body is looked at, so "expired" is not shown.
        QTest::newRow("401") << json(R"({"error":"expired"})", 401) << "" << none << none
                             << ExpectedError { BackendError::kTranscriberErrorDomain, 1,
                                    "Authentication failed. Please sign in again." };
    }
    void youTubeReplies()
    {
        QFETCH(FakeResponse, response);
        QFETCH(ExpectedError, error);
        m_backend.on("POST", "/api/youtube/transcript", response);
        auto service = makeService();
        const auto result = fetchVideo(*service);
        QVERIFY(result);
        // An empty expected domain stands for success, so this table needs no separate column for
        // it.
        QCOMPARE(result->ok(), error.domain.isEmpty());
        if (result->ok()) {
            QTEST(result->value().transcript, "transcript");
            QTEST(result->value().title, "title");
            QTEST(result->value().description, "description");
        } else {
            verifyError(result->error(), error);
        }
    }

    // The rows give the order of lookup: error, then message, then the same keys inside data, and
    // at last the body text itself. Blank values are skipped, and an empty optional means that the
    // body has nothing fit to show.
    void parseAPIErrorBody_data()
    {
        QTest::addColumn<std::optional<QByteArray>>("body");
        QTest::addColumn<std::optional<QString>>("expected");
        const std::optional<QString> none;
        QTest::newRow("no body") << std::optional<QByteArray>() << none;
        QTest::newRow("error text") << std::optional<QByteArray>(R"({"error":"  e  "})") << std::optional<QString>("e");
        // The blank error does not end the search, so the message "m" is used.
        QTest::newRow("blank error, message")
            << std::optional<QByteArray>(R"({"error":"  ","message":"m"})") << std::optional<QString>("m");
        // An error may also be an object, in which case its message is taken.
        QTest::newRow("error object message")
            << std::optional<QByteArray>(R"({"error":{"message":"nested"}})") << std::optional<QString>("nested");
        // Inside data, error comes before message, as it does at the top level.
        QTest::newRow("data error") << std::optional<QByteArray>(R"({"data":{"error":"de","message":"dm"}})")
                                    << std::optional<QString>("de");
        QTest::newRow("data message") << std::optional<QByteArray>(R"({"data":{"message":"dm"}})")
                                      << std::optional<QString>("dm");
        // With no known key the JSON text is returned whole.
        QTest::newRow("object without known keys")
            << std::optional<QByteArray>(R"({"detail":"x"})") << std::optional<QString>(R"({"detail":"x"})");
        QTest::newRow("plain text trimmed")
            << std::optional<QByteArray>("  Bad gateway \n") << std::optional<QString>("Bad gateway");
        QTest::newRow("plain text of 240") << std::optional<QByteArray>(QByteArray(240, 'a'))
                                           << std::optional<QString>(QString(240, QLatin1Char('a')));
        // The limit is inclusive: 240 characters are returned and 241 give nothing.
        QTest::newRow("plain text of 241") << std::optional<QByteArray>(QByteArray(241, 'a')) << none;
        QTest::newRow("markup page") << std::optional<QByteArray>("<!DOCTYPE html><html><body>Bad</body></html>\n")
                                     << none;
        QTest::newRow("empty") << std::optional<QByteArray>(QByteArray()) << none;
        // These bytes cannot be decoded as UTF-8, so nothing is returned rather than replacement
        // characters.
        QTest::newRow("not UTF-8") << std::optional<QByteArray>(QByteArray("\xff\xfe\xfd")) << none;
    }
    void parseAPIErrorBody()
    {
        QFETCH(std::optional<QByteArray>, body);
        QTEST(WebContentService::parseAPIErrorBody(body), "expected");
    }

    void youTubeErrorMessages()
    {
        // For a 429 the body is not consulted: the server's "x" gives way to the fixed text. With
        // status 500 the same body is used.
        QCOMPARE(WebContentService::youTubeErrorMessage(429, QByteArray(R"({"error":"x"})")), kRateLimited);
        QCOMPARE(WebContentService::youTubeErrorMessage(500, QByteArray(R"({"error":"x"})")), QStringLiteral("x"));
        QCOMPARE(WebContentService::youTubeErrorMessage(500, std::nullopt), kGeneric);
    }

    // The first reply in each row is a 429, which triggers the retry, and the expected error
    // depends on the second reply alone.
    void rateLimitIsRetriedOnce_data()
    {
        QTest::addColumn<QList<FakeResponse>>("responses");
        QTest::addColumn<ExpectedError>("error");
        QTest::newRow("then success") << QList { FakeResponse::empty(429),
            FakeResponse::json(QJsonObject { { "transcript", "t" } }) }
                                      << ExpectedError {};
        // A second 429 is final and reports the fixed text, not the server's "slow".
        QTest::newRow("twice") << QList { FakeResponse::empty(429),
            FakeResponse::json(QJsonObject { { "error", "slow" } }, 429) }
                               << serviceError(429, kRateLimited);
        QTest::newRow("then server error")
            << QList { FakeResponse::empty(429), FakeResponse::json(QJsonObject { { "error", "broken" } }, 500) }
            << serviceError(500, "broken");
        QTest::newRow("then 401") << QList { FakeResponse::empty(429), FakeResponse::empty(401) }
                                  << ExpectedError { BackendError::kTranscriberErrorDomain, 1, {} };
    }
    void rateLimitIsRetriedOnce()
    {
        QFETCH(QList<FakeResponse>, responses);
        QFETCH(ExpectedError, error);
        // The replies are handed out one per request, so the retry meets the second entry of the
        // list.
        m_backend.onSequence("POST", "/api/youtube/transcript", responses);
        LogCapture logs;
        auto service = makeService();
        std::optional<Result<YouTubeTranscript, BackendError>> result;
        service->fetchYouTubeTranscript(QStringLiteral("https://youtu.be/r"), false, this,
            [&](Result<YouTubeTranscript, BackendError> r) { result = std::move(r); });
        QVERIFY(m_backend.waitForRequests(1));
        // The 429 has to reach the client before the clock moves. Advancing earlier would pass the
        // delay before the retry timer exists.
        QTRY_VERIFY(retryIsWaiting());
        QVERIFY(!result); // no completion for the first 429
        // Stops one millisecond short of the delay, so a retry that comes too early would already
        // be in the log.
        m_clock.advance(WebContentService::kYouTubeRetryDelay - 1ms);
        QVERIFY(!logs.contains(QStringLiteral("(attempt 2)")));
        m_clock.advance(1ms);
        // No events are processed between the advance and this check, so the retry has to start
        // within the advance itself.
        QVERIFY(logs.contains(QStringLiteral("(attempt 2)")));
        QVERIFY(waitFor(result));
        QCOMPARE(m_backend.requests().size(), 2);
        // The retry repeats the same JSON body.
        QCOMPARE(m_backend.requests()[1].json(), m_backend.requests()[0].json());
        QCOMPARE(result->ok(), error.domain.isEmpty());
        if (!result->ok())
            verifyError(result->error(), error);
        QVERIFY(!retryIsWaiting()); // never a third try
        // Lets a further full delay pass, in case a third attempt was scheduled after all.
        m_clock.advance(WebContentService::kYouTubeRetryDelay);
        QVERIFY(!logs.contains(QStringLiteral("(attempt 3)")));
    }

    // The time limits run on the service's clock: a silent server fails each call once its own limit
    // has passed (30 s for a page, 60 s for a video), not before.
    void timeouts()
    {
        // A clock of its own, starting at 0 and shared by both calls, so the two limits can be
        // read off one time line.
        ManualClock clock(0);
        m_backend.on("POST", "/api/parse-url", FakeResponse::silent());
        m_backend.on("POST", "/api/youtube/transcript", FakeResponse::silent());
        WebContentService service(&m_session, m_token, clock);
        std::optional<Result<YouTubeTranscript, BackendError>> video;
        service.fetchYouTubeTranscript(QStringLiteral("https://youtu.be/xyz"), false, this,
            [&](Result<YouTubeTranscript, BackendError> r) { video = std::move(r); });
        std::optional<Result<WebPageContent, BackendError>> page;
        service.fetchWebPageContent(QStringLiteral("https://example.com/"), this,
            [&](Result<WebPageContent, BackendError> r) { page = std::move(r); });
        // Both requests have reached the server before time moves, so the limits run against a
        // server that has the request and does not answer.
        QVERIFY(m_backend.waitForRequests(2));
        clock.advance(29.9);
        // Gives a completion that was queued too early the chance to run before the check.
        QCoreApplication::processEvents();
        QVERIFY(!page && !video);
        // 29.9 + 0.1 = 30 s ends the page call. The video goes on to 59.9 s and ends at 60 s.
        clock.advance(0.1);
        QTRY_VERIFY(page);
        QVERIFY(page->error().isTransport(URLErrorCode::timedOut));
        clock.advance(29.9);
        QCoreApplication::processEvents();
        QVERIFY(!video);
        clock.advance(0.1);
        QTRY_VERIFY(video);
        // The video call turns the timeout into the service's own error with code 408, while the
        // page call above reports the transport error unchanged.
        verifyError(video->error(),
            serviceError(408,
                "Request timed out. The YouTube transcript service may be slow or the video may be very long. "
                "Please try again."));
    }

    // A server that drips a byte every 5 s is never silent for long, so only the limit on the whole
    // exchange (four times the silence limit) ends it; a reply larger than the limit ends as soon as
    // its size shows, before it fills memory.
    void replyLimits_data()
    {
        // Selects which server behaviour replyLimits sets up.
        QTest::addColumn<QString>("peer");
        QTest::addColumn<ExpectedError>("error");
        QTest::addColumn<double>("endsAt"); // on the test clock

        const QString tooLarge = QStringLiteral("The server's reply is larger than the 32 MB allowed.");
        // The 30 s silence limit times four gives 120 s, which the test reaches in 24 steps of 5
        // s.
        QTest::newRow("one byte every 5 s")
            << "dripping"
            << ExpectedError { BackendError::kURLErrorDomain, int(URLErrorCode::timedOut),
                   "The request timed out: the reply took too long to arrive." }
            << 120.0;
        // The clock is never advanced in the two size rows, so 0 shows that the call ended because
        // of the size and not a timeout.
        QTest::newRow("announced length past the limit")
            << "announced" << ExpectedError { BackendError::kURLErrorDomain, -1011, tooLarge } << 0.0;
        QTest::newRow("chunks past the limit")
            << "chunked" << ExpectedError { BackendError::kURLErrorDomain, -1011, tooLarge } << 0.0;
    }

    // Sets up the server for the row, starts one page call and then compares both the error and
    // the clock time at which the call ended.
    void replyLimits()
    {
        QFETCH(QString, peer);
        QFETCH(ExpectedError, error);
        QFETCH(double, endsAt);
        ManualClock clock(0);
        const QByteArray megabyte(1024 * 1024, ' ');
        if (peer == QLatin1String("dripping")) {
            FakeResponse drip = FakeResponse::chunked({ "{" });
            // Keeps the connection open after the first chunk, so that pushChunk can add bytes
            // later.
            drip.keepOpen = true;
            m_backend.on("POST", "/api/parse-url", drip);
        } else if (peer == QLatin1String("announced")) {
            // One byte over the limit is enough to be refused.
            m_backend.on("POST", "/api/parse-url", FakeResponse::text(QByteArray(kMaxBackendReplyBytes + 1, ' ')));
        } else {
            // The division gives the number of whole chunks within the limit, and the extra one
            // goes past it. If the limit is 32 such megabytes, that makes 33 chunks.
            m_backend.on("POST", "/api/parse-url",
                FakeResponse::chunked(QList<QByteArray>(kMaxBackendReplyBytes / megabyte.size() + 1, megabyte)));
        }
        QNetworkAccessManager session; // connections of its own, none left over from other tests
        WebContentService service(&session, m_token, clock);
        std::optional<Result<WebPageContent, BackendError>> page;
        service.fetchWebPageContent(QStringLiteral("https://example.com/"), this,
            [&](Result<WebPageContent, BackendError> r) { page = std::move(r); });
        QVERIFY(m_backend.waitForRequests(1));

        if (peer == QLatin1String("dripping")) {
            // Without an open stream the first pushed byte would have nowhere to go.
            QTRY_COMPARE(m_backend.openStreamCount(), 1);
            // The session is the parent of its replies, so the reply can be found as its child.
            // Being a fresh session, it has exactly one.
            QTRY_COMPARE(session.findChildren<QNetworkReply*>().size(), 1);
            // What the client has taken in so far (nobody reads the body before it ends).
            const QPointer<QNetworkReply> reply = session.findChildren<QNetworkReply*>().first();
            // The pointer turns null once the reply is deleted, and the count is then 0 instead of
            // a read through a dangling pointer.
            const auto received = [&] { return reply ? reply->bytesAvailable() : 0; };
            // The bound of 300 s keeps the loop finite if the overall limit does not end the call.
            while (!page && clock.now() < 300) {
                const qint64 before = received();
                m_backend.pushChunk(" ");
                // Waits until the byte has arrived before moving the clock. Otherwise several
                // steps could pass without data, and the silence limit might end the call instead
                // of the overall one.
                QTRY_VERIFY(page || received() > before);
                clock.advance(5);
            }
        }
        QTRY_VERIFY(page);
        // The time has to match exactly: a call ended by the silence limit would stop the clock
        // before 120.
        QCOMPARE(clock.now(), endsAt);
        QVERIFY(!page->ok());
        verifyError(page->error(), error);
    }

    void unreachableBackendIsATransportError()
    {
        QString address;
        {
            // The server exists just long enough to supply an address. Once it is destroyed
            // nothing listens there, and the connection is refused.
            FakeBackend gone;
            address = gone.baseURL();
        }
        qputenv("PENDRA_API_BASE_URL", address.toUtf8());
        // The variable is set first, so the configuration picks up the new address when it is next
        // read.
        resetBackendConfigurationForTesting();
        auto service = makeService();
        const auto page = fetchPage(*service);
        // Restored before the checks, because a failing QVERIFY returns at once and would leave
        // the later tests with the dead address.
        m_backend.useAsBackend();
        QVERIFY(page && !page->ok());
        QCOMPARE(page->error().domain(), BackendError::kURLErrorDomain);
        QCOMPARE(page->error().code(), int(URLErrorCode::cannotConnectToHost));
    }

    void invalidBaseURLFailsBeforeSending()
    {
        // A space is not allowed in a host name, so no valid request URL can be built from this
        // base.
        qputenv("PENDRA_API_BASE_URL", "http://bad host");
        resetBackendConfigurationForTesting();
        auto service = makeService();
        const auto page = fetchPage(*service);
        const auto video = fetchVideo(*service);
        m_backend.useAsBackend();
        QVERIFY(page && video);
        // Each endpoint reports its own code and text, 30 for pages and 40 for videos, so the
        // error shows which call failed.
        verifyError(page->error(), serviceError(30, "Invalid parse-url API URL"));
        verifyError(video->error(), serviceError(40, "Invalid YouTube API URL"));
    }

    void unauthorizedRunsTheHandlerOnTheMainThreadAfterTheCompletion()
    {
        m_backend.on("POST", "/api/parse-url", FakeResponse::empty(401));
        auto service = makeService();
        int handled = 0;
        bool completedFirst = false;
        std::optional<Result<WebPageContent, BackendError>> result;
        service->setOnAuthenticationFailure([&] {
            // Reads the slot from inside the handler: it is filled only if the completion has
            // already run.
            completedFirst = result.has_value();
            ++handled;
        });
        service->fetchWebPageContent(
            QStringLiteral("u"), this, [&](Result<WebPageContent, BackendError> r) { result = std::move(r); });
        // The second call leaves its result alone, so the slot belongs to the first call and only
        // the number of handler runs grows.
        service->fetchWebPageContent(QStringLiteral("u"), this, [](Result<WebPageContent, BackendError>) {});
        QTRY_COMPARE(handled, 2); // twice in quick succession: twice
        QVERIFY(completedFirst);
        QVERIFY(result->error().is(LLMTranscriberError::unauthorized));
    }

    void handlerIsDroppedWithTheClient()
    {
        m_backend.on("POST", "/api/parse-url", FakeResponse::empty(401));
        auto service = makeService();
        int handled = 0;
        bool completed = false;
        service->setOnAuthenticationFailure([&] { ++handled; });
        // The completion runs before the queued handler; releasing the client there drops the handler.
        service->fetchWebPageContent(QStringLiteral("u"), this, [&](Result<WebPageContent, BackendError>) {
            completed = true;
            // Destroys the client from within its own completion, so the code that runs the
            // completion must not depend on the client afterwards.
            service.reset();
        });
        QTRY_VERIFY(completed);
        QCoreApplication::sendPostedEvents(); // a handler call still queued would run now
        QCOMPARE(handled, 0);
    }

    // With no handler set, the error still reaches the completion.
    void unauthorizedWithoutAHandler()
    {
        m_backend.on("POST", "/api/parse-url", FakeResponse::empty(401));
        auto service = makeService();
        const auto result = fetchPage(*service);
        QVERIFY(result && result->error().is(LLMTranscriberError::unauthorized));
    }

    // Each row puts a line break or a NUL into a token that is not blank, so the constructor
    // accepts it and the refusal has to come when a call is made.
    void tokensWithControlCharactersAreNeverSent_data()
    {
        QTest::addColumn<QString>("token");
        // In a raw HTTP header the line feed would end the Authorization line, and the rest would
        // read as a header of its own.
        QTest::newRow("line feed") << QStringLiteral("abc\nX-Injected: 1");
        QTest::newRow("carriage return") << QStringLiteral("abc\rdef");
        // The newline is not trimmed off to make the token usable: the call is refused.
        QTest::newRow("trailing newline") << QStringLiteral("abcdef\n");
        QTest::newRow("nul") << QStringLiteral("abc") + QChar(0) + QStringLiteral("def");
    }
    void tokensWithControlCharactersAreNeverSent()
    {
        QFETCH(QString, token);
        // Both routes would answer with success, so an unauthorized error can only come from the
        // client.
        m_backend.on("POST", "/api/parse-url", FakeResponse::json(QJsonObject {}));
        m_backend.on("POST", "/api/youtube/transcript", FakeResponse::json(QJsonObject { { "transcript", "t" } }));
        LogCapture logs;
        auto service = makeService(token);
        int handled = 0;
        service->setOnAuthenticationFailure([&] { ++handled; });
        const auto page = fetchPage(*service);
        const auto video = fetchVideo(*service);
        QVERIFY(page && page->error().is(LLMTranscriberError::unauthorized));
        QVERIFY(video && video->error().is(LLMTranscriberError::unauthorized));
        QCOMPARE(m_backend.requests().size(), 0);
        // The error is the one a 401 gives, but the handler does not run, since no server has
        // rejected the token.
        QCOMPARE(handled, 0);
        QVERIFY(logs.contains(QStringLiteral("control character")));
    }

    void tokenNeverReachesTheLogs()
    {
        const QString secret = QStringLiteral("secret-token-1234567890");
        m_backend.on("POST", "/api/youtube/transcript", FakeResponse::json(QJsonObject { { "transcript", "t" } }));
        LogCapture logs;
        auto service = makeService(secret);
        QVERIFY(fetchVideo(*service));
        QVERIFY(logs.contains(QStringLiteral("Successfully extracted transcript")));
        // The token has 23 characters: 6 + 1 + 5 + 1 + 10. The log may state its length but not
        // its text.
        QVERIFY(logs.contains(QStringLiteral("length: 23")));
        // Searches for the opening part of the token, so a shortened token in a log line is found
        // too.
        for (const QString& line : logs.messages())
            QVERIFY2(!line.contains(QStringLiteral("secret-token")), qPrintable(line));
    }

    void cancelledCallsNeverComplete()
    {
        // The delayed answer leaves time to cancel while the request is still open.
        m_backend.on(
            "POST", "/api/youtube/transcript", FakeResponse::json(QJsonObject { { "transcript", "t" } }).after(200));
        auto service = makeService();
        bool called = false;
        // Created before the call, so the end of the reply cannot be missed. Without this signal
        // the test could check too early and pass for the wrong reason.
        QSignalSpy replies(&m_session, &QNetworkAccessManager::finished);
        const RequestHandle handle = service->fetchYouTubeTranscript(
            QStringLiteral("v"), false, this, [&](Result<YouTubeTranscript, BackendError>) { called = true; });
        QVERIFY(handle.isActive());
        QVERIFY(m_backend.waitForRequests(1));
        handle.cancel();
        QVERIFY(!handle.isActive());
        // The reply has ended, dropped or answered: a completion it could still run has run.
        QTRY_COMPARE(replies.size(), 1);
        QVERIFY(!called);
    }

    // Between the two attempts no request is open, only a timer on the clock, and cancelling has
    // to stop that as well.
    void cancelDuringTheRetryWaitStopsTheRetry()
    {
        m_backend.on("POST", "/api/youtube/transcript", FakeResponse::empty(429));
        LogCapture logs;
        auto service = makeService();
        bool called = false;
        const RequestHandle handle = service->fetchYouTubeTranscript(
            QStringLiteral("v"), false, this, [&](Result<YouTubeTranscript, BackendError>) { called = true; });
        QVERIFY(m_backend.waitForRequests(1));
        QTRY_VERIFY(retryIsWaiting());
        handle.cancel();
        // Passes the whole delay, at which point the retry would have started.
        m_clock.advance(WebContentService::kYouTubeRetryDelay);
        QVERIFY(!logs.contains(QStringLiteral("(attempt 2)")));
        QVERIFY(!called);
        QCOMPARE(m_backend.requests().size(), 1);
    }

    void destroyedContextDropsTheCompletion()
    {
        m_backend.on("POST", "/api/parse-url", FakeResponse::json(QJsonObject {}).after(100));
        auto service = makeService();
        bool called = false;
        // The context stands for the receiver of the result. It is separate from the test object
        // so that it can be destroyed while the call is open.
        auto context = std::make_unique<QObject>();
        QSignalSpy replies(&m_session, &QNetworkAccessManager::finished);
        const RequestHandle handle = service->fetchWebPageContent(
            QStringLiteral("u"), context.get(), [&](Result<WebPageContent, BackendError>) { called = true; });
        QVERIFY(m_backend.waitForRequests(1));
        context.reset();
        // The handle turns inactive as soon as the context is gone, without waiting for the reply.
        QVERIFY(!handle.isActive());
        QTRY_COMPARE(replies.size(), 1);
        QVERIFY(!called);
    }

    // Releasing the client does not cancel its open call. Only the handle or the context does
    // that, so the completion still gets the page.
    void callOutlivesItsClient()
    {
        m_backend.on("POST", "/api/parse-url", FakeResponse::json(QJsonObject { { "text", "still here" } }).after(100));
        auto service = makeService();
        std::optional<Result<WebPageContent, BackendError>> result;
        service->fetchWebPageContent(
            QStringLiteral("u"), this, [&](Result<WebPageContent, BackendError> r) { result = std::move(r); });
        // Happens right after the start, well before the delayed answer can arrive.
        service.reset();
        QVERIFY(waitFor(result));
        QCOMPARE(result->value().text, std::optional<QString>(QStringLiteral("still here")));
    }

    void blankTokensAreRefused_data()
    {
        QTest::addColumn<QString>("token");
        QTest::newRow("empty") << QString("");
        QTest::newRow("spaces and newlines") << QStringLiteral("  \n\t ");
    }
    void blankTokensAreRefused()
    {
        QFETCH(QString, token);
        try {
            // Built directly and without a clock, because the constructor itself has to throw.
            WebContentService service(&m_session, token);
            QFAIL("a blank token was accepted");
        } catch (const BackendException& e) {
            QVERIFY(e.error().is(LLMTranscriberError::emptyAccessToken));
        }
    }
};

// Supplies an event loop without a GUI, which the network classes need. The moc output is included
// last, as the test class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestWebContentService)
#include "tst_web_content_service.moc"
