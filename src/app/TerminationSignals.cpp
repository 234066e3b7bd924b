#include "app/TerminationSignals.h"

#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pendra {

namespace {
    int g_pipe[2] = { -1, -1 };

    void onSignal(int number)
    {
        const char byte = char(number);
        [[maybe_unused]] const auto written = ::write(g_pipe[0], &byte, 1);
    }
} // namespace

TerminationSignals::TerminationSignals(QObject* parent)
    : QObject(parent)
{
    struct sigaction hangUp = {};
    ::sigaction(SIGHUP, nullptr, &hangUp);
    m_hangUpIgnored = hangUp.sa_handler == SIG_IGN;
    if (g_pipe[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_pipe) != 0)
        return;
    ::fcntl(g_pipe[0], F_SETFL, O_NONBLOCK);
    m_notifier = new QSocketNotifier(g_pipe[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        char byte = 0;
        while (::read(g_pipe[1], &byte, 1) == 1)
            emit terminationRequested(int(byte));
    });
    ::fcntl(g_pipe[1], F_SETFL, O_NONBLOCK);
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    // The terminal Pendra was started from closing hangs it up: that ends the process as a request would,
    // so it takes the same path, unless the launch asked for hang-ups to be ignored (nohup).
    if (!m_hangUpIgnored)
        ::sigaction(SIGHUP, &action, nullptr);
    // Past a file-size limit a write then fails like one to a full disk: the save reports it and the user's
    // unsaved edits stay, where the default action would end the process and lose them.
    ::signal(SIGXFSZ, SIG_IGN);
}

TerminationSignals::~TerminationSignals()
{
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGHUP, m_hangUpIgnored ? SIG_IGN : SIG_DFL);
    ::signal(SIGXFSZ, SIG_DFL);
}

} // namespace pendra
