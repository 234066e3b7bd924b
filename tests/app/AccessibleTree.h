#pragma once

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QList>
#include <QString>

#include <optional>

namespace pendra::test {

// The applications of the test session as assistive technology sees them, through the desktop's
// accessibility bus: objects found by role and name, their text read and their default action done
// (a button's press). Only what shows is searched: hidden pages and closed sheets are skipped.
//
// The bus is started on demand by the session bus; prepareSession() makes it keep its files in this
// run's own folders. An application takes part when QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 is set for it.
class AccessibleTree {
public:
    struct Node {
        QString service;
        QDBusObjectPath path;
        bool operator==(const Node&) const = default;
    };

    AccessibleTree() = default;
    ~AccessibleTree();
    AccessibleTree(const AccessibleTree&) = delete;
    AccessibleTree& operator=(const AccessibleTree&) = delete;

    // Hands this process's HOME and XDG folders to what the session bus starts; false on failure.
    static bool prepareSession();
    // Connects to the accessibility bus (starting it); false when there is none.
    bool connect();

    // The showing objects with this role (e.g. "push button", "list item") and exactly this name, in
    // tree order, below `under` (every application when none).
    QList<Node> findAll(const QString& role, const QString& name, const std::optional<Node>& under = {});
    std::optional<Node> find(const QString& role, const QString& name, const std::optional<Node>& under = {});
    // The nearest ancestor of `from` below which such an object shows, and that object.
    std::optional<Node> findNear(const Node& from, const QString& role, const QString& name);
    // The names of the showing objects with this role, in tree order.
    QStringList names(const QString& role, const std::optional<Node>& under = {});

    // The object's action named "Press" (or its first action) done.
    bool press(const Node& node);
    QString name(const Node& node);
    // The whole text of an object with a text interface (an editor, a label).
    QString text(const Node& node);

private:
    struct Seen {
        Node node;
        QString role;
        QString name;
    };
    QList<Seen> walk(const QList<Node>& roots);
    QList<Node> roots(const std::optional<Node>& under);
    std::optional<Node> parent(const Node& node);

    QDBusConnection m_bus { QString() };
};

} // namespace pendra::test
