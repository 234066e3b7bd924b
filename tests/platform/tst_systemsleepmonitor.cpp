#include "platform/SystemSleepMonitor.h"
#include "support/PrivateBus.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QSignalSpy>
#include <QTest>

using namespace pendra;
using namespace pendra::test;

namespace {

QDBusMessage prepareForSleep(bool goingToSleep)
{
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"));
    signal << goingToSleep;
    return signal;
}

// Every PrepareForSleep that reaches a connection, whoever sent it: once it has heard all that was sent, the
// monitor on the same connection has been handed each of them too.
class SignalCounter : public QObject {
    Q_OBJECT
public:
    int heard = 0;
public slots:
    void prepareForSleep(bool) { ++heard; }
};

} // namespace

// Waking from sleep, as logind tells it on the system bus (here a bus of the test's own).
class TestSystemSleepMonitor : public QObject {
    Q_OBJECT

private slots:
    void hearsLogindWake_data()
    {
        QTest::addColumn<bool>("fromLogind"); // sent by the owner of logind's name
        QTest::addColumn<QList<bool>>("sent"); // PrepareForSleep's argument, in order
        QTest::addColumn<int>("wakes");
        QTest::newRow("sleep, then wake") << true << QList<bool> { true, false } << 1;
        QTest::newRow("going to sleep only") << true << QList<bool> { true } << 0;
        QTest::newRow("two wakes") << true << QList<bool> { true, false, true, false } << 2;
        QTest::newRow("another program's signal") << false << QList<bool> { false } << 0;
    }

    void hearsLogindWake()
    {
        QFETCH(bool, fromLogind);
        QFETCH(QList<bool>, sent);
        QFETCH(int, wakes);

        PrivateBus bus;
        QVERIFY(bus.isRunning());
        QDBusConnection logind = bus.connect(QStringLiteral("logind"));
        QVERIFY(logind.interface()->registerService(QStringLiteral("org.freedesktop.login1")).isValid());
        QDBusConnection sender = fromLogind ? logind : bus.connect(QStringLiteral("other"));

        QDBusConnection app = bus.connect(QStringLiteral("app"));
        SignalCounter counter;
        QVERIFY(app.connect(QString(), QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), &counter,
            SLOT(prepareForSleep(bool))));
        SystemSleepMonitor monitor(app);
        QSignalSpy woke(&monitor, &SystemSleepMonitor::woke);
        QVERIFY(monitor.start());
        QVERIFY(monitor.start());
        for (bool goingToSleep : sent)
            QVERIFY(sender.send(prepareForSleep(goingToSleep)));
        // And a last wake from logind itself, so that every row is heard at least once.
        QVERIFY(logind.send(prepareForSleep(false)));
        QTRY_COMPARE(counter.heard, sent.size() + 1);
        QCOMPARE(woke.count(), wakes + 1);
    }

    void withoutABusNothingIsHeard()
    {
        SystemSleepMonitor monitor(QDBusConnection(QStringLiteral("no such connection")));
        QVERIFY(!monitor.start());
    }
};

QTEST_GUILESS_MAIN(TestSystemSleepMonitor)
#include "tst_systemsleepmonitor.moc"
