#pragma once

#include "platform/Clock.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QUrl>

#include <optional>

class QTimer;

namespace pendra {

class UserDefaults;

// Keeps one running copy per user. The running copy owns the session-bus name (the application
// identifier) and answers two calls on it: Activate() brings its window forward, OpenURL(url) takes a
// sign-in callback. A new launch that finds a responsive copy hands its URL over by that call (a
// callback URL carries tokens: it never goes through a file) and quits. A copy whose heartbeat is old
// and that does not answer is killed, but only after checking that it runs as this user from this
// executable; the new launch then takes the name over.
//
// The heartbeat stays in the shared defaults suite ("pendra.mac.instanceHeartbeat", seconds since
// 1970), written at once and every 3 seconds by the running copy.
class SingleInstance : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.pendra.notes.Instance")
public:
    static inline const QString kHeartbeatKey = QStringLiteral("pendra.mac.instanceHeartbeat");
    static inline const QString kObjectPath = QStringLiteral("/com/pendra/notes");
    static inline const QString kInterface = QStringLiteral("com.pendra.notes.Instance");
    static constexpr double kHeartbeatSeconds = 3;
    static constexpr double kFreshSeconds = 10;
    static constexpr int kStaleWaitMs = 1500;
    static constexpr int kStalePollMs = 50;
    static constexpr int kCallTimeoutMs = 1000;

    enum class Outcome {
        primary, // this copy runs and owns the name
        handedOver, // another copy took the URL or came forward: this copy quits
        beside, // another copy keeps the name and this one runs beside it (a development run, or one we may not kill)
    };
    Q_ENUM(Outcome)

    SingleInstance(QDBusConnection bus, UserDefaults& suite, Clock& clock = Clock::system(), QObject* parent = nullptr,
        const QString& serviceName = QString());
    ~SingleInstance() override;

    // url: the callback URL this launch was started with, if any. developmentRun: OS_ACTIVITY_DT_MODE
    // equals "YES"; another copy is then left running and this one runs beside it.
    Outcome claim(const std::optional<QUrl>& url, bool developmentRun);

    bool isInstanceHeartbeatFresh() const;
    void clearInstanceHeartbeat();
    void startInstanceHeartbeat();
    void writeInstanceHeartbeat();

    // Whether pid runs as this user from this program (its /proc entry says so).
    static bool isSameUserSameExecutable(qint64 pid);
    // Whether pid is gone or only a zombie.
    static bool hasTerminated(qint64 pid);
    // "scheme://host" of a URL, for log lines; callback URLs carry tokens.
    static QString describe(const QUrl& url);

    QString serviceName() const { return m_serviceName; }

public Q_SLOTS:
    Q_SCRIPTABLE void Activate();
    Q_SCRIPTABLE bool OpenURL(const QString& url);

signals:
    void activationRequested();
    void urlReceived(const QUrl& url);

private:
    bool becomePrimary();
    bool handOver(const std::optional<QUrl>& url);

    QDBusConnection m_bus;
    UserDefaults& m_suite;
    Clock& m_clock;
    QString m_serviceName;
    QTimer* m_heartbeat = nullptr;
    bool m_registered = false;
};

} // namespace pendra
