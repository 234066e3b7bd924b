#include <QFile>
#include <QProcess>
#include <QTest>

namespace {

// Whether the process runs (a zombie that nobody has reaped yet has ended).
bool running(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    const qsizetype afterName = line.lastIndexOf(')');
    return afterName >= 0 && line.mid(afterName + 2, 1) != "Z";
}

} // namespace

class TestPrivatePulseServer : public QObject {
    Q_OBJECT

private slots:
    void serverEndsWithTheProcessThatStartedIt()
    {
        QProcess holder;
        holder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        holder.start(QStringLiteral(PULSE_SERVER_HOLDER));
        QTRY_VERIFY_WITH_TIMEOUT(holder.canReadLine() || holder.state() == QProcess::NotRunning, 15000);
        bool ok = false;
        const qint64 server = holder.readLine().trimmed().toLongLong(&ok);
        QVERIFY2(ok, "the holder did not start its server");
        QVERIFY(running(server));

        holder.kill(); // as a crash or a time-out would end a test
        QVERIFY(holder.waitForFinished(5000));
        QTRY_VERIFY_WITH_TIMEOUT(!running(server), 10000);
    }
};

QTEST_GUILESS_MAIN(TestPrivatePulseServer)
#include "tst_privatepulseserver.moc"
