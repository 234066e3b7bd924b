/*
 * Runs DeepgramDirectClient against a local fake of the live transcription service and checks the
 * handshake, results, keep-alive, reconnecting, stopping and logging. For each test init() starts
 * a server and puts its address into an environment variable, makeClient() builds a client, and a
 * RecordingDelegate keeps what the client reports. Two kinds of time run side by side: socket
 * traffic takes real time and is awaited with the QTRY_ macros, while the client's timers follow
 * m_clock and wait until a test advances it. So a test first waits for the traffic it depends on,
 * then moves the clock.
 */
#include "support/FakeLiveTranscriptionServer.h"
#include "support/FakeBackend.h"
#include "support/ManualClock.h"
#include "transcription/DeepgramDirectClient.h"
#include "transcription/LiveTranscriptionEndpoint.h"

#include <QLoggingCategory>
#include <QMutex>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QWebSocket>

#include <cmath>
#include <memory>

using namespace pendra;
using pendra::test::FakeBackend;
using pendra::test::FakeLiveTranscriptionServer;
using pendra::test::FakeResponse;
using namespace std::chrono_literals;

namespace {

// theKeyIsNeverLogged() searches for the first 12 characters of this, so a key that is logged only
// in part is found too.
const QString kKey = QStringLiteral("dg-temporary-key-0123456789abcdef");

// Keeps what the client reports and judges nothing; the tests compare the counts and contents. It
// has no lock, so the calls must come on the thread that reads the fields.
struct RecordingDelegate : DeepgramDirectClientDelegate {
    // Goes up twice for one normal connect, at the open event and at the service's metadata.
    int connects = 0;
    int speechStarted = 0;
    int utteranceEnds = 0;
    QList<StreamingTranscriptionResponse> transcripts;
    QList<BackendError> errors;
    // Failures that come as plain text, such as an unusable address, apart from the errors that
    // have a domain and a code.
    QStringList messages;

    void didConnect() override { ++connects; }
    void didReceiveTranscript(const StreamingTranscriptionResponse& response) override { transcripts.append(response); }
    void didFailWithError(const BackendError& error) override { errors.append(error); }
    void didFailWithMessage(const QString& message) override { messages.append(message); }
    void didReceiveSpeechStarted() override { ++speechStarted; }
    void didReceiveUtteranceEnd() override { ++utteranceEnds; }
};

QByteArray pcm(int bytes, char fill = 1)
{
    return QByteArray(bytes, fill);
}

// Every message logged while it lives, whatever its category or level.
class LogCapture {
public:
    // The list is cleared before the handler goes in, so no message can be added meanwhile. The
    // filter rule turns on every level of the pendra categories, so that a key in a debug message
    // would be seen too.
    LogCapture()
    {
        s_lines.clear();
        QLoggingCategory::setFilterRules(QStringLiteral("pendra.*=true"));
        m_previous = qInstallMessageHandler(&LogCapture::handle);
    }
    // Puts back the handler found at construction, so captures that overlap would have to end in
    // the reverse order of their start.
    ~LogCapture()
    {
        qInstallMessageHandler(m_previous);
        QLoggingCategory::setFilterRules(QString());
    }
    QStringList lines() const
    {
        QMutexLocker lock(&s_mutex);
        return s_lines;
    }

private:
    // Messages can come from any thread, hence the lock. They are not passed on to the previous
    // handler, so QTest::ignoreMessage() sees none of them while a capture lives.
    static void handle(QtMsgType, const QMessageLogContext&, const QString& message)
    {
        QMutexLocker lock(&s_mutex);
        s_lines.append(message);
    }
    // Static because a Qt message handler is a plain function that gets no object; two captures at
    // once would share one list.
    static inline QMutex s_mutex;
    static inline QStringList s_lines;
    QtMessageHandler m_previous = nullptr;
};

} // namespace

class TestDeepgramDirectClient : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<FakeLiveTranscriptionServer> m_server;
    // Shared with the client. aReleasedDelegateHearsNothing() gives up this reference while the
    // client is still connected.
    std::shared_ptr<RecordingDelegate> m_delegate;
    std::unique_ptr<DeepgramDirectClient> m_client;
    // Lives as long as the test object, so its time runs on from one test function to the next.
    // The tests rely only on the steps they advance, not on the time it shows.
    pendra::test::ManualClock m_clock;

    // Replaces an earlier client and does not connect, so a test can still add a key refresher or
    // signal spies. The service's address comes from the environment, so a test that wants another
    // one sets it before this call.
    DeepgramDirectClient& makeClient(const QString& language = QStringLiteral("multi"), const QString& key = kKey)
    {
        m_client = std::make_unique<DeepgramDirectClient>(key, language, m_clock);
        m_client->setDelegate(m_delegate);
        return *m_client;
    }

    // Connects and waits for the open event and the service's metadata.
    bool connectReady(DeepgramDirectClient& client, const QString& sessionId = QStringLiteral("session-1"))
    {
        // Counts from the present value, so that it also works with a delegate that has seen
        // connects before.
        const int before = m_delegate->connects;
        client.connect(sessionId);
        return QTest::qWaitFor([&] { return m_delegate->connects >= before + 2; }, 5000);
    }

private slots:
    // The address is read after listen() has succeeded, when the server's port is known. The new
    // delegate starts every count at zero.
    void init()
    {
        m_server = std::make_unique<FakeLiveTranscriptionServer>();
        QVERIFY(m_server->listen());
        m_server->setExpectedKey(kKey);
        qputenv(LiveTranscriptionEndpoint::kAddressVariable, m_server->url().toEncoded());
        m_delegate = std::make_shared<RecordingDelegate>();
    }

    // The client goes before the server; otherwise it would see the server's end as a lost
    // connection and report it or try again.
    void cleanup()
    {
        m_client.reset();
        m_server.reset();
        qunsetenv(LiveTranscriptionEndpoint::kAddressVariable);
    }

    void connectsWithTheRecognitionSettingsAndTheKey_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("multi") << QStringLiteral("multi");
        QTest::newRow("region") << QStringLiteral("pt-BR");
        // Pasted into the address as it is, the & would start another parameter, the # a fragment,
        // and the + could be read as a space. The value must arrive whole.
        QTest::newRow("delimiters stay inside the value") << QStringLiteral("en&redact=true #x+y");
    }

    // Lets the server compare the parameters during the handshake, then looks at the handshake it
    // recorded for the path, the number of parameters and the key.
    void connectsWithTheRecognitionSettingsAndTheKey()
    {
        QFETCH(QString, language);
        const QList<QPair<QString, QString>> expected {
            { "model", "nova-3" },
            { "language", language },
            { "smart_format", "true" },
            { "punctuate", "true" },
            { "interim_results", "true" },
            { "utterance_end_ms", "3000" },
            { "vad_events", "false" },
            { "endpointing", "true" },
            { "utterances", "true" },
            { "filler_words", "false" },
            { "encoding", "linear16" },
            { "sample_rate", "16000" },
            { "channels", "1" },
            { "numerals", "true" },
            { "profanity_filter", "false" },
            { "redact", "false" },
        };
        m_server->setRequiredQueryItems(expected);
        auto& client = makeClient(language);
        QVERIFY(connectReady(client));
        QVERIFY(client.isConnected());

        const auto handshake = m_server->lastHandshake();
        QCOMPARE(handshake.rejectedWithStatus, 0);
        QCOMPARE(handshake.path, QStringLiteral("/v1/listen"));
        // The required items do not rule out further ones; an equal count, 16 on both sides, does.
        QCOMPARE(handshake.query.queryItems().size(), expected.size());
        // FullyDecoded undoes the percent-encoding, so the comparison is with the text that
        // makeClient() was given.
        QCOMPARE(handshake.query.queryItemValue("language", QUrl::FullyDecoded), language);
        QCOMPARE(handshake.headers.value("authorization"), "Bearer " + kKey.toUtf8());
        QVERIFY(m_delegate->errors.isEmpty());
    }

    // Sends two chunks for two queued results and follows both directions: the audio as the server
    // received it, and the results as the delegate got them.
    void resultsReachTheDelegateWithWordsAndSpeakers()
    {
        // The server releases one queued result for every 3200 bytes of audio, so the two chunks
        // below bring one result each.
        m_server->setBytesPerResult(3200);
        m_server->enqueueResult(FakeLiveTranscriptionServer::makeResult("hello", false, 0.0, 0.5, 0));
        m_server->enqueueResult(FakeLiveTranscriptionServer::makeResult("hello there friend", true, 0.0, 1.5, 1));
        auto& client = makeClient();
        QVERIFY(connectReady(client, QStringLiteral("backend-session-42")));

        QList<std::optional<BackendError>> outcomes;
        const QByteArray first = pcm(3200, 3);
        const QByteArray second = pcm(3200, 4);
        client.sendAudio(first, [&](const std::optional<BackendError>& e) { outcomes.append(e); });
        client.sendAudio(second, [&](const std::optional<BackendError>& e) { outcomes.append(e); });
        QTRY_COMPARE(m_delegate->transcripts.size(), 2);

        // Each sendAudio() call has reported back once by now, and without an error.
        QCOMPARE(outcomes.size(), 2);
        QVERIFY(!outcomes[0] && !outcomes[1]);
        QCOMPARE(m_server->audioMessages(), (QList<QByteArray> { first, second }));

        const auto& interim = m_delegate->transcripts[0];
        QCOMPARE(interim.transcript, QStringLiteral("hello"));
        QCOMPARE(interim.is_final, false);
        QCOMPARE(interim.speaker, 0);
        // The service knows nothing of this id: the client adds the one it was given in connect()
        // to each result.
        QCOMPARE(interim.session_id, QStringLiteral("backend-session-42"));

        const auto& final = m_delegate->transcripts[1];
        QCOMPARE(final.transcript, QStringLiteral("hello there friend"));
        QCOMPARE(final.is_final, true);
        QCOMPARE(final.start, 0.0);
        // The service sends a start and a duration, the client reports an end: 0.0 + 1.5 = 1.5.
        QCOMPARE(final.end, 1.5);
        QCOMPARE(final.confidence, 0.9);
        QCOMPARE(final.speaker, 1);
        QVERIFY(final.words);
        // One entry for each word of the text; the last one ends together with the result.
        QCOMPARE(final.words->size(), 3);
        QCOMPARE(final.words->at(2).word, QStringLiteral("friend"));
        QCOMPARE(final.words->at(2).end, 1.5);
        QCOMPARE(final.words->at(2).speaker, 1);
        QVERIFY(!final.timestamp);
    }

    // Each row holds a raw message and the number of delegate calls it must cause, not counting
    // the marker result that messageKinds() sends behind it.
    void messageKinds_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("connects");
        QTest::addColumn<int>("transcripts");
        QTest::addColumn<int>("speechStarted");
        QTest::addColumn<int>("utteranceEnds");

        QTest::newRow("metadata confirms again") << R"({"type":"Metadata","request_id":"r"})" << 1 << 0 << 0 << 0;
        QTest::newRow("speech started") << R"({"type":"SpeechStarted","timestamp":1.0})" << 0 << 0 << 1 << 0;
        QTest::newRow("utterance end") << R"({"type":"UtteranceEnd","last_word_end":2.0})" << 0 << 0 << 0 << 1;
        // Carries a transcript on purpose: when a type is given, it decides, whatever else the
        // message holds.
        QTest::newRow("unknown type") << R"({"type":"Warning","channel":{"alternatives":[{"transcript":"x"}]}})" << 0
                                      << 0 << 0 << 0;
        // With no type given, the channel is enough for the message to be taken as a result.
        QTest::newRow("untyped result") << R"({"channel":{"alternatives":[{"transcript":"untyped"}]}})" << 0 << 1 << 0
                                        << 0;
        // While the client is ready, a bare request_id does not count as a connect, unlike the
        // typed Metadata message in the first row.
        QTest::newRow("untyped identification while ready") << R"({"request_id":"abc"})" << 0 << 0 << 0 << 0;
        // Without is_final this is an interim result, and one without text is dropped. The last
        // row has the same empty text as a final result, and that one is passed on.
        QTest::newRow("empty transcript")
            << R"({"type":"Results","channel":{"alternatives":[{"transcript":""}]}})" << 0 << 0 << 0 << 0;
        QTest::newRow("no alternatives") << R"({"type":"Results","channel":{"alternatives":[]}})" << 0 << 0 << 0 << 0;
        // It tells the recorder that the words shown live for it are gone.
        QTest::newRow("final without words")
            << R"({"type":"Results","is_final":true,"channel":{"alternatives":[{"transcript":""}]}})" << 0 << 1 << 0
            << 0;
    }

    void messageKinds()
    {
        QFETCH(QString, message);
        QFETCH(int, connects);
        QFETCH(int, transcripts);
        QFETCH(int, speechStarted);
        QFETCH(int, utteranceEnds);
        auto& client = makeClient();
        QVERIFY(connectReady(client));
        // connectReady() has already raised the count by two; only what comes on top belongs to
        // the message.
        const int connectsBefore = m_delegate->connects;

        QVERIFY(m_server->sendText(message));
        // A result sent behind it marks the point where the message has surely been handled.
        QVERIFY(m_server->sendText(QString::fromUtf8(
            FakeLiveTranscriptionServer::resultJson(FakeLiveTranscriptionServer::makeResult("marker", true, 9, 1)))));
        // The added one is the marker: "untyped result" ends at 1 + 1 = 2, "unknown type" at 0 + 1
        // = 1. Messages on one socket keep their order, so once the marker is here the message
        // before it has been dealt with, also when it must cause no call at all.
        QTRY_COMPARE(m_delegate->transcripts.size(), transcripts + 1);
        QCOMPARE(m_delegate->transcripts.last().transcript, QStringLiteral("marker"));
        QCOMPARE(m_delegate->connects - connectsBefore, connects);
        QCOMPARE(m_delegate->speechStarted, speechStarted);
        QCOMPARE(m_delegate->utteranceEnds, utteranceEnds);
        QVERIFY(m_delegate->errors.isEmpty());
    }

    // Puts two broken messages between two good results: each costs a warning, and neither an
    // error, the connection nor a neighbouring result.
    void malformedMessagesAreReportedAndLoseNothing()
    {
        auto& client = makeClient();
        QVERIFY(connectReady(client));
        // ignoreMessage() does more than hide a warning: the test fails when the warning does not
        // come. The first pattern also asks that the log quotes the start of the broken text.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("not valid JSON.*\\{\"type\":\"Results\""));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("not a JSON object"));

        const auto before = FakeLiveTranscriptionServer::makeResult("before", true, 0, 1);
        const auto after = FakeLiveTranscriptionServer::makeResult("after", true, 1, 1);
        QVERIFY(m_server->sendText(QString::fromUtf8(FakeLiveTranscriptionServer::resultJson(before))));
        // Ends inside a string, so it cannot be parsed. The array sent after it is valid JSON but
        // not an object, which leads to the other warning.
        const QString truncated
            = QStringLiteral("{\"type\":\"Results\",\"channel\":{\"alternatives\":[{\"transcript\":\"cut off");
        QVERIFY(m_server->sendText(truncated));
        QVERIFY(m_server->sendText(R"(["an","array"])"));
        QVERIFY(m_server->sendText(QString::fromUtf8(FakeLiveTranscriptionServer::resultJson(after))));

        QTRY_COMPARE(m_delegate->transcripts.size(), 2);
        QCOMPARE(m_delegate->transcripts[0].transcript, QStringLiteral("before"));
        QCOMPARE(m_delegate->transcripts[1].transcript, QStringLiteral("after"));
        QVERIFY(m_delegate->errors.isEmpty());
        QVERIFY(client.isConnected());
    }

    void unusableTimesKeepTheText_data()
    {
        QTest::addColumn<QString>("times");
        QTest::addColumn<bool>("keepsStart");
        // 1e308 + 1e308 exceeds the largest double, about 1.8e308, and becomes infinity. Only the
        // end is unusable, so the start is kept.
        QTest::newRow("end past the largest number") << R"("start":1e308,"duration":1e308)" << true;
        // The end would be 2 + -5 = -3, which lies before the start; the start itself is usable.
        QTest::newRow("negative duration") << R"("start":2,"duration":-5)" << true;
        // Here the start is unusable, and the end that is counted from it goes with it.
        QTest::newRow("negative start") << R"("start":-2,"duration":1)" << false;
    }

    // The service's times go into the saved note; times that no note can hold must not cost the words.
    void unusableTimesKeepTheText()
    {
        QFETCH(QString, times);
        QFETCH(bool, keepsStart);
        auto& client = makeClient();
        QVERIFY(connectReady(client));
        // The warning names either the end alone or both times, depending on the row.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Dropped the (times|end) of a result"));

        QVERIFY(m_server->sendText(QStringLiteral(
            R"({"type":"Results","is_final":true,%1,"channel":{"alternatives":[{"transcript":"kept"}]}})")
                                       .arg(times)));
        QTRY_COMPARE(m_delegate->transcripts.size(), 1);
        const auto& result = m_delegate->transcripts.first();
        QCOMPARE(result.transcript, QStringLiteral("kept"));
        QCOMPARE(result.is_final, true);
        QCOMPARE(result.start.has_value(), keepsStart);
        QVERIFY(!result.start || std::isfinite(*result.start));
        QVERIFY(!result.end);
        QVERIFY(m_delegate->errors.isEmpty());
        QVERIFY(client.isConnected());
    }

    // Tries three moments at which no stream is ready: before connect(), before the service has
    // answered, and after disconnect(). The test reads the outcome without waiting, so a refusal
    // has to be delivered inside the sendAudio() call.
    void audioIsRefusedUnlessReady()
    {
        auto& client = makeClient();
        std::optional<BackendError> refused;
        client.sendAudio(pcm(320), [&](const std::optional<BackendError>& e) { refused = e; });
        QVERIFY(refused);
        QCOMPARE(refused->domain(), QStringLiteral("DeepgramDirectClient"));
        QCOMPARE(refused->code(), 1001);
        QCOMPARE(refused->localizedDescription(), QStringLiteral("WebSocket not connected"));

        client.connect(QStringLiteral("s"));
        // Cleared before each try, so that an old refusal cannot pass for a new one. No event has
        // been handled since connect(), so the handshake cannot be complete yet.
        refused.reset();
        client.sendAudio(pcm(320), [&](const std::optional<BackendError>& e) { refused = e; });
        QVERIFY(refused && refused->code() == 1001);

        QVERIFY(QTest::qWaitFor([&] { return m_delegate->connects >= 2; }, 5000));
        client.disconnect();
        // The socket may still be closing at this point; the refusal must not wait for that.
        refused.reset();
        client.sendAudio(pcm(320), [&](const std::optional<BackendError>& e) { refused = e; });
        QVERIFY(refused && refused->code() == 1001);
        QTRY_VERIFY(!m_server->isClientConnected());
        // Refused audio must not be kept and sent later either: none of the three chunks reached
        // the server.
        QCOMPARE(m_server->totalAudioBytes(), 0);
    }

    // Audio and stop both come from a worker thread, while the socket belongs to this one. Every
    // chunk must arrive whole and in order, and the stop behind them.
    void chunksFromAnotherThreadKeepTheirOrder()
    {
        auto& client = makeClient();
        QVERIFY(connectReady(client));
        QList<QByteArray> sent;
        // The sizes run from 640 to 678 bytes and the fills from 1 to 20, so a swapped, merged or
        // lost chunk shows when the lists are compared.
        for (int i = 0; i < 20; ++i)
            sent.append(pcm(640 + i * 2, char(i + 1)));
        // Atomic because the test does not fix on which thread the completions run.
        std::atomic<int> succeeded { 0 };
        std::unique_ptr<QThread> sender(QThread::create([&] {
            for (const QByteArray& chunk : sent)
                client.sendAudio(chunk, [&succeeded](const std::optional<BackendError>& e) { succeeded += e ? 0 : 1; });
            // Called right behind the last chunk: the stop must not overtake audio that is still
            // on its way to the socket.
            client.disconnect();
        }));
        sender->start();
        // This thread handles no events while it waits, so the worker can only finish if
        // sendAudio() and disconnect() do not block until the socket has done its work.
        QVERIFY(sender->wait(5000));
        QTRY_COMPARE(succeeded.load(), 20);
        QTRY_VERIFY(!m_server->isClientConnected());
        QCOMPARE(m_server->audioMessages(), sent);
        QCOMPARE(m_server->textMessageCount(QStringLiteral("CloseStream")), 1);
    }

    void emptyChunksAreNeverSent()
    {
        auto& client = makeClient();
        QVERIFY(connectReady(client));
        bool completed = false;
        // An empty chunk counts as done: its completion comes within the call and without an
        // error.
        client.sendAudio(QByteArray(), [&](const std::optional<BackendError>& e) { completed = !e; });
        QVERIFY(completed);
        // A real chunk sent behind the empty one marks the point by which an empty message would
        // have arrived.
        client.sendAudio(pcm(640));
        QTRY_COMPARE(m_server->totalAudioBytes(), 640);
        QCOMPARE(m_server->emptyBinaryMessageCount(), 0);
        QVERIFY(m_server->isClientConnected());
    }

    void secondConnectWhileReadyChangesNothing()
    {
        auto& client = makeClient();
        QVERIFY(connectReady(client, QStringLiteral("first")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("connect\\(\\) ignored"));
        client.connect(QStringLiteral("second"));
        // A result carries the session id of the connect() that holds, so "first" shows that the
        // ignored call has not replaced the id.
        m_server->enqueueResult(FakeLiveTranscriptionServer::makeResult("still first", true, 0, 1));
        QVERIFY(m_server->releaseNextResult());
        QTRY_COMPARE(m_delegate->transcripts.size(), 1);
        QCOMPARE(m_delegate->transcripts[0].session_id, QStringLiteral("first"));
        QCOMPARE(m_server->connectionCount(), 1);
    }

    void keepAliveIsATextMessageWhileIdle()
    {
        auto& client = makeClient();
        QVERIFY(connectReady(client));
        // One step across three intervals must still give three messages, one for each interval,
        // and not a single late one.
        m_clock.advance(LiveTranscriptionEndpoint::kKeepAliveInterval * 3);
        QTRY_COMPARE(m_server->textMessageCount(QStringLiteral("KeepAlive")), 3);
        // A keep-alive must not travel as audio, neither as an empty binary message nor as a
        // chunk.
        QCOMPARE(m_server->emptyBinaryMessageCount(), 0);
        QCOMPARE(m_server->audioMessageCount(), 0);
        QVERIFY(m_server->isClientConnected());
        QVERIFY(client.isConnected());
    }

    void keepAliveComesFromTheSocketsThreadWhateverThreadConnects()
    {
        auto& client = makeClient();
        // The connect call arrives from a thread that runs no event loop.
        std::unique_ptr<QThread> caller(QThread::create([&client] { client.connect(QStringLiteral("from-worker")); }));
        caller->start();
        QVERIFY(caller->wait(5000));
        // connectReady() would call connect() from this thread, so the test waits for the state
        // instead.
        QTRY_VERIFY(client.isConnected());
        // The worker thread has ended by now, so these messages can only come if the keep-alive
        // does not depend on it.
        m_clock.advance(LiveTranscriptionEndpoint::kKeepAliveInterval * 2);
        QTRY_COMPARE(m_server->textMessageCount(QStringLiteral("KeepAlive")), 2);
        QVERIFY(m_server->isClientConnected());
    }

    // Each row is a way to lose the connection, with the domain and code of the error that must
    // follow. An empty message means that the error's text is not compared.
    void unexpectedLossIsReportedAndRepaired_data()
    {
        QTest::addColumn<QString>("loss");
        QTest::addColumn<QString>("domain");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        // The service's close code becomes the error's code, and its reason follows "Connection
        // closed: ".
        QTest::newRow("close frame") << "close frame"
                                     << "DeepgramDirectClient" << 1011 << "Connection closed: NET-0001 idle";
        // There is no close frame to take a code from, so the error is the socket's own.
        QTest::newRow("dropped connection") << "drop"
                                            << "QWebSocket" << int(QAbstractSocket::RemoteHostClosedError) << "";
        // A message past the size limit closes the socket (1009) before it is held in memory.
        QTest::newRow("message of 2 MB") << "oversized"
                                         << "DeepgramDirectClient" << 1009 << "";
    }

    // Loses the connection in one of three ways, lets the client come back after the first delay,
    // and checks that session id, key and times carry on as if there had been one stream.
    void unexpectedLossIsReportedAndRepaired()
    {
        QFETCH(QString, loss);
        QFETCH(QString, domain);
        QFETCH(int, code);
        QFETCH(QString, message);
        auto& client = makeClient();
        QVERIFY(connectReady(client, QStringLiteral("recording-7")));
        // One second of audio on the first connection.
        client.sendAudio(pcm(32000));
        // The audio has to arrive before the connection goes, because the times checked at the end
        // count it.
        QTRY_COMPARE(m_server->totalAudioBytes(), 32000);

        if (loss == QLatin1String("close frame"))
            m_server->closeConnection(1011, QStringLiteral("NET-0001 idle"));
        else if (loss == QLatin1String("drop"))
            m_server->dropConnection();
        else
            QVERIFY(m_server->sendText(QString(2 * 1024 * 1024, QLatin1Char('x'))));

        QTRY_COMPARE(m_delegate->errors.size(), 1);
        QCOMPARE(m_delegate->errors[0].domain(), domain);
        QCOMPARE(m_delegate->errors[0].code(), code);
        if (!message.isEmpty())
            QCOMPARE(m_delegate->errors[0].localizedDescription(), message);
        // The first new attempt is due one second after the loss, and happens only once the clock
        // gets there.
        m_clock.advance(1s);
        QTRY_COMPARE(m_server->connectionCount(), 2);
        QTRY_VERIFY(client.isConnected());
        QCOMPARE(m_server->lastHandshake().headers.value("authorization"), "Bearer " + kKey.toUtf8());

        // Times of the new connection continue after the audio already sent.
        m_server->enqueueResult(FakeLiveTranscriptionServer::makeResult("after the gap", true, 0.5, 1.0, 2));
        QVERIFY(m_server->releaseNextResult());
        QTRY_COMPARE(m_delegate->transcripts.size(), 1);
        const auto& result = m_delegate->transcripts[0];
        QCOMPARE(result.session_id, QStringLiteral("recording-7"));
        // The new connection counts from zero and says 0.5. The 32000 bytes sent before are 1.0 s,
        // so the start is 1.0 + 0.5 = 1.5, and with a duration of 1.0 the end is 2.5.
        QCOMPARE(result.start, 1.5);
        QCOMPARE(result.end, 2.5);
        // The words are moved by the same second as the result they belong to.
        QCOMPARE(result.words->first().start, 1.5);
        // Still the one error of the loss: a reconnect that works adds none.
        QCOMPARE(m_delegate->errors.size(), 1);
    }

    // A service that takes the connection and never answers the handshake is given up on after the limit
    // and tried again like a lost connection.
    void unansweredHandshakeIsALostConnection()
    {
        // A plain HTTP server is enough here: a WebSocket handshake begins as a GET request, which
        // this one takes and leaves without an answer.
        FakeBackend silent;
        QVERIFY(silent.isListening());
        silent.on("GET", QStringLiteral("/v1/listen"), FakeResponse::silent());
        QString address = silent.baseURL();
        address.replace(QStringLiteral("http://"), QStringLiteral("ws://"));
        qputenv(LiveTranscriptionEndpoint::kAddressVariable, address.toUtf8());
        auto& client = makeClient();
        client.connect(QStringLiteral("session-1"));
        // The request must have arrived before the clock moves, so that what runs out is the wait
        // for an answer.
        QTRY_COMPARE(silent.requests().size(), 1);
        // One millisecond before the limit nothing may be reported, and the next one must bring
        // the error. The error is compared without waiting, as the timer runs while the clock is
        // advanced.
        m_clock.advance(DeepgramDirectClient::kHandshakeTimeout - 1ms);
        QVERIFY(m_delegate->errors.isEmpty());
        m_clock.advance(1ms);
        QCOMPARE(m_delegate->errors.size(), 1);
        QCOMPARE(m_delegate->errors[0].domain(), QStringLiteral("QWebSocket"));
        QCOMPARE(m_delegate->errors[0].code(), int(QAbstractSocket::SocketTimeoutError));
        QVERIFY(!client.isConnected());
        // From here on it is like any lost connection: the second request follows after the first
        // reconnect delay.
        m_clock.advance(DeepgramDirectClient::reconnectDelay(1));
        QTRY_COMPARE(silent.requests().size(), 2);
    }

    void reconnectAsksForAFreshKey()
    {
        auto& client = makeClient();
        int refreshes = 0;
        client.setKeyRefresher([&refreshes](std::function<void(const std::optional<QString>&)> deliver) {
            ++refreshes;
            // Answers from another thread, as a network reply might.
            std::unique_ptr<QThread> t(
                QThread::create([deliver] { deliver(QStringLiteral("fresh-key-abcdefghijklmnop")); }));
            t->start();
            t->wait();
        });
        QVERIFY(connectReady(client));
        // From now on the server takes only the fresh key, so an attempt with the old one would be
        // turned away.
        m_server->setExpectedKey(QStringLiteral("fresh-key-abcdefghijklmnop"));
        m_server->closeConnection(1011, QStringLiteral("gone"));
        QTRY_COMPARE(m_delegate->errors.size(), 1);
        m_clock.advance(1s);
        QTRY_COMPARE(m_server->connectionCount(), 2);
        // The first connection used the key given to the constructor; the refresher is asked only
        // for the new attempt.
        QCOMPARE(refreshes, 1);
        QCOMPARE(
            m_server->lastHandshake().headers.value("authorization"), QByteArray("Bearer fresh-key-abcdefghijklmnop"));
        QTRY_VERIFY(client.isConnected());
    }

    // The key goes into the handshake's header: one with a line break (a backend that sent it with a
    // newline) never reaches the service, the failure says why, and the next attempt takes a fresh key.
    void aKeyThatCannotBeAHeaderIsNeverSent_data()
    {
        QTest::addColumn<QString>("key");
        QTest::newRow("line break at the end") << kKey + QStringLiteral("\n");
        // Written into the handshake unchecked, this key would add a header line of its own.
        QTest::newRow("header after a line break") << kKey + QStringLiteral("\r\nX-Injected: 1");
    }
    void aKeyThatCannotBeAHeaderIsNeverSent()
    {
        QFETCH(QString, key);
        auto& client = makeClient(QStringLiteral("multi"), key);
        // Delivers within the call itself, so the client must also cope with a key that arrives
        // before the refresher has returned.
        client.setKeyRefresher([](std::function<void(const std::optional<QString>&)> deliver) { deliver(kKey); });
        client.connect(QStringLiteral("session-1"));
        QTRY_COMPARE(m_delegate->errors.size(), 1);
        QCOMPARE(m_delegate->errors[0].domain(), QString::fromLatin1(DeepgramDirectClient::kErrorDomain));
        QCOMPARE(m_delegate->errors[0].code(), DeepgramDirectClient::kUnusableKeyCode);
        QCOMPARE(m_delegate->errors[0].localizedDescription(),
            QStringLiteral("The live transcription key holds a line break or another control character."));
        // The server records handshakes it refuses as well, so zero means that no request was sent
        // at all.
        QCOMPARE(m_server->handshakes().size(), 0);
        QVERIFY(!client.isConnected());

        // An unusable key counts as a failed attempt, so the next one comes after the usual first
        // delay, now with the refresher's key.
        m_clock.advance(DeepgramDirectClient::reconnectDelay(1));
        QTRY_VERIFY(client.isConnected());
        QCOMPARE(m_server->lastHandshake().headers.value("authorization"), "Bearer " + kKey.toUtf8());
    }

    // Five quick attempts, then one every 30 seconds for as long as the client lives: an outage longer
    // than the quick attempts does not end the stream for good, and a service that refuses, or accepts
    // and at once closes, is tried a bounded number of times (each try fetches a new key).
    void reconnectsQuicklyThenEveryThirtySeconds_data()
    {
        // The two rows differ in how an attempt fails: the server refuses the handshake with
        // status 503, or accepts the client and closes the connection right away.
        QTest::addColumn<bool>("acceptsThenCloses");
        QTest::newRow("refused") << false;
        QTest::newRow("accepted, then closed") << true;
    }
    void reconnectsQuicklyThenEveryThirtySeconds()
    {
        QFETCH(bool, acceptsThenCloses);
        auto& client = makeClient();
        int refreshes = 0;
        client.setKeyRefresher([&refreshes](std::function<void(const std::optional<QString>&)> deliver) {
            ++refreshes;
            deliver(kKey);
        });
        // Connects while the server still behaves, so the recorded handshakes start at one before
        // the first failure.
        QVERIFY(connectReady(client));
        if (acceptsThenCloses)
            connect(m_server.get(), &FakeLiveTranscriptionServer::clientConnected, this,
                [this] { m_server->closeConnection(1011, QStringLiteral("overloaded")); });
        else
            m_server->setRefusesConnections(true);
        m_server->closeConnection(1011, QStringLiteral("gone"));
        QTRY_COMPARE(m_delegate->errors.size(), 1);

        // The delay doubles from 1 to 16 seconds over five attempts and stays at 30 from the sixth
        // on; the second 30 shows that it grows no further.
        const QList<std::chrono::milliseconds> delays { 1s, 2s, 4s, 8s, 16s, 30s, 30s };
        for (qsizetype attempt = 1; attempt <= delays.size(); ++attempt) {
            QCOMPARE(DeepgramDirectClient::reconnectDelay(int(attempt)), delays[attempt - 1]);
            // Stops one millisecond short, when no new handshake may have come. For attempt 3 that
            // is 4 s less 1 ms, with 3 handshakes so far: the first connect and two attempts.
            m_clock.advance(delays[attempt - 1] - 1ms);
            // Gives an attempt made too early the chance to reach the server and show in the
            // count.
            QCoreApplication::processEvents();
            QCOMPARE(m_server->handshakes().size(), attempt);
            m_clock.advance(1ms);
            // Every failed attempt adds one error to that of the first loss, so attempt 3 ends at
            // 4. Waiting for it also makes sure that the next delay has begun before the clock
            // moves again.
            QTRY_COMPARE(m_delegate->errors.size(), attempt + 1);
            QCOMPARE(m_server->handshakes().size(), attempt + 1);
            if (!acceptsThenCloses)
                QCOMPARE(m_server->handshakes().last().rejectedWithStatus, 503);
        }
        // Each of the seven attempts has asked for a key exactly once.
        QCOMPARE(refreshes, delays.size());
        QCOMPARE(client.reconnectAttempts(), delays.size() + 1); // the next one waits
        QVERIFY(!client.isConnected());

        // The service is back: the next try connects, and once the stream carries results quick tries
        // apply again.
        QObject::disconnect(m_server.get(), &FakeLiveTranscriptionServer::clientConnected, this, nullptr);
        m_server->setRefusesConnections(false);
        // The eighth attempt is already waiting, and its delay is again 30 seconds.
        m_clock.advance(30s);
        QTRY_VERIFY(client.isConnected());
        m_server->enqueueResult(FakeLiveTranscriptionServer::makeResult("back again", true, 0, 1));
        QVERIFY(m_server->releaseNextResult());
        QTRY_COMPARE(m_delegate->transcripts.size(), 1);
        // Opening alone does not set the count back, or the row that accepts and closes would
        // never get beyond the first delay. A received result does.
        QCOMPARE(client.reconnectAttempts(), 0);
    }

    // Stops with audio still on its way and checks that all of it is sent, that the results still
    // owed arrive, and that finished comes only after them.
    void stoppingWaitsForTheLastResults()
    {
        // The 4800 bytes sent below release only the first result at 3200 bytes each, so the other
        // two can come only once the client has ended the stream.
        m_server->setBytesPerResult(3200);
        m_server->enqueueResult(FakeLiveTranscriptionServer::makeResult("first words", true, 0, 0.1, 0));
        m_server->enqueueResult(FakeLiveTranscriptionServer::makeResult("last words", false, 0.1, 0.1, 0));
        m_server->enqueueResult(FakeLiveTranscriptionServer::makeResult("last words spoken", true, 0.1, 0.2, 1));
        auto& client = makeClient();
        QSignalSpy finished(&client, &DeepgramDirectClient::finished);
        QVERIFY(connectReady(client));
        const int connects = m_delegate->connects;

        // The last chunk and the stop come back to back, as at the end of a recording.
        client.sendAudio(pcm(3200));
        client.sendAudio(pcm(1600));
        client.disconnect();

        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(m_server->totalAudioBytes(), 4800);
        QCOMPARE(m_server->textMessageCount(QStringLiteral("CloseStream")), 1);
        // Compared without waiting: by the time finished is emitted, the last result must have
        // been delivered.
        QCOMPARE(m_delegate->transcripts.size(), 3);
        QCOMPARE(m_delegate->transcripts[2].transcript, QStringLiteral("last words spoken"));
        QCOMPARE(m_delegate->transcripts[2].is_final, true);
        QCOMPARE(m_delegate->transcripts[2].session_id, QStringLiteral("session-1"));
        // Neither the closing metadata nor the service's own close is news for the delegate.
        QCOMPARE(m_delegate->connects, connects);
        QVERIFY(m_delegate->errors.isEmpty());
        QVERIFY(!client.isConnected());
        // A minute is longer than the longest reconnect delay of 30 seconds, so a client that
        // still meant to come back would have tried by now.
        m_clock.advance(60s);
        QCOMPARE(m_server->connectionCount(), 1);
    }

    void stoppingGivesUpWaitingForASilentService()
    {
        // With no delay set, the server takes CloseStream and never finishes the stream.
        m_server->setFinalizeDelay(std::nullopt);
        auto& client = makeClient();
        QSignalSpy finished(&client, &DeepgramDirectClient::finished);
        QVERIFY(connectReady(client));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("did not finish the stream in time"));
        client.disconnect();
        QTRY_COMPARE(m_server->textMessageCount(QStringLiteral("CloseStream")), 1);
        // One millisecond before the limit the client must still be waiting; the next one ends the
        // wait.
        m_clock.advance(LiveTranscriptionEndpoint::kFinishTimeout - 1ms);
        QCOMPARE(finished.size(), 0);
        m_clock.advance(1ms);
        QCOMPARE(finished.size(), 1);
        // The service has not closed anything, so the client must close the connection itself
        // after giving up.
        QTRY_VERIFY(!m_server->isClientConnected());
        QVERIFY(m_delegate->errors.isEmpty());
    }

    // A stop waits for a busy service's last words as long as it answers pings: it gives up once the service
    // has been silent for kFinishTimeout (the network went quiet), or after kFinishLimit in all.
    void stoppingWaitsWhileTheServiceAnswers_data()
    {
        QTest::addColumn<QString>("service");
        QTest::addColumn<int>("finishedAfterSeconds");
        QTest::addColumn<bool>("lastWordsKept");
        QTest::newRow("busy for 12 s") << "busy" << 12 << true;
        // The seconds come from the endpoint's own constants, so this row and the next follow when
        // those limits change.
        QTest::newRow("network gone quiet") << "quiet" << int(LiveTranscriptionEndpoint::kFinishTimeout / 1s) << false;
        QTest::newRow("never finishes") << "never" << int(LiveTranscriptionEndpoint::kFinishLimit / 1s) << false;
    }
    void stoppingWaitsWhileTheServiceAnswers()
    {
        QFETCH(QString, service);
        QFETCH(int, finishedAfterSeconds);
        QFETCH(bool, lastWordsKept);
        // The server's delay of 12 seconds has to pass on the same clock as the client's limits,
        // or the two would drift apart.
        m_server->setClock(m_clock);
        m_server->setFinalizeDelay(
            service == QLatin1String("busy") ? std::optional(std::chrono::seconds(12)) : std::nullopt);
        m_server->enqueueResultAtFinalize(FakeLiveTranscriptionServer::makeResult("last words", true, 0, 0.5));
        auto& client = makeClient();
        QSignalSpy finished(&client, &DeepgramDirectClient::finished);
        QVERIFY(connectReady(client));
        // Pings and pongs do not reach the delegate, so the test watches the client's socket,
        // which it finds among the client's child objects.
        auto* socket = client.findChild<QWebSocket*>();
        QVERIFY(socket);
        QSignalSpy pongs(socket, &QWebSocket::pong);
        if (!lastWordsKept)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("did not finish the stream"));
        client.disconnect();
        QTRY_COMPARE(m_server->textMessageCount(QStringLiteral("CloseStream")), 1);
        // Goes quiet only after CloseStream has arrived, so that the silence falls into the wait
        // for the last words.
        if (service == QLatin1String("quiet"))
            m_server->stopResponding();
        // Moves in steps of one second because the pong needs real time to come back; in one big
        // jump no answer could arrive, and a busy service would look silent. For 12 seconds the
        // loop makes 11 steps, and the step after it must finish the stream.
        for (int second = 1; second < finishedAfterSeconds; ++second) {
            m_clock.advance(1s);
            // Each second the service is pinged; an answer before the next one shows it is still there.
            if (service != QLatin1String("quiet"))
                QTRY_COMPARE(pongs.size(), second);
            QCOMPARE(finished.size(), 0);
        }
        m_clock.advance(1s);
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(m_delegate->transcripts.size(), lastWordsKept ? 1 : 0);
        QVERIFY(m_delegate->errors.isEmpty());
    }

    void stoppingWhileNotConnectedFinishesAtOnce()
    {
        auto& client = makeClient();
        QSignalSpy finished(&client, &DeepgramDirectClient::finished);
        client.disconnect();
        // There is no service to wait for, so finished comes without the clock being moved.
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(m_server->connectionCount(), 0);
    }

    // A stop while a lost connection is not back yet: when the lost one carried audio, the service's results for
    // it went with it, and the stream ends without its last words.
    void stoppingWhileTheConnectionIsLost_data()
    {
        QTest::addColumn<bool>("audioSent");
        QTest::newRow("audio on the lost connection") << true;
        QTest::newRow("no audio on it") << false;
    }
    void stoppingWhileTheConnectionIsLost()
    {
        QFETCH(bool, audioSent);
        auto& client = makeClient();
        QSignalSpy finished(&client, &DeepgramDirectClient::finished);
        QVERIFY(connectReady(client));
        if (audioSent) {
            client.sendAudio(pcm(3200));
            // The audio must have reached the server, so that it is lost with that connection and
            // not merely unsent.
            QTRY_COMPARE(m_server->totalAudioBytes(), 3200);
        }
        // Set before the drop, so that the client cannot be back when the stop comes.
        m_server->setRefusesConnections(true);
        m_server->dropConnection();
        QTRY_COMPARE(m_delegate->errors.size(), 1);
        client.disconnect();
        QTRY_COMPARE(finished.size(), 1);
        // With audio on the lost connection its results are gone and this is false. Without audio
        // nothing was owed, so the stream counts as complete.
        QCOMPARE(client.finishedWithLastResults(), !audioSent);
    }

    void unusableAddressIsReportedAsAMessage_data()
    {
        QTest::addColumn<QByteArray>("address");
        // The fake server is itself reached through plain ws, so it is the remote host that makes
        // this address unusable.
        QTest::newRow("plain ws to a remote host") << QByteArray("ws://example.com");
        QTest::newRow("http") << QByteArray("http://127.0.0.1:9");
        QTest::newRow("no host") << QByteArray("wss://");
        QTest::newRow("credentials") << QByteArray("wss://user:pw@example.com");
    }

    void unusableAddressIsReportedAsAMessage()
    {
        QFETCH(QByteArray, address);
        qputenv(LiveTranscriptionEndpoint::kAddressVariable, address);
        auto& client = makeClient();
        client.connect(QStringLiteral("s"));
        // Such an address is reported through didFailWithMessage(), with one text for all rows.
        QTRY_COMPARE(m_delegate->messages, QStringList { QStringLiteral("Invalid Deepgram URL") });
        QCOMPARE(m_delegate->connects, 0);
        // The server from init() is still listening; the client must not fall back to any
        // connection when the address is unusable.
        QVERIFY(m_server->handshakes().isEmpty());
    }

    // Brings the key into the places where it could leak: a message that cannot be parsed, a close
    // reason, and a refused handshake. Then it searches both the log and the errors.
    void theKeyIsNeverLogged()
    {
        LogCapture logs;
        auto& client = makeClient();
        QVERIFY(connectReady(client));
        client.sendAudio(pcm(3200));
        // The closing brace is missing on purpose: the client's warning about invalid JSON quotes
        // the text it received, and this text holds the key.
        QVERIFY(m_server->sendText(QStringLiteral("{\"echo\": \"%1\"").arg(kKey)));
        m_server->setExpectedKey(QStringLiteral("another-key"));
        // A close reason becomes part of the error's text, so the key must be taken out there as
        // well.
        m_server->closeConnection(1008, QStringLiteral("bad key %1").arg(kKey));
        QTRY_COMPARE(m_delegate->errors.size(), 1);
        m_clock.advance(1s);
        // The new attempt still uses the old key, which the server no longer accepts, and so gives
        // a second error.
        QTRY_COMPARE(m_delegate->errors.size(), 2);

        // With an empty log the loop below would pass without having checked anything.
        QVERIFY(!logs.lines().isEmpty());
        for (const QString& line : logs.lines())
            QVERIFY2(!line.contains(kKey.left(12)), qPrintable(line));
        for (const BackendError& error : m_delegate->errors)
            QVERIFY2(!error.localizedDescription().contains(kKey.left(12)), qPrintable(error.localizedDescription()));
    }

    void aReleasedDelegateHearsNothing()
    {
        auto& client = makeClient();
        QVERIFY(connectReady(client));
        // Gives up the reference while the stream is open; the result and the close that follow
        // must find nobody to call, without a crash.
        m_delegate.reset();
        m_server->enqueueResult(FakeLiveTranscriptionServer::makeResult("nobody listens", true, 0, 1));
        QVERIFY(m_server->releaseNextResult());
        m_server->closeConnection(1011, QStringLiteral("bye"));
        // With no delegate to ask, the client's own state shows that the loss was handled.
        QTRY_VERIFY(!client.isConnected());
    }
};

// A core application is enough, as nothing here shows a window. The .moc file is included below
// because the class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(TestDeepgramDirectClient)
#include "tst_deepgram_direct_client.moc"
