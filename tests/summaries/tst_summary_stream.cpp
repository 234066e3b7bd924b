/*
 * Checks the way from raw stream bytes to a delivered summary, layer by layer. Bytes are cut into
 * lines, lines are gathered into events, and a client posts the request, passes on deltas,
 * retries, falls back to a plain request or reports an error. The client and reader tests talk to
 * a fake HTTP backend whose routes and recorded requests are cleared before each test. Where
 * waiting matters, a manual clock is passed in and advanced by the test.
 */
#include "backend/BackendConfiguration.h"
#include "summaries/SSELineSplitter.h"
#include "summaries/SummarizationSSEParser.h"
#include "summaries/SummarizationStreamingError.h"
#include "summaries/SummarizationStreamingService.h"
#include "support/FakeBackend.h"
#include "support/ManualClock.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QTest>

using namespace pendra;
using namespace pendra::test;

// addColumn and QFETCH carry their values through Qt's meta-type system, which has to know these
// types.
Q_DECLARE_METATYPE(QList<QByteArray>)
Q_DECLARE_METATYPE(QList<SummarizationStreamingEvent>)
Q_DECLARE_METATYPE(QList<pendra::test::SseEvent>)
Q_DECLARE_METATYPE(pendra::test::FakeResponse)

namespace {

using Event = SummarizationStreamingEvent;
using Case = SummarizationStreamingError::Case;

const QString kStream = QStringLiteral("/api/summarize/stream");
const QString kFallback = QStringLiteral("/api/summarize");

// Takes the payload as raw bytes rather than as a JSON object, so that tests can also send text
// that is not JSON.
SseEvent data(const QByteArray& json)
{
    return SseEvent::message(json);
}

// Carries nothing but the summary, the one field the fallback reply cannot do without (see "2xx
// not decodable").
FakeResponse fallbackSummary(const QString& summary)
{
    return FakeResponse::json(QJsonObject { { QStringLiteral("summary"), summary } });
}

// What one summarize call delivered.
struct Outcome {
    // Both are lists so that order and number can be checked: a completion called twice would show
    // as two results.
    QStringList deltas;
    QList<Result<SummaryResult, BackendError>> results;
};

} // namespace

class TestSummaryStream : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_backend.isListening());
        m_backend.useAsBackend();
    }
    void init()
    {
        m_backend.clearRoutes();
        m_backend.clearRequests();
    }

    // Lines end at LF, CR or CRLF, wherever the reads cut the bytes.
    void lineSplitter_data()
    {
        QTest::addColumn<QList<QByteArray>>("reads");
        QTest::addColumn<QList<QByteArray>>("lines");
        using L = QList<QByteArray>;
        QTest::newRow("lf") << L { "a\nb\n" } << L { "a", "b" };
        QTest::newRow("cr") << L { "a\rb\r" } << L { "a", "b" };
        // The empty line must survive, because it is what closes an event in the stream. Each CRLF
        // counts as one end, not two.
        QTest::newRow("crlf") << L { "a\r\n\r\nb\r\n" } << L { "a", "", "b" };
        // The LF that opens the second read belongs to the CR before it. Taken as an end of its
        // own it would add an empty line between "a" and "b" and so close an event too early.
        QTest::newRow("crlf split across reads") << L { "a\r", "\nb\r", "\n" } << L { "a", "b" };
        // Here the second read opens with another CR, which does end a line of its own, hence the
        // empty line in the middle.
        QTest::newRow("cr then cr across reads") << L { "a\r", "\rb\n" } << L { "a", "", "b" };
        QTest::newRow("line split across reads") << L { "da", "ta: x", "\n" } << L { "data: x" };
        // "b" has no terminator and comes out only through finish().
        QTest::newRow("last line without terminator") << L { "a\nb" } << L { "a", "b" };
    }
    void lineSplitter()
    {
        QFETCH(QList<QByteArray>, reads);
        QFETCH(QList<QByteArray>, lines);
        // One splitter takes all the reads of a row, since it has to remember an unfinished line
        // or a trailing CR from one read to the next.
        SSELineSplitter splitter;
        QList<QByteArray> got;
        // The view does not own its bytes, so each line is copied before it is kept.
        for (const QByteArray& read : reads)
            splitter.feed(read, [&](QByteArrayView line) { got.append(line.toByteArray()); });
        splitter.finish([&](QByteArrayView line) { got.append(line.toByteArray()); });
        QCOMPARE(got, lines);
    }

    void parser_data()
    {
        QTest::addColumn<QList<QByteArray>>("lines");
        QTest::addColumn<QList<Event>>("events");
        using L = QList<QByteArray>;
        using E = QList<Event>;
        QTest::newRow("one delta") << L { R"(data: {"type":"delta","text":"Hel"})", "" } << E { Event::delta("Hel") };
        // Spaces and tabs on both sides of the value are tolerated.
        QTest::newRow("blanks around the value")
            << L { "data:\t {\"type\":\"delta\",\"text\":\"x\"}  ", "" } << E { Event::delta("x") };
        // Neither line is valid JSON alone. The parser holds data lines back until the empty line
        // and decodes them together.
        QTest::newRow("object over two data lines")
            << L { R"(data: {"type":"delta",)", R"(data: "text":"ab"})", "" } << E { Event::delta("ab") };
        // Other fields and comments are skipped. The line " data: ignored" starts with a blank, so
        // its field name is not "data". Were it taken, the JSON before it would no longer decode.
        QTest::newRow("other lines change nothing") << L { "event: summary", "id: 7", "retry: 10", ": comment",
            R"(data: {"type":"delta","text":"a"})", " data: ignored", "" }
                                                    << E { Event::delta("a") };
        // The parser hands over summary and title with their blanks, as trimming happens later in
        // the client. A null error counts as no error and the unknown key "x" is passed over.
        QTest::newRow("done with everything")
            << L { R"(data: {"type":"done","summary":" S\n","title":" T ","tags":["a"],"error":null,"x":1})", "" }
            << E { Event::done(" S\n", QStringLiteral(" T "), QStringList { "a" }) };
        // A missing summary is not a failure at this level: the event arrives with an empty one.
        QTest::newRow("done without summary") << L { R"(data: {"type":"done"})", "" } << E { Event::done(QString()) };
        // Neither yields an event or an error. Types are compared with their case, so "Delta" is
        // unknown.
        QTest::newRow("delta without text, unknown type")
            << L { R"(data: {"type":"delta"})", "", R"(data: {"type":"Delta","text":"x"})", "" } << E {};
        QTest::newRow("empty line without data") << L { "", "" } << E {};
        // No empty line follows, so the event is still pending and is delivered by finish().
        QTest::newRow("body ends after a data line")
            << L { R"(data: {"type":"delta","text":"z"})" } << E { Event::delta("z") };
    }
    void parser()
    {
        QFETCH(QList<QByteArray>, lines);
        QFETCH(QList<Event>, events);
        SummarizationSSEParser parser;
        QList<Event> got;
        // The return value is an optional error, so "not" means the line was accepted. Events are
        // appended to the list passed in.
        for (const QByteArray& line : lines)
            QVERIFY(!parser.consumeSSELine(line, got));
        QVERIFY(!parser.finish(got));
        QCOMPARE(got, events);
        // Leftover lines would be joined to the data of the next event.
        QVERIFY(parser.pendingDataLines.isEmpty());
    }

    void parserFailures_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("domain");
        QTest::newRow("not json") << QByteArray("hello") << JsonError::kDecodingErrorDomain;
        QTest::newRow("no type") << QByteArray(R"({"text":"x"})") << JsonError::kDecodingErrorDomain;
        // Tags may be missing, but when present they must be strings. A wrong type fails the whole
        // event instead of dropping the tags.
        QTest::newRow("tags of numbers") << QByteArray(R"({"type":"done","tags":[1]})")
                                         << JsonError::kDecodingErrorDomain;
        // Bytes that are not UTF-8 are reported in the streaming domain, unlike the JSON errors
        // above.
        QTest::newRow("invalid utf-8") << QByteArray("{\"type\":\"delta\",\"text\":\"\xff\"}")
                                       << SummarizationStreamingError::kDomain;
    }
    void parserFailures()
    {
        QFETCH(QByteArray, data);
        QFETCH(QString, domain);
        SummarizationSSEParser parser;
        QList<Event> got;
        // A data line is only stored, so even bad content gives no error yet. The empty line
        // closes the event and brings the failure out.
        QVERIFY(!parser.consumeSSELine("data: " + data, got));
        const auto error = parser.consumeSSELine("", got);
        QVERIFY(error);
        QCOMPARE(error->domain(), domain);
        // The lines are dropped on failure too, and no half-read event is left in the list.
        QVERIFY(parser.pendingDataLines.isEmpty());
        QVERIFY(got.isEmpty());
    }

    void streamDeliversDeltasThenResult()
    {
        m_backend.on("POST", kStream,
            FakeResponse::eventStream(
                { data(R"({"type":"delta","text":"Hel"})"), data(R"({"type":"delta","text":"lo"})"),
                    data(R"({"type":"done","summary":" Hello\n","title":" T ","tags":["a"]})") }));
        // The blanks around the token must not reach the Authorization header, which is checked
        // below as "Bearer tok".
        auto client = makeClient(QStringLiteral("  tok\n"));
        Outcome outcome;
        summarize(*client, outcome, QStringLiteral("the transcript"), QStringLiteral("my notes"), QStringLiteral("k"));
        QTRY_COMPARE(outcome.results.size(), 1);
        // Deltas are passed on one by one and unchanged. Summary and title are trimmed only in the
        // result, where " Hello\n" becomes "Hello".
        QCOMPARE(outcome.deltas, (QStringList { "Hel", "lo" }));
        QVERIFY(outcome.results.first().ok());
        QCOMPARE(
            outcome.results.first().value(), (SummaryResult { "Hello", QStringLiteral("T"), QStringList { "a" } }));

        const auto requests = m_backend.requests();
        // A single request shows that a good stream asks neither for a retry nor for the fallback.
        QCOMPARE(requests.size(), 1);
        const RecordedRequest& request = requests.first();
        QCOMPARE(request.path, kStream);
        QCOMPARE(request.header("Accept"), QByteArray("text/event-stream"));
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(request.header("Authorization"), QByteArray("Bearer tok"));
        // The key argument travels under the name "template".
        QCOMPARE(request.json().object(),
            (QJsonObject { { "transcription", "the transcript" }, { "notes", "my notes" }, { "template", "k" } }));
    }

    // A stream that fails twice (no text shown) is tried again once after 0.5 s, then the plain request
    // answers; the result comes exactly once and untrimmed.
    void failingStreamFallsBackOnce_data()
    {
        QTest::addColumn<FakeResponse>("stream");
        QTest::newRow("server error") << FakeResponse::json(QJsonObject { { "error", "boom" } }, 500);
        QTest::newRow("malformed event") << FakeResponse::eventStream({ data("not json") });
        // The stream holds just a comment, so it ends properly but without any event. An end
        // without done counts as a failure.
        QTest::newRow("ends without done") << FakeResponse::eventStream({ SseEvent::rawBytes(": ping\n\n") });
        // A done event that carries an error is treated like a broken stream, not as an empty
        // summary.
        QTest::newRow("done with an error") << FakeResponse::eventStream({ data(R"({"type":"done","error":"bad"})") });
        QTest::newRow("hang-up") << FakeResponse::hangUp();
    }
    void failingStreamFallsBackOnce()
    {
        QFETCH(FakeResponse, stream);
        m_backend.on("POST", kStream, stream);
        m_backend.on("POST", kFallback, fallbackSummary(QStringLiteral(" From REST ")));
        ManualClock clock(0);
        auto client = makeClient(QStringLiteral("tok"), &clock);
        Outcome outcome;
        summarize(*client, outcome, QStringLiteral("text"), std::nullopt, QStringLiteral("default-summary"));
        // The half second is the client's delay of 500,000,000 ns. As it is the only entry, the
        // failed attempt has left no time-out of its own on the clock.
        QTRY_COMPARE(clock.pendingDelays(), QList<double> { 0.5 });
        // (The network layer itself may resend a request whose connection was dropped unanswered.)
        const qsizetype firstAttempt = m_backend.requests(QByteArrayLiteral("POST"), kStream).size();
        // The fallback must wait until the retry has failed as well.
        QVERIFY(m_backend.requests(QByteArrayLiteral("POST"), kFallback).isEmpty());
        clock.advance(0.5);
        QTRY_COMPARE(outcome.results.size(), 1);
        // Compared with "greater than" because a dropped connection may add requests of its own.
        // The fallback is still counted exactly.
        QVERIFY(m_backend.requests(QByteArrayLiteral("POST"), kStream).size() > firstAttempt);
        QCOMPARE(m_backend.requests(QByteArrayLiteral("POST"), kFallback).size(), 1);
        // Unlike the result of a stream, the fallback's summary keeps its blanks.
        QCOMPARE(outcome.results.first().value().summary, QStringLiteral(" From REST "));
        // Notes that were not given are left out of the body altogether rather than sent as null
        // or empty.
        QCOMPARE(m_backend.requests(QByteArrayLiteral("POST"), kFallback).first().json().object(),
            (QJsonObject { { "transcription", "text" }, { "template", "default-summary" } }));
    }

    // Text already shown: the broken stream is not retried, the fallback follows at once.
    void streamWithTextIsNotRetried()
    {
        // A single blank already counts as text shown. A retry would send the text again after
        // what is on screen.
        m_backend.on("POST", kStream, FakeResponse::eventStream({ data(R"({"type":"delta","text":" "})") }));
        m_backend.on("POST", kFallback, fallbackSummary(QStringLiteral("R")));
        ManualClock clock(0);
        auto client = makeClient(QStringLiteral("tok"), &clock);
        Outcome outcome;
        summarize(*client, outcome, QStringLiteral("text"));
        QTRY_COMPARE(outcome.results.size(), 1);
        QCOMPARE(outcome.deltas, QStringList { " " });
        // No delay was scheduled, so the fallback did not wait for the clock, which this test
        // never advances.
        QCOMPARE(clock.pendingCount(), 0);
        QCOMPARE(m_backend.requests(QByteArrayLiteral("POST"), kStream).size(), 1);
        QCOMPARE(outcome.results.first().value().summary, QStringLiteral("R"));
    }

    void unauthorizedStreamRunsHandlerOnce()
    {
        m_backend.on("POST", kStream, FakeResponse::empty(401));
        m_backend.on("POST", kFallback, fallbackSummary(QStringLiteral("R")));
        // With a delay of 0 the retry follows without anybody advancing a clock.
        auto client = makeClient(QStringLiteral("tok"), nullptr, 0);
        int failures = 0;
        client->setOnAuthenticationFailure([&] { ++failures; });
        Outcome outcome;
        summarize(*client, outcome, QStringLiteral("text"));
        QTRY_COMPARE(outcome.results.size(), 1);
        QCOMPARE(failures, 1);
        // The 401 is retried like other failures, so it arrives twice, yet the handler has run
        // just once.
        QCOMPARE(m_backend.requests(QByteArrayLiteral("POST"), kStream).size(), 2);
        // The fallback is still sent, with the same token as the stream.
        QCOMPARE(m_backend.requests(QByteArrayLiteral("POST"), kFallback).first().header("Authorization"),
            QByteArray("Bearer tok"));
    }

    void fallbackFailures_data()
    {
        QTest::addColumn<FakeResponse>("answer");
        // Holds the number of a Case, or -1 where the error is a JSON decoding error and has no
        // Case.
        QTest::addColumn<int>("expectedCase");
        QTest::addColumn<QString>("description");
        QTest::newRow("error body") << FakeResponse::json(QJsonObject { { "error", "Quota exceeded" } }, 500)
                                    << int(Case::backendError) << QStringLiteral("Quota exceeded");
        // A message of blanks says nothing to the user, so it is treated as missing and the status
        // code is reported instead.
        QTest::newRow("blank error body")
            << FakeResponse::json(QJsonObject { { "error", "  " } }, 500) << int(Case::nonSuccessHTTPCode) << QString();
        QTest::newRow("not json") << FakeResponse::text("oops", 500) << int(Case::nonSuccessHTTPCode) << QString();
        // An expired session stays one, whatever its text, and the session's recovery hears of it.
        QTest::newRow("401 with an error body") << FakeResponse::json(QJsonObject { { "error", "jwt expired" } }, 401)
                                                << int(Case::nonSuccessHTTPCode) << QString();
        // The status is a success, but without a summary the body cannot be decoded.
        QTest::newRow("2xx not decodable") << FakeResponse::json(QJsonObject { { "title", "x" } }) << -1 << QString();
    }
    void fallbackFailures()
    {
        QFETCH(FakeResponse, answer);
        QFETCH(int, expectedCase);
        QFETCH(QString, description);
        // Both stream attempts fail with 503, which does not run the authentication handler. Thus
        // the fallback's answer alone decides the result and the handler count.
        m_backend.on("POST", kStream, FakeResponse::empty(503));
        m_backend.on("POST", kFallback, answer);
        auto client = makeClient(QStringLiteral("tok"), nullptr, 0);
        int authFailures = 0;
        client->setOnAuthenticationFailure([&] { ++authFailures; });
        Outcome outcome;
        summarize(*client, outcome, QStringLiteral("text"));
        QTRY_COMPARE(outcome.results.size(), 1);
        QVERIFY(!outcome.results.first().ok());
        // A 401 from the fallback runs the handler as one from the stream would.
        QCOMPARE(authFailures, answer.status == 401 ? 1 : 0);
        const BackendError& error = outcome.results.first().error();
        if (expectedCase < 0) {
            QCOMPARE(error.domain(), JsonError::kDecodingErrorDomain);
            return;
        }
        QCOMPARE(SummarizationStreamingError::caseOf(error), std::optional(Case(expectedCase)));
        // An error known only by its status must carry that status, while a backend error must
        // carry the server's own words.
        if (Case(expectedCase) == Case::nonSuccessHTTPCode)
            QCOMPARE(SummarizationStreamingError::httpStatus(error), std::optional<qint64>(answer.status));
        else
            QCOMPARE(error.localizedDescription(), description);
    }

    void blankInputs()
    {
        // The token is checked on construction, so a client with a blank token never exists.
        QVERIFY_THROWS_EXCEPTION(BackendException, makeClient(QStringLiteral(" \n ")));
        // The macro above looks only at the exception's type. Catching it here gives access to the
        // error inside.
        try {
            makeClient(QStringLiteral("\t"));
        } catch (const BackendException& e) {
            QVERIFY(SummarizationStreamingError::is(e.error(), Case::emptyAccessToken));
        }
        auto client = makeClient(QStringLiteral("tok"));
        Outcome outcome;
        summarize(*client, outcome, QStringLiteral(" \n\n "));
        // Synchronous, empty, and without any request.
        QCOMPARE(outcome.results.size(), 1);
        QCOMPARE(outcome.results.first().value(), SummaryResult {});
        QVERIFY(outcome.deltas.isEmpty());
        // Gives a request that was merely queued the chance to reach the backend before the list
        // is checked.
        QCoreApplication::processEvents();
        QVERIFY(m_backend.requests().isEmpty());
    }

    // A second call on the same client cancels the first: its completion gets the cancellation, once.
    void secondCallCancelsFirst()
    {
        m_backend.on(
            "POST", kStream, FakeResponse::eventStream({ data(R"({"type":"delta","text":"a"})") }, /*keepOpen*/ true));
        auto client = makeClient(QStringLiteral("tok"));
        Outcome first;
        summarize(*client, first, QStringLiteral("one"));
        QTRY_COMPARE(first.deltas.size(), 1);
        // The route is changed while the first stream is still open, so the second call gets this
        // reply and the first keeps its connection.
        m_backend.on("POST", kStream, FakeResponse::eventStream({ data(R"({"type":"done","summary":"second"})") }));
        Outcome second;
        summarize(*client, second, QStringLiteral("two"));
        // Checked without running the event loop: the first completion is called from within the
        // second summarize call.
        QCOMPARE(first.results.size(), 1);
        QVERIFY(SummarizationStreamingError::isCancellation(first.results.first().error()));
        QTRY_COMPARE(second.results.size(), 1);
        QCOMPARE(second.results.first().value().summary, QStringLiteral("second"));
        QCOMPARE(first.results.size(), 1);
        // A cancelled stream must not go on to the fallback, or an abandoned call would still cost
        // a request.
        QVERIFY(m_backend.requests(QByteArrayLiteral("POST"), kFallback).isEmpty());
    }

    // A client owned by its network session goes with it while a stream is open: the session deletes its
    // replies first, and the reader must not touch the one it held.
    void clientOwnedBySessionGoesWithIt()
    {
        m_backend.on(
            "POST", kStream, FakeResponse::eventStream({ data(R"({"type":"delta","text":"a"})") }, /*keepOpen*/ true));
        auto session = std::make_unique<QNetworkAccessManager>();
        // The last argument makes the session the parent, so the client is held by a plain pointer
        // and never deleted here.
        auto* client = new SummarizationStreamingService(session.get(), QStringLiteral("tok"), 1, 500'000'000ULL,
            SummarizationStreamingService::StreamFactory {}, SummarizationStreamingService::FallbackSummarize {},
            nullptr, session.get());
        Outcome outcome;
        summarize(*client, outcome, QStringLiteral("one"));
        QTRY_COMPARE(outcome.deltas.size(), 1);
        session.reset();
        // Whether the completion still hears of the end is left open, but it may not hear of it
        // twice.
        QVERIFY(outcome.results.size() <= 1);
    }

    // A stream that keeps sending a little, never too little to be silent, is ended when the whole stream
    // has taken too long.
    void tricklingStreamEndsAtTheWholeLimit()
    {
        const QByteArray delta = R"({"type":"delta","text":"x"})";
        m_backend.on("POST", kStream, FakeResponse::eventStream({ data(delta) }, /*keepOpen*/ true));
        ManualClock clock(0);
        Reading reading;
        auto reader = startReader(clock, reading);
        QTRY_COMPARE(reading.events, 1);
        // Two thirds of the silence limit: a single step never reaches it, so only the limit for
        // the whole stream can end the reading.
        const double step = SummarizationStreamingService::kRequestTimeout.count() * 2.0 / 3.0;
        const double whole = SummarizationStreamingService::kWholeStreamLimit.count();
        for (double elapsed = step; elapsed < whole; elapsed += step) {
            clock.advance(step);
            QVERIFY(!reading.ended);
            m_backend.pushEvent(data(delta), kStream);
            // Each round adds one event to the first, so after one step there are 2. The arrival
            // must be seen before the next step, since two steps without one make four thirds of
            // the limit and would end the stream for silence.
            QTRY_COMPARE(reading.events, int(elapsed / step) + 1);
        }
        // The loop stops short of the whole limit, and this step reaches or passes it. With limits
        // of, say, 60 and 300 the steps are 40: the loop ends at 280 and this one leads to 320.
        clock.advance(step);
        QTRY_VERIFY(reading.ended);
        QVERIFY(reading.ended->has_value());
        QCOMPARE(reading.ended->value().localizedDescription(),
            QStringLiteral("The request timed out: the reply took too long to arrive."));
    }

    // A line or a stream too large to be a summary ends the stream before it is held in memory.
    void oversizedStreamEnds_data()
    {
        QTest::addColumn<QList<SseEvent>>("events");
        QTest::addColumn<QString>("message");
        // A comment line without a terminator: it yields no event, so just its growing length can
        // stop the reader.
        const QByteArray longLine = ": " + QByteArray(SummarizationStreamingService::kMaxLineBytes + 1024, 'x');
        QTest::newRow("one endless line")
            << QList<SseEvent> { SseEvent::rawBytes(longLine) }
            << QStringLiteral("A line of the summary stream is larger than the 1 MB allowed.");
        QList<SseEvent> many;
        const QByteArray line = ": " + QByteArray(SummarizationStreamingService::kMaxLineBytes / 2, 'x') + "\n";
        // Each line is about half the line limit and so allowed by itself. The loop adds lines
        // until their sum is above the stream limit.
        for (qint64 sent = 0; sent <= SummarizationStreamingService::kMaxStreamBytes; sent += line.size())
            many.append(SseEvent::rawBytes(line));
        QTest::newRow("too much in all") << many
                                         << QStringLiteral("The summary stream is larger than the 8 MB allowed.");
    }

    void oversizedStreamEnds()
    {
        QFETCH(QList<SseEvent>, events);
        QFETCH(QString, message);
        // Kept open, so the end must come from the reader and not from the server closing the
        // connection.
        m_backend.on("POST", kStream, FakeResponse::eventStream(events, /*keepOpen*/ true));
        ManualClock clock(0);
        Reading reading;
        auto reader = startReader(clock, reading);
        // Eight megabytes cross a local socket and the parser: more than the default wait on a busy machine.
        QTRY_VERIFY_WITH_TIMEOUT(reading.ended, 60000);
        QVERIFY(reading.ended->has_value());
        QCOMPARE(reading.ended->value().localizedDescription(), message);
    }

private:
    // What one stream reader delivered.
    struct Reading {
        int events = 0;
        // The outer optional is empty while the reader runs. Once it has ended, the inner one
        // holds the error, or nothing after an end without error.
        std::optional<std::optional<BackendError>> ended;
    };

    // Runs a stream reader alone, without the client's retry and fallback. The callbacks refer to
    // the reading and the reader gets the clock by reference, so callers declare both before the
    // reader, which is then destroyed first.
    std::unique_ptr<SummaryEventSequence> startReader(Clock& clock, Reading& reading)
    {
        // The client serves only to build the request and is gone after this statement. The reader
        // comes from a static factory and does not need it.
        auto request = makeClient(QStringLiteral("tok"))
                           ->makeSummarizeStreamRequest(QStringLiteral("text"), std::nullopt, std::nullopt);
        std::unique_ptr<SummaryEventSequence> reader(
            SummarizationStreamingService::defaultStreamFactory(&m_session, request.value(), clock));
        reader->start([&reading](const Event&) { ++reading.events; },
            [&reading](const std::optional<BackendError>& error) { reading.ended = error; });
        return reader;
    }

    // Allows one retry, after half a second by default. Tests that pass 0 need no clock, and those
    // that pass a clock can look at the delay and end it themselves. Throws BackendException for a
    // blank token.
    std::unique_ptr<SummarizationStreamingService> makeClient(
        const QString& token, Clock* clock = nullptr, quint64 delayNanoseconds = 500'000'000ULL)
    {
        return std::make_unique<SummarizationStreamingService>(&m_session, token, 1, delayNanoseconds,
            SummarizationStreamingService::StreamFactory {}, SummarizationStreamingService::FallbackSummarize {},
            clock);
    }

    // Records everything in the outcome, which the callbacks hold by reference and which must
    // therefore stay alive while the call can still deliver.
    static void summarize(SummarizationStreamingService& client, Outcome& outcome, const QString& text,
        const std::optional<QString>& notes = std::nullopt, const std::optional<QString>& key = std::nullopt)
    {
        client.summarize(
            text, notes, key, [&outcome](const QString& delta) { outcome.deltas.append(delta); },
            [&outcome](const Result<SummaryResult, BackendError>& result) { outcome.results.append(result); });
    }

    FakeBackend m_backend;
    QNetworkAccessManager m_session;
};

// The test class is defined in this .cpp, so its moc output has to be included after it.
QTEST_MAIN(TestSummaryStream)
#include "tst_summary_stream.moc"
