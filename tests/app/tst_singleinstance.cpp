/*
 * Checks how a launch chooses between becoming the primary copy, handing over to a running one and
 * running beside it. The executable plays both parts: main() either runs the Qt Test cases or,
 * with the helper variable set, becomes the running copy they talk to. The two processes share the
 * bus name in m_service, the settings under a temporary XDG_CONFIG_HOME, and a pipe on which the
 * helper prints a line for each event. initTestCase() must set the path and the name before a
 * helper starts, since the child gets both through its environment.
 */
#include "app/SingleInstance.h"
#include "platform/AppIdentity.h"
#include "platform/UserDefaults.h"
#include "support/ManualClock.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/resource.h>

using namespace pendra;
using namespace pendra::test;

namespace {

// Its presence picks the role in main(), and its value is the bus name the helper claims.
const char* const kHelperVariable = "PENDRA_SINGLE_INSTANCE_HELPER";
// Set for a running copy whose disk is full once it runs: no file it writes grows past zero bytes.
const char* const kFullDiskVariable = "PENDRA_SINGLE_INSTANCE_FULL_DISK";

// The running copy, in a process of its own: this test's own executable started with the helper
// variable set, so that the same-executable check holds. It prints what it receives.
int runHelper(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    UserDefaults suite(QStringLiteral("single-instance-test"));
    SingleInstance instance(
        QDBusConnection::sessionBus(), suite, Clock::system(), nullptr, qEnvironmentVariable(kHelperVariable));
    // Claiming comes before READY is printed, so a parent that has read that line knows this copy
    // is already primary. Exit codes 3 and 4 tell a failed claim from a failed file limit.
    if (instance.claim(std::nullopt, false) != SingleInstance::Outcome::primary)
        return 3;
    // Full encoding keeps an escape such as %2B as it is, so the parent can compare bytes.
    // Standard output is a pipe here and would be buffered, hence the flush after each line.
    QObject::connect(&instance, &SingleInstance::urlReceived, [](const QUrl& url) {
        printf("URL %s\n", url.toString(QUrl::FullyEncoded).toUtf8().constData());
        fflush(stdout);
    });
    QObject::connect(&instance, &SingleInstance::activationRequested, [] {
        printf("ACTIVATE\n");
        fflush(stdout);
    });
    if (qEnvironmentVariableIsSet(kFullDiskVariable)) {
        ::signal(SIGXFSZ, SIG_IGN);
        // A soft limit of zero makes a write that would extend a regular file fail; SIGXFSZ is
        // ignored because its default action would end the process. Pipes are not limited, so the
        // helper can still print. The limit comes after the claim and does not touch what the
        // claim writes.
        const rlimit full { 0, RLIM_INFINITY };
        if (::setrlimit(RLIMIT_FSIZE, &full) != 0)
            return 4;
    }
    printf("READY\n");
    fflush(stdout);
    return app.exec();
}

} // namespace

// The cases share one bus name and one settings file, so a case that starts a helper has to see it
// end before the next case claims the name.
class TestSingleInstance : public QObject {
    Q_OBJECT
    QTemporaryDir m_config;
    QString m_service;

    // Returns the helper once it has printed READY, or null if it did not start, ended early or
    // printed something else. The wait is at most about 60 s (600 times 100 ms). The caller owns
    // the process, and QProcess kills one that is still running when it is destroyed.
    std::unique_ptr<QProcess> startRunningCopy(bool fullDisk = false)
    {
        auto helper = std::make_unique<QProcess>();
        // Starting from this process's environment passes on the session bus address and the
        // XDG_CONFIG_HOME set by initTestCase().
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kHelperVariable), m_service);
        if (fullDisk)
            env.insert(QString::fromLatin1(kFullDiskVariable), QStringLiteral("1"));
        helper->setProcessEnvironment(env);
        helper->start(QCoreApplication::applicationFilePath(), {});
        if (!helper->waitForStarted())
            return nullptr;
        // A sanitized copy can take many seconds to start on a busy machine.
        for (int i = 0; i < 600 && !helper->canReadLine(); ++i)
            helper->waitForReadyRead(100);
        if (helper->readLine().trimmed() != "READY")
            return nullptr;
        return helper;
    }

    // Waits up to about 5 s for a complete line, as readLine() could otherwise return part of one.
    // With no line the result is empty, which matches none of the expected texts.
    static QByteArray nextLine(QProcess& helper)
    {
        for (int i = 0; i < 50 && !helper.canReadLine(); ++i)
            helper.waitForReadyRead(100);
        return helper.readLine().trimmed();
    }

private slots:
    void initTestCase()
    {
        // Set before the first UserDefaults is made, here or in a helper.
        qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
        // The process id in the name keeps two runs on the same bus from claiming each other's
        // name.
        m_service = QStringLiteral("com.pendra.notes.test%1").arg(QCoreApplication::applicationPid());
        QVERIFY2(QDBusConnection::sessionBus().isConnected(), "the test session has a bus");
    }

    // The clock stands at 1000. An age of 9.9 s is fresh and one of 10 s is not, so the limit
    // itself counts as old. A beat at 1050 has an age of -50 s and counts as fresh.
    void heartbeatFreshness_data()
    {
        QTest::addColumn<QVariant>("beat");
        QTest::addColumn<bool>("fresh");
        QTest::newRow("9.9 s old") << QVariant(1000.0 - 9.9) << true;
        QTest::newRow("10 s old") << QVariant(1000.0 - 10.0) << false;
        // An invalid QVariant makes the test remove the key instead of storing a value.
        QTest::newRow("missing") << QVariant() << false;
        QTest::newRow("zero") << QVariant(0.0) << false;
        QTest::newRow("in the future") << QVariant(1000.0 + 50) << true;
    }
    void heartbeatFreshness()
    {
        QFETCH(QVariant, beat);
        QFETCH(bool, fresh);
        UserDefaults suite(QStringLiteral("heartbeat-test"));
        ManualClock clock(1000.0);
        SingleInstance instance(QDBusConnection::sessionBus(), suite, clock, nullptr, m_service + QStringLiteral(".x"));
        if (beat.isValid())
            suite.setValue(SingleInstance::kHeartbeatKey, beat);
        else
            suite.remove(SingleInstance::kHeartbeatKey);
        QCOMPARE(instance.isInstanceHeartbeatFresh(), fresh);
    }

    // A second launch hands its callback URL to the running copy over the bus and ends; a launch
    // without a URL, or with one of another scheme, only brings the running copy forward.
    void secondLaunchHandsOver_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QByteArray>("received");
        // The escaped plus must still be %2B on arrival; had a step decoded it, the line would
        // hold a+b and differ.
        QTest::newRow("callback") << QStringLiteral(
            "com.pendra.notes://auth-callback#access_token=a%2Bb&refresh_token=r")
                                  << QByteArray(
                                         "URL com.pendra.notes://auth-callback#access_token=a%2Bb&refresh_token=r");
        QTest::newRow("plain launch") << QString() << QByteArray("ACTIVATE");
        QTest::newRow("other scheme") << QStringLiteral("https://example.com/x") << QByteArray("ACTIVATE");
    }
    void secondLaunchHandsOver()
    {
        QFETCH(QString, url);
        QFETCH(QByteArray, received);
        auto running = startRunningCopy();
        QVERIFY(running);
        UserDefaults suite(QStringLiteral("single-instance-test"));
        SingleInstance second(QDBusConnection::sessionBus(), suite, Clock::system(), nullptr, m_service);
        // An empty string in the row means a launch without a URL, passed as nullopt and not as an
        // empty QUrl.
        const std::optional<QUrl> launchUrl = url.isEmpty() ? std::nullopt : std::optional<QUrl>(QUrl(url));
        QCOMPARE(second.claim(launchUrl, false), SingleInstance::Outcome::handedOver);
        QCOMPARE(nextLine(*running), received);
        // Ending the helper and waiting for it frees the bus name for the next row.
        running->kill();
        running->waitForFinished();
    }

    // A stopped copy whose heartbeat is old is killed and replaced; the same copy with a fresh
    // heartbeat is never killed, and a development run leaves it alone and beats beside it.
    void staleCopyIsReplaced()
    {
        auto running = startRunningCopy();
        QVERIFY(running);
        // SIGSTOP leaves the process and its bus name in place, but it can neither answer nor
        // renew its heartbeat. It has to come before the beat is aged, or the copy could write a
        // fresh one over it.
        const qint64 pid = running->processId();
        ::kill(pid_t(pid), SIGSTOP);
        UserDefaults suite(QStringLiteral("single-instance-test"));
        suite.setValue(SingleInstance::kHeartbeatKey, Clock::system().now() - 60);
        suite.synchronize();
        {
            // The inner scope destroys this instance before the beat is aged again, so it cannot
            // renew it afterwards.
            SingleInstance beside(QDBusConnection::sessionBus(), suite, Clock::system(), nullptr, m_service);
            QCOMPARE(beside.claim(std::nullopt, true), SingleInstance::Outcome::beside);
            QVERIFY(beside.isInstanceHeartbeatFresh());
        }
        // The instance beside has just renewed the shared beat. Left fresh, it would protect the
        // stopped copy from the next claim.
        suite.setValue(SingleInstance::kHeartbeatKey, Clock::system().now() - 60);
        suite.synchronize();
        SingleInstance next(QDBusConnection::sessionBus(), suite, Clock::system(), nullptr, m_service);
        QCOMPARE(next.claim(std::nullopt, false), SingleInstance::Outcome::primary);
        QVERIFY(running->waitForFinished(3000));
        QVERIFY(next.isInstanceHeartbeatFresh());
    }

    // A running copy whose disk is full cannot renew its heartbeat, yet it answers on the bus: a new launch
    // hands over to it instead of killing it with the edits it could not save.
    void aCopyThatCannotWriteItsHeartbeatButAnswersIsKept()
    {
        auto running = startRunningCopy(true);
        QVERIFY(running);
        UserDefaults suite(QStringLiteral("single-instance-test"));
        // The file limit holds for the helper alone, so this process can still store the old beat.
        suite.setValue(SingleInstance::kHeartbeatKey, Clock::system().now() - 60);
        suite.synchronize();
        SingleInstance next(QDBusConnection::sessionBus(), suite, Clock::system(), nullptr, m_service);
        QCOMPARE(next.claim(std::nullopt, false), SingleInstance::Outcome::handedOver);
        QCOMPARE(nextLine(*running), QByteArray("ACTIVATE"));
        // Checked after the hand-over, to show that the old beat did not get the copy killed as
        // well.
        QCOMPARE(running->state(), QProcess::Running);
        running->kill();
        running->waitForFinished();
    }

    void onlyOurOwnProgramIsEverKilled()
    {
        QVERIFY(SingleInstance::isSameUserSameExecutable(QCoreApplication::applicationPid()));
        QProcess other;
        other.start(QStringLiteral("sleep"), { QStringLiteral("30") });
        // Once this returns the child has become sleep; before that it could still be a fork of
        // this very executable.
        QVERIFY(other.waitForStarted());
        // The child belongs to the same user, so it is the executable that must make the
        // difference.
        QVERIFY(!SingleInstance::isSameUserSameExecutable(other.processId()));
        // 1 << 30 is 1073741824, above the highest process id Linux gives out, so no such process
        // exists.
        QVERIFY(!SingleInstance::isSameUserSameExecutable(1 << 30));
        other.kill();
        other.waitForFinished();
    }

    void forwardedUrlsOfOtherSchemesAreRefused()
    {
        UserDefaults suite(QStringLiteral("single-instance-test"));
        SingleInstance instance(
            QDBusConnection::sessionBus(), suite, Clock::system(), nullptr, m_service + QStringLiteral(".y"));
        // The spy sees all three calls, so a count of 1 at the end also proves that the two
        // refused ones emitted nothing.
        QSignalSpy urls(&instance, &SingleInstance::urlReceived);
        QVERIFY(!instance.OpenURL(QStringLiteral("https://evil.example/steal")));
        QVERIFY(!instance.OpenURL(QStringLiteral("not a url at all ::")));
        QVERIFY(instance.OpenURL(kAppIdentifier + QStringLiteral("://auth-success?data=x")));
        QCOMPARE(urls.count(), 1);
        // The described form ends before the #, so the token in the fragment does not show up in
        // it.
        QCOMPARE(SingleInstance::describe(QUrl(QStringLiteral("com.pendra.notes://auth-callback#access_token=secret"))),
            QStringLiteral("com.pendra.notes://auth-callback"));
    }
};

int main(int argc, char* argv[])
{
    // Decided before an application object is made, because runHelper() creates its own and a
    // process may hold just one.
    if (qEnvironmentVariableIsSet(kHelperVariable))
        return runHelper(argc, argv);
    QCoreApplication app(argc, argv);
    TestSingleInstance test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_singleinstance.moc"
