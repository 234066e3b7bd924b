// A recording of real speech through the sound server: espeak-ng speaks a sentence, paplay plays it into
// the test session's speakers, and the recorder captures it with the live tap and streams it to the
// local stand-ins of the live transcription service and the backend.
#include "audio/ProcessTap.h"
#include "audio/ProcessTapRecorder.h"
#include "audio/RecordingSidecar.h"
#include "platform/FedAudioCapture.h"
#include "support/FakeBackend.h"
#include "support/FakeLiveTranscriptionServer.h"
#include "transcription/LiveTranscriptionEndpoint.h"
#include "transcription/TranscriptionService.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <cmath>

using namespace pendra;
using namespace pendra::test;

namespace {

const QString kKey = QStringLiteral("dg-end-to-end-key-0123456789");
const QString kSentence
    = QStringLiteral("The quick brown fox jumps over the lazy dog. Pendra writes down what it hears.");

// Seconds from the start to the first and to the last sample louder than a tenth of the loudest one.
std::pair<double, double> voicedRange(const std::vector<float>& samples, double rate)
{
    float peak = 0;
    for (float s : samples)
        peak = std::max(peak, std::abs(s));
    if (peak <= 0)
        return { 0, 0 };
    const float threshold = peak * 0.1f;
    size_t first = samples.size();
    size_t last = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        if (std::abs(samples[i]) > threshold) {
            first = std::min(first, i);
            last = i;
        }
    }
    return first < samples.size() ? std::pair { double(first) / rate, double(last) / rate } : std::pair { 0.0, 0.0 };
}

double voicedSpan(const std::vector<float>& samples, double rate)
{
    const auto [first, last] = voicedRange(samples, rate);
    return last - first;
}

std::vector<float> int16Samples(const QByteArray& pcm)
{
    std::vector<float> samples(size_t(pcm.size() / 2));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = float(qFromLittleEndian<qint16>(pcm.constData() + 2 * i)) / 32768.0f;
    return samples;
}

} // namespace

class TestRecorderEndToEnd : public QObject {
    Q_OBJECT
    // A data folder of this run's own: other runs of this test (other checkouts) may run meanwhile.
    QTemporaryDir m_home;

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        qputenv("XDG_DATA_HOME", m_home.filePath(QStringLiteral("data")).toLocal8Bit());
    }

    void recordsSpokenSentence()
    {
        QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("espeak-ng")).isEmpty()
                && !QStandardPaths::findExecutable(QStringLiteral("paplay")).isEmpty(),
            "espeak-ng and paplay are needed");
        QVERIFY2(QProcess::execute(QStringLiteral("pactl"), { QStringLiteral("info") }) == 0,
            "no sound server: run inside scripts/test-env");

        QTemporaryDir dir;
        const QString wav = dir.filePath(QStringLiteral("sentence.wav"));
        QCOMPARE(QProcess::execute(QStringLiteral("espeak-ng"), { QStringLiteral("-w"), wav, kSentence }), 0);
        const auto speech = FedAudioCapture::readWav(wav);
        QVERIFY(speech && speech->channels == 1);
        const double speechSeconds = double(speech->samples.size()) / speech->sampleRate;
        const double speechSpan = voicedSpan(speech->samples, speech->sampleRate);
        // The file's trailing silence may still be on its way through the sound server when the recording
        // stops; everything up to the last word must have been heard.
        const double speechEnd = voicedRange(speech->samples, speech->sampleRate).second;
        QVERIFY(speechSpan > 2.0);

        FakeBackend backend;
        backend.useAsBackend();
        backend.on("POST", "/api/transcription/start",
            FakeResponse::json(
                QJsonObject { { "session_id", "sess-e2e" }, { "message", "ok" }, { "ended_previous_sessions", 1 } }));
        backend.on("GET", "/api/deepgram/authenticate", FakeResponse::json(QJsonObject { { "key", kKey } }));
        backend.on("POST", "/api/transcription/end",
            FakeResponse::json(QJsonObject { { "session_id", "sess-e2e" }, { "message", "ended" } }));
        FakeLiveTranscriptionServer live;
        QVERIFY(live.listen());
        live.setExpectedKey(kKey);
        qputenv(LiveTranscriptionEndpoint::kAddressVariable, live.url().toEncoded());
        // One scripted result per second of audio.
        live.setBytesPerResult(32000);
        live.enqueueResult(
            FakeLiveTranscriptionServer::makeResult(QStringLiteral("The quick brown fox"), true, 0.3, 1.2, 0));
        live.enqueueResult(
            FakeLiveTranscriptionServer::makeResult(QStringLiteral("jumps over the lazy dog."), true, 1.6, 1.3, 0));
        // The last sentence comes, as from the real service, only a second after it is asked to finish.
        live.enqueueResultAtFinalize(FakeLiveTranscriptionServer::makeResult(
            QStringLiteral("Pendra writes down what it hears."), true, 3.2, 2.0, 0));
        live.setFinalizeDelay(std::chrono::milliseconds(1000));

        QNetworkAccessManager session;
        ProcessTap tap(TapTarget::systemAudio, false);
        ProcessTapRecorder recorder(&tap);
        recorder.setTranscriber(std::make_shared<TranscriptionService>(&session, QStringLiteral("token-e2e")));

        // The recording is timed from the press: start() itself may take a while on a loaded machine.
        QElapsedTimer recording;
        recording.start();
        recorder.start(true);
        QTRY_VERIFY_WITH_TIMEOUT(live.isClientConnected(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(recorder.isDeepgramStreamingReady(), 10000);

        QProcess player;
        player.start(QStringLiteral("paplay"), { QStringLiteral("-d"), QStringLiteral("pendra_speakers"), wav });
        QVERIFY(player.waitForStarted());
        float loudest = 0;
        QMetaObject::Connection watch = connect(&recorder, &ProcessTapRecorder::currentAudioLevelChanged, this,
            [&] { loudest = std::max(loudest, recorder.currentAudioLevel()); });
        QTRY_VERIFY_WITH_TIMEOUT(player.state() == QProcess::NotRunning, 30000);
        QCOMPARE(player.exitCode(), 0);
        // The tail of the speech has reached the recorder once the level has fallen back to silence.
        QVERIFY2(loudest > 0.02f, qPrintable(QStringLiteral("loudest level %1").arg(loudest)));
        QTRY_VERIFY_WITH_TIMEOUT(recorder.currentAudioLevel() < 0.002f, 5000);
        disconnect(watch);
        QTRY_COMPARE_WITH_TIMEOUT(recorder.transcriptUtterances().size(), 2, 10000);

        std::optional<QString> transcript;
        // The recording lasts until the stop; the wait for the last results is not part of it.
        const double recordedSeconds = double(recording.elapsed()) / 1000.0;
        recorder.stop(nullptr, [&](const QString& text) { transcript = text; });
        QTRY_VERIFY_WITH_TIMEOUT(transcript.has_value(), 15000);

        // The live service heard 16 kHz PCM that holds the whole sentence.
        QByteArray pcm;
        for (const QByteArray& message : live.audioMessages())
            pcm += message;
        QVERIFY(pcm.size() % 2 == 0);
        const double receivedSeconds = double(pcm.size()) / 32000.0;
        QVERIFY2(receivedSeconds >= speechEnd && receivedSeconds <= recordedSeconds + 0.5,
            qPrintable(QStringLiteral("received %1 s, speech to its last word %2 s, recorded %3 s")
                           .arg(receivedSeconds)
                           .arg(speechEnd)
                           .arg(recordedSeconds)));
        const double receivedSpan = voicedSpan(int16Samples(pcm), 16000);
        qInfo("speech %.3f s (voiced %.3f s), recorded %.3f s, received %.3f s (voiced %.3f s)", speechSeconds,
            speechSpan, recordedSeconds, receivedSeconds, receivedSpan);
        QVERIFY2(std::abs(receivedSpan - speechSpan) < 0.25,
            qPrintable(QStringLiteral("voiced span received %1 s, spoken %2 s").arg(receivedSpan).arg(speechSpan)));

        // The transcript and utterances are the scripted results, the last sentence among them.
        QCOMPARE(*transcript,
            QStringLiteral("The quick brown fox\n\njumps over the lazy dog.\n\nPendra writes down what it hears."));
        QCOMPARE(recorder.transcriptUtterances().size(), 3);
        QCOMPARE(recorder.transcriptUtterances()[1].text, QStringLiteral("jumps over the lazy dog."));
        QVERIFY(qFuzzyCompare(*recorder.transcriptUtterances()[1].start, 1.6));

        // The backend session ended with the text and the duration; the sidecar says so too.
        const auto ends = backend.requests("POST", "/api/transcription/end");
        QCOMPARE(ends.size(), 1);
        const QJsonObject body = ends[0].json().object();
        QCOMPARE(body.value("status").toString(), QStringLiteral("completed"));
        QCOMPARE(body.value("transcription_text").toString(), *transcript);
        const int durationSeconds = body.value("duration_seconds").toInt();
        QVERIFY2(std::abs(durationSeconds - recordedSeconds) <= 1.0,
            qPrintable(QStringLiteral("duration %1 s, recorded %2 s").arg(durationSeconds).arg(recordedSeconds)));
        const auto sidecar = readSidecar(*sidecarURL(QStringLiteral("sess-e2e")));
        QVERIFY(sidecar);
        QCOMPARE(sidecar->status, RecordingSidecar::Status::complete);
        QCOMPARE(sidecar->durationSec, std::optional<double>(durationSeconds));
        QVERIFY(!tap.activated());
    }
};

QTEST_MAIN(TestRecorderEndToEnd)
#include "tst_recorder_endtoend.moc"
