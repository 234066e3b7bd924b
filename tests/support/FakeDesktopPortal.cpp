/*
 * Plays the desktop portal's settings service on a private D-Bus, where one connection, m_bus,
 * owns the service name and sends the replies. A virtual object passes each message for the
 * portal's path to handle(), which records method calls and either answers at once or keeps them
 * for releaseReplies(). Both ways go through answer(), which builds the reply from the colour
 * scheme set at that moment. Change signals are sent separately and leave the stored value as it
 * is.
 */
#include "support/FakeDesktopPortal.h"

#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusVariant>
#include <QDBusVirtualObject>

#include <utility>

namespace pendra::test {

namespace {
    const QString kPortalName = QStringLiteral("org.freedesktop.portal.Desktop");
    const QString kPortalObject = QStringLiteral("/org/freedesktop/portal/desktop");
    const QString kSettingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
} // namespace

// Takes every message to the portal's object, so replies can be held back and errors chosen freely.
class FakeDesktopPortalEndpoint : public QDBusVirtualObject {
public:
    explicit FakeDesktopPortalEndpoint(FakeDesktopPortal* portal)
        : m_portal(portal)
    {
    }

    // No description is offered, but calls still arrive through handleMessage.
    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override
    {
        m_portal->handle(message);
        // True tells Qt D-Bus that the message is taken, so it sends no error of its own while a
        // reply is held back.
        return true;
    }

private:
    FakeDesktopPortal* m_portal;
};

FakeDesktopPortal::FakeDesktopPortal(Version version, QObject* parent)
    : QObject(parent)
    , m_version(version)
{
    // Without a bus, m_bus stays the unconnected default and isRunning() returns false.
    if (!m_privateBus.isRunning())
        return;
    m_bus = m_privateBus.connect(QStringLiteral("portal"));
    auto endpoint = std::make_unique<FakeDesktopPortalEndpoint>(this);
    // The object is registered before the name is taken, so a client that sees the name appear can
    // call it straight away.
    m_bus.registerVirtualObject(kPortalObject, endpoint.get());
    m_endpoint = std::move(endpoint);
    m_bus.registerService(kPortalName);
}

FakeDesktopPortal::~FakeDesktopPortal()
{
    if (m_bus.isConnected()) {
        m_bus.unregisterService(kPortalName);
        // Must happen before the members are destroyed, as m_endpoint is the object registered
        // here.
        m_bus.unregisterObject(kPortalObject);
    }
}

QDBusConnection FakeDesktopPortal::clientConnection(const QString& name)
{
    // The prefix keeps a test's name apart from "portal" and "stranger", which this class uses
    // itself.
    return m_privateBus.connect(QStringLiteral("client-") + name);
}

void FakeDesktopPortal::setOwnsName(bool owns)
{
    if (owns)
        m_bus.registerService(kPortalName);
    else
        m_bus.unregisterService(kPortalName);
}

void FakeDesktopPortal::handle(const QDBusMessage& message)
{
    if (message.type() != QDBusMessage::MethodCallMessage)
        return;
    m_calls.append(message.member());
    // Emitted before m_holdsReplies and the colour are read, so a directly connected slot can
    // still change how this very call is answered.
    emit called(message.member());
    if (m_holdsReplies)
        m_held.append(message);
    else
        m_bus.send(answer(message));
}

void FakeDesktopPortal::releaseReplies()
{
    m_holdsReplies = false;
    // The list is emptied first, so each call is answered once. Calling setHoldsReplies(false)
    // alone leaves the earlier calls waiting.
    const QList<QDBusMessage> held = std::exchange(m_held, {});
    for (const QDBusMessage& message : held)
        m_bus.send(answer(message));
}

QDBusMessage FakeDesktopPortal::answer(const QDBusMessage& message) const
{
    const bool readOne = message.member() == QLatin1String("ReadOne") && m_version == Version::withReadOne;
    const bool read = message.member() == QLatin1String("Read");
    // The method is checked before the arguments, so an unsupported method gets this error
    // whatever setting it asks for.
    if (message.interface() != kSettingsInterface || (!readOne && !read))
        return message.createErrorReply(QDBusError::UnknownMethod, QStringLiteral("No such method"));
    const QList<QVariant> arguments = message.arguments();
    // The size test comes first because it guards the two index accesses.
    if (arguments.size() != 2 || arguments[0].toString() != QLatin1String("org.freedesktop.appearance")
        || arguments[1].toString() != QLatin1String("color-scheme"))
        return message.createErrorReply(
            QStringLiteral("org.freedesktop.portal.Error.NotFound"), QStringLiteral("Requested setting not found"));
    // QDBusVariant makes the value travel as a D-Bus variant rather than a bare number. With
    // colour 2, ReadOne carries variant(2) and Read carries variant(variant(2)).
    const QVariant value = QVariant::fromValue(QDBusVariant(m_colorScheme));
    return message.createReply(readOne ? value : QVariant::fromValue(QDBusVariant(value)));
}

QDBusMessage FakeDesktopPortal::settingChanged(
    const QVariant& value, const QString& settingNamespace, const QString& key)
{
    QDBusMessage signal
        = QDBusMessage::createSignal(kPortalObject, kSettingsInterface, QStringLiteral("SettingChanged"));
    // The value is wrapped once here, unlike in the answer to Read.
    signal << settingNamespace << key << QVariant::fromValue(QDBusVariant(value));
    return signal;
}

void FakeDesktopPortal::changeSetting(const QVariant& value, const QString& settingNamespace, const QString& key)
{
    // Later reads still answer the old colour until setColorScheme() is called too.
    m_bus.send(settingChanged(value, settingNamespace, key));
}

void FakeDesktopPortal::changeSettingAsStranger(const QVariant& value)
{
    QDBusConnection stranger = m_privateBus.connect(QStringLiteral("stranger"));
    // Path, interface and arguments match the real signal; only the sender differs, so a client
    // can tell them apart by that alone.
    stranger.send(settingChanged(value, QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme")));
    // A round trip on the same connection: the bus has routed the signal before the call returns.
    stranger.interface()->isServiceRegistered(kPortalName);
}

} // namespace pendra::test
