#include "platform/AppIdentity.h"
#include "app/AppEnvironment.h"
#include "platform/Keychain.h"
#include "platform/UserDefaults.h"
#include "session/KeychainManager.h"
#include "support/FakeAuthServer.h"
#include "support/FakeBackend.h"
#include "support/FakeLiveTranscriptionServer.h"
#include "support/FakeTrayHost.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>

using namespace pendra;
using namespace pendra::test;

// The real pendra binary against the local stand-ins of the hosted services, in the private test
// session: sign-in, the hand-over of a callback URL to the running copy, a recording of speech started
// and quit from the tray, a plain second launch, a stale copy replaced, and the quit path on SIGTERM.
class TestPendraEndToEnd : public QObject {
    Q_OBJECT
    QTemporaryDir m_home;
    // What each launch printed, shown when a check fails: the app's own log says why.
    QMap<QString, QByteArray> m_logs;
    FakeAuthServer m_auth;
    FakeBackend m_backend;
    FakeLiveTranscriptionServer m_live;
    // Stands in for the desktop's tray, so the tray menu can be clicked.
    FakeTrayHost m_tray;

    std::unique_ptr<QProcess> launch(const QStringList& arguments = {})
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(appEnvironment(m_home, m_auth, m_backend, m_live));
        process->setProcessChannelMode(QProcess::MergedChannels);
        process->start(QStringLiteral(PENDRA_BINARY), arguments);
        return process;
    }

    // Every wait below keeps this test's event loop running: the tray host and the other peers live in
    // this process, and the application may make a blocking call to them at any time (the tray registers
    // itself after the window's first frame).
    static bool waitForOutput(QProcess& process, QByteArray& seen, const QByteArray& text, int timeoutMs = 20000)
    {
        return QTest::qWaitFor(
            [&] {
                seen += process.readAll();
                return seen.contains(text);
            },
            timeoutMs);
    }

    // Waits for the process to end while this test's own peers go on answering it: a blocking wait would hold
    // back a reply that the quitting app still waits for.
    static bool waitForExit(QProcess& process, QByteArray& seen, int timeoutMs = 20000)
    {
        const bool ended = QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, timeoutMs);
        seen += process.readAll();
        return ended;
    }

    // A helper program run to its end, the event loop running meanwhile; its exit code, -1 when it failed.
    static int runToEnd(const QString& program, const QStringList& arguments)
    {
        QProcess process;
        process.start(program, arguments);
        if (!process.waitForStarted())
            return -1;
        QByteArray output;
        if (!waitForExit(process, output))
            return -1;
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    static void stop(QProcess& process)
    {
        if (process.state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(process.processId()), SIGCONT);
        process.kill();
        QByteArray output;
        waitForExit(process, output);
    }

private slots:
    void cleanup()
    {
        if (QTest::currentTestFailed()) {
            for (auto it = m_logs.cbegin(); it != m_logs.cend(); ++it)
                qWarning().noquote() << "--- output of the" << it.key() << "launch ---\n" << it.value();
        }
        m_logs.clear();
    }

    void initTestCase()
    {
        QVERIFY(m_auth.isListening() && m_backend.isListening());
        QVERIFY(m_tray.isRunning());
        QVERIFY(m_live.listen());
        m_live.setExpectedKey(QStringLiteral("dg-e2e-key-0123456789"));
        m_backend.on("GET", "/api/health", FakeResponse::json(QJsonObject { { "status", "ok" } }));
        m_backend.on("POST", "/api/transcription/start",
            FakeResponse::json(
                QJsonObject { { "session_id", "sess-app" }, { "message", "ok" }, { "ended_previous_sessions", 0 } }));
        m_backend.on("GET", "/api/deepgram/authenticate",
            FakeResponse::json(QJsonObject { { "key", "dg-e2e-key-0123456789" } }));
        // Like the real backend, it takes a moment to answer: a quit waits for this reply.
        m_backend.on("POST", "/api/transcription/end",
            FakeResponse::json(QJsonObject { { "session_id", "sess-app" }, { "message", "ended" } }).after(300));
        qputenv("XDG_CONFIG_HOME", m_home.filePath(QStringLiteral("config")).toUtf8());
    }

    void signInThenRecordFromTheTrayAndQuitWhileRecording()
    {
        auto first = launch();
        QByteArray& firstOutput = m_logs[QStringLiteral("first")];
        // The sign-in screen checks the backend's health as it appears.
        QVERIFY(m_backend.waitForRequests(1, 20000));
        QVERIFY(waitForOutput(*first, firstOutput, "AppDelegate.configure called"));

        const auto session = m_auth.createSession(
            { QStringLiteral("0b1e7a52-1f7c-4d64-9d2a-3a6f0e9c8b11"), QStringLiteral("ada@example.com"), {} });
        const QString callback = kAppIdentifier
            + QStringLiteral("://auth-callback#access_token=%1&refresh_token=%2&expires_in=3600")
                  .arg(session.accessToken, session.refreshToken);
        auto second = launch({ callback });
        QByteArray secondOutput;
        QVERIFY(waitForExit(*second, secondOutput));
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), 0);
        QVERIFY(!secondOutput.contains(session.refreshToken.toUtf8())); // tokens never reach the log

        QVERIFY(waitForOutput(*first, firstOutput, "Successfully refreshed session with callback refresh token"));
        QVERIFY(!m_auth.isRefreshTokenLive(session.refreshToken)); // the first copy used it
        QVERIFY(waitForOutput(*first, firstOutput, "[RootView.task] Initializing ProcessTapRecorder..."));

        // The tray's Quick Record records the speech played into the speakers.
        QTRY_VERIFY_WITH_TIMEOUT(!m_tray.items().isEmpty(), 20000);
        const QString item = m_tray.items().last();
        QTRY_VERIFY_WITH_TIMEOUT(m_tray.menuEntries(item).values().contains(QStringLiteral("Quick Record")), 20000);
        // The icon is named from the desktop's theme, so the panel tints it like its other symbols.
        QCOMPARE(m_tray.itemProperty(item, QStringLiteral("IconName")).toString(),
            QStringLiteral("audio-input-microphone-symbolic"));
        QVERIFY(m_tray.click(item, QStringLiteral("Quick Record")));
        QTRY_VERIFY_WITH_TIMEOUT(m_live.isClientConnected(), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(m_tray.itemProperty(item, QStringLiteral("IconName")).toString(),
            QStringLiteral("media-playback-stop-symbolic"), 20000);
        QTemporaryDir speech;
        const QString wav = speech.filePath(QStringLiteral("speech.wav"));
        QCOMPARE(runToEnd(QStringLiteral("espeak-ng"),
                     { QStringLiteral("-w"), wav, QStringLiteral("Pendra writes down what it hears.") }),
            0);
        const qint64 before = m_live.totalAudioBytes();
        QCOMPARE(
            runToEnd(QStringLiteral("paplay"), { QStringLiteral("-d"), QStringLiteral("pendra_speakers"), wav }), 0);
        // At least a second of it has reached the live service.
        QTRY_VERIFY_WITH_TIMEOUT(m_live.totalAudioBytes() - before >= 32000, 20000);
        m_live.enqueueResult(FakeLiveTranscriptionServer::makeResult(
            QStringLiteral("Pendra writes down what it hears."), true, 0.2, 2.0, 0));
        QVERIFY(m_live.releaseNextResult());

        // Quit while recording: the live stream is closed, the session ended with its text, then the exit.
        QTRY_VERIFY_WITH_TIMEOUT(m_tray.menuEntries(item).values().contains(QStringLiteral("Quit Pendra")), 20000);
        QVERIFY(m_tray.click(item, QStringLiteral("Quit Pendra")));
        QTRY_VERIFY_WITH_TIMEOUT(m_live.textMessageCount(QStringLiteral("CloseStream")) >= 1, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(m_backend.requests("POST", "/api/transcription/end").size(), 1, 20000);
        const QJsonObject end = m_backend.requests("POST", "/api/transcription/end").first().json().object();
        QCOMPARE(end.value("status").toString(), QStringLiteral("completed"));
        QCOMPARE(end.value("transcription_text").toString(), QStringLiteral("Pendra writes down what it hears."));
        QVERIFY(waitForExit(*first, firstOutput));
        QCOMPARE(first->exitStatus(), QProcess::NormalExit);
        QCOMPARE(first->exitCode(), 0);
        QVERIFY(!firstOutput.contains("did not stop in time"));

        // The next launch finds nothing left open, and ends cleanly on SIGTERM.
        auto next = launch();
        QByteArray& nextOutput = m_logs[QStringLiteral("next")];
        QVERIFY(waitForOutput(*next, nextOutput, "recovery_scan"));
        QVERIFY(waitForOutput(*next, nextOutput, "AppDelegate.configure called"));
        QVERIFY(nextOutput.contains("recovery_scan_clean"));
        QVERIFY(!nextOutput.contains("Orphaned ProcessTap session"));
        ::kill(pid_t(next->processId()), SIGTERM);
        QVERIFY(waitForExit(*next, nextOutput));
        QCOMPARE(next->exitStatus(), QProcess::NormalExit);
        QCOMPARE(next->exitCode(), 0);
    }

    // The keyring's start-up pass runs beside the building of the window: a stored session with a negative
    // expiry is still gone before the session manager is handed over and can restore it.
    void aCorruptStoredSessionIsRemovedBeforeTheSessionManagerStarts()
    {
        const QString service = KeychainManager::legacyService();
        const QString account = QStringLiteral("supabase.auth.currentSession");
        QCOMPARE(Keychain::write(service, account, R"({"access_token":"a","expires_at":-1})"), int(Keychain::Success));

        auto app = launch();
        QByteArray& output = m_logs[QStringLiteral("app")];
        QVERIFY(waitForOutput(*app, output, "AppDelegate.configure called"));
        const qsizetype removed = output.indexOf(
            QStringLiteral("🧹 [StartupDataSanitizer] Removed corrupt Supabase session from keychain (%1/%2)")
                .arg(service, account)
                .toUtf8());
        QVERIFY(removed >= 0);
        QVERIFY(removed < output.indexOf("AppDelegate.configure called"));
        QCOMPARE(Keychain::read(service, account).status, int(Keychain::ItemNotFound));

        ::kill(pid_t(app->processId()), SIGTERM);
        QVERIFY(waitForExit(*app, output));
        QCOMPARE(app->exitStatus(), QProcess::NormalExit);
        QCOMPARE(app->exitCode(), 0);
    }

    // Every user of the machine can read a running process's arguments: the sign-in link that started the app
    // does not stay among them with its tokens.
    void aSignInLinkDoesNotStayInTheProcessArguments()
    {
        const auto session = m_auth.createSession(
            { QStringLiteral("0b1e7a52-1f7c-4d64-9d2a-3a6f0e9c8b11"), QStringLiteral("ada@example.com"), {} });
        const QString callback = kAppIdentifier
            + QStringLiteral("://auth-callback#access_token=%1&refresh_token=%2&expires_in=3600")
                  .arg(session.accessToken, session.refreshToken);
        auto app = launch({ callback });
        QByteArray& output = m_logs[QStringLiteral("app")];
        QVERIFY(waitForOutput(*app, output, "Successfully refreshed session with callback refresh token"));
        QFile arguments(QStringLiteral("/proc/%1/cmdline").arg(app->processId()));
        QVERIFY(arguments.open(QIODevice::ReadOnly));
        const QByteArray shown = arguments.readAll();
        QVERIFY(shown.startsWith(PENDRA_BINARY));
        QVERIFY(!shown.contains(session.accessToken.toUtf8()));
        QVERIFY(!shown.contains(session.refreshToken.toUtf8()));

        ::kill(pid_t(app->processId()), SIGTERM);
        QVERIFY(waitForExit(*app, output));
        QCOMPARE(app->exitCode(), 0);
    }

    // A plain second launch brings the running copy forward; a stopped copy with an old heartbeat is
    // killed and replaced.
    void secondLaunchRaisesTheFirstAndAStaleCopyIsReplaced()
    {
        auto first = launch();
        QByteArray firstOutput;
        QVERIFY(waitForOutput(*first, firstOutput, "AppDelegate.configure called"));
        auto plain = launch();
        QByteArray plainOutput;
        QVERIFY(waitForExit(*plain, plainOutput));
        QCOMPARE(plain->exitCode(), 0);
        QVERIFY(waitForOutput(*first, firstOutput, "AppDelegate: Bringing main window to front."));

        ::kill(pid_t(first->processId()), SIGSTOP);
        UserDefaults suite(kAppGroupSuite);
        suite.setValue(QStringLiteral("pendra.mac.instanceHeartbeat"), QDateTime::currentSecsSinceEpoch() - 60.0);
        suite.synchronize();
        auto next = launch();
        QByteArray nextOutput;
        QVERIFY(waitForOutput(*next, nextOutput, "Detected stale"));
        QVERIFY(waitForExit(*first, firstOutput));
        QCOMPARE(first->exitStatus(), QProcess::CrashExit);
        QVERIFY(waitForOutput(*next, nextOutput, "AppDelegate.configure called"));
        QCOMPARE(next->state(), QProcess::Running);
        ::kill(pid_t(next->processId()), SIGTERM);
        QVERIFY(waitForExit(*next, nextOutput));
        QCOMPARE(next->exitCode(), 0);
        stop(*first);
    }
};

QTEST_GUILESS_MAIN(TestPendraEndToEnd)
#include "tst_pendra_endtoend.moc"
