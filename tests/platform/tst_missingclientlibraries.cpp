// A machine without the keyring or sound-server client library: the application still starts, and
// every use of them fails the way a missing keyring or sound server does, naming the library.
#include "platform/Keychain.h"
#include "platform/PulseAudioCapture.h"
#include "platform/PulseAudioProbe.h"
#include "platform/PulseLibrary.h"
#include "platform/SecretLibrary.h"
#include "platform/SerialQueue.h"
#include "support/PrivatePulseServer.h"

#include <QStandardPaths>
#include <QTest>

using namespace pendra;
using pendra::test::PrivatePulseServer;

namespace {
const QString kMissingPulse = QStringLiteral("libpendra-test-missing-pulse.so.0");
const QString kMissingSecret = QStringLiteral("libpendra-test-missing-secret.so.0");
} // namespace

class TestMissingClientLibraries : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Before anything opens them: each library is opened once per process.
        PulseLibrary::setFileName(kMissingPulse);
        SecretLibrary::setFileName(kMissingSecret);
        QStandardPaths::setTestModeEnabled(true);
        Keychain::setTestModeEnabled(true);
    }

    void soundServerThatRunsIsUnreachableWithoutTheLibrary()
    {
        PrivatePulseServer server;
        QVERIFY2(server.isRunning(), qPrintable(server.log()));

        const auto probe = PulseAudioProbe::run(server.address());
        QCOMPARE(probe.outcome, PulseAudioProbe::Result::Outcome::unreachable);
        QVERIFY(!PulseAudioProbe::isRefusal(probe.error));
        QVERIFY(!probe.hasMicrophone());
        QVERIFY2(PulseAudioProbe::errorText(probe.error).contains(kMissingPulse),
            qPrintable(PulseAudioProbe::errorText(probe.error)));

        PulseAudioCapture capture(server.address());
        auto error = capture.prepare();
        QVERIFY(error);
        QCOMPARE(error->stage, AudioCaptureError::Stage::connect);
        QVERIFY2(error->detail.contains(kMissingPulse), qPrintable(error->detail));

        // Started without a successful prepare, it fails the same way and leaves nothing running.
        int failures = 0;
        error = capture.start(
            std::make_shared<SerialQueue>(QStringLiteral("test.capture")), [](const AudioBufferList&) {},
            [&failures](const AudioCaptureError&) { ++failures; });
        QVERIFY(error);
        QCOMPARE(error->stage, AudioCaptureError::Stage::connect);
        QVERIFY2(error->detail.contains(kMissingPulse), qPrintable(error->detail));
        capture.stop();
        QCOMPARE(failures, 0);
    }

    void keyringIsUnavailableWithoutTheLibrary()
    {
        const QString service = QStringLiteral("com.pendra.notes.test");
        const QString account = QStringLiteral("missing-library");
        QCOMPARE(Keychain::write(service, account, "secret"), int(Keychain::NotAvailable));
        QCOMPARE(Keychain::add(service, account, "secret"), int(Keychain::NotAvailable));
        QCOMPARE(Keychain::update(service, account, "secret"), int(Keychain::NotAvailable));
        // Nothing was kept anywhere for a later read.
        const auto read = Keychain::read(service, account);
        QCOMPARE(read.status, int(Keychain::NotAvailable));
        QVERIFY(read.data.isEmpty());
        QCOMPARE(Keychain::remove(service, account), int(Keychain::NotAvailable));
        QVERIFY(!Keychain::isAvailable());
        QCOMPARE(Keychain::pendingWriteCount(), 0);
        QVERIFY(Keychain::finishPendingWrites(std::chrono::milliseconds(100)));
        QVERIFY2(SecretLibrary::loadError().contains(kMissingSecret), qPrintable(SecretLibrary::loadError()));
    }
};

QTEST_GUILESS_MAIN(TestMissingClientLibraries)
#include "tst_missingclientlibraries.moc"
