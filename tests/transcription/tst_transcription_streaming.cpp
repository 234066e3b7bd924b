/*
 * Follows live audio streaming from the key request to the closing of the socket, with one fake
 * serving the key over HTTP and another playing the live transcription server. A started stream
 * first fetches a key, then connects, sends the audio that was waiting and passes results to the
 * caller's closures, which record them in StreamEvents; SendOutcomes records what became of each
 * chunk. For each test, init builds a server, publishes its address in an environment variable and
 * creates the service, and cleanup takes these down in the reverse direction. Most checks that
 * follow network activity poll the event loop, while those made without waiting pin down what must
 * already be true when a call returns.
 */
#include "platform/MainThread.h"
#include "support/FakeBackend.h"
#include "support/FakeLiveTranscriptionServer.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"
#include "transcription/DeepgramDelegateHandler.h"
#include "transcription/LiveTranscriptionEndpoint.h"
#include "transcription/TranscriptionService.h"

#include <QJsonObject>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>

using namespace pendra;
using namespace pendra::test;

// Needed for the response column of the key failure table.
Q_DECLARE_METATYPE(FakeResponse)

namespace {

// The fake server accepts this key by default and serveKey hands out the same one, so a plain
// start connects without further setup.
const QString kKey = QStringLiteral("dg-short-lived-key-0123456789");
// Differs from the first key so that a handshake shows which of the two a reconnect used.
const QString kFreshKey = QStringLiteral("dg-fresh-key-abcdefghijklmn");

// What the streaming caller's closures were told, in order.
struct StreamEvents {
    // Counts confirmations, not connections. One healthy connection confirms itself twice, so 2
    // means one connection and 4 means two.
    int connects = 0;
    QList<StreamingTranscriptionResponse> transcripts;
    QList<BackendError> errors;
};

// The completions of sent chunks, from whatever thread they come.
struct SendOutcomes {
    // Mutable so that the const readers can lock it too.
    mutable QMutex mutex;
    // One entry for each completion, in the order they ran; an empty optional stands for a chunk
    // that was sent.
    QList<std::optional<BackendError>> outcomes;

    // The closure holds a pointer to this object, which therefore has to outlive every chunk it
    // was passed with.
    TranscriptionService::SendCompletion completion()
    {
        return [this](const std::optional<BackendError>& error) {
            QMutexLocker lock(&mutex);
            outcomes.append(error);
        };
    }
    int count() const
    {
        QMutexLocker lock(&mutex);
        return int(outcomes.size());
    }
    int succeeded() const
    {
        QMutexLocker lock(&mutex);
        return int(std::count_if(outcomes.begin(), outcomes.end(), [](const auto& e) { return !e; }));
    }
    // Returns a copy taken under the lock, so the caller can walk through it while further
    // completions arrive.
    QList<std::optional<BackendError>> all() const
    {
        QMutexLocker lock(&mutex);
        return outcomes;
    }
};

// The fill byte marks a chunk, so that comparing lists of chunks also shows whether their order
// was kept.
QByteArray pcm(int bytes, char fill)
{
    return QByteArray(bytes, fill);
}

} // namespace

class TestTranscriptionStreaming : public QObject {
    Q_OBJECT

    FakeBackend m_backend;
    QNetworkAccessManager m_session;
    std::unique_ptr<FakeLiveTranscriptionServer> m_server;
    // The reconnect delay is measured on this clock, so a test ends the wait by advancing it
    // instead of sleeping.
    ManualClock m_clock;
    // Declared last and so destroyed first, ahead of the clock and the network manager it was
    // given.
    std::unique_ptr<TranscriptionService> m_service;

    // Returns null when the server cannot listen. QVERIFY works only in functions that return
    // void, so the check is left to the caller.
    std::unique_ptr<FakeLiveTranscriptionServer> makeServer(const QString& key = kKey)
    {
        auto server = std::make_unique<FakeLiveTranscriptionServer>();
        if (!server->listen())
            return nullptr;
        server->setExpectedKey(key);
        return server;
    }

    // The address takes effect for streams started afterwards, even on a service that already
    // exists. Tests use this to send the next stream to another server.
    void useServer(const FakeLiveTranscriptionServer& server)
    {
        qputenv(LiveTranscriptionEndpoint::kAddressVariable, server.url().toEncoded());
    }

    void startStream(const std::shared_ptr<StreamEvents>& events, const QString& sessionId = QStringLiteral("sess-1"),
        const QString& language = QStringLiteral("multi"))
    {
        // The closures share ownership of the events, so a result that comes after the test
        // function has returned, or after the service is gone, still has somewhere to go.
        m_service->startStreaming(
            sessionId, language,
            [events](const StreamingTranscriptionResponse& response) {
                // A failure here leaves only the lambda, so the transcript is not recorded and the
                // count the test waits for is not reached.
                QVERIFY(isMainThread());
                events->transcripts.append(response);
            },
            [events] { ++events->connects; }, [events](const BackendError& error) { events->errors.append(error); });
    }

    void serveKey(const QString& key = kKey)
    {
        m_backend.on("GET", "/api/deepgram/authenticate", FakeResponse::json(QJsonObject { { "key", key } }));
    }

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
        m_server = makeServer();
        QVERIFY(m_server);
        useServer(*m_server);
        // Built last, once the server is listening and its address is published.
        m_service = std::make_unique<TranscriptionService>(&m_session, QStringLiteral("access-token"), m_clock);
    }

    void cleanup()
    {
        // The service goes first while the server is still up, because the closing exchange of its
        // stream needs a peer to answer it.
        m_service.reset();
        // A stopped client finishes on its own; let it, so nothing outlives the test.
        if (m_server)
            QTRY_VERIFY(!m_server->isClientConnected());
        // Deletes what was handed to deleteLater now, instead of during the next test. A null
        // receiver means all objects of this thread.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        m_server.reset();
        qunsetenv(LiveTranscriptionEndpoint::kAddressVariable);
    }

    void aStreamedSessionKeepsTheResultsThatArriveAfterTheLastChunk()
    {
        LogCapture logs;
        m_backend.on("POST", "/api/transcription/start",
            FakeResponse::json(QJsonObject {
                { "session_id", "sess-77" }, { "message", "started" }, { "ended_previous_sessions", 0 } }));
        m_backend.on("POST", "/api/transcription/end",
            FakeResponse::json(QJsonObject { { "session_id", "sess-77" }, { "message", "ended" } }));
        serveKey();
        // The stream below is started with "en" rather than the helper's default, so the language
        // the server requires here has to come from the caller's argument.
        m_server->setRequiredQueryItems(
            { { "language", "en" }, { "encoding", "linear16" }, { "sample_rate", "16000" } });
        // One result comes while audio flows; the last two only once the service is asked to finish.
        m_server->setBytesPerResult(16000);
        // The three chunks come to 24576 bytes, past 16000 but short of 32000, so the audio
        // releases only the first result. The other two stay queued until the stream is asked to
        // close. The second is an interim version of the third.
        m_server->enqueueResult(FakeLiveTranscriptionServer::makeResult("first part", true, 0.0, 0.5, 0));
        m_server->enqueueResult(FakeLiveTranscriptionServer::makeResult("last words", false, 0.5, 0.2, 1));
        m_server->enqueueResult(FakeLiveTranscriptionServer::makeResult("last words spoken", true, 0.5, 0.3, 1));

        std::optional<Result<QString, BackendError>> session;
        m_service->startTranscriptionSession(this, [&](Result<QString, BackendError> r) { session = r; });
        QTRY_VERIFY(session.has_value());
        QVERIFY(session->ok());

        auto events = std::make_shared<StreamEvents>();
        // The id the backend returned is passed on here and has to come back in the transcripts.
        startStream(events, session->value(), QStringLiteral("en"));
        SendOutcomes sends;
        const QList<QByteArray> chunks { pcm(8192, 1), pcm(8192, 2), pcm(8192, 3) };
        // The first chunk comes before the key: it waits and is reported only once really sent.
        m_service->sendAudio(chunks[0], sends.completion());
        QCOMPARE(sends.count(), 0);
        // No events have been processed since the start, so the key reply cannot have been handled
        // yet and this state is certain.
        QVERIFY(m_service->deepgramIsInitializing());

        // The first confirmation is enough to go on sending; the second may still be on its way.
        QTRY_VERIFY(events->connects >= 1);
        m_service->sendAudio(chunks[1], sends.completion());
        m_service->sendAudio(chunks[2], sends.completion());
        QTRY_COMPARE(m_server->audioMessageCount(), 3);
        QTRY_COMPARE(events->transcripts.size(), 1);

        // The recording stops right after its last chunk.
        m_service->stopStreaming();
        // The service lets go of its client at once, although the socket stays open until the
        // remaining results are in.
        QVERIFY(!m_service->hasDeepgramDirectClient());
        std::optional<BackendError> late;
        m_service->sendAudio(pcm(320, 4), [&](const std::optional<BackendError>& e) { late = e; });
        // Checked without waiting: a chunk that comes after the stop is refused before sendAudio
        // returns.
        QVERIFY(late && late->code() == TranscriptionService::kStreamingNotInitializedCode);

        // The count rises from 1 to 3 only after the stop. Closing the socket straight away would
        // lose the last two results.
        QTRY_COMPARE(events->transcripts.size(), 3);
        QTRY_VERIFY(!m_server->isClientConnected());
        const auto& last = events->transcripts[2];
        QCOMPARE(last.transcript, QStringLiteral("last words spoken"));
        QCOMPARE(last.is_final, true);
        QCOMPARE(last.session_id, QStringLiteral("sess-77"));
        QCOMPARE(last.speaker, 1);
        QCOMPARE(events->transcripts[1].is_final, false);
        QVERIFY2(events->errors.isEmpty(),
            qPrintable(events->errors.isEmpty() ? QString() : events->errors[0].localizedDescription()));

        // The lists must match exactly, so this also shows that the 320 bytes offered after the
        // stop never reached the server.
        QCOMPARE(m_server->audioMessages(), chunks);
        QCOMPARE(m_server->textMessageCount(QStringLiteral("CloseStream")), 1);
        QCOMPARE(m_server->lastHandshake().headers.value("authorization"), "Bearer " + kKey.toUtf8());
        QTRY_COMPARE(sends.succeeded(), 3);

        // The outer optional says whether the completion has run and the inner one holds its
        // error, so success is an outer value with nothing inside.
        std::optional<std::optional<BackendError>> ended;
        m_service->endTranscriptionSession(QStringLiteral("sess-77"), QStringLiteral("completed"),
            QStringLiteral("first part\n\nlast words spoken"), 2, this,
            [&](std::optional<BackendError> e) { ended = e; });
        QTRY_VERIFY(ended.has_value());
        QVERIFY(!*ended);
        // One key serves the whole session; later chunks do not ask for another.
        QCOMPARE(m_backend.requests("GET", "/api/deepgram/authenticate").size(), 1);

        // Looking for the first 12 characters also catches a log line that quotes only the
        // beginning of the key.
        for (const QString& line : logs.messages())
            QVERIFY2(!line.contains(kKey.left(12)), qPrintable(line));
    }

    void waitingAudioIsSentOnceBeforeTheCallerHearsOfTheConnection()
    {
        serveKey();
        auto events = std::make_shared<StreamEvents>();
        startStream(events);
        SendOutcomes sends;
        const QList<QByteArray> chunks { pcm(640, 1), pcm(640, 2), pcm(640, 3) };
        for (const QByteArray& chunk : chunks)
            m_service->sendAudio(chunk, sends.completion());
        // All three chunks are held by the service at this point, and none of their completions
        // has run.
        QCOMPARE(m_service->deepgramPendingAudioCount(), 3);
        QCOMPARE(sends.count(), 0);

        // The socket's opening and the service's metadata both confirm the connection.
        QTRY_COMPARE(events->connects, 2);
        QTRY_COMPARE(sends.succeeded(), 3);
        // A send completes once written to the socket; the server reads it on a later turn.
        QTRY_COMPARE(m_server->audioMessages(), chunks);
        QCOMPARE(m_service->deepgramPendingAudioCount(), 0);
        QVERIFY(!m_service->deepgramIsInitializing());
        // Two confirmations but still three messages: the second confirmation must not send the
        // waiting chunks again.
        QCOMPARE(m_server->audioMessageCount(), 3);
        QCOMPARE(events->connects, 2);
    }

    // The rows fail at different stages: the sign-in is refused, the backend reports an error, or
    // a good reply holds no key. Only the first of them may call the authentication handler.
    void aFailedKeyFetchFailsTheWaitingAudio_data()
    {
        QTest::addColumn<FakeResponse>("response");
        QTest::addColumn<QString>("domain");
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("authenticationFailure");
        QTest::newRow("401") << FakeResponse::empty(401) << BackendError::kTranscriberErrorDomain
                             << int(LLMTranscriberError::unauthorized) << true;
        QTest::newRow("500") << FakeResponse::text("down", 500) << QStringLiteral("TranscriptionService") << 500
                             << false;
        QTest::newRow("no key") << FakeResponse::json(QJsonObject {}) << JsonError::kDecodingErrorDomain
                                << int(JsonError::keyNotFound) << false;
    }

    // The waiting audio was never sent: it fails as "not connected", so its sender may send it again on
    // a stream that a later start opens.
    void aFailedKeyFetchFailsTheWaitingAudio()
    {
        QFETCH(FakeResponse, response);
        QFETCH(QString, domain);
        QFETCH(int, code);
        QFETCH(bool, authenticationFailure);
        m_backend.on("GET", "/api/deepgram/authenticate", response);
        int authenticationFailures = 0;
        m_service->setOnAuthenticationFailure([&] { ++authenticationFailures; });
        auto events = std::make_shared<StreamEvents>();
        startStream(events);
        SendOutcomes sends;
        m_service->sendAudio(pcm(640, 1), sends.completion());
        m_service->sendAudio(pcm(640, 2), sends.completion());

        QTRY_COMPARE(events->errors.size(), 1);
        QCOMPARE(events->errors[0].domain(), domain);
        QCOMPARE(events->errors[0].code(), code);
        // Read without waiting: both chunks must have failed by the time the stream's error has
        // been seen.
        const auto outcomes = sends.all();
        QCOMPARE(outcomes.size(), 2);
        for (const auto& outcome : outcomes)
            QVERIFY(outcome && *outcome == DeepgramDirectClient::notConnectedError());
        QVERIFY(!m_service->deepgramIsInitializing());

        std::optional<BackendError> later;
        m_service->sendAudio(pcm(640, 3), [&](const std::optional<BackendError>& e) { later = e; });
        // The refusal again comes within the call, but with another code: the stream is gone by
        // now, so the chunk is not queued at all.
        QVERIFY(later);
        QCOMPARE(later->code(), TranscriptionService::kStreamingNotInitializedCode);
        QCOMPARE(later->localizedDescription(), QStringLiteral("Deepgram direct streaming not initialized"));
        QTRY_COMPARE(authenticationFailures, authenticationFailure ? 1 : 0);
        // Without a key no socket may be opened, so the server sees no connection and the caller
        // no confirmation.
        QCOMPARE(m_server->connectionCount(), 0);
        QCOMPARE(events->connects, 0);
    }

    void aKeyThatArrivesAfterStopOpensNothing()
    {
        LogCapture logs;
        serveKey();
        // Counts replies on the network manager, so the test can wait until the key really was
        // answered after the stop.
        QSignalSpy answered(&m_session, &QNetworkAccessManager::finished);
        auto events = std::make_shared<StreamEvents>();
        startStream(events);
        SendOutcomes sends;
        m_service->sendAudio(pcm(640, 1), sends.completion());
        // Comes before any event is processed, so the key request is still under way when the
        // stream ends.
        m_service->stopStreaming();

        const auto outcomes = sends.all();
        QCOMPARE(outcomes.size(), 1);
        // A stop fails the waiting chunk with the "not initialized" code, whereas a failed key
        // fetch reports "not connected".
        QVERIFY(outcomes[0] && outcomes[0]->code() == TranscriptionService::kStreamingNotInitializedCode);

        QTRY_COMPARE(answered.size(), 1);
        // This message shows that the late reply has been handled. Only then do the checks for no
        // client and no connection say anything.
        QTRY_VERIFY(logs.contains(QStringLiteral("A key arrived for a stream that has already ended")));
        QVERIFY(!m_service->hasDeepgramDirectClient());
        QCOMPARE(m_server->connectionCount(), 0);
        QVERIFY(events->errors.isEmpty());
        QCOMPARE(events->connects, 0);
    }

    void aNewStartEndsTheStreamBeforeIt()
    {
        serveKey();
        auto first = std::make_shared<StreamEvents>();
        startStream(first, QStringLiteral("first-session"));
        // Waits for both confirmations, so the first stream is fully open before it is replaced.
        QTRY_COMPARE(first->connects, 2);
        // A result the first service still holds when the stream is replaced.
        m_server->enqueueResult(FakeLiveTranscriptionServer::makeResult("end of the first", true, 0, 1));

        auto second = makeServer();
        QVERIFY(second);
        // Only the next stream goes to the new address; the first keeps its socket to the old
        // server and is closed there.
        useServer(*second);
        auto next = std::make_shared<StreamEvents>();
        startStream(next, QStringLiteral("second-session"));

        QTRY_VERIFY(!m_server->isClientConnected());
        // The replaced stream is closed in the same way as a stopped one, so its held result still
        // arrives, under its own session id and at its own closures.
        QCOMPARE(m_server->textMessageCount(QStringLiteral("CloseStream")), 1);
        QTRY_COMPARE(first->transcripts.size(), 1);
        QCOMPARE(first->transcripts[0].session_id, QStringLiteral("first-session"));
        QTRY_COMPARE(next->connects, 2);
        QCOMPARE(second->connectionCount(), 1);
        QCOMPARE(m_server->connectionCount(), 1);
        QVERIFY(next->transcripts.isEmpty());
        QVERIFY(first->errors.isEmpty() && next->errors.isEmpty());

        m_service->stopStreaming();
        // The second server is local to this test and cleanup watches only the member one, so its
        // client has to be gone before it is destroyed.
        QTRY_VERIFY(!second->isClientConnected());
    }

    void chunksFromAnotherThreadKeepTheirOrderAcrossTheConnection()
    {
        serveKey();
        auto events = std::make_shared<StreamEvents>();
        // Written by the connect closure and read by the sending thread, hence atomic.
        std::atomic<bool> connected { false };
        m_service->startStreaming(
            QStringLiteral("sess"), QStringLiteral("multi"), [](const StreamingTranscriptionResponse&) {},
            [&connected] { connected = true; }, [events](const BackendError& e) { events->errors.append(e); });

        SendOutcomes sends;
        QList<QByteArray> sent;
        std::unique_ptr<QThread> sender(QThread::create([&] {
            int afterConnect = 0;
            // Sends about one chunk each millisecond until the connection is reported, then goes
            // on without pauses until 40 have been sent after it. The moment when queued audio
            // gives way to direct sending thus falls in the middle of a busy sender. The limit of
            // 20000 ends the loop if no connection ever comes.
            for (int i = 0; i < 20000 && afterConnect < 40; ++i) {
                QByteArray chunk = pcm(64, char(i % 120 + 1));
                // The fill byte repeats every 120 chunks, so a six-digit index in front makes each
                // one unique. Chunk 7 is "000007" followed by 64 bytes of value 8.
                chunk.prepend(QByteArray::number(i).rightJustified(6, '0'));
                sent.append(chunk);
                m_service->sendAudio(chunk, sends.completion());
                if (connected)
                    ++afterConnect;
                else
                    QThread::msleep(1);
            }
        }));
        sender->start();
        // Keeps this thread's event loop turning while the sender runs. Blocking in QThread::wait
        // would hold up the very connection the sender is waiting for.
        QVERIFY(QTest::qWaitFor([&] { return sender->isFinished(); }, 60000));
        QVERIFY(connected);
        // The list of sent chunks has no lock: it is read only after the thread that fills it has
        // finished.
        QTRY_COMPARE(sends.count(), int(sent.size()));
        QCOMPARE(sends.succeeded(), int(sent.size()));
        QTRY_COMPARE(m_server->audioMessageCount(), int(sent.size()));
        // Equal lists mean that nothing was lost, doubled or overtaken, neither in the queue nor
        // at the changeover.
        QCOMPARE(m_server->audioMessages(), sent);
        QVERIFY(events->errors.isEmpty());
        m_service->stopStreaming();
    }

    void aFailedFirstConnectionFailsTheWaitingAudio()
    {
        serveKey();
        // An address the client refuses to use reaches the caller as a message error of the client.
        qputenv(LiveTranscriptionEndpoint::kAddressVariable, "ws://example.com");
        auto events = std::make_shared<StreamEvents>();
        startStream(events);
        SendOutcomes sends;
        m_service->sendAudio(pcm(640, 1), sends.completion());

        QTRY_COMPARE(events->errors.size(), 1);
        const BackendError& error = events->errors[0];
        QCOMPARE(error.domain(), QStringLiteral("DeepgramDirectClient"));
        // This 500 is the code the client's message errors are given, not an HTTP status; the
        // handler test at the end shows where it comes from.
        QCOMPARE(error.code(), 500);
        QCOMPARE(error.localizedDescription(), QStringLiteral("Invalid Deepgram URL"));
        QTRY_COMPARE(sends.count(), 1);
        // Here the waiting chunk gets the very error the stream reported, unlike after a failed
        // key fetch.
        QCOMPARE(sends.all()[0], std::optional<BackendError>(error));

        // Later audio goes to the client, which refuses it while it has no connection.
        std::optional<BackendError> later;
        m_service->sendAudio(pcm(640, 2), [&](const std::optional<BackendError>& e) { later = e; });
        QVERIFY(later);
        // The domain is the client's own: unlike after a failed key fetch, a client exists here
        // and answers for itself.
        QCOMPARE(later->domain(), QStringLiteral("DeepgramDirectClient"));
        QCOMPARE(later->code(), 1001);
        QCOMPARE(m_server->connectionCount(), 0);
    }

    void reconnectingAsksTheBackendForAFreshKey()
    {
        // The first request gets the old key and the second the fresh one, in that order.
        m_backend.onSequence("GET", "/api/deepgram/authenticate",
            { FakeResponse::json(QJsonObject { { "key", kKey } }),
                FakeResponse::json(QJsonObject { { "key", kFreshKey } }) });
        auto events = std::make_shared<StreamEvents>();
        startStream(events);
        QTRY_COMPARE(events->connects, 2);

        // Changed before the connection is dropped, so a reconnect that offered the old key would
        // not match what the server expects.
        m_server->setExpectedKey(kFreshKey);
        m_server->closeConnection(1011, QStringLiteral("key expired"));
        QTRY_COMPARE(events->errors.size(), 1);
        // The client waits before its first retry. Moving the clock by exactly that delay starts
        // it.
        m_clock.advance(DeepgramDirectClient::reconnectDelay(1));
        QTRY_COMPARE(m_server->connectionCount(), 2);
        QCOMPARE(m_server->lastHandshake().headers.value("authorization"), "Bearer " + kFreshKey.toUtf8());
        QCOMPARE(m_backend.requests("GET", "/api/deepgram/authenticate").size(), 2);
        // Two confirmations for each of the two connections. The error count checked next stays at
        // 1, because a successful reconnect reports nothing further.
        QTRY_COMPARE(events->connects, 4);
        QCOMPARE(events->errors.size(), 1);
        QCOMPARE(events->errors[0].code(), 1011);

        // Audio flows on the new connection without waiting.
        SendOutcomes sends;
        m_service->sendAudio(pcm(640, 7), sends.completion());
        QTRY_COMPARE(sends.succeeded(), 1);
        QTRY_COMPARE(m_server->audioMessageCount(), 1);
    }

    void releasingTheServiceEndsItsStream()
    {
        serveKey();
        m_server->enqueueResult(FakeLiveTranscriptionServer::makeResult("said before release", true, 0, 1));
        auto events = std::make_shared<StreamEvents>();
        startStream(events);
        QTRY_COMPARE(events->connects, 2);
        // Destroying the service has to end the stream as a stop does: one CloseStream goes out,
        // and the result still held by the server reaches the closure although the service is
        // gone.
        m_service.reset();
        QTRY_VERIFY(!m_server->isClientConnected());
        QCOMPARE(m_server->textMessageCount(QStringLiteral("CloseStream")), 1);
        QTRY_COMPARE(events->transcripts.size(), 1);
    }

    // Exercises the handler by itself, with direct calls in place of a client, so everything can
    // be checked at once without waiting.
    void delegateHandlerForwardsEachEvent()
    {
        int connected = 0;
        int utteranceEnds = 0;
        QList<StreamingTranscriptionResponse> transcripts;
        QList<BackendError> errors;
        DeepgramDelegateHandler handler([&](const StreamingTranscriptionResponse& r) { transcripts.append(r); },
            [&] { ++connected; }, [&](const BackendError& e) { errors.append(e); }, [&] { ++utteranceEnds; });

        handler.didConnect();
        StreamingTranscriptionResponse response;
        response.transcript = QStringLiteral("hi");
        handler.didReceiveTranscript(response);
        // The two kinds of failure share one closure. A BackendError passes through as it is,
        // while a bare message is wrapped in the client's domain with code 500.
        handler.didFailWithError(BackendError(QStringLiteral("QWebSocket"), 1, QStringLiteral("gone")));
        handler.didFailWithMessage(QStringLiteral("Invalid Deepgram URL"));
        handler.didReceiveUtteranceEnd();
        // No speech-started closure was given: nothing happens.
        handler.didReceiveSpeechStarted();

        QCOMPARE(connected, 1);
        QCOMPARE(utteranceEnds, 1);
        QCOMPARE(transcripts, QList { response });
        QCOMPARE(errors.size(), 2);
        QCOMPARE(errors[0].domain(), QStringLiteral("QWebSocket"));
        QCOMPARE(errors[1],
            BackendError(QStringLiteral("DeepgramDirectClient"), 500, QStringLiteral("Invalid Deepgram URL")));
    }
};

QTEST_GUILESS_MAIN(TestTranscriptionStreaming)
#include "tst_transcription_streaming.moc"
