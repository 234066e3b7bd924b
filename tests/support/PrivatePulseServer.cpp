#include "support/PrivatePulseServer.h"

#include <QFile>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTest>

#include <csignal>
#include <cstring>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace pendra::test {

namespace {
    // The socket's file exists from its bind, a moment before the server listens on it: a client that
    // connects in between is turned away as if no server were there.
    bool acceptsConnections(const QString& path)
    {
        const QByteArray name = QFile::encodeName(path);
        sockaddr_un address {};
        if (name.size() >= qsizetype(sizeof(address.sun_path)))
            return false;
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
        ::close(fd);
        return connected;
    }
} // namespace

bool PrivatePulseServer::canMake(Kind kind)
{
    if (QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty())
        return false;
    return kind != Kind::refusingUs
        || (::getuid() == 0 && !QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty());
}

PrivatePulseServer::PrivatePulseServer(Kind kind)
{
    if (!m_dir.isValid() || !canMake(kind))
        return;
    const bool withDevices = kind == Kind::withDevices;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Its own runtime and state folders; no session bus, where the shared server owns the name.
    env.insert(QStringLiteral("PULSE_RUNTIME_PATH"), m_dir.filePath(QStringLiteral("run")));
    env.insert(QStringLiteral("PULSE_STATE_PATH"), m_dir.filePath(QStringLiteral("state")));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
    QString nativeOptions;
    QString program = QStringLiteral("pulseaudio");
    QStringList prefix;
    if (kind == Kind::refusingUs) {
        // Another user's server that only admits holders of its own cookie.
        QFile::setPermissions(m_dir.path(), QFileDevice::Permissions(0x7777));
        QFile cookie(m_dir.filePath(QStringLiteral("cookie")));
        cookie.open(QIODevice::WriteOnly);
        cookie.write(QByteArray(256, 'x'));
        cookie.close();
        cookie.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
        nativeOptions = QStringLiteral(" auth-anonymous=0 auth-cookie=%1").arg(cookie.fileName());
        env.insert(QStringLiteral("HOME"), m_dir.path());
        program = QStringLiteral("setpriv");
        // A change of user clears the parent-death signal: setpriv sets it again afterwards.
        prefix = { QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"),
            QStringLiteral("--pdeathsig=keep"), QStringLiteral("pulseaudio") };
    }
    // The server dies with the test process, however that ends (a crash, a time-out's kill): no daemon is left
    // running with nobody to stop it.
    const pid_t parent = ::getpid();
    m_server.setChildProcessModifier([parent] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) // the test process ended before the signal was asked for
            ::_exit(1);
    });
    m_server.setProcessEnvironment(env);
    m_server.setProcessChannelMode(QProcess::MergedChannels);
    QStringList args { QStringLiteral("-n"), QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
        QStringLiteral("--use-pid-file=no"), QStringLiteral("--disallow-exit=yes"),
        QStringLiteral("--log-target=stderr"), QStringLiteral("-L"),
        QStringLiteral("module-native-protocol-unix socket=%1%2")
            .arg(m_dir.filePath(QStringLiteral("native")), nativeOptions),
        QStringLiteral("-L"), QStringLiteral("module-always-sink") };
    if (withDevices) {
        args << QStringLiteral("-L") << QStringLiteral("module-null-sink sink_name=speakers") << QStringLiteral("-L")
             << QStringLiteral("module-null-sink sink_name=mic");
    }
    m_server.start(program, prefix + args);
    if (!m_server.waitForStarted(5000))
        return;
    // Up once its socket takes connections (a refusing server answers nothing more).
    const auto up = [this] {
        return m_server.state() != QProcess::Running || acceptsConnections(m_dir.filePath(QStringLiteral("native")));
    };
    (void)QTest::qWaitFor(up, 5000);
    if (withDevices) {
        (void)QTest::qWaitFor(
            [this] { return m_server.state() != QProcess::Running || pactl({ QStringLiteral("info") }) == 0; }, 5000);
        pactl({ QStringLiteral("set-default-sink"), QStringLiteral("speakers") });
        pactl({ QStringLiteral("set-default-source"), QStringLiteral("mic.monitor") });
    }
}

PrivatePulseServer::~PrivatePulseServer()
{
    kill();
}

bool PrivatePulseServer::isRunning() const
{
    return m_server.state() == QProcess::Running && QFile::exists(m_dir.filePath(QStringLiteral("native")));
}

QString PrivatePulseServer::address() const
{
    return QStringLiteral("unix:") + m_dir.filePath(QStringLiteral("native"));
}

QString PrivatePulseServer::log() const
{
    return QString::fromLocal8Bit(const_cast<QProcess&>(m_server).readAll());
}

int PrivatePulseServer::pactl(const QStringList& args, QString* out) const
{
    QProcess process;
    process.start(QStringLiteral("pactl"), QStringList { QStringLiteral("--server=") + address() } + args);
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    if (out)
        *out = QString::fromLocal8Bit(process.readAllStandardOutput());
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

std::unique_ptr<QProcess> PrivatePulseServer::play(const QString& sink, const QString& wavPath) const
{
    auto process = std::make_unique<QProcess>();
    process->start(QStringLiteral("paplay"),
        { QStringLiteral("--server=") + address(), QStringLiteral("--device=") + sink, wavPath });
    return process;
}

void PrivatePulseServer::kill()
{
    if (m_server.state() == QProcess::NotRunning)
        return;
    m_server.kill();
    m_server.waitForFinished(5000);
}

} // namespace pendra::test
