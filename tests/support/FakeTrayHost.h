#pragma once

// A tray host on the session bus: it owns org.kde.StatusNotifierWatcher, so applications show their
// tray icon (a status notifier item) and export its menu (com.canonical.dbusmenu), and the test plays
// the user clicking an entry of that menu.
//
//   pendra::test::FakeTrayHost tray;                  // before the application starts
//   QTRY_VERIFY(!tray.items().isEmpty());
//   QVERIFY(tray.click(tray.items().first(), "Quick Record"));

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace pendra::test {

// Served by hand (no generated meta-object), so adding it to a build needs nothing but the files.
class FakeTrayHost : public QDBusVirtualObject {
public:
    explicit FakeTrayHost(const QDBusConnection& bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);
    ~FakeTrayHost() override;

    bool isRunning() const { return m_running; }
    // The bus names of the items registered so far, in order.
    QStringList items() const { return m_items; }

    // A property of an item (org.kde.StatusNotifierItem), e.g. "IconName"; invalid when unanswered.
    QVariant itemProperty(const QString& item, const QString& name) const;
    // The entries of an item's menu: id → label (mnemonic marks removed).
    QMap<int, QString> menuEntries(const QString& item) const;
    // Clicks the entry of an item's menu with this label; false when there is none.
    bool click(const QString& item, const QString& label) const;

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

private:
    QString menuPath(const QString& item) const;
    QVariant property(const QString& name) const;

    QDBusConnection m_bus;
    bool m_running = false;
    QStringList m_items;
};

} // namespace pendra::test
