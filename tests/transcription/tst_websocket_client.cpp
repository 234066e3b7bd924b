/*
 * Runs WebSocketClient against a local fake server and checks the handshake with its bearer token,
 * how incoming messages are read, the pings, and the ways a connection ends. A recording delegate
 * turns each callback into a line of text, so a test compares a whole run of events as one string
 * list. Time is a manual clock, so limits and pings come due when a test advances it. Most tests
 * build the client with makeClient(), wait for the connected event and then act on either end,
 * while QTRY macros keep the event loop turning until messages have travelled.
 */
#include "support/FakeBackend.h"
#include "support/FakeBackendTranscriptionSocket.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"
#include "transcription/WebSocketClient.h"

#include <QPointer>
#include <QTest>
#include <QWebSocket>

#include <memory>

using namespace pendra;
using pendra::test::FakeBackendTranscriptionSocket;
using pendra::test::LogCapture;
using pendra::test::ManualClock;

namespace {

// Writes an absent value as the word none, so that a missing number cannot be mistaken for zero:
// 3.5 gives 3.5, no value gives none.
QString optionalNumber(const std::optional<double>& value)
{
    return value ? QString::number(*value) : QStringLiteral("none");
}

// Every delegate call as one line of text, in order.
struct RecordingDelegate : WebSocketClientDelegate {
    // Grows in call order until a test clears it. messages() clears it after connecting, so that
    // its comparison starts with the message under test.
    QStringList events;

    void webSocketDidConnect() override { events.append(QStringLiteral("connected")); }
    void webSocketDidStartTranscription(const QString& sessionId) override
    {
        events.append(QStringLiteral("started ") + sessionId);
    }
    // Absent fields stay visible in the text: no final flag reads final=0, since the bool is
    // formatted as a number, and a missing end, speaker or session reads none. The last four
    // values go in with one arg() call, which fills %3 to %6 in a single pass.
    void webSocketDidReceiveTranscript(const StreamingTranscriptionResponse& r) override
    {
        events.append(QStringLiteral("transcript '%1' final=%2 start=%3 end=%4 speaker=%5 session=%6")
                          .arg(r.transcript.value_or(QString()))
                          .arg(r.is_final.value_or(false))
                          .arg(optionalNumber(r.start), optionalNumber(r.end),
                              r.speaker ? QString::number(*r.speaker) : QStringLiteral("none"),
                              r.session_id.value_or(QStringLiteral("none"))));
    }
    void webSocketDidStopTranscription() override { events.append(QStringLiteral("stopped")); }
    void webSocketDidReceiveUtteranceEnd() override { events.append(QStringLiteral("utterance end")); }
    void webSocketDidReceiveSpeechStarted() override { events.append(QStringLiteral("speech started")); }
    void webSocketDidReceiveError(const QString& message) override
    {
        events.append(QStringLiteral("error ") + message);
    }
    // Without an error the line is the bare word disconnected. With one, domain and code follow,
    // which is how the tests tell a close code from the server (WebSocketClient) from a failure of
    // the socket (QWebSocket).
    void webSocketDidDisconnect(const std::optional<BackendError>& error) override
    {
        events.append(error ? QStringLiteral("disconnected %1 %2 %3")
                                  .arg(error->domain())
                                  .arg(error->code())
                                  .arg(error->localizedDescription())
                            : QStringLiteral("disconnected"));
    }
};

const QString kToken = QStringLiteral("jwt-access-token");

} // namespace

class TestWebSocketClient : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeBackendTranscriptionSocket> m_server;
    // Held by the test, which can drop it while the client lives on, as
    // aReleasedDelegateHearsNothing() does.
    std::shared_ptr<RecordingDelegate> m_delegate;
    std::unique_ptr<WebSocketClient> m_client;
    // Shared by the tests and not set back between them, so they move it by intervals and do not
    // rely on its reading. It is declared after m_client and so destroyed before it, which is one
    // more reason for cleanup() to reset the client.
    ManualClock m_clock { 0 };

    // A null address, the default, stands for the fake server's own URL; any other string is
    // passed on as given. The delegate is set before the caller can connect, so no event is
    // missed. A second call destroys the former client, and references to it with it.
    WebSocketClient& makeClient(const QString& address = {})
    {
        m_client = std::make_unique<WebSocketClient>(
            address.isNull() ? m_server->url().toString() : address, kToken, nullptr, m_clock);
        m_client->setDelegate(m_delegate);
        return *m_client;
    }

    // Starts the connection and runs the event loop until the delegate has noted connected, for
    // 5000 ms at most, and returns false after that. It looks anywhere in the list, so an entry
    // left from an earlier connection would satisfy it at once.
    bool connectEstablished(WebSocketClient& client)
    {
        client.connect();
        return QTest::qWaitFor([&] { return m_delegate->events.contains(QStringLiteral("connected")); }, 5000);
    }

private slots:
    // Runs before each test and each data row. A check that fails here keeps the test body from
    // running, so the tests can take a listening server for granted.
    void init()
    {
        m_server = std::make_unique<FakeBackendTranscriptionSocket>();
        QVERIFY(m_server->isListening());
        m_delegate = std::make_shared<RecordingDelegate>();
    }

    // The client goes first, while its server still exists. Objects released with deleteLater()
    // wait for an event loop, so they are flushed here and do not reach into the next test.
    void cleanup()
    {
        m_client.reset();
        m_server.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // A server that takes the connection and never answers the handshake: the client gives up after its
    // limit and reports a lost connection, as for any other.
    void unansweredHandshakeIsALostConnection()
    {
        pendra::test::FakeBackend server;
        QVERIFY(server.isListening());
        server.on("GET", QStringLiteral("/ws"), pendra::test::FakeResponse::silent());
        pendra::test::ManualClock clock(0);
        QString address = server.baseURL() + QStringLiteral("/ws");
        // Only the scheme changes. The fake backend gives an http address, which the client
        // refuses, as the http row of addressesThatWouldExposeTheToken_data() shows.
        address.replace(QStringLiteral("http://"), QStringLiteral("ws://"));
        m_client = std::make_unique<WebSocketClient>(address, kToken, nullptr, clock);
        m_client->setDelegate(m_delegate);
        m_client->connect();
        // Waits until the request has arrived, so that the limit is tested on a handshake that is
        // under way.
        QTRY_COMPARE(server.requests().size(), 1);
        // Stops one millisecond short of the limit, where nothing may be reported yet. The single
        // millisecond added next must bring the event, which pins the limit to its exact value.
        clock.advance(WebSocketClient::kHandshakeTimeout - std::chrono::milliseconds(1));
        QVERIFY(m_delegate->events.isEmpty());
        clock.advance(std::chrono::milliseconds(1));
        QCOMPARE(m_delegate->events,
            QStringList { QStringLiteral("disconnected QWebSocket %1 The server did not answer the connection in time.")
                              .arg(int(QAbstractSocket::SocketTimeoutError)) });
        QVERIFY(!m_client->isConnected());
        // A later connection is a new start.
        m_client->disconnect();
        // Nothing is left on the clock after disconnect(), so no timer of this attempt can fire
        // into a later one.
        QCOMPARE(clock.pendingCount(), 0);
    }

    void connectsWithTheTokenAsBearer()
    {
        auto& client = makeClient();
        QVERIFY(connectEstablished(client));
        QVERIFY(client.isConnected());
        // Compares the whole list, so a second handshake fails the check just as a wrong token
        // does.
        QCOMPARE(m_server->authorizationHeaders(), QList<QByteArray> { "Bearer " + kToken.toUtf8() });
        QCOMPARE(m_delegate->events, QStringList { "connected" });

        LogCapture logs;
        client.connect();
        QVERIFY(logs.contains(QStringLiteral("WebSocket already connected")));
        // A ping's round trip: a second connection started by the call would have opened meanwhile.
        m_clock.advance(WebSocketClient::kPingInterval);
        QTRY_COMPARE(m_server->messageCount(QStringLiteral("ping")), 1);
        QCOMPARE(m_server->connectionCount(), 1);
    }

    // Each row pairs a raw message with the events it must cause. An empty list means that the
    // message is ignored: no event, and the connection stays open.
    void messages_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("events");

        QTest::newRow("transcription started")
            << R"({"type":"transcription_started","session_id":"s-1"})" << QStringList { "started s-1" };
        QTest::newRow("transcription started without id") << R"({"type":"transcription_started"})" << QStringList {};
        // The end is computed from the start and the duration: 1.5 + 2.0 = 3.5. The speaker comes
        // from the first word, where it is the text "2", and is reported as a number.
        QTest::newRow("final transcript")
            << R"({"type":"transcript","data":{"is_final":true,"start":1.5,"duration":2.0,"channel":{"alternatives":[{"transcript":"hello there","confidence":0.9,"words":[{"word":"hello","speaker":"2"}]}]}}})"
            << QStringList { "transcript 'hello there' final=1 start=1.5 end=3.5 speaker=2 session=none" };
        // Without a duration there is no end to compute, so it stays absent instead of repeating
        // the start, and a missing final flag counts as false.
        QTest::newRow("transcript without duration or final flag")
            << R"({"type":"transcript","data":{"start":1.5,"channel":{"alternatives":[{"transcript":"hi"}]}}})"
            << QStringList { "transcript 'hi' final=0 start=1.5 end=none speaker=none session=none" };
        QTest::newRow("transcript without channel")
            << R"({"type":"transcript","data":{"is_final":true}})" << QStringList {};
        QTest::newRow("transcript without data") << R"({"type":"transcript"})" << QStringList {};
        QTest::newRow("empty transcript")
            << R"({"type":"transcript","data":{"channel":{"alternatives":[{"transcript":""}]}}})" << QStringList {};
        QTest::newRow("transcription stopped")
            << R"({"type":"transcription_stopped","duration_seconds":12})" << QStringList { "stopped" };
        QTest::newRow("stopped without duration") << R"({"type":"transcription_stopped"})" << QStringList { "stopped" };
        QTest::newRow("error") << R"({"type":"error","error":"quota exceeded"})"
                               << QStringList { "error quota exceeded" };
        QTest::newRow("error without text") << R"({"type":"error"})" << QStringList {};
        QTest::newRow("pong") << R"({"type":"pong"})" << QStringList {};
        QTest::newRow("utterance end") << R"({"type":"utterance_end"})" << QStringList { "utterance end" };
        QTest::newRow("speech started") << R"({"type":"speech_started"})" << QStringList { "speech started" };
        QTest::newRow("unknown type") << R"({"type":"mystery"})" << QStringList {};
        QTest::newRow("numeric type") << R"({"type":5})" << QStringList {};
        QTest::newRow("array") << R"(["type"])" << QStringList {};
        // Cut off inside a string, so the parser rejects the whole text. The client has to drop it
        // and stay connected.
        QTest::newRow("not JSON") << QStringLiteral("{\"type\":\"transcript") << QStringList {};
    }

    void messages()
    {
        QFETCH(QString, message);
        QFETCH(QStringList, events);
        auto& client = makeClient();
        QVERIFY(connectEstablished(client));
        m_delegate->events.clear();

        QVERIFY(m_server->sendText(message));
        // A message behind it marks the point where it has surely been handled.
        QVERIFY(m_server->sendTranscriptionStarted(QStringLiteral("marker")));
        // The marker is expected in every row. Without it, a row with no events would match the
        // empty list before its message had even arrived.
        events.append(QStringLiteral("started marker"));
        QTRY_COMPARE(m_delegate->events, events);
        QVERIFY(client.isConnected());
    }

    // The client keeps the id from the started message and puts it on the transcripts that follow;
    // in messages() transcripts come without that message and read session=none. The end is 0.5 +
    // 1.0 = 1.5.
    void transcriptsCarryTheBackendSession()
    {
        auto& client = makeClient();
        QVERIFY(connectEstablished(client));
        QVERIFY(m_server->sendTranscriptionStarted(QStringLiteral("backend-7")));
        QVERIFY(m_server->sendTranscript(QStringLiteral("good morning"), true, 0.5, 1.0));
        QTRY_COMPARE(m_delegate->events.size(), 3);
        QCOMPARE(m_delegate->events[2],
            QStringLiteral("transcript 'good morning' final=1 start=0.5 end=1.5 speaker=1 session=backend-7"));
        QCOMPARE(client.sessionId(), QStringLiteral("backend-7"));
    }

    // The reason follows the fixed text after a colon. An empty reason leaves just Connection
    // closed, with no colon at the end.
    void closesAreReportedWithTheirCode_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("event");
        QTest::newRow("policy violation with a reason")
            << 1008 << "token rejected"
            << "disconnected WebSocketClient 1008 Connection closed: token rejected";
        QTest::newRow("no reason") << 1011 << ""
                                   << "disconnected WebSocketClient 1011 Connection closed";
    }

    void closesAreReportedWithTheirCode()
    {
        QFETCH(int, code);
        QFETCH(QString, reason);
        QFETCH(QString, event);
        auto& client = makeClient();
        QVERIFY(connectEstablished(client));
        m_server->closeConnection(code, reason);
        QTRY_COMPARE(m_delegate->events, (QStringList { "connected", event }));
        QVERIFY(!client.isConnected());
    }

    // Cut off without a closing handshake, the connection ends with the socket's own error under
    // the QWebSocket domain. Only the beginning is compared, as the wording after the code is not
    // pinned here; the whole event is printed if the check fails.
    void aDroppedConnectionIsAReceiveError()
    {
        auto& client = makeClient();
        QVERIFY(connectEstablished(client));
        m_server->dropConnection();
        QTRY_COMPARE(m_delegate->events.size(), 2);
        QVERIFY2(m_delegate->events[1].startsWith(
                     QStringLiteral("disconnected QWebSocket %1").arg(int(QAbstractSocket::RemoteHostClosedError))),
            qPrintable(m_delegate->events[1]));
        QVERIFY(!client.isConnected());
    }

    // The server must be told to reject before connect() is called. A single event that starts
    // with disconnected also shows that connected was not reported first.
    void aRefusedHandshakeIsReported()
    {
        m_server->setRejectsConnections(true);
        auto& client = makeClient();
        client.connect();
        QTRY_COMPARE(m_delegate->events.size(), 1);
        QVERIFY2(m_delegate->events[0].startsWith(QStringLiteral("disconnected QWebSocket")),
            qPrintable(m_delegate->events[0]));
        QCOMPARE(m_server->rejectedCount(), 1);
    }

    void disconnectEndsTheSocketQuietly()
    {
        auto& client = makeClient();
        QVERIFY(connectEstablished(client));
        QVERIFY(m_server->sendTranscriptionStarted(QStringLiteral("s")));
        QTRY_COMPARE(client.sessionId(), QStringLiteral("s"));
        // A QPointer turns null when its object is deleted, which lets the test watch the socket
        // go after the client has let go of it.
        const QPointer<QWebSocket> socket = client.findChild<QWebSocket*>();
        QVERIFY(socket);
        client.sendJSON(QJsonObject { { "type", "stop_transcription" } });
        // For the caller the end is immediate: isConnected() and sessionId() are back to their
        // empty state when the call returns, while the closing handshake still has to run in the
        // event loop.
        client.disconnect();
        QVERIFY(!client.isConnected());
        QVERIFY(!client.sessionId());
        QTRY_VERIFY(!m_server->isClientConnected());
        // What was sent just before the close still went out.
        QCOMPARE(m_server->messageCount(QStringLiteral("stop_transcription")), 1);
        // The socket goes once its closing handshake is over: the end it reported by then was no news.
        QTRY_VERIFY(!socket);
        QCOMPARE(m_delegate->events, (QStringList { "connected", "started s" }));
    }

    void pingsKeepTheSocketAlive()
    {
        auto& client = makeClient();
        QVERIFY(connectEstablished(client));
        m_clock.advance(WebSocketClient::kPingInterval - std::chrono::milliseconds(1));
        m_clock.advance(std::chrono::milliseconds(1));
        QTRY_COMPARE(m_server->messageCount(QStringLiteral("ping")), 1);
        // One interval, passed in two steps above, brought one ping. Two more intervals in a
        // single advance must bring two and not one, so the count reaches 3.
        m_clock.advance(2 * WebSocketClient::kPingInterval);
        QTRY_COMPARE(m_server->messageCount(QStringLiteral("ping")), 3);
        QCOMPARE(m_server->textMessages().first(), QStringLiteral(R"({"type":"ping"})"));
        QCOMPARE(m_delegate->events, QStringList { "connected" });
        client.disconnect();
        QCOMPARE(m_clock.pendingCount(), 0); // no ping after the end
    }

    void addressesThatWouldExposeTheToken_data()
    {
        QTest::addColumn<QString>("address");
        QTest::newRow("plain ws to a remote host") << "ws://example.com/ws";
        QTest::newRow("http") << "http://127.0.0.1:9/ws";
        QTest::newRow("no host") << "wss://";
        QTest::newRow("not a URL") << "ws://bad host/ws";
    }

    void addressesThatWouldExposeTheToken()
    {
        QFETCH(QString, address);
        auto& client = makeClient(address);
        client.connect();
        // Compared without waiting, so the refusal must be reported before connect() returns, as
        // an error and not as a disconnection.
        QCOMPARE(m_delegate->events, QStringList { "error Invalid WebSocket URL" });
        QVERIFY(!client.isConnected());
    }

    // With the delegate gone, the client must still handle the message and the close.
    // isConnected() is what remains to show that it did.
    void aReleasedDelegateHearsNothing()
    {
        auto& client = makeClient();
        QVERIFY(connectEstablished(client));
        m_delegate.reset();
        QVERIFY(m_server->sendTranscriptionStarted(QStringLiteral("s")));
        m_server->closeConnection(1011);
        QTRY_VERIFY(!client.isConnected());
    }
};

// Gives the test a main() with a QCoreApplication: the sockets need its event loop, but no
// display.
QTEST_GUILESS_MAIN(TestWebSocketClient)
#include "tst_websocket_client.moc"
