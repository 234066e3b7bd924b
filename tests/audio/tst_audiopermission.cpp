/*
 * Checks how the system audio and microphone statuses follow from what a PulseAudio server
 * reports, and when a later look or request may change them. probeMeaning() covers the plain
 * mapping from probe result to status; the other cases point an AudioRecordingPermission at the
 * session's server, at a private one or at an address where none listens. Private servers are
 * reconfigured, stopped or killed while the object lives, to see what it keeps. Requests are
 * answered through the global thread pool, so a case must let the answers arrive before it
 * compares.
 */
#include "audio/AudioRecordingPermission.h"
#include "support/PrivatePulseServer.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

#include <csignal>

using namespace pendra;
using pendra::test::PrivatePulseServer;
using Status = AudioRecordingPermission::Status;
using Outcome = PulseAudioProbe::Result::Outcome;

// Lets the data tables carry a Status inside a QVariant. The macro has to stand outside every
// namespace and before the first use of the type in a column.
Q_DECLARE_METATYPE(pendra::AudioRecordingPermission::Status)

class TestAudioPermission : public QObject {
    Q_OBJECT
    // Lets every request under way deliver its answer.
    static void answerRequests()
    {
        // The order matters: the pool must finish first, since events processed earlier could miss
        // an answer that a worker has yet to post to this thread.
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
    }

private slots:
    // Once the server has answered, each status depends on its own device name: present gives
    // authorized, empty gives unknown. A refusal denies both, and an unreachable server leaves
    // both unknown.
    void probeMeaning_data()
    {
        // Outcome is not declared as a metatype here, so it travels as an int and is cast back in
        // the test.
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("monitor");
        QTest::addColumn<QString>("source");
        QTest::addColumn<Status>("systemAudio");
        QTest::addColumn<Status>("microphone");
        const QString monitor = QStringLiteral("speakers.monitor");
        const QString mic = QStringLiteral("mic");
        QTest::newRow("all there") << int(Outcome::answered) << monitor << mic << Status::authorized
                                   << Status::authorized;
        QTest::newRow("no microphone") << int(Outcome::answered) << monitor << QString() << Status::authorized
                                       << Status::unknown;
        QTest::newRow("no default output")
            << int(Outcome::answered) << QString() << mic << Status::unknown << Status::authorized;
        QTest::newRow("turned away") << int(Outcome::refused) << QString() << QString() << Status::denied
                                     << Status::denied;
        QTest::newRow("no server") << int(Outcome::unreachable) << QString() << QString() << Status::unknown
                                   << Status::unknown;
    }
    void probeMeaning()
    {
        QFETCH(int, outcome);
        QFETCH(QString, monitor);
        QFETCH(QString, source);
        QFETCH(Status, systemAudio);
        QFETCH(Status, microphone);
        // The result is filled in by hand and the two mappings are static, so no server is needed.
        PulseAudioProbe::Result probe;
        probe.outcome = Outcome(outcome);
        probe.defaultSinkMonitor = monitor;
        probe.defaultSourceName = source;
        QCOMPARE(AudioRecordingPermission::systemAudioStatus(probe), systemAudio);
        QCOMPARE(AudioRecordingPermission::microphoneStatusFor(probe), microphone);
    }

    void sessionServerGrantsBoth()
    {
        // Without an address the object looks at the session's own server, which must therefore
        // offer both an output and an input. The statuses are compared without waiting, so the
        // first look has to be complete when the constructor returns.
        AudioRecordingPermission permission;
        QCOMPARE(permission.status(), Status::authorized);
        QCOMPARE(permission.microphoneStatus(), Status::authorized);
        QCOMPARE(AudioRecordingPermission::rawValue(permission.status()), QStringLiteral("authorized"));
    }

    void noServerIsUnknownUntilAsked()
    {
        const QByteArray saved = qgetenv("PULSE_SERVER");
        qputenv("PULSE_SERVER", "unix:/nonexistent/pendra/native");
        // Built while the variable points nowhere, and compared before the old value is put back.
        AudioRecordingPermission fromEnvironment;
        QCOMPARE(fromEnvironment.status(), Status::unknown);
        qputenv("PULSE_SERVER", saved);
        // qgetenv() returns an empty array for an unset variable too. Putting that back would
        // leave the variable set but empty, so it is removed instead.
        if (saved.isEmpty())
            qunsetenv("PULSE_SERVER");

        AudioRecordingPermission permission(QStringLiteral("unix:/nonexistent/pendra/native"));
        QCOMPARE(permission.status(), Status::unknown);
        QCOMPARE(permission.microphoneStatus(), Status::unknown);
        QSignalSpy status(&permission, &AudioRecordingPermission::statusChanged);
        QSignalSpy microphone(&permission, &AudioRecordingPermission::microphoneStatusChanged);

        // Asking without a server refuses nothing: system audio still waits for the sound setup, so the gate
        // does not send the user to change a permission. The microphone request is answered as before.
        permission.request();
        permission.requestMicrophoneAccess();
        // The microphone goes from unknown to denied, which is one signal. Polling keeps the event
        // loop running until it comes.
        QTRY_COMPARE(microphone.count(), 1);
        // The microphone answer may arrive first. Without draining the other request, a status
        // count of 0 could just mean that its answer was still on the way.
        answerRequests();
        QCOMPARE(permission.status(), Status::unknown);
        QCOMPARE(status.count(), 0);
        QCOMPARE(permission.microphoneStatus(), Status::denied);

        // A refresh reads the server again; one that still finds none changes nothing, and tells nobody.
        permission.updateStatuses();
        QCOMPARE(permission.status(), Status::unknown);
        QCOMPARE(permission.microphoneStatus(), Status::denied);
        QCOMPARE(status.count(), 0);
        QCOMPARE(microphone.count(), 1);
    }

    void systemAudioNeedsNoMicrophone()
    {
        // The only input is the output's monitor, as on a machine without a microphone.
        PrivatePulseServer server;
        QVERIFY2(server.isRunning(), qPrintable(server.log()));
        // With the output's own monitor as default source, the server does name a source, yet it
        // must not pass for a microphone.
        QCOMPARE(server.pactl({ QStringLiteral("set-default-source"), QStringLiteral("speakers.monitor") }), 0);
        AudioRecordingPermission permission(server.address());
        QCOMPARE(permission.status(), Status::authorized);
        QCOMPARE(permission.microphoneStatus(), Status::unknown);

        // A microphone the user picks later is seen at the next look.
        QCOMPARE(server.pactl({ QStringLiteral("set-default-source"), QStringLiteral("mic.monitor") }), 0);
        permission.updateStatuses();
        QCOMPARE(permission.status(), Status::authorized);
        QCOMPARE(permission.microphoneStatus(), Status::authorized);
    }

    void refusalStaysUntilTheServerLetsUsCapture_data()
    {
        QTest::addColumn<bool>("serverBack");
        QTest::addColumn<Status>("systemAudio");
        QTest::addColumn<Status>("microphone");
        // A look that finds no server brings no new answer, so the microphone keeps the denial its
        // request got, and system audio stays unknown.
        QTest::newRow("still no server") << false << Status::unknown << Status::denied;
        // A server that offers both devices lifts the earlier denial without a second request.
        QTest::newRow("server back") << true << Status::authorized << Status::authorized;
    }
    void refusalStaysUntilTheServerLetsUsCapture()
    {
        QFETCH(bool, serverBack);
        QFETCH(Status, systemAudio);
        QFETCH(Status, microphone);
        PrivatePulseServer server;
        QVERIFY2(server.isRunning(), qPrintable(server.log()));
        const QByteArray saved = qgetenv("PULSE_SERVER");
        // QCOMPARE returns from the function when it fails, so the variable is restored by a
        // guard, which also runs on that path. The guard holds its own copy of the old value.
        const auto restore = qScopeGuard([saved] {
            if (saved.isEmpty())
                qunsetenv("PULSE_SERVER");
            else
                qputenv("PULSE_SERVER", saved);
        });
        qputenv("PULSE_SERVER", "unix:/nonexistent/pendra/native");
        // Made without an address, so the object follows PULSE_SERVER and the change further down
        // can reach it.
        AudioRecordingPermission permission;
        permission.request();
        permission.requestMicrophoneAccess();
        QTRY_COMPARE(permission.microphoneStatus(), Status::denied);
        // Polling ended with the microphone's answer; the system audio request may still be under
        // way.
        answerRequests();
        QCOMPARE(permission.status(), Status::unknown);

        // The checks the gate's second button and the return to the application make.
        if (serverBack)
            qputenv("PULSE_SERVER", server.address().toUtf8());
        permission.updateStatuses();
        QCOMPARE(permission.status(), systemAudio);
        QCOMPARE(permission.microphoneStatus(), microphone);
        // The single updates must agree with the combined one and must not undo its result.
        permission.updateStatus();
        permission.updateMicrophoneStatus();
        QCOMPARE(permission.status(), systemAudio);
        QCOMPARE(permission.microphoneStatus(), microphone);
    }

    // Both rows end in a look without an answer: a stopped server lets it run out of time, a
    // killed one cannot be reached. Neither is a refusal, so a grant already given must survive.
    void lookWithoutAnAnswerKeepsTheGrant_data()
    {
        QTest::addColumn<bool>("serverGone");
        QTest::newRow("no answer in time") << false;
        QTest::newRow("server gone") << true;
    }
    void lookWithoutAnAnswerKeepsTheGrant()
    {
        QFETCH(bool, serverGone);
        PrivatePulseServer server;
        QVERIFY2(server.isRunning(), qPrintable(server.log()));
        AudioRecordingPermission permission(server.address());
        QCOMPARE(permission.status(), Status::authorized);
        QCOMPARE(permission.microphoneStatus(), Status::authorized);

        // A stopped server takes the connection but never answers: the look runs out of time.
        const pid_t pid = pid_t(server.processId());
        // kill() with a process id of 0 would signal this test's whole process group, so the id is
        // checked before it is used.
        QVERIFY(pid > 0);
        // Declared after the server, so it runs before the server is destroyed: a stopped process
        // has to be resumed before it can act on an ordinary request to end. A killed server is
        // left out, as its id may no longer be its own.
        const auto resume = qScopeGuard([pid, serverGone] {
            if (!serverGone)
                ::kill(pid, SIGCONT);
        });
        if (serverGone)
            server.kill();
        else
            QCOMPARE(::kill(pid, SIGSTOP), 0);
        // The spies are attached after the first grant, so they count just the signals that the
        // looks below might send.
        QSignalSpy status(&permission, &AudioRecordingPermission::statusChanged);
        QSignalSpy microphone(&permission, &AudioRecordingPermission::microphoneStatusChanged);
        // The combined look and both single ones are tried, since each could lose the grant on its
        // own.
        permission.updateStatuses();
        permission.updateMicrophoneStatus();
        permission.updateStatus();
        QCOMPARE(permission.status(), Status::authorized);
        QCOMPARE(permission.microphoneStatus(), Status::authorized);
        QCOMPARE(status.count(), 0);
        QCOMPARE(microphone.count(), 0);
    }

    void serverThatTurnsUsAwayDenies()
    {
        // Skips the case where such a server cannot be started, so that an ordinary user's run
        // does not fail for it.
        if (!PrivatePulseServer::canMake(PrivatePulseServer::Kind::refusingUs))
            QSKIP("a server of another user needs root to start");
        PrivatePulseServer server(PrivatePulseServer::Kind::refusingUs);
        QVERIFY2(server.isRunning(), qPrintable(server.log()));
        AudioRecordingPermission permission(server.address());
        // Denied from the first look, with no request made. An absent server would leave the
        // status unknown; this one is there and says no.
        QCOMPARE(permission.status(), Status::denied);
        QCOMPARE(permission.microphoneStatus(), Status::denied);
    }

    void requestIsAnsweredByTheServerAsItIsNow()
    {
        PrivatePulseServer server;
        QVERIFY2(server.isRunning(), qPrintable(server.log()));
        AudioRecordingPermission permission(server.address());
        QCOMPARE(permission.status(), Status::authorized);

        // The request is answered by what the server has now: no output to capture is no grant, yet no
        // refusal either.
        QCOMPARE(server.pactl({ QStringLiteral("unload-module"), QStringLiteral("module-always-sink") }), 0);
        QCOMPARE(server.pactl({ QStringLiteral("unload-module"), QStringLiteral("module-null-sink") }), 0);
        QSignalSpy status(&permission, &AudioRecordingPermission::statusChanged);
        permission.request();
        // Going from authorized to unknown is one change, hence one signal. The count must still
        // be 1 after the request that finds no server.
        QTRY_COMPARE(status.count(), 1);
        QCOMPARE(permission.status(), Status::unknown);

        // One that reaches no server leaves the status as it was.
        server.kill();
        permission.request();
        answerRequests();
        QCOMPARE(permission.status(), Status::unknown);
        QCOMPARE(status.count(), 1);

        // An answer that arrives after the object is gone is dropped.
        auto gone = std::make_unique<AudioRecordingPermission>(server.address());
        gone->request();
        // The worker may still be busy when its object goes. Waiting for the pool and then
        // processing events gives a late answer its chance to arrive; nothing is compared, as the
        // case passes by getting through this without touching the destroyed object.
        gone.reset();
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
    }
};

QTEST_MAIN(TestAudioPermission)
#include "tst_audiopermission.moc"
