/*
 * Plays both sides of a desktop tray: it answers D-Bus calls as the watcher that items register
 * with, and it acts as the host that reads an item's menu and clicks in it. Registrations arrive
 * in handleMessage and leave bus names in m_items; such a name is what the query methods take as
 * their item. Those methods keep no menu state and ask the item again each time. Their calls block
 * the current thread until a reply or a timeout.
 */
#include "support/FakeTrayHost.h"

#include <QDBusArgument>
#include <QDBusError>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDateTime>

namespace pendra::test {

namespace {
    const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
    const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
    const QString kItemPath = QStringLiteral("/StatusNotifierItem");
    const QString kMenuInterface = QStringLiteral("com.canonical.dbusmenu");
    // Menu entries are numbered from 1 within a process; a tray menu has far fewer than this.
    constexpr int kHighestEntryId = 200;
} // namespace

FakeTrayHost::FakeTrayHost(const QDBusConnection& bus, QObject* parent)
    : QDBusVirtualObject(parent)
    , m_bus(bus)
{
    // The path is registered before the name, so whoever sees the name finds an object behind it.
    // If the path fails, the name is not claimed, and m_running needs both.
    m_running = m_bus.registerVirtualObject(kWatcherPath, this) && m_bus.registerService(kWatcherService);
}

FakeTrayHost::~FakeTrayHost()
{
    m_bus.unregisterService(kWatcherService);
    m_bus.unregisterObject(kWatcherPath);
}

QString FakeTrayHost::introspect(const QString&) const
{
    // This text only describes the object to callers that introspect it; handleMessage does the
    // dispatching. A change to the methods or properties must be made in both places.
    return QStringLiteral(R"(<interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
</interface>
<interface name="org.freedesktop.DBus.Properties">
  <method name="Get"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
  <method name="GetAll"><arg type="s" direction="in"/><arg type="a{sv}" direction="out"/></method>
</interface>
)");
}

QVariant FakeTrayHost::property(const QString& name) const
{
    if (name == QLatin1String("IsStatusNotifierHostRegistered"))
        return true;
    if (name == QLatin1String("ProtocolVersion"))
        return 0;
    if (name == QLatin1String("RegisteredStatusNotifierItems"))
        return m_items;
    // The invalid value marks an unknown property, which Get turns into an error reply.
    return {};
}

// True means that the message has been answered here; false leaves it to Qt, which replies with an
// error.
bool FakeTrayHost::handleMessage(const QDBusMessage& message, const QDBusConnection& connection)
{
    const QString member = message.member();
    const QList<QVariant> arguments = message.arguments();
    if (message.interface() == QLatin1String("org.freedesktop.DBus.Properties")) {
        if (member == QLatin1String("Get") && arguments.size() == 2) {
            // Only the property name is looked at, not the interface in arguments[0]. QDBusVariant
            // is needed because Get must return a D-Bus variant, not the bare value.
            const QVariant value = property(arguments[1].toString());
            connection.send(value.isValid()
                    ? message.createReply(QVariant::fromValue(QDBusVariant(value)))
                    : message.createErrorReply(QDBusError::UnknownProperty, arguments[1].toString()));
            return true;
        }
        if (member == QLatin1String("GetAll")) {
            QVariantMap all;
            for (const char* name :
                { "IsStatusNotifierHostRegistered", "ProtocolVersion", "RegisteredStatusNotifierItems" })
                all.insert(QLatin1String(name), property(QLatin1String(name)));
            connection.send(message.createReply(all));
            return true;
        }
        return false;
    }
    if (member == QLatin1String("RegisterStatusNotifierItem") && arguments.size() == 1) {
        // An item names its bus name, or only its object path on the caller's connection.
        const QString service = arguments[0].toString();
        // An item sending "/StatusNotifierItem" from connection ":1.7" is kept as ":1.7", while
        // "org.example.Tray" is kept as it is.
        const QString name = service.startsWith(QLatin1Char('/')) ? message.service() : service;
        // Registering again adds no second entry, but the reply and the signal still go out.
        if (!m_items.contains(name))
            m_items.append(name);
        connection.send(message.createReply());
        connection.send(
            QDBusMessage::createSignal(kWatcherPath, kWatcherService, QStringLiteral("StatusNotifierItemRegistered"))
            << name);
        return true;
    }
    // Nothing is stored, since a host is reported as registered from the start.
    if (member == QLatin1String("RegisterStatusNotifierHost")) {
        connection.send(message.createReply());
        return true;
    }
    return false;
}

QVariant FakeTrayHost::itemProperty(const QString& item, const QString& name) const
{
    // The item must export its properties at this fixed path, because registration keeps only the
    // bus name and drops any path it was given.
    QDBusMessage get = QDBusMessage::createMethodCall(
        item, kItemPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QStringLiteral("org.kde.StatusNotifierItem") << name;
    const QDBusReply<QDBusVariant> reply = m_bus.call(get);
    if (!reply.isValid())
        return {};
    // The reply wraps the value in a variant, so it is unwrapped before callers cast it.
    return reply.value().variant();
}

QString FakeTrayHost::menuPath(const QString& item) const
{
    // If the property cannot be read, the cast gives an empty path, which menuEntries takes to
    // mean that there is no menu.
    return qvariant_cast<QDBusObjectPath>(itemProperty(item, QStringLiteral("Menu"))).path();
}

QMap<int, QString> FakeTrayHost::menuEntries(const QString& item) const
{
    QMap<int, QString> entries;
    const QString path = menuPath(item);
    if (path.isEmpty())
        return entries;
    // Asks for a whole range of ids in one call instead of walking the menu's layout, so entries
    // of submenus come back in the same flat map.
    QList<int> ids;
    for (int id = 1; id <= kHighestEntryId; ++id)
        ids.append(id);
    QDBusMessage call
        = QDBusMessage::createMethodCall(item, path, kMenuInterface, QStringLiteral("GetGroupProperties"));
    // Limits the reply to labels. An entry that comes back without one is kept with an empty
    // label.
    call << QVariant::fromValue(ids) << QVariant::fromValue(QStringList { QStringLiteral("label") });
    const QDBusMessage reply = m_bus.call(call);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return entries;
    // The reply is an array of structures, each an id with a property map, which Qt hands over
    // still marshalled. It has to be read in exactly this order, with each begin matched by its
    // end.
    const QDBusArgument list = reply.arguments().first().value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
        int id = 0;
        QVariantMap properties;
        list.beginStructure();
        list >> id >> properties;
        list.endStructure();
        QString label = properties.value(QStringLiteral("label")).toString();
        // dbusmenu marks mnemonics with "_" and escapes a literal one as "__".
        label.replace(QStringLiteral("__"), QStringLiteral("\x01")).remove(QLatin1Char('_'));
        // The placeholder keeps escaped underscores apart from mnemonic marks: "_Save__as" becomes
        // "Save_as", where removing every "_" at once would give "Saveas".
        label.replace(QLatin1Char('\x01'), QLatin1Char('_'));
        entries.insert(id, label);
    }
    list.endArray();
    return entries;
}

bool FakeTrayHost::click(const QString& item, const QString& label) const
{
    const QMap<int, QString> entries = menuEntries(item);
    // The label must equal the cleaned text, without mnemonic marks. If several entries share it,
    // the lowest id wins, as the map is ordered by id.
    const int id = entries.key(label, -1);
    if (id < 0)
        return false;
    QDBusMessage event = QDBusMessage::createMethodCall(item, menuPath(item), kMenuInterface, QStringLiteral("Event"));
    // The argument types must fit the method's signature: an int, a string, a variant and an
    // unsigned 32-bit time, hence the explicit wrapper and cast.
    event << id << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(QVariant(0)))
          << uint(QDateTime::currentSecsSinceEpoch());
    // True says that the item answered the event, not that the entry's action has taken effect.
    return m_bus.call(event).type() == QDBusMessage::ReplyMessage;
}

} // namespace pendra::test
