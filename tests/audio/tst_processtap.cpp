/*
 * Drives ProcessTap through activation, running, failure and invalidation, mostly with a
 * FedAudioCapture that the tests feed by hand and once with a private PulseAudio server. A test
 * moves the capture source into the tap, calls activate, then run with a serial queue, an I/O
 * block and an invalidation handler. Audio then travels from the source through the tap to the
 * block on that queue, where Cycles records it under a lock for the test thread to read.
 * Invalidations counts handler calls and notes whether they came on the main thread.
 */
#include "audio/AudioRecordingPermission.h"
#include "audio/CoreAudioError.h"
#include "audio/ProcessTap.h"
#include "audio/SendableAudioFormatProperties.h"
#include "platform/FedAudioCapture.h"
#include "platform/MainThread.h"
#include "platform/PulseAudioCapture.h"
#include "platform/SerialQueue.h"
#include "support/AudioFixtures.h"
#include "support/PrivatePulseServer.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <mutex>
#include <thread>

using namespace pendra;
using pendra::test::AudioFixtures;
using pendra::test::PrivatePulseServer;
using Stream = AudioCycleJoiner::Stream;

namespace {

// What an I/O block has been handed.
struct Cycles {
    // Mutable so that the const level readers can lock it. The block appends on the queue's thread
    // while the test thread reads.
    mutable std::mutex mutex;
    int count = 0;
    // Starts true and is only ever ANDed, so one bad cycle sticks. It also stays true if the block
    // has not run, so it proves something only next to a check that samples arrived.
    bool alwaysTwoBuffers = true;
    bool onQueue = true;
    std::vector<float> system; // first channel
    std::vector<float> microphone;

    // The block must not own the queue it runs on.
    ProcessTap::IOBlock block(const std::shared_ptr<SerialQueue>& owned)
    {
        // Captures this and a bare queue pointer, so the caller has to keep both the Cycles object
        // and the queue alive for as long as the block can run.
        return [this, queue = owned.get()](const AudioBufferList& list) {
            std::lock_guard lock(mutex);
            ++count;
            alwaysTwoBuffers = alwaysTwoBuffers && list.mNumberBuffers() == 2;
            onQueue = onQueue && queue->isCurrent();
            // Buffer 0 is taken as system audio and buffer 1 as the microphone. The bound of 2 in
            // the loop keeps the index inside this array if a list carries more buffers.
            std::vector<float>* out[2] = { &system, &microphone };
            for (quint32 i = 0; i < std::min<quint32>(2, list.mNumberBuffers()); ++i) {
                const AudioBuffer& b = list.mBuffers[i];
                const auto* f = static_cast<const float*>(b.mData);
                // Samples are interleaved, so stepping by the channel count keeps the first
                // channel: 4800 stereo frames are 38400 bytes or 9600 floats, and 4800 of them are
                // stored. A null data pointer adds nothing.
                for (size_t s = 0; f && s < b.mDataByteSize / sizeof(float); s += b.mNumberChannels)
                    out[i]->push_back(f[s]);
            }
        };
    }
    double systemRms() const
    {
        // The lock is held for the whole calculation, because an append from the queue could
        // otherwise reallocate the vector while it is being read.
        std::lock_guard lock(mutex);
        return AudioFixtures::rms(system.data(), system.size());
    }
    double microphoneRms() const
    {
        std::lock_guard lock(mutex);
        return AudioFixtures::rms(microphone.data(), microphone.size());
    }
};

// Has no lock, unlike Cycles: the tests read it on the main thread, where the handler is expected
// to run too.
struct Invalidations {
    int count = 0;
    bool onMainThread = true;
    // Good for comparing addresses only. When the handler runs because the tap is being released,
    // this is left pointing at a destroyed object.
    ProcessTap* tap = nullptr;

    ProcessTap::InvalidationHandler handler()
    {
        // Holds a pointer to this object, so the counter must still exist whenever the tap may
        // call the handler. Where the tap is declared first, the test invalidates or releases it
        // before leaving.
        return [this](ProcessTap* t) {
            ++count;
            tap = t;
            onMainThread = onMainThread && isMainThread();
        };
    }
};

AudioCaptureError captureError(AudioCaptureError::Stage stage, int code, const QString& detail = {})
{
    return { stage, code, detail };
}

} // namespace

class TestProcessTap : public QObject {
    Q_OBJECT
private slots:
    void errorDescriptions_data()
    {
        // An index into the errors array of the test below, so the rows and that array must keep
        // the same order.
        QTest::addColumn<int>("which");
        QTest::addColumn<QString>("description");
        QTest::newRow("general") << 0 << QStringLiteral("Process tap unavailable");
        // Code 5 is followed by its PulseAudio error text, while -50 in the next row is printed as
        // the bare number.
        QTest::newRow("read")
            << 1 << QStringLiteral("Error reading property 'DefaultInputDevice': PulseAudio error 5 (No such entity).");
        QTest::newRow("size") << 2 << QStringLiteral("Error reading size for property 'dev#': PulseAudio error -50.");
        QTest::newRow("not supported") << 3 << QStringLiteral("Only supported for the system object.");
        QTest::newRow("pid") << 4 << QStringLiteral("Invalid process identifier: -3.");
    }
    void errorDescriptions()
    {
        QFETCH(int, which);
        QFETCH(QString, description);
        const CoreAudioError errors[] = {
            CoreAudioError::general(QStringLiteral("Process tap unavailable")),
            CoreAudioError::propertyReadError(QStringLiteral("DefaultInputDevice"), 5),
            CoreAudioError::propertySizeError(QStringLiteral("dev#"), -50),
            CoreAudioError::operationNotSupportedForObject(QStringLiteral("Only supported for the system object.")),
            CoreAudioError::invalidPID(-3),
        };
        QCOMPARE(errors[which].errorDescription(), description);
        // The exception text must be the same description encoded as UTF-8, so code that only
        // catches a std::exception still gets the full message.
        QCOMPARE(QString::fromUtf8(errors[which].what()), description);
    }

    void formatTagText_data()
    {
        QTest::addColumn<double>("rate");
        QTest::addColumn<uint>("channels");
        QTest::addColumn<uint>("format");
        QTest::addColumn<QString>("text");
        // A whole rate keeps one decimal, 48000.0, and does not shrink to 48000.
        QTest::newRow("whole rate") << 48000.0 << 1u << 1u
                                    << QStringLiteral("SampleRate: 48000.0, Channels: 1, Format: 1");
        QTest::newRow("fraction") << 44100.5 << 2u << 3u
                                  << QStringLiteral("SampleRate: 44100.5, Channels: 2, Format: 3");
    }
    void formatTagText()
    {
        QFETCH(double, rate);
        QFETCH(uint, channels);
        QFETCH(uint, format);
        QFETCH(QString, text);
        QCOMPARE((SendableAudioFormatProperties { rate, channels, format }.description()), text);
    }

    void activateRunAndInvalidate()
    {
        auto source = std::make_unique<FedAudioCapture>(1);
        // Taken before the move, which leaves source null. The tap owns the object from then on,
        // so this pointer is valid only while the tap lives.
        FedAudioCapture* fed = source.get();
        ProcessTap tap(TapTarget::systemAudio, false, nullptr, std::move(source));
        QCOMPARE(tap.activated(), false);
        QVERIFY(!tap.aggregateDeviceStreamDescription());

        Invalidations invalidations;
        tap.invalidate(); // never activated: nothing happens
        QCOMPARE(invalidations.count, 0);

        tap.activate();
        QVERIFY(tap.activated());
        QVERIFY(!tap.errorMessage());
        QCOMPARE(tap.aggregateDeviceStreamDescription(), AudioStreamBasicDescription::float32Interleaved(48000, 2));
        QCOMPARE(tap.tapStreamDescription(), tap.aggregateDeviceStreamDescription());

        // A second activation prepares nothing: a failure now would otherwise show.
        fed->setPrepareError(captureError(AudioCaptureError::Stage::noOutputDevice, 0));
        tap.activate();
        QVERIFY(!tap.errorMessage());

        auto queue = std::make_shared<SerialQueue>(QStringLiteral("test.tap"));
        Cycles cycles;
        tap.run(queue, cycles.block(queue), invalidations.handler());
        QVERIFY(fed->isRunning());
        const auto tone = AudioFixtures::sine(1000, 0.1, 48000, 2);
        const auto voice = AudioFixtures::sine(300, 0.1, 48000, 1);
        // The last argument counts frames, not floats: 0.1 s at 48000 Hz is 4800 frames for the
        // stereo tone and for the mono voice alike.
        fed->feed(Stream::system, tone.data(), 4800);
        fed->feed(Stream::microphone, voice.data(), 4800);
        queue->sync([] {}); // what was fed has been delivered
        QVERIFY(cycles.microphoneRms() > 0.3);
        {
            // Taken only after microphoneRms has returned, since that locks the same non-recursive
            // mutex. The scope frees it again before the tap is invalidated.
            std::lock_guard lock(cycles.mutex);
            QVERIFY(cycles.alwaysTwoBuffers);
            QVERIFY(cycles.onQueue);
            // 4800 and not 9600, because the block keeps one of the two channels.
            QCOMPARE(cycles.system.size(), size_t(4800));
        }

        tap.invalidate();
        // No event loop has run in between, so invalidate called from this thread runs the handler
        // before it returns. The second call further down finds the tap inactive and leaves the
        // count at 1.
        QCOMPARE(invalidations.count, 1);
        QCOMPARE(invalidations.tap, &tap);
        QVERIFY(!tap.activated());
        QVERIFY(!fed->isRunning());
        tap.invalidate();
        QCOMPARE(invalidations.count, 1);
        // The descriptions outlive the run, like the last error message.
        QVERIFY(tap.aggregateDeviceStreamDescription());
    }

    // The connect message is built from the detail text and leaves out code 6, whereas the two
    // default device messages are built from code 5 and need no detail.
    void activationFailures_data()
    {
        QTest::addColumn<int>("stage");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QString>("message");
        QTest::newRow("no server") << int(AudioCaptureError::Stage::connect) << 6
                                   << QStringLiteral("Connection refused")
                                   << QStringLiteral("Failed to connect to the sound server: Connection refused");
        QTest::newRow("no output") << int(AudioCaptureError::Stage::noOutputDevice) << 0 << QString()
                                   << QStringLiteral("No hardware output devices found!");
        QTest::newRow("no default output")
            << int(AudioCaptureError::Stage::defaultOutput) << 5 << QString()
            << QStringLiteral("Error reading property 'DefaultOutputDevice': PulseAudio error 5 (No such entity).");
        QTest::newRow("no microphone")
            << int(AudioCaptureError::Stage::defaultInput) << 5 << QString()
            << QStringLiteral("Error reading property 'DefaultInputDevice': PulseAudio error 5 (No such entity).");
    }
    void activationFailures()
    {
        QFETCH(int, stage);
        QFETCH(int, code);
        QFETCH(QString, detail);
        QFETCH(QString, message);
        auto source = std::make_unique<FedAudioCapture>();
        source->setPrepareError(captureError(AudioCaptureError::Stage(stage), code, detail));
        ProcessTap tap(TapTarget::systemAudio, false, nullptr, std::move(source));
        // Must be attached before activate, which emits the change during the call.
        QSignalSpy changed(&tap, &ProcessTap::errorMessageChanged);
        tap.activate();
        // A failed preparation does not throw and still leaves the tap activated. The failure
        // shows only in errorMessage, and invalidate is what returns the tap to the inactive state
        // without clearing that message.
        QVERIFY(tap.activated());
        QCOMPARE(tap.errorMessage(), std::optional<QString>(message));
        QCOMPARE(changed.count(), 1);

        Invalidations invalidations;
        tap.invalidate(); // no handler installed yet
        QVERIFY(!tap.activated());
        QCOMPARE(tap.errorMessage(), std::optional<QString>(message));
    }

    void runFailures()
    {
        // Queue, cycles and counter are declared ahead of both taps so that they are destroyed
        // after them. Releasing a tap can still run its handler, which writes to the counter.
        auto queue = std::make_shared<SerialQueue>(QStringLiteral("test.tap"));
        Cycles cycles;
        Invalidations invalidations;

        ProcessTap unprepared(TapTarget::systemAudio, false, nullptr, std::make_unique<FedAudioCapture>());
        // Running without activating first is reported by an exception, not by errorMessage.
        QVERIFY_THROWS_EXCEPTION(CoreAudioError, unprepared.run(queue, cycles.block(queue), invalidations.handler()));

        auto source = std::make_unique<FedAudioCapture>();
        // Preparation succeeds here and only the start fails, so the error reaches the caller as
        // an exception carrying code 8 and errorMessage stays empty.
        source->setStartError(captureError(AudioCaptureError::Stage::startStream, 8));
        ProcessTap tap(TapTarget::systemAudio, false, nullptr, std::move(source));
        tap.activate();
        try {
            tap.run(queue, cycles.block(queue), invalidations.handler());
            QFAIL("run did not throw");
        } catch (const CoreAudioError& error) {
            QCOMPARE(error.kind(), CoreAudioError::Kind::general);
            QCOMPARE(error.errorDescription(), QStringLiteral("Failed to start audio device: 8"));
        }
        QVERIFY(!tap.errorMessage());
        // The handler was installed all the same and runs when the tap is released.
        tap.invalidate();
        QCOMPARE(invalidations.count, 1);
    }

    void lostCaptureInvalidatesOnTheGuiThread()
    {
        auto source = std::make_unique<FedAudioCapture>();
        FedAudioCapture* fed = source.get();
        // Held by pointer so that the test can release the tap in the middle of a run.
        auto tap = std::make_unique<ProcessTap>(TapTarget::systemAudio, false, nullptr, std::move(source));
        tap->activate();
        auto queue = std::make_shared<SerialQueue>(QStringLiteral("test.tap"));
        Cycles cycles;
        Invalidations invalidations;
        tap->run(queue, cycles.block(queue), invalidations.handler());

        // The failure is raised off the main thread, which is blocked in join meanwhile. The
        // handler can therefore reach the main thread only once QTRY_COMPARE processes events.
        std::thread([fed] { fed->failCapture({ AudioCaptureError::Stage::lost, 6, QStringLiteral("gone") }); }).join();
        QTRY_COMPARE(invalidations.count, 1);
        QVERIFY(invalidations.onMainThread);
        QVERIFY(!tap->activated());
        QVERIFY(!fed->isRunning());

        // A tap released while running runs its handler too.
        tap->activate();
        // The same tap can be activated and run again after a lost capture, with the same source.
        tap->run(queue, cycles.block(queue), invalidations.handler());
        tap.reset();
        // One call for the lost capture and one for the release, which runs the handler before
        // reset returns.
        QCOMPARE(invalidations.count, 2);
    }

    void rawCaptureDumpForDebugging()
    {
        QTemporaryDir dir;
        // Needed only until run has returned: the variable is removed straight after it, ahead of
        // the first check that could leave the test early, so later tests do not write dumps.
        qputenv("PENDRA_DUMP_PCM_DIR", dir.path().toUtf8());
        auto source = std::make_unique<FedAudioCapture>(1);
        FedAudioCapture* fed = source.get();
        ProcessTap tap(TapTarget::systemAudio, false, nullptr, std::move(source));
        tap.activate();
        auto queue = std::make_shared<SerialQueue>(QStringLiteral("test.tap"));
        Cycles cycles;
        Invalidations invalidations;
        tap.run(queue, cycles.block(queue), invalidations.handler());
        qunsetenv("PENDRA_DUMP_PCM_DIR");
        const auto tone = AudioFixtures::sine(1000, 0.1, 48000, 2);
        // Equal amounts on both streams: however the joiner pairs them (a busy machine may trip its
        // stall rule between the two feeds), every frame ends up in the dump exactly once.
        fed->feed(Stream::system, tone.data(), 2400);
        // The interleaved stereo tone is read as mono here. Only the byte counts matter to this
        // test, not the sound.
        fed->feed(Stream::microphone, tone.data(), 2400);
        // Lists the directory afresh on each call, so polling sees new files and current sizes.
        // While no file exists, value(0) gives an empty QFileInfo of size 0 instead of reading
        // past the end.
        const auto system = [&] { return QDir(dir.path()).entryInfoList({ QStringLiteral("*-system.f32") }); };
        const auto microphone = [&] { return QDir(dir.path()).entryInfoList({ QStringLiteral("*-microphone.f32") }); };
        // 2400 frames of two 4-byte floats make 19200 bytes. The mono microphone file comes to
        // 9600.
        QTRY_COMPARE_WITH_TIMEOUT(system().value(0).size(), qint64(2400 * 2 * sizeof(float)), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(microphone().value(0).size(), qint64(2400 * sizeof(float)), 30000);
        queue->sync([] {});
        tap.invalidate();
        queue->sync([] {});
        // Counted and measured again after invalidation, so a second file or a late extra write
        // would fail the test even though the polling above had passed.
        QCOMPARE(system().size(), 1);
        QCOMPARE(microphone().size(), 1);
        QCOMPARE(system().first().size(), qint64(2400 * 2 * sizeof(float)));
        QCOMPARE(microphone().first().size(), qint64(2400 * sizeof(float)));
    }

    void microphonePermissionIsConsultedNotRequired()
    {
        // Without a permission object activation says so and goes on.
        {
            // The braces end this console capture before the next one starts, so the two cases
            // cannot satisfy each other's message checks.
            pendra::test::ConsoleCapture console;
            ProcessTap tap(TapTarget::systemAudio, false, nullptr, std::make_unique<FedAudioCapture>());
            tap.activate();
            QVERIFY(console.contains(QStringLiteral("No audio permission object")));
            QVERIFY(!tap.errorMessage());
        }
        // An unknown microphone status is asked about; activation does not wait for the answer.
        AudioRecordingPermission permission(QStringLiteral("unix:/nonexistent/pendra/native"));
        QCOMPARE(permission.microphoneStatus(), AudioRecordingPermission::Status::unknown);
        QSignalSpy answered(&permission, &AudioRecordingPermission::microphoneStatusChanged);
        pendra::test::ConsoleCapture console;
        // The tap gets a plain pointer to the permission object, which is declared earlier and so
        // outlives it.
        ProcessTap tap(TapTarget::systemAudio, false, &permission, std::make_unique<FedAudioCapture>());
        tap.activate();
        QVERIFY(console.contains(QStringLiteral("Microphone permission: unknown")));
        QVERIFY(!tap.errorMessage());
        // The socket path does not exist, so the request ends as denied. That answer arrives while
        // events are processed, after activate has already logged the status as unknown.
        QTRY_COMPARE(permission.microphoneStatus(), AudioRecordingPermission::Status::denied);
    }

    void hearsSpeechPlayedIntoTheDefaultOutput()
    {
        QTemporaryDir dir;
        const QString speech = dir.filePath(QStringLiteral("speech.wav"));
        // Needs espeak-ng on the search path. QProcess::execute returns a negative value if the
        // program cannot start or crashes, so comparing with 0 covers that as well.
        QCOMPARE(QProcess::execute(QStringLiteral("espeak-ng"),
                     { QStringLiteral("-w"), speech, QStringLiteral("Pendra hears both sides of the meeting.") }),
            0);
        PrivatePulseServer server;
        QVERIFY2(server.isRunning(), qPrintable(server.log()));

        ProcessTap tap(TapTarget::systemAudio, false, nullptr, std::make_unique<PulseAudioCapture>(server.address()));
        tap.activate();
        QVERIFY2(!tap.errorMessage(), qPrintable(tap.errorMessageText()));
        QCOMPARE(tap.aggregateDeviceStreamDescription()->mSampleRate, 48000.0);

        auto queue = std::make_shared<SerialQueue>(QStringLiteral("test.tap"));
        Cycles cycles;
        Invalidations invalidations;
        // Started before the player, so that the beginning of the speech is not missed.
        tap.run(queue, cycles.block(queue), invalidations.handler());
        auto player = server.play(QStringLiteral("speakers"), speech);
        // The level is averaged over everything received so far, including any silence before the
        // speech.
        QTRY_VERIFY_WITH_TIMEOUT(cycles.systemRms() > 0.01, 15000);
        QVERIFY(player->waitForFinished(15000));
        // Qt's fuzzy comparison has no tolerance around 0.0, so a single non-zero microphone
        // sample would fail this.
        QCOMPARE(cycles.microphoneRms(), 0.0); // nothing was played into the microphone's sink
        {
            std::lock_guard lock(cycles.mutex);
            QVERIFY(cycles.alwaysTwoBuffers);
            QVERIFY(cycles.onQueue);
        }

        // The server goes away for good: the tap invalidates itself once, on the GUI thread.
        server.kill();
        QTRY_COMPARE_WITH_TIMEOUT(invalidations.count, 1, 15000);
        QVERIFY(invalidations.onMainThread);
        QVERIFY(!tap.activated());
    }
};

// Creates the application object before the tests run. The QTRY macros need its event loop to
// deliver calls to the main thread.
QTEST_MAIN(TestProcessTap)
#include "tst_processtap.moc"
