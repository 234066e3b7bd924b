#pragma once

// A D-Bus bus of its own (a dbus-daemon that activates no services), so a fake desktop service on it
// never meets other tests, and a real service installed on the machine is never started in its place.
//
//   pendra::test::PrivateBus bus;
//   QDBusConnection server = bus.connect("server");   // owns the fake service's name
//   QDBusConnection client = bus.connect("client");   // what the code under test is given

#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace pendra::test {

class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool isRunning() const { return !m_address.isEmpty(); }
    QString address() const { return m_address; }
    // A new connection to the bus, under a name unique to this bus; closed with the bus.
    QDBusConnection connect(const QString& name);

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
    QString m_prefix;
    QStringList m_connections;
};

} // namespace pendra::test
