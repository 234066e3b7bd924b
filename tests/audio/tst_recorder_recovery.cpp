// A recording whose process dies mid-recording is reported by the next launch's recovery scan.
#include "support/FakeBackend.h"
#include "support/FakeLiveTranscriptionServer.h"
#include "transcription/LiveTranscriptionEndpoint.h"

#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace pendra;
using namespace pendra::test;

namespace {

const QString kKey = QStringLiteral("dg-recovery-test-key-0123456789");

// The helper with the test's backend, live service and a data folder of the test's own.
std::unique_ptr<QProcess> helper(
    const QString& mode, const QString& dataHome, const FakeBackend& backend, const FakeLiveTranscriptionServer& live)
{
    auto process = std::make_unique<QProcess>();
    // Starts from the test's own environment so that the child keeps its path and session
    // variables; only the three entries below are replaced. They must be set before start(), which
    // is when a process takes its environment.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
    environment.insert(QStringLiteral("PENDRA_API_BASE_URL"), backend.baseURL());
    environment.insert(QString::fromLatin1(LiveTranscriptionEndpoint::kAddressVariable), live.url().toString());
    process->setProcessEnvironment(environment);
    // Errors go straight to the test's own error output, and standard output stays readable by
    // itself, because the scans compare it word for word.
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(QStringLiteral(RECORDER_HELPER_PATH), { mode });
    return process;
}

} // namespace

class TestRecorderRecovery : public QObject {
    Q_OBJECT
private slots:
    // All three helper runs share one data folder: what the killed run leaves there is what the
    // last scan must find.
    void killedRecordingIsReportedAtNextLaunch()
    {
        QTemporaryDir dataHome;
        FakeBackend backend;
        backend.on("POST", "/api/transcription/start",
            FakeResponse::json(QJsonObject {
                { "session_id", "sess-killed" }, { "message", "ok" }, { "ended_previous_sessions", 0 } }));
        backend.on("GET", "/api/deepgram/authenticate", FakeResponse::json(QJsonObject { { "key", kKey } }));
        FakeLiveTranscriptionServer live;
        QVERIFY(live.listen());
        live.setExpectedKey(kKey);

        // A clean data folder reports nothing.
        auto scan = helper(QStringLiteral("scan"), dataHome.path(), backend, live);
        QTRY_VERIFY_WITH_TIMEOUT(scan->state() == QProcess::NotRunning, 20000);
        QCOMPARE(QString::fromUtf8(scan->readAllStandardOutput()).trimmed(), QStringLiteral("scanned"));

        auto recording = helper(QStringLiteral("record"), dataHome.path(), backend, live);
        QVERIFY(recording->waitForStarted());
        QByteArray said;
        // The check runs again on each poll, so said collects the pieces: a line that arrives in
        // two reads still matches, and the newline in the needle makes sure that it is complete.
        QTRY_VERIFY_WITH_TIMEOUT(
            (said += recording->readAllStandardOutput()).contains("recording sess-killed\n"), 20000);
        // Audio must have reached the live service first, or the kill could land before the
        // recording is under way.
        QTRY_VERIFY_WITH_TIMEOUT(live.totalAudioBytes() > 0, 10000);
        recording->kill(); // as a crash would: no stop, no session end
        QVERIFY(recording->waitForFinished());
        QVERIFY(backend.requests("POST", "/api/transcription/end").isEmpty());

        scan = helper(QStringLiteral("scan"), dataHome.path(), backend, live);
        QTRY_VERIFY_WITH_TIMEOUT(scan->state() == QProcess::NotRunning, 20000);
        QCOMPARE(scan->exitCode(), 0);
        QCOMPARE(QString::fromUtf8(scan->readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
            QStringList({ QStringLiteral("orphan sess-killed"), QStringLiteral("scanned") }));
    }
};

QTEST_GUILESS_MAIN(TestRecorderRecovery)
#include "tst_recorder_recovery.moc"
