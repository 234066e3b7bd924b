/*
 * Checks the HTTP side of the service: the requests it sends, the values it hands back and the
 * errors it reports. A test scripts replies on the shared fake backend, builds a service of its
 * own and, apart from the blank-token case, passes a Call value through run, which turns the
 * service's differing callbacks into one Outcome. The backend address is state shared by the whole
 * process: initTestCase sets it, and a test that points it elsewhere has to put it back before its
 * checks begin. The table tests pair a call with a scripted reply, so a new failure case usually
 * needs just another row.
 */
#include "backend/BackendConfiguration.h"
#include "backend/BackendRequest.h"
#include "platform/MainThread.h"
#include "support/FakeBackend.h"
#include "support/LogCapture.h"
#include "transcription/TranscriptionService.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QTest>

using namespace pendra;
using namespace pendra::test;

// Lets the type travel in a QVariant, which addColumn and QFETCH rely on. The macro has to stand
// at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(FakeResponse)

namespace {

const QString kDomain = QStringLiteral("TranscriptionService");
const QString kUnauthorized = QStringLiteral("Authentication failed. Please sign in again.");

// Which backend call a table row exercises.
enum class Call { start, end, key, templates };

// One shape for the results of all four calls. A success fills value or templates depending on the
// call; a successful end fills neither, so there ok is the whole answer.
struct Outcome {
    bool ok = false;
    QString value; // session id or key
    QList<Template> templates;
    // run sets this exactly when it sets ok to false, so a test that has seen !ok may dereference
    // it.
    std::optional<BackendError> error;
};

} // namespace

// Placed after the unnamed namespace has closed, because the macro specialises a template at
// global scope. Call can still be named here without qualification.
Q_DECLARE_METATYPE(Call)

class TestTranscriptionService : public QObject {
    Q_OBJECT

    FakeBackend m_backend;
    // Services get a plain pointer to this manager. As a member it outlives them, since each
    // service is local to its test.
    QNetworkAccessManager m_session;
    // The blanks at both ends show that the token is sent untrimmed: "Bearer " plus two leading
    // spaces gives the three spaces in a row that the header checks expect, and the trailing one
    // must survive too.
    const QString m_token = QStringLiteral("  token with spaces ");

    // Gives each test its own service, so an authentication handler set in one test cannot fire in
    // another.
    std::unique_ptr<TranscriptionService> makeService()
    {
        return std::make_unique<TranscriptionService>(&m_session, m_token);
    }

    // There is no default label, so a compiler that checks enum switches can point out a new
    // enumerator that has no path yet. The final return serves only values outside the
    // enumerators.
    static QString pathOf(Call call)
    {
        switch (call) {
        case Call::start:
            return QStringLiteral("/api/transcription/start");
        case Call::end:
            return QStringLiteral("/api/transcription/end");
        case Call::key:
            return QStringLiteral("/api/deepgram/authenticate");
        case Call::templates:
            return QStringLiteral("/api/templates");
        }
        return {};
    }

    // Routes are registered under method and path together, so this and pathOf must both agree
    // with what the service sends for the call.
    static QByteArray methodOf(Call call)
    {
        return call == Call::start || call == Call::end ? QByteArray("POST") : QByteArray("GET");
    }

    // Runs one call and waits for its completion.
    std::optional<Outcome> run(TranscriptionService& service, Call call,
        const std::optional<QString>& text = QStringLiteral("the transcript"), std::optional<qint64> duration = 42)
    {
        // Stays empty until a callback fills it. That is how callers tell a call that never
        // completed from one that completed with an error, and why they test the outcome before
        // reading it.
        std::optional<Outcome> outcome;
        // Serves both start and key, since each completes with either a string or an error.
        auto fromResult = [&outcome](const Result<QString, BackendError>& r) {
            outcome = r ? Outcome { true, r.value(), {}, {} } : Outcome { false, {}, {}, r.error() };
        };
        switch (call) {
        case Call::start:
            service.startTranscriptionSession(this, fromResult);
            break;
        case Call::end:
            // The id and status are fixed here and reappear in the expected request bodies. This
            // call reports only an optional error, so an empty optional is its success and ok
            // becomes !e.
            service.endTranscriptionSession(QStringLiteral("session-9"), QStringLiteral("completed"), text, duration,
                this, [&outcome](std::optional<BackendError> e) {
                    outcome = Outcome { !e, {}, {}, e };
                });
            break;
        case Call::key:
            service.fetchDeepgramKey(this, fromResult);
            break;
        case Call::templates:
            service.fetchTemplates(this, [&outcome](Result<QList<Template>, BackendError> r) {
                outcome = r ? Outcome { true, {}, r.value(), {} } : Outcome { false, {}, {}, r.error() };
            });
            break;
        }
        (void)QTest::qWaitFor([&] { return outcome.has_value(); }, 10000);
        // The result of qWaitFor is dropped because an empty outcome already says that ten seconds
        // went by without a completion.
        return outcome;
    }

private slots:
    void initTestCase()
    {
        // Qt Test runs none of the test functions when initTestCase fails, so a backend that could
        // not listen is reported once here instead of as a failure in each test.
        QVERIFY(m_backend.isListening());
        m_backend.useAsBackend();
    }

    // Runs before every test function and every table row, so the request counts below start from
    // zero and no route is left over from an earlier row.
    void init()
    {
        m_backend.clearRoutes();
        m_backend.clearRequests();
    }

    void aBlankTokenIsRefused()
    {
        try {
            // The string is blank but not empty, so a constructor that looked only for emptiness
            // would let it through.
            TranscriptionService service(&m_session, QStringLiteral(" \n\t "));
            QFAIL("a blank token must not make a service");
        } catch (const BackendException& e) {
            QVERIFY(e.error().is(LLMTranscriberError::emptyAccessToken));
        }
    }

    void sessionStartAndEndCarryTheirRequests()
    {
        // The reply carries ended_previous_sessions although no check reads it back: without that
        // field the start call fails to decode, as a row of the failure table shows.
        m_backend.on("POST", "/api/transcription/start",
            FakeResponse::json(
                QJsonObject { { "session_id", "s-1" }, { "message", "ok" }, { "ended_previous_sessions", 2 } }));
        m_backend.on("POST", "/api/transcription/end",
            FakeResponse::json(QJsonObject { { "session_id", "session-9" }, { "message", "ended" } }));
        auto service = makeService();

        const auto started = run(*service, Call::start);
        QVERIFY(started && started->ok);
        QCOMPARE(started->value, QStringLiteral("s-1"));
        const auto ended = run(*service, Call::end);
        QVERIFY(ended && ended->ok);
        // Both optionals are passed as empty on purpose, because run would otherwise supply its
        // default text and a duration of 42.
        const auto bare = run(*service, Call::end, std::nullopt, std::nullopt);
        QVERIFY(bare && bare->ok);

        const auto starts = m_backend.requests("POST", "/api/transcription/start");
        QCOMPARE(starts.size(), 1);
        QCOMPARE(starts[0].header("Authorization"), QByteArray("Bearer   token with spaces "));
        QCOMPARE(starts[0].header("Content-Type"), QByteArray("application/json"));
        // Start names a JSON content type but sends no bytes; end is the call that has fields to
        // send.
        QVERIFY(starts[0].body.isEmpty());

        const auto ends = m_backend.requests("POST", "/api/transcription/end");
        QCOMPARE(ends.size(), 2);
        QCOMPARE(ends[0].header("Authorization"), QByteArray("Bearer   token with spaces "));
        QCOMPARE(ends[0].header("Content-Type"), QByteArray("application/json"));
        // Whole objects are compared, so an unexpected extra field fails the test just as a
        // missing one does. The duration must arrive as a JSON number, not as the string "42".
        QCOMPARE(ends[0].json().object(),
            (QJsonObject { { "session_id", "session-9" }, { "status", "completed" },
                { "transcription_text", "the transcript" }, { "duration_seconds", 42 } }));
        // Absent optionals are left out, not written as null.
        QCOMPARE(ends[1].json().object(), (QJsonObject { { "session_id", "session-9" }, { "status", "completed" } }));
    }

    void keyAndTemplates()
    {
        m_backend.on("GET", "/api/deepgram/authenticate", FakeResponse::json(QJsonObject { { "key", "dg-key-1" } }));
        // The second element leaves out category, the one optional field, and must still decode.
        // It has to come back as an empty optional rather than as an empty string.
        m_backend.on("GET", "/api/templates", FakeResponse::json(QByteArray(R"({"templates":[
                {"key":"meeting","title":"Meeting","description":"Notes of a meeting","category":"work"},
                {"key":"lecture","title":"Lecture","description":"Study notes"}]})")));
        auto service = makeService();

        const auto key = run(*service, Call::key);
        QVERIFY(key && key->ok);
        QCOMPARE(key->value, QStringLiteral("dg-key-1"));

        const auto templates = run(*service, Call::templates);
        QVERIFY(templates && templates->ok);
        QCOMPARE(templates->templates.size(), 2);
        QCOMPARE(templates->templates[0],
            (Template { "meeting", "Meeting", "Notes of a meeting", std::optional<QString>("work") }));
        QCOMPARE(templates->templates[1].key, QStringLiteral("lecture"));
        QVERIFY(!templates->templates[1].category);

        // Nothing is cached: a second call asks again.
        QVERIFY(run(*service, Call::templates));
        const auto requests = m_backend.requests("GET", "/api/templates");
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests[0].header("Authorization"), QByteArray("Bearer   token with spaces "));
        // A GET carries no body here, so it must not name a content type either; the key request
        // is held to the same rule.
        QVERIFY(!requests[0].hasHeader("Content-Type"));
        QVERIFY(!m_backend.requests("GET", "/api/deepgram/authenticate")[0].hasHeader("Content-Type"));
    }

    // An empty list is a success with nothing in it. Only ok separates it from a failure, because
    // a failed Outcome has an empty templates list as well.
    void emptyTemplateListIsAResult()
    {
        m_backend.on("GET", "/api/templates", FakeResponse::json(QJsonObject { { "templates", QJsonArray {} } }));
        auto service = makeService();
        const auto templates = run(*service, Call::templates);
        QVERIFY(templates && templates->ok);
        QVERIFY(templates->templates.isEmpty());
    }

    // The rows cover four kinds of failure. A reply that lacks a required field keeps the
    // decoder's domain, a 401 becomes the transcriber's unauthorized error, another HTTP error
    // takes its status as the code, and a success without a body has a code of the call's own:
    // 102, 112 or 122.
    void failures_data()
    {
        QTest::addColumn<Call>("call");
        QTest::addColumn<FakeResponse>("response");
        QTest::addColumn<QString>("domain");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("description"); // exact, or a prefix ending in "*"

        const QString decoding = JsonError::kDecodingErrorDomain;
        const QString transcriber = BackendError::kTranscriberErrorDomain;
        const int unauthorized = int(LLMTranscriberError::unauthorized);

        // The lone "*" leaves an empty prefix, which every description starts with. Such a row
        // pins the domain and the code but not the decoder's wording.
        QTest::newRow("start: reply without ended_previous_sessions")
            << Call::start << FakeResponse::json(QJsonObject { { "session_id", "s" }, { "message", "m" } }) << decoding
            << int(JsonError::keyNotFound) << "*";
        QTest::newRow("start: 500 with text") << Call::start << FakeResponse::text("down", 500) << kDomain << 500
                                              << "Start session API returned HTTP code 500 Response: down";
        // The reply text "expired" must not show up: a 401 gives the fixed sign-in message
        // whatever its body says.
        QTest::newRow("start: 401") << Call::start << FakeResponse::text("expired", 401) << transcriber << unauthorized
                                    << kUnauthorized;
        QTest::newRow("start: success without a body")
            << Call::start << FakeResponse::noBody(200) << kDomain << 102 << "No data received for start session";
        QTest::newRow("end: 500 oops") << Call::end << FakeResponse::text("oops", 500) << kDomain << 500
                                       << "End session API returned HTTP code 500 Response: oops";
        // These bytes are not valid UTF-8, so the message ends after the status and has no
        // "Response:" part at all.
        QTest::newRow("end: 503 not UTF-8") << Call::end << FakeResponse::text(QByteArray("\xff\xfe\xfd"), 503)
                                            << kDomain << 503 << "End session API returned HTTP code 503";
        QTest::newRow("end: reply without message")
            << Call::end << FakeResponse::json(QJsonObject { { "session_id", "s" } }) << decoding
            << int(JsonError::keyNotFound) << "*";
        // The end call decodes its reply too, so even a 204, which by definition has no content,
        // counts as a failure.
        QTest::newRow("end: success without a body")
            << Call::end << FakeResponse::noBody(204) << kDomain << 112 << "No data received for end session";
        QTest::newRow("key: reply without key") << Call::key << FakeResponse::json(QJsonObject { { "token", "t" } })
                                                << decoding << int(JsonError::keyNotFound) << "*";
        QTest::newRow("key: 401") << Call::key << FakeResponse::empty(401) << transcriber << unauthorized
                                  << kUnauthorized;
        // The key call's replies are never quoted: they may hold a key.
        QTest::newRow("key: 500 with a body") << Call::key << FakeResponse::text("key=dg-secret", 500) << kDomain << 500
                                              << "Deepgram auth API returned HTTP code 500";
        QTest::newRow("key: success without a body")
            << Call::key << FakeResponse::noBody(200) << kDomain << 122 << "No data received for Deepgram auth";
        QTest::newRow("templates: element without description")
            << Call::templates << FakeResponse::json(QByteArray(R"({"templates":[{"key":"k","title":"t"}]})"))
            << decoding << int(JsonError::keyNotFound) << "*";
        // The wording of this call leaves out the status, so the number can be read only from
        // code().
        QTest::newRow("templates: 500 busy") << Call::templates << FakeResponse::text("busy", 500) << kDomain << 500
                                             << "Fetching templates failed: busy";
        // Where the end call drops an unreadable body, this one puts "Unknown error" in its place.
        QTest::newRow("templates: 404 not UTF-8") << Call::templates << FakeResponse::text(QByteArray("\xff\xfe"), 404)
                                                  << kDomain << 404 << "Fetching templates failed: Unknown error";
        QTest::newRow("templates: 401") << Call::templates << FakeResponse::empty(401) << transcriber << unauthorized
                                        << kUnauthorized;
    }

    void failures()
    {
        QFETCH(Call, call);
        QFETCH(FakeResponse, response);
        QFETCH(QString, domain);
        QFETCH(int, code);
        QFETCH(QString, description);
        // The route comes from the same Call value that run uses, so a row needs to name only the
        // call and not its method or path.
        m_backend.on(methodOf(call), pathOf(call), response);
        auto service = makeService();
        const auto outcome = run(*service, call);
        QVERIFY(outcome);
        QVERIFY(!outcome->ok);
        QCOMPARE(outcome->error->domain(), domain);
        QCOMPARE(outcome->error->code(), code);
        // A description that ends in a star is compared without it as a prefix; one without a star
        // has to match in full.
        if (description.endsWith(QLatin1Char('*')))
            QVERIFY2(outcome->error->localizedDescription().startsWith(description.chopped(1)),
                qPrintable(outcome->error->localizedDescription()));
        else
            QCOMPARE(outcome->error->localizedDescription(), description);
    }

    void unauthorizedSchedulesTheHandlerForEveryCall_data()
    {
        QTest::addColumn<Call>("call");
        QTest::newRow("start") << Call::start;
        QTest::newRow("end") << Call::end;
        QTest::newRow("key") << Call::key;
        QTest::newRow("templates") << Call::templates;
    }

    // The handler and the error are two separate signals of one 401. The error comes through the
    // call's own callback, and the handler may run on a later turn of the event loop.
    void unauthorizedSchedulesTheHandlerForEveryCall()
    {
        QFETCH(Call, call);
        m_backend.on(methodOf(call), pathOf(call), FakeResponse::empty(401));
        auto service = makeService();
        int handled = 0;
        service->setOnAuthenticationFailure([&handled] {
            // QVERIFY returns only from this lambda when it fails. The counter then stays at 0 and
            // the comparison below fails as well.
            QVERIFY(isMainThread());
            ++handled;
        });
        const auto outcome = run(*service, call);
        QVERIFY(outcome && !outcome->ok);
        QVERIFY(outcome->error->is(LLMTranscriberError::unauthorized));
        QTRY_COMPARE(handled, 1);

        // Without a handler only the error arrives.
        service->setOnAuthenticationFailure({});
        const auto again = run(*service, call);
        QVERIFY(again && again->error->is(LLMTranscriberError::unauthorized));
        QCoreApplication::sendPostedEvents(); // a handler call queued with the error would run now
        // Still the one call from the first half: clearing the handler has to take effect for the
        // next 401 on the same service.
        QCOMPARE(handled, 1);
    }

    // Both replies are 5000 characters long, while the whole message must stay below 700, so only
    // part of a long body may be quoted. The start message also gives the full length, which tells
    // its reader that the quote was cut.
    void replyBodiesInErrorsAreBounded()
    {
        m_backend.on("POST", "/api/transcription/start", FakeResponse::text(QByteArray(5000, 'x'), 502));
        m_backend.on("GET", "/api/templates", FakeResponse::text(QByteArray(5000, 'y'), 500));
        auto service = makeService();
        const auto start = run(*service, Call::start);
        QVERIFY(start && !start->ok);
        QCOMPARE(start->error->code(), 502);
        QVERIFY(start->error->localizedDescription().size() < 700);
        QVERIFY(start->error->localizedDescription().contains(QStringLiteral("5000 characters in all")));
        const auto templates = run(*service, Call::templates);
        QVERIFY(templates && !templates->ok);
        QVERIFY(templates->error->localizedDescription().size() < 700);
    }

    // Each row puts the same marker text into the reply but leads to a different path: a decoded
    // key, a value of the wrong type, a body that does not parse and an HTTP error.
    void nothingFromTheKeyEndpointIsLogged_data()
    {
        QTest::addColumn<FakeResponse>("response");
        QTest::newRow("success") << FakeResponse::json(QJsonObject { { "key", "dg-secret-0123456789" } });
        QTest::newRow("key of the wrong type")
            << FakeResponse::json(QJsonObject { { "key", QJsonArray { "dg-secret-0123456789" } } });
        QTest::newRow("not JSON") << FakeResponse::text("dg-secret-0123456789");
        QTest::newRow("error status") << FakeResponse::text("dg-secret-0123456789", 500);
    }

    void nothingFromTheKeyEndpointIsLogged()
    {
        QFETCH(FakeResponse, response);
        m_backend.on("GET", "/api/deepgram/authenticate", response);
        // The capture has to exist before the service does, so that messages from its construction
        // and from the call are both seen.
        LogCapture logs;
        auto service = makeService();
        const auto outcome = run(*service, Call::key);
        // Only completion is required, because the first row succeeds while others may fail.
        QVERIFY(outcome);
        for (const QString& line : logs.messages())
            QVERIFY2(!line.contains(QStringLiteral("dg-secret")), qPrintable(line));
        // The error's description is a second way out for the reply's text, since callers may show
        // or log it.
        if (!outcome->ok)
            QVERIFY(!outcome->error->localizedDescription().contains(QStringLiteral("dg-secret")));
    }

    void invalidBaseURLFailsBeforeSending()
    {
        // The space makes the host invalid. The configuration is reset right after the variable
        // changes so that the services below see the new address.
        qputenv("PENDRA_API_BASE_URL", "http://bad host");
        resetBackendConfigurationForTesting();
        auto service = makeService();
        const auto start = run(*service, Call::start);
        const auto end = run(*service, Call::end);
        const auto key = run(*service, Call::key);
        const auto templates = run(*service, Call::templates);
        // The good address comes back before the first check, because a failed check returns at
        // once and would leave the bad one in place for later tests.
        m_backend.useAsBackend();
        QVERIFY(start && end && key && templates);
        // Each call has its own code for an unusable address, so the code alone tells which
        // request could not be built.
        QCOMPARE(start->error->code(), 100);
        QCOMPARE(start->error->localizedDescription(), QStringLiteral("Invalid start session API URL"));
        QCOMPARE(end->error->code(), 110);
        QCOMPARE(end->error->localizedDescription(), QStringLiteral("Invalid end session API URL"));
        QCOMPARE(key->error->code(), 120);
        QCOMPARE(key->error->localizedDescription(), QStringLiteral("Invalid Deepgram auth API URL"));
        QCOMPARE(templates->error->code(), 80);
        QCOMPARE(templates->error->localizedDescription(), QStringLiteral("Invalid templates API URL"));
        for (const auto& outcome : { start, end, key, templates })
            QCOMPARE(outcome->error->domain(), kDomain);
        QVERIFY(m_backend.requests().isEmpty());
    }

    void transportFailuresArriveUnchanged()
    {
        QString address;
        {
            // The inner block ends this backend's life. Its address was real a moment ago but has
            // no listener now, so connecting to it is refused.
            FakeBackend gone;
            address = gone.baseURL();
        }
        qputenv("PENDRA_API_BASE_URL", address.toUtf8());
        resetBackendConfigurationForTesting();
        auto service = makeService();
        const auto start = run(*service, Call::start);
        m_backend.useAsBackend();
        QVERIFY(start && !start->ok);
        // The error must still be recognisable as a transport error and not be wrapped in the
        // service's own domain.
        QVERIFY(start->error->isTransport(URLErrorCode::cannotConnectToHost));
    }
};

// The generated main creates a QCoreApplication, which supplies the event loop for networking
// without needing a display. The moc file is included below because the Q_OBJECT class is defined
// in this source file.
QTEST_GUILESS_MAIN(TestTranscriptionService)
#include "tst_transcription_service.moc"
