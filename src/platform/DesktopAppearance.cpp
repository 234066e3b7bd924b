#include "platform/DesktopAppearance.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QLoggingCategory>

namespace pendra {

namespace {

    Q_LOGGING_CATEGORY(lcDesktopAppearance, "pendra.platform.appearance")

    const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
    const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
    const QString kPortalSettings = QStringLiteral("org.freedesktop.portal.Settings");
    const QString kAppearanceNamespace = QStringLiteral("org.freedesktop.appearance");
    const QString kColorSchemeKey = QStringLiteral("color-scheme");
    const QString kSettingChanged = QStringLiteral("SettingChanged");
    const QString kReadOne = QStringLiteral("ReadOne");
    // Portals before ReadOne answer Read with the value wrapped in one more variant.
    const QString kReadOld = QStringLiteral("Read");

    // ReadOne wraps the value in one variant, Read in two; a peer that nests deeper sends nothing we know.
    constexpr int kMaxVariantDepth = 2;

} // namespace

DesktopAppearance::DesktopAppearance(const QDBusConnection& bus, QObject* parent)
    : QObject(parent)
    , m_bus(bus)
{
}

DesktopAppearance::~DesktopAppearance()
{
    if (m_subscribed) {
        m_bus.disconnect(kPortalService, kPortalPath, kPortalSettings, kSettingChanged,
            { kAppearanceNamespace, kColorSchemeKey }, QString(), this, SLOT(handleSettingChanged(QDBusMessage)));
    }
}

void DesktopAppearance::start()
{
    if (m_started)
        return;
    m_started = true;
    // Subscribed before reading, so no change falls between the read's answer and the subscription.
    // Only the portal's owner is heard, and only for this one setting.
    m_subscribed = m_bus.connect(kPortalService, kPortalPath, kPortalSettings, kSettingChanged,
        { kAppearanceNamespace, kColorSchemeKey }, QString(), this, SLOT(handleSettingChanged(QDBusMessage)));
    if (!m_subscribed)
        qCDebug(lcDesktopAppearance) << "No subscription to the desktop's settings:" << m_bus.lastError().message();
    read(kReadOne);
}

std::optional<DesktopColorScheme> DesktopAppearance::colorSchemeFromValue(const QVariant& value)
{
    QVariant inner = value;
    for (int depth = 0; depth < kMaxVariantDepth && inner.metaType() == QMetaType::fromType<QDBusVariant>(); ++depth)
        inner = inner.value<QDBusVariant>().variant();
    if (inner.metaType() != QMetaType::fromType<uint>())
        return std::nullopt;
    switch (inner.toUInt()) {
    case 0:
        return DesktopColorScheme::noPreference;
    case 1:
        return DesktopColorScheme::preferDark;
    case 2:
        return DesktopColorScheme::preferLight;
    default:
        return std::nullopt;
    }
}

void DesktopAppearance::read(const QString& method)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kPortalSettings, method);
    call << kAppearanceNamespace << kColorSchemeKey;
    // Owned by this object: an answer that comes after it is gone is dropped with the watcher.
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, method] {
        watcher->deleteLater();
        handleReadReply(watcher->reply(), method);
    });
}

void DesktopAppearance::handleReadReply(const QDBusMessage& reply, const QString& method)
{
    if (reply.type() == QDBusMessage::ErrorMessage) {
        if (method == kReadOne && reply.errorName() == QDBusError::errorString(QDBusError::UnknownMethod)) {
            read(kReadOld);
            return;
        }
        // No portal (or one without the setting) is a desktop that states nothing: the palette decides.
        qCDebug(lcDesktopAppearance) << "The desktop's colour scheme is not known:" << reply.errorName();
        return;
    }
    if (m_heardChange)
        return;
    const QList<QVariant> arguments = reply.arguments();
    const std::optional<DesktopColorScheme> scheme
        = arguments.size() == 1 ? colorSchemeFromValue(arguments.first()) : std::nullopt;
    if (!scheme) {
        qCInfo(lcDesktopAppearance) << "Ignored a colour scheme that is not a known value, signature"
                                    << reply.signature().left(40);
        return;
    }
    update(*scheme);
}

void DesktopAppearance::handleSettingChanged(const QDBusMessage& message)
{
    const QList<QVariant> arguments = message.arguments();
    if (arguments.size() != 3 || arguments[0].toString() != kAppearanceNamespace
        || arguments[1].toString() != kColorSchemeKey)
        return;
    const std::optional<DesktopColorScheme> scheme = colorSchemeFromValue(arguments[2]);
    if (!scheme) {
        qCInfo(lcDesktopAppearance) << "Ignored a colour-scheme change that is not a known value, signature"
                                    << message.signature().left(40);
        return;
    }
    m_heardChange = true;
    update(*scheme);
}

void DesktopAppearance::update(DesktopColorScheme scheme)
{
    if (m_colorScheme == scheme)
        return;
    m_colorScheme = scheme;
    emit colorSchemeChanged(scheme);
}

} // namespace pendra
