/*
 * Lets one process hold a session-bus name and settles what a later launch does when the name is
 * taken. claim() drives it: it tries for the name and, failing that, weighs the owner's process
 * id, its heartbeat in the shared defaults and its answer to a bus call before it hands over,
 * steps aside or kills. Activate() and OpenURL() are the receiving end of handOver(), turning bus
 * calls into signals. The timer starts beating only through startInstanceHeartbeat(), which
 * claim() calls on the paths where this copy keeps running as one of ours.
 */
#include "app/SingleInstance.h"

#include "platform/AppIdentity.h"
#include "platform/Console.h"
#include "platform/UserDefaults.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QTimer>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace pendra {

SingleInstance::SingleInstance(
    QDBusConnection bus, UserDefaults& suite, Clock& clock, QObject* parent, const QString& serviceName)
    : QObject(parent)
    , m_bus(std::move(bus))
    , m_suite(suite)
    , m_clock(clock)
    , m_serviceName(serviceName.isEmpty() ? kAppIdentifier : serviceName)
{
    m_heartbeat = new QTimer(this);
    m_heartbeat->setInterval(int(kHeartbeatSeconds * 1000));
    connect(m_heartbeat, &QTimer::timeout, this, &SingleInstance::writeInstanceHeartbeat);
}

SingleInstance::~SingleInstance()
{
    // Set only once the object was registered, so a copy that never got the name gives nothing
    // back here.
    if (m_registered) {
        m_bus.unregisterObject(kObjectPath);
        m_bus.unregisterService(m_serviceName);
    }
}

QString SingleInstance::describe(const QUrl& url)
{
    return url.scheme() + QStringLiteral("://") + url.host();
}

bool SingleInstance::isInstanceHeartbeatFresh() const
{
    m_suite.synchronize();
    const double beat = m_suite.doubleValue(kHeartbeatKey, 0);
    // A missing key reads as 0 and counts as no heartbeat, as does a negative value.
    if (!(beat > 0))
        return false;
    // With a beat at 1000, a clock of 1009.9 is still fresh and 1010 is not. The 10 s limit leaves
    // room for three beats at 3 s intervals.
    return m_clock.now() - beat < kFreshSeconds;
}

void SingleInstance::clearInstanceHeartbeat()
{
    m_suite.remove(kHeartbeatKey);
    m_suite.synchronize();
}

void SingleInstance::writeInstanceHeartbeat()
{
    m_suite.setValue(kHeartbeatKey, m_clock.now());
    m_suite.synchronize();
}

void SingleInstance::startInstanceHeartbeat()
{
    m_heartbeat->stop();
    // The first beat is written now, not after the first interval, so a launch within the next 3
    // seconds already finds it.
    writeInstanceHeartbeat();
    m_heartbeat->start();
}

bool SingleInstance::becomePrimary()
{
    if (!m_bus.isConnected())
        return false;
    // Without queueing the request fails at once when the name is owned, and without replacement
    // no later launch can take it from this copy.
    const auto reply = m_bus.interface()->registerService(
        m_serviceName, QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered)
        return false;
    m_registered = m_bus.registerObject(kObjectPath, kInterface, this, QDBusConnection::ExportScriptableSlots);
    return true;
}

bool SingleInstance::handOver(const std::optional<QUrl>& url)
{
    // Only a callback URL of our own scheme is forwarded; any launch still brings the copy forward.
    const bool forward = url && url->scheme() == kAppIdentifier;
    QDBusMessage call = QDBusMessage::createMethodCall(
        m_serviceName, kObjectPath, kInterface, forward ? QStringLiteral("OpenURL") : QStringLiteral("Activate"));
    // Full encoding keeps the text acceptable to the strict parse in OpenURL().
    if (forward)
        call << url->toString(QUrl::FullyEncoded);
    // Blocks for at most 1000 ms. An error or a timeout gives false, which claim() takes as no
    // answer; any method reply counts as an answer, whatever its value.
    const QDBusMessage reply = m_bus.call(call, QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage)
        return false;
    if (forward)
        console(QStringLiteral("📨 Forwarded captured URL to surviving instance: ") + describe(*url)
            + QStringLiteral("..."));
    // OpenURL() only delivers the URL, so a second call brings the window forward. Its reply is
    // ignored because the URL has already arrived.
    if (forward)
        m_bus.call(QDBusMessage::createMethodCall(m_serviceName, kObjectPath, kInterface, QStringLiteral("Activate")),
            QDBus::Block, kCallTimeoutMs);
    return true;
}

SingleInstance::Outcome SingleInstance::claim(const std::optional<QUrl>& url, bool developmentRun)
{
    if (!m_bus.isConnected()) {
        console(QStringLiteral("⚠️ No session bus: running without the single-instance check."));
        startInstanceHeartbeat();
        return Outcome::primary;
    }
    if (becomePrimary()) {
        startInstanceHeartbeat();
        return Outcome::primary;
    }
    // An owner that quit since the failed registration yields no valid reply; pid is then 0, which
    // the later check refuses to kill.
    const auto pidReply = m_bus.interface()->servicePid(m_serviceName);
    const qint64 pid = pidReply.isValid() ? qint64(pidReply.value()) : 0;
    // Tested before the heartbeat, so a development run neither hands over to the other copy nor
    // kills it, however old its beat is.
    if (developmentRun) {
        console(
            QStringLiteral("⚠️ Detected another %1 instance (pid %2); skipping auto-terminate in development run.")
                .arg(kAppIdentifier)
                .arg(pid));
        // Both copies run and both beat.
        startInstanceHeartbeat();
        return Outcome::beside;
    }
    if (isInstanceHeartbeatFresh()) {
        // A copy that beat within 10 s is alive, perhaps busy: it is never killed.
        console(QStringLiteral(
            "ℹ️ Detected responsive %1 instance (pid %2); activating it and terminating new instance.")
                    .arg(kAppIdentifier)
                    .arg(pid));
        if (!handOver(url))
            console(QStringLiteral("⚠️ The running instance did not answer the hand-over."));
        return Outcome::handedOver;
    }
    if (pid <= 0 || !isSameUserSameExecutable(pid)) {
        console(
            QStringLiteral("⚠️ Another program holds %1 (pid %2) and is not a copy of this one; leaving it alone.")
                .arg(m_serviceName)
                .arg(pid));
        // No heartbeat here: the name's owner is not a copy of ours, and a fresh beat would make later
        // launches hand their URL to it and quit.
        return Outcome::beside;
    }
    // The heartbeat lives in a file: a copy whose disk is full cannot renew it, yet it runs and may hold the
    // user's unsaved edits. One that still answers on the bus is alive and is handed the launch instead.
    if (handOver(url)) {
        console(QStringLiteral(
            "ℹ️ Detected responsive %1 instance (pid %2); activating it and terminating new instance.")
                    .arg(kAppIdentifier)
                    .arg(pid));
        return Outcome::handedOver;
    }
    console(QStringLiteral("☠️ Detected stale %1 instance (pid %2); force-killing zombie and taking over.")
                .arg(kAppIdentifier)
                .arg(pid));
    ::kill(pid_t(pid), SIGKILL);
    // Up to 30 rounds of 50 ms. The name is requested only after the process has ended, and a
    // failed request is retried in the next round, since the bus may release the name slightly
    // later.
    bool owned = false;
    for (int waited = 0; waited < kStaleWaitMs; waited += kStalePollMs) {
        if (hasTerminated(pid) && (owned = becomePrimary()))
            break;
        QThread::msleep(kStalePollMs);
    }
    if (!hasTerminated(pid))
        console(QStringLiteral("⚠️ Zombie instance (pid %1) did not terminate within 1.5s — continuing anyway.")
                    .arg(pid));
    // Removes the dead copy's beat before this one writes its own.
    clearInstanceHeartbeat();
    // One last attempt covers a name released after the final round; if it fails too, this copy
    // runs on without the name.
    if (!owned)
        owned = becomePrimary();
    startInstanceHeartbeat();
    return owned ? Outcome::primary : Outcome::beside;
}

bool SingleInstance::isSameUserSameExecutable(qint64 pid)
{
    if (pid <= 0)
        return false;
    const QString proc = QStringLiteral("/proc/%1").arg(pid);
    const QFileInfo entry(proc);
    if (!entry.exists() || entry.ownerId() != uint(::getuid()))
        return false;
    // The link target is empty when it cannot be read. The emptiness test below keeps two
    // unreadable links from passing as the same program.
    const QString theirs = QFileInfo(proc + QStringLiteral("/exe")).symLinkTarget();
    const QString ours = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    return !theirs.isEmpty() && theirs == ours;
}

bool SingleInstance::hasTerminated(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    // No readable stat entry is taken to mean that the process is gone.
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    // The state follows the command name in parentheses, which may itself hold spaces or ')'.
    const qsizetype close = line.lastIndexOf(')');
    // In "42 (a) b) Z 1" the last ')' is at index 8, so the state is at 10: 'Z', a zombie. A line
    // too short to hold a state counts as still running.
    return close >= 0 && close + 2 < line.size() && (line[close + 2] == 'Z' || line[close + 2] == 'X');
}

void SingleInstance::Activate()
{
    emit activationRequested();
}

bool SingleInstance::OpenURL(const QString& text)
{
    const QUrl url(text, QUrl::StrictMode);
    // The scheme is checked again on this side, because the call can come from any program on the
    // session bus, not just from handOver().
    if (!url.isValid() || url.scheme() != kAppIdentifier) {
        console(QStringLiteral("⚠️ Ignoring a forwarded URL that is not ours (scheme %1).")
                    .arg(url.scheme().isEmpty() ? QStringLiteral("none") : url.scheme()));
        return false;
    }
    console(QStringLiteral("📥 Consuming forwarded URL: ") + describe(url) + QStringLiteral("..."));
    emit urlReceived(url);
    return true;
}

} // namespace pendra
