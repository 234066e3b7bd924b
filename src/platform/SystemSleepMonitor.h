#pragma once

#include <QDBusConnection>
#include <QObject>

namespace pendra {

// Tells when the computer wakes from sleep, from logind's PrepareForSleep signal on the system bus. Timers
// count only the time the computer is awake: whatever waits for a time of day (a session's expiry) looks again
// on waking. Without logind nothing is ever told. Main thread only.
class SystemSleepMonitor : public QObject {
    Q_OBJECT
public:
    explicit SystemSleepMonitor(const QDBusConnection& bus, QObject* parent = nullptr);
    ~SystemSleepMonitor() override;

    // Subscribes to the signal; later calls do nothing. False when the bus took no subscription.
    bool start();

signals:
    void woke();

private slots:
    void handlePrepareForSleep(bool goingToSleep);

private:
    QDBusConnection m_bus;
    bool m_started = false;
    bool m_subscribed = false;
};

} // namespace pendra
