/*
 * Exports a notification service on a private bus and keeps a log of what clients ask of it. Calls
 * arrive at the endpoint's slots, which read the server's settings, append to its log through
 * record and return the answer. Signals travel the other way, from the server object straight onto
 * the bus. The endpoint holds no state but its server pointer.
 */
#include "support/FakeNotificationServer.h"

#include <QDBusContext>
#include <QDBusMessage>
#include <QTest>

namespace pendra::test {

namespace {
    // Also serves as the interface name of the signals sent below, since the two are the same
    // string.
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
        // A refused call is logged with id 0, which is how notifications() leaves it out while
        // calls() still shows it. The error reply takes the place of the returned 0.
        if (m_server->m_refusesNotify) {
            m_server->record(call);
            sendErrorReply(QDBusError::Failed, QStringLiteral("Notifications are turned off"));
            return 0;
        }
        // New ids count up from 1 and a replacement keeps its id: two new notifications get 1 and
        // 2, replacing 1 answers 1, and the next new one gets 3.
        call.id = replacesId != 0 ? replacesId : m_server->m_nextId++;
        m_server->record(call);
        return call.id;
    }

    void CloseNotification(uint id)
    {
        m_server->record(call(QStringLiteral("CloseNotification"), id));
        // The signal goes out for any id, even one never handed out, and before the caller gets
        // its reply.
        m_server->closeNotification(id, 3);
    }

    // The return value is the first output argument on the bus, and the reference parameters
    // follow in order.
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
    // m_bus then stays unconnected, which makes isRunning() false.
    if (!m_privateBus.isRunning())
        return;
    m_bus = m_privateBus.connect(QStringLiteral("server"));
    m_endpoint = std::make_unique<FakeNotificationEndpoint>(this);
    // The object is exported before the name is claimed, so a client that sees the name can call
    // it at once.
    m_bus.registerObject(kPath, m_endpoint.get(), QDBusConnection::ExportAllSlots);
    m_bus.registerService(kService);
}

FakeNotificationServer::~FakeNotificationServer()
{
    if (m_bus.isConnected()) {
        m_bus.unregisterService(kService);
        m_bus.unregisterObject(kPath);
    }
}

// The object stays exported either way; only the well-known name comes and goes.
void FakeNotificationServer::setOwnsName(bool owns)
{
    if (owns)
        m_bus.registerService(kService);
    else
        m_bus.unregisterService(kService);
}

QDBusConnection FakeNotificationServer::clientConnection(const QString& name)
{
    return m_privateBus.connect(QStringLiteral("client-") + name);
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
    // Copied first because the call is moved into the log. The signal comes last, so its handlers
    // find the entry there.
    const QString method = call.method;
    m_calls.append(std::move(call));
    emit called(method);
}

// Sends the signal only: the id is not checked and the notification is not closed, so a test
// wanting both calls closeNotification afterwards.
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
