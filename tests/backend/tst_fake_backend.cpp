/*
 * Tests the scripted HTTP server that other tests use in place of the real backend. Each test
 * scripts routes on a new FakeBackend, sends real requests through a QNetworkAccessManager and
 * compares what the client saw with what the server recorded. send() returns at once with an
 * Exchange that its reply handlers fill in later, so a test must let the event loop run, mostly
 * through the QTRY macros, before it reads the result.
 */
#include "support/FakeBackend.h"

#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>

using namespace pendra::test;

namespace {

// What the client has seen of one request so far. The test and the reply's handlers share it, so
// it lives on even if the test drops its pointer.
struct Exchange {
    // Stays 0 until the reply has finished, and also afterwards if no HTTP status ever came.
    int status = 0;
    QByteArray body;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QList<QByteArray> reads; // the body as it arrived, one entry per readyRead
    // Not null while the request is running and null once it has finished, so a test can wait for
    // the end even when no status arrives.
    QNetworkReply* reply = nullptr;
};

} // namespace

class TestFakeBackend : public QObject {
    Q_OBJECT

    QNetworkAccessManager m_nam;

    std::shared_ptr<Exchange> send(const QByteArray& method, const QString& pathAndQuery, const QByteArray& body = {},
        const QList<QPair<QByteArray, QByteArray>>& headers = {}, int timeoutMs = 0)
    {
        auto exchange = std::make_shared<Exchange>();
        QNetworkRequest request(QUrl(m_backend->baseURL() + pathAndQuery));
        for (const auto& [name, value] : headers)
            request.setRawHeader(name, value);
        // Zero sets no transfer timeout; only the test of the silent route passes one.
        if (timeoutMs > 0)
            request.setTransferTimeout(timeoutMs);
        QNetworkReply* reply = m_nam.sendCustomRequest(request, method, body);
        exchange->reply = reply;
        // Body bytes are gathered as they arrive, so a test can look at a stream that is still
        // open.
        connect(reply, &QNetworkReply::readyRead, this, [exchange, reply] {
            const QByteArray bytes = reply->readAll();
            exchange->reads.append(bytes);
            exchange->body += bytes;
        });
        // The last bytes are added before the status is set, so a test that waits for the status
        // finds the body complete. Bytes picked up here do not count as an entry in reads.
        connect(reply, &QNetworkReply::finished, this, [exchange, reply] {
            exchange->body += reply->readAll();
            exchange->status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            exchange->error = reply->error();
            // Cleared before the deferred deletion, so that no test can reach a deleted reply
            // through the exchange.
            exchange->reply = nullptr;
            reply->deleteLater();
        });
        return exchange;
    }

    std::unique_ptr<FakeBackend> m_backend;

private slots:
    // A new server for each test starts without routes, recorded requests or open streams from the
    // one before.
    void init()
    {
        m_backend = std::make_unique<FakeBackend>();
        QVERIFY(m_backend->isListening());
    }
    void cleanup() { m_backend.reset(); }

    void recordsEveryRequest()
    {
        // The route is registered without a query, while the request below has one; matching must
        // go by the path alone.
        m_backend->on("POST", "/api/echo", FakeResponse::json(QJsonObject { { "ok", true } }, 201));
        QSignalSpy spy(m_backend.get(), &FakeBackend::requestReceived);
        auto first = send("POST", "/api/echo?x=1&y=two%20words", R"({"a":1})", { { "Authorization", "Bearer t" } });
        QTRY_COMPARE(first->status, 201);
        QCOMPARE(first->body, QByteArray(R"({"ok":true})"));
        QCOMPARE(spy.count(), 1);
        const RecordedRequest request = m_backend->requests().first();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.path, QStringLiteral("/api/echo"));
        QCOMPARE(request.query.queryItemValue("y", QUrl::FullyDecoded), QStringLiteral("two words"));
        // The header was sent as Authorization and is looked up in lower case, since HTTP header
        // names ignore case.
        QCOMPARE(request.header("authorization"), QByteArray("Bearer t"));
        QCOMPARE(request.json().object().value("a").toInt(), 1);
        QCOMPARE(m_backend->requests("POST", "/api/echo").size(), 1);
    }

    void unscriptedRoutesAnswer404()
    {
        auto exchange = send("GET", "/nowhere");
        QTRY_COMPARE(exchange->status, 404);
        QVERIFY(exchange->body.contains("No route for GET /nowhere"));
    }

    void sequencesRepeatTheirLastAnswerOverKeptAliveConnections()
    {
        // Two answers are scripted for three requests; the third must get the second answer again.
        m_backend->onSequence("GET", "/s", { FakeResponse::text("one"), FakeResponse::text("two", 503) });
        QList<std::shared_ptr<Exchange>> done;
        for (int i = 0; i < 3; ++i) {
            done.append(send("GET", "/s"));
            // Waiting before the next request keeps the answers in order and leaves the connection
            // free to be used again.
            QTRY_VERIFY(done.last()->status != 0);
        }
        QCOMPARE(done[0]->body, QByteArray("one"));
        QCOMPARE(done[1]->status, 503);
        QCOMPARE(done[2]->body, QByteArray("two"));
        QCOMPARE(m_backend->requests().size(), 3);
    }

    void handlersSeeTheRequest()
    {
        // The answer is computed from the recorded request, so the body must have been read
        // completely before the handler runs.
        m_backend->onRequest(
            "PUT", "/h", [](const RecordedRequest& r) { return FakeResponse::text(r.body.toUpper()); });
        auto exchange = send("PUT", "/h", "shout");
        QTRY_COMPARE(exchange->body, QByteArray("SHOUT"));
    }

    void chunkedBodiesArriveOverTime()
    {
        m_backend->on("GET", "/c", FakeResponse::chunked({ "alpha,", "beta,", "gamma" }, 50));
        auto exchange = send("GET", "/c");
        QTRY_COMPARE(exchange->status, 200);
        QCOMPARE(exchange->body, QByteArray("alpha,beta,gamma"));
        // Three pieces are sent, but neighbours may be joined on the way; two separate reads are
        // enough to show that the body did not come in one go.
        QVERIFY(exchange->reads.size() >= 2);
    }

    void eventStreamsPushAndClose()
    {
        // The final true keeps the stream open after the scripted events;
        // eventStreamThatEndsByItself leaves it out.
        m_backend->on("POST", "/sse",
            FakeResponse::eventStream(
                { SseEvent::message("first"), SseEvent::message("two\nlines", "delta", 30) }, true));
        auto exchange = send("POST", "/sse", "{}");
        QTRY_COMPARE(m_backend->openStreamCount(), 1);
        // A line break in the message becomes a second data line within the same event. The wait
        // is on the body, because the status stays 0 while the stream is open.
        QTRY_VERIFY(exchange->body.contains("event: delta\ndata: two\ndata: lines\n\n"));
        QVERIFY(exchange->body.startsWith("data: first\n\n"));
        QVERIFY(exchange->reply); // still open

        m_backend->pushEvent(SseEvent::rawBytes(": keep-alive\n\n"));
        m_backend->pushEvent(SseEvent::message("late"), "/elsewhere"); // another path: not sent
        m_backend->pushEvent(SseEvent::message("pushed"), "/sse");
        // The event for the other path was pushed before this one, so once this one is here, the
        // absence of "late" below means that it was not sent on this stream.
        QTRY_VERIFY(exchange->body.endsWith("data: pushed\n\n"));
        QVERIFY(exchange->body.contains(": keep-alive\n\n"));
        QVERIFY(!exchange->body.contains("late"));

        m_backend->closeStreams();
        QTRY_VERIFY(!exchange->reply);
        // Closing the stream on the server side counts as a normal end for the client, not as a
        // network error.
        QCOMPARE(exchange->error, QNetworkReply::NoError);
        QCOMPARE(m_backend->openStreamCount(), 0);
    }

    void eventStreamThatEndsByItself()
    {
        m_backend->on("GET", "/sse", FakeResponse::eventStream({ SseEvent::message("only") }));
        auto exchange = send("GET", "/sse");
        // The status is set only when the reply finishes, so this also shows that the stream
        // closed without closeStreams().
        QTRY_COMPARE(exchange->status, 200);
        QCOMPARE(exchange->body, QByteArray("data: only\n\n"));
    }

    void closeDelimitedAndEmptyBodies()
    {
        m_backend->on("GET", "/none", FakeResponse::noBody(502));
        m_backend->on("GET", "/empty", FakeResponse::empty(500));
        // Both requests run at the same time, and each must get the status of its own route.
        auto none = send("GET", "/none");
        auto empty = send("GET", "/empty");
        QTRY_COMPARE(none->status, 502);
        QTRY_COMPARE(empty->status, 500);
        QVERIFY(none->body.isEmpty() && empty->body.isEmpty());
    }

    void delaysHangUpsAndSilence()
    {
        m_backend->on("GET", "/late", FakeResponse::text("late").after(100));
        m_backend->on("GET", "/hang", FakeResponse::hangUp());
        m_backend->on("GET", "/silent", FakeResponse::silent());
        auto late = send("GET", "/late");
        auto hang = send("GET", "/hang");
        // The server never answers this route, so the client's 200 ms timeout has to end the
        // request.
        auto silent = send("GET", "/silent", {}, {}, 200);
        QTRY_COMPARE(late->body, QByteArray("late"));
        // The connection drops before any status line, so the wait is on the reply being gone;
        // waiting for a status would run into the time limit.
        QTRY_VERIFY(!hang->reply);
        QCOMPARE(hang->status, 0);
        QVERIFY(hang->error != QNetworkReply::NoError);
        QTRY_VERIFY(!silent->reply);
        // Qt reports a transfer timeout as a cancelled operation.
        QCOMPARE(silent->error, QNetworkReply::OperationCanceledError);
    }

    void waitsForRequests()
    {
        m_backend->on("GET", "/w", FakeResponse::text("x"));
        // The returned exchanges are dropped on purpose; the reply handlers hold them until the
        // requests are done.
        send("GET", "/w");
        send("GET", "/w");
        QVERIFY(m_backend->waitForRequests(2));
        // No third request is sent, so the wait must give up after 50 ms and return false.
        QVERIFY(!m_backend->waitForRequests(3, 50));
    }
};

QTEST_GUILESS_MAIN(TestFakeBackend)
#include "tst_fake_backend.moc"
