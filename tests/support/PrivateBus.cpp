/*
 * Starts a dbus-daemon on a socket in a temporary folder and hands out Qt connections to it. The
 * constructor writes the configuration, starts the process and reads the address it prints; when a
 * step fails the address stays empty, which is what isRunning() tests. The destructor closes the
 * connections by name before it stops the daemon.
 */
#include "support/PrivateBus.h"

#include <QFile>

namespace pendra::test {

PrivateBus::PrivateBus()
{
    static int serial = 0;
    m_prefix = QStringLiteral("pendra-private-bus-%1-").arg(++serial);
    QFile config(m_dir.filePath(QStringLiteral("bus.conf")));
    if (!config.open(QIODevice::WriteOnly))
        return;
    config.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                 " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                 "<busconfig><type>session</type><listen>unix:path="
        + m_dir.filePath(QStringLiteral("bus")).toUtf8()
        + "</listen><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
          "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
    config.close();
    m_daemon.setProgram(QStringLiteral("dbus-daemon"));
    m_daemon.setArguments({ QStringLiteral("--config-file=") + config.fileName(), QStringLiteral("--nofork"),
        QStringLiteral("--print-address") });
    m_daemon.start();
    if (!m_daemon.waitForStarted(5000))
        return;
    // The address may arrive in pieces, so this waits for a whole line; when the daemon ends or
    // stays silent for 5 seconds, waitForReadyRead() returns false and the loop stops.
    while (!m_daemon.canReadLine() && m_daemon.waitForReadyRead(5000)) { }
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
}

PrivateBus::~PrivateBus()
{
    for (const QString& name : std::as_const(m_connections))
        QDBusConnection::disconnectFromBus(name);
    m_daemon.terminate();
    m_daemon.waitForFinished(5000);
}

QDBusConnection PrivateBus::connect(const QString& name)
{
    const QString unique = m_prefix + name;
    if (!m_connections.contains(unique))
        m_connections.append(unique);
    return QDBusConnection::connectToBus(m_address, unique);
}

} // namespace pendra::test
