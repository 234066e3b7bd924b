/*
 * Runs TranscriptionManager against a fake backend socket and checks its states, texts, errors and
 * reconnections. makeManager() joins the manager to the server's address, a recording delegate and
 * a ManualClock; startTranscribing() then takes it through connecting and connected to
 * transcribing, the last step being triggered by the backend's message. Tests go on to send
 * messages, drop or refuse connections, or advance the clock, and compare the delegate's lists
 * with the server's counts. Network effects need the event loop and are awaited, while
 * reconnection waits pass only when the clock is advanced.
 */
#include "support/FakeBackendTranscriptionSocket.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"
#include "transcription/TranscriptionManager.h"

#include <QTest>

#include <memory>

using namespace pendra;
using namespace std::chrono_literals;
using pendra::test::FakeBackendTranscriptionSocket;
using pendra::test::LogCapture;
using pendra::test::ManualClock;

namespace {

// Keeps every callback in the order it came, so a test can compare whole sequences and notice a
// repeated or missing one. Nothing clears the lists; init() makes a new delegate instead.
struct RecordingDelegate : TranscriptionManagerDelegate {
    QList<TranscriptionState> states;
    QList<QPair<QString, bool>> updates;
    QList<BackendError> errors;

    void transcriptionManagerDidUpdateTranscript(TranscriptionManager&, const QString& text, bool isFinal) override
    {
        updates.append({ text, isFinal });
    }
    void transcriptionManagerDidChangeState(TranscriptionManager&, TranscriptionState state) override
    {
        states.append(state);
    }
    void transcriptionManagerDidFail(TranscriptionManager&, const BackendError& error) override
    {
        errors.append(error);
    }
};

using State = TranscriptionState;

} // namespace

class TestTranscriptionManager : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeBackendTranscriptionSocket> m_server;
    std::shared_ptr<RecordingDelegate> m_delegate;
    std::unique_ptr<TranscriptionManager> m_manager;
    // Shared by all tests and not reset, so a pending count of 0 also depends on earlier managers
    // having taken their timers with them.
    ManualClock m_clock { 0 };

    // The delegate and the limit are set before the caller connects, so even the first state
    // change is recorded. The reference ends with the next call or with cleanup().
    TranscriptionManager& makeManager(int maxAttempts = 3)
    {
        m_manager = std::make_unique<TranscriptionManager>(m_server->url().toString(), QStringLiteral("jwt"), m_clock);
        m_manager->setDelegate(m_delegate);
        m_manager->setMaxReconnectionAttempts(maxAttempts);
        return *m_manager;
    }

    // The wait of the reconnection pending on the clock (the socket's pings and handshake limit aside), 0 when
    // none is.
    double pendingReconnectionDelay() const
    {
        const double ping = double(WebSocketClient::kPingInterval.count()) / 1000.0;
        const double handshake = double(WebSocketClient::kHandshakeTimeout.count()) / 1000.0;
        // Timers are told apart by their length alone. A reconnection wait as long as the ping or
        // the handshake limit would be passed over; the tests here use waits of 1, 2 and 4
        // seconds.
        for (double delay : m_clock.pendingDelays())
            if (delay != ping && delay != handshake)
                return delay;
        return 0;
    }

    // Waits for the next reconnection to be scheduled and lets its wait pass; the wait, or 0 when none came.
    double passNextReconnectionWait()
    {
        if (!QTest::qWaitFor([&] { return pendingReconnectionDelay() > 0; }, 5000))
            return 0;
        // Taken before advancing, since the timer leaves the list when it fires.
        const double delay = pendingReconnectionDelay();
        m_clock.advance(delay);
        return delay;
    }

    // Connected, with a transcription running under the given backend session.
    bool startTranscribing(TranscriptionManager& manager, const QString& sessionId = QStringLiteral("backend-1"))
    {
        manager.connect();
        // The backend can send its message only to an open connection, so this wait can't be left
        // out.
        if (!QTest::qWaitFor([&] { return manager.state() == State::connected; }, 5000))
            return false;
        m_server->sendTranscriptionStarted(sessionId);
        return QTest::qWaitFor([&] { return manager.state() == State::transcribing; }, 5000);
    }

private slots:
    void init()
    {
        m_server = std::make_unique<FakeBackendTranscriptionSocket>();
        QVERIFY(m_server->isListening());
        m_delegate = std::make_shared<RecordingDelegate>();
    }

    void cleanup()
    {
        m_manager.reset();
        m_server.reset();
        // Objects given to deleteLater() would otherwise live on until an event loop gets to them,
        // possibly in the next test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void aConversationGoesThroughItsStates()
    {
        auto& manager = makeManager();
        m_server->setStopDurationSeconds(12);
        QVERIFY(startTranscribing(manager, QStringLiteral("backend-42")));
        QCOMPARE(manager.sessionId(), QStringLiteral("backend-42"));
        QCOMPARE(m_server->authorizationHeaders(), QList<QByteArray> { "Bearer jwt" });

        manager.stopTranscription();
        // The state changes within the call; the return to connected has to wait for the backend's
        // answer.
        QCOMPARE(manager.state(), State::stopping);
        QTRY_COMPARE(manager.state(), State::connected);
        QVERIFY(!manager.sessionId());
        QCOMPARE(m_server->messageCount(QStringLiteral("stop_transcription")), 1);
        // The whole list is compared, so a state that was reported twice or skipped would fail
        // here.
        QCOMPARE(m_delegate->states,
            (QList { State::connecting, State::connected, State::transcribing, State::stopping, State::connected }));
        QVERIFY(m_delegate->errors.isEmpty());
    }

    void operationsOutOfTurnOnlyLog()
    {
        auto& manager = makeManager();
        manager.connect();
        QTRY_COMPARE(manager.state(), State::connected);
        // Created once the connection is up, so that only messages from the two calls out of turn
        // are captured.
        LogCapture logs;
        manager.stopTranscription();
        manager.connect();
        QVERIFY(logs.contains(QStringLiteral("Stop transcription called in state: Connected")));
        QVERIFY(logs.contains(QStringLiteral("Connect called in state: Connected")));
        QCOMPARE(manager.state(), State::connected);
        // A ping goes out on the same socket after anything the calls sent, and a second connection would have
        // opened during its round trip.
        m_clock.advance(WebSocketClient::kPingInterval);
        QTRY_COMPARE(m_server->messageCount(QStringLiteral("ping")), 1);
        QCOMPARE(m_server->messageCount(QStringLiteral("stop_transcription")), 0);
        QCOMPARE(m_server->connectionCount(), 1);
    }

    void finalTextsAccumulate()
    {
        auto& manager = makeManager();
        QVERIFY(startTranscribing(manager));
        m_server->sendTranscript(QStringLiteral("Hello there."), true, 0, 1.0);
        m_server->sendTranscript(QStringLiteral("How are"), false, 1, 0.5);
        m_server->sendTranscript(QStringLiteral("How are you?"), true, 1, 1.0);
        m_server->sendTranscript(QStringLiteral("Fine"), false, 2, 0.5);
        QTRY_COMPARE(m_delegate->updates.size(), 4);
        // Each final text is added with a space after it. The interim "How are" is not kept,
        // because the final text of the same segment replaces it.
        QCOMPARE(manager.fullTranscript(), QStringLiteral("Hello there. How are you? "));
        // "Fine" is not final yet, so it is the current text and not part of the full one.
        QCOMPARE(manager.currentTranscript(), QStringLiteral("Fine"));
        // The delegate gets each piece as it was sent, not the text accumulated so far.
        QCOMPARE(m_delegate->updates,
            (QList<QPair<QString, bool>> {
                { "Hello there.", true }, { "How are", false }, { "How are you?", true }, { "Fine", false } }));
    }

    void serverErrorsReachTheDelegate()
    {
        auto& manager = makeManager();
        QVERIFY(startTranscribing(manager));
        m_server->sendJson(QJsonObject { { "type", "error" }, { "error", "quota exceeded" } });
        QTRY_COMPARE(m_delegate->errors.size(), 1);
        QCOMPARE(m_delegate->errors[0].domain(), QStringLiteral("TranscriptionError"));
        QCOMPARE(m_delegate->errors[0].localizedDescription(), QStringLiteral("Server error: quota exceeded"));
        // An error message from the backend is passed on, but it does not end the transcription.
        QCOMPARE(manager.state(), State::transcribing);
    }

    void aPolicyViolationIsNotRetried()
    {
        auto& manager = makeManager();
        QVERIFY(startTranscribing(manager));
        // 1008 is the WebSocket close code for a policy violation. The manager takes it as final,
        // since another attempt would present the same token.
        m_server->closeConnection(1008, QStringLiteral("token expired"));
        QTRY_COMPARE(manager.state(), State::disconnected);
        // Not awaited: the error must have been reported by the time the state reads disconnected.
        QCOMPARE(m_delegate->errors.size(), 1);
        QCOMPARE(m_delegate->errors[0].domain(), QStringLiteral("WebSocketClient"));
        QCOMPARE(m_delegate->errors[0].code(), 1008);
        QCOMPARE(m_delegate->errors[0].localizedDescription(), QStringLiteral("Connection closed: token expired"));
        QCOMPARE(m_clock.pendingCount(), 0);
        QCOMPARE(m_server->connectionCount(), 1);
        QCOMPARE(manager.reconnectionAttempts(), 0);
    }

    void anUnexpectedLossIsRepaired()
    {
        auto& manager = makeManager();
        QVERIFY(startTranscribing(manager));
        m_server->dropConnection();
        QCOMPARE(passNextReconnectionWait(), 1.0);
        QTRY_COMPARE(m_server->connectionCount(), 2);
        // The repair restores the connection only. The manager is back in connected, not
        // transcribing, until the backend announces a new session.
        QTRY_COMPARE(manager.state(), State::connected);
        QCOMPARE(m_delegate->errors.size(), 1);
        QCOMPARE(m_delegate->errors[0].domain(), QStringLiteral("QWebSocket"));
        // The one attempt that was used is forgotten once it succeeds.
        QCOMPARE(manager.reconnectionAttempts(), 0);
    }

    void reconnectionBacksOffAndGivesUp()
    {
        LogCapture logs;
        // Set before connect(), so the very first connection fails as well and starts the series
        // of attempts.
        m_server->setRejectsConnections(true);
        auto& manager = makeManager(3);
        manager.connect();

        QCOMPARE(passNextReconnectionWait(), 1.0);
        QCOMPARE(passNextReconnectionWait(), 2.0);
        QCOMPARE(passNextReconnectionWait(), 4.0);
        // Four connections fail, the first and its three retries, with one error each. The fifth
        // error is the manager giving up.
        QTRY_COMPARE(m_delegate->errors.size(), 5);
        QCOMPARE(m_server->rejectedCount(), 4);
        const BackendError& last = m_delegate->errors.last();
        QCOMPARE(last.domain(), QStringLiteral("TranscriptionError"));
        QCOMPARE(last.localizedDescription(), QStringLiteral("Failed to reconnect after multiple attempts"));
        QVERIFY(logs.contains(QStringLiteral("Scheduling reconnection attempt 1/3 in 1.000000s")));
        QVERIFY(logs.contains(QStringLiteral("Scheduling reconnection attempt 2/3 in 2.000000s")));
        QVERIFY(logs.contains(QStringLiteral("Scheduling reconnection attempt 3/3 in 4.000000s")));
        QVERIFY(logs.contains(QStringLiteral("Max reconnection attempts reached")));
        QCOMPARE(m_clock.pendingCount(), 0); // given up: nothing more is tried
        QCOMPARE(manager.state(), State::disconnected);
    }

    void aSuccessfulConnectionResetsTheCount()
    {
        m_server->rejectNextConnections(2);
        auto& manager = makeManager(3);
        manager.connect();
        QCOMPARE(passNextReconnectionWait(), 1.0);
        QCOMPARE(passNextReconnectionWait(), 2.0);
        QTRY_COMPARE(manager.state(), State::connected);
        QCOMPARE(m_server->rejectedCount(), 2);
        // Two refused connections, two errors; the third connection succeeds and adds none.
        QCOMPARE(m_delegate->errors.size(), 2);
        QCOMPARE(manager.reconnectionAttempts(), 0);

        // The next loss has the full number of attempts again.
        m_server->setRejectsConnections(true);
        m_server->dropConnection();
        QCOMPARE(passNextReconnectionWait(), 1.0);
        QCOMPARE(passNextReconnectionWait(), 2.0);
        QCOMPARE(passNextReconnectionWait(), 4.0);
        QTRY_COMPARE(m_delegate->errors.last().localizedDescription(),
            QStringLiteral("Failed to reconnect after multiple attempts"));
        // Two refusals from the first half and three retries from the second. The dropped
        // connection had been accepted, so it is not counted.
        QCOMPARE(m_server->rejectedCount(), 2 + 3);
    }

    void reconnectionDelaysDouble()
    {
        // The argument is the number of attempts already made, so 0 gives the first wait. Each
        // further one doubles it: 1000 ms times 2 to the power of 3 is 8000 ms.
        QCOMPARE(TranscriptionManager::reconnectionDelay(0), 1000ms);
        QCOMPARE(TranscriptionManager::reconnectionDelay(1), 2000ms);
        QCOMPARE(TranscriptionManager::reconnectionDelay(2), 4000ms);
        QCOMPARE(TranscriptionManager::reconnectionDelay(3), 8000ms);
    }

    void disconnectNeverLeadsToAReconnection()
    {
        auto& manager = makeManager();
        QVERIFY(startTranscribing(manager));
        manager.disconnect();
        // The state is disconnected as soon as the call returns, while the server notices the
        // closed socket later.
        QCOMPARE(manager.state(), State::disconnected);
        QTRY_VERIFY(!m_server->isClientConnected());
        // Nobody called stopTranscription(): disconnect() itself ends the running transcription
        // before it closes the socket.
        QCOMPARE(m_server->messageCount(QStringLiteral("stop_transcription")), 1);
        // This covers the socket's ping timer as well as any reconnection.
        QCOMPARE(m_clock.pendingCount(), 0);
        QCOMPARE(m_server->connectionCount(), 1);
        QVERIFY(m_delegate->errors.isEmpty());
        QCOMPARE(m_delegate->states.last(), State::disconnected);

        // And it can connect again afterwards.
        manager.connect();
        QTRY_COMPARE(manager.state(), State::connected);
        QCOMPARE(m_server->connectionCount(), 2);
    }

    void disconnectCancelsAPendingReconnection()
    {
        auto& manager = makeManager();
        manager.connect();
        QTRY_COMPARE(manager.state(), State::connected);
        m_server->dropConnection();
        // The count reaches 1 when the reconnection is scheduled. Its wait of one second is still
        // on the clock, because nothing has advanced it.
        QTRY_COMPARE(manager.reconnectionAttempts(), 1);
        manager.disconnect();
        QCOMPARE(manager.reconnectionAttempts(), 0);
        QCOMPARE(m_clock.pendingCount(), 0);
        // Far beyond the one second that was pending, so a timer that survived disconnect() would
        // fire here.
        m_clock.advance(60s);
        QCOMPARE(manager.state(), State::disconnected); // a reconnection would be connecting by now
        QCOMPARE(m_server->connectionCount(), 1);
    }

    void releasingTheManagerClosesItsSocket()
    {
        auto& manager = makeManager();
        QVERIFY(startTranscribing(manager));
        // Destroying the manager must do the same as disconnect(): stop the transcription, then
        // close. The reference from makeManager() is dead after this line, so only the server can
        // be asked.
        m_manager.reset();
        QTRY_VERIFY(!m_server->isClientConnected());
        QCOMPARE(m_server->messageCount(QStringLiteral("stop_transcription")), 1);
    }
};

QTEST_GUILESS_MAIN(TestTranscriptionManager)
#include "tst_transcription_manager.moc"
