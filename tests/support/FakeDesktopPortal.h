#pragma once

// The desktop portal's settings (org.freedesktop.portal.Settings at /org/freedesktop/portal/desktop,
// owned as org.freedesktop.portal.Desktop) on a private bus of its own, so no other test ever reads
// its colour scheme.
//
//   pendra::test::FakeDesktopPortal portal;
//   portal.setColorScheme(uint(2));                       // what a read answers
//   DesktopAppearance appearance(portal.clientConnection("app"));
//   appearance.start();
//   portal.changeSetting(uint(1));                        // SettingChanged, as the desktop sends it
//
// ReadOne answers the value in a variant; a portal made without ReadOne answers it UnknownMethod, as
// older portals do, and answers Read with the value in a variant in a variant. A setting other than
// the colour scheme is answered org.freedesktop.portal.Error.NotFound.

#include "support/PrivateBus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>

namespace pendra::test {

class FakeDesktopPortal : public QObject {
    Q_OBJECT
public:
    enum class Version { withReadOne, readOnly };

    explicit FakeDesktopPortal(Version version = Version::withReadOne, QObject* parent = nullptr);
    ~FakeDesktopPortal() override;

    bool isRunning() const { return m_bus.isConnected(); }
    // A new connection to the private bus.
    QDBusConnection clientConnection(const QString& name);

    // What reads of the colour scheme answer (sent as given, inside the reply's variant).
    void setColorScheme(const QVariant& value) { m_colorScheme = value; }
    // Takes the service's name on the bus, or gives it up (as when no portal runs).
    void setOwnsName(bool owns);
    // While held, reads are answered only when released, in the order they came.
    void setHoldsReplies(bool holds) { m_holdsReplies = holds; }
    void releaseReplies();

    // SettingChanged from the portal's owner; by default for the colour scheme.
    void changeSetting(const QVariant& value,
        const QString& settingNamespace = QStringLiteral("org.freedesktop.appearance"),
        const QString& key = QStringLiteral("color-scheme"));
    // The same signal from another connection on the bus, which does not own the portal's name.
    void changeSettingAsStranger(const QVariant& value);

    // The methods called so far ("ReadOne", "Read", …).
    const QStringList& calls() const { return m_calls; }

signals:
    void called(const QString& method);

private:
    friend class FakeDesktopPortalEndpoint;
    void handle(const QDBusMessage& message);
    QDBusMessage answer(const QDBusMessage& message) const;
    static QDBusMessage settingChanged(const QVariant& value, const QString& settingNamespace, const QString& key);

    Version m_version;
    PrivateBus m_privateBus;
    QDBusConnection m_bus { QString() };
    std::unique_ptr<QObject> m_endpoint;
    QVariant m_colorScheme = QVariant::fromValue(uint(0));
    bool m_holdsReplies = false;
    QList<QDBusMessage> m_held;
    QStringList m_calls;
};

} // namespace pendra::test
