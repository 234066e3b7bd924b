#pragma once

#include "platform/DesktopColorScheme.h"

#include <QDBusConnection>
#include <QObject>
#include <QVariant>

#include <optional>

class QDBusMessage;
class QDBusPendingCallWatcher;

namespace pendra {

// The desktop's colour scheme, from the XDG desktop portal's settings (namespace
// "org.freedesktop.appearance", key "color-scheme"): read once, then followed through SettingChanged.
// Nothing here blocks on the portal: start() sends the subscription and the read and returns. Without a
// portal, or with a reply or signal that holds no known value, what is known stays as it was. Main thread only.
class DesktopAppearance : public QObject {
    Q_OBJECT
public:
    explicit DesktopAppearance(const QDBusConnection& bus, QObject* parent = nullptr);
    ~DesktopAppearance() override;

    // Subscribes to the setting's changes and asks for its value; later calls do nothing.
    void start();

    // The scheme the desktop last stated; empty until it has stated one.
    std::optional<DesktopColorScheme> colorScheme() const { return m_colorScheme; }

    // The setting's value as the portal sends it (a uint32, possibly inside variants); empty for any
    // other type or number.
    static std::optional<DesktopColorScheme> colorSchemeFromValue(const QVariant& value);

signals:
    // The desktop stated a scheme other than the one known before (the first statement included).
    void colorSchemeChanged(DesktopColorScheme scheme);

private slots:
    void handleSettingChanged(const QDBusMessage& message);

private:
    void read(const QString& method);
    void handleReadReply(const QDBusMessage& reply, const QString& method);
    void update(DesktopColorScheme scheme);

    QDBusConnection m_bus;
    bool m_started = false;
    bool m_subscribed = false;
    // A change heard while the first read was under way is newer than the read's answer.
    bool m_heardChange = false;
    std::optional<DesktopColorScheme> m_colorScheme;
};

} // namespace pendra
