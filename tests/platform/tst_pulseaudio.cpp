/*
 * Runs the PulseAudio probe and capture against real sound servers and checks what they report and
 * record. The first probe tests use the session's server, while the capture tests each start a
 * private one, so they can change its default devices or kill it without touching other tests. A
 * capture test calls prepare(), then start() with the handlers of a CaptureLog, plays a tone into
 * a sink and waits until that tone shows up in the expected stream. Capture delivers through
 * handlers while the test thread polls, so the log's data is guarded by a mutex.
 */
#include "platform/PulseAudioCapture.h"
#include "platform/PulseAudioProbe.h"
#include "platform/SerialQueue.h"
#include "support/AudioFixtures.h"
#include "support/PrivatePulseServer.h"

#include <QTemporaryDir>
#include <QTest>

#include <mutex>

using namespace pendra;
using pendra::test::AudioFixtures;
using pendra::test::PrivatePulseServer;

namespace {

// Keeps the first channel of each stream of the cycles it is handed.
struct CaptureLog {
    std::shared_ptr<SerialQueue> queue = std::make_shared<SerialQueue>(QStringLiteral("test.capture"));
    mutable std::mutex mutex;
    std::vector<float> system;
    std::vector<float> microphone;
    quint32 systemChannels = 0;
    quint32 microphoneChannels = 0;
    bool everyCycleHadTwoBuffers = true;
    int failures = 0;
    AudioCaptureError lastFailure;

    // The handler keeps a plain pointer to this log, so the log must stay in place and alive until
    // the last cycle has been delivered.
    AudioCaptureSource::CycleHandler cycles()
    {
        return [this](const AudioBufferList& list) {
            std::lock_guard lock(mutex);
            // Once false this stays false, so a single odd cycle anywhere in the run is still seen
            // at the end.
            everyCycleHadTwoBuffers = everyCycleHadTwoBuffers && list.mNumberBuffers() == 2;
            std::vector<float>* out[2] = { &system, &microphone };
            quint32* channels[2] = { &systemChannels, &microphoneChannels };
            // The bound keeps a list with more than two buffers from running past the two outputs,
            // and a shorter one from being read beyond its end.
            for (quint32 i = 0; i < std::min<quint32>(2, list.mNumberBuffers()); ++i) {
                const AudioBuffer& b = list.mBuffers[i];
                *channels[i] = b.mNumberChannels;
                const auto* f = static_cast<const float*>(b.mData);
                // Samples are interleaved, so stepping by the channel count keeps one value per
                // frame: 3840 bytes of stereo are 960 floats and add 480 values. A buffer without
                // data adds nothing.
                for (size_t s = 0; f && s < b.mDataByteSize / sizeof(float); s += b.mNumberChannels)
                    out[i]->push_back(f[s]);
            }
        };
    }
    AudioCaptureSource::FailureHandler failure()
    {
        return [this](const AudioCaptureError& error) {
            std::lock_guard lock(mutex);
            ++failures;
            lastFailure = error;
        };
    }
    // Power of a tone in the newest 0.2 s of a stream.
    double recentTone(bool systemStream, double frequency) const
    {
        std::lock_guard lock(mutex);
        const auto& v = systemStream ? system : microphone;
        // 9600 samples are 0.2 s at 48000 Hz; a shorter stream is measured whole. Looking only at
        // the newest part lets a test notice that a stream has moved to another tone.
        const size_t n = std::min<size_t>(v.size(), 9600);
        return AudioFixtures::tonePower(v.data() + v.size() - n, n, frequency, 48000);
    }
    size_t frames(bool systemStream) const
    {
        std::lock_guard lock(mutex);
        return systemStream ? system.size() : microphone.size();
    }
    int failureCount() const
    {
        std::lock_guard lock(mutex);
        return failures;
    }
};

// The two limits leave a gap on purpose: a reading between 0.001 and 0.01 counts neither as heard
// nor as silent, so a weak leak fails the silence checks.
constexpr double kHeard = 0.01; // a 0.5 amplitude tone reads about 0.06
constexpr double kSilent = 0.001;
// A server that answers at once can take longer than the app's one second on a loaded test machine:
// the probes whose answer is checked wait longer, so that a slow answer is not read as no answer.
constexpr int kPatientMs = 15000;

} // namespace

class TestPulseAudio : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Each file has its own frequency, so a test can tell from the tone alone which device a
        // stream is recording.
        QVERIFY(AudioFixtures::writeWav(m_dir.filePath("1k.wav"), AudioFixtures::sine(1000, 8, 48000, 2), 48000, 2));
        QVERIFY(AudioFixtures::writeWav(m_dir.filePath("440.wav"), AudioFixtures::sine(440, 8, 48000, 2), 48000, 2));
        QVERIFY(AudioFixtures::writeWav(m_dir.filePath("660.wav"), AudioFixtures::sine(660, 8, 48000, 2), 48000, 2));
    }

    void probeReadsTheSessionServer()
    {
        const auto result = PulseAudioProbe::run({}, kPatientMs);
        QVERIFY2(result.answered(), qPrintable(PulseAudioProbe::errorText(result.error)));
        // These names have to be the defaults of the server the test session provides; the test
        // does not create the devices itself.
        QCOMPARE(result.defaultSinkName, QStringLiteral("pendra_speakers"));
        QCOMPARE(result.defaultSinkMonitor, QStringLiteral("pendra_speakers.monitor"));
        QCOMPARE(result.defaultSourceName, QStringLiteral("pendra_mic.monitor"));
        QCOMPARE(result.defaultSourceChannels, 2u);
        QVERIFY(result.hasOutputDevice);
        QVERIFY(result.canCaptureSystemAudio());
    }

    // Start-up takes its first look early; the permission's first question gets that answer, and
    // every later question asks the server again.
    void theEarlyLookAnswersTheFirstQuestionOnly()
    {
        PulseAudioProbe::runEarly();
        const QByteArray saved = qgetenv("PULSE_SERVER");
        // The address is broken only after the early look, so an answer to the first run() can
        // come only from that look, and the second must fail.
        qputenv("PULSE_SERVER", "unix:/nonexistent/pendra/native");
        const auto first = PulseAudioProbe::run();
        const auto second = PulseAudioProbe::run();
        // The environment is put back before any check, because a failing check returns from the
        // test at once and would leave the bad address to later tests.
        qputenv("PULSE_SERVER", saved);
        // An unset variable also reads as empty, and writing that back would leave it set but
        // empty, so it is removed instead.
        if (saved.isEmpty())
            qunsetenv("PULSE_SERVER");

        QVERIFY2(first.answered(), qPrintable(PulseAudioProbe::errorText(first.error)));
        QCOMPARE(first.defaultSinkMonitor, QStringLiteral("pendra_speakers.monitor"));
        QCOMPARE(second.outcome, PulseAudioProbe::Result::Outcome::unreachable);
    }

    void probeWithoutServer_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QByteArray>("environment");
        // The rows with an explicit address leave PULSE_SERVER alone and must still fail, so the
        // address has to win over the session's server. The middle row passes no address and
        // depends on the variable.
        QTest::newRow("missing socket") << QStringLiteral("unix:/nonexistent/pendra/native") << QByteArray();
        QTest::newRow("PULSE_SERVER points nowhere") << QString() << QByteArray("unix:/nonexistent/pendra/native");
        QTest::newRow("closed port") << QStringLiteral("tcp:127.0.0.1:1") << QByteArray();
    }
    void probeWithoutServer()
    {
        QFETCH(QString, server);
        QFETCH(QByteArray, environment);
        const QByteArray saved = qgetenv("PULSE_SERVER");
        if (!environment.isEmpty())
            qputenv("PULSE_SERVER", environment);
        const auto result = PulseAudioProbe::run(server);
        qputenv("PULSE_SERVER", saved);
        if (saved.isEmpty())
            qunsetenv("PULSE_SERVER");

        QCOMPARE(result.outcome, PulseAudioProbe::Result::Outcome::unreachable);
        QVERIFY(result.error != 0);
        QVERIFY(!result.canCaptureSystemAudio());
        QVERIFY(!result.hasMicrophone());
    }

    void probeRefusedByServer()
    {
        if (!PrivatePulseServer::canMake(PrivatePulseServer::Kind::refusingUs))
            QSKIP("a server of another user needs root to start");
        PrivatePulseServer server(PrivatePulseServer::Kind::refusingUs);
        QVERIFY2(server.isRunning(), qPrintable(server.log()));
        const auto result = PulseAudioProbe::run(server.address(), kPatientMs);
        // A server that turns the client away is reported apart from one that cannot be reached,
        // although neither yields a microphone.
        QCOMPARE(result.outcome, PulseAudioProbe::Result::Outcome::refused);
        QVERIFY(PulseAudioProbe::isRefusal(result.error));
        QVERIFY(!result.hasMicrophone());
    }

    void prepareReportsWhatIsMissing()
    {
        PulseAudioCapture nowhere(QStringLiteral("unix:/nonexistent/pendra/native"));
        auto error = nowhere.prepare();
        QVERIFY(error);
        QCOMPARE(error->stage, AudioCaptureError::Stage::connect);

        // This server answers, so the connection succeeds and prepare() must fail at the later
        // stage, where it looks for an output device.
        PrivatePulseServer empty(PrivatePulseServer::Kind::placeholderOnly);
        QVERIFY2(empty.isRunning(), qPrintable(empty.log()));
        PulseAudioCapture placeholderOnly(empty.address());
        error = placeholderOnly.prepare();
        QVERIFY(error);
        QCOMPARE(error->stage, AudioCaptureError::Stage::noOutputDevice);
    }

    void captureHearsSystemAudioAndMicrophone()
    {
        PrivatePulseServer server;
        QVERIFY2(server.isRunning(), qPrintable(server.log()));
        PulseAudioCapture capture(server.address());
        // prepare() returns an error or nothing, so the negation means success. The channel count
        // and the stream format are read after it and before start().
        QVERIFY(!capture.prepare());
        QCOMPARE(capture.microphoneChannels(), 2u);
        QCOMPARE(capture.systemStreamDescription(), AudioStreamBasicDescription::float32Interleaved(48000, 2));

        CaptureLog log;
        const auto error = capture.start(log.queue, log.cycles(), log.failure());
        QVERIFY2(!error, error ? qPrintable(error->detail) : "");

        auto speakers = server.play(QStringLiteral("speakers"), m_dir.filePath("1k.wav"));
        auto microphone = server.play(QStringLiteral("mic"), m_dir.filePath("440.wav"));
        QTRY_VERIFY_WITH_TIMEOUT(log.recentTone(true, 1000) > kHeard && log.recentTone(false, 440) > kHeard, 15000);
        // Both tones are playing by now, so these two checks prove that neither stream picks up
        // the other device.
        QVERIFY(log.recentTone(true, 440) < kSilent);
        QVERIFY(log.recentTone(false, 1000) < kSilent);
        capture.stop();

        // The fields are read directly under this lock. Calling frames() or failureCount() here
        // would lock the same non-recursive mutex again.
        std::lock_guard lock(log.mutex);
        QVERIFY(log.everyCycleHadTwoBuffers);
        QCOMPARE(log.systemChannels, 2u);
        QCOMPARE(log.microphoneChannels, 2u);
        QCOMPARE(log.failures, 0);
    }

    void captureFollowsTheDefaultDevices()
    {
        PrivatePulseServer server;
        QVERIFY2(server.isRunning(), qPrintable(server.log()));
        PulseAudioCapture capture(server.address());
        QVERIFY(!capture.prepare());
        CaptureLog log;
        QVERIFY(!capture.start(log.queue, log.cycles(), log.failure()));

        // pactl prints the index of the loaded module; it is kept, and trimmed of its newline, to
        // unload exactly this sink later.
        QString module;
        QCOMPARE(server.pactl({ "load-module", "module-null-sink", "sink_name=headset" }, &module), 0);
        QCOMPARE(server.pactl({ "set-default-sink", "headset" }), 0);
        auto headset = server.play(QStringLiteral("headset"), m_dir.filePath("1k.wav"));
        QTRY_VERIFY_WITH_TIMEOUT(log.recentTone(true, 1000) > kHeard, 15000);

        // The headset goes away: its monitor stream dies and capture reopens on the new default.
        QCOMPARE(server.pactl({ "unload-module", module.trimmed() }), 0);
        // The server chooses the new default itself, so the test asks for its name. The 660 Hz
        // tone has not been played before, so hearing it cannot be a remainder of the headset's
        // sound.
        QString fallback;
        QCOMPARE(server.pactl({ "get-default-sink" }, &fallback), 0);
        auto other = server.play(fallback.trimmed(), m_dir.filePath("660.wav"));
        QTRY_VERIFY_WITH_TIMEOUT(log.recentTone(true, 660) > kHeard, 15000);

        // A new input appears and the user picks it: the microphone stream moves to it.
        QCOMPARE(server.pactl({ "load-module", "module-null-sink", "sink_name=usbmic" }), 0);
        QCOMPARE(server.pactl({ "set-default-source", "usbmic.monitor" }), 0);
        auto usbmic = server.play(QStringLiteral("usbmic"), m_dir.filePath("440.wav"));
        QTRY_VERIFY_WITH_TIMEOUT(log.recentTone(false, 440) > kHeard, 15000);
        // Losing a device and changing the default are handled inside the capture and must not
        // reach the failure handler.
        QCOMPARE(log.failureCount(), 0);
        capture.stop();
    }

    void captureWithoutMicrophoneRecordsSystemAudio()
    {
        // A machine without a microphone: the server falls back to the output's monitor as its default input.
        PrivatePulseServer server;
        QVERIFY2(server.isRunning(), qPrintable(server.log()));
        QCOMPARE(server.pactl({ "set-default-source", "speakers.monitor" }), 0);
        const auto probe = PulseAudioProbe::run(server.address(), kPatientMs);
        QVERIFY(probe.canCaptureSystemAudio());
        // The default source exists but is the monitor of the default output, so counting it as a
        // microphone would record the system audio twice.
        QVERIFY(!probe.hasMicrophone());

        PulseAudioCapture capture(server.address());
        QVERIFY(!capture.prepare());
        QCOMPARE(capture.microphoneChannels(), 0u);
        CaptureLog log;
        const auto error = capture.start(log.queue, log.cycles(), log.failure());
        QVERIFY2(!error, error ? qPrintable(error->detail) : "");
        auto speakers = server.play(QStringLiteral("speakers"), m_dir.filePath("1k.wav"));
        QTRY_VERIFY_WITH_TIMEOUT(log.recentTone(true, 1000) > kHeard, 15000);
        // System audio has already arrived here, so the empty microphone stream is not just a
        // capture that has yet to begin.
        QCOMPARE(log.frames(false), size_t(0));

        // The user plugs in a microphone and picks it: capture takes it up.
        QCOMPARE(server.pactl({ "set-default-source", "mic.monitor" }), 0);
        auto microphone = server.play(QStringLiteral("mic"), m_dir.filePath("440.wav"));
        // start() is not called again: the running capture has to add the microphone stream by
        // itself, though prepare() found zero channels.
        QTRY_VERIFY_WITH_TIMEOUT(log.recentTone(false, 440) > kHeard, 15000);
        QCOMPARE(log.failureCount(), 0);
        capture.stop();
    }

    void lostServerEndsCaptureOnce()
    {
        PrivatePulseServer server;
        QVERIFY2(server.isRunning(), qPrintable(server.log()));
        PulseAudioCapture capture(server.address());
        QVERIFY(!capture.prepare());
        CaptureLog log;
        QVERIFY(!capture.start(log.queue, log.cycles(), log.failure()));
        // More than 4800 frames, 0.1 s, must have arrived first, so that the kill hits a capture
        // that is really running.
        QTRY_VERIFY_WITH_TIMEOUT(log.frames(true) > 4800, 15000);

        server.kill(); // the reconnection finds no server either
        QTRY_COMPARE_WITH_TIMEOUT(log.failureCount(), 1, 15000);
        // Stopping ends the sound-server thread: whatever else the loss set off has been reported by then.
        capture.stop();
        QCOMPARE(log.failureCount(), 1);
        {
            // The block releases the lock before start() below is given handlers that take the
            // same mutex.
            std::lock_guard lock(log.mutex);
            QCOMPARE(log.lastFailure.stage, AudioCaptureError::Stage::lost);
        }
        capture.stop(); // twice is harmless

        // Starting against the dead server fails at once.
        const auto error = capture.start(log.queue, log.cycles(), log.failure());
        QVERIFY(error);
        QCOMPARE(error->stage, AudioCaptureError::Stage::connect);
    }

private:
    // Holds the tone files from initTestCase() for the whole run and is deleted together with the
    // test object.
    QTemporaryDir m_dir;
};

QTEST_GUILESS_MAIN(TestPulseAudio)
#include "tst_pulseaudio.moc"
