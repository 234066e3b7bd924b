/*
 * Checks that one facade gives its session, token and authentication-failure handler to the four
 * service clients it exposes. The tests reach those clients through their common base class, so a
 * single loop can inspect or notify them all. Handler calls are queued on the event loop, so a
 * test has to let events run before it counts them. The last test sends real requests to a fake
 * local server to show that a 401 reply takes the same path.
 */
#include "backend/HealthCheckService.h"
#include "backend/WebContentService.h"
#include "summaries/LLMTranscriber.h"
#include "summaries/SummarizationService.h"
#include "support/FakeBackend.h"
#include "transcription/TranscriptionService.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QTest>

using namespace pendra;
using namespace pendra::test;

namespace {

// The counts of 4 in the handler tests come from the length of this list, so a client added here
// changes them too.
QList<AuthenticatedService*> clientsOf(const LLMTranscriber& facade)
{
    return { &facade.transcriptionService(), &facade.summarizationService(), &facade.webContentService(),
        &facade.healthCheckService() };
}

} // namespace

class TestLLMTranscriber : public QObject {
    Q_OBJECT

    QNetworkAccessManager m_session;

private slots:
    void blankTokensAreRefused_data()
    {
        QTest::addColumn<QString>("token");
        QTest::newRow("empty") << QString();
        QTest::newRow("spaces and newlines") << QStringLiteral(" \n \t\r\n ");
    }
    void blankTokensAreRefused()
    {
        QFETCH(QString, token);
        try {
            LLMTranscriber facade(&m_session, token);
            // QFAIL records the failure and normally returns from the function, so the catch block
            // handles only the refusal itself.
            QFAIL("a blank token was accepted");
        } catch (const BackendException& e) {
            QVERIFY(e.error().is(LLMTranscriberError::emptyAccessToken));
            QCOMPARE(QString::fromUtf8(e.what()),
                QStringLiteral("Access token is empty. Please ensure user is authenticated."));
        }
    }

    void everyClientGetsTheSessionAndTheTokenAsGiven()
    {
        // The padding shows that the token is stored untrimmed: blankness is tested on it, but a
        // token with visible characters keeps its outer spaces.
        const QString token = QStringLiteral(" padded-token ");
        LLMTranscriber facade(&m_session, token);
        QCOMPARE(facade.accessToken(), token);
        QCOMPARE(facade.session(), &m_session);
        QVERIFY(!facade.onAuthenticationFailure());
        for (AuthenticatedService* client : clientsOf(facade)) {
            QCOMPARE(client->accessToken(), token);
            QCOMPARE(client->session(), &m_session);
            QVERIFY(!client->onAuthenticationFailure());
        }
        QCOMPARE(QLatin1String(facade.logger().categoryName()), QLatin1String("pendra.backend.LLMTranscriber"));
        QCOMPARE(QLatin1String(facade.transcriptionService().logger().categoryName()),
            QLatin1String("pendra.backend.TranscriptionService"));
        QCOMPARE(QLatin1String(facade.summarizationService().logger().categoryName()),
            QLatin1String("pendra.backend.SummarizationService"));
    }

    void theHandlerReachesEveryClientAndIsReplaced()
    {
        LLMTranscriber facade(&m_session, QStringLiteral("token"));
        int first = 0;
        int second = 0;
        facade.setOnAuthenticationFailure([&] { ++first; });
        for (AuthenticatedService* client : clientsOf(facade))
            client->notifyAuthenticationFailureIfNeeded(401);
        QCOMPARE(first, 0); // queued, never run inside the client's completion
        // Four clients with one 401 each give 4 calls.
        QTRY_COMPARE(first, 4);

        facade.setOnAuthenticationFailure([&] { ++second; });
        for (AuthenticatedService* client : clientsOf(facade)) {
            client->notifyAuthenticationFailureIfNeeded(401);
            // The 403 must not count: four clients with two statuses each would give 8 calls, yet
            // 4 are expected.
            client->notifyAuthenticationFailureIfNeeded(403);
        }
        QTRY_COMPARE(second, 4);
        // The first handler stays at 4, so setting a new one replaces the old one instead of
        // adding to it.
        QCOMPARE(first, 4);

        // An empty function removes the handler from the facade's clients as well.
        facade.setOnAuthenticationFailure({});
        for (AuthenticatedService* client : clientsOf(facade)) {
            QVERIFY(!client->onAuthenticationFailure());
            client->notifyAuthenticationFailureIfNeeded(401);
        }
        QCoreApplication::sendPostedEvents(); // the queued handler calls run now, if any were queued
        // 4 calls from the first handler and 4 from the second. A late extra call from the 403s
        // would also show up here.
        QCOMPARE(first + second, 8);
    }

    void aReleasedFacadeRunsNoHandler()
    {
        int handled = 0;
        {
            LLMTranscriber facade(&m_session, QStringLiteral("token"));
            facade.setOnAuthenticationFailure([&] { ++handled; });
            // The call is queued while the facade is alive, and the end of this scope destroys the
            // facade before the event loop can deliver it.
            facade.webContentService().notifyAuthenticationFailureIfNeeded(401);
        }
        QCoreApplication::sendPostedEvents(); // a call queued on the released facade would run now
        QCOMPARE(handled, 0);
    }

    void facadesAreIndependent()
    {
        LLMTranscriber a(&m_session, QStringLiteral("token-a"));
        LLMTranscriber b(&m_session, QStringLiteral("token-b"));
        // Only a gets a handler. Finding one on a client of b would mean that the two facades
        // share state.
        a.setOnAuthenticationFailure([] {});
        for (AuthenticatedService* client : clientsOf(b)) {
            QVERIFY(!client->onAuthenticationFailure());
            QCOMPARE(client->accessToken(), QStringLiteral("token-b"));
        }
    }

    void unauthorizedRepliesBehindTheFacadeReachTheHandler()
    {
        FakeBackend backend;
        backend.useAsBackend();
        backend.on("POST", "/api/parse-url", FakeResponse::empty(401));
        backend.on("GET", "/api/health/protected", FakeResponse::empty(401));
        LLMTranscriber facade(&m_session, QStringLiteral("token"));
        int handled = 0;
        facade.setOnAuthenticationFailure([&] { ++handled; });
        int completed = 0;
        facade.webContentService().fetchWebPageContent(
            QStringLiteral("u"), this, [&](Result<WebPageContent, BackendError> r) {
                // A failed QVERIFY returns from this lambda only. The counter below it then stays
                // put, and the wait for two completions fails as well.
                QVERIFY(r.error().is(LLMTranscriberError::unauthorized));
                ++completed;
            });
        facade.healthCheckService().performAuthenticatedHealthCheck(
            this, [&](Result<HealthCheckResult, BackendError> r) {
                QVERIFY(r.error().is(LLMTranscriberError::unauthorized));
                ++completed;
            });
        QTRY_COMPARE(completed, 2);
        QTRY_COMPARE(handled, 2);
        // One request per call: a 401 is not sent again.
        QCOMPARE(backend.requests().size(), 2);
    }
};

// Runs the tests with an event loop but no GUI. The class with Q_OBJECT lives in a .cpp file, so
// the moc output has to be included after it.
QTEST_GUILESS_MAIN(TestLLMTranscriber)
#include "tst_llm_transcriber.moc"
