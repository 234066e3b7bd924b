#include "audio/ChunkSender.h"
#include "audio/CoreAudioError.h"
#include "audio/ProcessTapRecorder.h"
#include "audio/RecordingSidecar.h"
#include "audio/TranscriptionFormatConverter.h"
#include "backend/APIModels.h"
#include "platform/ErrorReporter.h"
#include "platform/FedAudioCapture.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "support/AudioFixtures.h"
#include "support/FakeBackend.h"
#include "support/FakeLiveTranscriptionServer.h"
#include "support/LogCapture.h"
#include "transcription/LiveTranscriptionEndpoint.h"
#include "transcription/TranscriptionService.h"

#include "support/ManualClock.h"

#include <QDir>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <limits>

using namespace pendra;
using namespace pendra::test;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(FakeResponse)

namespace {

// 2026-03-02 09:00 UTC
constexpr double kClockStart = 1772442000;
const QString kKey = QStringLiteral("dg-recorder-test-key-0123456789");
constexpr quint32 kCycleFrames = 480;
constexpr double kRate = 48000;

QByteArray bytesOf(const std::vector<float>& samples)
{
    return QByteArray(reinterpret_cast<const char*>(samples.data()), qsizetype(samples.size() * sizeof(float)));
}

AudioBuffer buffer(const std::vector<float>& samples, quint32 channels)
{
    return { channels, quint32(samples.size() * sizeof(float)), samples.data() };
}

// Hands mono audio to the recorder's I/O block in cycles of 480 frames, as one system-audio buffer.
void feedCycles(ProcessTapRecorder& recorder, const std::vector<float>& mono)
{
    for (size_t at = 0; at < mono.size(); at += kCycleFrames) {
        const size_t frames = std::min<size_t>(kCycleFrames, mono.size() - at);
        AudioBufferList list;
        list.mBuffers.push_back({ 1, quint32(frames * sizeof(float)), mono.data() + at });
        recorder.ioBlock(list);
    }
}

void settle()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

// What the live link should carry for this audio: the recording's chunks through one resampler, drained
// by the final chunk.
QByteArray expectedLinkAudio(const std::vector<float>& mono)
{
    const QByteArray all = bytesOf(mono);
    const qsizetype chunkBytes = 12288 * 4;
    const SendableAudioFormatProperties format { kRate, 1, 1 };
    TranscriptionFormatConverter converter;
    QByteArray expected;
    qsizetype at = 0;
    for (; at + chunkBytes <= all.size(); at += chunkBytes)
        expected += *converter.convertToTranscriptionFormat(all.mid(at, chunkBytes), format);
    expected += *converter.convertToTranscriptionFormat(all.mid(at), format, true);
    return expected;
}

TranscriptUtterance utterance(const QString& text, std::optional<double> start, std::optional<double> end)
{
    TranscriptUtterance u;
    u.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    u.text = text;
    u.start = start;
    u.end = end;
    return u;
}

StreamingTranscriptionResponse result(const QString& text, bool isFinal, std::optional<double> start = std::nullopt,
    std::optional<double> end = std::nullopt)
{
    StreamingTranscriptionResponse response;
    response.transcript = text;
    response.is_final = isFinal;
    response.start = start;
    response.end = end;
    return response;
}

// A recorder over a fed capture, with a clock the test moves.
struct Rig {
    ManualClock clock { kClockStart };
    FedAudioCapture* fed = nullptr;
    std::unique_ptr<ProcessTap> tap;
    std::unique_ptr<ProcessTapRecorder> recorder;

    explicit Rig(quint32 microphoneChannels = 1)
    {
        auto source = std::make_unique<FedAudioCapture>(microphoneChannels, kRate);
        fed = source.get();
        tap = std::make_unique<ProcessTap>(TapTarget::systemAudio, false, nullptr, std::move(source));
        recorder = std::make_unique<ProcessTapRecorder>(tap.get(), nullptr, &clock);
    }

    // Stops and waits for the transcript.
    QString stop()
    {
        std::optional<QString> transcript;
        recorder->stop(nullptr, [&](const QString& text) { transcript = text; });
        if (!QTest::qWaitFor([&] { return transcript.has_value(); }, 10000))
            return QStringLiteral("<stop did not complete>");
        return *transcript;
    }
};

QString sessionsDirectory()
{
    return *sessionsDirectoryURL();
}

// Live transcription goes to this server, which takes the connection and never answers its handshake.
void pointLiveTranscriptionAt(FakeBackend& silent)
{
    silent.on("GET", QStringLiteral("/v1/listen"), FakeResponse::silent());
    QString address = silent.baseURL();
    address.replace(QStringLiteral("http://"), QStringLiteral("ws://"));
    qputenv(LiveTranscriptionEndpoint::kAddressVariable, address.toUtf8());
}

std::optional<RecordingSidecar> sidecarOf(const QString& sessionId)
{
    return readSidecar(QDir(sessionsDirectory()).filePath(sessionId + QStringLiteral(".json")));
}

} // namespace

class TestProcessTapRecorder : public QObject {
    Q_OBJECT

    // Data and settings folders of this run's own: other runs of this test (other checkouts) may run meanwhile.
    QTemporaryDir m_home;
    FakeBackend m_backend;
    QNetworkAccessManager m_session;
    std::unique_ptr<FakeLiveTranscriptionServer> m_live;

    std::shared_ptr<TranscriptionService> makeService(
        const QString& token = QStringLiteral("token-A"), Clock& clock = Clock::system())
    {
        return std::make_shared<TranscriptionService>(&m_session, token, clock);
    }

    static FakeResponse sessionStarted(const QString& id)
    {
        return FakeResponse::json(
            QJsonObject { { "session_id", id }, { "message", "started" }, { "ended_previous_sessions", 0 } });
    }

    void serveSession(const QString& id = QStringLiteral("sess-1"))
    {
        m_backend.on("POST", "/api/transcription/start", sessionStarted(id));
        m_backend.on("GET", "/api/deepgram/authenticate", FakeResponse::json(QJsonObject { { "key", kKey } }));
        m_backend.on("POST", "/api/transcription/end",
            FakeResponse::json(QJsonObject { { "session_id", id }, { "message", "ended" } }));
    }

    QList<QJsonObject> endBodies() const
    {
        QList<QJsonObject> bodies;
        for (const RecordedRequest& request : m_backend.requests("POST", "/api/transcription/end"))
            bodies.append(request.json().object());
        return bodies;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        qputenv("XDG_DATA_HOME", m_home.filePath(QStringLiteral("data")).toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", m_home.filePath(QStringLiteral("config")).toLocal8Bit());
        QVERIFY(m_backend.isListening());
        m_backend.useAsBackend();
    }

    void init()
    {
        m_backend.clearRoutes();
        m_backend.clearRequests();
        m_live = std::make_unique<FakeLiveTranscriptionServer>();
        QVERIFY(m_live->listen());
        m_live->setExpectedKey(kKey);
        qputenv(LiveTranscriptionEndpoint::kAddressVariable, m_live->url().toEncoded());
        QDir(sessionsDirectory()).removeRecursively();
        UserDefaults::standard().remove(QStringLiteral("transcriptionLanguage"));
        ErrorReporter::shared().clearEvents();
    }

    void cleanup() { m_live.reset(); }

    // MARK: state and configuration

    void newRecorderDefaults()
    {
        ProcessTapRecorder recorder(nullptr);
        QCOMPARE(recorder.microphoneRmsThreshold(), 0.006f);
        QCOMPARE(recorder.inactivityTimeoutDuration(), 300.0);
        QCOMPARE(recorder.vadEnabled(), false);
        QCOMPARE(recorder.vadSensitivity(), 0.8f);
        QCOMPARE(recorder.vadHangoverTime(), 0.3);
        QVERIFY(recorder.transcription().isEmpty());
        QVERIFY(recorder.transcriptUtterances().isEmpty());
        QVERIFY(!recorder.isRecording());
        QVERIFY(!ProcessTapRecorder::isActiveRecorderRecording());

        // Observers hear of a change only when the value changes.
        QSignalSpy spy(&recorder, &ProcessTapRecorder::vadEnabledChanged);
        recorder.setVadEnabled(false);
        QCOMPARE(spy.count(), 0);
        recorder.setVadEnabled(true);
        QCOMPARE(spy.count(), 1);
    }

    void vadSensitivityIsClamped_data()
    {
        QTest::addColumn<float>("requested");
        QTest::addColumn<float>("stored");
        QTest::newRow("within") << 0.5f << 0.5f;
        QTest::newRow("one") << 1.0f << 1.0f;
        QTest::newRow("above one") << 2.0f << 1.0f;
        QTest::newRow("zero") << 0.0f << 0.01f;
        QTest::newRow("negative") << -3.0f << 0.01f;
        QTest::newRow("not a number") << std::numeric_limits<float>::quiet_NaN() << 0.8f;
    }
    void vadSensitivityIsClamped()
    {
        QFETCH(float, requested);
        QFETCH(float, stored);
        ProcessTapRecorder recorder(nullptr);
        recorder.setVadSensitivity(requested);
        QCOMPARE(recorder.vadSensitivity(), stored);
        // Whatever was asked, the gate can adapt over a full history without reading outside it.
        VoiceActivityGate gate;
        gate.setVadSensitivity(requested);
        for (int i = 0; i < 12; ++i)
            gate.isVoiceActive(0.01f * float(i + 1), QDateTime::currentDateTimeUtc().addSecs(i));
        QVERIFY(gate.adaptiveThreshold() >= 0.002f);
    }

    // MARK: mixing and level

    void mixesBuffersToMono()
    {
        // Stereo (0.5, 0.1) and mono 0.2: ((0.5 + 0.1) / 2 + 0.2) / 2.
        const std::vector<float> stereo { 0.5f, 0.1f };
        const std::vector<float> mono { 0.2f };
        AudioBufferList list;
        list.mBuffers = { buffer(stereo, 2), buffer(mono, 1) };
        auto mixed = ProcessTapRecorder::mixInputBuffers(list, AudioCommonFormat::pcmFormatFloat32);
        QVERIFY(mixed);
        QCOMPARE(mixed->frameCount, 1u);
        QCOMPARE(reinterpret_cast<const float*>(mixed->samples.constData())[0], 0.25f);
        QCOMPARE(mixed->rms, 0.25f);

        // A shorter microphone buffer contributes to its own frames only.
        const std::vector<float> system(512 * 2, 0.4f);
        const std::vector<float> microphone(256, 0.2f);
        list.mBuffers = { buffer(system, 2), buffer(microphone, 1) };
        mixed = ProcessTapRecorder::mixInputBuffers(list, AudioCommonFormat::pcmFormatFloat32);
        QCOMPARE(mixed->frameCount, 512u);
        const auto* samples = reinterpret_cast<const float*>(mixed->samples.constData());
        QVERIFY(qFuzzyCompare(samples[0], 0.3f));
        QVERIFY(qFuzzyCompare(samples[255], 0.3f));
        QCOMPARE(samples[256], 0.4f);
        QCOMPARE(samples[511], 0.4f);

        // No channel count reads as mono; an incomplete frame is ignored; 7 bytes of stereo are no frame.
        const std::vector<float> three { 0.1f, 0.2f, 0.3f };
        list.mBuffers = { { 0, 12, three.data() } };
        QCOMPARE(ProcessTapRecorder::mixInputBuffers(list, AudioCommonFormat::pcmFormatFloat32)->frameCount, 3u);
        list.mBuffers = { { 2, 12, three.data() } };
        QCOMPARE(ProcessTapRecorder::mixInputBuffers(list, AudioCommonFormat::pcmFormatFloat32)->frameCount, 1u);
        list.mBuffers = { { 2, 7, three.data() } };
        QVERIFY(!ProcessTapRecorder::mixInputBuffers(list, AudioCommonFormat::pcmFormatFloat32));
        list.mBuffers = { { 2, 0, three.data() }, { 1, 12, nullptr } };
        QVERIFY(!ProcessTapRecorder::mixInputBuffers(list, AudioCommonFormat::pcmFormatFloat32));
        list.mBuffers = { { 1, 12, three.data() } };
        QVERIFY(!ProcessTapRecorder::mixInputBuffers(list, AudioCommonFormat::pcmFormatFloat64));
    }

    void mixesIntegerSamples()
    {
        const std::vector<qint16> int16 { 32767, -32768 };
        AudioBufferList list;
        list.mBuffers = { { 1, 4, int16.data() } };
        auto mixed = ProcessTapRecorder::mixInputBuffers(list, AudioCommonFormat::pcmFormatInt16);
        QVERIFY(mixed);
        const auto* samples = reinterpret_cast<const float*>(mixed->samples.constData());
        QCOMPARE(samples[0], 1.0f);
        QVERIFY(std::abs(samples[1] - (-32768.0f / 32767.0f)) < 1e-6f);

        const std::vector<qint32> int32 { 1 << 30 };
        list.mBuffers = { { 1, 4, int32.data() } };
        mixed = ProcessTapRecorder::mixInputBuffers(list, AudioCommonFormat::pcmFormatInt32);
        QVERIFY(std::abs(reinterpret_cast<const float*>(mixed->samples.constData())[0] - 0.5f) < 1e-6f);
    }

    void measuresChunkLevel_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<uint>("commonFormat");
        QTest::addColumn<float>("level");
        const std::vector<float> alternating { 1, -1, 1, -1 };
        const std::vector<qint16> int16 { 32767, -32767 };
        QTest::newRow("empty") << QByteArray() << 1u << 0.0f;
        QTest::newRow("float ±1") << bytesOf(alternating) << 1u << 1.0f;
        QTest::newRow("float, 6 bytes") << QByteArray(6, 'x') << 1u << 0.0f;
        QTest::newRow("int16 full scale") << QByteArray(reinterpret_cast<const char*>(int16.data()), 4) << 3u << 1.0f;
        QTest::newRow("int16, odd bytes") << QByteArray(3, 'x') << 3u << 0.0f;
        QTest::newRow("int32 is not measured") << bytesOf(alternating) << 4u << 0.0f;
    }
    void measuresChunkLevel()
    {
        QFETCH(QByteArray, data);
        QFETCH(uint, commonFormat);
        QFETCH(float, level);
        QCOMPARE(
            ProcessTapRecorder::calculateRMS(data, SendableAudioFormatProperties { kRate, 1, commonFormat }), level);
    }

    // MARK: voice-activity gate

    void voiceActivityGate_data()
    {
        QTest::addColumn<QList<float>>("levels");
        QTest::addColumn<int>("spacingMs");
        QTest::addColumn<QList<bool>>("voice");
        QTest::addColumn<float>("threshold");
        QTest::addColumn<qint64>("silentChunks");

        QTest::newRow("the floor rules the first four; equal is silence")
            << QList<float> { 0.003f, 0.0015f, 0.0021f, 0.002f } << 1000 << QList<bool> { true, false, true, false }
            << 0.002f << qint64(1);
        QTest::newRow("five levels of 0.01 raise the threshold to 0.015")
            << QList<float> { 0.01f, 0.01f, 0.01f, 0.01f, 0.01f } << 1000
            << QList<bool> { true, true, true, true, false } << 0.015f << qint64(1);
        QTest::newRow("hangover keeps 0.2 s after voice, not 0.4 s")
            << QList<float> { 0.01f, 0.001f, 0.001f } << 200 << QList<bool> { true, true, false } << 0.002f
            << qint64(1);
        QTest::newRow("the sixth silent chunk forgets the learnt levels")
            << QList<float> { 0.05f, 0.05f, 0.05f, 0.05f, 0.05f, 0.001f, 0.001f, 0.001f, 0.001f, 0.001f, 0.001f }
            << 1000 << QList<bool> { true, true, true, true, false, false, false, false, false, false, false } << 0.002f
            << qint64(7);
    }
    void voiceActivityGate()
    {
        QFETCH(QList<float>, levels);
        QFETCH(int, spacingMs);
        QFETCH(QList<bool>, voice);
        QFETCH(float, threshold);
        QFETCH(qint64, silentChunks);
        VoiceActivityGate gate;
        QDateTime now = QDateTime::currentDateTimeUtc();
        QList<bool> verdicts;
        for (float level : levels) {
            verdicts.append(gate.isVoiceActive(level, now));
            now = now.addMSecs(spacingMs);
        }
        QCOMPARE(verdicts, voice);
        QVERIFY(qFuzzyCompare(gate.adaptiveThreshold(), threshold));
        QCOMPARE(gate.consecutiveSilentChunks(), silentChunks);
        QVERIFY(gate.recentEnergyHistory().size() <= VoiceActivityGate::energyHistorySize);
    }

    void gateHistoryHoldsTenLevels()
    {
        VoiceActivityGate gate;
        const QDateTime now = QDateTime::currentDateTimeUtc();
        for (int i = 0; i < 11; ++i)
            gate.isVoiceActive(float(i), now);
        QCOMPARE(gate.recentEnergyHistory().size(), 10);
        QCOMPARE(gate.recentEnergyHistory().first(), 1.0f);
    }

    // MARK: audio intake

    void intakeCutsChunksWhileRecording_data()
    {
        QTest::addColumn<bool>("vadEnabled");
        QTest::addColumn<bool>("silent");
        QTest::addColumn<int>("queued");
        QTest::newRow("speech") << false << false << 1;
        QTest::newRow("silence, gate off") << false << true << 1;
        QTest::newRow("silence, gate on") << true << true << 0;
    }
    void intakeCutsChunksWhileRecording()
    {
        QFETCH(bool, vadEnabled);
        QFETCH(bool, silent);
        QFETCH(int, queued);
        // The session never answers: cut chunks wait in the queue.
        m_backend.on("POST", "/api/transcription/start", FakeResponse::silent());
        Rig rig;
        rig.recorder->setTranscriber(makeService());
        rig.recorder->setVadEnabled(vadEnabled);
        rig.recorder->start(true);
        QCOMPARE(rig.recorder->targetFrameCountForTranscriptionChunk(), 12288u);

        const std::vector<float> audio = silent ? std::vector<float>(26 * kCycleFrames, 0.0f)
                                                : AudioFixtures::sine(440, 26.0 * kCycleFrames / kRate, kRate);
        // Before the recording flag is up, cycles only give levels.
        feedCycles(*rig.recorder, std::vector<float>(audio.begin(), audio.begin() + kCycleFrames));
        QCOMPARE(rig.recorder->accumulatedFrameCountForTranscription(), 0u);
        settle();
        QVERIFY(rig.recorder->isRecording());

        feedCycles(*rig.recorder, std::vector<float>(audio.begin(), audio.begin() + 25 * kCycleFrames));
        settle();
        QCOMPARE(rig.recorder->accumulatedFrameCountForTranscription(), 12000u);
        QCOMPARE(rig.recorder->pendingChunkCount(), 0);
        feedCycles(*rig.recorder, std::vector<float>(audio.end() - kCycleFrames, audio.end()));
        settle();
        QCOMPARE(rig.recorder->accumulatedFrameCountForTranscription(), 192u);
        QCOMPARE(rig.recorder->pendingChunkCount(), qsizetype(queued));
        if (queued)
            QCOMPARE(rig.recorder->chunkSender().pendingChunksQueue().front().data.size(), 49152);
        if (!silent)
            QVERIFY(std::abs(rig.recorder->currentAudioLevel() - 2 * 0.5f / std::sqrt(2.0f)) < 0.01f);

        // A cycle that cannot be mixed drops the level to 0 and leaves the buffer as it was.
        rig.recorder->ioBlock(AudioBufferList {});
        settle();
        QCOMPARE(rig.recorder->currentAudioLevel(), 0.0f);
        QCOMPARE(rig.recorder->accumulatedFrameCountForTranscription(), 192u);
    }

    // While three sends are unresolved no chunk is cut; the audio waits and is cut once a slot frees.
    void intakeHoldsBackWhileThreeSendsAreInFlight()
    {
        serveSession();
        // The live service never answers a connection.
        FakeBackend silent;
        QVERIFY(silent.isListening());
        pointLiveTranscriptionAt(silent);
        Rig rig;
        rig.recorder->setTranscriber(makeService(QStringLiteral("token-A"), rig.clock));
        rig.recorder->start(true);
        QTRY_COMPARE(rig.recorder->currentSessionId(), std::optional<QString>(QStringLiteral("sess-1")));

        // A chunk's worth at a time, as capture delivers it while the GUI thread takes the chunks.
        const std::vector<float> audio = AudioFixtures::sine(300, 12288 / kRate, kRate);
        for (int i = 0; i < 5; ++i) {
            feedCycles(*rig.recorder, audio);
            settle();
        }
        QCOMPARE(rig.recorder->activeTranscriptions(), 3);
        QCOMPARE(rig.recorder->pendingChunkCount(), 0);
        QCOMPARE(rig.recorder->accumulatedFrameCountForTranscription(), 2u * 12288u);

        QTRY_COMPARE(silent.requests().size(), 1);
        rig.clock.advance(DeepgramDirectClient::kHandshakeTimeout); // the three sends come back unsent
        QTRY_COMPARE(rig.recorder->activeTranscriptions(), 0);
        feedCycles(*rig.recorder, std::vector<float>(kCycleFrames, 0.1f));
        settle();
        QCOMPARE(rig.recorder->accumulatedFrameCountForTranscription(), 12288u + kCycleFrames);

        // The stream never connects: the stop gives up on the last chunks once it has waited for it.
        std::optional<QString> transcript;
        rig.recorder->stop(nullptr, [&](const QString& text) { transcript = text; });
        QTRY_VERIFY(rig.recorder->isStoppingProcessActive());
        for (int second = 0; second < 31 && !transcript; ++second) {
            rig.clock.advance(1s);
            settle();
        }
        QTRY_VERIFY(transcript);
        QVERIFY(!rig.recorder->isRecording());
    }

    // MARK: live results

    void mergesFinalResults_data()
    {
        QTest::addColumn<QStringList>("finals"); // "text@start-end", times optional
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<int>("survivorOfLast"); // index of the last final's utterance, -1 when none

        QTest::newRow("a case-only repeat whose start is within 0.25 s replaces the earlier one")
            << QStringList { "Hello world@1.0-2.0", "hello WORLD@1.2-2.4" } << QStringList { "hello WORLD" } << 0;
        QTest::newRow("ends within 0.25 s decide when the starts are 0.3 s apart")
            << QStringList { "Again@1.0-2.0", "Again@1.3-2.2" } << QStringList { "Again" } << 0;
        QTest::newRow("starts and ends apart: a new utterance")
            << QStringList { "Again@1.0-2.0", "Again@1.3-2.3" } << QStringList { "Again", "Again" } << 1;
        QTest::newRow("blank final adds nothing")
            << QStringList { "First@0-1", "   @1-2" } << QStringList { "First" } << -1;
        QTest::newRow("two finals") << QStringList { "A@0-1", "B@1-2" } << QStringList { "A", "B" } << 1;
    }
    void mergesFinalResults()
    {
        QFETCH(QStringList, finals);
        QFETCH(QStringList, texts);
        QFETCH(int, survivorOfLast);
        ProcessTapRecorder recorder(nullptr);
        for (const QString& final : finals) {
            const QStringList parts = final.split(QLatin1Char('@'));
            const QStringList times = parts.value(1).split(QLatin1Char('-'));
            recorder.handleTranscriptReceived(result(parts[0], false));
            QCOMPARE(recorder.latestTranscriptDelta(), parts[0]);
            recorder.handleTranscriptReceived(result(parts[0], true, times[0].toDouble(), times[1].toDouble()));
            QVERIFY(recorder.latestTranscriptDelta().isEmpty());
        }
        QStringList got;
        for (const TranscriptUtterance& u : recorder.transcriptUtterances()) {
            got.append(u.text);
            QVERIFY(!u.isInterim);
            QVERIFY(!QUuid::fromString(u.id).isNull());
            QCOMPARE(u.id, u.id.toUpper());
        }
        QCOMPARE(got, texts);
        QCOMPARE(recorder.transcription(), texts.join(QStringLiteral("\n\n")));
        QCOMPARE(recorder.accumulatedTranscript(), recorder.transcription());
        if (survivorOfLast >= 0)
            QCOMPARE(recorder.transcriptUtterances()[survivorOfLast].text, finals.last().split('@')[0].trimmed());
    }

    // A resumed recording continues the times of the transcript it resumes.
    void resumedRecordingShiftsResultTimes()
    {
        Rig rig;
        rig.recorder->start(false, std::nullopt, { utterance("Earlier", 10.0, 12.3), utterance("Untimed", {}, {}) });
        QCOMPARE(rig.recorder->resumedTranscriptTimeOffset(), 12.8);
        settle();
        QCOMPARE(rig.recorder->transcriptUtterances().size(), 2);
        rig.recorder->handleTranscriptReceived(result(QStringLiteral("Later"), true, 0.5, 1.5));
        const TranscriptUtterance& later = rig.recorder->transcriptUtterances().last();
        QCOMPARE(later.text, QStringLiteral("Later"));
        QVERIFY(qFuzzyCompare(*later.start, 13.3));
        QVERIFY(qFuzzyCompare(*later.end, 14.3));
        rig.stop();

        // Resuming from text alone: one utterance per paragraph, no offset.
        rig.recorder->start(false, QStringLiteral("One.\n\nTwo."));
        QCOMPARE(rig.recorder->resumedTranscriptTimeOffset(), 0.0);
        settle();
        QCOMPARE(rig.recorder->transcriptUtterances().size(), 2);
        QCOMPARE(rig.recorder->transcription(), QStringLiteral("One.\n\nTwo."));
        rig.stop();
    }

    void lengthCapIsReportedOncePerRecording_data()
    {
        QTest::addColumn<int>("firstLength");
        QTest::addColumn<int>("callsAfterFirst");
        QTest::newRow("149 999 characters") << 149999 << 0;
        QTest::newRow("150 000 characters") << 150000 << 1;
    }
    void lengthCapIsReportedOncePerRecording()
    {
        QFETCH(int, firstLength);
        QFETCH(int, callsAfterFirst);
        Rig rig;
        int calls = 0;
        rig.recorder->setOnTranscriptionLimitReached([&] { ++calls; });
        rig.recorder->start(true);
        settle();
        rig.recorder->handleTranscriptReceived(result(QString(firstLength, QLatin1Char('a')), true, 0, 1));
        QCOMPARE(calls, callsAfterFirst);
        rig.recorder->handleTranscriptReceived(result(QStringLiteral("more"), true, 2, 3));
        rig.recorder->handleTranscriptReceived(result(QStringLiteral("and more"), true, 4, 5));
        QCOMPARE(calls, 1);
        rig.stop();
        QCOMPARE(calls, 1);

        // The next recording of the same long note is told again, once.
        rig.recorder->start(false, rig.recorder->transcription());
        settle();
        QCOMPARE(calls, 2);
        rig.recorder->handleTranscriptReceived(result(QStringLiteral("still more"), true, 6, 7));
        QCOMPARE(calls, 2);
        rig.stop();
    }

    // MARK: inactivity timer

    void inactivityTimer()
    {
        Rig rig;
        int detected = 0;
        rig.recorder->setOnInactivityDetected([&] { ++detected; });
        rig.recorder->start(true);
        settle();
        QVERIFY(rig.recorder->isInactivityTimerArmed());

        // A result every minute keeps the recording alive.
        for (int minute = 0; minute < 6; ++minute) {
            rig.clock.advance(60s);
            rig.recorder->handleTranscriptReceived(result(QStringLiteral("still here"), false));
        }
        QCOMPARE(detected, 0);
        rig.clock.advance(299s);
        QCOMPARE(detected, 0);
        rig.clock.advance(1s);
        QCOMPARE(detected, 1);
        QVERIFY(!rig.recorder->isInactivityTimerArmed());
        rig.clock.advance(600s);
        QCOMPARE(detected, 1);

        // A new timeout applies to the running recording at once.
        rig.recorder->setInactivityTimeout(60);
        QVERIFY(rig.recorder->isInactivityTimerArmed());
        rig.clock.advance(60s);
        QCOMPARE(detected, 2);

        // A stopped recording never reports inactivity, and late results do not re-arm the timer.
        rig.recorder->handleTranscriptReceived(result(QStringLiteral("again"), false));
        rig.stop();
        QVERIFY(!rig.recorder->isInactivityTimerArmed());
        rig.recorder->handleTranscriptReceived(result(QStringLiteral("late"), true, 1, 2));
        QVERIFY(!rig.recorder->isInactivityTimerArmed());
        rig.clock.advance(3600s);
        QCOMPARE(detected, 2);

        // While idle a new timeout is only stored.
        rig.recorder->setInactivityTimeout(120);
        QVERIFY(!rig.recorder->isInactivityTimerArmed());
        QCOMPARE(rig.recorder->inactivityTimeoutDuration(), 120.0);
    }

    // While the live service is out of reach no result can come, whatever is said: an outage of any length does
    // not count as inactivity (a pause would stop the capture), and the wait starts afresh once it is back.
    void inactivityWaitsOutAnOutage()
    {
        using State = ProcessTapRecorder::LiveTranscriptionState;
        serveSession();
        Rig rig;
        rig.recorder->setTranscriber(makeService(QStringLiteral("token-A"), rig.clock));
        int detected = 0;
        rig.recorder->setOnInactivityDetected([&] { ++detected; });
        rig.recorder->start(true);
        QTRY_COMPARE(rig.recorder->liveTranscriptionState(), State::connected);

        m_live->setRefusesConnections(true);
        m_live->dropConnection();
        QTRY_COMPARE(rig.recorder->liveTranscriptionState(), State::reconnecting);
        for (int minute = 0; minute < 10; ++minute) {
            rig.clock.advance(60s);
            settle();
        }
        QCOMPARE(rig.recorder->liveTranscriptionState(), State::unavailable);
        QCOMPARE(detected, 0);
        QVERIFY(rig.recorder->isInactivityTimerArmed());

        m_live->setRefusesConnections(false);
        // The next try is at most 30 s away. It fetches a fresh key and shakes hands in real time, and one may
        // still be under way from the outage: the clock moves a second at a time, so a jump never overtakes a
        // handshake in flight and puts the next try out of reach.
        const auto connectedOrTick = [&] {
            if (rig.recorder->liveTranscriptionState() == State::connected)
                return true;
            rig.clock.advance(1s);
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(connectedOrTick(), 60000);
        rig.clock.advance(299s);
        QCOMPARE(detected, 0);
        rig.clock.advance(1s);
        QCOMPARE(detected, 1);
        rig.stop();
    }

    // MARK: start

    void startIsRefusedWhileRecordingAndFailedStartLeavesNothingRunning()
    {
        Rig rig;
        LogCapture logs;
        rig.fed->setPrepareError(AudioCaptureError { AudioCaptureError::Stage::noOutputDevice, 0, {} });
        QSignalSpy recordingChanged(rig.recorder.get(), &ProcessTapRecorder::isRecordingChanged);
        try {
            rig.recorder->start(true);
            QFAIL("start did not throw");
        } catch (const CoreAudioError& error) {
            QCOMPARE(error.errorDescription(), QStringLiteral("No hardware output devices found!"));
        }
        settle();
        QCOMPARE(recordingChanged.count(), 0);
        QVERIFY(!rig.recorder->isRecordingNewNote());
        QCOMPARE(rig.clock.pendingCount(), 0); // neither the elapsed-time nor the inactivity timer runs
        QVERIFY(!ProcessTapRecorder::isActiveRecorderRecording());

        rig.tap->invalidate();
        rig.fed->setPrepareError(std::nullopt);
        rig.recorder->start(true);
        rig.recorder->start(false, QStringLiteral("other text"));
        QVERIFY(logs.contains(
            QStringLiteral("start(forNewNote:resumingWithText:existingUtterances:) while already recording")));
        settle();
        QVERIFY(rig.recorder->isRecording());
        QVERIFY(rig.recorder->isRecordingNewNote());
        QVERIFY(rig.recorder->transcription().isEmpty());
        QCOMPARE(ProcessTapRecorder::activeRecorder(), rig.recorder.get());
        QVERIFY(ProcessTapRecorder::isActiveRecorderRecording());
        rig.stop();
        QVERIFY(!ProcessTapRecorder::isActiveRecorderRecording());
    }

    // MARK: the road of one recording

    void recordsStreamsAndEndsTheSession()
    {
        serveSession();
        m_live->setBytesPerResult(16384);
        m_live->enqueueResult(
            FakeLiveTranscriptionServer::makeResult(QStringLiteral("Hello there"), true, 0.2, 0.8, 0));
        m_live->enqueueResult(
            FakeLiveTranscriptionServer::makeResult(QStringLiteral("General Kenobi"), true, 1.2, 0.6, 1));
        ErrorReporter::shared().clearBreadcrumbs();
        Rig rig;
        rig.recorder->setTranscriber(makeService());
        int stateChanges = 0;
        QObject context;
        NotificationCenter::defaultCenter().observe(
            kProcessTapRecordingStateChanged, &context, [&](const Notification&) { ++stateChanges; });

        rig.recorder->start(true);
        QCOMPARE(stateChanges, 1);
        QTRY_COMPARE(rig.recorder->currentSessionId(), std::optional<QString>(QStringLiteral("sess-1")));
        const auto started = sidecarOf(QStringLiteral("sess-1"));
        QVERIFY(started);
        QCOMPARE(started->status, RecordingSidecar::Status::inProgress);
        QCOMPARE(started->platform, QStringLiteral("macos"));
        QCOMPARE(started->source, QStringLiteral("process_tap"));
        QCOMPARE(ErrorReporter::shared().tags().value(QStringLiteral("recording.id")), QStringLiteral("sess-1"));
        const auto breadcrumbs = ErrorReporter::shared().breadcrumbs();
        QVERIFY(std::any_of(breadcrumbs.begin(), breadcrumbs.end(),
            [](const ErrorReporter::Breadcrumb& b) { return b.message == QLatin1String("recording_started"); }));
        QTRY_VERIFY(m_live->isClientConnected());
        QCOMPARE(m_live->lastHandshake().query.queryItemValue(QStringLiteral("language")), QStringLiteral("multi"));
        QVERIFY(!UserDefaults::standard().contains(QStringLiteral("transcriptionLanguage")));

        const std::vector<float> audio = AudioFixtures::sine(440, 2.0, kRate, 1, 0.4f);
        feedCycles(*rig.recorder, audio);
        QTRY_COMPARE(rig.recorder->transcriptUtterances().size(), 2);
        QTRY_COMPARE(m_live->audioMessageCount(), 7);
        QCOMPARE(rig.recorder->transcription(), QStringLiteral("Hello there\n\nGeneral Kenobi"));
        QCOMPARE(rig.recorder->transcriptUtterances()[1].speaker, std::optional<qint64>(1));

        rig.clock.advance(3s);
        QCOMPARE(rig.recorder->elapsedTime(), 3.0);
        // The recording ends at the stop, however late the stop's queued steps run.
        std::optional<QString> stopped;
        rig.recorder->stop(nullptr, [&](const QString& text) { stopped = text; });
        rig.clock.advance(2s);
        QTRY_VERIFY(stopped.has_value());
        const QString transcript = *stopped;
        QCOMPARE(transcript, QStringLiteral("Hello there\n\nGeneral Kenobi"));
        QVERIFY(!rig.recorder->isRecording());
        QCOMPARE(rig.recorder->elapsedTime(), 0.0);
        QVERIFY(!rig.recorder->currentSessionId());
        QVERIFY(!ProcessTapRecorder::activeRecorder());
        QVERIFY(stateChanges >= 3);

        // The link got the whole recording, in order, once: the chunks and the drained final one.
        QTRY_COMPARE(m_live->audioMessages().size(), 8);
        QByteArray received;
        for (const QByteArray& message : m_live->audioMessages())
            received += message;
        QCOMPARE(received, expectedLinkAudio(audio));

        const QList<QJsonObject> bodies = endBodies();
        QCOMPARE(bodies.size(), 1);
        QCOMPARE(bodies[0].value("session_id").toString(), QStringLiteral("sess-1"));
        QCOMPARE(bodies[0].value("status").toString(), QStringLiteral("completed"));
        QCOMPARE(bodies[0].value("transcription_text").toString(), transcript);
        QCOMPARE(bodies[0].value("duration_seconds").toInt(), 3);
        const auto ended = sidecarOf(QStringLiteral("sess-1"));
        QCOMPARE(ended->status, RecordingSidecar::Status::complete);
        QCOMPARE(ended->durationSec, std::optional<double>(3.0));
        QVERIFY(ended->endedAt);
    }

    // On a machine without a microphone the system audio is all there is: everything played until the stop
    // reaches the link, also the last moment before it.
    void withoutMicrophoneTheLinkGetsTheAudioToTheStop()
    {
        serveSession();
        Rig rig(0);
        rig.recorder->setTranscriber(makeService());
        rig.recorder->start(true);
        QTRY_VERIFY(rig.recorder->isRecording());
        QTRY_VERIFY(m_live->isClientConnected());

        // Played through the speakers: stereo, 10 ms at a time, as the sound server delivers it (each piece
        // taken in before the next, as live capture is).
        const std::vector<float> mono = AudioFixtures::sine(440, 1.0, kRate, 1, 0.4f);
        std::vector<float> stereo(mono.size() * 2);
        for (size_t i = 0; i < mono.size(); ++i)
            stereo[2 * i] = stereo[2 * i + 1] = mono[i];
        for (size_t at = 0; at < mono.size(); at += kCycleFrames) {
            rig.fed->feed(AudioCycleJoiner::Stream::system, stereo.data() + 2 * at,
                std::min<size_t>(kCycleFrames, mono.size() - at));
            rig.recorder->accumulatedFrameCountForTranscription();
        }
        rig.stop();

        // Three whole chunks and the drained final one.
        QTRY_COMPARE(m_live->audioMessageCount(), 4);

        QByteArray received;
        for (const QByteArray& message : m_live->audioMessages())
            received += message;
        QCOMPARE(received, expectedLinkAudio(mono));
    }

    // The live service sends its last results some time after it is asked to finish: the stop waits for
    // them, for as long as the service answers, so that the note, the session end and the sidecar hold the
    // last words; a service whose network has gone quiet costs the live client's 5-second bound and no more.
    void stopWaitsForTheLastResults_data()
    {
        QTest::addColumn<int>("finalizeDelayMs"); // -1: the network goes quiet
        QTest::addColumn<bool>("lastWordsKept");
        QTest::newRow("at once") << 0 << true;
        QTest::newRow("after 1 s") << 1000 << true;
        QTest::newRow("after 4 s") << 4000 << true;
        QTest::newRow("after 12 s") << 12000 << true;
        QTest::newRow("never") << -1 << false;
    }
    void stopWaitsForTheLastResults()
    {
        QFETCH(int, finalizeDelayMs);
        QFETCH(bool, lastWordsKept);
        serveSession();
        Rig rig;
        m_live->setClock(rig.clock);
        m_live->setFinalizeDelay(
            finalizeDelayMs < 0 ? std::nullopt : std::optional(std::chrono::milliseconds(finalizeDelayMs)));
        m_live->setBytesPerResult(16384);
        m_live->enqueueResult(FakeLiveTranscriptionServer::makeResult(QStringLiteral("Early words"), true, 0.2, 0.8));
        m_live->enqueueResultAtFinalize(
            FakeLiveTranscriptionServer::makeResult(QStringLiteral("Last words"), true, 1.5, 0.5));
        rig.recorder->setTranscriber(makeService(QStringLiteral("token-A"), rig.clock));
        rig.recorder->start(true);
        QTRY_VERIFY(rig.recorder->isDeepgramStreamingReady());
        feedCycles(*rig.recorder, AudioFixtures::sine(440, 2.0, kRate, 1, 0.4f));
        QTRY_COMPARE(rig.recorder->transcriptUtterances().size(), 1);
        rig.clock.advance(3s);

        LogCapture logs;
        QSignalSpy missing(rig.recorder.get(), &ProcessTapRecorder::lastMomentsMissing);
        std::optional<QString> transcript;
        rig.recorder->stop(nullptr, [&](const QString& text) { transcript = text; });
        QTRY_COMPARE(m_live->textMessageCount(QStringLiteral("CloseStream")), 1);
        if (finalizeDelayMs < 0)
            m_live->stopResponding();
        const auto wait = finalizeDelayMs < 0 ? LiveTranscriptionEndpoint::kFinishTimeout
                                              : std::chrono::milliseconds(finalizeDelayMs);
        // The live client pings the service each second while it waits; the service's answers keep it waiting.
        const auto answers = [&logs] { return int(logs.messages().filter(QStringLiteral("answered a ping")).size()); };
        if (wait.count() > 0) {
            for (auto waited = 1s; waited < wait; waited += 1s) {
                rig.clock.advance(1s);
                if (finalizeDelayMs > 0)
                    QTRY_COMPARE(answers(), int(waited.count()));
            }
            rig.clock.advance(1s - 1ms);
            settle();
            QVERIFY(!transcript);
            QVERIFY(m_backend.requests("POST", "/api/transcription/end").isEmpty());
            rig.clock.advance(1ms);
        }
        QTRY_VERIFY(transcript);
        const QString expected
            = lastWordsKept ? QStringLiteral("Early words\n\nLast words") : QStringLiteral("Early words");
        QCOMPARE(*transcript, expected);
        // Words the service never sent are told to the owner.
        QCOMPARE(missing.size(), lastWordsKept ? 0 : 1);
        const QList<QJsonObject> bodies = endBodies();
        QCOMPARE(bodies.size(), 1);
        QCOMPARE(bodies[0].value("transcription_text").toString(), expected);
        QCOMPARE(bodies[0].value("duration_seconds").toInt(), 3);
        QCOMPARE(sidecarOf(QStringLiteral("sess-1"))->status, RecordingSidecar::Status::complete);
        QVERIFY(!rig.recorder->isStoppingProcessActive());
    }

    // A stop asked for again while the first waits for the last words or for the session's end (a second
    // press, the tray, a quit) completes with the first: with the whole transcript, once the session has ended.
    void secondStopCompletesWithTheFirst_data()
    {
        QTest::addColumn<bool>("whileTheSessionEnds");
        QTest::newRow("while the last words are awaited") << false;
        QTest::newRow("while the session's end is confirmed") << true;
    }
    void secondStopCompletesWithTheFirst()
    {
        QFETCH(bool, whileTheSessionEnds);
        serveSession();
        if (whileTheSessionEnds)
            m_backend.on("POST", "/api/transcription/end",
                FakeResponse::json(QJsonObject { { "session_id", "sess-1" }, { "message", "ended" } }).after(1000));
        Rig rig;
        m_live->setClock(rig.clock);
        m_live->setFinalizeDelay(whileTheSessionEnds ? 0ms : 1000ms);
        m_live->setBytesPerResult(16384);
        m_live->enqueueResult(FakeLiveTranscriptionServer::makeResult(QStringLiteral("Early words"), true, 0.2, 0.8));
        m_live->enqueueResultAtFinalize(
            FakeLiveTranscriptionServer::makeResult(QStringLiteral("Last words"), true, 1.5, 0.5));
        rig.recorder->setTranscriber(makeService(QStringLiteral("token-A"), rig.clock));
        rig.recorder->start(true);
        QTRY_VERIFY(rig.recorder->isDeepgramStreamingReady());
        feedCycles(*rig.recorder, AudioFixtures::sine(440, 2.0, kRate, 1, 0.4f));
        QTRY_COMPARE(rig.recorder->transcriptUtterances().size(), 1);

        std::optional<QString> first;
        rig.recorder->stop(nullptr, [&](const QString& text) { first = text; });
        QTRY_COMPARE(m_live->textMessageCount(QStringLiteral("CloseStream")), 1);
        if (whileTheSessionEnds)
            QTRY_VERIFY(!rig.recorder->isStoppingProcessActive());
        std::optional<QString> second;
        std::optional<RecordingSidecar::Status> sidecarAtSecond;
        rig.recorder->stop(nullptr, [&](const QString& text) {
            second = text;
            sidecarAtSecond = sidecarOf(QStringLiteral("sess-1"))->status;
        });
        settle();
        QVERIFY(!second);
        if (!whileTheSessionEnds)
            rig.clock.advance(1s);
        QTRY_VERIFY(first && second);
        const QString whole = QStringLiteral("Early words\n\nLast words");
        QCOMPARE(*first, whole);
        QCOMPARE(*second, whole);
        QCOMPARE(sidecarAtSecond, std::optional(RecordingSidecar::Status::complete));
        QCOMPARE(endBodies().size(), 1);
    }

    // A new recording begun while the stop of the one before still waits for the backend to confirm its
    // session's end (the first answer failed, the second try waits): that stop completes at once with its own
    // words, while the recorder still holds them, and its session still ends with them. Its callers are not
    // handed the next recording's transcript when the confirmation comes.
    void newRecordingWhileTheSessionEnds()
    {
        serveSession();
        m_backend.onSequence("POST", "/api/transcription/start",
            { sessionStarted(QStringLiteral("sess-1")), sessionStarted(QStringLiteral("sess-2")) });
        m_backend.onSequence("POST", "/api/transcription/end",
            { FakeResponse::text("oops", 500),
                FakeResponse::json(QJsonObject { { "session_id", "sess-1" }, { "message", "ended" } }) });
        m_live->setBytesPerResult(16384);
        m_live->enqueueResult(
            FakeLiveTranscriptionServer::makeResult(QStringLiteral("First recording"), true, 0.2, 0.8));
        LogCapture logs;
        Rig rig;
        rig.recorder->setTranscriber(makeService());
        rig.recorder->start(true);
        QTRY_VERIFY(rig.recorder->isDeepgramStreamingReady());
        feedCycles(*rig.recorder, AudioFixtures::sine(440, 2.0, kRate, 1, 0.4f));
        QTRY_COMPARE(rig.recorder->transcriptUtterances().size(), 1);

        int completions = 0;
        QString first;
        QList<TranscriptUtterance> utterancesAtFirst;
        rig.recorder->stop(nullptr, [&](const QString& text) {
            ++completions;
            first = text;
            utterancesAtFirst = rig.recorder->transcriptUtterances();
        });
        QTRY_VERIFY(logs.contains(QStringLiteral("The end request for session sess-1 is retried in 2 seconds")));
        QVERIFY(!rig.recorder->isStoppingProcessActive());
        QCOMPARE(completions, 0);

        // The owner empties the transcript for the next recording, then starts it.
        rig.recorder->setTranscription(QString());
        rig.recorder->start(true);
        QCOMPARE(completions, 1);
        QCOMPARE(first, QStringLiteral("First recording"));
        QCOMPARE(utterancesAtFirst.size(), 1);
        QCOMPARE(utterancesAtFirst[0].text, QStringLiteral("First recording"));
        QTRY_VERIFY(rig.recorder->isRecording());
        QTRY_COMPARE(rig.recorder->currentSessionId(), std::optional<QString>(QStringLiteral("sess-2")));

        rig.clock.advance(2s);
        QTRY_COMPARE(endBodies().size(), 2);
        QCOMPARE(endBodies()[1].value("session_id").toString(), QStringLiteral("sess-1"));
        QCOMPARE(endBodies()[1].value("transcription_text").toString(), QStringLiteral("First recording"));
        QTRY_COMPARE(sidecarOf(QStringLiteral("sess-1"))->status, RecordingSidecar::Status::complete);
        settle();
        QCOMPARE(completions, 1);
        QVERIFY(rig.recorder->isRecording());
        QCOMPARE(rig.recorder->currentSessionId(), std::optional<QString>(QStringLiteral("sess-2")));
        QCOMPARE(rig.recorder->transcription(), QString());
    }

    // A session start or a key fetch that fails costs no words: both are tried again with back-off while
    // the recording runs, the audio waits, and the owner sees the state at once.
    void transcriptionComesUpAfterFailedStarts_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<FakeResponse>("success");
        QTest::newRow("session start") << QByteArray("POST") << QStringLiteral("/api/transcription/start")
                                       << sessionStarted(QStringLiteral("sess-1"));
        QTest::newRow("key fetch") << QByteArray("GET") << QStringLiteral("/api/deepgram/authenticate")
                                   << FakeResponse::json(QJsonObject { { "key", kKey } });
    }
    void transcriptionComesUpAfterFailedStarts()
    {
        using State = ProcessTapRecorder::LiveTranscriptionState;
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(FakeResponse, success);
        serveSession();
        m_backend.onSequence(
            method, path, { FakeResponse::text("down", 503), FakeResponse::text("down", 503), success });
        m_live->setBytesPerResult(16384);
        m_live->enqueueResult(
            FakeLiveTranscriptionServer::makeResult(QStringLiteral("Spoken while it was down"), true, 0.2, 0.8));
        Rig rig;
        rig.recorder->setTranscriber(makeService(QStringLiteral("token-A"), rig.clock));
        QList<State> states;
        connect(rig.recorder.get(), &ProcessTapRecorder::liveTranscriptionStateChanged, this,
            [&] { states.append(rig.recorder->liveTranscriptionState()); });
        rig.recorder->start(true);
        QCOMPARE(rig.recorder->liveTranscriptionState(), State::connecting);
        QTRY_COMPARE(rig.recorder->liveTranscriptionAttempts(), 1);
        QCOMPARE(rig.recorder->liveTranscriptionState(), State::reconnecting);

        feedCycles(*rig.recorder, AudioFixtures::sine(440, 1.5, kRate, 1, 0.4f));
        settle();
        rig.clock.advance(1s);
        QTRY_COMPARE(rig.recorder->liveTranscriptionAttempts(), 2);
        QCOMPARE(m_backend.requests(method, path).size(), 2);
        QCOMPARE(m_live->audioMessageCount(), 0);
        rig.clock.advance(2s);
        QTRY_COMPARE(rig.recorder->liveTranscriptionState(), State::connected);
        QCOMPARE(m_backend.requests(method, path).size(), 3);

        // The words spoken before the stream opened reach the transcript.
        QTRY_COMPARE(rig.recorder->transcriptUtterances().size(), 1);
        QCOMPARE(rig.stop(), QStringLiteral("Spoken while it was down"));
        QCOMPARE(states, (QList<State> { State::connecting, State::reconnecting, State::connected, State::off }));
        QCOMPARE(endBodies().size(), 1);
    }

    // A recording started as the access token runs out: the session start is refused, the sign-in renews the
    // token, and the next try goes with the new one, as do the recording's key and its session end.
    void aRefusedStartGoesAgainWithTheRenewedToken()
    {
        using State = ProcessTapRecorder::LiveTranscriptionState;
        serveSession();
        m_backend.onRequest("POST", "/api/transcription/start", [](const RecordedRequest& request) {
            if (request.header("Authorization") == "Bearer token-A")
                return FakeResponse::json(QJsonObject { { "error", "token expired" } }, 401);
            return sessionStarted(QStringLiteral("sess-1"));
        });
        Rig rig;
        rig.recorder->setTranscriber(makeService(QStringLiteral("token-A"), rig.clock));
        rig.recorder->start(true);
        QTRY_COMPARE(rig.recorder->liveTranscriptionAttempts(), 1);
        rig.recorder->setTranscriber(makeService(QStringLiteral("token-B"), rig.clock));
        rig.clock.advance(1s);
        QTRY_COMPARE(rig.recorder->liveTranscriptionState(), State::connected);
        const auto starts = m_backend.requests("POST", "/api/transcription/start");
        QCOMPARE(starts.size(), 2);
        QCOMPARE(starts.last().header("Authorization"), QByteArray("Bearer token-B"));
        QCOMPARE(m_backend.requests("GET", "/api/deepgram/authenticate").last().header("Authorization"),
            QByteArray("Bearer token-B"));
        rig.stop();
        QCOMPARE(endBodies().size(), 1);
        QCOMPARE(m_backend.requests("POST", "/api/transcription/end").last().header("Authorization"),
            QByteArray("Bearer token-B"));
    }

    // A live service that takes each connection and drops it before any result is as out of reach as one that
    // refuses them: the owner hears of it once, after the same time, and the outage ends when a connection holds.
    void aServiceDroppingEachConnectionIsOutOfReach()
    {
        using State = ProcessTapRecorder::LiveTranscriptionState;
        serveSession();
        Rig rig;
        rig.recorder->setTranscriber(makeService(QStringLiteral("token-A"), rig.clock));
        QList<State> states;
        connect(rig.recorder.get(), &ProcessTapRecorder::liveTranscriptionStateChanged, this,
            [&] { states.append(rig.recorder->liveTranscriptionState()); });
        rig.recorder->start(true);
        QTRY_COMPARE(rig.recorder->liveTranscriptionState(), State::connected);

        m_live->dropConnection();
        QTRY_COMPARE(rig.recorder->liveTranscriptionState(), State::reconnecting);
        int down = 0;
        for (const int delay : { 1, 2, 4, 8 }) {
            for (int second = 0; second < delay; ++second, ++down) {
                rig.clock.advance(1s);
                settle();
            }
            QTRY_COMPARE(rig.recorder->liveTranscriptionState(), State::connected);
            m_live->dropConnection();
            QTRY_COMPARE(rig.recorder->liveTranscriptionState(), State::reconnecting);
        }
        // The next try is 16 s away; the outage has lasted its 30 s before it.
        for (; down < int(ProcessTapRecorder::kUnavailableAfter / 1s); ++down) {
            rig.clock.advance(1s);
            settle();
        }
        QCOMPARE(rig.recorder->liveTranscriptionState(), State::unavailable);

        // The next connection stays, and once it has held the outage is over; none was told twice.
        const qsizetype before = m_live->handshakes().size();
        rig.clock.advance(1s);
        QTRY_COMPARE(m_live->handshakes().size(), before + 1);
        QTRY_VERIFY(m_live->isClientConnected());
        const auto connectedOrTick = [&] {
            if (rig.recorder->liveTranscriptionState() == State::connected)
                return true;
            rig.clock.advance(1s);
            return false;
        };
        QTRY_VERIFY(connectedOrTick());
        QCOMPARE(states.count(State::unavailable), 1);
        QCOMPARE(states.constLast(), State::connected);
        rig.stop();
    }

    // The live service down for a minute mid-recording: quick tries, then one every 30 s; the owner hears
    // of it both ways, and the audio spoken meanwhile is transcribed once the service is back.
    void outageMidRecordingIsBridged()
    {
        using State = ProcessTapRecorder::LiveTranscriptionState;
        serveSession();
        m_live->setBytesPerResult(16384);
        m_live->enqueueResult(FakeLiveTranscriptionServer::makeResult(QStringLiteral("Before"), true, 0.2, 0.8));
        m_live->enqueueResult(FakeLiveTranscriptionServer::makeResult(QStringLiteral("During"), true, 1.2, 0.8));
        Rig rig;
        rig.recorder->setTranscriber(makeService(QStringLiteral("token-A"), rig.clock));
        QList<State> states;
        connect(rig.recorder.get(), &ProcessTapRecorder::liveTranscriptionStateChanged, this,
            [&] { states.append(rig.recorder->liveTranscriptionState()); });
        rig.recorder->start(true);
        QTRY_COMPARE(rig.recorder->liveTranscriptionState(), State::connected);
        feedCycles(*rig.recorder, AudioFixtures::sine(440, 1.0, kRate, 1, 0.4f));
        QTRY_COMPARE(rig.recorder->transcriptUtterances().size(), 1);

        m_live->setRefusesConnections(true);
        m_live->dropConnection();
        QTRY_COMPARE(rig.recorder->liveTranscriptionState(), State::reconnecting);
        feedCycles(*rig.recorder, AudioFixtures::sine(330, 1.5, kRate, 1, 0.4f));
        settle();

        double down = 0;
        for (const double delay : { 1.0, 2.0, 4.0, 8.0, 16.0, 30.0 }) {
            QTRY_VERIFY(rig.clock.pendingDelays().contains(delay));
            const qsizetype before = m_live->handshakes().size();
            if (down + delay > 60)
                m_live->setRefusesConnections(false); // back after a minute
            // A second at a time, as time passes for real: the refused sends come back in between.
            for (int second = 0; second < int(delay); ++second) {
                rig.clock.advance(1s);
                settle();
            }
            down += delay;
            QTRY_COMPARE(m_live->handshakes().size(), before + 1);
            if (down < 60)
                QCOMPARE(m_live->handshakes().last().rejectedWithStatus, 503);
        }
        QTRY_COMPARE(rig.recorder->liveTranscriptionState(), State::connected);
        QTRY_COMPARE(rig.recorder->transcriptUtterances().size(), 2);
        QCOMPARE(states,
            (QList<State> {
                State::connecting, State::connected, State::reconnecting, State::unavailable, State::connected }));
        QCOMPARE(rig.stop(), QStringLiteral("Before\n\nDuring"));
    }

    // A stop during a short outage of the live service keeps what was said while it was down: the stop waits
    // for the live link to come back, sends the audio that waited, and the service's words for it are in the
    // transcript and in the session's end.
    void stopDuringAnOutageKeepsTheWaitingAudio()
    {
        serveSession();
        m_live->setBytesPerResult(16384);
        m_live->enqueueResult(FakeLiveTranscriptionServer::makeResult(QStringLiteral("Before"), true, 0.2, 0.8));
        m_live->enqueueResult(FakeLiveTranscriptionServer::makeResult(QStringLiteral("During"), true, 1.2, 0.8));
        Rig rig;
        rig.recorder->setTranscriber(makeService(QStringLiteral("token-A"), rig.clock));
        rig.recorder->start(true);
        QTRY_COMPARE(rig.recorder->liveTranscriptionState(), ProcessTapRecorder::LiveTranscriptionState::connected);
        feedCycles(*rig.recorder, AudioFixtures::sine(440, 1.0, kRate, 1, 0.4f));
        QTRY_COMPARE(rig.recorder->transcriptUtterances().size(), 1);

        m_live->setRefusesConnections(true);
        m_live->dropConnection();
        QTRY_COMPARE(rig.recorder->liveTranscriptionState(), ProcessTapRecorder::LiveTranscriptionState::reconnecting);
        feedCycles(*rig.recorder, AudioFixtures::sine(330, 1.5, kRate, 1, 0.4f));
        settle();
        std::optional<QString> transcript;
        rig.recorder->stop(nullptr, [&](const QString& text) { transcript = text; });
        // The client tries again after 1 s and 2 s more (refused), then after 4 s more, when the service is back.
        for (const double delay : { 1.0, 2.0, 4.0 }) {
            QTRY_VERIFY(rig.clock.pendingDelays().contains(delay));
            const qsizetype before = m_live->handshakes().size();
            if (delay == 4.0)
                m_live->setRefusesConnections(false);
            for (int second = 0; second < int(delay); ++second) {
                rig.clock.advance(1s);
                settle();
            }
            QTRY_COMPARE(m_live->handshakes().size(), before + 1);
        }
        QTRY_VERIFY_WITH_TIMEOUT(transcript, 10000);
        QCOMPARE(*transcript, QStringLiteral("Before\n\nDuring"));
        QTRY_COMPARE(endBodies().size(), 1);
        QCOMPARE(endBodies().constFirst().value(QStringLiteral("transcription_text")).toString(), *transcript);
    }

    // The live service does not answer the recording's first connection: the audio that waited for it goes out,
    // in order and once, on the connection that follows.
    void audioThatWaitedForAnUnansweredFirstConnectionIsSent()
    {
        serveSession();
        FakeBackend silent;
        QVERIFY(silent.isListening());
        pointLiveTranscriptionAt(silent);
        Rig rig;
        rig.recorder->setTranscriber(makeService(QStringLiteral("token-A"), rig.clock));
        rig.recorder->start(true);
        QTRY_COMPARE(silent.requests().size(), 1);
        const std::vector<float> audio = AudioFixtures::sine(440, 2.0, kRate, 1, 0.4f);
        feedCycles(*rig.recorder, audio);
        settle();
        // The sends waiting for the connection outlast their time limit, then the handshake gives up.
        for (int second = 0; second < 10; ++second) {
            rig.clock.advance(1s);
            settle();
        }
        qputenv(LiveTranscriptionEndpoint::kAddressVariable, m_live->url().toEncoded());
        QTRY_VERIFY(rig.clock.pendingDelays().contains(1.0));
        rig.clock.advance(1s);
        QTRY_COMPARE(rig.recorder->liveTranscriptionState(), ProcessTapRecorder::LiveTranscriptionState::connected);
        settle();
        rig.clock.advance(1s);
        QCOMPARE(rig.stop(), QString());
        QByteArray received;
        for (const QByteArray& message : m_live->audioMessages())
            received += message;
        QCOMPARE(received.size(), expectedLinkAudio(audio).size());
        QCOMPARE(received, expectedLinkAudio(audio));
    }

    // A stop while the recording's first live transcription connection is still being made waits for it as for a
    // reconnection: the audio goes out once a connection is up, and nothing is reported missing.
    void stopWhileTheFirstConnectionIsMadeKeepsTheAudio_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::newRow("whole chunks and the end") << 1.0;
        QTest::newRow("only the end") << 0.1; // shorter than a chunk: the stop sends it as the final one
    }
    void stopWhileTheFirstConnectionIsMadeKeepsTheAudio()
    {
        QFETCH(double, seconds);
        serveSession();
        FakeBackend silent;
        QVERIFY(silent.isListening());
        pointLiveTranscriptionAt(silent);
        Rig rig;
        rig.recorder->setTranscriber(makeService(QStringLiteral("token-A"), rig.clock));
        QSignalSpy missing(rig.recorder.get(), &ProcessTapRecorder::lastMomentsMissing);
        rig.recorder->start(true);
        QTRY_COMPARE(silent.requests().size(), 1);
        const std::vector<float> audio = AudioFixtures::sine(440, seconds, kRate, 1, 0.4f);
        feedCycles(*rig.recorder, audio);
        settle();
        std::optional<QString> transcript;
        rig.recorder->stop(nullptr, [&](const QString& text) { transcript = text; });
        QTRY_VERIFY(rig.recorder->isStoppingProcessActive());
        // The handshake gives up after 10 s, past the stop's usual wait; the next try, a second later, reaches
        // the service, and the sends that failed with the handshake go again after their 2 s back-off. The
        // clock moves on only once each is due, so a slow loopback cannot run the stop's wait out.
        qputenv(LiveTranscriptionEndpoint::kAddressVariable, m_live->url().toEncoded());
        for (int second = 0; second < 10; ++second) {
            rig.clock.advance(1s);
            settle();
        }
        QTRY_VERIFY(rig.clock.pendingDelays().contains(1.0));
        rig.clock.advance(1s);
        QTRY_COMPARE(m_live->connectionCount(), 1);
        rig.clock.advance(1s);
        QTRY_VERIFY(transcript);
        QByteArray received;
        for (const QByteArray& message : m_live->audioMessages())
            received += message;
        QCOMPARE(received, expectedLinkAudio(audio));
        QCOMPARE(missing.count(), 0);
    }

    // Audio of the recording's end that cannot reach the live service at the stop (live transcription not
    // started yet, the service out of reach past the stop's wait, its stream being opened again) is told to
    // the owner once, with the reason; the stop still completes with the transcript it has.
    void missingEndIsReported_data()
    {
        QTest::addColumn<QString>("outage"); // "" for none
        QTest::addColumn<QString>("reason");
        QTest::newRow("clean stop") << ""
                                    << "";
        QTest::newRow("no session yet") << "session"
                                        << "Live transcription had not started when the recording stopped.";
        QTest::newRow("service away") << "service"
                                      << "Live transcription could not be reached when the recording stopped.";
        QTest::newRow("stream reopening") << "key"
                                          << "Live transcription could not be reached when the recording stopped.";
    }
    void missingEndIsReported()
    {
        using State = ProcessTapRecorder::LiveTranscriptionState;
        QFETCH(QString, outage);
        QFETCH(QString, reason);
        serveSession();
        if (outage == QLatin1String("session"))
            m_backend.on("POST", "/api/transcription/start", FakeResponse::text("down", 503));
        if (outage == QLatin1String("key"))
            m_backend.on("GET", "/api/deepgram/authenticate", FakeResponse::text("down", 503));
        Rig rig;
        rig.recorder->setTranscriber(makeService(QStringLiteral("token-A"), rig.clock));
        QSignalSpy missing(rig.recorder.get(), &ProcessTapRecorder::lastMomentsMissing);
        rig.recorder->start(true);
        if (outage.isEmpty() || outage == QLatin1String("service"))
            QTRY_COMPARE(rig.recorder->liveTranscriptionState(), State::connected);
        else
            QTRY_COMPARE(rig.recorder->liveTranscriptionState(), State::reconnecting);
        if (outage == QLatin1String("service")) {
            m_live->setRefusesConnections(true);
            m_live->dropConnection();
            QTRY_COMPARE(rig.recorder->liveTranscriptionState(), State::reconnecting);
        }
        feedCycles(*rig.recorder, AudioFixtures::sine(440, 1.0, kRate, 1, 0.4f));
        settle();

        std::optional<QString> transcript;
        rig.recorder->stop(nullptr, [&](const QString& text) { transcript = text; });
        for (int second = 0; second < 40 && !transcript; ++second) {
            settle();
            rig.clock.advance(1s);
        }
        QTRY_VERIFY(transcript);
        if (reason.isEmpty()) {
            QCOMPARE(missing.size(), 0);
            QTRY_COMPARE(m_live->audioMessageCount(), 4);
            return;
        }
        QCOMPARE(missing.size(), 1);
        QCOMPARE(missing.constFirst().constFirst().toString(), reason);
    }

    // A stop just after the live connection dropped, before the service answered the last audio it was sent: the
    // words for that audio went with the connection, and the owner is told that the end may be missing.
    void stopAfterTheConnectionDroppedWithUnansweredAudio()
    {
        using State = ProcessTapRecorder::LiveTranscriptionState;
        serveSession();
        m_live->setBytesPerResult(16384);
        m_live->enqueueResult(FakeLiveTranscriptionServer::makeResult(QStringLiteral("Before"), true, 0.2, 0.3));
        m_live->enqueueResultAtFinalize(
            FakeLiveTranscriptionServer::makeResult(QStringLiteral("the end"), true, 0.6, 0.4));
        Rig rig;
        rig.recorder->setTranscriber(makeService(QStringLiteral("token-A"), rig.clock));
        QSignalSpy missing(rig.recorder.get(), &ProcessTapRecorder::lastMomentsMissing);
        rig.recorder->start(true);
        QTRY_COMPARE(rig.recorder->liveTranscriptionState(), State::connected);
        // Whole chunks only: no audio of the recording is left for the stop to send.
        feedCycles(*rig.recorder, AudioFixtures::sine(440, 4 * 0.256, kRate, 1, 0.4f));
        QTRY_COMPARE(m_live->audioMessageCount(), 4);
        QTRY_COMPARE(rig.recorder->transcription(), QStringLiteral("Before"));
        m_live->setRefusesConnections(true);
        m_live->dropConnection();
        QTRY_COMPARE(rig.recorder->liveTranscriptionState(), State::reconnecting);

        std::optional<QString> transcript;
        rig.recorder->stop(nullptr, [&](const QString& text) { transcript = text; });
        for (int second = 0; second < 40 && !transcript; ++second) {
            settle();
            rig.clock.advance(1s);
        }
        QTRY_VERIFY(transcript);
        QCOMPARE(*transcript, QStringLiteral("Before"));
        QCOMPARE(missing.size(), 1);
        QCOMPARE(missing.constFirst().constFirst().toString(),
            QStringLiteral("Live transcription did not send its last words before it had to stop waiting."));
    }

    // Words the live service showed as an interim result stay in the transcript when their final result can
    // no longer come: the connection dropped (the new one carries only new audio), or the service did not finish
    // the stream at the stop. A final result that does come replaces them.
    void shownWordsOutliveTheirStream_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::addColumn<QString>("expected");
        QTest::newRow("connection dropped") << "drop"
                                            << "Before\n\nhalf a sent\n\nAfter";
        QTest::newRow("final result at the stop") << "final"
                                                  << "Before\n\nhalf a sentence.";
        QTest::newRow("no answer at the stop") << "quiet"
                                               << "Before\n\nhalf a sent";
        // A service that finishes the stream without a final result for them has dropped them (noise).
        QTest::newRow("dropped at the stop") << "dropped"
                                             << "Before";
        QTest::newRow("connection broken at the stop") << "broken"
                                                       << "Before\n\nhalf a sent";
        // The service's final result for the words on the live line has none of them: they leave the line.
        QTest::newRow("final without words, then dropped") << "retracted"
                                                           << "Before";
    }
    void shownWordsOutliveTheirStream()
    {
        using State = ProcessTapRecorder::LiveTranscriptionState;
        QFETCH(QString, ending);
        QFETCH(QString, expected);
        serveSession();
        Rig rig;
        m_live->setClock(rig.clock);
        const bool finishes = ending != QLatin1String("quiet") && ending != QLatin1String("broken");
        m_live->setFinalizeDelay(finishes ? std::optional(0ms) : std::nullopt);
        m_live->setBytesPerResult(16384);
        m_live->enqueueResult(FakeLiveTranscriptionServer::makeResult(QStringLiteral("Before"), true, 0.2, 0.8));
        m_live->enqueueResult(FakeLiveTranscriptionServer::makeResult(QStringLiteral("half a sent"), false, 1.2, 0.6));
        if (ending == QLatin1String("final"))
            m_live->enqueueResultAtFinalize(
                FakeLiveTranscriptionServer::makeResult(QStringLiteral("half a sentence."), true, 1.2, 0.8));
        rig.recorder->setTranscriber(makeService(QStringLiteral("token-A"), rig.clock));
        rig.recorder->start(true);
        QTRY_COMPARE(rig.recorder->liveTranscriptionState(), State::connected);
        feedCycles(*rig.recorder, AudioFixtures::sine(440, 2.0, kRate, 1, 0.4f));
        QTRY_COMPARE(rig.recorder->latestTranscriptDelta(), QStringLiteral("half a sent"));
        QCOMPARE(rig.recorder->transcription(), QStringLiteral("Before"));

        if (ending == QLatin1String("retracted")) {
            m_live->enqueueResult(FakeLiveTranscriptionServer::makeResult(QString(), true, 1.2, 0.6));
            QVERIFY(m_live->releaseNextResult());
            QTRY_COMPARE(rig.recorder->latestTranscriptDelta(), QString());
            m_live->dropConnection();
            QTRY_COMPARE(rig.recorder->liveTranscriptionState(), State::reconnecting);
            QCOMPARE(rig.recorder->transcription(), QStringLiteral("Before"));
            rig.clock.advance(1s);
            QTRY_COMPARE(rig.recorder->liveTranscriptionState(), State::connected);
        }
        if (ending == QLatin1String("drop")) {
            m_live->dropConnection();
            QTRY_COMPARE(rig.recorder->liveTranscriptionState(), State::reconnecting);
            // At once in the transcript the note copies, no longer only on the live line.
            QCOMPARE(rig.recorder->transcription(), QStringLiteral("Before\n\nhalf a sent"));
            QCOMPARE(rig.recorder->latestTranscriptDelta(), QString());
            rig.clock.advance(1s);
            QTRY_COMPARE(rig.recorder->liveTranscriptionState(), State::connected);
            m_live->enqueueResult(FakeLiveTranscriptionServer::makeResult(QStringLiteral("After"), true, 0.2, 0.8));
            QVERIFY(m_live->releaseNextResult());
            QTRY_COMPARE(rig.recorder->transcriptUtterances().size(), 3);
        }
        std::optional<QString> transcript;
        rig.recorder->stop(nullptr, [&](const QString& text) { transcript = text; });
        QTRY_COMPARE(m_live->textMessageCount(QStringLiteral("CloseStream")), 1);
        if (ending == QLatin1String("broken"))
            m_live->dropConnection();
        if (ending == QLatin1String("quiet")) {
            m_live->stopResponding();
            for (auto waited = 0s; waited < LiveTranscriptionEndpoint::kFinishTimeout && !transcript; waited += 1s) {
                rig.clock.advance(1s);
                settle();
            }
        }
        QTRY_VERIFY(transcript);
        QCOMPARE(*transcript, expected);
        QCOMPARE(rig.recorder->latestTranscriptDelta(), QString());
        QTRY_COMPARE(endBodies().size(), 1);
        QCOMPARE(endBodies().constFirst().value(QStringLiteral("transcription_text")).toString(), expected);
    }

    void sessionEndIsRetriedOnce_data()
    {
        QTest::addColumn<QList<FakeResponse>>("replies");
        QTest::addColumn<int>("requests");
        QTest::addColumn<bool>("lost");
        const FakeResponse ok = FakeResponse::json(QJsonObject { { "session_id", "sess-1" }, { "message", "ended" } });
        QTest::newRow("first attempt succeeds") << QList<FakeResponse> { ok } << 1 << false;
        QTest::newRow("second attempt succeeds")
            << QList<FakeResponse> { FakeResponse::text("oops", 500), ok } << 2 << false;
        QTest::newRow("both fail") << QList<FakeResponse> { FakeResponse::text("oops", 500) } << 2 << true;
    }
    void sessionEndIsRetriedOnce()
    {
        QFETCH(QList<FakeResponse>, replies);
        QFETCH(int, requests);
        QFETCH(bool, lost);
        serveSession();
        m_backend.onSequence("POST", "/api/transcription/end", replies);
        LogCapture logs;
        Rig rig;
        rig.recorder->setTranscriber(makeService());
        rig.recorder->start(true);
        QTRY_VERIFY(rig.recorder->currentSessionId());
        rig.clock.advance(42s);

        bool stopped = false;
        rig.recorder->stop(nullptr, [&](const QString&) { stopped = true; });
        QTRY_COMPARE(m_backend.requests("POST", "/api/transcription/end").size(), 1);
        if (requests == 2) {
            QTRY_COMPARE(rig.clock.pendingCount(), 1); // the 2-second wait
            QCOMPARE(rig.clock.pendingDelays().front(), 2.0);
            QCOMPARE(m_backend.requests("POST", "/api/transcription/end").size(), 1);
            rig.clock.advance(2s);
        }
        QTRY_VERIFY(stopped);
        QCOMPARE(m_backend.requests("POST", "/api/transcription/end").size(), requests);
        QVERIFY(!rig.recorder->currentSessionId());
        const auto sidecar = sidecarOf(QStringLiteral("sess-1"));
        QCOMPARE(sidecar->status, lost ? RecordingSidecar::Status::orphaned : RecordingSidecar::Status::complete);
        QCOMPARE(sidecar->durationSec, std::optional<double>(42.0));

        const auto events = ErrorReporter::shared().events();
        QCOMPARE(events.size(), lost ? 1 : 0);
        if (lost) {
            QCOMPARE(events[0].message, QStringLiteral("recording_minutes_lost"));
            QCOMPARE(events[0].fingerprint, QStringList { QStringLiteral("recording_minutes_lost") });
            QCOMPARE(events[0].tags.value("category"), QStringLiteral("cloudkit.recording"));
            QCOMPARE(events[0].extra.value("attempts").toInt(), 2);
            QCOMPARE(events[0].extra.value("durationSec").toLongLong(), 42);
            QVERIFY(logs.contains(QStringLiteral("⚠️ MINUTES LOST: Failed to end session sess-1 after 2 attempts. "
                                                 "Duration: 42s was NOT recorded.")));
        }
    }

    // A clock set back during a recording (time sync correcting a clock that ran ahead) does not count the
    // recording again from nothing: its time goes on, and its session ends with the time recorded.
    void clockSetBackKeepsTheRecordedTime()
    {
        serveSession();
        Rig rig;
        rig.recorder->setTranscriber(makeService());
        rig.recorder->start(true);
        QTRY_VERIFY(rig.recorder->currentSessionId());
        rig.clock.advance(3s);
        rig.clock.jump(-600);
        rig.clock.advance(2s);
        QCOMPARE(rig.recorder->elapsedTime(), 5.0);

        bool stopped = false;
        rig.recorder->stop(nullptr, [&](const QString&) { stopped = true; });
        QTRY_VERIFY(stopped);
        QCOMPARE(endBodies().value(0).value("duration_seconds").toInt(), 5);
        QCOMPARE(sidecarOf(QStringLiteral("sess-1"))->durationSec, std::optional<double>(5.0));
    }

    // A lost capture ends the recording and its session as failed, after what it captured has been sent and
    // the live service's last words have come in; nothing of it is sent to the next one.
    void lostCaptureEndsTheSessionAsFailed()
    {
        serveSession();
        m_live->enqueueResultAtFinalize(
            FakeLiveTranscriptionServer::makeResult(QStringLiteral("Last words"), true, 0.5, 0.5));
        Rig rig;
        rig.recorder->setTranscriber(makeService());
        QSignalSpy lost(rig.recorder.get(), &ProcessTapRecorder::captureLost);
        rig.recorder->start(true);
        QTRY_VERIFY(m_live->isClientConnected());
        const std::vector<float> audio = AudioFixtures::sine(220, 1.0, kRate);
        feedCycles(*rig.recorder, audio);
        QTRY_VERIFY(m_live->audioMessageCount() >= 1);

        rig.fed->failCapture({ AudioCaptureError::Stage::lost, 0, QStringLiteral("device vanished") });
        QTRY_COMPARE(endBodies().size(), 1);
        QCOMPARE(lost.count(), 1);
        const QJsonObject body = endBodies().first();
        QCOMPARE(body.value("status").toString(), QStringLiteral("failed"));
        QVERIFY(!body.contains("transcription_text"));
        QVERIFY(!body.contains("duration_seconds"));
        QVERIFY(!rig.recorder->isRecording());
        QTRY_VERIFY(!ProcessTapRecorder::activeRecorder());
        QCOMPARE(rig.recorder->pendingChunkCount(), 0);
        QTRY_VERIFY(!rig.recorder->currentSessionId());
        QCOMPARE(rig.recorder->transcription(), QStringLiteral("Last words"));
        QTRY_COMPARE(m_live->totalAudioBytes(), qint64(expectedLinkAudio(audio).size()));
        QCOMPARE(sidecarOf(QStringLiteral("sess-1"))->status, RecordingSidecar::Status::complete);
        QTRY_VERIFY(!m_live->isClientConnected());

        // The next recording's stream carries its own audio only.
        serveSession(QStringLiteral("sess-2"));
        rig.tap->invalidate();
        rig.recorder->start(true);
        QTRY_VERIFY(m_live->isClientConnected());
        const qint64 before = m_live->totalAudioBytes();
        const std::vector<float> second = AudioFixtures::sine(330, 0.6, kRate);
        feedCycles(*rig.recorder, second);
        rig.stop();
        QTRY_COMPARE(m_live->totalAudioBytes() - before, qint64(expectedLinkAudio(second).size()));
    }

    // A session that the backend confirms after its recording ended is closed and opens no stream.
    void lateSessionReplyEndsThatSession()
    {
        serveSession();
        m_backend.on("POST", "/api/transcription/start", sessionStarted(QStringLiteral("sess-late")).after(300));
        Rig rig;
        rig.recorder->setTranscriber(makeService());
        rig.recorder->start(true);
        settle();
        rig.stop();
        QTRY_COMPARE(endBodies().size(), 1);
        QCOMPARE(endBodies().first().value("session_id").toString(), QStringLiteral("sess-late"));
        QCOMPARE(endBodies().first().value("status").toString(), QStringLiteral("failed"));
        QVERIFY(m_backend.requests("GET", "/api/deepgram/authenticate").isEmpty());
        QVERIFY(!rig.recorder->currentSessionId());
        QVERIFY(!sidecarOf(QStringLiteral("sess-late")));
    }

    // The end reply of a recording that arrives after the next one has started leaves the new session alone.
    void lateSessionEndReplyKeepsTheNewerSession()
    {
        serveSession();
        m_backend.on("POST", "/api/transcription/end",
            FakeResponse::json(QJsonObject { { "session_id", "sess-1" }, { "message", "ended" } }).after(400));
        Rig rig;
        rig.recorder->setTranscriber(makeService());
        rig.recorder->start(true);
        QTRY_VERIFY(m_live->isClientConnected());
        bool firstStopped = false;
        rig.recorder->stop(nullptr, [&](const QString&) { firstStopped = true; });
        QTRY_COMPARE(m_backend.requests("POST", "/api/transcription/end").size(), 1);
        QVERIFY(!firstStopped && !rig.recorder->isStoppingProcessActive());

        m_backend.on("POST", "/api/transcription/start", sessionStarted(QStringLiteral("sess-2")));
        rig.recorder->start(true);
        QTRY_COMPARE(rig.recorder->currentSessionId(), std::optional<QString>(QStringLiteral("sess-2")));
        QTRY_VERIFY(firstStopped);
        QCOMPARE(rig.recorder->currentSessionId(), std::optional<QString>(QStringLiteral("sess-2")));
        QVERIFY(rig.recorder->isRecording());
        QCOMPARE(ProcessTapRecorder::activeRecorder(), rig.recorder.get());
        QTRY_COMPARE(sidecarOf(QStringLiteral("sess-1"))->status, RecordingSidecar::Status::complete);
        m_backend.on("POST", "/api/transcription/end",
            FakeResponse::json(QJsonObject { { "session_id", "sess-2" }, { "message", "ended" } }));
        rig.stop();
        QVERIFY(!rig.recorder->currentSessionId());
    }

    // A recording that stops before its own session has started, while the previous recording's session is still
    // being ended, has no session to end: the previous one is not ended a second time with this one's transcript.
    void stopBeforeTheSessionStartsLeavesThePreviousSessionAlone()
    {
        serveSession();
        m_backend.on("POST", "/api/transcription/end",
            FakeResponse::json(QJsonObject { { "session_id", "sess-1" }, { "message", "ended" } }).after(1000));
        Rig rig;
        rig.recorder->setTranscriber(makeService());
        rig.recorder->start(true);
        QTRY_VERIFY(m_live->isClientConnected());
        bool firstStopped = false;
        rig.recorder->stop(nullptr, [&](const QString&) { firstStopped = true; });
        QTRY_COMPARE(m_backend.requests("POST", "/api/transcription/end").size(), 1);
        QTRY_VERIFY(!rig.recorder->isStoppingProcessActive());

        m_backend.on("POST", "/api/transcription/start", sessionStarted(QStringLiteral("sess-2")).after(1500));
        rig.recorder->start(true);
        QVERIFY(!rig.recorder->currentSessionId());
        QCOMPARE(rig.stop(), QString());
        QTRY_VERIFY(firstStopped);
        // The second recording's session, started after its recording ended, is ended as failed.
        QTRY_COMPARE(endBodies().size(), 2);
        QCOMPARE(endBodies()[0].value("session_id").toString(), QStringLiteral("sess-1"));
        QCOMPARE(endBodies()[0].value("status").toString(), QStringLiteral("completed"));
        QCOMPARE(endBodies()[1].value("session_id").toString(), QStringLiteral("sess-2"));
        QCOMPARE(endBodies()[1].value("status").toString(), QStringLiteral("failed"));
    }

    // The words the previous recording's live line still showed are not the next recording's, also while the
    // previous session's end is still being confirmed.
    void nextRecordingStartsWithAnEmptyLiveLine()
    {
        serveSession();
        m_backend.on("POST", "/api/transcription/end",
            FakeResponse::json(QJsonObject { { "session_id", "sess-1" }, { "message", "ended" } }).after(1000));
        Rig rig;
        m_live->setClock(rig.clock);
        m_live->setFinalizeDelay(0ms);
        m_live->setBytesPerResult(16384);
        m_live->enqueueResult(FakeLiveTranscriptionServer::makeResult(QStringLiteral("half a sent"), false, 0.2, 0.6));
        rig.recorder->setTranscriber(makeService(QStringLiteral("token-A"), rig.clock));
        rig.recorder->start(true);
        QTRY_COMPARE(rig.recorder->liveTranscriptionState(), ProcessTapRecorder::LiveTranscriptionState::connected);
        feedCycles(*rig.recorder, AudioFixtures::sine(440, 1.0, kRate, 1, 0.4f));
        QTRY_COMPARE(rig.recorder->latestTranscriptDelta(), QStringLiteral("half a sent"));
        bool firstStopped = false;
        rig.recorder->stop(nullptr, [&](const QString&) { firstStopped = true; });
        QTRY_COMPARE(m_backend.requests("POST", "/api/transcription/end").size(), 1);
        QTRY_VERIFY(!rig.recorder->isStoppingProcessActive());

        rig.recorder->start(true);
        QCOMPARE(rig.recorder->latestTranscriptDelta(), QString());
        QTRY_VERIFY(firstStopped);
        QCOMPARE(rig.recorder->latestTranscriptDelta(), QString());
        m_backend.on("POST", "/api/transcription/end",
            FakeResponse::json(QJsonObject { { "session_id", "sess-1" }, { "message", "ended" } }));
        QTRY_VERIFY(rig.recorder->currentSessionId());
        rig.stop();
        QTRY_VERIFY(!rig.recorder->currentSessionId());
    }

    // The access token is renewed during a long recording and the one it started with runs out: the stream goes
    // on where it is, a reconnect gets its fresh key and the session ends with the newest token. The next
    // recording starts with the new one.
    void aRenewedTokenServesTheRunningRecording()
    {
        serveSession();
        bool firstTokenRanOut = false;
        const auto refusingTheFirstToken = [&firstTokenRanOut](FakeResponse answer) {
            return [&firstTokenRanOut, answer](const RecordedRequest& request) {
                if (firstTokenRanOut && request.header("Authorization") == "Bearer token-A")
                    return FakeResponse::json(QJsonObject { { "error", "token expired" } }, 401);
                return answer;
            };
        };
        m_backend.onRequest("GET", "/api/deepgram/authenticate",
            refusingTheFirstToken(FakeResponse::json(QJsonObject { { "key", kKey } })));
        m_backend.onRequest("POST", "/api/transcription/end",
            refusingTheFirstToken(
                FakeResponse::json(QJsonObject { { "session_id", "sess-1" }, { "message", "ended" } })));
        Rig rig;
        rig.recorder->setTranscriber(makeService(QStringLiteral("token-A"), rig.clock));
        rig.recorder->start(true);
        QTRY_VERIFY(m_live->isClientConnected());
        rig.recorder->setTranscriber(makeService(QStringLiteral("token-B"), rig.clock));
        firstTokenRanOut = true;
        feedCycles(*rig.recorder, AudioFixtures::sine(220, 0.6, kRate));
        QTRY_VERIFY(m_live->audioMessageCount() >= 2);
        QCOMPARE(m_live->connectionCount(), 1);

        m_live->dropConnection();
        QTRY_COMPARE(rig.recorder->liveTranscriptionState(), ProcessTapRecorder::LiveTranscriptionState::reconnecting);
        rig.clock.advance(1s);
        QTRY_COMPARE(m_live->connectionCount(), 2);
        QCOMPARE(m_backend.requests("GET", "/api/deepgram/authenticate").last().header("Authorization"),
            QByteArray("Bearer token-B"));

        rig.stop();
        const auto ends = m_backend.requests("POST", "/api/transcription/end");
        QCOMPARE(ends.size(), 1);
        QCOMPARE(ends[0].header("Authorization"), QByteArray("Bearer token-B"));
        QCOMPARE(sidecarOf(QStringLiteral("sess-1"))->status, RecordingSidecar::Status::complete);

        rig.tap->invalidate();
        rig.recorder->start(true);
        QTRY_COMPARE(m_backend.requests("POST", "/api/transcription/start").size(), 2);
        QCOMPARE(m_backend.requests("POST", "/api/transcription/start").last().header("Authorization"),
            QByteArray("Bearer token-B"));
        rig.stop();
    }

    void transcriptionLanguage_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("streamed");
        QTest::addColumn<QVariant>("storedAfter");
        QTest::addColumn<bool>("corrected");
        QTest::newRow("absent") << QVariant() << QStringLiteral("multi") << QVariant() << false;
        QTest::newRow("accepted") << QVariant(QStringLiteral("de-CH")) << QStringLiteral("de-CH")
                                  << QVariant(QStringLiteral("de-CH")) << false;
        QTest::newRow("wrong case") << QVariant(QStringLiteral("EN")) << QStringLiteral("multi")
                                    << QVariant(QStringLiteral("multi")) << true;
    }
    void transcriptionLanguage()
    {
        QFETCH(QVariant, stored);
        QFETCH(QString, streamed);
        QFETCH(QVariant, storedAfter);
        QFETCH(bool, corrected);
        const QString key = QStringLiteral("transcriptionLanguage");
        if (stored.isValid())
            UserDefaults::standard().setValue(key, stored);
        LogCapture logs;
        serveSession();
        Rig rig;
        rig.recorder->setTranscriber(makeService());
        rig.recorder->start(true);
        QTRY_VERIFY(m_live->isClientConnected());
        QCOMPARE(m_live->lastHandshake().query.queryItemValue(QStringLiteral("language")), streamed);
        QCOMPARE(UserDefaults::standard().value(key), storedAfter);
        QCOMPARE(logs.contains(QStringLiteral("⚠️ Invalid transcription language '%1' found in UserDefaults, "
                                              "correcting to 'multi'")
                                   .arg(stored.toString())),
            corrected);
        rig.stop();
    }

    // Without a transcriber the tap runs, but no session is asked for and nothing is sent.
    void recordsWithoutTranscriber()
    {
        Rig rig;
        rig.recorder->start(true);
        settle();
        QVERIFY(rig.recorder->isRecording());
        QVERIFY(rig.tap->activated());
        feedCycles(*rig.recorder, AudioFixtures::sine(220, 0.6, kRate));
        settle();
        QCOMPARE(rig.recorder->accumulatedFrameCountForTranscription(), 0u);
        QVERIFY(rig.recorder->currentAudioLevel() > 0);
        rig.stop();
        QVERIFY(m_backend.requests().isEmpty());
        QVERIFY(!rig.tap->activated());
    }

    // Two stops at once: the second returns the transcript at once, the first completes normally.
    void secondStopWhileTheFirstFinishes()
    {
        serveSession();
        m_backend.on("POST", "/api/transcription/end",
            FakeResponse::json(QJsonObject { { "session_id", "sess-1" }, { "message", "ended" } }).after(200));
        Rig rig;
        rig.recorder->setTranscriber(makeService());
        rig.recorder->start(true);
        QTRY_VERIFY(m_live->isClientConnected());
        rig.recorder->handleTranscriptReceived(result(QStringLiteral("Words"), true, 0, 1));
        std::optional<QString> first;
        std::optional<QString> second;
        rig.recorder->stop(nullptr, [&](const QString& t) { first = t; });
        QTRY_VERIFY(rig.recorder->isStoppingProcessActive() || !endBodies().isEmpty());
        rig.recorder->stop(nullptr, [&](const QString& t) { second = t; });
        QTRY_VERIFY(second);
        QTRY_VERIFY(first);
        QCOMPARE(*first, QStringLiteral("Words"));
        QCOMPARE(*second, QStringLiteral("Words"));
        QCOMPARE(endBodies().size(), 1);
    }

    // A recorder that goes while its stop is still finishing (its window closed at once) takes its live
    // connection with it: nothing would take the results, and the client must not go on reconnecting.
    void recorderGoneMidStopLeavesNoLiveConnection()
    {
        serveSession();
        Rig rig;
        m_live->setClock(rig.clock);
        rig.recorder->setTranscriber(makeService(QStringLiteral("token-A"), rig.clock));
        rig.recorder->start(true);
        QTRY_VERIFY(rig.recorder->isDeepgramStreamingReady());
        const int connections = m_live->connectionCount();
        rig.recorder->stop(nullptr, [](const QString&) {});
        rig.recorder.reset();
        QTRY_VERIFY(!m_live->isClientConnected());
        rig.clock.advance(60s);
        settle();
        QCOMPARE(m_live->connectionCount(), connections);
    }

    // stop with nothing recording returns the transcript and releases a tap that is still active.
    void stopWhileIdle()
    {
        Rig rig;
        rig.tap->activate();
        rig.recorder->setTranscription(QStringLiteral("kept"));
        int stateChanges = 0;
        QObject context;
        NotificationCenter::defaultCenter().observe(
            kProcessTapRecordingStateChanged, &context, [&](const Notification&) { ++stateChanges; });
        QCOMPARE(rig.stop(), QStringLiteral("kept"));
        QCOMPARE(stateChanges, 1);
        QVERIFY(!rig.tap->activated());
    }
};

QTEST_MAIN(TestProcessTapRecorder)
#include "tst_processtaprecorder.moc"
