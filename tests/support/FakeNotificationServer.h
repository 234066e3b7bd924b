#pragma once

// A desktop notification service (org.freedesktop.Notifications) on a private D-Bus bus of its own, so
// tests never meet each other's notifications.
//
//   pendra::test::FakeNotificationServer server;             // starts the bus and owns the name
//   NotificationHelper helper(server.clientConnection("app"));
//   ... helper.showMeetingNotification("Zoom") ...
//   QTRY_COMPARE(server.notifications().size(), 1);
//   server.invokeAction(server.notifications()[0].id, "record-meeting-action");
//
// Every method call is recorded (GetCapabilities, Notify, CloseNotification, GetServerInformation).
// Notify answers a new id, as the real services do; signals go out like theirs: ActionInvoked, then
// NotificationClosed with reason 2 (dismissed by the user) or 3 (closed by a call).

#include "support/PrivateBus.h"

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>

namespace pendra::test {

class FakeNotificationServer : public QObject {
    Q_OBJECT
public:
    struct Call {
        QString method;
        // Notify's arguments.
        QString appName;
        uint replacesId = 0;
        QString appIcon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int expireTimeout = 0;
        // The notification the call made or named.
        uint id = 0;
        // Who called (the caller's unique name on the bus).
        QString sender;
    };

    // caps: what GetCapabilities answers.
    explicit FakeNotificationServer(
        QStringList capabilities = { QStringLiteral("actions"), QStringLiteral("body"), QStringLiteral("sound") },
        QObject* parent = nullptr);
    ~FakeNotificationServer() override;

    bool isRunning() const { return m_bus.isConnected(); }
    QString busAddress() const { return m_privateBus.address(); }
    // A new connection to the private bus, under a name unique to this server.
    QDBusConnection clientConnection(const QString& name);
    // The server's own unique name on the bus.
    QString uniqueName() const { return m_bus.baseService(); }

    void setCapabilities(QStringList capabilities) { m_capabilities = std::move(capabilities); }
    // Takes the service's name on the bus, or gives it up (as when the service is stopped).
    void setOwnsName(bool owns);
    // While set, Notify is refused with org.freedesktop.DBus.Error.Failed.
    void setRefusesNotify(bool refuses) { m_refusesNotify = refuses; }

    const QList<Call>& calls() const { return m_calls; }
    // The Notify calls only.
    QList<Call> notifications() const;

    // Signals as the service sends them when the user acts on a notification.
    void invokeAction(uint id, const QString& actionKey);
    void closeNotification(uint id, uint reason = 2);

signals:
    void called(const QString& method);

private:
    friend class FakeNotificationEndpoint;
    void record(Call call);

    PrivateBus m_privateBus;
    QDBusConnection m_bus { QString() };
    QStringList m_capabilities;
    bool m_refusesNotify = false;
    uint m_nextId = 1;
    QList<Call> m_calls;
    std::unique_ptr<QObject> m_endpoint;
};

} // namespace pendra::test
