/*
 * Turns logind's PrepareForSleep signal on D-Bus into woke(). start() subscribes, the handler
 * passes on only the waking half, and the destructor removes the subscription if there was one.
 */
#include "platform/SystemSleepMonitor.h"

#include <QDBusError>
#include <QLoggingCategory>

namespace pendra {

namespace {

    Q_LOGGING_CATEGORY(lcSystemSleep, "pendra.platform.sleep")

    const QString kLogindService = QStringLiteral("org.freedesktop.login1");
    const QString kLogindPath = QStringLiteral("/org/freedesktop/login1");
    const QString kLogindManager = QStringLiteral("org.freedesktop.login1.Manager");
    const QString kPrepareForSleep = QStringLiteral("PrepareForSleep");

} // namespace

SystemSleepMonitor::SystemSleepMonitor(const QDBusConnection& bus, QObject* parent)
    : QObject(parent)
    , m_bus(bus)
{
}

SystemSleepMonitor::~SystemSleepMonitor()
{
    if (m_subscribed) {
        m_bus.disconnect(
            kLogindService, kLogindPath, kLogindManager, kPrepareForSleep, this, SLOT(handlePrepareForSleep(bool)));
    }
}

bool SystemSleepMonitor::start()
{
    // Only the first call tries to subscribe. Later calls return its outcome, so a failed attempt
    // is not repeated and a successful one does not connect the slot twice.
    if (m_started)
        return m_subscribed;
    m_started = true;
    // Only logind's own signal is heard: any other program on the bus could send one of the same name.
    m_subscribed = m_bus.isConnected()
        && m_bus.connect(
            kLogindService, kLogindPath, kLogindManager, kPrepareForSleep, this, SLOT(handlePrepareForSleep(bool)));
    if (!m_subscribed)
        qCDebug(lcSystemSleep) << "Not told of sleep and wake:" << m_bus.lastError().message();
    return m_subscribed;
}

void SystemSleepMonitor::handlePrepareForSleep(bool goingToSleep)
{
    // logind sends the signal twice per sleep: true just before it and false after waking.
    if (!goingToSleep)
        emit woke();
}

} // namespace pendra
