/*
 * Runs DeepgramStreamingManager over WebSocket connections to a fake service, while every wait of
 * the manager sits on a ManualClock that moves only when a test advances it. init() starts the
 * service and points the address variable at it, makeManager() routes the callbacks into m_events,
 * and connectOpen() brings both ends up. A test then sends results, breaks the connection or
 * advances the clock, and compares the recorded events with what the service counted. Network
 * traffic still needs the event loop, so its effects are awaited with QTRY checks. The last slots
 * check the delay formula and the JSON records without a connection.
 */
#include "support/FakeLiveTranscriptionServer.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"
#include "transcription/DeepgramResponse.h"
#include "transcription/DeepgramStreamingManager.h"
#include "transcription/LiveTranscriptionEndpoint.h"

#include "platform/JsonCoding.h"

#include <QTest>

#include <memory>

using namespace pendra;
using pendra::test::FakeLiveTranscriptionServer;
using pendra::test::LogCapture;
using pendra::test::ManualClock;
using namespace std::chrono_literals;

namespace {
// Given both to the manager and to the service as the key it expects. A test makes the service
// refuse connections by changing the expected key.
const QString kKey = QStringLiteral("dg-streaming-key-0123456789abcdef");

// What the manager's callbacks reported, in order of arrival. init() empties it, so the counts
// belong to one test run.
struct Events {
    QList<StreamingTranscriptionResponse> transcripts;
    QList<BackendError> errors;
    int connected = 0;
    int disconnected = 0;
};
} // namespace

class TestDeepgramStreamingManager : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<FakeLiveTranscriptionServer> m_server;
    std::unique_ptr<DeepgramStreamingManager> m_manager;
    Events m_events;
    // One clock serves all tests and init() does not reset it. The checks for a pending count of 0
    // therefore also need earlier managers to leave nothing scheduled.
    ManualClock m_clock { 0 };

    // Replaces any earlier manager and hooks up all callbacks before the caller can connect, so
    // that no event is missed. The reference is good until the next call or cleanup().
    DeepgramStreamingManager& makeManager(const QString& language = QStringLiteral("multi"))
    {
        m_manager = std::make_unique<DeepgramStreamingManager>(kKey, QStringLiteral("session-5"), language, m_clock);
        m_manager->onTranscriptReceived
            = [this](const StreamingTranscriptionResponse& r) { m_events.transcripts.append(r); };
        m_manager->onError = [this](const BackendError& e) { m_events.errors.append(e); };
        m_manager->onConnected = [this] { ++m_events.connected; };
        m_manager->onDisconnected = [this] { ++m_events.disconnected; };
        return *m_manager;
    }

    bool connectOpen(DeepgramStreamingManager& manager)
    {
        manager.connect();
        // The two ends may learn of the connection at different moments. A test that sends from
        // the service right away needs its end to be open as well.
        return QTest::qWaitFor([&] { return manager.isConnected() && m_server->isClientConnected(); }, 5000);
    }

    void sendResult(const FakeLiveTranscriptionServer::Result& result)
    {
        // A failing QVERIFY returns from this helper only: the failure is recorded, but the
        // calling test carries on.
        QVERIFY(m_server->sendText(QString::fromUtf8(FakeLiveTranscriptionServer::resultJson(result))));
    }

    // Waits for a reconnect to be scheduled and lets its wait pass; the wait, or 0 when none came.
    double passNextReconnectWait()
    {
        // The clock lists its delays in seconds, the constant counts milliseconds.
        const double keepAlive = double(DeepgramStreamingManager::kKeepAliveInterval.count()) / 1000.0;
        const auto pending = [&] {
            // Whatever is not the keep-alive counts as the reconnect, so this fits only moments
            // when no finish limit is running, and a reconnect wait as long as the keep-alive
            // would be overlooked.
            for (double delay : m_clock.pendingDelays())
                if (delay != keepAlive)
                    return delay;
            return 0.0;
        };
        if (!QTest::qWaitFor([&] { return pending() > 0; }, 5000))
            return 0;
        // Read before the clock moves, because advancing fires the timer and takes it off the
        // list.
        const double delay = pending();
        m_clock.advance(delay);
        return delay;
    }

private slots:
    void init()
    {
        m_server = std::make_unique<FakeLiveTranscriptionServer>();
        QVERIFY(m_server->listen());
        m_server->setExpectedKey(kKey);
        // Must be set before a manager connects: without the variable the endpoint falls back to
        // the public Deepgram host.
        qputenv(LiveTranscriptionEndpoint::kAddressVariable, m_server->url().toEncoded());
        m_events = {};
    }

    void cleanup()
    {
        // The manager goes first, while the service it talks to still exists, so tearing down the
        // service can't set off callbacks or a reconnect.
        m_manager.reset();
        m_server.reset();
        qunsetenv(LiveTranscriptionEndpoint::kAddressVariable);
    }

    void connectsWithItsOwnQueryEscaped()
    {
        // Unescaped, this value would add a parameter of its own, and the query would hold ten
        // entries instead of nine.
        const QString language = QStringLiteral("en&encoding=mulaw");
        auto& manager = makeManager(language);
        QVERIFY(connectOpen(manager));
        QCOMPARE(m_events.connected, 1);
        QVERIFY(manager.connectionStartTime());

        const auto handshake = m_server->lastHandshake();
        QCOMPARE(handshake.path, QStringLiteral("/v1/listen"));
        const QList<QPair<QString, QString>> expected { { "model", "nova-3" }, { "language", language },
            { "smart_format", "true" }, { "filler_words", "false" }, { "punctuate", "true" },
            { "interim_results", "true" }, { "utterance_end_ms", "1000" }, { "utterances", "true" },
            { "vad_events", "true" } };
        // The lists are compared entry by entry, so the order of the parameters is fixed too.
        QCOMPARE(handshake.query.queryItems(QUrl::FullyDecoded), expected);
        QCOMPARE(handshake.headers.value("authorization"), "Bearer " + kKey.toUtf8());
    }

    void resultsAreDeliveredAndUnreadableMessagesSkipped()
    {
        auto& manager = makeManager();
        QVERIFY(connectOpen(manager));
        // Has to be registered before the message arrives. The test also fails if the warning
        // never comes, and the pattern wants it to name the missing field.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("unreadable message.*word"));

        sendResult(FakeLiveTranscriptionServer::makeResult("how are you", false, 2.0, 0.9, 3));
        // The word has a start but no text, which makes the whole message unreadable.
        // DeepgramResultReader would drop just that word.
        QVERIFY(m_server->sendText(
            R"({"type":"Results","channel":{"alternatives":[{"transcript":"bad","words":[{"start":1}]}]}})"));
        sendResult(FakeLiveTranscriptionServer::makeResult("", true, 3.0, 0.5));
        QVERIFY(m_server->sendText(R"({"type":"UtteranceEnd","last_word_end":3.5})"));
        sendResult(FakeLiveTranscriptionServer::makeResult("fine thanks", true, 3.5, 1.0, 1));

        // Five messages lead to three transcripts: the unreadable one and UtteranceEnd deliver
        // nothing.
        QTRY_COMPARE(m_events.transcripts.size(), 3);
        const auto& interim = m_events.transcripts[0];
        QCOMPARE(interim.transcript, QStringLiteral("how are you"));
        QCOMPARE(interim.is_final, false);
        QCOMPARE(interim.start, 2.0);
        QCOMPARE(interim.end, 2.9);
        QCOMPARE(interim.speaker, 3);
        QCOMPARE(interim.session_id, QStringLiteral("session-5"));
        QCOMPARE(interim.words->size(), 3);
        QCOMPARE(interim.words->at(1).word, QStringLiteral("are"));

        // An empty transcript is still a result of this client.
        QCOMPARE(m_events.transcripts[1].transcript, QString());
        QCOMPARE(m_events.transcripts[1].is_final, true);
        QCOMPARE(m_events.transcripts[2].transcript, QStringLiteral("fine thanks"));
        QCOMPARE(m_events.transcripts[2].speaker, 1);
        // A skipped message is not reported as an error and does not cost the connection.
        QVERIFY(m_events.errors.isEmpty());
        QVERIFY(manager.isConnected());
    }

    void keepAliveIsATextMessage()
    {
        auto& manager = makeManager();
        QVERIFY(connectOpen(manager));
        m_clock.advance(DeepgramStreamingManager::kKeepAliveInterval - 1ms);
        m_clock.advance(1ms);
        QTRY_COMPARE(m_server->textMessageCount(QStringLiteral("KeepAlive")), 1);
        // The two advances above add up to one interval and one message. Two more intervals in a
        // single step must give two more, 3 in total, so the timer has to start again while the
        // clock is still moving.
        m_clock.advance(2 * DeepgramStreamingManager::kKeepAliveInterval);
        QTRY_COMPARE(m_server->textMessageCount(QStringLiteral("KeepAlive")), 3);
        QCOMPARE(m_server->emptyBinaryMessageCount(), 0);
        QVERIFY(m_server->isClientConnected());
    }

    void unexpectedLossReconnects_data()
    {
        QTest::addColumn<bool>("closeFrame");
        QTest::newRow("close frame") << true;
        QTest::newRow("dropped connection") << false;
    }

    void unexpectedLossReconnects()
    {
        QFETCH(bool, closeFrame);
        auto& manager = makeManager();
        QVERIFY(connectOpen(manager));
        QVERIFY(manager.sendAudio(QByteArray(640, 2)));
        // Wait for the audio to arrive before cutting the connection, or part of it could be lost
        // and the total at the end would be short.
        QTRY_COMPARE(m_server->totalAudioBytes(), 640);

        if (closeFrame)
            m_server->closeConnection(1011, QStringLiteral("NET-0001"));
        else
            m_server->dropConnection();

        // The first attempt waits one second, and the connection is made only once the clock has
        // passed it.
        QCOMPARE(passNextReconnectWait(), 1.0);
        QTRY_COMPARE(m_server->connectionCount(), 2);
        QTRY_COMPARE(m_events.connected, 2);
        QCOMPARE(m_events.disconnected, 1);
        // Success sets the count back, so a later loss starts again at the shortest wait.
        QCOMPARE(manager.reconnectAttempts(), 0);
        // Only a failure is an error; a close is repaired silently.
        QCOMPARE(m_events.errors.size(), closeFrame ? 0 : 1);
        if (!closeFrame)
            QCOMPARE(m_events.errors[0].domain(), QStringLiteral("QWebSocket"));

        sendResult(FakeLiveTranscriptionServer::makeResult("back again", true, 0, 1));
        QTRY_COMPARE(m_events.transcripts.size(), 1);
        QVERIFY(manager.sendAudio(QByteArray(320, 1)));
        // The service adds up audio over both connections: 640 + 320 = 960.
        QTRY_COMPARE(m_server->totalAudioBytes(), 960);
    }

    void reconnectingStopsAfterTheLimit()
    {
        auto& manager = makeManager();
        manager.maxReconnectAttempts = 2;
        QVERIFY(connectOpen(manager));
        // The open connection is not affected, but from now on each new handshake is refused.
        m_server->setExpectedKey(QStringLiteral("some-other-key"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Reconnecting exhausted after 2 attempts"));
        m_server->closeConnection(1011, QStringLiteral("gone"));

        QCOMPARE(passNextReconnectWait(), 1.0);
        QCOMPARE(passNextReconnectWait(), 2.0);
        // One accepted handshake and two refused ones make 3. Each refusal is an error, while the
        // close that started it is not, hence 2 errors.
        QTRY_COMPARE(m_server->handshakes().size(), 3);
        QTRY_COMPARE(m_events.errors.size(), 2);
        QCOMPARE(m_events.errors[0].code(), int(QAbstractSocket::ConnectionRefusedError));
        // Only the loss of an open connection counts as a disconnect; the failed attempts add
        // none.
        QCOMPARE(m_events.disconnected, 1);
        QCOMPARE(m_clock.pendingCount(), 0); // given up
        QVERIFY(!manager.isConnected());
    }

    void disconnectFinishesTheStreamWithoutReconnecting()
    {
        // At 1000 bytes for each result, the 1500 bytes sent below fill one and leave 500 over.
        // The second result belongs to the end of the stream, so the manager must go on delivering
        // after disconnect().
        m_server->setBytesPerResult(1000);
        m_server->enqueueResult(FakeLiveTranscriptionServer::makeResult("said before", true, 0, 1));
        m_server->enqueueResult(FakeLiveTranscriptionServer::makeResult("said last", true, 1, 1));
        auto& manager = makeManager();
        QVERIFY(connectOpen(manager));
        QVERIFY(manager.sendAudio(QByteArray(1000, 1)));
        QVERIFY(manager.sendAudio(QByteArray(500, 1)));
        manager.disconnect();
        // Audio is refused from the moment disconnect() is called.
        QVERIFY(!manager.sendAudio(QByteArray(500, 1)));

        QTRY_COMPARE(m_events.disconnected, 1);
        // Checked without waiting: all transcripts must have been delivered before the disconnect
        // is reported.
        QCOMPARE(m_events.transcripts.size(), 2);
        QCOMPARE(m_events.transcripts[1].transcript, QStringLiteral("said last"));
        QCOMPARE(m_server->textMessageCount(QStringLiteral("CloseStream")), 1);
        QVERIFY(m_events.errors.isEmpty());
        QCOMPARE(m_clock.pendingCount(), 0); // no reconnect, no keep-alive, no finish limit left
        QCOMPARE(m_server->connectionCount(), 1);
        QCOMPARE(m_events.disconnected, 1);
    }

    // A service that never finishes the stream is closed once the finish limit has passed on the clock.
    void disconnectClosesAServiceThatNeverFinishes()
    {
        m_server->setIgnoresCloseStream(true);
        auto& manager = makeManager();
        QVERIFY(connectOpen(manager));
        manager.disconnect();
        // Let the request reach the service before the clock moves, so that the limit is what ends
        // the connection.
        QTRY_COMPARE(m_server->textMessageCount(QStringLiteral("CloseStream")), 1);
        m_clock.advance(DeepgramStreamingManager::kFinishTimeout - 1ms);
        QCOMPARE(m_events.disconnected, 0);
        // Capturing starts one millisecond before the limit, so the message found can only come
        // from the last step.
        LogCapture logs;
        m_clock.advance(1ms);
        QVERIFY(logs.contains(QStringLiteral("did not finish the stream in time")));
        QTRY_COMPARE(m_events.disconnected, 1);
        QTRY_VERIFY(!m_server->isClientConnected());
        QCOMPARE(m_clock.pendingCount(), 0);
        QCOMPARE(m_server->connectionCount(), 1);
    }

    void invalidAddressIsAnErrorWithoutReconnect()
    {
        // Unencrypted ws to another host is refused by the endpoint, so there is no URL to open.
        qputenv(LiveTranscriptionEndpoint::kAddressVariable, "ws://transcription.example.net");
        auto& manager = makeManager();
        manager.connect();
        // The error is raised inside connect() itself, which is why nothing here waits for it. A
        // retry would meet the same address, so none is scheduled.
        QCOMPARE(m_events.errors.size(), 1);
        QCOMPARE(m_events.errors[0].domain(), QStringLiteral("DeepgramStreamingManager"));
        QCOMPARE(m_events.errors[0].code(), 400);
        QCOMPARE(m_events.errors[0].localizedDescription(), QStringLiteral("Invalid WebSocket URL"));
        QCOMPARE(m_clock.pendingCount(), 0);
        QVERIFY(m_server->handshakes().isEmpty());
    }

    void reconnectDelays_data()
    {
        QTest::addColumn<int>("attempt");
        QTest::addColumn<double>("expected");
        // The wait doubles from one second. The sixth would be 32 and is held at the limit of 30,
        // as is the seventh. Attempts are numbered from 1 here, while
        // TranscriptionManager::reconnectionDelay() starts at 0.
        const double delays[] = { 1, 2, 4, 8, 16, 30, 30 };
        for (int i = 0; i < 7; ++i)
            QTest::addRow("attempt %d", i + 1) << i + 1 << delays[i];
    }

    void reconnectDelays()
    {
        QFETCH(int, attempt);
        QFETCH(double, expected);
        QCOMPARE(DeepgramStreamingManager::reconnectDelay(attempt, 30), expected);
    }

    void messageRecords()
    {
        const QByteArray json = R"({"type":"Results","channel_index":[0,1],"start":1,"is_final":true,"extra":5,
            "channel":{"alternatives":[{"transcript":"hi","words":[{"word":"hi","speaker":0}]}]}})";
        // The unknown field "extra" is ignored and the missing duration stays empty; neither makes
        // the message unreadable.
        Result<DeepgramResponse, BackendError> response = decodeJson<DeepgramResponse>(json);
        QVERIFY(response);
        QCOMPARE(response->channel_index, (QList<qint64> { 0, 1 }));
        QCOMPARE(response->start, 1.0);
        QVERIFY(!response->duration);
        QCOMPARE(response->channel->alternatives->first().words->first().speaker, 0);

        Result<QByteArray, BackendError> encoded = encodeJson(response.value());
        QVERIFY(encoded);
        // Empty fields are left out when encoding, not written as null, and unknown ones are not
        // carried along. What remains decodes to an equal record.
        QVERIFY(!encoded->contains("duration"));
        QVERIFY(!encoded->contains("extra"));
        QCOMPARE(decodeJson<DeepgramResponse>(encoded.value()).value(), response.value());

        // A value of the wrong type or a word without its text fails the whole message, whereas
        // null counts as absent and an empty channel is accepted, as the last line shows.
        QVERIFY(!decodeJson<DeepgramResponse>(R"({"channel_index":[0.5]})"));
        QVERIFY(!decodeJson<DeepgramResponse>(R"({"is_final":"yes"})"));
        QVERIFY(!decodeJson<DeepgramResponse>(R"({"channel":{"alternatives":[{"words":[{"speaker":1}]}]}})"));
        QVERIFY(decodeJson<DeepgramResponse>(R"({"start":null,"channel":{}})"));
    }
};

QTEST_GUILESS_MAIN(TestDeepgramStreamingManager)
#include "tst_deepgram_streaming_manager.moc"
