/*
 * Runs the public and the authenticated health check against a FakeBackend and compares the
 * outcome with the exact user-facing messages. The public check always yields a HealthCheckResult,
 * with failures put into its message, whereas the authenticated one yields a Result that can also
 * hold a BackendError. The address under test comes from the process-wide backend configuration,
 * so init() points it back to the fake server before each test, and pointAt() redirects it within
 * one. The run helpers turn the asynchronous completions into return values by running the event
 * loop.
 */
#include "backend/BackendConfiguration.h"
#include "backend/HealthCheckService.h"
#include "support/FakeBackend.h"
#include "support/TestSupport.h"

#include <QNetworkAccessManager>
#include <QTest>

using namespace pendra;
using namespace pendra::test;

// Lets a FakeResponse be a column in the test tables, which store their values by meta-type.
Q_DECLARE_METATYPE(FakeResponse)

class TestHealthCheckService : public QObject {
    Q_OBJECT

    FakeBackend m_backend;
    QNetworkAccessManager m_session;

    HealthCheckResult runPublicCheck()
    {
        std::optional<HealthCheckResult> result;
        HealthCheckService::performHealthCheck(this, [&](HealthCheckResult r) { result = std::move(r); });
        // If no completion arrives within 10 seconds, a marker text is returned that no test
        // expects, so the caller fails with a readable message.
        if (!QTest::qWaitFor([&] { return result.has_value(); }, 10000))
            return { false, QStringLiteral("<no completion>") };
        return *result;
    }

    // Two levels must be told apart: an empty optional means the completion never ran, while a
    // Result without a value means the check ran and reported an error. Callers therefore test the
    // optional first.
    std::optional<Result<HealthCheckResult, BackendError>> runAuthenticatedCheck(HealthCheckService& service)
    {
        std::optional<Result<HealthCheckResult, BackendError>> result;
        service.performAuthenticatedHealthCheck(
            this, [&](Result<HealthCheckResult, BackendError> r) { result = std::move(r); });
        (void)QTest::qWaitFor([&] { return result.has_value(); }, 10000);
        return result;
    }

    void pointAt(const QByteArray& base)
    {
        // The base address is stored after its first use, so changing the variable has no effect
        // without the reset.
        qputenv("PENDRA_API_BASE_URL", base);
        resetBackendConfigurationForTesting();
    }

private slots:
    // One server serves the whole class. The address is set again because some tests move it
    // elsewhere, and the recorded requests are cleared so that the count of one in publicCheck
    // holds for each row.
    void init()
    {
        m_backend.useAsBackend();
        m_backend.clearRoutes();
        m_backend.clearRequests();
    }

    // The public check succeeds only with status 200 and a body that is not empty and is valid
    // UTF-8; that body then becomes the message. Otherwise the message has the status code and the
    // body.
    void publicCheck_data()
    {
        QTest::addColumn<FakeResponse>("response");
        QTest::addColumn<bool>("success");
        QTest::addColumn<QString>("message");
        QTest::newRow("200 with a body") << FakeResponse::text("{\"status\":\"ok\"}") << true << "{\"status\":\"ok\"}";
        QTest::newRow("200 empty") << FakeResponse::empty(200) << false
                                   << "API returned a 200 OK but the response body was empty or unreadable.";
        // The bytes FF and FE cannot occur in UTF-8, so the body cannot be turned into text.
        QTest::newRow("200 not UTF-8") << FakeResponse::text("\xff\xfe") << false
                                       << "API returned a 200 OK but the response body was empty or unreadable.";
        QTest::newRow("503 with a body") << FakeResponse::text("maintenance", 503) << false
                                         << "Status code: 503. maintenance";
        QTest::newRow("503 not UTF-8") << FakeResponse::text("\xff", 503) << false << "Status code: 503. Unknown error";
        // The public check sends no token, so a 401 gets no special treatment here.
        QTest::newRow("401 is just a status") << FakeResponse::text("who?", 401) << false << "Status code: 401. who?";
        QTest::newRow("503 empty") << FakeResponse::empty(503) << false << "Status code: 503. Unknown error";
        // A gateway's HTML page is not shown to the user; the same text as for an unreadable body
        // takes its place.
        QTest::newRow("502 gateway page") << FakeResponse::text(
            "<html>\r\n<head><title>502 Bad Gateway</title></head>\r\n<body></body>\r\n</html>\r\n", 502, "text/html")
                                          << false << "Status code: 502. Unknown error";
    }
    void publicCheck()
    {
        QFETCH(FakeResponse, response);
        m_backend.on("GET", "/api/health", response);
        // The capture has to exist before the check starts, or the two address lines would be
        // missed.
        ConsoleCapture console;
        const HealthCheckResult result = runPublicCheck();
        QTEST(result.success, "success");
        QTEST(result.message, "message");
        QCOMPARE(m_backend.requests().size(), 1);
        QVERIFY(!m_backend.requests().first().hasHeader("Authorization"));
        QVERIFY(console.contains(QStringLiteral("🔍 [HealthCheck] kBaseURL = ") + m_backend.baseURL()));
        QVERIFY(console.contains(
            QStringLiteral("🔍 [HealthCheck] Full URL = ") + m_backend.baseURL() + QStringLiteral("/api/health")));
    }

    void publicCheckFailuresAreMessages()
    {
        QString gone;
        {
            // The inner server is started only to obtain an address and is gone at the end of the
            // block, so nothing listens there when the check runs.
            FakeBackend closed;
            gone = closed.baseURL();
        }
        pointAt(gone.toUtf8());
        HealthCheckResult result = runPublicCheck();
        QVERIFY(!result.success);
        // Only the prefix is fixed, since the rest is the network layer's own text.
        QVERIFY2(result.message.startsWith(QStringLiteral("Network error: ")), qPrintable(result.message));

        // The space makes the host name invalid, so the check must fail before any request; the
        // message shows the full address it tried.
        pointAt("http://bad host");
        result = runPublicCheck();
        QVERIFY(!result.success);
        QCOMPARE(result.message, QStringLiteral("Invalid health check URL: http://bad host/api/health"));
    }

    // Unlike the public check, a 200 counts as success whatever the body. A message field in the
    // JSON is passed on, and a body without one, not JSON or empty gives the fixed text.
    void authenticatedCheck_data()
    {
        QTest::addColumn<FakeResponse>("response");
        QTest::addColumn<bool>("success");
        QTest::addColumn<QString>("message");
        const QString ok = QStringLiteral("Authenticated connection successful!");
        QTest::newRow("status and message")
            << FakeResponse::json(QByteArray(R"({"status":"ok","message":"Hello, user"})")) << true << "Hello, user";
        QTest::newRow("status only") << FakeResponse::json(QByteArray(R"({"status":"ok"})")) << true << ok;
        QTest::newRow("not JSON") << FakeResponse::text("fine") << true << ok;
        QTest::newRow("empty") << FakeResponse::empty(200) << true << ok;
        QTest::newRow("500") << FakeResponse::text("database down", 500) << false
                             << "Error: Status code 500 - database down";
        QTest::newRow("500 not UTF-8") << FakeResponse::text("\xff", 500) << false
                                       << "Error: Status code 500 - Unknown error";
        QTest::newRow("504 gateway page") << FakeResponse::text(
            "<!DOCTYPE html><html><body><h1>504 Gateway Time-out</h1></body></html>", 504, "text/html")
                                          << false << "Error: Status code 504 - Unknown error";
    }
    void authenticatedCheck()
    {
        QFETCH(FakeResponse, response);
        m_backend.on("GET", "/api/health/protected", response);
        // The blanks around the token are there to show that it is sent as given: the header below
        // has two spaces after Bearer and one at the end.
        HealthCheckService service(&m_session, QStringLiteral(" tok "));
        const auto result = runAuthenticatedCheck(service);
        QVERIFY(result && result->ok());
        QTEST(result->value().success, "success");
        QTEST(result->value().message, "message");
        QCOMPARE(m_backend.requests().first().header("Authorization"), QByteArray("Bearer  tok "));
    }

    void authenticatedUnauthorizedRunsTheHandlerSetWhenItRuns()
    {
        // A 401 on the protected route does two things: the completion gets an unauthorized error,
        // and the handler for failed authentication is called afterwards.
        m_backend.on("GET", "/api/health/protected", FakeResponse::empty(401));
        HealthCheckService service(&m_session, QStringLiteral("tok"));
        int first = 0;
        int second = 0;
        service.setOnAuthenticationFailure([&] { ++first; });
        std::optional<Result<HealthCheckResult, BackendError>> result;
        service.performAuthenticatedHealthCheck(this, [&](Result<HealthCheckResult, BackendError> r) {
            result = std::move(r);
            // Replaced before the queued reaction runs: the new handler is the one called.
            service.setOnAuthenticationFailure([&] { ++second; });
        });
        // The handler runs later than the completion, so waiting for it also ensures that result
        // is filled before it is read.
        QTRY_COMPARE(second, 1);
        QCOMPARE(first, 0);
        QVERIFY(result->error().is(LLMTranscriberError::unauthorized));
        QCOMPARE(
            result->error().localizedDescription(), QStringLiteral("Authentication failed. Please sign in again."));
    }

    void authenticatedFailuresAreErrors()
    {
        HealthCheckService service(&m_session, QStringLiteral("tok"));
        // The service was created before the address changed, so the check has to read the address
        // when it runs, not at construction.
        pointAt("http://bad host");
        auto result = runAuthenticatedCheck(service);
        // An invalid address is an error of the Result here, while the public check reports it as
        // an unsuccessful result with a message.
        QVERIFY(result && !result->ok());
        QCOMPARE(result->error().domain(), QStringLiteral("HealthCheckService"));
        QCOMPARE(result->error().code(), 50);
        QCOMPARE(result->error().localizedDescription(), QStringLiteral("Invalid URL"));

        QString gone;
        {
            FakeBackend closed;
            gone = closed.baseURL();
        }
        pointAt(gone.toUtf8());
        result = runAuthenticatedCheck(service);
        QVERIFY(result && !result->ok());
        // Failures of the connection keep a domain of their own, so callers can tell them from the
        // service's own errors such as the invalid address above.
        QCOMPARE(result->error().domain(), BackendError::kURLErrorDomain);
    }

    void blankTokenIsRefused()
    {
        // A token of nothing but white space is refused in the constructor, so no service exists
        // that would send an empty Bearer header.
        QVERIFY_THROWS_EXCEPTION(BackendException, HealthCheckService(&m_session, QStringLiteral(" \n ")));
    }
};

QTEST_GUILESS_MAIN(TestHealthCheckService)
#include "tst_health_check_service.moc"
