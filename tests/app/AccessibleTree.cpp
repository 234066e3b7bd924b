/*
 * Reads and operates other processes' user interfaces over D-Bus, speaking the AT-SPI protocol. A
 * caller first runs connect(), which finds the accessibility bus through the session bus and
 * stores the connection that all later queries share. Searches pick their starting nodes, walk the
 * tree from there and filter what was seen by role and name. The nodes they return are plain
 * addresses, a bus name and an object path, which can be handed back to press an object, read it
 * or search near it. Nothing is cached, so each search asks the applications again.
 */
#include "app/AccessibleTree.h"

#include <QDBusArgument>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QDBusVariant>
#include <QMap>

namespace pendra::test {

namespace {

    const QString kAccessible = QStringLiteral("org.a11y.atspi.Accessible");
    const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
    // Bit 30 of the state set: the object and all its ancestors are shown.
    constexpr uint kVisibleBit = 1u << 30;
    // Deeper than any widget tree of the application: a cycle in a broken tree ends here.
    constexpr int kMaximumDepth = 60;

    // Decodes an array of object references, D-Bus signature a(so). QDBusArgument is a cursor that
    // moves forward, so the fields must be read in wire order, bus name before path, and each
    // begin call needs its matching end.
    QList<AccessibleTree::Node> nodesOf(const QVariant& value)
    {
        QList<AccessibleTree::Node> out;
        const QDBusArgument argument = value.value<QDBusArgument>();
        argument.beginArray();
        while (!argument.atEnd()) {
            AccessibleTree::Node node;
            argument.beginStructure();
            argument >> node.service >> node.path;
            argument.endStructure();
            out.append(node);
        }
        argument.endArray();
        return out;
    }

} // namespace

bool AccessibleTree::prepareSession()
{
    // A variable that is not set in this process is handed over as an empty string.
    QMap<QString, QString> environment;
    for (const char* name :
        { "HOME", "XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "DISPLAY" })
        environment.insert(QString::fromLatin1(name), qEnvironmentVariable(name));
    // QtDBus can only marshal this map from inside a QVariant once its type is registered. It then
    // goes out as a{ss}, the signature the bus method expects.
    qDBusRegisterMetaType<QMap<QString, QString>>();
    QDBusInterface bus(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"));
    return bus.call(QStringLiteral("UpdateActivationEnvironment"), QVariant::fromValue(environment)).type()
        != QDBusMessage::ErrorMessage;
}

AccessibleTree::~AccessibleTree()
{
    // Qt keeps a named connection registered until told to drop it; removing the name lets it
    // close once m_bus is gone too. An object that never connected has nothing to remove.
    if (m_bus.isConnected())
        QDBusConnection::disconnectFromBus(m_bus.name());
}

bool AccessibleTree::connect()
{
    QDBusInterface launcher(
        QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"), QStringLiteral("org.a11y.Bus"));
    const QDBusReply<QString> address = launcher.call(QStringLiteral("GetAddress"));
    if (!address.isValid())
        return false;
    // Accessible objects live on a bus of their own, whose address the session bus service has
    // just given. Until this succeeds m_bus is unconnected and the queries below come back empty.
    m_bus = QDBusConnection::connectToBus(address.value(), QStringLiteral("pendra-test-accessibility"));
    return m_bus.isConnected();
}

QList<AccessibleTree::Node> AccessibleTree::roots(const std::optional<Node>& under)
{
    if (under)
        return { *under };
    // The registry's root object has the running accessible applications as its children.
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.atspi.Registry"),
        QStringLiteral("/org/a11y/atspi/accessible/root"), kAccessible, QStringLiteral("GetChildren"));
    const QDBusMessage reply = m_bus.call(call);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return nodesOf(reply.arguments().first());
}

// The result is ordered by depth: if A holds A1 and B holds B1, starting from A and B gives A, B,
// A1, B1. The first match is therefore the shallowest one. A hidden node is dropped together with
// all below it, because its children are never added to the next level.
QList<AccessibleTree::Seen> AccessibleTree::walk(const QList<Node>& start)
{
    // Level by level, every question of a level sent before any answer is awaited.
    QList<Seen> seen;
    QList<Node> level = start;
    for (int depth = 0; depth < kMaximumDepth && !level.isEmpty(); ++depth) {
        struct Pending {
            Node node;
            QDBusPendingCall role, name, state, children;
        };
        QList<Pending> pending;
        for (const Node& node : std::as_const(level)) {
            const auto ask = [&](const QString& interface, const QString& method, const QVariantList& arguments) {
                QDBusMessage call = QDBusMessage::createMethodCall(node.service, node.path.path(), interface, method);
                call.setArguments(arguments);
                return m_bus.asyncCall(call);
            };
            pending.append({ node, ask(kAccessible, QStringLiteral("GetRoleName"), {}),
                ask(kProperties, QStringLiteral("Get"), { kAccessible, QStringLiteral("Name") }),
                ask(kAccessible, QStringLiteral("GetState"), {}),
                ask(kAccessible, QStringLiteral("GetChildren"), {}) });
        }
        QList<Node> next;
        for (Pending& p : pending) {
            // Every answer is awaited, also those not needed: none is left in flight.
            p.state.waitForFinished();
            p.role.waitForFinished();
            p.name.waitForFinished();
            p.children.waitForFinished();
            const QDBusMessage state = p.state.reply();
            // Starting nodes skip the visibility test: applications, and the node a caller
            // searches under, are walked whatever state they report.
            const bool isStart = depth == 0;
            if (!isStart) {
                if (state.type() != QDBusMessage::ReplyMessage || state.arguments().isEmpty())
                    continue;
                // The state set arrives as 32-bit words, lowest bits first, so bit 30 is found in
                // the first word.
                const QList<uint> bits = qdbus_cast<QList<uint>>(state.arguments().first());
                if (bits.isEmpty() || !(bits.first() & kVisibleBit))
                    continue;
            }
            // A failed answer for role or name leaves that field empty; the node is still listed
            // and its children are still visited.
            Seen item { p.node, {}, {} };
            if (p.role.reply().type() == QDBusMessage::ReplyMessage && !p.role.reply().arguments().isEmpty())
                item.role = p.role.reply().arguments().first().toString();
            // Properties.Get returns its value wrapped in a variant, hence one more layer to
            // unwrap than for the role, which is a plain method result.
            if (p.name.reply().type() == QDBusMessage::ReplyMessage && !p.name.reply().arguments().isEmpty())
                item.name = p.name.reply().arguments().first().value<QDBusVariant>().variant().toString();
            seen.append(item);
            if (p.children.reply().type() == QDBusMessage::ReplyMessage && !p.children.reply().arguments().isEmpty())
                next += nodesOf(p.children.reply().arguments().first());
        }
        level = next;
    }
    return seen;
}

QList<AccessibleTree::Node> AccessibleTree::findAll(
    const QString& role, const QString& name, const std::optional<Node>& under)
{
    QList<Node> found;
    for (const Seen& item : walk(roots(under))) {
        if (item.role == role && item.name == name)
            found.append(item.node);
    }
    return found;
}

std::optional<AccessibleTree::Node> AccessibleTree::find(
    const QString& role, const QString& name, const std::optional<Node>& under)
{
    // The whole tree is walked even though one match is enough, so a narrow `under` makes this
    // cheaper.
    const QList<Node> found = findAll(role, name, under);
    return found.isEmpty() ? std::nullopt : std::optional(found.first());
}

QStringList AccessibleTree::names(const QString& role, const std::optional<Node>& under)
{
    QStringList out;
    for (const Seen& item : walk(roots(under))) {
        if (item.role == role)
            out.append(item.name);
    }
    return out;
}

std::optional<AccessibleTree::Node> AccessibleTree::parent(const Node& node)
{
    QDBusMessage call
        = QDBusMessage::createMethodCall(node.service, node.path.path(), kProperties, QStringLiteral("Get"));
    call.setArguments({ kAccessible, QStringLiteral("Parent") });
    const QDBusMessage reply = m_bus.call(call);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    const QDBusArgument argument = reply.arguments().first().value<QDBusVariant>().variant().value<QDBusArgument>();
    Node up;
    argument.beginStructure();
    argument >> up.service >> up.path;
    argument.endStructure();
    // The top of a tree can show itself in three ways: no bus name, the AT-SPI null path, or an
    // object that is its own parent. Each ends the climb; without the last test findNear() would
    // search the same node until its depth limit.
    if (up.service.isEmpty() || up.path.path() == QLatin1String("/org/a11y/atspi/null") || up == node)
        return std::nullopt;
    return up;
}

std::optional<AccessibleTree::Node> AccessibleTree::findNear(const Node& from, const QString& role, const QString& name)
{
    // The climb starts at the parent, so a match below `from` itself is found only as part of the
    // parent's subtree. Each step searches the whole subtree of the next ancestor again, and the
    // first ancestor with a match wins.
    std::optional<Node> ancestor = parent(from);
    for (int depth = 0; ancestor && depth < kMaximumDepth; ++depth) {
        if (auto found = find(role, name, ancestor))
            return found;
        ancestor = parent(*ancestor);
    }
    return std::nullopt;
}

bool AccessibleTree::press(const Node& node)
{
    QDBusMessage list = QDBusMessage::createMethodCall(
        node.service, node.path.path(), QStringLiteral("org.a11y.atspi.Action"), QStringLiteral("GetActions"));
    const QDBusMessage actions = m_bus.call(list);
    // Index 0, the first action, stays chosen when the list can't be read or holds no "Press".
    int index = 0;
    if (actions.type() == QDBusMessage::ReplyMessage && !actions.arguments().isEmpty()) {
        const QDBusArgument argument = actions.arguments().first().value<QDBusArgument>();
        argument.beginArray();
        // DoAction takes a position in this list, so `i` must advance for every entry, matching or
        // not. With "SetFocus" then "Press", index becomes 1.
        for (int i = 0; !argument.atEnd(); ++i) {
            QString actionName, description, keyBinding;
            argument.beginStructure();
            argument >> actionName >> description >> keyBinding;
            argument.endStructure();
            if (actionName.compare(QLatin1String("Press"), Qt::CaseInsensitive) == 0)
                index = i;
        }
        argument.endArray();
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        node.service, node.path.path(), QStringLiteral("org.a11y.atspi.Action"), QStringLiteral("DoAction"));
    call.setArguments({ index });
    const QDBusMessage reply = m_bus.call(call);
    // False covers a failed call as well as an object that answered but refused the action.
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
        && reply.arguments().first().toBool();
}

QString AccessibleTree::name(const Node& node)
{
    QDBusMessage call
        = QDBusMessage::createMethodCall(node.service, node.path.path(), kProperties, QStringLiteral("Get"));
    call.setArguments({ kAccessible, QStringLiteral("Name") });
    const QDBusMessage reply = m_bus.call(call);
    // A failed call gives the same empty string as an object without a name.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return reply.arguments().first().value<QDBusVariant>().variant().toString();
}

QString AccessibleTree::text(const Node& node)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        node.service, node.path.path(), QStringLiteral("org.a11y.atspi.Text"), QStringLiteral("GetText"));
    // Start and end offsets; an end of -1 means up to the last character.
    call.setArguments({ 0, -1 });
    const QDBusMessage reply = m_bus.call(call);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return reply.arguments().first().toString();
}

} // namespace pendra::test
