#include "support/FakeNotificationServer.h"

#include <QDBusContext>
#include <QDBusMessage>
#include <QFile>
#include <QTest>

namespace pendra::test {

namespace {
    const QString kService = QStringLiteral("org.freedesktop.Notifications");
    const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
} // namespace

// The object the service exports: its slots are the interface's methods.
class FakeNotificationEndpoint : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    explicit FakeNotificationEndpoint(FakeNotificationServer* server)
        : m_server(server)
    {
    }

public slots:
    QStringList GetCapabilities()
    {
        m_server->record(call(QStringLiteral("GetCapabilities")));
        return m_server->m_capabilities;
    }

    uint Notify(const QString& appName, uint replacesId, const QString& appIcon, const QString& summary,
        const QString& body, const QStringList& actions, const QVariantMap& hints, int expireTimeout)
    {
        FakeNotificationServer::Call call { QStringLiteral("Notify"), appName, replacesId, appIcon, summary, body,
            actions, hints, expireTimeout, 0, message().service() };
        if (m_server->m_refusesNotify) {
            m_server->record(call);
            sendErrorReply(QDBusError::Failed, QStringLiteral("Notifications are turned off"));
            return 0;
        }
        call.id = replacesId != 0 ? replacesId : m_server->m_nextId++;
        m_server->record(call);
        return call.id;
    }

    void CloseNotification(uint id)
    {
        m_server->record(call(QStringLiteral("CloseNotification"), id));
        m_server->closeNotification(id, 3);
    }

    QString GetServerInformation(QString& vendor, QString& version, QString& specVersion)
    {
        m_server->record(call(QStringLiteral("GetServerInformation")));
        vendor = QStringLiteral("Pendra tests");
        version = QStringLiteral("1.0");
        specVersion = QStringLiteral("1.2");
        return QStringLiteral("fake-notifications");
    }

private:
    FakeNotificationServer::Call call(const QString& method, uint id = 0) const
    {
        FakeNotificationServer::Call made;
        made.method = method;
        made.id = id;
        made.sender = message().service();
        return made;
    }

    FakeNotificationServer* m_server;
};

FakeNotificationServer::FakeNotificationServer(QStringList capabilities, QObject* parent)
    : QObject(parent)
    , m_capabilities(std::move(capabilities))
{
    static int serial = 0;
    m_connectionName = QStringLiteral("pendra-fake-notifications-%1").arg(++serial);
    m_daemon.setProgram(QStringLiteral("dbus-daemon"));
    // A bus of our own that starts no services: a notification daemon installed on the machine must
    // never be activated in place of this one.
    QFile config(m_dir.filePath(QStringLiteral("bus.conf")));
    config.open(QIODevice::WriteOnly);
    config.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                 " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                 "<busconfig><type>session</type><listen>unix:path="
        + m_dir.filePath(QStringLiteral("bus")).toUtf8()
        + "</listen><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
          "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
    config.close();
    m_daemon.setArguments({ QStringLiteral("--config-file=") + config.fileName(), QStringLiteral("--nofork"),
        QStringLiteral("--print-address") });
    m_daemon.start();
    if (!m_daemon.waitForStarted(5000))
        return;
    while (!m_daemon.canReadLine() && m_daemon.waitForReadyRead(5000)) { }
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    if (m_address.isEmpty())
        return;
    m_bus = QDBusConnection::connectToBus(m_address, m_connectionName);
    m_endpoint = std::make_unique<FakeNotificationEndpoint>(this);
    m_bus.registerObject(kPath, m_endpoint.get(), QDBusConnection::ExportAllSlots);
    m_bus.registerService(kService);
}

FakeNotificationServer::~FakeNotificationServer()
{
    if (m_bus.isConnected()) {
        m_bus.unregisterService(kService);
        m_bus.unregisterObject(kPath);
    }
    QDBusConnection::disconnectFromBus(m_connectionName);
    m_daemon.terminate();
    m_daemon.waitForFinished(5000);
}

void FakeNotificationServer::setOwnsName(bool owns)
{
    if (owns)
        m_bus.registerService(kService);
    else
        m_bus.unregisterService(kService);
}

QDBusConnection FakeNotificationServer::clientConnection(const QString& name) const
{
    return QDBusConnection::connectToBus(m_address, m_connectionName + QLatin1Char('-') + name);
}

QList<FakeNotificationServer::Call> FakeNotificationServer::notifications() const
{
    QList<Call> result;
    for (const Call& call : m_calls) {
        if (call.method == QLatin1String("Notify") && call.id != 0)
            result.append(call);
    }
    return result;
}

void FakeNotificationServer::record(Call call)
{
    const QString method = call.method;
    m_calls.append(std::move(call));
    emit called(method);
}

void FakeNotificationServer::invokeAction(uint id, const QString& actionKey)
{
    auto signal = QDBusMessage::createSignal(kPath, kService, QStringLiteral("ActionInvoked"));
    signal << id << actionKey;
    m_bus.send(signal);
}

void FakeNotificationServer::closeNotification(uint id, uint reason)
{
    auto signal = QDBusMessage::createSignal(kPath, kService, QStringLiteral("NotificationClosed"));
    signal << id << reason;
    m_bus.send(signal);
}

} // namespace pendra::test

#include "FakeNotificationServer.moc"
